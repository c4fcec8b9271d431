#include <climits>
#include <cmath>
#include <cstdlib>

#include "encoder/rate_coder.h"

namespace {

using enctest::RateCall;
using enctest::RateTest;

// The quantiser after motion estimation: I- and B-VOPs from lastQuant, other
// VOPs from the model through the hysteresis, every result within
// minQP..maxQP. The model's quantiser is frameCost x modelX1 over the bits
// left after the macroblock headers; the rows set those so that it is
// modelQ (and, with modelQ -1, so that no bits are left).
TEST_F(RateTest, QuantiserAfterMotionEstimation) {
  const struct {
    const char* name;
    int32_t mode;
    bool bVops;  // maxBRun 2
    VopType type;
    int32_t lastQuant, votes, modelQ, minQP, maxQP;
    int32_t quant, votesAfter;
  } kCases[] = {
      {"a vote up is counted", 1, false, kVopP, 6, 0, 12, 2, 22, 6, 1},
      {"L votes are not enough", 1, false, kVopP, 6, 5, 12, 2, 22, 6, 6},
      {"up after more than L", 1, false, kVopP, 6, 6, 12, 2, 22, 7, 0},
      {"a vote against moves the count back", 1, false, kVopP, 6, 3, 2, 2, 22, 6, 2},
      {"down after more than L", 1, false, kVopP, 6, -6, 2, 2, 22, 5, 0},
      {"no vote at lastQuant", 1, false, kVopP, 6, 4, 6, 2, 22, 6, 4},
      {"L halved with B-VOPs", 1, true, kVopP, 6, 3, 12, 2, 22, 7, 0},
      {"a far model still moves 1", 1, false, kVopP, 6, 6, 31, 2, 31, 7, 0},
      {"I below lastQuant", 1, false, kVopI, 16, 2, 30, 2, 22, 13, 2},
      {"I at the finest", 1, false, kVopI, 2, 0, 30, 2, 22, 2, 0},
      {"B above lastQuant", 1, true, kVopB, 10, 1, 2, 2, 22, 16, 1},
      {"B at most maxQP", 1, true, kVopB, 16, 0, 2, 2, 22, 22, 0},
      {"minQP equal to maxQP, P", 1, false, kVopP, 6, 6, 12, 9, 9, 9, 0},
      {"minQP equal to maxQP, I", 1, false, kVopI, 6, 0, 12, 9, 9, 9, 0},
      {"minQP equal to maxQP, B", 1, true, kVopB, 20, 0, 12, 9, 9, 9, 0},
      {"mode 4 up at once", 4, false, kVopP, 6, 0, 12, 2, 22, 7, 0},
      {"mode 4 down at once", 4, false, kVopP, 6, 0, 2, 2, 22, 5, 0},
      {"mode 4 from minQP follows the model", 4, false, kVopP, 2, 0, 12, 2, 22, 12, 0},
      {"mode 4 model above maxQP", 4, false, kVopP, 2, 0, 40, 2, 22, 22, 0},
      {"mode 4 model below minQP", 4, false, kVopP, 2, 0, 0, 3, 22, 3, 0},
      {"mode 4 I above lastQuant", 4, false, kVopI, 16, 0, 2, 2, 22, 19, 0},
      {"mode 4 B through the model", 4, true, kVopB, 6, 0, 12, 2, 22, 7, 0},
      {"no bits left: maxQP", 4, false, kVopP, 2, 0, -1, 2, 22, 22, 0},
      {"no bits left, mode 1", 1, false, kVopP, 6, 6, -1, 2, 22, 7, 0},
  };
  for (const auto& tc : kCases) {
    OpenMode(32, 32, tc.mode, 0, tc.bVops ? OptionFlags(kOptionBVops) : 0);
    RateControlState& rc = c_->rateControl;
    rc.onePassReady = 1;
    rc.lastQuant = tc.lastQuant;
    rc.quantVotes = tc.votes;
    rc.modelX1 = 1.0;
    rc.mbOverheadBits = rc.lastOverheadBits = 100;
    rc.bitsPerFrame = 0;
    rc.targetBits = tc.modelQ < 0 ? 100 : 1100;
    rc.frameCost = int64_t(tc.modelQ) * 1000 + 500;
    c_->prefs.minQP = tc.minQP;
    c_->prefs.maxQP = tc.maxQP;
    c_->vop->vopType = tc.type;
    c_->vop->quant = 9;
    UpdatePassSettings(c_);
    EXPECT_EQ(rc.rcQuant, tc.quant) << tc.name;
    EXPECT_EQ(c_->vop->quant, tc.quant) << tc.name;
    EXPECT_EQ(rc.quantVotes, tc.votesAfter) << tc.name;
    Close();
  }
}

// The target of a P-VOP (bitsPerFrame 1000, a period of 300000 bits): the
// bucket of the period so far scales it by a whole factor, then it is held
// between a tenth and nine tenths of the period. At a period boundary the
// target stays; a period that is used up starts again there.
TEST_F(RateTest, TargetFromThePeriod) {
  const struct {
    const char* name;
    VopType type;
    int32_t frame, origin, periodLeft, bytesPerFrame;
    int64_t bucket, lastVopBits;
    int64_t target, bucketAfter, periodBitsAfter;
    int32_t periodLeftAfter;
  } kCases[] = {
      {"on track", kVopP, 5, 0, 100, 125, 150000, 3000, 1100, 150000, 300000, 100},
      {"not below the frame budget", kVopP, 5, 0, 100, 125, 150000, 0, 1000, 150000, 300000, 100},
      {"over half: factor 0", kVopP, 5, 0, 100, 125, 160000, 3000, 0, 160000, 300000, 100},
      {"over nine tenths", kVopP, 5, 0, 100, 125, 280000, 1000, 1000, 280000, 300000, 100},
      {"capped at nine tenths", kVopP, 5, 0, 100, 125, 150000, 3000000, 120000, 150000, 300000, 100},
      {"in the middle: factor 1", kVopP, 5, 0, 100, 125, 100000, 3000, 1100, 100000, 300000, 100},
      {"empty bucket: factor 2, then the floor", kVopP, 5, 0, 100, 125, 0, 3000, 31000, 0, 300000, 100},
      {"bucket and period cancel", kVopP, 5, 0, 100, 125, -300000, 3000, 331000, -300000, 300000, 100},
      {"far under: factor 8, then the floor", kVopP, 5, 0, 100, 125, -200000, 3000, 231000, -200000, 300000, 100},
      {"boundary, period not used up", kVopP, 300, 0, 1, 125, 5000, 3000, 777, 5000, 300000, 1},
      {"boundary, period used up", kVopP, 600, 0, 0, 125, 5000, 3000, 777, 150000, 300000, 300},
      {"new period at a new budget", kVopI, 300, 0, -3, 250, 5000, 3000, 777, 300000, 600000, 300},
      {"boundaries count from the first use", kVopP, 307, 7, 0, 125, 5000, 3000, 777, 150000, 300000, 300},
      {"not a boundary after the first use", kVopP, 300, 7, 0, 125, 150000, 3000, 1100, 150000, 300000, 0},
      {"B-VOP: no target", kVopB, 5, 0, 100, 125, 0, 3000, 777, 0, 300000, 100},
      {"skip: no target", kVopNotCoded, 5, 0, 100, 125, 0, 3000, 777, 0, 300000, 100},
  };
  for (const auto& tc : kCases) {
    OpenMode(32, 32, kRcOnePass, tc.bytesPerFrame);
    RateControlState& rc = c_->rateControl;
    rc.onePassReady = 1;
    rc.onePassOrigin = tc.origin;
    rc.periodFrames = 300;
    rc.periodLeft = tc.periodLeft;
    rc.periodBits = 300000;
    rc.bucket = tc.bucket;
    rc.lastVopBits = tc.lastVopBits;
    rc.targetBits = 777;
    rc.rcQuant = 10;
    c_->frameNumber = tc.frame;
    c_->vop->vopType = tc.type;
    c_->vop->quant = 3;
    ASSERT_EQ(InitializePassSettings(c_), 0);
    EXPECT_EQ(rc.targetBits, tc.target) << tc.name;
    EXPECT_EQ(rc.bucket, tc.bucketAfter) << tc.name;
    EXPECT_EQ(rc.periodBits, tc.periodBitsAfter) << tc.name;
    EXPECT_EQ(rc.periodLeft, tc.periodLeftAfter) << tc.name;
    const int32_t quant = tc.type == kVopNotCoded ? 3 : tc.type == kVopB ? 16 : 10;
    EXPECT_EQ(c_->vop->quant, quant) << tc.name;
    Close();
  }
}

// After the VOP (bitsPerFrame 1000; 150 bytes reported, 200 of them header
// and vector bits; rcQuant 8, lastQuant 7; the model 2.0 after 1.0): the
// bucket takes the difference to the budget, the model and lastQuant follow
// anchors that are not I, a bucket over 0.8 of the period shortens it, and in
// mode 4 raises the quantiser and skips the next picture.
TEST_F(RateTest, AfterTheVop) {
  const struct {
    const char* name;
    int32_t mode;
    VopType type;
    int32_t frame, periodLeft, rcQuant;
    int64_t bucket, periodBits, frameCost;
    int64_t bucketAfter, periodBitsAfter;
    int32_t periodLeftAfter, rcQuantAfter, lastQuantAfter;
    double model, previous;  // after
    VopType typeAfter;
  } kCases[] = {
      {"P", 1, kVopP, 7, 100, 8, 150000, 300000, 4800, 150200, 300000, 99, 8, 8, 0.5 + 1000.0 * 8 / 4800 / 2, 2.0,
       kVopP},
      {"I leaves lastQuant and the model", 1, kVopI, 7, 100, 8, 150000, 300000, 4800, 150200, 300000, 99, 8, 7, 2.0,
       1.0, kVopI},
      {"B leaves them too", 1, kVopB, 7, 100, 8, 150000, 300000, 4800, 150200, 300000, 99, 8, 7, 2.0, 1.0, kVopB},
      {"not coded counts as P", 1, kVopNotCoded, 7, 100, 8, 150000, 300000, 4800, 150200, 300000, 99, 8, 8,
       0.5 + 1000.0 * 8 / 4800 / 2, 2.0, kVopP},
      {"no motion cost: no model", 1, kVopP, 7, 100, 8, 150000, 300000, 0, 150200, 300000, 99, 8, 8, 2.0, 1.0, kVopP},
      {"over 0.8: one frame more", 1, kVopP, 7, 100, 8, 240000, 300000, 4800, 239200, 300000, 98, 8, 8,
       0.5 + 1000.0 * 8 / 4800 / 2, 2.0, kVopP},
      {"over 0.8 ends the period", 1, kVopP, 7, 2, 8, 240000, 300000, 4800, 149000, 300000, 300, 8, 8,
       0.5 + 1000.0 * 8 / 4800 / 2, 2.0, kVopP},
      {"the period's bits at a boundary", 1, kVopI, 300, 100, 8, 150000, 123, 4800, 150200, 300000, 99, 8, 7, 2.0,
       1.0, kVopI},
      {"mode 4 P", 4, kVopP, 7, 4, 8, 2500, 5000, 4800, 2700, 5000, 3, 8, 8, 0.5 + 1000.0 * 8 / 4800 / 2, 2.0,
       kVopP},
      {"mode 4 over 0.8: skip and a coarser quantiser", 4, kVopP, 7, 4, 8, 3900, 5000, 4800, 4100, 5000, 2, 9, 8,
       0.5 + 1000.0 * 8 / 4800 / 2, 2.0, kVopNotCoded},
      {"mode 4 never above maxQP", 4, kVopP, 7, 4, 22, 3900, 5000, 4800, 4100, 5000, 2, 22, 22,
       0.5 + 1000.0 * 22 / 4800 / 2, 2.0, kVopNotCoded},
      {"mode 4 over 0.8 ends the period", 4, kVopI, 7, 2, 8, 3900, 5000, 4800, 4100, 5000, 5, 9, 7, 2.0, 1.0,
       kVopNotCoded},
      {"mode 4 floor, then under", 4, kVopP, 7, 4, 8, -20000, 5000, 4800, -14000, 5000, 3, 8, 8,
       0.5 + 1000.0 * 8 / 4800 / 2, 2.0, kVopP},
      {"mode 4 far under", 4, kVopP, 7, 4, 8, -3000, 5000, 4800, -1800, 5000, 3, 8, 8,
       0.5 + 1000.0 * 8 / 4800 / 2, 2.0, kVopP},
  };
  for (const auto& tc : kCases) {
    OpenMode(32, 32, tc.mode, 125);
    RateControlState& rc = c_->rateControl;
    rc.onePassReady = 1;
    rc.periodFrames = tc.mode == kRcOnePass ? 300 : 5;
    rc.periodLeft = tc.periodLeft;
    rc.bitsPerFrame = 1000;
    rc.periodBits = tc.periodBits;
    rc.bucket = tc.bucket;
    rc.rcQuant = tc.rcQuant;
    rc.lastQuant = 7;
    rc.frameCost = tc.frameCost;
    rc.mbOverheadBits = 200;
    rc.modelX1 = 2.0;
    rc.prevModelX1 = 1.0;
    c_->frameNumber = tc.frame;
    c_->dataUsed = 150;
    c_->vop->vopType = tc.type;
    FinalizePassSettings(c_);
    EXPECT_EQ(rc.vopBits, 1200) << tc.name;
    EXPECT_EQ(rc.lastVopBits, 1200) << tc.name;
    EXPECT_EQ(rc.lastOverheadBits, 200) << tc.name;
    EXPECT_EQ(rc.bucket, tc.bucketAfter) << tc.name;
    EXPECT_EQ(rc.periodBits, tc.periodBitsAfter) << tc.name;
    EXPECT_EQ(rc.periodLeft, tc.periodLeftAfter) << tc.name;
    EXPECT_EQ(rc.rcQuant, tc.rcQuantAfter) << tc.name;
    EXPECT_EQ(rc.lastQuant, tc.lastQuantAfter) << tc.name;
    EXPECT_DOUBLE_EQ(rc.modelX1, tc.model) << tc.name;
    EXPECT_DOUBLE_EQ(rc.prevModelX1, tc.previous) << tc.name;
    EXPECT_EQ(c_->vop->vopType, tc.typeAfter) << tc.name;
    Close();
  }
}

// Whole streams through the driver, with VOP sizes that follow the quantiser
// (at budgets the quantisers can reach from their start at 5 within a
// period): the bytes spent end within 10% of the budget, P-VOP quantisers
// step by at most 1 in mode 1, and every quantiser stays within
// minQP..maxQP.
TEST_F(RateTest, StreamsEndNearTheirBudget) {
  for (int32_t mode : {kRcOnePass, kRcShortPeriod}) {
    for (int32_t budget : {1000, 2000, 4000}) {
      const std::string name = "mode " + std::to_string(mode) + " budget " + std::to_string(budget);
      OpenMode(48, 32, mode, budget);
      Picture();
      const int frames = 600;
      uint64_t bytes = 0;
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(Encode(), kCoreOK) << name;
        bytes += c_->dataUsed;
      }
      int32_t lastP = -1;
      int skips = 0;
      for (const RateCall& k : rate_.calls) {
        if (k.type == kVopNotCoded) {
          skips += 1;
          continue;
        }
        EXPECT_GE(k.quantAfter, 2) << name;
        EXPECT_LE(k.quantAfter, 22) << name;
        if (k.type != kVopP) continue;
        if (mode == kRcOnePass && lastP >= 0) {
          EXPECT_LE(std::abs(k.quantAfter - lastP), 1) << name;
        }
        lastP = k.quantAfter;
      }
      EXPECT_NEAR(double(bytes) / (double(budget) * frames), 1.0, 0.1) << name << " skips " << skips;
      if (mode == kRcOnePass) {
        EXPECT_EQ(skips, 0) << name;
      }
      Close();
    }
  }
}

