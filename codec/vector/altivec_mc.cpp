// Prediction fetch at full and half samples, and the second-prediction
// averagers of bidirectional macroblocks. Every row is read as the aligned
// lines that hold the bytes it needs and no others, then realigned with a
// permute: a fetch at the last position of a plane reads nothing past the
// line that holds the plane's last byte.
//
// The 8-column kernels (Block8 and Block16 out) take strides that are
// multiples of 8: even and odd rows keep a selector each, since with a stride
// 8 more than a multiple of 16 they alternate between two alignments. The
// 16-column kernels (FourBlock8 out) keep one selector, so their stride must
// be a multiple of 16, as every luma stride is. Every output is 16-byte
// aligned and is written as whole vectors, and nothing else is written.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include "kernels/mc_kernels.h"
#include "vector/altivec_util.h"

namespace {

using av::U8;
typedef __vector unsigned short U16;
typedef __vector signed short S16;

// The aligned line of the reference that holds p + offset. The load carries
// the least-recently-used hint: a prediction reads each reference line once,
// and should not push out the blocks and tables that stay in use. (The plain
// load's form also made the compiler spill loaded lines to the stack.)
inline U8 Line(const uint8_t* p, int32_t offset) { return vec_ldl(offset, p); }

// Blocks, predictions and scratch are 16-byte aligned: plain vector accesses.
inline U8 LoadAligned(const uint8_t* p, int offset) { return *reinterpret_cast<const U8*>(p + offset); }
inline void StoreAligned(U8 v, uint8_t* p, int offset) { *reinterpret_cast<U8*>(p + offset) = v; }
inline void StoreAligned(U16 v, int16_t* p, int offset) { *reinterpret_cast<U16*>(p + offset) = v; }

inline U16 Widen(U8 zero, U8 v) { return (U16)vec_mergeh(zero, v); }
inline U16 WidenLow(U8 zero, U8 v) { return (U16)vec_mergel(zero, v); }

// Selector bytes moved into a permute's second operand: 16 more each.
inline U8 AddSixteen(U8 selector) { return vec_sub(selector, vec_splat_u8(-16)); }

// Byte selectors for two 8-byte rows side by side (a Block8 line): the first
// eight bytes of each operand, or the last eight.
inline U8 FrontHalves() {
  const U8 s = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
  return s;
}
inline U8 BackHalves() {
  const U8 s = {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31};
  return s;
}

// Whether every row of an 8-column fetch of Width bytes at src lies inside
// one aligned line.
template <int Width>
inline bool InOneLine(const uint8_t* src, int32_t stride) {
  const uintptr_t even = reinterpret_cast<uintptr_t>(src) & 15, odd = (even + uintptr_t(stride)) & 15;
  return even <= 16 - Width && odd <= 16 - Width;
}

// The rows of an 8-column fetch whose Width bytes (8, or 9 with a horizontal
// half) each lie inside one aligned line: one load per row, and the
// realignment folds into the step that pairs or widens the rows.
template <int Rows, int Width>
struct OneLineRows {
  U8 line[Rows];
  U8 pair[2][2];  // [first row odd][from column 1]: {row i, row i + 1}
  U8 wide[2][2];  // [row odd][from column 1]: the row's bytes as 16-bit lanes
  U8 zero;

  OneLineRows(const uint8_t* src, int32_t stride) {
    const U8 even = vec_lvsl(0, src), odd = vec_lvsl(stride, src), one = vec_splat_u8(1);
    zero = vec_splat_u8(0);
    // The first eight selector bytes of one row class, then those of the
    // other one offset into the second operand.
    pair[0][0] = vec_sld(vec_sld(even, even, 8), AddSixteen(odd), 8);
    pair[1][0] = vec_sld(vec_sld(odd, odd, 8), AddSixteen(even), 8);
    wide[0][0] = vec_mergeh(zero, AddSixteen(even));
    wide[1][0] = vec_mergeh(zero, AddSixteen(odd));
    for (int e = 0; e < 2; ++e) {
      pair[e][1] = vec_add(pair[e][0], one);
      wide[e][1] = vec_add(wide[e][0], vec_mergeh(zero, one));
    }
    int32_t at = 0;
#pragma GCC unroll 9
    for (int i = 0; i < Rows; ++i, at += stride) line[i] = Line(src, at);
  }
  U8 Pair(int i, int c) const { return vec_perm(line[i], line[i + 1], pair[i & 1][c]); }
  U16 Wide(int i, int c) const { return (U16)vec_perm(zero, line[i], wide[i & 1][c]); }
};

// The same rows when some of them straddle two lines: each row is realigned
// from the lines of its first and its last byte.
template <int Rows, int Width>
struct TwoLineRows {
  U8 row[Rows];
  U8 zero;

