// Stands in for the Dialog Manager and the Control Manager as the
// components' modal dialogs use them: dialogs and item lists read from the
// resource chain, every item a control, control values, ranges, activation,
// references, action procedures and key filters, control data by tag, ports,
// the beep, and the string and number conversions. ModalDialog plays a
// script of the steps a user would make; nobody sits at a screen.
//
// Resources (platform/resources.h), numbers in the machine's byte order:
//   'DLOG': int16 top, left, bottom, right; int16 item list id; pstring title
//   'DITL': int16 item count; per item: int16 top, left, bottom, right;
//           int16 item kind; ostype control kind; int32 minimum, maximum,
//           initial value; int8 enabled; int16 menu size; pstring text
// The control kind decides how the item behaves (kControlKind... below); an
// enabled item reports hits, a disabled one never does. A pop-up's menu has
// "menu size" items (a tab control's tabs are its menu too).
//
// Choices of this stand-in:
// - Everything runs on one thread, the host's, as the Dialog Manager does;
//   action procedures and key filters are called from inside ModalDialog.
// - Drawing, showing and erasing are recorded, not done.
// - Values are clamped to the control's range by every setter; only a
//   scripted forced value lies outside it. Changing a range clamps the value.
// - Setting an edit text's text keeps its selection, cut to the new length
//   (a fresh field has its caret at the end of its text).
// - GetControlData copies at most the buffer's size of variable-sized data
//   ('text', 'pass') and reports the whole size; fixed-sized data needs a
//   buffer of exactly its size. Pointer-sized data ('fltr', 'cfst', 'lhan',
//   'mhan') is the size of a pointer on this host.
// - Procedure UPPs are the procedures themselves; their New and Dispose calls
//   are counted (Dispose of null is not).
// - StringToNum reads an optional sign and the digits that follow; the
//   first other character ends the number, and the value saturates at the
//   32-bit range.
// - AppendDialogItemList takes a negative method only: the new items are
//   placed relative to item -method and numbered after the last item.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image_codec.h"  // Rect, DialogRecord and ModalFilterUPP
#include "platform/mac_types.h"
#include "platform/memory.h"

using DialogRef = DialogRecord*;
using DialogPtr = DialogRef;
struct WindowRecord;
using WindowRef = WindowRecord*;
struct GrafPort;
using GrafPtr = GrafPort*;
using CGrafPtr = GrafPort*;
struct ControlRecord;
using ControlRef = ControlRecord*;
struct MenuRecord;
using MenuRef = MenuRecord*;
struct ListRecord;
using ListHandle = ListRecord*;

using DialogItemIndex = int16_t;
using DialogItemType = int16_t;
using ControlPartCode = int16_t;
using SRefCon = intptr_t;
using EventModifiers = uint16_t;
using TextEncoding = uint32_t;

// "In front of all windows", for GetNewDialog's behind.
inline WindowRef const kFirstWindowOfClass = reinterpret_cast<WindowRef>(intptr_t(-1));

// Item kinds of an item list.
enum : DialogItemType {
  kUserDialogItem = 0,
  kButtonDialogItem = 4,
  kCheckBoxDialogItem = 5,
  kRadioButtonDialogItem = 6,
  kResourceControlDialogItem = 7,
  kStaticTextDialogItem = 8,
  kEditTextDialogItem = 16,
};

// Control kinds of an item list.
constexpr OSType kControlKindPushButton = FourCharCode("push");
constexpr OSType kControlKindCheckBox = FourCharCode("chek");
constexpr OSType kControlKindSlider = FourCharCode("slid");
constexpr OSType kControlKindPopupButton = FourCharCode("popb");
constexpr OSType kControlKindTabs = FourCharCode("tabs");
constexpr OSType kControlKindStaticText = FourCharCode("stxt");
constexpr OSType kControlKindEditText = FourCharCode("etxt");
constexpr OSType kControlKindPasswordText = FourCharCode("epas");
constexpr OSType kControlKindProgressBar = FourCharCode("prgb");
constexpr OSType kControlKindListBox = FourCharCode("list");
constexpr OSType kControlKindIcon = FourCharCode("icon");
constexpr OSType kControlKindClock = FourCharCode("clck");

