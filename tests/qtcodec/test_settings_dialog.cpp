// The settings dialog's frame and tabs, each case a script of what a user
// does, played on the dialog as RequestSettings runs it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/internetconfig.h"
#include "platform/resources.h"
#include "tests/qtcodec/dialog_host.h"

namespace {

using namespace quortest;

using SettingsDialog = DialogTest;

// Plays scripted user actions on the settings dialog and checks the controls, the edited record
// and the recorded beeps, drawing events and web launches. Actions and Check callbacks are queued
// first and run in that order once RunSettings is called, so a Check sees the dialog as the
// actions before it left it. The record prefs is what the dialog edits, and it carries over from
// one RunSettings to the next unless a test sets it again. Item numbers depend on the tab that is
// showing: item 10 is the key interval on tab 2 and the web page button on tab 3.
TEST_F(SettingsDialog, OpensOnTheModeTabWithItsTitleAndVersion) {
  Check([](DialogRef d) {
    Str255 title;
    GetWTitle(GetDialogWindow(d), title);
    // A Pascal string: the first byte is the length and the text follows it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "quor MPEG-4 5.0.5");
    EXPECT_EQ(Text(d, 7), "5.0.5");
    EXPECT_EQ(Value(d, 8), 1);
    EXPECT_EQ(Dialog_DefaultItem(d), 1);
    EXPECT_EQ(Dialog_CancelItem(d), 2);
    GrafPtr port = nullptr;
    GetPort(&port);
    EXPECT_EQ(port, GetDialogPort(d));
  });
  OK();
  EXPECT_EQ(RunSettings(), noErr);
  // One erase, one show and one full draw, so opening the dialog must not draw it twice.
  EXPECT_EQ(Dialog_Events(), (std::vector<std::string>{"erase 134", "show 134", "draw all 134"}));
}

// The pop-up's order is not that of the stored modes: items 1, 2, 3, 5 and 6 write 0, 1, 4, 2 and
// 3, and item 4 is the separator. Unknown modes such as 5 are shown as item 2, so OK alone
// rewrites them as 1.
TEST_F(SettingsDialog, TheModeItemOfEveryRateControlModeAndWhatOKWrites) {
  const struct {
    uint32_t rateControlMode;
    int32_t modeItem;
    int16_t pane;
    int32_t chosen;  // 0: none
    uint32_t written;
  } cases[] = {
      {0, 1, 200, 0, 0},  {1, 2, 201, 0, 1}, {2, 5, 202, 0, 2}, {3, 6, 203, 0, 3},
      {4, 3, 204, 0, 4},  {5, 2, 201, 0, 1}, {0xFFFFFFFF, 2, 201, 0, 1},
      {1, 2, 201, 1, 0},  {0, 1, 200, 2, 1}, {1, 2, 201, 3, 4}, {1, 2, 201, 5, 2}, {1, 2, 201, 6, 3},
      // The separator cannot be chosen; forced, it writes one-pass coding.
      {0, 1, 200, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rateControlMode " << c.rateControlMode << ", item " << c.chosen);
    prefs = DefaultSettings();
    prefs.rateControlMode = c.rateControlMode;
    Check([&](DialogRef d) {
      EXPECT_EQ(Value(d, 9), c.modeItem);
      EXPECT_EQ(ShownPane(d), c.pane);
    });
    if (c.chosen == 4)
      Dialog_QueueForce(9, 4);
    else if (c.chosen)
      Mode(c.chosen);
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(prefs.rateControlMode, c.written);
  }
}

TEST_F(SettingsDialog, DefaultsFromTheAdvancedTabGoBackToTheModeTab) {
  prefs.rateControlMode = 0;
  prefs.keyInterval = 5;
  prefs.flags ^= 0x40;
  Tab(2);
  // Item 3 restores the defaults, and it also leaves tab 2 for tab 1, which the check below relies
  // on.
  Dialog_QueueClick(3);
  Check([](DialogRef d) {
    EXPECT_EQ(Value(d, 8), 1);
    EXPECT_EQ(Value(d, 9), 2);
    EXPECT_EQ(ShownPane(d), 201);
  });
  OK();
  EXPECT_EQ(RunSettings(), noErr);
  EXPECT_TRUE(Same(prefs, DefaultSettings()));
}

TEST_F(SettingsDialog, ATabValueOutsideOneToThreeRebuildsTheCurrentTab) {
  for (int32_t value : {0, 4, -1}) {
    Tab(2);
    // Typed before the bad tab value arrives, so the rebuilt field can show 7 only if the edit had
    // already reached the record.
    Dialog_QueueKeys(10, "7", DialogSelection{0, kSelectAll});
    Dialog_QueueForce(8, value);
    Check([](DialogRef d) {
      EXPECT_EQ(Value(d, 8), 2);
      // Tab 2 has 29 items in all; a rebuild that added its items without removing the old ones
      // would give more.
      EXPECT_EQ(CountDITL(d), 29);
      EXPECT_EQ(Text(d, 10), "7") << "rebuilt from the record";
    });
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(prefs.keyInterval, 7);
  }
}

// The field holds 0 to 9999999. A refused key beeps 10 and leaves text and caret alone. Emptying
// the field puts in a selected 0, so the next digit replaces it: backspace and 5 give 5, not 05.
// With 12345678, the first seven digits fit, and the eighth exceeds the limit, which gives 9999999
// and a single beep 42.
TEST_F(SettingsDialog, TheKeyIntervalField) {
  const struct {
    const char* what;
    const char* keys;
    std::string text;
    ControlEditTextSelectionRec selection;
    int32_t keyInterval;
    std::vector<int16_t> beeps;
  } cases[] = {
      {"a minus refused", "-", "300", {3, 3}, 300, {10}},
      {"a letter refused", "a", "300", {3, 3}, 300, {10}},
      {"emptied", "\b", "0", {0, 1}, 0, {}},
      {"a zero", "0", "0", {0, 1}, 0, {}},
      {"typed over the zero", "\b5", "5", {1, 1}, 5, {}},
      {"too large", "12345678", "9999999", {7, 7}, 9999999, {42}},
      {"at the limit", "9999999", "9999999", {7, 7}, 9999999, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefs.keyInterval = 300;
    // Beeps are compared case by case, so those of the case before must be gone.
    Dialog_Reset();
    Tab(2);
    // The field is selected on the tab's opening; the caret at the end for
    // the refused keys.
    if (c.keys[0] == '-' || c.keys[0] == 'a')
      Dialog_QueueKeys(10, c.keys, DialogSelection{3, 3});
    else
      Dialog_QueueKeys(10, c.keys, DialogSelection{0, kSelectAll});
    Check([&](DialogRef d) {
      EXPECT_EQ(Text(d, 10), c.text);
      const auto sel = Dialog_Selection(Item(d, 10));
      EXPECT_EQ(sel.selStart, c.selection.selStart);
      EXPECT_EQ(sel.selEnd, c.selection.selEnd);
    });
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(prefs.keyInterval, c.keyInterval);
    EXPECT_EQ(Dialog_Beeps(), c.beeps);
  }
}

// The first click flips the bit on tab 2 and tab 3 must show the flipped state. The two clicks
// there cancel out, so one flip remains: if 0x40 was set, the boxes read 0, 0, 1 and finally 0.
TEST_F(SettingsDialog, CheckBoxesOfBothTabsEditTheSameBitsAndTwoOnlyShowTheirs) {
  const struct {
    DialogItemIndex advanced, experimental;
    uint32_t bit;
  } pairs[] = {{27, 11, 0x4}, {29, 13, 0x10}, {13, 15, 0x40}, {14, 16, 0x200}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.bit);
    const uint32_t before = prefs.flags;
    Tab(2);
    Dialog_QueueClick(p.advanced);
    Check([&](DialogRef d) { EXPECT_EQ(Value(d, p.advanced), (before & p.bit) ? 0 : 1); });
    Tab(3);
    Check([&](DialogRef d) { EXPECT_EQ(Value(d, p.experimental), (before & p.bit) ? 0 : 1); });
    Dialog_QueueClick(p.experimental);
    Check([&](DialogRef d) { EXPECT_EQ(Value(d, p.experimental), (before & p.bit) ? 1 : 0); });
    Dialog_QueueClick(p.experimental);
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(prefs.flags, before ^ p.bit);
  }
  // 12 and 14 show 0x8 and 0x20 and never change them.
  for (uint32_t flags : {0u, 0x28u}) {
    prefs.flags = (prefs.flags & ~0x28u) | flags;
    const uint32_t before = prefs.flags;
    Dialog_Reset();
    Tab(3);
    // An odd number of clicks, since an even number would hide a box that toggles.
    for (int i = 0; i < 3; ++i) {
      Dialog_QueueClick(12);
      Dialog_QueueClick(14);
    }
    Check([&](DialogRef d) {
      EXPECT_EQ(Value(d, 12), flags ? 1 : 0);
      EXPECT_EQ(Value(d, 14), flags ? 1 : 0);
    });
    Dialog_QueueClick(9);
    Dialog_QueueClick(17);
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(prefs.flags, before);
    EXPECT_EQ(Dialog_Beeps(), (std::vector<int16_t>{42, 42})) << "items 9 and 17 beep";
  }
}

// The stored type is the pop-up's value minus one, so 3 stores 2. A value outside 1 to 3 falls
// back to item 1 and stores 0. The editor button is active only for item 3.
TEST_F(SettingsDialog, TheMatrixTypeAndItsEditorButton) {
  const struct {
    int32_t matrixType;
    std::vector<int32_t> chosen;  // pop-up values; a value outside 1..3 is forced
    int32_t popup, written;
    bool editor;
  } cases[] = {
      {0, {}, 1, 0, false}, {2, {}, 3, 2, true}, {0, {3}, 3, 2, true},
      {2, {2}, 2, 1, false}, {2, {7}, 1, 0, false}, {1, {0}, 1, 0, false},
  };
  for (const auto& c : cases) {
    prefs.matrixType = c.matrixType;
    Tab(2);
    for (int32_t v : c.chosen) {
      if (v >= 1 && v <= 3)
        Dialog_QueueClick(12, v);
      else
        Dialog_QueueForce(12, v);
    }
    Check([&](DialogRef d) {
      EXPECT_EQ(Value(d, 12), c.popup);
      EXPECT_EQ(Active(d, 28), c.editor);
    });
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(prefs.matrixType, c.written);
  }
}

// The slider cannot show -1, so it stands at 0 with the text Custom.
TEST_F(SettingsDialog, APresetOfMinusOneKeepsItsValueUntilTheSliderMoves) {
  prefs.preset = -1;
  Tab(2);
  Check([](DialogRef d) {
    EXPECT_EQ(Value(d, 25), 0);
    EXPECT_EQ(Text(d, 26), "Custom");
  });
  // Leaving the tab and coming back rebuilds the slider; its displayed 0 must not be stored over
  // the -1.
  Tab(3);
  Tab(2);
  OK();
  EXPECT_EQ(RunSettings(), noErr);
  EXPECT_EQ(prefs.preset, -1);

  Tab(2);
  // The slider is dragged through 1 to 4; once it has moved, its value is stored as the preset.
  Dialog_QueueDrag(25, {1, 4});
  Check([](DialogRef d) { EXPECT_EQ(Text(d, 26), "Best"); });
  Dialog_QueuePage(25, 2);
  Check([](DialogRef d) { EXPECT_EQ(Text(d, 26), "Good"); });
  OK();
  EXPECT_EQ(RunSettings(), noErr);
  EXPECT_EQ(prefs.preset, 2);
}

// Only the result is checked here; it is what tells HandleSettingDialog not to copy the edits
// back.
TEST_F(SettingsDialog, CancelAfterEditsReturnsMinusOneTwentyEight) {
  Tab(2);
  Dialog_QueueClick(13);
  Dialog_QueueClick(3);
  Cancel();
  EXPECT_EQ(RunSettings(), -128);
}

TEST_F(SettingsDialog, TheWebPageButtonOpensTheBuildSettingsPage) {
  Tab(3);
  Dialog_QueueClick(10);
  // Set at once and not queued, so it is already in place when the dialog runs and handles the
  // clicks.
  IC_SetLaunchStatus(-666);  // not reported
  Dialog_QueueClick(10);
  OK();
  const Prefs before = prefs;
  EXPECT_EQ(RunSettings(), noErr);
  EXPECT_TRUE(Same(prefs, before));
  const auto calls = IC_Calls();
  // Each click makes three calls, with the address in the second: indexes 1 and 4. The last one is
  // a stop, so the session is ended even after a failed launch.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[1].url, QUOR_WEB_PAGE);
  EXPECT_EQ(calls[4].url, QUOR_WEB_PAGE);
  EXPECT_EQ(calls[5].kind, ICCallKind::kStop);
  EXPECT_TRUE(Dialog_Beeps().empty());
}

TEST_F(SettingsDialog, ADialogThatCannotBeMadeReleasesItsProceduresAndRestoresTheResourceFile) {
  const int16_t other = OpenResFilePath(QUOR_QTCODEC_FIXTURES "/no_cdci.rsrc");
  ASSERT_GT(other, 0);
  // Without the component's file in the chain there is no dialog 134.
  CloseResFile(resFile);
  resFile = -1;
  const Prefs before = prefs;
  // The count is a running total, so the test takes the difference: five procedures are made even
  // though the dialog then cannot be.
  const long made = Dialog_UPPsMade();
  EXPECT_EQ(HandleTestSettingDialog_Mac(nullptr, other, &prefs), -128);
  EXPECT_EQ(Dialog_UPPsMade() - made, 5);
  // The host's file must be current again on this early way out too.
  EXPECT_EQ(CurResFile(), other);
  EXPECT_TRUE(Same(prefs, before));
  CloseResFile(other);
}

}  // namespace
