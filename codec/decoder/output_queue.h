// The decoder's output: every decoded frame reaches the caller through a
// reference-counted FrameHandle, queued newest first in the context's output
// queue, with B-frame reordering between the handles.
//
// Threads: coredec_decode, coredec_close, coredec_releaseall and
// coredec_reset run on the thread that uses the context; coredec_blit and
// coredec_release may run on other threads at the same time. Every change of
// a handle and of the output queue happens under the output queue's lock,
// which is never held together with the anchors or display queues.
#pragma once

#include <cstdint>

#include "core/status.h"

struct PoolFrame;
struct PQueue;
struct ZunikParams;

struct FrameHandle {
  PoolFrame* frame;  // may be exchanged by a later decode call (B-frame swap)
  ZunikParams* ctx;
  uint32_t isB;  // frame is a B-VOP's
  int32_t refs;  // held by the caller; 0 lets the clean-up free it (never while it is the head)
};

extern "C" {
// Decodes the context's chunk (data, dataSize) and stores the handle to give
// the caller through out: 0 (also for a VOP that failed to decode); 1 when the
// handle cannot be made or no frame resulted; 5 when the pool yields no frame;
// a refusal of the decode driver (4) as it is. out holds null on every result
// but 0.
//
// reorderMode 0 returns each call's own handle. Otherwise, when a B-VOP follows
// an anchor, the previous handle (which the caller may still hold) is given
// the B-frame and the new handle the anchor, so that a caller blitting each
// handle after the next call shows display order; a caller that released the
// previous handle before this call loses that B-frame. With bDelay set, once a
// B-VOP was seen, each call returns the previous call's handle (one call late;
// the call of the first B-VOP returns the previous handle a second time).
CoreStatus coredec_decode(ZunikParams* context, FrameHandle** out, uint32_t level);
// Converts the handle's current frame into the context's picture: 0, or the
// conversion's failure status. The frame cannot be exchanged or go back to the
// pool during the conversion.
CoreStatus coredec_blit(FrameHandle* handle);
// Gives back one reference and frees at most one unreferenced handle other
// than the head. A release of a handle without references is ignored.
void coredec_release(FrameHandle* handle);
// Frees every queued handle and gives back its frame, whatever its refs.
void coredec_close(ZunikParams* context);
void coredec_releaseall(ZunikParams* context);
// Frees every unreferenced handle, then starts the references afresh (fq_mgr_reset).
void coredec_reset(ZunikParams* context);
// Frees every handle without references (the head included).
void maintenance_loop(PQueue* outputQueue);
// Frees the first handle without references from the tail, never the head;
// nothing when fewer than 2 handles are queued.
void maintenance_loop_one(PQueue* outputQueue);
}
