#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hook_tables.h"
#include "common/test_util.h"
#include "core/context.h"
#include "core/plane.h"
#include "kernels/mc_kernels.h"
#include "mc_reference.h"

namespace {

using mcref::Layout;
using mcref::SlotNamed;

// The portable kernels through their slots. The cases go outside what a
// vector kernel of the same slot takes (strides 40 to 55, destinations 8 bytes
// into a line), so each test runs with the portable table in gHooks.
class HalfPel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitZunikex(), kCoreOK); }
  static void TearDownTestSuite() { TerminateZunikex(); }

  quortest::ScopedHookTable portable_{nullptr};
};

struct Family {
  const char* prefix;
  Layout layout;
  int cols, rows;  // of the prediction
};
// The getter families with their output layouts.
const Family kGetters[] = {
    {"GetPlaneBlock8", Layout::kStride8, 8, 8},
    {"GetPlane4Block8", Layout::kFour, 16, 16},
    {"GetPlane_Field8x4_Block8", Layout::kField8x4, 8, 4},
    {"GetPlane_Field16x8_Block8", Layout::kField16x8, 16, 8},
    {"GetPlaneBlock16", Layout::kStride8, 8, 8},
};
struct Variant {
  const char* name;
  int px, py, r;
};
const Variant kVariants[] = {{"EvenEvenRound", 0, 0, 0},  {"EvenOddRound0", 0, 1, 0}, {"OddEvenRound0", 1, 0, 0},
                             {"OddOddRound0", 1, 1, 0},   {"EvenOddRound1", 0, 1, 1}, {"OddEvenRound1", 1, 0, 1},
                             {"OddOddRound1", 1, 1, 1}};

bool IsField(Layout l) { return l == Layout::kField8x4 || l == Layout::kField16x8; }

// Every getter, at every source alignment and both field offsets, against the
// sample rules: the area read is exactly the prediction plus one column for a
// horizontal half and one row for a vertical half, and nothing but the
// layout's samples is written.
TEST_F(HalfPel, GettersMatchTheSampleRules) {
  quortest::Rng rng(11);
  for (const Family& fam : kGetters) {
    const bool wide = std::string(fam.prefix) == "GetPlaneBlock16";
    for (const Variant& v : kVariants) {
      const std::string name = std::string(fam.prefix) + v.name;
      const int slot = SlotNamed(name);
      for (int lead = 0; lead < 16; ++lead) {
        for (int dstOffset : IsField(fam.layout) ? std::vector<int>{0, 8} : std::vector<int>{0}) {
          const int32_t stride = 40 + lead;
          mcref::Source s(rng, fam.cols + v.px, fam.rows + v.py, stride, lead);
          const mcref::Arr want = mcref::HalfPel(s.src, stride, fam.cols, fam.rows, v.px, v.py, v.r);
          const std::string what = name + " lead " + std::to_string(lead) + " dst+" + std::to_string(dstOffset);
          if (wide) {
            Block16 out;
            for (auto& e : out.v) e = int16_t(-1000 - rng.Range(0, 99));
            Hook<McFetch16Fn>(slot)(s.src, &out, stride);
            for (int y = 0; y < 8; ++y)
              for (int x = 0; x < 8; ++x) ASSERT_EQ(out.v[8 * y + x], want[y][x]) << what << " at " << x << "," << y;
            continue;
          }
          std::vector<uint8_t> got(256 + 16);
          for (auto& b : got) b = uint8_t(rng.Next());
          std::vector<uint8_t> expect = got;
          mcref::Place(expect, 8 + dstOffset, fam.layout, want);
          Hook<McFetchFn>(slot)(s.src, got.data() + 8 + dstOffset, stride);
          mcref::ExpectBytes(got, expect, what);
        }
      }
    }
  }
}

