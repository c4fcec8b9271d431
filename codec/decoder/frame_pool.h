// The decoder's pool of frames.
#pragma once

#include <cstdint>

#include "decoder/pqueue.h"

struct ZunikParams;

struct FramePool {
  uint32_t planeWidth;
  uint32_t planeHeight;
  uint32_t mbCount;
  ZunikParams* owner;
  PQueue* allFrames;
  PQueue* freeFrames;
  int32_t growthMode;
  int32_t nextId;
};

// A new pool made for `frameCount` frames of the given padded luma size; null
// when memory or a queue cannot be had.
FramePool* fmCreatePool(uint32_t planeWidth, uint32_t planeHeight, uint32_t frameCount,
                        uint32_t mbCount, ZunikParams* owner);
void fmDestroyPool(FramePool* pool);
