#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/memory.h"
#include "core/plane.h"
#include "kernels/resize.h"

namespace {

using quortest::Rng;

// An independent model of area averaging: input sample i of n spans
// [i m, (i + 1) m) and output sample j of m spans [j n, (j + 1) n), both in
// units of 1 / (n m) of the picture; the weight is their overlap.
int64_t Overlap(int64_t i, int64_t j, int64_t n, int64_t m) {
  const int64_t lo = std::max(i * m, j * n), hi = std::min((i + 1) * m, (j + 1) * n);
  return std::max<int64_t>(0, hi - lo);
}

// The rounded weighted mean over the covered area, as an exact integer: the
// overlaps of one output add up to n horizontally and vertically.
std::vector<uint8_t> ModelScale(const std::vector<uint8_t>& in, int inW, int inH, int outW,
                                int outH) {
  std::vector<uint8_t> out(size_t(outW) * outH);
  const int64_t area = int64_t(inW) * inH;
  for (int k = 0; k < outH; ++k)
    for (int j = 0; j < outW; ++j) {
      int64_t sum = 0;
      for (int y = 0; y < inH; ++y) {
        const int64_t wy = Overlap(y, k, inH, outH);
        if (!wy) continue;
        for (int x = 0; x < inW; ++x)
          sum += wy * Overlap(x, j, inW, outW) * in[size_t(y) * inW + x];
      }
      out[size_t(k) * outW + j] = uint8_t((sum + area / 2) / area);
    }
  return out;
}

struct Planes {
  // Frame-layout planes for a visible size of w x h.
  Planes(int w, int h) {
    const uint32_t lw = uint32_t((w + 15) / 16 * 16 + 32), lh = uint32_t((h + 15) / 16 * 16 + 32);
    p[0] = NewPlanePtr(lw, lh, kPlaneLuma);
    p[1] = NewPlanePtr(lw / 2, lh / 2, kPlaneChroma);
    p[2] = NewPlanePtr(lw / 2, lh / 2, kPlaneChroma);
  }
  ~Planes() {
    for (Plane* q : p) DisposePlanePtr(q);
  }
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  void Fill(uint8_t v) {
    for (Plane* q : p) std::memset(q->pixels, v, size_t(q->width) * q->height);
  }
  std::vector<uint8_t> Area(int i, int w, int h) const {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
      out.insert(out.end(), p[i]->origin + size_t(y) * p[i]->width,
                 p[i]->origin + size_t(y) * p[i]->width + w);
    return out;
  }
  void SetArea(int i, int w, const std::vector<uint8_t>& v) {
    for (size_t n = 0; n < v.size(); ++n) p[i]->origin[(n / w) * p[i]->width + n % w] = v[n];
  }
  // Every byte of plane i outside its w x h visible area equals v.
  bool OutsideIs(int i, int w, int h, uint8_t v) const {
    const Plane* q = p[i];
    const int border = int((q->origin - q->pixels) % q->width);
    for (int r = 0; r < int(q->height); ++r)
      for (int c = 0; c < int(q->width); ++c) {
        const bool inside = r >= border && r < border + h && c >= border && c < border + w;
        if (!inside && q->pixels[size_t(r) * q->width + c] != v) return false;
      }
    return true;
  }
  Plane* p[3];
};

std::vector<uint8_t> Random(Rng& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng.Next());
  return v;
}

struct StateDeleter {
  void operator()(ResizeState* s) const { DisposeResizeStatePtr(s); }
};
using StatePtr = std::unique_ptr<ResizeState, StateDeleter>;

