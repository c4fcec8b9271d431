// The exporter component through the Component Manager, as hosts drive it:
// its selector table, its sources, validation, settings and the strings it
// answers, and Open and Close with the components it needs missing.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "QuickTime/QuorMediaExporter/run_dialog.h"
#include "common/sandbox.h"
#include "platform/binding.h"
#include "platform/decompression.h"
#include "platform/files.h"
#include "platform/foundation.h"
#include "platform/gworld.h"
#include "platform/movie_export.h"
#include "platform/movies.h"
#include "platform/standard_compression.h"

namespace {

constexpr OSType kExporterSubType = FourCharCode("QMP4");
constexpr OSType kQuor = FourCharCode("QUOR");

// Flags and mask are both 0, so they rule nothing out and only the type, subtype and manufacturer
// decide. The search starts from the head of the manager's list. When two components share a
// description, as in RunsFromTheBundleBesideTheModule, this returns the first of them.
Component Find(OSType type, OSType subType, OSType manufacturer) {
  const ComponentDescription d{type, subType, manufacturer, 0, 0};
  return FindNextComponent(nullptr, &d);
}
Component Exporter() { return Find(MovieExportType, kExporterSubType, kQuor); }
Component Codec() { return Find(FourCharCode("imco"), FourCharCode("QOR2"), kQuor); }
Component SystemExporter() { return Find(MovieExportType, MovieFileType, kAppleManufacturer); }

class Environment : public ::testing::Environment {
 public:
  // Runs once, before the first test. The codec module is registered as well as the exporter
  // because Open looks for the codec and fails with -318 without it. Nothing unregisters the two
  // modules, so the tests share these registrations and must undo what they do to them.
  void SetUp() override {
    ASSERT_TRUE(Binding_SetPath("libquorenc", QUOR_BINDING_PATH));
    ASSERT_EQ(RegisterComponentFile(QUOR_CODEC_MODULE, 0), noErr);
    ASSERT_EQ(RegisterComponentFile(QUOR_EXPORTER_MODULE, 0), noErr);
  }
};
// The initialiser of this namespace-scope variable runs before main, so the environment is known
// before the tests start. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Callbacks that answer with an error if they are called. They serve the AddDataSource table,
// which only cares whether a procedure was given.
OSErr NoProperty(void*, int32_t, OSType, void*) { return paramErr; }
OSErr NoData(void*, MovieExportGetDataParams*) { return eofErr; }

// A kind that is not asked for keeps the description's default fields. Video is 5 frames of 64 x
// 48, sound is mono at 8000 with a duration of 600. The caller disposes the movie. A failure is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value, and the
// movie is then whatever the call left, null to begin with.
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
  // The options are read through the public settings call and parsed into a new record. The result
  // is therefore a snapshot: changing it does nothing to the instance until SetOptions sends it
  // back. The caller destroys it.
  QTAtomContainer settings = nullptr;
  EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
  ZunikQTExportOptions* options = nullptr;
  EXPECT_EQ(ZunikQTExportOptionsCreateFromAtomContainer(settings, &options), noErr);
  QTDisposeAtomContainer(settings);
  return options;
}

// The way back from OptionsOf. The container is disposed as soon as the call returns, so the
// component must have finished with it by then.
void SetOptions(ComponentInstance ci, const ZunikQTExportOptions& options) {
  QTAtomContainer settings = ZunikQTExportOptionsGetAsAtomContainer(&options);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(ci, settings), noErr);
  QTDisposeAtomContainer(settings);
}

// Reads the current options, lets the caller change them and stores the whole record, so fields
// the edit leaves alone keep their values between calls. A failed ASSERT in here leaves only this
// function; the calling test carries on.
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
  // The instance is opened anew for each test, so options set in one test do not reach the next.
  void SetUp() override {
    ASSERT_NE(Exporter(), nullptr);
    ASSERT_EQ(OpenAComponent(Exporter(), &ci_), noErr);
  }
  // Closing has to succeed as well, which checks that the instance is still usable after whatever
  // the test body did to it.
  void TearDown() override { EXPECT_EQ(CloseComponent(ci_), noErr); }
  ComponentInstance ci_ = nullptr;
};

