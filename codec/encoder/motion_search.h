// The motion searches the VOP coder calls once per P- and B-VOP.
#pragma once

#include <cstdint>

#include "core/prefs.h"
#include "core/types.h"

struct MacroBlockRecord;
struct MotionRecord;
struct Plane;
struct RateControlState;
struct Vop;

extern "C" {
// Motion of every macroblock of a P-VOP whose record has the coded bit,
// against refY: its mode (intra, one or four vectors), its four vectors in
// currentVectors and its costs in motion; previousVectors are the last VOP's
// (search candidates). Sets the Vop's fcodeForward to the smallest f_code
// that holds the vectors found (kept when nothing was searched). Returns the
// frame cost: the luma deviation sums of the searched macroblocks (the
// mbStats of the rate-control block's currentNode) plus kIntraMacroblockCost
// per intra macroblock, saturated.
int32_t MotionFullFrame_PMV(Vop* vop, const Plane* refY, const Plane* sourceY, uint32_t alignedWidth,
                            uint32_t alignedHeight, int32_t rounding, MacroBlockRecord* modes,
                            const MotionVector* previousVectors, MotionVector* currentVectors,
                            MotionRecord* motion, OptionFlags flags);

// The prediction of every B macroblock whose co-located anchor macroblock is
// coded: direct with a delta in forwardVectors[0], forward or backward with
// its vector in forwardVectors or backwardVectors, whichever costs least
// (on equal costs in that order). 0.
int32_t MotionFullFrame_BVOP(Vop* vop, RateControlState* rc);
}
