// Motion estimation of P-VOPs, and the full-pel pre-pass over each arriving
// picture that proposes its VOP type.
//
// The search is predictor-based: a handful of candidates from the
// neighbours, the co-located macroblock of the previous VOP and the median
// predictor are tried first, thresholds taken from the neighbours' and the
// previous VOP's costs stop early, and only otherwise is the best candidate
// refined by a small iterative square, then by one half-pel and one
// quarter-pel pass. A candidate is taken only when strictly cheaper, so on
// equal costs the one tried first stays.
//
// Positions are luma positions in the padded planes (the picture starts at
// (16, 16)); full-pel searches work in samples, the stored vectors are in
// half samples, or quarter samples with option 0x4.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "core/prefs.h"
#include "core/quant.h"
#include "core/types.h"
#include "kernels/mc_kernels.h"

struct FrameNode;
struct MacroBlockStats;
struct MotionRecord;
struct Plane;
struct Vop;

// The cost "no candidate yet": above any sum of differences and penalty.
inline constexpr int32_t kNoMotionCost = 8388607;

// The bits of a vector component difference under one f_code, priced as
// EncodeMotion_G2 writes it: wrapped into the code's range first, so that
// every difference has an entry of mv_penalty_table.
struct PenaltyRow {
  const uint16_t* centre;  // entry of difference 0 in the f_code's row
  int32_t half;            // 32 << (fcode - 1): the code holds -half .. half - 1
};
PenaltyRow PenaltyRowFor(int32_t fcode);
inline int32_t Penalty(const PenaltyRow& row, int32_t d) {
  if (d < -row.half || d >= row.half) {
    const int32_t range = 2 * row.half;
    d = ((d + row.half) % range + range) % range - row.half;
  }
  return row.centre[d];
}

// What one VOP's (or one pre-pass's) macroblock searches share.
struct MotionSearchContext {
  Vop* vop;
  const Plane* refLuma;
  const Plane* curLuma;
  int32_t limitX, limitY;  // the largest full-pel block positions: w16 + 16, h16 + 16
  const MotionVector* prevVectors;  // four per macroblock: the previous picture's (co-located candidates)
  MotionVector* curVectors;         // four per macroblock: this picture's, written
  // Costs: entries before the current macroblock are this picture's, the
  // others still the previous picture's.
  MotionRecord* motionRecords;
  const uint8_t* modeRecords;  // 16-byte records led by the MacroBlockMode (the neighbours' intra bit)
  const MacroBlockStats* statRecords;  // the luma deviation sums
  int32_t searchRange;  // R, in samples
  OptionFlags searchFlags;
  uint16_t* dcPredictor;  // the current macroblock's six DC predictors
  uint8_t* columnFlags;   // the Vop's acQuantRow: one byte per macroblock column
  const HookEntry* predict16;  // 16 quarter-pel 16x16 getters by phase
  const HookEntry* predict8;   // 16 quarter-pel 8x8 getters by phase
  const McTableGroup* mcGroup;
  McFetchFn halfV16, halfH16, halfD16;
  McFetchFn copy8;
  McFetchFn halfV8, halfH8, halfD8;
  QuantizerIntraFn quantIntra;
  QuantizerInterFn quantInter;
  DeQuantizerCopyIntraFn dequantIntra;
  DeQuantizerCopyInterFn dequantInter;
};

// The signature of the square refinements (SquaredSearch16Large is also in
// slot 473): around the full-pel vector *v of the block at (x, y), whose
// reference block is refBase + refOffset, against the current block cur;
// candidates within xMin..xMax, yMin..yMax (absolute block positions),
// priced with the predictor p (stored units, k = log2 of the unit). The best
// cost, and its vector in *v.
typedef int32_t (*SquaredSearchFn)(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y,
                                   int32_t stride, int32_t index, MotionVector* v, int32_t refOffset,
                                   int32_t best, int32_t singleStep, int32_t xMin, int32_t xMax, int32_t yMin,
                                   int32_t yMax, const PenaltyRow* row, int32_t k, MotionVector p,
                                   int32_t lambda);

