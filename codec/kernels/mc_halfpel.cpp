#include "core/hook_registry.h"

void StoreHooks_HalfPel(HookEntry* /*table*/) {}
