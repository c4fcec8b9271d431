// The rate-control panes of the Mode tab: the quantiser-range sliders and
// their push rule, the second pass's weight and greying, the log choosers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/navigation.h"
#include "tests/qtcodec/dialog_host.h"
#include "tests/qtcodec/host.h"
#include "tests/qtcodec/volumes.h"

namespace {

using namespace quortest;

using ModePanes = DialogTest;

// The slider position of a quantiser.
int32_t At(int32_t q) { return 31 - q; }

// In mode 1 the minimum must stay below the maximum. Equal values move the maximum up by one, 5/5
// to 5/6, except at the top, where 31/31 can only become 30/31.
TEST_F(ModePanes, EnteringTheAbrPaneSeparatesEqualQuantisers) {
  const struct {
    uint32_t rateControlMode;
    int32_t minQP, maxQP, wantMin, wantMax;
  } cases[] = {
      {1, 5, 5, 5, 6}, {1, 31, 31, 30, 31}, {1, 1, 1, 1, 2}, {1, 4, 9, 4, 9},
      {4, 5, 5, 5, 5}, {4, 31, 31, 31, 31},  // short period: equal quantisers stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minQP << "/" << c.maxQP << " mode " << c.rateControlMode);
    prefs.rateControlMode = c.rateControlMode;
    prefs.minQP = c.minQP;
    prefs.maxQP = c.maxQP;
    // Sliders run against the quantiser, so a minimum of 5 stands at position 26 while its label
    // still reads 5.
    Check([&](DialogRef d) {
      EXPECT_EQ(Value(d, 11), At(c.wantMin));
      EXPECT_EQ(Value(d, 15), At(c.wantMax));
      EXPECT_EQ(Text(d, 13), std::to_string(c.wantMin));
      EXPECT_EQ(Text(d, 17), std::to_string(c.wantMax));
    });
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    // No control was touched, so the separated pair reaches the record just by opening the pane
    // and pressing OK.
    EXPECT_EQ(prefs.minQP, c.wantMin);
    EXPECT_EQ(prefs.maxQP, c.wantMax);
  }
}

// A slider move of the range panes and what it leaves: the labels seen
// while the drag is still held (the last position's), and the record after
// the hit.
struct RangeCase {
  const char* what;
  uint32_t rateControlMode;
  int32_t minQP, maxQP;
  // Item 11 is the minimum's slider, with its label in item 13; item 15 is the maximum's, with its
  // label in item 17.
  DialogItemIndex slider;
  bool page;  // a page click: no tracking
  // Quantisers passed through in order, not slider positions. A page click uses only the last.
  std::vector<int32_t> quantisers;
  int32_t wantMin, wantMax;
};

// Plays one case from default settings, so no case depends on the one before. Everything up to
// RunSettings is only queued; the lambda may hold c by reference because the run ends before this
// function returns.
void PlayRange(DialogTest& t, const RangeCase& c) {
  SCOPED_TRACE(c.what);
  t.prefs = DefaultSettings();
  t.prefs.rateControlMode = c.rateControlMode;
  t.prefs.minQP = c.minQP;
  t.prefs.maxQP = c.maxQP;
  std::vector<int32_t> positions;
  for (int32_t q : c.quantisers) positions.push_back(At(q));
  // A drag calls the slider's action procedure at each position, while a page click goes straight
  // to its end position.
  if (c.page)
    Dialog_QueuePage(c.slider, positions.back());
  else
    Dialog_QueueDrag(c.slider, positions);
  Check([&](DialogRef d) {
    EXPECT_EQ(Text(d, 13), std::to_string(c.wantMin));
    EXPECT_EQ(Text(d, 17), std::to_string(c.wantMax));
    EXPECT_EQ(Value(d, 11), At(c.wantMin));
    EXPECT_EQ(Value(d, 15), At(c.wantMax));
  });
  OK();
  EXPECT_EQ(t.RunSettings(), noErr);
  EXPECT_EQ(t.prefs.minQP, c.wantMin);
  EXPECT_EQ(t.prefs.maxQP, c.wantMax);
  EXPECT_TRUE(Valid(t.prefs)) << "never the defaults at the next copy";
}

// The slider being moved keeps its value and the other one gives way: to one step apart in mode 1,
// to the same value in mode 4. A push is not undone: dragging the minimum to 25 moves the maximum
// from 20 to 26, and going back to 3 leaves it there. At the end of the scale the moved slider
// yields instead, so a minimum of 31 settles at 30/31.
TEST_F(ModePanes, DraggingARangeSliderPushesTheOther) {
  const RangeCase cases[] = {
      {"ABR minimum to 20 against 20", 1, 2, 20, 11, false, {20}, 20, 21},
      {"ABR minimum to 31", 1, 2, 20, 11, false, {10, 25, 31}, 30, 31},
      {"ABR maximum to 1", 1, 5, 20, 15, false, {1}, 1, 2},
      {"ABR minimum below the maximum pushes nothing", 1, 2, 20, 11, false, {18}, 18, 20},
      {"ABR minimum pushed, then back", 1, 2, 20, 11, false, {25, 3}, 3, 26},
      {"short period: the minimum drags the maximum along", 4, 2, 10, 11, false, {12, 15}, 15, 15},
      {"short period: the maximum drags the minimum along", 4, 8, 10, 15, false, {6}, 6, 6},
      {"short period: equal is allowed", 4, 2, 10, 11, false, {10}, 10, 10},
  };
  for (const auto& c : cases) PlayRange(*this, c);
}

// The results follow the same rule as a drag: a maximum paged to 4 under a minimum of 9 gives 3/4
// in mode 1, and equal values are enough in mode 4.
TEST_F(ModePanes, PageClicksThatCrossLeaveAValidRange) {
  // The action procedure returns at once for a page click, so the hit keeps
  // the range instead.
  const RangeCase cases[] = {
      {"ABR minimum paged to 31", 1, 2, 22, 11, true, {31}, 30, 31},
      {"ABR minimum paged onto the maximum", 1, 2, 22, 11, true, {22}, 22, 23},
      {"ABR minimum paged past the maximum", 1, 2, 22, 11, true, {26}, 26, 27},
      {"ABR maximum paged to 1", 1, 5, 22, 15, true, {1}, 1, 2},
      {"ABR maximum paged below the minimum", 1, 9, 22, 15, true, {4}, 3, 4},
      {"short period minimum paged past the maximum", 4, 2, 10, 11, true, {14}, 14, 14},
      {"short period maximum paged below the minimum", 4, 8, 10, 15, true, {3}, 3, 3},
  };
  for (const auto& c : cases) PlayRange(*this, c);
}

// In mode 0 item 15 sets the single quantiser, item 17 shows it and item 18 gives a percentage.
// The percentage is not proportional to the slider: quantiser 20 stands at position 11 of the
// scale, yet reads 14%.
TEST_F(ModePanes, TheCQSliderAndItsLabels) {
  prefs.rateControlMode = 0;
  prefs.fixedQP = 3;
  Check([](DialogRef d) {
    EXPECT_EQ(Text(d, 17), "3");
    EXPECT_EQ(Text(d, 18), "= 95%");
  });
  Dialog_QueueDrag(15, {At(2), At(20)});
  Check([](DialogRef d) { EXPECT_EQ(Text(d, 18), "= 14%"); });
  // A page click has no tracking, so both labels have to be brought up to date by the hit itself.
  Dialog_QueuePage(15, At(31));
  Check([](DialogRef d) {
    EXPECT_EQ(Text(d, 17), "31");
    EXPECT_EQ(Text(d, 18), "= 0%");
  });
  OK();
  EXPECT_EQ(RunSettings(), noErr);
  EXPECT_EQ(prefs.fixedQP, 31);
  EXPECT_EQ(prefs.rateControlMode, 0u);
}

TEST_F(ModePanes, TheSuppressionSlider) {
  // One slider step is 5%, so position 3 stores 0.15. Positions below 2 count as 2, which keeps
  // the weight at 0.1 or more.
  const struct {
    const char* what;
    bool page;
    std::vector<int32_t> positions;
    int32_t rest;           // where the slider rests after the hit's refresh
    const char* label;
    float weight;
  } cases[] = {
      {"dragged below 2", false, {5, 1, 0}, 2, "10%", 0.1f},
      {"dragged to 20", false, {20}, 20, "100%", 1.0f},
      {"dragged to 3", false, {3}, 3, "15%", 0.15f},
      {"paged to 0", true, {0}, 2, "10%", 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefs = DefaultSettings();
    prefs.rateControlMode = 3;
    Check([](DialogRef d) {
      EXPECT_EQ(Value(d, 17), 4) << "a weight of 0.2";
      EXPECT_EQ(Text(d, 18), "20%");
    });
    if (c.page)
      Dialog_QueuePage(17, c.positions[0]);
    else
      Dialog_QueueDrag(17, c.positions);
    Check([&](DialogRef d) {
      EXPECT_EQ(Value(d, 17), c.rest);
      EXPECT_EQ(Text(d, 18), c.label);
    });
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    // Compared exactly, so the stored weight must be the very float that the literal gives.
    EXPECT_EQ(prefs.secondPassWeight, c.weight);
  }
}

// Follows one dialog through a chain of states, so the order of the steps matters. A parameter of
// 0 greys only the slider, while the second choice of item 11 greys the field as well.
TEST_F(ModePanes, GreyingOfTheSecondPassParameterAndFreeQuantiser) {
  prefs.rateControlMode = 3;
  prefs.secondPassParam = 5;
  auto expectActive = [](bool field, bool slider) {
    Check([=](DialogRef d) {
      EXPECT_EQ(Active(d, 15), field);
      EXPECT_EQ(Active(d, 17), slider);
    });
  };
  expectActive(true, true);
  Dialog_QueueKeys(15, "0", DialogSelection{0, kSelectAll});
  expectActive(true, false);
  Dialog_QueueKeys(15, "5");  // over the selected "0"
  expectActive(true, true);
  // Deletes the 5 just typed. The emptied field counts as 0, so the slider greys again.
  Dialog_QueueKeys(15, "\b");
  expectActive(true, false);
  Dialog_QueueClick(11, 2);
  expectActive(false, false);
  // If this key were taken, the parameter stored at the end would be 7 instead of 0.
  Dialog_QueueKeys(15, "7");  // a greyed field takes no key
  Dialog_QueueClick(11, 1);
  expectActive(true, true);  // whatever the parameter
  // The control has two choices, so a forced 5 must leave it on the first.
  Dialog_QueueForce(11, 5);
  Check([](DialogRef d) { EXPECT_EQ(Value(d, 11), 1); });
  Dialog_QueueClick(11, 2);
  OK();
  EXPECT_EQ(RunSettings(), noErr);
  EXPECT_EQ(prefs.secondPassParam, 0);
  // The record counts from 0 and the control from 1, so choice 2 is stored as 1.
  EXPECT_EQ(prefs.secondPassFreeQP, 1);
  EXPECT_TRUE(Dialog_Beeps().empty());
}

TEST_F(ModePanes, ThePaneOfAFreeQuantiserOpensGreyed) {
  prefs.rateControlMode = 3;
  prefs.secondPassFreeQP = 1;
  // The greying has to be worked out when the pane opens, not only when item 11 is clicked.
  Check([](DialogRef d) {
    EXPECT_EQ(Value(d, 11), 2);
    EXPECT_FALSE(Active(d, 15));
    EXPECT_FALSE(Active(d, 17));
  });
  Dialog_QueueClick(12);  // the chooser, cancelled
  OK();
  EXPECT_EQ(RunSettings(), noErr);
}

TEST_F(ModePanes, APopupValueOutsideOneToSixKeepsTheModeItem) {
  for (int32_t value : {0, 7, -3}) {
    prefs.rateControlMode = 2;
    // The click below flips the flag, so a flag that is clear now means the box must read 1
    // afterwards. The second click flips it back, which is why the flags are expected unchanged at
    // the end.
    const bool fast = (prefs.flags & 0x2000) == 0;  // after the first click
    Dialog_QueueClick(12);
    Dialog_QueueForce(9, value);
    Check([=](DialogRef d) {
      // Mode 2 is popup value 5 and pane 202. The refused value must leave both in place and keep
      // the box change already made.
      EXPECT_EQ(Value(d, 9), 5);
      EXPECT_EQ(ShownPane(d), 202);
      EXPECT_EQ(Value(d, 12), fast ? 1 : 0) << "rebuilt from the record";
    });
    Dialog_QueueClick(12);
    OK();
    const uint32_t flags = prefs.flags;
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(prefs.flags, flags);
    EXPECT_EQ(prefs.rateControlMode, 2u);
  }
}

TEST_F(ModePanes, TheLogChoosers) {
  const std::string logs = SecondVolume().folder + "/Logs";
  std::filesystem::create_directories(logs);
  const FSSpec first = SpecOf(SecondVolume().vRefNum, {"Logs", "first pass.log"});
  const FSSpec second = SpecOf(SecondVolume().vRefNum, {"Logs", "second.log"});
  // Mode 2 has its button in item 15 and its path in item 17; mode 3 uses items 12 and 24. The
  // cancelled cases click the path text itself, which opens the chooser too.
  const struct {
    uint32_t rateControlMode;
    DialogItemIndex item;
    const FSSpec* chosen;  // null: cancelled
    // The record keeps a chosen file as a colon-separated path that starts with the volume's name,
    // while the dialog shows the POSIX form.
    std::string stored, shown;
  } cases[] = {
      {2, 15, &first, "Second Disk:Logs:first pass.log", logs + "/first pass.log"},
      {2, 17, nullptr, "/tmp/kept.log", "/tmp/kept.log"},
      {3, 12, &second, "Second Disk:Logs:second.log", logs + "/second.log"},
      {3, 24, nullptr, "/tmp/kept.log", "/tmp/kept.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    prefs.rateControlMode = c.rateControlMode;
    // Put back for each case, so a cancelled chooser has a known path to keep.
    std::strcpy(prefs.passLogPath, "/tmp/kept.log");
    const DialogItemIndex path = c.rateControlMode == 2 ? 17 : 24;
    Check([&](DialogRef d) { EXPECT_EQ(Text(d, path), "/tmp/kept.log") << "a POSIX path is shown as it is"; });
    if (c.chosen)
      Nav_QueueChoice(*c.chosen);
    else
      Nav_QueueCancel();
    Dialog_QueueClick(c.item);
    Check([&](DialogRef d) { EXPECT_EQ(Text(d, path), c.shown); });
    OK();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_STREQ(prefs.passLogPath, c.stored.c_str());
  }
  const auto shown = Nav_DialogsShown();
  // Four dialogs for four clicks. Without this count a click that opened nothing would look the
  // same as a cancel.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].kind, NavDialogKind::kPutFile);
  EXPECT_EQ(shown[0].savedFileName, "quor2pass.log");
  // With this flag clear, the save dialog still asks before an existing log is replaced.
  EXPECT_EQ(shown[0].flags & kNavDontConfirmReplacement, 0u);
  // Mode 3 reads a log that an earlier pass wrote, so its chooser picks an existing file instead
  // of naming a new one.
  EXPECT_EQ(shown[2].kind, NavDialogKind::kChooseFile);
  std::filesystem::remove_all(logs);
}

TEST_F(ModePanes, TheDefaultLogPathIsShownInItsPosixForm) {
  // No path is set here, so the text shown comes from the record's initial one.
  prefs.rateControlMode = 2;
  Check([](DialogRef d) { EXPECT_EQ(Text(d, 17), DefaultLogPath()); });
  OK();
  EXPECT_EQ(RunSettings(), noErr);
}

}  // namespace
