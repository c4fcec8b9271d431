// The encoder's record of one input picture and the lists it moves through.
// The records live here because the Vop makes and owns them and the codec
// context embeds the lists; the encoder's list operations are in
// encoder/frame_queue.h.
#pragma once

#include <cstdint>

#include "core/types.h"

struct Plane;

struct FrameNode {
  Plane* picture[3];      // Y, U, V: the converted, padded input picture
  VopType vopType;        // may change while the record waits (a held B becomes P)
  int32_t frameNumber;    // display order
  uint32_t activitySum;
  uint8_t* mbVectors;     // per macroblock four MotionVectors, 16-byte aligned
  uint8_t* mbStats;       // per macroblock mode, luma mean, deviation sum
  FrameNode* older;
  FrameNode* newer;
  // The allocations behind mbVectors and mbStats, which the record owns.
  uint8_t* mbVectorsAllocation;
  uint8_t* mbStatsAllocation;
};

struct FrameList {
  FrameNode* head;  // oldest
  FrameNode* tail;
};
