// B-VOP motion estimation: for every macroblock over a coded anchor
// macroblock, the direct delta, the forward and the backward vector by small
// pattern searches in stored units from zero, and the cheapest of the three.
#include <algorithm>
#include <cstring>

#include "core/block.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "encoder/macroblock_records.h"
#include "encoder/motion_pmv.h"
#include "encoder/motion_search.h"
#include "kernels/mc_kernels.h"

namespace {

constexpr MotionVector kZero{0, 0};
// Direct deltas are coded with f_code 1.
constexpr int32_t kDeltaMin = -32, kDeltaMax = 31;

// One instance serves a whole VOP: the plane pointers, tables and strides are set once, while the
// position, lambda, window and vectors are rewritten for every macroblock that is searched. The
// testers read the window and penalty row from here, so both must be in place before a search
// starts.
struct BSearchContext {
  int32_t stride;
  int32_t paddedHeight;
  // It is 1 with half-pel vectors and 2 with quarter-pel ones.
  int32_t unitShift;  // k: stored units >> k are samples
  const uint8_t* forwardRef;
  const uint8_t* sourceLuma;
  const uint8_t* backwardRef;
  int32_t trdCopy, trbCopy;
  const HookEntry* predictTable;  // 0..15 8x8, 16..31 16x16 getters by phase
  const HookEntry* averageTable;  // half-pel averagers, a quarter-pel phase read by its parity
  int32_t lambda;
  int32_t mbX, mbY;
  // Both ends are inclusive. In the direct search these bounds apply to the derived forward and
  // backward vectors, and the delta itself has its own test.
  int32_t minX, maxX, minY, maxY;  // the window of the current search, stored units
  MotionVector directForward[4];
  MotionVector directBackward[4];
  MotionVector colocated[4];
  MotionVector bestVector;
  int32_t bestCost;
  uint8_t* predBuffer;
  const uint8_t* curBuffer;
  PenaltyRow penaltyRow;
};

// The masks also give the right fraction for negative components, matching the floor shift in At:
// x = 5, y = -3 has the low bits 1 and 1, so the phase is (1 << 2) | 1 = 5.
int32_t Phase(MotionVector v) { return ((v.y & 3) << 2) | (v.x & 3); }

bool InWindow(const BSearchContext* c, int32_t x, int32_t y) {
  return x >= c->minX && x <= c->maxX && y >= c->minY && y <= c->maxY;
}

// The arithmetic shift rounds down, not toward zero. With k = 2, a component of -3 moves the
// pointer by -1 sample, and its phase of 1 adds the quarter back: -1 + 1/4 = -3/4.
const uint8_t* At(const BSearchContext* c, const uint8_t* plane, MotionVector v, int32_t dx, int32_t dy) {
  return plane + ptrdiff_t(c->mbY + dy + (v.y >> c->unitShift)) * c->stride + c->mbX + dx + (v.x >> c->unitShift);
}

// Prices the prediction in predBuffer and takes (x, y) when strictly cheaper.
void Take(BSearchContext* c, int32_t x, int32_t y) {
  const int32_t sad = Hook<Block8Compare16Fn>(kHook_Block8Compare_16x16)(c->predBuffer, c->curBuffer, c->bestCost);
  const int32_t cost = sad + c->lambda * (Penalty(c->penaltyRow, x) + Penalty(c->penaltyRow, y));
  // On a tie the earlier candidate stays, so the order of the pattern steps matters. A new best
  // vector also implies a lower cost, which is what lets the loops of PatternSearch come to an
  // end.
  if (cost < c->bestCost) {
    c->bestCost = cost;
    c->bestVector = MotionVector{int16_t(x), int16_t(y)};
  }
}

// The forward and backward vectors of block b under delta (dx, dy); false
// when one of them leaves the window.
bool DirectVectors(const BSearchContext* c, int b, int32_t dx, int32_t dy, MotionVector* f, MotionVector* r) {
  const MotionVector m = c->colocated[b];
  const int32_t fx = c->directForward[b].x + dx, fy = c->directForward[b].y + dy;
  const int32_t rx = dx == 0 ? c->directBackward[b].x : fx - m.x;
  const int32_t ry = dy == 0 ? c->directBackward[b].y : fy - m.y;
  // The outputs are written after this test, so on false the caller's vectors are untouched and
  // must not be used.
  if (!InWindow(c, fx, fy) || !InWindow(c, rx, ry)) return false;
  *f = MotionVector{int16_t(fx), int16_t(fy)};
  *r = MotionVector{int16_t(rx), int16_t(ry)};
  return true;
}

// The window cannot stand in for this test, since it bounds the derived vectors: a delta outside
// the codable range may still lead to vectors inside it.
bool DeltaValid(int32_t dx, int32_t dy) {
  return dx >= kDeltaMin && dx <= kDeltaMax && dy >= kDeltaMin && dy <= kDeltaMax;
}

}  // namespace

