/*
 * Exercises Gestalt selectors, counting semaphores and the clock through the calls a host program
 * would make. These calls act on shared state, so the selector is removed, the semaphores are
 * deleted and the manual clock is set running again. The steps of the semaphore table share one
 * semaphore and build on each other, so their order is part of the test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/system.h"

namespace {

TEST(System, GestaltAnswersWhatTheHostSet) {
  int32_t v = 0;
  System_SetGestalt(FourCharCode("qtim"), 0x05008000);
  EXPECT_EQ(Gestalt(FourCharCode("qtim"), &v), noErr);
  EXPECT_EQ(v, 0x05008000);
  System_RemoveGestalt(FourCharCode("qtim"));
  v = 7;
  EXPECT_EQ(Gestalt(FourCharCode("qtim"), &v), gestaltUndefSelectorErr);
  // A failed lookup leaves the output alone: v still holds the 7 put there beforehand.
  EXPECT_EQ(v, 7);
  EXPECT_EQ(Gestalt(FourCharCode("sysv"), nullptr), paramErr);
  EXPECT_GE(MPProcessors(), 1u);
}

TEST(System, SemaphoresCountBetweenZeroAndTheirMaximum) {
  const long live = System_LiveSemaphores();
  MPSemaphoreID s = 0;
  ASSERT_EQ(MPCreateSemaphore(1, 1, &s), noErr);
  const struct {
    const char* step;
    OSStatus (*call)(MPSemaphoreID);
    OSStatus result;
  } steps[] = {
      {"take", [](MPSemaphoreID id) { return MPWaitOnSemaphore(id, kDurationImmediate); }, noErr},
      {"take again at once", [](MPSemaphoreID id) { return MPWaitOnSemaphore(id, kDurationImmediate); }, kMPTimeoutErr},
      {"take again, 5 ms", [](MPSemaphoreID id) { return MPWaitOnSemaphore(id, 5); }, kMPTimeoutErr},
      {"take again, 500 us", [](MPSemaphoreID id) { return MPWaitOnSemaphore(id, -500); }, kMPTimeoutErr},
      {"give", &MPSignalSemaphore, noErr},
      {"give past the maximum", &MPSignalSemaphore, kMPInsufficientResourcesErr},
      {"take forever", [](MPSemaphoreID id) { return MPWaitOnSemaphore(id, kDurationForever); }, noErr},
      {"give", &MPSignalSemaphore, noErr},
      {"delete", &MPDeleteSemaphore, noErr},
      {"take after delete", [](MPSemaphoreID id) { return MPWaitOnSemaphore(id, kDurationImmediate); }, kMPInvalidIDErr},
      {"give after delete", &MPSignalSemaphore, kMPInvalidIDErr},
      {"delete twice", &MPDeleteSemaphore, kMPInvalidIDErr},
  };
  // The count goes from 1 to 0, stays 0 through the three timeouts and returns to 1 with the first
  // give. The next give would pass the maximum of 1 and is refused.
  for (const auto& step : steps) EXPECT_EQ(step.call(s), step.result) << step.step;
  EXPECT_EQ(System_LiveSemaphores(), live);
  EXPECT_EQ(MPCreateSemaphore(1, 2, &s), paramErr);
  EXPECT_EQ(MPCreateSemaphore(1, 1, nullptr), paramErr);
}

TEST(System, AWaiterWakesWhenSignalled) {
  MPSemaphoreID s = 0;
  ASSERT_EQ(MPCreateSemaphore(1, 0, &s), noErr);
  // The signal may come before or after the wait starts; the count keeps it, so the wait returns
  // in either order.
  std::thread giver([s] { MPSignalSemaphore(s); });
  EXPECT_EQ(MPWaitOnSemaphore(s, kDurationForever), noErr);
  giver.join();
  MPDeleteSemaphore(s);
}

TEST(System, TheClockConvertsTicksToNanoseconds) {
  // A multiple of 8, so the division into ticks loses nothing: 15432098627 ticks convert back to
  // the same nanoseconds. Both numbers need more than 32 bits, which brings the hi words into the
  // test.
  System_SetClock(123456789016ull);
  const AbsoluteTime t = UpTime();
  const uint64_t ticks = (uint64_t(t.hi) << 32) | t.lo;
  EXPECT_EQ(ticks, 123456789016ull / 8) << "absolute time is not nanoseconds";
  const Nanoseconds ns = AbsoluteToNanoseconds(t);
  EXPECT_EQ(ns.hi, uint32_t(123456789016ull >> 32));
  EXPECT_EQ(ns.lo, uint32_t(123456789016ull));
  System_RunClock();
  const AbsoluteTime a = UpTime(), b = UpTime();
  EXPECT_LE((uint64_t(a.hi) << 32) | a.lo, (uint64_t(b.hi) << 32) | b.lo);
}

}  // namespace
