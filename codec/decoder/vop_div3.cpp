#include "decoder/vop_div3.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/divide.h"
#include "core/hooks.h"
#include "core/macroblock.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/transform.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "kernels/mc_kernels.h"
#include "kernels/recon_store.h"

namespace {

constexpr int32_t kDcEscape = 119;
constexpr int16_t kNoDcPredictor = 1024;

// 0 -> 0, 10 -> 1, 11 -> 2.
int32_t Read012(BitStream* bs) {
  if (!BitStream_ReadBits(bs, 1)) return 0;
  return 1 + int32_t(BitStream_ReadBits(bs, 1));
}

// The vector component wrap: the format codes differences modulo 64 half
// samples, but not exactly, so that -63..63 all remain reachable.
int32_t WrapComponent(int32_t v) {
  if (v <= -64) return v + 64;
  if (v > 63) return v - 64;
  return v;
}

// One coefficient event of a block; false at an invalid code or a nested
// escape, which end the block quietly.
struct Event {
  int32_t run, level, last;
};

bool ReadEvent(const RunLevelTable& rl, BitStream* bs, int32_t runOffset, Event* ev) {
  int32_t e = VlcTable_Decode(&rl.vlc, bs);
  if (e < 0) return false;
  auto inner = [&]() {
    e = VlcTable_Decode(&rl.vlc, bs);
    return e >= 0 && e != rl.count;
  };
  auto signedLevel = [bs](int32_t level) { return BitStream_ReadBits(bs, 1) ? -level : level; };
  if (e != rl.count) {
    ev->last = e >= rl.lastStart;
    ev->run = rl.runs[e];
    ev->level = signedLevel(rl.levels[e]);
  } else if (BitStream_ReadBits(bs, 1)) {
    // The level lies beyond the largest one coded for this run.
    if (!inner()) return false;
    ev->last = e >= rl.lastStart;
    ev->run = rl.runs[e];
    ev->level = signedLevel(rl.levels[e] + rl.maxLevel[ev->last][ev->run]);
  } else if (BitStream_ReadBits(bs, 1)) {
    // The run lies beyond the longest one coded for this level.
    if (!inner()) return false;
    ev->last = e >= rl.lastStart;
    ev->run = rl.runs[e] + rl.maxRun[ev->last][rl.levels[e]] + runOffset;
    ev->level = signedLevel(rl.levels[e]);
  } else {
    ev->last = int32_t(BitStream_ReadBits(bs, 1));
    ev->run = int32_t(BitStream_ReadBits(bs, 6));
    ev->level = int8_t(BitStream_ReadBits(bs, 8));
  }
  return true;
}

// An escaped event from the window w at the escape code, as ReadEvent reads
// it; false (nothing consumed) for another code than the escape or an inner
// code that is no event, which ReadEvent then takes.
inline bool ReadEscape(const RunLevelTable& rl, CoeffCode e, uint64_t w, int32_t runOffset, uint32_t* p, Event* ev) {
  if ((e.info >> kCoeffKindShift) != kCoeffEscape) return false;
  const int32_t length = e.info & kCoeffBitsMask;
  w <<= length;
  if ((w >> 62) == 0) {
    // last (1), run (6), level (8, two's complement).
    ev->last = int32_t(w >> 61) & 1;
    ev->run = int32_t(w >> 55) & 63;
    ev->level = int8_t(uint8_t(w >> 47));
    *p += uint32_t(length) + 2 + 1 + 6 + 8;
    return true;
  }
  const int32_t mode = (w >> 63) ? 1 : 2;
  const uint64_t inner = w << mode;
  CoeffCode f = rl.packed[inner >> (64 - kCoeffRootBits)];
  if ((f.info >> kCoeffKindShift) == kCoeffLink) f = rl.packed[f.level + ((inner << kCoeffRootBits) >> (64 - f.run))];
  if ((f.info >> kCoeffKindShift) != kCoeffEvent) return false;
  ev->last = f.info & kCoeffLastFlag ? 1 : 0;
  const int32_t magnitude = f.level < 0 ? -f.level : f.level;
  if (mode == 1) {
    const int32_t m = magnitude + rl.maxLevel[ev->last][f.run];
    ev->level = f.level < 0 ? -m : m;
    ev->run = f.run;
  } else {
    ev->level = f.level;
    ev->run = f.run + rl.maxRun[ev->last][magnitude] + runOffset;
  }
  *p += uint32_t(length + mode + (f.info & kCoeffBitsMask));
  return true;
}

// The bits a block's events can take at most: 65 events (the 65th is beyond
// position 63) of at most 26 bits (an escape of nine), and the 64-bit window
// of the last one.
constexpr uint32_t kBlockBits = 65 * 26 + 64;

// Places the block's events along scan from position k on, until the last
// one, each reconstructed as an inter level when h263Qp is not 0 and its
// position added to *placed; an invalid code or a position beyond 63 keeps
// what was placed. Each event is one lookup in the packed table, with one
// bounds test for the block; escapes and invalid codes take ReadEvent, with
// the same result. The reader must hold kBlockBits from its position.
void ReadCoefficientsInside(const RunLevelTable& rl, BitStream* bs, const uint8_t* scan, int32_t k, int32_t runOffset,
                            Block16* block, int32_t h263Qp, uint64_t* placedOut) {
  uint64_t placed = 0;
  const uint8_t* const data = bs->buffer;
  const CoeffCode* const table = rl.packed;
  int16_t* const v = block->v;
  // The stream from p in a register, `avail` bits of it the data's: an event
  // shifts it on, and it is loaded again when fewer bits are left than an
  // escape needs.
  uint32_t p = bs->bitPos;
  uint64_t cache = 0;
  uint32_t avail = 0;
  const int32_t step = 2 * h263Qp, odd = (h263Qp - 1) | 1;
  for (;;) {
    if (avail < 32) {
      cache = BitStream_Load64(data + (p >> 3)) << (p & 7);
      avail = 64 - (p & 7);
    }
    const CoeffCode e = LookUpCoeffCode(table, cache);
    if ((e.info >> kCoeffKindShift) == kCoeffEvent) {
      const uint32_t bits = e.info & kCoeffBitsMask;
      p += bits;
      cache <<= bits;
      avail -= bits;
      k += e.run;
      if (k > 63) break;
      const int32_t raster = scan[k];
      // A code's level is 1..kCoeffMaxLevel in magnitude: the H.263 form
      // needs no saturation.
      const int32_t sign = e.level >> 31;
      v[raster] = h263Qp ? int16_t(e.level * step + ((sign ^ odd) - sign)) : e.level;
      placed |= uint64_t(1) << raster;
      ++k;
      if (e.info & kCoeffLastFlag) break;
      continue;
    }
    Event ev;
    if (!ReadEscape(rl, e, cache, runOffset, &p, &ev)) {
      bs->bitPos = p;
      const bool read = ReadEvent(rl, bs, runOffset, &ev);
      p = bs->bitPos;
      if (!read) break;
    }
    avail = 0;
    k += ev.run;
    if (k > 63) break;
    const int32_t raster = scan[k];
    v[raster] = h263Qp ? H263Reconstruct(ev.level, h263Qp) : int16_t(ev.level);
    placed |= uint64_t(1) << raster;
    ++k;
    if (ev.last) break;
  }
  bs->bitPos = p;
  *placedOut = placed;
}

// The same for any reader: near the end of the data, on a zero-padded copy of
// what is left, which reads as the bounded reader does.
void ReadCoefficients(const RunLevelTable& rl, BitStream* bs, const uint8_t* scan, int32_t k, int32_t runOffset,
                      Block16* block, int32_t h263Qp = 0, uint64_t* mask = nullptr) {
  uint64_t placed;
  if (uint64_t(bs->bitPos) + kBlockBits <= bs->bitLength) {
    ReadCoefficientsInside(rl, bs, scan, k, runOffset, block, h263Qp, &placed);
  } else {
    BitStreamTail<kBlockBits / 8 + 1> tail(bs);
    ReadCoefficientsInside(rl, &tail.reader, scan, k, runOffset, block, h263Qp, &placed);
    tail.Finish(bs);
  }
  if (mask) *mask |= placed;
}

// The blocks of the fast road (see Div3Picture::fast), zero between
// macroblocks, with where each block's coefficients may be non-zero.
struct FastBlocks {
  alignas(16) SixBlock16 blocks;
  alignas(16) SixBlock8 pred;
  uint64_t mask[6];
};

struct Div3Picture {
  Vop* vop;
  ZunikParams* ctx;
  Div3PictureState* state;
  int32_t q;
  int32_t scaler[2];  // luma, chroma
  // A neighbour's stored DC value rounds to its level as (stored + s / 2) / s.
  TruncatingDivider scalerDivider[2];
  McFetch16Fn fetch[4];  // by (x half << 1) | y half
  int16_t* dcRow;
  int32_t dcStride;
  MotionVector* vectors;  // entry -1 .. mbCols
  // While the 16-bit fetches and stores, the transform, the block fill and
  // the dequantisers hold their portable kernels, macroblocks take the road
  // of the MPEG-4 decoder: 8-bit predictions through the 8-bit getters, inter
  // levels reconstructed as they are read, each block transformed into the
  // picture as it is stored.
  bool fast;
  McFetchFn fetch8[4];
  FastBlocks* fastBlocks;
};

// The portable kernels the fast road stands in for.
bool FastRoadPortable() {
  constexpr int kSlots[] = {kHook_GetPlaneBlock16EvenEvenRound, kHook_GetPlaneBlock16EvenOddRound0,
                            kHook_GetPlaneBlock16OddEvenRound0, kHook_GetPlaneBlock16OddOddRound0,
                            kHook_GetPlaneBlock16EvenOddRound1, kHook_GetPlaneBlock16OddEvenRound1,
                            kHook_GetPlaneBlock16OddOddRound1,  kHook_BlitSetBlock,
                            kHook_BlitSet1BlockAdd,             kHook_IDCT_Fast,
                            kHook_BlockFill0,                   kHook_DeQuantizer_InPlace_H263_Inter,
                            kHook_DeQuantizer_InPlace_H263_Intra};
  for (int slot : kSlots)
    if (!HookHoldsPortable(slot)) return false;
  return true;
}

// The prediction of one inter or skipped macroblock. The reference's border
// is 16 luma and 8 chroma samples, and a vector may reach up to 31.5
// samples beyond the picture: positions are clamped into the border, where
// every sample repeats the picture's edge, and the half sample is dropped at
// the far limit, where the interpolation's second sample would lie outside.
// fetch holds the getters by parity ((hx << 1) | hy); at(b) is where block b
// goes.
template <class Fetch, class BlockAt>
void PredictWith(const Div3Picture& p, int32_t mbx, int32_t mby, MotionVector mv, const Fetch* fetch, BlockAt at) {
  const Vop* vop = p.vop;
  auto place = [](int32_t pos, int32_t limit, int32_t* half) {
    if (pos >= limit) {
      *half = 0;
      return limit;
    }
    return std::max(pos, 0);
  };
  {
    const Plane* y = vop->refOld[0];
    int32_t hx = mv.x & 1, hy = mv.y & 1;
    const int32_t x = place(16 * mbx + 16 + (mv.x >> 1), 16 * int32_t(vop->mbCols) + 16, &hx);
    const int32_t yy = place(16 * mby + 16 + (mv.y >> 1), 16 * int32_t(vop->mbRows) + 16, &hy);
    const int32_t stride = int32_t(y->width);
    const uint8_t* src = y->pixels + ptrdiff_t(yy) * stride + x;
    const Fetch luma = fetch[(hx << 1) | hy];
    for (int32_t b = 0; b < 4; ++b) luma(src + 8 * (b & 1) + ptrdiff_t(8 * (b >> 1)) * stride, at(b), stride);
  }
  int32_t hx = (mv.x & 3) != 0, hy = (mv.y & 3) != 0;
  const int32_t x = place(8 * mbx + 8 + (mv.x >> 2), 8 * int32_t(vop->mbCols) + 8, &hx);
  const int32_t yy = place(8 * mby + 8 + (mv.y >> 2), 8 * int32_t(vop->mbRows) + 8, &hy);
  const Fetch chroma = fetch[(hx << 1) | hy];
  for (int32_t c = 1; c <= 2; ++c) {
    const Plane* plane = vop->refOld[c];
    const int32_t stride = int32_t(plane->width);
    chroma(plane->pixels + ptrdiff_t(yy) * stride + x, at(3 + c), stride);
  }
}

void PredictMacroBlock(const Div3Picture& p, int32_t mbx, int32_t mby, MotionVector mv, Block16 (&pred)[6]) {
  PredictWith(p, mbx, mby, mv, p.fetch, [&pred](int32_t b) { return &pred[b]; });
}

// The same prediction in 8 bits through the 8-bit getters, whose samples are
// those of the 16-bit ones.
void PredictMacroBlock8(const Div3Picture& p, int32_t mbx, int32_t mby, MotionVector mv, SixBlock8* pred) {
  PredictWith(p, mbx, mby, mv, p.fetch8, [pred](int32_t b) { return pred->b[b].v; });
}

// Asks the memory system early for the reference's luma samples of
// macroblock (mbx, mby), the next one, where its prediction most often reads.
// Inlined: a call of a function whose only effect is a prefetch is dropped
// as having none.
[[gnu::always_inline]] inline void PrefetchReference(const Vop* vop, int32_t mbx, int32_t mby) {
  const Plane* luma = vop->refOld[0];
  if (!luma) return;
  const int32_t stride = int32_t(luma->width);
  const uint8_t* y = luma->pixels + ptrdiff_t(16 * mby + 16) * stride + 16 * mbx + 16;
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) __builtin_prefetch(y + ptrdiff_t(r) * stride);
}

