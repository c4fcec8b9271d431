// Sums of absolute differences for the motion search. Each kernel sums the
// whole block with a fixed sequence of vector operations: |a - b| per byte as
// max - min, four 32-bit partial sums per line, one sum across at the end.
// The bound is not read, so the result is the exact sum even where the
// portable kernel would have stopped early; both then exceed the bound.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include "vector/altivec_util.h"

namespace {

using av::S32;
using av::U32;
using av::U8;

inline U32 AddAbsDiff(U8 a, U8 b, U32 acc) { return vec_sum4s(vec_sub(vec_max(a, b), vec_min(a, b)), acc); }

inline int32_t Total(U32 acc) { return av::Last(vec_sums((S32)acc, vec_splat_s32(0))); }

// Data-stream control word: blocks of `vectors` 16-byte lines, `rows` of
// them, `stride` bytes apart.
constexpr int StreamControl(int vectors, int rows, int stride) {
  return vectors << 24 | rows << 16 | (stride & 0xFFFF);
}

// Selects the 8 bytes at offset o of one line and the 8 at offset o of the
// next: {o..o+7, 16+o..16+o+7} from vec_lvsl's {o..o+15}.
inline U8 PairSelector(const uint8_t* p) {
  const U8 highHalf = {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8};
  return vec_add(vec_lvsl(0, p), highHalf);
}

}  // namespace

extern "C" int32_t Block8Compare_8x8_AV(const Block8* a, const Block8* b, int32_t /*bound*/) {
  const uint8_t* pa = a->v;
  const uint8_t* pb = b->v;
  vec_dst(pa, StreamControl(4, 1, 0), 0);
  vec_dst(pb, StreamControl(4, 1, 0), 1);
  U32 acc = vec_splat_u32(0);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) acc = AddAbsDiff(vec_ld(16 * k, pa), vec_ld(16 * k, pb), acc);
  vec_dss(0);
  vec_dss(1);
  return Total(acc);
}

extern "C" int32_t Block8Compare_16x16_AV(const uint8_t* a, const uint8_t* b, int32_t /*bound*/) {
  vec_dst(a, StreamControl(16, 1, 0), 0);
  vec_dst(b, StreamControl(16, 1, 0), 1);
  U32 acc = vec_splat_u32(0);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) acc = AddAbsDiff(vec_ld(16 * k, a), vec_ld(16 * k, b), acc);
  vec_dss(0);
  vec_dss(1);
  return Total(acc);
}

extern "C" int32_t PlaneCompare_16x16_AV(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t /*bound*/) {
  vec_dst(a, StreamControl(2, 16, stride), 0);
  vec_dst(b, StreamControl(1, 16, stride), 1);
  // One selector serves every row: the stride keeps a's offset in its line.
  // vec_ld(15, a) is a's own line when a is aligned, so no row reads a line
  // it does not need.
  const U8 realign = vec_lvsl(0, a);
  U32 acc = vec_splat_u32(0);
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) {
    const U8 row = vec_perm(vec_ld(0, a), vec_ld(15, a), realign);
    acc = AddAbsDiff(row, vec_ld(0, b), acc);
    a += stride;
    b += stride;
  }
  vec_dss(0);
  vec_dss(1);
  return Total(acc);
}

extern "C" int32_t PlaneCompare_8x8_AV(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t /*bound*/) {
  vec_dst(a, StreamControl(2, 8, stride), 0);
  vec_dst(b, StreamControl(1, 8, stride), 1);
  // Two 8-byte rows per vector: rows 2k and 2k + 1 side by side.
  const U8 pairB = PairSelector(b);
  U32 acc = vec_splat_u32(0);
  if (!(reinterpret_cast<uintptr_t>(a) & 8)) {
    // Each row of a lies inside one line.
    const U8 pairA = PairSelector(a);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const U8 rowsA = vec_perm(vec_ld(0, a), vec_ld(stride, a), pairA);
      const U8 rowsB = vec_perm(vec_ld(0, b), vec_ld(stride, b), pairB);
      acc = AddAbsDiff(rowsA, rowsB, acc);
      a += 2 * stride;
      b += 2 * stride;
    }
  } else {
    // A row of a may straddle two lines: realign each row first (from the
    // lines of its first and last byte), then pair the realigned rows.
    const U8 realign = vec_lvsl(0, a);
    const U8 firstHalves = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const U8 upper = vec_perm(vec_ld(0, a), vec_ld(7, a), realign);
      const U8 lower = vec_perm(vec_ld(stride, a), vec_ld(stride + 7, a), realign);
      const U8 rowsB = vec_perm(vec_ld(0, b), vec_ld(stride, b), pairB);
      acc = AddAbsDiff(vec_perm(upper, lower, firstHalves), rowsB, acc);
      a += 2 * stride;
      b += 2 * stride;
    }
  }
  vec_dss(0);
  vec_dss(1);
  return Total(acc);
}

#endif
