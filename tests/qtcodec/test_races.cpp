// The hand-over between the host's thread and the time-base thread: the
// interleavings that matter held open by latches, then a real-time run with
// Flush, SetTimeBase and Close at random points.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "platform/base_decompressor.h"
#include "platform/system.h"
#include "tests/qtcodec/host.h"
#include "tests/qtcodec/queue_host.h"

namespace {

using namespace quortest;

// Deterministic pseudo-random numbers.
struct Rng {
  uint32_t state;
  explicit Rng(uint32_t seed) : state(seed) {}
  int32_t Range(int32_t lo, int32_t hi) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return lo + int32_t(state % uint32_t(hi - lo + 1));
  }
};

const PeerStream& Intra() { return Peer("intra-64", "testsrc", 64, 48, 90, "-c:v mpeg4 -g 1 -q:v 6"); }

void ExpectEveryFrameReleasedOnce() {
  int32_t made, released, bad;
  TheShim().FrameStats(&made, &released, &bad);
  EXPECT_EQ(made, released);
  EXPECT_EQ(bad, 0) << "a FrameRef blitted or released after its release";
}

int32_t Blits() {
  int32_t n = 0;
  for (int32_t i = 0; i < TheShim().EventCount(); ++i) {
    QuorShimEvent e;
    TheShim().Event(i, &e);
    n += e.kind == kShimBlit;
  }
  return n;
}

// A latch that one thread waits at until another opens it.
struct Latch {
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false, open = false;
  void Wait() {
    std::unique_lock<std::mutex> l(lock);
    reached = true;
    changed.notify_all();
    changed.wait(l, [&] { return open; });
  }
  void AwaitReached() {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return reached; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(lock);
    open = true;
    changed.notify_all();
  }
};

struct Races : ::testing::Test {
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TheShim().Reset();
    BaseDecompressor_Reset();
  }
  void TearDown() override { TheShim().SetHooks(nullptr); }
};

// While the flush (of the Flush selector or of Close) holds an entry's mutex
// and completes its frame as flushed, the entry's callback fires and waits
// for the mutex, as one does that fired just before the flush cancelled it.
QueueHost* gHost;
BlitQEntry* gEntry;
void FireTheEntrysCallbackAndLetItWait(OSErr result, int16_t flags, intptr_t frame) {
  Completions::Proc(result, flags, frame);
  if (result != -1 || !gEntry) return;
  BlitQEntry* e = gEntry;
  gEntry = nullptr;
  const long before = TimeBase_Invocations();
  CallMeWhen(e->callBack, gHost->g->blitProc, reinterpret_cast<intptr_t>(e), triggerTimeFwd, 0, 600);
  while (TimeBase_Invocations() == before) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // it is blocked on the mutex now
}

TEST_F(Races, ACallbackThatWaitsOutAFlushDrawsAndCompletesNothing) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "Close" : "Flush");
    TheShim().Reset();
    {
      QueueHost host(Intra());
      gHost = &host;
      for (size_t i = 0; i < 3; ++i) ASSERT_EQ(host.Frame(i + 10), 0);
      gEntry = host.g->currentEntry;  // the last frame's entry
      host.call.p.completionProcRecord.completionProc = FireTheEntrysCallbackAndLetItWait;
      // The completion record is the entry's own, taken at BandDecompress.
      gEntry->completion.completionProc = FireTheEntrysCallbackAndLetItWait;
      if (close) host.Close();
      else EXPECT_EQ(ImageCodecFlush(host.ci), 0);
      TimeBase_WaitIdle();
      EXPECT_EQ(gEntry, nullptr) << "the callback was fired";
      auto done = HostCompletions().Take();
      ASSERT_EQ(done.size(), 3u) << "one completion per frame";
      for (const auto& c : done) EXPECT_EQ(c.result, -1);
      EXPECT_EQ(Blits(), 0) << "nothing drawn";
      host.ClockTo(QueueHost::FrameTime(20));
      EXPECT_EQ(HostCompletions().Count(), 0u);
    }
    ExpectEveryFrameReleasedOnce();
    EXPECT_EQ(TimeBase_LiveCallBacks(), 0);
  }
}

Latch* gBlitLatch;
std::atomic<bool> gBlitReturned{false};
void HoldTheBlit(int32_t) { gBlitLatch->Wait(); }
void BlitReturned(int32_t) { gBlitReturned = true; }

