// The x86-64 level installers. Built for the baseline processor (the levels'
// own code is in the namespaces the CMake-written sources open), so that the
// choice runs on every processor.
#include "vector/x86_64_install.h"

#include <iterator>

#if defined(QUOR_HAVE_X86_LEVELS)

// What each level's build of the kernel sources defines in its namespace.
#define QUOR_LEVEL_DECLARATIONS                       \
  void StoreHooks_Block(HookEntry* table);            \
  void StoreHooks_Quant(HookEntry* table);            \
  void StoreHooks_Transform(HookEntry* table);        \
  void StoreHooks_HalfPel(HookEntry* table);          \
  void StoreHooks_QpelFilter(HookEntry* table);       \
  void StoreHooks_QpelPosition(HookEntry* table);     \
  void StoreHooks_Recon(HookEntry* table);            \
  void StoreHooks_Deblock(HookEntry* table);          \
  void StoreHooks_PixelFormat(HookEntry* table);      \
  const TransformForms* TransformFormsOfThisBuild();  \
  inline void Install(HookEntry* t) {                 \
    StoreHooks_Block(t);                              \
    StoreHooks_Quant(t);                              \
    StoreHooks_Transform(t);                          \
    StoreHooks_HalfPel(t);                            \
    StoreHooks_QpelFilter(t);                         \
    StoreHooks_QpelPosition(t);                       \
    StoreHooks_Recon(t);                              \
    StoreHooks_Deblock(t);                            \
    StoreHooks_PixelFormat(t);                        \
  }

namespace quor_x86_64_v2 {
// The macro is expanded inside the namespace, so the unqualified StoreHooks_ calls in Install bind
// to this level's functions and not to same-named ones of another build.
QUOR_LEVEL_DECLARATIONS
}
namespace quor_x86_64_v3 {
QUOR_LEVEL_DECLARATIONS
}

namespace {
// GCC requires __builtin_cpu_init before __builtin_cpu_supports if the query may run ahead of
// static constructors; repeating it is harmless. The int result becomes true for any nonzero
// value.
bool HasV2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v2");
}
bool HasV3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v3");
}

// Order matters: KernelLevelForHost searches from the back, so a new level must come after every
// level it should win over.
constexpr KernelLevel kLevels[] = {
    {"x86-64-v2", &quor_x86_64_v2::Install, &quor_x86_64_v2::TransformFormsOfThisBuild, &HasV2},
    {"x86-64-v3", &quor_x86_64_v3::Install, &quor_x86_64_v3::TransformFormsOfThisBuild, &HasV3},
};
}  // namespace

// The array has static storage, so the pointer stays valid and the caller must not free it.
const KernelLevel* KernelLevels(int* count) {
  *count = int(std::size(kLevels));
  return kLevels;
}

const KernelLevel* KernelLevelForHost() {
  // With two entries, i runs 1, 0: a processor with v3 stops at index 1, one with only v2 fails
  // there and gets index 0.
  for (int i = int(std::size(kLevels)) - 1; i >= 0; --i)
    if (kLevels[i].supported()) return &kLevels[i];
  return nullptr;
}

#else

// A zero count keeps a loop over the levels from touching the null pointer.
const KernelLevel* KernelLevels(int* count) {
  *count = 0;
  return nullptr;
}

const KernelLevel* KernelLevelForHost() { return nullptr; }

#endif
