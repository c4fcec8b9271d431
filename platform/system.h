// Stands in for the system services the components ask of Mac OS: Gestalt,
// the Multiprocessing Services semaphores and processor count, and the
// Core Services clock (UpTime, AbsoluteToNanoseconds).
//
// Choices of this stand-in:
// - Gestalt answers the selectors a host has set (System_SetGestalt); by
//   default 'qtim' reports 0x07008000 and 'sysv' 0x1049. Others are
//   gestaltUndefSelectorErr.
// - A semaphore id is a 32-bit number, never reused, so that a stale or
//   foreign id is kMPInvalidIDErr rather than a wild pointer, and an id fits
//   the 4-byte blocks callers keep it in.
// - Absolute time counts 8-nanosecond ticks of a monotonic clock, so that a
//   caller must convert it (AbsoluteToNanoseconds). Tests may stop the
//   clock and set it by hand.
#pragma once

#include "platform/mac_types.h"

// ---- Gestalt --------------------------------------------------------------

OSErr Gestalt(OSType selector, int32_t* response);

// ---- Multiprocessing Services ------------------------------------------------

using MPSemaphoreID = uint32_t;
using MPSemaphoreCount = uint32_t;
using ItemCount = uint32_t;
using Duration = int32_t;  // above 0 milliseconds, below 0 microseconds

constexpr Duration kDurationImmediate = 0;
constexpr Duration kDurationForever = 0x7FFFFFFF;

enum : OSStatus {
  kMPTimeoutErr = -29296,
  kMPInsufficientResourcesErr = -29298,
  kMPInvalidIDErr = -29299,
};

ItemCount MPProcessors();
OSStatus MPCreateSemaphore(MPSemaphoreCount maximumValue, MPSemaphoreCount initialValue, MPSemaphoreID* semaphore);
// The caller makes sure nobody waits on a semaphore it deletes.
OSStatus MPDeleteSemaphore(MPSemaphoreID semaphore);
OSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, Duration timeout);
// kMPInsufficientResourcesErr when the count is already at its maximum.
OSStatus MPSignalSemaphore(MPSemaphoreID semaphore);

// ---- Clock -------------------------------------------------------------------

// Two 32-bit halves of a 64-bit count, in the machine's order so that the
// record overlays a 64-bit number.
struct UnsignedWide {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  uint32_t hi;
  uint32_t lo;
#else
  uint32_t lo;
  uint32_t hi;
#endif
};
using AbsoluteTime = UnsignedWide;
using Nanoseconds = UnsignedWide;

AbsoluteTime UpTime();
Nanoseconds AbsoluteToNanoseconds(AbsoluteTime absoluteTime);

// ---- For hosts and tests --------------------------------------------------

void System_SetGestalt(OSType selector, int32_t response);
void System_RemoveGestalt(OSType selector);
// Stops the clock at the given time since start-up (UpTime then reports
// it until changed); System_RunClock starts it again.
void System_SetClock(uint64_t nanoseconds);
void System_RunClock();
// Semaphores not yet deleted.
long System_LiveSemaphores();
