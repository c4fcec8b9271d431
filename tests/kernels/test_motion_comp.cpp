#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "kernels/mc_kernels.h"
#include "kernels/motion_comp.h"
#include "mc_reference.h"

namespace {

using mcref::Arr;

// A picture of 4 x 3 macroblocks in padded planes of exactly their size
// (borders 16 and 8), so that ASan reports any access outside them.
constexpr int kMbCols = 4, kMbRows = 3;
constexpr int kStrideY = 16 * kMbCols + 32, kRowsY = 16 * kMbRows + 32;
constexpr int kStrideC = 8 * kMbCols + 16, kRowsC = 8 * kMbRows + 16;
constexpr int kMaxX = 16 * kMbCols + 16, kMaxY = 16 * kMbRows + 16;

struct Picture {
  explicit Picture(quortest::Rng& rng) : y(kStrideY * kRowsY), u(kStrideC * kRowsC), v(kStrideC * kRowsC) {
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = uint8_t(rng.Next());
  }
  std::vector<uint8_t> y, u, v;
};

// One call's arguments, with the defaults of a half-sample frame macroblock.
struct Mc {
  uint32_t mv[4] = {0, 0, 0, 0};
  int x = 32, y = 32;
  bool fourVectors = false;
  int quarterSample = 0, gmc = 0, field = 0, topSelect = 0, bottomSelect = 0, rounding = 0;
  void Vector(int vx, int vy) { mv[0] = mv[1] = mv[2] = mv[3] = MotionVectorWord(vx, vy); }
  void Run(const Picture& pic, const McTableSet& tables, SixBlock8* pred, const ZunikParams* ctx) const {
    MotionCompensate_4block(mv[0], mv[1], mv[2], mv[3], x, y, kMaxX, kMaxY, pic.y.data(), pic.u.data(),
                            pic.v.data(), kStrideY, 8 * kStrideY, kStrideC, &tables, pred,
                            uint8_t(fourVectors), quarterSample, gmc, field, topSelect, bottomSelect, ctx,
                            rounding);
  }
};

// ---- Recording tables: which entry was called, with what. ----

struct Call {
  int table, index;
  const uint8_t* src;
  uint8_t* dst;
  int32_t stride;
};
std::vector<Call> gCalls;

enum { kChroma, kLuma, kFieldLuma, kFieldChroma };

template <int T, int I>
void Record(const uint8_t* src, uint8_t* dst, int32_t stride) {
  gCalls.push_back({T, I, src, dst, stride});
}
template <int T, size_t... I>
std::vector<HookEntry> RecordingTable(std::index_sequence<I...>) {
  std::vector<HookEntry> t(sizeof...(I));
  ((t[I].fn = reinterpret_cast<HookProc>(&Record<T, int(I)>)), ...);
  return t;
}

struct Recorder {
  std::vector<HookEntry> chroma = RecordingTable<kChroma>(std::make_index_sequence<4>());
  std::vector<HookEntry> luma = RecordingTable<kLuma>(std::make_index_sequence<32>());
  std::vector<HookEntry> fieldLuma = RecordingTable<kFieldLuma>(std::make_index_sequence<16>());
  std::vector<HookEntry> fieldChroma = RecordingTable<kFieldChroma>(std::make_index_sequence<4>());
  McTableSet Set() { return {chroma.data(), luma.data(), fieldLuma.data(), fieldChroma.data()}; }
};

class MotionComp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitZunikex(), kCoreOK); }
  static void TearDownTestSuite() { TerminateZunikex(); }
  void SetUp() override { ctx = std::make_unique<ZunikParams>(); }

  // Runs `mc` on recording tables and returns the calls made.
  std::vector<Call> Calls(const Mc& mc) {
    gCalls.clear();
    mc.Run(pic, rec.Set(), &pred, ctx.get());
    return gCalls;
  }
  const uint8_t* Y(int X, int Yrow) const { return pic.y.data() + Yrow * kStrideY + X; }
  const uint8_t* U(int X, int Yrow) const { return pic.u.data() + Yrow * kStrideC + X; }
  const uint8_t* V(int X, int Yrow) const { return pic.v.data() + Yrow * kStrideC + X; }
  uint8_t* P(int offset) { return pred.b[0].v + offset; }

  quortest::Rng rng{31};
  Picture pic{rng};
  Recorder rec;
  SixBlock8 pred{};
  std::unique_ptr<ZunikParams> ctx;
};

