// Plane resizing for the encoder's input: when the caller's rectangle is not
// the coded size, the picture is converted at its own size and then shrunk by
// area averaging. Every output sample is the rounded mean of the input area
// it covers, each input sample weighted by its overlap with that area.
//
// Each codec context owns its own ResizeState: the column tables are sized
// for the context's output width when it is made, and rebuilt in place only
// when a call brings a new pair of widths. Two contexts of different widths
// therefore never share tables, and nothing here needs a lock (one thread at a
// time per context, as for every other part of a context).
//
// Only shrinking is supported. A call that would enlarge either dimension, or
// whose output width exceeds the tables, is refused with kCoreBadArgument and
// writes nothing. Sums are accumulated in 64 bits, so any plane size the
// library accepts gives the exact mean.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/status.h"

// Per-column tables of one scaler; entry j describes output column j.
struct ResizeScaler {
  int32_t capacity;     // output columns the tables hold
  int32_t last_iwidth;  // the widths the tables were built for
  int32_t last_owidth;
  uint32_t* table2_x;                    // first input column covered
  uint32_t* table5_x;                    // further input columns covered (n - 1)
  uint32_t* left_width_fraction_table;   // weight of the first input column
  uint32_t* right_width_fraction_table;  // weight of the last one (n > 1)
};

struct ResizeState {
  ResizeScaler luma;
  ResizeScaler chroma;
  uint32_t* tables;  // the one allocation behind the eight tables
};

extern "C" {
// Tables for luma output widths up to maxOutWidth and chroma output widths up
// to (maxOutWidth + 1) >> 1. Null for a width outside 1..kPlaneMaxSide or no
// memory.
ResizeState* NewResizeStatePtr(int32_t maxOutWidth);
void DisposeResizeStatePtr(ResizeState* state);

// Scales the visible areas of the source planes (16 rows and columns into the
// luma plane's pixels, 8 into the chroma planes', the library's borders) into
// those of the destination planes: luma at the given sizes, both chroma planes
// at half of them. The V planes are stepped with the U planes' strides (both
// chroma planes of a frame share one). kCoreOK, or kCoreBadArgument with
// nothing written (see above).
CoreStatus PlanesToResizedPlanes(ResizeState* state, int32_t inWidth, int32_t inHeight,
                                 int32_t outWidth, int32_t outHeight, const Plane* srcY,
                                 const Plane* srcU, const Plane* srcV, Plane* dstY, Plane* dstU,
                                 Plane* dstV);

// One luma plane; source and destination point at the top-left samples and
// strides are in bytes. Only outWidth bytes of each output row are written.
// A width or height of 0 or less produces nothing (a new width pair is still
// recorded).
CoreStatus ScalePlane(ResizeState* state, int32_t inWidth, int32_t inHeight, int32_t inStride,
                      int32_t outWidth, int32_t outHeight, int32_t outStride, const uint8_t* source,
                      uint8_t* destination);

// Both chroma planes in one pass over the chroma tables; the sources share
// inStride and the destinations outStride. Writes "initialising down2
// Scaler!" and a newline to standard output each time it rebuilds for a new
// pair of widths.
CoreStatus Scale2Planes_down2(ResizeState* state, int32_t inWidth, int32_t inHeight,
                              int32_t inStride, int32_t outWidth, int32_t outHeight,
                              int32_t outStride, const uint8_t* sourceU, uint8_t* destinationU,
                              const uint8_t* sourceV, uint8_t* destinationV);
}
