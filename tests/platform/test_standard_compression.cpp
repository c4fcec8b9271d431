/*
 * Checks how compression settings turn into atoms in a container and back. The sound test goes
 * through a component instance: values set with SCSetInfo are exported to a container, which a
 * second instance then imports. The image test calls the put and get functions directly on a
 * container, with no instance. In both, the stored bytes are big-endian whatever the machine, so
 * the expected values are spelled out byte by byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/standard_compression.h"

namespace {

// Looks up the atom with ID 1 at the top level. The bytes are copied, so the result outlives the
// container. An absent atom and one with no data both give an empty vector.
std::vector<uint8_t> AtomBytes(QTAtomContainer c, OSType type) {
  const QTAtom atom = QTFindChildByID(c, kParentAtomIsContainer, type, 1, nullptr);
  if (!atom) return {};
  int32_t size = 0;
  Ptr data = nullptr;
  EXPECT_EQ(QTGetAtomDataPtr(c, atom, &size, &data), noErr);
  return std::vector<uint8_t>(data, data + size);
}

// The caller owns the instance and must close it with CloseComponent.
ComponentInstance OpenSound() {
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(StandardCompressionType, StandardCompressionSubTypeSound, &ci), noErr);
  return ci;
}

TEST(SoundSettings, WritesTheSettingsThatWereSetBigEndian) {
  ComponentInstance sc = OpenSound();
  QTAtomContainer c = nullptr;
  ASSERT_EQ(SCGetSettingsAsAtomContainer(sc, &c), noErr);
  for (OSType t : {scSoundCompressionType, scSoundSampleRateType, scSoundChannelCountType, scSoundSampleSizeType,
                   scSoundSampleRateChangeOKType})
    EXPECT_TRUE(AtomBytes(c, t).empty()) << "nothing set, nothing written";
  QTDisposeAtomContainer(c);

  Boolean ok = 1;
  // The rate is 16.16 fixed point: 22050 is 0x5622, so the atom must read 56 22 00 00.
  UnsignedFixed rate = 22050u << 16;
  int16_t channels = 1, size = 8;
  OSType type = FourCharCode("sowt");
  ASSERT_EQ(SCSetInfo(sc, scSoundSampleRateChangeOKType, &ok), noErr);
  ASSERT_EQ(SCSetInfo(sc, scSoundSampleRateType, &rate), noErr);
  ASSERT_EQ(SCSetInfo(sc, scSoundChannelCountType, &channels), noErr);
  ASSERT_EQ(SCSetInfo(sc, scSoundSampleSizeType, &size), noErr);
  ASSERT_EQ(SCSetInfo(sc, scSoundCompressionType, &type), noErr);
  // The sound component refuses a type that belongs to the image settings.
  EXPECT_EQ(SCSetInfo(sc, scTemporalSettingsType, &rate), paramErr) << "not a sound setting";
  ASSERT_EQ(SCGetSettingsAsAtomContainer(sc, &c), noErr);
  EXPECT_EQ(AtomBytes(c, scSoundSampleRateType), (std::vector<uint8_t>{0x56, 0x22, 0x00, 0x00}));
  EXPECT_EQ(AtomBytes(c, scSoundChannelCountType), (std::vector<uint8_t>{0x00, 0x01}));
  EXPECT_EQ(AtomBytes(c, scSoundSampleSizeType), (std::vector<uint8_t>{0x00, 0x08}));
  EXPECT_EQ(AtomBytes(c, scSoundCompressionType), (std::vector<uint8_t>{'s', 'o', 'w', 't'}));
  EXPECT_EQ(AtomBytes(c, scSoundSampleRateChangeOKType), (std::vector<uint8_t>{1}));

  // Another instance takes them from the container.
  ComponentInstance other = OpenSound();
  ASSERT_EQ(SCSetSettingsFromAtomContainer(other, c), noErr);
  UnsignedFixed gotRate = 0;
  int16_t gotChannels = 0;
  EXPECT_EQ(SCGetInfo(other, scSoundSampleRateType, &gotRate), noErr);
  EXPECT_EQ(SCGetInfo(other, scSoundChannelCountType, &gotChannels), noErr);
  EXPECT_EQ(gotRate, rate);
  EXPECT_EQ(gotChannels, 1);
  QTDisposeAtomContainer(c);

  // A setting of the wrong size is refused and nothing changes.
  ASSERT_EQ(QTNewAtomContainer(&c), noErr);
  // The rate needs four bytes and gets two, while the channel count is well formed and comes first
  // in the container. The count staying at 1 shows that one bad atom keeps the good one from being
  // applied as well.
  const uint8_t shortRate[2] = {0, 1};
  const uint8_t twoChannels[2] = {0, 2};
  ASSERT_EQ(QTInsertChild(c, kParentAtomIsContainer, scSoundChannelCountType, 1, 0, 2, twoChannels, nullptr), noErr);
  ASSERT_EQ(QTInsertChild(c, kParentAtomIsContainer, scSoundSampleRateType, 1, 0, 2, shortRate, nullptr), noErr);
  EXPECT_EQ(SCSetSettingsFromAtomContainer(other, c), invalidAtomErr);
  EXPECT_EQ(SCGetInfo(other, scSoundChannelCountType, &gotChannels), noErr);
  EXPECT_EQ(gotChannels, 1);
  QTDisposeAtomContainer(c);
  CloseComponent(other);
  CloseComponent(sc);
}

// Gives the registered component an entry point; the test only needs it to be found, not to
// compress.
ComponentResult NoCodec(ComponentParameters*, Handle) { return 0; }

TEST(StandardCompressionSettings, ImageRecordsRoundTripThroughTheirBytes) {
  // The codec must be registered before the spatial record is written and stay so until it is
  // read, since the bytes hold its subtype and manufacturer codes and not the component itself.
  const ComponentDescription codecDescription{FourCharCode("imco"), FourCharCode("QOR2"), FourCharCode("QUOR"), 0, 0};
  Component codec = RegisterComponent(&codecDescription, &NoCodec, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(codec, nullptr);
  QTAtomContainer c = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&c), noErr);
  const SCSpatialSettings spatial{FourCharCode("QOR2"), codec, 24, 0x200};
  const SCTemporalSettings temporal{0x100, Fixed(25 << 16), 12};
  const SCDataRateSettings rate{150000, 40, 1, 2};
  Handle codecSettings = nullptr;
  ASSERT_EQ(PtrToHand("prefs", &codecSettings, 5), noErr);
  ASSERT_EQ(SCSettings_Put(c, scSpatialSettingsType, &spatial), noErr);
  ASSERT_EQ(SCSettings_Put(c, scTemporalSettingsType, &temporal), noErr);
  ASSERT_EQ(SCSettings_Put(c, scDataRateSettingsType, &rate), noErr);
  // The codec settings travel as a handle, so the address of the handle is passed, not its data.
  ASSERT_EQ(SCSettings_Put(c, scCodecSettingsType, &codecSettings), noErr);
  // Three 4-byte fields: quality 0x100, frame rate 25 << 16 as 00 19 00 00, and key frame rate 12.
  EXPECT_EQ(AtomBytes(c, scTemporalSettingsType),
            (std::vector<uint8_t>{0, 0, 1, 0, 0, 25, 0, 0, 0, 0, 0, 12}));
  // 14 bytes with no padding: the two codes, a 2-byte depth of 24 and a 4-byte quality of 0x200.
  EXPECT_EQ(AtomBytes(c, scSpatialSettingsType),
            (std::vector<uint8_t>{'Q', 'O', 'R', '2', 'Q', 'U', 'O', 'R', 0, 24, 0, 0, 2, 0}));

  SCSpatialSettings s{};
  SCTemporalSettings t{};
  SCDataRateSettings d{};
  Handle h = nullptr;
  ASSERT_EQ(SCSettings_Get(c, scSpatialSettingsType, &s), noErr);
  ASSERT_EQ(SCSettings_Get(c, scTemporalSettingsType, &t), noErr);
  ASSERT_EQ(SCSettings_Get(c, scDataRateSettingsType, &d), noErr);
  ASSERT_EQ(SCSettings_Get(c, scCodecSettingsType, &h), noErr);
  // The same component comes back, found again from the codes in the atom.
  EXPECT_EQ(s.codec, codec);
  EXPECT_EQ(s.depth, 24);
  EXPECT_EQ(s.spatialQuality, 0x200u);
  EXPECT_EQ(t.frameRate, Fixed(25 << 16));
  EXPECT_EQ(t.keyFrameRate, 12);
  EXPECT_EQ(d.dataRate, 150000);
  EXPECT_EQ(d.frameDuration, 40);
  EXPECT_EQ(d.minTemporalQuality, 2u);
  // The handle read back is a new one, so it is disposed separately from the handle that was
  // stored.
  ASSERT_EQ(GetHandleSize(h), 5);
  EXPECT_EQ(std::memcmp(*h, "prefs", 5), 0);
  // No sound atom was put in this container, so the lookup fails with its own error code.
  EXPECT_EQ(SCSettings_Get(c, scSoundSampleRateType, &t), cannotFindAtomErr);
  DisposeHandle(h);
  DisposeHandle(codecSettings);
  QTDisposeAtomContainer(c);
  // Unregistered last, because the lookups above depend on it and a leftover codec could be found
  // by later tests.
  UnregisterComponent(codec);
}

}  // namespace
