// The P-VOP search over a whole VOP, its per-macroblock decision between one
// vector, four vectors and intra coding, and the full-pel pre-pass that
// proposes each arriving picture's VOP type.
#include "encoder/motion_pmv.h"

#include <algorithm>
#include <cstring>

#include "core/context.h"
#include "core/frame_node.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "encoder/macroblock_records.h"
#include "encoder/macroblock_stats.h"
#include "encoder/mb_writer_g2.h"
#include "encoder/motion_search.h"

namespace {

constexpr MotionVector kZero{0, 0};
constexpr uint16_t kNoDcNeighbour = 1024;

// The modes the bit-count decision sizes: one vector, four vectors, intra,
// each coded with all six blocks.
constexpr MacroBlockMode kOneVector = kMbCoded | kMbBlockMask;
constexpr MacroBlockMode kFourVectors = kMbCoded | kMbFourVectors | kMbBlockMask;
constexpr MacroBlockMode kIntra = kMbCoded | kMbIntra | kMbBlockMask;

// The pre-pass: every search at one f_code and quantiser, and the pictures'
// scene-change threshold.
constexpr int32_t kPrePassRange = 64, kPrePassLambda = 4, kPrePassFCode = 3;
constexpr int32_t kPrePassMinIntraCost = 2000;

// Moves a vector to a finer unit: by 2 from samples to half samples or from half to quarter
// samples, or by the whole unit in one step.
MotionVector Scaled(MotionVector v, int32_t by) { return MotionVector{int16_t(v.x * by), int16_t(v.y * by)}; }

// Reads the mode from the start of a 16-byte record. The full search passes macroblock records and
// the pre-pass passes statistics through the same pointer, so both layouts must keep that size and
// the mode in front.
MacroBlockMode ModeAt(const uint8_t* records, int32_t index) {
  MacroBlockMode m;
  std::memcpy(&m, records + 16 * size_t(index), sizeof m);
  return m;
}

void ResetDc(uint16_t* dc) {
  for (int b = 0; b < 6; ++b) dc[b] = kNoDcNeighbour;
}

// The sizes of the macroblock's candidates as the writer would code them;
// the cheapest mode. Leaves the prediction rows, DC predictors and column
// flag as the chosen mode sets them.
MacroBlockMode DecideByBits(MotionSearchContext* c, int32_t x, int32_t y, int32_t index, MotionVector mv16,
                            const MotionVector* mv8, bool fourAllowed) {
  Vop* v = c->vop;
  RateControlState* rc = &v->owner->rateControl;
  auto& record = reinterpret_cast<MacroBlockRecord*>(rc->mbModes.view)[index];
  MotionVector* vectors = reinterpret_cast<MotionVector*>(rc->forwardVectors.view) + 4 * size_t(index);
  auto* residual = reinterpret_cast<SixBlock16*>(rc->mbResidual.view) + index;
  auto* prediction = reinterpret_cast<SixBlock8*>(rc->mbPrediction.view) + index;
  const int32_t column = index % int32_t(v->mbCols);
  // The row holds two vectors per column, with a spare column before the first. Hence the column +
  // 1, which lets column 0 look to its left without a special case.
  MotionVector* predictors = v->mvRow + 2 * (column + 1);
  const MotionVector savedPredictors[2] = {predictors[0], predictors[1]};
  const uint8_t savedFlag = c->columnFlags[column];
  // Each trial writes its mode and vectors into the live record before sizing, so the arrays hold
  // the latest trial, not the best one.
  auto size = [&](MacroBlockMode mode, const MotionVector* four) {
    record.mode = mode;
    for (int b = 0; b < 4; ++b) vectors[b] = four[b];
    return Sizeof_MacroBlock_G2(v, index, x, y, c->dcPredictor, &c->columnFlags[column], c->mcGroup, c->quantIntra,
                                c->quantInter, c->dequantIntra, c->dequantInter);
  };
  // A later trial overwrites the residual and prediction, so the best inter result so far is set
  // aside here.
  auto keep = [&] {
    std::memcpy(rc->dct_backup, residual, sizeof rc->dct_backup);
    std::memcpy(rc->pred_backup, prediction, sizeof rc->pred_backup);
  };

  const MotionVector one[4] = {mv16, mv16, mv16, mv16};
  const int32_t bits16 = size(kOneVector, one);
  // The vectors and predictor row stay as this sizing left them, and neither four vectors nor
  // intra is tried.
  if (bits16 <= 1) {
    // Not coded at all: nothing codes in fewer bits.
    ResetDc(c->dcPredictor);
    return kOneVector;
  }
  // Every trial has to be priced against the same neighbours, so the row is put back before the
  // next one.
  predictors[0] = savedPredictors[0], predictors[1] = savedPredictors[1];
  keep();
  int32_t best = bits16;
  MacroBlockMode candidate = kOneVector;
  if (fourAllowed) {
    const int32_t bits4 = size(kFourVectors, mv8);
    // Equal sizes keep the single vector, and a win replaces the backup, so that it always matches
    // the candidate.
    if (bits4 < best) {
      best = bits4;
      candidate = kFourVectors;
      keep();
    }
  }
  predictors[0] = savedPredictors[0], predictors[1] = savedPredictors[1];
  c->columnFlags[column] = savedFlag;
  // Intra comes last, which spares it a backup: if it wins, its residual, prediction, DC
  // predictors and column flag are already in place.
  const int32_t bitsIntra = size(kIntra, one);
  record.mode = kOneVector;
  if (bitsIntra < best) {
    // An intra macroblock counts as zero motion for the vector prediction of those that follow.
    predictors[0] = predictors[1] = kZero;
    record.mode = kIntra;
    return kIntra;
  }
  // An inter mode has won, so the traces of the intra trial are removed: the flag, the DC
  // predictors, and then the residual and prediction from the backup.
  c->columnFlags[column] = 0;
  ResetDc(c->dcPredictor);
  record.mode = candidate;
  std::memcpy(residual, rc->dct_backup, sizeof rc->dct_backup);
  std::memcpy(prediction, rc->pred_backup, sizeof rc->pred_backup);
  if (candidate == kFourVectors) {
    // The lower two blocks are the ones the row below borders on, so their vectors are what
    // remains in the predictor row.
    predictors[0] = mv8[2], predictors[1] = mv8[3];
  } else {
    predictors[0] = predictors[1] = mv16;
  }
  // The vector slots still hold those of the intra trial; the caller writes the chosen ones.
  return candidate;
}

// The search context of one VOP or pre-pass, with the kernels of its
// rounding type and sample precision.
MotionSearchContext MakeContext(Vop* v, const Plane* ref, const Plane* cur, OptionFlags flags, int32_t range,
                                int32_t rounding, const McTableGroup* group) {
  MotionSearchContext c{};
  c.vop = v;
  c.refLuma = ref;
  c.curLuma = cur;
  c.limitX = int32_t(v->alignedWidth) + 16;
  c.limitY = int32_t(v->alignedHeight) + 16;
  c.searchRange = range;
  c.searchFlags = flags;
  c.mcGroup = group;
  c.predict16 = group->predictSet.lumaTable;
  c.predict8 = group->predictSet.lumaTable;
  const bool quarter = (flags & kOptionQuarterPel) != 0, r1 = rounding != 0;
  auto slot = [](int s) { return Hook<McFetchFn>(s); };
  // The half-sample getters have to match the vector precision, because the half-pel stage runs
  // before the quarter-pel one in both cases. V, H and D are the vertical, horizontal and diagonal
  // positions.
  if (quarter) {
    c.halfV16 = slot(r1 ? kHook_GetPlane4Block8QPix_mc02_Round1 : kHook_GetPlane4Block8QPix_mc02_Round0);
    c.halfH16 = slot(r1 ? kHook_GetPlane4Block8QPix_mc20_Round1 : kHook_GetPlane4Block8QPix_mc20_Round0);
    c.halfD16 = slot(r1 ? kHook_GetPlane4Block8QPix_mc22_Round1 : kHook_GetPlane4Block8QPix_mc22_Round0);
    c.halfV8 = slot(r1 ? kHook_GetPlaneBlock8QPix_mc02_Round1 : kHook_GetPlaneBlock8QPix_mc02_Round0);
    c.halfH8 = slot(r1 ? kHook_GetPlaneBlock8QPix_mc20_Round1 : kHook_GetPlaneBlock8QPix_mc20_Round0);
    c.halfD8 = slot(r1 ? kHook_GetPlaneBlock8QPix_mc22_Round1 : kHook_GetPlaneBlock8QPix_mc22_Round0);
  } else {
    c.halfV16 = slot(r1 ? kHook_GetPlane4Block8EvenOddRound1 : kHook_GetPlane4Block8EvenOddRound0);
    c.halfH16 = slot(r1 ? kHook_GetPlane4Block8OddEvenRound1 : kHook_GetPlane4Block8OddEvenRound0);
    c.halfD16 = slot(r1 ? kHook_GetPlane4Block8OddOddRound1 : kHook_GetPlane4Block8OddOddRound0);
    c.halfV8 = slot(r1 ? kHook_GetPlaneBlock8EvenOddRound1 : kHook_GetPlaneBlock8EvenOddRound0);
    c.halfH8 = slot(r1 ? kHook_GetPlaneBlock8OddEvenRound1 : kHook_GetPlaneBlock8OddEvenRound0);
    c.halfD8 = slot(r1 ? kHook_GetPlaneBlock8OddOddRound1 : kHook_GetPlaneBlock8OddOddRound0);
  }
  c.copy8 = slot(kHook_GetPlaneBlock8EvenEvenRound);
  const bool mpeg = (flags & kOptionMpegQuant) != 0;
  c.quantIntra = Hook<QuantizerIntraFn>(mpeg ? kHook_Quantizer_MPEG_Intra : kHook_Quantizer_H263_Intra);
  c.quantInter = Hook<QuantizerInterFn>(mpeg ? kHook_Quantizer_MPEG_Inter : kHook_Quantizer_H263_Inter);
  c.dequantIntra =
      Hook<DeQuantizerCopyIntraFn>(mpeg ? kHook_DeQuantizer_Copy_MPEG_Intra : kHook_DeQuantizer_Copy_H263_Intra);
  c.dequantInter =
      Hook<DeQuantizerCopyInterFn>(mpeg ? kHook_DeQuantizer_Copy_MPEG_Inter : kHook_DeQuantizer_Copy_H263_Inter);
  return c;
}

int32_t Saturated(int64_t sum) { return int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX)); }

}  // namespace

