/*
 * Converts compression settings between in-memory records and big-endian atoms, and runs the
 * component that stores the sound settings. SCSettings_Encode and SCSettings_Decode define the
 * bytes of each setting, and SCSettings_Put and SCSettings_Get move them into and out of a
 * container. The sound component builds on these: its handlers work on one SoundSettings per
 * instance and track which values were set. The public SC calls reach a component's handlers by
 * selector through its dispatch function.
 */
#include "platform/standard_compression.h"

#include <cstring>

#include "platform/builtin_components.h"

namespace {

// Pushes the highest byte first whatever the machine's own order: 0x01020304 becomes 01 02 03 04.
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(uint8_t(v >> shift));
}
void Put16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}
// Each byte is widened to unsigned before shifting; a byte of 0x80 or more shifted by 24 as a
// plain int would run into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The fixed size of each setting's bytes; -1 for the codec's own settings.
int FixedSize(OSType type) {
  // 0 means the type is unknown, which SCSettings_Decode and SCSettings_Get turn into paramErr. A
  // new setting therefore needs an entry here as well as in the encoder and decoder.
  switch (type) {
    // Codec type 4, manufacturer 4, depth 2 and quality 4 bytes. This is the packed form, not the
    // size of the record in memory.
    case scSpatialSettingsType: return 14;
    case scTemporalSettingsType: return 12;
    case scDataRateSettingsType: return 16;
    case scCodecSettingsType: return -1;
    case scSoundCompressionType:
    case scSoundSampleRateType: return 4;
    case scSoundChannelCountType:
    case scSoundSampleSizeType: return 2;
    case scSoundSampleRateChangeOKType: return 1;
    default: return 0;
  }
}

// 0 stands for no codec as well as for one whose description cannot be read.
OSType Manufacturer(Component c) {
  ComponentDescription d{};
  return c && GetComponentInfo(c, &d, nullptr, nullptr, nullptr) == noErr ? d.componentManufacturer : 0;
}

// ---- The sound settings component --------------------------------------------

constexpr OSType kSoundTypes[] = {scSoundCompressionType, scSoundSampleRateType, scSoundChannelCountType,
                                  scSoundSampleSizeType, scSoundSampleRateChangeOKType};

// The defaults are readable from the start, but only values whose bit is in set go into a
// container.
struct SoundSettings {
  OSType compression = FourCharCode("sowt");
  UnsignedFixed sampleRate = 0;
  int16_t channels = 0;
  int16_t sampleSize = 16;
  Boolean rateChangeOK = 0;
  uint32_t set = 0;  // bit i: kSoundTypes[i] was set

  // The members' widths must match FixedSize, because GetInfo and SetInfo copy that many bytes
  // through this untyped pointer.
  void* Field(OSType type) {
    switch (type) {
      case scSoundCompressionType: return &compression;
      case scSoundSampleRateType: return &sampleRate;
      case scSoundChannelCountType: return &channels;
      case scSoundSampleSizeType: return &sampleSize;
      case scSoundSampleRateChangeOKType: return &rateChangeOK;
      default: return nullptr;
    }
  }
  // The bit is the type's position in kSoundTypes: the sample rate is at index 1, so its bit is 2.
  // An unknown type gives 0, which sets and tests nothing.
  static uint32_t Bit(OSType type) {
    for (size_t i = 0; i < sizeof kSoundTypes / sizeof kSoundTypes[0]; ++i)
      if (kSoundTypes[i] == type) return 1u << i;
    return 0;
  }
};

// Call this only for types that Field accepts. The -1 of codec settings would turn into an
// enormous size.
size_t FieldSize(OSType type) { return size_t(FixedSize(type)); }

ComponentResult Open(SoundSettings*, ComponentInstance self) {
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(new SoundSettings));
  return noErr;
}

ComponentResult Close(SoundSettings* s, ComponentInstance) {
  delete s;
  return noErr;
}

ComponentResult GetInfo(SoundSettings* s, OSType type, void* info) {
  void* field = s->Field(type);
  if (!field || !info) return paramErr;
  std::memcpy(info, field, FieldSize(type));
  return noErr;
}

ComponentResult SetInfo(SoundSettings* s, OSType type, void* info) {
  void* field = s->Field(type);
  if (!field || !info) return paramErr;
  std::memcpy(field, info, FieldSize(type));
  // The bit is set even when the value equals the default, so an explicit choice is written to the
  // container.
  s->set |= SoundSettings::Bit(type);
  return noErr;
}

