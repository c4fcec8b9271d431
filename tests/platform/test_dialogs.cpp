/*
 * Exercises the dialog layer by playing scripts of queued user actions. The fixture opens a
 * resource file and builds dialog 1000 from it; a test queues clicks, drags and keys, and each
 * ModalDialog call plays steps until one produces an item hit. Values, texts, beeps and drawing
 * events are then read back through the Dialog_ inspection calls. The script and the records are
 * global, so they are reset around each fixture test, and teardown checks that no dialog, step or
 * procedure pointer is left over. The last tests need no dialog and cover number strings,
 * procedure counting and the internet configuration calls.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/corefoundation.h"
#include "platform/dialogs.h"
#include "platform/internetconfig.h"
#include "platform/resources.h"

namespace {

// Turns a Pascal string, whose first byte is its length, into a std::string.
std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Builds a Pascal string. The text may have at most 255 characters, since the length is one byte
// and the buffer has 255 bytes behind it; no terminator is written.
struct Pascal {
  Str255 s;
  explicit Pascal(const std::string& text) {
    s[0] = uint8_t(text.size());
    std::memcpy(s + 1, text.data(), text.size());
  }
};

struct Dialogs : ::testing::Test {
  int16_t file = -1;
  // The balance of procedure pointers made and not yet disposed of, taken before the test runs.
  // TearDown expects the same balance, so a test must dispose of what it makes.
  long upps = Dialog_UPPsMade() - Dialog_UPPsDisposed();
  DialogRef d = nullptr;
  void SetUp() override {
    Dialog_Reset();
    file = OpenResFilePath(QUOR_PLATFORM_FIXTURES "/dialogs.rsrc");
    ASSERT_GT(file, 0);
    d = GetNewDialog(1000, nullptr, kFirstWindowOfClass);
    ASSERT_NE(d, nullptr);
  }
  // The dialog goes first so that the counts below show leftovers of the test itself. A script
  // step that no ModalDialog call consumed also fails here.
  void TearDown() override {
    DisposeDialog(d);
    EXPECT_EQ(Dialog_LiveDialogs(), 0);
    EXPECT_EQ(Dialog_PendingSteps(), 0u);
    EXPECT_EQ(Dialog_UPPsMade() - Dialog_UPPsDisposed(), upps);
    CloseResFile(file);
    Dialog_Reset();
  }
  ControlRef Item(DialogItemIndex i) {
    ControlRef c = nullptr;
    EXPECT_EQ(GetDialogItemAsControl(d, i, &c), noErr) << i;
    return c;
  }
  DialogItemIndex Run() {
    // Starts at -1 so that a ModalDialog call that reports no item is noticed.
    DialogItemIndex hit = -1;
    ModalDialog(nullptr, &hit);
    return hit;
  }
};

TEST_F(Dialogs, ADialogIsReadFromItsResources) {
  Str255 title;
  GetWTitle(GetDialogWindow(d), title);
  EXPECT_EQ(P(title), "Test dialog");
  EXPECT_EQ(CountDITL(d), 9);
  EXPECT_EQ(Dialog_ControlKind(Item(4)), kControlKindPopupButton);
  EXPECT_EQ(GetControl32BitValue(Item(4)), 2);
  EXPECT_EQ(GetControl32BitValue(Item(5)), 10) << "an initial value beyond the range is clamped";
  EXPECT_EQ(Dialog_Text(Item(6)), "12");
  EXPECT_FALSE(Dialog_ItemEnabled(Item(7)));
  MenuRef menu = nullptr;
  Size size = 0;
  ASSERT_EQ(GetControlData(Item(4), 0, kControlPopupButtonMenuRefTag, sizeof menu, &menu, &size), noErr);
  EXPECT_EQ(CountMenuItems(menu), 3);
  // Starts as a valid control, so the null check proves that the failed call wrote its result.
  ControlRef none = Item(1);
  EXPECT_EQ(GetDialogItemAsControl(d, 10, &none), errItemNotControl);
  EXPECT_EQ(none, nullptr);
  Rect bounds;
  GetWindowPortBounds(GetDialogWindow(d), &bounds);
  EXPECT_EQ(bounds.bottom, 200);
  EXPECT_EQ(bounds.right, 300);

  EXPECT_EQ(GetNewDialog(1999, nullptr, nullptr), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  EXPECT_EQ(GetNewDialog(1002, nullptr, nullptr), nullptr) << "its item list is missing";
  EXPECT_EQ(GetNewDialog(1003, nullptr, nullptr), nullptr) << "its item list is cut short";
  // The failed attempts above left no half-built dialog behind; the fixture's own is the one
  // counted.
  EXPECT_EQ(Dialog_LiveDialogs(), 1);
}

TEST_F(Dialogs, ItemListsAreShortenedAndAppendedRelativeToAnItem) {
  // A negative method places the new items relative to the item of that number, here item 5.
  EXPECT_EQ(AppendDialogItemList(d, 1001, -5), noErr);
  ASSERT_EQ(CountDITL(d), 11);
  const Rect r = Dialog_ItemRect(Item(11));
  // Each coordinate is the corner of item 5 plus the item's own offset in the list: 90 down and 16
  // across.
  EXPECT_EQ(r.top, 60 + 30);
  EXPECT_EQ(r.left, 10 + 6);
  EXPECT_EQ(Dialog_Text(Item(10)), "added");
  // Takes three items off the end, 11 - 3 = 8. Item 9 goes with them, which is why the method -9
  // is refused below.
  ShortenDITL(d, 3);
  EXPECT_EQ(CountDITL(d), 8);
  EXPECT_EQ(AppendDialogItemList(d, 1999, -5), resNotFound);
  EXPECT_EQ(AppendDialogItemList(d, 1001, -9), paramErr) << "no item 9 any more";
  EXPECT_EQ(AppendDialogItemList(d, 1001, 2), paramErr);
  // List 1003 is cut short. The count checked next shows that a failed append adds no items at
  // all.
  EXPECT_EQ(AppendDialogItemList(d, 1003, -1), mapReadErr);
  EXPECT_EQ(CountDITL(d), 8);
  // Asking for more items than there are empties the list.
  ShortenDITL(d, 100);
  EXPECT_EQ(CountDITL(d), 0);
}

TEST_F(Dialogs, ValuesStayInTheirRange) {
  ControlRef slider = Item(5);
  SetControl32BitValue(slider, -3);
  EXPECT_EQ(GetControl32BitValue(slider), 0);
  SetControlValue(slider, 7);
  // Lowering the maximum pulls the value of 7 down with it.
  SetControl32BitMaximum(slider, 4);
  EXPECT_EQ(GetControlValue(slider), 4);
  // A minimum above the maximum of 4 raises the maximum to 6, and the value follows, so minimum <=
  // value <= maximum still holds.
  SetControl32BitMinimum(slider, 6);
  EXPECT_EQ(GetControl32BitMaximum(slider), 6);
  EXPECT_EQ(GetControl32BitValue(slider), 6);
}

// An action procedure gets no context pointer, so its calls are logged in globals, which the test
// clears before use.
std::vector<ControlPartCode> gParts;
std::vector<int32_t> gValues;
// Logs the value before changing it, so the 9 shows up in gValues even though the slider is moved
// to 8 straight afterwards.
void RecordAction(ControlRef c, ControlPartCode part) {
  gParts.push_back(part);
  gValues.push_back(GetControl32BitValue(c));
  if (GetControl32BitValue(c) == 9) SetControl32BitValue(c, 8);  // an action may move its own slider
}

// Codes below 32 pass as well, since backspace and the arrow keys arrive as such characters. A
// refused key beeps, which the test finds in the recorded beeps.
ControlKeyFilterResult DigitsOnly(ControlRef, int16_t*, int16_t* charCode, EventModifiers*) {
  if ((*charCode >= '0' && *charCode <= '9') || *charCode < 32) return kControlKeyFilterPassKey;
  SysBeep(10);
  return kControlKeyFilterBlockKey;
}

TEST_F(Dialogs, ModalDialogPlaysTheScript) {
  gParts.clear();
  gValues.clear();
  ControlActionUPP action = NewControlActionUPP(RecordAction);
  SetControlAction(Item(5), action);
  ControlKeyFilterUPP filter = NewControlKeyFilterUPP(DigitsOnly);
  // The data is the procedure pointer itself, so its address and size are passed.
  ASSERT_EQ(SetControlData(Item(6), 0, kControlEditTextKeyFilterTag, sizeof filter, &filter), noErr);
  std::vector<int32_t> seen;
  Dialog_QueueClick(3);
  // The second argument is the value the pop-up menu takes.
  Dialog_QueueClick(4, 3);
  // The action runs at each of the three positions. 20 lies beyond the maximum and arrives as 10,
  // so the values logged are 2, 9 and 10.
  Dialog_QueueDrag(5, {2, 9, 20});
  Dialog_QueuePage(5, 1);
  // The literal is split because a hex escape takes in every hex digit that follows: "\x0845"
  // would be read as one escape. The selection is set before the first key is typed.
  Dialog_QueueKeys(6, "3x\x08""45\x1c""6", DialogSelection{0, 1});
  Dialog_QueueForce(8, 7);
  Dialog_QueueClick(9);  // disabled: nothing
  // A check runs between the steps and gives no hit, so it has no entry in the expected items.
  Dialog_QueueCheck([&](DialogRef front) { seen.push_back(front == d); });
  Dialog_QueueClick(1);
  // A whole drag is one hit, while each of the seven keys is one, the refused x included.
  const DialogItemIndex expected[] = {3, 4, 5, 5, 6, 6, 6, 6, 6, 6, 6, 8, 1};
  for (DialogItemIndex e : expected) EXPECT_EQ(Run(), e);
  EXPECT_EQ(GetControl32BitValue(Item(3)), 1) << "check boxes are not toggled";
  EXPECT_EQ(GetControl32BitValue(Item(4)), 3);
  EXPECT_EQ(gParts, (std::vector<ControlPartCode>{129, 129, 129, kControlPageUpPart}));
  EXPECT_EQ(gValues, (std::vector<int32_t>{2, 9, 10, 1}));
  EXPECT_EQ(GetControl32BitValue(Item(5)), 1);
  // "12" with "1" selected: 3 replaces it, x is refused, backspace takes the
  // 3, 4 and 5 go in, the caret moves left and 6 goes before the 5.
  EXPECT_EQ(Dialog_Text(Item(6)), "4652");
  // The caret stands right behind the 6, the last character typed.
  EXPECT_EQ(Dialog_Selection(Item(6)).selStart, 2);
  EXPECT_EQ(Dialog_Beeps(), (std::vector<int16_t>{10}));
  EXPECT_EQ(GetControl32BitValue(Item(8)), 7) << "a forced value lies outside the range";
  EXPECT_EQ(seen, (std::vector<int32_t>{1}));
  EXPECT_EQ(Dialog_Overruns(), 0);
  EXPECT_TRUE(Dialog_ScriptErrors().empty());
  // Needed before TearDown, which compares the balance of procedure pointers.
  DisposeControlActionUPP(action);
  DisposeControlKeyFilterUPP(filter);
}

TEST_F(Dialogs, ScriptFaultsAreRecordedAndAnEmptyScriptCancels) {
  DeactivateControl(Item(3));
  Dialog_QueueClick(3);      // inactive: no hit
  Dialog_QueueClick(40);     // no such item
  Dialog_QueueClick(4);      // a pop-up needs a value
  Dialog_QueueClick(4, 9);   // outside its range
  Dialog_QueueDrag(6, {1});  // not a slider
  Dialog_QueueKeys(5, "1");  // not a field
  // None of the six steps gives a hit, so this one call runs through the whole script and finds it
  // empty.
  EXPECT_EQ(Run(), 1) << "no cancel item: the default item, or 1";
  // Six steps but five faults: the click on the inactive item is merely ignored.
  EXPECT_EQ(Dialog_ScriptErrors().size(), 5u);
  SetDialogDefaultItem(d, 1);
  SetDialogCancelItem(d, 2);
  EXPECT_EQ(Run(), 2);
  // Each of the two Run calls ran out of script once.
  EXPECT_EQ(Dialog_Overruns(), 2);
  EXPECT_EQ(Dialog_CancelItem(d), 2);
}

TEST_F(Dialogs, ControlDataByTag) {
  ControlRef field = Item(6);
  std::string longText(300, 'x');
  // 300 characters are more than a Pascal string could hold, so this tag is not bound by that
  // limit.
  ASSERT_EQ(SetControlData(field, 0, kControlEditTextTextTag, Size(longText.size()), longText.data()), noErr);
  char buffer[255];
  Size actual = 0;
  EXPECT_EQ(GetControlData(field, 0, kControlEditTextTextTag, sizeof buffer, buffer, &actual), noErr);
  // The actual size is that of the whole text, not the 255 bytes that fit the buffer.
  EXPECT_EQ(actual, 300);
  ControlEditTextSelectionRec sel{2, 500};
  EXPECT_EQ(SetControlData(field, 0, kControlEditTextSelectionTag, 3, &sel), errDataSizeMismatch);
  EXPECT_EQ(SetControlData(field, 0, kControlEditTextSelectionTag, sizeof sel, &sel), noErr);
  EXPECT_EQ(Dialog_Selection(field).selEnd, 300) << "cut to the text";
  Pascal shorter("abc");
  // The selection was 2 to 300; with three characters left it becomes 2 to 3.
  SetDialogItemText(field, shorter.s);
  EXPECT_EQ(Dialog_Selection(field).selStart, 2) << "a new text keeps the selection, cut to it";
  EXPECT_EQ(Dialog_Selection(field).selEnd, 3);
  EXPECT_EQ(GetControlData(Item(5), 0, kControlEditTextTextTag, sizeof buffer, buffer, &actual), errDataNotSupported);
  EXPECT_EQ(GetControlData(nullptr, 0, kControlEditTextTextTag, sizeof buffer, buffer, &actual), paramErr);

  CFStringRef s = nullptr;
  // The string handed out belongs to the caller, who releases it below.
  ASSERT_EQ(GetControlData(field, 0, kControlEditTextCFStringTag, sizeof s, &s, &actual), noErr);
  char text[8];
  ASSERT_TRUE(CFStringGetCString(s, text, sizeof text, kCFStringEncodingMacRoman));
  EXPECT_STREQ(text, "abc");
  CFRelease(s);
  s = CFStringCreateWithCString(kCFAllocatorDefault, "from cf", kCFStringEncodingUTF8);
  EXPECT_EQ(SetControlData(Item(7), 0, kControlStaticTextCFStringTag, sizeof s, &s), noErr);
  EXPECT_EQ(Dialog_Text(Item(7)), "from cf");
  CFRelease(s);
  s = nullptr;
  EXPECT_EQ(SetControlData(Item(7), 0, kControlStaticTextCFStringTag, sizeof s, &s), paramErr);

  // Starts true, so the false below must have been written by the call.
  Boolean isDefault = true;
  EXPECT_EQ(GetControlData(Item(1), 0, kControlPushButtonDefaultTag, 1, &isDefault, &actual), noErr);
  EXPECT_FALSE(isDefault);
  SetDialogDefaultItem(d, 1);
  EXPECT_EQ(GetControlData(Item(1), 0, kControlPushButtonDefaultTag, 1, &isDefault, &actual), noErr);
  EXPECT_TRUE(isDefault);
  // A null button removes the default.
  EXPECT_EQ(SetWindowDefaultButton(GetDialogWindow(d), nullptr), noErr);
  ControlRef button = Item(1);
  EXPECT_EQ(GetWindowDefaultButton(GetDialogWindow(d), &button), noErr);
  EXPECT_EQ(button, nullptr);
}

TEST_F(Dialogs, PortsBeepsAndDrawingAreRecorded) {
  GrafPtr before = nullptr;
  GetPort(&before);
  EXPECT_TRUE(Dialog_PortIsLive(before));
  SetPortDialogPort(d);
  GrafPtr port = nullptr;
  GetPort(&port);
  EXPECT_EQ(port, GetDialogPort(d));
  Rect r{};
  EraseRect(&r);
  ShowWindow(GetDialogWindow(d));
  DrawControls(GetDialogWindow(d));
  Draw1Control(Item(3));
  // DrawControls counted one drawing for the item and Draw1Control another. The single drawing
  // adds no entry to the events below.
  EXPECT_EQ(Dialog_DrawCount(Item(3)), 2);
  EXPECT_EQ(Dialog_Events(), (std::vector<std::string>{"erase 1000", "show 1000", "draw all 1000"}));
  // A second dialog from the same resource comes up in front of the first one.
  DialogRef other = GetNewDialog(1000, nullptr, kFirstWindowOfClass);
  EXPECT_EQ(Dialog_Front(), other);
  SetPortDialogPort(other);
  DisposeDialog(other);
  GetPort(&port);
  EXPECT_FALSE(Dialog_PortIsLive(port)) << "a disposed dialog's port is left current";
  EXPECT_EQ(Dialog_Front(), d);
  // The current port is still that of the disposed dialog, so the saved one has to be put back.
  SetPort(before);
  SysBeep(42);
  EXPECT_EQ(Dialog_Beeps(), (std::vector<int16_t>{42}));
}

// Reading stops at the first character that is not a digit, so "12a3" gives 12, and values outside
// 32 bits stick at the nearest limit.
TEST(DialogStrings, StringToNumSaturatesAndNumToStringRoundTrips) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},           {"-", 0},          {"12", 12},         {"-12", -12},
      {"+7", 7},         {"12a3", 12},      {"0007", 7},        {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX}, {"99999999999999999999", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    Pascal s(c.text);
    // Starts at 1 so that an expected 0 must really have been written.
    int32_t n = 1;
    StringToNum(s.s, &n);
    EXPECT_EQ(n, c.value) << c.text;
  }
  // INT32_MIN is the hard case, as its magnitude does not fit a positive int32_t.
  for (int32_t v : {0, -1, 42, INT32_MAX, INT32_MIN}) {
    Str255 s;
    NumToString(v, s);
    int32_t back = 0;
    StringToNum(s, &back);
    EXPECT_EQ(back, v);
  }
}

TEST(DialogProcedures, NewAndDisposeAreCounted) {
  const long made = Dialog_UPPsMade(), disposed = Dialog_UPPsDisposed();
  ControlActionUPP a = NewControlActionUPP(RecordAction);
  ControlKeyFilterUPP f = NewControlKeyFilterUPP(DigitsOnly);
  EXPECT_EQ(a, &RecordAction);
  DisposeControlActionUPP(a);
  DisposeControlKeyFilterUPP(f);
  // Disposing of null is not counted, hence two disposals from three calls.
  DisposeControlKeyFilterUPP(nullptr);
  EXPECT_EQ(Dialog_UPPsMade() - made, 2);
  EXPECT_EQ(Dialog_UPPsDisposed() - disposed, 2);
}

TEST(InternetConfig, CallsAreRecordedWithTheStatusesSet) {
  IC_Reset();
  ICInstance inst = nullptr;
  ASSERT_EQ(ICStart(&inst, FourCharCode("????")), noErr);
  Pascal hint("");
  int32_t start = 0, end = 5;
  IC_SetLaunchStatus(-666);
  EXPECT_EQ(ICLaunchURL(inst, hint.s, "http:", 5, &start, &end), -666);
  EXPECT_EQ(ICStop(inst), noErr);
  EXPECT_EQ(ICStop(inst), paramErr) << "stopped already";
  IC_SetStartStatus(-108);
  // Starts non-null to show that a failed start clears it.
  ICInstance none = reinterpret_cast<ICInstance>(1);
  EXPECT_EQ(ICStart(&none, FourCharCode("????")), -108);
  EXPECT_EQ(none, nullptr);
  const auto calls = IC_Calls();
  // Refused calls are recorded too: start, launch, stop, the second stop and the failed start.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].signature, FourCharCode("????"));
  EXPECT_EQ(calls[1].kind, ICCallKind::kLaunchURL);
  EXPECT_EQ(calls[1].url, "http:");
  EXPECT_TRUE(calls[1].openInstance);
  EXPECT_EQ(calls[1].selEnd, 5);
  EXPECT_EQ(IC_LiveInstances(), 0);
  // Clears the statuses set above, which would otherwise stay in force for later users.
  IC_Reset();
}

}  // namespace
