#include "kernels/deblock.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "core/hook_registry.h"

namespace {

constexpr int32_t kLumaBorder = 16;
constexpr int32_t kChromaBorder = 8;

enum LineResult { kLineKept, kLineEdgePair, kLineSmoothed };

// Filters one line s0..s9 that crosses an edge between s4 and s5. Only s1..s8
// may change: kLineEdgePair changes s4 and s5, kLineSmoothed s1..s8.
LineResult FilterLine(int32_t (&s)[10], int32_t qp) {
  int32_t eq = 0;
  for (int i = 0; i < 9; ++i) eq += std::abs(s[i] - s[i + 1]) <= 2;

  if (eq >= 6) {
    // A flat area: DC-offset smoothing, unless the line holds real detail.
    // The end-to-end test rejects most such lines before max and min.
    if (std::abs(s[1] - s[8]) >= 2 * qp) return kLineKept;
    const auto [lo, hi] = std::minmax_element(s + 1, s + 9);
    if (*hi - *lo >= 2 * qp) return kLineKept;
    // p[m + 3] is the padded sample p(m), m = -3..12.
    int32_t p[16];
    const int32_t p0 = std::abs(s[0] - s[1]) < qp ? s[0] : s[1];
    const int32_t p9 = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
    for (int m = -3; m <= 0; ++m) p[m + 3] = p0;
    for (int m = 1; m <= 8; ++m) p[m + 3] = s[m];
    for (int m = 9; m <= 12; ++m) p[m + 3] = p9;
    // Taps 1 1 2 2 4 2 2 1 1 as a running sum: moving from output n to n + 1
    // changes the weight of p(n-4), p(n-2) by -1, p(n) by -2, p(n+1) by +2 and
    // p(n+3), p(n+5) by +1.
    auto P = [&p](int m) { return p[m + 3]; };
    int32_t sum = P(-3) + P(-2) + 2 * P(-1) + 2 * P(0) + 4 * P(1) + 2 * P(2) + 2 * P(3) + P(4) +
                  P(5);
    for (int n = 1;; ++n) {
      s[n] = (sum + 8) >> 4;
      if (n == 8) break;
      sum += P(n + 5) + P(n + 3) + 2 * P(n + 1) - 2 * P(n) - P(n - 2) - P(n - 4);
    }
    return kLineSmoothed;
  }

  // Default mode: correct the two samples next to the edge.
  const int32_t a0 = 2 * (s[3] - s[6]) + 5 * (s[5] - s[4]);
  if (qp <= (std::abs(a0) + 4) >> 3) return kLineKept;
  const int32_t a1 = 2 * (s[1] - s[4]) + 5 * (s[3] - s[2]);
  const int32_t a2 = 2 * (s[5] - s[8]) + 5 * (s[7] - s[6]);
  const int32_t d0 = std::abs(a0) - std::min(std::abs(a1), std::abs(a2));
  if (d0 <= 0 || s[4] == s[5]) return kLineKept;
  int32_t d = (5 * d0 + 32) >> 6;
  if (a0 > 0) d = -d;
  // Never more than half the step, never against it: s4 and s5 keep their order.
  const int32_t g = s[4] - s[5];
  if (g > 0) {
    if (d < 0) return kLineKept;
    d = std::min(d, g >> 1);
  } else {
    if (d > 0) return kLineKept;
    d = std::max(d, (g + 1) >> 1);
  }
  if (d == 0) return kLineKept;
  s[4] -= d;
  s[5] += d;
  return kLineEdgePair;
}

// Writes the changed samples of a filtered line back, sample i at at[i * step].
inline void StoreLine(uint8_t* at, ptrdiff_t step, const int32_t (&s)[10], LineResult r) {
  if (r == kLineEdgePair) {
    at[4 * step] = uint8_t(s[4]);
    at[5 * step] = uint8_t(s[5]);
  } else if (r == kLineSmoothed) {
    for (int i = 1; i <= 8; ++i) at[i * step] = uint8_t(s[i]);
  }
}

struct Area {
  uint8_t* origin;
  ptrdiff_t stride;
  int32_t width;
  int32_t height;
};

Area VisibleArea(const Plane* plane, int32_t border) {
  const int32_t stride = int32_t(plane->width);
  return {plane->pixels + ptrdiff_t(border) * stride + border, stride, stride - 2 * border,
          int32_t(plane->height) - 2 * border};
}

}  // namespace