void ExpectCall(const Call& c, int table, int index, const uint8_t* src, const uint8_t* dst, int32_t stride,
                const std::string& what) {
  EXPECT_EQ(c.table, table) << what;
  EXPECT_EQ(c.index, index) << what;
  EXPECT_EQ(c.src, src) << what << ": source off by " << (c.src - src);
  EXPECT_EQ(c.dst, dst) << what;
  EXPECT_EQ(c.stride, stride) << what;
}

// One-vector frame luma: position, phase index and the clamps (the phase is
// dropped at the maximum, kept below 0).
TEST_F(MotionComp, FrameLumaPositionAndClamp) {
  const struct {
    int vx, vy, qs, x, y;
    int X, Yrow, entry;
  } kCases[] = {
      {33, 0, 0, kMaxX - 16, 16, kMaxX, 16, 16},      // half dropped at maxX: the full-sample kernel
      {31, 0, 0, kMaxX - 16, 16, kMaxX - 1, 16, 19},  // one short of maxX keeps its odd phase
      {-200, -200, 0, 16, 16, 0, 0, 16},
      {-129, -97, 0, 16, 16, 0, 0, 31},  // clamped to 0, phase kept
      {5, -6, 1, 32, 32, 33, 30, 16 + 9},
      {2, 201, 1, 48, 48, 48, kMaxY, 16 + 2},  // vertical phase dropped at maxY
      {-2048, 2047, 1, 80 - 16, 16, 0, kMaxY, 16 + 0},
  };
  for (const auto& c : kCases) {
    Mc mc;
    mc.Vector(c.vx, c.vy);
    mc.quarterSample = c.qs;
    mc.x = c.x;
    mc.y = c.y;
    const auto calls = Calls(mc);
    ASSERT_EQ(calls.size(), 3u);
    ExpectCall(calls[0], kLuma, c.entry, Y(c.X, c.Yrow), P(0), kStrideY,
               "vector " + std::to_string(c.vx) + "," + std::to_string(c.vy));
  }
}

// Chroma vectors of one-vector macroblocks: half-sample, and quarter-sample by
// each compatibility rule; cv in chroma half samples.
TEST_F(MotionComp, OneVectorChromaRules) {
  const struct {
    int qs, compat, w, cv;
  } kCases[] = {
      {0, 0, 3, 1},  {0, 0, -3, -1}, {0, 0, 4, 2},  {0, 0, -1, -1},                    // (v >> 1) | (v & 1)
      {1, 0, 1, 0},  {1, 0, 3, 1},   {1, 0, -7, -1},                                   // w / 2 toward zero
      {1, 4, 1, 0},  {1, 4, 7, 2},   {1, 4, -7, -2}, {1, 4, 3, 1},                     // rtab
      {1, 2, 1, 1},  {1, 2, 7, 1},   {1, 2, -7, -1},                                   // (w >> 1) | (w & 1)
      {1, 6, 7, 2},                                                                    // 0x4 wins
  };
  for (const auto& c : kCases)
    for (int axis = 0; axis < 2; ++axis) {
      ctx->compatFlags = c.compat;
      Mc mc;
      mc.quarterSample = c.qs;
      axis ? mc.Vector(0, c.w) : mc.Vector(c.w, 0);
      const auto calls = Calls(mc);
      ASSERT_EQ(calls.size(), 3u);
      const int cx = 16 + (axis ? 0 : c.cv >> 1), cy = 16 + (axis ? c.cv >> 1 : 0);
      const int entry = axis ? (c.cv & 1) : (c.cv & 1) << 1;
      const std::string what = "qs " + std::to_string(c.qs) + " compat " + std::to_string(c.compat) + " w " +
                               std::to_string(c.w) + (axis ? " vertical" : " horizontal");
      ExpectCall(calls[1], kChroma, entry, U(cx, cy), P(256), kStrideC, what + " Cb");
      ExpectCall(calls[2], kChroma, entry, V(cx, cy), P(320), kStrideC, what + " Cr");
    }
}

