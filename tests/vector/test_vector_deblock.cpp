// The deblocking filters against an independent model of the edge filter and
// against their portable twins, on planes of the decoder's layouts placed so
// that the line after each plane cannot be touched, with canaries before.
//
// Vertical: the vector kernel sweeps the plane's memory, so it is compared
// byte for byte, borders included, with the model filtering every edge of
// the sweep on the unfiltered plane; in the visible area it equals the
// portable kernel except in columns 0..3 of rows 1 .. h - 1 (the left picture
// edge, which only the sweep filters). Horizontal: the aligned kernel equals
// the portable one over the whole plane; the one for chroma strides 8 more
// than a multiple of 16 equals it in the visible columns, filters the right
// border columns as picture columns and may change only the left border
// columns of the rows it filters besides.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/plane.h"
#include "kernels/deblock.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

constexpr int kLumaBorder = 16, kChromaBorder = 8;

// ---- The model: the edge filter on one line of ten samples ----

enum class Branch { kFlatKept, kSmoothed, kWeakKept, kNoExcess, kAgainstStep, kCorrected, kClamped };

// Filters s[0..9] in place (s[1..8] may change) and says which way it went.
Branch ModelFilter(int (&s)[10], int qp) {
  int n = 0;
  for (int k = 0; k < 9; ++k) n += std::abs(s[k] - s[k + 1]) <= 2;
  if (n >= 6) {
    const int hi = *std::max_element(s + 1, s + 9), lo = *std::min_element(s + 1, s + 9);
    if (!(2 * qp > std::abs(s[1] - s[8]) && 2 * qp > hi - lo)) return Branch::kFlatKept;
    const int p0 = std::abs(s[0] - s[1]) < qp ? s[0] : s[1];
    const int p9 = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
    auto P = [&](int m) { return m < 1 ? p0 : m > 8 ? p9 : s[m]; };
    const int taps[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    int out[9];
    for (int i = 1; i <= 8; ++i) {
      int sum = 8;
      for (int t = -4; t <= 4; ++t) sum += taps[t + 4] * P(i + t);
      out[i] = sum >> 4;
    }
    for (int i = 1; i <= 8; ++i) s[i] = out[i];
    return Branch::kSmoothed;
  }
  const int a0 = 2 * (s[3] - s[6]) + 5 * (s[5] - s[4]);
  if (!(qp > (std::abs(a0) + 4) >> 3)) return Branch::kWeakKept;
  const int a1 = 2 * (s[1] - s[4]) + 5 * (s[3] - s[2]);
  const int a2 = 2 * (s[5] - s[8]) + 5 * (s[7] - s[6]);
  const int excess = std::abs(a0) - std::min(std::abs(a1), std::abs(a2));
  if (excess <= 0 || s[4] == s[5]) return Branch::kNoExcess;
  int d = (5 * excess + 32) >> 6;
  if (a0 > 0) d = -d;
  const int step = s[4] - s[5];
  bool clamped = false;
  if (step > 0) {
    if (d < 0) return Branch::kAgainstStep;
    clamped = d > step >> 1;
    d = std::min(d, step >> 1);
  } else {
    if (d > 0) return Branch::kAgainstStep;
    clamped = d < (step + 1) >> 1;
    d = std::max(d, (step + 1) >> 1);
  }
  s[4] -= d;
  s[5] += d;
  return clamped ? Branch::kClamped : Branch::kCorrected;
}

// Filters the line of ten bytes at[0], at[step], ... of `from` into `to`.
void ModelLine(const uint8_t* from, uint8_t* to, ptrdiff_t step, int qp) {
  int s[10];
  for (int i = 0; i < 10; ++i) s[i] = from[i * step];
  ModelFilter(s, qp);
  for (int i = 1; i <= 8; ++i) to[i * step] = uint8_t(s[i]);
}

// The vertical sweep: every edge at byte offsets 8, 16, ..., 64 G from the
// origin, each from the unfiltered plane (pixels: the whole plane).
std::vector<uint8_t> ModelVertical(const std::vector<uint8_t>& pixels, int stride, int rows, int border, int qp) {
  std::vector<uint8_t> out = pixels;
  const long length = long(stride) * (rows - 2 * border) - 2 * border - 4;
  if (qp <= 0 || length <= 0) return out;
  const long origin = long(border) * stride + border;
  for (long o = 8; o <= (length + 63) / 64 * 64; o += 8)
    ModelLine(pixels.data() + origin + o - 5, out.data() + origin + o - 5, 1, qp);
  return out;
}

// Horizontal edges y = 8, 16, ..., h of columns 0 .. columns - 1, each edge
// row from the plane as the one above left it.
std::vector<uint8_t> ModelHorizontal(const std::vector<uint8_t>& pixels, int stride, int rows, int border, int qp,
                                     int columns) {
  std::vector<uint8_t> out = pixels;
  if (qp <= 0) return out;
  const long origin = long(border) * stride + border;
  for (int y = 8; y <= rows - 2 * border; y += 8)
    for (int x = 0; x < columns; ++x) {
      uint8_t* at = out.data() + origin + long(y - 5) * stride + x;
      ModelLine(at, at, stride, qp);
    }
  return out;
}

// ---- Planes ----

// A plane of the decoder's layout for mbCols x mbRows macroblocks, the same
// bytes on the portable and on the vector side, in memory that ends at a
// guard page right after the plane, with canary bytes before it.
class TwinPlane {
 public:
  TwinPlane() : portableBuffer_(kCapacity), vectorBuffer_(kCapacity) {}

  void Layout(bool chroma, int mbCols, int mbRows) {
    chroma_ = chroma;
    const int unit = chroma ? 8 : 16;
    stride_ = unit * mbCols + 2 * unit;
    rows_ = unit * mbRows + 2 * unit;
    for (auto [plane, buffer] : {std::pair{&portable_, &portableBuffer_}, std::pair{&vector_, &vectorBuffer_}}) {
      // Luma pixels on a 16-byte boundary, chroma 8 bytes past one, so that
      // both origins are on one.
      uint8_t* pixels = buffer->AreaEndingAtGuard(size(), chroma ? 8 : 0);
      plane->width = uint32_t(stride_);
      plane->height = uint32_t(rows_);
      plane->pixels = pixels;
      plane->origin = pixels + border() * stride_ + border();
      plane->allocation = nullptr;
    }
  }
  // Puts the same bytes into both planes and the same canaries before them.
  void Fill(const std::vector<uint8_t>& bytes, quortest::Rng& rng) {
    original_ = bytes;
    for (uint8_t& c : canary_) c = uint8_t(rng.Next());
    for (Plane* p : {&portable_, &vector_}) {
      std::memcpy(p->pixels, bytes.data(), size());
      std::memcpy(p->pixels - kCanary, canary_, kCanary);
    }
  }
  size_t size() const { return size_t(stride_) * rows_; }
  int stride() const { return stride_; }
  int rows() const { return rows_; }
  int border() const { return chroma_ ? kChromaBorder : kLumaBorder; }
  int width() const { return stride_ - 2 * border(); }
  int height() const { return rows_ - 2 * border(); }
  Plane* portable() { return &portable_; }
  Plane* vector() { return &vector_; }
  const std::vector<uint8_t>& original() const { return original_; }
  std::vector<uint8_t> Bytes(const Plane* p) const { return {p->pixels, p->pixels + size()}; }
  bool CanariesKept(const Plane* p) const { return std::memcmp(p->pixels - kCanary, canary_, kCanary) == 0; }
  // Plane byte i as row and column of the visible area.
  std::string Where(size_t i) const {
    return "row " + std::to_string(long(i / size_t(stride_)) - border()) + " column " +
           std::to_string(long(i % size_t(stride_)) - border());
  }

 private:
  static constexpr size_t kCapacity = size_t(16 * 5 + 32) * (16 * 3 + 32) + 256;
  static constexpr size_t kCanary = 64;
  GuardedBuffer portableBuffer_, vectorBuffer_;
  Plane portable_{}, vector_{};
  std::vector<uint8_t> original_;
  uint8_t canary_[kCanary];
  bool chroma_ = false;
  int stride_ = 0, rows_ = 0;
};

// Plane contents: flat blocks with a little noise (the smooth-area mode),
// texture (the default mode), any bytes, one flat value.
std::vector<uint8_t> Picture(quortest::Rng& rng, const TwinPlane& p, int kind) {
  std::vector<uint8_t> bytes(p.size());
  const int base = rng.Range(0, 255);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int row = int(i / size_t(p.stride())), column = int(i % size_t(p.stride()));
    const int block = (row / 8) * 64 + column / 8;
    int v;
    switch (kind) {
      case 0: v = (base + block * 37 % 23) % 256 + rng.Range(-1, 1); break;
      case 1: v = (base + block * 53 % 41) % 256 + rng.Range(-12, 12) * (column % 3); break;
      case 2: v = int(rng.Next() & 255); break;
      default: v = base; break;
    }
    bytes[i] = uint8_t(std::clamp(v, 0, 255));
  }
  return bytes;
}

