// Plain models of the motion-compensation kernels, written from their
// definitions sample by sample, and the buffers the kernel tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/hook_names.h"
#include "common/test_util.h"
#include "core/hooks.h"

namespace mcref {

using quortest::SlotNamed;

// Destination layouts: element index of output sample (x, y).
enum class Layout { kStride8, kStride16, kFour, kField16x8, kField8x4 };
inline int LayoutIndex(Layout l, int x, int y) {
  switch (l) {
    case Layout::kStride8: return 8 * y + x;
    case Layout::kStride16: return 16 * y + x;
    case Layout::kFour: return 64 * ((x >> 3) + 2 * (y >> 3)) + 8 * (y & 7) + (x & 7);
    case Layout::kField16x8: return 64 * ((x >> 3) + 2 * (y >> 2)) + 16 * (y & 3) + (x & 7);
    case Layout::kField8x4: return 16 * y + x;
  }
  return 0;
}

// A 2-D array of sample values, [row][column].
using Arr = std::vector<std::vector<int>>;

inline Arr Read(const uint8_t* src, int32_t stride, int cols, int rows) {
  Arr a(rows, std::vector<int>(cols));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) a[y][x] = src[ptrdiff_t(y) * stride + x];
  return a;
}
inline Arr Sub(const Arr& a, int dx, int dy, int cols, int rows) {
  Arr s(rows, std::vector<int>(cols));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) s[y][x] = a[y + dy][x + dx];
  return s;
}

// Half-sample prediction of sample (x, y): px, py the parities, r the rounding type.
inline int HalfSample(const uint8_t* src, int32_t stride, int x, int y, int px, int py, int r) {
  auto s = [&](int dx, int dy) { return int(src[ptrdiff_t(y + dy) * stride + x + dx]); };
  if (px && py) return (s(0, 0) + s(1, 0) + s(0, 1) + s(1, 1) + 2 - r) >> 2;
  if (px) return (s(0, 0) + s(1, 0) + 1 - r) >> 1;
  if (py) return (s(0, 0) + s(0, 1) + 1 - r) >> 1;
  return s(0, 0);
}
inline Arr HalfPel(const uint8_t* src, int32_t stride, int cols, int rows, int px, int py, int r) {
  Arr a(rows, std::vector<int>(cols));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) a[y][x] = HalfSample(src, stride, x, y, px, py, r);
  return a;
}

// The 8-tap half-sample filter of n + 1 samples s[0..n] into n outputs,
// the taps outside mirrored: s[-1] = s[0], s[-2] = s[1], s[-3] = s[2],
// s[n+1] = s[n], s[n+2] = s[n-1], s[n+3] = s[n-2].
inline std::vector<int> Lowpass(const std::vector<int>& s, int r) {
  const int n = int(s.size()) - 1;
  auto at = [&](int j) {
    if (j == -1) return s[0];
    if (j == -2) return s[1];
    if (j == -3) return s[2];
    if (j == n + 1) return s[n];
    if (j == n + 2) return s[n - 1];
    if (j == n + 3) return s[n - 2];
    return s[j];
  };
  std::vector<int> out(n);
  for (int k = 0; k < n; ++k) {
    const int t = 20 * (at(k) + at(k + 1)) - 6 * (at(k - 1) + at(k + 2)) + 3 * (at(k - 2) + at(k + 3)) -
                  (at(k - 3) + at(k + 4));
    out[k] = std::clamp((t + 16 - r) >> 5, 0, 255);
  }
  return out;
}
// Horizontal filter of every row of `a` (W + 1 columns in, W out).
inline Arr FilterH(const Arr& a, int r) {
  Arr o;
  for (const auto& row : a) o.push_back(Lowpass(row, r));
  return o;
}
// Vertical filter of every column of `a` (R + 1 rows in, R out).
inline Arr FilterV(const Arr& a, int r) {
  const int rows = int(a.size()) - 1, cols = int(a[0].size());
  Arr o(rows, std::vector<int>(cols));
  for (int x = 0; x < cols; ++x) {
    std::vector<int> col(rows + 1);
    for (int y = 0; y <= rows; ++y) col[y] = a[y][x];
    const auto f = Lowpass(col, r);
    for (int y = 0; y < rows; ++y) o[y][x] = f[y];
  }
  return o;
}
// Rounding average over `rows` rows; `aRow` is the first row of `a` used.
inline Arr Average(const Arr& a, const Arr& b, int rows, int r, int aRow = 0) {
  const int cols = int(b[0].size());
  Arr o(rows, std::vector<int>(cols));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) o[y][x] = (a[y + aRow][x] + b[y][x] + 1 - r) >> 1;
  return o;
}

