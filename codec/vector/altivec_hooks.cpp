// AltiVec kernels over their portable twins. Built only for PowerPC with the
// vector unit enabled.
#include "vector/altivec_install.h"

#if defined(QUOR_HAVE_ALTIVEC)
void InitHooks_AltiVec(HookEntry* /*table*/) {
  // No vector kernel is installed yet: every slot keeps its portable kernel.
}
#endif
