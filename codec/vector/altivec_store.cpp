// Reconstruction stores: prediction, plus residual where a block has one,
// clamped to 0..255 and written into a plane.
//
// Sums use the saturating 16-bit add: saturating to -32768..32767 and then
// clamping to 0..255 gives the clamp of the full-width sum for every pair of
// 16-bit operands, where a wrapping add would turn 30000 + 10000 into 0. The
// saturating pack of signed lanes to bytes is the clamp.
//
// A 16-wide row (a luma row of a macroblock, or of a left and a right block)
// is one aligned 16-byte store. An 8-wide row shares its 16-byte line with 8
// bytes of a neighbouring block: the line is loaded, the row's half replaced
// and the line stored back, so that no byte outside the blocks changes. A
// whole-line store would be cheaper, but its 8 filler bytes would stay in the
// picture wherever no later store covers them, as when a VOP ends early on an
// invalid code.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include <cstddef>
#include <utility>

#include "core/transform.h"
#include "vector/altivec_util.h"

namespace {

using av::U8;
typedef __vector signed short S16;

// vec_perm selectors that put the 8 bytes at half h (0, 8) of the second
// operand into half o of the first one, which keeps its other half: entry
// 2 * (o / 8) + h / 8.
alignas(16) const uint8_t kMergeSelect[4][16] = {
    {16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15},
    {24, 25, 26, 27, 28, 29, 30, 31, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23},
    {0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27, 28, 29, 30, 31},
};

// The selector for an 8-byte row at `row` (8-byte aligned) taken from half
// `half` of a packed vector. Rows stride bytes apart alternate halves of
// their lines when the stride is 8 more than a multiple of 16, so rows of
// one parity share a selector.
inline U8 MergeSelector(const uint8_t* row, int half) {
  const int index = int(reinterpret_cast<uintptr_t>(row) >> 2 & 2) + (half >> 3);
  return vec_ld(16 * index, &kMergeSelect[0][0]);
}

// The row's 8 bytes into its line; the line's other 8 bytes are stored back
// as they were read.
inline void MergeRow(uint8_t* row, U8 packed, U8 selector) {
  vec_st(vec_perm(vec_ld(0, row), packed, selector), 0, row);
}

// Rows 2k and 2k + 1 of a prediction block as 16-bit lanes: two vectors of
// a Block16, or the halves of one line of a Block8 widened with zeros.
inline void PredictionRows(const int16_t* block, int k, S16& r0, S16& r1) {
  r0 = vec_ld(32 * k, block);
  r1 = vec_ld(32 * k + 16, block);
}
inline void PredictionRows(const uint8_t* block, int k, S16& r0, S16& r1) {
  const U8 zero = vec_splat_u8(0);
  const U8 line = vec_ld(16 * k, block);
  r0 = (S16)vec_mergeh(zero, line);
  r1 = (S16)vec_mergel(zero, line);
}

// The values of rows 2k and 2k + 1 of a block: the prediction (Set), or the
// prediction plus the residual (Add). A Set block never touches its residual,
// which may then be null.
template <bool Add, class P>
inline void BlockRows(const P* pred, const int16_t* resid, int k, S16& r0, S16& r1) {
  PredictionRows(pred, k, r0, r1);
  if constexpr (Add) {
    r0 = vec_adds(r0, vec_ld(32 * k, resid));
    r1 = vec_adds(r1, vec_ld(32 * k + 16, resid));
  }
}

// A 16x8 area, dst 16-byte aligned and stride a multiple of 16: the left
// block in bytes 0..7 of each row, the right one in bytes 8..15.
template <bool AddL, bool AddR, class P>
inline void StorePair(uint8_t* dst, int32_t stride, const P* predL, const int16_t* residL, const P* predR,
                      const int16_t* residR) {
  const ptrdiff_t s = stride;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    S16 l0, l1, r0, r1;
    BlockRows<AddL>(predL, residL, k, l0, l1);
    BlockRows<AddR>(predR, residR, k, r0, r1);
    vec_st(vec_packsu(l0, r0), 0, dst + 2 * k * s);
    vec_st(vec_packsu(l1, r1), 0, dst + (2 * k + 1) * s);
  }
}

// Cb and Cr, 8x8 each: row r of both packed into one vector, then each half
// merged into its own line, Cb row 0, Cr row 0, Cb row 1 and so on. Each
// line is loaded after the rows before it are stored, so rows that share a
// line (a stride of 8) still keep each other's bytes.
template <bool AddCb, bool AddCr, class P>
inline void StoreChroma(uint8_t* dstCb, uint8_t* dstCr, int32_t stride, const P* predCb, const int16_t* residCb,
                        const P* predCr, const int16_t* residCr) {
  const ptrdiff_t s = stride;
  const U8 cbEven = MergeSelector(dstCb, 0), cbOdd = MergeSelector(dstCb + s, 0);
  const U8 crEven = MergeSelector(dstCr, 8), crOdd = MergeSelector(dstCr + s, 8);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    S16 b0, b1, r0, r1;
    BlockRows<AddCb>(predCb, residCb, k, b0, b1);
    BlockRows<AddCr>(predCr, residCr, k, r0, r1);
    const U8 even = vec_packsu(b0, r0), odd = vec_packsu(b1, r1);
    MergeRow(dstCb + 2 * k * s, even, cbEven);
    MergeRow(dstCr + 2 * k * s, even, crEven);
    MergeRow(dstCb + (2 * k + 1) * s, odd, cbOdd);
    MergeRow(dstCr + (2 * k + 1) * s, odd, crOdd);
  }
}

