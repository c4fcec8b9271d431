// The deblocking post-filter on the vector unit: the edge filter of the
// portable kernels computed for eight edges at once, one edge per 16-bit lane,
// both modes in every lane and the result chosen by comparison masks.
//
// Vertical edges: the plane's memory from the origin is swept as one line of
// bytes, an edge at every eighth byte, 64 bytes (eight edges) per step. The
// sweep runs across row ends, so besides the portable kernel's edges it
// filters the left picture edge of every row but the first and edges inside
// the borders, each against the samples that lie before it in memory (the
// end of the row above for an edge at the row's first border column). Every
// edge reads the plane as it was before the call.
//
// Horizontal edges: edge rows top to bottom, each reading what the one above
// left, 16 columns per step. The aligned form (stride a multiple of 16) is
// the portable kernel's result exactly. The other form, for chroma planes
// whose stride is 8 more than a multiple of 16, filters the right border
// columns as picture columns too, so that its steps cover whole aligned
// lines; it leaves the left border alone.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include "vector/altivec_util.h"

namespace {

using av::U8;
typedef __vector signed short S16;
typedef __vector unsigned short U16;
typedef __vector __bool short B16;

constexpr int32_t kChromaBorder = 8;

// Above this a larger QP changes no decision of the filter (|A0| stays below
// 8 * 224 and sample differences below 256), so the lanes hold it in 16 bits.
constexpr int32_t kMaxEffectiveQp = 256;

inline S16 Splat16(int32_t v) {
  alignas(16) int16_t lanes[8];
  for (int16_t& l : lanes) l = int16_t(v);
  return vec_ld(0, lanes);
}

inline S16 Abs(S16 v) { return vec_abs(v); }
// a * 5 + b, the products of the filter (all well inside 16 bits).
inline S16 Times5Plus(S16 a, S16 b, S16 five) { return vec_mladd(a, five, b); }

// The quantiser in every lane, once and twice (the smooth-area bound).
struct FilterConstants {
  S16 qp, qp2;
  explicit FilterConstants(int32_t q) {
    const int32_t clipped = q < kMaxEffectiveQp ? q : kMaxEffectiveQp;
    qp = Splat16(clipped);
    qp2 = Splat16(2 * clipped);
  }
};

// Filters eight edges, lane by lane: w[0..9] cross the edge, the edge lying
// between w[4] and w[5]. w[1..8] receive the result; w[0] and w[9] are read.
// Inlined with its loops unrolled, so that the samples stay in registers; the
// small constants are splat immediates.
[[gnu::always_inline]] inline void FilterEdges(S16 (&w)[10], const FilterConstants& q) {
  struct {
    S16 qp, qp2, zero, one, two, three, four, five, eight, thirtyTwo;
    U16 shift1, shift2, shift3, shift4, shift6;
  } const k = {q.qp,
               q.qp2,
               vec_splat_s16(0),
               vec_splat_s16(1),
               vec_splat_s16(2),
               vec_splat_s16(3),
               vec_splat_s16(4),
               vec_splat_s16(5),
               vec_splat_s16(8),
               vec_sl(vec_splat_s16(8), vec_splat_u16(2)),
               vec_splat_u16(1),
               vec_splat_u16(2),
               vec_splat_u16(3),
               vec_splat_u16(4),
               vec_splat_u16(6)};
  // Smooth steps: the lanes' masks are -1 where |w(i) - w(i+1)| <= 2.
  S16 steps = k.zero;
  #pragma GCC unroll 16
  for (int i = 0; i < 9; ++i) steps = vec_sub(steps, S16(vec_cmplt(Abs(vec_sub(w[i], w[i + 1])), k.three)));
  const B16 smoothArea = vec_cmpgt(steps, k.five);

  // Default mode: a correction of w4 and w5.
  const S16 a0 = Times5Plus(vec_sub(w[5], w[4]), vec_add(vec_sub(w[3], w[6]), vec_sub(w[3], w[6])), k.five);
  const S16 a1 = Times5Plus(vec_sub(w[3], w[2]), vec_add(vec_sub(w[1], w[4]), vec_sub(w[1], w[4])), k.five);
  const S16 a2 = Times5Plus(vec_sub(w[7], w[6]), vec_add(vec_sub(w[5], w[8]), vec_sub(w[5], w[8])), k.five);
  const S16 abs0 = Abs(a0);
  const B16 strongEnough = vec_cmpgt(k.qp, vec_sra(vec_add(abs0, k.four), k.shift3));
  const S16 excess = vec_sub(abs0, vec_min(Abs(a1), Abs(a2)));
  const S16 step = vec_sub(w[4], w[5]);
  const B16 stepUp = vec_cmpgt(step, k.zero), stepDown = vec_cmplt(step, k.zero);
  S16 d = vec_sra(Times5Plus(excess, k.thirtyTwo, k.five), k.shift6);
  d = vec_sel(d, vec_sub(k.zero, d), vec_cmpgt(a0, k.zero));
  // Never against the step and never more than half of it.
  const B16 against = vec_or(vec_and(stepUp, vec_cmplt(d, k.zero)), vec_and(stepDown, vec_cmpgt(d, k.zero)));
  const S16 half = vec_sel(vec_sra(vec_add(step, k.one), k.shift1), vec_sra(step, k.shift1), stepUp);
  d = vec_sel(vec_max(d, half), vec_min(d, half), stepUp);
  B16 correct = vec_andc(strongEnough, smoothArea);
  correct = vec_and(correct, vec_cmpgt(excess, k.zero));
  correct = vec_and(correct, vec_or(stepUp, stepDown));
  correct = vec_andc(correct, against);
  d = vec_and(d, S16(correct));

  // Smooth-area mode: the nine-tap low-pass over the padded line.
  S16 hi = w[1], lo = w[1];
  #pragma GCC unroll 16
  for (int i = 2; i <= 8; ++i) {
    hi = vec_max(hi, w[i]);
    lo = vec_min(lo, w[i]);
  }
  B16 smooth = vec_and(smoothArea, vec_cmplt(vec_sub(hi, lo), k.qp2));
  smooth = vec_and(smooth, vec_cmplt(Abs(vec_sub(w[1], w[8])), k.qp2));
  const S16 p0 = vec_sel(w[1], w[0], vec_cmplt(Abs(vec_sub(w[0], w[1])), k.qp));
  const S16 p9 = vec_sel(w[8], w[9], vec_cmplt(Abs(vec_sub(w[8], w[9])), k.qp));
  // P(m) for m = -3 .. 12.
  auto P = [&](int m) { return m < 1 ? p0 : m > 8 ? p9 : w[m]; };
  S16 sum = vec_add(vec_add(vec_add(P(-3), P(-2)), vec_add(P(4), P(5))),
                    vec_add(vec_sl(vec_add(vec_add(P(-1), P(0)), vec_add(P(2), P(3))), k.shift1),
                            vec_sl(P(1), k.shift2)));
  S16 out[9];
  #pragma GCC unroll 16
  for (int n = 1; n <= 8; ++n) {
    out[n] = vec_sra(vec_add(sum, k.eight), k.shift4);
    if (n == 8) break;
    const S16 up = vec_add(vec_add(P(n + 5), P(n + 3)), vec_add(P(n + 1), P(n + 1)));
    const S16 down = vec_add(vec_add(P(n - 2), P(n - 4)), vec_add(P(n), P(n)));
    sum = vec_sub(vec_add(sum, up), down);
  }

  const S16 w4 = vec_sub(w[4], d), w5 = vec_add(w[5], d);
  #pragma GCC unroll 16
  for (int n = 1; n <= 8; ++n) w[n] = vec_sel(n == 4 ? w4 : n == 5 ? w5 : w[n], out[n], smooth);
}

// Bytes as 16-bit lanes.
inline S16 High(U8 v) { return S16(vec_mergeh(vec_splat_u8(0), v)); }
inline S16 Low(U8 v) { return S16(vec_mergel(vec_splat_u8(0), v)); }

// 8x8 bytes, two rows per vector, to eight columns, two per vector (and back:
// the same network undoes itself).
[[gnu::always_inline]] inline void Transpose8x8(const U8* in, U8* out) {
  const U8 a0 = vec_mergeh(in[0], in[2]), a1 = vec_mergel(in[0], in[2]);
  const U8 a2 = vec_mergeh(in[1], in[3]), a3 = vec_mergel(in[1], in[3]);
  const U8 b0 = vec_mergeh(a0, a2), b1 = vec_mergel(a0, a2);
  const U8 b2 = vec_mergeh(a1, a3), b3 = vec_mergel(a1, a3);
  out[0] = vec_mergeh(b0, b2);
  out[1] = vec_mergel(b0, b2);
  out[2] = vec_mergeh(b1, b3);
  out[3] = vec_mergel(b1, b3);
}

// Selector: lanes 1..7 of a, then lane c of b (16-bit lanes).
inline U8 NextRowSelector(int c) {
  alignas(16) uint8_t s[16];
  #pragma GCC unroll 16
  for (int i = 0; i < 14; ++i) s[i] = uint8_t(i + 2);
  s[14] = uint8_t(16 + 2 * c);
  s[15] = uint8_t(17 + 2 * c);
  return vec_ld(0, s);
}

}  // namespace

