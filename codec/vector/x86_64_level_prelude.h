// What the kernel sources include, included once before a build of them for
// an x86-64 processor level opens its namespace (x86_64_level.cpp.in): every
// header then stays outside the namespace, and its inline functions and
// templates are built for the baseline processor wherever they are emitted.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/block.h"
#include "core/hook_registry.h"
#include "core/hooks.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/transform.h"
#include "kernels/deblock.h"
#include "kernels/mc_kernels.h"
#include "kernels/mc_layout.h"
#include "kernels/pixel_format.h"
#include "kernels/recon_store.h"
