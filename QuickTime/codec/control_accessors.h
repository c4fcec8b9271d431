// Accessors of the standard controls' data, one per piece of data, over the
// Control Manager's GetControlData and SetControlData (whole control, part
// 0), and the launching of a web address through Internet Config.
//
// Each returns the Control Manager's status, or -50 for a null control or a
// null pointer it reads or writes through (exceptions below). Strings are
// length-prefixed, at most 255 characters. A redraw flag draws the control
// only when it is set and the status is 0.
#pragma once

#include "platform/corefoundation.h"
#include "platform/dialogs.h"

OSErr SetEditTextText(ControlRef control, ConstStringPtr text, Boolean redraw);
OSErr SetStaticTextText(ControlRef control, ConstStringPtr text, Boolean redraw);
// Always draws on success.
OSErr SetEditTextSelection(ControlRef control, int16_t selStart, int16_t selEnd);
// -50 also for a null procedure.
OSErr SetEditTextKeyFilter(ControlRef control, ControlKeyFilterUPP filter);
// out's length byte is the text's size, 255 for 256 characters or more.
OSErr GetEditTextText(ControlRef control, StringPtr out);
OSErr GetEditTextPasswordText(ControlRef control, StringPtr out);
OSErr GetStaticTextText(ControlRef control, StringPtr out);
// A new string, which the caller releases.
OSErr CopyEditTextCFString(ControlRef control, CFStringRef* out);
OSErr CopyStaticTextCFString(ControlRef control, CFStringRef* out);
OSErr SetEditTextCFString(ControlRef control, CFStringRef text, Boolean redraw);
// -50 also for a null string.
OSErr SetStaticTextCFString(ControlRef control, CFStringRef text, Boolean redraw);
OSErr GetStaticTextTextHeight(ControlRef control, int16_t* height);
// The indeterminate flag is the negation of determinate.
OSErr SetProgressIndicatorState(ControlRef control, Boolean determinate);
OSErr GetProgressIndicatorState(ControlRef control, Boolean* determinate);
// Makes the button its window's default button, or clears the window's
// default button; that call's status.
OSErr SetPushButtonDefaultState(ControlRef control, Boolean isDefault);
OSErr GetPushButtonDefaultState(ControlRef control, Boolean* isDefault);
OSErr GetListBoxListHandle(ControlRef control, ListHandle* list);
// -50 also for a null procedure.
OSErr SetListBoxKeyFilter(ControlRef control, ControlKeyFilterUPP filter);
OSErr SetIconControlTransform(ControlRef control, int16_t transform);
OSErr SetIconControlAlignment(ControlRef control, int16_t alignment);
OSErr SetClockDateTime(ControlRef control, const LongDateRec* date);
OSErr GetClockDateTime(ControlRef control, LongDateRec* date);
// No null tests of their own: the Control Manager's answer stands.
OSErr GetPopupButtonMenuRef(ControlRef control, MenuRef* menu);
// Reads the menu; on success the control's range becomes 1 to the menu's
// item count, or 0 to 0 for an empty menu. The read's status.
OSErr SyncPopupButtonToMenu(ControlRef control);
// A new string of a length-prefixed one in the application's text encoding;
// the caller releases it.
CFStringRef CFStringFromStr255(ConstStringPtr text);

// Opens url (length-prefixed) in the user's browser: the Internet Config
// status, 0 on success.
OSStatus LaunchURL(ConstStringPtr url);
