/*
 * Turns the macroblocks of a VOP into quantised levels and, when asked, a reconstructed residual.
 * Predict_MacroBlock_G2 leaves source samples (intra) or source minus prediction in the residual
 * blocks; DCT_Quant_DeQuant_IDCT_FullFrame_G2 then takes each macroblock through
 * TransformMacroBlock and DecideCoded and stores the final mode and quantiser in its record. The
 * mode word carries the state between these steps. DCTFullFrame_G2 can do the forward transform
 * beforehand, in place; the later pass must then be told through alreadyTransformed, or the blocks
 * are transformed twice.
 */
#include "encoder/mb_coding_g2.h"

#include <algorithm>

#include "core/block.h"
#include "core/plane.h"
#include "core/transform.h"
#include "core/vop.h"
#include "encoder/macroblock_records.h"
#include "kernels/mc_kernels.h"
#include "kernels/motion_comp.h"

namespace {

bool IsZero(MotionVector v) { return v.x == 0 && v.y == 0; }

// The table set decides whether the result replaces what pred holds or is averaged with it, so a
// two-way prediction is two calls on the same pred.
void Compensate(const MotionVector* mv, bool four, const uint8_t* const* ref, const McTableSet* set,
                SixBlock8* pred, int32_t x, int32_t y, int32_t maxX, int32_t maxY, int32_t strideY,
                int32_t rowStep8, int32_t strideC, int32_t quarterSample, const Vop* v, int32_t rounding) {
  MotionCompensate_4block(MotionVectorWord(mv[0]), MotionVectorWord(mv[1]), MotionVectorWord(mv[2]),
                          MotionVectorWord(mv[3]), x, y, maxX, maxY, ref[0], ref[1], ref[2], strideY,
                          rowStep8, strideC, set, pred, four ? 1 : 0, quarterSample, 0, 0, 0, 1, v->owner,
                          rounding);
}

}  // namespace

// The H.263 kernels are paired with null matrices; the matrix arguments matter only under
// kOptionMpegQuant.
QuantKernels QuantKernelsFor(OptionFlags flags, const MpegMatrixTable* intraMatrix,
                             const MpegMatrixTable* interMatrix) {
  if (flags & kOptionMpegQuant) {
    return {Hook<QuantizerIntraFn>(kHook_Quantizer_MPEG_Intra), Hook<QuantizerInterFn>(kHook_Quantizer_MPEG_Inter),
            Hook<DeQuantizerCopyIntraFn>(kHook_DeQuantizer_Copy_MPEG_Intra),
            Hook<DeQuantizerCopyInterFn>(kHook_DeQuantizer_Copy_MPEG_Inter), intraMatrix, interMatrix};
  }
  return {Hook<QuantizerIntraFn>(kHook_Quantizer_H263_Intra), Hook<QuantizerInterFn>(kHook_Quantizer_H263_Inter),
          Hook<DeQuantizerCopyIntraFn>(kHook_DeQuantizer_Copy_H263_Intra),
          Hook<DeQuantizerCopyInterFn>(kHook_DeQuantizer_Copy_H263_Inter), nullptr, nullptr};
}

// Returns the mode with its block bits settled. Intra rebuilds all six bits from the quantiser's
// results. Inter can only clear bits: a block whose bit is clear on entry is skipped, and its
// levels and recon keep their old contents.
MacroBlockMode TransformMacroBlock(MacroBlockMode mode, int32_t q, SixBlock16* residual,
                                   SixBlock16* levels, SixBlock16* recon, const QuantKernels& k,
                                   TransformSteps steps) {
  const auto fdct = Hook<ForwardDctFn>(kHook_fdctdaan);
  const auto idct = Hook<InverseDctFn>(kHook_IDCT_Fast);
  if (mode & kMbIntra) {
    const int32_t sY = int32_t(Quantizer_DCScalerY(uint32_t(q))), sC = int32_t(Quantizer_DCScalerUV(uint32_t(q)));
    mode &= MacroBlockMode(~kMbBlockMask);
    for (int b = 0; b < 6; ++b) {
      if (steps.transform) fdct(&residual->b[b]);
      if (k.quantIntra(&residual->b[b], &levels->b[b], q, b < 4 ? sY : sC, k.intraMatrix) != 0)
        mode |= MacroBlockMode(1u << b);
      // Not tied to the block's bit: an intra block whose bit stays clear is reconstructed too.
      if (steps.reconstruct) {
        k.dequantIntra(&levels->b[b], &recon->b[b], q, b, sY, sC, k.intraMatrix);
        idct(&recon->b[b]);
      }
    }
    return mode | kMbCoded;
  }
  if (!(mode & kMbCoded)) return mode & MacroBlockMode(~(kMbBlockMask | kMbIntra | kMbFourVectors));

  // At quantiser 1 a lone +-1 costs more than it is worth, unless it is the
  // first coefficient and reconstructs to something.
  const int32_t threshold = q == 1 ? 2 : 1;
  const auto all0 = Hook<BlockAll0Fn>(kHook_BlockAll0);
  for (int b = 0; b < 6; ++b) {
    const MacroBlockMode bit = MacroBlockMode(1u << b);
    if (!(mode & bit)) continue;
    if (steps.transform) fdct(&residual->b[b]);
    const int32_t sum = k.quantInter(&residual->b[b], &levels->b[b], q, k.interMatrix);
    // At q 1 a sum of 1 with a zero first level drops the block; at q 2 the threshold is 1, so the
    // same block is kept.
    if (sum < threshold && levels->b[b].v[0] == 0) {
      mode &= MacroBlockMode(~bit);
      continue;
    }
    if (!steps.reconstruct) continue;
    k.dequantInter(&levels->b[b], &recon->b[b], q, k.interMatrix);
    idct(&recon->b[b]);
    // A sum below the threshold gets this far only with a non-zero first level. Without
    // reconstruction the test is not made and the bit stays set.
    if (sum < threshold && all0(&recon->b[b])) mode &= MacroBlockMode(~bit);
  }
  return mode;
}

