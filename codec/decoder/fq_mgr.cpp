#include "decoder/fq_mgr.h"

#include <cstring>

#include "core/context.h"
#include "core/memory.h"
#include "core/plane.h"

namespace {

// The picture every prediction starts from: black luma, grey chroma over the
// whole storage (borders included), no coded macroblocks for a B-VOP's direct
// mode to follow. justTaken: the frame was handed out by the pool just now,
// so planes it made then hold that picture already (not writing them leaves
// a new decoder's luma untouched memory).
void FillStartFrame(PoolFrame* frame, bool justTaken) {
  const uint8_t fill[3] = {0, 127, 127};
  for (int i = 0; i < 3 && !(justTaken && frame->planesJustMade); ++i) {
    Plane* p = frame->planes[i];
    std::memset(p->pixels, fill[i], size_t(p->width) * p->height);
  }
  const size_t mbCount = frame->pool->mbCount;
  std::memset(frame->mbModes, 0, sizeof(MacroBlockMode) * mbCount);
  std::memset(frame->mbVectors, 0, 4 * sizeof(MotionVector) * mbCount);
}

// Removes every listing of frame from display.
void DropFromDisplay(FqMgr* m, const PoolFrame* frame) {
  PQueueLock lock(m->display);
  int32_t index = 0;
  for (PQElement* e = m->display->head; e;) {
    PQElement* next = e->next;
    if (e->payload == frame) pq_remove_n(m->display, index);
    else ++index;
    e = next;
  }
}

bool HeldByHandle(PoolFrame* frame) {
  PQueueLock lock(frame->pool->freeFrames);  // where release changes refCount
  return frame->refCount != 0;
}

}  // namespace

FqMgr* fq_mgr_malloc(FramePool* pool) {
  if (!pool) return nullptr;
  auto* m = static_cast<FqMgr*>(Core_Calloc(sizeof(FqMgr)));
  if (!m) return nullptr;
  m->anchors = pq_create();
  m->display = m->anchors ? pq_create() : nullptr;
  PoolFrame* start = m->display ? fmGetFrame(pool) : nullptr;
  if (!start) {
    fq_mgr_free(m);
    return nullptr;
  }
  start->refCount = 0;
  FillStartFrame(start, true);
  int inserted;
  {
    PQueueLock lock(m->anchors);
    inserted = pq_insert_head(m->anchors, start, 0);
  }
  if (inserted != 0) {
    ic_dec_retireframe(start);
    fq_mgr_free(m);
    return nullptr;
  }
  return m;
}

void fq_mgr_free(FqMgr* m) {
  if (!m) return;
  if (m->anchors) pq_destroy(m->anchors);
  if (m->display) pq_destroy(m->display);
  Core_Free(m);
}

void fq_mgr_reset(FqMgr* m) {
  if (!m) return;
  PoolFrame* oldest;
  {
    PQueueLock lock(m->anchors);
    oldest = static_cast<PoolFrame*>(pq_get_tail(m->anchors));
    if (oldest) pq_return(m->anchors, oldest);
  }
  PoolFrame* fresh = oldest ? fq_mgr_get_frame(m, oldest->pool) : nullptr;
  if (fresh) FillStartFrame(fresh, true);
  {
    PQueueLock lock(m->anchors);
    if (fresh && pq_insert_head(m->anchors, fresh, 0) != 0) {
      ic_dec_retireframe(fresh);
      fresh = nullptr;
    }
    if (fresh) {
      while (pq_get_count(m->anchors) > 1)
        ic_dec_retireframe(static_cast<PoolFrame*>(pq_remove_tail(m->anchors)));
    } else {
      // Out of frames: keep the oldest anchor, and refill it only when no
      // handle shows it.
      while (pq_get_count(m->anchors) >= 2)
        ic_dec_retireframe(static_cast<PoolFrame*>(pq_remove_head(m->anchors)));
      if (auto* kept = static_cast<PoolFrame*>(pq_get_head(m->anchors))) {
        if (!HeldByHandle(kept)) FillStartFrame(kept, false);
        pq_return(m->anchors, kept);
      }
    }
  }
  PQueueLock lock(m->display);
  while (pq_remove_head(m->display)) {
  }
}

PoolFrame* fq_mgr_get_frame(FqMgr* m, FramePool* pool) {
  PoolFrame* frame = fmGetFrame(pool);
  if (frame && m) DropFromDisplay(m, frame);
  return frame;
}

void ic_dec_reset(ZunikParams* context) { fq_mgr_reset(context->fqMgr); }
