// Finding hook slots by kernel name, so that tests do not share the
// implementation's slot arithmetic.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/hooks.h"

namespace quortest {

// The primary slot whose kernel has this name; a failed expectation and the
// harmless CoreCleanup slot when there is none.
inline int SlotNamed(const std::string& name) {
  static const std::map<std::string, int> byName = [] {
    std::map<std::string, int> m;
    for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s) m[HookSlotName(s)] = s;
    return m;
  }();
  auto it = byName.find(name);
  EXPECT_NE(it, byName.end()) << name;
  return it == byName.end() ? kHook_CoreCleanup : it->second;
}

}  // namespace quortest
