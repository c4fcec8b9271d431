// The blit queue on time-base callbacks: the blit and time-jump callbacks,
// the flush, the SetTimeBase and Flush selectors, and the component's clock.
#include "QuickTime/codec/blit_queue.h"

#include "QuickTime/codec/handlers.h"
#include "platform/decompression.h"

namespace {

constexpr int16_t kCompletionFlags = codecCompletionSource | codecCompletionDest;
constexpr OSErr kFlushedErr = -1;

// Done with an entry's frame: it is released once and cleared, and the entry
// is free. The caller holds the entry's mutex.
void FreeEntry(BlitQEntry* e) {
  if (e->frame) ZunikXCDBindLibrary().qz_frame_release(e->frame);
  e->frame = nullptr;
  e->sequence = 0;
  e->inUse = 0;
}

void Complete(BlitQEntry* e, OSErr result) {
  if (e->sequence) ICMDecompressComplete(e->sequence, result, kCompletionFlags, &e->completion);
}

// Names the entry's own destination as the decoder's output and converts
// the frame into it.
void Draw(ZunikXCDGlobals* g, BlitQEntry* e) {
  if (!e->frame) return;  // a failed decode draws nothing
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  const BlitDestination& d = e->destination;
  mutx_lock(g->outputLock);
  if (lib.qz_decoder_setoutput(g->decoder, d.format, d.base, d.rowBytes, 0, 0, d.width, d.height) == QZ_OK)
    lib.qz_frame_blit(e->frame);
  mutx_unlock(g->outputLock);
}

void DisposeAndClear(QTCallBack* cb) {
  if (!*cb) return;
  CancelCallBack(*cb);
  DisposeCallBack(*cb);
  *cb = nullptr;
}

}  // namespace

void ZunikBlitVop(QTCallBack, intptr_t refCon) {
  auto* e = reinterpret_cast<BlitQEntry*>(refCon);
  if (!e) return;
  const bool locked = mutx_lock(e->mutex) == 0;
  // A callback that waited out a flush (or fired late) finds its entry free,
  // or already holding the next frame of the ring: only an entry in use has
  // a frame to show.
  if (locked && !e->inUse) {
    mutx_unlock(e->mutex);
    return;
  }
  ZunikXCDGlobals* g = e->owner;
  if (locked && g && g->scratchParams && g->decoder) {
    const double t1 = GetCurrentTime();
    Pacing_BlitStarted(&g->pacing, t1);
    Draw(g, e);
    Complete(e, noErr);
    FreeEntry(e);
    Pacing_BlitFinished(&g->pacing, t1, GetCurrentTime(), g->processorCount);
  } else {
    Complete(e, noErr);
    FreeEntry(e);
  }
  if (locked) mutx_unlock(e->mutex);
}

void BlitQ_Flush(ZunikXCDGlobals* g, Boolean complete) {
  BlitQEntry* e = g->blitQueue;
  for (int32_t i = 0; i < g->blitQueueCount && e; ++i, e = e->next) {
    if (mutx_lock(e->mutex) != 0) continue;
    if (e->inUse) {
      // Cancelling never waits for a callback, which may be waiting for
      // this very mutex; it finds the entry free once it has it.
      if (e->callBack) CancelCallBack(e->callBack);
      if (complete) Complete(e, kFlushedErr);
      FreeEntry(e);
    }
    mutx_unlock(e->mutex);
  }
}

void BlitQ_DisposeCallBacks(ZunikXCDGlobals* g) {
  for (QTCallBack& cb : g->rateCallBacks) DisposeAndClear(&cb);
  DisposeAndClear(&g->jumpCallBack);
  BlitQEntry* e = g->blitQueue;
  for (int32_t i = 0; i < g->blitQueueCount && e; ++i, e = e->next) {
    if (e->callBack) DisposeCallBack(e->callBack);
    e->callBack = nullptr;
  }
}

ComponentResult ZunikXCDSetTimeBase(ZunikXCDGlobals* g, TimeBase base) {
  // Frames scheduled on the old time base would never be shown: their
  // callbacks go now. They are completed as flushed.
  BlitQ_Flush(g, true);
  BlitQEntry* e = g->blitQueue;
  for (int32_t i = 0; i < g->blitQueueCount && e; ++i, e = e->next) {
    if (e->callBack) DisposeCallBack(e->callBack);
    e->callBack = nullptr;
  }
  e = g->blitQueue;
  for (int32_t i = 0; i < g->blitQueueCount && e; ++i, e = e->next) {
    // An entry left without a callback gets one from BandDecompress when it
    // needs one.
    if (!(e->callBack = NewCallBack(base, callBackAtTime | callBackAtInterrupt))) return memFullErr;
  }
  for (int i = 0; i < 2; ++i) {
    DisposeAndClear(&g->rateCallBacks[i]);
    g->rateCallBacks[i] = NewCallBack(base, callBackAtRate);
  }
  DisposeAndClear(&g->jumpCallBack);
  g->jumpCallBack = NewCallBack(base, callBackAtTimeJump);
  if (g->jumpCallBack) CallMeWhen(g->jumpCallBack, g->jumpProc, reinterpret_cast<intptr_t>(g), 3, 0, 0);
  return 0;
}

ComponentResult ZunikXCDFlush(ZunikXCDGlobals* g) {
  BlitQ_Flush(g, true);
  Pacing_Flush(&g->pacing);
  return 0;
}

void ZunikJump(QTCallBack callBack, intptr_t refCon) {
  auto* g = reinterpret_cast<ZunikXCDGlobals*>(refCon);
  if (!g) return;
  // After a jump the next sync frame is never taken for a backward seek.
  if (BlitQ_ResyncPending(g) == 0) BlitQ_SetLastSyncTime(g, kNoSyncTime);
  CallMeWhen(callBack ? callBack : g->jumpCallBack, g->jumpProc, refCon, 3, 0, 0);
}

void StartProc(QTCallBack, intptr_t refCon) {
  auto* g = reinterpret_cast<ZunikXCDGlobals*>(refCon);
  g->playing = 1;
  CallMeWhen(g->rateCallBacks[0], g->rateProcs[0], refCon, 0x10, 0, 0);
}

void StopProc(QTCallBack, intptr_t refCon) {
  auto* g = reinterpret_cast<ZunikXCDGlobals*>(refCon);
  g->playing = 0;
  CallMeWhen(g->rateCallBacks[1], g->rateProcs[1], refCon, 0x1C, 0, 0);
}

double GetCurrentTime() {
  const Nanoseconds ns = AbsoluteToNanoseconds(UpTime());
  return (double(ns.hi) * 4294967296.0 + double(ns.lo)) / 1000000.0;
}

double MicrosecondToDouble(const UnsignedWide* v) { return double(v->hi) * 4294967296.0 + double(v->lo); }

int32_t MicrosecondDelta(const UnsignedWide* start, const UnsignedWide* end, UnsignedWide* out) {
  out->lo = end->lo - start->lo;
  out->hi = end->hi - start->hi - (end->lo < start->lo ? 1 : 0);
  return int32_t(out->lo);
}
