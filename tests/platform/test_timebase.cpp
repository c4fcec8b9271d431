// Time bases and their callbacks: the four promises the components rely on,
// the manual clock, jumps and rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "platform/system.h"
#include "platform/timebase.h"

namespace {

// The manual clock counts nanoseconds, so this is one millisecond of it.
constexpr uint64_t kMs = 1000000;

// What the callbacks saw, in order.
struct Log {
  std::mutex lock;
  std::vector<intptr_t> refs;
  std::vector<std::thread::id> threads;
};
// Written on the worker thread and read on the test's thread, hence the lock. SetUp empties it, so
// a test sees only its own callbacks.
Log gLog;

void Record(QTCallBack, intptr_t refCon) {
  std::lock_guard<std::mutex> l(gLog.lock);
  gLog.refs.push_back(refCon);
  gLog.threads.push_back(std::this_thread::get_id());
}

// Returns a copy taken under the lock, so a comparison does not read the vector while a callback
// appends to it.
std::vector<intptr_t> Seen() {
  std::lock_guard<std::mutex> l(gLog.lock);
  return gLog.refs;
}

// Each test gets a time base at 0 running at rate 1.0 (0x10000 in 16.16 fixed point) on a standing
// manual clock. Until a test changes the value or rate, the base's time in milliseconds is the sum
// of its Advance calls.
struct TimeBaseTest : ::testing::Test {
  TimeBase tb = nullptr;
  uint64_t clock = 1000 * kMs;
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(gLog.lock);
      gLog.refs.clear();
      gLog.threads.clear();
    }
    TimeBase_SetClock(clock);
    tb = NewTimeBase();
    SetTimeBaseValue(tb, 0, 1000);
    SetTimeBaseRate(tb, 0x10000);
  }
  void TearDown() override {
    DisposeTimeBase(tb);
    System_RunClock();
  }
  // The clock is set to absolute values, so the running total is kept here. Tests read Seen()
  // straight after Advance and so rely on TimeBase_SetClock returning only once the callbacks that
  // came due have run.
  void Advance(uint64_t ms) { TimeBase_SetClock(clock += ms * kMs); }
};

