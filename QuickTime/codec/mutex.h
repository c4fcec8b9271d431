// The component's mutex: a 4-byte block holding a Multiprocessing Services
// semaphore of maximum and initial count 1 (a free mutex has the count 1).
// Results are 0 for success, 3 for a null argument, 1 when the block cannot
// be allocated, else the semaphore call's status.
#pragma once

#include <cstdint>

using mutx = uint32_t*;

int mutx_create(mutx* mutex);
int mutx_destroy(mutx mutex);
int mutx_lock(mutx mutex);
int mutx_trylock(mutx mutex);
int mutx_unlock(mutx mutex);
int mutx_map_err(int status);
