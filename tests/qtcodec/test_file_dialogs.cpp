// The dialogs that pick the two-pass log and matrix files, played with
// scripted replies, and the HFS paths they write. Reached through the static
// twin.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QuickTime/codec/file_utils.h"
#include "common/sandbox.h"
#include "platform/descriptors.h"
#include "platform/memory.h"
#include "platform/navigation.h"
#include "tests/qtcodec/volumes.h"

namespace {

using namespace quortest;
namespace fs = std::filesystem;

// The two dialogs, as the settings dialog calls them.
OSErr Save(char* destination, int32_t size) { return FUPathSaveFile("quor2pass.log", destination, size, true); }
OSErr Choose(char* destination, int32_t size) { return FUPathChooseFile(destination, size); }
// Puts both dialogs behind one signature, so that the success and failure tests take each of them
// through the same steps; the name goes into the messages.
struct Dialog {
  const char* name;
  OSErr (*run)(char*, int32_t);
};
const Dialog kDialogs[] = {{"FUPathSaveFile", Save}, {"FUPathChooseFile", Choose}};

// The counts of live blocks and descriptors are taken when the fixture is constructed, before
// SetUp, and compared in TearDown. A leak on a success or failure path thus fails the test that
// caused it.
struct FileDialogs : ::testing::Test {
  long blocks = Mem_LiveBlocks();
  long descs = AE_LiveDescs();
  std::string logs = SecondVolume().folder + "/Logs";
  void SetUp() override {
    Nav_Reset();
    fs::remove_all(logs);
    fs::create_directories(logs);
  }
  void TearDown() override {
    // A reply left over means that a call showed fewer dialogs than the test had scripted.
    EXPECT_EQ(Nav_PendingReplies(), 0u);
    EXPECT_EQ(AE_LiveDescs(), descs) << "every descriptor disposed";
    EXPECT_EQ(Nav_LiveEventUPPs(), 0) << "the event procedure disposed";
    EXPECT_EQ(Mem_LiveBlocks(), blocks) << "the path handle disposed";
    Nav_Reset();
    fs::remove_all(logs);
  }
  // The file need not exist: the tests also name files that the dialog call is to create or that
  // must stay missing.
  FSSpec InLogs(const std::string& name) { return SpecOf(SecondVolume().vRefNum, {"Logs", name}); }
};

TEST_F(FileDialogs, AChosenFileGivesAnHfsPathThatLeadsBackToIt) {
  for (const Dialog& dialog : kDialogs) {
    for (NavReplyForm form : {NavReplyForm::kFileSpec, NavReplyForm::kList}) {
      SCOPED_TRACE(std::string(dialog.name) + (form == NavReplyForm::kList ? " list" : " spec"));
      // A new file, with a slash in its name: a colon on the host.
      const FSSpec fresh = InLogs("a/b 2pass.log");
      Nav_QueueChoice(fresh, form);
      char path[1024] = "untouched";
      ASSERT_EQ(dialog.run(path, sizeof path), noErr);
      EXPECT_STREQ(path, "Second Disk:Logs:a/b 2pass.log");
      // The call has created the new file itself, with unknown type and creator.
      EXPECT_EQ(InfoOf(fresh).fdType, FourCharCode("????"));
      EXPECT_EQ(InfoOf(fresh).fdCreator, FourCharCode("????"));
      // One buffer serves as source and destination, so the conversion has to work in place. It
      // also turns the slash in the HFS name into a colon.
      ASSERT_TRUE(ConvertPathHFStoPosix(path, path));
      EXPECT_EQ(std::string(path), logs + "/a:b 2pass.log");
      EXPECT_TRUE(fs::is_regular_file(path));

      // An existing file is left as it is: its writer replaces it later.
      WriteFile(logs + "/old.log", "pass one");
      const FSSpec old = InLogs("old.log");
      const FInfo logInfo{FourCharCode("QoLG"), FourCharCode("QUOR"), 0};
      ASSERT_EQ(FSpSetFInfo(&old, &logInfo), noErr);
      Nav_QueueChoice(old, form);
      ASSERT_EQ(dialog.run(path, sizeof path), noErr);
      EXPECT_STREQ(path, "Second Disk:Logs:old.log");
      EXPECT_EQ(ReadText(logs + "/old.log"), "pass one");
      EXPECT_EQ(InfoOf(old).fdType, FourCharCode("QoLG"));
      // The next round has to find "a/b 2pass.log" missing again, or it would not test the
      // creation of a file.
      fs::remove_all(logs);
      fs::create_directories(logs);
    }
  }
}

TEST_F(FileDialogs, CancelAndFailuresEndTheCallAndLeaveTheDestination) {
  // The step says where the scripted call fails: in the dialog itself, or later while the chosen
  // file is read out of the reply. The status has to come back unchanged, a cancel included.
  const struct {
    NavStep step;
    OSErr status;
  } cases[] = {
      {NavStep::kDialog, userCanceledErr},   {NavStep::kDialog, paramErr},        {NavStep::kCoerce, memFullErr},
      {NavStep::kCount, errAEWrongDataType}, {NavStep::kItem, errAEIllegalIndex},
  };
  for (const Dialog& dialog : kDialogs) {
    for (const auto& c : cases) {
      Nav_QueueFailure(c.step, c.status, InLogs("never.log"));
      char path[1024] = "untouched";
      EXPECT_EQ(dialog.run(path, sizeof path), c.status) << dialog.name << " " << c.status;
      EXPECT_STREQ(path, "untouched");
      EXPECT_FALSE(fs::exists(logs + "/never.log"));
    }
  }
}

TEST_F(FileDialogs, TheOptionsOfEachDialog) {
  const FSSpec file = InLogs("x.log");
  char path[1024];
  for (bool confirm : {true, false}) {
    Nav_QueueChoice(file);
    ASSERT_EQ(FUPathSaveFile("quor2pass.log", path, sizeof path, confirm), noErr);
  }
  Nav_QueueChoice(file);
  ASSERT_EQ(FUPathChooseFile(path, sizeof path), noErr);
  const auto shown = Nav_DialogsShown();
  ASSERT_EQ(shown.size(), 3u);
  // The flags common to the three calls. Passing false for confirm adds
  // kNavDontConfirmReplacement, as the second row expects.
  const NavDialogOptionFlags always = kNavNoTypePopup | kNavDontAutoTranslate;
  const struct {
    NavDialogKind kind;
    NavDialogOptionFlags flags;
    const char* savedFileName;
    OSType type, creator;
  } expected[] = {
      {NavDialogKind::kPutFile, always, "quor2pass.log", FourCharCode("QoLG"), FourCharCode("QUOR")},
      {NavDialogKind::kPutFile, always | kNavDontConfirmReplacement, "quor2pass.log", FourCharCode("QoLG"),
       FourCharCode("QUOR")},
      {NavDialogKind::kChooseFile, always, "", 0, 0},
  };
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].kind, expected[i].kind);
    EXPECT_EQ(shown[i].flags, expected[i].flags) << "previews and multiple files off";
    EXPECT_EQ(shown[i].clientName, "quor MPEG-4 5.0.5");
    EXPECT_EQ(shown[i].savedFileName, expected[i].savedFileName);
    EXPECT_EQ(shown[i].fileType, expected[i].type);
    EXPECT_EQ(shown[i].fileCreator, expected[i].creator);
    EXPECT_FALSE(shown[i].defaultLocation);
    EXPECT_TRUE(shown[i].eventProc);
  }
}

