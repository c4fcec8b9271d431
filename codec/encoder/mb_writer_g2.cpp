#include "encoder/mb_writer_g2.h"

#include <algorithm>
#include <cstring>

#include "core/block.h"
#include "core/context.h"
#include "core/macroblock.h"
#include "core/plane.h"
#include "core/vop.h"
#include "encoder/macroblock_records.h"
#include "encoder/mb_coding_g2.h"
#include "core/encoder_state.h"

namespace {

constexpr MotionVector kZero{0, 0};
// Stored in the DC slots of macroblocks that are not intra, so a later intra neighbour always
// finds a defined value to predict from.
constexpr uint16_t kNoDcNeighbour = 1024;

// B-VOP mb_type by the mode's direction bits (mode >> 13): direct,
// interpolated, backward, forward.
constexpr int32_t kBMbDirect = 0, kBMbInterpolated = 1, kBMbBackward = 2, kBMbForward = 3;
// Bit 14 of the mode selects backward and bit 15 forward: 0x4000 gives index 2, 0x8000 index 4,
// and both together index 6, interpolated. Every other combination falls back to direct.
constexpr int32_t mb_flags_to_mb_mode[8] = {kBMbDirect,  kBMbDirect,       kBMbBackward, kBMbDirect,
                                            kBMbForward, kBMbDirect, kBMbInterpolated, kBMbDirect};

bool IsZero(MotionVector v) { return v.x == 0 && v.y == 0; }

// Removing the smallest and largest from the sum leaves the middle value: 3, -1 and 7 sum to 9,
// and 9 + 1 - 7 = 3. Equal inputs work too.
int32_t Median(int32_t a, int32_t b, int32_t c) { return a + b + c - std::min({a, b, c}) - std::max({a, b, c}); }

MotionVector MedianOf(MotionVector a, MotionVector b, MotionVector c) {
  return MotionVector{int16_t(Median(a.x, b.x, c.x)), int16_t(Median(a.y, b.y, c.y))};
}

// The predictor of vector b of a P macroblock. left is the left neighbour's
// four vectors, above this column's mvRow entry (the Y2, Y3 of the
// macroblock above; the next entry is the one above right). Outside the
// picture the neighbours hold (0, 0); in the first row the blocks of the
// upper half have only their left neighbour.
MotionVector PredictVector(int32_t b, const MotionVector* cur, const MotionVector* left,
                           const MotionVector* above, bool firstRow) {
  // Blocks 0 and 1 take above[2] from the next column. That entry still belongs to the row above
  // only because macroblocks are written left to right. Blocks 1 to 3 read earlier entries of cur,
  // so cur must be filled before the call.
  switch (b) {
    case 0:
      return firstRow ? left[1] : MedianOf(left[1], above[0], above[2]);
    case 1:
      return firstRow ? cur[0] : MedianOf(cur[0], above[1], above[2]);
    case 2:
      return MedianOf(left[3], cur[0], cur[1]);
    default:
      return MedianOf(cur[2], cur[0], cur[1]);
  }
}

// Codes x before y, each as a difference from the predictor. The count grows by two per vector
// because the squares are summed per component.
void WriteVector(BitStream* bs, int32_t fcode, MotionVector v, MotionVector pred, int64_t* squares,
                 int32_t* count) {
  EncodeMotion_G2(bs, fcode, v.x - pred.x, squares);
  EncodeMotion_G2(bs, fcode, v.y - pred.y, squares);
  *count += 2;
}

void ResetDc(uint16_t* dc) {
  for (int b = 0; b < 6; ++b) dc[b] = kNoDcNeighbour;
}

// The scan follows the prediction direction only when AC prediction is used; otherwise the default
// scan applies whatever the direction.
const uint8_t* IntraScan(bool acPred, uint8_t direction) {
  if (!acPred) return DeZZTable;
  return direction == 2 ? DeZZAltVertTable : DeZZAltHorizTable;
}

// One macroblock's arguments. The pointers to the quantiser, scalers, left vectors, vector row, DC
// slots and counters refer to the caller's storage, so writes through them carry over to the next
// macroblock. The dcLeft, dcTop and dcTopLeft entries are offsets from this macroblock's first DC
// slot, one per block.
struct MbArgs {
  int32_t row, column;
  int32_t* runningQuant;
  BitStream* bs;
  int32_t *scalerY, *scalerC;
  MotionVector* left;
  VopType vopType;
  int32_t fcodeForward, fcodeBackward, mbCols;
  MacroBlockRecord* record;
  const MacroBlockRecord* anchor;
  const MotionVector *fwd, *bwd;
  MotionVector* mvRow;
  SixBlock16* levels;
  uint16_t* dc;
  const int32_t *dcLeft, *dcTop, *dcTopLeft;
  uint8_t* acQuantRow;
  int64_t* mvdSquares;
  int32_t *mvdCount, *motionBits, *textureBits;
  bool acPredDecision;
};

void WriteBMacroBlock(const MbArgs& a) {
  // Nothing is written here, not even a flag bit, and the vector predictors and running quantiser
  // stay as they were.
  if (!(a.anchor->mode & kMbCoded)) return;  // skipped with its co-located macroblock
  BitStream* bs = a.bs;
  const MacroBlockMode mode = a.record->mode;
  const int32_t type = mb_flags_to_mb_mode[mode >> 13];
  uint32_t cbpb = 0;
  // The pattern is mirrored so that block 0 lands in the highest of six bits: blocks 0 and 5 coded
  // give 100001 binary, 33.
  for (int b = 0; b < 6; ++b)
    if (mode & (1u << b)) cbpb |= 1u << (5 - b);
  const MotionVector delta = a.fwd[0];
  // This one-bit form is possible only for direct mode with no coefficients and a zero delta; any
  // one of these failing needs the full header.
  if (type == kBMbDirect && cbpb == 0 && IsZero(delta)) {
    BitStream_WriteBits(bs, 1, 1);
    return;
  }
  BitStream_WriteBits(bs, cbpb == 0 ? 1 : 0, 2);  // modb 01 or 00
  // The type is sent as that many zeros and a closing 1: direct is 1, backward 001, forward 0001.
  BitStream_WriteBits(bs, 1, uint32_t(type + 1));
  if (cbpb) BitStream_WriteBits(bs, cbpb, 6);
  // The running quantiser moves only when this field is sent, so it stays equal to what the stream
  // has conveyed.
  if (cbpb && type != kBMbDirect) {
    const int32_t q = a.record->quant;
    if (q == *a.runningQuant) {
      BitStream_WriteBits(bs, 0, 1);
    } else {
      // A step of -2 gives -1 + 3 = 2, bits 10; a step of +2 gives 0 + 3 = 3, bits 11. The shift
      // must round downwards for the negative step.
      BitStream_WriteBits(bs, uint32_t(((q - *a.runningQuant) >> 2) + 3), 2);
      *a.runningQuant = q;
    }
  }
  const uint32_t vectorsAt = bs->bitPos;
  // These are references into the caller's left array, so assigning them updates the next
  // macroblock's predictors. A direction this macroblock does not use keeps its old predictor.
  MotionVector& forwardPred = a.left[0];
  MotionVector& backwardPred = a.left[1];
  if (type == kBMbDirect) {
    // The direct delta uses f_code 1 and a zero predictor, and leaves both directional predictors
    // alone.
    WriteVector(bs, 1, delta, kZero, a.mvdSquares, a.mvdCount);
  } else {
    if (type != kBMbBackward) {
      WriteVector(bs, a.fcodeForward, a.fwd[0], forwardPred, a.mvdSquares, a.mvdCount);
      forwardPred = a.fwd[0];
    }
    if (type != kBMbForward) {
      WriteVector(bs, a.fcodeBackward, a.bwd[0], backwardPred, a.mvdSquares, a.mvdCount);
      backwardPred = a.bwd[0];
    }
  }
  *a.motionBits += int32_t(bs->bitPos - vectorsAt);
  const uint32_t textureAt = bs->bitPos;
  for (int b = 0; b < 6; ++b)
    if (mode & (1u << b)) Block_WriteTCOEFF_G2(bs, DeZZTable, &a.levels->b[b], mode);
  *a.textureBits += int32_t(bs->bitPos - textureAt);
}

// Header bits depend on the AC prediction choice, so all differentials and directions are found
// first, then the choice is made, then the header and blocks are written. The scalers must already
// match q.
void WriteIntraBlocks(const MbArgs& a, MacroBlockMode mode, int32_t q) {
  BitStream* bs = a.bs;
  uint8_t directions[6];
  int32_t differentials[6];
  uint16_t* dc = a.dc;
  for (int b = 0; b < 6; ++b) {
    // Each DC is stored inside the loop, before the next block is predicted, so offsets may point
    // at an earlier block of this same macroblock. With a scaler of 8, level 100 is stored as 800
    // and level 300 as 2047 rather than 2400.
    const int32_t level = a.levels->b[b].v[0];
    const int32_t predicted =
        Block_PredictIntraDC2_G2(dc[a.dcLeft[b]], dc[a.dcTop[b]], dc[a.dcTopLeft[b]], &directions[b], b, q);
    differentials[b] = level - predicted;
    // Neighbours predict from the reconstructed DC, saturated as every
    // dequantised coefficient is.
    dc[b] = uint16_t(std::min(level * (b < 4 ? *a.scalerY : *a.scalerC), 2047));
  }
  // At this point the entry of the previous column already belongs to this row, while this
  // column's entry still describes the macroblock above. Zero means that neighbour was not intra
  // coded.
  const int32_t leftQ = a.acQuantRow[a.column - 1], aboveQ = a.acQuantRow[a.column];
  bool acPred = false;
  mode &= MacroBlockMode(~kMbAcPrediction);
  if (a.acPredDecision &&
      MacroBlock_ACPred_Decide_Brute(a.levels, a.mbCols, directions, q, leftQ, aboveQ) != 0) {
    acPred = true;
    mode |= kMbAcPrediction;
    // Replaces the levels in place by their differences from the neighbour's. The block bits must
    // then be worked out again, since a block may gain or lose its last AC level. The change is
    // undone after writing, using the same directions and quantisers.
    MacroBlock_ACPred_MakeResidual(a.levels, a.mbCols, directions, q, leftQ, aboveQ);
    const auto all0ExceptFirst = Hook<BlockAll0Fn>(kHook_BlockAll0ExceptFirst);
    mode &= MacroBlockMode(~kMbBlockMask);
    for (int b = 0; b < 6; ++b)
      if (!all0ExceptFirst(&a.levels->b[b])) mode |= MacroBlockMode(1u << b);
  }
  a.record->mode = mode;
  MacroBlock_WriteMCBPC_G2(bs, a.vopType, mode);
  MacroBlock_WriteACPRED_G2(bs, acPred ? 1 : 0);
  MacroBlock_WriteCBPY_G2(bs, mode);
  if (mode & kMbDquant) MacroBlock_WriteDQUANT_G2(bs, a.record->dquant);
  const uint32_t textureAt = bs->bitPos;
  for (int b = 0; b < 6; ++b) {
    // The DC differential is written for all six blocks; the block bit governs only the AC
    // coefficients.
    Block_WriteINTRADC_G2(bs, b, differentials[b]);
    if (mode & (1u << b)) Block_WriteTCOEFF_G2(bs, IntraScan(acPred, directions[b]), &a.levels->b[b], mode);
  }
  *a.textureBits += int32_t(bs->bitPos - textureAt);
  // Neighbours predict from the true levels.
  if (acPred) MacroBlock_ACPred_ApplyResidual(a.levels, a.mbCols, directions, q, leftQ, aboveQ);
}

void WriteMacroBlock(const MbArgs& a) {
  if (a.vopType == kVopB) {
    WriteBMacroBlock(a);
    return;
  }
  BitStream* bs = a.bs;
  // The row holds two vectors per column behind one border entry, hence column + 1.
  MotionVector* above = a.mvRow + 2 * (a.column + 1);
  MacroBlockMode mode = a.record->mode;
  if (a.vopType != kVopI) {
    const bool notCoded = !(mode & kMbCoded);
    BitStream_WriteBits(bs, notCoded ? 1 : 0, 1);
    // A skipped macroblock counts as zero vectors, no DC and no intra quantiser for its
    // neighbours. The running quantiser is left alone because no quantiser was sent.
    if (notCoded) {
      ResetDc(a.dc);
      for (int i = 0; i < 4; ++i) a.left[i] = kZero;
      above[0] = above[1] = kZero;
      a.acQuantRow[a.column] = 0;
      return;
    }
  }
  const int32_t q = a.record->quant;
  const int32_t dquant = q - *a.runningQuant;
  a.record->dquant = int8_t(dquant);
  // The flag is set or cleared from the actual difference, so a bit left over in the record cannot
  // announce a DQUANT field that is not needed.
  mode = dquant ? (mode | kMbDquant) : (mode & MacroBlockMode(~kMbDquant));
  if (q != *a.runningQuant) {
    *a.runningQuant = q;
    *a.scalerY = int32_t(Quantizer_DCScalerY(uint32_t(q)));
    *a.scalerC = int32_t(Quantizer_DCScalerUV(uint32_t(q)));
  }

  if (mode & kMbIntra) {
    // The quantiser row is updated only after this call, which still reads the entry for the
    // macroblock above.
    WriteIntraBlocks(a, mode, q);
    a.acQuantRow[a.column] = uint8_t(q);
    for (int i = 0; i < 4; ++i) a.left[i] = kZero;
    above[0] = above[1] = kZero;
    return;
  }

  a.record->mode = mode;
  MacroBlock_WriteMCBPC_G2(bs, a.vopType, mode);
  MacroBlock_WriteCBPY_G2(bs, mode);
  if (mode & kMbDquant) MacroBlock_WriteDQUANT_G2(bs, dquant);
  MotionVector cur[4];
  const bool four = (mode & kMbFourVectors) != 0;
  // A single vector is copied to all four blocks, so prediction and the neighbour state need no
  // separate case for it.
  for (int b = 0; b < 4; ++b) cur[b] = a.fwd[four ? b : 0];
  const uint32_t vectorsAt = bs->bitPos;
  for (int b = 0; b < (four ? 4 : 1); ++b)
    WriteVector(bs, a.fcodeForward, cur[b], PredictVector(b, cur, a.left, above, a.row == 0), a.mvdSquares,
                a.mvdCount);
  *a.motionBits += int32_t(bs->bitPos - vectorsAt);
  ResetDc(a.dc);
  const uint32_t textureAt = bs->bitPos;
  for (int b = 0; b < 6; ++b)
    if (mode & (1u << b)) Block_WriteTCOEFF_G2(bs, DeZZTable, &a.levels->b[b], mode);
  *a.textureBits += int32_t(bs->bitPos - textureAt);
  a.acQuantRow[a.column] = 0;
  for (int i = 0; i < 4; ++i) a.left[i] = cur[i];
  // Only the lower two vectors matter to the row below. They are stored after all predictions,
  // which read the old values here.
  above[0] = cur[2];
  above[1] = cur[3];
}

// Reinterprets the array's memory without any check, so the caller must name the element type it
// really holds.
template <class T>
T* View(const AlignedArray& a) {
  return reinterpret_cast<T*>(a.view);
}

}  // namespace

