// The older MPEG-4-like format of FourCC QOR1: one VOP into the current
// planes of the context's Vop. It follows the simple-profile macroblock layer
// with rules of its own, which stored files of the format rely on: vector
// differences without an f_code residual, wrapped into -32..31 half samples;
// half-sample interpolation only when both vector components are odd, and a
// chroma vector rule of its own; DC levels predicted from 128 at the borders
// and next to non-intra macroblocks; its own AC prediction rounding, code
// tables and table-driven dequantisers.
#pragma once

#include <cstdint>

struct BitStream;
struct Vop;

extern "C" {
// Given the reader after the marker bit that follows vop_time_increment, the
// Vop with vopType from the header (0 when the driver found the chunk too
// short to hold a VOP: then nothing is read), refNew the newest anchor and
// current the frame to fill. Writes current (unpadded) and the Vop's quant,
// and leaves the reader after the VOP's last bit. Always 0: at an invalid
// code, or a header that gives no quantiser, the VOP ends there and the
// macroblocks from that one on keep what the frame held.
int32_t DecodeVOP_G1(Vop* vop, BitStream* bs);
}