// Part codes.
enum : ControlPartCode {
  kControlNoPart = 0,
  kControlEntireControl = 0,
  kControlPageDownPart = 22,
  kControlPageUpPart = 23,
  kControlIndicatorPart = 129,
};

// Control data tags and the controls that hold them.
constexpr ResType kControlEditTextTextTag = FourCharCode("text");      // edit text, static text: the characters
constexpr ResType kControlStaticTextTextTag = FourCharCode("text");
constexpr ResType kControlEditTextSelectionTag = FourCharCode("sele"); // edit text: ControlEditTextSelectionRec
constexpr ResType kControlEditTextKeyFilterTag = FourCharCode("fltr"); // edit text, list box: ControlKeyFilterUPP
constexpr ResType kControlListBoxKeyFilterTag = FourCharCode("fltr");
constexpr ResType kControlEditTextPasswordTag = FourCharCode("pass");  // password text: the clear characters
constexpr ResType kControlEditTextCFStringTag = FourCharCode("cfst");  // edit, static text: a CFStringRef
constexpr ResType kControlStaticTextCFStringTag = FourCharCode("cfst");
constexpr ResType kControlStaticTextTextHeightTag = FourCharCode("thei");   // static text: int16
constexpr ResType kControlProgressBarIndeterminateTag = FourCharCode("inde");  // progress bar: Boolean
constexpr ResType kControlListBoxListHandleTag = FourCharCode("lhan");  // list box: ListHandle
constexpr ResType kControlIconTransformTag = FourCharCode("trfm");      // icon: int16
constexpr ResType kControlIconAlignmentTag = FourCharCode("algn");      // icon: int16
constexpr ResType kControlClockLongDateTag = FourCharCode("date");      // clock: LongDateRec
constexpr ResType kControlPopupButtonMenuRefTag = FourCharCode("mhan"); // pop-up: MenuRef
constexpr ResType kControlPushButtonDefaultTag = FourCharCode("dflt");  // push button: Boolean

struct ControlEditTextSelectionRec {
  int16_t selStart;
  int16_t selEnd;
};

struct LongDateRec {
  int16_t era, year, month, day, hour, minute, second, dayOfWeek, dayOfYear, weekOfYear, pm, res1, res2, res3;
};
static_assert(sizeof(LongDateRec) == 28, "a long date record is 28 bytes");

// Results of the Control Manager.
enum : OSErr {
  errDataNotSupported = -30581,  // the control holds no data of that tag
  errDataSizeMismatch = -30591,  // a fixed-sized tag with a buffer of another size
  errItemNotControl = -30599,    // no item of that number
};

// ---- Procedures ---------------------------------------------------------------

using ControlActionProcPtr = void (*)(ControlRef theControl, ControlPartCode partCode);
using ControlActionUPP = ControlActionProcPtr;

using ControlKeyFilterResult = int16_t;
enum : ControlKeyFilterResult { kControlKeyFilterBlockKey = 0, kControlKeyFilterPassKey = 1 };
using ControlKeyFilterProcPtr = ControlKeyFilterResult (*)(ControlRef theControl, int16_t* keyCode,
                                                           int16_t* charCode, EventModifiers* modifiers);
using ControlKeyFilterUPP = ControlKeyFilterProcPtr;

ControlActionUPP NewControlActionUPP(ControlActionProcPtr userRoutine);
void DisposeControlActionUPP(ControlActionUPP userUPP);
ControlKeyFilterUPP NewControlKeyFilterUPP(ControlKeyFilterProcPtr userRoutine);
void DisposeControlKeyFilterUPP(ControlKeyFilterUPP userUPP);

// ---- Dialogs ----------------------------------------------------------------------