void EncodeMotion_G2(BitStream* bs, int32_t fcode, int32_t d, int64_t* mvdSquares) {
  if (d == 0) {
    BitStream_WriteBits(bs, mvtab[0].code, mvtab[0].length);
    return;
  }
  // With f_code 1, F is 1 and the range 64, so a difference of 40 wraps to -24, and 576 is added
  // to the squares.
  const int32_t r = std::clamp(fcode, 1, 7) - 1, F = 1 << r, range = 64 * F;
  // Into -32F..32F-1: the decoder wraps the sum with the predictor the same way.
  d = ((d + 32 * F) % range + range) % range - 32 * F;
  *mvdSquares += int64_t(d) * d;
  // Wrapping can itself produce zero, for example 64 with f_code 1, and zero has neither sign nor
  // residual bits.
  if (d == 0) {
    BitStream_WriteBits(bs, mvtab[0].code, mvtab[0].length);
    return;
  }
  // Taking one off the magnitude keeps the table index within 1 to 32. With f_code 2, a difference
  // of -7 gives magnitude 6, index 4, sign bit 1 and one residual bit 0.
  const int32_t magnitude = (d > 0 ? d : -d) - 1;
  const VlcCode8& code = mvtab[(magnitude >> r) + 1];
  BitStream_WriteBits(bs, code.code, code.length);
  BitStream_WriteBits(bs, d < 0 ? 1 : 0, 1);
  if (r > 0) BitStream_WriteBits(bs, uint32_t(magnitude & (F - 1)), uint32_t(r));
}

