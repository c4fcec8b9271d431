/*
 * Builds a mutex from a heap block that holds the ID of a binary semaphore. Creation makes both,
 * locking waits on the semaphore and unlocking signals it; destruction comes last, since it frees
 * the block.
 */
#include "QuickTime/codec/mutex.h"

#include "platform/memory.h"
#include "platform/system.h"

namespace {
constexpr int kBadArgument = 3;
constexpr int kNoMemory = 1;
}  // namespace

int mutx_create(mutx* mutex) {
  if (!mutex) return kBadArgument;
  auto* block = reinterpret_cast<uint32_t*>(NewPtr(sizeof(uint32_t)));
  if (!block) {
    *mutex = nullptr;
    return kNoMemory;
  }
  MPSemaphoreID id = 0;
  const OSStatus status = MPCreateSemaphore(1, 1, &id);
  if (status != noErr) {
    // A block without a semaphore would be a mutex that no call can take.
    DisposePtr(reinterpret_cast<Ptr>(block));
    *mutex = nullptr;
    return status;
  }
  *block = id;
  *mutex = block;
  return 0;
}

int mutx_destroy(mutx mutex) {
  if (!mutex) return 0;
  const OSStatus status = MPDeleteSemaphore(*mutex);
  DisposePtr(reinterpret_cast<Ptr>(mutex));
  return status;
}

int mutx_lock(mutx mutex) { return mutex ? MPWaitOnSemaphore(*mutex, kDurationForever) : kBadArgument; }

// The immediate timeout makes this return at once; a held mutex yields the semaphore call's
// timeout status.
int mutx_trylock(mutx mutex) { return mutex ? MPWaitOnSemaphore(*mutex, kDurationImmediate) : kBadArgument; }

int mutx_unlock(mutx mutex) { return mutex ? MPSignalSemaphore(*mutex) : kBadArgument; }

int mutx_map_err(int status) { return status; }
