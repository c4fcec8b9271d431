// Signatures of the motion-compensation fetch, filter and averaging kernels.
// Callers reach every one of them through gHooks; these are the types to load
// a slot as (Hook<McFetchFn>(kHook_GetPlaneBlock8OddEvenRound0)).
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "core/types.h"

struct Plane;

// Getters and averagers (src, dst, stride): `src` is the full-sample top-left
// position in a padded plane, `stride` its row stride (twice the plane stride
// for field kernels), `dst` the Block8, FourBlock8 or field rows (base for the
// top field, base + 8 for the bottom field). A getter writes `dst`; an
// averager averages its prediction into it. Every entry of a McTableSet
// sub-table has this type. Slots 73-94, 99-135, 174-287.
typedef void (*McFetchFn)(const uint8_t* src, uint8_t* dst, int32_t stride);

// The 16-bit getters: 8x8 samples 0..255 into a Block16. Slots 66-72.
typedef void (*McFetch16Fn)(const uint8_t* src, Block16* dst, int32_t stride);

// Plane-addressed 16-bit getters: (plane, x, y, out) at full samples from the
// plane's first padded sample (slot 60), and the older format's half-sample
// fetch (slot 61), which also takes the rounding type.
typedef void (*GetPlaneBlock16Fn)(const Plane* plane, int32_t x, int32_t y, Block16* out);
typedef void (*GetPlaneBlock16HalfFn)(const Plane* plane, int32_t x, int32_t y, Block16* out,
                                      int32_t rounding);

// Block-averaging kernels (dst, src): dst = (dst + src + 1) >> 1 over the
// samples the kernel covers. Slots 95-98.
typedef void (*McBlockAverageFn)(uint8_t* dst, const uint8_t* src);

// Quarter-pel 8-tap filters (src, dst, stride): `stride` is the input row
// stride, the output layout is the kernel's own. Slots 144-169.
typedef McFetchFn QpelFilterFn;

// Quarter-pel rounding averages (a, b, dst, strideA): `a` at row stride
// `strideA`, `b` an intermediate array at stride 8 or 16, `dst` in the
// kernel's layout. Slots 136-143, 170-173.
typedef void (*QpelAverageFn)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t strideA);
