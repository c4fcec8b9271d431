// The options record as an atom container: 29 leaves of the root, each with
// ID 1, in the order of the table below. Numbers are 4 big-endian bytes, the
// codec code its 4 characters first to last, the two extra-data atoms the
// buffers' bytes as they are.
#include <cstdio>
#include <cstring>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "QuickTime/QuorMediaExporter/options_memory.h"

namespace {

// Says how an atom's bytes relate to the record. A new kind needs a case in the writer's switch
// and a branch in the reader, which treats whatever is neither Number nor Code as extra data.
enum class Payload {
  Number,      // a 32-bit field
  Code,        // video.codec_code
  AudioBytes,  // the audio extra data
  VideoBytes,  // the video extra data
};

// The field of a number atom, as a 32-bit word of either signedness.
using FieldOf = uint32_t* (*)(ZunikQTExportOptions*);
// The argument is pasted after o->, so nested members such as file.format work, and a lambda
// without captures converts to the plain function pointer. The cast hides the field's real type:
// it must be exactly 32 bits wide, or the reader would overwrite its neighbour.
#define FIELD(f) [](ZunikQTExportOptions* o) { return reinterpret_cast<uint32_t*>(&o->f); }

// One row describes an atom for both directions, so writer and reader cannot disagree about where
// a value lives.
struct AtomFormat {
  QTAtomType type;
  Payload payload;
  // Null in the code and raw rows, so it may be called only for Payload::Number.
  FieldOf field;  // number atoms
  // What the reader answers when the atom is missing: 0 for an optional
  // atom, -2101 for a flag, code or raw atom, -50 for a value.
  OSErr missing;
  // The two rows with false repeat a flag: "enso" carries the same field as "A on", and "envi" the
  // same as "V on".
  bool read;  // false: written for other readers, never read back
};

// A row with noErr in place of one of these two is what the reader takes as optional.
constexpr OSErr kMissingFlag = cannotFindAtomErr;
constexpr OSErr kMissingValue = paramErr;

// The writer inserts in this order. The reader looks atoms up by type, so for it the order only
// decides which of several missing atoms is reported. Types must stay distinct, since all rows
// share one ID.
const AtomFormat kAtoms[] = {
    {FourCharCode("Tfmt"), Payload::Number, FIELD(time_scale), noErr, true},
    {FourCharCode("Dfmt"), Payload::Number, FIELD(duration), noErr, true},
    {FourCharCode("Ffmt"), Payload::Number, FIELD(file.format), kMissingValue, true},
    {FourCharCode("A on"), Payload::Number, FIELD(audio.enabled), kMissingFlag, true},
    {FourCharCode("enso"), Payload::Number, FIELD(audio.enabled), noErr, false},
    {FourCharCode("Afmt"), Payload::Number, FIELD(audio.format), kMissingValue, true},
    {FourCharCode("Acon"), Payload::Number, FIELD(audio.channel_count_enabled), kMissingFlag, true},
    {FourCharCode("Acnt"), Payload::Number, FIELD(audio.channel_count), kMissingValue, true},
    {FourCharCode("Aron"), Payload::Number, FIELD(audio.sample_rate_enabled), kMissingFlag, true},
    {FourCharCode("Armp"), Payload::Number, FIELD(audio.sample_rate), kMissingValue, true},
    {FourCharCode("Ason"), Payload::Number, FIELD(audio.sample_size_enabled), kMissingFlag, true},
    {FourCharCode("Asmp"), Payload::Number, FIELD(audio.sample_size), kMissingValue, true},
    {FourCharCode("Axdt"), Payload::AudioBytes, nullptr, kMissingFlag, true},
    {FourCharCode("V on"), Payload::Number, FIELD(video.enabled), kMissingFlag, true},
    {FourCharCode("envi"), Payload::Number, FIELD(video.enabled), noErr, false},
    {FourCharCode("Vfmt"), Payload::Number, FIELD(video.format), kMissingValue, true},
    {FourCharCode("Vpon"), Payload::Number, FIELD(video.pass_through_enabled), kMissingFlag, true},
    {FourCharCode("Vaon"), Payload::Number, FIELD(video.aspect_ratio_preserve_enabled), kMissingFlag, true},
    {FourCharCode("Vasp"), Payload::Number, FIELD(video.aspect_ratio_preserve_type), kMissingValue, true},
    {FourCharCode("Vdrt"), Payload::Number, FIELD(video.data_rate), kMissingValue, true},
    {FourCharCode("Vdtt"), Payload::Number, FIELD(video.data_rate_type), kMissingValue, true},
    {FourCharCode("Vfon"), Payload::Number, FIELD(video.frame_duration_change_enabled), kMissingFlag, true},
    {FourCharCode("Vfdr"), Payload::Number, FIELD(video.frame_duration), kMissingValue, true},
    {FourCharCode("Vson"), Payload::Number, FIELD(video.size_scale_enabled), kMissingFlag, true},
    {FourCharCode("Vwdt"), Payload::Number, FIELD(video.width), kMissingValue, true},
    {FourCharCode("Vhgt"), Payload::Number, FIELD(video.height), kMissingValue, true},
    {FourCharCode("Vcdc"), Payload::Code, nullptr, kMissingFlag, true},
    {FourCharCode("Vprf"), Payload::Number, FIELD(output_template), kMissingValue, true},
    {FourCharCode("Vxdt"), Payload::VideoBytes, nullptr, kMissingFlag, true},
};
#undef FIELD

constexpr QTAtomID kAtomID = 1;

// Shifts make the result independent of the machine's byte order: 600, or 0x258, is stored as 00
// 00 02 58.
void PutBigEndian(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// The inverse of PutBigEndian. Each byte is widened to uint32_t first, since a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
uint32_t GetBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The reader's exit for failures after its argument check. It frees both buffers before the record
// that points to them, and clears *out so that the caller is not left with a freed record. The
// message spells out the public function's name, because __func__ would give Fail.
OSErr Fail(ZunikQTExportOptions* partial, OSErr code, ZunikQTExportOptions** out) {
  std::fprintf(stderr, "%s: Unable to parse atom container: %d\n", "ZunikQTExportOptionsCreateFromAtomContainer",
               int(code));
  if (partial) {
    OptionsFree(partial->video.extra_data_buffer);
    OptionsFree(partial->audio.extra_data_buffer);
    OptionsFree(partial);
  }
  *out = nullptr;
  return code;
}

}  // namespace

// Returns a complete container, which the caller has to dispose of, or null; a partly filled one
// is never handed out.
QTAtomContainer ZunikQTExportOptionsGetAsAtomContainer(const ZunikQTExportOptions* options) {
  if (!options) return nullptr;
  QTAtomContainer container = nullptr;
  if (QTNewAtomContainer(&container) != noErr) return nullptr;
  // The cast is needed because the table's accessors take a non-const record, as the reader writes
  // through them.
  auto* record = const_cast<ZunikQTExportOptions*>(options);  // only read
  for (const AtomFormat& atom : kAtoms) {
    uint8_t word[4];
    // By default the atom is the 4 bytes of word; the raw kinds redirect both data and size.
    const void* data = word;
    uint32_t size = 4;
    switch (atom.payload) {
      case Payload::Number:
        PutBigEndian(word, *atom.field(record));
        break;
      case Payload::Code:
        // Copied as characters, without byte swapping, so the code reads the same in the container
        // as in the record.
        std::memcpy(word, options->video.codec_code, 4);
        break;
      case Payload::AudioBytes:
        // A size of 0 still yields an atom, an empty one, which matters because the reader refuses
        // a container without it.
        data = options->audio.extra_data_buffer;
        size = options->audio.extra_data_size;
        break;
      case Payload::VideoBytes:
        data = options->video.extra_data_buffer;
        size = options->video.extra_data_size;
        break;
    }
    // Every insert counts, the two optional atoms' too: only memory can
    // fail them, and a container without them would lose the movie's time
    // scale and duration without a word.
    if (size > uint32_t(INT32_MAX) ||
        QTInsertChild(container, kParentAtomIsContainer, atom.type, kAtomID, 0, int32_t(size), data, nullptr) !=
            noErr) {
      // Reached after a failed insert and for a size such as 0x80000000, which would turn negative
      // as an int32_t.
      QTDisposeAtomContainer(container);
      return nullptr;
    }
  }
  return container;
}

// Gives either a whole new record, owned by the caller, or an error. With a null argument *out is
// not touched; every later failure sets it to null.
OSErr ZunikQTExportOptionsCreateFromAtomContainer(QTAtomContainer container, ZunikQTExportOptions** out) {
  if (!container || !out) return paramErr;
  auto* options = static_cast<ZunikQTExportOptions*>(OptionsAlloc(sizeof(ZunikQTExportOptions)));
  if (!options) return Fail(nullptr, memFullErr, out);
  // Has to come before the first atom: it makes both buffer pointers null for Fail and gives
  // absent optional fields their value of 0.
  std::memset(options, 0, sizeof *options);
  // Size and version are not stored as atoms, so they are set here.
  options->size = sizeof(ZunikQTExportOptions);
  options->version = 0;

  for (const AtomFormat& atom : kAtoms) {
    if (!atom.read) continue;
    const QTAtom found = QTFindChildByID(container, kParentAtomIsContainer, atom.type, kAtomID, nullptr);
    // For an optional atom both absence and a failed copy are passed over, and the field stays 0.
    const bool optional = atom.missing == noErr;
    if (!found) {
      if (optional) continue;
      return Fail(options, atom.missing, out);
    }
    if (atom.payload == Payload::Number || atom.payload == Payload::Code) {
      uint8_t word[4];
      // The false asks for exactly 4 bytes, not for up to 4, so word is used only when it was
      // filled completely.
      if (OSErr e = QTCopyAtomDataToPtr(container, found, false, 4, word, nullptr)) {
        if (optional) continue;
        return Fail(options, e, out);
      }
      if (atom.payload == Payload::Code)
        std::memcpy(options->video.codec_code, word, 4);
      else
        *atom.field(options) = GetBigEndian(word);
      continue;
    }
    int32_t size = 0;
    Ptr data = nullptr;
    // The data belongs to the container, so the record gets a copy of its own below.
    if (OSErr e = QTGetAtomDataPtr(container, found, &size, &data)) return Fail(options, e, out);
    ZunikQTExportVideoOptions& v = options->video;
    ZunikQTExportAudioOptions& a = options->audio;
    // References into the record, not copies: once the buffer is assigned, Fail can find and free
    // it.
    uint8_t*& buffer = atom.payload == Payload::VideoBytes ? v.extra_data_buffer : a.extra_data_buffer;
    uint32_t& bufferSize = atom.payload == Payload::VideoBytes ? v.extra_data_size : a.extra_data_size;
    // Allocated for an empty atom too, where a null result likewise counts as lack of memory.
    buffer = static_cast<uint8_t*>(OptionsExtraDataAlloc(size_t(size)));
    if (!buffer) return Fail(options, memFullErr, out);
    // With no bytes to copy, data may be null, which memcpy does not allow even for a length of 0.
    if (size > 0) std::memcpy(buffer, data, size_t(size));
    bufferSize = uint32_t(size);
  }
  *out = options;
  return noErr;
}
