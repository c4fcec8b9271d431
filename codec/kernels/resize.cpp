/*
 * Shrinks 8-bit planes by exact area averaging in integer arithmetic. PlanesToResizedPlanes checks
 * the luma geometry, then runs ScalePlane for luma and Scale2Planes_down2 for the two chroma
 * planes. Both check the sizes, let Prepare refresh the column tables in the ResizeState, and hand
 * over to ScaleArea. Column spans are cached per width pair, while row spans are computed anew for
 * each output row, so a change of height alone rebuilds nothing. The tables are overwritten in
 * place, so calls that share a state must not overlap.
 */
#include "kernels/resize.h"

#include <cstddef>
#include <cstdio>

#include "core/memory.h"

namespace {

constexpr int32_t kLumaBorder = 16;
constexpr int32_t kChromaBorder = 8;

// The input samples that output index j covers when n input samples shrink to
// m (n >= m): the interval [j n, (j + 1) n) in units of 1/m input sample.
struct Span {
  uint32_t first;        // first input index
  uint32_t extra;        // further input indices covered
  uint32_t firstWeight;  // overlap of the first one
  uint32_t lastWeight;   // overlap of the last one, when extra > 0; middle ones weigh m
};

// The end is rounded up so that a partly covered last sample counts. The weights of a span sum to
// n. For n = 5, m = 3, the weights are 3, 2 for j = 0 (samples 0 and 1), then 1, 3, 1 for j = 1
// (samples 1 to 3), then 2, 3 for j = 2 (samples 3 and 4). The 64-bit parameters keep j * n from
// overflowing.
Span SpanOf(int64_t j, int64_t n, int64_t m) {
  const int64_t first = j * n / m;
  const int64_t count = ((j + 1) * n + m - 1) / m - first;
  // With n >= m, a single covered sample means n == m, and its weight is then the whole span.
  const int64_t a = count == 1 ? n : m - (j * n) % m;
  const int64_t b = count > 1 ? n - a - m * (count - 2) : 0;
  return {uint32_t(first), uint32_t(count - 1), uint32_t(a), uint32_t(b)};
}

// Index 0 is tested first because a one-sample span has extra == 0 and a lastWeight of 0, which
// must not be picked.
uint32_t WeightAt(const Span& s, uint32_t t, uint32_t middle) {
  if (t == 0) return s.firstWeight;
  return t == s.extra ? s.lastWeight : middle;
}

void BuildTables(ResizeScaler& sc, int32_t inWidth, int32_t outWidth) {
  for (int32_t j = 0; j < outWidth; ++j) {
    const Span s = SpanOf(j, inWidth, outWidth);
    sc.table2_x[j] = s.first;
    sc.table5_x[j] = s.extra;
    sc.left_width_fraction_table[j] = s.firstWeight;
    sc.right_width_fraction_table[j] = s.lastWeight;
  }
}

// SpanOf relies on the output being no larger than the input, and the capacity test keeps
// BuildTables inside its tables.
bool Accepts(const ResizeScaler& sc, int32_t inWidth, int32_t inHeight, int32_t outWidth,
             int32_t outHeight) {
  return outWidth <= inWidth && outHeight <= inHeight && outWidth <= sc.capacity;
}

// Records a new width pair and rebuilds for it; true when the pair changed.
bool Prepare(ResizeScaler& sc, int32_t inWidth, int32_t outWidth) {
  if (inWidth == sc.last_iwidth && outWidth == sc.last_owidth) return false;
  sc.last_iwidth = inWidth;
  sc.last_owidth = outWidth;
  // A width of 0 or less leaves the old tables in place but still replaces the recorded pair, so
  // the next positive width differs from it and triggers a rebuild.
  if (outWidth > 0) BuildTables(sc, inWidth, outWidth);
  return true;
}

// Scales kPlanes planes that share their geometry, walking the same input
// positions in each.
template <int kPlanes>
void ScaleArea(const ResizeScaler& sc, int32_t inWidth, int32_t inHeight, ptrdiff_t inStride,
               int32_t outWidth, int32_t outHeight, ptrdiff_t outStride,
               const uint8_t* const (&src)[kPlanes], uint8_t* const (&dst)[kPlanes]) {
  // Past this point an accepted call has input sizes of at least 1, so area cannot be 0 in the
  // division below.
  if (outWidth <= 0 || outHeight <= 0) return;
  // Row weights sum to inHeight and column weights to inWidth, so their products sum to area, the
  // divisor of the mean.
  const uint64_t area = uint64_t(inWidth) * uint64_t(inHeight);
  const uint32_t middleX = uint32_t(outWidth), middleY = uint32_t(outHeight);
  for (int32_t k = 0; k < outHeight; ++k) {
    const Span rows = SpanOf(k, inHeight, outHeight);
    for (int32_t j = 0; j < outWidth; ++j) {
      const Span cols = {sc.table2_x[j], sc.table5_x[j], sc.left_width_fraction_table[j],
                         sc.right_width_fraction_table[j]};
      uint64_t sum[kPlanes] = {};
      for (uint32_t t = 0; t <= rows.extra; ++t) {
        const uint64_t wy = WeightAt(rows, t, middleY);
        const ptrdiff_t at = ptrdiff_t(rows.first + t) * inStride + cols.first;
        for (int p = 0; p < kPlanes; ++p) {
          // One row's weighted sum stays below inWidth * 255 and fits 32 bits.
          uint32_t rowSum = 0;
          for (uint32_t u = 0; u <= cols.extra; ++u)
            rowSum += WeightAt(cols, u, middleX) * src[p][at + u];
          sum[p] += wy * rowSum;
        }
      }
      // Adding half the area rounds to nearest. A sum is at most 255 * area, so the quotient never
      // exceeds 255 and the narrowing loses nothing.
      for (int p = 0; p < kPlanes; ++p)
        dst[p][ptrdiff_t(k) * outStride + j] = uint8_t((sum[p] + (area >> 1)) / area);
    }
  }
}

// Skips border rows and then border columns: stride 64 and border 16 give offset 64 * 16 + 16 =
// 1040.
const uint8_t* AreaOf(const Plane* p, ptrdiff_t stride, int32_t border) {
  return p->pixels + stride * border + border;
}
uint8_t* AreaOf(Plane* p, ptrdiff_t stride, int32_t border) {
  return p->pixels + stride * border + border;
}

}  // namespace

