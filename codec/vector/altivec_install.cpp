// The choice of the vector installer. It runs on every PowerPC, a G3 too, so
// this file is built without the vector flags, unlike the kernels beside it.
#include "vector/altivec_install.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include <sys/auxv.h>
#if __has_include(<asm/cputable.h>)
#include <asm/cputable.h>
#endif
#ifndef PPC_FEATURE_HAS_ALTIVEC
#define PPC_FEATURE_HAS_ALTIVEC 0x10000000
#endif
#endif

HookInstaller VectorInstallerForHost() {
#if defined(QUOR_HAVE_ALTIVEC)
  // A G3 has no vector unit: its AltiVec instructions would trap.
  if (getauxval(AT_HWCAP) & PPC_FEATURE_HAS_ALTIVEC) return &InitHooks_AltiVec;
#endif
  return nullptr;
}