TEST_F(FileDialogs, TheHfsPathStaysInsideItsBuffer) {
  WriteFile(logs + "/x.log", "");
  const std::string full = "Second Disk:Logs:x.log", fallback = "::: bad folder :::";
  const struct {
    FSSpec spec;
    OSErr status;
    // Refers to full or fallback above, which outlive the table.
    const std::string& text;
  } specs[] = {{InLogs("x.log"), noErr, full}, {InLogs("missing.log"), fnfErr, fallback}};
  constexpr size_t kGuard = 16;
  for (const auto& s : specs) {
    // The fallback has 18 characters, so size 19 holds it exactly with its terminator, while the
    // 22-character path is cut to "Second Disk:Logs:x". Size 5 leaves "Seco", size 1 just the
    // terminator and size 0 nothing. A cut path still returns noErr.
    for (int32_t size : {0, 1, 5, 19, 1024}) {
      // The guard bytes on both sides reveal a write before or past the size given.
      std::vector<char> buffer(kGuard + size_t(size) + kGuard, '#');
      char* destination = buffer.data() + kGuard;
      EXPECT_EQ(FUSpToDisplayPathCStr_OS9(&s.spec, destination, size), s.status) << size;
      const std::string want = size > 0 ? s.text.substr(0, size_t(size) - 1) : "";
      if (size > 0) {
        EXPECT_EQ(std::string(destination), want) << size;
      }
      const size_t written = size > 0 ? want.size() + 1 : 0;
      // Bytes inside the buffer but past the terminator must keep their '#' too, so the call may
      // not pad or clear the rest.
      for (size_t i = 0; i < buffer.size(); ++i) {
        if (i < kGuard || i >= kGuard + written) {
          ASSERT_EQ(buffer[i], '#') << "byte " << i << " at size " << size;
        }
      }
    }
  }
  char untouched[4] = "abc";
  EXPECT_EQ(FUSpToDisplayPathCStr_OS9(&specs[0].spec, untouched, -5), noErr);
  EXPECT_STREQ(untouched, "abc") << "a negative size writes nothing";
}

}  // namespace
