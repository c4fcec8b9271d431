// The builds of the kernel sources for x86-64 processor levels: the same
// sources as the portable kernels, built again for x86-64-v2 and x86-64-v3,
// each into a namespace of its own. InitHooks takes the highest level the
// running processor has; a processor below x86-64-v2 keeps the baseline
// build.
#pragma once

#include "core/hooks.h"
#include "core/transform.h"

struct KernelLevel {
  const char* name;                           // "x86-64-v2", "x86-64-v3"
  HookInstaller install;                      // stores the level's build of every portable kernel
  const TransformForms* (*transformForms)();  // the level's build of the transform forms
  bool (*supported)();                        // the running processor has the level
};

// The levels of this build, lowest first; none off x86-64.
const KernelLevel* KernelLevels(int* count);
// The highest level the running processor has, or null.
const KernelLevel* KernelLevelForHost();