  TwoLineRows(const uint8_t* src, int32_t stride) {
    const U8 even = vec_lvsl(0, src), odd = vec_lvsl(stride, src);
    const uint8_t* last = src + (Width - 1);
    zero = vec_splat_u8(0);
    int32_t at = 0;
#pragma GCC unroll 9
    for (int i = 0; i < Rows; ++i, at += stride) row[i] = vec_perm(Line(src, at), Line(last, at), i & 1 ? odd : even);
  }
  U8 Pair(int i, int c) const {
    return vec_perm(row[i], row[i + 1], c ? vec_add(FrontHalves(), vec_splat_u8(1)) : FrontHalves());
  }
  U16 Wide(int i, int c) const { return Widen(zero, c ? vec_sld(row[i], row[i], 1) : row[i]); }
};

// Horizontal sums of the rows (two neighbours each with a horizontal half),
// as 16-bit lanes: the first stage of the 16-bit and the diagonal kernels.
template <int PX, class RowSet>
inline U16 RowSum(const RowSet& rows, int i) {
  if constexpr (PX)
    return vec_add(rows.Wide(i, 0), rows.Wide(i, 1));
  else
    return rows.Wide(i, 0);
}

// A row of the 8x8 prediction at parity (PX, PY), rounding type R, as 16-bit
// lanes, from the horizontal sums of its source row and the one below.
template <int PX, int PY, int R>
inline U16 FromSums(U16 h0, U16 h1) {
  const U16 one = vec_splat_u16(1), two = vec_splat_u16(2);
  if constexpr (!PX && !PY) {
    return h0;
  } else if constexpr (PX && PY) {
    return vec_sr(vec_add(vec_add(h0, h1), R ? one : two), two);
  } else {
    const U16 sum = PY ? vec_add(h0, h1) : h0;
    return vec_sr(R ? sum : vec_add(sum, one), one);
  }
}

template <int PX, int PY, int R, class RowSet>
inline void Block8From(const RowSet& rows, uint8_t* dst) {
  if constexpr (PX && PY) {
    U16 h[9];
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) h[i] = RowSum<1>(rows, i);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      StoreAligned(vec_pack(FromSums<1, 1, R>(h[2 * k], h[2 * k + 1]), FromSums<1, 1, R>(h[2 * k + 1], h[2 * k + 2])),
                   dst, 16 * k);
  } else {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      // Rows 2k and 2k + 1 side by side, and the neighbours they average with.
      const U8 a = rows.Pair(2 * k, 0), b = PX ? rows.Pair(2 * k, 1) : rows.Pair(2 * k + 1, 0);
      U8 out;
      if constexpr (R == 0) {
        out = vec_avg(a, b);
      } else {
        // (a + b) >> 1 in 16-bit lanes, packed back with truncation.
        const U8 zero = vec_splat_u8(0);
        const U16 one = vec_splat_u16(1);
        out = vec_pack(vec_sr(vec_add(Widen(zero, a), Widen(zero, b)), one),
                       vec_sr(vec_add(WidenLow(zero, a), WidenLow(zero, b)), one));
      }
      StoreAligned(out, dst, 16 * k);
    }
  }
}

template <int PX, int PY, int R>
inline void GetBlock8(const uint8_t* src, uint8_t* dst, int32_t stride) {
  constexpr int Rows = 8 + PY, Width = 8 + PX;
  if (InOneLine<Width>(src, stride))
    Block8From<PX, PY, R>(OneLineRows<Rows, Width>(src, stride), dst);
  else
    Block8From<PX, PY, R>(TwoLineRows<Rows, Width>(src, stride), dst);
}