// The averagers fetch the Round0 prediction of their parity and average it in
// with rounding up; the block-averaging kernels cover exactly their samples.
TEST_F(HalfPel, AveragersRoundUpIntoThePrediction) {
  struct Avg {
    const char* prefix;
    Layout layout;
    int cols, rows;
  } const kAveragers[] = {{"AverageBlock8", Layout::kStride8, 8, 8},
                          {"Average4Block8", Layout::kFour, 16, 16},
                          {"Average_Field8x4_", Layout::kField8x4, 8, 4},
                          {"Average_Field16x8_", Layout::kField16x8, 16, 8}};
  quortest::Rng rng(12);
  for (const Avg& a : kAveragers) {
    for (int k = 0; k < 4; ++k) {
      const Variant& v = kVariants[k];
      const bool field = IsField(a.layout);
      // The frame full-sample averagers carry the Round0 suffix, the field ones do not.
      const std::string name = std::string(a.prefix) + v.name + (k == 0 && !field ? "0" : "");
      const int slot = SlotNamed(name);
      for (int lead = 0; lead < 4; ++lead)
        for (int dstOffset : field ? std::vector<int>{0, 8} : std::vector<int>{0}) {
          const int32_t stride = 33 + lead;
          mcref::Source s(rng, a.cols + v.px, a.rows + v.py, stride, lead);
          const mcref::Arr second = mcref::HalfPel(s.src, stride, a.cols, a.rows, v.px, v.py, 0);
          std::vector<uint8_t> got(256 + 16);
          for (auto& b : got) b = uint8_t(rng.Next());
          std::vector<uint8_t> expect = got;
          mcref::Arr avg = second;
          for (int y = 0; y < a.rows; ++y)
            for (int x = 0; x < a.cols; ++x)
              avg[y][x] = (got[8 + dstOffset + mcref::LayoutIndex(a.layout, x, y)] + second[y][x] + 1) >> 1;
          mcref::Place(expect, 8 + dstOffset, a.layout, avg);
          Hook<McFetchFn>(slot)(s.src, got.data() + 8 + dstOffset, stride);
          mcref::ExpectBytes(got, expect, name + " lead " + std::to_string(lead));
        }
    }
  }

  // Block-averaging kernels: (dst, src), rows of 8 bytes.
  struct Plain {
    int slot, rows, rowStep;
  } const kPlain[] = {{kHook_Average2Blocks8Round0, 8, 8},
                      {kHook_Average8Blocks8Round0, 32, 8},
                      {kHook_Average_Field16x8_Round0, 16, 16},
                      {kHook_Average_Field8x4_Round0, 4, 16}};
  for (const Plain& p : kPlain) {
    std::vector<uint8_t> dst(8 + 256 + 8), src(256);
    for (auto& b : dst) b = uint8_t(rng.Next());
    for (auto& b : src) b = uint8_t(rng.Next());
    std::vector<uint8_t> expect = dst;
    for (int k = 0; k < p.rows; ++k)
      for (int i = 0; i < 8; ++i) {
        const int e = k * p.rowStep + i;
        expect[8 + e] = uint8_t((dst[8 + e] + src[e] + 1) >> 1);
      }
    Hook<McBlockAverageFn>(p.slot)(dst.data() + 8, src.data());
    mcref::ExpectBytes(dst, expect, HookSlotName(p.slot));
  }
}

