// The exporter component through the Component Manager, as hosts drive it:
// its selector table, its sources, validation, settings and the strings it
// answers, and Open and Close with the components it needs missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "common/sandbox.h"
#include "platform/binding.h"
#include "platform/movie_export.h"
#include "platform/movies.h"

namespace {

constexpr OSType kExporterSubType = FourCharCode("QMP4");
constexpr OSType kQuor = FourCharCode("QUOR");

Component Find(OSType type, OSType subType, OSType manufacturer) {
  const ComponentDescription d{type, subType, manufacturer, 0, 0};
  return FindNextComponent(nullptr, &d);
}
Component Exporter() { return Find(MovieExportType, kExporterSubType, kQuor); }
Component Codec() { return Find(FourCharCode("imco"), FourCharCode("QOR2"), kQuor); }
Component SystemExporter() { return Find(MovieExportType, MovieFileType, kAppleManufacturer); }

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(Binding_SetPath("libquorenc", QUOR_BINDING_PATH));
    ASSERT_EQ(RegisterComponentFile(QUOR_CODEC_MODULE, 0), noErr);
    ASSERT_EQ(RegisterComponentFile(QUOR_EXPORTER_MODULE, 0), noErr);
  }
};
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

OSErr NoProperty(void*, int32_t, OSType, void*) { return paramErr; }
OSErr NoData(void*, MovieExportGetDataParams*) { return eofErr; }

Movie SyntheticMovie(bool video, bool sound) {
  SyntheticMovieDescription d;
  if (video) {
    d.width = 64;
    d.height = 48;
    d.frameCount = 5;
  }
  if (sound) {
    d.soundRate = 8000;
    d.channels = 1;
    d.soundDuration = 600;
  }
  Movie movie = nullptr;
  EXPECT_EQ(Movies_NewSyntheticMovie(&d, &movie), noErr);
  return movie;
}

// The instance's options as it would store them.
ZunikQTExportOptions* OptionsOf(ComponentInstance ci) {
  QTAtomContainer settings = nullptr;
  EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
  ZunikQTExportOptions* options = nullptr;
  EXPECT_EQ(ZunikQTExportOptionsCreateFromAtomContainer(settings, &options), noErr);
  QTDisposeAtomContainer(settings);
  return options;
}

void SetOptions(ComponentInstance ci, const ZunikQTExportOptions& options) {
  QTAtomContainer settings = ZunikQTExportOptionsGetAsAtomContainer(&options);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(ci, settings), noErr);
  QTDisposeAtomContainer(settings);
}

template <class Edit>
void EditOptions(ComponentInstance ci, Edit edit) {
  ZunikQTExportOptions* options = OptionsOf(ci);
  ASSERT_NE(options, nullptr);
  edit(*options);
  SetOptions(ci, *options);
  ZunikQTExportOptionsDestroy(options);
}

class ExporterComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Exporter(), nullptr);
    ASSERT_EQ(OpenAComponent(Exporter(), &ci_), noErr);
  }
  void TearDown() override { EXPECT_EQ(CloseComponent(ci_), noErr); }
  ComponentInstance ci_ = nullptr;
};

bool Implemented(int selector) {
  return (selector >= -4 && selector <= -1) || selector == 0x81 || selector == 0x84 || selector == 0x86 ||
         (selector >= 0x88 && selector <= 0x90) || selector == 0x100 || selector == 0x101;
}

TEST_F(ExporterComponent, CanDoAndDispatchOverEverySelector) {
  for (int selector = -20; selector <= 0x180; ++selector) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(CallComponentCanDo(ci_, int16_t(selector)), Implemented(selector) ? 1 : 0);
    if (Implemented(selector)) continue;
    EXPECT_EQ(CallComponentSelector(ci_, int16_t(selector)), badComponentSelector);
  }
  EXPECT_EQ(CallComponentSelector(ci_, kComponentVersionSelect), 0x00010001);
  // A handler called with a block that is not its parameter list is refused
  // by the manager, not run.
  EXPECT_EQ(CallComponentSelector(ci_, kMovieExportGetFileNameExtensionSelect), paramErr);
}