TEST_F(TimeBaseTest, TimeCallbacksFireOnTheWorkerInTheOrderOfTheirTimes) {
  const long live = Mem_LiveBlocks();
  std::vector<QTCallBack> cbs;
  // Armed out of order; times in a scale of 600 and of 1000.
  const struct {
    // In milliseconds these are 100, 30, 45 and 500, so the refs, numbered by due time, must come
    // out as 1, 2, 3, 4 although they are armed as 3, 1, 2, 4.
    int32_t value, scale;
    intptr_t ref;
  } arms[] = {{60, 600, 3}, {30, 1000, 1}, {45, 1000, 2}, {300, 600, 4}};
  for (const auto& a : arms) {
    cbs.push_back(NewCallBack(tb, callBackAtTime | callBackAtInterrupt));
    ASSERT_EQ(CallMeWhen(cbs.back(), Record, a.ref, triggerTimeFwd, a.value, a.scale), noErr);
  }
  EXPECT_TRUE(Seen().empty());
  // One millisecond short of the earliest time, 30 ms.
  Advance(29);
  EXPECT_TRUE(Seen().empty());
  Advance(71);  // 100 ms: the first three are due
  EXPECT_EQ(Seen(), (std::vector<intptr_t>{1, 2, 3}));
  Advance(1000);
  EXPECT_EQ(Seen(), (std::vector<intptr_t>{1, 2, 3, 4}));
  Advance(1000);
  EXPECT_EQ(Seen().size(), 4u) << "once per arming";
  // All four callbacks have fired and none is armed again, so the worker no longer appends to the
  // log and it can be read without the lock.
  for (std::thread::id t : gLog.threads) EXPECT_NE(t, std::this_thread::get_id());
  for (std::thread::id t : gLog.threads) EXPECT_EQ(t, gLog.threads[0]) << "one worker";
  for (QTCallBack cb : cbs) DisposeCallBack(cb);
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

TEST_F(TimeBaseTest, ATimeAlreadyReachedFiresAtOnceButNotInsideCallMeWhen) {
  // The base now stands at 500 ms, so the time of 100 ms armed below has already passed.
  Advance(500);
  QTCallBack cb = NewCallBack(tb, callBackAtTime);
  ASSERT_EQ(CallMeWhen(cb, Record, 7, triggerTimeFwd, 100, 1000), noErr);
  // The callback runs on the worker, so the log can be checked only after the worker has finished.
  TimeBase_WaitIdle();
  EXPECT_EQ(Seen(), (std::vector<intptr_t>{7}));
  EXPECT_NE(gLog.threads[0], std::this_thread::get_id());
  // Armed again from inside its own invocation, for a past time: the next
  // invocation starts only after this one has returned.
  static QTCallBack self;
  // A lambda without captures converts to a plain callback pointer but can reach only statics,
  // hence these. If one invocation started inside another, depth would reach 2 and deepest would
  // keep that.
  static std::atomic<int> depth{0}, deepest{0};
  self = cb;
  static QTCallBackUPP again = [](QTCallBack c, intptr_t r) {
    deepest = std::max(deepest.load(), ++depth);
    Record(c, r);
    // Arms again while depth is still raised, so a nested call would be counted. Refs 10 and 11
    // arm a successor and 12 does not, which ends the chain.
    if (r < 12) CallMeWhen(self, again, r + 1, triggerTimeFwd, 0, 1000);
    --depth;
  };
  ASSERT_EQ(CallMeWhen(cb, again, 10, triggerTimeFwd, 0, 1000), noErr);
  TimeBase_WaitIdle();
  EXPECT_EQ(Seen(), (std::vector<intptr_t>{7, 10, 11, 12}));
  EXPECT_EQ(deepest.load(), 1);
  DisposeCallBack(cb);
}

TEST_F(TimeBaseTest, CancelNeverWaitsAndDisposeWaitsForTheRunningInvocation) {
  static std::mutex latchLock;
  static std::condition_variable latch;
  static bool entered, release, returned;
  // The statics outlive one run of the test, so they are reset in case it is repeated in the same
  // process.
  entered = release = returned = false;
  QTCallBack cb = NewCallBack(tb, callBackAtTime);
  ASSERT_EQ(CallMeWhen(cb, [](QTCallBack, intptr_t) {
                          std::unique_lock<std::mutex> l(latchLock);
                          entered = true;
                          latch.notify_all();
                          // Waiting gives up latchLock, which lets the test thread see entered and
                          // the releaser set release.
                          latch.wait(l, [] { return release; });
                          returned = true;
                        }, 0, triggerTimeFwd, 0, 1000),
            noErr);
  {
    // The invocation must have begun before the cancel; otherwise the cancel could stop it from
    // running at all and returned would stay false.
    std::unique_lock<std::mutex> l(latchLock);
    latch.wait(l, [] { return entered; });
  }
  // The releaser thread is started only after this call, so a cancel that waited for the
  // invocation would hang the test here.
  CancelCallBack(cb);  // returns while the invocation still runs
  // Needs a thread of its own because DisposeCallBack blocks this one. The 50 ms give Dispose time
  // to start waiting before the invocation is let go.
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> l(latchLock);
    release = true;
    latch.notify_all();
  });
  DisposeCallBack(cb);
  {
    std::lock_guard<std::mutex> l(latchLock);
    EXPECT_TRUE(returned) << "Dispose returned before the invocation did";
  }
  releaser.join();
}

