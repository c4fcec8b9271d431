// The quantiser-matrix editor: its fields, Reset, and the exchange with
// matrix files through the file dialogs.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QuickTime/codec/library_binding.h"
#include "platform/navigation.h"
#include "platform/resources.h"
#include "tests/qtcodec/dialog_host.h"
#include "tests/qtcodec/volumes.h"

namespace {

using namespace quortest;
namespace fs = std::filesystem;

// Gives each test an empty Matrices folder on the second volume and known custom matrices. The
// editor's items 8 to 70 are intra entries 1 to 63 (item less 7), and items 71 to 134 are inter
// entries 0 to 63 (item less 71).
struct MatrixEditor : DialogTest {
  std::string folder = SecondVolume().folder + "/Matrices";
  void SetUp() override {
    DialogTest::SetUp();
    // The editor's dialog is a resource of this file, so the file must be current before a test
    // calls Handle_EditMatrixDialog directly.
    UseResFile(resFile);
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Custom matrices of our own, apart from the defaults.
    for (size_t i = 1; i < 64; ++i) prefs.customIntraMatrix[i] = uint32_t(10 + i);
    // Gives 20 to 83. The intra loop above starts at 1 because entry 0, the DC weight, has no
    // field.
    for (size_t i = 0; i < 64; ++i) prefs.customInterMatrix[i] = uint32_t(20 + i);
  }
  void TearDown() override {
    fs::remove_all(folder);
    DialogTest::TearDown();
  }
  // Names are given from the Matrices folder down, so {"a", "b"} means Matrices, then a, then b on
  // the second volume.
  FSSpec In(const std::vector<std::string>& names) {
    std::vector<std::string> path{"Matrices"};
    path.insert(path.end(), names.begin(), names.end());
    return SpecOf(SecondVolume().vRefNum, path);
  }
};

// Reads all 127 matrix fields in item order, so one comparison shows whether any of them changed.
std::vector<std::string> FieldTexts(DialogRef d) {
  std::vector<std::string> texts;
  for (DialogItemIndex i = 8; i <= 134; ++i) texts.push_back(Text(d, i));
  return texts;
}

// Binary mode keeps every byte as stored. A file that can't be opened reads as an empty string,
// which fails the comparisons that use it.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(MatrixEditor, FieldsAreCorrectedInPlace) {
  // A corrected 1 is left selected, {0, 1}, so the next digit replaces it; otherwise the caret
  // stands after the text. Only a value above 255 and a refused letter beep, with different
  // sounds.
  const struct {
    const char* what;
    DialogItemIndex item;
    const char* keys;
    std::string text;
    ControlEditTextSelectionRec selection;
    bool intra;
    size_t entry;
    uint32_t value;
    std::vector<int16_t> beeps;
  } cases[] = {
      {"0 becomes 1", 8, "0", "1", {0, 1}, true, 1, 1, {}},
      {"300 becomes 255", 9, "300", "255", {3, 3}, true, 2, 255, {42}},
      {"emptied stores 1", 71, "\b", "1", {0, 1}, false, 0, 1, {}},
      {"a letter refused", 100, "7x", "7", {1, 1}, false, 29, 7, {10}},
      {"the last field", 134, "255", "255", {3, 3}, false, 63, 255, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last case left in the dialog host, so the beeps counted below belong to this
    // case alone. The prefs are not reset and carry over, hence the fresh copy in before.
    Dialog_Reset();
    const Prefs before = prefs;
    // Only queued here. The checks, keys and clicks run in the order they were queued once
    // Handle_EditMatrixDialog is called, so each Check sees the dialog as it is at its place in
    // the queue.
    Check([](DialogRef d) {
      EXPECT_EQ(Dialog_ResourceID(d), 400);
      const auto sel = Dialog_Selection(Item(d, 8));
      EXPECT_EQ(sel.selStart, 0) << "item 8 starts selected";
      EXPECT_EQ(size_t(sel.selEnd), Text(d, 8).size());
      EXPECT_NE(Dialog_KeyFilter(Item(d, 134)), nullptr);
    });
    Dialog_QueueKeys(c.item, c.keys, DialogSelection{0, kSelectAll});
    Check([&](DialogRef d) {
      EXPECT_EQ(Text(d, c.item), c.text);
      EXPECT_EQ(Dialog_Selection(Item(d, c.item)).selStart, c.selection.selStart);
      EXPECT_EQ(Dialog_Selection(Item(d, c.item)).selEnd, c.selection.selEnd);
    });
    OK();
    Handle_EditMatrixDialog(&prefs);
    EXPECT_EQ(Dialog_Beeps(), c.beeps);
    Prefs expected = before;
    (c.intra ? expected.customIntraMatrix : expected.customInterMatrix)[c.entry] = c.value;
    EXPECT_TRUE(Same(prefs, expected)) << "the entry, and nothing else";
  }
}

TEST_F(MatrixEditor, ResetThenCancelOrOK) {
  // A copy of the whole record in which the library then resets only the custom matrices, so the
  // comparison after OK also covers every other setting.
  Prefs defaults = prefs;
  ZunikXCDBindLibrary().Prefs_Reset_CustomMatrix(&defaults);
  const Prefs before = prefs;
  Dialog_QueueClick(3);
  // Reset must show in the fields at once, although the record changes only on OK.
  Check([&](DialogRef d) { EXPECT_EQ(Text(d, 71), std::to_string(defaults.customInterMatrix[0])); });
  Cancel();
  Handle_EditMatrixDialog(&prefs);
  EXPECT_TRUE(Same(prefs, before));
  Dialog_QueueClick(3);
  OK();
  Handle_EditMatrixDialog(&prefs);
  EXPECT_TRUE(Same(prefs, defaults));
}

TEST_F(MatrixEditor, ExportAndImportRoundTrip) {
  // Runs from 130 to 254. Values above 127 would come back wrong if the file's bytes were read as
  // signed.
  for (size_t i = 1; i < 64; ++i) prefs.customIntraMatrix[i] = uint32_t(128 + 2 * i);
  for (size_t i = 0; i < 64; ++i) prefs.customInterMatrix[i] = uint32_t(255 - i);
  const Prefs original = prefs;
  const FSSpec file = In({"round.matrix"});
  Nav_QueueChoice(file);
  Dialog_QueueClick(135);
  Dialog_QueueClick(3);  // the matrices back to the defaults before reading them again
  Nav_QueueChoice(file);
  Dialog_QueueClick(136);
  Check([](DialogRef d) {
    EXPECT_EQ(Text(d, 8), "130");
    EXPECT_EQ(Text(d, 71), "255");
    EXPECT_EQ(Text(d, 134), "192");
  });
  OK();
  Handle_EditMatrixDialog(&prefs);
  EXPECT_TRUE(Same(prefs, original));
  EXPECT_TRUE(Dialog_Beeps().empty());
  // The file is 64 intra bytes followed by 64 inter bytes, one per weight. Byte 127 is thus inter
  // entry 63: 255 - 63 = 192.
  const std::string bytes = ReadAll(folder + "/round.matrix");
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(uint8_t(bytes[0]), 8) << "the DC weight is not edited";
  EXPECT_EQ(uint8_t(bytes[1]), 130);
  EXPECT_EQ(uint8_t(bytes[127]), 192);
  const auto shown = Nav_DialogsShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].savedFileName, "quorQuant.matrix");
  EXPECT_EQ(shown[1].kind, NavDialogKind::kChooseFile);
}

