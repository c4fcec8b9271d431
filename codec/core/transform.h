// Forward and inverse 8x8 DCT of Block16 in raster order. For coefficients
// the row is the vertical frequency v and the column the horizontal one u
// (F[v][u] at 8 v + u). Both are kernels reached through gHooks.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "core/types.h"

typedef void (*ForwardDctFn)(Block16* block);
typedef void (*InverseDctFn)(Block16* block);
typedef void (*InverseDct6Fn)(SixBlock16* blocks);

extern "C" {
// The scale of each output coefficient of the forward transform:
// 1 / ((aansf[v] aansf[u]) 8). Written only by init_fdctdaan.
extern double aanscales[64];

// Fills aanscales; InitHooks calls it (through StoreHooks_Transform) before
// it stores fdctdaan.
void init_fdctdaan();

// Forward DCT in place (slot 49): inputs are samples or differences
// (|value| <= 255 from the encoder); outputs are the coefficients rounded
// as floor(x + 0.5).
void fdctdaan(Block16* block);

// Integer inverse DCT in place (slots 50 and 52). The output is not clipped;
// the reconstruction stores clamp the sums they form with it.
void IDCT_Fast(Block16* block);

// IDCT_Fast on the six blocks of a macroblock (slot 51).
void IDCT_Fast_6block(SixBlock16* blocks);
}

// IDCT_Fast of a block whose non-zero coefficients all lie within mask (bit i
// for raster position i; a mask wider than needed is always right), faster
// the fewer rows it names: in place; or stored as a reconstruction store
// stores it, clamped to 0..255, alone or added to an 8-bit prediction (rows 8
// bytes apart), into dst with row stride `stride`, leaving the block all
// zero. The decoders take these only while slot 50 and the stores they stand
// for hold the portable kernels.
void IDCT_Sparse(Block16* block, uint64_t mask);
void IDCT_PutClear(Block16* block, uint64_t mask, uint8_t* dst, int32_t stride);
void IDCT_AddClear(Block16* block, uint64_t mask, const uint8_t* pred, uint8_t* dst, int32_t stride);

// Those three forms as one set, as each build of the kernels has them (the
// baseline build here, the builds for other processor levels in the
// installers that hold them).
struct TransformForms {
  void (*sparse)(Block16* block, uint64_t mask);
  void (*putClear)(Block16* block, uint64_t mask, uint8_t* dst, int32_t stride);
  void (*addClear)(Block16* block, uint64_t mask, const uint8_t* pred, uint8_t* dst, int32_t stride);
};
const TransformForms* TransformFormsOfThisBuild();
// The forms of the build whose kernels InitHooks installed, for the decoders'
// fused reconstruction; set by InitHooks, read-only afterwards.
extern const TransformForms* gTransformForms;
