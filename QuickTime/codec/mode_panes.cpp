// The Mode tab's rate-control panes, the sliders' live-tracking procedures
// and the key filters of the numeric fields.
#include <cstdio>
#include <cstring>

#include "QuickTime/codec/file_utils.h"
#include "QuickTime/codec/settings_dialog.h"

// Indexed by the quantizer, 0 to 31. The percentages fall as the quantizer rises: 2 reads 100, 4
// reads 90 and 31 reads 0, so a caller must bring its index into that range first.
const int32_t qp_to_quality_table[32] = {1000, 150, 100, 95, 90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 35,
                                         30,   25,  20,  16, 14, 12, 10, 8,  7,  6,  5,  4,  3,  2,  1,  0};
// Indexed by the preset number, which is also the position of the quality slider. Values outside 0
// to 4 must take kCustomPresetLabel instead, as both readers do.
const char* const quality_level_table[5] = {"Fastest", "Fast", "Good", "Better", "Best"};
const char kCustomPresetLabel[] = "Custom";

namespace {

// The last item that survives a change of pane. SetDialogPane trims the dialog to it, so the items
// of a pane start at 10. Panes reuse the same numbers (15 is a slider in one and a check box in
// another), which is why a hit is sorted by mode before it is sorted by item.
constexpr DialogItemIndex kModePopupItem = 9;
constexpr int16_t kCQPaneID = 200, kABRPaneID = 201, kFirstPassPaneID = 202, kSecondPassPaneID = 203,
                  kShortPeriodPaneID = 204;
constexpr int32_t kLowestQP = 1, kHighestQP = 31;

// CQ pane.
enum : DialogItemIndex { kCQSliderItem = 15, kCQQPLabelItem = 17, kCQQualityLabelItem = 18 };
// ABR and short-period panes.
enum : DialogItemIndex {
  // Both range panes must keep these numbers in common, because RangeHit, UpdateModeABR and
  // FillRangeContexts serve the two without asking which one is loaded.
  kMinSliderItem = 11,
  kMinQPLabelItem = 13,
  kMinQualityLabelItem = 14,
  kMaxSliderItem = 15,
  kMaxQPLabelItem = 17,
  kMaxQualityLabelItem = 18,
};
// First-pass pane.
enum : DialogItemIndex { kFastFirstPassItem = 12, kSaveLogItem = 15, kSaveLogPathItem = 17 };
// Second-pass pane.
enum : DialogItemIndex {
  kFreeQPItem = 11,
  kChooseLogItem = 12,
  kSecondPassParamItem = 15,
  kWeightSliderItem = 17,
  kWeightLabelItem = 18,
  kChooseLogPathItem = 24,
};
constexpr uint32_t kFastFirstPassBit = 0x2000;
// Passed with prefs->passLogPath to both file choosers, so it must not exceed the size of that
// array.
constexpr int32_t kLogPathSize = 1024;
constexpr char kLogName[] = "quor2pass.log";

void SetLabel(ControlRef label, const char* text) {
  Str255 s;
  PascalOf(text, s);
  SetStaticTextText(label, s, true);
}

// The format must consume exactly one int. Text beyond 31 characters is cut by snprintf.
void SetNumberLabel(ControlRef label, const char* format, int32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, format, int(n));
  SetLabel(label, text);
}

// Shows the number as given and its percentage beside it: 4 gives "4" and "= 90%". A value such as
// 35 still reads "35", while its percentage is taken from entry 31.
void SetQPLabels(ControlRef qpLabel, ControlRef qualityLabel, int32_t q) {
  SetNumberLabel(qpLabel, "%d", q);
  // Only a forced slider value lies outside 0 to 31; the table is not read
  // past its ends.
  const int32_t index = q < 0 ? 0 : q > 31 ? 31 : q;
  SetNumberLabel(qualityLabel, "= %d%%", qp_to_quality_table[index]);
}

void ShowValue(ControlRef control, int32_t value) {
  SetControl32BitValue(control, value);
  Draw1Control(control);
}

void ShowLogPath(DialogRef dialog, DialogItemIndex item, const char* path) {
  Str255 text;
  LogPathDisplayString(path, text);
  ControlRef label = ItemControl(dialog, item);
  SetDialogItemText(label, text);
  Draw1Control(label);
}