// The full-sample copy pairs its rows without a selector constant: rows of
// one line with one permute per pair; otherwise even rows realigned to the
// front of a vector, odd rows to the back, and the halves merged.
inline void CopyBlock8(const uint8_t* src, uint8_t* dst, int32_t stride) {
  const U8 even = vec_lvsl(0, src);
  int32_t at = 0;
  if (InOneLine<8>(src, stride)) {
    const U8 pair = vec_sld(vec_sld(even, even, 8), AddSixteen(vec_lvsl(stride, src)), 8);
#pragma GCC unroll 4
    for (int k = 0; k < 64; k += 16, at += 2 * stride)
      StoreAligned(vec_perm(Line(src, at), Line(src, at + stride), pair), dst, k);
    return;
  }
  // Bytes 8..15 of the back selector pick the row's 8 bytes from its first
  // and its last line (the same line when the row does not straddle).
  const U8 oddBack = vec_lvsl(stride - 8, src);
  const U8 backHalf = vec_sld(vec_splat_u8(0), vec_splat_u8(-1), 8);
  const uint8_t* last = src + 7;
#pragma GCC unroll 4
  for (int k = 0; k < 64; k += 16, at += 2 * stride) {
    const U8 upper = vec_perm(Line(src, at), Line(last, at), even);
    const U8 lower = vec_perm(Line(src, at + stride), Line(last, at + stride), oddBack);
    StoreAligned(vec_sel(upper, lower, backHalf), dst, k);
  }
}

template <int PX, int PY, int R, class RowSet>
inline void Block16From(const RowSet& rows, int16_t* out) {
  constexpr int Rows = 8 + PY;
  U16 h[Rows];
#pragma GCC unroll 9
  for (int i = 0; i < Rows; ++i) h[i] = RowSum<PX>(rows, i);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) StoreAligned(FromSums<PX, PY, R>(h[i], h[i + PY]), out, 8 * i);
}

template <int PX, int PY, int R>
inline void GetBlock16(const uint8_t* src, Block16* dst, int32_t stride) {
  constexpr int Rows = 8 + PY, Width = 8 + PX;
  if (InOneLine<Width>(src, stride))
    Block16From<PX, PY, R>(OneLineRows<Rows, Width>(src, stride), dst->v);
  else
    Block16From<PX, PY, R>(TwoLineRows<Rows, Width>(src, stride), dst->v);
}

// (a + b) >> 1 or (a + b + 1) >> 1 per byte. The truncating form stays in
// bytes: avg_up(min, max - 1) equals it for every pair (max - 1 saturates at
// 0, where min is 0 too).
template <int R>
inline U8 ByteAverage(U8 a, U8 b) {
  if constexpr (R == 0)
    return vec_avg(a, b);
  else
    return vec_avg(vec_min(a, b), vec_subs(vec_max(a, b), vec_splat_u8(1)));
}

// Where rows 2m and 2m + 1 of a 16x16 prediction go in the FourBlock8
// layout: one line of a left block, and 64 bytes on one of a right block.
constexpr int FourBlockLine(int m) { return 128 * (m >> 2) + 16 * (m & 3); }

// Kept out of line: inlined into an averager, its loads were scheduled ahead
// of everything and the registers they took had to be saved and restored.
template <int PX, int PY, int R>
[[gnu::noinline]] void GetFourBlock8(const uint8_t* src, uint8_t* dst, int32_t stride) {
  constexpr int Width = 16 + PX;
  // One selector for every row: the stride keeps the offset in the line.
  const U8 realign = vec_lvsl(0, src), realignNext = vec_add(realign, vec_splat_u8(1));
  const U8 zero = vec_splat_u8(0);
  const uint8_t* last = src + (Width - 1);
  // Row i's 16 samples, and with a horizontal half those one column right.
  auto read = [&](int32_t at, U8& here, U8& right) {
    const U8 first = Line(src, at), second = Line(last, at);
    here = vec_perm(first, second, realign);
    if constexpr (PX) right = vec_perm(first, second, realignNext);
  };
  if constexpr (PX && PY) {
    // Horizontal sums in 16-bit lanes, left and right eight columns; the
    // packed rows pair up as the block lines directly.
    auto sums = [&](int32_t at, U16& left, U16& right) {
      U8 a = zero, b = zero;
      read(at, a, b);
      left = vec_add(Widen(zero, a), Widen(zero, b));
      right = vec_add(WidenLow(zero, a), WidenLow(zero, b));
    };
    const U16 bias = R ? vec_splat_u16(1) : vec_splat_u16(2), two = vec_splat_u16(2);
    U16 left, right;
    int32_t at = 0;
    sums(at, left, right);
#pragma GCC unroll 8
    for (int m = 0; m < 8; ++m, at += 2 * stride) {
      U16 left1, right1, left2, right2;
      sums(at + stride, left1, right1);
      sums(at + 2 * stride, left2, right2);
      StoreAligned(vec_pack(vec_sr(vec_add(vec_add(left, left1), bias), two),
                            vec_sr(vec_add(vec_add(left1, left2), bias), two)),
                   dst, FourBlockLine(m));
      StoreAligned(vec_pack(vec_sr(vec_add(vec_add(right, right1), bias), two),
                            vec_sr(vec_add(vec_add(right1, right2), bias), two)),
                   dst, FourBlockLine(m) + 64);
      left = left2;
      right = right2;
    }
    return;
  }
  auto output = [](U8 a, U8 aRight, U8 below) {
    if constexpr (PX)
      return ByteAverage<R>(a, aRight);
    else if constexpr (PY)
      return ByteAverage<R>(a, below);
    else
      return a;
  };
  U8 here = zero, right = zero;
  int32_t at = 0;
  read(at, here, right);
#pragma GCC unroll 8
  for (int m = 0; m < 8; ++m, at += 2 * stride) {
    // Rows 2m, 2m + 1 and, with a vertical half, 2m + 2 (read again as the
    // next pair's first row).
    U8 next = zero, nextRight = zero, after = zero, afterRight = zero;
    read(at + stride, next, nextRight);
    if (PY || m < 7) read(at + 2 * stride, after, afterRight);
    const U8 upper = output(here, right, next), lower = output(next, nextRight, after);
    StoreAligned(vec_perm(upper, lower, FrontHalves()), dst, FourBlockLine(m));
    StoreAligned(vec_perm(upper, lower, BackHalves()), dst, FourBlockLine(m) + 64);
    here = after;
    right = afterRight;
  }
}

}  // namespace

