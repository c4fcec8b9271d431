/*
 * Builds, resets, pads and frees the picture state of one VOP, and reads and writes its header
 * fields one at a time. Vop_New sets up planes, nodes and predictor stores, and Vop_Dispose undoes
 * it, even half done. The header functions share the Vop and the bit position, so they must run in
 * stream order: coding type, time base and time increment come before Vop_ReadHEADER, since later
 * fields are interpreted through vopType and moduloTimeBase. For sprite VOPs the header reader
 * calls Vop_ReadSpriteTrajectory, which turns the displacements into a warp and stores it in the
 * owner context instead of the Vop.
 */
#include "core/vop.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/context.h"
#include "core/hooks.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "core/frame_node.h"

namespace {

// The luma planes start at zero and come from fresh pages: a decoder that
// reconstructs into pool frames never touches them, so they cost no fill.
bool NewPlaneSet(Plane* set[3], uint32_t paddedWidth, uint32_t paddedHeight) {
  // Once an allocation fails, the rest are skipped and stay null, so a partial set can still go to
  // DisposePlaneSet.
  set[0] = NewLumaPagesPlanePtr(paddedWidth, paddedHeight, kPlaneLuma);
  set[1] = set[0] ? NewPlanePtr(paddedWidth / 2, paddedHeight / 2, kPlaneChroma) : nullptr;
  set[2] = set[1] ? NewPlanePtr(paddedWidth / 2, paddedHeight / 2, kPlaneChroma) : nullptr;
  return set[2] != nullptr;
}

void DisposePlaneSet(Plane* set[3]) {
  DisposeLumaPagesPlanePtr(set[0]);
  DisposePlanePtr(set[1]);
  DisposePlanePtr(set[2]);
  for (int i = 0; i < 3; ++i) set[i] = nullptr;
}

// Neighbour offsets in the DC grid and AC store rows for blocks Y0..Cr, with
// S the grid stride (six entries per macroblock, one extra column and row).
void SetNeighbourTables(Vop* v) {
  // Offsets count from the macroblock's first grid entry, not from the block's own. Block 0 has
  // its left neighbour at -5, which is -6 + 1: block 1 of the macroblock to the left. Its top
  // neighbour at 2 - S is block 2 of the macroblock above.
  const int32_t S = v->dcStride;
  const int32_t left[6] = {-5, 0, -3, 2, -2, -1};
  const int32_t top[6] = {2 - S, 3 - S, 0, 1, 4 - S, 5 - S};
  const int32_t topLeft[6] = {-S - 3, 2 - S, -5, 0, -S - 2, -S - 1};
  const int acTopRow[6] = {2, 3, 0, 1, 4, 5};
  const int acLeftEntry[6] = {1, 0, 3, 2, 4, 5};
  for (int k = 0; k < 6; ++k) {
    v->dcLeft[k] = left[k];
    v->dcTop[k] = top[k];
    v->dcTopLeft[k] = topLeft[k];
    v->acTopRows[k] = v->acTopStore + 8 * v->mbCols * k;
    v->acLeftRows[k] = v->acLeftStore[k];
  }
  // This needs a second loop: acTopFor[0] points to row 2 and acLeftFor[0] to entry 1, which the
  // first loop has not yet filled when k is 0.
  for (int k = 0; k < 6; ++k) {
    v->acTopFor[k] = v->acTopRows[acTopRow[k]];
    v->acLeftFor[k] = v->acLeftRows[acLeftEntry[k]];
  }
}
}  // namespace

