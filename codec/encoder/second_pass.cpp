// The second pass reads the first pass's log once, before its first picture
// is taken, and keeps it as entries in coding order: the VOP coded n-th uses
// entry n (passFrame), so the second pass must see the pictures and VOP types
// the first pass saw. An entry of another type than its VOP (a key frame
// forced in one pass only, other options) describes some other picture, and
// is not used to choose a quantiser or to learn the size curve.
#include "encoder/second_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/context.h"
#include "core/memory.h"
#include "core/vop.h"
#include "encoder/macroblock_records.h"
#include "encoder/pass_settings.h"
#include "encoder/rate_control_internal.h"

extern "C" const double original_qp_reduction_table[32] = {
    0.0,     4.0,     1.0,     0.59899, 0.46782, 0.37823, 0.30336, 0.26446, 0.22738, 0.19971, 0.17969,
    0.16794, 0.15556, 0.14716, 0.13881, 0.13298, 0.12856, 0.12452, 0.1182,  0.11473, 0.11085, 0.10847,
    0.10683, 0.0,     0.0,     0.0,     0.0,     0.0,     0.0,     0.0,     0.0,     0.0};

namespace {

constexpr int32_t kLookAhead = 1000;  // VOPs
// Logs longer than these leave their last VOPs to the mean quantiser.
constexpr uint32_t kLongLog = 600, kLongLogEnd = 300;
constexpr uint32_t kShortLog = 30, kShortLogEnd = 20;
constexpr int32_t kFinestQuant = 2, kCoarsestQuant = 22, kNoEstimateQuant = 23;
// The texture factor when the budget does not even cover the shrunk
// non-texture bytes.
constexpr double kStarvedTexture = 0.000005;

// A byte count as an entry holds it: truncated, held within 0..2^32 - 1
// (a budget far above the first pass can ask for more).
uint32_t ToBytes(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return UINT32_MAX;
  return uint32_t(x);
}

uint32_t TextureTarget(const PassLogEntry& e, double k) {
  return ToBytes(k * double(e.firstPassTextureBytes) + double(e.firstPassBytes - e.firstPassTextureBytes));
}

// The factor on the texture bytes that spends the budget T of a stream of F
// bytes, X of them texture.
double WholeStreamFactor(double F, double X, double T) {
  const double N = F - X;
  if (N < T) return T < F ? (T - N) / X : 1.0;  // T < F leaves X > 0 here
  // Below the non-texture bytes: those are assumed to shrink with the
  // quantiser, the more the closer the budget comes to them.
  double m = std::trunc(0.51 * N);
  if (m >= T) return kStarvedTexture;
  if (T <= 0.65 * N) {
    if (0.57 * N < T) m = std::trunc(0.57 * N);
  } else {
    m = T <= 0.81 * N ? std::trunc(0.65 * N) : std::trunc(0.81 * N);
  }
  return X > 0.0 ? (T - m) / X : 1.0;
}

// I-VOPs get a fifth more, VOPs of more than the mean motion more in
// proportion; the low-motion P- and B-VOPs give it back in proportion to
// their targets. With no such VOP to give it back, the motion increases are
// not made.
void AdjustForIntraAndMotion(PassLogEntry* entries, uint32_t count, double meanFcode) {
  uint64_t lowMotion = 0;
  for (uint32_t i = 1; i < count; ++i)
    if (entries[i].vopType != uint32_t(kVopI) && double(entries[i].fcode) <= meanFcode)
      lowMotion += entries[i].target;
  uint64_t increases = 0;
  for (uint32_t i = 1; i < count; ++i) {
    PassLogEntry& e = entries[i];
    uint64_t more = 0;
    if (e.vopType == uint32_t(kVopI))
      more = uint64_t(e.target) * 20 / 100;
    else if (lowMotion != 0 && double(e.fcode) > meanFcode)
      more = ToBytes(double(e.target) * (double(e.fcode) - meanFcode) / 15.0);
    more = std::min<uint64_t>(more, UINT32_MAX - e.target);
    e.target += uint32_t(more);
    increases += more;
  }
  if (lowMotion == 0) return;
  const double share = double(increases) / double(lowMotion);
  for (uint32_t i = 1; i < count; ++i) {
    PassLogEntry& e = entries[i];
    // Increases beyond the low-motion targets leave those at 0.
    if (e.vopType != uint32_t(kVopI) && double(e.fcode) <= meanFcode)
      e.target = ToBytes(double(e.target) - share * double(e.target));
  }
}

// The quantiser of the VOPs after the usable entries: one above the mean of
// those coded (the last one when none was).
int32_t PastEndQuant(SecondPassState* s) {
  if (s->pastEndQP == 0) {
    const uint64_t q = s->qpCount != 0 ? s->qpSum / s->qpCount + 1 : s->lastQP;
    s->pastEndQP = uint32_t(std::min<uint64_t>(q, kCoarsestQuant));
  }
  return int32_t(s->pastEndQP);
}

}  // namespace