TEST_F(MatrixEditor, AFileThatIsNotAMatrixFileBeepsAndChangesNothing) {
  // Each file breaks one rule: the first byte must be 8, the length must be 128 and no weight may
  // be 0. Byte 90 is inter entry 26, so the whole file has to be examined before any field is set.
  std::string notEight(128, '\x10');
  notEight[0] = 7;
  std::string zeroWeight(128, '\x10');
  zeroWeight[0] = 8;
  zeroWeight[90] = 0;
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"not8", notEight}, {"short", std::string(127, '\x08')}, {"zero", zeroWeight}, {"empty", ""}};
  const Prefs before = prefs;
  std::vector<std::string> texts;
  // Must be queued before the imports, as it takes the texts they are compared with.
  Check([&](DialogRef d) { texts = FieldTexts(d); });
  for (const auto& f : files) {
    WriteFile(folder + "/" + f.name, f.bytes);
    Nav_QueueChoice(In({f.name}));
    Dialog_QueueClick(136);
    Check([&](DialogRef d) { EXPECT_EQ(FieldTexts(d), texts) << f.name; });
  }
  Nav_QueueCancel();
  Dialog_QueueClick(136);
  // A dialog that fails beeps like a bad file. With the four files that makes five beeps, and the
  // cancel adds none.
  Nav_QueueFailure(NavStep::kDialog, paramErr);
  Dialog_QueueClick(136);
  OK();
  Handle_EditMatrixDialog(&prefs);
  EXPECT_TRUE(Same(prefs, before));
  EXPECT_EQ(Dialog_Beeps(), (std::vector<int16_t>{42, 42, 42, 42, 42})) << "not the cancel";
}

