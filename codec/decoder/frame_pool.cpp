#include "decoder/frame_pool.h"

#include "core/memory.h"

FramePool* fmCreatePool(uint32_t planeWidth, uint32_t planeHeight, uint32_t /*frameCount*/,
                        uint32_t mbCount, ZunikParams* owner) {
  auto* pool = static_cast<FramePool*>(Core_Calloc(sizeof(FramePool)));
  if (!pool) return nullptr;
  pool->planeWidth = planeWidth;
  pool->planeHeight = planeHeight;
  pool->mbCount = mbCount;
  pool->owner = owner;
  pool->growthMode = 1;
  pool->allFrames = pq_create();
  pool->freeFrames = pool->allFrames ? pq_create() : nullptr;
  if (!pool->freeFrames) {
    fmDestroyPool(pool);
    return nullptr;
  }
  return pool;
}

void fmDestroyPool(FramePool* pool) {
  if (!pool) return;
  if (pool->allFrames) pq_destroy(pool->allFrames);
  if (pool->freeFrames) pq_destroy(pool->freeFrames);
  Core_Free(pool);
}
