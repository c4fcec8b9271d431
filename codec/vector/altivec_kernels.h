// The AltiVec kernels, each with the arguments of the portable kernel of its
// slot. Declared without vector types, so that portable code can name them;
// only a processor with the vector unit may run them.
#pragma once

#include <cstdint>

#include "core/pixmap.h"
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

// Deblocking, with the arguments of the portable plane filters; QP 0 or less
// changes nothing. The vertical filter sweeps the plane's memory from the
// origin, an edge every 8 bytes up to stride x height: besides the portable
// edges the left picture edge of rows 1 .. h - 1 and edges inside the
// borders, every edge filtered from the plane as it was before the call. The
// horizontal filter goes on to its aligned form (stride a multiple of 16, the
// portable result) or else to the form for chroma strides 8 more than a
// multiple of 16, which also filters the right border columns as picture
// columns (it takes the border as 8). Origins on 16-byte boundaries.
void Deblock_Plane_Vertical_AV(int32_t qp, Plane* plane, int32_t border);
void Deblock_Plane_Horizontal_AV(int32_t qp, Plane* plane, int32_t border);
void Deblock_Plane_Horizontal_AV_Aligned(int32_t qp, Plane* plane, int32_t border);
void Deblock_Plane_Horizontal_AV_Unaligned(int32_t qp, Plane* plane, int32_t border);

// The decoder's UYVY output: the portable converter's bytes, by aligned
// vector stores where base and rowBytes are multiples of 16 and rowBytes is
// 128 or more, else by the portable converter.
void YUV420_to_UYVY_Packed_AV(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
}
