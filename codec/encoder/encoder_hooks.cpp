#include "core/hook_registry.h"
#include "encoder/mb_coding_g2.h"

void StoreHooks_Encoder(HookEntry* table) { SetHook<DCTFullFrameFn>(table, kHook_DCTFullFrame_G2, &DCTFullFrame_G2); }
