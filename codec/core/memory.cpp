/*
 * Wraps the heap and anonymous page mappings so that one process-wide countdown can force a
 * failure and one counter tracks live blocks. Each allocator consults ShouldFail before asking the
 * system, and gLive rises only once memory was obtained. A block must go back through the free
 * function that matches its allocator, since mapped buffers carry a length header.
 */
#include "core/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUOR_ADDRESS_SANITIZER 1
#endif
#if (defined(__unix__) || defined(__APPLE__)) && !defined(QUOR_ADDRESS_SANITIZER)
#define QUOR_FRESH_PAGES 1
#include <sys/mman.h>
#endif

namespace {
std::atomic<long> gFailCountdown{0};
std::atomic<long> gLive{0};

// Armed with 3, successive calls see 3, 2 and 1, and the third fails. Threads racing past the load
// can push the count below zero, which counts as disarmed.
bool ShouldFail() {
  long n = gFailCountdown.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  // Only the caller that brings the count to zero fails.
  return gFailCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}
}  // namespace

void* Core_Malloc(size_t size) {
  if (ShouldFail()) return nullptr;
  // A zero size becomes one byte, so a null result always means failure.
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

#if defined(QUOR_FRESH_PAGES)
namespace {
// The mapping's length sits in front of the buffer; 16 bytes keep the buffer
// as aligned as a malloc block.
constexpr size_t kPagesHeader = 16;
}  // namespace

void* Core_CallocPages(size_t size) {
  if (ShouldFail()) return nullptr;
  if (size > SIZE_MAX - kPagesHeader) return nullptr;
  const size_t length = size + kPagesHeader;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  std::memcpy(base, &length, sizeof length);
  gLive.fetch_add(1, std::memory_order_relaxed);
  return static_cast<uint8_t*>(base) + kPagesHeader;
}

void Core_FreePages(void* p) {
  if (!p) return;
  uint8_t* base = static_cast<uint8_t*>(p) - kPagesHeader;
  size_t length;
  // The length must be read before munmap, because it lives inside the mapping.
  std::memcpy(&length, base, sizeof length);
  gLive.fetch_sub(1, std::memory_order_relaxed);
  munmap(base, length);
}
#else
void* Core_CallocPages(size_t size) { return Core_Calloc(size); }
void Core_FreePages(void* p) { Core_Free(p); }
#endif
