// The caller's picture as the pixel-format converters see it.
#pragma once

#include <cstdint>

// Six words filled for each output or input picture. Pointer-sized base on
// 64-bit hosts; six 32-bit words on 32-bit ones.
struct PixMapDesc {
  uint8_t* base;     // the caller's picture (row 0), or a by-reference header
  int32_t rowBytes;  // signed byte step between rows (luma rows of a planar picture)
  int32_t right;     // rectangle: right edge, exclusive
  int32_t left;
  int32_t bottom;  // bottom edge, exclusive
  int32_t top;
};

// Format of the caller's picture, kept in the codec context. Codes not listed
// (0, 7, 9, 11, 12, 13, 22, above 23) convert nothing in either direction.
typedef int32_t CorePixelFormat;
enum : CorePixelFormat {
  kCorePixelFormatNone = 1,
  kCorePixelFormatRGB888 = 2,             // bytes R, G, B
  kCorePixelFormatBGR888 = 3,             // bytes B, G, R
  kCorePixelFormatARGB8888 = 4,           // bytes A, R, G, B
  kCorePixelFormatABGR8888 = 5,           // bytes A, B, G, R
  kCorePixelFormatBGRA8888 = 6,           // bytes B, G, R, A
  kCorePixelFormatBGR5551 = 8,            // big-endian word: 0, R5, G5, B5 from the top
  kCorePixelFormatBGR565 = 10,            // big-endian word: R5, G6, B5 from the top
  kCorePixelFormatUYVY422 = 14,           // per pixel pair U, Y0, V, Y1
  kCorePixelFormatUYVY422Alt = 15,        // output as 14; no input
  kCorePixelFormatYUYV422 = 16,           // per pixel pair Y0, U, Y1, V
  kCorePixelFormatYUYV422Signed = 17,     // as 16 with two's-complement chroma; input only
  kCorePixelFormatYUV420Planar = 18,      // contiguous Y, U, V
  kCorePixelFormatYUV420ByRef = 19,       // PlanarByRefHeader at base
  kCorePixelFormatYUV420AppleByRef = 20,  // PlanarOffsetHeader at base
  kCorePixelFormatYVU420Planar = 21,      // contiguous Y, V, U
  kCorePixelFormatRGBA8888 = 23,          // bytes R, G, B, A
};

// Header of the by-reference planar layout (code 19): each plane's top-left
// picture sample and its row step. Six 32-bit words on 32-bit hosts.
struct PlanarByRefHeader {
  uint8_t* yPlane;
  int32_t yRowStep;
  uint8_t* uPlane;
  int32_t uRowStep;
  uint8_t* vPlane;
  int32_t vRowStep;
};

// Header of the platform's planar 4:2:0 layout (code 20): each offset is the
// signed distance in bytes from the header's own address to the plane's
// top-left sample. Six 32-bit words in host order on every host.
struct PlanarOffsetHeader {
  int32_t yOffset;
  int32_t yRowBytes;
  int32_t cbOffset;
  int32_t cbRowBytes;
  int32_t crOffset;
  int32_t crRowBytes;
};
static_assert(sizeof(PlanarOffsetHeader) == 24);
