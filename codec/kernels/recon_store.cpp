#include "kernels/recon_store.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/hook_registry.h"

namespace {

// Equal to IClampTable inside its range -2048..2047 and still right outside
// it, which an unbounded residual can reach; no table read is needed.
inline uint8_t ClampSample(int32_t v) { return uint8_t(std::min(std::max(v, 0), 255)); }

// One 8x8 block from a prediction of samples P (uint8_t or int16_t). Without a
// residual an 8-bit prediction is a plain row copy; a 16-bit one is clamped.
// The residual pointer is touched only when Add, so S blocks may pass null.
template <bool Add, class P>
inline void StoreBlock(uint8_t* dst, int32_t stride, const P* pred, const int16_t* resid) {
  for (int r = 0; r < 8; ++r) {
    if constexpr (!Add && std::is_same_v<P, uint8_t>) {
      std::memcpy(dst, pred, 8);
    } else {
      // Through a local row, which cannot alias the inputs, so that the loop
      // vectorizes without run-time overlap tests.
      uint8_t run[8];
      for (int c = 0; c < 8; ++c) {
        int32_t v = pred[c];
        if constexpr (Add) v += resid[c];
        run[c] = ClampSample(v);
      }
      std::memcpy(dst, run, sizeof run);
    }
    dst += stride;
    pred += 8;
    if constexpr (Add) resid += 8;
  }
}

// A 16x8 area: the left block at dst, the right at dst + 8, row by row.
template <bool AddL, bool AddR, class P>
inline void StorePair(uint8_t* dst, int32_t stride, const P* predL, const int16_t* residL,
                      const P* predR, const int16_t* residR) {
  if constexpr (!AddL && !AddR && std::is_same_v<P, uint8_t>) {
    for (int r = 0; r < 8; ++r, dst += stride, predL += 8, predR += 8) {
      std::memcpy(dst, predL, 8);
      std::memcpy(dst + 8, predR, 8);
    }
  } else {
    StoreBlock<AddL>(dst, stride, predL, residL);
    StoreBlock<AddR>(dst + 8, stride, predR, residR);
  }
}

template <bool Add>
inline const int16_t* ResidOf(const SixBlock16* resid, int block) {
  if constexpr (Add) return resid->b[block].v;
  return nullptr;
}

template <class Six>
inline auto PredOf(const Six* pred, int block) {
  return pred->b[block].v;
}

// The six-block store of one residual mask: three independent steps (upper
// luma half, lower luma half, chroma), each fixed by the mask at compile time
// so that the store tests nothing at run time.
template <unsigned M, class Six>
void Store6(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC,
            const Six* pred, const SixBlock16* resid) {
  constexpr bool a0 = M & 1, a1 = M & 2, a2 = M & 4, a3 = M & 8, a4 = M & 16, a5 = M & 32;
  StorePair<a0, a1>(dstY, strideY, PredOf(pred, 0), ResidOf<a0>(resid, 0), PredOf(pred, 1),
                    ResidOf<a1>(resid, 1));
  StorePair<a2, a3>(dstY + ptrdiff_t(8) * strideY, strideY, PredOf(pred, 2), ResidOf<a2>(resid, 2),
                    PredOf(pred, 3), ResidOf<a3>(resid, 3));
  StoreBlock<a4>(dstCb, strideC, PredOf(pred, 4), ResidOf<a4>(resid, 4));
  StoreBlock<a5>(dstCr, strideC, PredOf(pred, 5), ResidOf<a5>(resid, 5));
}

template <unsigned M>
void Store6Block8(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC,
                  const SixBlock8* pred, const SixBlock16* resid) {
  Store6<M>(dstY, dstCb, dstCr, strideY, strideC, pred, resid);
}

template <unsigned M>
void Store6Block16(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC,
                   const SixBlock16* pred, const SixBlock16* resid) {
  Store6<M>(dstY, dstCb, dstCr, strideY, strideC, pred, resid);
}

// The named members are the table entries themselves, so a vector twin is
// compared with exactly the kernel its slot held.
template <unsigned M>
constexpr BlitSet6Block8Fn Entry8() {
  if constexpr (M == 0) return &BlitSet6Block8_SSSSSS;
  else if constexpr (M == 63) return &BlitSet6Block8_AAAAAA;
  else return &Store6Block8<M>;
}

template <unsigned M>
constexpr BlitSet6BlockFn Entry16() {
  if constexpr (M == 0) return &BlitSet6Block_SSSSSS;
  else return &Store6Block16<M>;
}

template <unsigned... M>
constexpr std::array<BlitSet6Block8Fn, 64> MakeTable8(std::integer_sequence<unsigned, M...>) {
  return {Entry8<M>()...};
}
template <unsigned... M>
constexpr std::array<BlitSet6BlockFn, 64> MakeTable16(std::integer_sequence<unsigned, M...>) {
  return {Entry16<M>()...};
}

constexpr auto kStores8 = MakeTable8(std::make_integer_sequence<unsigned, 64>());
constexpr auto kStores16 = MakeTable16(std::make_integer_sequence<unsigned, 64>());

}  // namespace


