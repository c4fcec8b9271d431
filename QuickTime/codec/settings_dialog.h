// The settings dialog of the codec component: one modal dialog with three
// tabs (Mode, Advanced, Experimental) that edits a preference record of the
// library in place, the rate-control panes of the Mode tab with the sliders'
// live-tracking procedures and the key filters of the numeric fields, and
// the quantiser-matrix editor.
//
// Resources of the component's resource file: dialog 134 (items 1 OK, 2
// Cancel, 3 Defaults, 7 the version, 8 the tabs), the tab item lists 300 to
// 302 appended after item 8, the mode panes 200 to 204 appended after item 9
// (the rate-control pop-up), and the matrix editor's dialog 400.
//
// Every path through the dialogs leaves a valid record: the callers copy
// records with Prefs_UpgradeCopy, which turns an invalid one into the
// defaults, so an invalid record would lose every setting at once.
#pragma once

#include <cstdint>

#include "QuickTime/codec/control_accessors.h"
#include "platform/dialogs.h"
#include "quor.h"

// Control reference of each quantiser-range slider of the ABR and
// short-period panes.
struct ABRSliderContext {
  uint8_t isMinimum;  // 1: the minimum slider (item 11); 0: the maximum (item 15)
  ControlRef ownQPLabel;
  ControlRef ownQualityLabel;
  int32_t* otherQP;  // the other slider's field in the record being edited
  ControlRef otherQPLabel;
  ControlRef otherQualityLabel;
  ControlRef otherSlider;
  uint8_t allowEqual;  // 1 in the short-period pane: both quantisers may be equal
};

// A label pair of the CQ pane: the quantiser and its quality.
struct QPLabelPair {
  ControlRef qpLabel;
  ControlRef qualityLabel;
};

// Lives on the stack for one run of the dialog. The sliders' control
// references point at its fields, so the action procedures reach the labels
// that the tab code stores here at every build.
struct SettingDialogState {
  ControlActionUPP qualityAction;
  ControlRef qualityLabel;  // Advanced item 26; the preset slider's reference
  int32_t modeItem;         // the rate-control pop-up's item, 1 to 6; written to the record at OK
  ControlActionUPP qpAction;
  QPLabelPair cqLabels;  // CQ items 17 and 18; the CQ slider's reference
  ControlActionUPP abrAction;
  ABRSliderContext minContext;
  ABRSliderContext maxContext;
  ControlActionUPP suppressAction;
  ControlRef weightLabel;  // second-pass item 18; the suppression slider's reference
  ControlKeyFilterUPP numericFilter;
  Prefs* prefs;
};

// The state record of a mode item's address.
SettingDialogState* StateOfModeItem(int32_t* modeItem);

// ---- Dialog frame and tabs ----------------------------------------------------

constexpr int16_t kSettingsDialogID = 134;
constexpr int16_t kModeTabListID = 300;
constexpr int16_t kAdvancedTabListID = 301;
constexpr int16_t kExperimentalTabListID = 302;
constexpr int16_t kMatrixEditorDialogID = 400;
// The web page of the Experimental tab's button: a 'STR ' resource.
constexpr ResType kWebPageResourceType = FourCharCode("STR ");
constexpr int16_t kWebPageResourceID = 128;

// Runs the dialog on prefs (a valid record) with resFile current. 0 after
// OK (prefs holds the new settings), -128 after Cancel or when the dialog
// cannot be made (prefs may hold partial edits and is to be dropped).
// filterProc is not used. The current resource file and port are restored.
OSErr HandleTestSettingDialog_Mac(ModalFilterUPP filterProc, int16_t resFile, Prefs* prefs);

void SwitchToTab(DialogRef dialog, int32_t tab, SettingDialogState* state);
void UpdateTabs(DialogRef dialog, int32_t tab, SettingDialogState* state, Prefs* prefs);
void HandleTabs(DialogRef dialog, int32_t tab, SettingDialogState* state, DialogItemIndex item, Prefs* prefs);
// Item handling of the Advanced tab, by item - 8; 1 when the tab is to be
// refreshed.
int32_t HandleTabAdvanced(DialogRef dialog, int32_t item, Prefs* prefs);
void UpdateTabAdvanced(DialogRef dialog, SettingDialogState* state, Prefs* prefs);
void UpdateTabExperimental(DialogRef dialog, SettingDialogState* state, Prefs* prefs);
// The Experimental tab's item handling, by item - 8: 1 when the tab is to be
// refreshed, 0 after opening the web page and after a beep.
int32_t HandleTabExperimental(DialogRef dialog, int32_t item, Prefs* prefs);
// Refreshes the shown mode pane by the mode item.
void UpdateTabMode(DialogRef dialog, int32_t* modeItem, Prefs* prefs);