TEST_F(Races, CloseDuringABlitWaitsForIt) {
  Latch latch;
  gBlitLatch = &latch;
  gBlitReturned = false;
  const long live = Mem_LiveBlocks();
  {
    QueueHost host(Intra());
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(host.Frame(i + 1), 0);
    const QuorShimHooks hooks{nullptr, nullptr, HoldTheBlit, BlitReturned};
    TheShim().SetHooks(&hooks);
    std::thread clock([&] { host.ClockTo(QueueHost::FrameTime(1)); });
    latch.AwaitReached();  // the first frame's blit is under way on the time-base thread
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      host.Close();
      closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed) << "Close did not wait for the blit";
    latch.Open();
    closer.join();
    clock.join();
    EXPECT_TRUE(gBlitReturned);
    const auto done = HostCompletions().Take();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0].result, noErr);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(done[i].result, -1);
  }
  ExpectEveryFrameReleasedOnce();
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

// Frames decoded on this thread and drawn at their times on the time-base
// thread, in real time, while the host flushes, changes the time base and
// closes the instance at random points. Every frame handed over is
// completed exactly once.
TEST_F(Races, RealTimePlaybackWithFlushSetTimeBaseAndClose) {
  const PeerStream& stream = Intra();
  System_RunClock();
  WriteOptIn(kCFBooleanTrue);
  const std::vector<Bytes> chunks = SplitVops(stream.file);
  ImageDescriptionHandle desc = NewDescription(FourCharCode("mp4v"), 64, 48, 24,
                                               Atom(FourCharCode("esds"), EsdsPayload(LeadingHeaders(stream.file))));
  Destination dst[2] = {{FourCharCode("yuvs"), 64, 48}, {FourCharCode("2vuy"), 64, 48}};
  TimeBase bases[2] = {NewTimeBase(), NewTimeBase()};
  for (TimeBase tb : bases) {
    SetTimeBaseValue(tb, 0, 1000);
    SetTimeBaseRate(tb, 0x10000);
  }
  Rng rng(7);
  std::map<intptr_t, int> completions;
  std::mutex lock;
  static std::mutex* gLock;
  static std::map<intptr_t, int>* gCompletions;
  gLock = &lock;
  gCompletions = &completions;
  const ICMCompletionUPP record = [](OSErr, int16_t, intptr_t frame) {
    std::lock_guard<std::mutex> l(*gLock);
    (*gCompletions)[frame] += 1;
  };

  std::vector<intptr_t> accepted;
  ComponentInstance ci = nullptr;
  TimeBase current = bases[0];
  auto open = [&] {
    ci = OpenComponent(FindCodec(FourCharCode("imdc"), FourCharCode("mp4v")));
    DecompressCall pre(desc);
    ASSERT_EQ(ImageCodecPreDecompress(ci, &pre.p), 0);
    ASSERT_EQ(ImageCodecSetTimeBase(ci, current), 0);
  };
  open();
  DecompressCall call(desc);
  ICMFrameTimeRecord when{};
  for (intptr_t frame = 0; frame < 400; ++frame) {
    const int event = rng.Range(0, 99);
    if (event < 3) {
      ImageCodecFlush(ci);
    } else if (event < 5) {
      current = bases[rng.Range(0, 1)];
      ImageCodecSetTimeBase(ci, current);
    } else if (event < 7) {
      CloseComponent(ci);
      open();
    }
    const Bytes& chunk = chunks[size_t(frame) % chunks.size()];
    call.p.data = reinterpret_cast<Ptr>(const_cast<uint8_t*>(chunk.data()));
    call.p.bufferSize = int32_t(chunk.size());
    call.p.frameNumber = int32_t(frame + 1);
    call.p.dstPixMap = dst[frame % 2].pixmap;
    call.p.dstRect = dst[frame % 2].dstRect;
    call.p.completionProcRecord = {record, frame};
    // Due between now and a few milliseconds from now; now and then none.
    const TimeValue t = GetTimeBaseTime(current, 1000, nullptr) + rng.Range(-2, 6);
    when = ICMFrameTimeRecord{Int64ToWide(t), 1000, current, 40};
    call.p.frameTime = rng.Range(0, 19) ? &when : nullptr;
    const ComponentResult r = ImageCodecBandDecompress(ci, &call.p);
    if (r == 0) accepted.push_back(frame);
    else EXPECT_EQ(r, codecCantQueueErr);
    if (frame % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CloseComponent(ci);
  EXPECT_GT(accepted.size(), 200u);
  {
    std::lock_guard<std::mutex> l(lock);
    for (intptr_t frame : accepted) EXPECT_EQ(completions[frame], 1) << frame;
    EXPECT_EQ(completions.size(), accepted.size());
  }
  for (const Destination& d : dst) EXPECT_TRUE(d.GuardsIntact());
  ExpectEveryFrameReleasedOnce();
  EXPECT_EQ(TimeBase_LiveCallBacks(), 0);
  for (TimeBase tb : bases) DisposeTimeBase(tb);
  DisposeDescription(desc);
  WriteOptIn(nullptr);
}

}  // namespace
