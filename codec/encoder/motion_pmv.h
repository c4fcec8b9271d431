// Motion estimation of P-VOPs, and the full-pel pre-pass over each arriving
// picture that proposes its VOP type.
#pragma once

#include <cstdint>

#include "core/prefs.h"
#include "core/types.h"

struct FrameNode;
struct MacroBlockStats;
struct Plane;
struct Vop;

extern "C" {
// Proposes the type of the arriving picture record (its picture is searched
// against previousY): 1 (I) for a scene change, 3 (B) when its motion is small
// enough for a B-VOP among heldBCount others, else 2 (P). Writes the record's
// vectors and its statistics' modes, and prePassStats (one motion record per
// macroblock).
//
// For now it searches nothing and proposes P.
VopType PreMotionFullFrame_PMV(FrameNode* record, Vop* vop, MotionVector* previousVectors,
                               MotionVector* vectors, MacroBlockStats* stats, uint8_t* prePassStats,
                               OptionFlags flags, int32_t heldBCount, Plane* previousY,
                               Plane* previousU, Plane* previousV);
}