// The coded-block flag of a luma block of an I-picture: the coded bit is
// relative to a prediction from the flags to the left, above-left and above.
uint8_t PredictCodedFlag(uint8_t* buffer, int32_t stride, int32_t bx, int32_t by, uint8_t bit) {
  uint8_t* at = buffer + ptrdiff_t(by + 1) * stride + (bx + 1);
  const uint8_t left = at[-1], aboveLeft = at[-1 - stride], above = at[-stride];
  const uint8_t flag = bit ^ (aboveLeft == above ? left : above);
  *at = flag;
  return flag;
}

// Decodes macroblock (mbx, mby); false at an invalid macroblock or vector
// code, or when the chunk ends inside it.
bool DecodeMacroBlock(const Div3Picture& p, BitStream* bs, int32_t mbx, int32_t mby) {
  Vop* vop = p.vop;
  Div3PictureState& st = *p.state;
  uint8_t coded[6] = {};
  bool intra = false, acPred = false, skipped = false;
  MotionVector mv = {0, 0};

  if (vop->vopType == kVopI) {
    const int32_t code = VlcTable_Decode(&mb_intra_vlc, bs);
    if (code < 0) return false;
    const int32_t stride = 2 * int32_t(vop->mbCols) + 2;
    for (int32_t i = 0; i < 6; ++i) {
      const uint8_t bit = uint8_t((code >> (5 - i)) & 1);
      coded[i] = i < 4 ? PredictCodedFlag(p.ctx->div3Buffer, stride, 2 * mbx + (i & 1), 2 * mby + (i >> 1), bit)
                       : bit;
    }
    intra = true;
    acPred = BitStream_ReadBits(bs, 1);
  } else if (st.useSkipCode && BitStream_ReadBits(bs, 1)) {
    skipped = true;
  } else {
    const int32_t code = VlcTable_Decode(&mb_non_intra_vlc, bs);
    if (code < 0) return false;
    for (int32_t i = 0; i < 6; ++i) coded[i] = uint8_t((code >> (5 - i)) & 1);
    intra = !(code & 0x40);
    if (intra) {
      acPred = BitStream_ReadBits(bs, 1);
    } else {
      const MotionVector* v = p.vectors;
      MotionVector pred;
      if (st.sliceStart)
        pred = v[mbx - 1];
      else
        MacroBlock_PredictMV_DIV3(&pred, v[mbx - 1].x, v[mbx - 1].y, v[mbx].x, v[mbx].y, v[mbx + 1].x,
                                  v[mbx + 1].y, mby > 0);
      const MVTable& table = mv_tables[st.mvTableIndex];
      const int32_t sym = VlcTable_Decode(&table.vlc, bs);
      if (sym < 0) return false;
      int32_t dx, dy;
      if (sym == table.count) {
        dx = int32_t(BitStream_ReadBits(bs, 6));
        dy = int32_t(BitStream_ReadBits(bs, 6));
      } else {
        dx = table.x[sym];
        dy = table.y[sym];
      }
      mv.x = int16_t(WrapComponent(pred.x + dx - 32));
      mv.y = int16_t(WrapComponent(pred.y + dy - 32));
    }
  }
  p.vectors[mbx] = mv;

  int16_t* dc = p.dcRow + ptrdiff_t(mby) * p.dcStride + 6 * mbx;
  Block16 slotBlocks[6];
  Block16* const blocks = p.fast ? p.fastBlocks->blocks.b : slotBlocks;
  uint64_t* const masks = p.fast ? p.fastBlocks->mask : nullptr;
  const auto fill0 = Hook<BlockFill0Fn>(kHook_BlockFill0);
  const auto idct = Hook<InverseDctFn>(kHook_IDCT_Fast);
  if (skipped) {
    std::fill_n(dc, 6, kNoDcPredictor);
  } else {
    for (int32_t b = 0; b < 6; ++b) {
      Block16* block = &blocks[b];
      if (!p.fast) fill0(block);
      if (!intra) {
        dc[b] = kNoDcPredictor;
        if (!coded[b]) continue;
        if (p.fast) {
          masks[b] = 0;
          ReadCoefficients(rl_table[3 + st.rlTableIndex], bs, DeZZTable, 0, 1, block, p.q, &masks[b]);
          continue;
        }
        ReadCoefficients(rl_table[3 + st.rlTableIndex], bs, DeZZTable, 0, 1, block);
        Hook<DeQuantizerInPlaceInterFn>(kHook_DeQuantizer_InPlace_H263_Inter)(block, p.q, nullptr);
        idct(block);
        continue;
      }
      const int32_t s = p.scaler[b < 4 ? 0 : 1];
      const TruncatingDivider& bys = p.scalerDivider[b < 4 ? 0 : 1];
      const int32_t differential = BitStream_ReadIntraDC_DIV3(vop, bs, b);
      const int32_t left = bys.Divide(dc[vop->dcLeft[b]] + s / 2),
                    aboveLeft = bys.Divide(dc[vop->dcTopLeft[b]] + s / 2), above = bys.Divide(dc[vop->dcTop[b]] + s / 2);
      const bool fromLeft = std::abs(aboveLeft - above) < std::abs(left - aboveLeft);
      const int32_t direction = fromLeft ? 2 : 1;
      const int16_t level = int16_t(differential + (fromLeft ? left : above));
      dc[b] = int16_t(level * s);
      block->v[0] = level;
      uint64_t mask = 1;
      if (coded[b]) {
        const uint8_t* scan = !acPred ? DeZZTable : fromLeft ? DeZZAltVertTable : DeZZAltHorizTable;
        const RunLevelTable& rl = b < 4 ? rl_table[st.rlTableIndex] : rl_table[3 + st.rlChromaTableIndex];
        ReadCoefficients(rl, bs, scan, 1, 0, block, 0, &mask);
      }
      int16_t* aboveRow = vop->acTopFor[b] + 8 * mbx;
      if (acPred) {
        Block_ApplyACPred_DIV3(b, direction, block, p.q, vop->acQuantRow[mbx - 1], vop->acQuantRow[mbx], aboveRow,
                               vop->acLeftFor[b]);
        mask |= 0x01010101010101FFull;  // row 0 or column 0
      }
      int16_t* topStore = vop->acTopRows[b] + 8 * mbx;
      int16_t* leftStore = vop->acLeftRows[b];
      for (int32_t k = 1; k < 8; ++k) {
        topStore[k] = block->v[k];
        leftStore[k] = block->v[8 * k];
      }
      Hook<DeQuantizerInPlaceIntraFn>(kHook_DeQuantizer_InPlace_H263_Intra)(block, p.q, b, p.scaler[0],
                                                                            p.scaler[1], nullptr);
      if (p.fast) {
        masks[b] = mask;
      } else {
        idct(block);
      }
    }
  }

  // A macroblock whose bits run past the end of the chunk is not stored.
  if (bs->overrun) return false;

  Plane* const* cur = vop->current;
  const int32_t strideY = int32_t(cur[0]->width), strideC = int32_t(cur[1]->width);
  uint8_t* dst[6];
  uint8_t* y = cur[0]->origin + ptrdiff_t(16 * mby) * strideY + 16 * mbx;
#pragma GCC unroll 4
  for (int32_t b = 0; b < 4; ++b) dst[b] = y + 8 * (b & 1) + ptrdiff_t(8 * (b >> 1)) * strideY;
  dst[4] = cur[1]->origin + ptrdiff_t(8 * mby) * strideC + 8 * mbx;
  dst[5] = cur[2]->origin + ptrdiff_t(8 * mby) * strideC + 8 * mbx;
  if (p.fast) {
    FastBlocks& f = *p.fastBlocks;
    if (intra) {
      for (int32_t b = 0; b < 6; ++b) gTransformForms->putClear(&f.blocks.b[b], f.mask[b], dst[b], b < 4 ? strideY : strideC);
      vop->acQuantRow[mbx] = uint8_t(p.q);
      return true;
    }
    vop->acQuantRow[mbx] = 0;
    PredictMacroBlock8(p, mbx, mby, mv, &f.pred);
    for (int32_t b = 0; b < 6; ++b) {
      const int32_t stride = b < 4 ? strideY : strideC;
      const uint8_t* pred = f.pred.b[b].v;
      if (coded[b] && !skipped) {
        gTransformForms->addClear(&f.blocks.b[b], f.mask[b], pred, dst[b], stride);
      } else {
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) std::memcpy(dst[b] + ptrdiff_t(r) * stride, pred + 8 * r, 8);
      }
    }
    return true;
  }
  const auto set = Hook<BlitSetBlockFn>(kHook_BlitSetBlock);
  if (intra) {
    for (int32_t b = 0; b < 6; ++b) set(dst[b], b < 4 ? strideY : strideC, &blocks[b]);
    vop->acQuantRow[mbx] = uint8_t(p.q);
    return true;
  }
  vop->acQuantRow[mbx] = 0;
  Block16 pred[6];
  PredictMacroBlock(p, mbx, mby, mv, pred);
  const auto add = Hook<BlitSet1BlockAddFn>(kHook_BlitSet1BlockAdd);
  for (int32_t b = 0; b < 6; ++b) {
    const int32_t stride = b < 4 ? strideY : strideC;
    if (coded[b] && !skipped)
      add(dst[b], stride, &pred[b], &blocks[b]);
    else
      set(dst[b], stride, &pred[b]);
  }
  return true;
}

}  // namespace