// Returns a Vop the caller must give to Vop_Dispose, or null for a bad size or a failed
// allocation. Sizes round up to whole macroblocks plus a 16-sample luma border: 1920x1080 becomes
// 1920x1088, 120 by 68 macroblocks, in planes of 1952x1120. extraNodes is looked at only when
// withNodes is set, and two nodes are added to it.
Vop* Vop_New(uint32_t width, uint32_t height, int32_t ownRecon, int32_t withNodes,
             int32_t extraNodes) {
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
    return nullptr;
  if (withNodes && (extraNodes < 0 || extraNodes > 64)) return nullptr;
  auto* v = static_cast<Vop*>(Core_Calloc(sizeof(Vop)));
  if (!v) return nullptr;
  v->alignedWidth = (width + 15) & ~15u;
  v->alignedHeight = (height + 15) & ~15u;
  v->mbCols = v->alignedWidth / 16;
  v->mbRows = v->alignedHeight / 16;
  v->mbCount = v->mbCols * v->mbRows;
  v->paddedWidth = v->alignedWidth + 32;
  v->paddedHeight = v->alignedHeight + 32;
  const uint32_t pw = v->paddedWidth, ph = v->paddedHeight;

  // Usable at any point below because the struct starts zeroed, and because hasReconPlanes and
  // hasNodes are set before the allocations they describe. Setting a flag later would leak a
  // partly built set.
  auto fail = [v]() -> Vop* {
    Vop_Dispose(v);
    return nullptr;
  };

  if (ownRecon) {
    v->hasReconPlanes = 1;
    if (!NewPlaneSet(v->reconPlanes, pw, ph)) return fail();
    for (int i = 0; i < 3; ++i) v->current[i] = v->reconPlanes[i];
  }
  if (withNodes) {
    v->hasNodes = 1;
    v->nodes = static_cast<FrameNode*>(Core_Calloc(sizeof(FrameNode) * size_t(extraNodes + 2)));
    if (!v->nodes) return fail();
    v->nodeCount = extraNodes + 2;
    for (int32_t n = 0; n < v->nodeCount; ++n) {
      FrameNode& node = v->nodes[n];
      if (!NewPlaneSet(node.picture, pw, ph)) return fail();
      // The 16 spare bytes leave room for Core_AlignUp16 to move the start up. The unaligned
      // pointer is kept because that is the one to free.
      node.mbVectorsAllocation = static_cast<uint8_t*>(Core_Calloc(16 * size_t(v->mbCount) + 16));
      if (!node.mbVectorsAllocation) return fail();
      node.mbStatsAllocation = static_cast<uint8_t*>(Core_Calloc(16 * size_t(v->mbCount) + 16));
      if (!node.mbStatsAllocation) return fail();
      node.mbVectors = Core_AlignUp16(node.mbVectorsAllocation);
      node.mbStats = Core_AlignUp16(node.mbStatsAllocation);
    }
    // source, current, refNew and refOld only borrow planes. Vop_Dispose frees through the owning
    // arrays, so these pointers may be reassigned without affecting ownership.
    for (int i = 0; i < 3; ++i) v->source[i] = v->nodes[0].picture[i];
    if (!NewPlaneSet(v->extraPlanes, pw, ph)) return fail();
    for (int i = 0; i < 3; ++i) v->refNew[i] = v->extraPlanes[i];
  }
  if (!NewPlaneSet(v->refPlanes, pw, ph)) return fail();
  for (int i = 0; i < 3; ++i) v->refOld[i] = v->refPlanes[i];

  v->quant = 1;
  // Six rows, one per block of a macroblock, of eight 16-bit values per column: 6 * 8 * 2 = 96
  // bytes for each macroblock column.
  v->acTopStore = static_cast<int16_t*>(Core_Calloc(96 * size_t(v->mbCols)));
  if (!v->acTopStore) return fail();
  v->mvRow = static_cast<MotionVector*>(Core_Calloc(8 * size_t(v->mbCols) + 16));
  if (!v->mvRow) return fail();
  v->dcStride = int32_t(6 * v->mbCols + 6);
  const size_t gridEntries = size_t(v->mbRows + 1) * size_t(v->dcStride);
  v->dcGrid = static_cast<uint16_t*>(Core_Malloc(gridEntries * sizeof(uint16_t)));
  if (!v->dcGrid) return fail();
  // The memory is not cleared by the allocation, so the border entries need this fill: blocks on
  // the top or left picture edge read 1024 from them as their neighbour.
  for (size_t i = 0; i < gridEntries; ++i) v->dcGrid[i] = 1024;
  // Skips the border row and the six border entries on the left. With 11 columns the stride is 72
  // and dcRow is entry 78; the lowest offset used there, -S - 3, lands on entry 3, still inside
  // the grid.
  v->dcRow = v->dcGrid + v->dcStride + 6;
  SetNeighbourTables(v);
  v->acQuantAllocation = static_cast<uint8_t*>(Core_Calloc(v->mbCols + 1));
  if (!v->acQuantAllocation) return fail();
  // Starting one entry in makes index -1 valid, the left neighbour of column 0.
  v->acQuantRow = v->acQuantAllocation + 1;
  v->bOutsideAnchors = 0;
  v->fcodeForward = 1;
  v->vopType = kVopI;
  return v;
}

