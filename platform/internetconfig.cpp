/*
 * Keeps a log of session calls and answers them with preset statuses instead of reaching a
 * browser. Starting a session allocates a record whose address is the instance; the set of live
 * addresses decides whether later launches and stops name an open one. Calls are logged even when
 * they are refused. One lock guards the log, the set and both statuses.
 */
#include "platform/internetconfig.h"

#include <mutex>
#include <set>

struct ICInstanceRecord {
  OSType signature;
};

namespace {

std::mutex gLock;
OSStatus gStartStatus = 0;
OSStatus gLaunchStatus = 0;
// Allocated once and never destroyed, so calls made while the process exits still find them.
std::vector<ICCall>& gCalls = *new std::vector<ICCall>;
std::set<ICInstance>& gLive = *new std::set<ICInstance>;

}  // namespace

OSStatus ICStart(ICInstance* inst, OSType signature) {
  std::lock_guard<std::mutex> lock(gLock);
  ICCall call{ICCallKind::kStart, signature, {}, {}, 0, 0, false, gStartStatus};
  if (!inst) {
    call.result = paramErr;
  } else if (gStartStatus == 0) {
    *inst = new ICInstanceRecord{signature};
    gLive.insert(*inst);
  } else {
    *inst = nullptr;
  }
  gCalls.push_back(call);
  return call.result;
}

OSStatus ICLaunchURL(ICInstance inst, ConstStringPtr hint, const void* data, int32_t len, int32_t* selStart,
                     int32_t* selEnd) {
  std::lock_guard<std::mutex> lock(gLock);
  // The instance is looked up by address and not dereferenced, so a stopped or null one is simply
  // reported as not open.
  ICCall call{ICCallKind::kLaunchURL, 0, {}, {}, 0, 0, gLive.count(inst) != 0, gLaunchStatus};
  // hint[0] is the length and the text starts at hint + 1.
  if (hint) call.hint.assign(reinterpret_cast<const char*>(hint + 1), hint[0]);
  if (data && len > 0) call.url.assign(static_cast<const char*>(data), size_t(len));
  if (selStart) call.selStart = *selStart;
  if (selEnd) call.selEnd = *selEnd;
  // Checked after the arguments are copied, so the log shows what a refused call was given.
  if (!call.openInstance || !hint || !selStart || !selEnd || (len > 0 && !data)) call.result = paramErr;
  gCalls.push_back(call);
  return call.result;
}

OSStatus ICStop(ICInstance inst) {
  std::lock_guard<std::mutex> lock(gLock);
  ICCall call{ICCallKind::kStop, 0, {}, {}, 0, 0, gLive.count(inst) != 0, 0};
  if (call.openInstance) {
    gLive.erase(inst);
    delete inst;
  } else {
    call.result = paramErr;
  }
  gCalls.push_back(call);
  return call.result;
}

void IC_SetStartStatus(OSStatus status) {
  std::lock_guard<std::mutex> lock(gLock);
  gStartStatus = status;
}

void IC_SetLaunchStatus(OSStatus status) {
  std::lock_guard<std::mutex> lock(gLock);
  gLaunchStatus = status;
}

std::vector<ICCall> IC_Calls() {
  std::lock_guard<std::mutex> lock(gLock);
  return gCalls;
}

// Open sessions stay in gLive; they still count and can still be stopped.
void IC_Reset() {
  std::lock_guard<std::mutex> lock(gLock);
  gCalls.clear();
  gStartStatus = gLaunchStatus = 0;
}

long IC_LiveInstances() {
  std::lock_guard<std::mutex> lock(gLock);
  return long(gLive.size());
}
