// Stands in for QuickTime's time bases and their callbacks: a time base
// runs over the platform clock (platform/system.h) at a rate, may be set to
// a value (a jump), and calls back at a time, on a jump or on a change of
// rate.
//
// Choices of this stand-in:
// - Every callback runs on one worker thread of the process, never inside
//   CallMeWhen, whatever its interrupt flag says.
// - A callback is armed once per CallMeWhen: it fires once, then waits to be
//   armed again. A time callback whose time is already reached fires at
//   once (on the worker). Time callbacks that are due together fire in the
//   order of their times.
// - CancelCallBack only disarms; it never waits for a running invocation.
//   DisposeCallBack returns only after a running invocation of the callback
//   has returned (unless called from that very invocation), and none starts
//   afterwards.
// - A callback is a pointer block of the Memory Manager, so that a test can
//   make NewCallBack run out of memory (Mem_FailNthAllocation).
// - Disposing a time base leaves its callbacks to their owners, disarmed;
//   CallMeWhen on them is then paramErr.
// - Under the manual clock (System_SetClock), TimeBase_SetClock moves the
//   clock and waits until the callbacks it made due have run.
#pragma once

#include "platform/mac_types.h"

struct TimeBaseRecord;
using TimeBase = TimeBaseRecord*;
struct QTCallBackHeader;
using QTCallBack = QTCallBackHeader*;
using QTCallBackUPP = void (*)(QTCallBack callBack, intptr_t refCon);

using TimeValue = int32_t;
using TimeScale = int32_t;

// A signed 64-bit number as two 32-bit halves, in the machine's order so
// that the record overlays a 64-bit number.
struct wide {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  int32_t hi;
  uint32_t lo;
#else
  uint32_t lo;
  int32_t hi;
#endif
};

inline int64_t WideToInt64(wide w) { return int64_t(uint64_t(uint32_t(w.hi)) << 32 | w.lo); }
inline wide Int64ToWide(int64_t v) {
  wide w;
  w.hi = int32_t(uint64_t(v) >> 32);
  w.lo = uint32_t(uint64_t(v));
  return w;
}

struct TimeRecord {
  wide value;
  TimeScale scale;
  TimeBase base;
};

// Callback types of NewCallBack, with the flags that may be or'ed in.
enum : int16_t {
  callBackAtTime = 1,
  callBackAtRate = 2,
  callBackAtTimeJump = 3,
  callBackAtInterrupt = int16_t(0x8000),
};
// Trigger flags of a time callback (CallMeWhen's first parameter).
enum : int32_t {
  triggerTimeFwd = 1,
};

TimeBase NewTimeBase();
void DisposeTimeBase(TimeBase tb);
// Rate in 16.16 fixed point; 0 stops the time base. A change of rate fires
// the base's armed rate callbacks.
void SetTimeBaseRate(TimeBase tb, Fixed rate);
Fixed GetTimeBaseRate(TimeBase tb);
// Sets the time (a jump): every armed jump callback of the base fires.
void SetTimeBaseValue(TimeBase tb, TimeValue t, TimeScale s);
void SetTimeBaseTime(TimeBase tb, const TimeRecord* tr);
// The time in the given scale (truncated); also into tr when given.
TimeValue GetTimeBaseTime(TimeBase tb, TimeScale s, TimeRecord* tr);

// Null for a null base, an unknown type, or when memory runs out.
QTCallBack NewCallBack(TimeBase tb, int16_t cbType);
void DisposeCallBack(QTCallBack cb);
// Arms the callback. Time callbacks: param1 the trigger flags (must hold
// triggerTimeFwd), param2 the time, param3 its scale (above 0). Jump and
// rate callbacks ignore the parameters. paramErr for a null callback or
// procedure, bad parameters, or a callback whose base is gone.
OSErr CallMeWhen(QTCallBack cb, QTCallBackUPP callBackProc, intptr_t refCon, int32_t param1, int32_t param2,
                 int32_t param3);
void CancelCallBack(QTCallBack cb);
TimeBase GetCallBackTimeBase(QTCallBack cb);

// ---- For hosts and tests --------------------------------------------------

// Stops the clock at the given time since start-up (System_SetClock), then,
// unless called on the worker thread, waits until no callback is due or
// running.
void TimeBase_SetClock(uint64_t nanoseconds);
// Waits until no callback is due or running (not on the worker thread).
void TimeBase_WaitIdle();
// True on the thread that runs the callbacks.
bool TimeBase_OnWorker();
// Callbacks not yet disposed, and invocations made since start-up.
long TimeBase_LiveCallBacks();
long TimeBase_Invocations();