int PickQp(quortest::Rng& rng) {
  switch (rng.Range(0, 9)) {
    case 0: return 0;
    case 1: return rng.Range(-3, -1);      // nothing changes
    case 2: return rng.Range(200, 255);    // an 8-bit quantiser beyond the streams' range
    default: return rng.Range(1, 31);
  }
}

std::string Case(int i, const TwinPlane& p, int qp) {
  return "case " + std::to_string(i) + " (stride " + std::to_string(p.stride()) + ", rows " +
         std::to_string(p.rows()) + ", QP " + std::to_string(qp) + "): ";
}

// The first byte where `got` differs from `want`, reported; false then.
bool Same(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const TwinPlane& p,
          const std::string& what) {
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      ADD_FAILURE() << what << p.Where(i) << ": " << int(got[i]) << ", expected " << int(want[i]) << " (was "
                    << int(p.original()[i]) << ")";
      return false;
    }
  return true;
}

// Runs the vertical kernels on the planes as filled and checks the rules.
bool CheckVertical(const Twins& twins, TwinPlane& p, int qp, const std::string& what) {
  twins.RunPortable<DeblockPlaneFn>(kHook_Deblock_Plane_Vertical2, qp, p.portable(), p.border());
  twins.RunVector<DeblockPlaneFn>(kHook_Deblock_Plane_Vertical2, qp, p.vector(), p.border());
  if (!p.CanariesKept(p.vector())) {
    ADD_FAILURE() << what << "a byte before the plane changed";
    return false;
  }
  const std::vector<uint8_t> got = p.Bytes(p.vector());
  if (!Same(got, ModelVertical(p.original(), p.stride(), p.rows(), p.border(), qp), p, what + "against the sweep: "))
    return false;
  // The visible area, but for the left picture edge of rows 1 .. h - 1.
  std::vector<uint8_t> portable = p.Bytes(p.portable()), visible = got;
  for (int r = 0; r < p.rows(); ++r)
    for (int c = 0; c < p.stride(); ++c) {
      const int y = r - p.border(), x = c - p.border();
      const bool inside = y >= 0 && y < p.height() && x >= 0 && x < p.width();
      const bool leftEdge = y >= 1 && x <= 3;
      if (!inside || leftEdge) visible[size_t(r) * p.stride() + c] = portable[size_t(r) * p.stride() + c];
    }
  return Same(visible, portable, p, what + "against the portable kernel: ");
}

