// Variable-length code tables of the three stream families.
#pragma once

#include <cstdint>

#include "core/status.h"

extern "C" {
// Builds the tables of a family once per library lifetime (role 1 encoder,
// 3 decoder; family 1 older format, 2 MPEG-4 Part 2, 3 DivX 3, 4 none).
CoreStatus VLC_Init(int32_t role, int32_t family);
// Frees every family's tables; called by the last library termination.
void VLC_Terminate();
}
