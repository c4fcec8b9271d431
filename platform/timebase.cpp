/*
 * Runs rate-scaled time bases over the platform clock and makes their callbacks from one worker
 * thread. One State, reached through S(), holds the live bases and callbacks, and its lock guards
 * them and their fields. API calls change a record and signal changed; the worker picks the next
 * due callback, disarms it, releases the lock for the call and then signals idle for threads
 * waiting in WaitIdle or DisposeCallBack. Functions ending in Locked expect the caller to hold
 * that lock. Handles are checked against the live sets before they are dereferenced.
 */
#include "platform/timebase.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "platform/memory.h"
#include "platform/system.h"

// The current time is anchorValue plus the clock time since anchorClock scaled by rate; nothing is
// updated as time passes.
struct TimeBaseRecord {
  int64_t anchorValue;    // the base's time at anchorClock, nanoseconds
  uint64_t anchorClock;   // clock time of the anchor, nanoseconds since start-up
  Fixed rate;
};

// A pointer block of the Memory Manager (see the header): plain fields only.
struct QTCallBackHeader {
  TimeBase base;
  int16_t type;  // without the interrupt flag
  bool armed;
  bool firePending;  // a jump or a change of rate to report
  bool disposeAfterRun;
  QTCallBackUPP proc;
  intptr_t refCon;
  int64_t target;    // time callbacks: the base's time to fire at, nanoseconds
  uint64_t armedAt;  // order of arming, for callbacks due together
};

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

struct State {
  std::mutex lock;
  std::condition_variable changed;  // wakes the worker
  std::condition_variable idle;     // wakes those waiting for the worker
  std::set<QTCallBack> callBacks;
  std::set<TimeBase> bases;
  QTCallBack running = nullptr;
  uint64_t armings = 0;
  long invocations = 0;
  bool stopping = false;
  std::thread::id workerId;
  std::thread worker;