// The expected selector table, kept apart from the component's own. The negative ones are the
// Component Manager's standard requests: open -1, close -2, can do -3 and version -4. With the 14
// export selectors that makes 18. The gaps count too: 0x85 and 0x87, for example, must be refused.
bool Implemented(int selector) {
  return (selector >= -4 && selector <= -1) || selector == 0x81 || selector == 0x84 || selector == 0x86 ||
         (selector >= 0x88 && selector <= 0x90) || selector == 0x100 || selector == 0x101;
}

TEST_F(ExporterComponent, CanDoAndDispatchOverEverySelector) {
  // The range goes past both ends of the table, so a selector answered by mistake just outside it
  // is noticed.
  for (int selector = -20; selector <= 0x180; ++selector) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(CallComponentCanDo(ci_, int16_t(selector)), Implemented(selector) ? 1 : 0);
    // Implemented selectors are not called here, because this call passes none of the parameters
    // they would work on. Only the refusal of the others is checked.
    if (Implemented(selector)) continue;
    EXPECT_EQ(CallComponentSelector(ci_, int16_t(selector)), badComponentSelector);
  }
  // A component version holds the interface version in the high 16 bits and the implementation
  // version in the low 16, so this is 1 and 1.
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
  // The rows run in order on one instance, and their order is part of the test. The four refused
  // rows come first and must leave nothing behind, since the valid video source after them still
  // gets ID 1. The second video source, at scale 25, answers noErr but writes no ID, and sound
  // then gets 2, not 3. The text source is accepted and ignored in the same way.
  const Case cases[] = {
      {VideoMediaType, 0, true, paramErr, -1},   {VideoMediaType, -600, true, paramErr, -1},
      {VideoMediaType, 600, false, paramErr, -1}, {0, 600, true, paramErr, -1},
      {VideoMediaType, 600, true, noErr, 1},     {VideoMediaType, 25, true, noErr, -1},
      {SoundMediaType, 44100, true, noErr, 2},   {SoundMediaType, 8000, true, noErr, -1},
      {FourCharCode("text"), 600, true, noErr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " scale " << c.scale);
    // Set to -1 before each call, so that an ID left unwritten can be told from one that was
    // written.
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
  // A movie is valid when at least one kind is both enabled and present. Sound enabled over a
  // movie with only video is false, while both enabled over a movie with only sound is true,
  // because the sound alone is enough.
  const Case cases[] = {
      {true, false, 1, 0, true},  {true, false, 0, 1, false}, {false, true, 1, 0, false},
      {false, true, 0, 1, true},  {true, true, 1, 0, true},   {true, true, 0, 1, true},
      {true, true, 0, 0, false},  {false, true, 1, 1, true},
      // Neither kind enabled, over a movie of one kind.
      {true, false, 0, 0, false}, {false, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.video << c.sound << c.videoEnabled << c.audioEnabled);
    // Both flags are written for each row, so the shared instance carries nothing over from the
    // row before.
    EditOptions(ci_, [&](ZunikQTExportOptions& o) {
      o.video.enabled = c.videoEnabled;
      o.audio.enabled = c.audioEnabled;
    });
    Movie movie = SyntheticMovie(c.video, c.sound);
    // Starts as the opposite of the expected answer, so a call that returns noErr without writing
    // it fails the row.
    Boolean valid = !c.valid;
    EXPECT_EQ(MovieExportValidate(ci_, movie, nullptr, &valid), noErr);
    EXPECT_EQ(bool(valid), c.valid);
    DisposeMovie(movie);
  }
  // A movie the system exporter refuses: its error, with the debug line.
  testing::internal::CaptureStderr();
  Boolean valid = true;
  // The null movie is what makes the call fail. The code is not fixed here: it only has to be an
  // error, and the same number has to appear in the log.
  const ComponentResult err = MovieExportValidate(ci_, nullptr, nullptr, &valid);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(err, noErr);
  // The text between these two pieces is not checked, so the line is searched for its parts and
  // not compared whole.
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

  // A container without atoms cannot be read as options, so the setter has to fail. Its standard
  // error is captured only to keep the message out of the test output; its wording is checked in
  // the options container tests.
  QTAtomContainer empty = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&empty), noErr);
  testing::internal::CaptureStderr();
  EXPECT_NE(MovieExportSetSettingsFromAtomContainer(ci_, empty), noErr);
  testing::internal::GetCapturedStderr();
  QTDisposeAtomContainer(empty);
  EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(ci_, nullptr), paramErr);
  EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(ci_, nullptr), paramErr);
  // The instance still holds 123456 after both refused calls. A setter that dropped the old record
  // before the new one had been read completely would fail here.
  stored = OptionsOf(ci_);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->video.data_rate, 123456u);
  ZunikQTExportOptionsDestroy(stored);
}

