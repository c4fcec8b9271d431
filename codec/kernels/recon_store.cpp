#include "core/hook_registry.h"

void StoreHooks_Recon(HookEntry* /*table*/) {}
