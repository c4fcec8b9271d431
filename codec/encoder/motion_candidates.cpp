// The predictor-based full-pel searches of the P-VOP search: a few candidate
// vectors from the neighbours, the co-located macroblock of the previous VOP
// and the median predictor, with early exits on the neighbours' and the
// previous VOP's costs, then a square refinement of the best.
#include <algorithm>

#include "core/block.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "core/vop.h"
#include "encoder/macroblock_records.h"
#include "encoder/motion_pmv.h"

namespace {

constexpr MotionVector kZero{0, 0};

bool operator==(MotionVector a, MotionVector b) { return a.x == b.x && a.y == b.y; }
bool operator!=(MotionVector a, MotionVector b) { return !(a == b); }

// The sum less the smallest and the largest leaves the middle value: 3, -1 and 8 give 10 + 1 - 8 =
// 3. Duplicates need no special case.
int32_t Median(int32_t a, int32_t b, int32_t c) { return a + b + c - std::min({a, b, c}) - std::max({a, b, c}); }
// The components are taken separately, so the result need not equal any of the three vectors.
MotionVector MedianOf(MotionVector a, MotionVector b, MotionVector c) {
  return MotionVector{int16_t(Median(a.x, b.x, c.x)), int16_t(Median(a.y, b.y, c.y))};
}

// A stored vector in samples, truncated toward zero.
MotionVector FullPel(MotionVector v, int32_t unit) { return MotionVector{int16_t(v.x / unit), int16_t(v.y / unit)}; }

// The single vector of a macroblock: the mean of its four, truncated toward
// zero.
MotionVector MeanVector(const MotionVector* v) {
  // Exact when all four are equal, as for a macroblock with one vector. Components 3, 3, 3 and 2
  // give 11 / 4 = 2, and their negatives give -2.
  return MotionVector{int16_t((v[0].x + v[1].x + v[2].x + v[3].x) / 4), int16_t((v[0].y + v[1].y + v[2].y + v[3].y) / 4)};
}

// A neighbour has two roles: its vector enters the median, and it is tried as a start point if
// candidate is set. An absent one still takes part in the median as zero, while its cost of
// kNoMotionCost keeps it from lowering the minimum.
struct Neighbour {
  MotionVector v;
  int32_t cost;
  bool candidate;
};
constexpr Neighbour kAbsent{kZero, kNoMotionCost, false};

// Stored units per sample, used to convert between full-pel candidates and stored vectors.
int32_t UnitOf(const MotionSearchContext* c) { return (c->searchFlags & kOptionQuarterPel) ? 4 : 2; }

// Full-pel candidates of one block: each tried once inside the window,
// priced against the predictor, taken when strictly cheaper.
template <int N>
class CandidateSearch {
 public:
  // Two scales meet here: the bounds are positions of the block's top left corner in the plane, in
  // samples, while the predictor p stays in stored units.
  CandidateSearch(const MotionSearchContext* c, int32_t bx, int32_t by, int32_t xMin, int32_t xMax, int32_t yMin,
                  int32_t yMax, MotionVector p, int32_t lambda, const PenaltyRow* row)
      : stride_(int32_t(c->refLuma->width)),
        unit_(UnitOf(c)),
        bx_(bx),
        by_(by),
        xMin_(xMin),
        xMax_(xMax),
        yMin_(yMin),
        yMax_(yMax),
        p_(p),
        lambda_(lambda),
        row_(row),
        ref_(c->refLuma->pixels),
        cur_(c->curLuma->pixels + ptrdiff_t(by) * stride_ + bx),
        compare_(Hook<PlaneCompareFn>(N == 16 ? kHook_PlaneCompare_16x16 : kHook_PlaneCompare_8x8)) {}

