// Conversion between the library's padded YUV 4:2:0 planes and the caller's
// picture (PixMapDesc), in every layout of CorePixelFormat.
//
// Colour is ITU-R BT.601 with video range (luma 16..235, chroma centred on
// 128) in 16.16 fixed point. Products are shifted down without a rounding
// term, so a result is up to one step below the exactly rounded value (Y 235
// with neutral chroma gives 254, not 255); sums are clamped through
// IClampTable, which must be built (InitZunikex).
//
// Decoder outputs (plane -> picture) take w = right, h = bottom and write h
// rows from base, row y at base + y * rowBytes; left and top are not read.
// They never read outside the frame: w and h are first limited to the planes'
// visible area (the frame's coded size rounded up to 16), whatever rectangle
// the caller asked for. Each plane is stepped by its own stride; pixel (x, y)
// takes the chroma samples at (x >> 1, y >> 1) unless noted. Packed 16-bit
// words are stored big-endian, byte by byte, on every host. Alpha is 0.
//
// Encoder inputs (picture -> planes) read the rectangle from column left, row
// top: its first pixel is at base + top * rowBytes + left * bytes per pixel.
// w = right - left and h = bottom - top must be even and equal the planes'
// visible size; exactly that area (chroma (w >> 1) x (h >> 1)) is written.
// Alpha is ignored. A zero or negative width or height converts nothing.
#pragma once

#include <cstdint>

#include "core/pixmap.h"
#include "core/plane.h"
#include "core/status.h"

// The colour constants, 32-bit signed words.
extern "C" {
// Rows R, G, B over the columns Y', U', V'.
extern const int32_t YUV2RGBMATRIX[3][3];
// Subtracted from Y, U, V before YUV2RGBMATRIX.
extern const int32_t YUVOFFSET[3];
// Rows Y, Cb, Cr over the columns R, G, B; 16 / 128 are added after the shift.
extern const int32_t RGB2YUVMATRIX[3][3];
}

// Slots 443..452.
typedef void (*PlanesToPixMapFn)(const Plane* y, const Plane* u, const Plane* v,
                                 const PixMapDesc* desc);
// Slots 453..458.
typedef void (*PixMapToPlanesFn)(const PixMapDesc* desc, Plane* y, Plane* u, Plane* v);
// Slot 459.
typedef void (*YUV420GeneralToYUV420Fn)(const uint8_t* srcY, const uint8_t* srcU,
                                        const uint8_t* srcV, int32_t strideY, int32_t strideU,
                                        int32_t strideV, int32_t left, int32_t top, int32_t width,
                                        int32_t height, Plane* y, Plane* u, Plane* v);

// The picture a packed 4:2:2 output writes: w x h from the rectangle's right
// and bottom limited to the frame (as every decoder output), an odd w made
// even by the rule above. False when nothing is to be written.
bool Packed422OutputSize(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d, int32_t* w,
                         int32_t* h);

extern "C" {
// ---- Decoder outputs reached through gHooks ----
// 16-bit words (R >> 3) << 10 | (G >> 3) << 5 | B >> 3 (slot 443).
void YUV420ToBGR555Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
// 16-bit words (R >> 3) << 11 | (G >> 2) << 5 | B >> 3 (slot 444).
void YUV420ToBGR565Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
// Bytes R, G, B (slot 445).
void Vop_IntraRowYUV420ToRGB8Packed(const Plane* y, const Plane* u, const Plane* v,
                                    const PixMapDesc* d);
// Bytes B, G, R; an odd pixel takes the rounded mean of the chroma samples
// left and right of it (at the right edge of the frame one sample of the
// chroma border) (slot 446).
void Vop_IntraRowYUV420ToBGR8Packed(const Plane* y, const Plane* u, const Plane* v,
                                    const PixMapDesc* d);
// Bytes R, G, B, 0 / B, G, R, 0 / 0, R, G, B / 0, B, G, R (slots 447..450).
void YUV420_to_RGBA8888_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
void YUV420_to_BGRA8888_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
void YUV420_to_ARGB8888_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
void YUV420_to_ABGR8888_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
// Packed 4:2:2, one 4-byte group per pixel pair. An odd width is made even:
// up (the extra pixel is luma column w of the frame) when the caller's row
// holds its 2 (w + 1) bytes, else down, so nothing is written past a row of
// 2w bytes (slots 451, 452).
void YUV420_to_YUYV_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);
void YUV420_to_UYVY_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d);

