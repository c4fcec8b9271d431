// Stands in for the Navigation Services dialogs the components run: the
// default dialog options, the put-file, choose-file, choose-folder and
// choose-volume dialogs, reply disposal, and event-procedure UPPs.
//
// Choices of this stand-in:
// - Nobody sits at the screen: each dialog takes the next reply of a script
//   the host or test queues (Nav_Queue...). An empty script answers as a
//   cancel (userCanceledErr).
// - A chosen item is a file spec; the reply's selection is a one-item list
//   of it ('list' of 'fss '), or, when the script says so, the 'fss '
//   descriptor itself (platform/descriptors.h has the coercion rules).
// - A scripted failure at the dialog is the dialog's result (no reply); a
//   failure at a later step is armed on the descriptor calls when the reply
//   is handed out and cancelled when it is disposed.
// - Every dialog shown is recorded with the options it was given.
// - A dialog calls its event procedure, when there is one, with kNavCBStart
//   before it answers and kNavCBTerminate after.
#pragma once

#include <string>
#include <vector>

#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/mac_types.h"

using NavDialogOptionFlags = uint32_t;

enum : NavDialogOptionFlags {
  kNavDontAutoTranslate = 0x0002,
  kNavAllowPreviews = 0x0004,
  kNavNoTypePopup = 0x0010,
  kNavDontConfirmReplacement = 0x0020,
  kNavAllowMultipleFiles = 0x0080,
};

enum : OSErr { userCanceledErr = -128 };

struct NavDialogOptions {
  uint16_t version;
  NavDialogOptionFlags dialogOptionFlags;
  Str255 clientName;
  Str255 savedFileName;
};

struct NavReplyRecord {
  uint16_t version;
  Boolean validRecord;
  AEDescList selection;
};

using NavEventCallbackMessage = int32_t;
enum : NavEventCallbackMessage { kNavCBEvent = 0, kNavCBStart = 5, kNavCBTerminate = 7 };

struct NavCBRec {
  uint16_t version;
};
using NavCBRecPtr = NavCBRec*;

using NavEventProcPtr = void (*)(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms, void* callBackUD);
struct NavEventUPPRecord;
using NavEventUPP = NavEventUPPRecord*;
// The dialogs here take no preview, filter or type list: null is the only
// value these stand for.
struct NavPreviewUPPRecord;
using NavPreviewUPP = NavPreviewUPPRecord*;
struct NavObjectFilterUPPRecord;
using NavObjectFilterUPP = NavObjectFilterUPPRecord*;
using NavTypeListHandle = char**;

NavEventUPP NewNavEventUPP(NavEventProcPtr userRoutine);
void DisposeNavEventUPP(NavEventUPP userUPP);
void InvokeNavEventUPP(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms, void* callBackUD,
                       NavEventUPP userUPP);

// Flags kNavAllowPreviews and kNavAllowMultipleFiles, empty client and file
// names.
OSErr NavGetDefaultDialogOptions(NavDialogOptions* dialogOptions);

OSErr NavPutFile(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions, NavEventUPP eventProc,
                 OSType fileType, OSType fileCreator, void* callBackUD);
OSErr NavChooseFile(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                    NavEventUPP eventProc, NavPreviewUPP previewProc, NavObjectFilterUPP filterProc,
                    NavTypeListHandle typeList, void* callBackUD);
OSErr NavChooseFolder(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                      NavEventUPP eventProc, NavObjectFilterUPP filterProc, void* callBackUD);
OSErr NavChooseVolume(AEDesc* defaultSelection, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                      NavEventUPP eventProc, NavObjectFilterUPP filterProc, void* callBackUD);
// Releases the reply's selection; the record is then no longer valid.
OSErr NavDisposeReply(NavReplyRecord* reply);

// ---- For hosts and tests --------------------------------------------------

enum class NavReplyForm { kFileSpec, kList };
// The steps of reading a reply, for a scripted failure.
enum class NavStep { kDialog, kCoerce, kCount, kItem };

// The next dialog answers with the item chosen.
void Nav_QueueChoice(const FSSpec& item, NavReplyForm form = NavReplyForm::kList);
// The next dialog is cancelled.
void Nav_QueueCancel();
// The next dialog fails with status at a step: at kDialog the dialog itself
// returns it; at a later one the dialog answers with the item and the
// descriptor call of that step returns it.
void Nav_QueueFailure(NavStep step, OSErr status, const FSSpec& item = FSSpec{},
                      NavReplyForm form = NavReplyForm::kList);
// Forgets the script and the record of dialogs shown.
void Nav_Reset();
size_t Nav_PendingReplies();

enum class NavDialogKind { kPutFile, kChooseFile, kChooseFolder, kChooseVolume };
struct NavDialogShown {
  NavDialogKind kind;
  NavDialogOptionFlags flags;
  std::string clientName;
  std::string savedFileName;
  OSType fileType;     // the put-file dialog's, else 0
  OSType fileCreator;  // the put-file dialog's, else 0
  bool defaultLocation;
  bool eventProc;
};
std::vector<NavDialogShown> Nav_DialogsShown();
// Event-procedure UPPs made and not yet disposed.
long Nav_LiveEventUPPs();
