/*
 * Weighs the decode time against the slack, so that the level rises while frames decode in good
 * time and falls when they do not. Pacing_BlitStarted and then Pacing_BlitFinished turn clock
 * times into the slack; Pacing_DecodeSample leaves a time that the next Pacing_ChooseLevel
 * averages in. Pacing_Reset must come first, since each average builds on its old value.
 */
#include "QuickTime/codec/decode_pacing.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr double kIntervalFloor = 10.0, kSlackFloor = 10.0, kDecodeFloor = 10.0, kDurationFloor = 2.0;
constexpr double kStartAverage = 20.0;
constexpr int32_t kStartLevel = 4, kMinLevel = 0, kMaxLevel = 5;
constexpr int32_t kHitDecay = 100, kMajoritySum = 50, kMajority = 5, kCatchUpHits = 5;
// The first decodes of a stream run unfiltered; a few later the level
// jumps once to 4, and moves by majorities from there.
constexpr int32_t kStartUpDecodes = 3, kJumpDecodes = 6, kJumpLevel = 4;

void Store(double& field, double v) { std::atomic_ref<double>(field).store(v, std::memory_order_relaxed); }

double Floored(double a, double floor) { return a < floor ? floor : a; }  // NaN stays

}  // namespace

double Pacing_Load(const double& field) {
  return std::atomic_ref<double>(const_cast<double&>(field)).load(std::memory_order_relaxed);
}

// The floor lifts the old average, not the result, and a spike can at most double it: from 20, a
// sample of 50 gives 35 and one of 70 gives 40.
double Pacing_Average(double a, double s, double floor) {
  const double f = Floored(a, floor);
  return s > 3 * f ? 2 * f : (f + s) / 2;
}

// A fast decode cannot lower the estimate here: from 20, a sample of 10 gives 22, not 15.
double Pacing_CatchUpAverage(double a, double s) {
  const double f = Floored(a, kDecodeFloor);
  return s > 3 * f ? 2 * f : std::max((f + s) / 2, 1.1 * f);
}

void Pacing_Reset(PacingState* p, double now) {
  Store(p->lastBlitTime, now);
  Store(p->avgBlitInterval, kStartAverage);
  Store(p->avgBlitDuration, kStartAverage);
  Store(p->avgSlack, kStartAverage);
  p->lastDecodeTime = kStartAverage;
  p->avgDecodeTime = kStartAverage;
  p->deblockLevel = kStartLevel;
  p->minLevel = kMinLevel;
  p->maxLevel = kMaxLevel;
  p->lowLevel = 0;
  p->highLevel = 1;
  p->lowHits = 0;
  p->highHits = 0;
  p->firstJumpPending = 1;
  p->prevCatchUp = 0;
}

void Pacing_BlitStarted(PacingState* p, double t1) {
  const double sample = t1 - Pacing_Load(p->lastBlitTime);
  Store(p->lastBlitTime, t1);
  Store(p->avgBlitInterval, Pacing_Average(Pacing_Load(p->avgBlitInterval), sample, kIntervalFloor));
}

void Pacing_BlitFinished(PacingState* p, double t1, double now, int32_t processorCount) {
  // With a second processor the blit does not take from the decode's time.
  const double duration = processorCount <= 1
                              ? Pacing_Average(Pacing_Load(p->avgBlitDuration), (now - t1) + 1.0, kDurationFloor)
                              : kDurationFloor;
  Store(p->avgBlitDuration, duration);
  // Needs the interval already updated by Pacing_BlitStarted: 33 between blits less a duration of
  // 5 is a slack sample of 28.
  const double slack = Pacing_Load(p->avgBlitInterval) - duration;
  Store(p->avgSlack, Pacing_Average(Pacing_Load(p->avgSlack), slack, kSlackFloor));
}

int32_t Pacing_ChooseLevel(PacingState* p, int32_t w, bool catchUp) {
  const double d = catchUp ? Pacing_CatchUpAverage(p->avgDecodeTime, p->lastDecodeTime)
                           : Pacing_Average(p->avgDecodeTime, p->lastDecodeTime, kDecodeFloor);
  p->avgDecodeTime = d;

  if (p->lowHits > kHitDecay || p->highHits > kHitDecay) {
    p->lowHits /= 3;
    p->highHits /= 3;
  }

  const double slack = Pacing_Load(p->avgSlack);
  int32_t v = p->deblockLevel;
  // Between the two thresholds the level stays as it was: with d at 20, a slack above 23 takes
  // highLevel and one below about 20.4 takes lowLevel.
  if (slack > 1.15 * d) v = p->highLevel;
  if (d > 0.98 * slack) v = p->lowLevel;
  if (v == p->highLevel) p->highHits += 1;
  if (v == p->lowLevel) p->lowHits += 1;

  if (w <= kStartUpDecodes) {
    p->lowLevel = std::max(p->lowLevel - 1, p->minLevel);
    p->highLevel = p->lowLevel + 1;
    p->lowHits = p->highHits = 0;
    v = 0;
  } else if (w > kJumpDecodes && p->firstJumpPending) {
    p->firstJumpPending = 0;
    // lowLevel is not moved, so after a normal start the pair is 0 and 4 until a majority makes
    // the two adjacent again.
    p->highLevel = kJumpLevel;
    v = kJumpLevel;
  } else if (p->lowHits + p->highHits > kMajoritySum) {
    // 43 high hits against 8 low ones pass (51 in all, 43 above 40); 42 against 9 do not, and the
    // counting goes on.
    if (p->highHits > kMajority * p->lowHits) {
      p->highLevel = std::min(p->highLevel + 1, p->maxLevel);
      p->lowLevel = p->highLevel - 1;
      p->lowHits = p->highHits = 0;
    } else if (p->lowHits > kMajority * p->highHits) {
      p->lowLevel = std::max(p->lowLevel - 1, p->minLevel);
      p->highLevel = p->lowLevel + 1;
      p->lowHits = p->highHits = 0;
    }
  }

  p->deblockLevel = std::clamp(v, p->minLevel, p->maxLevel);

  int32_t level = p->deblockLevel;
  // Only the returned level drops, from the second catch-up frame in a row; deblockLevel keeps the
  // choice for later frames. The shifted hits favour a move down at a later majority.
  if (catchUp) {
    if (p->prevCatchUp) level = p->minLevel;
    p->prevCatchUp = 1;
    p->lowHits += kCatchUpHits;
    p->highHits = std::max(p->highHits - kCatchUpHits, 0);
  } else {
    p->prevCatchUp = 0;
  }
  return level;
}

void Pacing_DecodeSample(PacingState* p, double t0, double now) { p->lastDecodeTime = now - t0; }

void Pacing_Flush(PacingState* p) {
  if (p->deblockLevel > 3) p->firstJumpPending = 1;
}