// The weight's slider position and percentage, each rounded from a single
// precision product.
int32_t WeightPosition(float weight) { return int32_t(double(20.0f * weight) + 0.5); }
// Adding 0.5 before the cut to an integer rounds a non-negative weight to the nearest step. A
// weight of 0.35 gives 35 here and position 7 above, one position being 5 percent.
int32_t WeightPercent(float weight) { return int32_t(double(100.0f * weight) + 0.5); }

void SetActive(ControlRef control, bool active) {
  if (active)
    ActivateControl(control);
  else
    DeactivateControl(control);
}

// A stored 1 greys out both the parameter field and the weight slider; other values enable both.
void ShowFreeQP(DialogRef dialog, Prefs* prefs) {
  const bool free = prefs->secondPassFreeQP == 1;
  SetActive(ItemControl(dialog, kSecondPassParamItem), !free);
  SetActive(ItemControl(dialog, kWeightSliderItem), !free);
}

// Prepares both range sliders for ABRSliderActionProc. It has to run after each SetDialogPane,
// because the contexts hold controls of the pane just loaded. They also point into the preference
// record and live in the dialog state, so both must outlast the sliders.
void FillRangeContexts(DialogRef dialog, SettingDialogState* state, bool allowEqual) {
  Prefs* prefs = state->prefs;
  ControlRef minSlider = ItemControl(dialog, kMinSliderItem);
  ControlRef maxSlider = ItemControl(dialog, kMaxSliderItem);
  ControlRef minQP = ItemControl(dialog, kMinQPLabelItem), minQuality = ItemControl(dialog, kMinQualityLabelItem);
  ControlRef maxQP = ItemControl(dialog, kMaxQPLabelItem), maxQuality = ItemControl(dialog, kMaxQualityLabelItem);
  // Each context describes its own slider's side first and the opposite side second. Only the
  // opposite side's preference field is given, since the drag writes no other.
  state->minContext = {1, minQP, minQuality, &prefs->maxQP, maxQP, maxQuality, maxSlider, uint8_t(allowEqual)};
  state->maxContext = {0, maxQP, maxQuality, &prefs->minQP, minQP, minQuality, minSlider, uint8_t(allowEqual)};
  // The reference is the action procedure's only way to its context, because the procedure is
  // handed nothing but the control and the part.
  SetControlReference(minSlider, reinterpret_cast<SRefCon>(&state->minContext));
  SetControlReference(maxSlider, reinterpret_cast<SRefCon>(&state->maxContext));
  SetControlAction(minSlider, state->abrAction);
  SetControlAction(maxSlider, state->abrAction);
}

// The hits of each pane, by item number.
int32_t CQHit(DialogRef dialog, DialogItemIndex item, Prefs* prefs) {
  if (item != kCQSliderItem) return 0;
  // Slider positions run against the quantizer, so a higher position means a lower quantizer. The
  // same subtraction from kQPSliderTop converts in both directions.
  prefs->fixedQP = kQPSliderTop - GetControl32BitValue(ItemControl(dialog, kCQSliderItem));
  return 1;
}

int32_t RangeHit(DialogRef dialog, int32_t* modeItem, DialogItemIndex item, Prefs* prefs) {
  if (item != kMinSliderItem && item != kMaxSliderItem) return 0;
  // The side that was hit is "own" and keeps its new value where it can; the opposite side gives
  // way.
  const bool isMinimum = item == kMinSliderItem;
  int32_t* own = isMinimum ? &prefs->minQP : &prefs->maxQP;
  int32_t* other = isMinimum ? &prefs->maxQP : &prefs->minQP;
  *own = kQPSliderTop - GetControl32BitValue(ItemControl(dialog, item));
  // A page click or an arrow key moves a slider without tracking, so the
  // range is kept here as well as in the drag: a minimum above the maximum
  // would make the whole record invalid.
  int32_t ownQP = *own, otherQP = *other;
  // Pane 3 lets the two values meet. With a minimum of 12 and a maximum of 10, pane 3 ends with 12
  // and 12, while pane 2 ends with 12 and 13.
  if (PushQPRange(isMinimum, *modeItem == 3, &ownQP, &otherQP)) {
    *own = ownQP;
    *other = otherQP;
  }
  // The refresh that follows redraws both sliders from the preferences, so a pushed opposite side
  // moves on screen too.
  return 1;
}

