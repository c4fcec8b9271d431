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

// Work the kernels need done before they are stored (the forward transform's tables).
void HookModulesPrepare();
