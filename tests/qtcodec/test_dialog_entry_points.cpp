// Entry points of the settings dialog that nothing in the component calls,
// each on the dialog's own resources: the pane steps, the refresh and hit
// handling of single tabs and panes, the kbit/s slider and the QP filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/internetconfig.h"
#include "platform/navigation.h"
#include "platform/resources.h"
#include "tests/qtcodec/dialog_host.h"

namespace {

using namespace quortest;

// Builds the settings dialog straight from its resource without running it, and points state at
// the fixture's own prefs. A handler given &state.modeItem or &prefs therefore works on the record
// that the expectations read.
struct EntryPoints : DialogTest {
  DialogRef d = nullptr;
  SettingDialogState state{};
  void SetUp() override {
    DialogTest::SetUp();
    // GetNewDialog looks up the template starting from the current resource file, so the dialog's
    // file is made current first.
    UseResFile(resFile);
    d = GetNewDialog(kSettingsDialogID, nullptr, kFirstWindowOfClass);
    ASSERT_NE(d, nullptr);
    state.prefs = &prefs;
  }
  void TearDown() override {
    DisposeDialog(d);
    DialogTest::TearDown();
  }
  // modeItem is set before the switch because SwitchToTab is handed the state that holds it. The
  // tests show panes 1, 2, 3, 5 and 6; 4 is the separator.
  void ShowMode(int32_t modeItem) {
    state.modeItem = modeItem;
    SwitchToTab(d, 1, &state);
  }
};

// Follows the item count through each step: 8 after the trim, 9 with the pop-up, 18 once pane 201
// puts nine items after item 9, and 29 once the advanced list puts 21 after item 8. That step has
// to drop the pop-up and pane 201 first, or the count would go on from 18.
TEST_F(EntryPoints, PaneSteps) {
  TrimDialogToItem(d, 8);
  EXPECT_EQ(CountDITL(d), 8) << "nothing after item 8 to remove";
  EXPECT_EQ(AddDitlToItem(d, kModeTabListID, 8), noErr);
  ASSERT_EQ(CountDITL(d), 9);
  const Rect tabs = Dialog_ItemRect(Item(d, 8)), popup = Dialog_ItemRect(Item(d, 9));
  EXPECT_EQ(popup.top, tabs.top + 36) << "placed relative to item 8";
  EXPECT_EQ(popup.left, tabs.left + 20);
  EXPECT_EQ(SetDialogPane(d, 201, 9), noErr);
  EXPECT_EQ(CountDITL(d), 18);
  EXPECT_EQ(SetDialogPane(d, kAdvancedTabListID, 8), noErr);
  EXPECT_EQ(CountDITL(d), 29);
  TrimDialogToItem(d, 3);
  EXPECT_EQ(CountDITL(d), 3);
  // There is no list 299; the failed call must leave the three items as they were.
  EXPECT_EQ(AddDitlToItem(d, 299, 3), resNotFound);
  EXPECT_EQ(CountDITL(d), 3);
}

TEST_F(EntryPoints, UpdateTabModeRefreshesThePaneOfTheModeItem) {
  ShowMode(1);
  prefs.fixedQP = 9;
  UpdateTabMode(d, &state.modeItem, &prefs);
  EXPECT_EQ(Text(d, 17), "9");
  // The QP sliders run backwards: the position is 31 less the QP, so QP 9 stands at 22.
  EXPECT_EQ(Value(d, 15), 22);
  prefs.fixedQP = 4;
  state.modeItem = 4;  // the separator: no pane
  UpdateTabMode(d, &state.modeItem, &prefs);
  // The record says 4 by now, so the old 9 shows that nothing was refreshed.
  EXPECT_EQ(Text(d, 17), "9");
}

TEST_F(EntryPoints, HandleTabExperimental) {
  SwitchToTab(d, 3, &state);
  const uint32_t flags = prefs.flags;
  // Items 11, 13, 15 and 16 flip one flag bit each, while 12 and 14 return 1 and leave the flags
  // alone. Item 10 returns 0 silently; 9, 17 and 40 return 0 with one beep.
  const struct {
    DialogItemIndex item;
    int32_t result;
    uint32_t toggled;
    size_t beeps;
  } cases[] = {{11, 1, 0x4, 0},  {12, 1, 0, 0},     {13, 1, 0x10, 0}, {14, 1, 0, 0}, {15, 1, 0x40, 0},
               {16, 1, 0x200, 0}, {10, 0, 0, 0},    {9, 0, 0, 1},     {17, 0, 0, 1}, {40, 0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Beeps and flags start afresh for each row, so a toggle or beep of one row cannot count in
    // the next.
    Dialog_Reset();
    prefs.flags = flags;
    // The handler counts from the tab control, item 8: item 11 arrives as 3.
    EXPECT_EQ(HandleTabExperimental(d, c.item - 8, &prefs), c.result);
    EXPECT_EQ(prefs.flags, flags ^ c.toggled);
    EXPECT_EQ(Dialog_Beeps().size(), c.beeps);
  }
  ASSERT_EQ(IC_Calls().size(), 3u) << "item 10 opened the web page";
  EXPECT_EQ(IC_Calls()[1].url, QUOR_WEB_PAGE);
}

TEST_F(EntryPoints, HandleModeCQABRAndDP1PTakeTheItemLessNine) {
  ShowMode(1);
  SetControl32BitValue(Item(d, 15), 31 - 13);
  // The pane handlers count from the pop-up, item 9, so item 15 arrives as 6. The slider stands at
  // 18, which is QP 13.
  EXPECT_EQ(HandleModeCQ(d, &state.modeItem, 15 - 9, &prefs), 1);
  EXPECT_EQ(prefs.fixedQP, 13);
  EXPECT_EQ(HandleModeCQ(d, &state.modeItem, 17 - 9, &prefs), 0);

  prefs.minQP = 2;
  prefs.maxQP = 22;
  ShowMode(2);
  // Position 6 is QP 25, above the stored maximum of 22. This pane keeps the maximum at least one
  // above the minimum, so the hit pushes it to 26.
  SetControl32BitValue(Item(d, 11), 31 - 25);
  EXPECT_EQ(HandleModeABR(d, &state.modeItem, 11 - 9, &prefs), 1);
  EXPECT_EQ(prefs.minQP, 25);
  EXPECT_EQ(prefs.maxQP, 26) << "the range is kept at the hit";
  EXPECT_EQ(HandleModeABR(d, &state.modeItem, 13 - 9, &prefs), 0);

  ShowMode(5);
  const uint32_t flags = prefs.flags;
  EXPECT_EQ(HandleModeDP1P(d, &state.modeItem, 12 - 9, &prefs), 1);
  EXPECT_EQ(prefs.flags, flags ^ 0x2000);
  const std::string path = prefs.passLogPath;
  // The hit on item 15 asks for a file. The queued cancel must leave the path alone, yet the hit
  // still returns 1.
  Nav_QueueCancel();
  EXPECT_EQ(HandleModeDP1P(d, &state.modeItem, 15 - 9, &prefs), 1);
  EXPECT_EQ(prefs.passLogPath, path);
  EXPECT_EQ(HandleModeDP1P(d, &state.modeItem, 14 - 9, &prefs), 0);
}

// The action procedures on their own, as ModalDialog calls them while the
// indicator is held: no hit has yet written the slider's own field.
TEST_F(EntryPoints, RangeSliderActionWhileTheIndicatorIsHeld) {
  // Mode 2 keeps the two QPs at least one apart, and mode 3 lets them meet. With 2 to 20 stored
  // and the minimum held at 20, mode 2 shows 20 and 21; held at 31 it has no room above, so it
  // shows 30 and 31. In mode 3 a minimum held at 10 against a maximum of 10 stays there.
  const struct {
    const char* what;
    int32_t modeItem, minQP, maxQP;
    DialogItemIndex slider;
    int32_t q;  // where the slider is held
    int32_t shownMin, shownMax;  // labels and sliders
    // What the record holds during the drag: a pushed partner is stored at once, while the held
    // slider's field keeps its old value. Holding the maximum at 1 stores minimum 1 and leaves the
    // maximum at 20.
    int32_t storedMin, storedMax;
  } cases[] = {
      {"ABR minimum onto the maximum", 2, 2, 20, 11, 20, 20, 21, 2, 21},
      {"ABR minimum to 31", 2, 2, 20, 11, 31, 30, 31, 2, 31},
      {"ABR maximum to 1", 2, 5, 20, 15, 1, 1, 2, 1, 20},
      {"ABR minimum below the maximum", 2, 2, 20, 11, 18, 18, 20, 2, 20},
      {"ABR maximum above the minimum", 2, 5, 20, 15, 7, 5, 7, 5, 20},
      {"short period: minimum past the maximum", 3, 2, 10, 11, 15, 15, 15, 2, 15},
      {"short period: maximum below the minimum", 3, 8, 10, 15, 6, 6, 6, 6, 10},
      {"short period: minimum onto the maximum", 3, 2, 10, 11, 10, 10, 10, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefs.minQP = c.minQP;
    prefs.maxQP = c.maxQP;
    ShowMode(c.modeItem);
    // Labels and sliders are filled from the row's own record first, so no row starts from what
    // the one before it showed.
    UpdateTabMode(d, &state.modeItem, &prefs);
    ControlRef slider = Item(d, c.slider);
    SetControl32BitValue(slider, 31 - c.q);
    ABRSliderActionProc(slider, kControlIndicatorPart);
    EXPECT_EQ(Text(d, 13), std::to_string(c.shownMin));
    EXPECT_EQ(Text(d, 17), std::to_string(c.shownMax));
    EXPECT_EQ(Value(d, 11), 31 - c.shownMin);
    EXPECT_EQ(Value(d, 15), 31 - c.shownMax);
    EXPECT_EQ(Text(d, 14), "= " + std::to_string(qp_to_quality_table[c.shownMin]) + "%");
    EXPECT_EQ(Text(d, 18), "= " + std::to_string(qp_to_quality_table[c.shownMax]) + "%");
    EXPECT_EQ(prefs.minQP, c.storedMin) << "the held slider's own field waits for the hit";
    EXPECT_EQ(prefs.maxQP, c.storedMax);
  }
  // A page part returns at once, however far the slider went.
  prefs.minQP = 2;
  prefs.maxQP = 20;
  ShowMode(2);
  UpdateTabMode(d, &state.modeItem, &prefs);
  // QP 25 lies past the maximum, so the indicator part would show 25 and 26 here and store the new
  // maximum.
  SetControl32BitValue(Item(d, 11), 31 - 25);
  ABRSliderActionProc(Item(d, 11), kControlPageUpPart);
  EXPECT_EQ(Text(d, 13), "2");
  EXPECT_EQ(Text(d, 17), "20");
  EXPECT_EQ(Value(d, 15), 31 - 20);
  EXPECT_EQ(prefs.maxQP, 20);
}

TEST_F(EntryPoints, LabelActionsWhileTheIndicatorIsHeld) {
  ShowMode(1);
  UpdateTabMode(d, &state.modeItem, &prefs);
  SetControl32BitValue(Item(d, 15), 31 - 2);
  QPSliderActionProc(Item(d, 15), kControlPageDownPart);
  // The label keeps the stored QP although the slider already stands at QP 2.
  EXPECT_EQ(Text(d, 17), std::to_string(prefs.fixedQP));
  QPSliderActionProc(Item(d, 15), kControlIndicatorPart);
  EXPECT_EQ(Text(d, 17), "2");
  EXPECT_EQ(Text(d, 18), "= 100%");

  ShowMode(6);
  UpdateTabMode(d, &state.modeItem, &prefs);
  ControlRef weight = Item(d, 17);
  // One step is worth 5 percent and the action holds the slider at 2 or above, so position 1
  // becomes 2 and reads 10%, while 13 reads 65%.
  SetControl32BitValue(weight, 1);
  SuppressSliderActionProc(weight, kControlPageUpPart);
  EXPECT_EQ(Value(d, 17), 1) << "a page part does nothing";
  SuppressSliderActionProc(weight, kControlIndicatorPart);
  EXPECT_EQ(Value(d, 17), 2);
  EXPECT_EQ(Text(d, 18), "10%");
  SetControl32BitValue(weight, 13);
  SuppressSliderActionProc(weight, kControlIndicatorPart);
  EXPECT_EQ(Text(d, 18), "65%");
  EXPECT_EQ(prefs.secondPassWeight, 0.2f) << "stored by the hit only";

  SwitchToTab(d, 2, &state);
  ControlRef preset = Item(d, 25);
  for (int32_t v = 0; v <= 4; ++v) {
    SetControl32BitValue(preset, v);
    QualitySliderActionProc(preset, kControlIndicatorPart);
    // The preset slider is not reversed: its position indexes the name table directly.
    EXPECT_EQ(Text(d, 26), quality_level_table[v]);
  }
}

TEST_F(EntryPoints, KbpsSliderActionProcWritesTheFieldItNames) {
  const int16_t controls = OpenResFilePath(QUOR_QTCODEC_FIXTURES "/controls.rsrc");
  ASSERT_GT(controls, 0);
  DialogRef c = GetNewDialog(500, nullptr, kFirstWindowOfClass);
  ASSERT_NE(c, nullptr);
  ControlRef slider = Item(c, 11), field = Item(c, 12);
  // The reference holds the address of the local variable field, not the control itself, so the
  // variable has to outlive the calls to the action.
  SetControlReference(slider, reinterpret_cast<SRefCon>(&field));
  SetControl32BitValue(slider, 384);
  KbpsSliderActionProc(slider, kControlPageUpPart);
  EXPECT_EQ(Dialog_Text(field), "") << "only while the indicator is dragged";
  // Taken after the page part, so the one extra draw belongs to the indicator call.
  const long drawn = Dialog_DrawCount(slider);
  KbpsSliderActionProc(slider, kControlIndicatorPart);
  EXPECT_EQ(Dialog_Text(field), "384");
  EXPECT_EQ(Dialog_Selection(field).selStart, 0);
  EXPECT_EQ(Dialog_Selection(field).selEnd, 3);
  EXPECT_EQ(Dialog_DrawCount(slider), drawn + 1);
  DisposeDialog(c);
  CloseResFile(controls);
}

TEST_F(EntryPoints, TheKeyFilters) {
  SwitchToTab(d, 2, &state);
  ControlRef field = Item(d, 10);
  // In these rows QPFilter passes a digit when the text with that digit added reads 1 to 22: "2"
  // then '2' passes, "2" then '3' or a leading '0' does not. NumericFilter takes the digits
  // whatever the text. Both pass backspace and the arrow codes 0x1c and 0x1f, and both block tab,
  // return, minus, the letter and 0x7f.
  const struct {
    const char* text;
    char key;
    bool qpPasses, numericPasses;
  } cases[] = {
      {"", '1', true, true},  {"", '9', true, true},   {"", '0', false, true},  {"1", '0', true, true},
      {"1", '9', true, true}, {"2", '0', true, true},  {"2", '2', true, true},  {"2", '3', false, true},
      {"3", '1', false, true}, {"12", '1', false, true}, {"", '\b', true, true}, {"22", '\x1c', true, true},
      {"", '\x1f', true, true}, {"", '\t', false, false}, {"", '\r', false, false}, {"", '-', false, false},
      {"", 'a', false, false}, {"", '\x7f', false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" + " << int(c.key));
    Str255 s;
    PascalOf(c.text, s);
    // QPFilter judges the key against the text already in the field, so the text is set before the
    // filters run.
    SetDialogItemText(field, s);
    for (bool qp : {true, false}) {
      Dialog_Reset();
      int16_t keyCode = 0, charCode = c.key;
      EventModifiers modifiers = 0;
      const ControlKeyFilterResult r = qp ? QPFilter(field, &keyCode, &charCode, &modifiers)
                                          : NumericFilter(field, &keyCode, &charCode, &modifiers);
      const bool passes = qp ? c.qpPasses : c.numericPasses;
      EXPECT_EQ(r, passes ? kControlKeyFilterPassKey : kControlKeyFilterBlockKey) << (qp ? "QPFilter" : "NumericFilter");
      EXPECT_EQ(Dialog_Beeps(), passes ? std::vector<int16_t>{} : std::vector<int16_t>{10});
    }
  }
}

}  // namespace
