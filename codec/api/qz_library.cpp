// Version, status map, initialisation, FourCC test, pixel-format names and
// quality measures.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "api/quor.h"
#include "api/qz_decoder.h"
#include "core/context.h"
#include "core/pixmap.h"
#include "core/plane.h"
#include "core/status.h"

namespace {

struct PixelFormatEntry {
  const char* name;  // null: no name
  CorePixelFormat core;  // 0: no converter
};
constexpr std::array<PixelFormatEntry, 17> kPixelFormats{{
    {"NULL", kCorePixelFormatNone},
    {"YUV420_PLANAR", kCorePixelFormatYUV420Planar},
    {"YVU420_PLANAR", kCorePixelFormatYVU420Planar},
    {"YUV420_PLANAR_BYREF", kCorePixelFormatYUV420ByRef},
    {nullptr, kCorePixelFormatYUYV422},
    {nullptr, kCorePixelFormatUYVY422},
    {"ARGB8888_PACKED", kCorePixelFormatARGB8888},
    {"BRGA8888_PACKED", kCorePixelFormatBGRA8888},
    {"RGBA8888_PACKED", kCorePixelFormatRGBA8888},
    {"ABGR8888_PACKED", kCorePixelFormatABGR8888},
    {"RGB888_PACKED", kCorePixelFormatRGB888},
    {"BGR888_PACKED", kCorePixelFormatBGR888},
    {"RGB565_PACKED", 0},
    {"BGR565_PACKED", kCorePixelFormatBGR565},
    {"YUV420_PLANAR_BYREF_APPLE", kCorePixelFormatYUV420AppleByRef},
    {nullptr, kCorePixelFormatYUYV422Signed},
    {"BGR5551_PACKED", kCorePixelFormatBGR5551},
}};

// The planes are the caller's rows without gaps; nothing is copied.
Plane WrapPlane(int32_t width, int32_t height, const uint8_t* samples) {
  uint8_t* p = const_cast<uint8_t*>(samples);
  return Plane{uint32_t(width), uint32_t(height), p, p, p};
}

}  // namespace

// The core code of an interface pixel format (0 when it has none); used by
// the decoder's setoutput.
CorePixelFormat qz_core_pixel_format(uint32_t format) {
  return format < kPixelFormats.size() ? kPixelFormats[format].core : 0;
}

extern "C" {

uint32_t qz_version(void) { return QZ_VERSION; }

qz_status qz_map_err(int32_t coreStatus) {
  switch (coreStatus) {
    case kCoreOK: return QZ_OK;
    case kCoreOutOfMemory: return QZ_ERR_NO_MEMORY;
    case kCoreBadArgument: return QZ_ERR_BAD_ARGUMENT;
    case kCoreNotSupported: return QZ_ERR_NOT_SUPPORTED;
    case kCoreNoFreeFrame: return QZ_ERR_NO_FREE_FRAME;
    default: return QZ_ERR_FAILURE;
  }
}

qz_status qz_init(void) { return qz_map_err(InitZunikex()); }

void qz_terminate(void) { TerminateZunikex(); }

uint32_t qz_can_decode_fourcc(uint32_t fourcc) {
  uint8_t mode = 0;
  if (FourCCtoZunikCodecMode(fourcc, &mode, 15) != kCoreOK) return 0;
  return mode;
}

qz_status qz_get_pixel_format_str(char* buffer, qz_pixel_format format) {
  if (!buffer) return QZ_ERR_BAD_ARGUMENT;
  const char* name = format < kPixelFormats.size() ? kPixelFormats[format].name : nullptr;
  std::memcpy(buffer, name ? name : "UNKNOWN", std::strlen(name ? name : "UNKNOWN") + 1);
  return name ? QZ_OK : QZ_ERR_NOT_SUPPORTED;
}

qz_pixel_format qz_map_core_to_libquor_pixel_fmt(int32_t corePixelFormat) {
  // Core code 1 ("none") belongs to the interface's 0 like every unmapped code.
  for (qz_pixel_format f = 1; f < kPixelFormats.size(); ++f)
    if (kPixelFormats[f].core != 0 && kPixelFormats[f].core == corePixelFormat) return f;
  return QZ_PIXFMT_NULL;
}

double qz_mse(int32_t width, int32_t height, const uint8_t* a, int32_t, const uint8_t* b) {
  // An empty plane is 0 / 0 without walking its rows (up to INT32_MAX of them).
  if (!a || !b || width <= 0 || height <= 0) return std::numeric_limits<double>::quiet_NaN();
  const Plane pa = WrapPlane(width, height, a), pb = WrapPlane(width, height, b);
  return Plane_MSE(&pa, &pb, 0);
}

double qz_psnr(int32_t width, int32_t height, const uint8_t* a, int32_t ignored, const uint8_t* b) {
  return calc_psnr(qz_mse(width, height, a, ignored, b));
}

double qz_calc_psnr(double mse) { return calc_psnr(mse); }

}  // extern "C"
