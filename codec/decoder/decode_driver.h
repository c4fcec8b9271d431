// The decode driver: one compressed chunk into one frame of the context's
// pool, filed in the reference and display queues; and the blit of a frame
// into the caller's picture.
#pragma once

#include <cstdint>

#include "core/status.h"

struct BitStream;
struct FrameHandle;
struct PoolFrame;
struct ZunikParams;

extern "C" {
// Decodes the context's chunk (data, dataSize) into a frame taken from the
// pool and gives the handle that frame, counted once (refCount + 1). 5 when
// the pool yields no frame; 0, or 3 for a VOP that failed to decode (the frame
// is still filed and counted). Any other result is a refusal: the handle is
// then left without a frame and nothing is counted.
CoreStatus DecompressFrame(ZunikParams* context, FrameHandle* handle, uint32_t level);
// Marks the frame shown and converts it into the owner's picture when the
// picture's base is non-zero; 0.
CoreStatus BlitFrame(PoolFrame* frame);
}

// Test seam: the VOP-level decode that DecompressFrame runs (VOP header, VOP
// decoder, padding: 0 or 3) and the conversion that BlitFrame runs, so that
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