  // Both ends are inclusive, and the test is on the block's displaced corner, not on the vector
  // alone.
  bool Inside(MotionVector v) const {
    return bx_ + v.x >= xMin_ && bx_ + v.x <= xMax_ && by_ + v.y >= yMin_ && by_ + v.y <= yMax_;
  }
  const uint8_t* Block(MotionVector v) const { return ref_ + ptrdiff_t(by_ + v.y) * stride_ + bx_ + v.x; }
  int32_t Sad(MotionVector v, int32_t bound) const { return compare_(Block(v), cur_, stride_, bound); }
  // The candidate is brought to stored units before the predictor is subtracted, so the price is
  // that of the coded difference. With unit 2, a candidate of 3 against a predictor of 5 is priced
  // as 6 - 5 = 1.
  int32_t PenaltyOf(MotionVector v) const {
    return lambda_ * (Penalty(*row_, v.x * unit_ - p_.x) + Penalty(*row_, v.y * unit_ - p_.y));
  }
  // Prices v against the best so far and takes it when strictly cheaper.
  void Try(MotionVector v) {
    const int32_t cost = Sad(v, bestCost) + PenaltyOf(v);
    if (cost < bestCost) {
      bestCost = cost;
      best = v;
    }
  }
  void TryInside(MotionVector v) {
    if (Inside(v)) Try(v);
  }
  // The square refinement from the best candidate.
  int32_t Refine(SquaredSearchFn square, int32_t index, bool singleStep) {
    const int32_t offset = (by_ + best.y) * stride_ + bx_ + best.x;
    // The unit is handed over as a power of two: 4 becomes 2, and 2 becomes 1.
    bestCost = square(ref_, cur_, bx_, by_, stride_, index, &best, offset, bestCost, singleStep ? 1 : 0, xMin_,
                      xMax_, yMin_, yMax_, row_, unit_ == 4 ? 2 : 1, p_, lambda_);
    return bestCost;
  }

  MotionVector best = kZero;
  int32_t bestCost = kNoMotionCost;

 private:
  // stride_ has to stay ahead of cur_, because members are initialised in declaration order and
  // the initialiser of cur_ uses it.
  int32_t stride_, unit_, bx_, by_, xMin_, xMax_, yMin_, yMax_;
  MotionVector p_;
  int32_t lambda_;
  const PenaltyRow* row_;
  const uint8_t* ref_;
  const uint8_t* cur_;
  PlaneCompareFn compare_;
};

}  // namespace

