// The modules that store portable kernels into the hook table. Each module
// owns its slots and stores its kernels in its own StoreHooks_ function.
#pragma once

#include "core/hooks.h"

void StoreHooks_Block(HookEntry* table);        // block arithmetic and comparison
void StoreHooks_Plane(HookEntry* table);        // plane border fill
void StoreHooks_Quant(HookEntry* table);        // quantisers, dequantisers, matrix objects
void StoreHooks_Transform(HookEntry* table);    // forward and inverse DCT
void StoreHooks_HalfPel(HookEntry* table);      // full- and half-pel fetch and averaging
void StoreHooks_QpelFilter(HookEntry* table);   // quarter-pel 8-tap filters
void StoreHooks_QpelPosition(HookEntry* table); // quarter-pel position getters and averagers
void StoreHooks_Recon(HookEntry* table);        // reconstruction stores
void StoreHooks_Deblock(HookEntry* table);      // deblocking plane filters
void StoreHooks_PixelFormat(HookEntry* table);  // pixel-format converters
void StoreHooks_Encoder(HookEntry* table);      // encoder-only kernels

inline constexpr HookInstaller kPortableHookModules[] = {
    StoreHooks_Block,     StoreHooks_Plane,       StoreHooks_Quant,        StoreHooks_Transform,
    StoreHooks_HalfPel,   StoreHooks_QpelFilter,  StoreHooks_QpelPosition, StoreHooks_Recon,
    StoreHooks_Deblock,   StoreHooks_PixelFormat, StoreHooks_Encoder,
};

// The quarter-pel frame averagers of one block size, which the quarter-pel
// module provides for the derived tables: entry (Y << 2) | X averages the
// prediction at horizontal phase X and vertical phase Y into `dst`. Entry 0 is
// null: the full-sample position is the half-pel full-sample averager (slot 75
// or 76). The averagers fetch through the Round0 quarter-pel getter slots and
// average through slot 96 (8x8) or 95 (16x16), so replacements of those slots
// reach them.
HookProc QpelFrameAverager8x8(int entry);
HookProc QpelFrameAverager16x16(int entry);
