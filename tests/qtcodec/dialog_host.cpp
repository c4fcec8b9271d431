/*
 * Brackets each settings-dialog test between a clean start and a check for leftovers, and reads
 * dialog items by number. SetUp resets the dialog, navigation and Internet Config state, opens the
 * resource file and fills prefs with defaults; RunSettings then runs the dialog on that record.
 * TearDown reads the leftovers before it resets, or the checks would have nothing to find.
 */
#include "tests/qtcodec/dialog_host.h"

#include <cstring>

#include "QuickTime/codec/handlers.h"
#include "platform/internetconfig.h"
#include "platform/navigation.h"
#include "platform/resources.h"

namespace quortest {

void DialogTest::SetUp() {
  {
    std::lock_guard<std::mutex> lock(ZunikXCDLock());
    ASSERT_TRUE(ZunikXCDBindLibrary().Present());
  }
  Dialog_Reset();
  Nav_Reset();
  IC_Reset();
  // Procedures already outstanding form the baseline, so TearDown blames a test only for its own.
  upps = Dialog_UPPsMade() - Dialog_UPPsDisposed();
  resFile = OpenResFilePath(QUOR_CODEC_RESOURCES);
  ASSERT_GT(resFile, 0);
  prefs = DefaultSettings();
}

void DialogTest::TearDown() {
  EXPECT_EQ(Dialog_PendingSteps(), 0u) << "the script was played to its end";
  EXPECT_EQ(Dialog_Overruns(), 0) << "the script ran out";
  for (const std::string& e : Dialog_ScriptErrors()) ADD_FAILURE() << "script: " << e;
  EXPECT_EQ(Dialog_LiveDialogs(), 0);
  EXPECT_EQ(Dialog_UPPsMade() - Dialog_UPPsDisposed(), upps) << "every procedure released";
  EXPECT_EQ(Nav_PendingReplies(), 0u);
  // GoogleTest runs TearDown even after a failed assertion in SetUp, when resFile may still be -1.
  if (resFile > 0) CloseResFile(resFile);
  Dialog_Reset();
  Nav_Reset();
  IC_Reset();
}

OSErr DialogTest::RunSettings() { return HandleTestSettingDialog_Mac(nullptr, resFile, &prefs); }

Prefs DefaultSettings() {
  Prefs p;
  myPrefs_Reset(&p);
  return p;
}

bool Valid(const Prefs& p) { return Prefs_Check(&p) == 0; }
bool Same(const Prefs& a, const Prefs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

ControlRef Item(DialogRef d, DialogItemIndex item) {
  ControlRef c = nullptr;
  EXPECT_EQ(GetDialogItemAsControl(d, item, &c), noErr) << "item " << item;
  return c;
}

std::string Text(DialogRef d, DialogItemIndex item) { return Dialog_Text(Item(d, item)); }
int32_t Value(DialogRef d, DialogItemIndex item) { return GetControl32BitValue(Item(d, item)); }
bool Active(DialogRef d, DialogItemIndex item) { return IsControlActive(Item(d, item)); }

// Tells the panes apart by the kinds of a few items, so the order of the tests matters. A slider
// at item 11 leaves 201 or 204, which only the text of item 10 separates.
int16_t ShownPane(DialogRef d) {
  auto kind = [d](DialogItemIndex i) {
    ControlRef c = nullptr;
    GetDialogItemAsControl(d, i, &c);
    return Dialog_ControlKind(c);
  };
  if (CountDITL(d) < 17 || kind(9) != kControlKindPopupButton) return 0;
  if (kind(11) == kControlKindPopupButton) return 203;
  if (kind(12) == kControlKindCheckBox) return 202;
  if (kind(15) == kControlKindSlider && kind(11) != kControlKindSlider) return 200;
  if (kind(11) == kControlKindSlider) return Text(d, 10).find("equal") != std::string::npos ? 204 : 201;
  return 0;
}

}  // namespace quortest