TEST_F(MotionComp, FourVectorLumaAndChroma) {
  // Half samples: sums 7 and -5 give the chroma vector (1, -1).
  Mc mc;
  mc.fourVectors = true;
  const int v[4][2] = {{1, 0}, {2, 3}, {-1, -1}, {5, -7}};
  for (int b = 0; b < 4; ++b) mc.mv[b] = MotionVectorWord(v[b][0], v[b][1]);
  auto calls = Calls(mc);
  ASSERT_EQ(calls.size(), 6u);
  ExpectCall(calls[0], kLuma, 1, Y(32, 32), P(0), kStrideY, "Y0");
  ExpectCall(calls[1], kLuma, 14, Y(41, 33), P(64), kStrideY, "Y1");
  ExpectCall(calls[2], kLuma, 15, Y(31, 39), P(128), kStrideY, "Y2");
  ExpectCall(calls[3], kLuma, 5, Y(42, 36), P(192), kStrideY, "Y3");
  ExpectCall(calls[4], kChroma, 3, U(16, 15), P(256), kStrideC, "Cb");
  ExpectCall(calls[5], kChroma, 3, V(16, 15), P(320), kStrideC, "Cr");

  // Quarter samples: each component halved toward zero before the sum; the
  // block at the right edge clamps on its own.
  mc.quarterSample = 1;
  mc.x = kMaxX - 16;
  const int q[4][2] = {{3, -3}, {3, -3}, {3, -3}, {-1, -3}};  // halves 1,1,1,0 and -1 x4
  for (int b = 0; b < 4; ++b) mc.mv[b] = MotionVectorWord(q[b][0], q[b][1]);
  mc.mv[1] = MotionVectorWord(35, -3);  // Y1 past maxX: phase dropped; half 17
  calls = Calls(mc);
  ASSERT_EQ(calls.size(), 6u);
  ExpectCall(calls[1], kLuma, ((-3 & 3) << 2), Y(kMaxX, 32 - 1), P(64), kStrideY, "Y1 clamped");
  // S = 1 + 17 + 1 + 0 = 19: cv = 1 + (19 >> 3 & ~1) = 3; S = -4: cv = -1.
  ExpectCall(calls[4], kChroma, 3, U((kMaxX - 16) / 2 + 1, 15), P(256), kStrideC, "Cb");
}

TEST_F(MotionComp, FieldVectorsAndOrder) {
  // Half samples, vertical components stored doubled: 4 (top) and -6 (bottom).
  Mc mc;
  mc.field = 1;
  mc.topSelect = 1;
  mc.bottomSelect = 0;
  mc.mv[0] = MotionVectorWord(0, 4);
  mc.mv[1] = MotionVectorWord(0, -6);
  auto calls = Calls(mc);
  ASSERT_EQ(calls.size(), 6u);
  ExpectCall(calls[0], kFieldLuma, 2 << 2, Y(32, 2 * 17 + 1), P(0), 2 * kStrideY, "top luma");
  ExpectCall(calls[1], kFieldChroma, 1, U(16, 2 * 8 + 1), P(256), 2 * kStrideC, "top Cb");
  ExpectCall(calls[2], kFieldChroma, 1, V(16, 2 * 8 + 1), P(320), 2 * kStrideC, "top Cr");
  ExpectCall(calls[3], kFieldLuma, 1 << 2, Y(32, 2 * 14), P(8), 2 * kStrideY, "bottom luma");
  ExpectCall(calls[4], kFieldChroma, 1, U(16, 2 * 7), P(264), 2 * kStrideC, "bottom Cb");
  ExpectCall(calls[5], kFieldChroma, 1, V(16, 2 * 7), P(328), 2 * kStrideC, "bottom Cr");

  // Quarter samples: horizontal 4 is half a chroma sample, 1 none.
  mc.quarterSample = 1;
  mc.mv[0] = MotionVectorWord(4, 0);
  mc.mv[1] = MotionVectorWord(1, 0);
  calls = Calls(mc);
  ASSERT_EQ(calls.size(), 6u);
  ExpectCall(calls[0], kFieldLuma, 0, Y(33, 2 * 16 + 1), P(0), 2 * kStrideY, "qpel top luma");
  ExpectCall(calls[1], kFieldChroma, 2, U(16, 2 * 8 + 1), P(256), 2 * kStrideC, "qpel top Cb");
  ExpectCall(calls[3], kFieldLuma, 1, Y(32, 2 * 16), P(8), 2 * kStrideY, "qpel bottom luma");
  ExpectCall(calls[4], kFieldChroma, 0, U(16, 2 * 8), P(264), 2 * kStrideC, "qpel bottom Cb");

  // Far down: field rows clamp to maxY / 2 (luma) and maxY / 4 (chroma), phases dropped.
  mc.quarterSample = 0;
  mc.y = 48;
  mc.mv[0] = MotionVectorWord(0, 2002);
  calls = Calls(mc);
  ExpectCall(calls[0], kFieldLuma, 0, Y(32, 2 * (kMaxY / 2) + 1), P(0), 2 * kStrideY, "clamped luma");
  ExpectCall(calls[1], kFieldChroma, 0, U(16, 2 * (kMaxY / 4) + 1), P(256), 2 * kStrideC, "clamped Cb");
}

