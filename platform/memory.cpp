/*
 * Hands out pointer blocks and handles from malloc and keeps a registry of both, so that a foreign
 * or already disposed address is refused instead of freed. A handle is the address of a heap
 * record whose first field points to the data; resizing swaps that field while the handle stays
 * the same. Calls leave their result in a thread-local error that MemError reads. Allocations pass
 * through one countdown, which lets a test make a chosen one fail.
 */
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace {

struct HandleRecord {
  char* data;  // first member: the Handle is its address
  Size size;
  bool locked;
  bool purgeable;
};

// Guards the two registries only. A handle's own fields are used after the lock is released, so
// threads must not resize or dispose a handle that another is using.
std::mutex gLock;
std::unordered_map<const void*, Size> gPointers;
std::unordered_set<const HandleRecord*> gHandles;
std::atomic<long> gFailCountdown{0};
thread_local OSErr tMemError = noErr;

// Counts an allocation against Mem_FailNthAllocation; false: fail this one.
bool AllocationAllowed() {
  // The thread that moves the count from 1 to 0 gets the failure: after a setting of 2, the first
  // allocation passes (2 to 1) and the second fails (1 to 0). A lost exchange reloads n and tries
  // again.
  long n = gFailCountdown.load();
  while (n > 0) {
    if (gFailCountdown.compare_exchange_weak(n, n - 1)) return n != 1;
  }
  return true;
}

char* AllocateBlock(Size size, bool clear) {
  // A negative size is refused before the countdown, so it doesn't use up the planned failure.
  if (size < 0 || !AllocationAllowed()) return nullptr;
  // malloc(0) still gives a unique block, of which no byte may be read.
  auto* p = static_cast<char*>(std::malloc(size_t(size)));
  if (p && clear) std::memset(p, 0, size_t(size));
  return p;
}

// Compares the address with the registry before anyone reads through it; null when the handle
// isn't live.
HandleRecord* RecordOf(Handle h) {
  auto* r = reinterpret_cast<HandleRecord*>(h);
  std::lock_guard<std::mutex> lock(gLock);
  return gHandles.count(r) ? r : nullptr;
}

Ptr MakePtr(Size size, bool clear) {
  char* p = AllocateBlock(size, clear);
  if (!p) {
    tMemError = size < 0 ? memSCErr : memFullErr;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gLock);
  gPointers[p] = size;
  tMemError = noErr;
  return p;
}

Handle MakeHandle(Size size, bool clear) {
  char* data = AllocateBlock(size, clear);
  // If the record can't be made, the data block is freed below; free accepts null when the block
  // itself was the failure.
  auto* r = data ? new (std::nothrow) HandleRecord{data, size, false, false} : nullptr;
  if (!r) {
    std::free(data);
    tMemError = size < 0 ? memSCErr : memFullErr;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gLock);
  gHandles.insert(r);
  tMemError = noErr;
  return &r->data;
}

}  // namespace

Ptr NewPtr(Size byteCount) { return MakePtr(byteCount, false); }
Ptr NewPtrClear(Size byteCount) { return MakePtr(byteCount, true); }

void DisposePtr(Ptr p) {
  if (!p) {
    tMemError = noErr;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(gLock);
    // The erase doubles as the ownership test, so a second dispose of the same block ends here
    // with memWZErr.
    if (!gPointers.erase(p)) {
      tMemError = memWZErr;  // not a block of ours: left alone
      return;
    }
  }
  std::free(p);
  tMemError = noErr;
}

Size GetPtrSize(Ptr p) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gPointers.find(p);
  if (it == gPointers.end()) {
    tMemError = memWZErr;
    return 0;
  }
  tMemError = noErr;
  return it->second;
}

Handle NewHandle(Size byteCount) { return MakeHandle(byteCount, false); }
Handle NewHandleClear(Size byteCount) { return MakeHandle(byteCount, true); }

void DisposeHandle(Handle h) {
  if (!h) {
    tMemError = nilHandleErr;
    return;
  }
  auto* r = reinterpret_cast<HandleRecord*>(h);
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gHandles.erase(r)) {
      tMemError = memWZErr;
      return;
    }
  }
  std::free(r->data);
  delete r;
  tMemError = noErr;
}

Size GetHandleSize(Handle h) {
  HandleRecord* r = h ? RecordOf(h) : nullptr;
  if (!r) {
    tMemError = h ? memWZErr : nilHandleErr;
    return 0;
  }
  tMemError = noErr;
  return r->size;
}

void SetHandleSize(Handle h, Size newSize) {
  HandleRecord* r = h ? RecordOf(h) : nullptr;
  if (!r) {
    tMemError = h ? memWZErr : nilHandleErr;
    return;
  }
  if (newSize < 0) {
    tMemError = memSCErr;
    return;
  }
  // Comes before the lock test, so a locked handle accepts its current size, and no allocation is
  // counted.
  if (newSize == r->size) {
    tMemError = noErr;
    return;
  }
  if (r->locked) {
    tMemError = memLockedErr;
    return;
  }
  // Even shrinking takes a new block, so pointers read from *h earlier are stale afterwards. The
  // old block is kept until the copy is made; a failure leaves the handle as it was.
  char* data = AllocateBlock(newSize, false);
  if (!data) {
    tMemError = memFullErr;
    return;
  }
  std::memcpy(data, r->data, size_t(newSize < r->size ? newSize : r->size));
  std::free(r->data);
  r->data = data;
  r->size = newSize;
  tMemError = noErr;
}

namespace {
// Runs f only on a live handle and sets MemError for the flag setters below.
template <class F>
void WithRecord(Handle h, F f) {
  HandleRecord* r = h ? RecordOf(h) : nullptr;
  if (!r) {
    tMemError = h ? memWZErr : nilHandleErr;
    return;
  }
  f(*r);
  tMemError = noErr;
}
}  // namespace

void HLock(Handle h) { WithRecord(h, [](HandleRecord& r) { r.locked = true; }); }
void HUnlock(Handle h) { WithRecord(h, [](HandleRecord& r) { r.locked = false; }); }
void HPurge(Handle h) { WithRecord(h, [](HandleRecord& r) { r.purgeable = true; }); }
void HNoPurge(Handle h) { WithRecord(h, [](HandleRecord& r) { r.purgeable = false; }); }

// The destination is written only on success. A negative count goes on to NewHandle, which fails
// it with memSCErr.
OSErr PtrToHand(const void* source, Handle* destination, Size byteCount) {
  if (!destination || (!source && byteCount > 0)) return tMemError = paramErr;
  Handle h = NewHandle(byteCount);
  if (!h) return tMemError;
  if (byteCount > 0) std::memcpy(*h, source, size_t(byteCount));
  *destination = h;
  return noErr;
}

OSErr MemError() { return tMemError; }

long Mem_LiveBlocks() {
  std::lock_guard<std::mutex> lock(gLock);
  return long(gPointers.size() + gHandles.size());
}

void Mem_FailNthAllocation(long n) { gFailCountdown.store(n > 0 ? n : 0); }
bool Mem_FailurePending() { return gFailCountdown.load() > 0; }

// Unlike the flag setters, these queries leave MemError untouched.
bool Mem_IsPurgeable(Handle h) {
  HandleRecord* r = h ? RecordOf(h) : nullptr;
  return r && r->purgeable;
}

bool Mem_IsLocked(Handle h) {
  HandleRecord* r = h ? RecordOf(h) : nullptr;
  return r && r->locked;
}
