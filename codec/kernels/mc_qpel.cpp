// Quarter-sample position kernels: one per position, block shape and rounding
// type, each a fixed composition of the 8-tap filters and rounding averages.
// Every step is a call through gHooks, so replaced filters are the ones used.
#include <array>
#include <utility>

#include "core/hook_registry.h"
#include "kernels/mc_kernels.h"
#include "kernels/mc_layout.h"

namespace {

using mc::FourBlockLayout;
using mc::RowMajor;

// The filter and average slots (Round0; Round1 is the next slot) that one
// block shape composes its positions from. W is the width of the shape's
// intermediate arrays (their row stride), Rows its output rows.
struct Shape8x8 {
  static constexpr int W = 8, Rows = 8;
  static constexpr int kH = kHook_qpel_h_lowpass8x8_Round0, kH1 = kHook_qpel_h_lowpass8x9_Round0,
                       kHEnd = kHook_qpel_h_lowpass8x8_Round0, kV = kHook_qpel_v_lowpass8x8_Round0,
                       kVEnd = kHook_qpel_v_lowpass8x8_Round0,
                       kAvg1 = kHook_Average2BlocksQPix8x9_Round0,
                       kAvgEnd = kHook_Average2BlocksQPix8x8_Round0;
  using EndLayout = RowMajor<8, 8>;
};
struct Shape16x16 {
  static constexpr int W = 16, Rows = 16;
  static constexpr int kH = kHook_qpel_h_lowpass16x16_Round0, kH1 = kHook_qpel_h_lowpass16x17_Round0,
                       kHEnd = kHook_qpel_h_lowpass16_end_Round0,
                       kV = kHook_qpel_v_lowpass16x16_Round0, kVEnd = kHook_qpel_v_lowpass16_end_Round0,
                       kAvg1 = kHook_Average2BlocksQPix16x17_Round0,
                       kAvgEnd = kHook_Average2BlocksQPix16_end_Round0;
  using EndLayout = FourBlockLayout;
};
// One field of a macroblock: the caller passes twice the plane stride, so a
// row of the source is a line of the field.
struct ShapeField16x8 {
  static constexpr int W = 16, Rows = 8;
  static constexpr int kH = kHook_qpel_h_lowpass16x8_Round0, kH1 = kHook_qpel_h_lowpass16x9_Round0,
                       kHEnd = kHook_qpel_h_lowpass16x8_end_Round0,
                       kV = kHook_qpel_v_lowpass16x8_Round0, kVEnd = kHook_qpel_v_lowpass16x8_end_Round0,
                       kAvg1 = kHook_Average2BlocksQPix16x9_Round0,
                       kAvgEnd = kHook_Average2BlocksQPix16x8_end_Round0;
  using EndLayout = mc::Field16x8Layout;
};

template <int Slot, int R>
inline QpelFilterFn Filter() {
  return Hook<QpelFilterFn>(Slot + R);
}
template <int Slot, int R>
inline QpelAverageFn Avg() {
  return Hook<QpelAverageFn>(Slot + R);
}

// Position (X, Y) in quarter samples, rounding type R, for shape S.
template <class S, int X, int Y, int R>
void QpelGet(const uint8_t* src, uint8_t* dst, int32_t stride) {
  static_assert(X || Y, "the full-sample position is the plain copy");
  constexpr int W = S::W, Rows = S::Rows;
  alignas(16) uint8_t h[W * (Rows + 1)];
  alignas(16) uint8_t v[W * Rows];
  if constexpr (Y == 0) {
    if constexpr (X == 2) {
      Filter<S::kHEnd, R>()(src, dst, stride);
    } else {
      Filter<S::kH, R>()(src, h, stride);
      Avg<S::kAvgEnd, R>()(src + (X == 3 ? 1 : 0), h, dst, stride);
    }
  } else if constexpr (X == 0) {
    if constexpr (Y == 2) {
      Filter<S::kVEnd, R>()(src, dst, stride);
    } else {
      Filter<S::kV, R>()(src, v, stride);
      Avg<S::kAvgEnd, R>()(src + (Y == 3 ? stride : 0), v, dst, stride);
    }
  } else {
    // A horizontal step of Rows + 1 rows (the vertical filter needs the row
    // below), averaged with the nearer full sample at phases 1 and 3.
    const uint8_t* base = h;
    Filter<S::kH1, R>()(src, h, stride);
    alignas(16) uint8_t h1[W * (Rows + 1)];
    if constexpr (X != 2) {
      Avg<S::kAvg1, R>()(src + (X == 3 ? 1 : 0), h, h1, stride);
      base = h1;
    }
    if constexpr (Y == 2) {
      Filter<S::kVEnd, R>()(base, dst, W);
    } else {
      Filter<S::kV, R>()(base, v, W);
      Avg<S::kAvgEnd, R>()(base + (Y == 3 ? W : 0), v, dst, W);
    }
  }
}

// The legacy quarter-sample mode of old streams: the positions X = 1, 3 with
// Y != 0 are built from half-sample terms of their own.
template <class S, int X, int Y, int R>
void QpelGetOld(const uint8_t* src, uint8_t* dst, int32_t stride) {
  static_assert((X == 1 || X == 3) && Y != 0);
  constexpr int W = S::W, Rows = S::Rows;
  alignas(16) uint8_t h[W * (Rows + 1)];
  alignas(16) uint8_t hc[W * Rows];   // centre half sample V(H)
  alignas(16) uint8_t hv[W * Rows];   // nearest vertical half sample
  Filter<S::kH1, R>()(src, h, stride);
  Filter<S::kV, R>()(h, hc, W);
  Filter<S::kV, R>()(src + (X == 3 ? 1 : 0), hv, stride);
  if constexpr (Y == 2) {
    Avg<S::kAvgEnd, R>()(hv, hc, dst, W);
  } else {
    // Corners: (N + Hh + Hv + Hc + 2 - R) >> 2 with the nearest full sample N
    // and the nearest horizontal half sample Hh.
    const uint8_t* n = src + (X == 3 ? 1 : 0) + (Y == 3 ? stride : 0);
    const uint8_t* hh = h + (Y == 3 ? W : 0);
    using L = typename S::EndLayout;
    for (int y = 0; y < Rows; ++y)
#pragma GCC unroll 2
      for (int x0 = 0; x0 < W; x0 += 8) {
        uint8_t* out = dst + L::Off(x0, y);
        for (int i = x0; i < x0 + 8; ++i) {
          const int k = W * y + i;
          out[i - x0] = uint8_t((n[ptrdiff_t(y) * stride + i] + hh[k] + hv[k] + hc[k] + 2 - R) >> 2);
        }
      }
  }
}

struct Position {
  int x, y;
  bool old;
};
// The 21 getters of one shape and rounding type in slot order (an _old
// variant follows its position).
constexpr Position kRun21[21] = {
    {1, 0, false}, {2, 0, false}, {3, 0, false}, {0, 1, false}, {1, 1, false}, {1, 1, true},
    {2, 1, false}, {3, 1, false}, {3, 1, true},  {0, 2, false}, {1, 2, false}, {1, 2, true},
    {2, 2, false}, {3, 2, false}, {3, 2, true},  {0, 3, false}, {1, 3, false}, {1, 3, true},
    {2, 3, false}, {3, 3, false}, {3, 3, true}};
// The 15 field getters and field averagers in slot order: 01, 02, 03, 10, ... 33.
constexpr Position Run15(int i) { return {(i + 1) >> 2, (i + 1) & 3, false}; }

template <class S, int R, Position P>
constexpr McFetchFn Getter() {
  if constexpr (P.old)
    return &QpelGetOld<S, P.x, P.y, R>;
  else
    return &QpelGet<S, P.x, P.y, R>;
}

template <class S, int R, size_t... I>
void StoreRun21(HookEntry* t, int first, std::index_sequence<I...>) {
  (SetHook<McFetchFn>(t, first + int(I), Getter<S, R, kRun21[I]>()), ...);
}
template <int R, size_t... I>
void StoreFieldRun(HookEntry* t, int first, std::index_sequence<I...>) {
  (SetHook<McFetchFn>(t, first + int(I), Getter<ShapeField16x8, R, Run15(int(I))>()), ...);
}

// Second prediction at a quarter-sample position: the Round0 prediction of
// that phase, averaged in with rounding up.
template <int GetSlot, int AverageSlot>
constexpr McFetchFn AverageQpel = &mc::AverageVia<GetSlot, AverageSlot, 256>;

template <size_t... I>
void StoreFieldAveragers(HookEntry* t, std::index_sequence<I...>) {
  (SetHook<McFetchFn>(t, kHook_Average_Field16x8_mc01_Round0 + int(I),
                      AverageQpel<kHook_GetPlaneQPixField16x8_mc01_Round0 + int(I),
                                  kHook_Average_Field16x8_Round0>),
   ...);
}

// Offset in the 21-slot run of the plain getter of table entry (Y << 2) | X.
constexpr int RunOffset(int entry) {
  for (int i = 0; i < 21; ++i)
    if (!kRun21[i].old && kRun21[i].x == (entry & 3) && kRun21[i].y == (entry >> 2)) return i;
  return -1;
}

template <int FirstGetter, int AverageSlot, size_t... E>
constexpr std::array<McFetchFn, 16> FrameAveragers(std::index_sequence<E...>) {
  return {nullptr, AverageQpel<FirstGetter + RunOffset(int(E) + 1), AverageSlot>...};
}
constexpr auto kFrameAverage8x8 = FrameAveragers<kHook_GetPlaneBlock8QPix_mc10_Round0,
                                                 kHook_Average2Blocks8Round0>(std::make_index_sequence<15>());
constexpr auto kFrameAverage16x16 = FrameAveragers<kHook_GetPlane4Block8QPix_mc10_Round0,
                                                   kHook_Average8Blocks8Round0>(std::make_index_sequence<15>());

}  // namespace

