#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "core/hooks.h"
#include "kernels/deblock.h"

namespace {

// A plane over a buffer of exactly stride x rows bytes, so that ASan reports
// any read or write outside the plane.
struct TestPlane {
  TestPlane(int w, int h, int border)
      : w(w), h(h), border(border), stride(w + 2 * border), rows(h + 2 * border),
        px(size_t(stride) * rows) {}
  Plane* plane() {
    rec = {uint32_t(stride), uint32_t(rows), px.data(), px.data() + border * stride + border,
           nullptr};
    return &rec;
  }
  // Sample at visible (x, y); the border lies at negative x, y and beyond w, h.
  uint8_t& at(int x, int y) { return px[size_t((y + border) * stride + x + border)]; }
  uint8_t at(int x, int y) const { return px[size_t((y + border) * stride + x + border)]; }
  template <class F>
  void Fill(F f) {
    for (int y = -border; y < h + border; ++y)
      for (int x = -border; x < w + border; ++x) at(x, y) = uint8_t(f(x, y));
  }

  int w, h, border, stride, rows;
  std::vector<uint8_t> px;
  Plane rec{};
};

// ---- The model, written from the filter's definition. ----

using Line = std::array<int, 10>;

Line ModelEdge(const Line& s, int qp) {
  int eq = 0;
  for (int i = 0; i < 9; ++i)
    if (std::abs(s[i] - s[i + 1]) <= 2) ++eq;
  Line out = s;
  if (eq >= 6) {
    const int mx = *std::max_element(s.begin() + 1, s.begin() + 9);
    const int mn = *std::min_element(s.begin() + 1, s.begin() + 9);
    if (mx - mn >= 2 * qp) return out;
    const int p0 = std::abs(s[0] - s[1]) < qp ? s[0] : s[1];
    const int p9 = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
    auto p = [&](int m) { return m <= 0 ? p0 : m >= 9 ? p9 : s[m]; };
    constexpr int kTaps[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    for (int n = 1; n <= 8; ++n) {
      int acc = 8;
      for (int k = -4; k <= 4; ++k) acc += kTaps[k + 4] * p(n + k);
      out[n] = acc >> 4;
    }
    return out;
  }
  const int a0 = 2 * (s[3] - s[6]) + 5 * (s[5] - s[4]);
  if (qp <= (std::abs(a0) + 4) >> 3) return out;
  const int a1 = 2 * (s[1] - s[4]) + 5 * (s[3] - s[2]);
  const int a2 = 2 * (s[5] - s[8]) + 5 * (s[7] - s[6]);
  const int big = std::abs(a0) - std::min(std::abs(a1), std::abs(a2));
  if (big <= 0 || s[4] == s[5]) return out;
  int d = (5 * big + 32) >> 6;
  if (a0 > 0) d = -d;
  const int g = s[4] - s[5];
  if (g > 0 && d < 0) return out;
  if (g < 0 && d > 0) return out;
  d = g > 0 ? std::min(d, g >> 1) : std::max(d, (g + 1) >> 1);
  out[4] = s[4] - d;
  out[5] = s[5] + d;
  return out;
}

// fromOriginal: every line is read from the plane as it was before the pass
// (the vertical rule); otherwise from its current state (the horizontal rule).
// Both passes are modelled both ways so a test can show the rule matters.
void ModelVertical(TestPlane& t, int qp, bool fromOriginal) {
  const TestPlane before = t;
  for (int y = 0; y < t.h; ++y)
    for (int x = 8; x <= t.w; x += 8) {
      Line s;
      for (int i = 0; i < 10; ++i) s[i] = (fromOriginal ? before : t).at(x - 5 + i, y);
      const Line out = ModelEdge(s, qp);
      for (int i = 1; i <= 8; ++i) t.at(x - 5 + i, y) = uint8_t(out[i]);
    }
}

void ModelHorizontal(TestPlane& t, int qp, bool fromOriginal) {
  const TestPlane before = t;
  for (int y = 8; y <= t.h; y += 8)
    for (int x = 0; x < t.w; ++x) {
      Line s;
      for (int i = 0; i < 10; ++i) s[i] = (fromOriginal ? before : t).at(x, y - 5 + i);
      const Line out = ModelEdge(s, qp);
      for (int i = 1; i <= 8; ++i) t.at(x, y - 5 + i) = uint8_t(out[i]);
    }
}

enum Pass { kVertical, kHorizontal };

// The portable kernels by name: a vector twin in the slot filters further
// edges (inside the borders) by design.
void RunKernel(TestPlane& t, int qp, Pass pass) {
  (pass == kVertical ? &Deblock_Plane_Vertical2 : &Deblock_Plane_Horizontal2)(qp, t.plane(),
                                                                              t.border);
}

void RunModel(TestPlane& t, int qp, Pass pass) {
  if (pass == kVertical)
    ModelVertical(t, qp, true);
  else
    ModelHorizontal(t, qp, false);
}

class DeblockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

// Textured line across the edge at 8: 50 53 50 53 50 | 90 93 90 93 90 in
// columns (rows) 3..12; only the two samples next to the edge may change.
int Textured(int c) { return (c >> 3) & 1 ? 90 + 3 * (c & 1) : 50 + 3 * !(c & 1); }

TEST_F(DeblockTest, FilterCases) {
  using Check = std::function<void(const TestPlane& in, const TestPlane& out)>;
  struct Case {
    const char* name;
    int w, h, border, qp;
    Pass pass;
    std::function<int(int x, int y)> fill;
    Check check;
  };
  auto unchanged = [](const TestPlane& in, const TestPlane& out) { EXPECT_EQ(in.px, out.px); };
  // The step of 10 at QP 10: DC-offset mode (eq = 8) smooths s1..s8.
  constexpr int kSmoothStep[10] = {100, 101, 101, 103, 104, 106, 108, 109, 109, 110};
  auto step = [](int c) { return c < 8 ? 100 : 110; };
  quortest::Rng rng(2629);
  auto noise = [&rng](int, int) { return rng.Range(0, 255); };

  const Case kCases[] = {
      {"flat area", 32, 32, 16, 10, kVertical, [](int, int) { return 100; }, unchanged},
      {"flat area", 32, 32, 16, 10, kHorizontal, [](int, int) { return 100; }, unchanged},
      {"step of 10 at QP 10", 16, 16, 16, 10, kVertical, [&](int x, int) { return step(x); },
       [&](const TestPlane&, const TestPlane& out) {
         for (int y = 0; y < 16; ++y)
           for (int i = 0; i < 10; ++i) EXPECT_EQ(out.at(3 + i, y), kSmoothStep[i]) << y;
       }},
      {"step of 10 at QP 10", 16, 16, 16, 10, kHorizontal, [&](int, int y) { return step(y); },
       [&](const TestPlane&, const TestPlane& out) {
         for (int x = 0; x < 16; ++x)
           for (int i = 0; i < 10; ++i) EXPECT_EQ(out.at(x, 3 + i), kSmoothStep[i]) << x;
       }},
      {"step of 10 at QP 5", 16, 16, 16, 5, kVertical, [&](int x, int) { return step(x); }, unchanged},
      {"step of 10 at QP 5", 16, 16, 16, 5, kHorizontal, [&](int, int y) { return step(y); }, unchanged},
      {"sharp edge in texture", 16, 16, 16, 20, kVertical, [](int x, int) { return Textured(x); },
       [](const TestPlane& in, const TestPlane& out) {
         for (int y = 0; y < 16; ++y)
           for (int x = 0; x < 12; ++x)  // the edge at 16 writes from column 12 on
             EXPECT_EQ(out.at(x, y), x == 7 ? 58 : x == 8 ? 82 : in.at(x, y)) << x << "," << y;
       }},
      {"sharp edge in texture", 16, 16, 16, 20, kHorizontal, [](int, int y) { return Textured(y); },
       [](const TestPlane& in, const TestPlane& out) {
         for (int x = 0; x < 16; ++x)
           for (int y = 0; y < 12; ++y)
             EXPECT_EQ(out.at(x, y), y == 7 ? 58 : y == 8 ? 82 : in.at(x, y)) << x << "," << y;
       }},
      // An 8-wide plane has only the right picture edge, filtered against
      // the border in every row, the last one included; the left edge is not.
      {"right edge only", 8, 16, 8, 8, kVertical,
       [](int x, int y) { return x >= 0 && x < 8 && y >= 0 && y < 16 ? 100 : 110; },
       [](const TestPlane& in, const TestPlane& out) {
         for (int y = 0; y < 16; ++y) {
           for (int x = -8; x < 4; ++x) EXPECT_EQ(out.at(x, y), in.at(x, y)) << x << "," << y;
           for (int x = 4; x < 12; ++x) EXPECT_NE(out.at(x, y), in.at(x, y)) << x << "," << y;
         }
       }},
      {"bottom edge only", 16, 8, 8, 8, kHorizontal,
       [](int x, int y) { return x >= 0 && x < 16 && y >= 0 && y < 8 ? 100 : 110; },
       [](const TestPlane& in, const TestPlane& out) {
         for (int x = 0; x < 16; ++x) {
           for (int y = -8; y < 4; ++y) EXPECT_EQ(out.at(x, y), in.at(x, y)) << x << "," << y;
           for (int y = 4; y < 12; ++y) EXPECT_NE(out.at(x, y), in.at(x, y)) << x << "," << y;
         }
       }},
      {"QP 0", 32, 16, 16, 0, kVertical, noise, unchanged},
      {"QP 0", 32, 16, 16, 0, kHorizontal, noise, unchanged},
      {"QP 0, flat noise", 16, 16, 8, 0, kHorizontal, [&](int, int) { return rng.Range(100, 102); },
       unchanged},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.pass == kVertical ? " (vertical)" : " (horizontal)"));
    TestPlane in(c.w, c.h, c.border);
    in.Fill(c.fill);
    TestPlane out = in, model = in;
    RunKernel(out, c.qp, c.pass);
    RunModel(model, c.qp, c.pass);
    EXPECT_EQ(out.px, model.px);
    c.check(in, out);
  }
}

