#include "decoder/frame_pool.h"

#include "core/memory.h"
#include "core/plane.h"

namespace {

// Head of freeFrames, prepared for decoding; null when empty. The caller
// holds freeFrames.
PoolFrame* TakeLocked(FramePool* pool) {
  auto* frame = static_cast<PoolFrame*>(pq_remove_head(pool->freeFrames));
  if (!frame) return nullptr;
  frame->shown = 0;
  frame->retired = 0;
  frame->refCount = 0;
  frame->quant = 0;
  return frame;
}

// A frame's planes are made when it is first handed out, so that a pool
// holds memory only for the frames a stream needs. False when they cannot be
// made (the frame keeps none).
bool MakePlanes(FramePool* pool, PoolFrame* frame) {
  if (frame->planes[0]) return true;
  const uint32_t w = uint32_t(pool->planeWidth), h = uint32_t(pool->planeHeight);
  frame->planes[0] = NewPlanePtr(w, h, kPlaneLuma);
  if (frame->planes[0]) frame->planes[1] = NewPlanePtr(w >> 1, h >> 1, kPlaneChroma);
  if (frame->planes[1]) frame->planes[2] = NewPlanePtr(w >> 1, h >> 1, kPlaneChroma);
  if (frame->planes[2]) return true;
  for (Plane*& plane : frame->planes) {
    DisposePlanePtr(plane);
    plane = nullptr;
  }
  return false;
}

// Takes a free frame with its planes (null when none is free). A frame whose
// planes cannot be made goes back to the free frames, *noMemory is set and
// there is no frame.
PoolFrame* Take(FramePool* pool, bool* noMemory) {
  PoolFrame* frame;
  {
    PQueueLock lock(pool->freeFrames);
    frame = TakeLocked(pool);
  }
  if (!frame) return nullptr;
  const bool hadPlanes = frame->planes[0] != nullptr;
  if (MakePlanes(pool, frame)) {
    frame->planesJustMade = !hadPlanes;
    return frame;
  }
  fmReturnFrame(pool, frame);
  *noMemory = true;
  return nullptr;
}

// Makes count frames into both queues; with planes or (withPlanes false)
// without, for Take to make at their first use.
FramePool* AllocateFrames(FramePool* pool, int32_t planeWidth, int32_t planeHeight, int32_t count, uint32_t mbCount,
                          ZunikParams* owner, bool withPlanes);

// A frame made for a request is handed out at once: it is made whole, and a
// frame that cannot be made leaves the pool as it was.
bool GrowByOne(FramePool* pool) {
  return AllocateFrames(pool, pool->planeWidth, pool->planeHeight, 1, pool->mbCount, pool->owner, true) != nullptr;
}

// Grows by one frame and takes a frame; once more should another thread have
// taken the new one first.
PoolFrame* GrowAndTake(FramePool* pool) {
  bool noMemory = false;
  for (int attempt = 0; attempt < 2 && !noMemory; ++attempt) {
    if (!GrowByOne(pool)) return nullptr;
    if (PoolFrame* frame = Take(pool, &noMemory)) return frame;
  }
  return nullptr;
}

// Memory that runs out for a free frame's planes gives no frame: growing the
// pool would not give one either.
PoolFrame* GetFrame(FramePool* pool) {
  bool noMemory = false;
  if (PoolFrame* frame = Take(pool, &noMemory)) return frame;
  if (noMemory) return nullptr;
  if (pool->growthMode == 1) {
    int32_t room;
    {
      PQueueLock lock(pool->allFrames);
      room = kPoolBoundedFrames - pq_get_count(pool->allFrames);
    }
    if (room > 0) return GrowAndTake(pool);
    // A frame returned meanwhile is better than the first unbounded growth.
    if (PoolFrame* frame = Take(pool, &noMemory)) return frame;
    if (noMemory) return nullptr;
    pool->growthMode = 2;
  }
  return GrowAndTake(pool);
}

// Returns the frame to freeFrames when it is retired and no handle holds it.
// The caller holds freeFrames.
void ReturnIfUnusedLocked(FramePool* pool, PoolFrame* frame) {
  if (frame->retired && frame->refCount == 0) pq_insert_head(pool->freeFrames, frame, 0);
}

}  // namespace

FramePool* fmCreatePool(uint32_t planeWidth, uint32_t planeHeight, uint32_t frameCount,
                        uint32_t mbCount, ZunikParams* owner) {
  auto* pool = static_cast<FramePool*>(Core_Calloc(sizeof(FramePool)));
  if (!pool) return nullptr;
  pool->growthMode = 1;
  pool->nextId = 0;
  pool->allFrames = pq_create();
  pool->freeFrames = pool->allFrames ? pq_create() : nullptr;
  const int32_t count = frameCount > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(frameCount);
  // The first frames' planes are made when each is first handed out.
  if (!pool->freeFrames ||
      !AllocateFrames(pool, int32_t(planeWidth), int32_t(planeHeight), count, mbCount, owner, false)) {
    fmDestroyPool(pool);
    return nullptr;
  }
  return pool;
}