// ---- Real kernels: quarter-sample fields, GMC, bidirectional averages, and a sweep for ASan. ----

// Quarter-sample field vectors, in both rule sets. Luma: the standard filters
// each 16x8 field whole; a stream of ffmpeg's encoder (kCompatLavcInterlaced)
// is predicted as that encoder forms it, two 8x8 blocks each mirrored at its
// own 8-sample edge. Chroma, in both: the horizontal component halved toward
// zero (the rule of frame vectors), the vertical one halved down. The
// forward prediction, then a backward one averaged into it.
TEST_F(MotionComp, QuarterSampleFieldPrediction) {
  using mcref::Layout;
  Picture back(rng);
  // The six blocks a prediction gives, by the models.
  auto model = [&](const Picture& p, const uint32_t mv[2], const int select[2], bool lavc, int r) {
    std::vector<uint8_t> out(sizeof(SixBlock8), 0);
    for (int field = 0; field < 2; ++field) {
      const int vx = int16_t(mv[field] >> 16), fy = int16_t(mv[field] & 0xFFFF) / 2;
      const int32_t stride = 2 * kStrideY;
      const uint8_t* src = p.y.data() + (2 * (16 + (fy >> 2)) + select[field]) * kStrideY + 32 + (vx >> 2);
      const int offset = 8 * field;
      if (lavc) {
        for (int half = 0; half < 2; ++half) {
          const Arr a = mcref::Qpel(mcref::Read(src + 8 * half, stride, 9, 9), 8, 8, vx & 3, fy & 3, r);
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
              out[size_t(offset + mcref::LayoutIndex(Layout::kField16x8, 8 * half + x, y))] = uint8_t(a[y][x]);
        }
      } else {
        mcref::Place(out, size_t(offset), Layout::kField16x8,
                     mcref::Qpel(mcref::Read(src, stride, 17, 9), 16, 8, vx & 3, fy & 3, r));
      }
      const int ux = vx / 2, uy = fy >> 1;
      const size_t at = size_t(2 * (8 + (uy >> 2)) + select[field]) * kStrideC + 16 + (ux >> 2);
      for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* c = (plane ? p.v : p.u).data() + at;
        mcref::Place(out, size_t(256 + 64 * plane + offset), Layout::kField8x4,
                     mcref::HalfPel(c, 2 * kStrideC, 8, 4, (ux & 3) != 0, (uy & 3) != 0, r));
      }
    }
    return out;
  };
  auto bytes = [](const SixBlock8& b) {
    const uint8_t* p = b.b[0].v;
    return std::vector<uint8_t>(p, p + sizeof(SixBlock8));
  };
  std::vector<uint8_t> seen[2];
  for (int trial = 0; trial < 64; ++trial) {
    const bool lavc = trial & 1;
    const int rounding = (trial >> 1) & 1;
    const McTableGroup g = LoadMcTableGroup(gHooks, 2 + rounding);
    ctx->compatFlags = lavc ? kCompatLavcInterlaced : 0;
    Mc fwd, bwd;
    fwd.field = bwd.field = 1;
    fwd.quarterSample = bwd.quarterSample = 1;
    fwd.rounding = rounding;
    uint32_t fv[2], bv[2];
    int fs[2], bs[2];
    for (int f = 0; f < 2; ++f) {
      // Vertical components stored doubled; odd horizontal ones below zero
      // tell the chroma rules apart.
      fv[f] = MotionVectorWord(rng.Range(-9, 9), 2 * rng.Range(-9, 9));
      bv[f] = MotionVectorWord(rng.Range(-9, 9), 2 * rng.Range(-9, 9));
      fs[f] = rng.Range(0, 1);
      bs[f] = rng.Range(0, 1);
    }
    if (trial < 4) fv[0] = MotionVectorWord(-1, 2 * 5);  // chroma: 0, not -1
    fwd.mv[0] = fv[0], fwd.mv[1] = fv[1], fwd.topSelect = fs[0], fwd.bottomSelect = fs[1];
    bwd.mv[0] = bv[0], bwd.mv[1] = bv[1], bwd.topSelect = bs[0], bwd.bottomSelect = bs[1];
    const std::string what = std::string(lavc ? "two 8x8" : "16x8") + " trial " + std::to_string(trial);
    fwd.Run(pic, g.predictSet, &pred, ctx.get());
    const std::vector<uint8_t> first = model(pic, fv, fs, lavc, rounding);
    mcref::ExpectBytes(bytes(pred), first, what + " forward");
    if (trial < 2) seen[lavc] = bytes(pred);
    bwd.Run(back, g.averageSet, &pred, ctx.get());
    const std::vector<uint8_t> second = model(back, bv, bs, lavc, 0);
    std::vector<uint8_t> average(first.size());
    for (size_t i = 0; i < average.size(); ++i) average[i] = uint8_t((first[i] + second[i] + 1) >> 1);
    mcref::ExpectBytes(bytes(pred), average, what + " bidirectional");
  }
  // The same vectors under the two rules give other pictures.
  EXPECT_NE(seen[0], seen[1]);
}

