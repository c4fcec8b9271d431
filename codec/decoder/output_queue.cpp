#include "decoder/output_queue.h"

#include <utility>

#include "core/context.h"
#include "core/memory.h"
#include "decoder/decode_driver.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/pqueue.h"

namespace {

// Gives back the handle's count on its frame and frees it.
void FreeHandle(FrameHandle* handle) {
  ic_dec_releaseframe(handle->frame);
  Core_Free(handle);
}

// The handle at index n, read under a checkout; the caller holds the queue.
FrameHandle* HandleAt(PQueue* q, int32_t n) {
  auto* handle = static_cast<FrameHandle*>(pq_get_n(q, n));
  if (handle) pq_return(q, handle);
  return handle;
}

void RemoveAndFree(PQueue* q, int32_t n) {
  FreeHandle(static_cast<FrameHandle*>(pq_remove_n(q, n)));
}

// The caller holds the queue.
void MaintenanceOneLocked(PQueue* q) {
  for (int32_t i = pq_get_count(q) - 1; i >= 1; --i) {
    if (HandleAt(q, i)->refs == 0) {
      RemoveAndFree(q, i);
      return;
    }
  }
}

void FreeAll(ZunikParams* context) {
  PQueue* q = context->outputQueue;
  PQueueLock lock(q);
  while (auto* handle = static_cast<FrameHandle*>(pq_remove_head(q))) FreeHandle(handle);
}

}  // namespace

CoreStatus coredec_decode(ZunikParams* context, FrameHandle** out, uint32_t level) {
  *out = nullptr;
  auto* handle = static_cast<FrameHandle*>(Core_Calloc(sizeof(FrameHandle)));
  if (!handle) return kCoreOutOfMemory;
  handle->ctx = context;
  const CoreStatus status = DecompressFrame(context, handle, level);
  // A VOP that failed to decode still yields its frame; anything else but
  // success leaves the handle without one.
  if (status != kCoreOK && status != kCoreCodingError) {
    Core_Free(handle);
    return status;
  }
  if (!handle->frame) {
    Core_Free(handle);
    return kCoreOutOfMemory;
  }
  handle->isB = handle->frame->vopType == kVopB ? 1 : 0;
  if (handle->isB) context->bSeen = 1;

  PQueue* q = context->outputQueue;
  PQueueLock lock(q);
  // Queued first, so that running out of memory for the element changes nothing else.
  if (pq_insert_head(q, handle, 0) != 0) {
    FreeHandle(handle);
    return kCoreOutOfMemory;
  }
  auto* previous = static_cast<FrameHandle*>(pq_get_n(q, 1));
  FrameHandle* result = handle;
  bool freePrevious = false;
  if (previous && context->reorderMode == 0) {
    freePrevious = previous->refs == 0;
  } else if (previous) {
    if (handle->isB && !previous->isB) {
      // The B-frame is displayed before the anchor the new handle now presents.
      std::swap(handle->frame, previous->frame);
      previous->isB = 1;
      handle->isB = 0;
    }
    if (context->bDelay && context->bSeen) {
      result = previous;
    } else {
      freePrevious = previous->refs == 0;
    }
  }
  if (previous) pq_return(q, previous);
  result->refs += 1;
  if (freePrevious) RemoveAndFree(q, 1);
  *out = result;
  return kCoreOK;
}

CoreStatus coredec_blit(FrameHandle* handle) {
  PQueueLock lock(handle->ctx->outputQueue);
  // A conversion that cannot be made (a by-reference layout whose planes lie
  // too far from its header) is reported, not passed off as done.
  return BlitFrame(handle->frame);
}

void coredec_release(FrameHandle* handle) {
  PQueue* q = handle->ctx->outputQueue;
  PQueueLock lock(q);
  // A second release would leave a handle that no clean-up ever frees.
  if (handle->refs <= 0) return;
  handle->refs -= 1;
  MaintenanceOneLocked(q);
}

void coredec_close(ZunikParams* context) { FreeAll(context); }
void coredec_releaseall(ZunikParams* context) { FreeAll(context); }

void coredec_reset(ZunikParams* context) {
  maintenance_loop(context->outputQueue);
  ic_dec_reset(context);
}

void maintenance_loop(PQueue* q) {
  PQueueLock lock(q);
  for (int32_t i = pq_get_count(q) - 1; i >= 0; --i)
    if (HandleAt(q, i)->refs == 0) RemoveAndFree(q, i);
}

void maintenance_loop_one(PQueue* q) {
  PQueueLock lock(q);
  MaintenanceOneLocked(q);
}
