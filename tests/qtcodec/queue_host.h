// A host that drives the decompressor's selectors directly on a time base
// under the manual clock: the frames it hands over, their completions, and
// the clock moved as the host's frames come due.
#pragma once

#include <mutex>
#include <vector>

#include "QuickTime/codec/blit_queue.h"
#include "QuickTime/codec/decompress.h"
#include "platform/timebase.h"
#include "tests/qtcodec/decompress_host.h"

namespace quortest {

// The clock, in milliseconds since start-up (as the component reads it).
uint64_t ClockNanoseconds();
// Moves the manual clock on and waits for the callbacks that came due.
void AdvanceClock(double milliseconds);

// The host's completion procedure: every call, by its reference (the host's
// frame number) and result.
struct Completions {
  struct Call {
    intptr_t frame;
    OSErr result;
  };
  std::mutex lock;
  std::vector<Call> calls;
  static void Proc(OSErr result, int16_t flags, intptr_t refCon);
  std::vector<Call> Take();
  size_t Count();
};
Completions& HostCompletions();

// An instance with a decoder for a stream, a time base at rate 1 from time
// 0 (scale 600) set with SetTimeBase, and frames at 25 a second.
struct QueueHost {
  QueueHost(const PeerStream& stream, OSType type = FourCharCode("yuvs"));
  ~QueueHost();
  QueueHost(const QueueHost&) = delete;

  // Hands over chunk i as frame i (at time i / 25 s), or without a time.
  ComponentResult Frame(size_t i, bool timed = true, int32_t conditionFlags = 0);
  // The time-base time of frame i, milliseconds.
  static double FrameTime(size_t i) { return double(i) * 40.0; }
  // Moves the clock to the time-base time t (ms); waits for the blits due.
  void ClockTo(double t);
  void Close();

  ComponentInstance ci = nullptr;
  ZunikXCDGlobals* g = nullptr;
  TimeBase tb = nullptr;
  ImageDescriptionHandle desc = nullptr;
  std::vector<Bytes> chunks;
  DecompressCall call;
  Destination dst;
  uint64_t clockAtZero = 0;  // the clock when the time base was at 0
  ICMFrameTimeRecord frameTime{};
};

}  // namespace quortest