// The translation's formula with the weights in sixteenths; a neighbour of
// weight 0 is not read.
Arr TranslationModel(const uint8_t* p, int stride, int fx, int fy, int rounding) {
  Arr o(8, std::vector<int>(8));
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      auto s = [&](int dx, int dy) { return int(p[(j + dy) * stride + i + dx]); };
      int v = s(0, 0) * (16 - fx) * (16 - fy);
      if (fx) v += s(1, 0) * fx * (16 - fy);
      if (fy) v += s(0, 1) * (16 - fx) * fy;
      if (fx && fy) v += s(1, 1) * fx * fy;
      o[j][i] = (v + 128 - rounding) >> 8;
    }
  return o;
}

void ExpectBlock(const Block8& got, const Arr& want, const std::string& what) {
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) ASSERT_EQ(got.v[8 * j + i], want[j][i]) << what << " at " << i << "," << j;
}

TEST_F(MotionComp, GmcTranslation) {
  const McTableSet tables = LoadMcTableGroup(gHooks, 0).predictSet;
  const struct {
    int accuracy, ox, oy, cox, coy, x, y, rounding;
  } kCases[] = {
      {0, 3, -5, 1, 1, 32, 32, 0},     {1, 13, 6, -3, 2, 48, 16, 1},    {2, -20, 9, 5, -7, 16, 48, 0},
      {3, 37, -44, 9, 30, 64, 32, 1},  {1, 1000, 4, 999, 0, 64, 48, 0},  // right: maximum, no fraction
      {2, -9999, -9999, -999, -999, 16, 16, 1},                          // left: 0, fraction kept
      {0, 1, 9999, 1, 9999, 64, 48, 0},                                  // bottom
  };
  for (const auto& c : kCases) {
    ctx->spriteWarpingAccuracy = c.accuracy;
    ctx->warpPointsInEffect = 1;
    ctx->warpOffset[0][0] = c.ox;
    ctx->warpOffset[0][1] = c.oy;
    ctx->warpOffset[1][0] = c.cox;
    ctx->warpOffset[1][1] = c.coy;
    Mc mc;
    mc.gmc = 1;
    mc.x = c.x;
    mc.y = c.y;
    mc.rounding = c.rounding;
    mc.Run(pic, tables, &pred, ctx.get());
    const int n = c.accuracy + 1;
    auto place = [n](int base, int off, int max, int& pos, int& frac) {
      pos = base + (off >> n);
      frac = (off << (4 - n)) & 15;
      if (pos >= max) pos = max, frac = 0;
      else if (pos < 0) pos = 0;
    };
    int X, Yr, fx, fy, CX, CY, cfx, cfy;
    place(c.x, c.ox, kMaxX, X, fx);
    place(c.y, c.oy, kMaxY, Yr, fy);
    place(c.x / 2, c.cox, kMaxX / 2, CX, cfx);
    place(c.y / 2, c.coy, kMaxY / 2, CY, cfy);
    const std::string what = "case ox " + std::to_string(c.ox);
    for (int b = 0; b < 4; ++b)
      ExpectBlock(pred.b[b], TranslationModel(Y(X + 8 * (b & 1), Yr + 8 * (b >> 1)), kStrideY, fx, fy, c.rounding),
                  what + " Y" + std::to_string(b));
    ExpectBlock(pred.b[4], TranslationModel(U(CX, CY), kStrideC, cfx, cfy, c.rounding), what + " Cb");
    ExpectBlock(pred.b[5], TranslationModel(V(CX, CY), kStrideC, cfx, cfy, c.rounding), what + " Cr");
    // Beyond the right edge the chroma block is the plain block at maxX / 2.
    if (c.cox == 999) ExpectBlock(pred.b[4], mcref::Read(U(kMaxX / 2, c.y / 2), kStrideC, 8, 8), "right edge");
  }
}

