// The caller's picture as the pixel-format converters see it.
#pragma once

#include <cstdint>

// Six words filled for each output or input picture. Pointer-sized base on
// 64-bit hosts; six 32-bit words on 32-bit ones.
struct PixMapDesc {
  uint8_t* base;     // the caller's picture (row 0), or a by-reference header
  int32_t rowBytes;  // signed byte step between rows
  int32_t right;     // rectangle: right edge, exclusive
  int32_t left;
  int32_t bottom;    // bottom edge, exclusive
  int32_t top;
};

// Format of the caller's picture; 1 is none.
typedef int32_t CorePixelFormat;
inline constexpr CorePixelFormat kCorePixelFormatNone = 1;