int32_t ReadVopHeaderDIV3(ZunikParams* ctx, BitStream* bs) {
  Vop* vop = ctx->vop;
  Vop_Reset(vop);
  if (BitStream_BitsLeft(bs) == 0) {
    vop->vopType = kVopNotCoded;
    return 0;
  }
  // The fields go to a copy first, so that a header cut off by the end of the
  // chunk changes nothing but the picture type.
  BitStream r = *bs;
  Div3PictureState st = ctx->div3Picture;
  const VopType type = VopType(BitStream_ReadBits(&r, 2)) + 1;
  if (type != kVopI && type != kVopP) return -1;
  const int32_t q = int32_t(BitStream_ReadBits(&r, 5));
  if (q == 0) return -1;  // a chunk of one byte or more always holds the first seven bits
  if (q <= 4) {
    st.dcScaleLuma = st.dcScaleChroma = 8;
  } else {
    st.dcScaleLuma = q <= 8 ? 2 * q : q + 8;
    st.dcScaleChroma = (q + 13) >> 1;
  }
  uint8_t rounding;
  if (type == kVopI) {
    const int32_t slices = int32_t(BitStream_ReadBits(&r, 5)) - 22;
    if (slices <= 0 && !r.overrun) {
      vop->vopType = type;
      vop->quant = uint8_t(q);
      return -1;
    }
    if (slices > 0) st.sliceHeight = int32_t(vop->mbRows) / slices;
    st.rlChromaTableIndex = Read012(&r);
    st.rlTableIndex = Read012(&r);
    st.dcTableIndex = int32_t(BitStream_ReadBits(&r, 1));
    rounding = 1;
  } else {
    st.useSkipCode = int32_t(BitStream_ReadBits(&r, 1));
    st.rlTableIndex = st.rlChromaTableIndex = Read012(&r);
    st.dcTableIndex = int32_t(BitStream_ReadBits(&r, 1));
    st.mvTableIndex = int32_t(BitStream_ReadBits(&r, 1));
    // Rounding alternates between P-pictures only when the last I-picture
    // asked for it.
    rounding = st.flipFlopRounding ? uint8_t(vop->rounding ^ 1) : 0;
  }
  if (r.overrun) {
    vop->vopType = kVopNotCoded;
    return 0;
  }
  *bs = r;
  ctx->div3Picture = st;
  vop->vopType = type;
  vop->quant = uint8_t(q);
  vop->rounding = rounding;
  return 0;
}