template <bool Add>
inline const int16_t* ResidualOf(const SixBlock16* resid, int block) {
  if constexpr (Add) return resid->b[block].v;
  return nullptr;
}

// The upper and lower luma halves and the chroma of one macroblock, each
// fixed by its letters (bit i of M: block i adds its residual).
template <unsigned M>
struct Letters {
  static constexpr bool a0 = M & 1, a1 = M & 2, a2 = M & 4, a3 = M & 8, a4 = M & 16, a5 = M & 32;
};

template <unsigned M, class Six>
inline void UpperLuma(uint8_t* dstY, int32_t strideY, const Six* pred, const SixBlock16* resid) {
  using L = Letters<M>;
  StorePair<L::a0, L::a1>(dstY, strideY, pred->b[0].v, ResidualOf<L::a0>(resid, 0), pred->b[1].v,
                          ResidualOf<L::a1>(resid, 1));
}
template <unsigned M, class Six>
inline void LowerLuma(uint8_t* dstY, int32_t strideY, const Six* pred, const SixBlock16* resid) {
  using L = Letters<M>;
  StorePair<L::a2, L::a3>(dstY + ptrdiff_t(8) * strideY, strideY, pred->b[2].v, ResidualOf<L::a2>(resid, 2),
                          pred->b[3].v, ResidualOf<L::a3>(resid, 3));
}
template <unsigned M, class Six>
inline void Chroma(uint8_t* dstCb, uint8_t* dstCr, int32_t strideC, const Six* pred, const SixBlock16* resid) {
  using L = Letters<M>;
  StoreChroma<L::a4, L::a5>(dstCb, dstCr, strideC, pred->b[4].v, ResidualOf<L::a4>(resid, 4), pred->b[5].v,
                            ResidualOf<L::a5>(resid, 5));
}

template <unsigned M, class Six>
inline void Store6(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC,
                   const Six* pred, const SixBlock16* resid) {
  UpperLuma<M>(dstY, strideY, pred, resid);
  LowerLuma<M>(dstY, strideY, pred, resid);
  Chroma<M>(dstCb, dstCr, strideC, pred, resid);
}

// The mask-selected 8-bit store, in three steps (upper luma, lower luma,
// chroma), each chosen by its two bits of the mask from four straight-line
// forms: form i of a step is that step of the store whose two bits are i.
typedef void (*LumaHalfFn)(uint8_t* dstY, int32_t strideY, const SixBlock8* pred, const SixBlock16* resid);
typedef void (*ChromaFn)(uint8_t* dstCb, uint8_t* dstCr, int32_t strideC, const SixBlock8* pred,
                         const SixBlock16* resid);

template <unsigned... I>
constexpr auto MakeSwitchSteps(std::integer_sequence<unsigned, I...>) {
  struct Steps {
    LumaHalfFn upper[4], lower[4];
    ChromaFn chroma[4];
  };
  return Steps{{&UpperLuma<I, SixBlock8>...}, {&LowerLuma<I << 2, SixBlock8>...}, {&Chroma<I << 4, SixBlock8>...}};
}
constexpr auto kSwitchSteps = MakeSwitchSteps(std::make_integer_sequence<unsigned, 4>());

}  // namespace

// The 64 six-block stores from a 16-bit prediction, named by their letters:
// letter i from the left is block i, A sets bit i of the mask. The names are
// spelt out letter by letter, each level adding one letter and its bit.
#define QUOR_SIX_MEMBER(word, mask)                                                                        \
  extern "C" void BlitSet6Block_##word##_AV(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, \
                                            int32_t strideC, const SixBlock16* pred, const SixBlock16* resid) { \
    Store6<(mask)>(dstY, dstCb, dstCr, strideY, strideC, pred, resid);                                    \
  }
#define QUOR_SIX_LETTER6(w, m) QUOR_SIX_MEMBER(w##S, m) QUOR_SIX_MEMBER(w##A, m + 32)
#define QUOR_SIX_LETTER5(w, m) QUOR_SIX_LETTER6(w##S, m) QUOR_SIX_LETTER6(w##A, m + 16)
#define QUOR_SIX_LETTER4(w, m) QUOR_SIX_LETTER5(w##S, m) QUOR_SIX_LETTER5(w##A, m + 8)
#define QUOR_SIX_LETTER3(w, m) QUOR_SIX_LETTER4(w##S, m) QUOR_SIX_LETTER4(w##A, m + 4)
#define QUOR_SIX_LETTER2(w, m) QUOR_SIX_LETTER3(w##S, m) QUOR_SIX_LETTER3(w##A, m + 2)
QUOR_SIX_LETTER2(S, 0)
QUOR_SIX_LETTER2(A, 1)
#undef QUOR_SIX_MEMBER