// Runs the horizontal kernels and checks the rules.
bool CheckHorizontal(const Twins& twins, TwinPlane& p, int qp, const std::string& what) {
  twins.RunPortable<DeblockPlaneFn>(kHook_Deblock_Plane_Horizontal2, qp, p.portable(), p.border());
  twins.RunVector<DeblockPlaneFn>(kHook_Deblock_Plane_Horizontal2, qp, p.vector(), p.border());
  if (!p.CanariesKept(p.vector())) {
    ADD_FAILURE() << what << "a byte before the plane changed";
    return false;
  }
  const std::vector<uint8_t> got = p.Bytes(p.vector()), portable = p.Bytes(p.portable());
  if (p.stride() % 16 == 0) return Same(got, portable, p, what + "aligned, against the portable kernel: ");
  // Visible and right border columns as the model filters them; the left
  // border columns of the rows an edge row filters may hold anything.
  std::vector<uint8_t> want = ModelHorizontal(p.original(), p.stride(), p.rows(), p.border(), qp,
                                              p.width() + kChromaBorder),
                       seen = got;
  for (int y = 4; y <= p.height() + 3 && y + p.border() < p.rows(); ++y)
    for (int x = -kChromaBorder; x < 0; ++x) {
      const size_t i = size_t(y + p.border()) * p.stride() + size_t(x + p.border());
      seen[i] = want[i];
    }
  if (!Same(seen, want, p, what + "unaligned, against the model: ")) return false;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      const size_t i = size_t(y + p.border()) * p.stride() + size_t(x + p.border());
      if (got[i] != portable[i]) {
        ADD_FAILURE() << what << "unaligned, against the portable kernel: " << p.Where(i);
        return false;
      }
    }
  return true;
}