void Deblock_Plane_Vertical2(int32_t qp, Plane* plane, int32_t border) {
  if (qp <= 0) return;  // neither mode can act
  const Area a = VisibleArea(plane, border);
  if (a.width < 8) return;  // no edge in a row
  uint8_t* row = a.origin;
  for (int32_t y = 0; y < a.height; ++y, row += a.stride) {
    // Each edge's s0 is the s8 of the edge before it, which that edge may
    // already have rewritten: carry the value from before its write.
    int32_t carry = row[8 - 5];
    for (int32_t x = 8; x <= a.width; x += 8) {
      uint8_t* at = row + x - 5;
      int32_t s[10];
      s[0] = carry;
      for (int i = 1; i < 10; ++i) s[i] = at[i];
      carry = s[8];
      StoreLine(at, 1, s, FilterLine(s, qp));
    }
  }
}

void Deblock_Plane_Horizontal2(int32_t qp, Plane* plane, int32_t border) {
  if (qp <= 0) return;
  const Area a = VisibleArea(plane, border);
  for (int32_t y = 8; y <= a.height; y += 8) {
    // Edge rows in order, each reading what the edge row above wrote.
    uint8_t* first = a.origin + ptrdiff_t(y - 5) * a.stride;
    for (int32_t x = 0; x < a.width; ++x) {
      uint8_t* at = first + x;
      int32_t s[10];
      for (int i = 0; i < 10; ++i) s[i] = at[i * a.stride];
      StoreLine(at, a.stride, s, FilterLine(s, qp));
    }
  }
}

void Deblock_Level1(uint8_t qp, Plane* y, Plane*, Plane*) {
  Hook<DeblockPlaneFn>(kHook_Deblock_Plane_Vertical2)(qp, y, kLumaBorder);
}

namespace {
void VerticalEdges(uint8_t qp, Plane* y, Plane* u, Plane* v) {
  const auto vertical = Hook<DeblockPlaneFn>(kHook_Deblock_Plane_Vertical2);
  vertical(qp, y, kLumaBorder);
  vertical(qp, u, kChromaBorder);
  vertical(qp, v, kChromaBorder);
}
}  // namespace

void Deblock_Level2(uint8_t qp, Plane* y, Plane* u, Plane* v) { VerticalEdges(qp, y, u, v); }

void Deblock_Level3(uint8_t qp, Plane* y, Plane* u, Plane* v) {
  VerticalEdges(qp, y, u, v);
  Hook<DeblockPlaneFn>(kHook_Deblock_Plane_Horizontal2)(qp, y, kLumaBorder);
}

void Deblock_Level4(uint8_t qp, Plane* y, Plane* u, Plane* v) {
  VerticalEdges(qp, y, u, v);
  const auto horizontal = Hook<DeblockPlaneFn>(kHook_Deblock_Plane_Horizontal2);
  horizontal(qp, y, kLumaBorder);
  horizontal(qp, u, kChromaBorder);
  horizontal(qp, v, kChromaBorder);
}


DeblockLevelFn Deblock_SelectLevel(int32_t level) {
  switch (level) {
    case 0: return nullptr;
    case 1: return &Deblock_Level1;
    case 2: return &Deblock_Level2;
    case 3: return &Deblock_Level3;
    default: return &Deblock_Level4;
  }
}

void StoreHooks_Deblock(HookEntry* t) {
  SetHook(t, kHook_Deblock_Plane_Vertical2, &Deblock_Plane_Vertical2);
  SetHook(t, kHook_Deblock_Plane_Horizontal2, &Deblock_Plane_Horizontal2);
}