void BlitSetBlock(uint8_t* dst, int32_t stride, const Block16* pred) {
  StoreBlock<false>(dst, stride, pred->v, nullptr);
}

void BlitSet1BlockSet(uint8_t* dst, int32_t stride, const Block16* pred) {
  StoreBlock<false>(dst, stride, pred->v, nullptr);
}

void BlitSet1BlockAdd(uint8_t* dst, int32_t stride, const Block16* pred, const Block16* resid) {
  StoreBlock<true>(dst, stride, pred->v, resid->v);
}

void BlitSet2Block(uint8_t* dst, int32_t stride, const Block16* left, const Block16* right) {
  StorePair<false, false>(dst, stride, left->v, nullptr, right->v, nullptr);
}

void BlitSetBlockSetSet(uint8_t* dst, int32_t stride, const Block16* predL, const Block16*,
                        const Block16* predR, const Block16*) {
  StorePair<false, false>(dst, stride, predL->v, nullptr, predR->v, nullptr);
}

void BlitSetBlockSetAdd(uint8_t* dst, int32_t stride, const Block16* predL, const Block16*,
                        const Block16* predR, const Block16* residR) {
  StorePair<false, true>(dst, stride, predL->v, nullptr, predR->v, residR->v);
}

void BlitSetBlockAddSet(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                        const Block16* predR, const Block16*) {
  StorePair<true, false>(dst, stride, predL->v, residL->v, predR->v, nullptr);
}

void BlitSetBlockAddAdd(uint8_t* dst, int32_t stride, const Block16* predL, const Block16* residL,
                        const Block16* predR, const Block16* residR) {
  StorePair<true, true>(dst, stride, predL->v, residL->v, predR->v, residR->v);
}

void BlitSet6Block_SSSSSS(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                          int32_t strideC, const SixBlock16* pred, const SixBlock16* resid) {
  Store6<0>(dstY, dstCb, dstCr, strideY, strideC, pred, resid);
}

void BlitSet6Block8_SSSSSS(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                           int32_t strideC, const SixBlock8* pred, const SixBlock16* resid) {
  Store6<0>(dstY, dstCb, dstCr, strideY, strideC, pred, resid);
}

void BlitSet6Block8_AAAAAA(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY,
                           int32_t strideC, const SixBlock8* pred, const SixBlock16* resid) {
  Store6<63>(dstY, dstCb, dstCr, strideY, strideC, pred, resid);
}

void BlitSet1Block8_A(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid) {
  StoreBlock<true>(dst, stride, pred->v, resid->v);
}

void BlitSet2Block8_AA(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid) {
  StorePair<true, true>(dst, stride, pred[0].v, resid[0].v, pred[1].v, resid[1].v);
}

void BlitSet2Block8_AS(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid) {
  StorePair<true, false>(dst, stride, pred[0].v, resid[0].v, pred[1].v, nullptr);
}

void BlitSet2Block8_SA(uint8_t* dst, int32_t stride, const Block8* pred, const Block16* resid) {
  StorePair<false, true>(dst, stride, pred[0].v, nullptr, pred[1].v, resid[1].v);
}

void BlitSetUVBlock8_AA(uint8_t* dstCb, uint8_t* dstCr, int32_t strideC, const Block8* pred,
                        const Block16* resid) {
  StoreBlock<true>(dstCb, strideC, pred[0].v, resid[0].v);
  StoreBlock<true>(dstCr, strideC, pred[1].v, resid[1].v);
}

void Blit_Set6Block8_SWITCH(uint32_t mask, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                            int32_t strideY, const SixBlock8* pred, const SixBlock16* resid) {
  // The same stores as the residual-mask table, taken directly rather than
  // through gHooks so that this twin stays portable whatever is installed.
  kStores8[mask & 63](dstY, dstCb, dstCr, strideY, strideY >> 1, pred, resid);
}


void StoreHooks_Recon(HookEntry* t) {
  SetHook(t, kHook_BlitSetBlock, &BlitSetBlock);
  SetHook(t, kHook_BlitSet1BlockSet, &BlitSet1BlockSet);
  SetHook(t, kHook_BlitSet1BlockAdd, &BlitSet1BlockAdd);
  SetHook(t, kHook_BlitSet2Block, &BlitSet2Block);
  SetHook(t, kHook_BlitSetBlockSetSet, &BlitSetBlockSetSet);
  SetHook(t, kHook_BlitSetBlockSetAdd, &BlitSetBlockSetAdd);
  SetHook(t, kHook_BlitSetBlockAddSet, &BlitSetBlockAddSet);
  SetHook(t, kHook_BlitSetBlockAddAdd, &BlitSetBlockAddAdd);
  for (int m = 0; m < 64; ++m) {
    SetHook(t, kHook_BlitSet6Block_SSSSSS + m, kStores16[m]);
    SetHook(t, kHook_BlitSet6Block8_SSSSSS + m, kStores8[m]);
  }
}