// The affine warp sample by sample with its positions multiplied out (the
// kernel adds them up incrementally), 32-bit wrapping included.
Arr WarpModel(const uint8_t* origin, int stride, int W, int H, uint32_t X0, uint32_t Y0, const int32_t m[2][2],
              int n, int rounding) {
  const int mm = 1 << n, R = (1 << (2 * n - 1)) - rounding;
  auto P = [&](int i, int j) { return int(origin[j * stride + i]); };
  Arr o(8, std::vector<int>(8));
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const uint32_t X = X0 + uint32_t(i) * uint32_t(m[0][0]) + uint32_t(j) * uint32_t(m[0][1]);
      const uint32_t Y = Y0 + uint32_t(i) * uint32_t(m[1][0]) + uint32_t(j) * uint32_t(m[1][1]);
      const int sx = int32_t(X) >> 16, sy = int32_t(Y) >> 16;
      const int rx = sx & (mm - 1), ry = sy & (mm - 1), ix = sx >> n, iy = sy >> n;
      const bool inX = 0 <= ix && ix < W, inY = 0 <= iy && iy < H;
      if (inX && inY)
        o[j][i] = ((P(ix, iy) * (mm - rx) + P(ix + 1, iy) * rx) * (mm - ry) +
                   (P(ix, iy + 1) * (mm - rx) + P(ix + 1, iy + 1) * rx) * ry + R) >> (2 * n);
      else if (inX)
        o[j][i] = ((P(ix, std::clamp(iy, 0, H)) * (mm - rx) + P(ix + 1, std::clamp(iy, 0, H)) * rx) * mm + R) >>
                  (2 * n);
      else if (inY)
        o[j][i] = ((P(std::clamp(ix, 0, W), iy) * (mm - ry) + P(std::clamp(ix, 0, W), iy + 1) * ry) * mm + R) >>
                  (2 * n);
      else
        o[j][i] = P(std::clamp(ix, 0, W), std::clamp(iy, 0, H));
    }
  return o;
}