// Sharp edges inside texture: only s4 and s5 move, by at most half their
// difference, and never past each other.
TEST_F(DeblockTest, DefaultModeOnlyNarrowsTheEdgeStep) {
  quortest::Rng rng(106);
  int corrected = 0;
  for (int trial = 0; trial < 400; ++trial) {
    TestPlane t(16, 8, 8);
    const int lo = rng.Range(0, 200), jump = rng.Range(3, 55);
    t.Fill([&](int x, int) { return lo + (x >= 8 ? jump : 0) + 3 * rng.Range(0, 3); });
    const int qp = rng.Range(1, 31);
    TestPlane out = t;
    RunKernel(out, qp, kVertical);
    for (int y = 0; y < t.h; ++y) {
      Line s;
      for (int i = 0; i < 10; ++i) s[i] = t.at(3 + i, y);
      int eq = 0;
      for (int i = 0; i < 9; ++i) eq += std::abs(s[i] - s[i + 1]) <= 2;
      if (eq > 5) continue;
      for (int i = 0; i < 9; ++i) {  // s9 belongs to the next edge's line too
        if (i != 4 && i != 5) {
          ASSERT_EQ(out.at(3 + i, y), s[i]);
        }
      }
      const int before = s[4] - s[5], after = out.at(7, y) - out.at(8, y);
      ASSERT_LE(std::abs(before - after), std::abs(before)) << "moved more than half the step";
      ASSERT_TRUE(after == 0 || (after > 0) == (before > 0)) << "order reversed";
      ASSERT_EQ(out.at(7, y) - s[4], s[5] - out.at(8, y));  // symmetric correction
      corrected += before != after;
    }
    TestPlane model = t;
    RunModel(model, qp, kVertical);
    ASSERT_EQ(out.px, model.px);
  }
  EXPECT_GT(corrected, 100);
}