TEST_F(ExporterComponent, ExtensionShortTypeStringAndSourceMediaType) {
  const OSType avi = FourCharCode("avi "), m4v = FourCharCode("m4v ");
  // Only format 2 gives 'm4v '. Formats 0, 1 and 3 give 'avi '.
  const std::pair<int32_t, OSType> extensions[] = {{0, avi}, {1, avi}, {2, m4v}, {3, avi}};
  for (const auto& [format, extension] : extensions) {
    EditOptions(ci_, [&](ZunikQTExportOptions& o) { o.file.format = format; });
    OSType got = 0;
    EXPECT_EQ(MovieExportGetFileNameExtension(ci_, &got), noErr);
    EXPECT_EQ(got, extension) << format;
  }
  // A Pascal string: the first byte is the length and the characters follow without a terminator.
  // 256 bytes hold the longest possible one, 1 + 255.
  uint8_t text[256] = {};
  EXPECT_EQ(MovieExportGetShortFileTypeString(ci_, text), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "MPEG-4");
  // Starts at 1, so the 0 expected below must have been written by the call.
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
  // The request is filled in as a caller of the data procedure would do it, with the record's
  // size, the track and the scale that was just handed out. The procedure itself is then called
  // directly with the refCon it came with.
  MovieExportGetDataParams params{};
  params.recordSize = sizeof params;
  params.trackID = 1;
  params.sourceTimeScale = scale;
  EXPECT_EQ(data(refCon, &params), noErr);
  EXPECT_EQ(params.descType, VideoMediaType);
  // The procedures and their refCon go back through the instance that gave them out, while the
  // movie they read from still exists.
  EXPECT_EQ(MovieExportDisposeGetDataAndPropertiesProcs(ci_, property, data, refCon), noErr);
  // A kind the system exporter has no procedures for: its error, unchanged.
  ComponentInstance system = nullptr;
  // The system exporter is opened on its own to learn which error it gives, so the expected value
  // is measured and not written down as a number.
  ASSERT_EQ(OpenAComponent(SystemExporter(), &system), noErr);
  const ComponentResult direct = MovieExportNewGetDataAndPropertiesProcs(
      system, FourCharCode("text"), &scale, movie, nullptr, 0, 0, &property, &data, &refCon);
  // Without this check the comparison below would also pass if both calls succeeded.
  EXPECT_NE(direct, noErr);
  EXPECT_EQ(MovieExportNewGetDataAndPropertiesProcs(ci_, FourCharCode("text"), &scale, movie, nullptr, 0, 0,
                                                    &property, &data, &refCon),
            direct);
  CloseComponent(system);
  DisposeMovie(movie);
}

