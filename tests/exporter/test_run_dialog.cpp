// The run dialog, in the host's process and through the settings
// application, and the exporter's DoUserDialog selector on top of it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/options_file.h"
#include "QuickTime/QuorMediaExporter/run_dialog.h"
#include "QuickTime/QuorMediaExporter/user_dialog.h"
#include "platform/foundation.h"
#include "platform/movies.h"
#include "tests/exporter/host.h"
#include "tests/exporter/window_host.h"

namespace {

using namespace quortest;

// The exchange file is made in the host's temporary folder, here a folder of
// the test on the startup volume, so that a file left behind is seen.
struct RunDialog : WindowTest {
  // Named after the running test, so that ExchangeFiles does not list what another test left.
  std::string temporary;
  // Held by pointer because an Environment sets its variable in the constructor and cannot be
  // assigned; the folder's path is known only in SetUp.
  std::unique_ptr<Environment> tmpdir;
  void SetUp() override {
    WindowTest::SetUp();
    temporary = ScratchFolder(std::string("temporary-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    tmpdir = std::make_unique<Environment>("TMPDIR", temporary.c_str());
  }
  // EXPECT does not stop the function, so a file left behind is reported and TMPDIR and the
  // toolkit are still put back.
  void TearDown() override {
    EXPECT_TRUE(ExchangeFiles().empty()) << "an exchange file left behind";
    tmpdir.reset();
    WindowTest::TearDown();
  }
  // Any entry counts, whatever its name, so the test does not depend on how the exchange file is
  // called. Folders are not searched further down.
  std::vector<std::string> ExchangeFiles() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(temporary)) found.push_back(e.path().string());
    return found;
  }
};

// A null argument removes the entry and "" stores an empty one; the host table below tries both.
void Host(const char* name, const char* version) {
  Bundle_SetMainInfo("CFBundleDisplayName", name ? std::optional<std::string>(name) : std::nullopt);
  Bundle_SetMainInfo("CFBundleVersion", version ? std::optional<std::string>(version) : std::nullopt);
}

TEST_F(RunDialog, InProcessOKReplacesTheRecordWithTheEditedCopy) {
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  ZunikQTExportOptions* const sent = o;
  // Counted with the first record already live. OK leaves a new record in its place, so an
  // unchanged count means that the old one was freed.
  const long blocks = ZunikQTExportOptions_LiveBlocks();
  // The steps are queued before the call, which comes back only when the window is done.
  App_QueueSelect("audioFormat", 2);
  App_QueueClick("okButton");
  ZunikQTExportRunDialog_Cocoa(&o, 0.0, true, true, 320, 240);
  // By now the old record is gone: sent may be compared as a pointer but no longer read.
  EXPECT_NE(o, sent);
  EXPECT_EQ(o->audio.format, 2);
  EXPECT_EQ(ZunikQTExportOptions_LiveBlocks(), blocks) << "the old record is destroyed";
  EXPECT_EQ(App_WindowsOnScreen(), 0) << "the window is closed";
  ZunikQTExportOptionsDestroy(o);
}

TEST_F(RunDialog, InProcessCancelLeavesPointerAndContents) {
  ZunikQTExportOptions* o = DistinctRecord(Pattern(2664, 3), Pattern(30, 5));
  ZunikQTExportOptions* const sent = o;
  ZunikQTExportOptions* expected = ZunikQTExportOptionsCopy(o);
  // Taken after the copy, so both records are in the count and anything the cancelled window keeps
  // would raise it.
  const long blocks = ZunikQTExportOptions_LiveBlocks();
  // Two fields are edited before Cancel, so a window that wrote straight into the host's record
  // would fail the comparison.
  App_QueueSelect("audioFormat", 2);
  App_QueueType("videoSizeWidth", "100");
  App_QueueClick("cancelButton");
  ZunikQTExportRunDialog_Cocoa(&o, 5.0, true, true, 320, 240);
  EXPECT_EQ(o, sent);
  ExpectSameRecord(*o, *expected);
  EXPECT_EQ(ZunikQTExportOptions_LiveBlocks(), blocks);
  ZunikQTExportOptionsDestroy(expected);
  ZunikQTExportOptionsDestroy(o);
}

TEST_F(RunDialog, OneHostNeedsTheSeparateProcess) {
  // The rows mark out the rule: the name begins with "iMovie", case included, and the version
  // begins with "3". Thus "iMovie HD" with "3.0.2" and plain "iMovie" with "3" match, while
  // "iMovi", "imovie HD", "4.0" and an absent or empty entry do not.
  const struct {
    const char* name;
    const char* version;
    bool separate;
  } cases[] = {
      {"iMovie HD", "3.0.2", true}, {"iMovie", "3", true},     {"iMovie", "4.0", false},  {"iMovi", "3.0", false},
      {nullptr, "3.0", false},      {"iMovie", nullptr, false}, {"iMovie", "", false},    {"imovie HD", "3.0", false},
      {"", "", false},              {"QuickTime Player", "7.0", false},
  };
  // No exporter bundle is registered: the separate road logs that it cannot
  // find the settings application; the host's road shows the window.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(none)") + " " + (c.version ? c.version : "(none)"));
    Host(c.name, c.version);
    EXPECT_EQ(ZunikQTExportHostNeedsSeparateProcess(), c.separate);
    ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
    ZunikQTExportOptions* const sent = o;
    // No step is queued, so a window shown in this process runs out of steps and adds one overrun.
    // The counter goes on from row to row, hence the difference.
    const long overruns = App_Overruns();
    ::testing::internal::CaptureStderr();
    ZunikQTExportRunDialog_Cocoa(&o, 0.0, true, true, 0, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(o, sent);
    EXPECT_EQ(App_Overruns() - overruns, c.separate ? 0 : 1) << "the window ran in process";
    // Tied to the same flag as the overrun but the other way round: each row must take one road
    // and not the other.
    EXPECT_EQ(log.find("The settings application cannot be found") != std::string::npos, c.separate) << log;
    ZunikQTExportOptionsDestroy(o);
  }
}

#ifdef QUOR_CAN_START_PROGRAMS
// Out of process: the settings application built at its place in the
// exporter's bundle, its user's steps in a script file.
struct SeparateProcess : RunDialog {
  // Kept in the fixture so that the variable is still set when the settings application starts.
  std::unique_ptr<Environment> script;
  void SetUp() override {
    RunDialog::SetUp();
    // A pair that the host check accepts, as the version begins with 3; with another host the
    // dialog would open in this process and the script file would go unused.
    Host("iMovie HD", "3.0.1");
    Bundle_Register(kQuorExporterBundleIdentifier, QUOR_EXPORTER_BUNDLE);
  }
  void Script(const std::string& text) {
    const std::string path = ScratchFolder("scripts") + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The unnamed stream is closed at the end of this statement, so the whole script is on disk
    // before the dialog is run. The file lies outside the temporary folder and is not taken for an
    // exchange file.
    std::ofstream(path) << text;
    script = std::make_unique<Environment>(kAppScriptVariable, path.c_str());
  }
};

TEST_F(SeparateProcess, OKAfterChoosingMuLawComesBack) {
  Script("select audioFormat 2\nclick okButton\n");
  ZunikQTExportOptions* o = DistinctRecord(Pattern(2664, 7), Bytes());
  o->file.format = 1;
  o->audio.format = 1;
  // Copied after both formats are set to 1, so the expectation differs from what is sent in two
  // fields only: the format the script chooses and output_template, which comes back as 0.
  ZunikQTExportOptions* expected = ZunikQTExportOptionsCopy(o);
  expected->audio.format = 2;
  expected->output_template = 0;
  ZunikQTExportRunDialog_Cocoa(&o, 10.0, true, true, 320, 240);
  ExpectSameRecord(*o, *expected);
  EXPECT_EQ(App_Overruns(), 0) << "no window in this process";
  ZunikQTExportOptionsDestroy(expected);
  ZunikQTExportOptionsDestroy(o);
}

TEST_F(SeparateProcess, CancelLeavesTheRecord) {
  Script("select audioFormat 2\nclick cancelButton\n");
  ZunikQTExportOptions* o = DistinctRecord(Pattern(2664, 7), Pattern(12, 1));
  ZunikQTExportOptions* expected = ZunikQTExportOptionsCopy(o);
  ZunikQTExportRunDialog_Cocoa(&o, 10.0, true, true, 320, 240);
  ExpectSameRecord(*o, *expected);
  ZunikQTExportOptionsDestroy(expected);
  ZunikQTExportOptionsDestroy(o);
}

TEST_F(SeparateProcess, ASettingsApplicationThatCannotStartIsLoggedAndLeavesTheRecord) {
  const std::string bundle = ScratchFolder("OtherBundle.bundle");
  const std::string panel = bundle + kQuorExportPanelExecutable;
  // The order of the rows matters: the second puts a file into the bundle that the first
  // registered, and the third takes the registration away.
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* log;
  } cases[] = {
      {"missing", [&] { Bundle_Register(kQuorExporterBundleIdentifier, bundle); }, "cannot be started: No such file"},
      {"not executable",
       [&] {
         std::filesystem::create_directories(std::filesystem::path(panel).parent_path());
         std::ofstream(panel) << "not a program\n";
         // Without an execute bit the start itself is refused, and the text in the file is never
         // run.
         chmod(panel.c_str(), 0644);
       },
       "cannot be started: Permission denied"},
      {"no bundle registered", [] { Bundle_Unregister(kQuorExporterBundleIdentifier); }, "cannot be found"},
  };
  // The script would choose format 2 and press OK, so a format still at 1 shows that none of its
  // steps took effect.
  Script("select audioFormat 2\nclick okButton\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
    ZunikQTExportOptions* const sent = o;
    ::testing::internal::CaptureStderr();
    ZunikQTExportRunDialog_Cocoa(&o, 0.0, true, true, 0, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(o, sent);
    EXPECT_EQ(o->audio.format, 1);
    EXPECT_TRUE(ExchangeFiles().empty());
    ZunikQTExportOptionsDestroy(o);
  }
}
// The settings application on a terminal, without a script: it prints the
// window and a prompt, and takes each step from its input.
TEST_F(SeparateProcess, OnATerminalThePanelTakesItsStepsFromItsInput) {
  const std::string path = ScratchFolder("terminal") + "/options";
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  o->file.format = 1;
  o->audio.format = 1;
  ASSERT_EQ(WriteOptions(path.c_str(), o), 0);
  ZunikQTExportOptionsDestroy(o);

  // The test keeps the master side and plays the user; the panel gets the other side. O_NOCTTY
  // keeps either from becoming the test's controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Lines as written, the steps typed not echoed.
  termios mode{};
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  // With ONLCR a line would end in "\r\n" and the search for the level followed by "\n" would
  // fail. With ECHO the typed steps would be mixed into the text read back.
  mode.c_oflag &= ~tcflag_t(ONLCR);
  mode.c_lflag &= ~tcflag_t(ECHO);
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The panel gets the terminal as input, output and error, and the two original descriptors are
  // closed in it. If it held the master too, closing that here would not end its input.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, terminal, fd);
  posix_spawn_file_actions_addclose(&actions, terminal);
  posix_spawn_file_actions_addclose(&actions, master);
  const std::string panel = std::string(QUOR_EXPORTER_BUNDLE) + kQuorExportPanelExecutable;
  char* argv[] = {const_cast<char*>(panel.c_str()), const_cast<char*>(path.c_str()), nullptr};
  // A null value unsets the variable, so the panel turns to its input. This must precede the
  // spawn, which passes on environ as it is then.
  Environment noScript(kAppScriptVariable, nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, panel.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed only the panel holds the terminal side, so read on the master fails or
  // returns 0 once the panel has ended.
  close(terminal);

  // What the panel writes up to its next prompt (everything, at its end).
  auto readToPrompt = [&] {
    std::string text;
    // A read may stop anywhere, even inside the prompt, so the end of all the text gathered is
    // tested and not the end of one read.
    while (text.size() < 2 || text.compare(text.size() - 2, 2, "> ") != 0) {
      pollfd p{master, POLLIN, 0};
      // Waits at most 20 seconds for each piece, then returns what there is, so a stuck panel
      // fails the expectations and does not hang the test.
      if (poll(&p, 1, 20000) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the panel has ended
      text.append(buffer, size_t(n));
    }
    return text;
  };
  auto line = [](const std::string& text, const std::string& start) {
    // Takes the last such line, without its newline. In "x\naudioFormat a\n" the match is at 1 and
    // the next newline at 15, which gives 15 - 1 - 1 = 13 characters, "audioFormat a".
    const size_t at = text.rfind("\n" + start);
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  const std::string first = readToPrompt();
  // The window in front, at the modal-panel level.
  EXPECT_NE(first.find(" visible key level " + std::to_string(CGWindowLevelForKey(kCGModalPanelWindowLevelKey)) + "\n"),
            std::string::npos)
      << first;
  const std::string before = line(first, "audioFormat ");
  EXPECT_FALSE(before.empty()) << first;
  EXPECT_EQ(write(master, "select audioFormat 2\n", 21), 21);
  const std::string second = readToPrompt();
  const std::string after = line(second, "audioFormat ");
  EXPECT_FALSE(after.empty()) << second;
  EXPECT_NE(after, before);
  EXPECT_EQ(write(master, "click okButton\n", 15), 15);
  // Reads on after the click, since closing the master at once could end the panel's input before
  // OK is handled.
  readToPrompt();
  // Its input closed, a panel still running ends as Cancel.
  close(master);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  ZunikQTExportOptions* back = ZunikQTExportOptionsCreate();
  // The result comes back in the same file that took the options to the panel.
  ReadOptions(path.c_str(), &back, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(back->audio.format, 2);
  ZunikQTExportOptionsDestroy(back);
}
#endif

// ---- DoUserDialog --------------------------------------------------------------------

struct UserDialog : WindowTest {
  ZunikQTExportGlobals globals{};
  void SetUp() override {
    WindowTest::SetUp();
    globals.options = ZunikQTExportOptionsCreate();
  }
  void TearDown() override {
    // Freed through globals because OK puts another record there; a pointer kept from SetUp would
    // be stale.
    ZunikQTExportOptionsDestroy(globals.options);
    WindowTest::TearDown();
  }
  Boolean Run(Movie movie, TimeValue duration) {
    // Starts as true, so a false result must have been written by the selector.
    Boolean canceled = true;
    EXPECT_EQ(ZunikQTExportDoUserDialog(&globals, movie, nullptr, 0, duration, &canceled), noErr);
    return canceled;
  }
};

// A 320x240 movie of 10 frames, video only.
Movie VideoMovie() {
  SyntheticMovieDescription d;
  d.width = 320;
  d.height = 240;
  d.frameCount = 10;
  Movie movie = nullptr;
  // EXPECT, because ASSERT cannot be used in a function that returns a value; the callers check
  // for null.
  EXPECT_EQ(Movies_NewSyntheticMovie(&d, &movie), noErr);
  return movie;
}

TEST_F(UserDialog, ASoundOnlyMovieWithOnlyVideoEnabledTurnsSoundOn) {
  SyntheticMovieDescription d;
  d.soundRate = 44100;
  d.channels = 2;
  d.soundDuration = 1200;
  Movie movie = nullptr;
  ASSERT_EQ(Movies_NewSyntheticMovie(&d, &movie), noErr);
  globals.options->audio.enabled = 0;
  App_QueueDump();
  EXPECT_FALSE(Run(movie, 1200));
  EXPECT_EQ(globals.options->audio.enabled, 1);
  EXPECT_EQ(globals.options->video.enabled, 1);
  EXPECT_EQ(globals.options->time_scale, 600);
  EXPECT_EQ(globals.options->duration, 1200);
  // 352800 bytes of sound plus a tenth are 388080, and divided by 1048576 that is 0.37.
  ExpectLines(LastDump(), {{"videoFormat", "pop-up disabled"},
                           {"audioFormat", "pop-up selected 1 "},
                           {"summaryVideo", "text \"\""},
                           {"summaryFileSize", "text \"0.37 MB\""},  // 176400 bytes/s for 2 seconds
                           {"okButton", "button \"OK\""}});
  DisposeMovie(movie);
}

TEST_F(UserDialog, AMovieWithVideoPassesItsBoxAndLength) {
  Movie movie = VideoMovie();
  ASSERT_NE(movie, nullptr);
  // The reverse of what the movie holds, so the selector has to change the video setting itself.
  globals.options->video.enabled = 0;
  globals.options->audio.enabled = 1;
  App_QueueDump();
  App_QueueClick("okButton");
  ZunikQTExportOptions* const before = globals.options;
  EXPECT_FALSE(Run(movie, 36000));
  EXPECT_NE(globals.options, before) << "OK replaced the instance's record";
  EXPECT_EQ(globals.options->video.enabled, 1) << "video turned on";
  EXPECT_EQ(globals.options->duration, 36000);
  // The rate shown is 153600 / 1024 = 150.0. For the size, 9216000 bytes plus a tenth are
  // 10137600, or 9.67 times 1048576.
  ExpectLines(LastDump(), {{"summaryVideo", "text \"150.0 kbytes/sec, 320x240\""},
                           {"audioFormat", "pop-up disabled selected 0 "},
                           {"summaryFileSize", "text \"9.67 MB\""}});  // 153600 bytes/s for 60 seconds
  DisposeMovie(movie);
}

TEST_F(UserDialog, WithoutAMovieBothKindsAreOfferedAndTheLengthIsLeft) {
  // Values unlike the 500 passed below, so that either one being overwritten would show.
  globals.options->time_scale = 90000;
  globals.options->duration = 77;
  App_QueueDump();
  EXPECT_FALSE(Run(nullptr, 500));
  EXPECT_EQ(globals.options->time_scale, 90000);
  EXPECT_EQ(globals.options->duration, 77);
  ExpectLines(LastDump(), {{"videoFormat", "pop-up selected 1 "},
                           {"audioFormat", "pop-up selected 1 "},
                           {"summaryVideo", "text \"150.0 kbytes/sec\""},
                           {"summaryFileSize", "text \"Unknown\""}});
}

TEST_F(UserDialog, AMovieWithoutATimeScaleTakesZeroSeconds) {
  // A movie that is gone answers a time scale of 0 and no tracks.
  Movie movie = VideoMovie();
  ASSERT_NE(movie, nullptr);
  DisposeMovie(movie);
  App_QueueDump();
  EXPECT_FALSE(Run(movie, 600));
  EXPECT_EQ(globals.options->time_scale, 0);
  ExpectLines(LastDump(), {{"summaryFileSize", "text \"Unknown\""}});
  // Called directly, since Run passes a flag each time.
  Boolean* none = nullptr;
  EXPECT_EQ(ZunikQTExportDoUserDialog(&globals, movie, nullptr, 0, 600, none), noErr) << "no canceled flag";
}

}  // namespace