void WriteBitstream_MacroBlock_G2(int32_t row, int32_t column, int32_t* runningQuant, BitStream* bs,
                                  int32_t* scalerY, int32_t* scalerC, MotionVector* leftVectors,
                                  VopType vopType, int32_t fcodeForward, int32_t fcodeBackward,
                                  int32_t mbCols, int32_t /*mbRows*/, MacroBlockRecord* record,
                                  const MacroBlockRecord* anchorRecord, const MotionVector* forwardVectors,
                                  const MotionVector* backwardVectors, MotionVector* mvRow,
                                  SixBlock16* levels, uint16_t* dcSlots, const int32_t* dcLeft,
                                  const int32_t* dcTop, const int32_t* dcTopLeft, uint8_t* acQuantRow,
                                  int64_t* mvdSquares, int32_t* mvdCount, int32_t* motionBits,
                                  int32_t* textureBits, int32_t acPredDecision) {
  // The initialiser is positional: its order must match the members of MbArgs, where many
  // neighbours share a type and a swap would compile.
  WriteMacroBlock(MbArgs{row, column, runningQuant, bs, scalerY, scalerC, leftVectors, vopType, fcodeForward,
                         fcodeBackward, mbCols, record, anchorRecord, forwardVectors, backwardVectors, mvRow,
                         levels, dcSlots, dcLeft, dcTop, dcTopLeft, acQuantRow, mvdSquares, mvdCount,
                         motionBits, textureBits, acPredDecision != 0});
}

