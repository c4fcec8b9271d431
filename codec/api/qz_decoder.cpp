// The decoder functions: open, output, decode, blit, release, peek and poke.
#include "api/qz_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "api/quor.h"
#include "core/context.h"
#include "core/limits.h"
#include "core/memory.h"
#include "decoder/output_queue.h"

// The plane tables a caller passes for formats 3 and 14 are read by the
// converters as their own records.
static_assert(sizeof(qz_planar_byref) == sizeof(PlanarByRefHeader));
static_assert(offsetof(qz_planar_byref, y) == offsetof(PlanarByRefHeader, yPlane));
static_assert(offsetof(qz_planar_byref, yRowStep) == offsetof(PlanarByRefHeader, yRowStep));
static_assert(offsetof(qz_planar_byref, u) == offsetof(PlanarByRefHeader, uPlane));
static_assert(offsetof(qz_planar_byref, uRowStep) == offsetof(PlanarByRefHeader, uRowStep));
static_assert(offsetof(qz_planar_byref, v) == offsetof(PlanarByRefHeader, vPlane));
static_assert(offsetof(qz_planar_byref, vRowStep) == offsetof(PlanarByRefHeader, vRowStep));
static_assert(sizeof(qz_planar_offsets) == sizeof(PlanarOffsetHeader));
static_assert(offsetof(qz_planar_offsets, yOffset) == offsetof(PlanarOffsetHeader, yOffset));
static_assert(offsetof(qz_planar_offsets, yRowBytes) == offsetof(PlanarOffsetHeader, yRowBytes));
static_assert(offsetof(qz_planar_offsets, cbOffset) == offsetof(PlanarOffsetHeader, cbOffset));
static_assert(offsetof(qz_planar_offsets, cbRowBytes) == offsetof(PlanarOffsetHeader, cbRowBytes));
static_assert(offsetof(qz_planar_offsets, crOffset) == offsetof(PlanarOffsetHeader, crOffset));
static_assert(offsetof(qz_planar_offsets, crRowBytes) == offsetof(PlanarOffsetHeader, crRowBytes));

namespace {

FrameHandle* AsHandle(FrameRef f) { return reinterpret_cast<FrameHandle*>(f); }
FrameRef AsRef(FrameHandle* h) { return reinterpret_cast<FrameRef>(h); }

bool SideAccepted(int32_t side) { return side >= 1 && uint32_t(side) <= kMaxPictureSide; }

// The converters step from row to row with ptrdiff_t arithmetic, and the
// planar layouts put their chroma rows after the luma rows: every row of the
// output must lie within half the address space of base.
bool RowsAddressable(qz_pixel_format format, int32_t rowBytes, int32_t bottom) {
  if (format == QZ_PIXFMT_NULL || format == QZ_PIXFMT_YUV420_PLANAR_BYREF ||
      format == QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE)
    return true;  // rowBytes is not read
  const int64_t span = std::llabs(int64_t(rowBytes)) * int64_t(bottom);
  return span <= int64_t(PTRDIFF_MAX / 2);
}

}  // namespace

extern "C" {

DecoderHandle qz_decoder_open(uint32_t fourcc, int32_t width, int32_t height, int32_t extraFrames) {
  if (extraFrames < 0) return nullptr;
  // The product of the sides sizes the frame buffers: refuse what no picture can be.
  if (!SideAccepted(width) || !SideAccepted(height)) return nullptr;
  uint8_t mode = 0;
  if (FourCCtoZunikCodecMode(fourcc, &mode, 15) != kCoreOK) return nullptr;
  auto* d = static_cast<qz_decoder*>(Core_Calloc(sizeof(qz_decoder)));
  if (!d) return nullptr;
  const uint32_t w = uint32_t(width + (width & 1)), h = uint32_t(height + (height & 1));
  // Only a non-zero hint matters to the context (it makes the pool); the
  // sum is taken in 64 bits so that any extraFrames is a valid request.
  const int64_t hint = extraFrames == 0 ? 3 : int64_t(extraFrames) + 2;
  d->ctx = NewZunikParamsPtr(mode, int32_t(std::min<int64_t>(hint, INT32_MAX)), w, h, w, h);
  if (!d->ctx) {
    Core_Free(d);
    return nullptr;
  }
  d->ctx->pixelFormat = kCorePixelFormatNone;
  d->ctx->pixMap->base = nullptr;
  return d;
}

void qz_decoder_close(DecoderHandle decoder) {
  if (!decoder) return;
  coredec_close(decoder->ctx);
  DisposeZunikParamsPtr(decoder->ctx);
  Core_Free(decoder);
}

qz_status qz_decoder_setoutput(DecoderHandle decoder, qz_pixel_format format, void* base, int32_t rowBytes,
                               int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!decoder) return QZ_ERR_BAD_ARGUMENT;
  if (format > QZ_PIXFMT_BGR5551_PACKED || format == QZ_PIXFMT_RGB565_PACKED ||
      format == QZ_PIXFMT_YUYV422_SIGNED_PACKED)
    return QZ_ERR_NOT_SUPPORTED;
  // The converters write right x bottom from base: a rectangle elsewhere
  // would be written at the origin, past a buffer sized for it.
  if (left != 0 || top != 0 || right < 0 || bottom < 0 || !RowsAddressable(format, rowBytes, bottom))
    return QZ_ERR_BAD_ARGUMENT;
  ZunikParams* c = decoder->ctx;
  c->pixelFormat = qz_core_pixel_format(format);
  *c->pixMap = PixMapDesc{static_cast<uint8_t*>(base), rowBytes, right, left, bottom, top};
  return QZ_OK;
}

