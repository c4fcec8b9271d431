#include "core/hook_registry.h"

void StoreHooks_QpelPosition(HookEntry* /*table*/) {}
