/*
 * Sets up the process the options tests run in and supplies the bytes, records and checks they
 * use. A global environment makes the sandbox, mounts a volume from it and registers the codec
 * component before the first test, and ScratchFolder and CodecCompressor rely on that. Expected
 * containers go from a record through AtomsOf to ContainerBytes, while DistinctRecord and
 * ExpectSameRecord are the two ends of a round trip. ForEachAllocationFailure reruns an operation
 * with one allocation failing at a time and compares the live block counts around it.
 */
#include "tests/exporter/host.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/sandbox.h"
#include "platform/binding.h"
#include "platform/files.h"

namespace quortest {
namespace {

// Valid only between the environment's SetUp and TearDown, so ScratchFolder must not be called
// from a static initializer.
Sandbox* gBox = nullptr;

class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gBox = new Sandbox("exporter");
    std::filesystem::create_directories(*gBox / "Startup");
    ASSERT_EQ(Files_MountVolume("Quor Test", (*gBox / "Startup").c_str(), true, nullptr), noErr);
    ASSERT_TRUE(Binding_SetPath("libquorenc", QUOR_BINDING_PATH));
    ASSERT_EQ(RegisterComponentFile(QUOR_CODEC_MODULE, 0), noErr);
    // Stops the run here if the codec did not register, since new options would otherwise lack its
    // video defaults.
    ASSERT_NE(CodecCompressor(), nullptr);
  }
  void TearDown() override {
    // The volume's folder lies inside the sandbox, so it is unmounted before the sandbox goes.
    Files_UnmountAll();
    delete gBox;
  }
};

// The variable exists only to make the call before main; googletest owns the environment and
// deletes it.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
Bytes Text4(const char* text) { return Bytes(text, text + 4); }

}  // namespace

std::string ScratchFolder(const std::string& name) {
  // The slash binds tighter than the plus, so name is appended to a string that already ends in
  // "Startup/".
  const std::string path = *gBox / "Startup/" + name;
  std::filesystem::create_directories(path);
  // canonical fails on a path that does not exist, hence the folder is created first.
  return std::filesystem::canonical(path).string();
}

Component CodecCompressor() {
  const ComponentDescription d{FourCharCode("imco"), FourCharCode("QOR2"), FourCharCode("QUOR"), 0, 0};
  return FindNextComponent(nullptr, &d);
}

// Most significant byte first on any host: 600 gives 0, 0, 2, 88.
Bytes BigEndian(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  // Without the last term the bytes would repeat every 256; with it each block is shifted by one,
  // so for seed 0 byte 0 is 0 and byte 256 is 1, and data displaced by a whole block shows.
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 31 + (i >> 8));
  return b;
}

std::vector<Atom> AtomsOf(const ZunikQTExportOptions& o) {
  const auto& a = o.audio;
  const auto& v = o.video;
  auto n = [](OSType type, uint32_t value) { return Atom{type, BigEndian(value)}; };
  // ContainerBytes keeps this order, so moving a line changes the expected bytes. Both enabled
  // flags are stored under two types, and the codec code and extra data go in as raw bytes, not as
  // big-endian numbers.
  return {
      n(FourCharCode("Tfmt"), uint32_t(o.time_scale)),
      n(FourCharCode("Dfmt"), uint32_t(o.duration)),
      n(FourCharCode("Ffmt"), uint32_t(o.file.format)),
      n(FourCharCode("A on"), uint32_t(a.enabled)),
      n(FourCharCode("enso"), uint32_t(a.enabled)),
      n(FourCharCode("Afmt"), uint32_t(a.format)),
      n(FourCharCode("Acon"), uint32_t(a.channel_count_enabled)),
      n(FourCharCode("Acnt"), a.channel_count),
      n(FourCharCode("Aron"), uint32_t(a.sample_rate_enabled)),
      n(FourCharCode("Armp"), a.sample_rate),
      n(FourCharCode("Ason"), uint32_t(a.sample_size_enabled)),
      n(FourCharCode("Asmp"), a.sample_size),
      Atom{FourCharCode("Axdt"), AudioExtra(o)},
      n(FourCharCode("V on"), uint32_t(v.enabled)),
      n(FourCharCode("envi"), uint32_t(v.enabled)),
      n(FourCharCode("Vfmt"), uint32_t(v.format)),
      n(FourCharCode("Vpon"), uint32_t(v.pass_through_enabled)),
      n(FourCharCode("Vaon"), uint32_t(v.aspect_ratio_preserve_enabled)),
      n(FourCharCode("Vasp"), uint32_t(v.aspect_ratio_preserve_type)),
      n(FourCharCode("Vdrt"), v.data_rate),
      n(FourCharCode("Vdtt"), uint32_t(v.data_rate_type)),
      n(FourCharCode("Vfon"), uint32_t(v.frame_duration_change_enabled)),
      n(FourCharCode("Vfdr"), v.frame_duration),
      n(FourCharCode("Vson"), uint32_t(v.size_scale_enabled)),
      n(FourCharCode("Vwdt"), v.width),
      n(FourCharCode("Vhgt"), v.height),
      Atom{FourCharCode("Vcdc"), Bytes(v.codec_code, v.codec_code + 4)},
      n(FourCharCode("Vprf"), uint32_t(o.output_template)),
      Atom{FourCharCode("Vxdt"), VideoExtra(o)},
  };
}