// Mode 4 with a budget far below what the VOPs take: once the bucket passes
// 0.8 of a period the next picture is coded as a not coded VOP, and each such
// request raises rcQuant by 1, never above maxQP.
TEST_F(RateTest, ShortPeriodSkipsPicturesWhenOver) {
  OpenMode(32, 32, kRcShortPeriod, 40);
  Picture();
  bool requested = false;
  for (int i = 0; i < 60; ++i) {
    const size_t before = rate_.calls.size();
    ASSERT_EQ(Encode(), kCoreOK);
    ASSERT_EQ(rate_.calls.size(), before + 1);
    const RateCall& coded = rate_.calls.back();
    EXPECT_EQ(coded.type == kVopNotCoded, requested) << i;  // the picture after a request
    const RateControlState& rc = c_->rateControl;
    requested = c_->vop->vopType == kVopNotCoded;
    EXPECT_EQ(requested, double(rc.bucket) > 0.8 * double(rc.periodBits)) << i;
    EXPECT_EQ(rc.rcQuant, requested ? std::min(coded.rcQuant + 1, 22) : coded.rcQuant) << i;
  }
  int skipped = 0;
  for (const RateCall& k : rate_.calls) skipped += k.type == kVopNotCoded;
  EXPECT_GT(skipped, 30);
  EXPECT_EQ(c_->rateControl.rcQuant, 22);
}

