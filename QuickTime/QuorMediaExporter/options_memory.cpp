/*
 * Wraps malloc, realloc and free around two atomic counters: one makes a chosen allocation return
 * null, the other holds the number of blocks not yet freed.
 */
#include "QuickTime/QuorMediaExporter/options_memory.h"

#include <atomic>
#include <cstdlib>

#include "QuickTime/QuorMediaExporter/export_options.h"

namespace {

std::atomic<long> gFailCountdown{0};
std::atomic<long> gLive{0};

// Counts an allocation against the injected failure; false: fail this one.
bool AllocationAllowed() {
  long n = gFailCountdown.load();
  while (n > 0) {
    // A failed exchange reloads n, so racing threads each take a different number. From 3, two
    // calls pass; the third sees 1, fails and leaves 0, which ends the injection.
    if (gFailCountdown.compare_exchange_weak(n, n - 1)) return n != 1;
  }
  return true;
}

}  // namespace

void* OptionsAlloc(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  void* block = std::malloc(size ? size : 1);
  if (block) ++gLive;
  return block;
}

void* OptionsRealloc(void* block, size_t size) {
  if (!block) return OptionsAlloc(size);
  if (!AllocationAllowed()) return nullptr;
  return std::realloc(block, size ? size : 1);
}

void OptionsFree(void* block) {
  if (!block) return;
  --gLive;
  std::free(block);
}

void ZunikQTExportOptions_FailNthAllocation(long n) { gFailCountdown.store(n > 0 ? n : 0); }
bool ZunikQTExportOptions_FailurePending() { return gFailCountdown.load() > 0; }
long ZunikQTExportOptions_LiveBlocks() { return gLive.load(); }