// The rounding and placement examples, spelt out.
TEST_F(HalfPel, RoundingAndPlacementExamples) {
  // a = b = 0 and a2 = b2 = 1: diagonal 1 with Round0, 0 with Round1 (rows
  // alternate 0 and 1). a = 0, b = 1: horizontal 1 with Round0, 0 with Round1
  // (columns alternate).
  uint8_t rowsAlternate[9 * 9], colsAlternate[9 * 9];
  for (int i = 0; i < 81; ++i) {
    rowsAlternate[i] = uint8_t(i / 9 % 2);
    colsAlternate[i] = uint8_t(i % 9 % 2);
  }
  const struct {
    const char* kernel;
    const uint8_t* src;
    int want;
  } kCases[] = {{"GetPlaneBlock8OddOddRound0", rowsAlternate, 1}, {"GetPlaneBlock8OddOddRound1", rowsAlternate, 0},
                {"GetPlaneBlock8OddEvenRound0", colsAlternate, 1}, {"GetPlaneBlock8OddEvenRound1", colsAlternate, 0}};
  for (const auto& c : kCases) {
    Block8 out;
    Hook<McFetchFn>(SlotNamed(c.kernel))(c.src, out.v, 9);
    EXPECT_EQ(out.v[0], c.want) << c.kernel;
  }

  // pred 0 and second 1 average to 1, whatever the VOP's rounding type.
  uint8_t ones[9 * 9];
  std::memset(ones, 1, sizeof ones);
  Block8 pred{};
  Hook<McFetchFn>(kHook_AverageBlock8OddOddRound0)(ones, pred.v, 9);
  EXPECT_EQ(pred.v[63], 1);

  // FourBlock8 placement: area (8, 0) at 64, (0, 8) at 128, (15, 15) at 255.
  uint8_t area[16 * 16];
  for (int i = 0; i < 256; ++i) area[i] = uint8_t(i);
  FourBlock8 four;
  Hook<McFetchFn>(kHook_GetPlane4Block8EvenEvenRound)(area, four.b[0].v, 16);
  EXPECT_EQ(four.b[1].v[0], 8);
  EXPECT_EQ(four.b[2].v[0], 8 * 16);
  EXPECT_EQ(four.b[3].v[63], 255);

  // A 16x8 field getter at dst + 8: field row 0 at element 8, field row 4 at
  // element 136; the even rows stay as they were.
  std::vector<uint8_t> field(256, 0xEE);
  Hook<McFetchFn>(kHook_GetPlane_Field16x8_Block8EvenEvenRound)(area, field.data() + 8, 16);
  EXPECT_EQ(field[8], area[0]);
  EXPECT_EQ(field[136], area[4 * 16]);
  for (int block = 0; block < 4; ++block)
    for (int row = 0; row < 8; row += 2)
      for (int i = 0; i < 8; ++i) EXPECT_EQ(field[64 * block + 8 * row + i], 0xEE);
}

// The older format's block fetch: a diagonal half sample is one interpolated
// row repeated; any other position is the full-sample block.
TEST_F(HalfPel, OlderFormatHalfSampleFetch) {
  quortest::Rng rng(13);
  const int stride = 24, rows = 16;
  std::vector<uint8_t> px(stride * rows);
  for (auto& b : px) b = uint8_t(rng.Next());
  Plane plane{uint32_t(stride), uint32_t(rows), px.data(), px.data(), nullptr};
  auto P = [&](int x, int y) { return int(px[y * stride + x]); };

  for (int rounding = 0; rounding < 2; ++rounding) {
    Block16 out;
    Hook<GetPlaneBlock16HalfFn>(kHook_GetPlaneBlock16Half_G1)(&plane, 7, 9, &out, rounding);
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(out.v[8 * j + i], (P(3 + i, 4) + P(4 + i, 4) + P(3 + i, 5) + P(4 + i, 5) + 2 - rounding) >> 2)
            << i << "," << j << " rounding " << rounding;

    Block16 full, viaPlain;
    Hook<GetPlaneBlock16HalfFn>(kHook_GetPlaneBlock16Half_G1)(&plane, 7, 8, &full, rounding);
    Hook<GetPlaneBlock16Fn>(kHook_GetPlaneBlock16)(&plane, 3, 4, &viaPlain);
    for (int k = 0; k < 64; ++k) {
      ASSERT_EQ(full.v[k], viaPlain.v[k]) << k;
      ASSERT_EQ(viaPlain.v[k], P(3 + k % 8, 4 + k / 8)) << k;
    }
  }
}

}  // namespace
