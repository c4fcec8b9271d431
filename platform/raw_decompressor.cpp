// The decompressor of 'raw ' pictures ('imdc' 'raw ' 'appl'): packed pixels
// of depth 16 (big-endian 1-5-5-5), 24 (R, G, B) or 32 (A, R, G, B), drawn
// through the sequence's matrix into the destination rectangle of a 32-bit
// ARGB pixel map by libswscale. Pixels outside the rectangle the matrix
// maps the picture to are not touched. Built where libav is.
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/builtin_components.h"
#include "platform/decompression.h"
#include "platform/gworld.h"

namespace {

// One of these exists per open instance. It is kept as the instance's storage, so the scaler set
// up for one band is still there for the next.
struct RawDecompressor {
  SwsContext* scaler = nullptr;
};

// AV_PIX_FMT_NONE doubles as the refusal: Acceptable turns down every depth that maps to it, so
// BandDecompress only computes strides for 16, 24 and 32.
AVPixelFormat SourceFormat(int16_t depth) {
  switch (depth) {
    case 16: return AV_PIX_FMT_RGB555BE;
    case 24: return AV_PIX_FMT_RGB24;
    case 32: return AV_PIX_FMT_ARGB;
    default: return AV_PIX_FMT_NONE;
  }
}

// Rounds a 16.16 value to the nearest whole number, halves away from zero. 1.5 is 98304, and
// (98304 + 32768) / 65536 gives 2; -98304 gives -2. Negating first keeps both signs symmetrical,
// since integer division truncates towards zero.
int64_t RoundFixed(int64_t v) { return v >= 0 ? (v + 32768) / 65536 : -((-v + 32768) / 65536); }

ComponentResult Open(RawDecompressor*, ComponentInstance self) {
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(new RawDecompressor));
  return noErr;
}

ComponentResult Close(RawDecompressor* s, ComponentInstance) {
  // The null test covers a close without storage. The scaler itself may still be null when no band
  // was drawn, which sws_freeContext accepts.
  if (s) sws_freeContext(s->scaler);
  delete s;
  return noErr;
}

bool Acceptable(const CodecDecompressParams* p) {
  // The order of the tests matters: the description must be known to hold its fixed fields before
  // the next lines read depth, width and height from it.
  if (!p || !p->imageDescription || ImageDescription_ReadableBytes(p->imageDescription) < kImageDescriptionFixedSize)
    return false;
  const ImageDescription& d = **p->imageDescription;
  return d.cType == FourCharCode("raw ") && SourceFormat(d.depth) != AV_PIX_FMT_NONE && d.width > 0 &&
         d.height > 0 && p->dstPixMap.pixelSize == 32 && p->dstPixMap.baseAddr;
}

ComponentResult PreDecompress(RawDecompressor*, CodecDecompressParams* p) {
  if (!Acceptable(p)) return paramErr;
  // Asks for 32-bit destinations, the one pixel size that Acceptable lets through.
  if (p->capabilities) p->capabilities->wantedPixelSize = 32;
  return noErr;
}

