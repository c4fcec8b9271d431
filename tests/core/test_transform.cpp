#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/transform.h"

namespace {

class Transform : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

// cos(m pi / 16) for any m >= 0, from the first quadrant's values (the
// PowerPC C library's cos traps on the G4 that the cross build emulates).
double CosPi16(int m) {
  static constexpr double kQuadrant[9] = {1.0,
                                          0.9807852804032304,
                                          0.9238795325112867,
                                          0.8314696123025452,
                                          0.7071067811865476,
                                          0.5555702330196023,
                                          0.38268343236508984,
                                          0.19509032201612833,
                                          0.0};
  m %= 32;
  if (m > 16) m = 32 - m;
  return m <= 8 ? kQuadrant[m] : -kQuadrant[16 - m];
}

// The exact DCT in double precision: basis[k][n] = C(k) / 2 cos((2n + 1) k pi / 16),
// C(0) = 1 / sqrt(2), else 1. basis[k][7 - n] = (-1)^k basis[k][n] halves the
// work of each 8-point pass (the emulated PowerPC build runs it too).
struct ExactDct {
  double basis[8][8];
  ExactDct() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) basis[k][n] = (k == 0 ? kHalfC0 : 0.5) * CosPi16((2 * n + 1) * k);
  }
  static constexpr double kHalfC0 = 0.7071067811865476 / 2.0;  // C(0) / 2

  void Forward1D(double* p, int stride) const {
    double sum[4], diff[4], out[8];
    for (int n = 0; n < 4; ++n) {
      sum[n] = p[n * stride] + p[(7 - n) * stride];
      diff[n] = p[n * stride] - p[(7 - n) * stride];
    }
    for (int k = 0; k < 8; ++k) {
      const double* half = k % 2 ? diff : sum;
      out[k] = basis[k][0] * half[0] + basis[k][1] * half[1] + basis[k][2] * half[2] + basis[k][3] * half[3];
    }
    for (int k = 0; k < 8; ++k) p[k * stride] = out[k];
  }
  void Inverse1D(double* p, int stride) const {
    double out[8];
    for (int n = 0; n < 4; ++n) {
      double even = 0, odd = 0;
      for (int k = 0; k < 8; k += 2) even += basis[k][n] * p[k * stride];
      for (int k = 1; k < 8; k += 2) odd += basis[k][n] * p[k * stride];
      out[n] = even + odd;
      out[7 - n] = even - odd;
    }
    for (int n = 0; n < 8; ++n) p[n * stride] = out[n];
  }
  // In place over 64 values in raster order: rows, then columns.
  void Forward(double* b) const {
    for (int r = 0; r < 8; ++r) Forward1D(b + 8 * r, 1);
    for (int c = 0; c < 8; ++c) Forward1D(b + c, 8);
  }
  void Inverse(double* b) const {
    for (int r = 0; r < 8; ++r) Inverse1D(b + 8 * r, 1);
    for (int c = 0; c < 8; ++c) Inverse1D(b + c, 8);
  }
};

TEST_F(Transform, PortableKernelsInTheirSlots) {
  HookEntry t[kHookSlotCount] = {};
  StorePortableHooks(t);
  EXPECT_EQ(t[kHook_fdctdaan].fn, reinterpret_cast<HookProc>(&fdctdaan));
  EXPECT_EQ(t[kHook_IDCT_Fast].fn, reinterpret_cast<HookProc>(&IDCT_Fast));
  EXPECT_EQ(t[kHook_IDCT_Fast_Alt].fn, reinterpret_cast<HookProc>(&IDCT_Fast));
  EXPECT_EQ(t[kHook_IDCT_Fast_6block].fn, reinterpret_cast<HookProc>(&IDCT_Fast_6block));
  EXPECT_DOUBLE_EQ(aanscales[0], 0.125);
  EXPECT_DOUBLE_EQ(aanscales[8 * 1 + 2], 1.0 / (1.3870398453221475 * 1.3065629648763766 * 8.0));
}

