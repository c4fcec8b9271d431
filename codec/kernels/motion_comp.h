// Motion-compensated prediction of one macroblock: one or four vectors, half-
// or quarter-sample, field prediction and global motion compensation. The
// decoder and the encoder share it.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "core/types.h"

struct ZunikParams;

// A MotionVector as MotionCompensate_4block takes it: x in the upper 16 bits,
// y in the lower 16 bits.
constexpr uint32_t MotionVectorWord(MotionVector v) {
  return uint32_t(uint16_t(v.x)) << 16 | uint32_t(uint16_t(v.y));
}
constexpr uint32_t MotionVectorWord(int32_t x, int32_t y) {
  return MotionVectorWord(MotionVector{int16_t(x), int16_t(y)});
}

extern "C" {
// Forms the six-block prediction of the macroblock whose top-left luma sample
// is (x, y) in the padded reference planes (callers: 16 + 16 * column,
// 16 + 16 * row; maxX, maxY: 16 * mbCols + 16 and 16 * mbRows + 16).
//
// mv0..mv3 are the vectors of luma blocks Y0..Y3 (a one-vector macroblock
// reads mv0; a field macroblock reads mv0 for the top field and mv1 for the
// bottom field, vertical components stored doubled), in half samples or, with
// quarterSample, quarter samples. Frame and field prediction call the kernels
// of `tables`: a predictSet writes `pred`, an averageSet averages a second
// prediction into it (the backward half of a bidirectional or direct
// macroblock, called after the forward one). gmc selects global motion
// compensation with the warp of ctx (translation or affine), which writes
// `pred` directly at the given rounding type; rowStep8 (8 * strideY) is read
// only by the translation. ctx also supplies compatFlags.
//
// Every position is clamped into the padded planes (borders of 16 luma and 8
// chroma samples), so any vector value is safe.
void MotionCompensate_4block(uint32_t mv0, uint32_t mv1, uint32_t mv2, uint32_t mv3, int32_t x,
                             int32_t y, int32_t maxX, int32_t maxY, const uint8_t* refY,
                             const uint8_t* refU, const uint8_t* refV, int32_t strideY,
                             int32_t rowStep8, int32_t strideC, const McTableSet* tables,
                             SixBlock8* pred, uint8_t fourVectors, int32_t quarterSample,
                             int32_t gmc, int32_t fieldPrediction, int32_t topFieldSelect,
                             int32_t bottomFieldSelect, const ZunikParams* ctx, int32_t rounding);
}
