// The motion searches' rules over scripted cost landscapes (search_probe.h):
// which candidates are tried in which order, where the early exits fall,
// which candidate wins equal costs, the intra and four-vector decisions, the
// f_code and the frame cost; the pre-pass's proposals; and the B-VOP
// search's direct, forward and backward choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/frame_node.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "encoder/macroblock_records.h"
#include "encoder/macroblock_stats.h"
#include "encoder/motion_pmv.h"
#include "encoder/motion_search.h"
#include "encoder/search_probe.h"

namespace {

using searchprobe::Probe;
using searchprobe::ProbeScope;

template <class T>
T* View(const AlignedArray& a) {
  return reinterpret_cast<T*>(a.view);
}

int32_t P(int32_t fcode, int32_t d) { return mv_penalty_table[fcode][d + 2048]; }

// An encoder context whose search inputs a test sets directly.
class SearchBench {
 public:
  SearchBench(int w, int h) {
    c_ = NewZunikParamsPtr(kModeEncoder, 1, uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h));
    if (!c_) return;
    v_ = c_->vop;
    rc_ = &c_->rateControl;
    node_ = &v_->nodes[0];
    rc_->currentNode = node_;
    for (int i = 0; i < 3; ++i) v_->source[i] = node_->picture[i];
    v_->fcodeForward = v_->fcodeBackward = 1;
    for (uint32_t i = 0; i < v_->mbCount; ++i) {
      modes()[i] = MacroBlockRecord{};
      modes()[i].mode = kMbCoded | kMbBlockMask;
      modes()[i].quant = 4;
      stats()[i].lumaDeviation = 60000;  // never intra unless a test says so
    }
  }
  ~SearchBench() { DisposeZunikParamsPtr(c_); }
  SearchBench(const SearchBench&) = delete;
  SearchBench& operator=(const SearchBench&) = delete;

  bool ok() const { return c_ != nullptr; }
  ZunikParams* ctx() { return c_; }
  Vop* vop() { return v_; }
  MacroBlockRecord* modes() { return View<MacroBlockRecord>(rc_->mbModes); }
  MacroBlockRecord* anchorModes() { return View<MacroBlockRecord>(rc_->anchorModes); }
  MacroBlockStats* stats() { return reinterpret_cast<MacroBlockStats*>(node_->mbStats); }
  MotionVector* previous() { return View<MotionVector>(rc_->anchorVectors); }
  MotionVector* vectors() { return View<MotionVector>(rc_->forwardVectors); }
  MotionVector* backward() { return View<MotionVector>(rc_->backwardVectors); }
  MotionRecord* motion() { return View<MotionRecord>(rc_->mbMotion); }
  MotionVector Vector(uint32_t mb, int b = 0) { return vectors()[4 * mb + b]; }

  int32_t RunP(OptionFlags flags) {
    rc_->rcFlags = flags;
    return MotionFullFrame_PMV(v_, v_->refOld[0], v_->source[0], v_->alignedWidth, v_->alignedHeight, v_->rounding,
                               modes(), previous(), vectors(), motion(), flags);
  }
  VopType RunPrePass(OptionFlags flags, int32_t framesSinceKey, int32_t heldB) {
    c_->framesSinceKey = framesSinceKey;
    return PreMotionFullFrame_PMV(node_, v_, previous(), reinterpret_cast<MotionVector*>(node_->mbVectors), stats(),
                                  rc_->prePassStats.view, flags, heldB, v_->refOld[0], v_->refOld[1], v_->refOld[2]);
  }
  // B macroblocks preset as the VOP coder presets them over the anchor's modes.
  void PresetB() {
    for (uint32_t i = 0; i < v_->mbCount; ++i) {
      const MacroBlockMode m = anchorModes()[i].mode;
      modes()[i].mode = (m & kMbCoded) ? MacroBlockMode((m & ~kMbIntra) | kMbDirect | kMbBlockMask) : m;
    }
  }
  int32_t RunB(OptionFlags flags, uint16_t trd, uint16_t trb) {
    rc_->rcFlags = flags;
    v_->vopType = kVopB;
    v_->trd = trd, v_->trb = trb;
    return MotionFullFrame_BVOP(v_, rc_);
  }
  // The planes candidates come from: P-VOPs 0, the B-VOP's backward anchor 1.
  std::vector<const Plane*> References() { return {v_->refOld[0], v_->current[0]}; }
  const Plane* Current() { return v_->source[0]; }