TEST_F(ExporterComponent, AddDataSourceKeepsOneSourceOfEachKind) {
  struct Case {
    OSType type;
    TimeScale scale;
    bool procs;
    ComponentResult result;
    int32_t trackID;  // -1: not written
  };
  const Case cases[] = {
      {VideoMediaType, 0, true, paramErr, -1},   {VideoMediaType, -600, true, paramErr, -1},
      {VideoMediaType, 600, false, paramErr, -1}, {0, 600, true, paramErr, -1},
      {VideoMediaType, 600, true, noErr, 1},     {VideoMediaType, 25, true, noErr, -1},
      {SoundMediaType, 44100, true, noErr, 2},   {SoundMediaType, 8000, true, noErr, -1},
      {FourCharCode("text"), 600, true, noErr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " scale " << c.scale);
    int32_t id = -1;
    EXPECT_EQ(MovieExportAddDataSource(ci_, c.type, c.scale, &id, c.procs ? NoProperty : nullptr,
                                       c.procs ? NoData : nullptr, nullptr),
              c.result);
    EXPECT_EQ(id, c.trackID);
  }
}

TEST_F(ExporterComponent, ValidateAsksForAnEnabledKindTheMovieHas) {
  struct Case {
    bool video, sound;
    int32_t videoEnabled, audioEnabled;
    bool valid;
  };
  const Case cases[] = {
      {true, false, 1, 0, true},  {true, false, 0, 1, false}, {false, true, 1, 0, false},
      {false, true, 0, 1, true},  {true, true, 1, 0, true},   {true, true, 0, 1, true},
      {true, true, 0, 0, false},  {false, true, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.video << c.sound << c.videoEnabled << c.audioEnabled);
    EditOptions(ci_, [&](ZunikQTExportOptions& o) {
      o.video.enabled = c.videoEnabled;
      o.audio.enabled = c.audioEnabled;
    });
    Movie movie = SyntheticMovie(c.video, c.sound);
    Boolean valid = !c.valid;
    EXPECT_EQ(MovieExportValidate(ci_, movie, nullptr, &valid), noErr);
    EXPECT_EQ(bool(valid), c.valid);
    DisposeMovie(movie);
  }
  // A movie the system exporter refuses: its error, with the debug line.
  testing::internal::CaptureStderr();
  Boolean valid = true;
  const ComponentResult err = MovieExportValidate(ci_, nullptr, nullptr, &valid);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(err, noErr);
  EXPECT_NE(log.find("[DEBUG] ZunikQTExportValidate at "), std::string::npos) << log;
  EXPECT_NE(log.find(": Got error: " + std::to_string(err) + "\n"), std::string::npos) << log;
}

TEST_F(ExporterComponent, SettingsRoundTripAndAFailingContainerLeavesThem) {
  EditOptions(ci_, [](ZunikQTExportOptions& o) {
    o.file.format = 2;
    o.video.data_rate = 123456;
    o.video.frame_duration = 4800;
  });
  ZunikQTExportOptions* stored = OptionsOf(ci_);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->file.format, 2);
  EXPECT_EQ(stored->video.data_rate, 123456u);
  EXPECT_EQ(stored->video.frame_duration, 4800u);
  ZunikQTExportOptionsDestroy(stored);

  QTAtomContainer empty = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&empty), noErr);
  testing::internal::CaptureStderr();
  EXPECT_NE(MovieExportSetSettingsFromAtomContainer(ci_, empty), noErr);
  testing::internal::GetCapturedStderr();
  QTDisposeAtomContainer(empty);
  EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(ci_, nullptr), paramErr);
  EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(ci_, nullptr), paramErr);
  stored = OptionsOf(ci_);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->video.data_rate, 123456u);
  ZunikQTExportOptionsDestroy(stored);
}

TEST_F(ExporterComponent, ExtensionShortTypeStringAndSourceMediaType) {
  const OSType avi = FourCharCode("avi "), m4v = FourCharCode("m4v ");
  const std::pair<int32_t, OSType> extensions[] = {{0, avi}, {1, avi}, {2, m4v}, {3, avi}};
  for (const auto& [format, extension] : extensions) {
    EditOptions(ci_, [&](ZunikQTExportOptions& o) { o.file.format = format; });
    OSType got = 0;
    EXPECT_EQ(MovieExportGetFileNameExtension(ci_, &got), noErr);
    EXPECT_EQ(got, extension) << format;
  }
  uint8_t text[256] = {};
  EXPECT_EQ(MovieExportGetShortFileTypeString(ci_, text), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "MPEG-4");
  OSType media = 1;
  EXPECT_EQ(MovieExportGetSourceMediaType(ci_, &media), noErr);
  EXPECT_EQ(media, 0u);
  EXPECT_EQ(MovieExportGetSourceMediaType(ci_, nullptr), paramErr);
}

