/*
 * Keeps three independent sets of process-wide state, each behind its own mutex: a table of
 * selector answers, a table of counting semaphores, and a clock that either runs or stands still.
 * Wait and signal calls look an id up under the table lock, then work under the semaphore's own
 * lock, so a blocked waiter does not hold up calls on other ids. The clock is read in nanoseconds
 * and handed out in ticks, which AbsoluteToNanoseconds turns back.
 */
#include "platform/system.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

std::mutex gGestaltLock;
std::map<OSType, int32_t> gGestalt = {{FourCharCode("qtim"), 0x07008000}, {FourCharCode("sysv"), 0x1049}};

// Keeps count at or below maximum. Both are set before the semaphore enters the table; after that,
// count changes only under lock.
struct Semaphore {
  std::mutex lock;
  std::condition_variable signalled;
  MPSemaphoreCount count;
  MPSemaphoreCount maximum;
};

std::mutex gSemaphoresLock;
std::unordered_map<MPSemaphoreID, std::shared_ptr<Semaphore>> gSemaphores;
MPSemaphoreID gNextSemaphore = 1;

// The shared_ptr keeps a semaphore alive for the caller even if its id is deleted right after the
// table lock is released.
std::shared_ptr<Semaphore> Find(MPSemaphoreID id) {
  std::lock_guard<std::mutex> lock(gSemaphoresLock);
  auto it = gSemaphores.find(id);
  return it == gSemaphores.end() ? nullptr : it->second;
}

constexpr uint64_t kNanosecondsPerTick = 8;
std::mutex gClockLock;
bool gClockStopped = false;
uint64_t gStoppedAt = 0;
const auto gStart = std::chrono::steady_clock::now();

}  // namespace

OSErr Gestalt(OSType selector, int32_t* response) {
  if (!response) return paramErr;
  std::lock_guard<std::mutex> lock(gGestaltLock);
  auto it = gGestalt.find(selector);
  if (it == gGestalt.end()) return gestaltUndefSelectorErr;
  *response = it->second;
  return noErr;
}

void System_SetGestalt(OSType selector, int32_t response) {
  std::lock_guard<std::mutex> lock(gGestaltLock);
  gGestalt[selector] = response;
}

void System_RemoveGestalt(OSType selector) {
  std::lock_guard<std::mutex> lock(gGestaltLock);
  gGestalt.erase(selector);
}

ItemCount MPProcessors() {
  // hardware_concurrency may return 0 when the number is unknown; callers still get at least 1.
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

OSStatus MPCreateSemaphore(MPSemaphoreCount maximumValue, MPSemaphoreCount initialValue, MPSemaphoreID* semaphore) {
  if (!semaphore || maximumValue == 0 || initialValue > maximumValue) return paramErr;
  auto s = std::shared_ptr<Semaphore>(new (std::nothrow) Semaphore);
  if (!s) return kMPInsufficientResourcesErr;
  s->count = initialValue;
  s->maximum = maximumValue;
  std::lock_guard<std::mutex> lock(gSemaphoresLock);
  *semaphore = gNextSemaphore++;
  gSemaphores.emplace(*semaphore, std::move(s));
  return noErr;
}

OSStatus MPDeleteSemaphore(MPSemaphoreID semaphore) {
  std::lock_guard<std::mutex> lock(gSemaphoresLock);
  return gSemaphores.erase(semaphore) ? OSStatus(noErr) : kMPInvalidIDErr;
}

OSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, Duration timeout) {
  std::shared_ptr<Semaphore> s = Find(semaphore);
  if (!s) return kMPInvalidIDErr;
  std::unique_lock<std::mutex> lock(s->lock);
  auto available = [&] { return s->count > 0; };
  if (timeout == kDurationForever) {
    s->signalled.wait(lock, available);
  } else if (timeout != kDurationImmediate) {
    // Widened before multiplying, since milliseconds above 2147483 would overflow 32 bits as
    // microseconds. A timeout of 5 waits 5000 microseconds, one of -250 waits 250.
    const auto span = timeout > 0 ? std::chrono::microseconds(int64_t(timeout) * 1000)
                                  : std::chrono::microseconds(-int64_t(timeout));
    if (!s->signalled.wait_for(lock, span, available)) return kMPTimeoutErr;
  } else if (!available()) {
    return kMPTimeoutErr;
  }
  s->count -= 1;
  return noErr;
}

OSStatus MPSignalSemaphore(MPSemaphoreID semaphore) {
  std::shared_ptr<Semaphore> s = Find(semaphore);
  if (!s) return kMPInvalidIDErr;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    if (s->count >= s->maximum) return kMPInsufficientResourcesErr;
    s->count += 1;
  }
  // One unit was added, so one waiter is enough to wake. The lock is already released, so that
  // thread need not wait for this one.
  s->signalled.notify_one();
  return noErr;
}

long System_LiveSemaphores() {
  std::lock_guard<std::mutex> lock(gSemaphoresLock);
  return long(gSemaphores.size());
}

namespace {
UnsignedWide Wide(uint64_t v) {
  UnsignedWide w;
  w.hi = uint32_t(v >> 32);
  w.lo = uint32_t(v);
  return w;
}
}  // namespace

AbsoluteTime UpTime() {
  uint64_t ns;
  {
    std::lock_guard<std::mutex> lock(gClockLock);
    ns = gClockStopped ? gStoppedAt
                       : uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now() - gStart)
                                      .count());
  }
  // Whole ticks only: 1003 ns gives 125 ticks, which convert back to 1000 ns.
  return Wide(ns / kNanosecondsPerTick);
}

Nanoseconds AbsoluteToNanoseconds(AbsoluteTime t) {
  return Wide(((uint64_t(t.hi) << 32) | t.lo) * kNanosecondsPerTick);
}

void System_SetClock(uint64_t nanoseconds) {
  std::lock_guard<std::mutex> lock(gClockLock);
  gClockStopped = true;
  gStoppedAt = nanoseconds;
}

// The clock resumes at the real time since gStart, not at gStoppedAt, so it may leap forward or
// back.
void System_RunClock() {
  std::lock_guard<std::mutex> lock(gClockLock);
  gClockStopped = false;
}
