// The builds of the kernel sources for the x86-64 processor levels against
// the baseline build, slot by slot: a table of checks, one per kernel
// signature (the slots it covers, a case generator that makes random inputs
// at every alignment and size the slots take, and the comparison of
// everything the kernel writes and returns). Each slot that a level's
// installer fills with a kernel of its own is run against its baseline twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/block.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/transform.h"
#include "kernels/deblock.h"
#include "kernels/mc_kernels.h"
#include "kernels/pixel_format.h"
#include "kernels/recon_store.h"
#include "vector/altivec_install.h"
#include "vector/x86_64_install.h"

namespace {

using quortest::Rng;

// Each check draws this many fresh inputs per slot, and the transform-form comparison at the end
// of the level test uses the same count.
constexpr int kCases = 24;  // random cases per slot

// Hook slots hold one untyped procedure pointer, so each call must cast back to the signature its
// slot really has. The compiler can't check this; the ranges in kSlotChecks and the slot tests
// inside the checks keep the pairing right.
template <class Fn>
Fn As(HookProc p) {
  return reinterpret_cast<Fn>(p);
}

// Takes one draw per byte, so changing a buffer size shifts all later random values of the same
// level.
std::vector<uint8_t> RandomBytes(Rng& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng.Next());
  return v;
}

// A coefficient block: mostly zero, small values, or any 16-bit values.
Block16 RandomBlock(Rng& rng, int32_t limit) {
  Block16 b;
  // The density sets how many tenths of the coefficients are drawn at all: with 3, the draws 0, 1
  // and 2 out of 0..9 pass, so about three in ten get a value and the rest are zero. With 10 each
  // one is drawn.
  const int density = rng.Range(1, 10);
  // The upper end is limit - 1 so that a limit of 32768 gives exactly -32768..32767 and the cast
  // to int16_t loses nothing.
  for (int16_t& v : b.v) v = rng.Range(0, 9) < density ? int16_t(rng.Range(-limit, limit - 1)) : int16_t(0);
  return b;
}

// Mixes tiny coefficients with full 16-bit ones, so that both ordinary results and those near
// saturation or wrap-around get compared.
int32_t RandomLimit(Rng& rng) {
  static constexpr int32_t kLimits[] = {8, 256, 2048, 32768};
  return kLimits[rng.Range(0, 3)];
}

// The case a check failed in, for the message.
std::string Case(int slot, int n) { return "slot " + std::to_string(slot) + " case " + std::to_string(n); }

// ---- Fetches, filters and averagers on a picture area -----------------------

// A source area with room around src for every read a fetch makes, and a
// destination with room for every layout (a FourBlock8, the filters' 16x17
// arrays), both at a random alignment.
struct FetchCase {
  std::vector<uint8_t> source, dstA, dstB, second;
  const uint8_t* src;
  int32_t stride;
  size_t dstOffset;
  // The order matters: the stride is drawn first because the source size and src depend on it. src
  // starts 8 rows and 8 to 23 bytes in, which leaves about 40 rows after it for reads below and to
  // the right.
  FetchCase(Rng& rng) {
    stride = rng.Range(24, 96);
    source = RandomBytes(rng, size_t(stride) * 48 + 64);
    src = source.data() + size_t(stride) * 8 + 8 + size_t(rng.Range(0, 15));
    dstOffset = size_t(rng.Range(0, 15));
    dstA = RandomBytes(rng, 640);
    // Both destinations start with the same random bytes. A byte that neither kernel writes stays
    // equal, while one that only one of them writes almost surely differs.
    dstB = dstA;
    second = RandomBytes(rng, 640);
  }
};

// Also serves the low-pass filters, which share this signature. Comparing all 640 bytes, not just
// the block, also shows a store before dstOffset or past the block's end.
void CheckFetch(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    FetchCase c(rng);
    As<McFetchFn>(candidate)(c.src, c.dstA.data() + c.dstOffset, c.stride);
    As<McFetchFn>(twin)(c.src, c.dstB.data() + c.dstOffset, c.stride);
    // A failed ASSERT returns from this function only; the level test looks at HasFatalFailure
    // after each check to stop there.
    ASSERT_EQ(c.dstA, c.dstB) << Case(slot, n);
  }
}

void CheckFetch16(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    FetchCase c(rng);
    // The output block starts with random values, so a coefficient that one kernel forgets to
    // write shows up as a leftover.
    Block16 a = RandomBlock(rng, 32768), b = a;
    As<McFetch16Fn>(candidate)(c.src, &a, c.stride);
    As<McFetch16Fn>(twin)(c.src, &b, c.stride);
    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << Case(slot, n);
  }
}

// The destination's old bytes may be an operand here, so it matters that dstA and dstB start
// equal. Both pointers use the same offset; their alignment relative to each other does not vary.
void CheckBlockAverage(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    FetchCase c(rng);
    As<McBlockAverageFn>(candidate)(c.dstA.data() + c.dstOffset, c.second.data() + c.dstOffset);
    As<McBlockAverageFn>(twin)(c.dstB.data() + c.dstOffset, c.second.data() + c.dstOffset);
    ASSERT_EQ(c.dstA, c.dstB) << Case(slot, n);
  }
}

