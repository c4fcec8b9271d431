// The second pass of two-pass coding (rate-control mode 3): the first pass's
// log turned into a byte target per VOP, a scale factor that corrects the
// targets by what has been produced so far, and each VOP's quantiser from its
// target and a curve of expected size against quantiser that is learnt from
// the VOPs coded.
#pragma once

#include <cstdint>

#include "core/encoder_state.h"
#include "quor.h"  // original_qp_reduction_table

struct ZunikParams;

extern "C" {
// Reads the log named by the preferences and works out every VOP's target.
// 0, or 1 with the context unchanged when the log cannot be read or holds
// nothing a first pass writes, when first-pass bytes sum to 0, when the
// entries cannot be allocated, or when the free-quantiser flag is neither 0
// nor 1. Set up only once it succeeded; a failure is tried again by the next
// call.
int32_t SetUpSecondPass(ZunikParams* context);

// The targets of count entries for the budget *totalTarget, spending the
// budget in proportion to the first pass's texture (the non-texture bytes
// assumed to shrink when the budget is below them), with the final
// tailFrames VOPs given tailWeight of their share; I-VOPs and VOPs of more
// than meanFcode motion get more, taken from the others. *totalTarget becomes
// the sum of the targets before those adjustments. totalBytes is the sum of
// the entries' first-pass bytes, state's totalTextureBytes, headBytes and
// headTextureBytes those of their texture and of the head before the tail.
void GenerateCurveConstantQuality(const SecondPassState& state, PassLogEntry* entries, uint32_t count,
                                  uint64_t totalBytes, uint64_t* totalTarget, double meanFcode);

// The scale applied to the targets from what has been produced against what
// was aimed at so far, up to the look-ahead.
void SetScalingFactor(SecondPassState* state);

// The quantiser (2..23) for a VOP that took firstPassBytes at quantiser 2 and
// is to take target bytes, from the size ratios.
int32_t SetSecondPassQP(uint32_t firstPassBytes, uint32_t target, const double qpRatios[32]);

// Learns the size ratios from a VOP coded at quantiser q into bytes, which
// took firstPassBytes (firstPassTextureBytes of them texture) at quantiser 2.
// The curve keeps falling from quantiser to quantiser. Nothing changes for
// quantiser 2, for a quantiser without a ratio, or for a first pass without
// texture.
void UpdateQPSizeRatios(double qpRatios[32], uint32_t bytes, uint32_t firstPassBytes,
                        uint32_t firstPassTextureBytes, int32_t q);
}

// The mode-3 parts of the three rate-control steps.
int32_t SecondPass_Initialize(ZunikParams* context);
void SecondPass_Update(ZunikParams* context);
void SecondPass_Finalize(ZunikParams* context);