TEST_F(MotionComp, GmcAffine) {
  const McTableSet tables = LoadMcTableGroup(gHooks, 0).predictSet;
  // Identity: dxx = dyy = 2^(16+n), no offsets: the co-located blocks exactly.
  for (int accuracy = 0; accuracy < 4; ++accuracy) {
    const int n = accuracy + 1;
    ctx->spriteWarpingAccuracy = accuracy;
    ctx->warpPointsInEffect = 2;
    ctx->warpOffset[0][0] = ctx->warpOffset[0][1] = ctx->warpOffset[1][0] = ctx->warpOffset[1][1] = 0;
    ctx->warpMatrix[0][0] = ctx->warpMatrix[1][1] = 1 << (16 + n);
    ctx->warpMatrix[0][1] = ctx->warpMatrix[1][0] = 0;
    Mc mc;
    mc.gmc = 1;
    mc.x = 48;
    mc.y = 32;
    mc.rounding = accuracy & 1;
    mc.Run(pic, tables, &pred, ctx.get());
    for (int b = 0; b < 4; ++b)
      ExpectBlock(pred.b[b], mcref::Read(Y(48 + 8 * (b & 1), 32 + 8 * (b >> 1)), kStrideY, 8, 8),
                  "identity Y" + std::to_string(b));
    ExpectBlock(pred.b[4], mcref::Read(U(24, 16), kStrideC, 8, 8), "identity Cb");
    ExpectBlock(pred.b[5], mcref::Read(V(24, 16), kStrideC, 8, 8), "identity Cr");
  }

  // Random warps: near-identity ones that interpolate inside the picture, and
  // arbitrary 32-bit ones that wrap and clamp.
  quortest::Rng r(32);
  for (int trial = 0; trial < 200; ++trial) {
    const int accuracy = r.Range(0, 3), n = accuracy + 1;
    const bool wild = trial % 3 == 0;
    ctx->spriteWarpingAccuracy = accuracy;
    ctx->warpPointsInEffect = r.Range(2, 3);
    auto near = [&](int scale) { return scale + r.Range(-(1 << (12 + n)), 1 << (12 + n)); };
    const int one = 1 << (16 + n);
    int32_t m[2][2] = {{near(one), near(0)}, {near(0), near(one)}};
    if (wild)
      for (auto& row : m)
        for (auto& e : row) e = int32_t(r.Next());
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k) {
        ctx->warpMatrix[i][k] = m[i][k];
        ctx->warpOffset[i][k] = wild ? int32_t(r.Next()) : r.Range(-(40 << (16 + n)), 40 << (16 + n));
      }
    Mc mc;
    mc.gmc = 1;
    mc.x = 16 + 16 * r.Range(0, kMbCols - 1);
    mc.y = 16 + 16 * r.Range(0, kMbRows - 1);
    mc.rounding = r.Range(0, 1);
    mc.Run(pic, tables, &pred, ctx.get());

    const int mx = mc.x - 16, my = mc.y - 16;
    const uint32_t X0 = uint32_t(ctx->warpOffset[0][0]) + uint32_t(mx) * uint32_t(m[0][0]) + uint32_t(my) * uint32_t(m[0][1]);
    const uint32_t Y0 = uint32_t(ctx->warpOffset[0][1]) + uint32_t(mx) * uint32_t(m[1][0]) + uint32_t(my) * uint32_t(m[1][1]);
    const std::string what = "trial " + std::to_string(trial);
    for (int b = 0; b < 4; ++b) {
      const uint32_t bx = 8 * (b & 1), by = 8 * (b >> 1);
      ExpectBlock(pred.b[b],
                  WarpModel(Y(16, 16), kStrideY, kMaxX - 1, kMaxY - 1, X0 + bx * uint32_t(m[0][0]) + by * uint32_t(m[0][1]),
                            Y0 + bx * uint32_t(m[1][0]) + by * uint32_t(m[1][1]), m, n, mc.rounding),
                  what + " Y" + std::to_string(b));
    }
    const int mcx = mx >> 1, mcy = my >> 1;
    const uint32_t Xc = uint32_t(ctx->warpOffset[1][0]) + uint32_t(mcx) * uint32_t(m[0][0]) + uint32_t(mcy) * uint32_t(m[0][1]);
    const uint32_t Yc = uint32_t(ctx->warpOffset[1][1]) + uint32_t(mcx) * uint32_t(m[1][0]) + uint32_t(mcy) * uint32_t(m[1][1]);
    ExpectBlock(pred.b[4], WarpModel(U(8, 8), kStrideC, kMaxX / 2 - 1, kMaxY / 2 - 1, Xc, Yc, m, n, mc.rounding),
                what + " Cb");
    ExpectBlock(pred.b[5], WarpModel(V(8, 8), kStrideC, kMaxX / 2 - 1, kMaxY / 2 - 1, Xc, Yc, m, n, mc.rounding),
                what + " Cr");
  }
}

