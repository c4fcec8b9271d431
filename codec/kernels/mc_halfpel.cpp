// Full- and half-sample prediction fetch, and the averagers that form the
// second prediction of bidirectional macroblocks.
#include <cstring>

#include "core/hook_registry.h"
#include "core/plane.h"
#include "kernels/mc_kernels.h"
#include "kernels/mc_layout.h"

namespace {

using mc::AverageVia;
using mc::Field16x8Layout;
using mc::Field8x4Layout;
using mc::FourBlockLayout;
using Block8Layout = mc::RowMajor<8, 8>;

// One predicted sample at half-sample parity (PX, PY) with rounding type R;
// `below` is the next row at the kernel's stride (the next line of the same
// field for field kernels).
template <int PX, int PY, int R>
inline int HalfSample(const uint8_t* p, int32_t below) {
  if constexpr (!PX && !PY) {
    return p[0];
  } else if constexpr (PX != PY) {
    const int a = p[0], b = p[PX ? 1 : below];
    // Rounding down is rounding up less the odd bit of the sum: the form
    // vectorizes as a byte average and byte logic, the plain one does not.
    if constexpr (R) return ((a + b + 1) >> 1) - ((a ^ b) & 1);
    return (a + b + 1) >> 1;
  } else {
    return (p[0] + p[1] + p[below] + p[below + 1] + 2 - R) >> 2;
  }
}

#if defined(QUOR_KERNEL_LEVEL) && QUOR_KERNEL_LEVEL >= 2
// On the vector levels the diagonal half samples are made 8 at a time in
// 16-bit lanes: the loops over arrays of 8 vectorize as two halves of 4.
typedef uint16_t V8h __attribute__((vector_size(16)));
typedef uint8_t V16b __attribute__((vector_size(16)));
typedef uint64_t V2q __attribute__((vector_size(16)));

// 8 samples into the lanes (these builds are little-endian: interleaving
// with zero bytes widens).
inline V8h Widen(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  const V16b a = V16b(V2q{w, 0});
  return V8h(__builtin_shuffle(a, V16b{}, V16b{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}));
}

inline V8h PairSums(const uint8_t* p) { return Widen(p) + Widen(p + 1); }

// Lanes that hold values up to 255 as samples (their low bytes), or as
// 16-bit values.
template <class Out>
inline void PutLanes(Out* dst, V8h v) {
  if constexpr (sizeof(Out) == 1) {
    const V16b narrow = __builtin_shuffle(V16b(v), V16b{0, 2, 4, 6, 8, 10, 12, 14, 0, 2, 4, 6, 8, 10, 12, 14});
    std::memcpy(dst, &narrow, 8);
  } else {
    std::memcpy(dst, &v, 16);
  }
}
#define QUOR_DIAGONAL_LANES 1
#endif

// The getter of one layout, parity and rounding type. Reads L::W (+1 with a
// horizontal half) columns and L::H (+1 with a vertical half) rows.
template <class L, class Out, int PX, int PY, int R>
void GetHalf(const uint8_t* src, Out* dst, int32_t stride) {
  if constexpr (PX && PY) {
    // Each row's pair sums serve two output rows: computed once, kept.
#ifdef QUOR_DIAGONAL_LANES
#pragma GCC unroll 2
    for (int x0 = 0; x0 < L::W; x0 += 8) {
      V8h upper = PairSums(src + x0);
      for (int y = 0; y < L::H; ++y) {
        const V8h lower = PairSums(src + ptrdiff_t(y + 1) * stride + x0);
        PutLanes(dst + L::Off(x0, y), V8h((upper + lower + uint16_t(2 - R)) >> 2));
        upper = lower;
      }
    }
#else
    uint16_t upper[L::W], lower[L::W];
    for (int i = 0; i < L::W; ++i) upper[i] = uint16_t(src[i] + src[i + 1]);
    for (int y = 0; y < L::H; ++y) {
      const uint8_t* row = src + ptrdiff_t(y + 1) * stride;
      Out run[L::W];
      for (int i = 0; i < L::W; ++i) {
        lower[i] = uint16_t(row[i] + row[i + 1]);
        run[i] = Out((upper[i] + lower[i] + 2 - R) >> 2);
      }
      std::memcpy(upper, lower, sizeof upper);
#pragma GCC unroll 2
      for (int x0 = 0; x0 < L::W; x0 += 8) std::memcpy(dst + L::Off(x0, y), run + x0, 8 * sizeof(Out));
    }
#endif
    return;
  }
  if constexpr (!PX && !PY && sizeof(Out) == 1) {
    // Any source alignment: the copy moves whatever units the target can, in
    // straight-line code, the runs' places in the layout constant.
#pragma GCC unroll 16
    for (int y = 0; y < L::H; ++y) {
      const uint8_t* row = src + ptrdiff_t(y) * stride;
#pragma GCC unroll 2
      for (int x0 = 0; x0 < L::W; x0 += 8) std::memcpy(dst + L::Off(x0, y), row + x0, 8);
    }
    return;
  }
  for (int y = 0; y < L::H; ++y) {
    const uint8_t* row = src + ptrdiff_t(y) * stride;
    // The row into a local array first: it cannot alias the source, so the
    // loop vectorizes without run-time overlap tests.
    Out run[L::W];
    for (int i = 0; i < L::W; ++i) run[i] = Out(HalfSample<PX, PY, R>(row + i, stride));
#pragma GCC unroll 2
    for (int x0 = 0; x0 < L::W; x0 += 8) std::memcpy(dst + L::Off(x0, y), run + x0, 8 * sizeof(Out));
  }
}

template <class L, int PX, int PY, int R>
void GetHalf8(const uint8_t* src, uint8_t* dst, int32_t stride) {
  GetHalf<L, uint8_t, PX, PY, R>(src, dst, stride);
}

template <int PX, int PY, int R>
void GetHalf16(const uint8_t* src, Block16* dst, int32_t stride) {
  GetHalf<Block8Layout, int16_t, PX, PY, R>(src, dst->v, stride);
}

// dst = (dst + src + 1) >> 1 over Rows runs of 8 bytes, RowStep bytes apart in both.
template <int Rows, int RowStep>
void AverageRuns(uint8_t* dst, const uint8_t* src) {
  for (int k = 0; k < Rows; ++k) {
    uint8_t* d = dst + k * RowStep;
    const uint8_t* s = src + k * RowStep;
    uint8_t run[8];
    for (int i = 0; i < 8; ++i) run[i] = uint8_t((d[i] + s[i] + 1) >> 1);
    std::memcpy(d, run, sizeof run);
  }
}

void GetPlaneBlock16(const Plane* plane, int32_t x, int32_t y, Block16* out) {
  const int32_t stride = int32_t(plane->width);
  GetHalf16<0, 0, 0>(plane->pixels + ptrdiff_t(y) * stride + x, out, stride);
}

// The older format interpolates a diagonal half sample from one row pair only
// and repeats that row down the block; a lone horizontal or vertical half is
// dropped. Streams of that format were made this way, so it stays.
void GetPlaneBlock16Half_G1(const Plane* plane, int32_t x, int32_t y, Block16* out,
                            int32_t rounding) {
  if ((x & 1) && (y & 1)) {
    const int32_t stride = int32_t(plane->width);
    const uint8_t* s = plane->pixels + ptrdiff_t(y >> 1) * stride + (x >> 1);
    const uint8_t* t = s + stride;
    int16_t row[8];
    for (int i = 0; i < 8; ++i) row[i] = int16_t((s[i] + s[i + 1] + t[i] + t[i + 1] + 2 - rounding) >> 2);
    for (int j = 0; j < 8; ++j) std::memcpy(out->v + 8 * j, row, sizeof row);
    return;
  }
  Hook<GetPlaneBlock16Fn>(kHook_GetPlaneBlock16)(plane, x >> 1, y >> 1, out);
}

// The six half-sample variants of one getter family in slot order: EvenOdd,
// OddEven, OddOdd for Round0, then the same for Round1.
template <template <int, int, int> class K, class Fn>
void StoreSixHalf(HookEntry* t, int first) {
  SetHook<Fn>(t, first + 0, K<0, 1, 0>::fn);
  SetHook<Fn>(t, first + 1, K<1, 0, 0>::fn);
  SetHook<Fn>(t, first + 2, K<1, 1, 0>::fn);
  SetHook<Fn>(t, first + 3, K<0, 1, 1>::fn);
  SetHook<Fn>(t, first + 4, K<1, 0, 1>::fn);
  SetHook<Fn>(t, first + 5, K<1, 1, 1>::fn);
}
// The full-sample copy followed by the six half-sample variants.
template <template <int, int, int> class K, class Fn>
void StoreSeven(HookEntry* t, int first) {
  SetHook<Fn>(t, first, K<0, 0, 0>::fn);
  StoreSixHalf<K, Fn>(t, first + 1);
}

// The four averagers of one family: the full-sample one, then EvenOdd,
// OddEven, OddOdd, each fetching with the Round0 getter of its parity (the
// getters of one family lie in that order too).
template <int CopyAverager, int CopyGetter, int FirstHalfAverager, int FirstHalfGetter, int AverageSlot,
          int ScratchBytes>
void StoreAveragers(HookEntry* t) {
  SetHook<McFetchFn>(t, CopyAverager, &AverageVia<CopyGetter, AverageSlot, ScratchBytes>);
  SetHook<McFetchFn>(t, FirstHalfAverager + 0, &AverageVia<FirstHalfGetter + 0, AverageSlot, ScratchBytes>);
  SetHook<McFetchFn>(t, FirstHalfAverager + 1, &AverageVia<FirstHalfGetter + 1, AverageSlot, ScratchBytes>);
  SetHook<McFetchFn>(t, FirstHalfAverager + 2, &AverageVia<FirstHalfGetter + 2, AverageSlot, ScratchBytes>);
}

// An averager of a frame layout: while its getter and its averaging slot hold
// their portable kernels, the second prediction is averaged in as it is made
// (what fetching it into a block and averaging that in gives); else through
// the two slots.
template <class L, int PX, int PY, int GetSlot, int AverageSlot, int ScratchBytes>
void AverageHalf(const uint8_t* src, uint8_t* pred, int32_t stride) {
  if (!HookHoldsPortable(GetSlot) || !HookHoldsPortable(AverageSlot)) {
    AverageVia<GetSlot, AverageSlot, ScratchBytes>(src, pred, stride);
    return;
  }
#ifdef QUOR_DIAGONAL_LANES
  if constexpr (PX && PY) {
#pragma GCC unroll 2
    for (int x0 = 0; x0 < L::W; x0 += 8) {
      V8h upper = PairSums(src + x0);
      for (int y = 0; y < L::H; ++y) {
        const V8h lower = PairSums(src + ptrdiff_t(y + 1) * stride + x0);
        uint8_t* d = pred + L::Off(x0, y);
        const V8h made = (upper + lower + 2) >> 2;
        PutLanes(d, V8h((Widen(d) + made + 1) >> 1));
        upper = lower;
      }
    }
    return;
  }
#endif
  for (int y = 0; y < L::H; ++y) {
    const uint8_t* row = src + ptrdiff_t(y) * stride;
    uint8_t made[L::W];
    for (int i = 0; i < L::W; ++i) made[i] = uint8_t(HalfSample<PX, PY, 0>(row + i, stride));
#pragma GCC unroll 2
    for (int x0 = 0; x0 < L::W; x0 += 8) {
      uint8_t* d = pred + L::Off(x0, y);
      uint8_t run[8];
      for (int i = 0; i < 8; ++i) run[i] = uint8_t((d[i] + made[x0 + i] + 1) >> 1);
      std::memcpy(d, run, sizeof run);
    }
  }
}

template <class L, int CopyAverager, int CopyGetter, int FirstHalfAverager, int FirstHalfGetter, int AverageSlot,
          int ScratchBytes>
void StoreFrameAveragers(HookEntry* t) {
  SetHook<McFetchFn>(t, CopyAverager, &AverageHalf<L, 0, 0, CopyGetter, AverageSlot, ScratchBytes>);
  SetHook<McFetchFn>(t, FirstHalfAverager + 0, &AverageHalf<L, 0, 1, FirstHalfGetter + 0, AverageSlot, ScratchBytes>);
  SetHook<McFetchFn>(t, FirstHalfAverager + 1, &AverageHalf<L, 1, 0, FirstHalfGetter + 1, AverageSlot, ScratchBytes>);
  SetHook<McFetchFn>(t, FirstHalfAverager + 2, &AverageHalf<L, 1, 1, FirstHalfGetter + 2, AverageSlot, ScratchBytes>);
}

template <class L>
struct Get8 {
  template <int PX, int PY, int R>
  struct K {
    static constexpr McFetchFn fn = &GetHalf8<L, PX, PY, R>;
  };
};
template <int PX, int PY, int R>
struct Get16 {
  static constexpr McFetch16Fn fn = &GetHalf16<PX, PY, R>;
};

}  // namespace

