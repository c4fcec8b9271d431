// Reconstruction stores: prediction (plus residual where a block has one),
// clamped to 0..255, written into a padded plane with its row stride.
//
// Block order in six-block arrays is Y0, Y1, Y2, Y3, Cb, Cr. Luma blocks land
// at (0, 0), (8, 0), (0, 8), (8, 8) from dstY; Cb and Cr at dstCb and dstCr.
// Store names end in one letter per block: S stores the prediction alone (a
// plain copy for an 8-bit prediction, clamped for a 16-bit one), A stores
// clamp(prediction + residual). The index of a six-letter store in its table is
// the sum of 2^i over its A blocks, i.e. the macroblock's six residual bits.
//
// The stores check nothing and never fail. They write exactly the blocks'
// bytes, read no destination byte and need no alignment. A residual is not
// bounded by the inverse transform, so every sum is clamped, also outside the
// range -2048..2047 of IClampTable.
#pragma once

#include <cstdint>

#include "core/types.h"

typedef void (*BlitSetBlockFn)(uint8_t* dst, int32_t stride, const Block16* pred);
typedef void (*BlitSet1BlockAddFn)(uint8_t* dst, int32_t stride, const Block16* pred,
                                   const Block16* resid);
typedef void (*BlitSet2BlockFn)(uint8_t* dst, int32_t stride, const Block16* left,
                                const Block16* right);
// The half-macroblock stores, in table order SetSet, SetAdd, AddSet, AddAdd
// (entry leftHasResidual * 2 + rightHasResidual). A Set half never reads its
// residual pointer.
typedef void (*BlitSetHalfFn)(uint8_t* dst, int32_t stride, const Block16* predL,
                              const Block16* residL, const Block16* predR, const Block16* residR);
typedef void (*BlitSet6BlockFn)(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                                int32_t strideC, const SixBlock16* pred, const SixBlock16* resid);
typedef void (*BlitSet6Block8Fn)(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                                 int32_t strideC, const SixBlock8* pred, const SixBlock16* resid);
// The mask-selected six-block store; chroma rows are strideY >> 1 apart.
typedef void (*BlitSet6Block8SwitchFn)(uint32_t mask, uint8_t* dstY, uint8_t* dstCb,
                                       uint8_t* dstCr, int32_t strideY, const SixBlock8* pred,
                                       const SixBlock16* resid);

extern "C" {
// 16-bit single-block and half-macroblock stores (slots 288-295).
void BlitSetBlock(uint8_t* dst, int32_t stride, const Block16* pred);
void BlitSet1BlockSet(uint8_t* dst, int32_t stride, const Block16* pred);
void BlitSet1BlockAdd(uint8_t* dst, int32_t stride, const Block16* pred, const Block16* resid);
void BlitSet2Block(uint8_t* dst, int32_t stride, const Block16* left, const Block16* right);
void BlitSetBlockSetSet(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                        const Block16* predR, const Block16* residR);
void BlitSetBlockSetAdd(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                        const Block16* predR, const Block16* residR);
void BlitSetBlockAddSet(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                        const Block16* predR, const Block16* residR);
void BlitSetBlockAddAdd(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                        const Block16* predR, const Block16* residR);

// The members of the six-block tables that vector kernels replace or mirror;
// the other members exist only as table entries (slots 296-423). The intra
// store BlitSet6Block_SSSSSS never reads resid, which may be null.
void BlitSet6Block_SSSSSS(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                          int32_t strideC, const SixBlock16* pred, const SixBlock16* resid);
void BlitSet6Block8_SSSSSS(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                           int32_t strideC, const SixBlock8* pred, const SixBlock16* resid);
void BlitSet6Block8_AAAAAA(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                           int32_t strideC, const SixBlock8* pred, const SixBlock16* resid);

// Building blocks of the 8-bit family, 8 rows each. The pair stores write a
// 16x8 area from two consecutive blocks of pred and resid (letters left,
// right; an S half is a copy of the prediction).
void BlitSet1Block8_A(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid);
void BlitSet2Block8_AA(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid);
void BlitSet2Block8_AS(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid);
void BlitSet2Block8_SA(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid);
// Cb from the first block of each array, Cr from the second.
void BlitSetUVBlock8_AA(uint8_t* dstCb, uint8_t* dstCr, int32_t strideC, const Block8* pred,
                        const Block16* resid);

// Block i receives clamp(pred + resid) when bit i of mask is set, else the
// prediction. No slot holds it: it is the portable twin of the vector kernel
// of the same name.
void Blit_Set6Block8_SWITCH(uint32_t mask, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                            int32_t strideY, const SixBlock8* pred, const SixBlock16* resid);
}
