// The decoder's queues and deblocking with the decoding, blits and releases
// on three threads, as a host drives them (ThreadSanitizer watches them).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/deblock_trace.h"
#include "common/handle_channel.h"
#include "common/scripted_stage.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/plane.h"
#include "decoder/decode_driver.h"
#include "decoder/output_queue.h"

namespace {

using quortest::ExpectEveryFrameBackInThePool;
using quortest::gBlitLock;
using quortest::gBlits;
using quortest::gFilteredReferences;
using quortest::gPicture;
using quortest::RecordBlit;
using quortest::ScriptedStage;
using quortest::TraceStage;
using Channel = quortest::HandleChannel;

// The host's pattern: decoding on one thread, blits on a second and releases
// on a third, all at once.
TEST(OutputQueueThreaded, DecodeAgainstBlitAndReleaseThreads) {
  const long live = Core_LiveAllocations();
  ASSERT_EQ(InitZunikex(), kCoreOK);
  // The seam is global: it replaces the decoding stage and the blit for every context, so the
  // previous one is kept and put back at the end.
  const DecodeDriverSeam previous = DecodeDriver_SetSeam({&ScriptedStage, &RecordBlit});
  const char* const pattern[] = {"I0", "P1", "B1", "B2", "P2", "B3", "P3", "P4", "B4"};
  struct Mode {
    int32_t reorderMode, bDelay;
  };
  for (const Mode mode : {Mode{1, 1}, Mode{1, 0}, Mode{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode.reorderMode << " delay " << mode.bDelay);
    ZunikParams* c = NewZunikParamsPtr(6, 3, 32, 32, 32, 32);
    ASSERT_TRUE(c);
    c->reorderMode = mode.reorderMode;
    c->bDelay = mode.bDelay;
    // One picture buffer serves all blits of the context; the blits run on a single thread, one
    // after another.
    c->pixMap->base = gPicture;
    gBlits.clear();
    Channel toBlit, toRelease;
    std::atomic<int> badBlits{0};
    std::thread blitter([&] {
      while (FrameHandle* h = toBlit.Pop()) {
        coredec_blit(h);
        toRelease.Push(h);
      }
      // The null that ended this loop is passed on only after the last blitted handle, so the
      // releaser gets its own end mark once nothing more will be pushed.
      toRelease.Push(nullptr);
    });
    std::thread releaser([&] {
      while (FrameHandle* h = toRelease.Pop()) coredec_release(h);
    });
    constexpr int kCalls = 1200;
    for (int i = 0; i < kCalls; ++i) {
      // The nine chunks repeat: call 0 and call 9 both decode "I0". Each is two characters long,
      // which is the data size given below.
      const char* chunk = pattern[i % 9];
      c->data = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk));
      c->dataSize = 2;
      FrameHandle* h = nullptr;
      const CoreStatus status = coredec_decode(c, &h, 0);
      if (status != kCoreOK) {
        ADD_FAILURE() << "call " << i << " status " << status;
        break;
      }
      toBlit.Push(h);
      // Resets after calls 199, 399 and so on, six times in 1200 calls, while earlier frames may
      // still be waiting in the channels or in use on the other threads.
      if (i % 200 == 199) coredec_reset(c);
    }
    // One null shuts down both threads in turn. They are joined before the close, so no handle is
    // blitted or released on a context that is going away.
    toBlit.Push(nullptr);
    blitter.join();
    releaser.join();
    {
      std::lock_guard<std::mutex> lock(gBlitLock);
      EXPECT_EQ(gBlits.size(), size_t(kCalls));
      // The empty name is tested first because strchr also finds the terminating zero of "IPB",
      // which would let an empty name pass.
      for (const std::string& name : gBlits)
        if (name.empty() || std::strchr("IPB", name[0]) == nullptr) badBlits++;
    }
    EXPECT_EQ(badBlits.load(), 0);
    coredec_close(c);
    ExpectEveryFrameBackInThePool(c);
    DisposeZunikParamsPtr(c);
  }
  DecodeDriver_SetSeam(previous);
  TerminateZunikex();
  EXPECT_EQ(Core_LiveAllocations(), live);
}

// Deblocking on the decoding thread while other threads blit and release:
// no frame is filtered while it is read (ThreadSanitizer watches the pixels),
// and every frame ends back in the pool exactly once.
std::atomic<uint32_t> gPixelSum{0};
// Takes the place of the blit and reads every luma pixel on the blitting thread, so a filter
// writing the same frame meanwhile is a data race the sanitizer can report. Adding the sum to an
// atomic keeps the reads from being optimised away; its wrapping does no harm.
CoreStatus ReadWholePicture(ZunikParams*, PoolFrame* frame) {
  const Plane* y = frame->planes[0];
  uint32_t sum = 0;
  for (uint32_t i = 0; i < y->width * y->height; ++i) sum += y->pixels[i];
  gPixelSum += sum;
  return kCoreOK;
}

TEST(DecodeDriverThreads, DeblockingNeverRacesABlitOrARelease) {
  const long live = Core_LiveAllocations();
  ASSERT_EQ(InitZunikex(), kCoreOK);
  const DecodeDriverSeam previous = DecodeDriver_SetSeam({&TraceStage, &ReadWholePicture});
  ZunikParams* c = NewZunikParamsPtr(kModeMpeg4Decoder, 1, 64, 48, 64, 48);
  ASSERT_TRUE(c);
  gFilteredReferences = 0;
  uint8_t picture[16];
  c->pixMap->base = picture;
  Channel toBlit, toRelease;
  std::thread blitter([&] {
    while (FrameHandle* h = toBlit.Pop()) {
      coredec_blit(h);
      toRelease.Push(h);
    }
    toRelease.Push(nullptr);
  });
  std::thread releaser([&] {
    while (FrameHandle* h = toRelease.Pop()) coredec_release(h);
  });
  const char pattern[] = "IPBBPBBPPP";
  for (int i = 0; i < 400; ++i) {
    const uint8_t chunk = uint8_t(pattern[i % 10]);
    c->data = const_cast<uint8_t*>(&chunk);
    c->dataSize = 1;
    FrameHandle* h = nullptr;
    // The last argument cycles through 1 to 4 against a pattern of ten, so the pairs repeat every
    // 20 calls: the "I" chunk gets 1 at i = 0 and 3 at i = 10.
    ASSERT_EQ(coredec_decode(c, &h, uint32_t(1 + i % 4)), kCoreOK) << i;
    toBlit.Push(h);
  }
  toBlit.Push(nullptr);
  blitter.join();
  releaser.join();
  // The pointer still refers to the loop's local chunk, whose lifetime has ended, so it is cleared
  // before the close.
  c->data = nullptr;
  coredec_close(c);
  EXPECT_EQ(gFilteredReferences, 0);
  // The pool is examined after the close but before the dispose, since the check still needs the
  // context.
  ExpectEveryFrameBackInThePool(c);
  DisposeZunikParamsPtr(c);
  DecodeDriver_SetSeam(previous);
  TerminateZunikex();
  EXPECT_EQ(Core_LiveAllocations(), live);
}

}  // namespace
