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

// One record of the two-pass log, as the first pass forms it; the file holds
// each as 20 bytes, multi-byte fields big-endian.
struct PassLogRecord {
  int32_t vopBytes;
  int32_t nonTextureBytes;
  int32_t overheadBytes;
  int32_t textureBytes;
  uint8_t vopType;  // 1, 2 or 3; a not coded VOP is recorded as 2
  uint8_t fcode;
  uint16_t reserved;
};
static_assert(sizeof(PassLogRecord) == 20);

// The frame records an encoder context makes.
inline constexpr int32_t kFrameRecordCount = 4;

// Settings that the VOL carries or that decide whether references are
// reconstructed: the option bits 0x4, 0x10 and 0x80 as the VOP coder masks
// them, keyInterval (0 or not), and the matrices with which MPEG quantisation
// codes.
struct StreamSettings {
  uint32_t volFlags;
  int32_t keyInterval;
  int32_t matrixType;
  uint32_t intraMatrix[64];
  uint32_t interMatrix[64];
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
  // What coding a VOP changes that the next VOP's search reads, kept while
  // the VOP is coded so that a VOP that does not fit can be undone: the
  // motion costs and the zeroRun counters (kUndoRecordBytes per macroblock).
  AlignedArray undoRecords;
  uint8_t* secondPassData;  // the second pass's log contents
  FrameList heldB;
  FrameList readyNodes;
  FrameList freeNodes;
  FrameNode* currentNode;
  int32_t pendingBRun;

  // ---- Rate control between VOPs ----
  int32_t logReady;     // first pass: the log file has been created
  int32_t logFailed;    // first pass: a record could not be written; cleared with new preferences
  uint32_t logEntries;  // second pass: records in the log
  double avgQuant;
  // Vector differences written in the last VOP: the sum of their squares (64
  // bits: long vectors over a large picture pass 2^31) and their count.
  int64_t mvdSquares;
  int32_t mvdCount;
  float fcodeRatio;              // 100000.0: no adaptation yet
  // The one-pass state is set the first time mode 1 or 4 runs; its periods
  // count frame numbers from that call (onePassOrigin).
  int32_t onePassReady, onePassOrigin;
  int32_t periodFrames, periodLeft, quantVotes;
  // Budgets and bit counts in 64 bits: a period of a large per-frame budget
  // passes 2^31 bits.
  int64_t bitsPerFrame, targetBits;
  int64_t vopBits, lastVopBits;
  int64_t frameCost;
  int32_t rcQuant, lastQuant;
  int32_t mbOverheadBits, lastOverheadBits;
  int64_t periodBits, bucket;
  int32_t mbTextureBits;
  int64_t intraCost;
  double modelX1, prevModelX1, modelX2;
  uint32_t passFrame;  // VOPs coded so far in the two-pass modes

  // ---- Encode driver bookkeeping beyond the lists ----
  int32_t pictureTaken;        // 1 once a picture has been taken in
  int32_t vopCoded;            // 1 once a VOP has been coded
  int32_t firstPictureNumber;  // its frameNumber: the start delay counts from it
  // The settings every VOP is coded with: those of the last VOP that took new
  // settings. The first picture, and the first picture taken after settings
  // changed, take the settings current when they were taken; they wait here,
  // in coding order, until they are coded.
  StreamSettings settingsInForce;
  int32_t settingsValid;
  StreamSettings pendingSettings[kFrameRecordCount];
  FrameNode* pendingSwitch[kFrameRecordCount];
  int32_t pendingHeaderBlock[kFrameRecordCount];  // a change, not the stream's start
  int32_t pendingCount;
  int32_t headerBlockDue;  // the I-VOP being coded carries the header block whatever 0x200 says

  // The bit-count mode decision's copies of the best inter candidate's
  // coefficients (six blocks of 64 16-bit values) and prediction (six 8x8
  // blocks) while the next candidate is sized. Per context, so that encoders
  // on different threads share nothing.
  uint8_t dct_backup[768];
  uint8_t pred_backup[384];
};

// The bytes per macroblock of undoRecords: a MotionRecord and a zeroRun.
inline constexpr size_t kUndoRecordBytes = 24;