// Random planes: luma and chroma, 1 to 5 macroblock columns (chroma strides
// of both residues), 1 to 3 rows; every kind of content; QP 0..31 and beyond.
// Each case is a whole plane, so fewer cases than for a block kernel.
template <bool kVertical>
void RandomPlanes(const Twins& twins, quortest::Rng& rng, const std::string& where) {
  TwinPlane p;
  const int cases = std::max(8, RunSettings().iterations / 8);
  for (int i = 0; i < cases; ++i) {
    p.Layout(rng.Range(0, 1) != 0, rng.Range(1, 5), rng.Range(1, 3));
    p.Fill(Picture(rng, p, rng.Range(0, 3)), rng);
    const int qp = PickQp(rng);
    const std::string what = where + Case(i, p, qp);
    if (!(kVertical ? CheckVertical(twins, p, qp, what) : CheckHorizontal(twins, p, qp, what))) return;
  }
}

VECTOR_CHECKER(Deblock_Plane_Vertical2) { RandomPlanes<true>(twins, rng, where); }
VECTOR_CHECKER(Deblock_Plane_Horizontal2) { RandomPlanes<false>(twins, rng, where); }

// Stripes of 100 and 104, 8 wide (or 8 high), through the borders, QP 8.
std::vector<uint8_t> Stripes(const TwinPlane& p, bool columns) {
  std::vector<uint8_t> bytes(p.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int at = columns ? int(i % size_t(p.stride())) - p.border() : int(i / size_t(p.stride())) - p.border();
    bytes[i] = ((at + 64) / 8) % 2 ? 104 : 100;
  }
  return bytes;
}

