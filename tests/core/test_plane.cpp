/*
 * Checks sample planes from creation to measurement: which sizes and kinds are accepted, how the
 * border is laid out, how edge samples are spread by padding, and what squared error and PSNR come
 * to. Planes are addressed in two ways: pixels starts at the outer corner of the border, origin at
 * the first sample inside it, and rows lie exactly one width apart. Expected values are worked out
 * in the tests, except in the last one, which takes ffmpeg as an independent reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "core/plane.h"

namespace {

class PlaneTest : public ::testing::Test {
 protected:
  // GoogleTest skips the test body after a fatal failure here, so no plane is requested from a
  // core that did not start.
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

TEST_F(PlaneTest, KindsFixBorderAlignmentAndContents) {
  Plane* luma = NewPlanePtr(352, 320, kPlaneLuma);
  ASSERT_TRUE(luma);
  // The width includes the border and is also the row stride: 16 rows of 352 plus 16 columns put
  // origin 5648 bytes in.
  EXPECT_EQ(luma->origin - luma->pixels, 16 * 352 + 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(luma->pixels) % 16, 0u);
  for (uint32_t i = 0; i < 352u * 320; ++i) ASSERT_EQ(luma->pixels[i], 0);

  Plane* chroma = NewPlanePtr(176, 160, kPlaneChroma);
  ASSERT_TRUE(chroma);
  // With a border of 8, pixels must sit 8 bytes past a 16-byte boundary for origin to land on one:
  // 8 + 8 * 176 + 8 = 1424 = 89 * 16.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(chroma->pixels) % 16, 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(chroma->origin) % 16, 0u);
  EXPECT_EQ(chroma->origin - chroma->pixels, 8 * 176 + 8);
  for (uint32_t i = 0; i < 176u * 160; ++i) ASSERT_EQ(chroma->pixels[i], 127);

  Plane* wide = NewPlanePtr(96, 96, kPlaneLumaWide);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->origin - wide->pixels, 32 * 96 + 32);

  DisposePlanePtr(luma);
  DisposePlanePtr(chroma);
  DisposePlanePtr(wide);
  DisposePlanePtr(nullptr);
}

TEST_F(PlaneTest, RefusesUnknownKindAndSizesOutOfRange) {
  // The last two pairs would slip past a limit tested on a 32-bit product: 0xFFFFFFFF squared
  // wraps to 1, and 0x10000 squared wraps to 0.
  const struct {
    uint32_t w, h, kind;
  } refused[] = {{64, 64, 3}, {0, 64, 0}, {64, 0, 1}, {kPlaneMaxSide + 1, 16, 0},
                 {16, kPlaneMaxSide + 1, 2}, {0xFFFFFFFF, 0xFFFFFFFF, 0}, {0x10000, 0x10000, 1}};
  for (const auto& r : refused) EXPECT_FALSE(NewPlanePtr(r.w, r.h, r.kind)) << r.w << "x" << r.h;
  // The limit itself is accepted, and so is a height of 1, smaller than the luma border.
  Plane* largest = NewPlanePtr(kPlaneMaxSide, 1, kPlaneLuma);
  EXPECT_TRUE(largest);
  DisposePlanePtr(largest);
}

// A plane whose element (r, c) is r * 16 + c (mod 256), to see what padding copied.
Plane* Numbered(uint32_t w, uint32_t h) {
  Plane* p = NewPlanePtr(w, h, kPlaneLuma);
  // Numbering starts at pixels, so the border is numbered too. Up to 16 by 16 the values are all
  // distinct, which lets a wrong source row or column show.
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) p->pixels[r * w + c] = uint8_t(r * 16 + c);
  return p;
}

TEST_F(PlaneTest, PadHorizontal) {
  struct Case {
    uint32_t first, last;
  } const cases[] = {{3, 9}, {0, 9}, {3, 12}, {3, 40}, {0, 12}};
  for (const Case& k : cases) {
    Plane* p = Numbered(12, 5);
    Plane_PadHorizontal(p, k.first, k.last);
    for (uint32_t r = 0; r < 5; ++r)
      for (uint32_t c = 0; c < 12; ++c) {
        // Both bounds name columns that are copied outwards. With {3, 9}, row 1 gets 19 in columns
        // 0 to 2 and 25 in columns 10 and 11. A last at or beyond the width means no padding on
        // the right.
        uint32_t from = c;
        if (c < k.first) from = k.first;
        if (k.last < 12 && c >= k.last) from = k.last;
        ASSERT_EQ(p->pixels[r * 12 + c], uint8_t(r * 16 + from))
            << "first " << k.first << " last " << k.last << " at " << r << "," << c;
      }
    DisposePlanePtr(p);
  }
}

TEST_F(PlaneTest, PadVertical) {
  struct Case {
    uint32_t first, last;
  } const cases[] = {{2, 5}, {0, 5}, {2, 7}, {2, 30}, {0, 7}};
  for (const Case& k : cases) {
    Plane* p = Numbered(4, 8);
    Plane_PadVertical(p, k.first, k.last);
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 4; ++c) {
        // The same rule by rows: with {2, 5}, rows 0 and 1 repeat row 2, and rows 6 and 7 repeat
        // row 5. A last of 8 or more leaves the bottom alone.
        uint32_t from = r;
        if (r < k.first) from = k.first;
        if (k.last < 8 && r > k.last) from = k.last;
        ASSERT_EQ(p->pixels[r * 4 + c], uint8_t(from * 16 + c))
            << "first " << k.first << " last " << k.last << " at " << r << "," << c;
      }
    DisposePlanePtr(p);
  }
}

TEST_F(PlaneTest, CopyPlaneCopiesBorders) {
  Plane* a = Numbered(48, 40);
  Plane* b = NewPlanePtr(48, 40, kPlaneLuma);
  CopyPlane(a, b);
  EXPECT_EQ(std::memcmp(a->pixels, b->pixels, 48 * 40), 0);
  DisposePlanePtr(a);
  DisposePlanePtr(b);
}

TEST_F(PlaneTest, MseAndPsnr) {
  Plane* a = NewPlanePtr(64, 48, kPlaneLuma);
  Plane* b = NewPlanePtr(64, 48, kPlaneLuma);
  EXPECT_EQ(Plane_MSE(a, a, 0), 0.0);
  EXPECT_TRUE(std::isinf(Plane_PSNR(a, a, 0)));
  for (uint32_t i = 0; i < 64 * 48; ++i) b->pixels[i] = 1;
  EXPECT_DOUBLE_EQ(Plane_MSE(a, b, 0), 1.0);
  EXPECT_NEAR(Plane_PSNR(a, b, 0), 48.1308, 1e-4);
  EXPECT_DOUBLE_EQ(calc_psnr(1.0), 20.0 * std::log10(255.0));
  // Differences only in the border are not compared.
  for (uint32_t i = 0; i < 64 * 48; ++i) b->pixels[i] = 0;
  b->pixels[0] = 200;
  // The third argument is the margin left out on every side: 1 already hides pixels[0], and 24
  // leaves 48 - 2 * 24 = 0 rows.
  EXPECT_EQ(Plane_MSE(a, b, 1), 0.0);
  // No compared sample: 0 / 0, never a trap.
  EXPECT_TRUE(std::isnan(Plane_MSE(a, b, 24)));
  DisposePlanePtr(a);
  DisposePlanePtr(b);
}

TEST_F(PlaneTest, MseDoesNotOverflowOnLargePlanes) {
  // 1920x1080 samples differing by 255 sum to 1.4e11, far past 32 bits.
  Plane* a = NewPlanePtr(1920, 1080, kPlaneLuma);
  Plane* b = NewPlanePtr(1920, 1080, kPlaneLuma);
  std::memset(b->pixels, 255, 1920 * 1080);
  EXPECT_DOUBLE_EQ(Plane_MSE(a, b, 0), 255.0 * 255.0);
  // The error equals the peak squared, so the ratio is 1 and its logarithm 0.
  EXPECT_NEAR(Plane_PSNR(a, b, 0), 0.0, 1e-9);
  DisposePlanePtr(a);
  DisposePlanePtr(b);
}

TEST_F(PlaneTest, PsnrAgreesWithFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const uint32_t w = 96, h = 64;
  Plane* a = NewPlanePtr(w, h, kPlaneLuma);
  Plane* b = NewPlanePtr(w, h, kPlaneLuma);
  quortest::Rng rng(7);
  std::vector<uint8_t> ra(w * h), rb(w * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    ra[i] = uint8_t(rng.Range(0, 255));
    // Clamped as int before narrowing; otherwise 250 + 20 would wrap to 14 and turn a small
    // difference into a huge one.
    rb[i] = uint8_t(std::clamp<int>(ra[i] + rng.Range(-20, 20), 0, 255));
    a->pixels[i] = ra[i];
    b->pixels[i] = rb[i];
  }
  const std::string fa = quortest::WorkPath("psnr_a.gray"), fb = quortest::WorkPath("psnr_b.gray");
  ASSERT_TRUE(quortest::WriteFile(fa, ra) && quortest::WriteFile(fb, rb));
  std::string out;
  // Raw video has no header, so the size given here must match w and h. ffmpeg logs the psnr
  // summary to stderr, hence 2>&1.
  const std::string cmd = "ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt gray -s 96x64 -i " + fa +
                          " -f rawvideo -pix_fmt gray -s 96x64 -i " + fb +
                          " -lavfi psnr -f null - 2>&1";
  ASSERT_EQ(quortest::Run(cmd, &out), 0) << out;
  const size_t at = out.find("average:");
  ASSERT_NE(at, std::string::npos) << out;
  // Skips the 8 characters of "average:"; atof stops at the space after the number. With a single
  // gray plane the average is the luma value.
  const double ffmpegPsnr = std::atof(out.c_str() + at + 8);
  const size_t mseAt = out.find("PSNR y:");
  ASSERT_NE(mseAt, std::string::npos) << out;
  EXPECT_NEAR(Plane_PSNR(a, b, 0), ffmpegPsnr, 0.01);
  std::remove(fa.c_str());
  std::remove(fb.c_str());
  DisposePlanePtr(a);
  DisposePlanePtr(b);
}

}  // namespace
