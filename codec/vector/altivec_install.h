// Choice of the vector-kernel installer for the running host.
#pragma once

#include "core/hooks.h"

// The installer that overwrites the vector unit's slots, or null when this
// build has no vector kernels or the processor lacks the unit.
HookInstaller VectorInstallerForHost();

#if defined(QUOR_HAVE_ALTIVEC)
// Stores the AltiVec kernels into their slots; makes no test of the processor.
void InitHooks_AltiVec(HookEntry* table);
#endif