int32_t FirstPassHit(DialogItemIndex item, Prefs* prefs) {
  switch (item) {
    // The bit is flipped without reading the check box. The refresh asked for by the 1 then sets
    // the box from the bit, so the preferences decide what is shown.
    case kFastFirstPassItem: prefs->flags ^= kFastFirstPassBit; return 1;
    case kSaveLogItem:
    case kSaveLogPathItem:
      // A cancelled dialog leaves the path as it was; the pane shows it
      // again either way.
      FUPathSaveFile(kLogName, prefs->passLogPath, kLogPathSize, true);
      return 1;
    default: return 0;
  }
}

}  // namespace

// Keeps a quantizer range in order after one side has moved. The moved side is "own", and "other"
// is pushed out of its way. The drag and the final hit share this function, so what is seen while
// dragging agrees with what is stored. False means that neither value was touched.
bool PushQPRange(bool isMinimum, bool allowEqual, int32_t* own, int32_t* other) {
  if (allowEqual) {
    // With equal values allowed, only a real crossing pushes, and the opposite side lands on the
    // moved one. A minimum of 12 against a maximum of 12 is left alone.
    if ((isMinimum && *own > *other) || (!isMinimum && *own < *other)) {
      *other = *own;
      return true;
    }
    return false;
  }
  if (isMinimum) {
    // A gap of at least one is required here. A pair that just meets it, such as 10 and 11, passes
    // this test, is rewritten with the same values and returns true, so true does not prove that a
    // number changed.
    if (*own < *other - 1) return false;
    // At the top there is no room above the minimum, so the moved side gives way instead: a
    // minimum of 31 becomes 30, with the maximum at 31.
    if (*own + 1 <= kHighestQP) {
      *other = *own + 1;
    } else {
      *own = kHighestQP - 1;
      *other = kHighestQP;
    }
    return true;
  }
  // The mirror case for a moved maximum. 8 against a minimum of 10 pushes the minimum to 7; a
  // maximum of 1 becomes 2, with the minimum at 1.
  if (*own > *other + 1) return false;
  if (*own - 1 >= kLowestQP) {
    *other = *own - 1;
  } else {
    *own = kLowestQP + 1;
    *other = kLowestQP;
  }
  return true;
}

void LogPathDisplayString(const char* path, Str255 out) {
  // POSIX paths are shown as they are; an HFS path by its POSIX form. One
  // that cannot be converted (too long, or on a volume not mounted) is
  // shown as it is stored, cut to fit.
  char text[256];
  if (!ConvertPathHFStoPosix(text, path)) {
    // strncpy writes no terminator when the path fills all 253 characters, hence the explicit one
    // on the next line.
    std::strncpy(text, path, 253);
    text[253] = '\0';
  }
  // Converts the buffer in place: from here on its first byte is a length and no longer a
  // character.
  MacGUIString(text, sizeof text);
  // Copies the length byte and the characters it counts. Without the cast to uint8_t, a length
  // above 127 could read as negative where char is signed.
  std::memcpy(out, text, size_t(uint8_t(text[0])) + 1);
}

// ---- Panes ------------------------------------------------------------------------