TEST_F(TimeBaseTest, JumpsFireJumpCallbacksAndMoveTheTime) {
  QTCallBack jump = NewCallBack(tb, callBackAtTimeJump);
  QTCallBack at = NewCallBack(tb, callBackAtTime | callBackAtInterrupt);
  ASSERT_EQ(CallMeWhen(jump, Record, 100, 0, 0, 0), noErr);
  ASSERT_EQ(CallMeWhen(at, Record, 1, triggerTimeFwd, 5, 1), noErr);  // 5 s
  // Jumps from 0 to 4900 ms, 100 ms short of the 5 s callback: only the jump callback may fire.
  // The advances of 99 and 1 ms then bring the base to 4999 and 5000 ms.
  SetTimeBaseValue(tb, 4900, 1000);
  TimeBase_WaitIdle();
  EXPECT_EQ(Seen(), (std::vector<intptr_t>{100}));
  EXPECT_EQ(GetTimeBaseTime(tb, 1000, nullptr), 4900);
  Advance(99);
  EXPECT_EQ(Seen(), (std::vector<intptr_t>{100}));
  Advance(1);
  EXPECT_EQ(Seen(), (std::vector<intptr_t>{100, 1}));
  SetTimeBaseValue(tb, 0, 1000);  // not armed again: nothing fires
  TimeBase_WaitIdle();
  EXPECT_EQ(Seen().size(), 2u);

  // Rate 2.0: 10 ms of clock move the base from 0 to 20 ms, and 20 * 600 / 1000 is 12.
  SetTimeBaseRate(tb, 0x20000);
  Advance(10);
  TimeRecord r;
  EXPECT_EQ(GetTimeBaseTime(tb, 600, &r), 12);  // 20 ms at 600 a second
  EXPECT_EQ(r.scale, 600);
  EXPECT_EQ(WideToInt64(r.value), 12);
  // At rate 0 the base stands still, so another second of clock leaves it at 20 ms.
  SetTimeBaseRate(tb, 0);
  Advance(1000);
  EXPECT_EQ(GetTimeBaseTime(tb, 1000, nullptr), 20);
  DisposeCallBack(jump);
  DisposeCallBack(at);
}

TEST_F(TimeBaseTest, FailuresOfNewCallBackAndCallMeWhen) {
  EXPECT_EQ(NewCallBack(nullptr, callBackAtTime), nullptr);
  EXPECT_EQ(NewCallBack(tb, 9), nullptr);
  Mem_FailNthAllocation(1);
  EXPECT_EQ(NewCallBack(tb, callBackAtTime), nullptr);
  // The same call succeeds now, which shows that the forced failure applied to one allocation
  // only.
  QTCallBack cb = NewCallBack(tb, callBackAtTime);
  EXPECT_EQ(CallMeWhen(cb, Record, 0, 0, 0, 1000), paramErr) << "no trigger flag";
  EXPECT_EQ(CallMeWhen(cb, Record, 0, triggerTimeFwd, 0, 0), paramErr) << "no scale";
  EXPECT_EQ(CallMeWhen(nullptr, Record, 0, triggerTimeFwd, 0, 1), paramErr);
  TimeBase other = NewTimeBase();
  QTCallBack orphan = NewCallBack(other, callBackAtTime);
  // The callback outlives its time base: it then reports no base and cannot be armed, but it must
  // still be disposed.
  DisposeTimeBase(other);
  EXPECT_EQ(CallMeWhen(orphan, Record, 0, triggerTimeFwd, 0, 1), paramErr);
  EXPECT_EQ(GetCallBackTimeBase(orphan), nullptr);
  EXPECT_EQ(GetCallBackTimeBase(cb), tb);
  DisposeCallBack(orphan);
  DisposeCallBack(cb);
  EXPECT_EQ(TimeBase_LiveCallBacks(), 0);
}

TEST(TimeBaseRealClock, ACallbackFiresAtItsTime) {
  System_RunClock();
  TimeBase tb = NewTimeBase();
  SetTimeBaseValue(tb, 0, 1000);
  // The time base counts from the moment it runs: the wait is measured from
  // before that.
  const auto start = std::chrono::steady_clock::now();
  SetTimeBaseRate(tb, 0x10000);
  static std::atomic<bool> fired{false};
  QTCallBack cb = NewCallBack(tb, callBackAtTime);
  ASSERT_EQ(CallMeWhen(cb, [](QTCallBack, intptr_t) { fired = true; }, 0, triggerTimeFwd, 30, 1000), noErr);
  // The limit of 5 s ends the loop if the callback never comes, so the test fails instead of
  // hanging.
  while (!fired && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(fired);
  // Armed for 30 ms; the bound allows 1 ms less.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  DisposeCallBack(cb);
  DisposeTimeBase(tb);
}

}  // namespace