TEST(ResizeTest, RowExamples) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {{0, 0, 90}, {0, 60}}, {{0, 0, 90, 90}, {0, 90}}, {{0, 1, 1}, {1}}, {{0, 0, 1}, {0}}};
  StatePtr s(NewResizeStatePtr(16));
  ASSERT_TRUE(s);
  for (const Case& c : cases) {
    const int n = int(c.in.size()), m = int(c.out.size());
    SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m));
    // Along a row, and down a column (the row weights have no tables).
    std::vector<uint8_t> out(size_t(m) + 1, 0xEE);
    ASSERT_EQ(ScalePlane(s.get(), n, 1, n, m, 1, m, c.in.data(), out.data()), kCoreOK);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + m), c.out);
    EXPECT_EQ(out[size_t(m)], 0xEE);
    std::vector<uint8_t> column(size_t(m) * 2, 0xEE);
    ASSERT_EQ(ScalePlane(s.get(), 1, n, 1, 1, m, 2, c.in.data(), column.data()), kCoreOK);
    for (int k = 0; k < m; ++k) {
      EXPECT_EQ(column[size_t(k) * 2], c.out[size_t(k)]);
      EXPECT_EQ(column[size_t(k) * 2 + 1], 0xEE);
    }
  }
}

// Whole frames against the model: luma at the given sizes, both chroma planes
// at half of them, nothing written outside the visible areas. Equal sizes
// copy; an unchanged dimension is averaged in the other one only.
TEST(ResizeTest, PlanesMatchTheAreaModel) {
  struct Case {
    int inW, inH, outW, outH;
  };
  const Case cases[] = {{48, 32, 48, 32}, {45, 37, 32, 20}, {64, 48, 64, 32},
                        {64, 48, 40, 48}, {96, 64, 17, 5},  {34, 18, 2, 2}};
  Rng rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inW) + "x" + std::to_string(c.inH) + " -> " +
                 std::to_string(c.outW) + "x" + std::to_string(c.outH));
    StatePtr s(NewResizeStatePtr(c.outW));
    Planes in(c.inW, c.inH), out(c.outW, c.outH);
    in.Fill(0x77);
    out.Fill(0x3C);
    std::array<std::vector<uint8_t>, 3> src;
    for (int i = 0; i < 3; ++i) {
      const int w = i ? c.inW >> 1 : c.inW, h = i ? c.inH >> 1 : c.inH;
      src[size_t(i)] = Random(rng, size_t(w) * h);
      in.SetArea(i, w, src[size_t(i)]);
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(PlanesToResizedPlanes(s.get(), c.inW, c.inH, c.outW, c.outH, in.p[0], in.p[1],
                                    in.p[2], out.p[0], out.p[1], out.p[2]),
              kCoreOK);
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 3; ++i) {
      const int iw = i ? c.inW >> 1 : c.inW, ih = i ? c.inH >> 1 : c.inH;
      const int ow = i ? c.outW >> 1 : c.outW, oh = i ? c.outH >> 1 : c.outH;
      EXPECT_EQ(out.Area(i, ow, oh), ModelScale(src[size_t(i)], iw, ih, ow, oh)) << "plane " << i;
      EXPECT_TRUE(out.OutsideIs(i, ow, oh, 0x3C)) << "plane " << i;
    }
    if (c.inW == c.outW && c.inH == c.outH) {
      EXPECT_EQ(out.Area(0, c.outW, c.outH), src[0]);
    }
  }
}

// White over the largest areas: a 32-bit sum of weight x weight x sample
// would wrap long before 4096 x 4096.
TEST(ResizeTest, LargeAreasDoNotOverflow) {
  constexpr int N = 4096;
  std::vector<uint8_t> in(size_t(N) * N, 255);
  in[0] = 0;
  StatePtr s(NewResizeStatePtr(2));
  uint8_t out[4] = {};
  ASSERT_EQ(ScalePlane(s.get(), N, N, N, 2, 2, 2, in.data(), out), kCoreOK);
  EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}),
            (std::array<uint8_t, 4>{255, 255, 255, 255}));
  uint8_t one = 0;
  ASSERT_EQ(ScalePlane(s.get(), N, N, N, 1, 1, 1, in.data(), &one), kCoreOK);
  EXPECT_EQ(one, 255);
}

int CountNotices(const std::string& s) {
  int n = 0;
  for (size_t at = 0; (at = s.find("initialising down2 Scaler!\n", at)) != std::string::npos; ++at)
    ++n;
  return n;
}