// The one-pass state is set by the first VOP coded in mode 1, however many
// calls came before it (without a picture, or in another mode); periods
// count from it, as from frame 0 in a stream that starts in mode 1, and the
// first period starts with it, its bucket at half a period like every later
// one.
TEST_F(RateTest, OnePassStateStartsAtItsFirstUse) {
  const struct {
    const char* name;
    int32_t emptyCalls;   // calls without a picture first
    int32_t fixedFrames;  // then pictures in mode 0
  } kCases[] = {{"from the first call", 0, 0}, {"after calls without a picture", 3, 0},
                {"switched on in a running stream", 0, 7}, {"both", 2, 5}};
  for (const auto& tc : kCases) {
    OpenMode(32, 32, tc.fixedFrames > 0 ? kRcFixedQuant : kRcOnePass, 500);
    rate_.bytes = [](VopType, int32_t) { return 500u; };  // exactly the budget
    NoPicture();
    for (int i = 0; i < tc.emptyCalls; ++i) ASSERT_EQ(Encode(), kCoreOK);
    Picture();
    for (int i = 0; i < tc.fixedFrames; ++i) ASSERT_EQ(Encode(), kCoreOK);
    if (tc.fixedFrames > 0) {
      Prefs p;
      ASSERT_EQ(Prefs_Params_Get(&p, c_), 0);
      p.rateControlMode = kRcOnePass;
      ASSERT_EQ(Prefs_Params_Set(&p, c_), 0);
    }
    const int32_t first = c_->frameNumber;
    EXPECT_EQ(c_->rateControl.onePassReady, 0) << tc.name;
    for (int i = 0; i <= 300; ++i) ASSERT_EQ(Encode(), kCoreOK) << tc.name;
    const RateControlState& rc = c_->rateControl;
    EXPECT_EQ(rc.onePassOrigin, first) << tc.name;
    EXPECT_EQ(rc.periodFrames, 300) << tc.name;
    EXPECT_EQ(rc.periodBits, 300 * 4000) << tc.name;
    const RateCall& start = rate_.calls[rate_.calls.size() - 301];
    EXPECT_EQ(start.frameNumber, first) << tc.name;
    EXPECT_EQ(start.periodBits, 300 * 4000) << tc.name;  // the first period starts with it
    EXPECT_EQ(start.bucket, 300 * 4000 / 2) << tc.name;
    EXPECT_EQ(start.periodLeft, 300) << tc.name;
    const RateCall& next = rate_.calls.back();
    EXPECT_EQ(next.frameNumber, first + 300) << tc.name;
    EXPECT_EQ(next.periodLeft, 300) << tc.name;  // a new period
    EXPECT_EQ(next.bucket, 300 * 4000 / 2) << tc.name;
    Close();
  }
}