Bytes ContainerBytes(const std::vector<Atom>& atoms) {
  Bytes children;
  for (const Atom& atom : atoms) {
    // An atom's size counts its own 20-byte header: a four-byte number makes an atom of 24.
    Append(children, BigEndian(uint32_t(20 + atom.data.size())));
    Append(children, BigEndian(atom.type));
    Append(children, BigEndian(uint32_t(atom.id)));
    Append(children, {0, 0, 0, 0, 0, 0, 0, 0});  // reserved, child count 0, reserved
    Append(children, atom.data);
  }
  Bytes out(12, 0);  // 10 reserved bytes, lock count 0
  // The root's size leaves out the 12 bytes before it: with one four-byte atom the root is 44 and
  // the container 56 bytes long.
  Append(out, BigEndian(uint32_t(20 + children.size())));
  Append(out, Text4("sean"));
  Append(out, BigEndian(1));
  // The child count is 16 bits wide, so 29 atoms give the bytes 0, 29.
  Append(out, {0, 0, uint8_t(atoms.size() >> 8), uint8_t(atoms.size()), 0, 0, 0, 0});
  Append(out, children);
  return out;
}

// The caller disposes of the handle. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
Handle HandleOf(const Bytes& bytes) {
  Handle h = nullptr;
  EXPECT_EQ(PtrToHand(bytes.data(), &h, Size(bytes.size())), noErr);
  return h;
}

Bytes BytesOf(Handle h) {
  const auto* p = reinterpret_cast<const uint8_t*>(*h);
  return Bytes(p, p + GetHandleSize(h));
}

void SetExtraData(uint8_t*& buffer, uint32_t& size, const Bytes& bytes) {
  // Empty data keeps the old buffer and only sets the size to 0; realloc to zero bytes may free it
  // and return null, and ExpectSameRecord requires a buffer even then.
  if (!bytes.empty()) {
    void* grown = std::realloc(buffer, bytes.size());
    ASSERT_NE(grown, nullptr);
    // Assigned only after the check, so a failed realloc leaves the record with its old buffer and
    // size.
    buffer = static_cast<uint8_t*>(grown);
    std::memcpy(buffer, bytes.data(), bytes.size());
  }
  size = uint32_t(bytes.size());
}

ZunikQTExportOptions* DistinctRecord(const Bytes& video, const Bytes& audio) {
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  EXPECT_NE(o, nullptr);
  if (!o) return nullptr;
  o->time_scale = 600;
  o->duration = 6000;
  o->file.format = 2;
  // This overwrites the whole audio part, so the buffer from ZunikQTExportOptionsCreate is passed
  // back in; otherwise it would leak and SetExtraData would have nothing to grow.
  o->audio = {1, 3, 1, 6, 1, 48000, 0, 24, o->audio.extra_data_buffer, 0};
  o->video.enabled = 1;
  o->video.format = 7;
  o->video.pass_through_enabled = 1;
  o->video.aspect_ratio_preserve_enabled = 0;
  o->video.aspect_ratio_preserve_type = 2;
  o->video.data_rate = 123456;
  o->video.data_rate_type = 2;
  o->video.frame_duration_change_enabled = 1;
  o->video.frame_duration = 4004;
  o->video.size_scale_enabled = 1;
  o->video.width = 720;
  o->video.height = 576;
  std::memcpy(o->video.codec_code, "SEDG", 4);
  o->output_template = 102;
  SetExtraData(o->video.extra_data_buffer, o->video.extra_data_size, video);
  SetExtraData(o->audio.extra_data_buffer, o->audio.extra_data_size, audio);
  return o;
}

