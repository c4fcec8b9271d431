// One 8-bit image component with a replicated border, so that motion
// compensation can fetch blocks reaching outside the picture unclipped.
#pragma once

#include <cstdint>

#include "core/hooks.h"
// The record itself is public: the debugging aids take planes a program may
// lay over memory of its own. width is the row length including both
// borders, also the stride; height the rows including both borders.
#include "quor_debug.h"

enum : uint32_t {
  kPlaneLuma = 0,          // border 16, zero-filled
  kPlaneChroma = 1,        // border 8, filled with 127
  kPlaneLumaWide = 2,      // border 32, zero-filled
};

// Sizes come from stream headers and image descriptions: each side must be
// 1..kPlaneMaxSide and the allocation must fit in 32 bits.
inline constexpr uint32_t kPlaneMaxSide = 8192 + 64;

extern "C" {
// Null for an unknown kind, a size out of range, or no memory.
Plane* NewPlanePtr(uint32_t width, uint32_t height, uint32_t kind);
void DisposePlanePtr(Plane* plane);
// A zero-filled luma plane (kPlaneLuma or kPlaneLumaWide) whose samples come
// from fresh pages: rows nobody writes cost neither a fill nor memory. Freed
// with DisposeLumaPagesPlanePtr only.
Plane* NewLumaPagesPlanePtr(uint32_t width, uint32_t height, uint32_t kind);
void DisposeLumaPagesPlanePtr(Plane* plane);
// Copies the whole plane, borders included, through BlockMoveData.
void CopyPlane(const Plane* source, Plane* destination);
// Portable kernels of slots 462/463 and 460/461.
void Plane_PadHorizontal(Plane* plane, uint32_t first, uint32_t last);
void Plane_PadVertical(Plane* plane, uint32_t first, uint32_t last);
// Mean squared difference over the area inside `border`; only a's width and
// b's height are read. No compared sample gives 0 / 0 (NaN).
double Plane_MSE(const Plane* a, const Plane* b, int32_t border);
double Plane_PSNR(const Plane* a, const Plane* b, int32_t border);
double calc_psnr(double mse);
}

typedef void (*PlanePadFn)(Plane* plane, uint32_t first, uint32_t last);
