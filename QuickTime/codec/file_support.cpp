/*
 * Copies text within fixed bounds and carries one Navigation Services dialog from its options to
 * the chosen file. The Nav call's status goes through Finish first, and ChosenSpec may read the
 * selection only after that gives 0. FUDialog owns the reply and descriptors throughout, so a
 * caller can return at any step.
 */
#include "QuickTime/codec/file_support.h"

#include <algorithm>
#include <cstring>

#include "QuickTime/codec/file_utils.h"

void FUCopyCut(char* destination, int32_t size, const char* text) {
  if (!destination || size <= 0) return;
  // A size of 1 gives n = 0, and just the zero is written.
  const size_t n = std::min(std::strlen(text), size_t(size) - 1);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

void FUSetPascal(StringPtr destination, const char* text) {
  const size_t n = std::min(std::strlen(text), size_t(255));
  destination[0] = uint8_t(n);
  std::memcpy(destination + 1, text, n);
}

void FUDialogOptions(NavDialogOptions* options, const char* clientName) {
  NavGetDefaultDialogOptions(options);
  options->dialogOptionFlags |= kNavNoTypePopup | kNavDontAutoTranslate;
  options->dialogOptionFlags &= ~(kNavAllowPreviews | kNavAllowMultipleFiles);
  FUSetPascal(options->clientName, clientName);
}

FUDialog::FUDialog() : eventProc_(NewNavEventUPP(NavServicesSuxEventProc)), reply_{} {
  // Both descriptors start out null, so the destructor can dispose chosen_ even when no selection
  // was read.
  AEInitializeDesc(&reply_.selection);
  AEInitializeDesc(&chosen_);
}

FUDialog::~FUDialog() {
  AEDisposeDesc(&chosen_);
  if (replyHeld_) NavDisposeReply(&reply_);
  DisposeNavEventUPP(eventProc_);
}

OSErr FUDialog::Finish(OSErr status) {
  // Taken from the dialog's own status, so a reply without a valid record is still disposed.
  replyHeld_ = status == noErr;
  return status == noErr && !reply_.validRecord ? OSErr(userCanceledErr) : status;
}

OSErr FUDialog::ChosenSpec(FSSpec* spec) {
  OSErr e = AECoerceDesc(&reply_.selection, typeFSS, &chosen_);
  if (e == errAECoercionFail) e = AECoerceDesc(&reply_.selection, typeAEList, &chosen_);
  if (e) return e;
  int32_t count;
  if ((e = AECountItems(&chosen_, &count))) return e;
  AEKeyword keyword;
  DescType type;
  Size size;
  FSSpec item{};
  if ((e = AEGetNthPtr(&chosen_, 1, typeFSS, &keyword, &type, &item, sizeof item, &size))) return e;
  *spec = item;
  return noErr;
}