// Budgets from nothing to the largest a caller can set, and a single
// quantiser, run without overflow (the sanitizer builds check that), keep
// every quantiser within minQP..maxQP and carry a period's bits in 64 bits.
TEST_F(RateTest, ExtremeBudgets) {
  for (int32_t mode : {kRcOnePass, kRcShortPeriod}) {
    for (int32_t budget : {0, 1, 3, INT32_MAX / 8, INT32_MAX, -1}) {
      for (const auto& [minQP, maxQP] : {std::pair{2, 22}, std::pair{9, 9}, std::pair{31, 31}, std::pair{1, 31}}) {
        const std::string name = "mode " + std::to_string(mode) + " budget " + std::to_string(budget) + " qp " +
                                 std::to_string(minQP) + ".." + std::to_string(maxQP);
        OpenMode(32, 32, mode, budget, kOptionBVops, [&](Prefs* p) {
          p->minQP = minQP;
          p->maxQP = maxQP;
        });
        Picture();
        script_.proposal = kVopB;
        for (int i = 0; i < 40; ++i) ASSERT_EQ(Encode(), kCoreOK) << name;
        for (const RateCall& k : rate_.calls) {
          if (k.type == kVopNotCoded) continue;
          EXPECT_GE(k.quantAfter, minQP) << name;
          EXPECT_LE(k.quantAfter, maxQP) << name;
        }
        const RateControlState& rc = c_->rateControl;
        const int64_t perFrame = int64_t(std::max(budget, 0)) * 8;
        EXPECT_EQ(rc.bitsPerFrame, perFrame) << name;
        EXPECT_EQ(rc.periodBits, rc.periodFrames * perFrame) << name;
        EXPECT_GE(rc.rcQuant, minQP) << name;
        EXPECT_LE(rc.rcQuant, maxQP) << name;
        Close();
      }
    }
  }
}

