// The AltiVec kernels, each with the arguments of the portable kernel of its
// slot. Declared without vector types, so that portable code can name them;
// only a processor with the vector unit may run them.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "core/pixmap.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/types.h"
#include "kernels/recon_store.h"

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

// Prediction fetch at full and half samples. Sources may have any alignment;
// outputs are 16-byte aligned and written as whole vectors. Block8 and Block16
// getters: stride a multiple of 8. FourBlock8 getters: stride a multiple of
// 16. The plane getters address data + y * stride + x from the plane's first
// padded sample (x and y in half samples for the older format's fetch).
void GetPlaneBlock16_AV(const Plane* plane, int32_t x, int32_t y, Block16* out);
void GetPlaneBlock16Half_G1_AV(const Plane* plane, int32_t x, int32_t y, Block16* out, int32_t rounding);
void GetPlaneBlock16EvenEvenRound_AV(const uint8_t* src, Block16* dst, int32_t stride);
void GetPlaneBlock16EvenOddRound0_AV(const uint8_t* src, Block16* dst, int32_t stride);
void GetPlaneBlock16OddEvenRound0_AV(const uint8_t* src, Block16* dst, int32_t stride);
void GetPlaneBlock16OddOddRound0_AV(const uint8_t* src, Block16* dst, int32_t stride);
void GetPlaneBlock16EvenOddRound1_AV(const uint8_t* src, Block16* dst, int32_t stride);
void GetPlaneBlock16OddEvenRound1_AV(const uint8_t* src, Block16* dst, int32_t stride);
void GetPlaneBlock16OddOddRound1_AV(const uint8_t* src, Block16* dst, int32_t stride);
void GetPlaneBlock8EvenEvenRound_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlane4Block8EvenEvenRound_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlaneBlock8EvenOddRound0_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlaneBlock8OddEvenRound0_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlaneBlock8OddOddRound0_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlaneBlock8EvenOddRound1_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlaneBlock8OddEvenRound1_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlaneBlock8OddOddRound1_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlane4Block8EvenOddRound0_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlane4Block8OddEvenRound0_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlane4Block8OddOddRound0_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlane4Block8EvenOddRound1_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlane4Block8OddEvenRound1_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
void GetPlane4Block8OddOddRound1_AV(const uint8_t* src, uint8_t* dst, int32_t stride);
// The second prediction averaged into `pred` (16-byte aligned), through the
// vector getter of the same parity, rounding type 0.
void AverageBlock8EvenEvenRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
void Average4Block8EvenEvenRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
void AverageBlock8EvenOddRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
void AverageBlock8OddEvenRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
void AverageBlock8OddOddRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
void Average4Block8EvenOddRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
void Average4Block8OddEvenRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
void Average4Block8OddOddRound0_AV(const uint8_t* src, uint8_t* pred, int32_t stride);
// dst = (dst + second + 1) >> 1 over one Block8 or one FourBlock8, both
// 16-byte aligned. In no slot: the portable averages stay in theirs.
void Average2Blocks8Round0_AV(uint8_t* dst, const uint8_t* second);
void Average8Blocks8Round0_AV(uint8_t* dst, const uint8_t* second);

// Reconstruction stores: clamp(prediction) for a Set block, clamp(prediction
// + residual) for an Add block, the sum taken at full width. They write
// exactly the blocks' bytes: an 8-wide row is merged into its 16-byte line.
// BlitSetBlock_AV: dst 8-byte aligned, stride a multiple of 8. The 16-wide
// stores: dst 16-byte aligned, stride a multiple of 16. Six-block stores: dstY
// 16-byte aligned and strideY a multiple of 16; dstCb, dstCr and strideC
// multiples of 8. Every block record is 16-byte aligned; a Set block's
// residual is not read.
void BlitSetBlock_AV(uint8_t* dst, int32_t stride, const Block16* pred);
void BlitSet2Block_AV(uint8_t* dst, int32_t stride, const Block16* left, const Block16* right);
void BlitSetBlockSetSet_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                           const Block16* predR, const Block16* residR);
void BlitSetBlockSetAdd_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                           const Block16* predR, const Block16* residR);
void BlitSetBlockAddSet_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                           const Block16* predR, const Block16* residR);
void BlitSetBlockAddAdd_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                           const Block16* predR, const Block16* residR);
// The intra store, member SSSSSS of the 64 BlitSet6Block_XXXXXX_AV (letter i
// from the left is block i; A sets bit i of the mask); it never reads resid.
void BlitSet6Block_SSSSSS_AV(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC,
                             const SixBlock16* pred, const SixBlock16* resid);
void BlitSet6Block8_AAAAAA_AV(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC,
                              const SixBlock8* pred, const SixBlock16* resid);