  // The flag is set under the lock so that the worker cannot miss it between its test and its
  // wait. A procedure still running is finished before join returns.
  ~State() {
    {
      std::lock_guard<std::mutex> l(lock);
      stopping = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
  }
};

State& S() {
  static State s;
  return s;
}

uint64_t ClockNow() {
  const Nanoseconds n = AbsoluteToNanoseconds(UpTime());
  return uint64_t(n.hi) << 32 | n.lo;
}

int64_t Saturate(long double v) {
  if (v >= (long double)std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v <= (long double)std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

// A value in a scale as nanoseconds, without overflow for 32-bit parts.
int64_t ValueToNanoseconds(int64_t value, TimeScale scale) {
  if (scale <= 0) return 0;
  // Seconds and remainder are converted apart to keep the products small: 1500 at scale 600 is 2 s
  // and 300 units, so 2000000000 + 500000000 ns. Counts of seconds too large for this go through
  // long double and are clamped.
  const int64_t whole = value / scale, part = value % scale;
  if (whole > INT64_MAX / kNanosecondsPerSecond || whole < INT64_MIN / kNanosecondsPerSecond)
    return Saturate((long double)value * kNanosecondsPerSecond / scale);
  return whole * kNanosecondsPerSecond + part * kNanosecondsPerSecond / scale;
}

int64_t NanosecondsToValue(int64_t ns, TimeScale scale) {
  if (scale <= 0) return 0;
  const int64_t whole = ns / kNanosecondsPerSecond, part = ns % kNanosecondsPerSecond;
  return whole * scale + part * scale / kNanosecondsPerSecond;
}

// d x rate / 65536, in two steps so that the product stays in range.
int64_t ScaleByRate(int64_t d, Fixed rate) { return (d / 65536) * rate + (d % 65536) * rate / 65536; }

int64_t BaseTimeLocked(const TimeBaseRecord* tb, uint64_t clock) {
  // The unsigned difference is read as signed, so a clock set back before the anchor gives
  // negative elapsed time. At rate 0x8000 (one half), 100000 ns on the clock advance the base by
  // 32768 + 17232 = 50000 ns.
  return tb->anchorValue + ScaleByRate(int64_t(clock - tb->anchorClock), tb->rate);
}

void ReanchorLocked(TimeBaseRecord* tb, uint64_t clock) {
  tb->anchorValue = BaseTimeLocked(tb, clock);
  tb->anchorClock = clock;
}

bool DueLocked(const QTCallBackHeader* cb, uint64_t clock) {
  if (!cb->armed || !cb->base) return false;
  if (cb->firePending) return true;
  return cb->type == callBackAtTime && BaseTimeLocked(cb->base, clock) >= cb->target;
}

// Jumps and rate changes first, then time callbacks by their times, each
// kind in the order of arming.
QTCallBack NextDueLocked(State& s, uint64_t clock) {
  QTCallBack best = nullptr;
  auto key = [](const QTCallBackHeader* cb) {
    // Tuples compare from left to right: a target of 2 s armed first and one of 1 s armed second
    // give (1, 2 s, 1) and (1, 1 s, 2), so the second runs first.
    return std::tuple(cb->firePending ? 0 : 1, cb->firePending ? int64_t(0) : cb->target, cb->armedAt);
  };
  for (QTCallBack cb : s.callBacks)
    if (DueLocked(cb, clock) && (!best || key(cb) < key(best))) best = cb;
  return best;
}

bool IdleLocked(State& s) { return !s.running && !NextDueLocked(s, ClockNow()); }

// How long the worker may sleep: until the first armed time callback of a
// running base comes due, at most a little, since the clock may be set by
// hand without a word to the worker.
std::chrono::nanoseconds SleepLocked(State& s, uint64_t clock) {
  constexpr std::chrono::nanoseconds kPoll = std::chrono::milliseconds(20);
  std::chrono::nanoseconds sleep = kPoll;
  for (QTCallBack cb : s.callBacks) {
    if (!cb->armed || !cb->base || cb->type != callBackAtTime || cb->base->rate <= 0) continue;
    const int64_t ahead = cb->target - BaseTimeLocked(cb->base, clock);
    // Turns base time into clock time: at rate 2.0, 1000000 ns ahead are 500000 ns of clock. The
    // extra 1 makes up for the truncated fraction.
    const int64_t clockAhead = int64_t((long double)ahead * 65536 / cb->base->rate) + 1;
    if (clockAhead < sleep.count()) sleep = std::chrono::nanoseconds(clockAhead > 0 ? clockAhead : 0);
  }
  return sleep;
}

void WorkerLoop() {
  State& s = S();
  std::unique_lock<std::mutex> l(s.lock);
  while (!s.stopping) {
    const uint64_t clock = ClockNow();
    QTCallBack cb = NextDueLocked(s, clock);
    if (!cb) {
      // Also reached on each poll, so a waiter learns of a callback cancelled or a base disposed,
      // which send no signal of their own.
      s.idle.notify_all();
      s.changed.wait_for(l, SleepLocked(s, clock));
      continue;
    }
    // Disarmed before the call, so the procedure may arm the callback again with CallMeWhen
    // without that being wiped out afterwards.
    cb->armed = false;
    cb->firePending = false;
    s.running = cb;
    s.invocations += 1;
    // Copied under the lock, since another thread may re-arm the callback with other values while
    // the procedure runs.
    const QTCallBackUPP proc = cb->proc;
    const intptr_t refCon = cb->refCon;
    l.unlock();
    proc(cb, refCon);
    l.lock();
    s.running = nullptr;
    // Set by DisposeCallBack when called from inside the procedure, which must not free a block
    // this loop still reads.
    if (cb->disposeAfterRun) DisposePtr(reinterpret_cast<Ptr>(cb));
    s.idle.notify_all();
  }
}

void StartWorkerLocked(State& s) {
  if (s.worker.joinable()) return;
  s.worker = std::thread(WorkerLoop);
  s.workerId = s.worker.get_id();
}

bool LiveLocked(State& s, QTCallBack cb) { return cb && s.callBacks.count(cb); }
bool LiveLocked(State& s, TimeBase tb) { return tb && s.bases.count(tb); }

void FireLocked(State& s, TimeBase tb, int16_t type) {
  bool any = false;
  for (QTCallBack cb : s.callBacks)
    if (cb->base == tb && cb->type == type && cb->armed) cb->firePending = any = true;
  if (any) s.changed.notify_all();
}

void WaitIdle(std::unique_lock<std::mutex>& l) {
  State& s = S();
  // On the worker the wait could never end, as the callback being run keeps IdleLocked false.
  if (std::this_thread::get_id() == s.workerId) return;
  s.changed.notify_all();
  s.idle.wait(l, [&] { return IdleLocked(s); });
}

}  // namespace

TimeBase NewTimeBase() {
  auto* tb = new (std::nothrow) TimeBaseRecord{0, ClockNow(), 0};
  if (!tb) return nullptr;
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  s.bases.insert(tb);
  return tb;
}

void DisposeTimeBase(TimeBase tb) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  if (!LiveLocked(s, tb)) return;
  for (QTCallBack cb : s.callBacks)
    if (cb->base == tb) {
      cb->base = nullptr;
      cb->armed = cb->firePending = false;
    }
  s.bases.erase(tb);
  delete tb;
}

void SetTimeBaseRate(TimeBase tb, Fixed rate) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  if (!LiveLocked(s, tb) || tb->rate == rate) return;
  // Banks the time run so far at the old rate; without it, 10 s run at 1.0 would turn into 20 s on
  // a change to 2.0.
  ReanchorLocked(tb, ClockNow());
  tb->rate = rate;
  FireLocked(s, tb, callBackAtRate);
  s.changed.notify_all();
}