// Clears the coded bit only when there is no intra bit, no block bit and no motion. A macroblock
// without residual but with vector (1, 0) stays coded, since a decoder gives a skipped macroblock
// of a P-VOP zero motion. Block bits must be final before this is called.
MacroBlockMode DecideCoded(MacroBlockMode mode, const MotionVector* v) {
  if ((mode & (kMbIntra | kMbBlockMask)) == 0 && IsZero(v[0])) {
    if (!(mode & kMbFourVectors)) return mode & MacroBlockMode(~kMbCoded);
    if (IsZero(v[1]) && IsZero(v[2]) && IsZero(v[3])) return mode & MacroBlockMode(~(kMbCoded | kMbFourVectors));
  }
  return mode | kMbCoded;
}

void Predict_MacroBlock_G2(const Vop* v, MacroBlockMode mode, MacroBlockMode anchorMode,
                           const MotionVector* forwardVectors, const MotionVector* backwardVectors,
                           const MotionVector* anchorVectors, SixBlock16* residual,
                           SixBlock8* prediction, const McTableGroup* group, int32_t x, int32_t y,
                           int32_t maxX, int32_t maxY, const uint8_t* refY, const uint8_t* refU,
                           const uint8_t* refV, const uint8_t* sourceY, const uint8_t* sourceU,
                           const uint8_t* sourceV, int32_t strideY, int32_t strideC,
                           int32_t /*rowStep16*/, int32_t rowStep8, int32_t rounding,
                           int32_t quarterSample) {
  const uint8_t* srcY = sourceY + ptrdiff_t(y) * strideY + x;
  // x and y count luma samples; the chroma planes have half as many each way.
  const ptrdiff_t atC = ptrdiff_t(y / 2) * strideC + x / 2;
  const uint8_t* srcU = sourceU + atC;
  const uint8_t* srcV = sourceV + atC;
  const uint8_t* lumaAt[4] = {srcY, srcY + 8, srcY + 8 * strideY, srcY + 8 * strideY + 8};

  // Intra has no prediction: the source samples themselves become the residual, and the prediction
  // blocks are left untouched.
  if (mode & kMbIntra) {
    const auto get16 = Hook<McFetch16Fn>(kHook_GetPlaneBlock16EvenEvenRound);
    for (int b = 0; b < 4; ++b) get16(lumaAt[b], &residual->b[b], strideY);
    get16(srcU, &residual->b[4], strideC);
    get16(srcV, &residual->b[5], strideC);
    return;
  }

  const uint8_t* forwardRef[3] = {refY, refU, refV};
  // While a B-VOP is coded, current still holds the later anchor, because the driver exchanges
  // these planes only for other VOP types.
  const uint8_t* backwardRef[3] = {v->current[0]->pixels, v->current[1]->pixels, v->current[2]->pixels};
  const auto mc = [&](const MotionVector* mv, bool four, const uint8_t* const* ref, const McTableSet* set) {
    Compensate(mv, four, ref, set, prediction, x, y, maxX, maxY, strideY, rowStep8, strideC, quarterSample, v,
               rounding);
  };
  // B macroblocks other than direct ones have one vector per direction; the
  // four-vector bit they may carry is the co-located anchor's.
  const bool bVop = v->vopType == kVopB;
  const bool four = !bVop && (mode & kMbFourVectors);
  switch (mode & (kMbDirect | kMbBidirectional)) {
    case kMbDirect: {
      // Both predictions per 8x8 block, as decoders form a direct macroblock
      // (a one-vector anchor gives four equal vectors).
      MotionVector fwd[4], bwd[4];
      // At least 1, as it divides below.
      const int32_t trd = std::max<int32_t>(v->trd, 1), trb = v->trb;
      const MotionVector d = forwardVectors[0];
      for (int b = 0; b < 4; ++b) {
        const MotionVector m = anchorVectors[(anchorMode & kMbFourVectors) ? b : 0];
        const int32_t fx = trb * m.x / trd + d.x, fy = trb * m.y / trd + d.y;
        fwd[b] = MotionVector{int16_t(fx), int16_t(fy)};
        // A zero delta component scales the vector afresh instead of subtracting, and truncation
        // makes the two differ. With trd 3, trb 1, m.x 7 and d.x 0, fx is 2 and the backward value
        // is -14 / 3 = -4, where fx - m.x would give -5. With d.x 1, fx is 3 and the result 3 - 7
        // = -4.
        bwd[b] = MotionVector{int16_t(d.x == 0 ? (trb - trd) * m.x / trd : fx - m.x),
                              int16_t(d.y == 0 ? (trb - trd) * m.y / trd : fy - m.y)};
      }
      mc(fwd, true, forwardRef, &group->predictSet);
      // Must follow the forward call, whose result it averages with.
      mc(bwd, true, backwardRef, &group->averageSet);
      break;
    }
    case kMbBackward:
      mc(backwardVectors, four, backwardRef, &group->predictSet);
      break;
    case kMbBidirectional:
      mc(forwardVectors, four, forwardRef, &group->predictSet);
      mc(backwardVectors, four, backwardRef, &group->averageSet);
      break;
    default:
      mc(forwardVectors, four, forwardRef, &group->predictSet);
      break;
  }
  const auto sub = Hook<BlockSubPlane8Fn>(kHook_BlockSubPlane8);
  for (int b = 0; b < 4; ++b) sub(lumaAt[b], &prediction->b[b], &residual->b[b], strideY);
  sub(srcU, &prediction->b[4], &residual->b[4], strideC);
  sub(srcV, &prediction->b[5], &residual->b[5], strideC);
}

