/*
 * Wraps the Control Manager's tagged control data in typed calls. Text passes through a pair of
 * helpers that translate between Pascal strings and a length with bytes, while fixed-size values
 * pass through two templates that take the byte count from the type. The public functions mostly
 * choose a tag and add the null checks that the helpers cannot make. Errors come back as result
 * codes, and where a setter redraws, it does so only after the data was accepted.
 */
#include "QuickTime/codec/control_accessors.h"

#include "platform/internetconfig.h"

namespace {

OSErr SetText(ControlRef control, ResType tag, ConstStringPtr text, Boolean redraw) {
  // The string is read: a null one is refused like a null control.
  if (!control || !text) return paramErr;
  // The first byte of a Pascal string is its length and the characters follow it, so "abc" is sent
  // as 3 bytes from text + 1.
  const OSErr e = SetControlData(control, kControlEntireControl, tag, text[0], text + 1);
  if (e == noErr && redraw) Draw1Control(control);
  return e;
}

// The caller's buffer must hold 256 bytes: the length byte and up to 255 characters. A null
// argument is refused before anything is written.
OSErr GetText(ControlRef control, ResType tag, StringPtr out) {
  if (!control || !out) return paramErr;
  Size actual = 0;
  const OSErr e = GetControlData(control, kControlEntireControl, tag, 255, out + 1, &actual);
  // The reported size can exceed what was asked for, so 300 is stored as 255, the most a length
  // byte can hold. After an error the length is 0, and the caller sees an empty string instead of
  // stale text.
  out[0] = uint8_t(e == noErr ? (actual > 255 ? 255 : actual) : 0);
  return e;
}

// The type decides how many bytes are sent, so it must be exactly the one the tag expects. For a
// CFStringRef or a key filter the reference itself is sent, not what it points to.
template <class T>
OSErr SetData(ControlRef control, ResType tag, const T& value) {
  if (!control) return paramErr;
  return SetControlData(control, kControlEntireControl, tag, sizeof value, &value);
}

// Refuses a null output, so wrappers that hand their own pointer straight through need no check of
// their own.
template <class T>
OSErr GetData(ControlRef control, ResType tag, T* out) {
  if (!control || !out) return paramErr;
  Size actual = 0;
  return GetControlData(control, kControlEntireControl, tag, sizeof *out, out, &actual);
}

// Checks the control but not the text; a caller that must not send a null string has to test for
// it first.
OSErr SetCFString(ControlRef control, ResType tag, CFStringRef text, Boolean redraw) {
  const OSErr e = SetData(control, tag, text);
  if (e == noErr && redraw) Draw1Control(control);
  return e;
}

}  // namespace

OSErr SetEditTextText(ControlRef control, ConstStringPtr text, Boolean redraw) {
  return SetText(control, kControlEditTextTextTag, text, redraw);
}

OSErr SetStaticTextText(ControlRef control, ConstStringPtr text, Boolean redraw) {
  return SetText(control, kControlStaticTextTextTag, text, redraw);
}

// Redraws after every successful change; unlike the text setters it has no flag to suppress that.
OSErr SetEditTextSelection(ControlRef control, int16_t selStart, int16_t selEnd) {
  const OSErr e = SetData(control, kControlEditTextSelectionTag, ControlEditTextSelectionRec{selStart, selEnd});
  if (e == noErr) Draw1Control(control);
  return e;
}

// A null filter is refused, so this call cannot be used to take a filter away.
OSErr SetEditTextKeyFilter(ControlRef control, ControlKeyFilterUPP filter) {
  if (!filter) return paramErr;
  return SetData(control, kControlEditTextKeyFilterTag, filter);
}

OSErr GetEditTextText(ControlRef control, StringPtr out) { return GetText(control, kControlEditTextTextTag, out); }

OSErr GetEditTextPasswordText(ControlRef control, StringPtr out) {
  return GetText(control, kControlEditTextPasswordTag, out);
}

OSErr GetStaticTextText(ControlRef control, StringPtr out) { return GetText(control, kControlStaticTextTextTag, out); }

// On success the caller owns the string and must release it.
OSErr CopyEditTextCFString(ControlRef control, CFStringRef* out) {
  return GetData(control, kControlEditTextCFStringTag, out);
}

OSErr CopyStaticTextCFString(ControlRef control, CFStringRef* out) {
  return GetData(control, kControlStaticTextCFStringTag, out);
}