extern "C" {

// Full-sample 16-bit fetch from the plane's first padded sample.
void GetPlaneBlock16_AV(const Plane* plane, int32_t x, int32_t y, Block16* out) {
  const int32_t stride = int32_t(plane->width);
  GetBlock16<0, 0, 0>(plane->pixels + ptrdiff_t(y) * stride + x, out, stride);
}

// The older format: a lone odd half is fetched at the full-sample position;
// with both halves odd one interpolated row from the row pair at the position
// fills all eight rows. Its streams were made this way.
void GetPlaneBlock16Half_G1_AV(const Plane* plane, int32_t x, int32_t y, Block16* out, int32_t rounding) {
  if (!((x & 1) && (y & 1))) return Hook<GetPlaneBlock16Fn>(kHook_GetPlaneBlock16)(plane, x >> 1, y >> 1, out);
  const int32_t stride = int32_t(plane->width);
  const uint8_t* s = plane->pixels + ptrdiff_t(y >> 1) * stride + (x >> 1);
  alignas(16) int16_t lanes[8] = {int16_t(2 - rounding)};
  S16 sum = vec_splat(*reinterpret_cast<const S16*>(lanes), 0);
  if (InOneLine<9>(s, stride)) {
    const OneLineRows<2, 9> rows(s, stride);
    sum = vec_add(sum, (S16)vec_add(RowSum<1>(rows, 0), RowSum<1>(rows, 1)));
  } else {
    const TwoLineRows<2, 9> rows(s, stride);
    sum = vec_add(sum, (S16)vec_add(RowSum<1>(rows, 0), RowSum<1>(rows, 1)));
  }
  const U16 row = (U16)vec_sra(sum, vec_splat_u16(2));
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) StoreAligned(row, out->v, 8 * i);
}

void GetPlaneBlock16EvenEvenRound_AV(const uint8_t* s, Block16* d, int32_t stride) { GetBlock16<0, 0, 0>(s, d, stride); }
void GetPlaneBlock16EvenOddRound0_AV(const uint8_t* s, Block16* d, int32_t stride) { GetBlock16<0, 1, 0>(s, d, stride); }
void GetPlaneBlock16OddEvenRound0_AV(const uint8_t* s, Block16* d, int32_t stride) { GetBlock16<1, 0, 0>(s, d, stride); }
void GetPlaneBlock16OddOddRound0_AV(const uint8_t* s, Block16* d, int32_t stride) { GetBlock16<1, 1, 0>(s, d, stride); }
void GetPlaneBlock16EvenOddRound1_AV(const uint8_t* s, Block16* d, int32_t stride) { GetBlock16<0, 1, 1>(s, d, stride); }
void GetPlaneBlock16OddEvenRound1_AV(const uint8_t* s, Block16* d, int32_t stride) { GetBlock16<1, 0, 1>(s, d, stride); }
void GetPlaneBlock16OddOddRound1_AV(const uint8_t* s, Block16* d, int32_t stride) { GetBlock16<1, 1, 1>(s, d, stride); }