namespace {
// The same members by mask, for Init_AV6Block_Array.
constexpr auto kMembers = [] {
  struct Members {
    BlitSet6BlockFn fn[64];
  } t{};
#define QUOR_SIX_MEMBER(word, mask) t.fn[mask] = &BlitSet6Block_##word##_AV;
  QUOR_SIX_LETTER2(S, 0)
  QUOR_SIX_LETTER2(A, 1)
#undef QUOR_SIX_MEMBER
  return t;
}();
#undef QUOR_SIX_LETTER2
#undef QUOR_SIX_LETTER3
#undef QUOR_SIX_LETTER4
#undef QUOR_SIX_LETTER5
#undef QUOR_SIX_LETTER6
}  // namespace

extern "C" {

BlitSet6BlockFn Blit6BlockFuncs_AV[64];

// The table's second copy of the six-block stores first, then every member
// over it: no entry keeps a copied store.
void Init_AV6Block_Array(HookEntry* table) {
  for (int m = 0; m < 64; ++m) Blit6BlockFuncs_AV[m] = HookAs<BlitSet6BlockFn>(table[kHookTable_BlitSet6BlockCopy + m]);
  for (int m = 0; m < 64; ++m) Blit6BlockFuncs_AV[m] = kMembers.fn[m];
}

void BlitSetBlock_AV(uint8_t* dst, int32_t stride, const Block16* pred) {
  const ptrdiff_t s = stride;
  // Rows 2k and 2k + 1 are packed together: the even row from the first
  // half, the odd one from the second.
  const U8 even = MergeSelector(dst, 0), odd = MergeSelector(dst + s, 8);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    S16 r0, r1;
    PredictionRows(pred->v, k, r0, r1);
    const U8 packed = vec_packsu(r0, r1);
    MergeRow(dst + 2 * k * s, packed, even);
    MergeRow(dst + (2 * k + 1) * s, packed, odd);
  }
}

void BlitSet2Block_AV(uint8_t* dst, int32_t stride, const Block16* left, const Block16* right) {
  StorePair<false, false>(dst, stride, left->v, nullptr, right->v, nullptr);
}

void BlitSetBlockSetSet_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16*, const Block16* predR,
                           const Block16*) {
  StorePair<false, false>(dst, stride, predL->v, nullptr, predR->v, nullptr);
}

void BlitSetBlockSetAdd_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16*, const Block16* predR,
                           const Block16* residR) {
  StorePair<false, true>(dst, stride, predL->v, nullptr, predR->v, residR->v);
}

void BlitSetBlockAddSet_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                           const Block16* predR, const Block16*) {
  StorePair<true, false>(dst, stride, predL->v, residL->v, predR->v, nullptr);
}

void BlitSetBlockAddAdd_AV(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                           const Block16* predR, const Block16* residR) {
  StorePair<true, true>(dst, stride, predL->v, residL->v, predR->v, residR->v);
}

void BlitSet6Block8_AAAAAA_AV(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC,
                              const SixBlock8* pred, const SixBlock16* resid) {
  Store6<63>(dstY, dstCb, dstCr, strideY, strideC, pred, resid);
}

void Blit_Set6Block8_SWITCH_AV(uint32_t mask, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                               const SixBlock8* pred, const SixBlock16* resid) {
  kSwitchSteps.upper[mask & 3](dstY, strideY, pred, resid);
  kSwitchSteps.lower[mask >> 2 & 3](dstY, strideY, pred, resid);
  kSwitchSteps.chroma[mask >> 4 & 3](dstCb, dstCr, strideY >> 1, pred, resid);
}

// The inverse transform is IDCT_Fast itself, run in place on the blocks that
// are stored from their coefficients, so that the pixels are the ones the
// transform and the portable store give together.
void IDCT_Set6Block8_SWITCH_AV(uint32_t mask, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                               const SixBlock8* pred, SixBlock16* coefficients) {
  for (int b = 0; b < 6; ++b)
    if (mask >> b & 1) IDCT_Fast(&coefficients->b[b]);
  Blit_Set6Block8_SWITCH_AV(mask, dstY, dstCb, dstCr, strideY, pred, coefficients);
}

void IDCT_Set6Block16_AV(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, SixBlock16* coefficients) {
  for (Block16& b : coefficients->b) IDCT_Fast(&b);
  Store6<0>(dstY, dstCb, dstCr, strideY, strideY >> 1, coefficients, nullptr);
}

}  // extern "C"

#endif