void SwitchToMode(DialogRef dialog, int32_t* modeItem) {
  // The state is found from the address of modeItem, so callers must pass the member of a
  // SettingDialogState. The address of a plain int32_t would lead to unrelated memory.
  SettingDialogState* state = StateOfModeItem(modeItem);
  Prefs* prefs = state->prefs;
  switch (*modeItem) {
    case 1: {
      // The pane has to be loaded before any ItemControl call below, since the same item numbers
      // meant other controls in the pane before it.
      SetDialogPane(dialog, kCQPaneID, kModePopupItem);
      // The labels are kept in the state, not in a local variable, because the slider holds their
      // address for as long as the pane is shown.
      state->cqLabels = {ItemControl(dialog, kCQQPLabelItem), ItemControl(dialog, kCQQualityLabelItem)};
      ControlRef slider = ItemControl(dialog, kCQSliderItem);
      SetControlReference(slider, reinterpret_cast<SRefCon>(&state->cqLabels));
      SetControlAction(slider, state->qpAction);
      break;
    }
    case 2:
      // One-pass coding needs the maximum above the minimum.
      if (prefs->minQP == prefs->maxQP) {
        // Equal values can come from pane 3, which allows them. 10 and 10 become 10 and 11; at the
        // top, 31 and 31 become 30 and 31. The preferences change on the switch itself, before any
        // slider is touched.
        if (prefs->maxQP + 1 <= kHighestQP)
          prefs->maxQP += 1;
        else if (prefs->maxQP - 1 >= kLowestQP)
          prefs->minQP = prefs->maxQP - 1;
      }
      SetDialogPane(dialog, kABRPaneID, kModePopupItem);
      FillRangeContexts(dialog, state, false);
      break;
    case 3:
      SetDialogPane(dialog, kShortPeriodPaneID, kModePopupItem);
      FillRangeContexts(dialog, state, true);
      break;
    // This pane has no live slider or filtered field, so nothing needs setting up; UpdateModeDP1P
    // fills it.
    case 5: SetDialogPane(dialog, kFirstPassPaneID, kModePopupItem); break;
    case 6: {
      SetDialogPane(dialog, kSecondPassPaneID, kModePopupItem);
      ControlRef field = ItemControl(dialog, kSecondPassParamItem);
      SetEditTextKeyFilter(field, state->numericFilter);
      Str255 text;
      NumToString(prefs->secondPassParam, text);
      SetEditTextText(field, text, false);
      SetEditTextSelection(field, 0, kSelectAll);
      // The pop-up counts from 1 and the preference from 0. Other stored values are put back to 0
      // first, so that the next line can select only item 1 or 2.
      if (prefs->secondPassFreeQP != 0 && prefs->secondPassFreeQP != 1) prefs->secondPassFreeQP = 0;
      SetControl32BitValue(ItemControl(dialog, kFreeQPItem), prefs->secondPassFreeQP + 1);
      state->weightLabel = ItemControl(dialog, kWeightLabelItem);
      ControlRef slider = ItemControl(dialog, kWeightSliderItem);
      SetControlReference(slider, reinterpret_cast<SRefCon>(&state->weightLabel));
      SetControlAction(slider, state->suppressAction);
      // Runs last, once the field and the slider of the new pane exist and are set up.
      ShowFreeQP(dialog, prefs);
      break;
    }
    default: break;
  }
}

void UpdateModeCQ(DialogRef dialog, int32_t*, Prefs* prefs) {
  ShowValue(ItemControl(dialog, kCQSliderItem), kQPSliderTop - prefs->fixedQP);
  SetQPLabels(ItemControl(dialog, kCQQPLabelItem), ItemControl(dialog, kCQQualityLabelItem), prefs->fixedQP);
}

// Serves modes 2 and 3 alike, as their panes number the items the same way.
void UpdateModeABR(DialogRef dialog, int32_t*, Prefs* prefs) {
  ShowValue(ItemControl(dialog, kMinSliderItem), kQPSliderTop - prefs->minQP);
  SetQPLabels(ItemControl(dialog, kMinQPLabelItem), ItemControl(dialog, kMinQualityLabelItem), prefs->minQP);
  ShowValue(ItemControl(dialog, kMaxSliderItem), kQPSliderTop - prefs->maxQP);
  SetQPLabels(ItemControl(dialog, kMaxQPLabelItem), ItemControl(dialog, kMaxQualityLabelItem), prefs->maxQP);
}

void UpdateModeDP1P(DialogRef dialog, int32_t*, Prefs* prefs) {
  ShowValue(ItemControl(dialog, kFastFirstPassItem), (prefs->flags & kFastFirstPassBit) ? 1 : 0);
  ShowLogPath(dialog, kSaveLogPathItem, prefs->passLogPath);
}

void UpdateModeDP2P(DialogRef dialog, int32_t*, Prefs* prefs) {
  ShowValue(ItemControl(dialog, kFreeQPItem), prefs->secondPassFreeQP + 1);
  Str255 text;
  NumToString(prefs->secondPassParam, text);
  // Replaces the text being edited, which is why a hit in this field asks for no refresh.
  SetEditTextText(ItemControl(dialog, kSecondPassParamItem), text, true);
  ShowValue(ItemControl(dialog, kWeightSliderItem), WeightPosition(prefs->secondPassWeight));
  char percent[32];
  std::snprintf(percent, sizeof percent, "%d%%", int(WeightPercent(prefs->secondPassWeight)));
  SetLabel(ItemControl(dialog, kWeightLabelItem), percent);
  ShowLogPath(dialog, kChooseLogPathItem, prefs->passLogPath);
}