TEST_F(ExporterComponent, UserDialogDescribesTheMovieAndNeverCancels) {
  // Sound is switched off, and 77 and 33 are values neither dialog call below would produce, so it
  // shows which fields each call changes.
  EditOptions(ci_, [](ZunikQTExportOptions& o) {
    o.video.enabled = 1;
    o.audio.enabled = 0;
    o.duration = 77;
    o.time_scale = 33;
  });
  Boolean canceled = true;
  // Without a movie there is nothing to describe. The duration of 1200 passed here is not taken
  // over either, and the stored 77 and 33 stay.
  EXPECT_EQ(MovieExportDoUserDialog(ci_, nullptr, nullptr, 0, 1200, &canceled), noErr);
  EXPECT_FALSE(canceled);
  ZunikQTExportOptions* o = OptionsOf(ci_);
  EXPECT_EQ(o->duration, 77);
  EXPECT_EQ(o->time_scale, 33);
  ZunikQTExportOptionsDestroy(o);

  // With a movie of sound only, the same call switches sound on, replaces 77 with 600 and replaces
  // 33 with the movie's own time scale.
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

// The settings application started from inside the exporter, for the host
// that needs the window in a process of its own: DoUserDialog through the
// component, which registered its bundle folder, found from where its module
// was loaded, at Open. The module as built, and a copy loaded by a relative
// name from another folder whose bundle is a link to the built one.
class SettingsApplication : public ::testing::Test {
 protected:
  // The folders are made first because canonical throws for a path that does not exist. TMPDIR
  // then points at a folder of the test's own, which starts empty, so an exchange file left there
  // can be noticed.
  void SetUp() override {
    std::filesystem::create_directories(box_ / "Startup/temporary");
    ASSERT_EQ(Files_MountVolume("Quor Test", (box_ / "Startup").c_str(), true, nullptr), noErr);
    temporary_ = std::filesystem::canonical(box_ / "Startup/temporary").string();
    Set("TMPDIR", temporary_.c_str());
    // The process takes on the name and version of the host that gets the settings window in a
    // separate process. Without them the dialog tests would not be sure to take that path.
    Bundle_SetMainInfo("CFBundleDisplayName", "iMovie HD");
    Bundle_SetMainInfo("CFBundleVersion", "3.0.1");
  }
  void TearDown() override {
    Bundle_SetMainInfo("CFBundleDisplayName", std::nullopt);
    Bundle_SetMainInfo("CFBundleVersion", std::nullopt);
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    Files_UnmountAll();
  }
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string before setenv runs, because setenv may invalidate what
    // getenv returned. An empty optional records that the variable was not set at all, which
    // differs from being set to an empty text.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value, 1);
  }
  void Script(const std::string& name, const std::string& text) {
    const std::string path = box_ / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the variable names it and an application can read it.
    std::ofstream(path) << text;
    Set(kAppScriptVariable, path.c_str());
  }
  std::vector<uint8_t> SettingsBytes(ComponentInstance ci) {
    QTAtomContainer settings = nullptr;
    EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
    if (!settings) return {};
    // A handle points to a pointer, so one dereference gives the first byte. The bytes are copied
    // before the container is disposed. Comparing raw bytes catches a change in a field that a
    // field by field check might forget.
    std::vector<uint8_t> bytes(*settings, *settings + GetHandleSize(settings));
    QTDisposeAtomContainer(settings);
    return bytes;
  }
  // Made before SetUp and destroyed after TearDown, so the folder is there for as long as the
  // volume is mounted on it.
  quortest::Sandbox box_{"settings_application"};
  std::string temporary_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsApplication, RunsFromTheBundleBesideTheModule) {
  const std::string elsewhere = box_ / "Elsewhere";
  std::filesystem::create_directories(elsewhere);
  const std::string module = elsewhere + "/QuorMediaExporter.so";
  // The module's .rsrc file is copied with it under the matching name, while the bundle is only
  // linked. A copied module with a linked bundle shows which folder the exporter searches from.
  std::filesystem::copy_file(QUOR_EXPORTER_MODULE, module);
  std::filesystem::copy_file(std::filesystem::path(QUOR_EXPORTER_MODULE).replace_extension(".rsrc"),
                             elsewhere + "/QuorMediaExporter.rsrc");
  std::filesystem::create_directory_symlink(QUOR_EXPORTER_BUNDLE, elsewhere + "/QuorMediaExporter.bundle");
  // Loaded by a relative name, the working folder changed afterwards.
  const auto working = std::filesystem::current_path();
  std::filesystem::current_path(box_.path());
  const OSErr registered = RegisterComponentFile("Elsewhere/QuorMediaExporter.so", 0);
  // The working folder is put back before the result is asserted, so a failed registration does
  // not leave the process in the sandbox.
  std::filesystem::current_path(working);
  ASSERT_EQ(registered, noErr);
  Component copy = nullptr;
  const ComponentDescription exporter{MovieExportType, kExporterSubType, kQuor, 0, 0};
  // Two components now answer to the same description. The walk goes to the end of the list and
  // keeps the last match, while Exporter returns the first; the check below makes sure they really
  // are two.
  for (Component c = FindNextComponent(nullptr, &exporter); c; c = FindNextComponent(c, &exporter)) copy = c;
  ASSERT_NE(copy, Exporter());

  // The second expected path is the link itself, not the built bundle it points to, since absolute
  // does not follow links. Finding the built path there would mean the module's own folder was not
  // used.
  const struct {
    const char* what;
    Component component;
    std::string bundle;
  } cases[] = {
      {"as built", Exporter(), std::filesystem::absolute(QUOR_EXPORTER_BUNDLE).lexically_normal().string()},
      {"loaded from elsewhere", copy, std::filesystem::absolute(elsewhere + "/QuorMediaExporter.bundle").string()},
  };
  Movie movie = SyntheticMovie(true, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComponentInstance ci = nullptr;
    ASSERT_EQ(OpenAComponent(c.component, &ci), noErr);
    // Asked only after Open, which is what registers the bundle. Both components use the same
    // identifier, so on the second pass the answer must have moved on to the copy's bundle.
    NSBundle* bundle = NSBundle::bundleWithIdentifier(kQuorExporterBundleIdentifier);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundlePath(), c.bundle);
    // Audio format 1 makes the script's choice of 2 a visible change. Duration and time scale are
    // already the movie's, and both kinds are enabled, so what the dialog fills in from the movie
    // does not disturb the byte comparison after Cancel.
    EditOptions(ci, [&](ZunikQTExportOptions& o) {
      o.file.format = 1;
      o.audio.format = 1;
      o.video.enabled = o.audio.enabled = 1;
      o.duration = GetMovieDuration(movie);
      o.time_scale = GetMovieTimeScale(movie);
    });
    // Cancel: the record comes back as it was sent.
    const std::vector<uint8_t> sent = SettingsBytes(ci);
    // The script changes a setting before it cancels. Cancel without a change could not show
    // whether edits are thrown away.
    Script("cancel", "select audioFormat 2\nclick cancelButton\n");
    Boolean canceled = true;
    EXPECT_EQ(MovieExportDoUserDialog(ci, movie, nullptr, 0, GetMovieDuration(movie), &canceled), noErr);
    // A cancelled window is still not reported as cancelled; the host can tell only from the
    // unchanged settings.
    EXPECT_FALSE(canceled);
    EXPECT_EQ(SettingsBytes(ci), sent);
    // OK after choosing mu-law: the settings application's edit.
    Script("ok", "select audioFormat 2\nclick okButton\n");
    EXPECT_EQ(MovieExportDoUserDialog(ci, movie, nullptr, 0, GetMovieDuration(movie), &canceled), noErr);
    ZunikQTExportOptions* o = OptionsOf(ci);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->audio.format, 2);
    ZunikQTExportOptionsDestroy(o);
    // Checked after both the cancelled and the accepted run, so either way of ending has to clean
    // up.
    EXPECT_TRUE(std::filesystem::is_empty(temporary_)) << "an exchange file left behind";
    EXPECT_EQ(CloseComponent(ci), noErr);
  }
  DisposeMovie(movie);
  // Only the copy is removed, and only after its instance has been closed. The tests that follow
  // then find one exporter again.
  EXPECT_EQ(UnregisterComponent(copy), noErr);
}

