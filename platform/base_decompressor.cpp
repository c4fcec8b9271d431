/*
 * Keeps one process-wide script and call log behind a mutex. The dispatcher logs each call before
 * choosing its answer by selector, so a refused Open or a malformed CanDo is logged too. The
 * setters affect later answers only and leave the log alone.
 */
#include "platform/base_decompressor.h"

#include <map>
#include <mutex>

Component BaseDecompressor_Component();
void BaseDecompressor_ReregisterIfNeeded();

namespace {

std::mutex gLock;
std::vector<BaseDecompressorCall> gCalls;
ComponentResult gOpenResult = 0;
ComponentResult gResult = 0;
std::map<int16_t, ComponentResult> gCanDo;

}  // namespace

// The base's entry point. Its instances keep no storage; the instance is the
// parameter of Open and Close, and the block's slots are recorded as given.
ComponentResult BaseDecompressor_Dispatch(ComponentParameters* params, Handle) {
  // paramSize counts bytes: 16 with 8-byte slots gives two parameters, and a trailing part of a
  // slot is dropped.
  const int count = params->paramSize / int(sizeof(intptr_t));
  BaseDecompressorCall call{nullptr, params->what, std::vector<intptr_t>(params->params, params->params + count)};
  std::lock_guard<std::mutex> lock(gLock);
  // For other selectors, or another slot count, instance stays null.
  if ((params->what == kComponentOpenSelect || params->what == kComponentCloseSelect) && count == 1)
    call.instance = reinterpret_cast<ComponentInstance>(params->params[0]);
  gCalls.push_back(call);
  switch (params->what) {
    case kComponentOpenSelect: return gOpenResult;
    case kComponentCloseSelect: return 0;
    case kComponentCanDoSelect: {
      if (count != 1) return paramErr;
      auto it = gCanDo.find(int16_t(params->params[0]));
      // find, unlike operator[], adds no entry for a selector that has no scripted answer.
      return it == gCanDo.end() ? 0 : it->second;
    }
    default: return gResult;
  }
}

std::vector<BaseDecompressorCall> BaseDecompressor_Calls() {
  std::lock_guard<std::mutex> lock(gLock);
  // The copy is made under the lock, so later calls don't disturb the caller's list.
  return gCalls;
}

void BaseDecompressor_ClearCalls() {
  std::lock_guard<std::mutex> lock(gLock);
  gCalls.clear();
}

void BaseDecompressor_SetOpenResult(ComponentResult result) {
  std::lock_guard<std::mutex> lock(gLock);
  gOpenResult = result;
}

void BaseDecompressor_SetCanDo(int16_t selector, ComponentResult answer) {
  std::lock_guard<std::mutex> lock(gLock);
  gCanDo[selector] = answer;
}

void BaseDecompressor_SetResult(ComponentResult result) {
  std::lock_guard<std::mutex> lock(gLock);
  gResult = result;
}

void BaseDecompressor_Reset() {
  {
    std::lock_guard<std::mutex> lock(gLock);
    gCalls.clear();
    gOpenResult = 0;
    gResult = 0;
    gCanDo.clear();
  }
  // Called after gLock is released, since the mutex is not recursive and a dispatch from here
  // would deadlock.
  BaseDecompressor_ReregisterIfNeeded();
}