TEST_F(ExporterComponent, ProcedureSelectorsReachTheSystemExporter) {
  Movie movie = SyntheticMovie(true, false);
  TimeScale scale = 0;
  MovieExportGetPropertyUPP property = nullptr;
  MovieExportGetDataUPP data = nullptr;
  void* refCon = nullptr;
  ASSERT_EQ(MovieExportNewGetDataAndPropertiesProcs(ci_, VideoMediaType, &scale, movie, nullptr, 0, 0, &property,
                                                    &data, &refCon),
            noErr);
  ASSERT_NE(data, nullptr);
  EXPECT_GT(scale, 0);
  MovieExportGetDataParams params{};
  params.recordSize = sizeof params;
  params.trackID = 1;
  params.sourceTimeScale = scale;
  EXPECT_EQ(data(refCon, &params), noErr);
  EXPECT_EQ(params.descType, VideoMediaType);
  EXPECT_EQ(MovieExportDisposeGetDataAndPropertiesProcs(ci_, property, data, refCon), noErr);
  // A kind the system exporter has no procedures for: its error, unchanged.
  ComponentInstance system = nullptr;
  ASSERT_EQ(OpenAComponent(SystemExporter(), &system), noErr);
  const ComponentResult direct = MovieExportNewGetDataAndPropertiesProcs(
      system, FourCharCode("text"), &scale, movie, nullptr, 0, 0, &property, &data, &refCon);
  EXPECT_NE(direct, noErr);
  EXPECT_EQ(MovieExportNewGetDataAndPropertiesProcs(ci_, FourCharCode("text"), &scale, movie, nullptr, 0, 0,
                                                    &property, &data, &refCon),
            direct);
  CloseComponent(system);
  DisposeMovie(movie);
}

TEST_F(ExporterComponent, UserDialogDescribesTheMovieAndNeverCancels) {
  EditOptions(ci_, [](ZunikQTExportOptions& o) {
    o.video.enabled = 1;
    o.audio.enabled = 0;
    o.duration = 77;
    o.time_scale = 33;
  });
  Boolean canceled = true;
  EXPECT_EQ(MovieExportDoUserDialog(ci_, nullptr, nullptr, 0, 1200, &canceled), noErr);
  EXPECT_FALSE(canceled);
  ZunikQTExportOptions* o = OptionsOf(ci_);
  EXPECT_EQ(o->duration, 77);
  EXPECT_EQ(o->time_scale, 33);
  ZunikQTExportOptionsDestroy(o);

  Movie movie = SyntheticMovie(false, true);
  canceled = true;
  EXPECT_EQ(MovieExportDoUserDialog(ci_, movie, nullptr, 0, 600, &canceled), noErr);
  EXPECT_FALSE(canceled);
  o = OptionsOf(ci_);
  EXPECT_EQ(o->audio.enabled, 1);
  EXPECT_EQ(o->duration, 600);
  EXPECT_EQ(o->time_scale, GetMovieTimeScale(movie));
  ZunikQTExportOptionsDestroy(o);
  DisposeMovie(movie);
}

// Open needs the codec component: without it, -318 and a line, nothing made.
TEST(ExporterOpen, WithoutTheCodecComponent) {
  Component codec = Codec();
  ASSERT_NE(codec, nullptr);
  ASSERT_NE(CaptureComponent(codec, SystemExporter()), nullptr);
  testing::internal::CaptureStderr();
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenAComponent(Exporter(), &ci), -318);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(log, "ZunikQTExportOpen: could not find quor!\n");
  EXPECT_EQ(UncaptureComponent(codec), noErr);
  EXPECT_EQ(CountComponentInstances(Exporter()), 0);
}

// Without the system exporter Open fails with the manager's error; the
// storage and options it made are freed by the Close that follows (the leak
// check of the sanitizer build shows it).
TEST(ExporterOpen, WithoutTheSystemExporter) {
  Component system = SystemExporter();
  ASSERT_NE(system, nullptr);
  ASSERT_NE(CaptureComponent(system, Codec()), nullptr);
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenAComponent(Exporter(), &ci), invalidComponentID);
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(UncaptureComponent(system), noErr);
  EXPECT_EQ(CountComponentInstances(Exporter()), 0);
}

}  // namespace
