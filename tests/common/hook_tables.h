// Hook tables for tests: a whole table kept as an image, and a scope that
// puts a table into gHooks for one test. Both build their table in gHooks
// itself, so the sub-table pointers of slots 0..47 point into gHooks and a
// plain copy of the words brings the table back.
#pragma once

#include <algorithm>
#include <vector>

#include "core/hooks.h"

namespace quortest {

// The table that InitHooksWith(table, installer) makes (null installer: the
// portable kernels alone). gHooks is left as it was.
class HookTableImage {
 public:
  explicit HookTableImage(HookInstaller installer) {
    const std::vector<HookEntry> saved(gHooks, gHooks + kHookSlotCount);
    InitHooksWith(gHooks, installer);
    words_.assign(gHooks, gHooks + kHookSlotCount);
    std::copy(saved.begin(), saved.end(), gHooks);
  }
  // Puts this table into gHooks.
  void Load() const { std::copy(words_.begin(), words_.end(), gHooks); }
  const HookEntry& operator[](int slot) const { return words_[size_t(slot)]; }

 private:
  std::vector<HookEntry> words_;
};

// For its lifetime gHooks holds the table of `installer`; null gives the
// portable table, for tests of portable kernels through their slots (on a
// host with the vector unit the library's own table holds vector kernels in
// some of them). The previous table comes back at the end. Make it after the
// library is initialised: a first InitZunikex inside it refills gHooks.
class ScopedHookTable {
 public:
  explicit ScopedHookTable(HookInstaller installer) : saved_(gHooks, gHooks + kHookSlotCount) {
    InitHooksWith(gHooks, installer);
  }
  ~ScopedHookTable() { std::copy(saved_.begin(), saved_.end(), gHooks); }
  ScopedHookTable(const ScopedHookTable&) = delete;
  ScopedHookTable& operator=(const ScopedHookTable&) = delete;

 private:
  std::vector<HookEntry> saved_;
};

}  // namespace quortest
