// The caller's picture into a frame record's padded planes, and the
// macroblock statistics taken from it.
#include "core/block.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "core/vop.h"
#include "encoder/encode_driver.h"
#include "encoder/frame_queue.h"
#include "encoder/macroblock_stats.h"
#include "kernels/pixel_format.h"
#include "kernels/resize.h"

namespace {

int64_t InputWidth(const PixMapDesc* d) { return int64_t(d->right) - d->left; }
int64_t InputHeight(const PixMapDesc* d) { return int64_t(d->bottom) - d->top; }

bool MatchesCodedSize(const ZunikParams* c) {
  return InputWidth(c->pixMap) == c->codedWidth && InputHeight(c->pixMap) == c->codedHeight;
}

}  // namespace

int32_t InputSizeAccepted(const ZunikParams* c) {
  const PixMapDesc* d = c->pixMap;
  if (!d) return 0;
  if (MatchesCodedSize(c)) return 1;
  // Another size is scaled through the resize planes, which exist only when
  // the context was made for another input size, and hold at most that one;
  // the resizer only shrinks.
  const Plane* y = c->resizePlanes[0];
  if (!y || !c->resizePlanes[1] || !c->resizePlanes[2] || !c->resizeState) return 0;
  const int64_t w = InputWidth(d), h = InputHeight(d);
  if (w < c->codedWidth || h < c->codedHeight) return 0;
  return w <= int64_t(y->width) - 32 && h <= int64_t(y->height) - 32;
}

int32_t PixMapToCroppedPlanes(const PixMapDesc* d, CorePixelFormat format, Plane* y, Plane* u,
                              Plane* v) {
  auto viaHook = [&](int slot) { Hook<PixMapToPlanesFn>(slot)(d, y, u, v); };
  switch (format) {
    case kCorePixelFormatRGB888: viaHook(kHook_RGBPackedToYUV420); break;
    case kCorePixelFormatBGR888: viaHook(kHook_BGRPackedToYUV420); break;
    case kCorePixelFormatARGB8888: viaHook(kHook_ARGBPackedToYUV420Subsampled); break;
    case kCorePixelFormatBGRA8888: viaHook(kHook_BGRAPackedToYUV420); break;
    case kCorePixelFormatUYVY422: viaHook(kHook_UYVY422PackedToYUV420Planar); break;
    case kCorePixelFormatYUYV422: viaHook(kHook_YUYV422PackedToYUV420Planar); break;
    case kCorePixelFormatYUYV422Signed: YUYV422PackedSignedToYUV420Planar(d, y, u, v); break;
    case kCorePixelFormatYUV420Planar: YUV420_to_YUV420(d, y, u, v); break;
    case kCorePixelFormatYUV420ByRef: YUV420_BYREF_to_YUV420(d, y, u, v); break;
    case kCorePixelFormatYUV420AppleByRef: YUV420_BYREF_APPLE_to_YUV420(d, y, u, v); break;
    case kCorePixelFormatYVU420Planar: YUV420_to_YUV420(d, y, v, u); break;
    default: break;  // no converter: the planes keep what they hold
  }
  return 0;
}

void PixMapToPlanes(ZunikParams* c) {
  if (!InputSizeAccepted(c)) return;
  Plane** source = c->vop->source;
  if (MatchesCodedSize(c)) {
    PixMapToCroppedPlanes(c->pixMap, c->pixelFormat, source[0], source[1], source[2]);
    return;
  }
  // Converted at its own size into the resize planes (whose strides suit
  // any accepted size), then shrunk into the source planes.
  Plane** resize = c->resizePlanes;
  PixMapToCroppedPlanes(c->pixMap, c->pixelFormat, resize[0], resize[1], resize[2]);
  PlanesToResizedPlanes(c->resizeState, int32_t(InputWidth(c->pixMap)), int32_t(InputHeight(c->pixMap)),
                        c->codedWidth, c->codedHeight, resize[0], resize[1], resize[2], source[0],
                        source[1], source[2]);
}

void MadMeanFullFrame(FrameNode* record, uint32_t mbCount, uint32_t alignedWidth,
                      uint32_t alignedHeight) {
  const Plane* y = record->picture[0];
  const size_t stride = y->width;
  auto* stats = reinterpret_cast<MacroBlockStats*>(record->mbStats);
  const PlaneDevFn dev = Hook<PlaneDevFn>(kHook_PlaneDev_16x16);
  uint32_t total = 0, index = 0;
  for (uint32_t row = 0; row < alignedHeight / 16; ++row)
    for (uint32_t col = 0; col < alignedWidth / 16 && index < mbCount; ++col, ++index) {
      int32_t mean = 0;
      const int32_t d = dev(y->origin + 16 * row * stride + 16 * col, int32_t(stride), &mean);
      stats[index].lumaMean = uint32_t(mean);
      stats[index].lumaDeviation = uint32_t(d);
      total += uint32_t(d);
    }
  record->activitySum = total;
}