void Vop_Dispose(Vop* v) {
  if (!v) return;
  Core_Free(v->acTopStore);
  Core_Free(v->mvRow);
  Core_Free(v->dcGrid);
  Core_Free(v->acQuantAllocation);
  if (v->hasReconPlanes) DisposePlaneSet(v->reconPlanes);
  if (v->hasNodes && v->nodes) {
    for (int32_t n = 0; n < v->nodeCount; ++n) {
      DisposePlaneSet(v->nodes[n].picture);
      Core_Free(v->nodes[n].mbVectorsAllocation);
      Core_Free(v->nodes[n].mbStatsAllocation);
    }
    Core_Free(v->nodes);
  }
  DisposePlaneSet(v->refPlanes);
  DisposePlaneSet(v->extraPlanes);
  Core_Free(v);
}

void Vop_Reset(Vop* v) { v->packetStartMb = uint16_t(v->mbCount); }

void Vop_Pad(Plane* y, Plane* u, Plane* v, int32_t width, int32_t height) {
  // The luma border is 16 and the chroma border 8 samples on every side.
  const int32_t maxW = int32_t(y->width) - 32, maxH = int32_t(y->height) - 32;
  // Padding starts at the picture's real edge, not at the size rounded up to 16. A width of 176
  // passes columns 16 and 191, the first and last that hold picture. The clamp keeps the last
  // column and row clear of the far border.
  width = std::clamp(width, 1, std::max(maxW, 1));
  height = std::clamp(height, 1, std::max(maxH, 1));
  // The lower bound matters for a width or height of 1, which halves to 0. A width of 176 gives
  // 88, so columns 8 to 95.
  const int32_t w2 = std::clamp(width / 2, 1, std::max(int32_t(u->width) - 16, 1));
  const int32_t h2 = std::clamp(height / 2, 1, std::max(int32_t(u->height) - 16, 1));
  Hook<PlanePadFn>(kHook_Plane_PadVertical_Luma)(y, 16, uint32_t(height + 15));
  Hook<PlanePadFn>(kHook_Plane_PadHorizontal_Luma)(y, 16, uint32_t(width + 15));
  for (Plane* c : {u, v}) {
    Hook<PlanePadFn>(kHook_Plane_PadHorizontal_Chroma)(c, 8, uint32_t(w2 + 7));
    Hook<PlanePadFn>(kHook_Plane_PadVertical_Chroma)(c, 8, uint32_t(h2 + 7));
  }
}

// ---------------------------------------------------------------------------
// Header readers.

namespace {
constexpr uint32_t kVopStartCode = 0x000001B6;
constexpr uint32_t kUserDataStartCode = 0x000001B2;
}  // namespace

// Consumes the start code, so the next read is the coding type. One user data section in front is
// passed over; any other first code is dropped and the following 32 bits get a single second try.
CoreStatus Vop_ReadSTARTCODE(Vop*, BitStream* bs) {
  const uint32_t first = BitStream_ReadBits(bs, 32);
  if (first == kVopStartCode) return kCoreOK;
  if (first == kUserDataStartCode) BitStream_ReadUserData_G1(bs);
  return BitStream_ReadBits(bs, 32) == kVopStartCode ? kCoreOK : kCoreNotSupported;
}

