#include "core/transform.h"

#include "core/hook_registry.h"

void init_fdctdaan() {}

void HookModulesPrepare() { init_fdctdaan(); }

void StoreHooks_Transform(HookEntry* /*table*/) {}