TEST_F(Transform, ForwardFlatBlockAndRoundingOfHalves) {
  Block16 flat;
  std::fill(flat.v, flat.v + 64, int16_t(10));
  fdctdaan(&flat);
  EXPECT_EQ(flat.v[0], 80);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(flat.v[i], 0) << i;

  // The DC before rounding is the block's sum / 8, exactly: floor(x + 0.5).
  struct Case {
    int sum;
    int16_t dc;
  };
  const Case cases[] = {{20, 3}, {-20, -2}, {12, 2}, {-12, -1}, {4, 1}, {-4, 0}, {-28, -3}, {28, 4}};
  for (const Case& c : cases) {
    Block16 b{};
    for (int i = 0; i < std::abs(c.sum); ++i) b.v[i] = int16_t(c.sum < 0 ? -1 : 1);
    fdctdaan(&b);
    EXPECT_EQ(b.v[0], c.dc) << c.sum;
  }
}

// Every output lies within 0.5 (and a rounding residue) of the exact DCT.
TEST_F(Transform, ForwardWithinHalfOfExactDct) {
  const ExactDct dct;
  quortest::Rng rng(5);
  double worst = 0;
  for (int n = 0; n < 3000; ++n) {
    Block16 b;
    double exact[64];
    for (int i = 0; i < 64; ++i) {
      int v;
      switch (n % 4) {
        case 0: v = rng.Range(-255, 255); break;
        case 1: v = rng.Range(0, 255); break;
        case 2: v = rng.Range(-8, 8); break;
        default: v = ((i + i / 8 + n / 4) & 1) ? 255 : -255; break;
      }
      b.v[i] = int16_t(v);
      exact[i] = v;
    }
    dct.Forward(exact);
    fdctdaan(&b);
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(b.v[i] - exact[i]));
  }
  EXPECT_LE(worst, 0.5 + 1e-9);
}

TEST_F(Transform, InverseDcOnlyBlocks) {
  struct Case {
    int16_t dc, value;
  };
  // The row pass spreads 8 dc over row 0, the column pass (8 dc + 32) >> 6.
  const Case cases[] = {{80, 10}, {-1, 0}, {-4, 0}, {-5, -1}, {3, 0}, {4, 1}, {2047, 256}, {-2048, -256}};
  for (const Case& c : cases) {
    Block16 b{};
    b.v[0] = c.dc;
    IDCT_Fast(&b);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b.v[i], c.value) << "dc " << c.dc << " at " << i;
  }
}

TEST_F(Transform, SixBlockFormTransformsSixAndOnlySix) {
  quortest::Rng rng(8);
  Block16 blocks[7], single[7];
  for (Block16& b : blocks)
    for (int16_t& v : b.v) v = int16_t(rng.Range(0, 9) < 7 ? 0 : rng.Range(-300, 300));
  std::copy(blocks, blocks + 7, single);
  IDCT_Fast_6block(reinterpret_cast<SixBlock16*>(blocks));
  for (int k = 0; k < 6; ++k) IDCT_Fast(&single[k]);
  for (int k = 0; k < 7; ++k)
    for (int i = 0; i < 64; ++i) ASSERT_EQ(blocks[k].v[i], single[k].v[i]) << "block " << k << " at " << i;
}