// The + 1 relies on VopType counting up from 1 in the order of the codes 0 to 3 that
// Vop_WriteCODINGTYPE emits for I, P, B and S.
void Vop_ReadCODINGTYPE(Vop* v, BitStream* bs) { v->vopType = VopType(BitStream_ReadBits(bs, 2) + 1); }

void Vop_ReadTIMEBASE(Vop* v, BitStream* bs) {
  // Whole words of ones at a time; bits past the data read as zero, so the
  // run ends at the end of the data at the latest.
  uint32_t ones = 0;
  for (;;) {
    const uint32_t word = BitStream_PeekBits(bs, 32);
    const uint32_t n = uint32_t(std::countl_one(word));
    if (n < 32 || BitStream_BitsLeft(bs) < 32) {
      const uint32_t run = std::min(n, BitStream_BitsLeft(bs));
      ones += run;
      // The extra bit is the zero that ends the run. For 35 ones, the first pass takes 32 and the
      // second finds 3 and skips 4 bits.
      BitStream_SkipBits(bs, run + 1);
      break;
    }
    ones += 32;
    BitStream_SkipBits(bs, 32);
  }
  v->moduloTimeBase = int32_t(std::min<uint32_t>(ones, INT32_MAX));
}

// Needs vopType, moduloTimeBase and timeResolution already set. An anchor VOP advances the clock;
// a B-VOP only measures itself against the two anchors already read.
void Vop_ReadTIMEINCREMENT(Vop* v, BitStream* bs, uint32_t bits) {
  const uint32_t t = BitStream_ReadBits(bs, bits);
  // Stream values drive the clock: wrap rather than overflow.
  const uint32_t resolution = uint32_t(v->timeResolution);
  if (v->vopType == kVopB) {
    // A B-VOP is shown before the anchor read last, so its seconds count from prevSeconds, not
    // from that anchor's seconds.
    const uint32_t base = uint32_t(v->prevSeconds) + uint32_t(v->moduloTimeBase);
    v->vopTime = int32_t(t + base * resolution);
    // trb is the distance back from the later anchor. With anchors at 0 and 3 and a B-VOP at 1,
    // trd is 3 and trb is 2.
    const uint16_t d = uint16_t(uint32_t(v->anchorTime) - uint32_t(v->vopTime));
    v->trb = d;
    // The VOP is not strictly after the older anchor, or it follows the newer one and the 16-bit
    // difference wrapped: time 4 against anchor 3 gives 65535. With trd 0 and a nonzero distance,
    // that distance becomes trd instead. bOutsideAnchors is never cleared here.
    if (d >= v->trd) {
      if (v->trd == 0 && d != 0) {
        v->trd = d;
        v->trb = 0;
      } else {
        v->bOutsideAnchors = 1;
      }
    }
    return;
  }
  // Order matters: prevSeconds must take the old seconds before they advance, and trd must use the
  // old anchorTime before it is replaced. At resolution 25, seconds going from 0 to 1 with t = 5
  // gives vopTime 30; after an anchor at 24, trd is 6.
  v->prevSeconds = v->seconds;
  v->seconds = int32_t(uint32_t(v->seconds) + uint32_t(v->moduloTimeBase));
  v->vopTime = int32_t(t + uint32_t(v->seconds) * resolution);
  v->trd = uint16_t(uint32_t(v->vopTime) - uint32_t(v->anchorTime));
  v->anchorTime = v->vopTime;
}

void Vop_ReadCODED(Vop* v, BitStream* bs) {
  if (BitStream_ReadBits(bs, 1) == 0) v->vopType = kVopNotCoded;
}

