// The settings dialog's frame, its event loop and the Advanced and
// Experimental tabs.
#include "QuickTime/codec/settings_dialog.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "QuickTime/codec/handlers.h"
#include "platform/resources.h"

namespace {

// Also the result when the dialog cannot be made. Callers copy the edited record back only on
// noErr, so both cases leave their settings alone.
constexpr OSErr kCancelled = -128;
constexpr char kWindowTitle[] = "quor MPEG-4 5.0.5";
constexpr char kVersionText[] = "5.0.5";

// Items of dialog 134.
enum : DialogItemIndex {
  kOKItem = 1,
  kCancelItem = 2,
  kDefaultsItem = 3,
  kVersionItem = 7,
  // The last item of the fixed frame. Each tab's own items are appended after it, and the tab
  // handlers receive item numbers less 8.
  kTabsItem = 8,
};
// These are the tab control's values, and SwitchToTab also derives the item list's ID from them,
// so the lists must keep consecutive IDs in this order.
constexpr int32_t kModeTab = 1, kAdvancedTab = 2, kExperimentalTab = 3;

// Items of the Advanced tab.
enum : DialogItemIndex {
  kKeyIntervalItem = 10,
  kMatrixTypeItem = 12,
  kAdaptiveQuantItem = 13,
  kNoVolHeaderItem = 14,
  kNotCodedVopItem = 24,
  kPresetSliderItem = 25,
  kPresetLabelItem = 26,
  kQuarterPelItem = 27,
  kEditMatrixItem = 28,
  kBVopsItem = 29,
};
constexpr int32_t kCustomMatrixType = 2;

// Items of the Experimental tab.
constexpr DialogItemIndex kWebPageItem = 10;

// The option bits the check boxes show (the encoder's option flags).
constexpr uint32_t kQuarterPelBit = 0x4, kReadOnly8Bit = 0x8, kBVopsBit = 0x10, kReadOnly20Bit = 0x20,
                   kAdaptiveQuantBit = 0x40, kNoVolHeaderBit = 0x200, kNotCodedVopBit = 0x400;

struct CheckBox {
  DialogItemIndex item;
  uint32_t bit;
};
// Read both to show the boxes and to flip their bits on a hit, so one row here gives a box both
// behaviours.
constexpr CheckBox kAdvancedBoxes[] = {{kAdaptiveQuantItem, kAdaptiveQuantBit},
                                       {kNoVolHeaderItem, kNoVolHeaderBit},
                                       {kNotCodedVopItem, kNotCodedVopBit},
                                       {kQuarterPelItem, kQuarterPelBit},
                                       {kBVopsItem, kBVopsBit}};
// Items 11 to 16 of the Experimental tab; 12 and 14 only show their bits.
constexpr CheckBox kExperimentalBoxes[] = {{11, kQuarterPelBit},    {12, kReadOnly8Bit},
                                           {13, kBVopsBit},         {14, kReadOnly20Bit},
                                           {15, kAdaptiveQuantBit}, {16, kNoVolHeaderBit}};
// Matched by index with kExperimentalBoxes; the two must keep the same length and order. Several
// bits also have a box on the Advanced tab, and both tabs work on the same flags word.
constexpr bool kExperimentalEdits[] = {true, false, true, false, true, true};

void ShowCheckBoxes(DialogRef dialog, const CheckBox* boxes, size_t count, uint32_t flags) {
  for (size_t i = 0; i < count; ++i) {
    ControlRef box = ItemControl(dialog, boxes[i].item);
    SetControl32BitValue(box, (flags & boxes[i].bit) ? 1 : 0);
    Draw1Control(box);
  }
}

// The matrix-type pop-up: 1 to 3 for matrixType 0 to 2. A value outside
// puts both back to the first. The editor's button is active only for the
// custom matrices.
void ShowMatrixType(DialogRef dialog, int32_t popupValue, Prefs* prefs) {
  ControlRef popup = ItemControl(dialog, kMatrixTypeItem);
  if (popupValue >= 1 && popupValue <= 3) {
    // Pop-up item 3 stores 2, the custom type, and so enables the editor's button below.
    prefs->matrixType = popupValue - 1;
  } else {
    prefs->matrixType = 0;
    SetControl32BitValue(popup, 1);
  }
  ControlRef editor = ItemControl(dialog, kEditMatrixItem);
  if (prefs->matrixType == kCustomMatrixType)
    ActivateControl(editor);
  else
    DeactivateControl(editor);
}

void LaunchWebPage() {
  Handle page = GetResource(kWebPageResourceType, kWebPageResourceID);
  const Size size = page ? GetHandleSize(page) : 0;
  // The resource must hold its length byte and all the characters that byte counts: a length of 9
  // needs 10 bytes. Testing the size first keeps the byte from being read when the resource is
  // absent or empty.
  if (size < 1 || size < Size(uint8_t((*page)[0])) + 1) {
    SysBeep(42);
    return;
  }
  Str255 url;
  // At most 256 bytes are copied, a length of 255 and its own byte, which is what a Str255 holds.
  std::memcpy(url, *page, size_t(uint8_t((*page)[0])) + 1);
  LaunchURL(url);  // the status is not reported: a browser that does not start tells the user itself
}

// Runs the dialog once it is made; the result of HandleTestSettingDialog_Mac.
OSErr RunSettingDialog(DialogRef dialog, SettingDialogState* state, Prefs* prefs) {
  SetDialogDefaultItem(dialog, kOKItem);
  SetDialogCancelItem(dialog, kCancelItem);
  Str255 text;
  PascalOf(kWindowTitle, text);
  SetWTitle(GetDialogWindow(dialog), text);
  ControlRef version = ItemControl(dialog, kVersionItem);
  PascalOf(kVersionText, text);
  SetDialogItemText(version, text);
  Draw1Control(version);

  SetPortDialogPort(dialog);
  ControlRef tabs = ItemControl(dialog, kTabsItem);
  int32_t tab = kModeTab;
  SetControl32BitValue(tabs, tab);
  // SwitchToTab loads the controls and UpdateTabs fills them from the preferences, so the two go
  // in this order here and at each later change of tab. Both run before the window is shown.
  SwitchToTab(dialog, tab, state);
  UpdateTabs(dialog, tab, state, prefs);
  Rect bounds;
  EraseRect(GetWindowPortBounds(GetDialogWindow(dialog), &bounds));
  ShowWindow(GetDialogWindow(dialog));
  DrawControls(GetDialogWindow(dialog));

  for (;;) {
    DialogItemIndex item = 0;
    ModalDialog(nullptr, &item);
    switch (item) {
      // Hits have already changed the record by now and nothing is undone here, which is why
      // callers pass a copy and discard it after a cancel.
      case kCancelItem: return kCancelled;
      case kOKItem:
        // The mode is the one setting held outside the record while the dialog runs; it is
        // converted back only on OK.
        prefs->rateControlMode = RateControlOfModeItem(state->modeItem);
        return noErr;
      case kDefaultsItem:
        myPrefs_Reset(prefs);
        // The reset changes the record but not the state's copy of the mode, so the copy is
        // derived again before the Mode tab is rebuilt.
        state->modeItem = ModeItemOfRateControl(prefs->rateControlMode);
        tab = kModeTab;
        SetControl32BitValue(tabs, tab);
        SwitchToTab(dialog, tab, state);
        UpdateTabs(dialog, tab, state, prefs);
        break;
      case kTabsItem: {
        const int32_t v = GetControl32BitValue(tabs);
        // A click on the tab already showing must not rebuild its controls.
        if (v == tab) break;
        // A value outside the three tabs keeps the current one, and the next line puts the control
        // back to it.
        if (v >= kModeTab && v <= kExperimentalTab) tab = v;
        SetControl32BitValue(tabs, tab);
        SwitchToTab(dialog, tab, state);
        UpdateTabs(dialog, tab, state, prefs);
        break;
      }
      default: HandleTabs(dialog, tab, state, item, prefs); break;
    }
  }
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------------

ControlRef ItemControl(DialogRef dialog, DialogItemIndex item) {
  // Starts as null because the lookup's status is ignored; a call that writes nothing then yields
  // null and not a stray value.
  ControlRef control = nullptr;
  GetDialogItemAsControl(dialog, item, &control);
  return control;
}

// Makes a length-prefixed string, cut at 255 characters because the length is a single byte.
// "Good" becomes 4 followed by its letters, with no terminator.
void PascalOf(const char* text, Str255 out) {
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

int32_t FieldNumber(ControlRef field) {
  Str255 text;
  GetDialogItemText(field, text);
  int32_t n = 0;
  StringToNum(text, &n);
  return n;
}

// Returns a number from 0 to 9999999 and rewrites the field when the text had to be corrected, so
// the field and the result agree. A number from 1 to the limit leaves the text and the insertion
// point alone.
int32_t CorrectNumericField(ControlRef field) {
  constexpr int32_t kLargest = 9999999;
  int32_t n = FieldNumber(field);
  Str255 text;
  if (n < 0) {
    SysBeep(42);
    n = 0;
  }
  // A negative number, set to 0 just above, arrives here too. The "0" is left selected so that the
  // next digit replaces it.
  if (n == 0) {
    PascalOf("0", text);
    SetEditTextText(field, text, false);
    SetEditTextSelection(field, 0, kSelectAll);
  } else if (n > kLargest) {
    n = kLargest;
    NumToString(n, text);
    SetEditTextText(field, text, false);
    // Equal start and end, both the text's length, put the insertion point after the last digit.
    SetEditTextSelection(field, text[0], text[0]);
    SysBeep(42);
  }
  return n;
}

// Steps back from the member to the structure that contains it. This holds only for a pointer to
// the modeItem of a real SettingDialogState.
SettingDialogState* StateOfModeItem(int32_t* modeItem) {
  return reinterpret_cast<SettingDialogState*>(reinterpret_cast<char*>(modeItem) -
                                               offsetof(SettingDialogState, modeItem));
}

// Translates the stored mode into the pop-up's numbering, whose order differs: 4 becomes item 3,
// while 2 and 3 become 5 and 6. An unknown mode becomes item 2, so pressing OK then stores 1 in
// its place. RateControlOfModeItem must stay the inverse for the five known modes.
int32_t ModeItemOfRateControl(uint32_t rateControlMode) {
  switch (rateControlMode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 5;
    case 3: return 6;
    case 4: return 3;
    default: return 2;
  }
}

uint32_t RateControlOfModeItem(int32_t modeItem) {
  switch (modeItem) {
    case 1: return 0;
    case 3: return 4;
    case 5: return 2;
    case 6: return 3;
    default: return 1;  // 2, the separator 4 and anything else: one-pass
  }
}

// ---- Pane replacement -------------------------------------------------------------

void TrimDialogToItem(DialogRef dialog, int16_t n) {
  const DialogItemIndex count = CountDITL(dialog);
  // With 18 items and n at 8, the last 10 are removed. A dialog already at n items or fewer is
  // left as it is.
  if (count > n) ShortenDITL(dialog, DialogItemIndex(count - n));
}

OSErr AddDitlToItem(DialogRef dialog, int16_t listID, int16_t n) {
  // A negative method tells the Dialog Manager to place the new items relative to item n.
  return AppendDialogItemList(dialog, listID, int16_t(-n));
}

// Trimming first makes the new items start at n + 1, the numbering on which the item constants
// rely. Controls looked up before this call may belong to removed items and must be looked up
// again.
OSErr SetDialogPane(DialogRef dialog, int16_t listID, int16_t n) {
  TrimDialogToItem(dialog, n);
  return AddDitlToItem(dialog, listID, n);
}

// ---- The dialog -----------------------------------------------------------------------

OSErr HandleTestSettingDialog_Mac(ModalFilterUPP, int16_t resFile, Prefs* prefs) {
  // The state lives on this stack frame while sliders hold addresses inside it. The dialog is
  // therefore disposed of before the function returns.
  SettingDialogState state{};
  state.qualityAction = NewControlActionUPP(QualitySliderActionProc);
  state.qpAction = NewControlActionUPP(QPSliderActionProc);
  state.abrAction = NewControlActionUPP(ABRSliderActionProc);
  state.suppressAction = NewControlActionUPP(SuppressSliderActionProc);
  state.numericFilter = NewControlKeyFilterUPP(NumericFilter);
  state.prefs = prefs;

  const int16_t savedResFile = CurResFile();
  GrafPtr savedPort = nullptr;
  GetPort(&savedPort);
  // The dialog's resources are looked up through the current resource file, so it is set before
  // GetNewDialog and put back on the way out.
  UseResFile(resFile);
  state.modeItem = ModeItemOfRateControl(prefs->rateControlMode);

  OSErr result = kCancelled;
  if (DialogRef dialog = GetNewDialog(kSettingsDialogID, nullptr, kFirstWindowOfClass)) {
    result = RunSettingDialog(dialog, &state, prefs);
    // Comes before the procedures are released below, because the dialog's controls still refer to
    // them.
    DisposeDialog(dialog);
  }
  // Every exit, a dialog that could not be made too, releases the
  // procedures and leaves no disposed dialog's port current.
  SetPort(savedPort);
  UseResFile(savedResFile);
  DisposeControlActionUPP(state.qualityAction);
  DisposeControlActionUPP(state.qpAction);
  DisposeControlActionUPP(state.abrAction);
  DisposeControlActionUPP(state.suppressAction);
  DisposeControlKeyFilterUPP(state.numericFilter);
  return result;
}

void SwitchToTab(DialogRef dialog, int32_t tab, SettingDialogState* state) {
  if (tab < kModeTab || tab > kExperimentalTab) return;
  // The third tab loads the list two IDs after the first. Everything beyond the tab control is
  // replaced.
  SetDialogPane(dialog, int16_t(kModeTabListID + tab - 1), kTabsItem);
  Prefs* prefs = state->prefs;
  if (tab == kModeTab) {
    // The pop-up, item 9, arrives with the tab's own list. It is set first, and SwitchToMode then
    // appends the mode's pane after it.
    SetControl32BitValue(ItemControl(dialog, 9), state->modeItem);
    SwitchToMode(dialog, &state->modeItem);
  } else if (tab == kAdvancedTab) {
    const int32_t type = prefs->matrixType;
    // A stored type outside 0 to 2 becomes 0, which no pop-up item has; ShowMatrixType then resets
    // both the pop-up and the preference to the first type.
    const int32_t value = type >= 0 && type <= 2 ? type + 1 : 0;
    SetControl32BitValue(ItemControl(dialog, kMatrixTypeItem), value);
    ShowMatrixType(dialog, value, prefs);
    // Kept in the state because the slider's reference is the address of this member, read by
    // QualitySliderActionProc on each step of a drag.
    state->qualityLabel = ItemControl(dialog, kPresetLabelItem);
    ControlRef slider = ItemControl(dialog, kPresetSliderItem);
    SetControlReference(slider, reinterpret_cast<SRefCon>(&state->qualityLabel));
    SetControlAction(slider, state->qualityAction);
    ControlRef field = ItemControl(dialog, kKeyIntervalItem);
    SetEditTextKeyFilter(field, state->numericFilter);
    Str255 text;
    NumToString(prefs->keyInterval, text);
    SetEditTextText(field, text, false);
    SetEditTextSelection(field, 0, kSelectAll);
  }
}

void UpdateTabs(DialogRef dialog, int32_t tab, SettingDialogState* state, Prefs* prefs) {
  switch (tab) {
    case kModeTab: UpdateTabMode(dialog, &state->modeItem, prefs); break;
    case kAdvancedTab: UpdateTabAdvanced(dialog, state, prefs); break;
    case kExperimentalTab: UpdateTabExperimental(dialog, state, prefs); break;
    default: break;
  }
}

void UpdateTabMode(DialogRef dialog, int32_t* modeItem, Prefs* prefs) {
  switch (*modeItem) {
    case 1: UpdateModeCQ(dialog, modeItem, prefs); break;
    case 2:
    case 3: UpdateModeABR(dialog, modeItem, prefs); break;
    case 5: UpdateModeDP1P(dialog, modeItem, prefs); break;
    case 6: UpdateModeDP2P(dialog, modeItem, prefs); break;
    default: break;
  }
}

void UpdateTabAdvanced(DialogRef dialog, SettingDialogState*, Prefs* prefs) {
  // A preset of -1 (the option bits left as they are) has no name and no
  // position: the slider rests at its start and the label says so, and the
  // preset stays -1 until the slider is moved.
  ControlRef slider = ItemControl(dialog, kPresetSliderItem);
  SetControl32BitValue(slider, prefs->preset);
  Draw1Control(slider);
  Str255 text;
  const int32_t preset = prefs->preset;
  PascalOf(preset >= 0 && preset <= 4 ? quality_level_table[preset] : kCustomPresetLabel, text);
  SetStaticTextText(ItemControl(dialog, kPresetLabelItem), text, true);
  NumToString(prefs->keyInterval, text);
  SetEditTextText(ItemControl(dialog, kKeyIntervalItem), text, true);
  // Sets the boxes from the flags alone, so a box that was just clicked follows its bit.
  ShowCheckBoxes(dialog, kAdvancedBoxes, std::size(kAdvancedBoxes), prefs->flags);
}

void UpdateTabExperimental(DialogRef dialog, SettingDialogState*, Prefs* prefs) {
  ShowCheckBoxes(dialog, kExperimentalBoxes, std::size(kExperimentalBoxes), prefs->flags);
}

void HandleTabs(DialogRef dialog, int32_t tab, SettingDialogState* state, DialogItemIndex item, Prefs* prefs) {
  // Items 1 to 8 belong to the frame and are left to the event loop.
  if (item <= kTabsItem) return;
  int32_t refresh = 0;
  switch (tab) {
    case kModeTab: refresh = HandleTabMode(dialog, &state->modeItem, item - 8, prefs); break;
    case kAdvancedTab: refresh = HandleTabAdvanced(dialog, item - 8, prefs); break;
    case kExperimentalTab: refresh = HandleTabExperimental(dialog, item - 8, prefs); break;
    default: break;
  }
  // A handler returns nonzero when the tab must be redrawn from the preferences. Handlers that
  // change a setting without returning 1 have updated the controls themselves or have nothing to
  // show.
  if (refresh) UpdateTabs(dialog, tab, state, prefs);
}

int32_t HandleTabAdvanced(DialogRef dialog, int32_t item, Prefs* prefs) {
  const DialogItemIndex hit = DialogItemIndex(item + 8);
  for (const CheckBox& box : kAdvancedBoxes) {
    if (box.item == hit) {
      // Flips the bit without reading the box; the refresh then sets the box to match.
      prefs->flags ^= box.bit;
      return 1;
    }
  }
  switch (hit) {
    case kKeyIntervalItem:
      prefs->keyInterval = CorrectNumericField(ItemControl(dialog, kKeyIntervalItem));
      return 1;
    case kMatrixTypeItem:
      ShowMatrixType(dialog, GetControl32BitValue(ItemControl(dialog, kMatrixTypeItem)), prefs);
      return 1;
    case kPresetSliderItem:
      // A hit on the slider is what replaces a preset of -1; until then the stored value is kept.
      prefs->preset = GetControl32BitValue(ItemControl(dialog, kPresetSliderItem));
      return 1;
    case kEditMatrixItem:
      // The tab shows nothing of the matrices.
      Handle_EditMatrixDialog(prefs);
      return 0;
    default: return 0;
  }
}

int32_t HandleTabExperimental(DialogRef, int32_t item, Prefs* prefs) {
  const DialogItemIndex hit = DialogItemIndex(item + 8);
  if (hit == kWebPageItem) {
    LaunchWebPage();
    return 0;
  }
  for (size_t i = 0; i < std::size(kExperimentalBoxes); ++i) {
    if (kExperimentalBoxes[i].item != hit) continue;
    // A hit on item 12 or 14 changes no flag but still returns 1, so the refresh restores the box
    // to its bit.
    if (kExperimentalEdits[i]) prefs->flags ^= kExperimentalBoxes[i].bit;
    return 1;
  }
  // Reached by items of this tab that are neither the web page button nor in the table.
  if (hit > kTabsItem) SysBeep(42);
  return 0;
}