// The stride can only step through the source area: sixteen rows at a step of 96 need 1536 bytes,
// more than the 640 of the second operand and the destination. The second operand always starts at
// the beginning of its buffer.
void CheckQpelAverage(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    FetchCase c(rng);
    As<QpelAverageFn>(candidate)(c.src, c.second.data(), c.dstA.data() + c.dstOffset, c.stride);
    As<QpelAverageFn>(twin)(c.src, c.second.data(), c.dstB.data() + c.dstOffset, c.stride);
    ASSERT_EQ(c.dstA, c.dstB) << Case(slot, n);
  }
}

// ---- Planes -----------------------------------------------------------------

struct PlaneSet {
  // Luma first, then the two chroma planes; this object owns all three.
  Plane* p[3] = {};
  PlaneSet(uint32_t w, uint32_t h) {
    // The sizes include a margin: 32 more samples each way for luma and 16 for chroma, that is 16
    // and 8 on a side. A visible 96x64 picture gets a 128x96 luma plane and 64x48 chroma planes.
    p[0] = NewPlanePtr(w + 32, h + 32, kPlaneLuma);
    p[1] = NewPlanePtr(w / 2 + 16, h / 2 + 16, kPlaneChroma);
    p[2] = NewPlanePtr(w / 2 + 16, h / 2 + 16, kPlaneChroma);
  }
  ~PlaneSet() {
    for (Plane* q : p) DisposePlanePtr(q);
  }
  // A copy would hold the same three pointers and dispose each plane twice, so contents are moved
  // between sets with CopyFrom instead.
  PlaneSet(const PlaneSet&) = delete;
  PlaneSet& operator=(const PlaneSet&) = delete;
  // Fills the margins as well as the visible part, so edge reads meet random samples and not a
  // constant.
  void Fill(Rng& rng) {
    for (Plane* q : p)
      for (uint32_t i = 0; i < q->width * q->height; ++i) q->pixels[i] = uint8_t(rng.Next());
  }
  // Both sets must have been made with the same size, since the byte count comes from this set
  // alone.
  void CopyFrom(const PlaneSet& o) {
    for (int i = 0; i < 3; ++i) std::memcpy(p[i]->pixels, o.p[i]->pixels, p[i]->width * p[i]->height);
  }
  // Compares the margins too, so a kernel that writes outside the visible area fails even when the
  // picture itself is right.
  bool operator==(const PlaneSet& o) const {
    for (int i = 0; i < 3; ++i)
      if (std::memcmp(p[i]->pixels, o.p[i]->pixels, p[i]->width * p[i]->height) != 0) return false;
    return true;
  }
};

// A visible size of whole macroblocks, small or not.
void RandomSize(Rng& rng, uint32_t* w, uint32_t* h) {
  *w = 16 * uint32_t(rng.Range(1, 6));
  *h = 16 * uint32_t(rng.Range(1, 4));
}

// Picks among two signatures by slot: the first slot takes whole-sample positions, the others
// half-sample positions and a rounding argument.
void CheckPlaneFetch(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    uint32_t w, h;
    RandomSize(rng, &w, &h);
    PlaneSet planes(w, h);
    planes.Fill(rng);
    const Plane* y = planes.p[0];
    Block16 a = RandomBlock(rng, 32768), b = a;
    if (slot == kHook_GetPlaneBlock16) {
      // The last start is 8 short of the edge: in a plane 48 wide x reaches 40, and the block
      // covers columns 40..47.
      const int32_t x = rng.Range(0, int32_t(y->width) - 8), yy = rng.Range(0, int32_t(y->height) - 8);
      As<GetPlaneBlock16Fn>(candidate)(y, x, yy, &a);
      As<GetPlaneBlock16Fn>(twin)(y, x, yy, &b);
    } else {
      // Positions count half samples, and interpolation can need a ninth column and row, hence the
      // 9. In a plane 48 wide x reaches 78, whole column 39, and columns 39..47 still fit.
      const int32_t x = rng.Range(0, 2 * (int32_t(y->width) - 9)), yy = rng.Range(0, 2 * (int32_t(y->height) - 9));
      const int32_t rounding = rng.Range(0, 1);
      As<GetPlaneBlock16HalfFn>(candidate)(y, x, yy, &a, rounding);
      As<GetPlaneBlock16HalfFn>(twin)(y, x, yy, &b, rounding);
    }
    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << Case(slot, n);
  }
}

