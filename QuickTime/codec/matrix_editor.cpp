// The quantiser-matrix editor: dialog 400, opened from the Advanced tab when
// the custom matrices are chosen.
#include "QuickTime/codec/file_utils.h"
#include "QuickTime/codec/library_binding.h"
#include "QuickTime/codec/settings_dialog.h"

namespace {

constexpr OSErr kCancelled = -128;

// Items of dialog 400: the intra matrix's entries 1 to 63 (entry 0, the DC
// weight, stays 8), then the inter matrix's 0 to 63, both in raster order.
enum : DialogItemIndex {
  kOKItem = 1,
  kCancelItem = 2,
  kResetItem = 3,
  kFirstIntraItem = 8,
  kLastIntraItem = 70,
  kFirstInterItem = 71,
  kLastInterItem = 134,
  kExportItem = 135,
  kImportItem = 136,
};
constexpr int32_t kFallbackEntry = 1;
constexpr int32_t kPathSize = 1024;
constexpr char kMatrixFileName[] = "quorQuant.matrix";

bool IsField(DialogItemIndex item) { return item >= kFirstIntraItem && item <= kLastInterItem; }

// The entry an item holds, in a record or a const one.
template <class P>
auto* EntryOf(P* prefs, DialogItemIndex item) {
  return item <= kLastIntraItem ? &prefs->customIntraMatrix[item - kFirstIntraItem + 1]
                                : &prefs->customInterMatrix[item - kFirstInterItem];
}

// The file dialog's status decides: a cancel does nothing, a failure beeps,
// and a chosen file is used only once its path has a POSIX form that fits,
// since a cut path would name another file.
bool ChosenPosixPath(OSErr status, char* path) {
  if (status == kCancelled) return false;
  if (status != noErr || !ConvertPathHFStoPosix(path, path)) {
    SysBeep(42);
    return false;
  }
  return true;
}

}  // namespace

void UpdateDlgEditMatrix(DialogRef dialog, const Prefs* prefs) {
  for (DialogItemIndex item = kFirstIntraItem; item <= kLastInterItem; ++item) {
    Str255 text;
    NumToString(int32_t(*EntryOf(prefs, item)), text);
    SetDialogItemText(ItemControl(dialog, item), text);
  }
  DrawControls(GetDialogWindow(dialog));
}

void HandleDlgEditMatrix_Elem(ControlRef field, int32_t* entry, int32_t fallback) {
  const int32_t n = FieldNumber(field);
  Str255 text;
  if (n >= 1 && n <= 255) {
    *entry = n;
  } else if (n > 255) {
    PascalOf("255", text);
    SetEditTextText(field, text, false);
    SetEditTextSelection(field, 3, 3);
    SysBeep(42);
    *entry = 255;
  } else {
    if (n < 0) SysBeep(42);
    NumToString(fallback, text);
    SetEditTextText(field, text, false);
    SetEditTextSelection(field, 0, kSelectAll);
    *entry = fallback;
  }
}

void Handle_EditMatrixDialog(Prefs* prefs) {
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  Prefs working;
  lib.Prefs_UpgradeCopy(prefs, &working);
  DialogRef dialog = GetNewDialog(kMatrixEditorDialogID, nullptr, kFirstWindowOfClass);
  if (!dialog) return;

  // The settings dialog goes on drawing after the editor has gone: its port,
  // not a disposed one, is current again then.
  GrafPtr savedPort = nullptr;
  GetPort(&savedPort);
  SetDialogDefaultItem(dialog, kOKItem);
  SetDialogCancelItem(dialog, kCancelItem);
  SetPortDialogPort(dialog);
  Rect bounds;
  EraseRect(GetWindowPortBounds(GetDialogWindow(dialog), &bounds));
  ControlKeyFilterUPP filter = NewControlKeyFilterUPP(NumericFilter);
  for (DialogItemIndex item = kFirstIntraItem; item <= kLastInterItem; ++item)
    SetEditTextKeyFilter(ItemControl(dialog, item), filter);
  UpdateDlgEditMatrix(dialog, &working);
  SetEditTextSelection(ItemControl(dialog, kFirstIntraItem), 0, kSelectAll);
  ShowWindow(GetDialogWindow(dialog));

  char path[kPathSize] = "";
  bool confirmed = false;
  for (bool done = false; !done;) {
    DialogItemIndex item = 0;
    ModalDialog(nullptr, &item);
    switch (item) {
      case kOKItem: confirmed = done = true; break;
      case kCancelItem: done = true; break;
      case kResetItem:
        lib.Prefs_Reset_CustomMatrix(&working);
        UpdateDlgEditMatrix(dialog, &working);
        break;
      case kExportItem:
        // Edits not yet confirmed are exported too.
        if (ChosenPosixPath(FUPathSaveFile(kMatrixFileName, path, kPathSize, true), path) &&
            lib.Prefs_Export_MatrixFile(&working, 0, path) != 0)
          SysBeep(42);
        break;
      case kImportItem:
        if (ChosenPosixPath(FUPathChooseFile(path, kPathSize), path) && lib.Prefs_Import_MatrixFile(&working, path) != 0)
          SysBeep(42);
        UpdateDlgEditMatrix(dialog, &working);
        break;
      default:
        if (IsField(item))
          HandleDlgEditMatrix_Elem(ItemControl(dialog, item), reinterpret_cast<int32_t*>(EntryOf(&working, item)),
                                   kFallbackEntry);
        break;
    }
  }
  DisposeDialog(dialog);
  DisposeControlKeyFilterUPP(filter);
  SetPort(savedPort);
  if (confirmed) lib.Prefs_UpgradeCopy(&working, prefs);
}