// Makes the dialog of a 'DLOG' resource and its items from the resource
// chain (from the current file down); null when either resource is missing
// (ResError is resNotFound then) or malformed. dStorage is not used: the
// dialog has storage of its own. It becomes the front window whatever behind
// says.
DialogRef GetNewDialog(int16_t dialogID, void* dStorage, WindowRef behind);
void DisposeDialog(DialogRef theDialog);
OSErr SetDialogDefaultItem(DialogRef theDialog, DialogItemIndex newItem);
OSErr SetDialogCancelItem(DialogRef theDialog, DialogItemIndex newItem);
WindowRef GetDialogWindow(DialogRef dialog);
CGrafPtr GetDialogPort(DialogRef dialog);
CGrafPtr GetWindowPort(WindowRef window);
void SetPortDialogPort(DialogRef dialog);
void SetWTitle(WindowRef window, ConstStringPtr title);
void GetWTitle(WindowRef window, StringPtr title);
Rect* GetWindowPortBounds(WindowRef window, Rect* bounds);
void ShowWindow(WindowRef window);
// Draws every control of the window.
void DrawControls(WindowRef window);

// The control of an item; errItemNotControl, with *outControl null, when the
// dialog has no such item.
OSErr GetDialogItemAsControl(DialogRef inDialog, DialogItemIndex inItemNo, ControlRef* outControl);
// The text of an item's control ('text'), cut to 255 characters.
void SetDialogItemText(ControlRef item, ConstStringPtr text);
void GetDialogItemText(ControlRef item, StringPtr text);

DialogItemIndex CountDITL(DialogRef theDialog);
// Removes the last numberItems items (all of them when there are fewer).
void ShortenDITL(DialogRef theDialog, DialogItemIndex numberItems);
// Appends the items of a 'DITL' resource; method -n places them relative to
// item n's top-left corner. resNotFound, mapReadErr, or paramErr for another
// method or an item n the dialog lacks.
OSErr AppendDialogItemList(DialogRef dialog, int16_t ditlID, int16_t method);

// Plays the script's steps on the front dialog until one reports a hit.
// filterProc is not called: the steps are not events.
void ModalDialog(ModalFilterUPP filterProc, DialogItemIndex* itemHit);

// ---- Controls -----------------------------------------------------------------------

int16_t GetControlValue(ControlRef theControl);
void SetControlValue(ControlRef theControl, int16_t newValue);
int16_t GetControlMinimum(ControlRef theControl);
void SetControlMinimum(ControlRef theControl, int16_t newMinimum);
int16_t GetControlMaximum(ControlRef theControl);
void SetControlMaximum(ControlRef theControl, int16_t newMaximum);
int32_t GetControl32BitValue(ControlRef theControl);
void SetControl32BitValue(ControlRef theControl, int32_t newValue);
int32_t GetControl32BitMinimum(ControlRef theControl);
void SetControl32BitMinimum(ControlRef theControl, int32_t newMinimum);
int32_t GetControl32BitMaximum(ControlRef theControl);
void SetControl32BitMaximum(ControlRef theControl, int32_t newMaximum);

OSErr ActivateControl(ControlRef inControl);
OSErr DeactivateControl(ControlRef inControl);
Boolean IsControlActive(ControlRef inControl);

void SetControlReference(ControlRef theControl, SRefCon data);
SRefCon GetControlReference(ControlRef theControl);
void SetControlAction(ControlRef theControl, ControlActionUPP actionProc);
ControlActionUPP GetControlAction(ControlRef theControl);
void Draw1Control(ControlRef theControl);
WindowRef GetControlOwner(ControlRef inControl);

// paramErr for a null control or buffer (or a null CFString to set).
OSErr GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inBufferSize,
                     void* inBuffer, Size* outActualSize);
OSErr SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize,
                     const void* inData);

// A null button clears the window's default button.
OSStatus SetWindowDefaultButton(WindowRef inWindow, ControlRef inControl);
OSStatus GetWindowDefaultButton(WindowRef inWindow, ControlRef* outControl);