void CheckDeblock(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    uint32_t w, h;
    RandomSize(rng, &w, &h);
    PlaneSet a(w, h), b(w, h);
    a.Fill(rng);
    // Flat areas with small steps, where the filters act.
    for (Plane* q : a.p)
      for (uint32_t i = 0; i < q->width * q->height; ++i) q->pixels[i] = uint8_t(100 + (q->pixels[i] & 7));
    // The copy has to come after the flattening loop, so that both kernels start from the same
    // samples in 100..107.
    b.CopyFrom(a);
    const int32_t qp = rng.Range(0, 31);
    for (int i = 0; i < 3; ++i) {
      // The border is the margin on one side, 16 for luma and 8 for chroma, matching the room
      // PlaneSet adds.
      const int32_t border = i ? 8 : 16;
      As<DeblockPlaneFn>(candidate)(qp, a.p[i], border);
      As<DeblockPlaneFn>(twin)(qp, b.p[i], border);
    }
    ASSERT_TRUE(a == b) << Case(slot, n);
  }
}

// Decoder outputs: a picture of any size up to the planes' visible area, at
// a random row step, in a buffer with room around it.
void CheckOutput(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    uint32_t w, h;
    RandomSize(rng, &w, &h);
    PlaneSet planes(w, h);
    planes.Fill(rng);
    // Width and height may be odd or as small as 1, so the kernels' leftover columns and rows
    // after their wide steps are exercised, as well as shared chroma samples at an odd edge.
    const int32_t pw = rng.Range(1, int32_t(w)), ph = rng.Range(1, int32_t(h));
    // Four bytes a pixel is enough for the widest layout; narrower ones leave the end of each row
    // alone, and those bytes must stay equal too.
    const int32_t rowBytes = 4 * pw + rng.Range(0, 16);
    // The 64 extra bytes become 16 before the picture and 48 after it. The whole buffers are
    // compared, so stores into these guards are seen.
    std::vector<uint8_t> a = RandomBytes(rng, size_t(rowBytes) * size_t(ph) + 64), b = a;
    // The rectangle fields run right, left, bottom, top, as the encoder input's descriptor below
    // shows; here the picture starts at the origin.
    const PixMapDesc da{a.data() + 16, rowBytes, pw, 0, ph, 0}, db{b.data() + 16, rowBytes, pw, 0, ph, 0};
    As<PlanesToPixMapFn>(candidate)(planes.p[0], planes.p[1], planes.p[2], &da);
    As<PlanesToPixMapFn>(twin)(planes.p[0], planes.p[1], planes.p[2], &db);
    ASSERT_EQ(a, b) << Case(slot, n);
  }
}

// Encoder inputs: a packed picture (4 bytes a pixel covers every layout) at
// any offset of the rectangle, into prefilled planes.
void CheckInput(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    uint32_t w, h;
    RandomSize(rng, &w, &h);
    PlaneSet a(w, h), b(w, h);
    a.Fill(rng);
    // The planes start equal, so margins and samples that the conversion leaves alone do not make
    // the comparison fail.
    b.CopyFrom(a);
    const int32_t left = rng.Range(0, 5), top = rng.Range(0, 3);
    const int32_t rowBytes = 4 * (int32_t(w) + left) + rng.Range(0, 8);
    // The buffer has rows for the part above the rectangle as well, since the kernels get the base
    // address and step down to top and across to left themselves.
    const std::vector<uint8_t> pic = RandomBytes(rng, size_t(rowBytes) * (h + uint32_t(top)) + 16);
    if (slot == kHook_YUV420_GENERAL_to_YUV420) {
      const uint8_t* y = pic.data();
      // All three components are read from the one random buffer: with 64 row bytes, chroma rows
      // step by 32, u starts at byte 16 and v at 32. The areas overlap, which is harmless because
      // they are only inputs.
      const int32_t cs = rowBytes / 2;
      const uint8_t* u = pic.data() + rowBytes / 4;
      const uint8_t* v = pic.data() + rowBytes / 2;
      As<YUV420GeneralToYUV420Fn>(candidate)(y, u, v, rowBytes, cs, cs, left, top, int32_t(w), int32_t(h), a.p[0],
                                            a.p[1], a.p[2]);
      As<YUV420GeneralToYUV420Fn>(twin)(y, u, v, rowBytes, cs, cs, left, top, int32_t(w), int32_t(h), b.p[0], b.p[1],
                                       b.p[2]);
    } else {
      // The cast is needed because the descriptor's pixel pointer is not const; the output check
      // writes through the same type.
      const PixMapDesc d{const_cast<uint8_t*>(pic.data()), rowBytes, left + int32_t(w), left, top + int32_t(h), top};
      As<PixMapToPlanesFn>(candidate)(&d, a.p[0], a.p[1], a.p[2]);
      As<PixMapToPlanesFn>(twin)(&d, b.p[0], b.p[1], b.p[2]);
    }
    ASSERT_TRUE(a == b) << Case(slot, n);
  }
}

// ---- Blocks -------------------------------------------------------------------

void CheckTransform(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    if (slot == kHook_IDCT_Fast_6block) {
      SixBlock16 a, b;
      // Each of the six blocks draws its own limit, so one call mixes small blocks with full-range
      // ones.
      for (Block16& k : a.b) k = RandomBlock(rng, RandomLimit(rng));
      b = a;
      As<InverseDct6Fn>(candidate)(&a);
      As<InverseDct6Fn>(twin)(&b);
      ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << Case(slot, n);
      continue;
    }
    // The forward transform takes samples and differences; the inverse any
    // 16-bit coefficients.
    Block16 a = RandomBlock(rng, slot == kHook_fdctdaan ? 256 : RandomLimit(rng)), b = a;
    // The forward transform goes through the same function type, as both directions take one block
    // and change it in place.
    As<InverseDctFn>(candidate)(&a);
    As<InverseDctFn>(twin)(&b);
    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << Case(slot, n);
  }
}

