// The AltiVec kernels, each with the arguments of the portable kernel of its
// slot. Declared without vector types, so that portable code can name them;
// only a processor with the vector unit may run them.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/types.h"

extern "C" {
// Sums of absolute differences over the whole block; the bound is not read.
// Block8Compare: a and b 16-byte aligned. PlaneCompare: a any alignment, b
// 16-byte aligned (8-byte for the 8x8 form), stride a multiple of 16.
int32_t Block8Compare_8x8_AV(const Block8* a, const Block8* b, int32_t bound);
int32_t Block8Compare_16x16_AV(const uint8_t* a, const uint8_t* b, int32_t bound);
int32_t PlaneCompare_16x16_AV(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound);
int32_t PlaneCompare_8x8_AV(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound);

// Border fill of the library's planes, in Vop_Pad's order: the luma vertical
// pad before the luma horizontal one, the chroma horizontal pad before the
// chroma vertical one. Luma: stride a multiple of 16, pixels 16-byte aligned;
// the border columns of the border rows are left to the horizontal pad.
// Chroma: every border row becomes an exact copy of its edge row; the spare
// bytes just before the first and after the last row may be written.
void Plane_PadVerticalY_AV(Plane* plane, uint32_t first, uint32_t last);
void Plane_PadVerticalUV_AV(Plane* plane, uint32_t first, uint32_t last);
void Plane_PadHorizontalY_AV(Plane* plane, uint32_t first, uint32_t last);
void Plane_PadHorizontalUV_AV(Plane* plane, uint32_t first, uint32_t last);
// The halves of the vertical pads. The top ones ignore first and last and use
// the border (16 luma, 8 chroma); the bottom ones store nothing when last + 1
// is not below the plane's row count.
void Plane_PadUpY_AV(Plane* plane, uint32_t first, uint32_t last);
void Plane_PadDownY_AV(Plane* plane, uint32_t last);
void Plane_PadUpUV_AV(Plane* plane, uint32_t first, uint32_t last);
void Plane_PadDownUV_AV(Plane* plane, uint32_t last);

// The whole-frame forward transform: the six blocks of every macroblock
// whose mode (the first field of records 16 bytes apart) has the coded bit,
// each as DCT_AV does it; the others are passed over untouched.
void DCTFullFrame_AV(int32_t count, const void* records, SixBlock16* coefficients);
// Forward 8x8 DCT in place, in 16-bit fixed point with rounding multiplies:
// within 1 of fdctdaan in every coefficient for inputs -256..255; larger
// inputs saturate step by step. Block 16-byte aligned.
void DCT_AV(Block16* block);
// The output scales of DCT_AV in Q15: row m(u) of output row u, with
// m = 0, 1, 2, 3, 0, 3, 2, 1.
extern const int16_t PostScale_AV[4][8];
}
