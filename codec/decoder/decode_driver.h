// The decode driver: one compressed chunk into one frame of the context's
// pool, filed in the reference and display queues, with the second VOP of a
// packed chunk carried over to the next call and the next frame for display
// deblocked; and the filter and blit of a frame on its way to the caller.
// The conversion into the caller's picture is in blit.h, the stream-header
// scans in decode_header_scan.h.
#pragma once

#include <cstdint>

#include "core/status.h"

struct BitStream;
struct FrameHandle;
struct PoolFrame;
struct Vop;
struct ZunikParams;

// Capacity of the carry-over and decode buffers when first made; they grow
// on demand to what a chunk or a packed remainder needs.
inline constexpr uint32_t kCarryOverCapacity = 0x40000;
// A remainder shorter than this cannot hold a VOP and is never carried over.
inline constexpr uint32_t kCarryOverMinimum = 5;

extern "C" {
// Decodes the context's chunk (data, dataSize) into a frame taken from the
// pool and gives the handle that frame, counted once (refCount + 1). 5 when
// the pool yields no frame; 0, or 3 for a VOP that failed to decode (the frame
// is still filed and counted). Any other result is a refusal: the handle is
// then left without a frame and nothing is counted (4: an MPEG-4 Part 2 VOL
// met in the stream uses a feature the decoder does not support, such as data
// partitioning, or a picture size it was not made for, see ReadVopHeader;
// 1: no memory for the carry-over of a packed chunk, and the call changed
// nothing, so that it can be made again). A chunk without a readable VOP
// gives a copy of the newer reference (a not-coded picture) and 0. At a non-zero level the picture the
// caller is about to be shown is deblocked; a reference frame never is (an
// anchor is shown through a filtered copy).
CoreStatus DecompressFrame(ZunikParams* context, FrameHandle* handle, uint32_t level);
// The VOP-level decode of the chunk the reader is on: VOP header by family,
// VOP decoder, padding. 0 or 3; 4 for an unsupported in-band VOL.
CoreStatus Decompress_Stage1(ZunikParams* context, BitStream* stream);
// 0 with the VOP header read up to the marker after vop_time_increment;
// kCoreBadArgument when no VOP start code follows the in-band headers or the
// VOP header is cut off; kCoreNotSupported when the chunk is refused: an
// MPEG-4 Part 2 VOL in force that the decoder cannot parse, or an in-band VOL
// it drops. A VOL of another macroblock grid than the decoder's is dropped and
// refuses the VOPs after it until a VOL of the decoder's grid is read; a VOL
// with features the decoder cannot parse is dropped when an earlier VOL was
// accepted (that one stays in force), else taken (and then refused). Fewer
// than 40 bits: vopType 0 and 0.
CoreStatus ReadVopHeader(ZunikParams* context, BitStream* stream);
// The family's VOP decoder; then the reader moves to the next byte boundary
// (at least one bit) and dataUsed becomes its byte position, at most the
// length of the buffer.
CoreStatus StreamToPlane(ZunikParams* context, BitStream* stream);

// Deblocks a retired frame in place at level (0 nothing; 1..3; 4 and above as
// 4) with its quant: 0; 3 for a frame still serving as a reference; 0 without
// doing anything for a frame missing a plane.
CoreStatus FilterFrame(PoolFrame* frame, uint32_t level);
// Marks the frame shown and converts it into the owner's picture when the
// picture's base is non-zero: 0, or the conversion's failure.
CoreStatus BlitFrame(PoolFrame* frame);
}

// Test seam: the VOP-level decode that DecompressFrame runs (in place of
// Decompress_Stage1: 0 or 3) and the conversion that BlitFrame runs, so that
// tests can script the frames a stream yields and watch what is shown. A null
// member selects the built-in stage. Set it while no decoder is in use.
typedef CoreStatus (*DecodeStageFn)(ZunikParams* context, BitStream* stream);
typedef CoreStatus (*ConvertStageFn)(ZunikParams* context, PoolFrame* frame);
struct DecodeDriverSeam {
  DecodeStageFn decode;
  ConvertStageFn convert;
};
// Installs the seam; the previous one.
DecodeDriverSeam DecodeDriver_SetSeam(DecodeDriverSeam seam);

// The VOP decoders Decompress_Stage1 calls, by family: each 0 on success.
typedef CoreStatus (*VopDecoderFn)(Vop* vop, BitStream* stream);
typedef CoreStatus (*VopDecoderG2Fn)(Vop* vop, BitStream* stream, int32_t quantType,
                                     int32_t spriteEnable, int32_t quarterSample,
                                     int32_t resyncMarkerDisable);
typedef CoreStatus (*VopHeaderDIV3Fn)(ZunikParams* context, BitStream* stream);
struct VopDecoders {
  VopDecoderFn g1;               // family 1
  VopDecoderG2Fn g2;             // family 2 (and any family without its own)
  VopHeaderDIV3Fn div3Header;    // family 3: the picture header ...
  VopDecoderFn div3;             // ... and the picture
};
// Installs the VOP decoders (a null member selects the library's own:
// DecodeVOP_G1, DecodeVOP_G2, ReadVopHeaderDIV3, DecodeVOP_DIV3); the
// previous set. Set it while no decoder is in use.
VopDecoders DecodeDriver_SetVopDecoders(VopDecoders decoders);
