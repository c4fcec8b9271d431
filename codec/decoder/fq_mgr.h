// The decoder's reference-frame manager: the anchors (reference frames) and
// the frames waiting for display, and the start frame that the first VOP of a
// stream, or the first after a reset, predicts from.
#pragma once

#include "decoder/frame_pool.h"
#include "decoder/pqueue.h"

struct ZunikParams;

struct FqMgr {
  PQueue* anchors;  // PoolFrames, newest at the head; never empty
  PQueue* display;  // PoolFrames waiting to be deblocked, next at the head; holds no counts
};

extern "C" {
// A new manager whose anchors hold a start frame taken from the pool (luma 0,
// chroma 127, macroblock arrays zeroed); null when the pool is null, memory or
// a queue cannot be had, or the pool yields no frame (nothing is left made).
FqMgr* fq_mgr_malloc(FramePool* pool);
// Destroys the queues (frames are not returned) and the record; null: nothing.
void fq_mgr_free(FqMgr* manager);
// Starts the references afresh: every anchor is retired and a new start frame
// takes their place, so that a frame a caller may still hold through a handle
// is never overwritten; display is emptied. Null: nothing. Decoding thread,
// holding no decoder queue lock.
void fq_mgr_reset(FqMgr* manager);
// A frame ready for decoding from the pool (fmGetFrame), no longer listed in
// display, where it may still be listed from its previous use: a frame that
// went back to the pool and is handed out again must not be listed twice. A
// null manager only takes the frame. Null when the pool yields no frame.
// Decoding thread, holding no decoder queue lock.
PoolFrame* fq_mgr_get_frame(FqMgr* manager, FramePool* pool);

// fq_mgr_reset of the context's manager.
void ic_dec_reset(ZunikParams* context);
}
