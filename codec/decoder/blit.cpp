/*
 * Turns a decoded frame's three planes into the caller's pixel layout. The context's pixelFormat
 * is looked up first in a table of hook slots, then in a switch of directly called converters, so
 * a format found in the table never reaches the switch.
 */
#include "decoder/blit.h"

#include <array>

#include "core/context.h"
#include "core/hooks.h"
#include "decoder/frame_pool.h"
#include "kernels/pixel_format.h"

namespace {

struct HookedOutput {
  CorePixelFormat format;
  // Two formats may share a slot, as UYVY422 and UYVY422Alt do; each format needs its own row,
  // since the first match ends the search.
  int32_t slot;
};
// The packed layouts, whose converters may be replaced by vector kernels.
constexpr std::array<HookedOutput, 11> kHookedOutputs{{
    {kCorePixelFormatRGB888, kHook_Vop_IntraRowYUV420ToRGB8Packed},
    {kCorePixelFormatBGR888, kHook_Vop_IntraRowYUV420ToBGR8Packed},
    {kCorePixelFormatARGB8888, kHook_YUV420_to_ARGB8888_Packed},
    {kCorePixelFormatABGR8888, kHook_YUV420_to_ABGR8888_Packed},
    {kCorePixelFormatBGRA8888, kHook_YUV420_to_BGRA8888_Packed},
    {kCorePixelFormatBGR5551, kHook_YUV420ToBGR555Packed},
    {kCorePixelFormatBGR565, kHook_YUV420ToBGR565Packed},
    {kCorePixelFormatUYVY422, kHook_YUV420_to_UYVY_Packed},
    {kCorePixelFormatUYVY422Alt, kHook_YUV420_to_UYVY_Packed},
    {kCorePixelFormatYUYV422, kHook_YUV420_to_YUYV_Packed},
    {kCorePixelFormatRGBA8888, kHook_YUV420_to_RGBA8888_Packed},
}};

}  // namespace

// The context's picture must be non-null: BlitFrame checks it and its base before calling.
CoreStatus PlanesToPixMap(ZunikParams* c, PoolFrame* frame) {
  const Plane* y = frame->planes[0];
  const Plane* u = frame->planes[1];
  const Plane* v = frame->planes[2];
  const PixMapDesc* d = c->pixMap;
  for (const HookedOutput& out : kHookedOutputs) {
    if (out.format == c->pixelFormat) {
      // Every converter installed in a listed slot must have the PlanesToPixMapFn signature.
      Hook<PlanesToPixMapFn>(out.slot)(y, u, v, d);
      return kCoreOK;
    }
  }
  switch (c->pixelFormat) {
    case kCorePixelFormatYUV420Planar:
      Vop_IntraRowYUV420ToYUV420Planar(y, u, v, d);
      return kCoreOK;
    case kCorePixelFormatYVU420Planar:
      Vop_IntraRowYUV420ToYVU420Planar(y, u, v, d);
      return kCoreOK;
    case kCorePixelFormatYUV420ByRef:
      // Here base points to a header structure, not to pixels.
      Vop_IntraYUV420ToYUV420PlanarByReference(y, u, v, reinterpret_cast<PlanarByRefHeader*>(d->base));
      return kCoreOK;
    case kCorePixelFormatYUV420AppleByRef:
      // The one case whose converter can report failure, so its status is passed on.
      return Vop_IntraRowYUV420ToYUV420PlanarAppleByRef(y, u, v, reinterpret_cast<PlanarOffsetHeader*>(d->base));
    default:
      return kCoreOK;  // a layout without a decoder output
  }
}