ComponentResult GetSettingsAsAtomContainer(SoundSettings* s, QTAtomContainer* settings) {
  if (!settings) return paramErr;
  *settings = nullptr;
  QTAtomContainer c;
  // The container is built in a local and handed over only when complete; on an error it is
  // disposed and the caller is left with null.
  if (OSErr e = QTNewAtomContainer(&c)) return e;
  for (OSType type : kSoundTypes) {
    if (!(s->set & SoundSettings::Bit(type))) continue;
    if (OSErr e = SCSettings_Put(c, type, s->Field(type))) {
      QTDisposeAtomContainer(c);
      return e;
    }
  }
  *settings = c;
  return noErr;
}

ComponentResult SetSettingsFromAtomContainer(SoundSettings* s, QTAtomContainer settings) {
  if (!settings) return paramErr;
  // Changes go into a copy that replaces the settings only after every atom was read. If the
  // compression type reads well but the sample rate has the wrong size, neither is taken over.
  SoundSettings next = *s;
  for (OSType type : kSoundTypes) {
    const OSErr e = SCSettings_Get(settings, type, next.Field(type));
    // A missing atom is not an error: the setting keeps its value and its bit.
    if (e == cannotFindAtomErr) continue;
    if (e) return e;
    next.set |= SoundSettings::Bit(type);
  }
  *s = next;
  return noErr;
}

// Maps each selector to its handler. A handler's parameters must agree in type and order with what
// the matching SC call passes on.
constexpr BuiltinSelector kSelectors[] = {
    {kComponentOpenSelect, ComponentFunctionOf<Open>()},
    {kComponentCloseSelect, ComponentFunctionOf<Close>()},
    {kSCGetInfoSelect, ComponentFunctionOf<GetInfo>()},
    {kSCSetInfoSelect, ComponentFunctionOf<SetInfo>()},
    {kSCGetSettingsAsAtomContainerSelect, ComponentFunctionOf<GetSettingsAsAtomContainer>()},
    {kSCSetSettingsFromAtomContainerSelect, ComponentFunctionOf<SetSettingsFromAtomContainer>()},
};

}  // namespace

ComponentResult SoundSettings_Dispatch(ComponentParameters* params, Handle storage) {
  return Builtin_Dispatch(params, storage, kSelectors, sizeof kSelectors / sizeof kSelectors[0], 0x00010000);
}

// This call and the three after it only forward, so the image component answers the same selectors
// with its own handlers.
ComponentResult SCGetInfo(ComponentInstance ci, OSType infoType, void* info) {
  return CallComponentSelector(ci, kSCGetInfoSelect, infoType, info);
}
ComponentResult SCSetInfo(ComponentInstance ci, OSType infoType, void* info) {
  return CallComponentSelector(ci, kSCSetInfoSelect, infoType, info);
}
ComponentResult SCGetSettingsAsAtomContainer(ComponentInstance ci, QTAtomContainer* settings) {
  return CallComponentSelector(ci, kSCGetSettingsAsAtomContainerSelect, settings);
}
ComponentResult SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings) {
  return CallComponentSelector(ci, kSCSetSettingsFromAtomContainerSelect, settings);
}

bool SCSettings_Encode(OSType type, const void* record, std::vector<uint8_t>* bytes) {
  // Clearing first means a reused vector never carries bytes over from another setting, and an
  // unknown type leaves it empty.
  bytes->clear();
  switch (type) {
    case scSpatialSettingsType: {
      const auto* r = static_cast<const SCSpatialSettings*>(record);
      Put32(bytes, r->codecType);
      // A component reference means nothing outside this process, so the codec is stored by its
      // manufacturer; no codec becomes 0.
      Put32(bytes, Manufacturer(r->codec));
      Put16(bytes, uint16_t(r->depth));
      Put32(bytes, r->spatialQuality);
      return true;
    }
    case scTemporalSettingsType: {
      const auto* r = static_cast<const SCTemporalSettings*>(record);
      Put32(bytes, r->temporalQuality);
      Put32(bytes, uint32_t(r->frameRate));
      Put32(bytes, uint32_t(r->keyFrameRate));
      return true;
    }
    case scDataRateSettingsType: {
      const auto* r = static_cast<const SCDataRateSettings*>(record);
      Put32(bytes, uint32_t(r->dataRate));
      Put32(bytes, uint32_t(r->frameDuration));
      Put32(bytes, r->minSpatialQuality);
      Put32(bytes, r->minTemporalQuality);
      return true;
    }
    case scCodecSettingsType: {
      const Handle h = *static_cast<const Handle*>(record);
      // Here the record is a pointer to a Handle. A null or empty handle encodes as zero bytes and
      // still counts as success.
      if (h && *h) bytes->assign(*h, *h + GetHandleSize(h));
      return true;
    }
    case scSoundCompressionType:
    case scSoundSampleRateType: Put32(bytes, *static_cast<const uint32_t*>(record)); return true;
    case scSoundChannelCountType:
    case scSoundSampleSizeType: Put16(bytes, *static_cast<const uint16_t*>(record)); return true;
    case scSoundSampleRateChangeOKType: bytes->push_back(*static_cast<const uint8_t*>(record)); return true;
    default: return false;
  }
}