CoreStatus Vop_ReadHEADER(Vop* v, BitStream* bs, int32_t spriteEnable) {
  const ZunikParams* owner = v->owner;
  // This reads the coded bit itself, so running Vop_ReadCODED first would consume two bits. A VOP
  // that is not coded keeps the previous quant and fcode values.
  if (BitStream_ReadBits(bs, 1) == 0) {
    v->vopType = kVopNotCoded;
    v->intraDcVlcThr = 0;
    return bs->overrun ? kCoreBadArgument : kCoreOK;
  }
  // The spriteEnable argument decides only whether a rounding bit is present; the trajectory below
  // goes by the owner's fields.
  const bool gmcVop = v->vopType == kVopS && spriteEnable == 2;
  v->rounding = (v->vopType == kVopP || gmcVop) ? uint8_t(BitStream_ReadBits(bs, 1)) : 0;
  v->intraDcVlcThr = uint8_t(BitStream_ReadBits(bs, 3));
  if (owner && owner->interlaced) {
    v->topFieldFirst = uint8_t(BitStream_ReadBits(bs, 1));
    v->alternateVerticalScan = uint8_t(BitStream_ReadBits(bs, 1));
  }
  CoreStatus status = kCoreOK;
  if (v->vopType == kVopS && owner && (owner->spriteEnable == 1 || owner->spriteEnable == 2) &&
      owner->spriteWarpingPoints != 0)
    status = Vop_ReadSpriteTrajectory(v, bs);
  v->quant = uint8_t(BitStream_ReadBits(bs, 5));
  // A bad value is stored and parsing goes on, with the error carried in status to the end.
  // Running out of data takes precedence over it.
  if (v->quant == 0) status = kCoreBadArgument;
  if (v->vopType != kVopI) {
    v->fcodeForward = uint8_t(BitStream_ReadBits(bs, 3));
    if (v->fcodeForward == 0) status = kCoreBadArgument;
    if (v->vopType == kVopB) {
      v->fcodeBackward = uint8_t(BitStream_ReadBits(bs, 3));
      if (v->fcodeBackward == 0) status = kCoreBadArgument;
    }
  }
  return bs->overrun ? kCoreBadArgument : status;
}

// ---------------------------------------------------------------------------
// Sprite trajectory and warp.