// Works from full samples to half and then quarter samples, with the intra test after the first
// stage. The return value is the macroblock's luma deviation whatever mode wins; the motion cost
// goes to the motion record, and the vectors are stored in the unit of the VOP.
int32_t MacroBlock_FindMotion_PMV(MotionSearchContext* c, int32_t x, int32_t y, int32_t index, MacroBlockMode* mode,
                                  int32_t lambda, const PenaltyRow* row, int32_t sameQuant, int32_t zeroOnly,
                                  uint16_t* zeroRun) {
  const OptionFlags flags = c->searchFlags;
  const bool quarter = (flags & kOptionQuarterPel) != 0;
  const int32_t unit = quarter ? 4 : 2;
  const int32_t stride = int32_t(c->refLuma->width), paddedHeight = int32_t(c->refLuma->height);
  const int32_t range = c->searchRange;
  // The margin by which four vectors must beat one. Lambda 4 gives 150 and lambda 7 gives 0; from
  // lambda 8 on the difference is negative and 200 is used.
  const int32_t threshold = 350 - 50 * lambda < 0 ? 200 : 350 - 50 * lambda;
  bool four = (flags & kOptionFourMV) && sameQuant;
  MotionVector* vectors = c->curVectors + 4 * index;
  MotionRecord& costs = c->motionRecords[index];
  const int32_t deviation = int32_t(c->statRecords[index].lumaDeviation);

  // A macroblock that sat on zero motion for long gives up the zero vector
  // as its free answer, except when no other vector may be searched.
  const bool excludeZero = *zeroRun > 5 && !zeroOnly;
  MotionVector mv16, p16;
  int32_t cost16 = Find16Motion_PMV(c, stride, paddedHeight, x, y, index, &mv16, &p16, lambda, row,
                                    excludeZero ? 1 : 0, zeroOnly);
  // Cleared after excludeZero has been taken from it, so the zero vector is given up once and the
  // count starts again.
  if (*zeroRun > 5) *zeroRun = 0;

  // The four-vector arrays start out as copies of the single vector, so they hold usable values
  // even if the block searches below are skipped.
  MotionVector mv8[4] = {mv16, mv16, mv16, mv16}, p8[4] = {p16, p16, p16, p16};
  int32_t cost8[4] = {kNoMotionCost, kNoMotionCost, kNoMotionCost, kNoMotionCost};
  // Large enough that the minimum below falls on the single vector unless the blocks are searched.
  int32_t sum8 = 4 * kNoMotionCost;
  const int32_t bx[4] = {x, x + 8, x, x + 8}, by[4] = {y, y, y + 8, y + 8};
  // A single vector that is already cheap ends the matter: four could not win by the margin.
  if (four && !zeroOnly && cost16 - threshold > 0) {
    sum8 = 0;
    for (int b = 0; b < 4; ++b) {
      cost8[b] = Find8Motion_PMV(c, stride, paddedHeight, bx[b], by[b], b + 1, index, mv16, &mv8[b], &p8[b],
                                 std::min(c->limitX, bx[b] + range - 1), std::min(c->limitY, by[b] + range - 1),
                                 std::max(0, bx[b] - range), std::max(0, by[b] - range), lambda, row);
      // The later blocks take this one as a neighbour.
      vectors[b] = Scaled(mv8[b], unit);
      // Stored together with the vector, since Find8Motion_PMV reads both for the blocks still to
      // come.
      costs.blockCost[b] = cost8[b];
      sum8 += cost8[b];
    }
  }

  // The two branches meet at lambda 8, where 100 * 8 - 288 = 512; lambda 10 gives 712. An intra
  // neighbour to the left or above takes off 80, which favours intra next to intra.
  int32_t intraThreshold = lambda <= 8 ? 512 : 100 * lambda - 288;
  if (x != 16 && (ModeAt(c->modeRecords, index - 1) & kMbIntra)) intraThreshold -= 80;
  if (y != 16 && (ModeAt(c->modeRecords, index - int32_t(c->vop->mbCols)) & kMbIntra)) intraThreshold -= 80;
  const int32_t bestInter = std::min(cost16, sum8);
  // With a threshold of 512 and a best inter cost of 2000, the deviation must be below 1488: 1400
  // makes the macroblock intra, 1500 leaves it inter.
  const bool intra = intraThreshold < bestInter && deviation < bestInter - intraThreshold;
  auto storeIntra = [&] {
    *mode = MacroBlockMode((*mode | kIntra) & ~kMbFourVectors);
    // Zero vectors are stored because the neighbours read these slots for their own predictors
    // whatever the mode.
    for (int b = 0; b < 4; ++b) vectors[b] = kZero;
    costs = MotionRecord{};
    return deviation;
  };
  // With the bit-count decision this estimate is set aside, and intra is judged by its coded size
  // after the vectors have been refined.
  if (intra && !(flags & kOptionBitCountDecision)) return storeIntra();

  *mode &= MacroBlockMode(~kMbIntra);
  mv16 = Scaled(mv16, 2);  // half samples
  // These record which vectors have reached the stored unit, so that the conversion after the
  // refinement does not scale any of them twice.
  bool quarter16 = false, refined8 = false;
  if (!zeroOnly && (flags & kOptionHalfPel)) {
    // A cost of zero or less is taken as final, and the vector is merely converted below.
    if (cost16 > 0) {
      const SubPelWindow wx = SubPelWindowFor(x, range, 2, c->limitX), wy = SubPelWindowFor(y, range, 2, c->limitY);
      cost16 = Find16Motion_Half(c, &mv16, x, y, cost16, wx.max, wy.max, wx.min, wy.min, row, p16, lambda);
      if (quarter) {
        // From half to quarter units: a full-pel 3 has become 6 by now and turns into 12 here.
        mv16 = Scaled(mv16, 2);
        const SubPelWindow qx = SubPelWindowFor(x, range, 4, c->limitX - 1),
                           qy = SubPelWindowFor(y, range, 4, c->limitY - 1);
        cost16 = FindMotion_Quarter(c, 16, &mv16, x, y, cost16, qx.max, qy.max, qx.min, qy.min, row, p16, lambda);
        quarter16 = true;
      }
    }
    // Tested again because the refinement may have brought the single vector under the margin. In
    // that case four vectors are dropped, also from the bit-count decision.
    if (four && cost16 - threshold > 0) {
      // The full-pel sum is out of date once the blocks are refined, so it is built again from the
      // new costs.
      sum8 = 0;
      for (int b = 0; b < 4; ++b) {
        mv8[b] = Scaled(mv8[b], 2);
        const SubPelWindow wx = SubPelWindowFor(bx[b], range, 2, c->limitX),
                           wy = SubPelWindowFor(by[b], range, 2, c->limitY);
        cost8[b] = Find8Motion_Half(c, &mv8[b], bx[b], by[b], cost8[b], wx.max, wy.max, wx.min, wy.min, row, p8[b],
                                    lambda);
        if (quarter) {
          mv8[b] = Scaled(mv8[b], 2);
          const SubPelWindow qx = SubPelWindowFor(bx[b], range, 4, c->limitX - 1),
                             qy = SubPelWindowFor(by[b], range, 4, c->limitY - 1);
          cost8[b] = FindMotion_Quarter(c, 8, &mv8[b], bx[b], by[b], cost8[b], qx.max, qy.max, qx.min, qy.min, row,
                                        p8[b], lambda);
        }
        sum8 += cost8[b];
      }
      refined8 = true;
    } else {
      four = false;
    }
  }
  // The single vector is in half samples here, so a quarter-pel VOP needs one more doubling. The
  // block vectors, if not refined, are still in full samples and take the whole unit.
  if (quarter && !quarter16) mv16 = Scaled(mv16, 2);
  if (!refined8)
    for (MotionVector& v : mv8) v = Scaled(v, unit);

  MacroBlockMode chosen;
  if (flags & kOptionBitCountDecision) {
    // Sizing changes the record and the prediction rows as it goes, so it must see vectors already
    // in stored units.
    chosen = DecideByBits(c, x, y, index, mv16, mv8, four);
  } else {
    // At lambda 4 the margin is 150: against a single cost of 1200, the four together must stay
    // below 1050.
    chosen = four && sum8 < cost16 - threshold ? kFourVectors : kOneVector;
  }
  if (chosen == kIntra) return storeIntra();
  if (chosen == kFourVectors) {
    *mode |= kMbFourVectors;
    for (int b = 0; b < 4; ++b) {
      // Replaces the full-pel values that were stored for the neighbouring blocks during the
      // search.
      vectors[b] = mv8[b];
      costs.blockCost[b] = cost8[b];
    }
    costs.mbCost = sum8;
  } else {
    *mode &= MacroBlockMode(~kMbFourVectors);
    for (int b = 0; b < 4; ++b) {
      vectors[b] = mv16;
      // A quarter for each block, 1000 becoming 250, so that later block searches find a
      // comparable cost here even though no blocks were chosen.
      costs.blockCost[b] = cost16 >> 2;
    }
    costs.mbCost = cost16;
  }
  return deviation;
}

