// The MPEG-4 Part 2 VOP coder: one VOP of the record the encode driver hands
// it, with the type, rounding and references the driver has set, written
// from the writer's position.
#pragma once

#include <cstdint>

#include "core/prefs.h"
#include "core/status.h"
#include "core/types.h"

struct BitStream;
struct FrameNode;
struct MacroBlockRecord;
struct MotionRecord;
struct Plane;
struct RateControlState;
struct Vop;
struct ZunikParams;

extern "C" {
// Codes the Vop's VOP from record's picture into writer: the header block
// before an I-VOP (unless option 0x200 asks for none and no settings change
// needs one), the VOP header, the macroblock layer and the stuffing, then
// leaves the reconstruction of an I- or P-VOP in the Vop's current planes
// (a VOP that is not coded leaves the reference as it was). Reports
// textureBits, macroblockBits and totalBits. A P-VOP with nothing to code
// becomes not coded: written as a P-VOP of not coded macroblocks, or with
// 0x400 as vop_coded 0 unless B-VOPs wait behind it (a decoder that drops
// such a VOP would read them against the older anchor).
//
// 0; kCoreCodingError when the VOP did not fit in the writer's capacity
// (the caller undoes it).
CoreStatus CompressFrame_G2(ZunikParams* context, BitStream* writer, FrameNode* record);

// The starting mode and quantiser of every macroblock: I-VOPs intra, P-VOPs
// inter with one vector, B macroblocks direct over a coded anchor
// macroblock (vectors zeroed) and skipped over a not coded one; all at the
// Vop's quant.
void SetHardCodedMBSettings_G2(ZunikParams* context);

// The VOP header up to vop_fcode_backward (a VOP that is not coded ends at
// vop_coded 0); the bits written.
int32_t Vop_WriteVOPHeader_G2(Vop* vop, BitStream* writer, ZunikParams* context);
}

// Test seam: the motion searches CompressFrame_G2 calls (signatures of
// MotionFullFrame_PMV and MotionFullFrame_BVOP).
typedef int32_t (*PVopSearchFn)(Vop* vop, const Plane* refY, const Plane* sourceY, uint32_t alignedWidth,
                                uint32_t alignedHeight, int32_t rounding, MacroBlockRecord* modes,
                                const MotionVector* previousVectors, MotionVector* currentVectors,
                                MotionRecord* motion, OptionFlags flags);
typedef int32_t (*BVopSearchFn)(Vop* vop, RateControlState* rc);
struct MotionSearches {
  PVopSearchFn pVop;
  BVopSearchFn bVop;
};
// Installs the searches (a null member selects the library's own); the
// previous set. Set it while no encoder is in use.
MotionSearches VopCoder_SetSearches(MotionSearches searches);