extern "C" {
// Proposes the type of the arriving picture record (its picture is searched
// against previousY): 1 (I) for a scene change, 3 (B) when its motion is small
// enough for a B-VOP among heldBCount others, else 2 (P). Writes the record's
// vectors and its statistics' modes, and prePassStats (one MotionRecord per
// macroblock). Full-pel only, one vector per macroblock.
VopType PreMotionFullFrame_PMV(FrameNode* record, Vop* vop, MotionVector* previousVectors,
                               MotionVector* vectors, MacroBlockStats* stats, uint8_t* prePassStats,
                               OptionFlags flags, int32_t heldBCount, Plane* previousY,
                               Plane* previousU, Plane* previousV);

// The motion of the macroblock `index` at (x, y): *mode gets its intra and
// four-vector bits (with option 0x800 by the sizes the macroblock takes each
// way), curVectors[index] its four vectors in stored units and
// motionRecords[index] its costs. lambda is its quantiser. Returns its luma
// deviation sum.
int32_t MacroBlock_FindMotion_PMV(MotionSearchContext* context, int32_t x, int32_t y, int32_t index,
                                  MacroBlockMode* mode, int32_t lambda, const PenaltyRow* row,
                                  int32_t sameQuant, int32_t zeroOnly, uint16_t* zeroRun);

// The predictor-based full-pel search of the whole macroblock: its cost, the
// vector in *out (samples) and the predictor in *predicted (stored units).
int32_t Find16Motion_PMV(MotionSearchContext* context, int32_t stride, int32_t paddedHeight, int32_t x,
                         int32_t y, int32_t index, MotionVector* out, MotionVector* predicted,
                         int32_t lambda, const PenaltyRow* row, int32_t excludeZero, int32_t zeroOnly);

// The same for 8x8 block 1..4 (top-left, top-right, bottom-left,
// bottom-right) at (blockX, blockY), seeded with the macroblock's full-pel
// vector; the window is given as absolute block positions.
int32_t Find8Motion_PMV(MotionSearchContext* context, int32_t stride, int32_t paddedHeight, int32_t blockX,
                        int32_t blockY, int32_t block, int32_t index, MotionVector seed, MotionVector* out,
                        MotionVector* predicted, int32_t xMax, int32_t yMax, int32_t xMin, int32_t yMin,
                        int32_t lambda, const PenaltyRow* row);

// The iterative squares: the 3x3 square (Small) and the 5x5 ring followed by
// the 3x3 square (Large), for 16x16 and 8x8 blocks.
int32_t SquaredSearch16Small(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                             int32_t index, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                             int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                             int32_t k, MotionVector p, int32_t lambda);
int32_t SquaredSearch8Small(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                            int32_t index, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                            int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                            int32_t k, MotionVector p, int32_t lambda);
int32_t SquaredSearch16Large(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                             int32_t index, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                             int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                             int32_t k, MotionVector p, int32_t lambda);
int32_t SquaredSearch8Large(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                            int32_t index, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                            int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                            int32_t k, MotionVector p, int32_t lambda);

// One pass over the eight half-pel neighbours of *h (half samples, even)
// of the 16x16 block at (x, y) or the 8x8 block at (blockX, blockY); the
// displacements allowed are dxMin..dxMax, dyMin..dyMax. The best cost.
int32_t Find16Motion_Half(MotionSearchContext* context, MotionVector* h, int32_t x, int32_t y, int32_t best,
                          int32_t dxMax, int32_t dyMax, int32_t dxMin, int32_t dyMin, const PenaltyRow* row,
                          MotionVector p, int32_t lambda);
int32_t Find8Motion_Half(MotionSearchContext* context, MotionVector* h, int32_t blockX, int32_t blockY,
                         int32_t best, int32_t dxMax, int32_t dyMax, int32_t dxMin, int32_t dyMin,
                         const PenaltyRow* row, MotionVector p, int32_t lambda);
}

// One pass over the eight quarter-pel neighbours of *q (quarter samples) of
// the 16x16 (size 16) or 8x8 block at (blockX, blockY). The best cost.
int32_t FindMotion_Quarter(const MotionSearchContext* context, int32_t size, MotionVector* q, int32_t blockX,
                           int32_t blockY, int32_t best, int32_t dxMax, int32_t dyMax, int32_t dxMin,
                           int32_t dyMin, const PenaltyRow* row, MotionVector p, int32_t lambda);

// The displacement window of a block at full-pel position `at` (x or y) in
// units of 1/s sample: s = 2 for the half-pel step (limit the largest block
// position), s = 4 for the quarter-pel step (limit one less).
struct SubPelWindow {
  int32_t min, max;
};
SubPelWindow SubPelWindowFor(int32_t at, int32_t range, int32_t s, int32_t limit);
