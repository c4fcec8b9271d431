// Decode pacing: the deblocking level of each frame, chosen from the time
// left between two blits (the slack) and the time decoding takes. Pure
// functions of a state and clock times (milliseconds), so that the host's
// clock and the time-base thread stay outside.
//
// The blit timing runs on the time-base thread while BandDecompress reads the
// slack: lastBlitTime and the three blit averages are read and written
// through relaxed atomics, each written whole; the rest of the state belongs
// to the selectors' thread.
#pragma once

#include <cstdint>

struct PacingState {
  double lastBlitTime;
  double avgBlitInterval;
  double avgBlitDuration;
  double avgSlack;
  double lastDecodeTime;
  double avgDecodeTime;
  int32_t deblockLevel;
  int32_t minLevel;
  int32_t maxLevel;
  int32_t lowLevel;
  int32_t highLevel;
  int32_t lowHits;
  int32_t highHits;
  uint8_t firstJumpPending;
  uint8_t prevCatchUp;
};

// The running average of a and a new sample s: a raised to the floor (a NaN
// stays), then twice that when s is above three times it, else the mean.
double Pacing_Average(double a, double s, double floor);
// The decode estimate of a catch-up frame: as Pacing_Average with the floor
// 10, but the mean is at least 1.1 times the average.
double Pacing_CatchUpAverage(double a, double s);

// Every field to its start value; lastBlitTime to now.
void Pacing_Reset(PacingState* state, double now);
// The blit interval, at the start of a blit at t1.
void Pacing_BlitStarted(PacingState* state, double t1);
// The blit duration and the slack, once the blit begun at t1 is done at now.
void Pacing_BlitFinished(PacingState* state, double t1, double now, int32_t processorCount);
// The level of the frame about to be decoded (0 to 5; the decoder is given
// at most 4), from the decode count w left by the previous decode and the
// frame's catch-up condition.
int32_t Pacing_ChooseLevel(PacingState* state, int32_t decodeCount, bool catchUp);
// The decode time of a decode begun at t0, done at now.
void Pacing_DecodeSample(PacingState* state, double t0, double now);
// A flush: the jump to level 4 is due again when the level is above 3.
void Pacing_Flush(PacingState* state);
// The blit average of a field, read as the time-base thread writes it.
double Pacing_Load(const double& field);
