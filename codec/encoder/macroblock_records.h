// The per-macroblock records of the VOP coder's work arrays (the rate-control
// block's mbModes, anchorModes and mbMotion), raster order, index =
// row x mbCols + column. The vector arrays hold four MotionVectors per
// macroblock (Y0..Y3; a one-vector macroblock repeats its vector), the
// prediction, residual, level and reconstruction arrays one SixBlock8 or
// SixBlock16 per macroblock.
#pragma once

#include <cstdint>

#include "core/types.h"

// One entry of mbModes / anchorModes. The motion search and the kernels that
// walk these arrays step 16 bytes per macroblock and read the mode first.
struct MacroBlockRecord {
  MacroBlockMode mode;
  uint8_t quant;     // 1..31
  int8_t dquant;     // quantiser minus that of the previous coded macroblock, as written
  int32_t aqQuant;   // the adaptive quantiser's working value
  uint16_t zeroRun;  // VOPs in a row coded inter with zero vectors
  uint16_t reserved[3];
};
static_assert(sizeof(MacroBlockRecord) == 16);

// The costs of one macroblock's motion (mbMotion and the pre-pass records):
// one per 8x8 luma block in block order, then the macroblock's. Intra
// macroblocks store 0 in all five.
struct MotionRecord {
  int32_t blockCost[4];
  int32_t mbCost;
};
static_assert(sizeof(MotionRecord) == 20);

// The frame cost the VOP coder counts for an intra macroblock of a P-VOP.
inline constexpr int32_t kIntraMacroblockCost = 32512;
