// DivX 3 (MS-MPEG4 version 3) pictures: the picture header and the picture
// decoder. I- and P-pictures of 16x16 macroblocks with one half-sample vector
// per macroblock, H.263 quantisation with one quantiser per picture, intra DC
// and AC prediction and the code tables that each picture header selects.
//
// The state the headers signal lives in the context's div3Picture; the coded
// block flags of I-pictures in its div3Buffer. Reads are bounded by the
// reader's data: a chunk too short for a picture header is a picture that is
// not coded, and a picture cut off inside its macroblocks ends as a decoding
// failure, keeping the rows decoded so far.
#pragma once

#include <cstdint>

struct BitStream;
struct Vop;
struct ZunikParams;

extern "C" {
// Reads the picture header into the context's Vop (vopType, quant, rounding)
// and div3Picture. 0, also for a chunk that holds no complete header (the
// Vop's vopType is then 0: not coded, nothing else changes, and an empty
// chunk is not read at all); -1 when the picture cannot be decoded: an
// I-picture slice code of 22 or less, a picture type other than I or P, or a
// quantiser of 0.
int32_t ReadVopHeaderDIV3(ZunikParams* context, BitStream* bs);

// The intra DC differential of block 0..3 (luma) or 4..5 (chroma) with the
// DC table set of the owner context's header. An invalid code gives -1 or +1.
int32_t BitStream_ReadIntraDC_DIV3(Vop* vop, BitStream* bs, int32_t block);

// Decodes the picture whose header was read last into the Vop's current
// planes (unpadded), predicting P-pictures from refNew, then sets the
// context's lastQuant and refNew := current. A picture that is not coded is a
// copy of refNew with the quantiser lastQuant. 0, or -1 at an invalid
// macroblock or vector code or at the end of the data: the macroblocks
// decoded before it stay in the planes.
int32_t DecodeVOP_DIV3(Vop* vop, BitStream* bs);
}