// Takes the item number counted from the tab control, item 8, and returns 1 when the caller should
// redraw the tab from the preferences. The pop-up is handled first because it belongs to every
// mode; other hits go to the mode now showing.
int32_t HandleTabMode(DialogRef dialog, int32_t* modeItem, int32_t item, Prefs* prefs) {
  const DialogItemIndex hit = DialogItemIndex(item + 8);
  if (hit == kModePopupItem) {
    ControlRef popup = ItemControl(dialog, kModePopupItem);
    const int32_t v = GetControl32BitValue(popup);
    if (v == *modeItem) return 0;
    // A value outside 1 to 6 leaves the mode as it was, and the next line puts the pop-up back to
    // it.
    if (v >= 1 && v <= 6) *modeItem = v;
    SetControl32BitValue(popup, *modeItem);
    SwitchToMode(dialog, modeItem);
    return 1;
  }
  switch (*modeItem) {
    case 1: return CQHit(dialog, hit, prefs);
    case 2:
    case 3: return RangeHit(dialog, modeItem, hit, prefs);
    case 5: return FirstPassHit(hit, prefs);
    // HandleModeDP2P counts from the pop-up, item 9, and adds the 9 again: item 12 is passed as 3.
    case 6: return HandleModeDP2P(dialog, modeItem, hit - 9, prefs);
    default: return 0;
  }
}

// The item is counted from the pop-up here, so the slider, dialog item 15, arrives as 6.
int32_t HandleModeCQ(DialogRef dialog, int32_t*, int32_t item, Prefs* prefs) {
  return CQHit(dialog, DialogItemIndex(item + 9), prefs);
}

int32_t HandleModeABR(DialogRef dialog, int32_t* modeItem, int32_t item, Prefs* prefs) {
  return RangeHit(dialog, modeItem, DialogItemIndex(item + 9), prefs);
}

int32_t HandleModeDP1P(DialogRef, int32_t*, int32_t item, Prefs* prefs) {
  return FirstPassHit(DialogItemIndex(item + 9), prefs);
}

int32_t HandleModeDP2P(DialogRef dialog, int32_t*, int32_t item, Prefs* prefs) {
  switch (DialogItemIndex(item + 9)) {
    case kFreeQPItem: {
      ControlRef popup = ItemControl(dialog, kFreeQPItem);
      const int32_t v = GetControl32BitValue(popup);
      // Pop-up items 1 and 2 store 0 and 1. Anything else stores 0 and moves the pop-up back to
      // its first item.
      if (v == 1 || v == 2) {
        prefs->secondPassFreeQP = v - 1;
      } else {
        prefs->secondPassFreeQP = 0;
        SetControl32BitValue(popup, 1);
      }
      ShowFreeQP(dialog, prefs);
      // ShowFreeQP has already updated what depends on the choice, so no refresh is needed.
      return 0;
    }
    case kChooseLogItem:
    case kChooseLogPathItem: FUPathChooseFile(prefs->passLogPath, kLogPathSize); return 1;
    case kSecondPassParamItem: {
      const int32_t n = CorrectNumericField(ItemControl(dialog, kSecondPassParamItem));
      // The slider is switched only when the number changes: 0 disables it and other numbers
      // enable it. The field may have been corrected by the call above, so n is what it now shows.
      if (n != prefs->secondPassParam) SetActive(ItemControl(dialog, kWeightSliderItem), n != 0);
      prefs->secondPassParam = n;
      // A refresh would rewrite the field and disturb the typing.
      return 0;
    }
    case kWeightSliderItem: {
      const int32_t position = GetControl32BitValue(ItemControl(dialog, kWeightSliderItem));
      // One position is 5 percent, so 7 stores 0.35. The limits below keep the weight between 0.1
      // and 1.0: position 1 would give 0.05 and is stored as 0.1, and the refresh then moves the
      // slider to 2.
      float weight = float(position * 5) / 100.0f;
      if (weight > 1.0f) weight = 1.0f;
      if (double(weight) < 0.1) weight = 0.1f;
      prefs->secondPassWeight = weight;
      return 1;
    }
    default: return 0;
  }
}

// ---- Action procedures ------------------------------------------------------------

void QPSliderActionProc(ControlRef control, ControlPartCode part) {
  // Only dragging the indicator is followed live. Other ways of moving the slider reach the labels
  // through the hit and its refresh.
  if (part != kControlIndicatorPart) return;
  const auto* labels = reinterpret_cast<const QPLabelPair*>(GetControlReference(control));
  if (!labels) return;
  // Changes the labels only; the preference is stored by CQHit when the tracking ends.
  SetQPLabels(labels->qpLabel, labels->qualityLabel, kQPSliderTop - GetControl32BitValue(control));
}