TEST_F(DeblockTest, RandomPlanesMatchModelAtEveryQp) {
  // Blocky pictures: a base per 8x8 block plus noise of a few steps, so both
  // modes and every rejection rule occur; luma and chroma borders.
  struct Size {
    int w, h, border;
  };
  constexpr Size kSizes[] = {{48, 32, 16}, {8, 8, 8}, {24, 16, 8}, {16, 40, 16}};
  quortest::Rng rng(442);
  for (const Size sz : kSizes) {
    for (int qp = 1; qp <= 31; ++qp) {
      for (Pass pass : {kVertical, kHorizontal}) {
        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " qp " << qp << " pass " << pass);
        TestPlane t(sz.w, sz.h, sz.border);
        const int spread = rng.Range(0, 12);
        std::vector<int> base(64);
        for (int& b : base) b = rng.Range(0, 255);
        t.Fill([&](int x, int y) {
          const int b = base[size_t(((x + 16) >> 3) % 8 + 8 * (((y + 16) >> 3) % 8))];
          return std::clamp(b + rng.Range(-spread, spread), 0, 255);
        });
        TestPlane out = t, model = t;
        RunKernel(out, qp, pass);
        RunModel(model, qp, pass);
        ASSERT_EQ(out.px, model.px);
      }
    }
  }
}