ResizeState* NewResizeStatePtr(int32_t maxOutWidth) {
  if (maxOutWidth < 1 || maxOutWidth > int32_t(kPlaneMaxSide)) return nullptr;
  auto* s = static_cast<ResizeState*>(Core_Calloc(sizeof(ResizeState)));
  if (!s) return nullptr;
  const int32_t lumaColumns = maxOutWidth, chromaColumns = (maxOutWidth + 1) >> 1;
  // Four tables per scaler share this block: maxOutWidth 5 needs 4 * (5 + 3) = 32 entries.
  s->tables = static_cast<uint32_t*>(
      Core_Malloc(sizeof(uint32_t) * 4 * size_t(lumaColumns + chromaColumns)));
  if (!s->tables) {
    Core_Free(s);
    return nullptr;
  }
  uint32_t* next = s->tables;
  // Captures next by reference, so the chroma tables start where the luma ones end.
  auto carve = [&next](ResizeScaler& sc, int32_t columns) {
    sc.capacity = columns;
    uint32_t** tables[] = {&sc.table2_x, &sc.table5_x, &sc.left_width_fraction_table,
                           &sc.right_width_fraction_table};
    for (uint32_t** table : tables) {
      *table = next;
      next += columns;
    }
  };
  carve(s->luma, lumaColumns);
  carve(s->chroma, chromaColumns);
  return s;
}

void DisposeResizeStatePtr(ResizeState* state) {
  if (!state) return;
  // The eight table pointers all point into this one block, so they are not freed singly.
  Core_Free(state->tables);
  Core_Free(state);
}

CoreStatus ScalePlane(ResizeState* state, int32_t inWidth, int32_t inHeight, int32_t inStride,
                      int32_t outWidth, int32_t outHeight, int32_t outStride, const uint8_t* source,
                      uint8_t* destination) {
  ResizeScaler& sc = state->luma;
  // Checked before Prepare, so a refused call leaves the tables and the recorded widths as they
  // were.
  if (!Accepts(sc, inWidth, inHeight, outWidth, outHeight)) return kCoreBadArgument;
  Prepare(sc, inWidth, outWidth);
  const uint8_t* const src[1] = {source};
  uint8_t* const dst[1] = {destination};
  ScaleArea<1>(sc, inWidth, inHeight, inStride, outWidth, outHeight, outStride, src, dst);
  return kCoreOK;
}

CoreStatus Scale2Planes_down2(ResizeState* state, int32_t inWidth, int32_t inHeight,
                              int32_t inStride, int32_t outWidth, int32_t outHeight,
                              int32_t outStride, const uint8_t* sourceU, uint8_t* destinationU,
                              const uint8_t* sourceV, uint8_t* destinationV) {
  ResizeScaler& sc = state->chroma;
  if (!Accepts(sc, inWidth, inHeight, outWidth, outHeight)) return kCoreBadArgument;
  if (Prepare(sc, inWidth, outWidth)) std::fputs("initialising down2 Scaler!\n", stdout);
  const uint8_t* const src[2] = {sourceU, sourceV};
  uint8_t* const dst[2] = {destinationU, destinationV};
  ScaleArea<2>(sc, inWidth, inHeight, inStride, outWidth, outHeight, outStride, src, dst);
  return kCoreOK;
}

CoreStatus PlanesToResizedPlanes(ResizeState* state, int32_t inWidth, int32_t inHeight,
                                 int32_t outWidth, int32_t outHeight, const Plane* srcY,
                                 const Plane* srcU, const Plane* srcV, Plane* dstY, Plane* dstU,
                                 Plane* dstV) {
  // The chroma sizes are halves of accepted luma sizes and fit the chroma
  // tables whenever the luma ones fit, so only this check can refuse.
  if (!Accepts(state->luma, inWidth, inHeight, outWidth, outHeight)) return kCoreBadArgument;
  const ptrdiff_t inY = srcY->width, outY = dstY->width;
  const ptrdiff_t inC = srcU->width, outC = dstU->width;
  ScalePlane(state, inWidth, inHeight, int32_t(inY), outWidth, outHeight, int32_t(outY),
             AreaOf(srcY, inY, kLumaBorder), AreaOf(dstY, outY, kLumaBorder));
  // Halves round down: a luma width of 5 gives 2 chroma columns, and an output width or height of
  // 1 gives 0, for which ScaleArea writes no chroma.
  Scale2Planes_down2(state, inWidth >> 1, inHeight >> 1, int32_t(inC), outWidth >> 1,
                     outHeight >> 1, int32_t(outC), AreaOf(srcU, inC, kChromaBorder),
                     AreaOf(dstU, outC, kChromaBorder), AreaOf(srcV, inC, kChromaBorder),
                     AreaOf(dstV, outC, kChromaBorder));
  return kCoreOK;
}
