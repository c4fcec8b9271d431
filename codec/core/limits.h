// Limits on sizes that come from outside (image descriptions, stream headers).
#pragma once

#include <cstdint>

// Largest coded or output picture side, in pixels.
inline constexpr uint32_t kMaxPictureSide = 8192;