void CheckBlockArithmetic(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    const Block16 x = RandomBlock(rng, 32768), y = RandomBlock(rng, 32768);
    // The destination is prefilled with noise for the slots that write a separate result; the
    // clamp replaces it with its input.
    Block16 a = RandomBlock(rng, 32768), b = a;
    switch (slot) {
      case kHook_BlockClamp: {
        // hi is built from lo, so the range is never reversed, but it can be a single value when
        // the second draw is 0.
        const int32_t lo = rng.Range(-300, 100), hi = lo + rng.Range(0, 400);
        a = b = x;
        As<BlockClampFn>(candidate)(&a, lo, hi);
        As<BlockClampFn>(twin)(&b, lo, hi);
        break;
      }
      case kHook_BlockAdd:
      case kHook_BlockSub:
        // Addition and subtraction share one signature, so one cast serves both slots.
        As<BlockAddFn>(candidate)(&x, &y, &a);
        As<BlockAddFn>(twin)(&x, &y, &b);
        break;
      default: {  // BlockSubPlane8
        FetchCase c(rng);
        Block8 pred;
        // The prediction is copied into a real Block8, so the kernels get the alignment that type
        // promises and not that of a byte buffer.
        std::memcpy(pred.v, c.second.data(), sizeof pred.v);
        As<BlockSubPlane8Fn>(candidate)(c.src, &pred, &a, c.stride);
        As<BlockSubPlane8Fn>(twin)(c.src, &pred, &b, c.stride);
        break;
      }
    }
    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << Case(slot, n);
  }
}

void CheckBlockMeasure(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    FetchCase c(rng);
    // About half the cases give no effective limit and the others a small one. The returned values
    // must match in both, so a kernel that stops early has to stop with the same value as its
    // twin.
    const int32_t bound = rng.Range(0, 1) ? INT32_MAX : rng.Range(0, 4000);
    // Only the deviation slot writes the means; for the others both stay at -1 and the second
    // comparison passes.
    int32_t ra, rb, meanA = -1, meanB = -1;
    switch (slot) {
      case kHook_BlockAll0:
      case kHook_BlockAll0ExceptFirst: {
        Block16 k = RandomBlock(rng, 4);
        // Random blocks rarely have all 63 later coefficients zero: even at the lowest density
        // each is zero with a chance of 0.9125, which gives about 0.3% for all of them. Clearing
        // them in half the cases exercises the positive answer, with the first coefficient zero or
        // not.
        if (rng.Range(0, 1)) std::memset(k.v + 1, 0, 63 * sizeof(int16_t));
        ra = As<BlockAll0Fn>(candidate)(&k);
        rb = As<BlockAll0Fn>(twin)(&k);
        break;
      }
      case kHook_Block8Compare_8x8: {
        Block8 x, y;
        std::memcpy(x.v, c.source.data(), 64);
        std::memcpy(y.v, c.second.data(), 64);
        ra = As<Block8Compare8Fn>(candidate)(&x, &y, bound);
        rb = As<Block8Compare8Fn>(twin)(&x, &y, bound);
        break;
      }
      case kHook_Block8Compare_16x16:
        ra = As<Block8Compare16Fn>(candidate)(c.src, c.second.data(), bound);
        rb = As<Block8Compare16Fn>(twin)(c.src, c.second.data(), bound);
        break;
      case kHook_PlaneDev_16x16:
        ra = As<PlaneDevFn>(candidate)(c.src, c.stride, &meanA);
        rb = As<PlaneDevFn>(twin)(c.src, c.stride, &meanB);
        break;
      default: {  // PlaneCompare 16x16, 8x8: both areas at the row stride
        // The second area starts at row 28, clear of the first: at the smallest stride, 24,
        // sixteen rows from src end by byte 591, and this one starts at 672 or later. Its own
        // random offset makes the two alignments independent.
        const uint8_t* other = c.source.data() + size_t(c.stride) * 28 + size_t(rng.Range(0, 15));
        ra = As<PlaneCompareFn>(candidate)(c.src, other, c.stride, bound);
        rb = As<PlaneCompareFn>(twin)(c.src, other, c.stride, bound);
        break;
      }
    }
    ASSERT_EQ(ra, rb) << Case(slot, n);
    ASSERT_EQ(meanA, meanB) << Case(slot, n);
  }
}

// ---- Reconstruction stores ------------------------------------------------------