// A VOP that does not fit is undone with the rate-control state it changed,
// so that coding it again chooses the same quantiser.
TEST_F(RateTest, UndoneVopLeavesRateControlAsItWas) {
  for (int32_t mode : {kRcOnePass, kRcShortPeriod}) {
    OpenMode(32, 32, mode, 300);
    Picture();
    for (int i = 0; i < 12; ++i) ASSERT_EQ(Encode(), kCoreOK);
    const PassSettingsUndo before = PassSettings_Save(c_);
    ASSERT_EQ(Call(2), kCoreCodingError);
    EXPECT_TRUE(PassSettings_Save(c_) == before) << mode;
    // The picture the call took keeps a skip request it was given.
    EXPECT_NE(c_->vop->vopType, kVopNotCoded);
    const RateCall failed = rate_.calls.back();
    ASSERT_EQ(Encode(), kCoreOK);
    const RateCall again = rate_.calls.back();
    EXPECT_EQ(again.frameNumber, failed.frameNumber);
    EXPECT_EQ(again.type, failed.type);
    EXPECT_EQ(again.quantAfter, failed.quantAfter);
    EXPECT_EQ(again.targetBits, failed.targetBits);
    EXPECT_EQ(again.bucket, failed.bucket);
    Close();
  }
}

}  // namespace
