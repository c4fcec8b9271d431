// Decode pacing as pure functions of a state and clock times.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "QuickTime/codec/decode_pacing.h"

namespace {

PacingState Fresh() {
  PacingState s;
  Pacing_Reset(&s, 1000.0);
  return s;
}

TEST(Pacing, RunningAverages) {
  const struct {
    double a, s, floor, out;
    bool catchUp;
  } cases[] = {
      {20, 70, 10, 40, false}, {20, 30, 10, 25, false}, {5, 31, 10, 20, false}, {5, 12, 10, 11, false},
      {1.5, 7, 2, 4, false},   {20, 60, 10, 40, false},  // 60 is not above 3 x 20
      {20, 30, 10, 25, true},  {20, 20, 10, 22, true},  {20, 61, 10, 40, true},  {5, 5, 10, 11, true},
  };
  for (const auto& c : cases) {
    const double got = c.catchUp ? Pacing_CatchUpAverage(c.a, c.s) : Pacing_Average(c.a, c.s, c.floor);
    EXPECT_DOUBLE_EQ(got, c.out) << c.a << " " << c.s << (c.catchUp ? " catch-up" : "");
  }
  EXPECT_TRUE(std::isnan(Pacing_Average(NAN, 5, 10))) << "a NaN is not replaced by the floor";
}

TEST(Pacing, ResetAndBlitTiming) {
  PacingState s = Fresh();
  EXPECT_EQ(s.lastBlitTime, 1000.0);
  for (double v : {s.avgBlitInterval, s.avgBlitDuration, s.avgSlack, s.lastDecodeTime, s.avgDecodeTime})
    EXPECT_EQ(v, 20.0);
  EXPECT_EQ(s.deblockLevel, 4);
  EXPECT_EQ(s.lowLevel, 0);
  EXPECT_EQ(s.highLevel, 1);
  EXPECT_EQ(s.maxLevel, 5);
  EXPECT_EQ(s.firstJumpPending, 1);

  Pacing_BlitStarted(&s, 1040.0);  // a 40 ms interval
  EXPECT_EQ(s.lastBlitTime, 1040.0);
  EXPECT_EQ(s.avgBlitInterval, 30.0);
  s.avgBlitDuration = 1.5;
  Pacing_BlitFinished(&s, 1040.0, 1046.0, 1);  // sample 7 against the floor 2
  EXPECT_EQ(s.avgBlitDuration, 4.0);
  EXPECT_EQ(s.avgSlack, 23.0);  // (20 + 26) / 2
  Pacing_BlitFinished(&s, 1040.0, 1046.0, 2);
  EXPECT_EQ(s.avgBlitDuration, 2.0) << "two processors: the blit takes no decode time";
}

// A state at the given averages, candidates and hits, away from the decode
// count rules (w = 5).
struct Choice {
  double slack, decode;
  int32_t level, low, high, lowHits, highHits;
  bool catchUp;
  int32_t decodeAt, levelAfter, lowAfter, highAfter, lowHitsAfter, highHitsAfter;
};

TEST(Pacing, LevelChoice) {
  const Choice cases[] = {
      // Candidates: slack 30 > 28.75 and 25 is not above 29.4: high.
      {30, 25, 2, 1, 3, 0, 0, false, 3, 3, 1, 3, 0, 1},
      {25, 25, 2, 1, 3, 0, 0, false, 1, 1, 1, 3, 1, 0},  // 25 > 24.5: low
      {27, 25, 2, 1, 3, 0, 0, false, 2, 2, 1, 3, 0, 0},  // neither: the level stays
      {27, 25, 1, 1, 1, 0, 0, false, 1, 1, 1, 1, 1, 1},  // equal candidates: both hit
      // Decay above 100, then no hit.
      {27, 25, 2, 1, 3, 101, 40, false, 2, 2, 1, 3, 33, 13},
      // Majorities over more than 50 hits move the pair one step.
      {27, 25, 2, 1, 3, 8, 43, false, 2, 2, 3, 4, 0, 0},
      {27, 25, 2, 1, 3, 9, 42, false, 2, 2, 1, 3, 9, 42},
      {27, 25, 2, 1, 3, 8, 42, false, 2, 2, 1, 3, 8, 42},  // a sum of 50 never moves
      {27, 25, 2, 0, 4, 51, 0, false, 2, 2, 0, 1, 0, 0},
      {27, 25, 2, 4, 5, 0, 60, false, 2, 2, 4, 5, 0, 0},  // the high end is 5
      // A catch-up frame: its estimate is at least 1.1 x the average (27.5,
      // above 0.98 x 27), and the hits move towards the low candidate.
      {27, 25, 2, 1, 3, 0, 3, true, 1, 1, 1, 3, 6, 0},
  };
  for (const Choice& c : cases) {
    PacingState s = Fresh();
    s.avgSlack = c.slack;
    s.avgDecodeTime = s.lastDecodeTime = c.decode;
    s.deblockLevel = c.level, s.lowLevel = c.low, s.highLevel = c.high;
    s.lowHits = c.lowHits, s.highHits = c.highHits;
    s.firstJumpPending = 0;
    const int32_t at = Pacing_ChooseLevel(&s, 5, c.catchUp);
    SCOPED_TRACE(testing::Message() << "slack " << c.slack << " hits " << c.lowHits << "/" << c.highHits);
    EXPECT_EQ(at, c.decodeAt);
    EXPECT_EQ(s.deblockLevel, c.levelAfter);
    EXPECT_EQ(s.lowLevel, c.lowAfter);
    EXPECT_EQ(s.highLevel, c.highAfter);
    EXPECT_EQ(s.lowHits, c.lowHitsAfter);
    EXPECT_EQ(s.highHits, c.highHitsAfter);
  }
}

TEST(Pacing, StartUpJumpAndCatchUpRuns) {
  // Decode counts 0 to 3 decode at 0, the eighth call (w = 7) jumps to 4.
  PacingState s = Fresh();
  std::vector<int32_t> levels;
  for (int32_t w = 0; w < 9; ++w) levels.push_back(Pacing_ChooseLevel(&s, w, false));
  EXPECT_EQ(levels, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 4, 0}));
  EXPECT_EQ(s.highLevel, 4);
  EXPECT_EQ(s.lowLevel, 0) << "the pair stays wide";

  // The jump is taken on the first call after a reset once w is past 6,
  // unless a catch-up frame follows another; a flush at 4 or 5 makes it
  // due again, at 3 not.
  s = Fresh();
  s.avgSlack = 100;
  s.prevCatchUp = 1;
  EXPECT_EQ(Pacing_ChooseLevel(&s, 40, true), 0);
  EXPECT_EQ(s.deblockLevel, 4) << "the chosen level stays";
  EXPECT_EQ(Pacing_ChooseLevel(&s, 41, true), 0) << "a third catch-up frame too";
  EXPECT_EQ(Pacing_ChooseLevel(&s, 42, false), 4);
  EXPECT_EQ(s.prevCatchUp, 0);
  for (int32_t level : {3, 4, 5}) {
    s.firstJumpPending = 0;
    s.deblockLevel = level;
    Pacing_Flush(&s);
    EXPECT_EQ(s.firstJumpPending, level > 3 ? 1 : 0) << level;
  }
  s.deblockLevel = 5;
  s.firstJumpPending = 0;
  s.lowLevel = 4, s.highLevel = 5;
  s.avgSlack = 100;
  EXPECT_EQ(Pacing_ChooseLevel(&s, 50, false), 5) << "the component passes it on as 4";
}

}  // namespace
