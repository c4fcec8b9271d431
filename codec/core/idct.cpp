// The integer fast inverse DCT (Chen-Wang flow graph, 11-bit coefficients),
// with its sparse forms and the forms that store the result.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/transform.h"

namespace {
// Decoded streams can carry any 16-bit coefficients, whose products overflow
// 32 bits. The transform's results are those of 32-bit wrapping arithmetic,
// so it runs on unsigned values (which wrap by definition) and shifts them as
// signed ones (arithmetic shifts, toward minus infinity).
constexpr uint32_t U(int32_t v) { return uint32_t(v); }
constexpr uint32_t Sar(uint32_t v, int n) { return uint32_t(int32_t(v) >> n); }
constexpr int16_t Store(uint32_t v) { return int16_t(int32_t(v)); }

// The two passes differ only in their scaling and rounding.
struct RowPass {
  static constexpr uint32_t kScale = 2048, kBias = 128, kRound = 0;
  static constexpr int kShift = 0, kOutShift = 8;
};
struct ColumnPass {
  static constexpr uint32_t kScale = 256, kBias = 8192, kRound = 4;
  static constexpr int kShift = 3, kOutShift = 14;
};

// The flow graph on p[0], p[s], ..., p[7s] into out[0], out[so], ...; with
// Upper4Zero the inputs 4..7 are known to be zero (the flow graph with zero
// there, which the compiler folds).
template <class P, bool Upper4Zero = false>
[[gnu::always_inline]] inline void Flow(const int16_t* p, int s, int16_t* out, int so) {
  const uint32_t b0 = U(p[0]), b1 = U(p[s]), b2 = U(p[2 * s]), b3 = U(p[3 * s]);
  const uint32_t b4 = Upper4Zero ? 0 : U(p[4 * s]), b5 = Upper4Zero ? 0 : U(p[5 * s]);
  const uint32_t b6 = Upper4Zero ? 0 : U(p[6 * s]), b7 = Upper4Zero ? 0 : U(p[7 * s]);

  const uint32_t a0 = b0 * P::kScale + P::kBias, a1 = b4 * P::kScale;

  uint32_t t = 565u * (b1 + b7) + P::kRound;
  const uint32_t p4 = Sar(t + 2276u * b1, P::kShift);
  const uint32_t p5 = Sar(t - 3406u * b7, P::kShift);
  t = 2408u * (b5 + b3) + P::kRound;
  const uint32_t p6 = Sar(t - 799u * b5, P::kShift);
  const uint32_t p7 = Sar(t - 4017u * b3, P::kShift);

  const uint32_t e8 = a0 + a1, e0 = a0 - a1;
  t = 1108u * (b2 + b6) + P::kRound;
  const uint32_t e2 = Sar(t - 3784u * b6, P::kShift);
  const uint32_t e3 = Sar(t + 1568u * b2, P::kShift);
  const uint32_t o1 = p4 + p6, o4 = p4 - p6, o6 = p5 + p7, o5 = p5 - p7;

  const uint32_t s7 = e8 + e3, s8 = e8 - e3, s3 = e0 + e2, s0 = e0 - e2;
  const uint32_t q2 = Sar(181u * (o4 + o5) + 128, 8);
  const uint32_t q4 = Sar(181u * (o4 - o5) + 128, 8);

  out[0] = Store(Sar(s7 + o1, P::kOutShift));
  out[so] = Store(Sar(s3 + q2, P::kOutShift));
  out[2 * so] = Store(Sar(s0 + q4, P::kOutShift));
  out[3 * so] = Store(Sar(s8 + o6, P::kOutShift));
  out[4 * so] = Store(Sar(s8 - o6, P::kOutShift));
  out[5 * so] = Store(Sar(s0 - q4, P::kOutShift));
  out[6 * so] = Store(Sar(s3 - q2, P::kOutShift));
  out[7 * so] = Store(Sar(s7 - o1, P::kOutShift));
}

// A row whose AC coefficients are all zero has one value throughout: the
// flow graph with zero inputs, computed directly.
inline int16_t RowDc(int16_t dc) { return Store(U(dc) * 8); }
// A column whose only input is its first: the column flow graph with zero
// inputs elsewhere, one value throughout.
inline int16_t ColumnDc(int16_t v) { return Store(Sar(U(v) * ColumnPass::kScale + ColumnPass::kBias, 14)); }

void Row(int16_t* p) {
  if ((p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0) {
    const int16_t v = RowDc(p[0]);
    for (int k = 0; k < 8; ++k) p[k] = v;
    return;
  }
  Flow<RowPass>(p, 1, p, 1);
}

// Rows of eight samples as the compiler's generic vectors, which it maps
// onto whatever vector unit the target has (element by element without one).
typedef int16_t V8s __attribute__((vector_size(16)));
typedef uint8_t V8b __attribute__((vector_size(8)));

// Eight flow graphs at once: in[k][i] is input k of lane i, out[k][i] its
// output k. The butterflies' products are expanded so that every product is
// of a 16-bit input and a constant (the sums are equal, none wraps: each is
// below 2^28), which the compiler's vectorizer forms as widening 16-bit
// multiplies; the rest is the same 32-bit wrapping arithmetic as Flow.
template <class P, bool Upper4Zero = false>
[[gnu::always_inline]] inline void PassLanes(const int16_t (&in)[8][8], int16_t (&out)[8][8]) {
  for (int i = 0; i < 8; ++i) {
    const int32_t b0 = in[0][i], b1 = in[1][i], b2 = in[2][i], b3 = in[3][i];
    const int32_t b4 = Upper4Zero ? 0 : in[4][i], b5 = Upper4Zero ? 0 : in[5][i];
    const int32_t b6 = Upper4Zero ? 0 : in[6][i], b7 = Upper4Zero ? 0 : in[7][i];
    const uint32_t a0 = U(b0 * int32_t(P::kScale)) + P::kBias, a1 = U(b4 * int32_t(P::kScale));
    const uint32_t p4 = Sar(U(b1 * 2841 + b7 * 565) + P::kRound, P::kShift);
    const uint32_t p5 = Sar(U(b1 * 565 - b7 * 2841) + P::kRound, P::kShift);
    const uint32_t p6 = Sar(U(b3 * 2408 + b5 * 1609) + P::kRound, P::kShift);
    const uint32_t p7 = Sar(U(b5 * 2408 - b3 * 1609) + P::kRound, P::kShift);
    const uint32_t e8 = a0 + a1, e0 = a0 - a1;
    const uint32_t e2 = Sar(U(b2 * 1108 - b6 * 2676) + P::kRound, P::kShift);
    const uint32_t e3 = Sar(U(b2 * 2676 + b6 * 1108) + P::kRound, P::kShift);
    const uint32_t o1 = p4 + p6, o4 = p4 - p6, o6 = p5 + p7, o5 = p5 - p7;
    const uint32_t s7 = e8 + e3, s8 = e8 - e3, s3 = e0 + e2, s0 = e0 - e2;
    const uint32_t q2 = Sar(181u * (o4 + o5) + 128, 8);
    const uint32_t q4 = Sar(181u * (o4 - o5) + 128, 8);
    out[0][i] = Store(Sar(s7 + o1, P::kOutShift));
    out[1][i] = Store(Sar(s3 + q2, P::kOutShift));
    out[2][i] = Store(Sar(s0 + q4, P::kOutShift));
    out[3][i] = Store(Sar(s8 + o6, P::kOutShift));
    out[4][i] = Store(Sar(s8 - o6, P::kOutShift));
    out[5][i] = Store(Sar(s0 - q4, P::kOutShift));
    out[6][i] = Store(Sar(s3 - q2, P::kOutShift));
    out[7][i] = Store(Sar(s7 - o1, P::kOutShift));
  }
}

#if defined(QUOR_KERNEL_LEVEL) && QUOR_KERNEL_LEVEL >= 2
// With a 32-bit vector multiply (the builds for x86-64-v2 on), the flow graph
// on eight lanes of generic vectors as written, multiplies and all: v[k]
// holds input k of every lane and receives output k.
typedef int32_t V8i __attribute__((vector_size(32)));
typedef uint32_t V8u __attribute__((vector_size(32)));

// Written without functions that return the 32-byte vectors (a build
// without AVX would pass them differently from one with it).
#define QUOR_WIDEN(x) ((V8u)__builtin_convertvector((x), V8i))
#define QUOR_SAR(x, n) ((V8u)((V8i)(x) >> (n)))
#define QUOR_NARROW(x) __builtin_convertvector((V8i)(x), V8s)
template <class P, bool Upper4Zero = false>
[[gnu::always_inline]] inline void FlowLanes(V8s* v) {
  const V8u zero = {};
  const V8u b0 = QUOR_WIDEN(v[0]), b1 = QUOR_WIDEN(v[1]), b2 = QUOR_WIDEN(v[2]), b3 = QUOR_WIDEN(v[3]);
  const V8u b4 = Upper4Zero ? zero : QUOR_WIDEN(v[4]), b5 = Upper4Zero ? zero : QUOR_WIDEN(v[5]);
  const V8u b6 = Upper4Zero ? zero : QUOR_WIDEN(v[6]), b7 = Upper4Zero ? zero : QUOR_WIDEN(v[7]);

  const V8u a0 = b0 * P::kScale + P::kBias, a1 = b4 * P::kScale;

  V8u t = 565u * (b1 + b7) + P::kRound;
  const V8u p4 = QUOR_SAR(t + 2276u * b1, P::kShift);
  const V8u p5 = QUOR_SAR(t - 3406u * b7, P::kShift);
  t = 2408u * (b5 + b3) + P::kRound;
  const V8u p6 = QUOR_SAR(t - 799u * b5, P::kShift);
  const V8u p7 = QUOR_SAR(t - 4017u * b3, P::kShift);

  const V8u e8 = a0 + a1, e0 = a0 - a1;
  t = 1108u * (b2 + b6) + P::kRound;
  const V8u e2 = QUOR_SAR(t - 3784u * b6, P::kShift);
  const V8u e3 = QUOR_SAR(t + 1568u * b2, P::kShift);
  const V8u o1 = p4 + p6, o4 = p4 - p6, o6 = p5 + p7, o5 = p5 - p7;

  const V8u s7 = e8 + e3, s8 = e8 - e3, s3 = e0 + e2, s0 = e0 - e2;
  const V8u q2 = QUOR_SAR(181u * (o4 + o5) + 128u, 8);
  const V8u q4 = QUOR_SAR(181u * (o4 - o5) + 128u, 8);

  v[0] = QUOR_NARROW(QUOR_SAR(s7 + o1, P::kOutShift));
  v[1] = QUOR_NARROW(QUOR_SAR(s3 + q2, P::kOutShift));
  v[2] = QUOR_NARROW(QUOR_SAR(s0 + q4, P::kOutShift));
  v[3] = QUOR_NARROW(QUOR_SAR(s8 + o6, P::kOutShift));
  v[4] = QUOR_NARROW(QUOR_SAR(s8 - o6, P::kOutShift));
  v[5] = QUOR_NARROW(QUOR_SAR(s0 - q4, P::kOutShift));
  v[6] = QUOR_NARROW(QUOR_SAR(s3 - q2, P::kOutShift));
  v[7] = QUOR_NARROW(QUOR_SAR(s7 - o1, P::kOutShift));
}

#undef QUOR_WIDEN
#undef QUOR_SAR
#undef QUOR_NARROW

// One pass over rows given as lanes, in place.
template <class P, bool Upper4Zero>
[[gnu::always_inline]] inline void Pass(V8s* r) {
  FlowLanes<P, Upper4Zero>(r);
}
#else
// One pass over rows given as lanes, in place, through the widening form.
template <class P, bool Upper4Zero>
[[gnu::always_inline]] inline void Pass(V8s* r) {
  alignas(16) int16_t a[8][8], b[8][8];
  std::memcpy(a, r, sizeof a);
  PassLanes<P, Upper4Zero>(a, b);
  std::memcpy(r, b, sizeof b);
}
#endif

// The 8x8 transpose of eight rows, in three rounds of interleaving.
// The loops over arrays of row vectors are unrolled by request (the build
// stops the compiler's own complete peeling), so that the rows stay in
// registers.
[[gnu::always_inline]] inline void Transpose(V8s* r) {
  V8s a[8], b[8];
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
    a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
  }
#pragma GCC unroll 2
  for (int i = 0; i < 8; i += 4) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      b[i + h] = __builtin_shufflevector(a[i + h], a[i + 2 + h], 0, 1, 8, 9, 2, 3, 10, 11);
      b[i + 2 + h] = __builtin_shufflevector(a[i + h], a[i + 2 + h], 4, 5, 12, 13, 6, 7, 14, 15);
    }
  }
  // b[0]: columns 0, 1 of rows 0..3; b[2]: columns 2, 3; b[1]: 4, 5; b[3]: 6, 7
  // (rows 4..7 likewise in b[4..7]).
  static constexpr int kOrder[4] = {0, 2, 1, 3};
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const int k = kOrder[j];
    r[2 * j] = __builtin_shufflevector(b[k], b[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[2 * j + 1] = __builtin_shufflevector(b[k], b[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Masks of the coefficient positions.
constexpr uint64_t kRow0 = 0xFF;
constexpr uint64_t kUpperRows = 0xFFFFFFFF00000000ull;
constexpr uint64_t kRightColumns = 0xF0F0F0F0F0F0F0F0ull;

// The transform of a block whose non-zero coefficients lie within mask, into
// eight output rows. A block of one row has one value per column, a block of
// one coefficient one value throughout; without coefficients in columns 4..7
// (rows 4..7) the row (column) pass has zero inputs there.
[[gnu::always_inline]] inline void Transform(const int16_t* p, uint64_t mask, V8s* r) {
  if ((mask & ~kRow0) == 0) {
    V8s row;
    if (mask <= 1) {
      const int16_t v = ColumnDc(RowDc(p[0]));
      row = V8s{} + v;
    } else {
      int16_t q[8];
      std::memcpy(q, p, sizeof q);
      Row(q);
      for (int k = 0; k < 8; ++k) q[k] = ColumnDc(q[k]);
      std::memcpy(&row, q, sizeof row);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = row;
    return;
  }
  // The row pass with the rows as lanes (the block transposed), then the
  // column pass with the columns as lanes (the row pass's output transposed
  // back).
  std::memcpy(r, p, 8 * sizeof(V8s));
  Transpose(r);
  if ((mask & kRightColumns) == 0) {
    Pass<RowPass, true>(r);
  } else {
    Pass<RowPass, false>(r);
  }
  Transpose(r);
  if ((mask & kUpperRows) == 0) {
    Pass<ColumnPass, true>(r);
  } else {
    Pass<ColumnPass, false>(r);
  }
}

// Clears the rows of the block that mask names.
void ClearRows(int16_t* p, uint64_t mask) {
  if (mask <= 1) {
    p[0] = 0;
    return;
  }
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r)
    if ((mask >> (8 * r)) & 0xFF) std::memset(p + 8 * r, 0, 8 * sizeof(int16_t));
}

// Clamps the lanes of *v to lo..hi (through a pointer: a target without a
// vector unit passes vectors by value in no standard way).
[[gnu::always_inline]] inline void ClampV(V8s* v, int16_t lo, int16_t hi) {
  const V8s l = V8s{} + lo, h = V8s{} + hi;
  *v = *v < l ? l : *v;
  *v = *v > h ? h : *v;
}
}  // namespace

// The row pass keeps its results as 16-bit values: that is where very large
// coefficient blocks wrap.
void IDCT_Fast(Block16* block) {
  V8s r[8];
  Transform(block->v, ~uint64_t(0), r);
  std::memcpy(block->v, r, sizeof r);
}

void IDCT_Fast_6block(SixBlock16* blocks) {
  for (Block16& b : blocks->b) {
    V8s r[8];
    Transform(b.v, ~uint64_t(0), r);
    std::memcpy(b.v, r, sizeof r);
  }
}

void IDCT_Sparse(Block16* block, uint64_t mask) {
  V8s r[8];
  Transform(block->v, mask, r);
  std::memcpy(block->v, r, sizeof r);
}

void IDCT_PutClear(Block16* block, uint64_t mask, uint8_t* dst, int32_t stride) {
  V8s r[8];
  Transform(block->v, mask, r);
  ClearRows(block->v, mask);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k, dst += stride) {
    ClampV(&r[k], 0, 255);
    const V8b out = __builtin_convertvector(r[k], V8b);
    std::memcpy(dst, &out, sizeof out);
  }
}

// A residual beyond -255..255 takes the sum out of 0..255 as the bound does,
// so the sum of the bounded residual fits 16 bits.
void IDCT_AddClear(Block16* block, uint64_t mask, const uint8_t* pred, uint8_t* dst, int32_t stride) {
  V8s r[8];
  Transform(block->v, mask, r);
  ClearRows(block->v, mask);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k, dst += stride, pred += 8) {
    V8b p;
    std::memcpy(&p, pred, sizeof p);
    ClampV(&r[k], -255, 255);
    V8s sum = __builtin_convertvector(p, V8s) + r[k];
    ClampV(&sum, 0, 255);
    const V8b out = __builtin_convertvector(sum, V8b);
    std::memcpy(dst, &out, sizeof out);
  }
}

const TransformForms* TransformFormsOfThisBuild() {
  static constexpr TransformForms kForms = {&IDCT_Sparse, &IDCT_PutClear, &IDCT_AddClear};
  return &kForms;
}
