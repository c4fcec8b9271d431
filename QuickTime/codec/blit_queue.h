// The blit queue: a ring of 80 entries in the instance record, in which each
// decoded frame waits for its display time. A time-base callback per entry
// (ZunikBlitVop) draws the frame, completes it with the Image Compression
// Manager and releases it.
//
// Each entry's mutex guards its frame, flags, callback, sequence,
// completion and destination. BandDecompress only tries it; the blit and
// the flush wait for it. No code holds two entry mutexes at once, and
// nothing waits for a callback while holding one. The instance's output lock
// orders the blits, which all name the decoder's one output.
#pragma once

#include <atomic>

#include "QuickTime/codec/globals.h"
#include "platform/system.h"

// Selectors.
ComponentResult ZunikXCDSetTimeBase(ZunikXCDGlobals* storage, TimeBase base);
ComponentResult ZunikXCDFlush(ZunikXCDGlobals* storage);

// The blit callback; the reference is the entry. BandDecompress calls it
// with a null callback to draw a frame at once.
void ZunikBlitVop(QTCallBack callBack, intptr_t refCon);
// The time-jump callback; the reference is the instance.
void ZunikJump(QTCallBack callBack, intptr_t refCon);
// The rate callbacks' procedures; nothing arms their callbacks.
void StartProc(QTCallBack callBack, intptr_t refCon);
void StopProc(QTCallBack callBack, intptr_t refCon);

// Disposes every callback of the instance (rate, jump and the entries'),
// each after its running invocation has returned.
void BlitQ_DisposeCallBacks(ZunikXCDGlobals* storage);

// Milliseconds since start-up: the clock of all pacing.
double GetCurrentTime();
// High word x 2^32 + low word, both unsigned. Nothing calls it.
double MicrosecondToDouble(const UnsignedWide* v);
// out = end - start, 64 bits; its low word. Nothing calls it.
int32_t MicrosecondDelta(const UnsignedWide* start, const UnsignedWide* end, UnsignedWide* out);

// The last sync-frame time none: high word -1, low word 0.
constexpr int64_t kNoSyncTime = int64_t(uint64_t(0xFFFFFFFF) << 32);

// The fields the selectors share with the callbacks, each read and written
// whole (relaxed: nothing else is ordered by them).
inline int64_t BlitQ_LastSyncTime(ZunikXCDGlobals* g) {
  return std::atomic_ref<int64_t>(g->lastSyncTime).load(std::memory_order_relaxed);
}
inline void BlitQ_SetLastSyncTime(ZunikXCDGlobals* g, int64_t v) {
  std::atomic_ref<int64_t>(g->lastSyncTime).store(v, std::memory_order_relaxed);
}
inline int32_t BlitQ_ResyncPending(ZunikXCDGlobals* g) {
  return std::atomic_ref<int32_t>(g->resyncPending).load(std::memory_order_relaxed);
}
inline void BlitQ_SetResyncPending(ZunikXCDGlobals* g, int32_t v) {
  std::atomic_ref<int32_t>(g->resyncPending).store(v, std::memory_order_relaxed);
}