// Open needs the codec component: without it, -318 and a line, nothing made.
TEST(ExporterOpen, WithoutTheCodecComponent) {
  // The component is looked up before it is captured, because a captured component is no longer
  // found by a search. The kept value is also what releases it at the end. The captor, the system
  // exporter, matters only as another component to hand it to.
  Component codec = Codec();
  ASSERT_NE(codec, nullptr);
  ASSERT_NE(CaptureComponent(codec, SystemExporter()), nullptr);
  testing::internal::CaptureStderr();
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenAComponent(Exporter(), &ci), -318);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(log, "ZunikQTExportOpen: could not find quor!\n");
  // Released again because the registration is shared: other tests open the exporter and need to
  // find the codec.
  EXPECT_EQ(UncaptureComponent(codec), noErr);
  EXPECT_EQ(CountComponentInstances(Exporter()), 0);
}

// Without the system exporter Open fails with the manager's error; the
// storage and options it made are freed by the Close that follows (the leak
// check of the sanitizer build shows it).
TEST(ExporterOpen, WithoutTheSystemExporter) {
  Component system = SystemExporter();
  ASSERT_NE(system, nullptr);
  // The codec serves as captor here and stays available itself, so Open gets past its codec check
  // and fails only on the system exporter.
  ASSERT_NE(CaptureComponent(system, Codec()), nullptr);
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenAComponent(Exporter(), &ci), invalidComponentID);
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(UncaptureComponent(system), noErr);
  EXPECT_EQ(CountComponentInstances(Exporter()), 0);
}

