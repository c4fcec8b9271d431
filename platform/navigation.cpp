/*
 * Plays Navigation Services dialogs from a queued script instead of showing them. The Nav_Queue
 * functions append replies to gScript; the four dialog calls all go through RunDialog, which
 * records the call in gShown, takes the front reply and fills in the caller's record. A failure
 * meant for a later step is armed on the descriptor calls, so it appears when the caller reads the
 * selection. NavDisposeReply ends that cycle, and should follow each reply before the next dialog
 * is run.
 */
#include "platform/navigation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

struct NavEventUPPRecord {
  NavEventProcPtr routine;
};

namespace {

struct ScriptedReply {
  OSErr status;  // userCanceledErr for a cancel
  // kDialog with noErr is a plain choice; with another status the dialog itself fails and the item
  // is not used.
  NavStep step;  // where status applies
  FSSpec item;
  NavReplyForm form;
};

// Guards gScript and gShown; the UPP count is atomic and does without it.
std::mutex gLock;
std::deque<ScriptedReply> gScript;
std::vector<NavDialogShown> gShown;
std::atomic<long> gLiveUPPs{0};

// Converts a Pascal string: the first byte is the length, the text follows without a terminator.
std::string Text(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

OSErr RunDialog(NavDialogKind kind, AEDesc* defaultLocation, NavReplyRecord* reply, const NavDialogOptions* options,
                NavEventUPP eventProc, OSType fileType, OSType fileCreator, void* callBackUD) {
  // A call without a reply record fails before the lock, so it is not recorded and uses up no
  // scripted reply.
  if (!reply) return paramErr;
  *reply = NavReplyRecord{};
  // Done before the outcome is known, so a cancelled dialog also leaves an initialised selection.
  // Whatever the record held is overwritten, not released.
  AEInitializeDesc(&reply->selection);
  NavDialogOptions defaults;
  NavGetDefaultDialogOptions(&defaults);
  if (!options) options = &defaults;

  // This cancel stands when the script is empty.
  ScriptedReply next{userCanceledErr, NavStep::kDialog, FSSpec{}, NavReplyForm::kList};
  {
    std::lock_guard<std::mutex> lock(gLock);
    gShown.push_back(NavDialogShown{kind, options->dialogOptionFlags, Text(options->clientName),
                                    Text(options->savedFileName), fileType, fileCreator, defaultLocation != nullptr,
                                    eventProc != nullptr});
    if (!gScript.empty()) {
      next = gScript.front();
      gScript.pop_front();
    }
  }
  NavCBRec parameters{0};
  // Called with gLock released, so the event procedure may itself call the Nav_ functions, which
  // take the lock.
  if (eventProc) InvokeNavEventUPP(kNavCBStart, &parameters, callBackUD, eventProc);
  OSErr result = noErr;
  if (next.step == NavStep::kDialog && next.status != noErr) {
    result = next.status;
  } else {
    AEDesc item;
    AECreateDesc(typeFSS, &next.item, sizeof next.item, &item);
    if (next.form == NavReplyForm::kFileSpec) {
      // The descriptor passes to the reply here, and NavDisposeReply releases it; in the list form
      // the local one is disposed at once.
      reply->selection = item;
    } else {
      AE_CreateList(&item, 1, &reply->selection);
      AEDisposeDesc(&item);
    }
    reply->validRecord = true;
    // Armed only after the reply's own descriptors are built, and before the terminate event.
    switch (next.step) {
      case NavStep::kCoerce:
        AE_FailNextCall(AECall::kCoerce, next.status);
        break;
      case NavStep::kCount:
        AE_FailNextCall(AECall::kCount, next.status);
        break;
      case NavStep::kItem:
        AE_FailNextCall(AECall::kGetNth, next.status);
        break;
      case NavStep::kDialog:
        break;
    }
  }
  if (eventProc) InvokeNavEventUPP(kNavCBTerminate, &parameters, callBackUD, eventProc);
  return result;
}

}  // namespace

NavEventUPP NewNavEventUPP(NavEventProcPtr userRoutine) {
  ++gLiveUPPs;
  return new NavEventUPPRecord{userRoutine};
}

// Null is ignored and leaves the count alone, so Nav_LiveEventUPPs stays the number made less the
// number disposed.
void DisposeNavEventUPP(NavEventUPP userUPP) {
  if (!userUPP) return;
  --gLiveUPPs;
  delete userUPP;
}

void InvokeNavEventUPP(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms, void* callBackUD,
                       NavEventUPP userUPP) {
  if (userUPP && userUPP->routine) userUPP->routine(callBackSelector, callBackParms, callBackUD);
}

OSErr NavGetDefaultDialogOptions(NavDialogOptions* dialogOptions) {
  if (!dialogOptions) return paramErr;
  // Zeroing also empties both names, as their length bytes become 0.
  std::memset(dialogOptions, 0, sizeof *dialogOptions);
  dialogOptions->dialogOptionFlags = kNavAllowPreviews | kNavAllowMultipleFiles;
  return noErr;
}

OSErr NavPutFile(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions, NavEventUPP eventProc,
                 OSType fileType, OSType fileCreator, void* callBackUD) {
  return RunDialog(NavDialogKind::kPutFile, defaultLocation, reply, dialogOptions, eventProc, fileType, fileCreator,
                   callBackUD);
}

OSErr NavChooseFile(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                    NavEventUPP eventProc, NavPreviewUPP, NavObjectFilterUPP, NavTypeListHandle, void* callBackUD) {
  return RunDialog(NavDialogKind::kChooseFile, defaultLocation, reply, dialogOptions, eventProc, 0, 0, callBackUD);
}

OSErr NavChooseFolder(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                      NavEventUPP eventProc, NavObjectFilterUPP, void* callBackUD) {
  return RunDialog(NavDialogKind::kChooseFolder, defaultLocation, reply, dialogOptions, eventProc, 0, 0, callBackUD);
}

OSErr NavChooseVolume(AEDesc* defaultSelection, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                      NavEventUPP eventProc, NavObjectFilterUPP, void* callBackUD) {
  return RunDialog(NavDialogKind::kChooseVolume, defaultSelection, reply, dialogOptions, eventProc, 0, 0, callBackUD);
}

OSErr NavDisposeReply(NavReplyRecord* reply) {
  if (!reply) return paramErr;
  AEDisposeDesc(&reply->selection);
  reply->validRecord = false;
  // Drops a scripted failure the caller never reached, which would otherwise strike a later,
  // unrelated descriptor call.
  AE_ClearFaults();
  return noErr;
}

void Nav_QueueChoice(const FSSpec& item, NavReplyForm form) {
  std::lock_guard<std::mutex> lock(gLock);
  gScript.push_back(ScriptedReply{noErr, NavStep::kDialog, item, form});
}

void Nav_QueueCancel() {
  std::lock_guard<std::mutex> lock(gLock);
  gScript.push_back(ScriptedReply{userCanceledErr, NavStep::kDialog, FSSpec{}, NavReplyForm::kList});
}

void Nav_QueueFailure(NavStep step, OSErr status, const FSSpec& item, NavReplyForm form) {
  std::lock_guard<std::mutex> lock(gLock);
  gScript.push_back(ScriptedReply{status, step, item, form});
}

// Live UPPs are not reset: their count follows objects that callers still hold.
void Nav_Reset() {
  std::lock_guard<std::mutex> lock(gLock);
  gScript.clear();
  gShown.clear();
  AE_ClearFaults();
}

// Lets a test check that its whole script was used.
size_t Nav_PendingReplies() {
  std::lock_guard<std::mutex> lock(gLock);
  return gScript.size();
}

// Returns a copy, so later dialogs or a reset do not change what the caller holds.
std::vector<NavDialogShown> Nav_DialogsShown() {
  std::lock_guard<std::mutex> lock(gLock);
  return gShown;
}

long Nav_LiveEventUPPs() { return gLiveUPPs; }