TEST_F(VectorTwins, StripesAreSmoothedAtTheEdgesEachKernelFilters) {
  TwinPlane p;
  quortest::Rng rng(RunSettings().seed);
  for (const bool chroma : {false, true})
    for (int mbCols = 1; mbCols <= 4; ++mbCols)
      for (int mbRows : {1, 2}) {
        p.Layout(chroma, mbCols, mbRows);
        const std::string what = std::string(chroma ? "chroma " : "luma ") + std::to_string(mbCols) + "x" +
                                 std::to_string(mbRows) + ": ";
        auto sample = [&](const std::vector<uint8_t>& b, int x, int y) {
          return b[size_t(y + p.border()) * p.stride() + size_t(x + p.border())];
        };
        // Vertical edges: every internal one and the right picture edge in
        // every row; the left edge in every row but the first.
        p.Fill(Stripes(p, true), rng);
        ASSERT_TRUE(CheckVertical(twins(), p, 8, what + "vertical stripes, "));
        const std::vector<uint8_t> v = p.Bytes(p.vector());
        for (int y = 0; y < p.height(); ++y)
          for (int x = 0; x <= p.width(); x += 8) {
            const bool smoothed = sample(v, x - 1, y) != sample(p.original(), x - 1, y) &&
                                  sample(v, x, y) != sample(p.original(), x, y);
            EXPECT_EQ(smoothed, x > 0 || y > 0) << what << "edge at column " << x << ", row " << y;
          }
        // Horizontal edges: every internal one and the bottom, never the top.
        // The rounding makes an edge from 100 up to 104 change rows y - 3 ..
        // y + 1, one from 104 down to 100 rows y - 2 .. y + 2.
        p.Fill(Stripes(p, false), rng);
        ASSERT_TRUE(CheckHorizontal(twins(), p, 8, what + "horizontal stripes, "));
        const std::vector<uint8_t> h = p.Bytes(p.vector());
        std::vector<bool> changes(size_t(p.height()) + 8, false);
        for (int edge = 8; edge <= p.height(); edge += 8) {
          const int first = sample(p.original(), 0, edge - 1) < sample(p.original(), 0, edge) ? edge - 3 : edge - 2;
          for (int y = first; y < first + 5; ++y) changes[size_t(y)] = true;
        }
        for (int y = 0; y < p.height(); ++y)
          for (int x = 0; x < p.width(); ++x)
            ASSERT_EQ(sample(h, x, y) != sample(p.original(), x, y), bool(changes[size_t(y)]))
                << what << "row " << y << " column " << x;
      }
}

TEST_F(VectorTwins, FlatPlanesStayFlat) {
  TwinPlane p;
  quortest::Rng rng(RunSettings().seed + 1);
  for (const bool chroma : {false, true})
    for (int mbCols : {1, 2, 3})
      for (const int value : {0, 128, 255}) {
        p.Layout(chroma, mbCols, 2);
        p.Fill(std::vector<uint8_t>(p.size(), uint8_t(value)), rng);
        for (int qp : {1, 8, 31, 255}) {
          for (const bool vertical : {true, false}) {
            const int slot = vertical ? kHook_Deblock_Plane_Vertical2 : kHook_Deblock_Plane_Horizontal2;
            p.Fill(p.original(), rng);
            twins().RunVector<DeblockPlaneFn>(slot, qp, p.vector(), p.border());
            EXPECT_EQ(p.Bytes(p.vector()), p.original()) << (vertical ? "vertical" : "horizontal") << " QP " << qp;
          }
        }
      }
}

// Windows drawn for one branch of the edge filter, planted at every other
// edge of a plane (the windows of neighbouring edges share two samples):
// the flat-area mode refusing a line with max - min >= 2 QP, the default
// mode refusing one with |A0| <= min(|A1|, |A2|), and corrections that the
// half step limits. Each kernel must equal the model, and the planted lines
// must show their branch.
std::array<int, 10> DrawWindow(quortest::Rng& rng, Branch want, int qp) {
  // n, the number of smooth steps, is the number of steps drawn from -2..2.
  const int smoothSteps = want == Branch::kFlatKept ? 6 : want == Branch::kNoExcess ? 5 : -1;
  for (;;) {
    const int small = smoothSteps >= 0 ? smoothSteps : rng.Range(0, 5);
    int steps[9];
    for (int k = 0; k < 9; ++k) {
      const int size = rng.Range(3, want == Branch::kFlatKept ? 2 * qp + 8 : 40);
      steps[k] = k < small ? rng.Range(-2, 2) : (rng.Next() & 1 ? size : -size);
    }
    for (int k = 8; k > 0; --k) std::swap(steps[k], steps[rng.Range(0, k)]);
    std::array<int, 10> w;
    w[0] = rng.Range(0, 255);
    bool inRange = true;
    for (int k = 0; k < 9; ++k) {
      w[size_t(k + 1)] = w[size_t(k)] + steps[k];
      inRange = inRange && w[size_t(k + 1)] >= 0 && w[size_t(k + 1)] <= 255;
    }
    if (!inRange) continue;
    int s[10];
    std::copy(w.begin(), w.end(), s);
    // kNoExcess: refused for |A0| <= min(|A1|, |A2|), not for equal w4, w5.
    if (ModelFilter(s, qp) == want && (want != Branch::kNoExcess || w[4] != w[5])) return w;
  }
}

