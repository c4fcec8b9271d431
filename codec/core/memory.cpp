#include "core/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<long> gFailCountdown{0};
std::atomic<long> gLive{0};

bool ShouldFail() {
  long n = gFailCountdown.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  // Only the caller that brings the count to zero fails.
  return gFailCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}
}  // namespace

void* Core_Malloc(size_t size) {
  if (ShouldFail()) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p) gLive.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* Core_Calloc(size_t size) {
  if (ShouldFail()) return nullptr;
  void* p = std::calloc(1, size ? size : 1);
  if (p) gLive.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void Core_Free(void* p) {
  if (!p) return;
  gLive.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

void Core_FailAllocationAfter(long n) { gFailCountdown.store(n < 0 ? 0 : n); }

long Core_LiveAllocations() { return gLive.load(); }