// Outputs worked out apart from this code from the same integer arithmetic: a
// typical sparse block, one at the 12-bit limits, and hostile 16-bit values
// whose 32-bit products wrap (under the sanitizers this also shows that they
// wrap without undefined behaviour).
TEST_F(Transform, InverseIsBitExact) {
  struct Case {
    std::vector<std::pair<int, int16_t>> coefficients;  // empty: the hostile pattern
    int16_t expected[64];
  };
  const Case cases[] = {
      {{{0, 160}, {1, -37}, {8, 52}, {9, 11}, {18, -6}, {27, 3}, {63, -2}},
       {24, 25, 27, 29, 31, 32, 32, 31, 23, 24, 26, 27, 29, 30, 31, 31, 20, 22, 22, 24, 25, 27,
        29, 31, 17, 17, 19, 19, 22, 24, 28, 29, 13, 13, 13, 16, 18, 22, 24, 26, 8,  8,  10, 12,
        17, 20, 22, 23, 3,  5,  7,  11, 14, 18, 19, 20, 0,  3,  7,  11, 14, 16, 18, 19}},
      {{{0, -1023}, {2, 2047}, {7, -2048}, {12, 900}, {33, -700}, {56, 2047}, {61, 1}},
       {241,  23,   302, 95,   457,  18,   -173, 625,  188, -19, 192, -152, 114,  -367, -627, 87,
        647,  527,  738, 306,  572,  178,  -81,  545,  -310, -277, 2,  -455, -93,  -282, -474, 75,
        339,  495,  774, 193,  555,  489,  299,  722,  -132, 102, 313, -472, -207, -246, -506, -233,
        326,  648,  859, -14,  251,  299,  40,   224,  -212, 194, 473, -358, 4,    189,  -2,   172}},
      {{},
       {-388, -2943, -1212, -598, -1612, 1692, 321,  -134, 39,   -225, 437,  237,  1242, -456, -938, 133,
        718,  -628,  1012,  1026, -922,  -624, 511,  241,  -24,  248,  46,   -39,  153,  -104, -56,  24,
        -1085, -237, 695,   180,  -2344, 411,  1673, 1089, 696,  -711, 414,  1612, -844, 220,  917,  -478,
        884,  666,   -496,  86,   252,   -121, 25,   -823, 420,  -205, -26,  266,  284,  -93,  -209, -292}},
  };
  for (const Case& c : cases) {
    Block16 b{};
    for (const auto& [i, v] : c.coefficients) b.v[i] = v;
    if (c.coefficients.empty())
      for (int i = 0; i < 64; ++i) b.v[i] = int16_t((i * 7) % 3 ? 32767 : -32768);
    IDCT_Fast(&b);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b.v[i], c.expected[i]) << "case " << (&c - cases) << " at " << i;
  }
}

// A hash of the outputs for 1500 seeded random blocks (a third of them with
// any 16-bit values), worked out apart from this code from the same integer
// arithmetic: pins every rounding term, which accuracy bounds cannot.
TEST_F(Transform, InverseMatchesIndependentArithmeticOnRandomBlocks) {
  quortest::Rng rng(2024);
  uint32_t hash = 2166136261u;
  for (int n = 0; n < 1500; ++n) {
    const int32_t limit = n % 3 == 2 ? 32768 : 2048;
    Block16 b;
    for (int16_t& v : b.v) v = rng.Range(0, 9) < 6 ? int16_t(0) : int16_t(rng.Range(-limit, limit - 1));
    IDCT_Fast(&b);
    for (int16_t v : b.v) hash = (hash ^ uint16_t(v)) * 16777619u;
  }
  EXPECT_EQ(hash, 0x643ca1fau);
}

