// Forward and inverse 8x8 DCT of Block16 in raster order. For coefficients
// the row is the vertical frequency v and the column the horizontal one u
// (F[v][u] at 8 v + u). Both are kernels reached through gHooks.
#pragma once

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