Bytes VideoExtra(const ZunikQTExportOptions& o) {
  return Bytes(o.video.extra_data_buffer, o.video.extra_data_buffer + o.video.extra_data_size);
}
Bytes AudioExtra(const ZunikQTExportOptions& o) {
  return Bytes(o.audio.extra_data_buffer, o.audio.extra_data_buffer + o.audio.extra_data_size);
}

void ExpectSameRecord(const ZunikQTExportOptions& a, const ZunikQTExportOptions& b, const std::string& what) {
  SCOPED_TRACE(what);
// The field's text is added to the message, and EXPECT lets the comparison go on, so one run names
// every field that differs.
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
  SAME(size);
  SAME(version);
  SAME(time_scale);
  SAME(duration);
  SAME(file.format);
  SAME(audio.enabled);
  SAME(audio.format);
  SAME(audio.channel_count_enabled);
  SAME(audio.channel_count);
  SAME(audio.sample_rate_enabled);
  SAME(audio.sample_rate);
  SAME(audio.sample_size_enabled);
  SAME(audio.sample_size);
  SAME(audio.extra_data_size);
  SAME(video.enabled);
  SAME(video.format);
  SAME(video.pass_through_enabled);
  SAME(video.aspect_ratio_preserve_enabled);
  SAME(video.aspect_ratio_preserve_type);
  SAME(video.data_rate);
  SAME(video.data_rate_type);
  SAME(video.frame_duration_change_enabled);
  SAME(video.frame_duration);
  SAME(video.size_scale_enabled);
  SAME(video.width);
  SAME(video.height);
  SAME(video.extra_data_size);
  SAME(output_template);
#undef SAME
  // The code is four characters without a terminator, so the length is given explicitly.
  EXPECT_EQ(std::string(a.video.codec_code, 4), std::string(b.video.codec_code, 4));
  EXPECT_NE(a.video.extra_data_buffer, nullptr);
  EXPECT_NE(a.audio.extra_data_buffer, nullptr);
  EXPECT_TRUE(VideoExtra(a) == VideoExtra(b)) << "video extra data";
  EXPECT_TRUE(AudioExtra(a) == AudioExtra(b)) << "audio extra data";
}

void ForEachAllocationFailure(const std::function<void()>& op, bool componentInTheWay) {
  struct Kind {
    const char* name;
    void (*fail)(long);
    bool (*pending)();
  };
  const Kind kinds[] = {{"heap block", ZunikQTExportOptions_FailNthAllocation, ZunikQTExportOptions_FailurePending},
                        {"Memory Manager block", Mem_FailNthAllocation, Mem_FailurePending}};
  // Taken once for both kinds, so the last pass of each is held to the count from before any
  // failure.
  const long blocks = Mem_LiveBlocks();
  for (const Kind& kind : kinds) {
    // If op makes three allocations, passes 1 to 3 each fail one of them; in pass 4 the failure
    // stays pending, which shows that op ran whole, and the loop ends.
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(n) + " failing");
      const long heap = ZunikQTExportOptions_LiveBlocks();
      kind.fail(n);
      op();
      // Must be read before the reset below, which clears the request.
      const bool unused = kind.pending();
      kind.fail(0);
      EXPECT_EQ(ZunikQTExportOptions_LiveBlocks(), heap);
      if (!componentInTheWay || unused) {
        EXPECT_EQ(Mem_LiveBlocks(), blocks);
      }
      // A failed check also ends the loop, so a broken op does not repeat its errors for every
      // later allocation.
      if (unused || ::testing::Test::HasFailure()) break;
    }
  }
}

// One kind is armed at a time, so neither pending means the armed one has struck. It is also true
// when nothing is armed, hence only meaningful inside op.
bool FailureFired() { return !ZunikQTExportOptions_FailurePending() && !Mem_FailurePending(); }

std::string ParseMessage(int code) {
  return "ZunikQTExportOptionsCreateFromAtomContainer: Unable to parse atom container: " + std::to_string(code) + "\n";
}

}  // namespace quortest
