// Every allocation of the library goes through these, so that tests can make
// any one of them fail and check that nothing leaks.
#pragma once

#include <cstddef>
#include <cstdint>

void* Core_Malloc(size_t size);
void* Core_Calloc(size_t size);  // zero-filled
void Core_Free(void* p);

// Zero-filled memory for a large buffer that may never be touched (a
// decoder's chunk scratch): fresh pages from the system where it has them, so
// that neither the allocation nor its free writes the buffer. calloc clears
// recycled heap memory itself, which makes every reopen in a process pay for
// the whole size. Freed with Core_FreePages only. Under AddressSanitizer it is
// Core_Calloc, so that overruns are still caught.
void* Core_CallocPages(size_t size);
void Core_FreePages(void* p);

// Test seam. After Core_FailAllocationAfter(n) with n >= 1, the n-th allocation
// from now fails (and later ones succeed again); 0 disarms it.
void Core_FailAllocationAfter(long n);
// Allocations made and not yet freed, over the whole process.
long Core_LiveAllocations();

// The first 16-byte boundary at or after p.
inline uint8_t* Core_AlignUp16(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}