void GenerateCurveConstantQuality(const SecondPassState& state, PassLogEntry* entries, uint32_t count,
                                  uint64_t totalBytes, uint64_t* totalTarget, double meanFcode) {
  if (count == 0) return;
  const double F = double(totalBytes), X = double(state.totalTextureBytes), T = double(*totalTarget);
  const uint32_t tail = state.tailFrames;
  entries[0].target = entries[0].firstPassBytes;
  uint64_t sum = 0;
  if (tail == 0 || count <= tail) {
    const double k = WholeStreamFactor(F, X, T);
    for (uint32_t i = 1; i < count; ++i) {
      entries[i].target = TextureTarget(entries[i], k);
      sum += entries[i].target;
    }
    *totalTarget = sum;
    AdjustForIntraAndMotion(entries, count, meanFcode);
    return;
  }
  // The tail gets tailWeight of the budget its first-pass share gives it,
  // the head the rest.
  const double headBytes = double(state.headBytes), headTexture = double(state.headTextureBytes);
  const double head = std::trunc(T / F * headBytes);
  const double rest = T - head;
  const double tailBudget = std::trunc(state.tailWeight * rest);
  const double headBudget = head + rest - tailBudget;
  double k1 = 1.0;
  if (headBudget < headBytes && headTexture > 0.0) {
    const double k = (headBudget - (headBytes - headTexture)) / headTexture;
    k1 = k > 0.0 ? k : kStarvedTexture;
  }
  const double tailBytes = F - headBytes, tailTexture = X - headTexture;
  const double tailNonTexture = tailBytes - tailTexture;
  double k2 = 1.0;
  if (tailBudget < tailBytes && tailTexture > 0.0)
    k2 = tailBudget > tailNonTexture ? (tailBudget - tailNonTexture) / tailTexture : kStarvedTexture;
  const uint32_t tailStart = count - tail;
  for (uint32_t i = 1; i < count; ++i) {
    entries[i].target = TextureTarget(entries[i], i < tailStart ? k1 : k2);
    sum += entries[i].target;
  }
  *totalTarget = sum;
}

void SetScalingFactor(SecondPassState* s) {
  const uint64_t window = s->windowTarget != 0 ? s->windowTarget : s->totalTarget;
  double r;
  if (s->bytesWritten >= s->totalTarget) {
    r = 0.0;
  } else if (s->targetSoFar < s->totalTarget && window != s->targetSoFar) {
    r = double(int64_t(window - s->bytesWritten)) / double(int64_t(window - s->targetSoFar));
    if (r < 0.0) r = 0.0;
  } else {
    r = 1.0;
  }
  // The further the recent VOPs ran from their targets, the harder the
  // correction, except when it is small.
  const int64_t drift = s->windowSum < 0 ? -s->windowSum : s->windowSum;
  const bool near = r >= 0.95 && r <= 1.05;
  int power;
  if (drift <= 999999) power = 2;
  else if (drift <= 1599999) power = near ? 4 : 3;
  else power = near ? 5 : (r >= 0.91 && r <= 1.09) ? 4 : 3;
  double scale = r * r;
  for (int i = 2; i < power; ++i) scale *= r;
  s->scale = scale;
}

