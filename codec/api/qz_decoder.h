// The records behind the interface's opaque handles.
#pragma once

#include <cstdint>

#include "core/pixmap.h"

struct ZunikParams;

// DecoderHandle. A FrameRef is the decoder's FrameHandle itself: each FrameRef
// handed out counts one reference on it, and each release gives one back, so
// two FrameRefs of one frame stay two references.
struct qz_decoder {
  ZunikParams* ctx;
};

// The core code of an interface pixel format; 0 when it has none.
CorePixelFormat qz_core_pixel_format(uint32_t format);
