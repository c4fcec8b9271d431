/*
 * Pairs an offscreen buffer with a pointer to its pixel map to form a world, and lets
 * decompression sequences draw into it. The pixel map handle given out is the address of a field
 * inside the world's record, so it is valid only until DisposeGWorld, which frees buffer and
 * record together. The sequence calls drop the arguments that play no part and forward the rest.
 */
#include "platform/gworld.h"

#include <atomic>
#include <cstdint>

#include "platform/decompression.h"


struct GWorldRecord {
  OffscreenBuffer* buffer;
  PixMapPtr pixmap;  // the handle's master pointer: the buffer's pixel map
};

namespace {
std::atomic<bool> gNextWithoutWorld{false};
}  // namespace

void GWorld_NextWithoutWorld() { gNextWithoutWorld = true; }

OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType, const Rect* boundsRect, CTabHandle, GDHandle, GWorldFlags) {
  if (!offscreenGWorld || !boundsRect) return paramErr;
  *offscreenGWorld = nullptr;
  // The exchange clears the request as it reads it, so one call is affected. The result is noErr
  // with a null world, so callers must test the pointer as well as the error. Calls refused with
  // paramErr above do not use the request up.
  if (gNextWithoutWorld.exchange(false)) return noErr;
  const int32_t width = int32_t(boundsRect->right) - boundsRect->left;
  const int32_t height = int32_t(boundsRect->bottom) - boundsRect->top;
  if (width <= 0 || height <= 0) return cDepthErr;
  // Rows of any width: beyond 4095 pixels the row bytes no longer fit the
  // pixel map's 14-bit field and are kept in its long form.
  const int32_t rowBytes = width * 4;
  // Multiplied in 64 bits: a world of 40000 by 20000 pixels needs 3,200,000,000 bytes, more than
  // int32_t holds.
  const int64_t bytes = int64_t(rowBytes) * height;
  if (bytes > int64_t(PTRDIFF_MAX) - int64_t(2 * kOffscreenGuardBytes)) return memFullErr;
  OffscreenBuffer* buffer = NewOffscreenBuffer(k32ARGBPixelFormat, 32, *boundsRect, rowBytes, Size(bytes));
  if (!buffer) return memFullErr;
  uint8_t* row = OffscreenBuffer_Bytes(buffer);
  for (int32_t i = 0; i < width * height; ++i) row[size_t(i) * 4] = 0xFF;  // opaque black
  *offscreenGWorld = new GWorldRecord{buffer, &buffer->pixmap};
  return noErr;
}

void DisposeGWorld(GWorldPtr world) {
  if (!world) return;
  DisposeOffscreenBuffer(world->buffer);
  delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->pixmap : nullptr; }

Boolean LockPixels(PixMapHandle pm) { return pm && *pm && (*pm)->baseAddr; }

void UnlockPixels(PixMapHandle) {}

OffscreenBuffer* GWorld_Buffer(GWorldPtr world) { return world ? world->buffer : nullptr; }

void RectMatrix(MatrixRecord* m, const Rect* src, const Rect* dst) {
  if (!m) return;
  SetIdentityMatrix(m);
  if (!src || !dst) return;
  const int64_t sw = int64_t(src->right) - src->left, sh = int64_t(src->bottom) - src->top;
  const int64_t dw = int64_t(dst->right) - dst->left, dh = int64_t(dst->bottom) - dst->top;
  // A source without width or height keeps a scale of 1.0 (65536), which also avoids dividing by
  // zero.
  const int64_t sx = sw ? dw * 65536 / sw : 65536;
  const int64_t sy = sh ? dh * 65536 / sh : 65536;
  m->matrix[0][0] = Fixed(sx);
  m->matrix[1][1] = Fixed(sy);
  // Scaling comes first, so the scaled source origin is taken off the destination's. Mapping left
  // 20, width 100 onto left 50, width 200 gives a scale of 2.0 and a shift of 50 - 20 * 2 = 10,
  // and 20 lands on 50.
  m->matrix[2][0] = Fixed(int64_t(dst->left) * 65536 - src->left * sx);
  m->matrix[2][1] = Fixed(int64_t(dst->top) * 65536 - src->top * sy);
}

OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr, int32_t, CGrafPtr port,
                               GDHandle, const Rect*, const MatrixRecord* matrix, int16_t, RgnHandle, uint32_t,
                               CodecQ, DecompressorComponent codec) {
  if (!seqID) return paramErr;
  *seqID = 0;
  PixMapHandle pm = GetGWorldPixMap(port);
  if (!pm) return paramErr;
  return DecompressSequenceBegin(seqID, desc, *pm, nullptr, matrix, codec);
}

OSErr DecompressSequenceFrameS(ImageSequence seqID, Ptr data, int32_t dataSize, uint32_t inFlags, uint32_t* outFlags,
                               const ICMCompletionProcRecord* asyncCompletionProc) {
  // Cleared before decoding, so it reads 0 even when the frame fails.
  if (outFlags) *outFlags = 0;
  return DecompressSequenceFrameWhen(seqID, data, dataSize, int32_t(inFlags), asyncCompletionProc, nullptr, nullptr);
}