extern "C" void Deblock_Plane_Vertical_AV(int32_t qp, Plane* plane, int32_t border) {
  if (qp <= 0) return;  // neither mode can act
  const int64_t stride = plane->width;
  const int64_t length = stride * (int64_t(plane->height) - 2 * border) - 2 * border - 4;
  if (length <= 0) return;
  const int64_t groups = (length + 63) / 64;
  uint8_t* at = plane->pixels + border * stride + border;
  const FilterConstants k(qp);
  const U8 nextRow[5] = {NextRowSelector(0), NextRowSelector(1), NextRowSelector(2), NextRowSelector(3),
                         NextRowSelector(4)};

  // Bytes 8j .. 8j + 7 of a step are its row j; the edge of lane j lies
  // between rows j and j + 1 (row 8 is the first row of the next step). Edge j
  // writes bytes 4..7 of row j and 0..3 of row j + 1; the latter of lane 7
  // go out with the next step's first line. `carry` holds them in lane 7.
  U8 rows[5];
  rows[4] = vec_ld(0, at);
  S16 carry[4];
  #pragma GCC unroll 16
  for (int c = 0; c < 4; ++c) carry[c] = Splat16(at[c]);  // no edge before the first
  for (int64_t g = 0; g < groups; ++g, at += 64) {
    rows[0] = rows[4];
    rows[1] = vec_ld(16, at);
    rows[2] = vec_ld(32, at);
    rows[3] = vec_ld(48, at);
    rows[4] = vec_ld(64, at);
    U8 cols[4];
    Transpose8x8(rows, cols);
    const S16 c[8] = {High(cols[0]), Low(cols[0]), High(cols[1]), Low(cols[1]),
                      High(cols[2]), Low(cols[2]), High(cols[3]), Low(cols[3])};
    const S16 next = High(rows[4]);
    S16 w[10] = {c[3], c[4], c[5], c[6], c[7]};
    #pragma GCC unroll 16
    for (int i = 0; i < 5; ++i) w[5 + i] = vec_perm(c[i], next, nextRow[i]);
    FilterEdges(w, k);
    // Columns 0..3 of rows 0..7: the carried lane, then lanes 0..6.
    S16 out[8];
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      out[i] = vec_sld(carry[i], w[5 + i], 14);
      carry[i] = w[5 + i];
      out[4 + i] = w[1 + i];
    }
    const U8 packed[4] = {vec_packsu(out[0], out[1]), vec_packsu(out[2], out[3]), vec_packsu(out[4], out[5]),
                          vec_packsu(out[6], out[7])};
    U8 back[4];
    Transpose8x8(packed, back);
    vec_st(back[0], 0, at);
    vec_st(back[1], 16, at);
    vec_st(back[2], 32, at);
    vec_st(back[3], 48, at);
  }
  // The four bytes the last edge wrote past the last step, in the line that
  // follows it; its other twelve bytes keep their values.
  alignas(16) static const uint8_t kTail[16] = {7, 15, 23, 31, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  const U8 first = vec_perm(vec_packsu(carry[0], carry[1]), vec_packsu(carry[2], carry[3]), vec_ld(0, kTail));
  alignas(16) static const uint8_t kJoin[16] = {0, 1, 2, 3, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  vec_st(vec_perm(first, rows[4], vec_ld(0, kJoin)), 0, at);
}

namespace {

// One edge row: rows top .. top + 9 (stride apart) around the edge, columns
// 0 .. width - 1 from `top`, 16 per step. Every row must start on a 16-byte
// boundary.
void HorizontalEdgeAligned(uint8_t* top, int64_t stride, int64_t width, const FilterConstants& k) {
  for (int64_t x = 0; x < width; x += 16) {
    uint8_t* at = top + x;
    S16 lo[10], hi[10];
    #pragma GCC unroll 16
    for (int i = 0; i < 10; ++i) {
      const U8 line = vec_ld(0, at + i * stride);
      lo[i] = High(line);
      hi[i] = Low(line);
    }
    FilterEdges(lo, k);
    FilterEdges(hi, k);
    #pragma GCC unroll 16
    for (int i = 1; i <= 8; ++i) vec_st(vec_packsu(lo[i], hi[i]), 0, at + i * stride);
  }
}

}  // namespace

extern "C" void Deblock_Plane_Horizontal_AV_Aligned(int32_t qp, Plane* plane, int32_t border) {
  if (qp <= 0) return;
  const int64_t stride = plane->width;
  const int64_t width = stride - 2 * border, height = int64_t(plane->height) - 2 * border;
  uint8_t* origin = plane->pixels + border * stride + border;
  const FilterConstants k(qp);
  for (int64_t y = 8; y <= height; y += 8) HorizontalEdgeAligned(origin + (y - 5) * stride, stride, width, k);
}

extern "C" void Deblock_Plane_Horizontal_AV_Unaligned(int32_t qp, Plane* plane, int32_t /*border*/) {
  if (qp <= 0) return;
  const int64_t stride = plane->width;
  const int64_t width = stride - 2 * kChromaBorder, height = int64_t(plane->height) - 2 * kChromaBorder;
  // Columns 0 .. width + 7: whole 16-byte lines of the rows that start on a
  // boundary, the picture and the right border.
  const int64_t chunks = (width + kChromaBorder) / 16;
  uint8_t* origin = plane->pixels + kChromaBorder * stride + kChromaBorder;
  const FilterConstants k(qp);
  // The rows 8 past a boundary are stored a line at a time: the second half
  // of one step's 16 columns with the first half of the next. Their first
  // line keeps the row's left border, their last the 8 bytes after the right
  // border (the next row's left border).
  alignas(16) static const uint8_t kFirstHalves[16] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  alignas(16) static const uint8_t kLastHalves[16] = {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31};
  const U8 joinFirst = vec_ld(0, kFirstHalves), joinLast = vec_ld(0, kLastHalves);
  for (int64_t y = 8; y <= height; y += 8) {
    uint8_t* top = origin + (y - 5) * stride;
    U8 control[10], previous[10];
    bool offset[10];
    #pragma GCC unroll 16
    for (int i = 0; i < 10; ++i) {
      uint8_t* row = top + i * stride;
      control[i] = vec_lvsl(0, row);
      offset[i] = (reinterpret_cast<uintptr_t>(row) & 15) != 0;
      // Bytes 8..15: the row's left border, for its first line.
      const U8 before = vec_ld(0, row - 8);
      previous[i] = vec_sld(before, before, 8);
    }
    for (int64_t x = 0; x < 16 * chunks; x += 16) {
      S16 lo[10], hi[10];
      #pragma GCC unroll 16
      for (int i = 0; i < 10; ++i) {
        const uint8_t* at = top + i * stride + x;
        const U8 line = vec_perm(vec_ld(0, at), vec_ld(15, at), control[i]);
        lo[i] = High(line);
        hi[i] = Low(line);
      }
      FilterEdges(lo, k);
      FilterEdges(hi, k);
      #pragma GCC unroll 16
      for (int i = 1; i <= 8; ++i) {
        uint8_t* at = top + i * stride + x;
        const U8 result = vec_packsu(lo[i], hi[i]);
        if (!offset[i]) {
          vec_st(result, 0, at);
          continue;
        }
        vec_st(vec_perm(previous[i], result, joinFirst), 0, at - 8);
        previous[i] = result;
      }
    }
    #pragma GCC unroll 16
    for (int i = 1; i <= 8; ++i) {
      if (!offset[i]) continue;
      uint8_t* at = top + i * stride + 16 * chunks - 8;
      vec_st(vec_perm(previous[i], vec_ld(0, at), joinLast), 0, at);
    }
  }
}

extern "C" void Deblock_Plane_Horizontal_AV(int32_t qp, Plane* plane, int32_t border) {
  if (plane->width % 16 == 0)
    Deblock_Plane_Horizontal_AV_Aligned(qp, plane, border);
  else
    Deblock_Plane_Horizontal_AV_Unaligned(qp, plane, border);
}
#endif
