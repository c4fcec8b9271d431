#include <algorithm>
#include <cmath>

#include "core/context.h"
#include "core/hooks.h"
#include "core/vop.h"
#include "encoder/pass_settings.h"

namespace {

// The size-derived part of the f_code rule: the largest side over 160.
int32_t FCodeFromSize(const Vop* v) {
  return int32_t(std::max(v->alignedWidth, v->alignedHeight) / 160);
}

}  // namespace

OptionFlags RateControl_VopFlags(int32_t rcMode, OptionFlags flags) {
  if (rcMode == kRcFirstPass || rcMode == kRcSecondPass) flags &= ~kOptionAdaptiveQuant;
  if (rcMode == kRcFirstPass) {
    flags &= ~(kOptionQuarterPel | kOptionBitCountDecision);
    if (flags & kOptionFastFirstPass) flags &= ~(kOptionFourMV | kOptionHalfPel);
  }
  return flags;
}

int32_t StartPassSettings(ZunikParams* c) {
  // The other modes keep their own state and files; they are refused until
  // they are built, so that nothing is coded under the wrong control.
  return c->rateControl.rcMode == kRcFixedQuant ? 0 : 1;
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
    case kRcNone:
      return 0;
    default:
      return 1;
  }
}

void UpdatePassSettings(ZunikParams* c) {
  CallCoreCleanup();
  (void)c;  // the fixed-quantiser mode keeps the quantiser it chose
}

void FinalizePassSettings(ZunikParams* c) {
  CallCoreCleanup();
  // A fixed quantiser never asks to skip the next picture.
  if (c->rateControl.rcMode == kRcFixedQuant) c->vop->vopType = kVopP;
}

void SetAutoFCode(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  if (rc->mvdSquares == 0 || rc->mvdCount == 0) {
    rc->fcodeRatio = kNoFCodeRatio;
    const int32_t f = uint8_t(FCodeFromSize(v));
    v->fcodeForward = uint8_t(std::clamp(f, 1, kLargestFCode));
    v->fcodeBackward = v->fcodeForward;
  } else {
    CallCoreCleanup();
    const float r = std::sqrt(float(uint64_t(rc->mvdSquares)) / float(uint32_t(rc->mvdCount)));
    const int32_t range = 1 << (v->fcodeForward + 3);
    if (r > float(range / 3) && v->fcodeForward < FCodeFromSize(v) + 1) {
      v->fcodeForward = uint8_t(std::min(v->fcodeForward + 1, kLargestFCode));
    } else if (r < float(range / 6) && rc->fcodeRatio < float(range / 6) && v->fcodeForward > 1) {
      v->fcodeForward -= 1;
    }
    rc->fcodeRatio = r;
  }
  rc->mvdSquares = 0;
  rc->mvdCount = 0;
}