struct StoreCase {
  // At their smallest, 16 and 8, the strides leave no gap between rows, so a store that is too
  // wide lands in the next row.
  int32_t strideY, strideC;
  std::vector<uint8_t> a, b;  // luma area, then the two chroma areas
  // Offsets into the one buffer. With both strides at their minimum and zero draws, luma is at 0,
  // Cb at 256 + 16 = 272 and Cr at 272 + 64 + 8 = 344; the gaps between them take stray writes.
  size_t atY, atCb, atCr;
  SixBlock16 pred16, resid;
  SixBlock8 pred8;
  StoreCase(Rng& rng) {
    strideY = 16 + rng.Range(0, 48);
    strideC = 8 + rng.Range(0, 24);
    atY = size_t(rng.Range(0, 15));
    atCb = atY + size_t(strideY) * 16 + 16 + size_t(rng.Range(0, 7));
    atCr = atCb + size_t(strideC) * 8 + 8 + size_t(rng.Range(0, 7));
    a = RandomBytes(rng, atCr + size_t(strideC) * 8 + 32);
    b = a;
    // Half of the predictions stay within -256..255 and half use any 16-bit value, so the clamping
    // to bytes is tested well beyond ordinary samples.
    for (Block16& k : pred16.b) k = RandomBlock(rng, rng.Range(0, 1) ? 256 : 32768);
    for (Block16& k : resid.b) k = RandomBlock(rng, RandomLimit(rng));
    for (Block8& k : pred8.b)
      for (uint8_t& v : k.v) v = uint8_t(rng.Next());
  }
};

// The signature is found by slot number. The named slots are tested first, then the chain relies
// on the order of the hook list: half-macroblock stores, then six-block stores with a 16-bit
// prediction, then those with an 8-bit one.
void CheckStore(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    StoreCase c(rng);
    uint8_t* ya = c.a.data() + c.atY;
    uint8_t* yb = c.b.data() + c.atY;
    const Block16* p = c.pred16.b;
    const Block16* r = c.resid.b;
    if (slot == kHook_BlitSetBlock || slot == kHook_BlitSet1BlockSet) {
      As<BlitSetBlockFn>(candidate)(ya, c.strideY, p);
      As<BlitSetBlockFn>(twin)(yb, c.strideY, p);
    } else if (slot == kHook_BlitSet1BlockAdd) {
      As<BlitSet1BlockAddFn>(candidate)(ya, c.strideY, p, r);
      As<BlitSet1BlockAddFn>(twin)(yb, c.strideY, p, r);
    } else if (slot == kHook_BlitSet2Block) {
      // This form takes two prediction blocks and no residual.
      As<BlitSet2BlockFn>(candidate)(ya, c.strideY, p, p + 1);
      As<BlitSet2BlockFn>(twin)(yb, c.strideY, p, p + 1);
    } else if (slot < kHook_BlitSet6Block_SSSSSS) {
      // Arguments go in pairs: the first block's prediction and residual, then the second's.
      As<BlitSetHalfFn>(candidate)(ya, c.strideY, p, r, p + 1, r + 1);
      As<BlitSetHalfFn>(twin)(yb, c.strideY, p, r, p + 1, r + 1);
    } else if (slot < kHook_BlitSet6Block8_SSSSSS) {
      As<BlitSet6BlockFn>(candidate)(ya, c.a.data() + c.atCb, c.a.data() + c.atCr, c.strideY, c.strideC, &c.pred16,
                                     &c.resid);
      As<BlitSet6BlockFn>(twin)(yb, c.b.data() + c.atCb, c.b.data() + c.atCr, c.strideY, c.strideC, &c.pred16,
                                &c.resid);
    } else {
      As<BlitSet6Block8Fn>(candidate)(ya, c.a.data() + c.atCb, c.a.data() + c.atCr, c.strideY, c.strideC, &c.pred8,
                                      &c.resid);
      As<BlitSet6Block8Fn>(twin)(yb, c.b.data() + c.atCb, c.b.data() + c.atCr, c.strideY, c.strideC, &c.pred8,
                                 &c.resid);
    }
    // Luma, chroma and the gaps are one buffer, so this single comparison also sees a chroma store
    // that strays into luma.
    ASSERT_EQ(c.a, c.b) << Case(slot, n);
  }
}

// ---- Quantisation -----------------------------------------------------------------

// A matrix object of the baseline build with random weights 1..255.
struct Matrix {
  MpegMatrixTable* table;
  // The object is made with the inter functions but is passed to intra slots as well, so both
  // kinds must read the same layout.
  explicit Matrix(Rng& rng) {
    table = New_Mpeg_Table_Inter();
    uint32_t w[64];
    for (uint32_t& v : w) v = uint32_t(rng.Range(1, 255));
    Update_Mpeg_Table_Inter(w, table);
  }
  ~Matrix() { Dispose_Mpeg_Table_Inter(table); }
  // The destructor disposes the table, so a copy would dispose it a second time.
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
};