// The quarter-sample prediction of a W x R block at phase (X, Y), composed
// from whole filtered arrays as the position table gives it.
// `s` holds (W + 1) x (R + 1) samples from the block's top-left full sample;
// a position reads column W only when X != 0 and row R only when Y != 0.
inline Arr Qpel(const Arr& s, int W, int R, int X, int Y, int r, bool old = false) {
  const Arr f00 = Sub(s, 0, 0, W, R), f10 = Sub(s, 1, 0, W, R), f01 = Sub(s, 0, 1, W, R),
            f11 = Sub(s, 1, 1, W, R);
  const Arr h = FilterH(Sub(s, 0, 0, W + 1, R + 1), r);  // R + 1 rows
  const Arr v = FilterV(Sub(s, 0, 0, W, R + 1), r);
  const Arr v1 = FilterV(Sub(s, 1, 0, W, R + 1), r);
  const Arr vh = FilterV(h, r);
  if (old) {
    if (Y == 2) return Average(X == 1 ? v : v1, vh, R, r);
    const Arr& n = X == 1 ? (Y == 1 ? f00 : f01) : (Y == 1 ? f10 : f11);
    const Arr& hv = X == 1 ? v : v1;
    const int hRow = Y == 3 ? 1 : 0;
    Arr o(R, std::vector<int>(W));
    for (int y = 0; y < R; ++y)
      for (int x = 0; x < W; ++x) o[y][x] = (n[y][x] + h[y + hRow][x] + hv[y][x] + vh[y][x] + 2 - r) >> 2;
    return o;
  }
  if (X == 0 && Y == 0) return f00;
  if (Y == 0) return X == 2 ? Sub(h, 0, 0, W, R) : Average(X == 1 ? f00 : f10, h, R, r);
  if (X == 0) return Y == 2 ? v : Average(Y == 1 ? f00 : f01, v, R, r);
  // H1 (or H for X = 2) with R + 1 rows, then the vertical step.
  const Arr h1 = X == 2 ? h : Average(X == 1 ? Sub(s, 0, 0, W, R + 1) : Sub(s, 1, 0, W, R + 1), h, R + 1, r);
  const Arr vh1 = FilterV(h1, r);
  if (Y == 2) return vh1;
  return Average(h1, vh1, R, r, Y == 3 ? 1 : 0);
}

// The (W + 1) x (R + 1) samples of a block whose source area is only `cols`
// x `rows`: the rest reads as 0 (no position uses it).
inline Arr ReadPadded(const uint8_t* src, int32_t stride, int cols, int rows, int W, int R) {
  Arr a(R + 1, std::vector<int>(W + 1, 0));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) a[y][x] = src[ptrdiff_t(y) * stride + x];
  return a;
}

// An exactly-sized source area: `cols` x `rows` samples at row stride `stride`
// with `lead` bytes before the first sample (to vary its alignment) and none
// after the last, so that ASan reports any read past the area's end.
struct Source {
  Source(quortest::Rng& rng, int cols, int rows, int32_t stride, int lead)
      : stride(stride), bytes(size_t(lead) + size_t(rows - 1) * stride + cols) {
    for (auto& b : bytes) b = uint8_t(rng.Next());
    src = bytes.data() + lead;
  }
  int32_t stride;
  std::vector<uint8_t> bytes;
  const uint8_t* src;
};

// Compares a kernel's output buffer with the expected one, reporting the first differences.
inline void ExpectBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                        const std::string& what) {
  int shown = 0;
  for (size_t i = 0; i < want.size() && shown < 4; ++i)
    if (got[i] != want[i]) {
      ADD_FAILURE() << what << ": byte " << i << " is " << int(got[i]) << ", expected " << int(want[i]);
      ++shown;
    }
}

// Writes `a` into `buf` at `offset` in layout `l`.
inline void Place(std::vector<uint8_t>& buf, size_t offset, Layout l, const Arr& a) {
  for (size_t y = 0; y < a.size(); ++y)
    for (size_t x = 0; x < a[y].size(); ++x) buf[offset + LayoutIndex(l, int(x), int(y))] = uint8_t(a[y][x]);
}

}  // namespace mcref
