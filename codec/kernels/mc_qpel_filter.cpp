#include "core/hook_registry.h"

void StoreHooks_QpelFilter(HookEntry* /*table*/) {}
