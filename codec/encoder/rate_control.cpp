/*
 * Routes the steps around each VOP to the control for the current rcMode. StartPassSettings comes
 * first and may refuse before a picture is taken; InitializePassSettings then sets the quantiser
 * and f_code, UpdatePassSettings may revise the quantiser once motion cost is known,
 * WritePassLogRecord logs the VOP in the first pass, and FinalizePassSettings closes it. The steps
 * share the context's RateControlState, which PassSettings_Save and PassSettings_Restore can
 * partly rewind for a VOP that is undone.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/context.h"
#include "core/hooks.h"
#include "core/vop.h"
#include "encoder/pass_settings.h"
#include "encoder/rate_control_internal.h"
#include "encoder/second_pass.h"

namespace {

// The size-derived part of the f_code rule: the largest side over 160.
int32_t FCodeFromSize(const Vop* v) {
  // The division drops the remainder: 352x288 gives 2, and a picture under 160 on both sides gives
  // 0, so SetAutoFCode has to raise the result to at least 1.
  return int32_t(std::max(v->alignedWidth, v->alignedHeight) / 160);
}

// The first pass's fixed quantisers.
constexpr uint8_t kFirstPassQuant = 2;
// The same value RateControl_BQuant derives from the anchor quantiser 2: 3 * 2 / 2 + 1 = 4.
constexpr uint8_t kFirstPassBQuant = 4;

// The log begins with the pass's first VOP: it is created (an earlier run's
// log truncated) before the first picture is taken, so that a failure
// changes nothing and the next call tries again. After a record could not be
// written the log is incomplete, and the pass stops until new preferences
// start another log.
int32_t StartFirstPass(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  // Tested before logReady, which stays 1 after a failed append and would otherwise let the pass
  // go on.
  if (rc->logFailed) return 1;
  if (rc->logReady) return 0;
  if (!RateControl_LogPathUsable(c) || PassLog_Create(c->prefs.passLogPath) != 0) return 1;
  rc->logReady = 1;
  return 0;
}

}  // namespace

bool RateControl_LogPathUsable(const ZunikParams* c) {
  const char* path = c->prefs.passLogPath;
  // The path is later opened as a C string, so a field filled to its last byte without a
  // terminator must be refused here.
  return path[0] != 0 && std::memchr(path, 0, sizeof c->prefs.passLogPath) != nullptr;
}

OptionFlags RateControl_VopFlags(int32_t rcMode, OptionFlags flags) {
  if (rcMode == kRcFirstPass || rcMode == kRcSecondPass) flags &= ~kOptionAdaptiveQuant;
  if (rcMode == kRcFirstPass) {
    flags &= ~(kOptionQuarterPel | kOptionBitCountDecision);
    if (flags & kOptionFastFirstPass) flags &= ~(kOptionFourMV | kOptionHalfPel);
  }
  return flags;
}

// The upper bound is clamped against the lower one already clamped, so lowest <= highest holds
// even for crossed preferences: minQP 20 with maxQP 10 gives 20..20. OnePass_Update relies on
// this, since std::clamp needs ordered bounds.
void RateControl_QuantRange(const ZunikParams* c, int32_t* lowest, int32_t* highest) {
  *lowest = std::clamp(c->prefs.minQP, 1, 31);
  *highest = std::clamp(c->prefs.maxQP, *lowest, 31);
}

int32_t StartPassSettings(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  switch (rc->rcMode) {
    case kRcFixedQuant:
    case kRcOnePass:
    case kRcShortPeriod:
      return 0;
    case kRcFirstPass:
      return StartFirstPass(c);
    case kRcSecondPass:
      // The log is read before the first picture is taken, so that a log
      // that cannot be used changes nothing and the next call tries again.
      return rc->secondPass.setUpDone ? 0 : SetUpSecondPass(c);
    default:
      return 1;  // mode 5 has no quantiser
  }
}

int32_t InitializePassSettings(ZunikParams* c) {
  CallCoreCleanup();
  Vop* v = c->vop;
  switch (c->rateControl.rcMode) {
    case kRcFixedQuant: {
      const int32_t q = c->prefs.fixedQP;
      v->quant = uint8_t(v->vopType == kVopB ? RateControl_BQuant(q) : q);
      SetAutoFCode(c);
      return 0;
    }
    case kRcOnePass:
    case kRcShortPeriod:
      OnePass_Initialize(c);
      return 0;
    case kRcFirstPass:
      v->quant = v->vopType == kVopB ? kFirstPassBQuant : kFirstPassQuant;
      SetAutoFCode(c);
      return 0;
    case kRcSecondPass:
      return SecondPass_Initialize(c);
    // Leaves the VOP's quantiser untouched; StartPassSettings is where this mode is refused.
    case kRcNone:
      return 0;
    default:
      return 1;
  }
}

void UpdatePassSettings(ZunikParams* c) {
  CallCoreCleanup();
  const int32_t mode = c->rateControl.rcMode;
  if (mode == kRcOnePass || mode == kRcShortPeriod) OnePass_Update(c);
  else if (mode == kRcSecondPass) SecondPass_Update(c);
}

void FinalizePassSettings(ZunikParams* c) {
  CallCoreCleanup();
  RateControlState* rc = &c->rateControl;
  switch (rc->rcMode) {
    case kRcOnePass:
    case kRcShortPeriod:
      OnePass_Finalize(c);
      break;
    case kRcFirstPass:
      // Its record is in the log already (WritePassLogRecord).
      if (c->vop->vopType == kVopNotCoded) c->vop->vopType = kVopP;
      // Skipped VOPs count too, because each has its own empty P record; the second pass uses the
      // same counter as its index into the log.
      rc->passFrame += 1;
      break;
    case kRcSecondPass:
      SecondPass_Finalize(c);
      break;
    case kRcFixedQuant:
      c->vop->vopType = kVopP;  // a fixed quantiser never asks to skip a picture
      break;
    default:
      break;
  }
}

int32_t WritePassLogRecord(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  if (rc->rcMode != kRcFirstPass) return 0;
  uint8_t bytes[kPassLogRecordBytes];
  PassLog_EncodeRecord(PassLog_FormRecord(c), bytes);
  if (!RateControl_LogPathUsable(c) || PassLog_Append(c->prefs.passLogPath, bytes, sizeof bytes) != 0) {
    // PassSettings_Restore does not clear this, so undoing the VOP still leaves the pass stopped.
    rc->logFailed = 1;
    return 1;
  }
  return 0;
}

PassSettingsUndo PassSettings_Save(const ZunikParams* c) {
  const RateControlState& rc = c->rateControl;
  // The initialisers are positional and must follow the member order of PassSettingsUndo; a new
  // field needs adding there, here and in PassSettings_Restore.
  return PassSettingsUndo{rc.onePassReady, rc.onePassOrigin, rc.periodFrames,  rc.periodLeft,
                          rc.quantVotes,   rc.bitsPerFrame,  rc.targetBits,    rc.vopBits,
                          rc.lastVopBits,  rc.frameCost,     rc.periodBits,    rc.bucket,
                          rc.intraCost,    rc.rcQuant,       rc.lastQuant,     rc.mbOverheadBits,
                          rc.lastOverheadBits, rc.mbTextureBits, rc.modelX1,   rc.prevModelX1,
                          rc.modelX2,      rc.avgQuant,      rc.passFrame,     rc.secondPass.pastEndQP};
}

void PassSettings_Restore(ZunikParams* c, const PassSettingsUndo& s) {
  RateControlState& rc = c->rateControl;
  rc.onePassReady = s.onePassReady;
  rc.onePassOrigin = s.onePassOrigin;
  rc.periodFrames = s.periodFrames;
  rc.periodLeft = s.periodLeft;
  rc.quantVotes = s.quantVotes;
  rc.bitsPerFrame = s.bitsPerFrame;
  rc.targetBits = s.targetBits;
  rc.vopBits = s.vopBits;
  rc.lastVopBits = s.lastVopBits;
  rc.frameCost = s.frameCost;
  rc.periodBits = s.periodBits;
  rc.bucket = s.bucket;
  rc.intraCost = s.intraCost;
  rc.rcQuant = s.rcQuant;
  rc.lastQuant = s.lastQuant;
  rc.mbOverheadBits = s.mbOverheadBits;
  rc.lastOverheadBits = s.lastOverheadBits;
  rc.mbTextureBits = s.mbTextureBits;
  rc.modelX1 = s.modelX1;
  rc.prevModelX1 = s.prevModelX1;
  rc.modelX2 = s.modelX2;
  rc.avgQuant = s.avgQuant;
  rc.passFrame = s.passFrame;
  rc.secondPass.pastEndQP = s.pastEndQP;
}

void SetAutoFCode(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  // Without vector statistics the size alone decides, and the stored ratio becomes so large that
  // the next call cannot lower the f_code.
  if (rc->mvdSquares == 0 || rc->mvdCount == 0) {
    rc->fcodeRatio = kNoFCodeRatio;
    const int32_t f = uint8_t(FCodeFromSize(v));
    v->fcodeForward = uint8_t(std::clamp(f, 1, kLargestFCode));
    v->fcodeBackward = v->fcodeForward;
  } else {
    CallCoreCleanup();
    const float r = std::sqrt(float(uint64_t(rc->mvdSquares)) / float(uint32_t(rc->mvdCount)));
    // For f_code 2 the range is 32, so a root mean square above 10 raises it and one below 5 may
    // lower it. Raising stops at one above the size-derived value, or at 7. Lowering also needs
    // the previous ratio below the same limit, so one quiet VOP is not enough.
    const int32_t range = 1 << (v->fcodeForward + 3);
    if (r > float(range / 3) && v->fcodeForward < FCodeFromSize(v) + 1) {
      v->fcodeForward = uint8_t(std::min(v->fcodeForward + 1, kLargestFCode));
    } else if (r < float(range / 6) && rc->fcodeRatio < float(range / 6) && v->fcodeForward > 1) {
      v->fcodeForward -= 1;
    }
    rc->fcodeRatio = r;
  }
  // Each call consumes the sums, so a second call before new vectors are counted takes the size
  // rule instead.
  rc->mvdSquares = 0;
  rc->mvdCount = 0;
}
