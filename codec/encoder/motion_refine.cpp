// The refinements of the P-VOP search around its best full-pel candidate:
// the iterative squares, then one pass at half-pel and one at quarter-pel.
// Every candidate is compared with the reference block first and the current
// block second (kept aligned), the best cost so far as the bound.
#include <algorithm>

#include "core/block.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "encoder/motion_pmv.h"

namespace {

// A step from a pass's centre, in the unit of that pass: whole samples for the squares, half
// samples for HalfPass, quarter samples for FindMotion_Quarter.
struct Offset {
  int8_t x, y;
};

// The 3x3 square, clockwise from the left; y grows downward.
constexpr Offset kSquare[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
// The ring at distance 2 of the 5x5 square, clockwise from the left.
constexpr Offset kRing[16] = {{-2, 0}, {-2, -1}, {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {2, -1},
                              {2, 0},  {2, 1},   {2, 2},   {1, 2},   {0, 2},  {-1, 2}, {-2, 2}, {-2, 1}};

// Half-pel neighbours: well inside the window, and near its edge.
constexpr Offset kHalfInterior[8] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
// Differs from kHalfInterior only in the order of the diagonals. The order matters because a later
// candidate of equal cost does not replace an earlier one, so reordering either table can change
// the vector chosen.
constexpr Offset kHalfEdge[8] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// Quarter-pel neighbours, clockwise from below.
constexpr Offset kQuarter[8] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

bool operator==(MotionVector a, MotionVector b) { return a.x == b.x && a.y == b.y; }

// What stays constant over all passes of one search. The vector, the reference offset and the best
// cost change from pass to pass and so travel separately. The window bounds absolute block
// positions here, not displacements as in HalfPass.
struct SquareArgs {
  const uint8_t* refBase;
  const uint8_t* cur;
  int32_t x, y, stride;
  int32_t xMin, xMax, yMin, yMax;
  const PenaltyRow* row;
  int32_t unit;  // 1 << k
  MotionVector p;
  int32_t lambda;
};

// Passes over one pattern around the best vector until a pass leaves it
// where it began (or after one pass with singleStep).
template <int N, size_t Count>
int32_t SquarePasses(const SquareArgs& a, const Offset (&pattern)[Count], MotionVector* v, int32_t refOffset,
                     int32_t best, bool singleStep) {
  // best must come in as the cost of *v itself, penalty included, since neither pattern contains
  // the centre and it is never measured here.
  const auto compare = Hook<PlaneCompareFn>(N == 16 ? kHook_PlaneCompare_16x16 : kHook_PlaneCompare_8x8);
  // Each further pass needs a strictly lower cost than the one before, so the loop cannot cycle
  // between vectors of equal cost.
  for (;;) {
    // *v may move in the middle of a pass. The copy keeps all offsets relative to one centre, so a
    // pass ends on the cheapest candidate of the whole pattern, not on a chain of steps.
    const MotionVector centre = *v;
    const uint8_t* centreBlock = a.refBase + refOffset;
    for (const Offset& o : pattern) {
      const int32_t vx = centre.x + o.x, vy = centre.y + o.y;
      const int32_t px = a.x + vx, py = a.y + vy;
      // Candidates outside the window are skipped, not clamped, and before any reference sample is
      // read.
      if (px < a.xMin || px > a.xMax || py < a.yMin || py > a.yMax) continue;
      const int32_t sad = compare(centreBlock + ptrdiff_t(o.y) * a.stride + o.x, a.cur, a.stride, best);
      // The vector is in whole samples and the predictor in stored units, so it is scaled first:
      // with quarter samples (unit 4), vx = 3 and p.x = 10 give a difference of 2.
      const int32_t cost = sad + a.lambda * (Penalty(*a.row, vx * a.unit - a.p.x) + Penalty(*a.row, vy * a.unit - a.p.y));
      if (cost < best) {
        best = cost;
        *v = MotionVector{int16_t(vx), int16_t(vy)};
      }
    }
    if (*v == centre || singleStep) return best;
    // refOffset has to follow the vector, as centreBlock is derived from it in the next pass: a
    // move by (1, -1) with a stride of 800 adds -799.
    refOffset += (v->y - centre.y) * a.stride + (v->x - centre.x);
  }
}

template <int N>
int32_t SmallSquare(const SquareArgs& a, MotionVector* v, int32_t refOffset, int32_t best, bool singleStep) {
  return SquarePasses<N>(a, kSquare, v, refOffset, best, singleStep);
}

// The ring runs first to cover distance 2, then the 3x3 square fills in the distance 1 it leaves
// out. With singleStep each of the two makes one pass, so the vector can still move twice.
template <int N>
int32_t LargeSquare(const SquareArgs& a, MotionVector* v, int32_t refOffset, int32_t best, bool singleStep) {
  const MotionVector start = *v;
  best = SquarePasses<N>(a, kRing, v, refOffset, best, singleStep);
  // SquarePasses advances only its own copy of refOffset, so the ring's total move is added here.
  // Without it the square would read blocks that do not belong to *v.
  refOffset += (v->y - start.y) * a.stride + (v->x - start.x);
  return SquarePasses<N>(a, kSquare, v, refOffset, best, singleStep);
}

// The initialiser is positional and must follow the field order of SquareArgs; many neighbours
// share a type, so a swap would still compile. k becomes a factor: 1 gives 2 units per sample, 2
// gives 4.
SquareArgs MakeArgs(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride, int32_t xMin,
                    int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row, int32_t k, MotionVector p,
                    int32_t lambda) {
  return SquareArgs{refBase, cur, x, y, stride, xMin, xMax, yMin, yMax, row, 1 << k, p, lambda};
}

// Tests a displacement, not a block position; both ends of each range are allowed.
bool Inside(int32_t x, int32_t y, int32_t dxMin, int32_t dxMax, int32_t dyMin, int32_t dyMax) {
  return x >= dxMin && x <= dxMax && y >= dyMin && y <= dyMax;
}

// The half-pel pass of an N x N block at (bx, by): cur is its aligned copy,
// pred a buffer of the same layout.
template <int N>
int32_t HalfPass(const MotionSearchContext* c, MotionVector* h, int32_t bx, int32_t by, int32_t best,
                 int32_t dxMax, int32_t dyMax, int32_t dxMin, int32_t dyMin, const PenaltyRow* row, MotionVector p,
                 int32_t lambda, const uint8_t* cur, uint8_t* pred) {
  const int32_t stride = int32_t(c->refLuma->width);
  // A half sample in stored units: 1, or 2 with quarter samples.
  const int32_t unit = (c->searchFlags & kOptionQuarterPel) ? 2 : 1;
  const McFetchFn horizontal = N == 16 ? c->halfH16 : c->halfH8;
  const McFetchFn vertical = N == 16 ? c->halfV16 : c->halfV8;
  const McFetchFn diagonal = N == 16 ? c->halfD16 : c->halfD8;
  // The division is exact only because *h is even on entry; an odd value would truncate towards
  // zero and shift the base block.
  const int32_t mx = bx + h->x / 2, my = by + h->y / 2;
  // When true, all eight neighbours fit and the test per candidate is dropped. The 16x16 margins
  // are wider than the one step needed: with h->x = 4 and dxMin = 2 the edge order is used,
  // although 3 is still allowed.
  const bool interior =
      N == 16 ? (h->x - 3 >= dxMin && h->x + 4 <= dxMax && h->y - 3 >= dyMin && h->y + 4 <= dyMax)
              : (h->x - 1 >= dxMin && h->x + 1 <= dxMax && h->y - 1 >= dyMin && h->y + 1 <= dyMax);
  const Offset* order = interior ? kHalfInterior : kHalfEdge;
  const MotionVector centre = *h;
  for (int i = 0; i < 8; ++i) {
    const Offset o = order[i];
    const int32_t hx = centre.x + o.x, hy = centre.y + o.y;
    if (!interior && !Inside(hx, hy, dxMin, dxMax, dyMin, dyMax)) continue;
    // A half position lies between two samples and is fetched from the left or upper one, hence
    // the min with 0 below: from h->x = 6, hx = 5 starts at bx + 2, while hx = 7 starts at bx + 3.
    const McFetchFn get = o.y == 0 ? horizontal : o.x == 0 ? vertical : diagonal;
    get(c->refLuma->pixels + ptrdiff_t(my + std::min<int32_t>(o.y, 0)) * stride + mx + std::min<int32_t>(o.x, 0),
        pred, stride);
    const int32_t sad = N == 16 ? Hook<Block8Compare16Fn>(kHook_Block8Compare_16x16)(pred, cur, best)
                                : Hook<Block8Compare8Fn>(kHook_Block8Compare_8x8)(
                                      reinterpret_cast<const Block8*>(pred), reinterpret_cast<const Block8*>(cur), best);
    // hx counts half samples, so unit brings it to the predictor's scale: 5 becomes 10 with
    // quarter samples.
    const int32_t cost = sad + lambda * (Penalty(*row, hx * unit - p.x) + Penalty(*row, hy * unit - p.y));
    if (cost < best) {
      best = cost;
      *h = MotionVector{int16_t(hx), int16_t(hy)};
    }
  }
  return best;
}

}  // namespace

PenaltyRow PenaltyRowFor(int32_t fcode) {
  // Bounds both the table row and the shift; an fcode of 0 would otherwise shift by -1. At 7 half
  // is 2048, so a difference of -2048 reaches column 0 of the row.
  fcode = std::clamp(fcode, 1, 7);
  return PenaltyRow{&mv_penalty_table[fcode][2048], 32 << (fcode - 1)};
}

// The lower end stops at the search range or at position 0 of the plane, whichever is nearer. The
// upper end is one unit short of the range, or stops at limit: at = 320, range = 32, s = 2 and
// limit = 336 give -64..32.
SubPelWindow SubPelWindowFor(int32_t at, int32_t range, int32_t s, int32_t limit) {
  return SubPelWindow{at > range ? -(s * range) : -(s * at), std::min(s * range - 1, s * limit - s * at)};
}

// The macroblock index is accepted only to match SquaredSearchFn; the search does not use it.
int32_t SquaredSearch16Small(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                             int32_t /*index*/, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                             int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                             int32_t k, MotionVector p, int32_t lambda) {
  return SmallSquare<16>(MakeArgs(refBase, cur, x, y, stride, xMin, xMax, yMin, yMax, row, k, p, lambda), v,
                         refOffset, best, singleStep != 0);
}

int32_t SquaredSearch8Small(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                            int32_t /*index*/, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                            int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                            int32_t k, MotionVector p, int32_t lambda) {
  return SmallSquare<8>(MakeArgs(refBase, cur, x, y, stride, xMin, xMax, yMin, yMax, row, k, p, lambda), v,
                        refOffset, best, singleStep != 0);
}

int32_t SquaredSearch16Large(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                             int32_t /*index*/, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                             int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                             int32_t k, MotionVector p, int32_t lambda) {
  return LargeSquare<16>(MakeArgs(refBase, cur, x, y, stride, xMin, xMax, yMin, yMax, row, k, p, lambda), v,
                         refOffset, best, singleStep != 0);
}

int32_t SquaredSearch8Large(const uint8_t* refBase, const uint8_t* cur, int32_t x, int32_t y, int32_t stride,
                            int32_t /*index*/, MotionVector* v, int32_t refOffset, int32_t best, int32_t singleStep,
                            int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, const PenaltyRow* row,
                            int32_t k, MotionVector p, int32_t lambda) {
  return LargeSquare<8>(MakeArgs(refBase, cur, x, y, stride, xMin, xMax, yMin, yMax, row, k, p, lambda), v,
                        refOffset, best, singleStep != 0);
}

int32_t Find16Motion_Half(MotionSearchContext* c, MotionVector* h, int32_t x, int32_t y, int32_t best,
                          int32_t dxMax, int32_t dyMax, int32_t dxMin, int32_t dyMin, const PenaltyRow* row,
                          MotionVector p, int32_t lambda) {
  // The current block is copied once and compared with all eight predictions, while pred is
  // overwritten by each candidate.
  alignas(16) FourBlock8 cur, pred;
  const int32_t stride = int32_t(c->curLuma->width);
  Hook<McFetchFn>(kHook_GetPlane4Block8EvenEvenRound)(c->curLuma->pixels + ptrdiff_t(y) * stride + x, cur.b[0].v,
                                                      stride);
  return HalfPass<16>(c, h, x, y, best, dxMax, dyMax, dxMin, dyMin, row, p, lambda, cur.b[0].v, pred.b[0].v);
}

int32_t Find8Motion_Half(MotionSearchContext* c, MotionVector* h, int32_t bx, int32_t by, int32_t best,
                         int32_t dxMax, int32_t dyMax, int32_t dxMin, int32_t dyMin, const PenaltyRow* row,
                         MotionVector p, int32_t lambda) {
  alignas(16) Block8 cur, pred;
  const int32_t stride = int32_t(c->curLuma->width);
  c->copy8(c->curLuma->pixels + ptrdiff_t(by) * stride + bx, cur.v, stride);
  return HalfPass<8>(c, h, bx, by, best, dxMax, dyMax, dxMin, dyMin, row, p, lambda, cur.v, pred.v);
}

// Makes a single pass around the incoming *q, whose own cost must be passed as best because the
// centre is not tried again. Every neighbour is checked against the window.
int32_t FindMotion_Quarter(const MotionSearchContext* c, int32_t size, MotionVector* q, int32_t bx, int32_t by,
                           int32_t best, int32_t dxMax, int32_t dyMax, int32_t dxMin, int32_t dyMin,
                           const PenaltyRow* row, MotionVector p, int32_t lambda) {
  alignas(16) FourBlock8 cur, pred;
  const int32_t stride = int32_t(c->curLuma->width);
  const uint8_t* source = c->curLuma->pixels + ptrdiff_t(by) * stride + bx;
  const bool big = size == 16;
  if (big) Hook<McFetchFn>(kHook_GetPlane4Block8EvenEvenRound)(source, cur.b[0].v, stride);
  else c->copy8(source, cur.b[0].v, stride);
  const auto compare16 = Hook<Block8Compare16Fn>(kHook_Block8Compare_16x16);
  const auto compare8 = Hook<Block8Compare8Fn>(kHook_Block8Compare_8x8);
  const HookEntry* table = big ? c->predict16 + 16 : c->predict8;
  const MotionVector centre = *q;
  for (const Offset& o : kQuarter) {
    const int32_t qx = centre.x + o.x, qy = centre.y + o.y;
    if (!Inside(qx, qy, dxMin, dxMax, dyMin, dyMax)) continue;
    // The low two bits of each component select the phase, and the shift rounds down to the whole
    // sample, also for negatives: qx = -3 is sample -1 plus phase 1, and with qy = 6 (sample 1,
    // phase 2) the entry is 9.
    const McFetchFn get = HookAs<McFetchFn>(table[((qy & 3) << 2) | (qx & 3)]);
    get(c->refLuma->pixels + ptrdiff_t(by + (qy >> 2)) * stride + bx + (qx >> 2), pred.b[0].v, stride);
    const int32_t sad = big ? compare16(pred.b[0].v, cur.b[0].v, best) : compare8(&pred.b[0], &cur.b[0], best);
    // No scaling here, unlike in HalfPass: q and p are both in quarter samples.
    const int32_t cost = sad + lambda * (Penalty(*row, qx - p.x) + Penalty(*row, qy - p.y));
    if (cost < best) {
      best = cost;
      *q = MotionVector{int16_t(qx), int16_t(qy)};
    }
  }
  return best;
}
