#include "core/hook_registry.h"

void StoreHooks_PixelFormat(HookEntry* /*table*/) {}
