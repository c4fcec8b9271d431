// Stands in for the offscreen graphics worlds of QuickDraw, over the
// offscreen buffers of platform/compression.h, and for RectMatrix.
//
// Choices of this stand-in:
// - Every world is 32-bit ARGB (alpha first, pixel format 32), whatever
//   format is asked for: the compressors it feeds take that format, and a
//   16- or 24-bit picture drawn into it is converted on the way in.
// - A new world is cleared to opaque black, so that what no picture covers
//   (the bars of a letter box) is black rather than left as it was.
// - A world may be as wide as its rectangle allows: rows of more than 4095
//   pixels, whose row bytes do not fit the pixel map's 14-bit field, keep
//   them in its long form (QTGetPixMapPtrRowBytes reads either).
// - Pixels are always in memory: LockPixels only answers whether they are.
#pragma once

#include "platform/compression.h"

struct GWorldRecord;
using GWorldPtr = GWorldRecord*;
using CGrafPtr = GWorldPtr;
using GDHandle = Handle;
using CTabHandle = Handle;
using GWorldFlags = uint32_t;

constexpr OSType k32ARGBPixelFormat = 32;

enum : OSErr {
  // A world of no pixels.
  cDepthErr = -157,
};

// paramErr without an out pointer or bounds; cDepthErr for an empty
// rectangle; memFullErr when the pixels cannot be had.
OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, CTabHandle cTable,
                  GDHandle aGDevice, GWorldFlags flags);
void DisposeGWorld(GWorldPtr offscreenGWorld);
PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld);
Boolean LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
// The buffer behind a world (for decompressors drawing into it, and tests).
OffscreenBuffer* GWorld_Buffer(GWorldPtr offscreenGWorld);
// For tests: the next QTNewGWorld answers noErr without a world, as the
// system's may when it has no memory to give (once).
void GWorld_NextWithoutWorld();

// ---- Decompression into a world ----------------------------------------------

using RgnHandle = Handle;
using DecompressorComponent = Component;

// A decompression sequence (platform/decompression.h) into the world's
// pixel map, its whole bounds the destination, the picture mapped by the
// matrix (null: identity). The frame data, source rectangle, mode, mask,
// flags and accuracy take no part: whole pictures, copied at full quality.
// 'raw ' pictures of depth 16, 24 and 32 have a decompressor where libav is.
OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr data, int32_t dataSize,
                               CGrafPtr port, GDHandle gdh, const Rect* srcRect, const MatrixRecord* matrix,
                               int16_t mode, RgnHandle mask, uint32_t flags, CodecQ accuracy,
                               DecompressorComponent codec);
// One frame, at once; *outFlags (may be null) is set to 0.
OSErr DecompressSequenceFrameS(ImageSequence seqID, Ptr data, int32_t dataSize, uint32_t inFlags, uint32_t* outFlags,
                               const ICMCompletionProcRecord* asyncCompletionProc);

// The matrix that maps the source rectangle onto the destination one
// (scaling, then translation). A source of no width or height gives the
// translation alone.
void RectMatrix(MatrixRecord* matrix, const Rect* srcRect, const Rect* dstRect);
