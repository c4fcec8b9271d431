#include "encoder/vop_coder_g2.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/header_writer.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "core/vop.h"
#include "encoder/adaptive_quant.h"
#include "core/frame_node.h"
#include "encoder/macroblock_records.h"
#include "encoder/macroblock_stats.h"
#include "encoder/mb_coding_g2.h"
#include "encoder/mb_writer_g2.h"
#include "encoder/motion_search.h"
#include "encoder/pass_settings.h"
#include "kernels/recon_store.h"

namespace {

MotionSearches gSearches;

template <class T>
T* View(const AlignedArray& a) {
  return reinterpret_cast<T*>(a.view);
}

// The width of vop_time_increment that the VOL gives for this resolution.
uint8_t TimeIncrementBits(int32_t timeResolution) {
  return uint8_t(timeResolution > 1 ? Log2(uint32_t(timeResolution - 1)) + 1 : 1);
}

// The VOP clock in frames: anchors move it on, a B-VOP measures its distance
// from the older anchor.
void AdvanceClock(Vop* v, const FrameNode* record) {
  v->vopTime = record->frameNumber;
  if (v->vopType == kVopB) {
    v->trb = uint16_t(v->trd - (v->anchorTime - v->vopTime));
    return;
  }
  v->prevSeconds = v->seconds;
  v->seconds = v->timeResolution > 0 ? v->vopTime / v->timeResolution : 0;
  v->trd = uint16_t(v->vopTime - v->anchorTime);
  v->anchorTime = v->vopTime;
}

// B-VOPs wait behind the anchor being coded when they follow it in coding
// order: they are the next records handed out.
bool BVopsWaitBehind(const RateControlState* rc) {
  return rc->readyNodes.head && rc->readyNodes.head->vopType == kVopB;
}

// Sum of absolute differences of the n x n blocks at column x, row y of
// planes a and b.
int32_t BlockDifference(const Plane* a, const Plane* b, int32_t x, int32_t y, int n) {
  const uint8_t* pa = a->pixels + ptrdiff_t(y) * a->width + x;
  const uint8_t* pb = b->pixels + ptrdiff_t(y) * b->width + x;
  int32_t sum = 0;
  for (int r = 0; r < n; ++r, pa += a->width, pb += b->width)
    for (int i = 0; i < n; ++i) sum += pa[i] > pb[i] ? pa[i] - pb[i] : pb[i] - pa[i];
  return sum;
}

// A B macroblock over a not coded anchor macroblock is skipped: decoders
// show the older anchor's block there, which the not coded P macroblock
// matches. So a P macroblock stays coded (with a zero vector and no
// residual) when a B picture waiting behind the P-VOP differs there from
// the P-VOP's picture by more than a quarter of the quantiser per sample,
// in luma or in either chroma block; else content that moves through the B
// pictures only would be lost. Returns whether any macroblock was kept.
bool KeepMacroBlocksForBVops(ZunikParams* c, MacroBlockRecord* records) {
  Vop* v = c->vop;
  const RateControlState* rc = &c->rateControl;
  bool kept = false;
  int32_t previousQuant = v->quant;  // the quantiser the next coded macroblock is coded against
  for (uint32_t row = 0, k = 0; row < v->mbRows; ++row) {
    for (uint32_t column = 0; column < v->mbCols; ++column, ++k) {
      MacroBlockRecord& r = records[k];
      if (r.mode & kMbCoded) {
        previousQuant = r.quant;
        continue;
      }
      const int32_t x = int32_t(16 + 16 * column), y = int32_t(16 + 16 * row);
      const int32_t q = previousQuant;
      bool differs = false;
      for (const FrameNode* b = rc->readyNodes.head; b && b->vopType == kVopB && !differs; b = b->newer) {
        differs = BlockDifference(b->picture[0], v->source[0], x, y, 16) > 64 * q ||
                  BlockDifference(b->picture[1], v->source[1], x / 2, y / 2, 8) > 16 * q ||
                  BlockDifference(b->picture[2], v->source[2], x / 2, y / 2, 8) > 16 * q;
      }
      if (!differs) continue;
      r.mode = MacroBlockMode((r.mode & ~(kMbBlockMask | kMbFourVectors)) | kMbCoded);
      r.quant = uint8_t(q);
      kept = true;
    }
  }
  return kept;
}

struct PlaneSet {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

// Motion, prediction, transform and quantisation of every macroblock. The
// VOP becomes not coded when a P-VOP has nothing to code.
void CodeMacroBlocks(ZunikParams* c, FrameNode* record, OptionFlags flags) {
  Vop* v = c->vop;
  RateControlState* rc = &c->rateControl;
  auto* records = View<MacroBlockRecord>(rc->mbModes);
  const auto* anchors = View<const MacroBlockRecord>(rc->anchorModes);
  auto* fwd = View<MotionVector>(rc->forwardVectors);
  const auto* bwd = View<const MotionVector>(rc->backwardVectors);
  const auto* anchorVectors = View<const MotionVector>(rc->anchorVectors);
  auto* motion = View<MotionRecord>(rc->mbMotion);

  if ((flags & kOptionAdaptiveQuant) && rc->rcMode != kRcFirstPass && v->vopType != kVopB) {
    const int32_t q = v->quant ? v->quant : 1;
    AdaptiveQuantizeH263FullFrame_G2(&v->quant, q, std::min(2 * q, 31),
                                     reinterpret_cast<const MacroBlockStats*>(record->mbStats), records,
                                     v->mbCount, v->alignedWidth, v->alignedHeight, rc);
  }

  switch (v->vopType) {
    case kVopI:
      std::memset(fwd, 0, 4 * sizeof(MotionVector) * size_t(v->mbCount));
      std::memset(motion, 0, sizeof(MotionRecord) * size_t(v->mbCount));
      rc->fcodeRatio = kNoFCodeRatio;
      v->rounding = 0;
      rc->frameCost = rc->intraCost;
      break;
    case kVopB:
      rc->frameCost = (gSearches.bVop ? gSearches.bVop : &MotionFullFrame_BVOP)(v, rc);
      break;
    default:
      rc->frameCost = (gSearches.pVop ? gSearches.pVop : &MotionFullFrame_PMV)(
          v, v->refOld[0], v->source[0], v->alignedWidth, v->alignedHeight, v->rounding, records, anchorVectors, fwd,
          motion, flags);
      break;
  }

  const McTableGroup group = LoadMcTableGroup(gHooks, 2 * c->quarterSample + v->rounding);
  const int32_t strideY = int32_t(v->source[0]->width), strideC = int32_t(v->source[1]->width);
  const int32_t maxX = int32_t(v->alignedWidth) + 16, maxY = int32_t(v->alignedHeight) + 16;
  auto* residual = View<SixBlock16>(rc->mbResidual);
  auto* prediction = View<SixBlock8>(rc->mbPrediction);
  const bool bVop = v->vopType == kVopB;
  for (uint32_t row = 0, k = 0; row < v->mbRows; ++row) {
    for (uint32_t column = 0; column < v->mbCols; ++column, ++k) {
      // A B macroblock over a not coded anchor macroblock is not coded at all.
      if (bVop && !(anchors[k].mode & kMbCoded)) continue;
      Predict_MacroBlock_G2(v, records[k].mode, anchors[k].mode, fwd + 4 * k, bwd + 4 * k, anchorVectors + 4 * k,
                            &residual[k], &prediction[k], &group, int32_t(16 + 16 * column),
                            int32_t(16 + 16 * row), maxX, maxY, v->refOld[0]->pixels, v->refOld[1]->pixels,
                            v->refOld[2]->pixels, v->source[0]->pixels, v->source[1]->pixels,
                            v->source[2]->pixels, strideY, strideC, 16 * strideY, 8 * strideY, v->rounding,
                            c->quarterSample);
    }
  }

  UpdatePassSettings(c);

  int32_t coded = 0;
  DCT_Quant_DeQuant_IDCT_FullFrame_G2(v->vopType, fwd, v->mbCount, records, residual, View<SixBlock16>(rc->mbLevels),
                                      View<SixBlock16>(rc->mbRecon), flags, c->intraMatrixTable,
                                      c->interMatrixTable, &coded, c->prefs.keyInterval == 0 ? 1 : 0, 0);
  if (!bVop && BVopsWaitBehind(rc) && KeepMacroBlocksForBVops(c, records)) coded = 1;
  if (!coded && !bVop) v->vopType = kVopNotCoded;
}

// The reconstruction of an anchor into the Vop's current planes.
void Reconstruct(ZunikParams* c) {
  Vop* v = c->vop;
  RateControlState* rc = &c->rateControl;
  const auto* records = View<const MacroBlockRecord>(rc->mbModes);
  const auto* prediction = View<const SixBlock8>(rc->mbPrediction);
  const auto* recon = View<const SixBlock16>(rc->mbRecon);
  const int32_t strideY = int32_t(v->current[0]->width), strideC = int32_t(v->current[1]->width);
  const auto intraStore = Hook<BlitSet6BlockFn>(kHook_BlitSet6Block_SSSSSS);
  for (uint32_t row = 0, k = 0; row < v->mbRows; ++row) {
    uint8_t* dstY = v->current[0]->pixels + ptrdiff_t(16 + 16 * row) * strideY + 16;
    uint8_t* dstU = v->current[1]->pixels + ptrdiff_t(8 + 8 * row) * strideC + 8;
    uint8_t* dstV = v->current[2]->pixels + ptrdiff_t(8 + 8 * row) * strideC + 8;
    for (uint32_t column = 0; column < v->mbCols; ++column, ++k, dstY += 16, dstU += 8, dstV += 8) {
      const MacroBlockMode mode = records[k].mode;
      if (mode & kMbIntra) {
        intraStore(dstY, dstU, dstV, strideY, strideC, &recon[k], nullptr);
      } else {
        const auto store = HookAs<BlitSet6Block8Fn>(gHooks[kHookTable_BlitSet6Block8Copy + (mode & kMbBlockMask)]);
        store(dstY, dstU, dstV, strideY, strideC, &prediction[k], &recon[k]);
      }
    }
  }
}

}  // namespace

MotionSearches VopCoder_SetSearches(MotionSearches searches) {
  const MotionSearches previous = gSearches;
  gSearches = searches;
  return previous;
}

void SetHardCodedMBSettings_G2(ZunikParams* c) {
  Vop* v = c->vop;
  RateControlState* rc = &c->rateControl;
  auto* records = View<MacroBlockRecord>(rc->mbModes);
  const auto* anchors = View<const MacroBlockRecord>(rc->anchorModes);
  auto* fwd = View<MotionVector>(rc->forwardVectors);
  auto* bwd = View<MotionVector>(rc->backwardVectors);
  const uint8_t q = v->quant;
  for (uint32_t i = 0; i < v->mbCount; ++i) {
    MacroBlockRecord& r = records[i];
    r.quant = q;
    switch (v->vopType) {
      case kVopI:
        r.mode = kMbIntra | kMbCoded | kMbBlockMask;
        break;
      case kVopB: {
        const MacroBlockMode m = anchors[i].mode;
        if (m & kMbCoded) {
          r.mode = MacroBlockMode((m & ~kMbIntra) | kMbDirect | kMbBlockMask);
          std::memset(fwd + 4 * size_t(i), 0, 4 * sizeof(MotionVector));
          std::memset(bwd + 4 * size_t(i), 0, 4 * sizeof(MotionVector));
        } else {
          r.mode = m;
        }
        break;
      }
      default:
        r.mode = kMbCoded | kMbBlockMask;
        break;
    }
  }
}

int32_t Vop_WriteVOPHeader_G2(Vop* v, BitStream* bs, ZunikParams* c) {
  const uint32_t start = bs->bitPos;
  Vop_WriteSTARTCODE(v, bs);
  Vop_WriteCODINGTYPE(v, bs);
  Vop_WriteTIMEBASE(v, bs);
  BitStream_WriteBits(bs, 1, 1);  // marker
  Vop_WriteTIMEINCREMENT(v, bs, c->timeIncrementBits);
  BitStream_WriteBits(bs, 1, 1);  // marker
  if (v->vopType == kVopNotCoded) {
    BitStream_WriteBits(bs, 0, 1);  // vop_coded
    return int32_t(bs->bitPos - start);
  }
  BitStream_WriteBits(bs, 1, 1);
  if (v->vopType == kVopP) Vop_WriteROUNDING(v, bs);
  Vop_WriteDCVLCTHR(v, bs);
  Vop_WriteQP(v, bs);
  if (v->vopType != kVopI) Vop_WriteFCODE(bs, v->fcodeForward);
  if (v->vopType == kVopB) Vop_WriteFCODE(bs, v->fcodeBackward);
  return int32_t(bs->bitPos - start);
}

CoreStatus CompressFrame_G2(ZunikParams* c, BitStream* w, FrameNode* record) {
  Vop* v = c->vop;
  RateControlState* rc = &c->rateControl;
  const uint32_t start = w->bitPos;
  const OptionFlags given = rc->rcFlags;
  const OptionFlags flags = RateControl_VopFlags(rc->rcMode, given);
  rc->rcFlags = flags;
  c->quarterSample = (flags & kOptionQuarterPel) ? 1 : 0;
  // The increment goes in the VOL's width from the first VOP on, whether or
  // not a header block has been written yet.
  c->timeIncrementBits = TimeIncrementBits(v->timeResolution);
  rc->mvdSquares = 0;
  rc->mvdCount = 0;
  const uint8_t fcodeBetweenVops = v->fcodeForward;
  v->quant = uint8_t(std::clamp<int32_t>(v->quant, 1, 31));

  SetHardCodedMBSettings_G2(c);
  AdvanceClock(v, record);
  if (v->vopType != kVopNotCoded) CodeMacroBlocks(c, record, flags);

  if (v->vopType == kVopI) {
    if (!(flags & kOptionNoVolHeader) || rc->headerBlockDue) WriteBits_VOSH(w, c);
  } else {
    BitStream_WriteAlignBits(w);
  }

  const bool allNotCoded =
      v->vopType == kVopNotCoded && (!(flags & kOptionCodedSkips) || BVopsWaitBehind(rc));
  if (allNotCoded) v->vopType = kVopP;
  Vop_WriteVOPHeader_G2(v, w, c);
  if (v->vopType == kVopNotCoded) {
    c->textureBits = 0;
    c->macroblockBits = 0;
  } else {
    const int32_t m = WriteBitstreamFullFrame_G2(w, v, rc, allNotCoded ? 1 : 0);
    rc->mbOverheadBits = m - rc->mbTextureBits;
    c->textureBits = rc->mbTextureBits;
    c->macroblockBits = rc->mbOverheadBits;
  }
  if (allNotCoded) v->vopType = kVopNotCoded;

  BitStream_WriteAlignBitsForStartCode(w);
  c->totalBits = int32_t(w->bitPos - start);
  rc->vopBits = c->totalBits;
  BitStream_Flush(w);

  if (v->vopType == kVopI || v->vopType == kVopP || v->vopType == kVopS) {
    if (c->prefs.keyInterval != 0) Reconstruct(c);
  } else if (v->vopType == kVopNotCoded) {
    for (int i = 0; i < 3; ++i) std::swap(v->current[i], v->refOld[i]);
  }

  v->fcodeForward = fcodeBetweenVops;
  rc->rcFlags |= given & ~flags;
  return w->overflow ? kCoreCodingError : kCoreOK;
}