void GetPlaneBlock8EvenEvenRound_AV(const uint8_t* s, uint8_t* d, int32_t stride) { CopyBlock8(s, d, stride); }
void GetPlaneBlock8EvenOddRound0_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetBlock8<0, 1, 0>(s, d, stride); }
void GetPlaneBlock8OddEvenRound0_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetBlock8<1, 0, 0>(s, d, stride); }
void GetPlaneBlock8OddOddRound0_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetBlock8<1, 1, 0>(s, d, stride); }
void GetPlaneBlock8EvenOddRound1_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetBlock8<0, 1, 1>(s, d, stride); }
void GetPlaneBlock8OddEvenRound1_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetBlock8<1, 0, 1>(s, d, stride); }
void GetPlaneBlock8OddOddRound1_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetBlock8<1, 1, 1>(s, d, stride); }

void GetPlane4Block8EvenEvenRound_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetFourBlock8<0, 0, 0>(s, d, stride); }
void GetPlane4Block8EvenOddRound0_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetFourBlock8<0, 1, 0>(s, d, stride); }
void GetPlane4Block8OddEvenRound0_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetFourBlock8<1, 0, 0>(s, d, stride); }
void GetPlane4Block8OddOddRound0_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetFourBlock8<1, 1, 0>(s, d, stride); }
void GetPlane4Block8EvenOddRound1_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetFourBlock8<0, 1, 1>(s, d, stride); }
void GetPlane4Block8OddEvenRound1_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetFourBlock8<1, 0, 1>(s, d, stride); }
void GetPlane4Block8OddOddRound1_AV(const uint8_t* s, uint8_t* d, int32_t stride) { GetFourBlock8<1, 1, 1>(s, d, stride); }

void Average2Blocks8Round0_AV(uint8_t* dst, const uint8_t* second) {
#pragma GCC unroll 4
  for (int k = 0; k < 64; k += 16) StoreAligned(vec_avg(LoadAligned(dst, k), LoadAligned(second, k)), dst, k);
}

void Average8Blocks8Round0_AV(uint8_t* dst, const uint8_t* second) {
#pragma GCC unroll 16
  for (int k = 0; k < 256; k += 16) StoreAligned(vec_avg(LoadAligned(dst, k), LoadAligned(second, k)), dst, k);
}

}  // extern "C"

namespace {

// The second prediction: the vector getter of the averager's parity into a
// scratch block of its own stack frame, then averaged into the prediction.
// Both calls are direct, not through the table.
template <McFetchFn Get>
inline void AverageBlock8(const uint8_t* src, uint8_t* pred, int32_t stride) {
  alignas(64) uint8_t scratch[64];
  Get(src, scratch, stride);
  Average2Blocks8Round0_AV(pred, scratch);
}

template <McFetchFn Get>
inline void AverageFourBlock8(const uint8_t* src, uint8_t* pred, int32_t stride) {
  alignas(64) uint8_t scratch[256];
  Get(src, scratch, stride);
  Average8Blocks8Round0_AV(pred, scratch);
}

}  // namespace

extern "C" {

void AverageBlock8EvenEvenRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageBlock8<&GetPlaneBlock8EvenEvenRound_AV>(s, p, stride);
}
void AverageBlock8EvenOddRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageBlock8<&GetPlaneBlock8EvenOddRound0_AV>(s, p, stride);
}
void AverageBlock8OddEvenRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageBlock8<&GetPlaneBlock8OddEvenRound0_AV>(s, p, stride);
}
void AverageBlock8OddOddRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageBlock8<&GetPlaneBlock8OddOddRound0_AV>(s, p, stride);
}
void Average4Block8EvenEvenRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageFourBlock8<&GetPlane4Block8EvenEvenRound_AV>(s, p, stride);
}
void Average4Block8EvenOddRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageFourBlock8<&GetPlane4Block8EvenOddRound0_AV>(s, p, stride);
}
void Average4Block8OddEvenRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageFourBlock8<&GetPlane4Block8OddEvenRound0_AV>(s, p, stride);
}
void Average4Block8OddOddRound0_AV(const uint8_t* s, uint8_t* p, int32_t stride) {
  AverageFourBlock8<&GetPlane4Block8OddOddRound0_AV>(s, p, stride);
}

}  // extern "C"

#endif