namespace {
// The warp in the form the GMC prediction consumes (the owner's warpOffset,
// warpMatrix, warpShift), computed wide so that any stream value can be
// checked before it is stored.
struct Warp {
  // Row 0 is luma and row 1 chroma, as in shift; the columns are x and y.
  int64_t offset[2][2];
  // Row i, column j: the change of component i per step along axis j. Unlike offset, the rows are
  // not planes.
  int64_t delta[2][2];
  int64_t shift[2];
  int32_t pointsInEffect;
};

// Rounded division, halves away from zero (m > 0).
int64_t RDiv(int64_t n, int64_t m) { return n > 0 ? (n + m / 2) / m : (n - m / 2) / m; }

// The smallest k >= 0 with 2^k >= v.
int32_t CeilLog2(int64_t v) {
  int32_t k = 0;
  while ((int64_t(1) << k) < v) ++k;
  return k;
}

// 2^k, with 2^-1 taken as 0: the rounding half of a shift by 0.
int64_t Pow2(int64_t k) { return k < 0 ? 0 : int64_t(1) << k; }

// Derives the warp of `points` (1..3) reference-point displacements d over a
// W x H picture; false when it cannot be represented.
bool DeriveWarp(int32_t points, int32_t accuracy, int64_t W, int64_t H, const int64_t d[3][2],
                bool build413, Warp* out) {
  if (W < 1 || H < 1) return false;
  // a is the number of sub-positions per sample, and r scales them to sixteenths, so a * r is 16
  // and 2^rho equals r. Accuracy 1 gives a = 4, r = 4 and rho = 2.
  const int64_t a = int64_t(1) << (accuracy + 1), rho = 3 - accuracy, r = 16 / a;
  const int32_t alpha = CeilLog2(W), beta = CeilLog2(H);
  // Reference points are moved out to power-of-two distances so that the per-sample division
  // becomes a shift: a width of 176 uses 256.
  const int64_t w2 = int64_t(1) << alpha, h2 = int64_t(1) << beta;
  int64_t s0x, s0y, s1x, s1y, s2x, s2y;
  // This build's displacements are taken directly in units of 1/a sample; otherwise they are half
  // samples and need the factor a / 2. At accuracy 3, a displacement of 2 becomes 16 in the usual
  // form but stays 2 here.
  if (build413) {
    s0x = d[0][0];
    s0y = d[0][1];
    s1x = a * W + d[0][0] + d[1][0];
    s1y = d[0][1] + d[1][1];
    s2x = d[0][0] + d[2][0];
    s2y = a * H + d[0][1] + d[2][1];
  } else {
    const int64_t h = a / 2;
    s0x = h * d[0][0];
    s0y = h * d[0][1];
    s1x = h * (d[0][0] + 2 * W + d[1][0]);
    s1y = h * (d[0][1] + d[1][1]);
    s2x = h * (d[0][0] + d[2][0]);
    s2y = h * (d[0][1] + 2 * H + d[2][1]);
  }
  // The undisplaced position 16 * w2 is left out of the division and added afterwards, so that
  // rounding acts on the displacement alone.
  const int64_t v0x = 16 * w2 + RDiv((W - w2) * r * s0x + (r * s1x - 16 * W) * w2, W);
  const int64_t v0y = RDiv((W - w2) * r * s0y + w2 * r * s1y, W);
  const int64_t v1x = RDiv((H - h2) * r * s0x + h2 * r * s2x, H);
  const int64_t v1y = 16 * h2 + RDiv((H - h2) * r * s0y + (r * s2y - 16 * H) * h2, H);

  Warp w{};
  w.delta[0][0] = w.delta[1][1] = a;
  if (points == 1) {
    w.offset[0][0] = s0x;
    w.offset[0][1] = s0y;
    // Halves the position but keeps an odd last bit: 5 becomes 2 | 1 = 3, while 4 becomes 2.
    w.offset[1][0] = (s0x >> 1) | (s0x & 1);
    w.offset[1][1] = (s0y >> 1) | (s0y & 1);
  } else if (points == 2) {
    const int64_t e = alpha + rho;
    w.delta[0][0] = w.delta[1][1] = v0x - r * s0x;
    w.delta[0][1] = r * s0y - v0y;
    w.delta[1][0] = v0y - r * s0y;
    w.offset[0][0] = s0x * Pow2(e) + Pow2(e - 1);
    w.offset[0][1] = s0y * Pow2(e) + Pow2(e - 1);
    // The chroma shift is two bits larger than e, hence a rounding half of 2^(e + 1).
    w.offset[1][0] = w.delta[0][1] + w.delta[0][0] + 2 * w2 * r * s0x - 16 * w2 + Pow2(e + 1);
    w.offset[1][1] = w.delta[1][0] + w.delta[0][0] + 2 * w2 * r * s0y - 16 * w2 + Pow2(e + 1);
    w.shift[0] = e;
    w.shift[1] = e + 2;
  } else {
    const int32_t m = std::min(alpha, beta);
    // Dividing out the smaller power keeps the numbers small while both axes share a denominator.
    // For 352x144, w2 = 512 and h2 = 256 give w3 = 2 and h3 = 1, and 512 * 1 equals 256 * 2.
    const int64_t w3 = w2 >> m, h3 = h2 >> m, e = alpha + beta + rho - m;
    w.delta[0][0] = (v0x - r * s0x) * h3;
    w.delta[0][1] = (v1x - r * s0x) * w3;
    w.delta[1][0] = (v0y - r * s0y) * h3;
    w.delta[1][1] = (v1y - r * s0y) * w3;
    w.offset[0][0] = s0x * Pow2(e) + Pow2(e - 1);
    w.offset[0][1] = s0y * Pow2(e) + Pow2(e - 1);
    w.offset[1][0] = w.delta[0][0] + w.delta[0][1] + 2 * w2 * h3 * r * s0x - 16 * w2 * h3 + Pow2(e + 1);
    w.offset[1][1] = w.delta[1][0] + w.delta[1][1] + 2 * w2 * h3 * r * s0y - 16 * w2 * h3 + Pow2(e + 1);
    w.shift[0] = e;
    w.shift[1] = e + 2;
  }

  // Several points may still describe a plain shift. For W = 176 and no displacement, delta[0][0]
  // is 16 * 256 = 4096, which equals a * 2^(8 + rho).
  const bool translation = w.delta[0][0] == a * Pow2(w.shift[0]) && w.delta[0][1] == 0 &&
                           w.delta[1][0] == 0 && w.delta[1][1] == w.delta[0][0];
  if (translation) {
    for (int i = 0; i < 2; ++i) {
      // Must come before the shifts are zeroed below. The rounding half is already in the offsets;
      // a one-point warp has shift 0 and passes unchanged.
      w.offset[0][i] >>= w.shift[0];
      w.offset[1][i] >>= w.shift[1];
    }
    w.delta[0][0] = w.delta[1][1] = a;
    w.delta[0][1] = w.delta[1][0] = 0;
    w.shift[0] = w.shift[1] = 0;
    w.pointsInEffect = 1;
  } else {
    // 16.16 fixed point; a picture so large that the shifts exceed 16 has
    // no such form.
    const int64_t up0 = 16 - w.shift[0], up1 = 16 - w.shift[1];
    // With two points at accuracy 0, e + 2 is alpha + 5, so widths up to 2048 fit and larger ones
    // are refused.
    if (up0 < 0 || up1 < 0) return false;
    for (int i = 0; i < 2; ++i) {
      w.offset[0][i] *= Pow2(up0);
      w.offset[1][i] *= Pow2(up1);
      w.delta[0][i] *= Pow2(up0);
      // up0 here too, not up1: both delta rows are at the luma scale.
      w.delta[1][i] *= Pow2(up0);
    }
    w.shift[0] = w.shift[1] = 16;
    w.pointsInEffect = points;
  }
  // Everything must fit the context's 32-bit fields. The output is written only after this check,
  // so a refused warp leaves it untouched.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      if (w.offset[i][j] != int32_t(w.offset[i][j]) || w.delta[i][j] != int32_t(w.delta[i][j]))
        return false;
  *out = w;
  return true;
}

// One sprite displacement component: a length code, then that many bits.
bool ReadDisplacement(BitStream* bs, int64_t* value) {
  const int32_t length = sprite_trajectory_vlc.lengths ? VlcTable_Decode(&sprite_trajectory_vlc, bs) : -1;
  if (length < 0) return false;
  // No value bits follow a zero length, and the shift by length - 1 below would be invalid for it.
  if (length == 0) {
    *value = 0;
    return true;
  }
  // A leading 1 means a positive value as it stands; a leading 0 means a negative one, offset by
  // 2^length - 1. With length 3, 101 is 5 and 010 is 2 - 7 = -5.
  const uint32_t c = BitStream_ReadBits(bs, uint32_t(length));
  *value = (c >> (length - 1)) ? int64_t(c) : int64_t(c) - ((int64_t(1) << length) - 1);
  return true;
}
}  // namespace