void ABRSliderActionProc(ControlRef control, ControlPartCode part) {
  if (part != kControlIndicatorPart) return;
  auto* context = reinterpret_cast<ABRSliderContext*>(GetControlReference(control));
  if (!context) return;
  const int32_t position = GetControl32BitValue(control);
  int32_t own = kQPSliderTop - position;
  // The opposite value is read from its slider, not from the preferences, so the test uses the
  // positions on screen.
  int32_t other = kQPSliderTop - GetControl32BitValue(context->otherSlider);
  const bool pushed = PushQPRange(context->isMinimum, context->allowEqual, &own, &other);
  // Differs only when PushQPRange had to alter the dragged side: a minimum dragged to 31 with
  // equal values barred is set back to 30.
  if (kQPSliderTop - own != position) SetControl32BitValue(control, kQPSliderTop - own);
  SetQPLabels(context->ownQPLabel, context->ownQualityLabel, own);
  if (pushed) {
    // The other side's field changes at once; this slider's own field is
    // written by the hit that ends the tracking.
    *context->otherQP = other;
    ShowValue(context->otherSlider, kQPSliderTop - other);
    SetQPLabels(context->otherQPLabel, context->otherQualityLabel, other);
  }
}

void SuppressSliderActionProc(ControlRef control, ControlPartCode part) {
  if (part != kControlIndicatorPart) return;
  const auto* label = reinterpret_cast<const ControlRef*>(GetControlReference(control));
  if (!label) return;
  int32_t position = GetControl32BitValue(control);
  // Position 2 is 10 percent, the same lower limit that HandleModeDP2P puts on the stored weight.
  if (position < 2) {
    position = 2;
    SetControl32BitValue(control, position);
  }
  SetNumberLabel(*label, "%d%%", position * 5);
}

void QualitySliderActionProc(ControlRef control, ControlPartCode part) {
  if (part != kControlIndicatorPart) return;
  const auto* label = reinterpret_cast<const ControlRef*>(GetControlReference(control));
  if (!label) return;
  const int32_t value = GetControl32BitValue(control);
  SetLabel(*label, value >= 0 && value <= 4 ? quality_level_table[value] : kCustomPresetLabel);
}

// Copies the slider's value into the edit field whose ControlRef the slider's reference points to.
// That variable must stay alive while the slider can be tracked.
void KbpsSliderActionProc(ControlRef control, ControlPartCode part) {
  if (part != kControlIndicatorPart) return;
  const auto* field = reinterpret_cast<const ControlRef*>(GetControlReference(control));
  if (!field) return;
  Str255 text;
  NumToString(GetControl32BitValue(control), text);
  SetEditTextText(*field, text, false);
  // Selecting the whole number lets the next digit typed replace it.
  SetEditTextSelection(*field, 0, kSelectAll);
  Draw1Control(control);
}

// ---- Key filters ----------------------------------------------------------------------

namespace {

bool IsDigit(int16_t c) { return c >= '0' && c <= '9'; }
// Backspace and the four arrow keys.
bool IsEditingKey(int16_t c) { return c == 8 || (c >= 28 && c <= 31); }

// Returns the verdict along with the beep, so that a filter can end with it.
ControlKeyFilterResult Block() {
  SysBeep(10);
  return kControlKeyFilterBlockKey;
}

}  // namespace

// Judges single keys, not the number they form; CorrectNumericField limits the value afterwards. A
// missing character code is refused without a beep.
ControlKeyFilterResult NumericFilter(ControlRef, int16_t*, int16_t* charCode, EventModifiers*) {
  if (!charCode) return kControlKeyFilterBlockKey;
  if (IsDigit(*charCode) || IsEditingKey(*charCode)) return kControlKeyFilterPassKey;
  return Block();
}

ControlKeyFilterResult QPFilter(ControlRef control, int16_t*, int16_t* charCode, EventModifiers*) {
  if (!charCode) return kControlKeyFilterBlockKey;
  Str255 text;
  // A field that cannot be read is treated as empty.
  if (GetEditTextText(control, text) != noErr) text[0] = 0;
  const int16_t c = *charCode;
  if (IsEditingKey(c)) return kControlKeyFilterPassKey;
  if (IsDigit(c)) {
    const bool empty = text[0] == 0;
    const bool one = text[0] == 1 && text[1] == '1';
    const bool two = text[0] == 1 && text[1] == '2';
    // The field's present text decides which digit may follow: nothing takes 1 to 9, "1" takes any
    // digit and "2" takes 0 to 2. Digits typed in order can therefore form 1 to 22.
    if ((empty && c != '0') || one || (two && c <= '2')) return kControlKeyFilterPassKey;
  }
  return Block();
}