TEST_F(MatrixEditor, APathWithoutAPosixFormThatFitsIsNeitherWrittenNorRead) {
  // The folder's length puts the 253rd character of the file's POSIX path in
  // the middle of its name: cut there, the path would name "old.ma".
  const size_t used = folder.size() + 2 + std::string("old.ma").size();
  // Keeps 253 - used from wrapping below zero, as both are unsigned, and leaves a folder name of
  // more than 10 characters.
  ASSERT_LT(used, 253u - 10);
  const std::string deep(253 - used, 'd');
  ASSERT_LE(deep.size(), 255u);
  fs::create_directories(folder + "/" + deep);
  const std::string target = folder + "/" + deep + "/old.matrix";
  const std::string cut = folder + "/" + deep + "/old.ma";
  ASSERT_EQ(target.substr(0, 253), cut);
  // A valid matrix file of 99s, so an import that did reach it would change the fields and be
  // noticed.
  std::string oldMatrix(128, '\x63');
  oldMatrix[0] = 8;
  WriteFile(target, oldMatrix);
  // Gives a cut path a real file to hit: an export would overwrite it, and the comparison at the
  // end would show that.
  WriteFile(cut, "another file");
  const Prefs before = prefs;
  std::vector<std::string> texts;
  Check([&](DialogRef d) { texts = FieldTexts(d); });
  Nav_QueueChoice(In({deep, "old.matrix"}));
  Dialog_QueueClick(135);
  Nav_QueueChoice(In({deep, "old.matrix"}));
  Dialog_QueueClick(136);
  Check([&](DialogRef d) { EXPECT_EQ(FieldTexts(d), texts); });
  OK();
  Handle_EditMatrixDialog(&prefs);
  EXPECT_EQ(Dialog_Beeps(), (std::vector<int16_t>{42, 42}));
  EXPECT_EQ(ReadAll(target), oldMatrix);
  EXPECT_EQ(ReadAll(cut), "another file");
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder + "/" + deep)) entries += e.exists();
  EXPECT_EQ(entries, 2u) << "nothing written beside them";
  EXPECT_TRUE(Same(prefs, before));
}

// An export whose write fails part way keeps the file it was to replace:
// the file-size limit lets the new contents reach half their length only.
TEST_F(MatrixEditor, AnExportThatFailsKeepsTheOldFile) {
  const std::string target = folder + "/kept.matrix";
  std::string oldMatrix(128, '\x63');
  oldMatrix[0] = 8;
  WriteFile(target, oldMatrix);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error instead.
  void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  // Restores the limit and the signal handler on any way out of the test, including an ASSERT that
  // returns early.
  struct Restore {
    rlimit limit;
    void (*signal)(int);
    ~Restore() {
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, signal);
    }
  } restore{saved, savedSignal};
  Nav_QueueChoice(In({"kept.matrix"}));
  // The limit drops just before the export click and rises just after it, so other writes are not
  // held to it. Only the soft limit changes, as a lowered hard limit could not be raised again
  // without privilege.
  Check([&](DialogRef) {
    struct rlimit half = saved;
    half.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &half), 0);
  });
  Dialog_QueueClick(135);
  Check([&](DialogRef) { setrlimit(RLIMIT_FSIZE, &saved); });
  OK();
  Handle_EditMatrixDialog(&prefs);
  EXPECT_EQ(Dialog_Beeps(), (std::vector<int16_t>{42}));
  EXPECT_EQ(ReadAll(target), oldMatrix);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder)) entries += e.exists();
  EXPECT_EQ(entries, 1u) << "no part-written file left beside it";
}

TEST_F(MatrixEditor, WithoutDialog400NothingChanges) {
  CloseResFile(resFile);
  resFile = -1;
  const Prefs before = prefs;
  // An unchanged count shows that the editor gives up before it makes any callbacks.
  const long made = Dialog_UPPsMade();
  Handle_EditMatrixDialog(&prefs);
  EXPECT_TRUE(Same(prefs, before));
  EXPECT_EQ(Dialog_UPPsMade(), made);
  EXPECT_EQ(Dialog_LiveDialogs(), 0);
}

TEST_F(MatrixEditor, TheSettingsDialogPortIsCurrentAgainAfterTheEditor) {
  prefs.matrixType = 2;
  Tab(2);
  Dialog_QueueClick(28);
  // Both dialogs draw on one queue. The click on item 28 opens the editor, which takes this
  // Cancel, and the next Check already runs in the settings dialog.
  Cancel();  // the editor's
  Check([](DialogRef d) {
    EXPECT_EQ(Dialog_ResourceID(d), 134);
    GrafPtr port = nullptr;
    GetPort(&port);
    EXPECT_EQ(port, GetDialogPort(d));
  });
  OK();
  EXPECT_EQ(RunSettings(), noErr);
}

}  // namespace