// Stores the warp only after all points were read and the derivation succeeded; on failure the
// owner keeps its previous warp.
CoreStatus Vop_ReadSpriteTrajectory(Vop* v, BitStream* bs) {
  ZunikParams* c = v->owner;
  if (!c) return kCoreBadArgument;
  const int32_t points = c->spriteWarpingPoints;
  // d has three rows and DeriveWarp takes at most three points, so kMaxWarpingPoints must not
  // exceed 3.
  if (points < 0 || points > kMaxWarpingPoints) return kCoreBadArgument;
  // That DivX build omitted the marker after each horizontal displacement.
  const bool build413 = c->divxVersion == 500 && c->divxBuild == 413;
  // The reference points lie at the corners of the coded picture
  // (video_object_layer_width and _height): encoders place them there, and
  // the sizes rounded up to 16 give a different warp whenever the picture is
  // not a multiple of 16.
  int64_t d[3][2] = {};
  for (int32_t i = 0; i < points; ++i) {
    if (!ReadDisplacement(bs, &d[i][0])) return kCoreBadArgument;
    if (!build413) BitStream_SkipBits(bs, 1);
    if (!ReadDisplacement(bs, &d[i][1])) return kCoreBadArgument;
    BitStream_SkipBits(bs, 1);
  }
  if (bs->overrun) return kCoreBadArgument;
  Warp w{};
  // No points means no motion: zero offsets and a step of one whole sample. Vop_ReadHEADER does
  // not call with zero points.
  if (points == 0) {
    const int64_t a = int64_t(1) << (c->spriteWarpingAccuracy + 1);
    w.delta[0][0] = w.delta[1][1] = a;
    w.pointsInEffect = 1;
  } else if (!DeriveWarp(points, c->spriteWarpingAccuracy & 3, c->codedWidth, c->codedHeight, d, build413,
                         &w)) {
    return kCoreBadArgument;
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      c->warpOffset[i][j] = int32_t(w.offset[i][j]);
      c->warpMatrix[i][j] = int32_t(w.delta[i][j]);
    }
    c->warpShift[i] = int32_t(w.shift[i]);
  }
  c->warpPointsInEffect = w.pointsInEffect;
  return kCoreOK;
}

