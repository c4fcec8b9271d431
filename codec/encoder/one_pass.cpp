// One-pass rate control (modes 1 and 4): a quantiser per VOP towards
// bytesPerFrame, from a rate model (bits x quantiser / motion cost) with a
// hysteresis on the quantiser, and a bucket of the bits spent over a period
// of 300 (mode 1) or 5 (mode 4) VOPs. Mode 4 skips the next picture when the
// bucket runs over.
//
// Budgets are 64-bit and the model's arithmetic is in double: a period of a
// per-frame budget near 900 KB already passes 2^31 bits.
#include <algorithm>
#include <cmath>

#include "core/context.h"
#include "core/hooks.h"
#include "core/vop.h"
#include "encoder/adaptive_quant.h"
#include "encoder/macroblock_records.h"
#include "encoder/macroblock_stats.h"
#include "encoder/pass_settings.h"
#include "encoder/rate_control_internal.h"

namespace {

constexpr int32_t kLongPeriod = 300;   // mode 1
constexpr int32_t kShortPeriod = 5;    // mode 4
constexpr int32_t kStartQuant = 5;
constexpr int64_t kStartTarget = 10000;
constexpr int64_t kIntraMacroblockCost = 32512;

// Doubles outside this range are not converted; no budget comes near it.
constexpr double kBitsLimit = 4.0e18;

int64_t ToBits(double bits) {
  if (!(bits > -kBitsLimit)) return int64_t(-kBitsLimit);
  if (bits > kBitsLimit) return int64_t(kBitsLimit);
  return int64_t(bits);
}

int64_t BitsPerFrame(const ZunikParams* c) { return int64_t(std::max(c->prefs.bytesPerFrame, 0)) * 8; }

// The one-pass state, set the first time mode 1 or 4 runs. Its periods count
// frame numbers from here, as a stream that starts in this mode counts them
// from 0. The first period starts here like every later one, its bucket at
// half a period: a bucket started at 0 reads as half a period unspent, which
// the first period would spend on top of its budget.
void StartOnePass(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  rc->onePassReady = 1;
  rc->onePassOrigin = c->frameNumber;
  rc->periodFrames = rc->rcMode == kRcShortPeriod ? kShortPeriod : kLongPeriod;
  rc->periodLeft = rc->periodFrames;
  rc->bitsPerFrame = BitsPerFrame(c);
  rc->periodBits = rc->periodFrames * rc->bitsPerFrame;
  rc->bucket = rc->periodBits / 2;
  rc->quantVotes = 0;
  rc->rcQuant = kStartQuant;
  rc->lastQuant = kStartQuant;
  rc->modelX1 = 1.0;
  rc->prevModelX1 = 1.0;
  rc->modelX2 = 0.0;
  rc->targetBits = kStartTarget;
  rc->vopBits = 0;
  rc->lastVopBits = 0;
  rc->mbOverheadBits = 0;
  rc->lastOverheadBits = 0;
  rc->intraCost = int64_t(c->vop->mbCount) * kIntraMacroblockCost;
  rc->frameCost = rc->intraCost;
}

bool AtPeriodStart(const ZunikParams* c) {
  const RateControlState* rc = &c->rateControl;
  if (rc->periodFrames <= 0) return false;
  return (int64_t(c->frameNumber) - rc->onePassOrigin) % rc->periodFrames == 0;
}

// The bit target of a P-VOP from the last VOP's size and the bucket: the
// spending of the period so far scales it by a whole factor, then it is held
// between a tenth and nine tenths of the period.
int64_t PeriodTarget(const RateControlState* rc) {
  const double perFrame = double(rc->bitsPerFrame);
  const double period = double(rc->periodBits);
  const double bucket = double(rc->bucket);
  double target = std::max(perFrame, std::trunc(0.95 * perFrame + 0.05 * double(rc->lastVopBits)));
  const int64_t below = rc->bucket + rc->periodBits;
  if (below != 0) target *= double((2 * rc->periodBits - rc->bucket) / below);
  if (bucket + target > 0.9 * period)
    target = std::trunc(std::max(perFrame, 0.9 * period - bucket));
  else if (target + bucket - perFrame < 0.1 * period)
    target = std::trunc(0.1 * period + perFrame - bucket);
  return ToBits(target);
}

// The model's quantiser for target bits, in lowest..highest. The cost is
// spread over the bits left after the macroblock headers; with none left the
// coarsest quantiser is the only answer.
int32_t ModelQuant(const RateControlState* rc, int64_t target, int32_t lowest, int32_t highest) {
  const double divisor = double(target - rc->mbOverheadBits);
  if (!(divisor >= 1.0)) return highest;
  const double q = double(rc->frameCost) * rc->modelX1 / divisor;
  if (!(q < double(highest))) return highest;  // NaN too
  if (q <= double(lowest)) return lowest;
  return int32_t(q);
}

// Mode 1 moves the quantiser by 1, and only after more than L votes for the
// move; a vote the other way moves the count back.
int32_t OnePassHysteresis(ZunikParams* c, int32_t q) {
  RateControlState* rc = &c->rateControl;
  const int32_t last = rc->lastQuant;
  const int32_t limit = c->maxBRun != 0 ? last / c->maxBRun : last;
  if (q > last) {
    rc->quantVotes += 1;
    if (rc->quantVotes > limit) {
      rc->quantVotes = 0;
      return last + 1;
    }
    return last;
  }
  if (q < last) {
    rc->quantVotes -= 1;
    if (rc->quantVotes < -limit) {
      rc->quantVotes = 0;
      return last - 1;
    }
    return last;
  }
  return q;
}

// Mode 4 follows the model at once, by 1 per VOP, except from the finest
// quantiser, where it follows it all the way.
int32_t ShortPeriodHysteresis(RateControlState* rc, int32_t q, int32_t lowest) {
  const int32_t last = rc->lastQuant;
  if (last == lowest) return q;
  if (q > last) {
    rc->quantVotes += 4;
    if (rc->quantVotes > 1) {
      rc->quantVotes = 0;
      return last + 1;
    }
    return last;
  }
  if (q < last) {
    rc->quantVotes -= 2;
    if (rc->quantVotes < -1) {
      rc->quantVotes = 0;
      return last - 1;
    }
    return last;
  }
  return q;
}

// The macroblocks take the VOP's new quantiser: through the adaptive
// quantiser again when it is on (not for B-VOPs, whose macroblocks keep one
// quantiser), else all alike.
void FollowQuantiser(ZunikParams* c, int32_t q) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  auto* records = reinterpret_cast<MacroBlockRecord*>(rc->mbModes.view);
  if ((rc->rcFlags & kOptionAdaptiveQuant) && v->vopType != kVopB && rc->currentNode) {
    const int32_t lowest = q != 0 ? q : 1;
    AdaptiveQuantizeH263FullFrame_G2(&v->quant, lowest, std::min(2 * q, 31),
                                     reinterpret_cast<const MacroBlockStats*>(rc->currentNode->mbStats), records,
                                     v->mbCount, v->alignedWidth, v->alignedHeight, rc);
    return;
  }
  for (uint32_t i = 0; i < v->mbCount; ++i) records[i].quant = uint8_t(q);
}

}  // namespace