int32_t WriteBitstreamFullFrame_G2(BitStream* bs, Vop* v, RateControlState* rc, int32_t allNotCoded) {
  const uint32_t start = bs->bitPos;
  rc->mbOverheadBits = 0;
  rc->mbTextureBits = 0;
  if (allNotCoded) {
    // Every macroblock not coded: one 1 bit each, and those bits are all the
    // VOP's macroblock layer.
    uint32_t left = v->mbCount;
    // Whole words go first, so the final shift stays below 32. For 99 macroblocks that is three
    // words and then 7 in three bits.
    for (; left >= 32; left -= 32) BitStream_WriteBits(bs, 0xFFFFFFFFu, 32);
    BitStream_WriteBits(bs, (1u << left) - 1, left);
    rc->mbOverheadBits = int32_t(v->mbCount);
    return int32_t(bs->bitPos - start);
  }
  const int32_t cols = int32_t(v->mbCols), rows = int32_t(v->mbRows);
  v->mvRow[0] = v->mvRow[1] = kZero;
  // This border entry serves as the above-right neighbour of the last column. Columns in between
  // need no clearing, since the first row does not read them.
  v->mvRow[2 * (cols + 1)] = v->mvRow[2 * (cols + 1) + 1] = kZero;
  std::memset(v->acQuantRow, 0, size_t(cols));
  auto* records = View<MacroBlockRecord>(rc->mbModes);
  const auto* anchors = View<const MacroBlockRecord>(rc->anchorModes);
  const auto* fwd = View<const MotionVector>(rc->forwardVectors);
  const auto* bwd = View<const MotionVector>(rc->backwardVectors);
  auto* levels = View<SixBlock16>(rc->mbLevels);
  // Starting from the first record's quantiser means macroblock 0 never needs a DQUANT. This reads
  // records[0], so the frame must have a macroblock.
  int32_t running = records[0].quant;
  int32_t scalerY = int32_t(Quantizer_DCScalerY(uint32_t(running)));
  int32_t scalerC = int32_t(Quantizer_DCScalerUV(uint32_t(running)));
  const int32_t acPred = (rc->rcFlags & kOptionAcPrediction) ? 1 : 0;
  for (int32_t row = 0; row < rows; ++row) {
    // Left vectors restart at zero on each row, whereas the running quantiser and scalers continue
    // across rows.
    MotionVector left[4] = {kZero, kZero, kZero, kZero};
    uint16_t* dc = v->dcRow + ptrdiff_t(row) * v->dcStride;
    for (int32_t column = 0; column < cols; ++column, dc += 6) {
      const size_t k = size_t(row) * size_t(cols) + size_t(column);
      WriteBitstream_MacroBlock_G2(row, column, &running, bs, &scalerY, &scalerC, left, v->vopType,
                                   v->fcodeForward, v->fcodeBackward, cols, rows, &records[k], &anchors[k],
                                   fwd + 4 * k, bwd + 4 * k, v->mvRow, &levels[k], dc, v->dcLeft, v->dcTop,
                                   v->dcTopLeft, v->acQuantRow, &rc->mvdSquares, &rc->mvdCount,
                                   &rc->mbOverheadBits, &rc->mbTextureBits, acPred);
    }
  }
  return int32_t(bs->bitPos - start);
}

