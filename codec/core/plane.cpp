/*
 * Allocates 8-bit sample planes with a border, copies them, replicates picture edges into the
 * border and measures the error between two planes. Rows are packed, so the width is also the row
 * step; pixels addresses the bordered corner and origin the first sample inside the border.
 * Copying and vertical padding take their block mover from the hook table.
 */
#include "core/plane.h"

#include <cmath>
#include <cstring>

#include "core/hook_registry.h"
#include "core/memory.h"

namespace {

struct SquaredSum {
  uint64_t sum;
  int64_t count;
};

// Both planes are indexed with a's dimensions, so b must match them. The sum needs 64 bits: 8256 x
// 8256 samples at 65025 each reach about 4.4e12.
SquaredSum SumSquaredDifferences(const Plane* a, const Plane* b, int32_t border) {
  const int64_t w = a->width, h = b->height;
  uint64_t sum = 0;
  for (int64_t r = border; r < h - border; ++r) {
    const uint8_t* pa = a->pixels + r * w;
    const uint8_t* pb = b->pixels + r * w;
    for (int64_t c = border; c < w - border; ++c) {
      const int d = pa[c] - pb[c];
      sum += uint64_t(d * d);
    }
  }
  return {sum, (h - 2 * int64_t(border)) * (w - 2 * int64_t(border))};
}
}  // namespace

Plane* NewPlanePtr(uint32_t width, uint32_t height, uint32_t kind) {
  if (kind > kPlaneLumaWide) return nullptr;
  if (width < 1 || height < 1 || width > kPlaneMaxSide || height > kPlaneMaxSide) return nullptr;
  auto* plane = static_cast<Plane*>(Core_Calloc(sizeof(Plane)));
  if (!plane) return nullptr;
  const uint32_t size = width * height;  // at most 8256^2, inside 32 bits
  const bool chroma = kind == kPlaneChroma;
  plane->width = width;
  plane->height = height;
  // Luma starts at 0: zeroed memory, which the system gives a large
  // allocation without touching it.
  plane->allocation = static_cast<uint8_t*>(chroma ? Core_Malloc(size + 31) : Core_Calloc(size + 15));
  if (!plane->allocation) {
    Core_Free(plane);
    return nullptr;
  }
  if (chroma) {
    std::memset(plane->allocation, 127, size + 31);
    // Rounding up takes at most 15 bytes and the offset 8 more, within the 31 spare. The offset
    // leaves origin 16-byte aligned for even widths, as 8 + 8 * width + 8 is then a multiple of
    // 16.
    plane->pixels = Core_AlignUp16(plane->allocation) + 8;
    plane->origin = plane->pixels + 8 * width + 8;
  } else {
    plane->pixels = Core_AlignUp16(plane->allocation);
    const uint32_t border = kind == kPlaneLuma ? 16 : 32;
    plane->origin = plane->pixels + border * width + border;
  }
  return plane;
}

void DisposePlanePtr(Plane* plane) {
  if (!plane) return;
  Core_Free(plane->allocation);
  Core_Free(plane);
}

Plane* NewLumaPagesPlanePtr(uint32_t width, uint32_t height, uint32_t kind) {
  if (kind != kPlaneLuma && kind != kPlaneLumaWide) return nullptr;
  if (width < 1 || height < 1 || width > kPlaneMaxSide || height > kPlaneMaxSide) return nullptr;
  auto* plane = static_cast<Plane*>(Core_Calloc(sizeof(Plane)));
  if (!plane) return nullptr;
  plane->width = width;
  plane->height = height;
  plane->allocation = static_cast<uint8_t*>(Core_CallocPages(size_t(width) * height + 15));
  if (!plane->allocation) {
    Core_Free(plane);
    return nullptr;
  }
  // A mapped buffer is already aligned after its header; the rounding matters for the heap
  // fallback.
  plane->pixels = Core_AlignUp16(plane->allocation);
  const uint32_t border = kind == kPlaneLuma ? 16 : 32;
  plane->origin = plane->pixels + border * width + border;
  return plane;
}

void DisposeLumaPagesPlanePtr(Plane* plane) {
  if (!plane) return;
  Core_FreePages(plane->allocation);
  Core_Free(plane);
}

// Starts from pixels rather than allocation, because the alignment gap can differ between planes.
// The destination needs the same width and at least the same height.
void CopyPlane(const Plane* source, Plane* destination) {
  Hook<BlockMoveDataFn>(kHook_BlockMoveData)(source->pixels, destination->pixels,
                                             source->width * source->height);
}

// Both bounds are inclusive: with width 32, first 8 and last 23, columns 0 to 7 take column 8 and
// columns 24 to 31 take column 23.
void Plane_PadHorizontal(Plane* plane, uint32_t first, uint32_t last) {
  const uint32_t w = plane->width;
  for (uint32_t r = 0; r < plane->height; ++r) {
    uint8_t* row = plane->pixels + size_t(r) * w;
    if (first > 0) std::memset(row, row[first], first);
    if (last < w) std::memset(row + last, row[last], w - last);
  }
}

// Whole rows are copied, side borders included, so the corners fill whichever padding runs first.
void Plane_PadVertical(Plane* plane, uint32_t first, uint32_t last) {
  const uint32_t w = plane->width;
  auto move = Hook<BlockMoveDataFn>(kHook_BlockMoveData);
  for (uint32_t r = 0; r < first; ++r)
    move(plane->pixels + size_t(first) * w, plane->pixels + size_t(r) * w, w);
  // Testing last against the height first keeps last + 1 from wrapping to zero.
  if (last < plane->height && plane->height > last + 1)
    for (uint32_t r = last + 1; r < plane->height; ++r)
      move(plane->pixels + size_t(last) * w, plane->pixels + size_t(r) * w, w);
}

double Plane_MSE(const Plane* a, const Plane* b, int32_t border) {
  const SquaredSum s = SumSquaredDifferences(a, b, border);
  return double(s.sum) / double(s.count);
}

double Plane_PSNR(const Plane* a, const Plane* b, int32_t border) {
  return calc_psnr(Plane_MSE(a, b, border));
}

// Decibels against a peak of 255: an mse of 1 gives about 48.13, and an mse of 0 gives infinity.
double calc_psnr(double mse) { return 20.0 * std::log10(255.0 / std::sqrt(mse)); }

void StoreHooks_Plane(HookEntry* t) {
  SetHook(t, kHook_Plane_PadVertical_Luma, &Plane_PadVertical);
  SetHook(t, kHook_Plane_PadVertical_Chroma, &Plane_PadVertical);
  SetHook(t, kHook_Plane_PadHorizontal_Luma, &Plane_PadHorizontal);
  SetHook(t, kHook_Plane_PadHorizontal_Chroma, &Plane_PadHorizontal);
}