// The 64 members by mask: null until Init_AV6Block_Array, which first copies
// the table's second copy of the six-block stores and then stores every
// member at its mask. No code of the library calls it.
extern BlitSet6BlockFn Blit6BlockFuncs_AV[64];
void Init_AV6Block_Array(HookEntry* table);
// Slots 53-55, which no code reads; their chroma stride is strideY >> 1.
// Blit_Set6Block8_SWITCH_AV: block i adds its residual when bit i of mask is
// set. The IDCT forms run IDCT_Fast in place on the blocks they store from
// their coefficients (all six for IDCT_Set6Block16_AV), then store as
// Blit_Set6Block8_SWITCH_AV and BlitSet6Block_SSSSSS_AV do.
void Blit_Set6Block8_SWITCH_AV(uint32_t mask, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                               const SixBlock8* pred, const SixBlock16* resid);
void IDCT_Set6Block8_SWITCH_AV(uint32_t mask, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                               const SixBlock8* pred, SixBlock16* coefficients);
void IDCT_Set6Block16_AV(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, SixBlock16* coefficients);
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

// The matrix object of the vector quantisers and dequantisers, 64-byte
// aligned inside a zeroed 452-byte allocation that `raw` holds: the 16-bit
// weights and their single-precision reciprocals, coefficient k at entry k.
struct MpegTableAV {
  uint16_t weight[64];
  float reciprocal[64];
  void* raw;
};

// Dequantisers (slots 425-434), with the results of their portable twins for
// every level; blocks and weights 16-byte aligned. The older format's pair
// reads the tables of Quant_Init.
void DeQuantizerInter_AV3(const Block16* src, Block16* dst, int32_t qp);
void DeQuantizerIntra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex);
void DeQuantizer_InPlace_H263_Intra_AV(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                       int32_t chromaScaler, const MpegMatrixTable* unused);
void DeQuantizer_InPlace_H263_Inter_AV(Block16* block, int32_t qp, const MpegMatrixTable* unused);
void DeQuantizer_InPlace_MPEG_Intra_AV(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                       int32_t chromaScaler, const MpegMatrixTable* intraMatrix);
void DeQuantizer_InPlace_MPEG_Inter_AV(Block16* block, int32_t qp, const MpegMatrixTable* interMatrix);
void DeQuantizer_Copy_H263_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                    int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* unused);
void DeQuantizer_Copy_H263_Inter_AV(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* unused);
void DeQuantizer_Copy_MPEG_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                    int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* intraMatrix);
void DeQuantizer_Copy_MPEG_Inter_AV(const Block16* src, Block16* dst, int32_t qp,
                                    const MpegMatrixTable* interMatrix);

// Matrix objects (slots 435-440) of the MpegTableAV layout; the intra and
// inter forms are the same code. New gives a zeroed object or null; update
// fills all 128 entries; dispose ignores null.
MpegMatrixTable* New_Mpeg_Table_Intra_AV();
MpegMatrixTable* New_Mpeg_Table_Inter_AV();
void Update_Mpeg_Table_Intra_AV(const uint32_t* matrix, MpegMatrixTable* table);
void Update_Mpeg_Table_Inter_AV(const uint32_t* matrix, MpegMatrixTable* table);
void Dispose_Mpeg_Table_Intra_AV(MpegMatrixTable* table);
void Dispose_Mpeg_Table_Inter_AV(MpegMatrixTable* table);

// Six-block zero tests: the mode word with bits 0..5 set for the blocks that
// hold a non-zero entry (the ExceptFirst form ignores entry 0 of each block);
// bits 6 and up pass through.
uint32_t BlockAll0_6_AV(const SixBlock16* blocks, uint32_t mode);
uint32_t BlockAll0ExceptFirst6_AV(const SixBlock16* blocks, uint32_t mode);

// Quantisers (slots 474-477): levels in -2047..2047 that equal the portable
// ones or differ by a stated step (multiply-high in place of the division by
// 2 qp, single-precision reciprocals of the weights); blocks 16-byte aligned.
int32_t Quantizer_H263_Inter_AV(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* unused);
int32_t Quantizer_H263_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                                const MpegMatrixTable* unused);
int32_t Quantizer_MPEG_Inter_AV(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* interMatrix);
int32_t Quantizer_MPEG_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                                const MpegMatrixTable* intraMatrix);
// The H.263 pair over the six blocks of a macroblock at once, with the
// multiplier (qp + 32768) / (2 qp); the intra form takes the luma DC scaler
// for blocks 0..3 and the chroma one for blocks 4 and 5.
void Quantizer_H263_Inter6_AV(const SixBlock16* src, SixBlock16* dst, int32_t qp);
void Quantizer_H263_Intra6_AV(const SixBlock16* src, SixBlock16* dst, int32_t qp, int32_t lumaScaler,
                              int32_t chromaScaler);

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

typedef void (*IDCTSet6Block8SwitchFn)(uint32_t mask, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                       int32_t strideY, const SixBlock8* pred, SixBlock16* coefficients);
typedef void (*IDCTSet6Block16Fn)(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                                  SixBlock16* coefficients);