 private:
  ZunikParams* c_ = nullptr;
  Vop* v_ = nullptr;
  RateControlState* rc_ = nullptr;
  FrameNode* node_ = nullptr;
};

class MotionSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

struct Q {
  int x, y;  // a displacement in quarter samples
  bool operator==(const Q&) const = default;
};
std::vector<Q> Displacements(const std::vector<Probe>& calls) {
  std::vector<Q> out;
  for (const Probe& p : calls) out.push_back({p.qx, p.qy});
  return out;
}
std::string Show(const std::vector<Q>& v) {
  std::string s;
  for (const Q& q : v) s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
  return s;
}

// ---------------------------------------------------------------------------

// The first macroblock has no neighbours: the predictor is (0, 0), the only
// full-pel candidates are the zero vector and the co-located one, and the
// search stops at a cost of 512 (after the zero vector's bonus of 129);
// anything dearer goes on to the square refinement.
TEST_F(MotionSearchTest, FirstMacroblockTriesZeroAndCoLocatedOnly) {
  struct Case {
    const char* name;
    int32_t zeroSad, colSad;
    bool refined;
    MotionVector result;  // stored units (half samples)
  } cases[] = {
      {"co-located cheaper, within 512", 900, 300, false, {6, 4}},
      {"zero at 512 after its bonus", 633, 5000, false, {0, 0}},
      {"zero at 513 after its bonus", 634, 5000, true, {0, 0}},
      {"co-located at 513", 5000, 513 - 4 * (P(1, 6) + P(1, 4)), true, {6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchBench bench(48, 48);
    ASSERT_TRUE(bench.ok());
    for (int b = 0; b < 4; ++b) bench.previous()[b] = MotionVector{6, 4};  // co-located (3, 2) samples
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [&](const Probe& p) {
      if (p.x != 16 || p.y != 16) return 10;
      if (p.qx == 0 && p.qy == 0) return c.zeroSad;
      if (p.qx == 12 && p.qy == 8) return c.colSad;
      return 20000;
    };
    bench.RunP(0);  // one full-pel vector per macroblock
    const std::vector<Q> tried = Displacements(probes.At(16, 16, 16));
    ASSERT_GE(tried.size(), 2u) << Show(tried);
    EXPECT_EQ(tried[0], (Q{0, 0}));
    EXPECT_EQ(tried[1], (Q{12, 8}));
    EXPECT_EQ(tried.size() > 2, c.refined) << Show(tried);
    EXPECT_EQ(bench.Vector(0).x, c.result.x);
    EXPECT_EQ(bench.Vector(0).y, c.result.y);
    // The co-located costs: the penalty is its own size against (0, 0).
    if (!c.refined && c.result.x == 6) {
      EXPECT_EQ(bench.motion()[0].mbCost, c.colSad + 4 * (P(1, 6) + P(1, 4)));
    }
  }
}

// Its 8x8 blocks stop at 128: the first block's predictor is (0, 0) and,
// with the macroblock's vector and the co-located ones zero, is its only
// candidate before the exit.
TEST_F(MotionSearchTest, FirstMacroblockBlocksStopAt128) {
  for (int32_t sad : {64, 128, 129}) {
    SCOPED_TRACE(sad);
    SearchBench bench(48, 48);
    ASSERT_TRUE(bench.ok());
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [&](const Probe& p) {
      if (p.size == 16) return p.qx == 0 && p.qy == 0 ? 2000 : 9000;  // far above the thresholds
      if (p.x == 16 && p.y == 16) return p.qx == 0 && p.qy == 0 ? sad : 9000;
      return 9000;
    };
    bench.RunP(kOptionFourMV);
    const size_t tried = probes.At(8, 16, 16).size();
    EXPECT_EQ(tried > 1, sad > 128) << tried;
  }
}

// Every macroblock dearer than its deviation: all intra, no vectors, f_code
// 1, and the frame cost the deviations plus 32512 each.
TEST_F(MotionSearchTest, AllIntraPicture) {
  struct Case {
    const char* name;
    OptionFlags flags;
  } cases[] = {{"full search", kOptionFourMV | kOptionHalfPel}, {"zero vectors only", kOptionZeroMotion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchBench bench(64, 48);
    ASSERT_TRUE(bench.ok());
    bench.vop()->fcodeForward = 5;
    int64_t deviations = 0;
    for (uint32_t i = 0; i < bench.vop()->mbCount; ++i) {
      bench.stats()[i].lumaDeviation = 100 + i;
      deviations += 100 + i;
    }
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [](const Probe&) { return 30000; };
    const int32_t cost = bench.RunP(c.flags);
    EXPECT_EQ(cost, deviations + 32512 * int64_t(bench.vop()->mbCount));
    EXPECT_EQ(bench.vop()->fcodeForward, 1);
    for (uint32_t i = 0; i < bench.vop()->mbCount; ++i) {
      EXPECT_EQ(bench.modes()[i].mode & (kMbIntra | kMbFourVectors), kMbIntra) << i;
      for (int b = 0; b < 4; ++b) EXPECT_EQ(bench.Vector(i, b).x | bench.Vector(i, b).y, 0) << i;
      EXPECT_EQ(bench.motion()[i].mbCost, 0);
    }
  }
}

// The frame cost is summed in 64 bits and stored saturated: costs that
// together pass 2^31 (as 8192x8192 pictures reach) give INT32_MAX, not a
// wrapped value. One vector per macroblock: the landscape's cost stands for
// a whole macroblock's and is far above any real 8x8 sum.
TEST_F(MotionSearchTest, FrameCostSaturates) {
  SearchBench bench(64, 48);
  ASSERT_TRUE(bench.ok());
  for (uint32_t i = 0; i < bench.vop()->mbCount; ++i) bench.stats()[i].lumaDeviation = 1u << 28;
  ProbeScope probes(bench.References(), bench.Current());
  probes.landscape = [](const Probe&) { return 1 << 29; };
  EXPECT_EQ(bench.RunP(kOptionHalfPel), INT32_MAX);
}

// With 0x1000 only the zero vector is priced, and a macroblock may still
// become intra.
TEST_F(MotionSearchTest, ZeroMotionOnlyTriesTheZeroVector) {
  SearchBench bench(64, 48);
  ASSERT_TRUE(bench.ok());
  bench.stats()[5].lumaDeviation = 50;
  ProbeScope probes(bench.References(), bench.Current());
  probes.landscape = [](const Probe& p) { return p.x == 16 + 16 && p.y == 16 + 16 ? 30000 : 700; };
  bench.RunP(kOptionZeroMotion | kOptionFourMV | kOptionHalfPel | kOptionQuarterPel);
  for (const Probe& p : probes.calls) EXPECT_TRUE(p.qx == 0 && p.qy == 0 && p.size == 16);
  EXPECT_EQ(probes.calls.size(), size_t(bench.vop()->mbCount));
  for (uint32_t i = 0; i < bench.vop()->mbCount; ++i) {
    EXPECT_EQ((bench.modes()[i].mode & kMbIntra) != 0, i == 5) << i;
    EXPECT_EQ(bench.Vector(i).x | bench.Vector(i).y, 0);
  }
}

// A macroblock that sat on zero motion for more than five VOPs, with a zero
// co-located vector, starts from the zero vector at cost 8388607: no early
// exit fires and the first other candidate takes over; its counter returns
// to 0. Five VOPs keep the zero vector. With 0x1000 no other vector may be
// searched, so the zero vector keeps its true cost (and the macroblock stays
// inter).
TEST_F(MotionSearchTest, LongZeroRunDropsTheFreeZeroVector) {
  struct Case {
    uint16_t zeroRun;
    OptionFlags flags;
    bool zeroKept;
    uint16_t after;
  } cases[] = {{5, 0, true, 5}, {6, 0, false, 0}, {9, 0, false, 0}, {6, kOptionZeroMotion, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zeroRun) + (c.flags ? " zero motion" : ""));
    SearchBench bench(16, 16);
    ASSERT_TRUE(bench.ok());
    bench.modes()[0].zeroRun = c.zeroRun;
    bench.stats()[0].lumaDeviation = 3000;
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [](const Probe&) { return 5; };  // flat: the zero vector would exit at once
    bench.RunP(c.flags);
    const bool zero = bench.Vector(0).x == 0 && bench.Vector(0).y == 0;
    EXPECT_EQ(zero, c.zeroKept);
    EXPECT_EQ(bench.modes()[0].zeroRun, c.after);
    EXPECT_EQ(bench.modes()[0].mode & kMbIntra, 0);
    if (!c.zeroKept) {
      // The first neighbour of the square, (-1, 0), at the same cost as any.
      EXPECT_EQ(bench.Vector(0).x, -2);
      EXPECT_EQ(bench.Vector(0).y, 0);
    }
  }
}

// Equal costs keep the candidate tried first. Full pel: the predictor comes
// before the co-located vector. Half pel: the interior order tries (-1, +1)
// first among the diagonals, the order near the window's edge (-1, -1).
TEST_F(MotionSearchTest, EqualCostsKeepTheEarlierCandidate) {
  {
    SearchBench bench(48, 16);
    ASSERT_TRUE(bench.ok());
    // The left macroblock takes its co-located (2, 0) samples, the predictor
    // of the next, whose co-located vector is (-3, 1).
    for (int b = 0; b < 4; ++b) {
      bench.previous()[b] = MotionVector{4, 0};
      bench.previous()[4 + b] = MotionVector{-6, 2};
    }
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [](const Probe& p) {
      if (p.x == 16) return p.qx == 8 && p.qy == 0 ? 300 : 5000;
      if (p.x == 32) {
        // Predictor (2, 0) and co-located (-3, 1) cost the same in all.
        if (p.qx == 8 && p.qy == 0) return 2000 - 4 * (P(1, 0) + P(1, 0));
        if (p.qx == -12 && p.qy == 4) return 2000 - 4 * (P(1, -10) + P(1, 2));
        return 9000;
      }
      return 9000;
    };
    bench.RunP(0);
    EXPECT_EQ(bench.Vector(1).x, 4);
    EXPECT_EQ(bench.Vector(1).y, 0);
  }
  struct Half {
    const char* name;
    int centreX;  // full samples; the picture is one macroblock, so the predictor is (0, 0)
    MotionVector expect;  // half samples
  } halves[] = {{"interior", 0, {-1, 1}}, {"near the edge", 14, {27, -1}}};
  for (const Half& h : halves) {
    SCOPED_TRACE(h.name);
    SearchBench bench(16, 16);
    ASSERT_TRUE(bench.ok());
    for (int b = 0; b < 4; ++b) bench.previous()[b] = MotionVector{int16_t(2 * h.centreX), 0};
    ProbeScope probes(bench.References(), bench.Current());
    const int cx = 4 * h.centreX;
    probes.landscape = [&](const Probe& p) {
      const int hx = p.qx / 2, hy = p.qy / 2;  // half samples
      const int penalty = 4 * (P(1, hx) + P(1, hy));
      if (p.planeCompare) return p.qx == cx && p.qy == 0 ? 100 : 30000;
      const bool diagonal = p.qx != cx && p.qy != 0;
      return (diagonal ? 50 : 80) - penalty + 4 * (P(1, 2 * h.centreX) + P(1, 0));
    };
    bench.RunP(kOptionHalfPel);
    EXPECT_EQ(bench.Vector(0).x, h.expect.x);
    EXPECT_EQ(bench.Vector(0).y, h.expect.y);
  }
}

// A 16x16 cost that is not positive skips the half- and quarter-pel steps.
// (The cost exits above keep it positive with real sums; a landscape can
// still reach it.)
TEST_F(MotionSearchTest, NonPositiveCostSkipsSubPelSteps) {
  for (int32_t sad : {-1000, 100}) {
    SCOPED_TRACE(sad);
    SearchBench bench(16, 16);
    ASSERT_TRUE(bench.ok());
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [&](const Probe& p) { return p.qx == 0 && p.qy == 0 ? sad : 30000; };
    bench.RunP(kOptionHalfPel | kOptionQuarterPel);
    size_t subPel = 0;
    for (const Probe& p : probes.calls) subPel += p.planeCompare ? 0 : 1;
    EXPECT_EQ(subPel > 0, sad > 0);
  }
}

// Four vectors when the blocks together undercut the macroblock by more than
// the threshold (150 at quantiser 4); never with a quantiser that differs
// from the left neighbour's.
TEST_F(MotionSearchTest, FourVectorDecision) {
  struct Case {
    const char* name;
    int32_t blockSad;
    uint8_t leftQuant;
    bool four;
  } cases[] = {
      {"blocks far cheaper", 100, 4, true},
      {"blocks not cheap enough", 700, 4, false},
      {"quantiser changes", 100, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchBench bench(32, 16);
    ASSERT_TRUE(bench.ok());
    bench.modes()[0].quant = c.leftQuant;
    ProbeScope probes(bench.References(), bench.Current());
    // Each block of the second macroblock finds its own vector (one sample
    // in a different direction) cheap; its whole 16x16 block costs 3000.
    probes.landscape = [&](const Probe& p) {
      if (p.x < 32) return p.size == 16 ? 5 : 9000;
      if (p.size == 16) return 3000;
      const int b = (p.x - 32) / 8 + 2 * ((p.y - 16) / 8);
      const Q want[4] = {{4, 0}, {0, 4}, {-4, 0}, {0, -4}};
      return p.qx == want[b].x && p.qy == want[b].y ? c.blockSad : 9000;
    };
    bench.RunP(kOptionFourMV);
    EXPECT_EQ((bench.modes()[1].mode & kMbFourVectors) != 0, c.four);
    if (c.four) {
      const MotionVector want[4] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}};
      for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(bench.Vector(1, b).x, want[b].x) << b;
        EXPECT_EQ(bench.Vector(1, b).y, want[b].y) << b;
      }
    }
  }
}