// The chroma scaler announces each rebuild for a new pair of widths; heights
// need none. Each context has its own tables, so two contexts alternating
// their widths each announce once.
TEST(ResizeTest, NoticeOncePerWidthChange) {
  StatePtr a(NewResizeStatePtr(64)), b(NewResizeStatePtr(64));
  std::vector<uint8_t> in(64 * 64, 9), out(64 * 64);
  auto call = [&](ResizeState* s, int inW, int inH, int outW, int outH) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Scale2Planes_down2(s, inW, inH, 64, outW, outH, 64, in.data(), out.data(), in.data(),
                                 out.data()),
              kCoreOK);
    return CountNotices(testing::internal::GetCapturedStdout());
  };
  EXPECT_EQ(call(a.get(), 40, 30, 20, 10), 1);
  EXPECT_EQ(call(a.get(), 40, 30, 20, 10), 0);
  EXPECT_EQ(call(a.get(), 40, 20, 20, 5), 0);   // heights only
  EXPECT_EQ(call(a.get(), 40, 30, 30, 10), 1);  // new output width
  EXPECT_EQ(call(a.get(), 48, 30, 30, 10), 1);  // new input width
  EXPECT_EQ(call(b.get(), 40, 30, 20, 10), 1);
  EXPECT_EQ(call(a.get(), 48, 30, 30, 10), 0);
  EXPECT_EQ(call(b.get(), 40, 30, 20, 10), 0);
  EXPECT_EQ(call(a.get(), 48, 30, 0, 10), 1);  // an empty output still records its pair
  EXPECT_EQ(call(a.get(), 48, 30, 0, 10), 0);
}

// Enlarging either dimension, or an output wider than the tables, is refused
// before anything is written or announced.
TEST(ResizeTest, RefusesEnlargementAndWidthsBeyondTheTables) {
  StatePtr s(NewResizeStatePtr(32));
  std::vector<uint8_t> in(128 * 64, 9), out(128 * 64, 0xEE);
  struct Case {
    int inW, inH, outW, outH;
  };
  const Case refused[] = {{16, 16, 17, 16}, {16, 16, 16, 17}, {64, 64, 33, 8}, {0, 4, 1, 1}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::to_string(c.inW) + "x" + std::to_string(c.inH) + " -> " +
                 std::to_string(c.outW) + "x" + std::to_string(c.outH));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScalePlane(s.get(), c.inW, c.inH, 128, c.outW, c.outH, 128, in.data(), out.data()),
              kCoreBadArgument);
    EXPECT_EQ(Scale2Planes_down2(s.get(), c.inW, c.inH, 128, c.outW, c.outH, 128, in.data(),
                                 out.data(), in.data(), out.data()),
              kCoreBadArgument);
    EXPECT_EQ(CountNotices(testing::internal::GetCapturedStdout()), 0);
  }
  // The chroma tables hold (32 + 1) / 2 columns.
  EXPECT_EQ(Scale2Planes_down2(s.get(), 40, 40, 128, 17, 8, 128, in.data(), out.data(), in.data(),
                               out.data()),
            kCoreBadArgument);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));

  Planes small(16, 16), big(32, 32);
  EXPECT_EQ(PlanesToResizedPlanes(s.get(), 16, 16, 32, 32, small.p[0], small.p[1], small.p[2],
                                  big.p[0], big.p[1], big.p[2]),
            kCoreBadArgument);
  EXPECT_FALSE(NewResizeStatePtr(0));
  EXPECT_FALSE(NewResizeStatePtr(int32_t(kPlaneMaxSide) + 1));
}

TEST(ResizeTest, StateAllocationFailureLeavesNothing) {
  const long live = Core_LiveAllocations();
  for (long n : {1, 2}) {
    Core_FailAllocationAfter(n);
    EXPECT_FALSE(NewResizeStatePtr(720));
    Core_FailAllocationAfter(0);
    EXPECT_EQ(Core_LiveAllocations(), live);
  }
}

}  // namespace