int32_t SetSecondPassQP(uint32_t firstPassBytes, uint32_t target, const double qpRatios[32]) {
  if (firstPassBytes <= target) return kFinestQuant;
  const double P = double(firstPassBytes), t = double(target);
  double previous = P;
  // The first quantiser whose estimate lies farther from the target than
  // its predecessor's.
  for (int32_t q = kFinestQuant + 1; q <= kCoarsestQuant; ++q) {
    const double estimate = std::trunc(P * qpRatios[q]);
    if (std::fabs(previous - t) < std::fabs(estimate - t)) return q;
    previous = estimate;
  }
  return kNoEstimateQuant;
}

void UpdateQPSizeRatios(double qpRatios[32], uint32_t bytes, uint32_t firstPassBytes,
                        uint32_t firstPassTextureBytes, int32_t q) {
  if (q == kFinestQuant || q < 0 || q > 31 || firstPassTextureBytes == 0 || firstPassBytes == 0) return;
  const double ratio = qpRatios[q];
  if (!(ratio > 0.0)) return;
  double g = (0.9 * ratio + 0.1 * double(bytes) / double(firstPassBytes)) / ratio;
  g = std::clamp(g, 0.9, 1.05);
  if (g * qpRatios[3] > 0.9) g = 0.9 / qpRatios[3];
  for (int32_t i = 3; i <= kCoarsestQuant; ++i) {
    const double scaled = g * qpRatios[i];
    if (scaled < qpRatios[i - 1] && scaled > g * qpRatios[i + 1]) qpRatios[i] = scaled;
  }
}

int32_t SetUpSecondPass(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  const Prefs& p = c->prefs;
  if (rc->rcFreeQP != 0 && rc->rcFreeQP != 1) return 1;
  if (!RateControl_LogPathUsable(c)) return 1;
  PassLogEntry* entries = nullptr;
  uint32_t n = 0;
  if (PassLog_ReadEntries(p.passLogPath, &entries, &n) != 0) return 1;

  SecondPassState s{};
  s.scale = 1.0;
  s.windowFrames = kLookAhead;
  s.lastQP = kFinestQuant;
  std::memcpy(s.qpRatios, original_qp_reduction_table, sizeof s.qpRatios);
  // A tail as long as the log leaves no head: no tail then.
  s.tailFrames = p.secondPassParam > 0 && uint32_t(p.secondPassParam) < n ? uint32_t(p.secondPassParam) : 0;
  s.tailWeight = p.secondPassWeight;
  s.totalTarget = uint64_t(n) * uint64_t(std::max(p.bytesPerFrame, 0));
  if (s.tailFrames != 0) s.usableEntries = n;
  else if (n > kLongLog) s.usableEntries = n - kLongLogEnd;
  else if (n > kShortLog) s.usableEntries = n - kShortLogEnd;
  else s.usableEntries = n;

  uint64_t totalBytes = 0, fcodeSum = 0;
  const uint32_t headEnd = n - s.tailFrames;
  for (uint32_t i = 0; i < n; ++i) {
    const PassLogEntry& e = entries[i];
    totalBytes += e.firstPassBytes;
    s.totalTextureBytes += e.firstPassTextureBytes;
    fcodeSum += e.fcode;
    if (s.tailFrames != 0 && i < headEnd) {
      s.headBytes += e.firstPassBytes;
      s.headTextureBytes += e.firstPassTextureBytes;
    }
  }
  // Nothing to spend the budget in proportion to.
  if (totalBytes == 0) {
    Core_Free(entries);
    return 1;
  }
  if (rc->rcFreeQP == 0) {
    GenerateCurveConstantQuality(s, entries, n, totalBytes, &s.totalTarget, double(fcodeSum) / double(n));
  } else {
    const uint64_t perVop = s.totalTarget / n;
    for (uint32_t i = 0; i < n; ++i) entries[i].target = uint32_t(std::min<uint64_t>(perVop, entries[i].firstPassBytes));
  }
  if (n < uint32_t(s.windowFrames)) {
    s.windowFrames = int32_t(n);
  } else {
    for (int32_t i = 0; i < s.windowFrames; ++i) s.windowTarget += entries[i].target;
  }

  s.entries = entries;
  s.setUpDone = 1;
  Core_Free(rc->secondPass.entries);
  rc->secondPass = s;
  rc->logEntries = n;
  rc->passFrame = 0;
  return 0;
}