// A bidirectional macroblock: the forward prediction at the VOP's rounding
// type, then the averaging set with the backward vector from the other
// reference: (first + second + 1) >> 1, the second at rounding type 0 and,
// in a quarter-sample VOL, at its own quarter-sample phase.
TEST_F(MotionComp, BidirectionalAverage) {
  Picture back(rng);
  const struct {
    int group;
    bool four;
  } kCases[] = {{1, false}, {1, true}, {3, false}, {3, true}, {2, false}};
  for (const auto& c : kCases) {
    const McTableGroup g = LoadMcTableGroup(gHooks, c.group);
    const int qs = c.group >= 2, rounding = c.group & 1, shift = 1 + qs;
    Mc fwd, bwd;
    fwd.quarterSample = bwd.quarterSample = qs;
    fwd.fourVectors = bwd.fourVectors = c.four;
    for (int b = 0; b < 4; ++b) {
      fwd.mv[b] = MotionVectorWord(rng.Range(-20, 20), rng.Range(-20, 20));
      bwd.mv[b] = MotionVectorWord(rng.Range(-20, 20), rng.Range(-20, 20));
    }
    fwd.Run(pic, g.predictSet, &pred, ctx.get());
    bwd.Run(back, g.averageSet, &pred, ctx.get());

    // Luma model of one 8x8 block b of a prediction.
    auto luma = [&](const Picture& p, uint32_t mv, int b, int r) {
      const int vx = int16_t(mv >> 16), vy = int16_t(mv & 0xFFFF);
      const int X = 32 + 8 * (b & 1) + (vx >> shift), Yr = 32 + 8 * (b >> 1) + (vy >> shift);
      const uint8_t* src = p.y.data() + Yr * kStrideY + X;
      if (qs) {
        // A 16x16 prediction's block b is the part of the 16x16 model.
        if (!c.four) {
          const Arr whole = mcref::Qpel(mcref::Read(p.y.data() + (32 + (vy >> 2)) * kStrideY + 32 + (vx >> 2),
                                                    kStrideY, 17, 17),
                                        16, 16, vx & 3, vy & 3, r);
          return mcref::Sub(whole, 8 * (b & 1), 8 * (b >> 1), 8, 8);
        }
        return mcref::Qpel(mcref::Read(src, kStrideY, 9, 9), 8, 8, vx & 3, vy & 3, r);
      }
      return mcref::HalfPel(src, kStrideY, 8, 8, vx & 1, vy & 1, r);
    };
    for (int b = 0; b < 4; ++b) {
      const int vb = c.four ? b : 0;
      const Arr first = luma(pic, fwd.mv[vb], b, rounding), second = luma(back, bwd.mv[vb], b, 0);
      ExpectBlock(pred.b[b], mcref::Average(first, second, 8, 0),
                  "group " + std::to_string(c.group) + (c.four ? " four" : " one") + " Y" + std::to_string(b));
    }
  }
}

// Random vectors up to +-2048 at every macroblock position, every group and
// set, every mode, over planes of exactly their size: run under ASan this
// proves that no vector reaches outside the padded planes.
TEST_F(MotionComp, RandomVectorsStayInsideThePlanes) {
  quortest::Rng r(33);
  for (int trial = 0; trial < 3000; ++trial) {
    const McTableGroup g = LoadMcTableGroup(gHooks, r.Range(0, 5));
    const McTableSet& set = r.Next() & 1 ? g.averageSet : g.predictSet;
    Mc mc;
    // Large vectors clamp; small ones at the edge macroblocks land on the
    // last positions that keep their phase.
    const int reach = r.Next() & 1 ? 2048 : 40;
    for (auto& v : mc.mv) v = MotionVectorWord(r.Range(-reach, reach), r.Range(-reach, reach));
    mc.x = 16 + 16 * r.Range(0, kMbCols - 1);
    mc.y = 16 + 16 * r.Range(0, kMbRows - 1);
    mc.quarterSample = r.Range(0, 1);
    mc.fourVectors = r.Next() & 1;
    mc.field = r.Range(0, 3) == 0;
    mc.gmc = r.Range(0, 4) == 0;
    mc.topSelect = r.Range(0, 1);
    mc.bottomSelect = r.Range(0, 1);
    mc.rounding = r.Range(0, 1);
    ctx->compatFlags = r.Range(0, 15);
    ctx->spriteWarpingAccuracy = r.Range(0, 3);
    ctx->warpPointsInEffect = r.Range(1, 3);
    for (auto& row : ctx->warpOffset)
      for (auto& e : row) e = r.Next() & 1 ? int32_t(r.Next()) : r.Range(-reach * 8, reach * 8);
    for (auto& row : ctx->warpMatrix)
      for (auto& e : row) e = int32_t(r.Next());
    mc.Run(pic, mc.gmc ? g.predictSet : set, &pred, ctx.get());
  }
  SUCCEED();
}

}  // namespace