// The vector comes back in full samples and the predictor in stored units. Macroblocks have to be
// visited in raster order, since the left and upper entries are read as results of this VOP while
// the entry at index still holds the earlier cost.
int32_t Find16Motion_PMV(MotionSearchContext* c, int32_t /*stride*/, int32_t /*paddedHeight*/, int32_t x, int32_t y,
                         int32_t index, MotionVector* out, MotionVector* predicted, int32_t lambda,
                         const PenaltyRow* row, int32_t excludeZero, int32_t zeroOnly) {
  const int32_t cols = int32_t(c->vop->mbCols), unit = UnitOf(c);
  const MotionVector* vectors = c->curVectors;
  const MotionRecord* costs = c->motionRecords;
  Neighbour left = kAbsent, above = kAbsent, aboveRight = kAbsent;
  if (x != 16) left = {MeanVector(vectors + 4 * (index - 1)), costs[index - 1].mbCost, true};
  // In the first row the left vector alone is the predictor, and it is zero for the very first
  // macroblock.
  MotionVector p = left.v;
  if (y != 16) {
    above = {MeanVector(vectors + 4 * (index - cols)), costs[index - cols].mbCost, true};
    // In the last column there is no neighbour above to the right, so a zero vector takes its
    // place in the median.
    if (x != c->limitX - 16)
      aboveRight = {MeanVector(vectors + 4 * (index - cols + 1)), costs[index - cols + 1].mbCost, true};
    p = MedianOf(left.v, above.v, aboveRight.v);
  }
  const MotionVector col = FullPel(MeanVector(c->prevVectors + 4 * index), unit);
  // Must be read before the caller stores this macroblock's new cost in the same record.
  const int32_t prevCost = costs[index].mbCost;
  const int32_t minCost = std::min({left.cost, above.cost, aboveRight.cost});
  const bool allEqual = left.v == above.v && above.v == aboveRight.v;
  const MotionVector leftFull = FullPel(left.v, unit), aboveFull = FullPel(above.v, unit),
                     aboveRightFull = FullPel(aboveRight.v, unit), pFull = FullPel(p, unit);
  // The cost at which the search may stop before refinement. Neighbours with a minimum of 300 give
  // 512, 700 gives 700, and 3000 is capped at 1024. The first macroblock has no neighbours to
  // judge by and takes 512.
  const int32_t threshold = ((x == 16 && y == 16) || minCost <= 511) ? 512 : std::min(minCost, 1024);
  const bool singleStep = allEqual && col == pFull;
  // The small search is used when the neighbours agree or the predictor moves along both axes;
  // otherwise the one in the hook table runs.
  const SquaredSearchFn square = (pFull.x != 0 && pFull.y != 0) || allEqual
                                     ? &SquaredSearch16Small
                                     : HookAs<SquaredSearchFn>(gHooks[kHook_SquaredSearch16Large]);
  const int32_t range = c->searchRange;
  CandidateSearch<16> s(c, x, y, std::max(0, x - range), std::min(c->limitX, x + range - 1), std::max(0, y - range),
                        std::min(c->limitY, y + range - 1), p, lambda, row);
  *predicted = p;

  auto done = [&] {
    *out = s.best;
    return s.bestCost;
  };
  s.bestCost = s.Sad(kZero, kNoMotionCost) + s.PenaltyOf(kZero);
  // Overpricing the zero vector lets any usable candidate replace it. It applies only if the
  // co-located vector is zero as well.
  if (col == kZero && excludeZero) s.bestCost = kNoMotionCost;
  // Zero is accepted at once if it beats the cost recorded earlier for this macroblock or is small
  // for the quantiser: with lambda 8, a cost below 80 ends the search.
  if (prevCost > s.bestCost || 10 * lambda > s.bestCost || zeroOnly) return done();

  if (pFull != kZero) s.TryInside(pFull);
  if ((s.best == col && s.bestCost < prevCost) || s.bestCost <= 255) return done();
  // From here on a candidate is skipped if it equals one that came before it, which saves a
  // comparison but would not change the result.
  if (col != pFull && col != kZero) s.TryInside(col);
  if (left.candidate && leftFull != col && leftFull != pFull && leftFull != kZero) s.TryInside(leftFull);
  if (above.candidate && aboveFull != leftFull && aboveFull != col && aboveFull != pFull && aboveFull != kZero)
    s.TryInside(aboveFull);
  if (aboveRight.candidate && aboveRightFull != aboveFull && aboveRightFull != leftFull && aboveRightFull != col &&
      aboveRightFull != pFull && aboveRightFull != kZero)
    s.TryInside(aboveRightFull);
  // The zero vector costs no bits beyond its code: a bonus.
  if (s.best == kZero) s.bestCost -= 129;
  if (s.bestCost <= threshold || (s.best == col && s.bestCost < prevCost)) return done();
  s.Refine(square, index, singleStep);
  return done();
}