void StoreHooks_HalfPel(HookEntry* t) {
  SetHook<GetPlaneBlock16Fn>(t, kHook_GetPlaneBlock16, &GetPlaneBlock16);
  SetHook<GetPlaneBlock16HalfFn>(t, kHook_GetPlaneBlock16Half_G1, &GetPlaneBlock16Half_G1);
  StoreSeven<Get16, McFetch16Fn>(t, kHook_GetPlaneBlock16EvenEvenRound);

  // Frame getters: the full-sample copies sit apart from the six half-sample variants.
  SetHook<McFetchFn>(t, kHook_GetPlaneBlock8EvenEvenRound, &GetHalf8<Block8Layout, 0, 0, 0>);
  SetHook<McFetchFn>(t, kHook_GetPlane4Block8EvenEvenRound, &GetHalf8<FourBlockLayout, 0, 0, 0>);
  StoreSixHalf<Get8<Block8Layout>::K, McFetchFn>(t, kHook_GetPlaneBlock8EvenOddRound0);
  StoreSixHalf<Get8<FourBlockLayout>::K, McFetchFn>(t, kHook_GetPlane4Block8EvenOddRound0);
  StoreSeven<Get8<Field8x4Layout>::K, McFetchFn>(t, kHook_GetPlane_Field8x4_Block8EvenEvenRound);
  StoreSeven<Get8<Field16x8Layout>::K, McFetchFn>(t, kHook_GetPlane_Field16x8_Block8EvenEvenRound);

  SetHook<McBlockAverageFn>(t, kHook_Average8Blocks8Round0, &AverageRuns<32, 8>);
  SetHook<McBlockAverageFn>(t, kHook_Average2Blocks8Round0, &AverageRuns<8, 8>);
  SetHook<McBlockAverageFn>(t, kHook_Average_Field16x8_Round0, &AverageRuns<16, 16>);
  SetHook<McBlockAverageFn>(t, kHook_Average_Field8x4_Round0, &AverageRuns<4, 16>);

  StoreFrameAveragers<Block8Layout, kHook_AverageBlock8EvenEvenRound0, kHook_GetPlaneBlock8EvenEvenRound,
                      kHook_AverageBlock8EvenOddRound0, kHook_GetPlaneBlock8EvenOddRound0,
                      kHook_Average2Blocks8Round0, 64>(t);
  StoreFrameAveragers<FourBlockLayout, kHook_Average4Block8EvenEvenRound0, kHook_GetPlane4Block8EvenEvenRound,
                      kHook_Average4Block8EvenOddRound0, kHook_GetPlane4Block8EvenOddRound0,
                      kHook_Average8Blocks8Round0, 256>(t);
  StoreAveragers<kHook_Average_Field8x4_EvenEvenRound, kHook_GetPlane_Field8x4_Block8EvenEvenRound,
                 kHook_Average_Field8x4_EvenOddRound0, kHook_GetPlane_Field8x4_Block8EvenOddRound0,
                 kHook_Average_Field8x4_Round0, 64>(t);
  StoreAveragers<kHook_Average_Field16x8_EvenEvenRound, kHook_GetPlane_Field16x8_Block8EvenEvenRound,
                 kHook_Average_Field16x8_EvenOddRound0, kHook_GetPlane_Field16x8_Block8EvenOddRound0,
                 kHook_Average_Field16x8_Round0, 256>(t);
}
