// Choice of the vector-kernel installer for the running host.
#pragma once

#include <span>

#include "core/hooks.h"

// The installer that overwrites the vector unit's slots, or null when this
// build has no vector kernels or the processor lacks the unit.
HookInstaller VectorInstallerForHost();

// One store of a vector installer: the kernel it puts into a slot.
struct VectorHookStore {
  int slot;
  HookProc kernel;
};

#if defined(QUOR_HAVE_ALTIVEC)
// Stores the AltiVec kernels into their slots; makes no test of the processor
// and reads nothing of the table.
void InitHooks_AltiVec(HookEntry* table);
// What InitHooks_AltiVec stores, each slot once. Its kernels may be run only
// where VectorInstallerForHost() chose the installer.
std::span<const VectorHookStore> AltiVecHookStores();
#endif
