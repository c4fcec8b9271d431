// The MPEG-4 Part 2 VOP coder: one VOP of the record the encode driver hands
// it, with the type, rounding and references the driver has set, written
// from the writer's position.
#pragma once

#include "core/status.h"

struct BitStream;
struct FrameNode;
struct ZunikParams;

extern "C" {
// Codes the Vop's VOP from record's picture into writer and leaves the
// reconstruction of an anchor in the Vop's current planes. 0.
//
// For now it keeps the VOP clock and writes only the VOP start code and the
// coding type, byte-aligned with stuffing: enough for the driver's callers to
// see one VOP per coded record.
CoreStatus CompressFrame_G2(ZunikParams* context, BitStream* writer, FrameNode* record);
}