TEST_F(VectorTwins, EachBranchOfTheEdgeFilter) {
  TwinPlane p;
  quortest::Rng rng(RunSettings().seed + 2);
  for (const Branch branch : {Branch::kFlatKept, Branch::kNoExcess, Branch::kClamped})
    for (const bool vertical : {true, false})
      for (const bool chroma : {false, true}) {
        p.Layout(chroma, 3, 2);
        const int qp = branch == Branch::kClamped ? rng.Range(20, 31) : rng.Range(4, 20);
        std::vector<uint8_t> bytes = Picture(rng, p, 2);
        std::vector<std::array<int, 3>> planted;  // column, row of s0, and the step s4 - s5
        // Vertical: every row, every other edge from column 16 on. Horizontal:
        // the first edge row, whose windows no edge row above rewrites.
        for (int y = 0; y < (vertical ? p.height() : 1); ++y)
          for (int x = 0; x < p.width(); x += vertical ? 16 : 1) {
            const int ex = vertical ? x + 16 : x, ey = vertical ? y : 8;
            if (ex > p.width() || ey > p.height()) continue;
            const std::array<int, 10> w = DrawWindow(rng, branch, qp);
            for (int i = 0; i < 10; ++i) {
              const int cx = vertical ? ex - 5 + i : ex, cy = vertical ? ey : ey - 5 + i;
              bytes[size_t(cy + p.border()) * p.stride() + size_t(cx + p.border())] = uint8_t(w[size_t(i)]);
            }
            planted.push_back({ex, ey, w[4] - w[5]});
          }
        p.Fill(bytes, rng);
        const std::string what = std::string(vertical ? "vertical " : "horizontal ") + (chroma ? "chroma" : "luma") +
                                 " QP " + std::to_string(qp) + ": ";
        ASSERT_TRUE(vertical ? CheckVertical(twins(), p, qp, what) : CheckHorizontal(twins(), p, qp, what));
        ASSERT_FALSE(planted.empty());
        const std::vector<uint8_t> got = p.Bytes(p.vector());
        for (const auto& [ex, ey, step] : planted) {
          auto at = [&](const std::vector<uint8_t>& b, int i) {
            const int cx = vertical ? ex - 5 + i : ex, cy = vertical ? ey : ey - 5 + i;
            return int(b[size_t(cy + p.border()) * p.stride() + size_t(cx + p.border())]);
          };
          if (branch != Branch::kClamped) {
            for (int i = 1; i <= 8; ++i) ASSERT_EQ(at(got, i), at(p.original(), i)) << what << "sample " << i;
            continue;
          }
          // Moved towards each other by half the step, never past.
          const int moved = at(p.original(), 4) - at(got, 4);
          ASSERT_EQ(moved, step > 0 ? step >> 1 : (step + 1) >> 1) << what << "edge at " << ex << "," << ey;
          ASSERT_EQ(at(got, 5) - at(p.original(), 5), moved);
          ASSERT_TRUE(step > 0 ? at(got, 4) >= at(got, 5) : at(got, 4) <= at(got, 5));
        }
      }
}

}  // namespace
}  // namespace vectortest