// Serves two rows of kSlotChecks, the dequantisers and the quantisers, which differ in input range
// and in whether a value is returned.
void CheckQuant(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    const Matrix m(rng);
    const int32_t qp = rng.Range(1, 31), index = rng.Range(0, 5);
    const int32_t luma = int32_t(Quantizer_DCScalerY(uint32_t(qp))), chroma = int32_t(Quantizer_DCScalerUV(uint32_t(qp)));
    // Holds only while the quantiser slots are numbered after all the dequantiser slots.
    const bool quantiser = slot >= kHook_Quantizer_H263_Inter;
    // Dequantisers take any 16-bit level (AC prediction can leave one), the
    // quantisers transform output.
    const Block16 src = RandomBlock(rng, quantiser ? 2048 : RandomLimit(rng));
    Block16 a = RandomBlock(rng, 32768), b = a;
    // Only the quantisers set these; for the dequantisers both stay 0 and the last comparison
    // passes.
    int32_t ra = 0, rb = 0;
    switch (slot) {
      case kHook_DeQuantizerInter:
        As<DeQuantizerOlderInterFn>(candidate)(&src, &a, qp);
        As<DeQuantizerOlderInterFn>(twin)(&src, &b, qp);
        break;
      case kHook_DeQuantizerIntra:
        As<DeQuantizerOlderIntraFn>(candidate)(&src, &a, qp, index);
        As<DeQuantizerOlderIntraFn>(twin)(&src, &b, qp, index);
        break;
      case kHook_DeQuantizer_InPlace_H263_Intra:
      case kHook_DeQuantizer_InPlace_MPEG_Intra:
        // These forms read and write one block, so the source replaces the random prefill in both
        // copies.
        a = b = src;
        As<DeQuantizerInPlaceIntraFn>(candidate)(&a, qp, index, luma, chroma, m.table);
        As<DeQuantizerInPlaceIntraFn>(twin)(&b, qp, index, luma, chroma, m.table);
        break;
      case kHook_DeQuantizer_InPlace_H263_Inter:
      case kHook_DeQuantizer_InPlace_MPEG_Inter:
        a = b = src;
        As<DeQuantizerInPlaceInterFn>(candidate)(&a, qp, m.table);
        As<DeQuantizerInPlaceInterFn>(twin)(&b, qp, m.table);
        break;
      case kHook_DeQuantizer_Copy_H263_Intra:
      case kHook_DeQuantizer_Copy_MPEG_Intra:
        As<DeQuantizerCopyIntraFn>(candidate)(&src, &a, qp, index, luma, chroma, m.table);
        As<DeQuantizerCopyIntraFn>(twin)(&src, &b, qp, index, luma, chroma, m.table);
        break;
      case kHook_DeQuantizer_Copy_H263_Inter:
      case kHook_DeQuantizer_Copy_MPEG_Inter:
        As<DeQuantizerCopyInterFn>(candidate)(&src, &a, qp, m.table);
        As<DeQuantizerCopyInterFn>(twin)(&src, &b, qp, m.table);
        break;
      case kHook_Quantizer_H263_Intra:
      case kHook_Quantizer_MPEG_Intra:
        ra = As<QuantizerIntraFn>(candidate)(&src, &a, qp, luma, m.table);
        rb = As<QuantizerIntraFn>(twin)(&src, &b, qp, luma, m.table);
        break;
      default:  // inter quantisers
        ra = As<QuantizerInterFn>(candidate)(&src, &a, qp, m.table);
        rb = As<QuantizerInterFn>(twin)(&src, &b, qp, m.table);
        break;
    }
    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << Case(slot, n);
    ASSERT_EQ(ra, rb) << Case(slot, n);
  }
}

// Matrix objects: what one build makes and updates, the other reads the same.
void CheckMatrix(HookProc candidate, HookProc twin, Rng& rng, int slot) {
  for (int n = 0; n < kCases; ++n) {
    uint32_t w[64];
    for (uint32_t& v : w) v = uint32_t(rng.Range(1, 255));
    // Each case starts with two objects of the baseline build; the slot decides which step,
    // making, updating or disposing, the candidate takes over. The branches rely on that order of
    // the slots.
    MpegMatrixTable* a = New_Mpeg_Table_Intra();
    MpegMatrixTable* b = New_Mpeg_Table_Intra();
    if (slot <= kHook_New_Mpeg_Table_Inter) {
      // The baseline objects are released before the pointers are overwritten, or they would leak.
      Dispose_Mpeg_Table_Intra(a);
      Dispose_Mpeg_Table_Intra(b);
      a = As<NewMpegTableFn>(candidate)();
      b = As<NewMpegTableFn>(twin)();
      ASSERT_TRUE(a && b);
      // New objects must already hold equal weights before any update; the baseline update that
      // follows then has to work on the candidate's object.
      ASSERT_EQ(0, std::memcmp(MpegMatrixWeights(a), MpegMatrixWeights(b), 64 * sizeof(uint32_t)));
      Update_Mpeg_Table_Intra(w, a);
      Update_Mpeg_Table_Intra(w, b);
    } else if (slot <= kHook_Update_Mpeg_Table_Inter) {
      As<UpdateMpegTableFn>(candidate)(w, a);
      As<UpdateMpegTableFn>(twin)(w, b);
    } else {
      // Disposing a null object must do nothing in either build, so that is tried before the live
      // objects go.
      As<DisposeMpegTableFn>(candidate)(nullptr);
      As<DisposeMpegTableFn>(twin)(nullptr);
    }
    ASSERT_EQ(0, std::memcmp(MpegMatrixWeights(a), MpegMatrixWeights(b), 64 * sizeof(uint32_t))) << Case(slot, n);
    if (slot >= kHook_Dispose_Mpeg_Table_Intra) {
      // Here the candidate frees an object that the baseline allocated, so both builds must agree
      // on how the memory is obtained.
      As<DisposeMpegTableFn>(candidate)(a);
      As<DisposeMpegTableFn>(twin)(b);
    } else {
      Dispose_Mpeg_Table_Intra(a);
      Dispose_Mpeg_Table_Intra(b);
    }
  }
}

