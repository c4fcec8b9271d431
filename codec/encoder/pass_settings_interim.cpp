// Stand-ins for the rate-control steps the VOP coder calls, until the encode
// driver's rate control joins this tree.
#include "core/context.h"
#include "core/hooks.h"
#include "encoder/pass_settings.h"

OptionFlags RateControl_VopFlags(int32_t rcMode, OptionFlags flags) {
  if (rcMode == kRcFirstPass || rcMode == kRcSecondPass) flags &= ~kOptionAdaptiveQuant;
  if (rcMode == kRcFirstPass) {
    flags &= ~(kOptionQuarterPel | kOptionBitCountDecision);
    if (flags & kOptionFastFirstPass) flags &= ~(kOptionFourMV | kOptionHalfPel);
  }
  return flags;
}

void UpdatePassSettings(ZunikParams* c) {
  CallCoreCleanup();
  (void)c;
}
