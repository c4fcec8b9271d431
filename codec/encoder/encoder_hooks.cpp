/*
 * Puts two encoder functions into the caller's hook table, each under its own slot.
 */
#include "core/hook_registry.h"
#include "encoder/mb_coding_g2.h"
#include "encoder/motion_pmv.h"

void StoreHooks_Encoder(HookEntry* table) {
  SetHook<DCTFullFrameFn>(table, kHook_DCTFullFrame_G2, &DCTFullFrame_G2);
  SetHook<SquaredSearchFn>(table, kHook_SquaredSearch16Large, &SquaredSearch16Large);
}
