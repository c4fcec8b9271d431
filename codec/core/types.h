// Block and macroblock records shared by every stage of the codec.
#pragma once

#include <cstdint>

// Every block record starts on a 16-byte boundary, wherever it lives (stack,
// static or inside another record): the vector kernels load and store whole
// aligned 16-byte lines of them.

// 8x8 signed 16-bit values, row stride 8: residuals, transform output and the
// 16-bit predictions of the older-format and DivX 3 paths.
struct alignas(16) Block16 {
  int16_t v[64];
};

// 8x8 unsigned samples, row stride 8.
struct alignas(16) Block8 {
  uint8_t v[64];
};

// A 16x16 luma prediction as four Block8: top-left, top-right, bottom-left,
// bottom-right. Sample (x, y) is element 64 ((x >> 3) + 2 (y >> 3)) + 8 (y & 7) + (x & 7).
struct alignas(16) FourBlock8 {
  Block8 b[4];
};

// The six blocks of a macroblock in block order Y0, Y1, Y2, Y3, Cb, Cr.
struct alignas(16) SixBlock8 {
  Block8 b[6];
};
struct alignas(16) SixBlock16 {
  Block16 b[6];
};

static_assert(sizeof(Block16) == 128 && sizeof(Block8) == 64 && sizeof(FourBlock8) == 256);
static_assert(sizeof(SixBlock8) == 384 && sizeof(SixBlock16) == 768);
static_assert(alignof(Block16) == 16 && alignof(Block8) == 16 && alignof(FourBlock8) == 16);
static_assert(alignof(SixBlock8) == 16 && alignof(SixBlock16) == 16);

// In half samples, or quarter samples when the VOL has quarter_sample.
struct MotionVector {
  int16_t x;
  int16_t y;
};

// The 16-bit mode word of a macroblock. An inter macroblock is one that is
// coded and not intra; there is no inter bit.
typedef uint16_t MacroBlockMode;
enum : MacroBlockMode {
  kMbBlockMask = 0x003F,  // bits 0..5: blocks Y0..Cr carry a residual
  kMbCoded = 0x0100,
  kMbIntra = 0x0200,
  kMbFourVectors = 0x0400,
  kMbAcPrediction = 0x0800,
  kMbDquant = 0x1000,
  kMbDirect = 0x2000,
  kMbBackward = 0x4000,
  kMbForward = 0x8000,
  kMbBidirectional = 0xC000,
};

// vop_coding_type + 1.
typedef int32_t VopType;
enum : VopType {
  kVopNotCoded = 0,
  kVopI = 1,
  kVopP = 2,
  kVopB = 3,
  kVopS = 4,
};
