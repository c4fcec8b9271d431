// Every allocation of the library goes through these, so that tests can make
// any one of them fail and check that nothing leaks.
#pragma once

#include <cstddef>

void* Core_Malloc(size_t size);
void* Core_Calloc(size_t size);  // zero-filled
void Core_Free(void* p);

// Test seam. After Core_FailAllocationAfter(n) with n >= 1, the n-th allocation
// from now fails (and later ones succeed again); 0 disarms it.
void Core_FailAllocationAfter(long n);
// Allocations made and not yet freed, over the whole process.
long Core_LiveAllocations();