HookProc QpelFrameAverager8x8(int entry) {
  return entry > 0 && entry < 16 ? reinterpret_cast<HookProc>(kFrameAverage8x8[entry]) : nullptr;
}
HookProc QpelFrameAverager16x16(int entry) {
  return entry > 0 && entry < 16 ? reinterpret_cast<HookProc>(kFrameAverage16x16[entry]) : nullptr;
}

void StoreHooks_QpelPosition(HookEntry* t) {
  const auto run21 = std::make_index_sequence<21>();
  StoreRun21<Shape8x8, 0>(t, kHook_GetPlaneBlock8QPix_mc10_Round0, run21);
  StoreRun21<Shape8x8, 1>(t, kHook_GetPlaneBlock8QPix_mc10_Round1, run21);
  StoreRun21<Shape16x16, 0>(t, kHook_GetPlane4Block8QPix_mc10_Round0, run21);
  StoreRun21<Shape16x16, 1>(t, kHook_GetPlane4Block8QPix_mc10_Round1, run21);
  StoreFieldRun<0>(t, kHook_GetPlaneQPixField16x8_mc01_Round0, std::make_index_sequence<15>());
  StoreFieldRun<1>(t, kHook_GetPlaneQPixField16x8_mc01_Round1, std::make_index_sequence<15>());
  StoreFieldAveragers(t, std::make_index_sequence<15>());
}