// Standard compression drives the codec component over an offscreen world:
// the codec's settings reach it, its description carries the 'esds', and a
// frame without pixels drains it to 0 bytes.
TEST(StandardImageCompression, CompressesAWorldThroughTheCodecComponent) {
  ComponentInstance sc = nullptr;
  ASSERT_EQ(OpenADefaultComponent(StandardCompressionType, StandardCompressionSubType, &sc), noErr);
  // A Rect lists top, left, bottom, right, so this is 48 high and 64 wide.
  const Rect bounds{0, 0, 48, 64};
  GWorldPtr world = nullptr;
  ASSERT_EQ(QTNewGWorld(&world, 32, &bounds, nullptr, nullptr, 0x1000), noErr);
  PixMapHandle pm = GetGWorldPixMap(world);
  ASSERT_EQ(SCDefaultPixMapSettings(sc, pm, true), noErr);
  SCSpatialSettings spatial{};
  // The settings are read, changed in two fields and written back, so the values the defaults
  // derived from the pixel map stay, among them the depth of 32.
  ASSERT_EQ(SCGetInfo(sc, scSpatialSettingsType, &spatial), noErr);
  EXPECT_EQ(spatial.depth, 32);
  spatial.codecType = FourCharCode("QOR2");
  spatial.codec = Codec();
  ASSERT_EQ(SCSetInfo(sc, scSpatialSettingsType, &spatial), noErr);
  // The record is made only for its default video extra data, which is handed to the codec as its
  // settings.
  ZunikQTExportOptions* options = ZunikQTExportOptionsCreate();
  ASSERT_NE(options, nullptr);
  ASSERT_GT(options->video.extra_data_size, 0u);
  Handle cdec = nullptr;
  ASSERT_EQ(PtrToHand(options->video.extra_data_buffer, &cdec, Size(options->video.extra_data_size)), noErr);
  // This selector takes the address of the handle, not the handle itself.
  ASSERT_EQ(SCSetInfo(sc, scCodecSettingsType, &cdec), noErr);
  DisposeHandle(cdec);
  ZunikQTExportOptionsDestroy(options);
  // The frame rate is a 16.16 fixed-point number, so 25 << 16 is 25 frames a second. The 40 in the
  // data rate settings below is the matching frame duration in milliseconds, 1000 / 25.
  SCTemporalSettings temporal{0, 25 << 16, 0};
  ASSERT_EQ(SCSetInfo(sc, scTemporalSettingsType, &temporal), noErr);
  SCDataRateSettings rate{50000, 40, 0, 0};
  ASSERT_EQ(SCSetInfo(sc, scDataRateSettingsType, &rate), noErr);

  ImageDescriptionHandle desc = nullptr;
  ASSERT_EQ(SCCompressSequenceBegin(sc, pm, nullptr, &desc), noErr);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ((**desc).width, 64);
  EXPECT_EQ((**desc).height, 48);
  int frames = 0;
  for (int k = 0; k < 6; ++k) {
    auto* bytes = reinterpret_cast<uint8_t*>((*pm)->baseAddr);
    // Pixels are four bytes, alpha first, so offset 1 is red. The value grows by 3 a pixel and
    // wraps at 256: pixel 100 of the first picture gets 300 - 256 = 44. The k * 40 shifts the
    // pattern, so consecutive pictures differ.
    for (int i = 0; i < 64 * 48; ++i) bytes[i * 4 + 1] = uint8_t(i * 3 + k * 40);
    Handle data = nullptr;
    int32_t size = -1;
    int16_t notSync = -1;
    ASSERT_EQ(SCCompressSequenceFrame(sc, pm, nullptr, &data, &size, &notSync), noErr);
    ASSERT_NE(data, nullptr);
    EXPECT_GT(size, 0);
    if (k == 0) {
      // The first picture has nothing before it to depend on, so it must be a sync frame. Later
      // ones may be either.
      EXPECT_EQ(notSync, 0);
    }
    frames += 1;
  }
  Handle esds = nullptr;
  ASSERT_EQ(GetImageDescriptionExtension(desc, &esds, FourCharCode("esds"), 1), noErr);
  EXPECT_GT(GetHandleSize(esds), 0);
  DisposeHandle(esds);
  // Drain: held pictures come out, then 0 bytes.
  for (int k = 0; k < 10; ++k) {
    Handle data = nullptr;
    int32_t size = -1;
    ASSERT_EQ(SCCompressSequenceFrame(sc, nullptr, nullptr, &data, &size, nullptr), noErr);
    if (size == 0) break;
    // Nine answers with data are allowed, for k from 0 to 8. The tenth call must be the empty one,
    // which keeps a codec that never runs dry from passing.
    ASSERT_LT(k, 9) << "the drain never ends";
  }
  QTAtomContainer settings = nullptr;
  ASSERT_EQ(SCGetSettingsAsAtomContainer(sc, &settings), noErr);
  // Reads the rate back out of the settings container, which shows that the value set above is
  // also what would be stored.
  SCDataRateSettings stored{};
  EXPECT_EQ(SCSettings_Get(settings, scDataRateSettingsType, &stored), noErr);
  EXPECT_EQ(stored.dataRate, 50000);
  QTDisposeAtomContainer(settings);
  // The sequence is ended before the component is closed, and the world goes last because its
  // pixel map was the source of the sequence.
  EXPECT_EQ(SCCompressSequenceEnd(sc), noErr);
  EXPECT_EQ(CloseComponent(sc), noErr);
  DisposeGWorld(world);
  EXPECT_EQ(frames, 6);
}