void OnePass_Initialize(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  if (!rc->onePassReady) StartOnePass(c);
  if (v->vopType == kVopNotCoded) return;  // a skip: no quantiser, no f_code
  if (v->vopType == kVopB) {
    v->quant = uint8_t(RateControl_BQuant(rc->rcQuant));
    return;
  }
  rc->bitsPerFrame = BitsPerFrame(c);
  CallCoreCleanup();
  if (AtPeriodStart(c)) {
    // A period ends only here, so it may run longer than periodFrames.
    if (rc->periodLeft < 1) {
      rc->periodBits = rc->periodFrames * rc->bitsPerFrame;
      rc->periodLeft = rc->periodFrames;
      rc->bucket = rc->periodBits / 2;
    }
  } else {
    rc->targetBits = PeriodTarget(rc);
  }
  v->quant = uint8_t(rc->rcQuant);
  SetAutoFCode(c);
}

void OnePass_Update(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  if (!rc->onePassReady) return;
  int32_t lowest, highest;
  RateControl_QuantRange(c, &lowest, &highest);
  const bool shortPeriod = rc->rcMode == kRcShortPeriod;
  const int32_t last = rc->lastQuant;
  int32_t q;
  if (v->vopType == kVopI) {
    q = shortPeriod ? last + (last >> 3) + 1 : last - (last >> 3) - 1;
  } else if (v->vopType == kVopB && !shortPeriod) {
    q = last + (last >> 1) + 1;
  } else {
    rc->targetBits = std::max(rc->targetBits, rc->bitsPerFrame / 3 + rc->lastOverheadBits);
    q = ModelQuant(rc, rc->targetBits, lowest, highest);
    q = shortPeriod ? ShortPeriodHysteresis(rc, q, lowest) : OnePassHysteresis(c, q);
  }
  q = std::clamp(q, lowest, highest);
  rc->rcQuant = q;
  if (q != v->quant) {
    v->quant = uint8_t(q);
    FollowQuantiser(c, q);
  }
}

void OnePass_Finalize(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  if (v->vopType == kVopNotCoded) v->vopType = kVopP;
  if (!rc->onePassReady) return;
  CallCoreCleanup();
  const bool shortPeriod = rc->rcMode == kRcShortPeriod;
  const int64_t bits = int64_t(c->dataUsed) * 8;
  const int64_t perFrame = rc->bitsPerFrame;
  rc->vopBits = bits;
  if (AtPeriodStart(c)) rc->periodBits = rc->periodFrames * perFrame;
  rc->lastVopBits = bits;
  rc->lastOverheadBits = rc->mbOverheadBits;
  rc->bucket += bits - perFrame;
  if (shortPeriod) rc->bucket = std::max(rc->bucket, -3 * rc->periodFrames * perFrame);
  if (v->vopType != kVopI && v->vopType != kVopB) {
    rc->lastQuant = rc->rcQuant;
    if (rc->frameCost != 0) {
      const double sample = double(bits - rc->mbOverheadBits) * rc->rcQuant / double(rc->frameCost);
      const double model = rc->modelX1;
      rc->modelX1 = 0.5 * rc->prevModelX1 + 0.5 * sample;
      rc->prevModelX1 = model;
    }
  }
  rc->periodLeft -= 1;
  const bool over = double(rc->bucket) > 0.8 * double(rc->periodBits);
  if (!shortPeriod) {
    // The overspend is charged as one frame more of a shorter period.
    if (over) {
      rc->periodLeft -= 1;
      if (rc->periodLeft <= 0) {
        rc->periodLeft = rc->periodFrames;
        rc->bucket = rc->periodBits / 2;
      }
      rc->bucket -= perFrame;
    }
    return;
  }
  if (over) {
    rc->periodLeft -= 1;
    if (rc->periodLeft <= 0) rc->periodLeft = rc->periodFrames;
    int32_t lowest, highest;
    RateControl_QuantRange(c, &lowest, &highest);
    rc->rcQuant = std::min(rc->rcQuant + 1, highest);
    v->vopType = kVopNotCoded;  // the next picture is skipped
  } else if (rc->bucket < -(perFrame >> 1) * rc->periodFrames) {
    rc->bucket += perFrame;
  }
}