// Blocks must be searched in order 1 to 4, and the caller has to store each vector and cost before
// the next call, because the later blocks read the earlier ones as neighbours.
int32_t Find8Motion_PMV(MotionSearchContext* c, int32_t /*stride*/, int32_t /*paddedHeight*/, int32_t bx,
                        int32_t by, int32_t block, int32_t index, MotionVector seed, MotionVector* out,
                        MotionVector* predicted, int32_t xMax, int32_t yMax, int32_t xMin, int32_t yMin,
                        int32_t lambda, const PenaltyRow* row) {
  const int32_t cols = int32_t(c->vop->mbCols), unit = UnitOf(c);
  const int32_t b = block - 1;  // 0..3 in block order
  // Steps back from the block to its macroblock's corner, on which the edge tests rely.
  const int32_t x = bx - 8 * (b & 1), y = by - 8 * (b >> 1);
  const MotionVector* vectors = c->curVectors;
  const MotionRecord* costs = c->motionRecords;
  const MotionVector* self = vectors + 4 * index;
  const MotionRecord& own = costs[index];
  auto at = [&](int32_t mb, int32_t blockIndex) {
    return Neighbour{vectors[4 * mb + blockIndex], costs[mb].blockCost[blockIndex], true};
  };
  const bool firstColumn = x == 16, firstRow = y == 16, lastColumn = x == c->limitX - 16;
  Neighbour left = kAbsent, above = kAbsent, aboveRight = kAbsent;
  switch (b) {
    case 0:
    case 1:
      // Block 0 looks at the right-hand upper block of the macroblock to the left, block 1 at its
      // own macroblock's block 0.
      left = b == 0 ? (firstColumn ? kAbsent : at(index - 1, 1)) : Neighbour{self[0], own.blockCost[0], true};
      if (firstRow) {
        // With the left vector in all three places the median is the left vector. The copies are
        // not marked as candidates, so it is tried at most once as a neighbour.
        above = aboveRight = Neighbour{left.v, kNoMotionCost, false};
      } else {
        // The lower blocks of the macroblock above border on this one: its block 2 lies over block
        // 0, its block 3 over block 1.
        above = at(index - cols, b == 0 ? 2 : 3);
        if (!lastColumn) aboveRight = at(index - cols + 1, 2);
      }
      break;
    case 2:
      left = firstColumn ? kAbsent : at(index - 1, 3);
      above = Neighbour{self[0], own.blockCost[0], true};
      aboveRight = Neighbour{self[1], own.blockCost[1], true};
      break;
    default:
      // For the last block all three come from its own macroblock. Here above is the diagonal
      // block 0, and aboveRight is block 1, directly over it.
      left = Neighbour{self[2], own.blockCost[2], true};
      above = Neighbour{self[0], own.blockCost[0], true};
      aboveRight = Neighbour{self[1], own.blockCost[1], true};
      break;
  }
  const MotionVector p = MedianOf(left.v, above.v, aboveRight.v);
  const MotionVector col = FullPel(c->prevVectors[4 * index + b], unit);
  // Still the earlier cost of this block, as the caller overwrites it after this call returns.
  const int32_t prevCost = own.blockCost[b];
  const int32_t minCost = std::min({left.cost, above.cost, aboveRight.cost});
  const bool allEqual = left.v == above.v && above.v == aboveRight.v;
  const MotionVector leftFull = FullPel(left.v, unit), aboveFull = FullPel(above.v, unit),
                     aboveRightFull = FullPel(aboveRight.v, unit), pFull = FullPel(p, unit);
  // A quarter of the best neighbour's cost, held between 128 and 256: 800 gives 200. The test on
  // bx and by picks out the blocks of the first macroblock, which use 128.
  const int32_t threshold = (bx < 32 && by < 32) ? 128 : std::clamp(minCost / 4, 128, 256);
  const bool singleStep = allEqual && col == pFull;
  const SquaredSearchFn square =
      (pFull.x != 0 && pFull.y != 0) || allEqual ? &SquaredSearch8Small : &SquaredSearch8Large;
  CandidateSearch<8> s(c, bx, by, xMin, xMax, yMin, yMax, p, lambda, row);
  *predicted = p;

  auto done = [&] {
    *out = s.best;
    return s.bestCost;
  };
  s.best = pFull;
  // Unlike the 16x16 search, this one starts from the predictor. If that lies outside the window
  // it is not read, and its cost of kNoMotionCost lets a candidate inside replace it.
  s.bestCost = s.Inside(pFull) ? s.Sad(pFull, kNoMotionCost) : kNoMotionCost;
  if ((s.best == col && s.bestCost < prevCost) || s.bestCost <= 63) return done();
  // The seed is the macroblock's 16x16 vector, in full samples.
  if (seed != s.best) s.TryInside(seed);
  if (s.best != kZero && seed != kZero) s.TryInside(kZero);
  if (col != s.best && col != seed && col != kZero) s.TryInside(col);
  // It compares with the best vector at the moment of the call, which may have moved since the
  // predictor was tried.
  auto other = [&](MotionVector v) { return v != s.best && v != seed && v != kZero && v != col; };
  if (left.candidate && other(leftFull)) s.TryInside(leftFull);
  if (above.candidate && other(aboveFull) && aboveFull != leftFull) s.TryInside(aboveFull);
  if (aboveRight.candidate && other(aboveRightFull) && aboveRightFull != leftFull && aboveRightFull != aboveFull)
    s.TryInside(aboveRightFull);
  if (s.bestCost <= threshold || (s.best == col && s.bestCost < prevCost)) return done();
  // Reached if no candidate was good enough; the refinement changes the best vector and cost that
  // done() then returns.
  s.Refine(square, index, singleStep);
  return done();
}