qz_status qz_frame_decode(DecoderHandle decoder, FrameRef* out, const uint8_t* data, int32_t length,
                          int32_t deblockLevel) {
  if (out) *out = nullptr;
  if (!decoder || !out || !data || length < 0) return QZ_ERR_BAD_ARGUMENT;
  ZunikParams* c = decoder->ctx;
  // The decoder only reads the chunk during the call.
  c->data = const_cast<uint8_t*>(data);
  c->dataSize = uint32_t(length);
  c->dataUsed = 0;
  FrameHandle* handle = nullptr;
  const CoreStatus s = coredec_decode(c, &handle, uint32_t(deblockLevel));
  c->data = nullptr;
  c->dataSize = 0;
  if (s == kCoreOK && handle && handle->frame) {
    *out = AsRef(handle);
    return QZ_OK;
  }
  if (handle) coredec_release(handle);
  return s == kCoreOK ? QZ_ERR_FAILURE : qz_map_err(s);
}

qz_status qz_frame_blit(FrameRef frame) {
  if (!frame) return QZ_ERR_BAD_ARGUMENT;
  return qz_map_err(coredec_blit(AsHandle(frame)));
}

qz_status qz_frame_release(FrameRef frame) {
  if (!frame) return QZ_ERR_BAD_ARGUMENT;
  coredec_release(AsHandle(frame));
  return QZ_OK;
}

qz_status qz_decoder_reset(DecoderHandle decoder) {
  if (!decoder) return QZ_ERR_BAD_ARGUMENT;
  coredec_reset(decoder->ctx);
  return QZ_OK;
}

qz_status qz_decoder_releaseall(DecoderHandle decoder) {
  if (!decoder) return QZ_ERR_BAD_ARGUMENT;
  coredec_releaseall(decoder->ctx);
  return QZ_OK;
}

qz_status qz_decoder_peek(DecoderHandle decoder, int32_t selector, int32_t* value) {
  if (!decoder || !value) return QZ_ERR_BAD_ARGUMENT;
  const ZunikParams* c = decoder->ctx;
  *value = 0;
  switch (selector) {
    case QZ_PEEK_DECODE_COUNT:
      *value = c->decodeCount;
      return QZ_OK;
    case QZ_PEEK_MAX_B_RUN:
      *value = c->maxBRun;
      return QZ_OK;
    case QZ_PEEK_BEYOND_SIMPLE:
      *value = (c->interlaced || c->quantType == 1 || c->quarterSample || c->bRun != 0 || c->lowDelay == 0 ||
                c->spriteEnable != 0)
                   ? 1
                   : 0;
      return QZ_OK;
    default:
      return QZ_ERR_BAD_ARGUMENT;
  }
}

qz_status qz_decoder_poke(DecoderHandle decoder, int32_t selector, int32_t value) {
  if (!decoder) return QZ_ERR_BAD_ARGUMENT;
  ZunikParams* c = decoder->ctx;
  switch (selector) {
    case QZ_POKE_RESTART:
      c->carryOverLength = 0;
      c->bRun = 0;
      c->maxBRun = 0;
      return QZ_OK;
    case QZ_POKE_REORDER:
      c->reorderMode = value != 0;
      return QZ_OK;
    case QZ_POKE_B_DELAY:
      c->bDelay = value != 0;
      return QZ_OK;
    default:
      return QZ_ERR_BAD_ARGUMENT;
  }
}

qz_status qz_decoder_get_color_space_details(DecoderHandle, void*) { return QZ_OK; }

}  // extern "C"
