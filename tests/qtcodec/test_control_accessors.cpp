// The control accessors over one control of each kind, and LaunchURL over
// the Internet Config stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QuickTime/codec/control_accessors.h"
#include "platform/internetconfig.h"
#include "platform/resources.h"

namespace {

// Checks the control accessors against a dialog built from a resource fixture, and LaunchURL
// against a record of Internet Config calls. The accessor test is a table: for each row the loop
// tries a null control, then a null pointer if the row has such a call, then the real call, then
// the row's check. Rows share the dialog and some static outputs, so their order counts: the
// static text getters read the "hello" an earlier row set, and GetClockDateTime reads what
// SetClockDateTime stored.
std::string Str(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Builds a Pascal string: a length byte, then the characters with no terminator, so "hello" is 5
// followed by five bytes. The text must have at most 255 characters; a longer one would wrap the
// length byte and be copied past the end of s.
struct P {
  Str255 s;
  explicit P(const std::string& text) {
    s[0] = uint8_t(text.size());
    std::memcpy(s + 1, text.data(), text.size());
  }
};

ControlKeyFilterResult PassAll(ControlRef, int16_t*, int16_t*, EventModifiers*) { return kControlKeyFilterPassKey; }

// Gives each test its own dialog. The resource file is opened before GetNewDialog, which takes its
// template from the open resource files, and is closed only after the dialog is gone.
struct ControlAccessors : ::testing::Test {
  int16_t file = -1;
  DialogRef d = nullptr;
  void SetUp() override {
    file = OpenResFilePath(QUOR_QTCODEC_FIXTURES "/controls.rsrc");
    ASSERT_GT(file, 0);
    d = GetNewDialog(500, nullptr, kFirstWindowOfClass);
    ASSERT_NE(d, nullptr);
    IC_Reset();
  }
  void TearDown() override {
    DisposeDialog(d);
    CloseResFile(file);
    IC_Reset();
  }
  ControlRef C(DialogItemIndex i) {
    ControlRef c = nullptr;
    GetDialogItemAsControl(d, i, &c);
    return c;
  }
};

// Dialog item numbers, 1 to 10. They have to match the item list in the fixture, so a new name
// goes where its item stands there.
enum : DialogItemIndex {
  kButton = 1, kEdit, kStatic, kPassword, kProgress, kList, kIcon, kClock, kEmptyPopup, kFullPopup
};

// The text must fit in 299 MacRoman bytes and a terminator. A failed conversion is recorded
// against the calling test, which then goes on.
std::string CFText(CFStringRef s) {
  char text[300] = "";
  EXPECT_TRUE(CFStringGetCString(s, text, sizeof text, kCFStringEncodingMacRoman));
  return text;
}

TEST_F(ControlAccessors, EveryAccessor) {
  const P hello("hello");
  // Longer than a length byte can tell, so GetEditTextText has to cut it: 300 characters go in and
  // the first 255 come out.
  const std::string longText(300, 'L');
  CFStringRef cf = CFStringCreateWithCString(kCFAllocatorDefault, "from cf", kCFStringEncodingUTF8);
  // Static, so that lambdas without a capture can fill these in a row's call and read them in its
  // verify.
  static Str255 out;
  static CFStringRef copied;
  static int16_t height;
  static Boolean flag;
  static ListHandle list;
  static MenuRef menu;
  static LongDateRec date;
  // The derived fields agree with the date, as the row that reads it back compares whole records
  // byte by byte: 6 May 2004 is day 31 + 29 + 31 + 30 + 6 = 127 of a leap year.
  const LongDateRec someDay{0, 2004, 5, 6, 7, 8, 9, 5, 127, 19, 0, 0, 0, 0};
  auto draws = [this](DialogItemIndex i) { return Dialog_DrawCount(C(i)); };
  const struct Row {
    const char* name;
    DialogItemIndex item;
    std::function<OSErr(ControlRef)> call;
    std::function<OSErr(ControlRef)> nullPointer;  // the same call with a null pointer; may be empty
    // Looks at what the call left in the control or in the statics. It may be empty too, as for
    // SetClockDateTime, whose effect the next row reads back.
    std::function<void(ControlRef)> verify;
  } rows[] = {
      {"SetEditTextText", kEdit, [&](ControlRef c) { return SetEditTextText(c, hello.s, true); },
       [](ControlRef c) { return SetEditTextText(c, nullptr, true); },
       [&](ControlRef c) { EXPECT_EQ(Dialog_Text(c), "hello"); }},
      {"SetStaticTextText", kStatic, [&](ControlRef c) { return SetStaticTextText(c, hello.s, false); },
       [](ControlRef c) { return SetStaticTextText(c, nullptr, false); },
       [&](ControlRef c) { EXPECT_EQ(Dialog_Text(c), "hello"); }},
      {"SetEditTextSelection", kEdit, [](ControlRef c) { return SetEditTextSelection(c, 1, 3); }, nullptr,
       [](ControlRef c) {
         EXPECT_EQ(Dialog_Selection(c).selStart, 1);
         EXPECT_EQ(Dialog_Selection(c).selEnd, 3);
       }},
      {"SetEditTextKeyFilter", kEdit, [](ControlRef c) { return SetEditTextKeyFilter(c, PassAll); },
       [](ControlRef c) { return SetEditTextKeyFilter(c, nullptr); },
       [](ControlRef c) { EXPECT_EQ(Dialog_KeyFilter(c), &PassAll); }},
      {"GetEditTextText of 300 characters", kEdit,
       [&](ControlRef c) {
         // Goes in by SetControlData, since the Pascal string of SetEditTextText could not carry
         // 300 characters.
         SetControlData(c, 0, kControlEditTextTextTag, Size(longText.size()), longText.data());
         return GetEditTextText(c, out);
       },
       [](ControlRef c) { return GetEditTextText(c, nullptr); },
       [&](ControlRef) { EXPECT_EQ(Str(out), longText.substr(0, 255)); }},
      {"GetEditTextPasswordText", kPassword,
       [](ControlRef c) {
         SetControlData(c, 0, kControlEditTextPasswordTag, 6, "secret");
         return GetEditTextPasswordText(c, out);
       },
       [](ControlRef c) { return GetEditTextPasswordText(c, nullptr); },
       [](ControlRef) { EXPECT_EQ(Str(out), "secret"); }},
      {"GetStaticTextText", kStatic, [](ControlRef c) { return GetStaticTextText(c, out); },
       [](ControlRef c) { return GetStaticTextText(c, nullptr); }, [](ControlRef) { EXPECT_EQ(Str(out), "hello"); }},
      {"CopyEditTextCFString", kEdit,
       [&](ControlRef c) {
         // The 300-character row left its text in this control, so it is set again.
         SetEditTextText(c, hello.s, false);
         return CopyEditTextCFString(c, &copied);
       },
       [](ControlRef c) { return CopyEditTextCFString(c, nullptr); },
       [](ControlRef) {
         EXPECT_EQ(CFText(copied), "hello");
         CFRelease(copied);
       }},
      {"CopyStaticTextCFString", kStatic, [](ControlRef c) { return CopyStaticTextCFString(c, &copied); },
       [](ControlRef c) { return CopyStaticTextCFString(c, nullptr); },
       [](ControlRef) {
         // Still the text from the SetStaticTextText row; the row that replaces it with cf has to
         // come later.
         EXPECT_EQ(CFText(copied), "hello");
         CFRelease(copied);
       }},
      {"SetEditTextCFString", kEdit, [&](ControlRef c) { return SetEditTextCFString(c, cf, true); }, nullptr,
       [](ControlRef c) { EXPECT_EQ(Dialog_Text(c), "from cf"); }},
      {"SetStaticTextCFString", kStatic, [&](ControlRef c) { return SetStaticTextCFString(c, cf, false); },
       [](ControlRef c) { return SetStaticTextCFString(c, nullptr, false); },
       [](ControlRef c) { EXPECT_EQ(Dialog_Text(c), "from cf"); }},
      {"GetStaticTextTextHeight", kStatic, [](ControlRef c) { return GetStaticTextTextHeight(c, &height); },
       [](ControlRef c) { return GetStaticTextTextHeight(c, nullptr); }, [](ControlRef) { EXPECT_GT(height, 0); }},
      {"SetProgressIndicatorState", kProgress, [](ControlRef c) { return SetProgressIndicatorState(c, true); },
       nullptr,
       [](ControlRef c) {
         // Starts as the wrong answer, so the check holds only if GetControlData writes false over
         // it. The accessor is told "determinate" and the control keeps the opposite.
         Boolean indeterminate = true;
         Size actual;
         GetControlData(c, 0, kControlProgressBarIndeterminateTag, 1, &indeterminate, &actual);
         EXPECT_FALSE(indeterminate) << "determinate: not indeterminate";
       }},
      {"GetProgressIndicatorState", kProgress,
       [](ControlRef c) {
         const Boolean indeterminate = true;
         SetControlData(c, 0, kControlProgressBarIndeterminateTag, 1, &indeterminate);
         // Preset to the opposite of what is expected, so an accessor that writes nothing fails.
         flag = true;
         return GetProgressIndicatorState(c, &flag);
       },
       [](ControlRef c) { return GetProgressIndicatorState(c, nullptr); }, [](ControlRef) { EXPECT_FALSE(flag); }},
      {"SetPushButtonDefaultState", kButton, [](ControlRef c) { return SetPushButtonDefaultState(c, true); }, nullptr,
       [](ControlRef c) {
         ControlRef def = nullptr;
         GetWindowDefaultButton(GetControlOwner(c), &def);
         EXPECT_EQ(def, c);
         // Turning the state off must leave the window with no default button at all, not merely
         // report success.
         EXPECT_EQ(SetPushButtonDefaultState(c, false), noErr);
         GetWindowDefaultButton(GetControlOwner(c), &def);
         EXPECT_EQ(def, nullptr);
       }},
      {"GetPushButtonDefaultState", kButton,
       [](ControlRef c) {
         // Set again because the previous row's check ended with the state off.
         SetPushButtonDefaultState(c, true);
         flag = false;
         return GetPushButtonDefaultState(c, &flag);
       },
       [](ControlRef c) { return GetPushButtonDefaultState(c, nullptr); }, [](ControlRef) { EXPECT_TRUE(flag); }},
      {"GetListBoxListHandle", kList, [](ControlRef c) { return GetListBoxListHandle(c, &list); },
       [](ControlRef c) { return GetListBoxListHandle(c, nullptr); }, [](ControlRef) { EXPECT_NE(list, nullptr); }},
      {"SetListBoxKeyFilter", kList, [](ControlRef c) { return SetListBoxKeyFilter(c, PassAll); },
       [](ControlRef c) { return SetListBoxKeyFilter(c, nullptr); },
       [](ControlRef c) { EXPECT_EQ(Dialog_KeyFilter(c), &PassAll); }},
      {"SetIconControlTransform", kIcon, [](ControlRef c) { return SetIconControlTransform(c, 0x4000); }, nullptr,
       [](ControlRef c) {
         int16_t v = 0;
         Size actual;
         GetControlData(c, 0, kControlIconTransformTag, 2, &v, &actual);
         EXPECT_EQ(v, 0x4000);
       }},
      {"SetIconControlAlignment", kIcon, [](ControlRef c) { return SetIconControlAlignment(c, 7); }, nullptr,
       [](ControlRef c) {
         int16_t v = 0;
         Size actual;
         GetControlData(c, 0, kControlIconAlignmentTag, 2, &v, &actual);
         EXPECT_EQ(v, 7);
       }},
      {"SetClockDateTime", kClock, [&](ControlRef c) { return SetClockDateTime(c, &someDay); },
       [](ControlRef c) { return SetClockDateTime(c, nullptr); }, nullptr},
      {"GetClockDateTime", kClock, [](ControlRef c) { return GetClockDateTime(c, &date); },
       [](ControlRef c) { return GetClockDateTime(c, nullptr); },
       [&](ControlRef) { EXPECT_EQ(std::memcmp(&date, &someDay, sizeof date), 0); }},
      {"GetPopupButtonMenuRef", kFullPopup, [](ControlRef c) { return GetPopupButtonMenuRef(c, &menu); },
       [](ControlRef c) { return GetPopupButtonMenuRef(c, nullptr); },
       [](ControlRef) { EXPECT_EQ(CountMenuItems(menu), 6); }},
      {"SyncPopupButtonToMenu, a full menu", kFullPopup, [](ControlRef c) { return SyncPopupButtonToMenu(c); }, nullptr,
       [](ControlRef c) {
         EXPECT_EQ(GetControl32BitMinimum(c), 1);
         EXPECT_EQ(GetControl32BitMaximum(c), 6);
       }},
      {"SyncPopupButtonToMenu, an empty menu", kEmptyPopup, [](ControlRef c) { return SyncPopupButtonToMenu(c); },
       nullptr,
       [](ControlRef c) {
         EXPECT_EQ(GetControl32BitMinimum(c), 0);
         EXPECT_EQ(GetControl32BitMaximum(c), 0);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A row's set-up calls run with the null control as well, but their results are dropped; the
    // status compared is the accessor's own.
    EXPECT_EQ(r.call(nullptr), paramErr) << "a null control";
    if (r.nullPointer) {
      EXPECT_EQ(r.nullPointer(C(r.item)), paramErr) << "a null pointer";
    }
    EXPECT_EQ(r.call(C(r.item)), noErr);
    if (r.verify) r.verify(C(r.item));
  }
  // Not before the loop ends, since the rows hold cf by reference.
  CFRelease(cf);

  // The redraw flag draws only after success.
  const long before = draws(kEdit);
  SetEditTextText(C(kEdit), hello.s, false);
  EXPECT_EQ(draws(kEdit), before);
  SetEditTextText(C(kEdit), hello.s, true);
  EXPECT_EQ(draws(kEdit), before + 1);
  // A button holds no edit text, so this call fails. Redraw is asked for, yet the button's draw
  // count must be 0, counted over the whole test.
  EXPECT_EQ(SetEditTextText(C(kButton), hello.s, true), errDataNotSupported) << "the Control Manager's status";
  EXPECT_EQ(draws(kButton), 0);
  const long selections = draws(kEdit);
  SetEditTextSelection(C(kEdit), 0, 32767);
  EXPECT_EQ(draws(kEdit), selections + 1) << "a selection always draws";

  CFStringRef fromPascal = CFStringFromStr255(hello.s);
  EXPECT_EQ(CFText(fromPascal), "hello");
  CFRelease(fromPascal);
}

TEST_F(ControlAccessors, LaunchURL) {
  const P url("https://quor.test/page");
  const struct {
    const char* what;
    OSStatus start, launch, result;
    // The calls expected, in order. After a failed ICStart there is no instance to stop; after a
    // failed launch there is.
    std::vector<ICCallKind> calls;
  } cases[] = {
      {"launched", 0, 0, 0, {ICCallKind::kStart, ICCallKind::kLaunchURL, ICCallKind::kStop}},
      {"ICStart fails: returned at once", -108, 0, -108, {ICCallKind::kStart}},
      {"the launch fails: ICStop still", 0, -666, -666, {ICCallKind::kStart, ICCallKind::kLaunchURL, ICCallKind::kStop}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IC_Reset();
    IC_SetStartStatus(c.start);
    IC_SetLaunchStatus(c.launch);
    EXPECT_EQ(LaunchURL(url.s), c.result);
    const auto calls = IC_Calls();
    std::vector<ICCallKind> kinds;
    for (const auto& call : calls) kinds.push_back(call.kind);
    EXPECT_EQ(kinds, c.calls);
    EXPECT_EQ(calls[0].signature, FourCharCode("????"));
    if (calls.size() > 1) {
      EXPECT_EQ(calls[1].url, "https://quor.test/page");
      EXPECT_EQ(calls[1].hint, "");
      EXPECT_EQ(calls[1].selStart, 0);
      // The selection spans the whole address: 8 characters of scheme and slashes, 9 of host and 5
      // of path make 22.
      EXPECT_EQ(calls[1].selEnd, 22);
      EXPECT_TRUE(calls[1].openInstance);
      // ICStop succeeds even where the launch gave -666, and LaunchURL still returns the launch's
      // status.
      EXPECT_EQ(calls[2].result, noErr);
    }
    EXPECT_EQ(IC_LiveInstances(), 0);
  }
}

}  // namespace