// 'raw ' pictures of every depth drawn through a matrix into a world: the
// picture's rectangle holds its colours, the rest stays opaque black, and a
// picture that overhangs the world writes nothing outside it.
TEST(RawDecompressor, DrawsEveryDepthIntoItsRectangleOnly) {
  const int w = 8, h = 6;
  // The colour encodes the position, so a shifted, mirrored or swapped picture shows. Nothing
  // wraps: the largest values are 7 * 31 = 217 and 5 * 41 = 205.
  auto color = [](int x, int y) { return std::array<uint8_t, 3>{uint8_t(x * 31), uint8_t(y * 41), uint8_t(200)}; };
  struct Case {
    Rect dst;  // where the picture goes in a 20 x 16 world
  };
  // Each rectangle is 8 x 6, so nothing is scaled. The first lies inside the world. The second
  // starts above and to the left, leaving 4 columns and 3 rows visible. The third runs over the
  // right and bottom edges, leaving 4 x 4.
  const Case cases[] = {{{4, 5, 10, 13}}, {{-3, -4, 3, 4}}, {{12, 16, 18, 24}}};
  for (int16_t depth : {int16_t(16), int16_t(24), int16_t(32)}) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto c = color(x, y);
        if (depth == 32) pixels.insert(pixels.end(), {0xFF, c[0], c[1], c[2]});
        if (depth == 24) pixels.insert(pixels.end(), {c[0], c[1], c[2]});
        if (depth == 16) {
          // Five bits a channel with the top bit clear, stored high byte first. Pixel (1, 0) is
          // 31, 0, 200, which becomes 3, 0, 25, then 0x0C19, then the bytes 0x0C and 0x19.
          const uint16_t v = uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
          pixels.insert(pixels.end(), {uint8_t(v >> 8), uint8_t(v)});
        }
      }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " at " << c.dst.left << "," << c.dst.top);
      auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(kImageDescriptionFixedSize));
      (**desc).idSize = kImageDescriptionFixedSize;
      (**desc).cType = kRawCodecType;
      (**desc).width = w;
      (**desc).height = h;
      (**desc).depth = depth;
      const Rect bounds{0, 0, 16, 20};
      GWorldPtr world = nullptr;
      ASSERT_EQ(QTNewGWorld(&world, depth, &bounds, nullptr, nullptr, 0x1000), noErr);
      const Rect src{0, 0, h, w};
      MatrixRecord m;
      // Source and destination have the same size, so the matrix only moves the picture. In the
      // first case (0, 0) goes to x 5, y 4.
      RectMatrix(&m, &src, &c.dst);
      ImageSequence seq = 0;
      auto* data = reinterpret_cast<Ptr>(pixels.data());
      ASSERT_EQ(DecompressSequenceBeginS(&seq, desc, data, int32_t(pixels.size()), world, nullptr, nullptr, &m, 64,
                                         nullptr, 0, codecMaxQuality, nullptr),
                noErr);
      // Starts at 1 so that the expected 0 must have been written.
      uint32_t outFlags = 1;
      ASSERT_EQ(DecompressSequenceFrameS(seq, data, int32_t(pixels.size()), 0, &outFlags, nullptr), noErr);
      EXPECT_EQ(outFlags, 0u);
      // Data one byte too short is refused. The pixels are compared only afterwards, so this also
      // checks that the refused call did not damage the picture already drawn.
      EXPECT_EQ(DecompressSequenceFrameS(seq, data, int32_t(pixels.size()) - 1, 0, nullptr, nullptr), paramErr);
      PixMapHandle pm = GetGWorldPixMap(world);
      const auto* out = reinterpret_cast<const uint8_t*>((*pm)->baseAddr);
      // The row length is asked for, since a row of the world may be longer than its 20 pixels. At
      // each depth the pixels are read back as four bytes, alpha first.
      const int rowBytes = QTGetPixMapPtrRowBytes(*pm);
      int wrong = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
          const uint8_t* px = out + y * rowBytes + x * 4;
          const bool in = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom;
          std::array<uint8_t, 3> want{0, 0, 0};
          if (in) want = color(x - c.dst.left, y - c.dst.top);
          // Cutting a channel to five bits loses up to 7, so 16-bit pictures get a margin of 9 and
          // the deeper ones 1. Outside the picture nothing may differ from black at all, and the
          // alpha byte must be 0xFF in both places.
          const int tolerance = in ? (depth == 16 ? 9 : 1) : 0;
          if (px[0] != 0xFF || std::abs(px[1] - want[0]) > tolerance || std::abs(px[2] - want[1]) > tolerance ||
              std::abs(px[3] - want[2]) > tolerance)
            wrong += 1;
        }
      // Counting the wrong pixels gives one failure a case, where a check on each pixel could
      // print 320.
      EXPECT_EQ(wrong, 0);
      EXPECT_TRUE(OffscreenBuffer_GuardsIntact(GWorld_Buffer(world)));
      EXPECT_EQ(CDSequenceEnd(seq), noErr);
      DisposeGWorld(world);
      DisposeHandle(reinterpret_cast<Handle>(desc));
    }
  }
}

}  // namespace