int32_t SecondPass_Initialize(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  SecondPassState* s = &rc->secondPass;
  Vop* v = c->vop;
  if (!s->setUpDone && SetUpSecondPass(c) != 0) return 1;
  const uint32_t n = rc->passFrame;
  const bool bVop = v->vopType == kVopB;
  const int32_t last = int32_t(s->lastQP);
  int32_t q = last;
  if (n >= rc->logEntries) {
    // Past the log: the last quantiser.
  } else if (n < s->usableEntries) {
    const PassLogEntry& e = s->entries[n];
    if (!bVop && e.vopType == uint32_t(v->vopType)) {
      q = SetSecondPassQP(e.firstPassBytes, ToBytes(double(e.target) * s->scale), s->qpRatios);
      if (rc->rcFreeQP != 1) q = std::clamp(q, last - 1, last + 1);
    }
  } else {
    q = PastEndQuant(s);
  }
  if (bVop) q = RateControl_BQuant(q);
  v->quant = uint8_t(q);
  rc->avgQuant = q;
  SetAutoFCode(c);
  return 0;
}

void SecondPass_Update(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  // Past the log the quantiser stands as chosen; only I-VOPs are revised,
  // towards the finer quantiser they take after P-VOPs.
  if (rc->passFrame >= rc->logEntries || v->vopType != kVopI || rc->rcFreeQP == 1) return;
  const int32_t last = int32_t(rc->secondPass.lastQP);
  int32_t qi = c->lastVopType == kVopI ? last : last - (last >> 3) - 1;
  qi = std::clamp(qi, kFinestQuant, kCoarsestQuant);
  if (v->quant <= qi) return;
  v->quant = uint8_t(qi);
  rc->avgQuant = qi;
  auto* records = reinterpret_cast<MacroBlockRecord*>(rc->mbModes.view);
  for (uint32_t i = 0; i < v->mbCount; ++i) records[i].quant = uint8_t(qi);
}

void SecondPass_Finalize(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  SecondPassState* s = &rc->secondPass;
  Vop* v = c->vop;
  const VopType type = v->vopType;
  const bool coded = type != kVopNotCoded;
  if (!coded) v->vopType = kVopP;
  if (!s->setUpDone) return;
  const uint32_t n = rc->passFrame;
  if (coded) s->bytesWritten += uint64_t(std::max<int64_t>(rc->vopBits, 0) / 8);
  if (n < rc->logEntries) s->targetSoFar += s->entries[n].target;
  if (n < s->usableEntries) {
    const uint64_t ahead = uint64_t(n) + uint64_t(s->windowFrames);
    if (ahead < rc->logEntries) s->windowTarget += s->entries[ahead].target;
    else s->windowTarget = s->totalTarget;
    SetScalingFactor(s);
    if (coded && type != kVopB) {
      const PassLogEntry& e = s->entries[n];
      const int32_t q = int32_t(rc->avgQuant);
      if (e.vopType == uint32_t(type))
        UpdateQPSizeRatios(s->qpRatios, uint32_t(std::max<int64_t>(rc->vopBits, 0) / 8), e.firstPassBytes,
                           e.firstPassTextureBytes, q);
      s->qpCount += 1;
      s->qpSum += uint64_t(std::max(q, 0));
    }
    const int64_t difference = int64_t(s->targetSoFar) - int64_t(s->bytesWritten);
    int64_t* slot = &s->window[n % kSecondPassWindow];
    s->windowSum += difference - *slot;
    *slot = difference;
  } else {
    s->scale = 1.0;
  }
  if (type != kVopB) s->lastQP = v->quant;
  rc->passFrame += 1;
}
