// The decoder's reference-frame manager.
#pragma once

#include "decoder/frame_pool.h"
#include "decoder/pqueue.h"

struct FqMgr {
  FramePool* pool;
  PQueue* anchors;
  PQueue* display;
};

// Null when the pool is null or memory or a queue cannot be had.
FqMgr* fq_mgr_malloc(FramePool* pool);
void fq_mgr_free(FqMgr* manager);
