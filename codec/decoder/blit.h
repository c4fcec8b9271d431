// The conversion of a decoded frame into the caller's picture.
#pragma once

#include "core/status.h"

struct PoolFrame;
struct ZunikParams;

extern "C" {
// Converts the frame into the context's picture by pixelFormat: 0, or
// kCoreBadArgument when the by-offset planar header cannot describe the
// frame (nothing written). Formats without a converter write nothing.
CoreStatus PlanesToPixMap(ZunikParams* context, PoolFrame* frame);
}