OSErr SetEditTextCFString(ControlRef control, CFStringRef text, Boolean redraw) {
  return SetCFString(control, kControlEditTextCFStringTag, text, redraw);
}

OSErr SetStaticTextCFString(ControlRef control, CFStringRef text, Boolean redraw) {
  if (!text) return paramErr;
  return SetCFString(control, kControlStaticTextCFStringTag, text, redraw);
}

OSErr GetStaticTextTextHeight(ControlRef control, int16_t* height) {
  return GetData(control, kControlStaticTextTextHeightTag, height);
}

// The tag stores the opposite sense, so determinate true is sent as false. The cast makes the
// template send a Boolean, the type of the tag's data, and not a C++ bool.
OSErr SetProgressIndicatorState(ControlRef control, Boolean determinate) {
  return SetData(control, kControlProgressBarIndeterminateTag, Boolean(!determinate));
}

// Needs its own null check, because GetData sees only the address of the local. On an error the
// caller's value stays as it was.
OSErr GetProgressIndicatorState(ControlRef control, Boolean* determinate) {
  if (!determinate) return paramErr;
  Boolean indeterminate = false;
  const OSErr e = GetData(control, kControlProgressBarIndeterminateTag, &indeterminate);
  if (e == noErr) *determinate = !indeterminate;
  return e;
}

// The default button is kept by the window, so passing false clears the window's default,
// whichever button held it.
OSErr SetPushButtonDefaultState(ControlRef control, Boolean isDefault) {
  if (!control) return paramErr;
  return OSErr(SetWindowDefaultButton(GetControlOwner(control), isDefault ? control : nullptr));
}

OSErr GetPushButtonDefaultState(ControlRef control, Boolean* isDefault) {
  return GetData(control, kControlPushButtonDefaultTag, isDefault);
}

OSErr GetListBoxListHandle(ControlRef control, ListHandle* list) {
  return GetData(control, kControlListBoxListHandleTag, list);
}

OSErr SetListBoxKeyFilter(ControlRef control, ControlKeyFilterUPP filter) {
  if (!filter) return paramErr;
  return SetData(control, kControlListBoxKeyFilterTag, filter);
}

OSErr SetIconControlTransform(ControlRef control, int16_t transform) {
  return SetData(control, kControlIconTransformTag, transform);
}

OSErr SetIconControlAlignment(ControlRef control, int16_t alignment) {
  return SetData(control, kControlIconAlignmentTag, alignment);
}

// The date is dereferenced to pass it on by reference, so null has to be refused before that.
OSErr SetClockDateTime(ControlRef control, const LongDateRec* date) {
  if (!date) return paramErr;
  return SetData(control, kControlClockLongDateTag, *date);
}

OSErr GetClockDateTime(ControlRef control, LongDateRec* date) {
  return GetData(control, kControlClockLongDateTag, date);
}

OSErr GetPopupButtonMenuRef(ControlRef control, MenuRef* menu) {
  Size actual = 0;
  return GetControlData(control, kControlEntireControl, kControlPopupButtonMenuRefTag, sizeof *menu, menu, &actual);
}

// Menu items count from 1, so a menu of five gives the control the range 1 to 5. An empty menu
// gives 0 to 0, which keeps the minimum from exceeding the maximum.
OSErr SyncPopupButtonToMenu(ControlRef control) {
  MenuRef menu = nullptr;
  const OSErr e = GetPopupButtonMenuRef(control, &menu);
  if (e == noErr) {
    const uint16_t count = CountMenuItems(menu);
    SetControl32BitMinimum(control, count ? 1 : 0);
    SetControl32BitMaximum(control, count);
  }
  return e;
}

// The caller owns the new string and must release it; the result is null if the string cannot be
// created.
CFStringRef CFStringFromStr255(ConstStringPtr text) {
  return CFStringCreateWithPascalString(kCFAllocatorDefault, text, GetApplicationTextEncoding());
}

OSStatus LaunchURL(ConstStringPtr url) {
  if (!url) return paramErr;
  ICInstance instance = nullptr;
  if (OSStatus e = ICStart(&instance, FourCharCode("????"))) return e;
  const unsigned char hint[1] = {0};
  // The selection spans the whole string, from 0 to its length, so all of it is taken as the URL.
  int32_t selStart = 0, selEnd = url[0];
  const OSStatus status = ICLaunchURL(instance, hint, url + 1, url[0], &selStart, &selEnd);
  // The session is closed whether or not the launch worked; the launch status is kept beforehand
  // and is what the caller gets.
  ICStop(instance);
  return status;
}
