// The MPEG-4 Part 2 VOP decoder (vop_g2_decode.cpp): one VOP, its header
// read by the decode driver up to vop_time_increment, into the Vop's current
// planes.
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/status.h"

struct Vop;

extern "C" {
// 0 once the VOP is decoded into current; the reader is left after the
// VOP's last bit.
CoreStatus DecodeVOP_G2(Vop* vop, BitStream* stream, int32_t quantType, int32_t spriteEnable,
                        int32_t quarterSample, int32_t resyncMarkerDisable);
}
