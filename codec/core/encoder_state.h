// The encoder's working state, embedded by value in the codec context; the
// encoder's code that works on it lives in codec/encoder.
#pragma once

#include <cstdint>

#include "core/frame_node.h"

// One zero-filled work array, kept as the allocation and as a view rounded up
// to a 16-byte boundary.
struct AlignedArray {
  uint8_t* allocation;
  uint8_t* view;
};

struct RateControlState {
  int32_t encoderArrays;  // 1 when the arrays below exist
  int32_t rcMode;         // 0..4; 5 = none until preferences are applied
  uint32_t rcFlags;
  int32_t rcFreeQP;
  AlignedArray anchorVectors, anchorModes, forwardVectors, backwardVectors;
  AlignedArray mbPrediction;
  AlignedArray mbResidual, mbLevels, mbRecon;
  AlignedArray mbModes;
  AlignedArray mbMotion;
  AlignedArray prePassStats;
  uint8_t* secondPassData;  // the second pass's log contents
  FrameList heldB;
  FrameList readyNodes;
  FrameList freeNodes;
  FrameNode* currentNode;
  int32_t pendingBRun;
};
