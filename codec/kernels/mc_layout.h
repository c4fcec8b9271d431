// Pieces the motion-compensation kernels share: their output layouts and the
// second-prediction averager. Every layout stores each run of 8 horizontally
// adjacent samples (columns 8g..8g+7 of a row) contiguously, so kernels write
// whole runs at Off(8g, y).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/hooks.h"
#include "kernels/mc_kernels.h"

namespace mc {

// W x H samples, row stride W: Block8 (8 x 8) and the quarter-pel
// intermediate arrays (stride 8 or 16).
template <int W_, int H_>
struct RowMajor {
  static constexpr int W = W_, H = H_;
  static constexpr int Off(int x, int y) { return W_ * y + x; }
};

// A 16x16 area as four Block8: top-left, top-right, bottom-left, bottom-right.
struct FourBlockLayout {
  static constexpr int W = 16, H = 16;
  static constexpr int Off(int x, int y) { return 64 * ((x >> 3) + 2 * (y >> 3)) + 8 * (y & 7) + (x & 7); }
};

// One 16x8 field of a FourBlock8: field rows 0-3 on rows 0, 2, 4, 6 of the two
// upper blocks, field rows 4-7 on those of the two lower blocks. The caller's
// pointer (base or base + 8) selects the top or the bottom field.
struct Field16x8Layout {
  static constexpr int W = 16, H = 8;
  static constexpr int Off(int x, int y) { return 64 * ((x >> 3) + 2 * (y >> 2)) + 16 * (y & 3) + (x & 7); }
};

// One 8x4 field of a Block8: field row j on row 2j.
struct Field8x4Layout {
  static constexpr int W = 8, H = 4;
  static constexpr int Off(int x, int y) { return 16 * y + x; }
};

inline constexpr int ClampPixel(int v) { return std::min(std::max(v, 0), 255); }

// Second prediction of a bidirectional macroblock: the prediction through the
// getter slot into an aligned scratch block of its own, then averaged into
// `pred` through the block-averaging slot. Both go through gHooks, so that
// replaced kernels are the ones used. A field getter fills every other row of
// the scratch block; the field average reads the same rows back.
template <int GetSlot, int AverageSlot, int ScratchBytes>
void AverageVia(const uint8_t* src, uint8_t* pred, int32_t stride) {
  alignas(64) uint8_t scratch[ScratchBytes];
  Hook<McFetchFn>(GetSlot)(src, scratch, stride);
  Hook<McBlockAverageFn>(AverageSlot)(pred, scratch);
}

}  // namespace mc
