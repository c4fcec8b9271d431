#include "core/hook_registry.h"

void StoreHooks_Encoder(HookEntry* /*table*/) {}
