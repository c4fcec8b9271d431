// Per-macroblock statistics of one input picture (a FrameNode's mbStats),
// raster order: the motion pre-pass writes the mode, the input stage the luma
// statistics that the pre-pass and the adaptive quantiser read.
#pragma once

#include <cstdint>

#include "core/types.h"

struct MacroBlockStats {
  MacroBlockMode mode;     // chosen by the motion pre-pass
  uint16_t reserved;
  uint32_t lumaMean;       // sum of the 256 luma samples >> 8
  uint32_t lumaDeviation;  // sum of |sample - mean|
  uint32_t reserved12;
};
static_assert(sizeof(MacroBlockStats) == 16);
