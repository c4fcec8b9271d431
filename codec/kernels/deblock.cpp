#include "core/hook_registry.h"

void StoreHooks_Deblock(HookEntry* /*table*/) {}