// The accuracy procedure of IEEE 1180-1990: random blocks in -L..H, and the
// same blocks negated, through the exact DCT (rounded, clipped to 12 bits);
// IDCT_Fast (clipped to -256..255) against the exact IDCT, rounded and clipped.
TEST_F(Transform, InverseMeetsIeee1180Accuracy) {
  const ExactDct dct;
  struct Range {
    int low, high;
  };
  const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  // The standard's 10000 blocks per set. The emulated PowerPC build, whose
  // floating point runs about a hundred times slower, takes a quarter: the
  // bit-exact tests above already prove it computes what this host does.
#if defined(__powerpc__)
  constexpr int kBlocks = 2500;
#else
  constexpr int kBlocks = 10000;
#endif
  quortest::Rng rng(1180);
  for (const Range& r : ranges)
    for (int sign : {1, -1}) {
      double sumError[64] = {}, sumSquare[64] = {};
      int peak = 0;
      for (int n = 0; n < kBlocks; ++n) {
        double ref[64];
        for (int i = 0; i < 64; ++i) ref[i] = sign * rng.Range(-r.low, r.high);
        dct.Forward(ref);
        Block16 b;
        for (int i = 0; i < 64; ++i) {
          ref[i] = std::clamp(std::round(ref[i]), -2048.0, 2047.0);
          b.v[i] = int16_t(ref[i]);
        }
        dct.Inverse(ref);
        IDCT_Fast(&b);
        for (int i = 0; i < 64; ++i) {
          const int expected = int(std::clamp(std::round(ref[i]), -256.0, 255.0));
          const int got = std::clamp(int(b.v[i]), -256, 255);
          const int e = got - expected;
          peak = std::max(peak, std::abs(e));
          sumError[i] += e;
          sumSquare[i] += e * e;
        }
      }
      const std::string label =
          "range -" + std::to_string(r.low) + ".." + std::to_string(r.high) + " sign " + std::to_string(sign);
      EXPECT_LE(peak, 1) << label;
      double totalError = 0, totalSquare = 0;
      for (int i = 0; i < 64; ++i) {
        EXPECT_LE(sumSquare[i] / kBlocks, 0.06) << label << " pixel " << i;
        EXPECT_LE(std::abs(sumError[i]) / kBlocks, 0.015) << label << " pixel " << i;
        totalError += sumError[i];
        totalSquare += sumSquare[i];
      }
      EXPECT_LE(totalSquare / (64.0 * kBlocks), 0.02) << label;
      EXPECT_LE(std::abs(totalError) / (64.0 * kBlocks), 0.0015) << label;
    }
  // An all-zero block gives all zeros.
  Block16 zero{};
  IDCT_Fast(&zero);
  for (int16_t v : zero.v) EXPECT_EQ(v, 0);
}

// The sparse forms give IDCT_Fast's results, and the storing forms what a
// clamping store of those results gives, for blocks of every shape the masks
// tell apart (one coefficient, one row, one column, the left or upper half,
// anything), with small and with any 16-bit values; a mask wider than the
// coefficients is right too. The storing forms leave the block zero and write
// nothing beyond the 8x8 area.
TEST_F(Transform, SparseAndStoringFormsMatchTheTransformAndAStore) {
  quortest::Rng rng(77);
  const uint64_t shapes[] = {0x1, 0xFF, 0x0101010101010101ull, 0x0F0F0F0F0F0F0F0Full, 0xFFFFFFFFull,
                             0x3ull | (0x3ull << 8), ~uint64_t(0)};
  for (int n = 0; n < 3000; ++n) {
    const uint64_t shape = shapes[n % std::size(shapes)];
    const int32_t limit = n % 5 == 4 ? 32768 : 2048;
    Block16 b{};
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
      if (!((shape >> i) & 1) || rng.Range(0, 9) < 5) continue;
      b.v[i] = int16_t(rng.Range(-limit, limit - 1));
      mask |= uint64_t(b.v[i] != 0) << i;
    }
    if (n % 3 == 1) mask |= shape;  // wider than needed
    Block16 expected = b;
    IDCT_Fast(&expected);

    Block16 sparse = b;
    IDCT_Sparse(&sparse, mask);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(sparse.v[i], expected.v[i]) << "block " << n << " at " << i;

    constexpr int kStride = 24;
    uint8_t pred[64], put[8 * kStride], add[8 * kStride];
    for (uint8_t& p : pred) p = uint8_t(rng.Range(0, 255));
    std::memset(put, 0xA5, sizeof put);
    std::memset(add, 0xA5, sizeof add);
    Block16 forPut = b, forAdd = b;
    IDCT_PutClear(&forPut, mask, put + 4, kStride);
    IDCT_AddClear(&forAdd, mask, pred, add + 4, kStride);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < kStride; ++x) {
        const int at = y * kStride + x;
        const bool inside = x >= 4 && x < 12;
        const int v = inside ? expected.v[8 * y + x - 4] : 0;
        ASSERT_EQ(put[at], inside ? std::clamp(v, 0, 255) : 0xA5) << "block " << n << " at " << at;
        ASSERT_EQ(add[at], inside ? std::clamp(pred[8 * y + x - 4] + v, 0, 255) : 0xA5) << "block " << n;
      }
    }
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(forPut.v[i] == 0 && forAdd.v[i] == 0) << "block " << n << " at " << i;
  }
}

}  // namespace