// The records must already carry the modes and quantisers, and the current node its statistics.
// Apart from the modes and vectors, the call also sets the VOP's forward f_code to fit the vectors
// found.
int32_t MotionFullFrame_PMV(Vop* v, const Plane* refY, const Plane* sourceY, uint32_t alignedWidth,
                            uint32_t alignedHeight, int32_t rounding, MacroBlockRecord* modes,
                            const MotionVector* previousVectors, MotionVector* currentVectors, MotionRecord* motion,
                            OptionFlags flags) {
  const int32_t quarter = (flags & kOptionQuarterPel) ? 1 : 0;
  const int32_t k = 1 + quarter;
  const McTableGroup group = LoadMcTableGroup(gHooks, 2 * quarter + (rounding ? 1 : 0));
  // The window never takes a vector beyond what the largest f_code codes.
  const int32_t range = std::min(1 << (std::clamp<int32_t>(v->fcodeForward, 1, 7) + 3), 2048 >> k);
  MotionSearchContext c = MakeContext(v, refY, sourceY, flags, range, rounding, &group);
  c.prevVectors = previousVectors;
  c.curVectors = currentVectors;
  c.motionRecords = motion;
  c.modeRecords = reinterpret_cast<const uint8_t*>(modes);
  c.statRecords = reinterpret_cast<const MacroBlockStats*>(v->owner->rateControl.currentNode->mbStats);
  c.columnFlags = v->acQuantRow;
  const PenaltyRow row = PenaltyRowFor(v->fcodeForward);
  const int32_t cols = int32_t(v->mbCols);
  // The spare columns at both ends of the row stand for neighbours outside the picture and count
  // as zero motion.
  v->mvRow[0] = v->mvRow[1] = kZero;
  v->mvRow[2 * (cols + 1)] = v->mvRow[2 * (cols + 1) + 1] = kZero;
  std::memset(v->acQuantRow, 0, size_t(cols));

  int64_t sum = 0, intra = 0;
  // Starting with the largest below the smallest marks the case where no macroblock was searched.
  // Otherwise the two extremes, shifted by 2048 to make the table index non-negative, select the
  // f_code.
  int32_t largest = -1000000, smallest = 1000000;
  int32_t index = 0;
  for (int32_t y = 16, r = 0; y < int32_t(alignedHeight) + 16; y += 16, ++r) {
    for (int32_t x = 16; x < int32_t(alignedWidth) + 16; x += 16, ++index) {
      MacroBlockRecord& record = modes[index];
      // A macroblock that is not coded keeps its old vectors and costs, and its neighbours read
      // them as they stand.
      if (!(record.mode & kMbCoded)) continue;
      // Six predictors per macroblock; index - r * cols is the column within row r.
      c.dcPredictor = v->dcRow + ptrdiff_t(r) * v->dcStride + 6 * (index - r * cols);
      // Four vectors are allowed only where the quantiser equals that of the macroblock before it
      // in raster order; the first one has nothing to differ from.
      const int32_t sameQuant = index == 0 || modes[index - 1].quant == record.quant ? 1 : 0;
      MacroBlockMode mode = record.mode;
      sum += MacroBlock_FindMotion_PMV(&c, x, y, index, &mode, record.quant, &row, sameQuant,
                                       (flags & kOptionZeroMotion) ? 1 : 0, &record.zeroRun);
      // Written back before the next macroblock, whose intra threshold reads the left and upper
      // modes from these same records.
      record.mode = mode;
      if (mode & kMbIntra) ++intra;
      // Intra macroblocks take part with their zero vectors.
      for (int b = 0; b < 4; ++b) {
        const MotionVector m = currentVectors[4 * index + b];
        largest = std::max({largest, int32_t(m.x), int32_t(m.y)});
        smallest = std::min({smallest, int32_t(m.x), int32_t(m.y)});
      }
    }
  }
  // With nothing searched there is no range to fit: the f_code stays.
  if (largest >= smallest)
    v->fcodeForward = std::max(fcode_table[largest + 2048], fcode_table[smallest + 2048]);
  // The total is made of deviations plus a fixed charge per intra macroblock, not of motion costs.
  // It is gathered in 64 bits and saturated for the return type.
  return Saturated(sum + kIntraMacroblockCost * intra);
}