Fixed GetTimeBaseRate(TimeBase tb) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  return LiveLocked(s, tb) ? tb->rate : 0;
}

void SetTimeBaseValue(TimeBase tb, TimeValue t, TimeScale scale) {
  TimeRecord r{Int64ToWide(t), scale, tb};
  SetTimeBaseTime(tb, &r);
}

void SetTimeBaseTime(TimeBase tb, const TimeRecord* tr) {
  if (!tr || tr->scale <= 0) return;
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  if (!LiveLocked(s, tb)) return;
  tb->anchorClock = ClockNow();
  tb->anchorValue = ValueToNanoseconds(WideToInt64(tr->value), tr->scale);
  FireLocked(s, tb, callBackAtTimeJump);
  s.changed.notify_all();
}

TimeValue GetTimeBaseTime(TimeBase tb, TimeScale scale, TimeRecord* tr) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  if (!LiveLocked(s, tb) || scale <= 0) return 0;
  const int64_t v = NanosecondsToValue(BaseTimeLocked(tb, ClockNow()), scale);
  if (tr) *tr = TimeRecord{Int64ToWide(v), scale, tb};
  // The return value keeps 32 bits; tr receives all 64.
  return TimeValue(v);
}

QTCallBack NewCallBack(TimeBase tb, int16_t cbType) {
  const int16_t type = int16_t(cbType & ~callBackAtInterrupt);
  if (type != callBackAtTime && type != callBackAtRate && type != callBackAtTimeJump) return nullptr;
  State& s = S();
  {
    std::lock_guard<std::mutex> l(s.lock);
    if (!LiveLocked(s, tb)) return nullptr;
  }
  auto* cb = reinterpret_cast<QTCallBack>(NewPtrClear(sizeof(QTCallBackHeader)));
  if (!cb) return nullptr;
  cb->type = type;
  std::lock_guard<std::mutex> l(s.lock);
  // The lock was free during the allocation, so the base may have been disposed since the first
  // check.
  if (!LiveLocked(s, tb)) {
    DisposePtr(reinterpret_cast<Ptr>(cb));
    return nullptr;
  }
  cb->base = tb;
  s.callBacks.insert(cb);
  StartWorkerLocked(s);
  return cb;
}

void DisposeCallBack(QTCallBack cb) {
  State& s = S();
  std::unique_lock<std::mutex> l(s.lock);
  if (!LiveLocked(s, cb)) return;
  cb->armed = cb->firePending = false;
  // Taken out of the set first, so the worker cannot pick it again while this call waits below.
  s.callBacks.erase(cb);
  if (s.running == cb) {
    if (std::this_thread::get_id() == s.workerId) {
      cb->disposeAfterRun = true;  // freed when this invocation returns
      return;
    }
    s.idle.wait(l, [&] { return s.running != cb; });
  }
  DisposePtr(reinterpret_cast<Ptr>(cb));
}

OSErr CallMeWhen(QTCallBack cb, QTCallBackUPP callBackProc, intptr_t refCon, int32_t param1, int32_t param2,
                 int32_t param3) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  if (!LiveLocked(s, cb) || !cb->base || !callBackProc) return paramErr;
  if (cb->type == callBackAtTime) {
    if (!(param1 & triggerTimeFwd) || param3 <= 0) return paramErr;
    cb->target = ValueToNanoseconds(param2, param3);
  }
  cb->proc = callBackProc;
  cb->refCon = refCon;
  // Arming anew drops an event still pending from the earlier arming and moves the callback to the
  // end of the order among equals.
  cb->firePending = false;
  cb->armed = true;
  cb->armedAt = ++s.armings;
  s.changed.notify_all();
  return noErr;
}

void CancelCallBack(QTCallBack cb) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  if (LiveLocked(s, cb)) cb->armed = cb->firePending = false;
}

TimeBase GetCallBackTimeBase(QTCallBack cb) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  return LiveLocked(s, cb) ? cb->base : nullptr;
}

void TimeBase_SetClock(uint64_t nanoseconds) {
  System_SetClock(nanoseconds);
  State& s = S();
  std::unique_lock<std::mutex> l(s.lock);
  WaitIdle(l);
}

void TimeBase_WaitIdle() {
  State& s = S();
  std::unique_lock<std::mutex> l(s.lock);
  WaitIdle(l);
}

bool TimeBase_OnWorker() {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  // Until the first NewCallBack, workerId is the default id, which equals no running thread, so
  // this is false.
  return std::this_thread::get_id() == s.workerId;
}

long TimeBase_LiveCallBacks() {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  return long(s.callBacks.size());
}

long TimeBase_Invocations() {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  return s.invocations;
}
