/*
 * Checks the block comparisons, the deviation measure, the 16-bit block arithmetic and the clamp
 * table with small hand-computed cases and random data. The comparisons may stop early: a sum
 * within the bound is exact, and one above it only has to exceed the bound without exceeding the
 * true sum. The clamp table is global state, so its test builds it and frees it again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"
#include "core/block.h"
#include "core/context.h"

namespace {

// Rows are 20 bytes apart but at most 16 are compared, so a kernel that ignores the stride reads
// the wrong pixels.
struct Area {
  uint8_t a[16 * 20];
  uint8_t b[16 * 20];
};

TEST(BlockCompare, BoundedSadContract) {
  constexpr int stride = 20;
  Area z{};
  // Identical areas.
  for (int bound : {0, 1, 1000}) {
    EXPECT_EQ(PlaneCompare_16x16(z.a, z.b, stride, bound), 0);
    EXPECT_EQ(PlaneCompare_8x8(z.a, z.b, stride, bound), 0);
  }
  // First row differs by 16 x 10: the portable kernel exits after that row.
  Area first{};
  for (int x = 0; x < 16; ++x) first.a[x] = 10;
  // Adds 7 in row 5, which only a full scan reaches: 160 under bound 100, 167 under bound 1000.
  first.a[5 * stride] = 7;
  EXPECT_EQ(PlaneCompare_16x16(first.a, first.b, stride, 100), 160);
  EXPECT_EQ(PlaneCompare_16x16(first.a, first.b, stride, 1000), 167);
  // Only the last row differs: the full SAD for every bound >= 0.
  Area last{};
  for (int x = 0; x < 16; ++x) last.b[15 * stride + x] = 3;
  // Sixteen differences of 3 make 48. With no other row differing, there is nothing to stop for
  // before the last one.
  for (int bound : {0, 5, 48, 1000}) EXPECT_EQ(PlaneCompare_16x16(last.a, last.b, stride, bound), 48);
  // A negative bound returns after the first row, whatever its sum.
  EXPECT_EQ(PlaneCompare_16x16(last.a, last.b, stride, -1), 0);
  // The 8x8 form sees only the left half of the row, 8 x 10 = 80.
  EXPECT_EQ(PlaneCompare_8x8(first.a, first.b, stride, -1), 80);
}

TEST(BlockCompare, ContiguousFormsMatchStridedOnRandomData) {
  quortest::Rng rng(3);
  for (int trial = 0; trial < 50; ++trial) {
    uint8_t a[256], b[256];
    for (int i = 0; i < 256; ++i) {
      a[i] = uint8_t(rng.Next());
      b[i] = uint8_t(rng.Next());
    }
    int full16 = 0, full8 = 0;
    for (int i = 0; i < 256; ++i) full16 += std::abs(a[i] - b[i]);
    for (int i = 0; i < 64; ++i) full8 += std::abs(a[i] - b[i]);
    // Random 16x16 sums lie near 256 x 85, about 21,800, so this range reaches both the exact and
    // the early-exit outcome.
    const int bound = rng.Range(-10, 40000);
    const int v16 = Block8Compare_16x16(a, b, bound);
    const int v8 = Block8Compare_8x8(reinterpret_cast<Block8*>(a), reinterpret_cast<Block8*>(b), bound);
    for (auto [v, full] : {std::pair{v16, full16}, std::pair{v8, full8}}) {
      if (full <= bound)
        EXPECT_EQ(v, full);
      else
        EXPECT_TRUE(v > bound && v <= full) << v << " bound " << bound << " full " << full;
    }
    // Equal even after an early exit, so both forms must stop at the same row.
    EXPECT_EQ(v16, PlaneCompare_16x16(a, b, 16, bound));
    EXPECT_EQ(v8, PlaneCompare_8x8(a, b, 8, bound));
  }
}

TEST(BlockCompare, PlaneDeviation) {
  uint8_t flat[16 * 16];
  std::memset(flat, 77, sizeof flat);
  int32_t mean = -1;
  EXPECT_EQ(PlaneDev_16x16(flat, 16, &mean), 0);
  EXPECT_EQ(mean, 77);
  uint8_t one[16 * 16];
  std::memset(one, 255, sizeof one);
  one[100] = 0;
  // The sum 255 x 255 = 65025 divided by 256 gives a mean of 254; 255 pixels are off by 1 and one
  // by 254, together 509.
  EXPECT_EQ(PlaneDev_16x16(one, 16, &mean), 509);
  EXPECT_EQ(mean, 254);
}

TEST(BlockArithmetic, ZeroTestsClampAddSub) {
  Block16 b{};
  EXPECT_EQ(BlockAll0(&b), 1);
  EXPECT_EQ(BlockAll0ExceptFirst(&b), 1);
  b.v[0] = 5;
  EXPECT_EQ(BlockAll0(&b), 0);
  EXPECT_EQ(BlockAll0ExceptFirst(&b), 1);
  b.v[63] = -1;
  EXPECT_EQ(BlockAll0ExceptFirst(&b), 0);

  Block16 c{};
  c.v[0] = -5;
  c.v[1] = 300;
  c.v[2] = 17;
  BlockClamp(&c, 0, 255);
  EXPECT_EQ(c.v[0], 0);
  EXPECT_EQ(c.v[1], 255);
  EXPECT_EQ(c.v[2], 17);
  // lo > hi: the test against hi comes first.
  Block16 d{};
  d.v[0] = 5;
  d.v[1] = 20;
  // 20 becomes 8 and is not raised to 10 afterwards.
  BlockClamp(&d, 10, 8);
  EXPECT_EQ(d.v[0], 10);
  EXPECT_EQ(d.v[1], 8);

  Block16 x{}, y{};
  x.v[0] = 32767;
  y.v[0] = 1;
  x.v[1] = -32768;
  y.v[1] = 1;
  // Sums wrap at 16 bits instead of saturating: 32767 + 1 gives -32768.
  BlockAdd(&x, &y, &x);  // out may alias an input
  EXPECT_EQ(x.v[0], -32768);
  EXPECT_EQ(x.v[1], -32767);
  BlockSub(&x, &y, &y);
  EXPECT_EQ(y.v[0], 32767);

  uint8_t src[8 * 10];
  std::memset(src, 0, sizeof src);
  // Row 7, column 7 with a stride of 10, the last pixel the block covers.
  src[7 * 10 + 7] = 200;
  Block8 pred;
  std::memset(pred.v, 255, 64);
  Block16 out;
  BlockSubPlane8(src, &pred, &out, 10);
  EXPECT_EQ(out.v[0], -255);
  EXPECT_EQ(out.v[63], 200 - 255);  // row 7 of the source lies 7 strides down
  EXPECT_EQ(out.v[8 * 7 + 2], -255);
}

TEST(ClampTable, BuiltOnceFreedOnce) {
  ASSERT_EQ(Clamp_Init(), 0);
  const uint16_t* table = IClampTable;
  ASSERT_TRUE(table);
  EXPECT_EQ(Clamp_Init(), 0);
  EXPECT_EQ(IClampTable, table);
  // The public pointer sits 2048 entries into the storage, which makes negative indices down to
  // -2048 valid.
  EXPECT_EQ(IClampTableStorage + 2048, table);
  const std::pair<int, int> entries[] = {{-2048, 0}, {-1, 0}, {0, 0}, {1, 1}, {254, 254}, {255, 255}, {2047, 255}};
  for (auto [i, v] : entries) EXPECT_EQ(IClampTable[i], v) << i;
  // Frees the table although Clamp_Init ran twice, so the calls are not counted; a further call
  // finds nothing to free.
  Clamp_Terminate();
  EXPECT_FALSE(IClampTable);
  EXPECT_FALSE(IClampTableStorage);
  Clamp_Terminate();
}

}  // namespace