// Quantises the macroblocks in raster order, since each quantiser is limited by that of the last
// coded macroblock before it. *coded becomes 1 if at least one macroblock is coded, and is 0 for
// an empty VOP.
void DCT_Quant_DeQuant_IDCT_FullFrame_G2(VopType vopType, const MotionVector* forwardVectors,
                                         uint32_t mbCount, MacroBlockRecord* records,
                                         SixBlock16* residual, SixBlock16* levels,
                                         SixBlock16* recon, OptionFlags flags,
                                         const MpegMatrixTable* intraMatrix,
                                         const MpegMatrixTable* interMatrix, int32_t* coded,
                                         int32_t intraOnly, int32_t alreadyTransformed) {
  *coded = 0;
  if (mbCount == 0) return;
  const QuantKernels k = QuantKernelsFor(flags, intraMatrix, interMatrix);
  // A non-zero intraOnly drops reconstruction for inter macroblocks as well as intra ones; recon
  // is then not written.
  const TransformSteps steps{alreadyTransformed == 0, intraOnly == 0};
  int32_t q0 = std::clamp<int32_t>(records[0].quant, 1, 31);
  for (uint32_t i = 0; i < mbCount; ++i) {
    MacroBlockRecord& r = records[i];
    const MotionVector* mv = forwardVectors + 4 * size_t(i);
    // inter4v carries no DQUANT; any other change stays within +-2.
    const int32_t q = (r.mode & kMbFourVectors) ? q0 : std::clamp<int32_t>(r.quant, std::max(q0 - 2, 1),
                                                                           std::min(q0 + 2, 31));
    MacroBlockMode mode = TransformMacroBlock(r.mode, q, &residual[i], &levels[i], &recon[i], k, steps);
    if (vopType != kVopI) mode = DecideCoded(mode, mv);
    r.mode = mode;
    r.quant = uint8_t(q);
    if (mode & kMbCoded) {
      *coded = 1;
      // Moves on only at a coded macroblock: a skipped one sends no DQUANT, so the next change is
      // still measured from the quantiser the decoder holds.
      q0 = q;
    }
    if (mode & kMbIntra) {
      r.zeroRun = 0;
    } else if ((mode & kMbCoded) && IsZero(mv[1]) && IsZero(mv[2]) && IsZero(mv[3])) {
      r.zeroRun = uint16_t(r.zeroRun + 1);
    }
  }
}

// Transforms all six blocks of each coded macroblock in place, whatever its block bits say.
void DCTFullFrame_G2(int32_t count, const void* records, SixBlock16* coefficients) {
  const auto fdct = Hook<ForwardDctFn>(kHook_fdctdaan);
  const auto* r = static_cast<const uint8_t*>(records);
  // The coefficients advance for skipped macroblocks too, which keeps them in step with the
  // records.
  for (int32_t i = 0; i < count; ++i, r += sizeof(MacroBlockRecord), ++coefficients) {
    MacroBlockMode mode;
    // The mode is the first member of MacroBlockRecord; copying its bytes avoids assuming the type
    // or alignment of the untyped pointer.
    __builtin_memcpy(&mode, r, sizeof mode);
    if (!(mode & kMbCoded)) continue;
    for (Block16& b : coefficients->b) fdct(&b);
  }
}