ComponentResult BandDecompress(RawDecompressor* s, CodecDecompressParams* p) {
  if (!Acceptable(p) || !p->data) return paramErr;
  const ImageDescription& d = **p->imageDescription;
  // Rows are packed without padding, so a 24-bit picture 5 pixels wide has rows of 15 bytes. The
  // 64-bit type keeps the product with the height in the next check from overflowing.
  const int64_t srcRowBytes = int64_t(d.width) * (d.depth / 8);
  if (p->bufferSize < srcRowBytes * d.height) return paramErr;
  // Where the matrix takes the picture, within the destination rectangle
  // and the pixel map.
  const MatrixRecord* m = p->matrix;
  // Without a matrix the picture is drawn at its own size at the origin, as the identity in 16.16.
  Fixed sx = 0x10000, sy = 0x10000, tx = 0, ty = 0;
  if (m) {
    // Only scaling and translation can be expressed as a plain rescale into an upright rectangle,
    // so rotation, skew and perspective are refused.
    if (m->matrix[0][1] || m->matrix[1][0] || m->matrix[0][2] || m->matrix[1][2]) return paramErr;
    sx = m->matrix[0][0];
    sy = m->matrix[1][1];
    tx = m->matrix[2][0];
    ty = m->matrix[2][1];
  }
  // Zero would give an empty picture and a negative scale a mirrored one; neither can be passed to
  // the scaler as an output size.
  if (sx <= 0 || sy <= 0) return paramErr;
  const int64_t left = RoundFixed(tx), top = RoundFixed(ty);
  // The far edges are rounded as positions, and the size is taken as their difference. With width
  // 3, scale 0.5 and offset 0.5, left rounds to 1 and right, at 2.0, to 2, so one column is drawn.
  // The product of a whole width and a 16.16 scale is already 16.16.
  const int64_t right = RoundFixed(int64_t(d.width) * sx + tx), bottom = RoundFixed(int64_t(d.height) * sy + ty);
  const Rect& b = p->dstPixMap.bounds;
  const Rect& r = p->dstRect;
  // The clip is the intersection of the scaled picture, the pixel map's bounds and the destination
  // rectangle, all in the same coordinates.
  const int64_t clipL = std::max<int64_t>({left, b.left, r.left}), clipT = std::max<int64_t>({top, b.top, r.top});
  const int64_t clipR = std::min<int64_t>({right, b.right, r.right});
  const int64_t clipB = std::min<int64_t>({bottom, b.bottom, r.bottom});
  const int outW = int(right - left), outH = int(bottom - top);
  // Nothing visible is a success, not an error: the sequence is still told that source and
  // destination are finished with.
  if (outW <= 0 || outH <= 0 || clipR <= clipL || clipB <= clipT) {
    ICMDecompressComplete(p->sequenceID, noErr, codecCompletionSource | codecCompletionDest,
                          &p->completionProcRecord);
    return noErr;
  }
  // sws_getCachedContext returns the old context when the parameters match and otherwise frees it
  // and makes another, so its result must always replace the stored pointer.
  s->scaler = sws_getCachedContext(s->scaler, d.width, d.height, SourceFormat(d.depth), outW, outH, AV_PIX_FMT_ARGB,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!s->scaler) return memFullErr;
  // The whole scaled picture first when it overhangs the destination, so
  // that nothing outside is written; straight into the pixel map otherwise.
  const int32_t dstRowBytes = QTGetPixMapPtrRowBytes(&p->dstPixMap);
  auto* base = reinterpret_cast<uint8_t*>(p->dstPixMap.baseAddr);
  const uint8_t* srcPlanes[4] = {reinterpret_cast<const uint8_t*>(p->data), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {int(srcRowBytes), 0, 0, 0};
  // True only when clipping removed nothing, which is what allows the scaler to write directly
  // into the pixel map.
  const bool inside = clipL == left && clipT == top && clipR == right && clipB == bottom;
  std::vector<uint8_t> scratch;
  uint8_t* out = nullptr;
  int outStride = 0;
  if (inside) {
    // baseAddr is the pixel at the bounds' top left corner, so the bounds are subtracted first.
    // With bounds.left 10 and left 12, the row starts 8 bytes in.
    out = base + (top - b.top) * dstRowBytes + (left - b.left) * 4;
    outStride = dstRowBytes;
  } else {
    scratch.resize(size_t(outW) * 4 * size_t(outH));
    out = scratch.data();
    outStride = outW * 4;
  }
  uint8_t* dstPlanes[4] = {out, nullptr, nullptr, nullptr};
  const int dstStrides[4] = {outStride, 0, 0, 0};
  // sws_scale returns the number of rows it wrote; anything but the full height counts as a
  // failure.
  if (sws_scale(s->scaler, srcPlanes, srcStrides, 0, d.height, dstPlanes, dstStrides) != outH) return codecErr;
  if (!inside) {
    // The same pixel has two addresses here: relative to the bounds in the pixel map, and relative
    // to the picture's own top left corner in scratch.
    for (int64_t y = clipT; y < clipB; ++y)
      std::memcpy(base + (y - b.top) * dstRowBytes + (clipL - b.left) * 4,
                  scratch.data() + (y - top) * outStride + (clipL - left) * 4, size_t(clipR - clipL) * 4);
  }
  // Alpha is byte 0 of each ARGB pixel. Only the clipped area is touched, so alpha outside the
  // picture stays as it was.
  if (d.depth != 32) {
    // Pictures without alpha are opaque.
    for (int64_t y = clipT; y < clipB; ++y)
      for (int64_t x = clipL; x < clipR; ++x) base[(y - b.top) * dstRowBytes + (x - b.left) * 4] = 0xFF;
  }
  ICMDecompressComplete(p->sequenceID, noErr, codecCompletionSource | codecCompletionDest, &p->completionProcRecord);
  return noErr;
}

constexpr BuiltinSelector kSelectors[] = {
    {kComponentOpenSelect, ComponentFunctionOf<Open>()},
    {kComponentCloseSelect, ComponentFunctionOf<Close>()},
    {kImageCodecPreDecompressSelect, ComponentFunctionOf<PreDecompress>()},
    {kImageCodecBandDecompressSelect, ComponentFunctionOf<BandDecompress>()},
};

}  // namespace

ComponentResult RawDecompressor_Dispatch(ComponentParameters* params, Handle storage) {
  return Builtin_Dispatch(params, storage, kSelectors, sizeof kSelectors / sizeof kSelectors[0], 0x00010000);
}