// ---------------------------------------------------------------------------
// Header writers.

void Vop_WriteSTARTCODE(Vop*, BitStream* bs) { BitStream_WriteBits(bs, kVopStartCode, 32); }

void Vop_WriteCODINGTYPE(Vop* v, BitStream* bs) {
  switch (v->vopType) {
    case kVopI: BitStream_WriteBits(bs, 0, 2); break;
    case kVopNotCoded:  // a VOP that is not coded is written as a P-VOP
    case kVopP: BitStream_WriteBits(bs, 1, 2); break;
    case kVopB: BitStream_WriteBits(bs, 2, 2); break;
    case kVopS: BitStream_WriteBits(bs, 3, 2); break;
    default: break;
  }
}

// Leaves the clock alone, so the caller must keep prevSeconds current. At resolution 25, vopTime
// 80 and prevSeconds 1 give 3 - 1 = 2, written as 110; Vop_WriteTIMEINCREMENT then writes the
// remainder 5.
void Vop_WriteTIMEBASE(Vop* v, BitStream* bs) {
  int64_t k = 0;
  if (v->timeResolution > 0) k = int64_t(v->vopTime / v->timeResolution) - v->prevSeconds;
  // A clock that runs backwards writes no seconds rather than a negative count.
  for (k = std::max<int64_t>(k, 0); k >= 32; k -= 32) BitStream_WriteBits(bs, 0xFFFFFFFFu, 32);
  // k is now 0 to 31, so the shift is defined; 0 writes an empty field and leaves just the closing
  // zero.
  BitStream_WriteBits(bs, (1u << k) - 1, uint32_t(k));
  BitStream_WriteBits(bs, 0, 1);
}

void Vop_WriteTIMEINCREMENT(Vop* v, BitStream* bs, uint32_t bits) {
  const int32_t increment = v->timeResolution > 0 ? v->vopTime % v->timeResolution : 0;
  BitStream_WriteBits(bs, uint32_t(increment), bits);
}

void Vop_WriteROUNDING(Vop* v, BitStream* bs) { BitStream_WriteBits(bs, v->rounding ? 1 : 0, 1); }

// Writes 0 whatever intraDcVlcThr holds, so coding that follows must match a threshold of 0.
void Vop_WriteDCVLCTHR(Vop*, BitStream* bs) { BitStream_WriteBits(bs, 0, 3); }

// quant must be 1 to 31: Vop_ReadHEADER refuses 0, and the field has five bits.
void Vop_WriteQP(Vop* v, BitStream* bs) { BitStream_WriteBits(bs, v->quant, 5); }

// Valid from 1 to 7, since the reader refuses 0.
void Vop_WriteFCODE(BitStream* bs, uint32_t fcode) { BitStream_WriteBits(bs, fcode, 3); }