// The number of intra macroblocks decides for an I-VOP; if it stays within the limit, the average
// cost chooses between B and P.
VopType PreMotionFullFrame_PMV(FrameNode* record, Vop* v, MotionVector* previousVectors, MotionVector* vectors,
                               MacroBlockStats* stats, uint8_t* prePassStats, OptionFlags flags, int32_t heldBCount,
                               Plane* previousY, Plane* /*previousU*/, Plane* /*previousV*/) {
  // With these options off, the macroblock search stops at one full-pel vector and the simple
  // intra test. It also avoids the bit-count path, which works on the encoder's own records.
  const OptionFlags searchFlags =
      flags & ~(kOptionFourMV | kOptionHalfPel | kOptionQuarterPel | kOptionBitCountDecision);
  const McTableGroup group = LoadMcTableGroup(gHooks, 0);
  MotionSearchContext c = MakeContext(v, previousY, record->picture[0], searchFlags, kPrePassRange, 0, &group);
  auto* motion = reinterpret_cast<MotionRecord*>(prePassStats);
  c.prevVectors = previousVectors;
  c.curVectors = vectors;
  c.motionRecords = motion;
  // The statistics double as mode records, so the intra neighbours of the pre-pass are found
  // through ModeAt as in the full search.
  c.modeRecords = reinterpret_cast<const uint8_t*>(stats);
  c.statRecords = stats;
  const PenaltyRow row = PenaltyRowFor(kPrePassFCode);
  const int32_t zeroOnly = (flags & kOptionZeroMotion) ? 1 : 0;
  const int32_t count = int32_t(v->mbCount);
  // An empty picture returns here, before the division by count at the end.
  if (count <= 0) return kVopP;
  const int32_t sinceKey = v->owner ? v->owner->framesSinceKey : 0;
  // The share of intra macroblocks tolerated falls with the distance from the last key frame: 100
  // percent at 0, 75 at 1, 60 at 4, and 50 in the long run. With 396 macroblocks and a distance of
  // 4 the limit is 60 * 396 / 100 = 237. At distance 0 it equals the count, so it cannot be
  // exceeded.
  const int32_t limit = int32_t(uint32_t(50 + 50 / (sinceKey + 1)) * uint32_t(count) / 100u);

  int64_t sum = 0;
  int32_t intra = 0, index = 0;
  // The test on intra is needed here as well, because the break below leaves the inner loop alone.
  for (int32_t y = 16; y < int32_t(v->alignedHeight) + 16 && intra <= limit; y += 16) {
    for (int32_t x = 16; x < int32_t(v->alignedWidth) + 16; x += 16, ++index) {
      MacroBlockMode mode = kOneVector;
      stats[index].mode = mode;
      // A fresh zero for every macroblock, so the pre-pass never excludes the zero vector.
      uint16_t zeroRun = 0;
      MacroBlock_FindMotion_PMV(&c, x, y, index, &mode, kPrePassLambda, &row, 0, zeroOnly, &zeroRun);
      // Must be stored before moving on, as the macroblocks to the right and below look it up.
      stats[index].mode = mode;
      sum += motion[index].mbCost;
      if (mode & kMbIntra) {
        // An intra macroblock has had its motion cost cleared, so its deviation is counted
        // instead, at no less than 2000, to keep flat areas from looking cheap.
        sum += std::max<int64_t>(stats[index].lumaDeviation, kPrePassMinIntraCost);
        if (++intra > limit) break;  // a scene change: the rest need not be looked at
      }
    }
  }
  if (intra > limit) return kVopI;
  // Every B-VOP already held makes another harder to get: the average may reach 500 with none
  // held, 250 with one and 166 with two.
  return sum / count <= 500 / (heldBCount + 1) ? kVopB : kVopP;
}