OSErr SCSettings_Decode(OSType type, const uint8_t* b, size_t size, void* record) {
  const int fixed = FixedSize(type);
  if (fixed == 0) return paramErr;
  // This check is what permits the fixed offsets below: the last spatial read covers bytes 10 to
  // 13 of exactly 14. Codec settings have no fixed size and pass with any length.
  if (fixed > 0 && size != size_t(fixed)) return invalidAtomErr;
  switch (type) {
    case scSpatialSettingsType: {
      auto* r = static_cast<SCSpatialSettings*>(record);
      r->codecType = Get32(b);
      const OSType manufacturer = Get32(b + 4);
      const ComponentDescription codec{FourCharCode("imco"), r->codecType, manufacturer, 0, 0};
      // Manufacturer 0 leaves the codec null, meaning any codec of the type; the choice is then
      // made when a compression sequence begins.
      r->codec = manufacturer ? FindNextComponent(nullptr, &codec) : nullptr;
      r->depth = int16_t(Get16(b + 8));
      r->spatialQuality = Get32(b + 10);
      return noErr;
    }
    case scTemporalSettingsType: {
      auto* r = static_cast<SCTemporalSettings*>(record);
      *r = {Get32(b), Fixed(Get32(b + 4)), int32_t(Get32(b + 8))};
      return noErr;
    }
    case scDataRateSettingsType: {
      auto* r = static_cast<SCDataRateSettings*>(record);
      *r = {int32_t(Get32(b)), int32_t(Get32(b + 4)), Get32(b + 8), Get32(b + 12)};
      return noErr;
    }
    // Makes a new handle that the caller must dispose. The record's earlier value is overwritten,
    // so a handle held there has to be kept elsewhere or disposed first.
    case scCodecSettingsType: return PtrToHand(b, static_cast<Handle*>(record), Size(size));
    case scSoundCompressionType:
    case scSoundSampleRateType: *static_cast<uint32_t*>(record) = Get32(b); return noErr;
    case scSoundChannelCountType:
    case scSoundSampleSizeType: *static_cast<uint16_t*>(record) = Get16(b); return noErr;
    // Only the rate change flag gets here, as unknown types were turned away at the top.
    default: *static_cast<uint8_t*>(record) = b[0]; return noErr;
  }
}

OSErr SCSettings_Put(QTAtomContainer container, OSType type, const void* record) {
  std::vector<uint8_t> bytes;
  if (!record || !SCSettings_Encode(type, record, &bytes)) return paramErr;
  // Each setting is a child of the container's root with ID 1, which is how SCSettings_Get finds
  // it again.
  return QTInsertChild(container, kParentAtomIsContainer, type, 1, 0, int32_t(bytes.size()), bytes.data(), nullptr);
}

OSErr SCSettings_Get(QTAtomContainer container, OSType type, void* record) {
  // An unknown type is paramErr even when the container has such an atom, so callers can tell it
  // from a setting that is merely absent.
  if (!record || FixedSize(type) == 0) return paramErr;
  const QTAtom atom = QTFindChildByID(container, kParentAtomIsContainer, type, 1, nullptr);
  if (!atom) return cannotFindAtomErr;
  int32_t size = 0;
  Ptr data = nullptr;
  // data points into the container itself, not to a copy, so it is decoded at once and not kept.
  if (OSErr e = QTGetAtomDataPtr(container, atom, &size, &data)) return e;
  return SCSettings_Decode(type, reinterpret_cast<const uint8_t*>(data), size_t(size), record);
}
