// The options record: a new record's settings with the codec component's
// settings (or none), copies, templates, the profile answer, the checks of
// SetDefaults, and running out of memory.
#include <cstring>

#include "platform/image_codec.h"
#include "quor.h"
#include "tests/exporter/host.h"

namespace {

using quortest::Bytes;

// The codec component's current settings, as its GetSettings gives them.
Bytes CodecSettings() {
  ComponentInstance ci = OpenComponent(quortest::CodecCompressor());
  EXPECT_NE(ci, nullptr);
  // The handle starts empty, so its size afterwards is what the codec gave it.
  Handle h = NewHandle(0);
  EXPECT_EQ(ImageCodecGetSettings(ci, h), noErr);
  // The bytes are copied out before the handle is disposed of, so the result does not depend on
  // the component or its memory.
  Bytes b = quortest::BytesOf(h);
  DisposeHandle(h);
  CloseComponent(ci);
  return b;
}

Prefs PrefsOf(const Bytes& b) {
  // Copying into a real Prefs avoids reading the byte buffer through a pointer of another type and
  // alignment.
  Prefs p;
  EXPECT_EQ(b.size(), sizeof p);
  std::memcpy(&p, b.data(), sizeof p);
  return p;
}
// Gives the record's memory as it stands, in the machine's byte order, so PrefsOf turns the result
// back into the same record.
Bytes BytesOf(const Prefs& p) {
  const auto* b = reinterpret_cast<const uint8_t*>(&p);
  return Bytes(b, b + sizeof p);
}

// A record's settings as a new record has them, with the given video extra
// data; the buffers are the vectors'.
ZunikQTExportOptions NewRecordSettings(Bytes& video, Bytes& audio) {
  // The result borrows the vectors' storage: both must outlive it and keep their size, and it must
  // not be passed to ZunikQTExportOptionsDestroy. Fields not set below stay zero, among them the
  // time scale, the duration and the template id.
  ZunikQTExportOptions o{};
  o.size = sizeof o;
  o.file.format = 1;
  // The values are matched by position, so a change in the order of the struct's fields has to be
  // followed here and in the video line.
  o.audio = {1, 1, 0, 2, 0, 44100, 0, 16, audio.data(), uint32_t(audio.size())};
  o.video = {1, 1, 0, 1, 3, 153600, 1, 0, 4800, 0, 640, 480, {'m', 'p', '4', 'v'}, video.data(),
             uint32_t(video.size())};
  return o;
}

// Codec components in place of the real one, which is captured meanwhile.
enum class Codec { Real, None, Refusing, Empty };
// Shared between WithCodec, which sets it, and FakeCodec, which reads it on each settings call.
Codec gFake = Codec::Real;

// Answers opening and closing with success, so that callers get an instance and reach the settings
// call, where the two failing kinds differ.
ComponentResult FakeCodec(ComponentParameters* params, Handle) {
  switch (params->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
      return noErr;
    case kImageCodecGetSettingsSelect: {
      // Reports success but leaves the handle as the caller made it, so the caller has to notice
      // that it got no settings.
      if (gFake == Codec::Empty) return noErr;
      // Fills the handle with a usable record and still refuses.
      Handle h = reinterpret_cast<Handle>(params->params[0]);
      // The three header words make the record look valid. A caller that looks at the bytes and
      // not at the returned error would wrongly take it.
      Prefs p{};
      p.magic = 0x514F5232;
      p.formatVersion = 0x04050201;
      p.recordSize = sizeof p;
      SetHandleSize(h, sizeof p);
      std::memcpy(*h, &p, sizeof p);
      return paramErr;
    }
  }
  return badComponentSelector;
}

// Puts a fake codec component in front of the real one for a scope. The destructor undoes this, so
// tests that follow find the real codec again.
class WithCodec {
 public:
  explicit WithCodec(Codec codec) {
    gFake = codec;
    // Both members stay null, and the destructor then has nothing to undo.
    if (codec == Codec::Real) return;
    // Looked up before the fake is registered, because afterwards a search for the same type and
    // subtype could find the fake.
    real_ = quortest::CodecCompressor();
    // With none, the stand-in is of another type, so nothing answers 'imco' 'QOR2'.
    const ComponentDescription d{codec == Codec::None ? FourCharCode("test") : FourCharCode("imco"),
                                 FourCharCode("QOR2"), FourCharCode("TEST"), 0, 0};
    fake_ = RegisterComponent(&d, FakeCodec, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(fake_, nullptr);
    // While captured, the real component is hidden from searches, which leaves the fake, or
    // nothing at all, to be found.
    EXPECT_EQ(CaptureComponent(real_, fake_), real_);
  }
  ~WithCodec() {
    if (!fake_) return;
    // The capture is undone while the fake is still registered; only then is the fake removed.
    EXPECT_EQ(UncaptureComponent(real_), noErr);
    EXPECT_EQ(UnregisterComponent(fake_), noErr);
  }

 private:
  Component real_ = nullptr;
  // Also tells the destructor whether anything was replaced.
  Component fake_ = nullptr;
};

TEST(OptionsRecord, ANewRecordTakesTheCodecSettingsTunedForExport) {
  // Read from the real codec before any fake is in place, then changed in the two settings that a
  // new record must have tuned: an added flag bit and the preset.
  Prefs tuned = PrefsOf(CodecSettings());
  tuned.flags |= 0x400;
  tuned.preset = 4;
  const struct {
    Codec codec;
    Bytes video;
    int32_t profile;
  } cases[] = {
      {Codec::Real, BytesOf(tuned), 1},
      {Codec::None, {}, 1},
      {Codec::Refusing, {}, 1},
      {Codec::Empty, {}, 1},
  };
  // Each case is copied because NewRecordSettings takes a vector it can point into for writing,
  // which a const case would not allow.
  for (auto c : cases) {
    SCOPED_TRACE(int(c.codec));
    WithCodec codec(c.codec);
    ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
    ASSERT_NE(o, nullptr);
    Bytes noAudio;
    quortest::ExpectSameRecord(*o, NewRecordSettings(c.video, noAudio));
    // Without codec settings the profile must still be 1, the same answer as for the tuned ones.
    EXPECT_EQ(ZunikQTExportOptionsGetVideoProfile(o), c.profile);
    ZunikQTExportOptionsDestroy(o);
  }
  // The record holds pointers, so its size of 124 bytes applies only where a pointer takes four
  // bytes.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(ZunikQTExportOptions), 124u);
  }
}

TEST(OptionsRecord, SetDefaultsResetsEveryFieldAndKeepsTheBuffers) {
  ZunikQTExportOptions* o = quortest::DistinctRecord(quortest::Pattern(2664, 1), quortest::Pattern(10, 2));
  ASSERT_NE(o, nullptr);
  // Kept to show below that the same buffer is still there after the reset, though its size has
  // become 0.
  const uint8_t* audioBuffer = o->audio.extra_data_buffer;
  {
    // With no codec to ask, the video extra data must end up empty and not keep the old 2664
    // bytes. The real codec is back when this scope ends.
    WithCodec none(Codec::None);
    ZunikQTExportOptionsSetDefaults(o);
  }
  Bytes video, audio;
  quortest::ExpectSameRecord(*o, NewRecordSettings(video, audio));
  EXPECT_EQ(o->audio.extra_data_buffer, audioBuffer);
  ZunikQTExportOptionsDestroy(o);
}

TEST(OptionsRecord, ACopySharesNothingWithItsSource) {
  const Bytes video = quortest::Pattern(2664, 9);
  ZunikQTExportOptions* source = quortest::DistinctRecord(video, {});
  ASSERT_NE(source, nullptr);
  ZunikQTExportOptions* copy = ZunikQTExportOptionsCopy(source);
  ASSERT_NE(copy, nullptr);
  quortest::ExpectSameRecord(*copy, *source);
  EXPECT_NE(copy->video.extra_data_buffer, source->video.extra_data_buffer);
  // The sound data is empty, yet the pointers must differ. Two null pointers would be equal, so at
  // least one record has a real buffer even for 0 bytes.
  EXPECT_NE(copy->audio.extra_data_buffer, source->audio.extra_data_buffer);
  // The source goes first, so a copy that still pointed into it would be reading freed memory in
  // the checks below.
  ZunikQTExportOptionsDestroy(source);
  EXPECT_TRUE(quortest::VideoExtra(*copy) == video);
  EXPECT_EQ(copy->audio.extra_data_size, 0u);
  ZunikQTExportOptionsDestroy(copy);
}

TEST(OptionsRecord, Templates) {
  // A record unlike any template: a codec preset and flags to see which
  // change, sound extra data, movie facts and a rate unit to see them kept.
  ZunikQTExportOptions* start = ZunikQTExportOptionsCreate();
  ASSERT_NE(start, nullptr);
  Prefs prefs = PrefsOf(quortest::VideoExtra(*start));
  prefs.preset = 2;
  prefs.flags = 0x3;
  quortest::SetExtraData(start->video.extra_data_buffer, start->video.extra_data_size, BytesOf(prefs));
  quortest::SetExtraData(start->audio.extra_data_buffer, start->audio.extra_data_size, quortest::Pattern(10, 4));
  start->time_scale = 600;
  start->duration = 1800;
  start->file.format = 2;
  // The whole group is assigned at once, so the buffer and its size are passed back in; otherwise
  // the record would lose the block it owns.
  start->audio = {0, 2, 0, 6, 0, 8000, 0, 8, start->audio.extra_data_buffer, start->audio.extra_data_size};
  start->video.enabled = 0;
  start->video.format = 5;
  start->video.pass_through_enabled = 1;
  start->video.aspect_ratio_preserve_enabled = 0;
  start->video.aspect_ratio_preserve_type = 1;
  start->video.data_rate_type = 2;
  start->video.frame_duration_change_enabled = 1;
  start->video.frame_duration = 1001;
  start->video.width = 352;
  start->video.height = 288;
  std::memcpy(start->video.codec_code, "XVID", 4);
  // Only the preset is expected to become 4. The flags stay 0x3, so a template does not add the
  // 0x400 bit that a new record gets.
  prefs.preset = 4;
  const Bytes tunedVideo = BytesOf(prefs);

  const struct {
    uint32_t id;
    int32_t fileFormat, audioFormat;
    uint32_t width, height, dataRate;
    // Null marks an id outside the table, for which the loop expects no format, size or rate to
    // change.
    const char* codec;
    uint32_t channels, sampleRate;
  } cases[] = {
      {1, 1, 1, 160, 120, 51200, "mp4v", 1, 22050},    {2, 1, 1, 320, 240, 76800, "mp4v", 2, 44100},
      {3, 1, 1, 640, 480, 204800, "mp4v", 2, 44100},   {4, 1, 1, 160, 120, 51200, "SEDG", 1, 22050},
      {5, 1, 1, 320, 240, 76800, "SEDG", 2, 44100},    {6, 1, 1, 640, 480, 204800, "SEDG", 2, 44100},
      {101, 2, 3, 160, 120, 51200, "mp4v", 2, 44100},  {102, 2, 3, 320, 240, 76800, "mp4v", 2, 44100},
      {103, 2, 3, 640, 480, 204800, "mp4v", 2, 44100},
      // Outside the table: only the preset and the template id change.
      {0, 0, 0, 0, 0, 0, nullptr, 0, 0}, {7, 0, 0, 0, 0, 0, nullptr, 0, 0}, {100, 0, 0, 0, 0, 0, nullptr, 0, 0},
      {104, 0, 0, 0, 0, 0, nullptr, 0, 0}, {0xFFFFFFFF, 0, 0, 0, 0, 0, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Each id starts from a fresh copy, so nothing carries over from the template before it.
    ZunikQTExportOptions* o = ZunikQTExportOptionsCopy(start);
    ZunikQTExportOptions* expected = ZunikQTExportOptionsCopy(start);
    ASSERT_TRUE(o && expected);
    ZunikQTExportOptionsSetOutputTemplate(o, c.id);
    if (c.codec) {
      expected->file.format = c.fileFormat;
      expected->audio.format = c.audioFormat;
      expected->audio.enabled = 1;
      expected->audio.sample_size_enabled = 1;
      expected->audio.sample_size = 16;
      expected->audio.channel_count_enabled = 1;
      expected->audio.channel_count = c.channels;
      expected->audio.sample_rate_enabled = 1;
      expected->audio.sample_rate = c.sampleRate;
      expected->video.enabled = 1;
      expected->video.format = 1;
      expected->video.pass_through_enabled = 0;
      expected->video.aspect_ratio_preserve_enabled = 1;
      expected->video.aspect_ratio_preserve_type = 3;
      expected->video.size_scale_enabled = 1;
      expected->video.frame_duration_change_enabled = 0;
      expected->video.frame_duration = 4800;
      expected->video.width = c.width;
      expected->video.height = c.height;
      // data_rate_type is not set here, so the 2 from the starting record must survive. The same
      // goes for the time scale, the duration and the sound extra data.
      expected->video.data_rate = c.dataRate;
      std::memcpy(expected->video.codec_code, c.codec, 4);
    }
    // The id is stored even when it is unknown; 0xFFFFFFFF becomes -1 in the signed field.
    expected->output_template = int32_t(c.id);
    quortest::SetExtraData(expected->video.extra_data_buffer, expected->video.extra_data_size, tunedVideo);
    quortest::ExpectSameRecord(*o, *expected);
    ZunikQTExportOptionsDestroy(o);
    ZunikQTExportOptionsDestroy(expected);
  }

  // MP4 with AAC, then back to an AVI-type file with PCM.
  ZunikQTExportOptions* o = ZunikQTExportOptionsCopy(start);
  o->audio.format = 1;
  ZunikQTExportOptionsSetOutputTemplate(o, 101);
  EXPECT_EQ(o->file.format, 2);
  EXPECT_EQ(o->audio.format, 3);
  // Applied on top of template 101, not on a fresh copy. The size must go from 160 by 120 to 640
  // by 480 and the sound format from 3 back to 1, so a field that this template failed to set
  // would show.
  ZunikQTExportOptionsSetOutputTemplate(o, 3);
  EXPECT_EQ(o->file.format, 1);
  EXPECT_EQ(o->audio.format, 1);
  EXPECT_EQ(o->video.width, 640u);
  EXPECT_EQ(o->video.height, 480u);
  EXPECT_EQ(o->video.data_rate, 204800u);
  EXPECT_EQ(o->output_template, 3);
  ZunikQTExportOptionsDestroy(o);

  // Codec settings that are not a usable record are left alone.
  o = ZunikQTExportOptionsCopy(start);
  // The length is that of a proper record, so only the contents can tell that these are not codec
  // settings.
  const Bytes foreign = quortest::Pattern(2664, 5);
  quortest::SetExtraData(o->video.extra_data_buffer, o->video.extra_data_size, foreign);
  ZunikQTExportOptionsSetOutputTemplate(o, 2);
  EXPECT_TRUE(quortest::VideoExtra(*o) == foreign);
  ZunikQTExportOptionsDestroy(o);
  ZunikQTExportOptionsDestroy(start);
}

TEST(OptionsRecord, VideoProfile) {
  // With these three words set, a record counts as usable. Each case changes a copy, so the
  // variations do not add up.
  Prefs usable{};
  usable.magic = 0x514F5232;
  usable.formatVersion = 0x04050201;
  usable.recordSize = sizeof usable;
  auto with = [&](auto change) {
    Prefs p = usable;
    change(p);
    return BytesOf(p);
  };
  Bytes swapped = with([](Prefs& p) { p.flags = 0x14; });
  // Reverses the bytes of each of the first three 32-bit words: the magic 0x514F5232 then reads as
  // 0x32524F51. The flags keep their order, so a reader that accepted the header would answer 2.
  for (size_t i = 0; i < 12; i += 4) std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
  const struct {
    const char* what;
    Bytes video;
    int32_t profile;
  } cases[] = {
      {"no codec settings", {}, 1},
      {"a usable record with nothing set", BytesOf(usable), 1},
      {"quarter-pel motion", with([](Prefs& p) { p.flags = 0x4; }), 2},
      {"B-VOPs", with([](Prefs& p) { p.flags = 0x10; }), 2},
      {"other flags only", with([](Prefs& p) { p.flags = ~0x14u; }), 1},
      {"only matrixType 1", with([](Prefs& p) { p.matrixType = 1; }), 2},
      {"matrixType 2", with([](Prefs& p) { p.matrixType = 2; }), 2},
      {"2663 bytes", [&] {
         // The flags would give profile 2 if the record were accepted, so the expected 1 shows
         // that a record one byte short is refused. The other unusable records below work the same
         // way.
         Bytes b = with([](Prefs& p) { p.flags = 0x14; });
         b.pop_back();
         return b;
       }(), 1},
      {"another magic", with([](Prefs& p) { p.flags = 0x14, p.magic = 0x514F5231; }), 1},
      {"another version", with([](Prefs& p) { p.flags = 0x14, p.formatVersion = 0x04050200; }), 1},
      {"its own size word short", with([](Prefs& p) { p.flags = 0x14, p.recordSize = 2663; }), 1},
      {"the other byte order", swapped, 1},
      {"more bytes than a record", [&] {
         Bytes b = with([](Prefs& p) { p.flags = 0x4; });
         // The added bytes lie beyond the record and must be ignored, so the flag still gives
         // profile 2.
         b.resize(3000, 0xEE);
         return b;
       }(), 2},
  };
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  ASSERT_NE(o, nullptr);
  for (const auto& c : cases) {
    quortest::SetExtraData(o->video.extra_data_buffer, o->video.extra_data_size, c.video);
    EXPECT_EQ(ZunikQTExportOptionsGetVideoProfile(o), c.profile) << c.what;
  }
  ZunikQTExportOptionsDestroy(o);
}

// The message is the first line the process writes (an emulator may add its
// own after the abort).
TEST(OptionsRecordDeathTest, SetDefaultsRefusesAForeignRecord) {
  ZunikQTExportOptions other{};
  // The size is right, so only the version can set off the assertion.
  other.size = sizeof other;
  other.version = 1;
  EXPECT_EXIT(ZunikQTExportOptionsSetDefaults(&other), ::testing::KilledBySignal(SIGABRT),
              "^export_options\\.cpp:[0-9]+: failed assertion `options->version == 0'\n");
  other.version = 0;
  // The sizes are four bytes too many, 120, which is below even the 32-bit record's 124, and zero.
  // None equals the real size on either pointer width.
  for (uint32_t size : {uint32_t(sizeof other) + 4, 124u - 4, 0u}) {
    other.size = size;
    EXPECT_EXIT(ZunikQTExportOptionsSetDefaults(&other), ::testing::KilledBySignal(SIGABRT),
                "^export_options\\.cpp:[0-9]+: failed assertion `options->size == sizeof\\(ZunikQTExportOptions\\)'\n");
  }
  // The null check has to come before any field is read; otherwise the process would die of
  // another signal and without this message.
  EXPECT_EXIT(ZunikQTExportOptionsSetDefaults(nullptr), ::testing::KilledBySignal(SIGABRT),
              "^export_options\\.cpp:[0-9]+: failed assertion `options != NULL'\n");
}

TEST(OptionsRecord, RunningOutOfMemory) {
  // Create: null, or a whole record whose video extra data is either empty
  // (the codec's settings could not be had) or all of them (the codec did
  // without what it could not allocate). The first open of the codec sets
  // up what it keeps for the process before the count starts.
  ZunikQTExportOptionsDestroy(ZunikQTExportOptionsCreate());
  // Counts the passes that gave a record without codec settings. The check after the loop shows
  // that this outcome was really reached.
  int empty = 0;
  quortest::ForEachAllocationFailure(
      [&empty] {
        ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
        // Null is allowed only in a pass where an allocation failed.
        if (!quortest::FailureFired()) {
          ASSERT_NE(o, nullptr);
        }
        if (o) {
          EXPECT_NE(o->video.extra_data_buffer, nullptr);
          EXPECT_NE(o->audio.extra_data_buffer, nullptr);
          EXPECT_TRUE(o->video.extra_data_size == 0 || o->video.extra_data_size == 2664) << o->video.extra_data_size;
          EXPECT_EQ(o->video.width, 640u);
          empty += o->video.extra_data_size == 0;
        }
        ZunikQTExportOptionsDestroy(o);
      },
      true);
  EXPECT_GT(empty, 0);
  ZunikQTExportOptions* source = quortest::DistinctRecord(quortest::Pattern(2664, 3), quortest::Pattern(10, 4));
  ASSERT_NE(source, nullptr);
  quortest::ForEachAllocationFailure([source] {
    ZunikQTExportOptions* copy = ZunikQTExportOptionsCopy(source);
    // Unlike creation, a copy has no partial result: any failed allocation must give null, which
    // the destroy call then has to accept.
    EXPECT_EQ(copy == nullptr, quortest::FailureFired());
    ZunikQTExportOptionsDestroy(copy);
  });
  // SetDefaults keeps the old buffer when it cannot grow it.
  ZunikQTExportOptions* small = ZunikQTExportOptionsCopy(source);
  // 16 bytes are too few for the codec's 2664, so SetDefaults has to ask for a larger buffer.
  quortest::SetExtraData(small->video.extra_data_buffer, small->video.extra_data_size, Bytes(16));
  // Makes the next counted allocation fail, which is the growing of the buffer; the call with 0
  // afterwards switches this off.
  ZunikQTExportOptions_FailNthAllocation(1);
  ZunikQTExportOptionsSetDefaults(small);
  ZunikQTExportOptions_FailNthAllocation(0);
  // The size must be 0 and not the old 16, so the bytes left in the buffer cannot pass for codec
  // settings.
  EXPECT_EQ(small->video.extra_data_size, 0u);
  ZunikQTExportOptionsDestroy(small);
  ZunikQTExportOptionsDestroy(source);
}

}  // namespace