uint16_t CountMenuItems(MenuRef theMenu);

// ---- Ports, sound, strings ------------------------------------------------------------

// The current port; at start the screen's.
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
void EraseRect(const Rect* r);
void SysBeep(int16_t duration);
void StringToNum(ConstStringPtr theString, int32_t* theNum);
void NumToString(int32_t theNum, StringPtr theString);
// The text encoding of the application's strings: Mac Roman (0).
TextEncoding GetApplicationTextEncoding();

// ---- For hosts and tests --------------------------------------------------

// One step of ModalDialog's script, made by the Dialog_Queue... calls.
// - Click: a push button, check box, static text or slider reports the hit
//   without changing; a pop-up or tab control takes the value given (which
//   must lie in its range) and reports the hit.
// - Drag: a slider takes each position (clamped) in turn, its action
//   procedure running with kControlIndicatorPart at each, then the hit.
// - Page: a slider takes the value (clamped), its action procedure runs with
//   a page part (up when the value falls, else down), then the hit.
// - Keys: one step per key. With a selection given, the field's selection is
//   set first (characters start..end). For each key the field's key filter
//   runs; a key it passes goes in at the selection (8 deletes, 28 and 29 move
//   the caret left and right, 30 and 31 to the start and end); every key
//   reports a hit.
// - Force: the control takes the value whatever its range, and the hit.
// - Check: the test's check runs on the front dialog; no hit.
// A step on an item that is disabled or whose control is inactive does
// nothing and reports no hit, as a click on a greyed control. A step on an
// item the dialog lacks, or of the wrong kind, is a script error, recorded
// and skipped. When the script runs out, ModalDialog reports the cancel item
// (the default item, or 1, when there is none) and counts an overrun.
struct DialogSelection {
  int16_t start;
  int16_t end;
};
void Dialog_QueueClick(DialogItemIndex item, std::optional<int32_t> value = std::nullopt);
void Dialog_QueueDrag(DialogItemIndex item, std::vector<int32_t> positions);
void Dialog_QueuePage(DialogItemIndex item, int32_t value);
void Dialog_QueueKeys(DialogItemIndex item, const std::string& keys,
                      std::optional<DialogSelection> selection = std::nullopt);
void Dialog_QueueForce(DialogItemIndex item, int32_t value);
void Dialog_QueueCheck(std::function<void(DialogRef front)> check);
size_t Dialog_PendingSteps();
long Dialog_Overruns();
std::vector<std::string> Dialog_ScriptErrors();
// Forgets the script, the errors, the overruns and the records below.
void Dialog_Reset();

// The beeps, in order, by duration.
std::vector<int16_t> Dialog_Beeps();
// "show", "erase" and "draw all" of each dialog, in order, with its 'DLOG' id
// ("show 134").
std::vector<std::string> Dialog_Events();
// Draw1Control calls on a control, and DrawControls calls that drew it.
long Dialog_DrawCount(ControlRef control);

DialogRef Dialog_Front();
long Dialog_LiveDialogs();
int16_t Dialog_ResourceID(DialogRef dialog);
DialogItemIndex Dialog_CancelItem(DialogRef dialog);
DialogItemIndex Dialog_DefaultItem(DialogRef dialog);
OSType Dialog_ControlKind(ControlRef control);
bool Dialog_ItemEnabled(ControlRef control);
Rect Dialog_ItemRect(ControlRef control);
std::string Dialog_Text(ControlRef control);
ControlEditTextSelectionRec Dialog_Selection(ControlRef control);
ControlKeyFilterUPP Dialog_KeyFilter(ControlRef control);

// UPPs made and disposed since the start of the process.
long Dialog_UPPsMade();
long Dialog_UPPsDisposed();

// A port of the host's own (a document window, say), and whether a port is
// still there: the screen's or that of a dialog not yet disposed.
GrafPtr Dialog_NewHostPort();
bool Dialog_PortIsLive(GrafPtr port);
