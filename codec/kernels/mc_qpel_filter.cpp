// The 8-tap half-sample filters of quarter-sample motion compensation and the
// rounding average of two sample arrays.
#include <cstring>

#include "core/hook_registry.h"
#include "kernels/mc_kernels.h"
#include "kernels/mc_layout.h"

namespace {

using mc::ClampPixel;
using mc::Field16x8Layout;
using mc::FourBlockLayout;
using mc::RowMajor;

// The filter reads only the n + 1 samples s[0..n] of its block; the taps that
// fall outside are mirrored back into them, so a block never depends on
// samples beyond its own area.
constexpr int Mirror(int j, int n) { return j < 0 ? -1 - j : (j > n ? 2 * n + 1 - j : j); }

template <int R>
inline int Tap8(int m3, int m2, int m1, int p0, int p1, int p2, int p3, int p4) {
  const int t = 20 * (p0 + p1) - 6 * (m1 + p2) + 3 * (m2 + p3) - (m3 + p4);
  return ClampPixel((t + 16 - R) >> 5);
}

// Filters along each row: L::W outputs per row from L::W + 1 samples, L::H rows.
// All rows are first copied with their mirrored ends into one array, so the
// tap loop has no index tests; a second pass filters them (filtering each row
// right after its copy would load it back while the stores are in flight).
template <class L, int R>
void LowpassH(const uint8_t* src, uint8_t* dst, int32_t stride) {
  constexpr int n = L::W;
  uint8_t e[L::H][n + 8];
  for (int y = 0; y < L::H; ++y) {
    const uint8_t* s = src + ptrdiff_t(y) * stride;
    std::memcpy(e[y] + 3, s, n + 1);
    e[y][0] = s[2], e[y][1] = s[1], e[y][2] = s[0];
    e[y][n + 4] = s[n], e[y][n + 5] = s[n - 1], e[y][n + 6] = s[n - 2];
  }
  for (int y = 0; y < L::H; ++y) {
    const uint8_t* r = e[y];
    uint8_t out[n];
    for (int k = 0; k < n; ++k)
      out[k] = uint8_t(Tap8<R>(r[k], r[k + 1], r[k + 2], r[k + 3], r[k + 4], r[k + 5], r[k + 6], r[k + 7]));
#pragma GCC unroll 2
    for (int x0 = 0; x0 < n; x0 += 8) std::memcpy(dst + L::Off(x0, y), out + x0, 8);
  }
}

// Filters down each column: L::H outputs from L::H + 1 rows, L::W columns.
// Works a whole output row at a time; the mirrored rows are picked per row.
template <class L, int R>
void LowpassV(const uint8_t* src, uint8_t* dst, int32_t stride) {
  constexpr int n = L::H;
  auto row = [&](int j) { return src + ptrdiff_t(Mirror(j, n)) * stride; };
  for (int k = 0; k < n; ++k) {
    const uint8_t *m3 = row(k - 3), *m2 = row(k - 2), *m1 = row(k - 1), *p0 = row(k);
    const uint8_t *p1 = row(k + 1), *p2 = row(k + 2), *p3 = row(k + 3), *p4 = row(k + 4);
    uint8_t out[L::W];
    for (int i = 0; i < L::W; ++i) out[i] = uint8_t(Tap8<R>(m3[i], m2[i], m1[i], p0[i], p1[i], p2[i], p3[i], p4[i]));
#pragma GCC unroll 2
    for (int x0 = 0; x0 < L::W; x0 += 8) std::memcpy(dst + L::Off(x0, k), out + x0, 8);
  }
}

// (a + b + 1 - R) >> 1: `a` at row stride strideA, `b` at BStride, `dst` in L.
template <class L, int BStride, int R>
void AverageQ(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t strideA) {
  for (int y = 0; y < L::H; ++y) {
    const uint8_t* ra = a + ptrdiff_t(y) * strideA;
    const uint8_t* rb = b + y * BStride;
    uint8_t out[L::W];
    // Rounding down as rounding up less the odd bit of the sum, which
    // vectorizes.
    for (int i = 0; i < L::W; ++i) out[i] = uint8_t(((ra[i] + rb[i] + 1) >> 1) - (R & (ra[i] ^ rb[i])));
#pragma GCC unroll 2
    for (int x0 = 0; x0 < L::W; x0 += 8) std::memcpy(dst + L::Off(x0, y), out + x0, 8);
  }
}

// Round0 at `slot`, Round1 at `slot + 1`, as every pair of this family lies.
template <class L>
void StoreH(HookEntry* t, int slot) {
  SetHook<QpelFilterFn>(t, slot, &LowpassH<L, 0>);
  SetHook<QpelFilterFn>(t, slot + 1, &LowpassH<L, 1>);
}
template <class L>
void StoreV(HookEntry* t, int slot) {
  SetHook<QpelFilterFn>(t, slot, &LowpassV<L, 0>);
  SetHook<QpelFilterFn>(t, slot + 1, &LowpassV<L, 1>);
}
template <class L, int BStride>
void StoreAvg(HookEntry* t, int slot) {
  SetHook<QpelAverageFn>(t, slot, &AverageQ<L, BStride, 0>);
  SetHook<QpelAverageFn>(t, slot + 1, &AverageQ<L, BStride, 1>);
}

}  // namespace

void StoreHooks_QpelFilter(HookEntry* t) {
  StoreAvg<RowMajor<8, 8>, 8>(t, kHook_Average2BlocksQPix8x8_Round0);
  StoreAvg<RowMajor<8, 9>, 8>(t, kHook_Average2BlocksQPix8x9_Round0);
  StoreAvg<RowMajor<16, 17>, 16>(t, kHook_Average2BlocksQPix16x17_Round0);
  StoreAvg<FourBlockLayout, 16>(t, kHook_Average2BlocksQPix16_end_Round0);
  StoreAvg<RowMajor<16, 9>, 16>(t, kHook_Average2BlocksQPix16x9_Round0);
  StoreAvg<Field16x8Layout, 16>(t, kHook_Average2BlocksQPix16x8_end_Round0);

  StoreH<RowMajor<8, 8>>(t, kHook_qpel_h_lowpass8x8_Round0);
  StoreH<RowMajor<8, 9>>(t, kHook_qpel_h_lowpass8x9_Round0);
  StoreH<RowMajor<16, 16>>(t, kHook_qpel_h_lowpass16x16_Round0);
  StoreH<FourBlockLayout>(t, kHook_qpel_h_lowpass16_end_Round0);
  StoreH<RowMajor<16, 17>>(t, kHook_qpel_h_lowpass16x17_Round0);
  StoreH<RowMajor<16, 8>>(t, kHook_qpel_h_lowpass16x8_Round0);
  StoreH<RowMajor<16, 9>>(t, kHook_qpel_h_lowpass16x9_Round0);
  StoreH<Field16x8Layout>(t, kHook_qpel_h_lowpass16x8_end_Round0);

  StoreV<RowMajor<8, 8>>(t, kHook_qpel_v_lowpass8x8_Round0);
  StoreV<RowMajor<16, 16>>(t, kHook_qpel_v_lowpass16x16_Round0);
  StoreV<FourBlockLayout>(t, kHook_qpel_v_lowpass16_end_Round0);
  StoreV<RowMajor<16, 8>>(t, kHook_qpel_v_lowpass16x8_Round0);
  StoreV<Field16x8Layout>(t, kHook_qpel_v_lowpass16x8_end_Round0);
}