// The testers of one candidate each: a direct delta over a four-vector or a
// one-vector co-located macroblock, a forward or a backward vector.
void CheckMvDirect(BSearchContext* c, int32_t dx, int32_t dy) {
  if (!DeltaValid(dx, dy)) return;
  MotionVector f[4], r[4];
  // One block with a vector outside the window rejects the whole delta, before anything is
  // fetched.
  for (int b = 0; b < 4; ++b)
    if (!DirectVectors(c, b, dx, dy, &f[b], &r[b])) return;
  for (int b = 0; b < 4; ++b) {
    // Block b sits at bit 0 across and bit 1 down, so block 3 is at (8, 8). The prediction buffer
    // holds the four blocks one after another at 64 bytes apiece, not as a 16-wide raster.
    const int32_t ox = 8 * (b & 1), oy = 8 * (b >> 1);
    uint8_t* block = c->predBuffer + 64 * b;
    HookAs<McFetchFn>(c->predictTable[Phase(f[b])])(At(c, c->forwardRef, f[b], ox, oy), block, c->stride);
    // The averaging getter blends into what the forward fetch has just left in the same block, so
    // the two calls cannot change places.
    HookAs<McFetchFn>(c->averageTable[Phase(r[b])])(At(c, c->backwardRef, r[b], ox, oy), block, c->stride);
  }
  Take(c, dx, dy);
}

// Block 0 speaks for the whole macroblock here, because the caller derives all four entries from
// the same co-located vector. One 16x16 fetch per direction then does the work of four.
void CheckMvDirectNo4v(BSearchContext* c, int32_t dx, int32_t dy) {
  if (!DeltaValid(dx, dy)) return;
  MotionVector f, r;
  if (!DirectVectors(c, 0, dx, dy, &f, &r)) return;
  // The offset of 16 moves from the 8x8 getters to the 16x16 ones.
  HookAs<McFetchFn>(c->predictTable[16 + Phase(f)])(At(c, c->forwardRef, f, 0, 0), c->predBuffer, c->stride);
  HookAs<McFetchFn>(c->averageTable[16 + Phase(r)])(At(c, c->backwardRef, r, 0, 0), c->predBuffer, c->stride);
  Take(c, dx, dy);
}

void CheckMvForward(BSearchContext* c, int32_t x, int32_t y) {
  if (!InWindow(c, x, y)) return;
  const MotionVector v{int16_t(x), int16_t(y)};
  HookAs<McFetchFn>(c->predictTable[16 + Phase(v)])(At(c, c->forwardRef, v, 0, 0), c->predBuffer, c->stride);
  Take(c, x, y);
}

void CheckMvBackward(BSearchContext* c, int32_t x, int32_t y) {
  if (!InWindow(c, x, y)) return;
  const MotionVector v{int16_t(x), int16_t(y)};
  // The plain getter is used for the backward plane too: a single-direction prediction overwrites
  // the buffer, whereas the averaging one would mix in the previous candidate.
  HookAs<McFetchFn>(c->predictTable[16 + Phase(v)])(At(c, c->backwardRef, v, 0, 0), c->predBuffer, c->stride);
  Take(c, x, y);
}

