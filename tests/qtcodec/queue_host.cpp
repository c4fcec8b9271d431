/*
 * Plays frames into the decompressor on a hand-moved clock and gathers their completions. The
 * constructor prepares an instance and ties it to a running time base; Frame refills the one
 * parameter block for each call, ClockTo brings frames due, and Completions::Proc notes results in
 * a shared list under its lock. The destructor closes the instance before disposing of the time
 * base and description it was given.
 */
#include "tests/qtcodec/queue_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system.h"
#include "tests/qtcodec/host.h"

namespace quortest {

uint64_t ClockNanoseconds() {
  const Nanoseconds n = AbsoluteToNanoseconds(UpTime());
  return uint64_t(n.hi) << 32 | n.lo;
}

void AdvanceClock(double ms) { TimeBase_SetClock(ClockNanoseconds() + uint64_t(ms * 1e6)); }

// The reference carries only the frame number, so the list is reached through HostCompletions.
void Completions::Proc(OSErr result, int16_t, intptr_t refCon) {
  Completions& c = HostCompletions();
  std::lock_guard<std::mutex> l(c.lock);
  c.calls.push_back({refCon, result});
}

std::vector<Completions::Call> Completions::Take() {
  std::lock_guard<std::mutex> l(lock);
  std::vector<Call> out;
  out.swap(calls);
  return out;
}

size_t Completions::Count() {
  std::lock_guard<std::mutex> l(lock);
  return calls.size();
}

Completions& HostCompletions() {
  static Completions c;
  return c;
}

namespace {
ImageDescriptionHandle DescriptionFor(const PeerStream& s) {
  return NewDescription(FourCharCode("mp4v"), int16_t(s.width), int16_t(s.height), 24,
                        Atom(FourCharCode("esds"), EsdsPayload(LeadingHeaders(s.file))));
}
}  // namespace

QueueHost::QueueHost(const PeerStream& stream, OSType type)
    : desc(DescriptionFor(stream)), chunks(SplitVops(stream.file)), call(desc), dst(type, stream.width, stream.height) {
  WriteOptIn(kCFBooleanTrue);
  TimeBase_SetClock(ClockNanoseconds() + 1000000000);
  ci = OpenComponent(FindCodec(FourCharCode("imdc"), FourCharCode("mp4v")));
  EXPECT_NE(ci, nullptr);
  g = Globals(ci);
  EXPECT_EQ(ImageCodecPreDecompress(ci, &call.p), 0);
  tb = NewTimeBase();
  SetTimeBaseValue(tb, 0, 600);
  SetTimeBaseRate(tb, 0x10000);
  // The clock stands still between these calls, so this reading matches time 0 of the time base.
  clockAtZero = ClockNanoseconds();
  EXPECT_EQ(ImageCodecSetTimeBase(ci, tb), 0);
  call.p.dstPixMap = dst.pixmap;
  call.p.dstRect = dst.dstRect;
  // The list outlives each host, so completions left by an earlier one are dropped.
  HostCompletions().Take();
}

QueueHost::~QueueHost() {
  Close();
  DisposeTimeBase(tb);
  DisposeDescription(desc);
  WriteOptIn(nullptr);
  System_RunClock();
}

ComponentResult QueueHost::Frame(size_t i, bool timed, int32_t conditionFlags) {
  // Chunks repeat once i passes the last, while the number, reference and time go on from i.
  Bytes& chunk = chunks[i % chunks.size()];
  call.p.data = reinterpret_cast<Ptr>(chunk.data());
  call.p.bufferSize = int32_t(chunk.size());
  call.p.frameNumber = int32_t(i + 1);
  call.p.conditionFlags = conditionFlags;
  call.p.completionProcRecord = {&Completions::Proc, intptr_t(i)};
  // At 600 units a second, 24 units are 40 ms: frame 3 is due at 72, or 120 ms, as FrameTime(3)
  // says.
  frameTime = ICMFrameTimeRecord{Int64ToWide(int64_t(i) * 24), 600, tb, 24};
  call.p.frameTime = timed ? &frameTime : nullptr;
  return ImageCodecBandDecompress(ci, &call.p);
}

void QueueHost::ClockTo(double t) {
  const uint64_t target = clockAtZero + uint64_t(std::max(t, 0.0) * 1e6);
  // The clock never goes back: a time already passed leaves it where it is, and a negative t
  // counts as 0.
  TimeBase_SetClock(std::max(target, ClockNanoseconds()));
}

void QueueHost::Close() {
  if (ci) CloseComponent(ci);
  ci = nullptr;
  g = nullptr;
}

}  // namespace quortest