// The vertical pass filters every edge of a row from the unfiltered row; the
// horizontal pass reads each edge row after the one above has been written.
// Noise of 0..2 puts every line into DC-offset mode, so each edge rewrites the
// sample that the next one takes as its s0.
TEST_F(DeblockTest, ReadingRuleDiffersBetweenPasses) {
  quortest::Rng rng(2682);
  TestPlane t(64, 64, 16);
  t.Fill([&](int, int) { return 100 + rng.Range(0, 2); });
  for (Pass pass : {kVertical, kHorizontal}) {
    TestPlane out = t, right = t, wrong = t;
    RunKernel(out, 4, pass);
    if (pass == kVertical) {
      ModelVertical(right, 4, true);
      ModelVertical(wrong, 4, false);
    } else {
      ModelHorizontal(right, 4, false);
      ModelHorizontal(wrong, 4, true);
    }
    ASSERT_NE(right.px, wrong.px) << "the fixture does not tell the rules apart";
    EXPECT_EQ(out.px, right.px) << "pass " << pass;
  }
}

// Calls that the level functions make through slots 441 and 442.
struct PassCall {
  int slot;
  const Plane* plane;
  int32_t qp, border;
  bool operator==(const PassCall&) const = default;
};
std::vector<PassCall> gCalls;
void RecordVertical(int32_t qp, Plane* p, int32_t border) {
  gCalls.push_back({kHook_Deblock_Plane_Vertical2, p, qp, border});
}
void RecordHorizontal(int32_t qp, Plane* p, int32_t border) {
  gCalls.push_back({kHook_Deblock_Plane_Horizontal2, p, qp, border});
}

TEST_F(DeblockTest, LevelsCallTheirPassesThroughTheHookTable) {
  std::vector<HookEntry> portable(kHookSlotCount);
  StorePortableHooks(portable.data());
  EXPECT_EQ(HookAs<DeblockPlaneFn>(portable[kHook_Deblock_Plane_Vertical2]), &Deblock_Plane_Vertical2);
  EXPECT_EQ(HookAs<DeblockPlaneFn>(portable[kHook_Deblock_Plane_Horizontal2]),
            &Deblock_Plane_Horizontal2);

  // The frame filter's level map: 0 nothing, 1..3 their own, anything else 4.
  const std::pair<int32_t, DeblockLevelFn> kMap[] = {
      {0, nullptr},         {1, &Deblock_Level1},   {2, &Deblock_Level2}, {3, &Deblock_Level3},
      {4, &Deblock_Level4}, {5, &Deblock_Level4},   {7, &Deblock_Level4}, {-1, &Deblock_Level4},
      {-128, &Deblock_Level4}, {255, &Deblock_Level4}};
  for (const auto& [level, fn] : kMap) EXPECT_EQ(Deblock_SelectLevel(level), fn) << level;

  Plane y{}, u{}, v{};
  const int V = kHook_Deblock_Plane_Vertical2, H = kHook_Deblock_Plane_Horizontal2;
  const PassCall vy{V, &y, 200, 16}, vu{V, &u, 200, 8}, vv{V, &v, 200, 8};
  const PassCall hy{H, &y, 200, 16}, hu{H, &u, 200, 8}, hv{H, &v, 200, 8};
  const std::vector<PassCall> kExpected[4] = {
      {vy}, {vy, vu, vv}, {vy, vu, vv, hy}, {vy, vu, vv, hy, hu, hv}};
  const HookEntry savedV = gHooks[V], savedH = gHooks[H];
  SetHook(gHooks, V, &RecordVertical);
  SetHook(gHooks, H, &RecordHorizontal);
  for (int level = 1; level <= 4; ++level) {
    gCalls.clear();
    Deblock_SelectLevel(level)(200, &y, &u, &v);
    EXPECT_EQ(gCalls, kExpected[level - 1]) << "level " << level;
  }

  // And the real passes: level 4 on a 32x16 picture equals the model's
  // vertical passes of all three planes followed by the horizontal ones.
  SetHook(gHooks, V, &Deblock_Plane_Vertical2);
  SetHook(gHooks, H, &Deblock_Plane_Horizontal2);
  quortest::Rng rng(4);
  TestPlane ty(32, 16, 16), tu(16, 8, 8), tv(16, 8, 8);
  for (TestPlane* t : {&ty, &tu, &tv}) t->Fill([&](int, int) { return 90 + rng.Range(0, 6); });
  TestPlane my = ty, mu = tu, mv = tv;
  Deblock_Level4(9, ty.plane(), tu.plane(), tv.plane());
  gHooks[V] = savedV;
  gHooks[H] = savedH;
  for (TestPlane* m : {&my, &mu, &mv}) ModelVertical(*m, 9, true);
  for (TestPlane* m : {&my, &mu, &mv}) ModelHorizontal(*m, 9, false);
  EXPECT_EQ(ty.px, my.px);
  EXPECT_EQ(tu.px, mu.px);
  EXPECT_EQ(tv.px, mv.px);
}

}  // namespace
