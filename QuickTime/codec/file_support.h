// What the component's file utilities share: their fixed texts, a cut copy
// into a caller's buffer, and the steps of one Navigation Services dialog.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/navigation.h"

// The texts shown in place of a path that cannot be made.
inline constexpr char kFUBadHfsFolder[] = "::: bad folder :::";
inline constexpr char kFUBadPosixFolder[] = "/// bad folder ///";
// Client names of the dialogs: the log-file dialogs and the file chooser
// show the codec's name, the folder and volume choosers the component's.
inline constexpr char kFUClientName[] = "quor MPEG-4 5.0.5";
inline constexpr char kFUApplicationName[] = "QuorVideoCodec";

// Copies text into a buffer of size bytes, cut to fit with its zero; a size
// of 0 or less (or no buffer) writes nothing.
void FUCopyCut(char* destination, int32_t size, const char* text);
// A length-prefixed copy of text, cut to 255 characters.
void FUSetPascal(StringPtr destination, const char* text);

// Default options with the file dialogs' flags (no type pop-up, no
// automatic translation, no previews, one item) and a client name.
void FUDialogOptions(NavDialogOptions* options, const char* clientName);

// One dialog's event procedure, reply and selection descriptor, released
// when it goes.
class FUDialog {
 public:
  FUDialog();
  ~FUDialog();
  FUDialog(const FUDialog&) = delete;
  FUDialog& operator=(const FUDialog&) = delete;

  NavEventUPP eventProc() const { return eventProc_; }
  NavReplyRecord* reply() { return &reply_; }
  // The dialog's status, with the reply kept for disposal when it came
  // back; a dialog that succeeded without a valid reply chose nothing,
  // which is a cancel.
  OSErr Finish(OSErr status);
  // The chosen item as a file spec: the selection coerced to a file spec,
  // or to a list when that coercion fails, its items counted, item 1 read.
  // The first failing step's status; spec is written only on success.
  OSErr ChosenSpec(FSSpec* spec);

 private:
  NavEventUPP eventProc_;
  NavReplyRecord reply_;
  bool replyHeld_ = false;
  AEDesc chosen_;
};