// ---- The table ----------------------------------------------------------------

typedef void (*SlotCheckFn)(HookProc candidate, HookProc twin, Rng& rng, int slot);

// Both ends are inclusive, so a row covers a run of neighbouring slot numbers that share one
// signature.
struct SlotCheck {
  int first, last;  // the slots of one signature
  const char* signature;
  SlotCheckFn check;
};

// A signature that recurs in separate runs of slots needs a row for each run, as the fetches and
// quarter-sample averages do. Inserting a hook in the middle of a run with another signature would
// make the check call it through the wrong type.
const SlotCheck kSlotChecks[] = {
    {kHook_fdctdaan, kHook_IDCT_Fast_Alt, "transform", &CheckTransform},
    {kHook_BlockClamp, kHook_BlockSubPlane8, "block arithmetic", &CheckBlockArithmetic},
    {kHook_GetPlaneBlock16, kHook_GetPlaneBlock16Half_G1, "plane fetch", &CheckPlaneFetch},
    {kHook_GetPlaneBlock16EvenEvenRound, kHook_GetPlaneBlock16OddOddRound1, "16-bit fetch", &CheckFetch16},
    {kHook_GetPlaneBlock8EvenEvenRound, kHook_Average4Block8OddOddRound0, "fetch", &CheckFetch},
    {kHook_Average8Blocks8Round0, kHook_Average_Field8x4_Round0, "block average", &CheckBlockAverage},
    {kHook_Average_Field8x4_EvenEvenRound, kHook_GetPlane_Field16x8_Block8OddOddRound1, "fetch", &CheckFetch},
    {kHook_Average2BlocksQPix8x8_Round0, kHook_Average2BlocksQPix16_end_Round1, "quarter-sample average",
     &CheckQpelAverage},
    {kHook_qpel_h_lowpass8x8_Round0, kHook_qpel_v_lowpass16x8_end_Round1, "filter", &CheckFetch},
    {kHook_Average2BlocksQPix16x9_Round0, kHook_Average2BlocksQPix16x8_end_Round1, "quarter-sample average",
     &CheckQpelAverage},
    {kHook_GetPlaneQPixField16x8_mc01_Round0, kHook_GetPlane4Block8QPix_mc33_old_Round1, "fetch", &CheckFetch},
    {kHook_BlitSetBlock, kHook_BlitSet6Block8_AAAAAA, "store", &CheckStore},
    {kHook_DeQuantizerInter, kHook_DeQuantizer_Copy_MPEG_Inter, "dequantiser", &CheckQuant},
    {kHook_New_Mpeg_Table_Intra, kHook_Dispose_Mpeg_Table_Inter, "matrix object", &CheckMatrix},
    {kHook_Deblock_Plane_Vertical2, kHook_Deblock_Plane_Horizontal2, "deblocking", &CheckDeblock},
    {kHook_YUV420ToBGR555Packed, kHook_YUV420_to_UYVY_Packed, "decoder output", &CheckOutput},
    {kHook_ARGBPackedToYUV420Subsampled, kHook_YUV420_GENERAL_to_YUV420, "encoder input", &CheckInput},
    {kHook_BlockAll0, kHook_PlaneDev_16x16, "block measure", &CheckBlockMeasure},
    {kHook_Quantizer_H263_Inter, kHook_Quantizer_MPEG_Intra, "quantiser", &CheckQuant},
};

// Returns a pointer into the constant table, or null when no row covers the slot; the level test
// treats null as a failure, so a newly built slot cannot go unchecked unnoticed.
const SlotCheck* CheckFor(int slot) {
  for (const SlotCheck& c : kSlotChecks)
    if (slot >= c.first && slot <= c.last) return &c;
  return nullptr;
}

class KernelLevelBuilds : public quortest::LibraryTest {};

