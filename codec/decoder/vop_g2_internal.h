// Pieces of the MPEG-4 Part 2 VOP decoder that tests reach on their own:
// the vector component reader, the video packet header, the direct-mode
// vectors, the resync marker length and the GMC translation vector.
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/divide.h"
#include "core/types.h"

extern "C" {
// One vector component against predictor p with f_code f (1..7), wrapped
// into the f_code range; 65535 for an invalid motion_code.
int32_t DecodeMotion_G2(BitStream* bs, int32_t fcode, int32_t predictor);

// The macroblock number of the video packet whose resync marker (markerBits
// long) starts at the reader, its quant_scale in *quant; -1 when the marker
// is not 1 or quant_scale is 0.
int32_t ReadBits_VideoPacketHeader(BitStream* bs, int32_t markerBits, int32_t mbNumberBits,
                                   int32_t timeIncrementBits, int32_t* quant);
}

// Resync marker length of a VOP type and its f_codes.
int32_t G2_ResyncMarkerLength(VopType type, int32_t fcodeForward, int32_t fcodeBackward);

// Direct-mode vectors of one block from its co-located vector, the delta
// and the temporal distances (trd > 0, trb = time from the older anchor).
void G2_DirectVector(MotionVector colocated, MotionVector delta, int32_t trd, int32_t trb,
                     MotionVector* forward, MotionVector* backward);

// The GMC vector component of a translation warp: offset o at accuracy a.
int32_t G2_GmcTranslation(int32_t offset, int32_t accuracy, int32_t quarterSample, int32_t fcode,
                          bool divx413);