// ---- Decoder outputs called by name ----
// Contiguous planar picture: h rows of w luma bytes, then h >> 1 rows of
// w >> 1 bytes of each chroma plane at base + h * rowBytes, chroma rows
// rowBytes / 2 (toward zero) apart. The YVU form puts V first.
void Vop_IntraRowYUV420ToYUV420Planar(const Plane* y, const Plane* u, const Plane* v,
                                      const PixMapDesc* d);
void Vop_IntraRowYUV420ToYVU420Planar(const Plane* y, const Plane* u, const Plane* v,
                                      const PixMapDesc* d);
// Write only the header (the descriptor's base): each plane's origin and
// stride. No pixel is copied; the caller reads the frame's own planes while
// it holds the frame.
void Vop_IntraYUV420ToYUV420PlanarByReference(const Plane* y, const Plane* u, const Plane* v,
                                              PlanarByRefHeader* header);
// Each origin is written as its signed 32-bit distance from the header. On a
// 64-bit host a plane may lie further than that from the caller's header:
// then nothing is written and the result is kCoreBadArgument, never a
// truncated offset that would point the reader at unrelated memory. kCoreOK
// otherwise (always on 32-bit hosts, where the distance wraps exactly as the
// reader's address arithmetic does).
CoreStatus Vop_IntraRowYUV420ToYUV420PlanarAppleByRef(const Plane* y, const Plane* u,
                                                      const Plane* v, PlanarOffsetHeader* header);

// ---- Encoder inputs reached through gHooks ----
// The RGB inputs and the BGRA input step both chroma planes by half the Y
// plane's stride; the 4:2:2 inputs by the U plane's stride.
// Bytes A, R, G, B. Plane origins are taken 16 (luma) and 8 (chroma) rows and
// columns into the planes' pixels. Chroma from the odd rectangle rows only:
// the mean (rounded down) of the clamped values of the column pair (slot 453).
void ARGBPackedToYUV420Subsampled(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
// Bytes B, G, R, A. Chroma of the single pixel at each odd rectangle column, on
// the rows whose number counted from the picture's row 0 (not from top) is
// odd (slot 454).
void BGRAPackedToYUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
// Bytes R, G, B. Chroma of the pixel at each odd column of each odd rectangle
// row (slot 455).
void RGBPackedToYUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
// Bytes B, G, R; chroma as ARGBPackedToYUV420Subsampled (slot 456).
void BGRPackedToYUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
// Packed 4:2:2, two rows at a time: luma copied, chroma the mean (rounded
// down) of the two rows (slots 457, 458).
void YUYV422PackedToYUV420Planar(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
void UYVY422PackedToYUV420Planar(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
// The common planar copy (slot 459): height rows of width bytes from srcY at
// (left, top), then height >> 1 rows of width >> 1 bytes from srcU and srcV
// at (left >> 1, top >> 1); source rows by the given strides, destination
// rows by the Y plane's stride and the U plane's stride (for both chroma
// planes). Every row is one BlockMoveData call.
void YUV420_GENERAL_to_YUV420(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                              int32_t strideY, int32_t strideU, int32_t strideV, int32_t left,
                              int32_t top, int32_t width, int32_t height, Plane* y, Plane* u,
                              Plane* v);

// ---- Encoder inputs called by name ----
// As YUYV422PackedToYUV420Planar with two's-complement chroma bytes: each is
// made an offset-128 value (XOR 0x80) before the mean.
void YUYV422PackedSignedToYUV420Planar(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
// The contiguous planar picture of `bottom` luma rows of rowBytes, the first
// chroma plane at base + rowBytes * bottom and the second (bottom >> 1) rows
// of rowBytes >> 1 after it: the whole picture's layout, as for the packed
// inputs whose base is row 0, so a non-zero top selects rows inside it. For
// YV12 the caller passes the planes as Y, V, U.
void YUV420_to_YUV420(const PixMapDesc* d, Plane* y, Plane* p1, Plane* p2);
// A PlanarByRefHeader at base: its second pair goes to p1, its third to p2.
void YUV420_BYREF_to_YUV420(const PixMapDesc* d, Plane* y, Plane* p1, Plane* p2);
// A PlanarOffsetHeader at base; each plane at base + offset.
void YUV420_BYREF_APPLE_to_YUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v);
}
