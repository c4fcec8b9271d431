// Forward and inverse 8x8 DCT.
#pragma once

#include "core/hooks.h"

// Builds the forward transform's tables; called once by InitHooks.
void init_fdctdaan();