namespace {

// The common signature lets one pattern search drive every tester. The pair is a delta for the
// direct testers and a vector for the other two.
typedef void (*CheckFn)(BSearchContext* c, int32_t x, int32_t y);

struct Step {
  int8_t x, y;  // in units of the pattern step s
};
// With s = 1 in half-pel units and s = 2 in quarter-pel units the distances in samples agree: 4
// steps are two samples, 2 steps are one sample and 1 step is half a sample. Starting from zero, a
// quarter-pel search therefore visits even values alone.
constexpr Step kWide[8] = {{-4, 0}, {0, -4}, {4, 0}, {0, 4}, {-2, 2}, {-2, -2}, {2, 2}, {2, -2}};
constexpr Step kCross[4] = {{-2, 0}, {0, -2}, {2, 0}, {0, 2}};
constexpr Step kSquare[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

bool Same(MotionVector a, MotionVector b) { return a.x == b.x && a.y == b.y; }

// One pass over a pattern around the best vector as the pass began.
template <size_t N>
void Pass(BSearchContext* c, CheckFn check, const Step (&pattern)[N], int32_t s) {
  // The centre is a copy, because check may move the best vector in the middle of the pass and the
  // remaining steps must still refer to the old centre.
  const MotionVector centre = c->bestVector;
  for (const Step& st : pattern) check(c, centre.x + st.x * s, centre.y + st.y * s);
}

// The three stages: the wide pattern and the cross, each until the best
// vector holds, then the small square once.
void PatternSearch(BSearchContext* c, CheckFn check, int32_t s) {
  for (MotionVector centre = c->bestVector;; centre = c->bestVector) {
    Pass(c, check, kWide, s);
    if (Same(c->bestVector, centre)) break;
  }
  for (MotionVector centre = c->bestVector;; centre = c->bestVector) {
    Pass(c, check, kCross, s);
    if (Same(c->bestVector, centre)) break;
  }
  Pass(c, check, kSquare, s);
}

// Division truncates toward zero, and trd must not be zero. A component of 7 with by = -2 and trd
// = 3 gives -14 / 3 = -4.
MotionVector Scale(MotionVector v, int32_t by, int32_t trd) {
  return MotionVector{int16_t(by * v.x / trd), int16_t(by * v.y / trd)};
}

}  // namespace

// The results go to the mode records and the two vector arrays, four slots to a macroblock, and
// the return value is a constant 0. The records must already hold the quantisers, which serve as
// lambda.
int32_t MotionFullFrame_BVOP(Vop* v, RateControlState* rc) {
  const int32_t quarter = (rc->rcFlags & kOptionQuarterPel) ? 1 : 0;
  const int32_t k = 1 + quarter, s = 1 + quarter;
  const auto* anchors = reinterpret_cast<const MacroBlockRecord*>(rc->anchorModes.view);
  const auto* anchorVectors = reinterpret_cast<const MotionVector*>(rc->anchorVectors.view);
  auto* records = reinterpret_cast<MacroBlockRecord*>(rc->mbModes.view);
  auto* forward = reinterpret_cast<MotionVector*>(rc->forwardVectors.view);
  auto* backward = reinterpret_cast<MotionVector*>(rc->backwardVectors.view);
  // Positions count from the start of the padded plane, where the first macroblock lies at 16, so
  // the limits are the aligned size plus 16.
  const int32_t limitX = int32_t(v->alignedWidth) + 16, limitY = int32_t(v->alignedHeight) + 16;
  const McTableGroup predict = LoadMcTableGroup(gHooks, 2 * quarter);
  const McTableGroup average = LoadMcTableGroup(gHooks, 0);
  alignas(16) FourBlock8 pred, cur;

  BSearchContext c{};
  c.stride = int32_t(v->source[0]->width);
  c.paddedHeight = int32_t(v->source[0]->height);
  c.unitShift = k;
  c.forwardRef = v->refOld[0]->pixels;
  c.sourceLuma = v->source[0]->pixels;
  c.backwardRef = v->current[0]->pixels;
  // At least 1, because Scale divides by it.
  c.trdCopy = std::max<int32_t>(v->trd, 1);
  c.trbCopy = v->trb;
  c.predictTable = predict.predictSet.lumaTable;
  c.averageTable = average.averageSet.lumaTable;
  c.predBuffer = pred.b[0].v;
  c.curBuffer = cur.b[0].v;
  // An f_code of 1 gives 16 and one of 7 gives 1024, used below as stored units. Values outside 1
  // to 7 are clamped first, which keeps the shift in range.
  const int32_t rangeForward = 1 << (std::clamp<int32_t>(v->fcodeForward, 1, 7) + 3);
  const int32_t rangeBackward = 1 << (std::clamp<int32_t>(v->fcodeBackward, 1, 7) + 3);
  const auto getSource = Hook<McFetchFn>(kHook_GetPlane4Block8EvenEvenRound);
  const auto compare = Hook<Block8Compare16Fn>(kHook_Block8Compare_16x16);

  int32_t index = 0;
  for (int32_t y = 16; y < limitY; y += 16) {
    for (int32_t x = 16; x < limitX; x += 16, ++index) {
      const MacroBlockMode anchorMode = anchors[index].mode;
      // The record and vectors of a skipped macroblock stay as they were. The index still
      // advances, since it is stepped in the loop header.
      if (!(anchorMode & kMbCoded)) continue;
      MacroBlockRecord& record = records[index];
      c.mbX = x, c.mbY = y;
      getSource(c.sourceLuma + ptrdiff_t(y) * c.stride + x, cur.b[0].v, c.stride);
      c.lambda = record.quant;
      std::memcpy(c.colocated, anchorVectors + 4 * index, sizeof c.colocated);

      // Direct: a delta on the scaled co-located vectors.
      c.minX = std::max(kDeltaMin, -(x << k)), c.maxX = std::min(kDeltaMax, (limitX - x) << k);
      c.minY = std::max(kDeltaMin, -(y << k)), c.maxY = std::min(kDeltaMax, (limitY - y) << k);
      const bool fourAnchor = (anchorMode & kMbFourVectors) != 0;
      // Tests the zero-delta backward vectors. If one lies outside the window, the direct search
      // is skipped and its cost stays at kNoMotionCost, leaving the choice to the other two.
      bool directPossible = true;
      for (int b = 0; b < 4; ++b) {
        const MotionVector m = c.colocated[fourAnchor ? b : 0];
        c.directForward[b] = Scale(m, c.trbCopy, c.trdCopy);
        c.directBackward[b] = Scale(m, c.trbCopy - c.trdCopy, c.trdCopy);
        // Spreads the single vector over all four entries, so that DirectVectors can subtract the
        // one belonging to any block.
        if (!fourAnchor) c.colocated[b] = m;
        if (b == 0 || fourAnchor)
          directPossible = directPossible && InWindow(&c, c.directBackward[b].x, c.directBackward[b].y);
      }
      int32_t directCost = kNoMotionCost;
      MotionVector delta = kZero;
      if (directPossible) {
        c.penaltyRow = PenaltyRowFor(1);
        c.bestCost = kNoMotionCost;
        c.bestVector = kZero;
        const CheckFn check = fourAnchor ? &CheckMvDirect : &CheckMvDirectNo4v;
        // The zero delta has to be priced first because the patterns leave out their centre. If it
        // is rejected, the best cost stays at kNoMotionCost and the search still spreads out from
        // zero.
        check(&c, 0, 0);
        PatternSearch(&c, check, s);
        directCost = c.bestCost;
        delta = c.bestVector;
      }
      // Slot 0 of the forward vectors carries the direct delta. It is stored before the decision,
      // so a forward win overwrites it and a backward win leaves it there.
      forward[4 * index] = delta;

      // Forward and backward vectors, priced by their own size.
      auto search = [&](CheckFn check, const uint8_t* ref, int32_t range, int32_t fcode) {
        c.minX = std::max(-range, -(x << k)), c.maxX = std::min(range - 1, (limitX - x) << k);
        c.minY = std::max(-range, -(y << k)), c.maxY = std::min(range - 1, (limitY - y) << k);
        c.penaltyRow = PenaltyRowFor(fcode);
        getSource(ref + ptrdiff_t(y) * c.stride + x, c.predBuffer, c.stride);
        // The zero vector is priced by hand from a plain copy, with one zero penalty per
        // component. This becomes the cost the pattern steps have to beat.
        c.bestCost = compare(c.predBuffer, c.curBuffer, kNoMotionCost) + c.lambda * 2 * Penalty(c.penaltyRow, 0);
        c.bestVector = kZero;
        PatternSearch(&c, check, s);
      };
      search(&CheckMvForward, c.forwardRef, rangeForward, v->fcodeForward);
      // The next search reuses the same context fields, so the result is copied out first.
      const int32_t forwardCost = c.bestCost;
      const MotionVector forwardVector = c.bestVector;
      search(&CheckMvBackward, c.backwardRef, rangeBackward, v->fcodeBackward);
      const int32_t backwardCost = c.bestCost;
      const MotionVector backwardVector = c.bestVector;

      // The cheapest of the three; on equal costs direct, then forward.
      if (forwardCost < directCost && forwardCost <= backwardCost) {
        // The mask keeps the low 13 bits and clears those above, so an earlier prediction type
        // does not mix with the new one.
        record.mode = MacroBlockMode((record.mode & 0x1FFF) | kMbForward);
        for (int b = 0; b < 4; ++b) forward[4 * index + b] = forwardVector;
      } else if (backwardCost < directCost && backwardCost < forwardCost) {
        record.mode = MacroBlockMode((record.mode & 0x1FFF) | kMbBackward);
        for (int b = 0; b < 4; ++b) backward[4 * index + b] = backwardVector;
      }
    }
  }
  return 0;
}