int32_t Sizeof_MacroBlock_G2(Vop* v, int32_t index, int32_t x, int32_t y, uint16_t* dcSlots,
                             uint8_t* acQuantEntry, const McTableGroup* group, QuantizerIntraFn quantIntra,
                             QuantizerInterFn quantInter, DeQuantizerCopyIntraFn dequantIntra,
                             DeQuantizerCopyInterFn dequantInter) {
  ZunikParams* c = v->owner;
  RateControlState* rc = &c->rateControl;
  const size_t k = size_t(index);
  // With 22 columns, index 25 is column 3 of row 1.
  const int32_t cols = int32_t(v->mbCols), column = index % cols, row = index / cols;
  auto* records = View<MacroBlockRecord>(rc->mbModes);
  const auto* anchors = View<const MacroBlockRecord>(rc->anchorModes);
  const auto* fwd = View<const MotionVector>(rc->forwardVectors);
  const auto* bwd = View<const MotionVector>(rc->backwardVectors);
  const auto* anchorVectors = View<const MotionVector>(rc->anchorVectors);
  MacroBlockRecord& r = records[k];
  const int32_t strideY = int32_t(v->source[0]->width), strideC = int32_t(v->source[1]->width);
  // Fills the residual that the transform below reads, so it has to run first.
  Predict_MacroBlock_G2(v, r.mode, anchors[k].mode, fwd + 4 * k, bwd + 4 * k, anchorVectors + 4 * k,
                        View<SixBlock16>(rc->mbResidual) + k, View<SixBlock8>(rc->mbPrediction) + k, group, x,
                        y, int32_t(v->alignedWidth) + 16, int32_t(v->alignedHeight) + 16, v->refOld[0]->pixels,
                        v->refOld[1]->pixels, v->refOld[2]->pixels, v->source[0]->pixels, v->source[1]->pixels,
                        v->source[2]->pixels, strideY, strideC, 16 * strideY, 8 * strideY, v->rounding,
                        c->quarterSample);
  const QuantKernels kernels{quantIntra, quantInter, dequantIntra, dequantInter, c->intraMatrixTable,
                             c->interMatrixTable};
  const int32_t q = std::clamp<int32_t>(r.quant, 1, 31);
  // Only the levels are needed to count bits, so the reconstruction step is turned off.
  MacroBlockMode mode = TransformMacroBlock(r.mode, q, View<SixBlock16>(rc->mbResidual) + k,
                                            View<SixBlock16>(rc->mbLevels) + k, View<SixBlock16>(rc->mbRecon) + k,
                                            kernels, TransformSteps{true, false});
  // If this clears the coded bit, a P macroblock costs just its single not-coded bit.
  if (v->vopType != kVopI) mode = DecideCoded(mode, fwd + 4 * k);
  r.mode = mode;

  uint8_t scratch[4];
  BitStream counter;
  BitStream_InitWriter(&counter, scratch, 0);  // counts bits, stores none
  // Equal to the macroblock's own quantiser, so the size normally includes no DQUANT bits.
  int32_t running = q;
  int32_t scalerY = int32_t(Quantizer_DCScalerY(uint32_t(q))), scalerC = int32_t(Quantizer_DCScalerUV(uint32_t(q)));
  MotionVector left[4] = {kZero, kZero, kZero, kZero};
  // In column 0 the previous index would be the end of the row above, so the zero vectors stay.
  if (column > 0) std::memcpy(left, fwd + 4 * (k - 1), sizeof left);
  int64_t squares = 0;
  int32_t count = 0, motionBits = 0, textureBits = 0;
  // The counters passed are locals, which keeps a trial out of the frame's rate-control totals.
  // Subtracting column from the entry pointer makes the writer's index by column land on that
  // entry.
  WriteBitstream_MacroBlock_G2(row, column, &running, &counter, &scalerY, &scalerC, left, v->vopType,
                               v->fcodeForward, v->fcodeBackward, cols, int32_t(v->mbRows), &r, &anchors[k],
                               fwd + 4 * k, bwd + 4 * k, v->mvRow, View<SixBlock16>(rc->mbLevels) + k, dcSlots,
                               v->dcLeft, v->dcTop, v->dcTopLeft, acQuantEntry - column, &squares, &count,
                               &motionBits, &textureBits, (rc->rcFlags & kOptionAcPrediction) ? 1 : 0);
  return int32_t(counter.bitPos);
}