// The f_code of the VOP is the smallest that holds every vector found; with
// nothing searched the f_code given stays. No vector leaves what f_code 7
// codes, also with quarter samples, whose window is 512 samples then.
TEST_F(MotionSearchTest, FCodeFollowsTheVectors) {
  struct Case {
    const char* name;
    int shift;  // samples; the landscape's minimum for every macroblock
    OptionFlags flags;
    int fcodeIn;
    int fcodeOut;
    bool searched = true;
  } cases[] = {
      {"zero vectors", 0, 0, 4, 1},
      {"15 samples", 15, 0, 4, 1},
      {"16 samples", 16, 0, 4, 2},
      {"quarter samples: 8", 8, kOptionQuarterPel, 4, 2},
      {"nothing searched", 0, 0, 6, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchBench bench(64, 64);
    ASSERT_TRUE(bench.ok());
    bench.vop()->fcodeForward = uint8_t(c.fcodeIn);
    if (!c.searched)
      for (uint32_t i = 0; i < bench.vop()->mbCount; ++i) bench.modes()[i].mode = kMbBlockMask;
    const int unit = (c.flags & kOptionQuarterPel) ? 4 : 2;
    for (uint32_t i = 0; i < 4 * bench.vop()->mbCount; ++i) bench.previous()[i] = MotionVector{int16_t(c.shift * unit), 0};
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [&](const Probe& p) { return p.qx == 4 * c.shift && p.qy == 0 ? 0 : 20000; };
    bench.RunP(c.flags);
    EXPECT_EQ(bench.vop()->fcodeForward, c.fcodeOut);
  }
}

// The window at f_code 7 in quarter samples: a landscape whose cost falls
// without end to the right leads the square refinement to the window's
// edge, 511 samples (2044 quarter samples) away at most.
TEST_F(MotionSearchTest, LargestWindowStaysWithinTheCode) {
  SearchBench bench(1024, 32);
  ASSERT_TRUE(bench.ok());
  bench.vop()->fcodeForward = 7;
  ProbeScope probes(bench.References(), bench.Current());
  // Off the zero vector from the start, so that the square does not stop
  // after one pass.
  for (uint32_t i = 0; i < 4 * bench.vop()->mbCount; ++i) bench.previous()[i] = MotionVector{4, 0};
  for (uint32_t i = 0; i < bench.vop()->mbCount; ++i) bench.stats()[i].lumaDeviation = 1u << 30;  // never intra
  probes.landscape = [](const Probe& p) { return 20000 + 200 * std::abs(p.qx / 4 - 2000) + std::abs(p.qy); };
  bench.RunP(kOptionQuarterPel | kOptionHalfPel | kOptionFourMV);
  int largest = 0;
  for (uint32_t i = 0; i < 4 * bench.vop()->mbCount; ++i) largest = std::max<int>(largest, bench.vectors()[i].x);
  EXPECT_GT(largest, 1500);
  EXPECT_LE(largest, 2047);
  EXPECT_EQ(bench.vop()->fcodeForward, 7);
  for (const Probe& p : probes.calls) EXPECT_LE(p.qx, 4 * 511 + 3);
}

// The pre-pass: a scene change (more intra macroblocks than the limit) gives
// an I proposal and stops at the first macroblock past the limit; right
// after an I-VOP the limit is every macroblock, so it never does. Small
// motion gives B, the more so the fewer B-VOPs wait.
TEST_F(MotionSearchTest, PrePassProposals) {
  struct Case {
    const char* name;
    int32_t cost;       // every candidate's
    uint32_t deviation;  // every macroblock's
    int32_t framesSinceKey, heldB;
    VopType expect;
    uint32_t searched;  // macroblocks looked at (of 16)
  } cases[] = {
      // limit (50 + 50 / 4) x 16 / 100 = 9: the tenth intra macroblock stops it.
      {"scene change", 30000, 100, 3, 0, kVopI, 10},
      {"scene change right after an I-VOP", 30000, 100, 0, 0, kVopP, 16},
      {"still", 100, 60000, 3, 0, kVopB, 16},
      {"still, two B-VOPs waiting", 200, 60000, 3, 2, kVopP, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchBench bench(64, 64);
    ASSERT_TRUE(bench.ok());
    for (uint32_t i = 0; i < 16; ++i) {
      bench.stats()[i].lumaDeviation = c.deviation;
      bench.stats()[i].mode = 0xABCD;
    }
    ProbeScope probes(bench.References(), bench.Current());
    probes.landscape = [&](const Probe&) { return c.cost; };
    EXPECT_EQ(bench.RunPrePass(kOptionFourMV | kOptionHalfPel | kOptionQuarterPel, c.framesSinceKey, c.heldB), c.expect);
    uint32_t searched = 0;
    for (uint32_t i = 0; i < 16; ++i) searched += bench.stats()[i].mode != 0xABCD ? 1 : 0;
    EXPECT_EQ(searched, c.searched);
    for (const Probe& p : probes.calls) EXPECT_TRUE(p.planeCompare && p.size == 16 && p.qx % 4 == 0);
  }
}

// ---------------------------------------------------------------------------
// B-VOPs.

// The direct candidates' backward vectors: per component the scaled
// co-located one where the delta component is 0, else forward minus
// co-located; in quarter samples the backward half is averaged with the
// half-pel table, which reads a quarter phase by its parity.
TEST_F(MotionSearchTest, DirectCandidatesFollowTheDelta) {
  for (OptionFlags flags : {OptionFlags(0), OptionFlags(kOptionQuarterPel)}) {
    SCOPED_TRACE(flags ? "quarter samples" : "half samples");
    SearchBench bench(32, 16);
    ASSERT_TRUE(bench.ok());
    const MotionVector col{7, -5};
    for (uint32_t i = 0; i < 2; ++i) {
      bench.anchorModes()[i].mode = kMbCoded | kMbBlockMask;
      for (int b = 0; b < 4; ++b) bench.previous()[4 * i + b] = col;
    }
    bench.PresetB();
    ProbeScope probes(bench.References(), bench.Current());
    // trd 2, trb 1: forward (3, -2) and backward (-3, 2) before the delta.
    const MotionVector dF{3, -2}, dB{-3, 2};
    // The forward vector in stored units from a probe's fetch position and
    // phase.
    auto forwardOf = [&](const Probe& p) { return flags ? Q{p.qx, p.qy} : Q{p.qx / 2, p.qy / 2}; };
    // A bowl around delta (4, 0) for direct; forward and backward dear.
    probes.landscape = [&](const Probe& p) {
      if (!p.averaged) return 30000;
      const Q f = forwardOf(p);
      return 100 + 40 * (std::abs(f.x - dF.x - 4) + std::abs(f.y - dF.y));
    };
    bench.RunB(flags, 2, 1);
    int checked = 0, oneZero = 0;
    for (const Probe& p : probes.calls) {
      if (!p.averaged) continue;
      const int Fx = forwardOf(p).x, Fy = forwardOf(p).y;
      const int dx = Fx - dF.x, dy = Fy - dF.y;
      const int Bx = dx == 0 ? dB.x : Fx - col.x, By = dy == 0 ? dB.y : Fy - col.y;
      // The half-pel averager's tag: the sample position and, for an odd
      // phase, half a sample more.
      auto expect = [&](int b) { return flags ? 4 * (b >> 2) + ((b & 1) ? 2 : 0) : 2 * b; };
      EXPECT_EQ(p.qx2, expect(Bx)) << dx << "," << dy;
      EXPECT_EQ(p.qy2, expect(By)) << dx << "," << dy;
      EXPECT_EQ(p.averageTable, 0);
      EXPECT_EQ(p.plane, 0);
      EXPECT_EQ(p.plane2, 1);
      ++checked;
      oneZero += (dx == 0) != (dy == 0) ? 1 : 0;
    }
    EXPECT_GT(checked, 8);
    EXPECT_GT(oneZero, 2);
    EXPECT_EQ(bench.modes()[0].mode & (kMbDirect | kMbBidirectional), kMbDirect);
    EXPECT_EQ(bench.Vector(0).x, 4);
    EXPECT_EQ(bench.Vector(0).y, 0);
  }
}

// The choice between direct, forward and backward: the cheapest, ties in
// that order; a macroblock over a not coded anchor macroblock is not
// searched; co-located vectors beyond the direct window give no direct
// candidate.
TEST_F(MotionSearchTest, BMacroblockChoice) {
  struct Case {
    const char* name;
    int32_t direct, forward, backward;  // the landscape's costs of the three kinds
    MotionVector colocated;
    MacroBlockMode anchor;
    MacroBlockMode expect;
  } cases[] = {
      {"direct cheapest", 100, 200, 300, {2, 2}, kMbCoded, kMbDirect},
      {"forward cheapest", 300, 100, 200, {2, 2}, kMbCoded, kMbForward},
      {"backward cheapest", 300, 200, 100, {2, 2}, kMbCoded, kMbBackward},
      {"all equal: direct", 100, 100, 100, {0, 0}, kMbCoded, kMbDirect},
      {"forward equals backward: forward", 300, 100, 100, {2, 2}, kMbCoded, kMbForward},
      {"co-located too large: no direct", 0, 200, 300, {70, 0}, kMbCoded, kMbForward},
      {"anchor not coded: kept", 100, 0, 0, {0, 0}, kMbBlockMask, kMbBlockMask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchBench bench(16, 16);
    ASSERT_TRUE(bench.ok());
    bench.anchorModes()[0].mode = MacroBlockMode(c.anchor | kMbBlockMask);
    for (int b = 0; b < 4; ++b) bench.previous()[b] = c.colocated;
    bench.PresetB();
    const MacroBlockMode preset = bench.modes()[0].mode;
    ProbeScope probes(bench.References(), bench.Current());
    // Flat within each kind, so that the zero vector and the zero delta stay.
    probes.landscape = [&](const Probe& p) {
      const int32_t base = p.averaged ? c.direct : p.plane == 0 ? c.forward : c.backward;
      return base - 4 * 2 * P(1, 0);
    };
    bench.RunB(0, 2, 1);
    const MacroBlockMode m = bench.modes()[0].mode;
    if (!(c.anchor & kMbCoded)) {
      EXPECT_TRUE(probes.calls.empty());
      EXPECT_EQ(m, preset);
      continue;
    }
    EXPECT_EQ(m & (kMbDirect | kMbBidirectional), c.expect);
    EXPECT_EQ(m & 0x1FFF, preset & 0x1FFF);
    if (c.colocated.x == 70) {
      for (const Probe& p : probes.calls) EXPECT_FALSE(p.averaged);
    }
    const MotionVector v = c.expect == kMbBackward ? bench.backward()[0] : bench.Vector(0);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
  }
}

}  // namespace