// Every slot a level's build fills (on a processor that has the level) gives
// what the baseline build's kernel of the slot gives.
TEST_F(KernelLevelBuilds, EverySlotOfEachLevelMatchesItsBaselineTwin) {
  int count = 0;
  const KernelLevel* levels = KernelLevels(&count);
  int run = 0;
  for (int i = 0; i < count; ++i) {
    const KernelLevel& level = levels[i];
    // Running kernels for a level the processor lacks could stop the test with an illegal
    // instruction.
    if (!level.supported()) continue;
    ++run;
    SCOPED_TRACE(level.name);
    std::vector<HookEntry> baseline(kHookSlotCount), built(kHookSlotCount);
    StorePortableHooks(baseline.data());
    // Both lists start from the same baseline, so after install a differing pointer means the
    // level put in its own kernel.
    StorePortableHooks(built.data());
    level.install(built.data());
    // The seed is fixed per level, 1000 for the first and 1001 for the next, so a failure comes
    // back with the same inputs on another run.
    Rng rng(1000 + uint32_t(i));
    int replaced = 0;
    for (int slot = kHookPrimaryFirst; slot < kHookPrimaryEnd; ++slot) {
      if (built[size_t(slot)].fn == baseline[size_t(slot)].fn) continue;
      ++replaced;
      const SlotCheck* check = CheckFor(slot);
      ASSERT_NE(check, nullptr) << "slot " << slot << " (" << HookSlotName(slot) << ") has no check";
      SCOPED_TRACE(std::string(HookSlotName(slot)) + ", " + check->signature);
      check->check(built[size_t(slot)].fn, baseline[size_t(slot)].fn, rng, slot);
      // An ASSERT inside a check leaves only that check; without this line the loop would go on to
      // the next slot.
      if (HasFatalFailure()) return;
    }
    // The level builds every portable kernel module but the plane border fill.
    EXPECT_GT(replaced, 350);
    // Its transform forms are its own too, with the baseline forms' results.
    const TransformForms* forms = level.transformForms();
    // Equal pointers would mean the level hands out the baseline's forms, and the comparison below
    // would prove nothing.
    EXPECT_NE(forms, TransformFormsOfThisBuild());
    for (int n = 0; n < kCases; ++n) {
      Block16 a = RandomBlock(rng, RandomLimit(rng)), b = a;
      uint64_t mask = 0;
      // Bit k says that coefficient k is nonzero: values at 0 and 2 only give a mask of 5. It is
      // built once, before either call, as the forms may change their block.
      for (int k = 0; k < 64; ++k) mask |= uint64_t(a.v[k] != 0) << k;
      // The output rows are 24 bytes apart with 8 samples in each, so the 16 bytes between them
      // are compared as well.
      uint8_t pred[64], outA[8 * 24] = {}, outB[8 * 24] = {};
      for (uint8_t& p : pred) p = uint8_t(rng.Next());
      forms->addClear(&a, mask, pred, outA, 24);
      TransformFormsOfThisBuild()->addClear(&b, mask, pred, outB, 24);
      ASSERT_EQ(0, std::memcmp(outA, outB, sizeof outA)) << "case " << n;
    }
  }
  // Reports a skip rather than a pass when no level could run.
  if (run == 0) GTEST_SKIP() << "this processor has none of the levels of this build";
}

// The host takes its highest level; a build or processor without one keeps
// the baseline kernels (QUOR_EXPECT_BASELINE_KERNELS: the test run on an
// emulated baseline processor says that none is expected), and one with
// vector kernels takes those instead.
TEST_F(KernelLevelBuilds, TheHostTakesItsHighestLevel) {
  int count = 0;
  const KernelLevel* levels = KernelLevels(&count);
  const KernelLevel* expected = nullptr;
  for (int i = 0; i < count; ++i)
    if (levels[i].supported()) expected = &levels[i];
  EXPECT_EQ(KernelLevelForHost(), expected);
  if (std::getenv("QUOR_EXPECT_BASELINE_KERNELS")) {
    EXPECT_EQ(expected, nullptr);
  }
  // A host with vector kernels takes them over the portable ones, and no
  // level: the slots they fill hold no portable kernel.
  const HookInstaller vector = VectorInstallerForHost();
  // This comes after the comparison with KernelLevelForHost, which reports the level whether or
  // not vector kernels take precedence.
  if (vector) expected = nullptr;
  std::vector<HookEntry> want(kHookSlotCount), portable(kHookSlotCount);
  StorePortableHooks(want.data());
  StorePortableHooks(portable.data());
  // At most one of the two installers runs, because expected was cleared if a vector installer
  // exists.
  if (vector) vector(want.data());
  if (expected) expected->install(want.data());
  for (int slot = kHookPrimaryFirst; slot < kHookPrimaryEnd; ++slot) {
    // Compares empty slots too, so a hook that should be null must be null.
    EXPECT_EQ(gHooks[slot].fn, want[size_t(slot)].fn) << HookSlotName(slot);
    if (gHooks[slot].fn) {
      // Without vector kernels each filled slot must count as portable, also where a level
      // replaced the kernel. With them, only the slots that the vector installer left at the
      // portable pointer may.
      EXPECT_EQ(HookHoldsPortable(slot), !vector || want[size_t(slot)].fn == portable[size_t(slot)].fn)
          << HookSlotName(slot);
    }
  }
  // The transform forms follow the level as well; a host with vector kernels keeps those of the
  // baseline build.
  EXPECT_EQ(gTransformForms, expected ? expected->transformForms() : TransformFormsOfThisBuild());
}

}  // namespace