int32_t BitStream_ReadIntraDC_DIV3(Vop* vop, BitStream* bs, int32_t block) {
  const int32_t set = vop->owner->div3Picture.dcTableIndex;
  int32_t level = VlcTable_Decode(block < 4 ? &dc_lum_vlc[set] : &dc_chroma_vlc_DIV3[set], bs);
  if (level == kDcEscape) {
    level = int32_t(BitStream_ReadBits(bs, 8));
  } else if (level == 0) {
    return 0;
  }
  // An invalid code (-1) takes its sign bit like any magnitude: -1 or +1.
  return BitStream_ReadBits(bs, 1) ? -level : level;
}

int32_t DecodeVOP_DIV3(Vop* vop, BitStream* bs) {
  ZunikParams* ctx = vop->owner;
  Div3PictureState* st = &ctx->div3Picture;
  for (int32_t c = 0; c < 3; ++c) vop->refOld[c] = vop->refNew[c];

  if (vop->vopType == kVopNotCoded) {
    for (int32_t c = 0; c < 3; ++c) CopyPlane(vop->refOld[c], vop->current[c]);
    vop->quant = uint8_t(ctx->lastQuant);
    for (int32_t c = 0; c < 3; ++c) vop->refNew[c] = vop->current[c];
    return 0;
  }

  Div3Picture p{};
  p.vop = vop;
  p.ctx = ctx;
  p.state = st;
  p.q = vop->quant;
  p.scaler[0] = st->dcScaleLuma;
  p.scaler[1] = st->dcScaleChroma;
  for (int32_t i = 0; i < 2; ++i) p.scalerDivider[i] = TruncatingDivider(std::max(p.scaler[i], 1));
  static constexpr int kFetch[2][4] = {
      {kHook_GetPlaneBlock16EvenEvenRound, kHook_GetPlaneBlock16EvenOddRound0, kHook_GetPlaneBlock16OddEvenRound0,
       kHook_GetPlaneBlock16OddOddRound0},
      {kHook_GetPlaneBlock16EvenEvenRound, kHook_GetPlaneBlock16EvenOddRound1, kHook_GetPlaneBlock16OddEvenRound1,
       kHook_GetPlaneBlock16OddOddRound1},
  };
  for (int32_t i = 0; i < 4; ++i) p.fetch[i] = Hook<McFetch16Fn>(kFetch[vop->rounding ? 1 : 0][i]);
  static constexpr int kFetch8[2][4] = {
      {kHook_GetPlaneBlock8EvenEvenRound, kHook_GetPlaneBlock8EvenOddRound0, kHook_GetPlaneBlock8OddEvenRound0,
       kHook_GetPlaneBlock8OddOddRound0},
      {kHook_GetPlaneBlock8EvenEvenRound, kHook_GetPlaneBlock8EvenOddRound1, kHook_GetPlaneBlock8OddEvenRound1,
       kHook_GetPlaneBlock8OddOddRound1},
  };
  for (int32_t i = 0; i < 4; ++i) p.fetch8[i] = Hook<McFetchFn>(kFetch8[vop->rounding ? 1 : 0][i]);
  FastBlocks fastBlocks{};
  p.fast = FastRoadPortable();
  p.fastBlocks = &fastBlocks;
  // The grid holds signed DC values; it is declared unsigned for the MPEG-4 decoder's sake.
  p.dcRow = reinterpret_cast<int16_t*>(vop->dcRow);
  p.dcStride = vop->dcStride;
  p.vectors = vop->mvRow + 1;

  const int32_t cols = int32_t(vop->mbCols), rows = int32_t(vop->mbRows);
  p.vectors[-1] = p.vectors[cols] = MotionVector{0, 0};
  std::memset(vop->acQuantRow, 0, size_t(cols));

  for (int32_t mby = 0; mby < rows; ++mby) {
    st->sliceStart = st->sliceHeight > 0 && mby % st->sliceHeight == 0;
    if (st->sliceStart) {
      // A slice predicts nothing from the rows above it.
      std::fill_n(p.dcRow + ptrdiff_t(mby - 1) * p.dcStride - 6, p.dcStride, kNoDcPredictor);
      std::memset(vop->acTopStore, 0, sizeof(int16_t) * 48 * size_t(cols));
    }
    for (int32_t mbx = 0; mbx < cols; ++mbx) {
      if (vop->vopType == kVopP && mbx + 1 < cols) PrefetchReference(vop, mbx + 1, mby);
      // Data that ends before the picture does is a failure, not a run of
      // macroblocks made of zero bits.
      if (!DecodeMacroBlock(p, bs, mbx, mby)) return -1;
    }
  }

  ctx->lastQuant = vop->quant;
  for (int32_t c = 0; c < 3; ++c) vop->refNew[c] = vop->current[c];
  if (vop->vopType == kVopI) {
    if (BitStream_BitsLeft(bs) > 16) {
      st->frameRateCode = int32_t(BitStream_ReadBits(bs, 5));
      st->bitRate = int32_t(BitStream_ReadBits(bs, 11));
      st->flipFlopRounding = int32_t(BitStream_ReadBits(bs, 1));
    } else {
      st->bitRate = st->flipFlopRounding = 0;
    }
  }
  return 0;
}