FramePool* fmAllocatePool(FramePool* pool, int32_t planeWidth, int32_t planeHeight, int32_t count,
                          uint32_t mbCount, ZunikParams* owner) {
  return AllocateFrames(pool, planeWidth, planeHeight, count, mbCount, owner, true);
}

namespace {
FramePool* AllocateFrames(FramePool* pool, int32_t planeWidth, int32_t planeHeight, int32_t count, uint32_t mbCount,
                          ZunikParams* owner, bool withPlanes) {
  pool->planeWidth = planeWidth;
  pool->planeHeight = planeHeight;
  pool->mbCount = mbCount;
  pool->owner = owner;
  bool complete = true;
  {
    PQueueLock all(pool->allFrames);
    PQueueLock freeLock(pool->freeFrames);
    for (int32_t i = 0; i < count; ++i) {
      PoolFrame* frame = fmNewFrame(planeWidth, planeHeight, mbCount, owner);
      if (frame && withPlanes && !MakePlanes(pool, frame)) {
        fmDestroyFrame(frame);
        frame = nullptr;
      }
      if (!frame) {
        complete = false;
        break;
      }
      frame->pool = pool;
      frame->id = pool->nextId;
      if (pq_insert_head(pool->allFrames, frame, frame->id) != 0) {
        fmDestroyFrame(frame);
        complete = false;
        break;
      }
      if (pq_insert_head(pool->freeFrames, frame, frame->id) != 0) {
        pq_remove_head(pool->allFrames);
        fmDestroyFrame(frame);
        complete = false;
        break;
      }
      pool->nextId += 1;  // only a frame that was made takes a number
    }
  }  // freeFrames is released before allFrames
  return complete ? pool : nullptr;
}
}  // namespace

PoolFrame* fmNewFrame(int32_t planeWidth, int32_t planeHeight, uint32_t mbCount, ZunikParams* owner) {
  auto* frame = static_cast<PoolFrame*>(Core_Calloc(sizeof(PoolFrame)));
  if (!frame) return nullptr;
  frame->owner = owner;
  frame->retired = 1;
  frame->shown = 1;
  frame->mbModes = static_cast<MacroBlockMode*>(Core_Calloc(sizeof(MacroBlockMode) * size_t(mbCount)));
  frame->mbVectors = static_cast<MotionVector*>(Core_Calloc(4 * sizeof(MotionVector) * size_t(mbCount)));
  // A plane size that no plane can have fails here, not at the first use.
  const uint32_t w = uint32_t(planeWidth), h = uint32_t(planeHeight);
  const bool sizeOk = w >= 2 && h >= 2 && w <= kPlaneMaxSide && h <= kPlaneMaxSide;
  if (!frame->mbModes || !frame->mbVectors || !sizeOk) {
    fmDestroyFrame(frame);
    return nullptr;
  }
  return frame;
}

PoolFrame* fmGetFrame(FramePool* pool) { return GetFrame(pool); }

void fmReturnFrame(FramePool* pool, PoolFrame* frame) {
  if (!frame) return;
  PQueueLock lock(pool->freeFrames);
  pq_insert_head(pool->freeFrames, frame, 0);
}

void fmDeallocatePool(FramePool* pool) {
  PQueueLock all(pool->allFrames);
  PQueueLock freeLock(pool->freeFrames);
  while (pq_remove_head(pool->freeFrames)) {
  }
  while (auto* frame = static_cast<PoolFrame*>(pq_remove_tail(pool->allFrames))) fmDestroyFrame(frame);
}

void fmDestroyFrame(PoolFrame* frame) {
  if (!frame) return;
  for (Plane* plane : frame->planes) DisposePlanePtr(plane);
  Core_Free(frame->mbModes);
  Core_Free(frame->mbVectors);
  Core_Free(frame);
}

void fmDestroyPool(FramePool* pool) {
  if (!pool) return;
  if (pool->allFrames && pool->freeFrames) fmDeallocatePool(pool);
  if (pool->allFrames) pq_destroy(pool->allFrames);
  if (pool->freeFrames) pq_destroy(pool->freeFrames);
  Core_Free(pool);
}

void ic_dec_releaseframe(PoolFrame* frame) {
  FramePool* pool = frame->pool;
  PQueueLock lock(pool->freeFrames);
  frame->refCount -= 1;
  if (frame->refCount == 0) ReturnIfUnusedLocked(pool, frame);
}

void ic_dec_retireframe(PoolFrame* frame) {
  FramePool* pool = frame->pool;
  PQueueLock lock(pool->freeFrames);
  if (frame->retired) return;
  frame->retired = 1;
  ReturnIfUnusedLocked(pool, frame);
}
