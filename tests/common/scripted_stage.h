// A scripted stand-in for the VOP decoders and the blit, through the decode
// driver's seam: the frames carry names, so that a test sees which picture is
// shown, kept or given back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/decode_driver.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/output_queue.h"
#include "decoder/pqueue.h"

namespace quortest {

// The scripted VOP decoder: a chunk is a two-letter name, "I0", "P1", "B2" ...
// (the letter gives the VOP type; "X" a P-VOP that fails to decode). The frame's
// first luma samples get the name, then the name of the newer reference and
// the chroma sample of that reference it predicted from.
inline CoreStatus ScriptedStage(ZunikParams* context, BitStream* /*stream*/) {
  Vop* v = context->vop;
  const char kind = context->dataSize > 0 ? char(context->data[0]) : 'N';
  v->vopType = kind == 'I' ? kVopI : kind == 'P' || kind == 'X' ? kVopP : kind == 'B' ? kVopB : kVopNotCoded;
  v->quant = 4;
  uint8_t* y = v->current[0]->origin;
  const uint8_t* ref = v->refNew[0]->origin;
  y[0] = context->data[0];
  y[1] = context->data[1];
  y[2] = ref[0];
  y[3] = ref[1];
  y[4] = v->refNew[1]->origin[0];
  v->current[1]->origin[0] = 50;
  return kind == 'X' ? kCoreCodingError : kCoreOK;
}

inline std::string NameOf(const PoolFrame* f) {
  const uint8_t* y = f->planes[0]->origin;
  return std::string(1, char(y[0])) + char(y[1]);
}

inline std::mutex gBlitLock;
inline std::vector<std::string> gBlits;

inline CoreStatus RecordBlit(ZunikParams* /*context*/, PoolFrame* frame) {
  std::lock_guard<std::mutex> lock(gBlitLock);
  gBlits.push_back(NameOf(frame));
  return kCoreOK;
}

inline uint8_t gPicture[16];

inline int32_t OutputCount(ZunikParams* c) {
  PQueueLock lock(c->outputQueue);
  return pq_get_count(c->outputQueue);
}

// After the output queue is closed: each frame is free exactly once or an
// anchor, never both; then, with the anchors retired too, every frame is free
// exactly once.
inline void ExpectEveryFrameBackInThePool(ZunikParams* c) {
  FramePool* pool = c->framePool;
  PQueue* anchors = c->fqMgr->anchors;
  int32_t frames = 0;
  for (const PQElement* e = pool->allFrames->head; e; e = e->next) {
    const auto* f = static_cast<const PoolFrame*>(e->payload);
    int free = 0, anchor = 0;
    for (const PQElement* g = pool->freeFrames->head; g; g = g->next) free += g->payload == f;
    for (const PQElement* g = anchors->head; g; g = g->next) anchor += g->payload == f;
    EXPECT_EQ(free + anchor, 1) << "frame " << f->id;
    EXPECT_EQ(f->refCount, 0) << "frame " << f->id;
    ++frames;
  }
  pq_lock(anchors);
  while (auto* f = static_cast<PoolFrame*>(pq_remove_head(anchors))) ic_dec_retireframe(f);
  pq_unlock(anchors);
  EXPECT_EQ(pq_get_count(pool->freeFrames), frames);
}

}  // namespace quortest