// Pane replacement: removes every item after item n, appends list listID
// relative to item n, or both.
void TrimDialogToItem(DialogRef dialog, int16_t n);
OSErr AddDitlToItem(DialogRef dialog, int16_t listID, int16_t n);
OSErr SetDialogPane(DialogRef dialog, int16_t listID, int16_t n);

// The mode item of a rateControlMode, and the rateControlMode a mode item
// writes at OK.
int32_t ModeItemOfRateControl(uint32_t rateControlMode);
uint32_t RateControlOfModeItem(int32_t modeItem);

// ---- Mode panes ---------------------------------------------------------------------

void SwitchToMode(DialogRef dialog, int32_t* modeItem);
void UpdateModeCQ(DialogRef dialog, int32_t* modeItem, Prefs* prefs);
void UpdateModeABR(DialogRef dialog, int32_t* modeItem, Prefs* prefs);
void UpdateModeDP1P(DialogRef dialog, int32_t* modeItem, Prefs* prefs);
void UpdateModeDP2P(DialogRef dialog, int32_t* modeItem, Prefs* prefs);
// By item - 8; 1 when the pane is to be refreshed.
int32_t HandleTabMode(DialogRef dialog, int32_t* modeItem, int32_t item, Prefs* prefs);
// By item - 9, each for its pane; 1 when the pane is to be refreshed.
int32_t HandleModeCQ(DialogRef dialog, int32_t* modeItem, int32_t item, Prefs* prefs);
int32_t HandleModeABR(DialogRef dialog, int32_t* modeItem, int32_t item, Prefs* prefs);
int32_t HandleModeDP1P(DialogRef dialog, int32_t* modeItem, int32_t item, Prefs* prefs);
int32_t HandleModeDP2P(DialogRef dialog, int32_t* modeItem, int32_t item, Prefs* prefs);

// Live-tracking action procedures: they act while the indicator is dragged
// (kControlIndicatorPart) and return at once for any other part.
void QPSliderActionProc(ControlRef control, ControlPartCode part);
void ABRSliderActionProc(ControlRef control, ControlPartCode part);
void SuppressSliderActionProc(ControlRef control, ControlPartCode part);
void QualitySliderActionProc(ControlRef control, ControlPartCode part);
void KbpsSliderActionProc(ControlRef control, ControlPartCode part);

// Key filters: digits, backspace and the arrow keys pass; anything else
// beeps (10) and is blocked. QPFilter lets its field reach 1 to 22 only.
ControlKeyFilterResult NumericFilter(ControlRef control, int16_t* keyCode, int16_t* charCode,
                                     EventModifiers* modifiers);
ControlKeyFilterResult QPFilter(ControlRef control, int16_t* keyCode, int16_t* charCode, EventModifiers* modifiers);

// The push rule of the quantiser-range sliders, given this slider's
// quantiser (own) and the other's: true when the other side is to be
// updated. own may change too, when it cannot keep its distance from the
// range's end.
bool PushQPRange(bool isMinimum, bool allowEqual, int32_t* own, int32_t* other);

// Slider positions and labels.
constexpr int32_t kQPSliderTop = 31;  // a quantiser q shows as 31 - q
extern const int32_t qp_to_quality_table[32];
extern const char* const quality_level_table[5];
// The label of a preset the table has no name for (-1: the option bits are
// left as they are).
extern const char kCustomPresetLabel[];

// The display form of a log path: its POSIX form, at most 253 characters,
// as a length-prefixed string.
void LogPathDisplayString(const char* path, Str255 out);

// ---- Quantiser-matrix editor ------------------------------------------------------

// Edits the two custom matrices of prefs in dialog 400; on OK prefs takes
// the edited matrices, otherwise (and when the dialog cannot be made) it is
// left as it was.
void Handle_EditMatrixDialog(Prefs* prefs);
void UpdateDlgEditMatrix(DialogRef dialog, const Prefs* prefs);
// Validates one field's text and stores its entry (1 to 255).
void HandleDlgEditMatrix_Elem(ControlRef field, int32_t* entry, int32_t fallback);

// ---- Small helpers the three share ----------------------------------------------

// An item's control, or null.
ControlRef ItemControl(DialogRef dialog, DialogItemIndex item);
// A length-prefixed copy of text, cut to 255 characters.
void PascalOf(const char* text, Str255 out);
// The text of a field parsed with StringToNum.
int32_t FieldNumber(ControlRef field);
// The rule of the dialog's numeric fields, applied to the field's text at
// every key: a negative number beeps (42) and, like 0 or an empty field,
// becomes "0", all selected; one above 9999999 becomes "9999999" with the
// caret at its end and a beep (42). The number the field then holds.
int32_t CorrectNumericField(ControlRef field);
// The whole text's selection.
constexpr int16_t kSelectAll = 32767;
