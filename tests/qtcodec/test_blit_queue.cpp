// The blit queue with real time-base callbacks under the manual clock: the
// ring's 80 entries, Flush, SetTimeBase, time jumps, Close, and the decode
// pacing end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base_decompressor.h"
#include "platform/system.h"
#include "tests/qtcodec/host.h"
#include "tests/qtcodec/queue_host.h"

namespace {

using namespace quortest;

// Drives the component's blit queue through QueueHost, which hands over frames of one 64 x 48
// all-intra clip and moves the manual clock. A frame queued with a time stays pending until
// ClockTo reaches it; its result then shows up in HostCompletions, where Take also empties the
// list, so later counts start from zero. Several tests read or alter the component's globals
// through host.g to set up a state or check it. The fixture resets the shim and the decompressor
// before a test and balances memory blocks, callbacks and FrameRefs after it.
const PeerStream& Intra() { return Peer("intra-64", "testsrc", 64, 48, 90, "-c:v mpeg4 -g 1 -q:v 6"); }

struct BlitQueue : ::testing::Test {
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TheShim().Reset();
    BaseDecompressor_Reset();
    // Read after both resets, so whatever they free or keep stays out of the comparison in
    // TearDown.
    live = Mem_LiveBlocks();
  }
  void TearDown() override {
    // A skipped SetUp returned before live was read, so there is nothing to compare with.
    if (IsSkipped()) return;
    int32_t made, released, bad;
    // The QueueHost is a local of the test body and is destroyed before TearDown runs, so what it
    // held must be back by now.
    TheShim().FrameStats(&made, &released, &bad);
    EXPECT_EQ(made, released) << "every FrameRef released";
    EXPECT_EQ(bad, 0) << "and none twice";
    EXPECT_EQ(TimeBase_LiveCallBacks(), 0);
    EXPECT_EQ(Mem_LiveBlocks(), live);
    TheShim().SetHooks(nullptr);
  }
  long live = 0;
};

// Keeps the order of completion, so comparing with a list checks the number of results as well as
// their values.
std::vector<OSErr> Results(const std::vector<Completions::Call>& calls) {
  std::vector<OSErr> r;
  for (const auto& c : calls) r.push_back(c.result);
  return r;
}

TEST_F(BlitQueue, The81stFrameWaitsForTheBlitOfTheNextEntry) {
  QueueHost host(Intra());
  // Frames 5 to 84 take all 80 entries, so the next entry in turn still holds frame 5. Frame 85 is
  // refused until that one is drawn.
  for (size_t i = 0; i < 80; ++i) ASSERT_EQ(host.Frame(i + 5), 0) << i;  // none due yet
  EXPECT_EQ(host.Frame(85), codecCantQueueErr);
  EXPECT_EQ(host.Frame(85), codecCantQueueErr) << "again, nothing having moved";
  EXPECT_EQ(HostCompletions().Count(), 0u);
  host.ClockTo(QueueHost::FrameTime(5));  // the entry next in the ring
  const auto done = HostCompletions().Take();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].frame, 5);
  EXPECT_EQ(done[0].result, noErr);
  EXPECT_EQ(host.Frame(85), 0);
  // Frames 6 to 85 remain, 80 in all, counting the one that took over the freed entry.
  host.ClockTo(QueueHost::FrameTime(90));
  EXPECT_EQ(HostCompletions().Count(), 80u);
  EXPECT_TRUE(host.dst.GuardsIntact());
}

TEST_F(BlitQueue, FlushCompletesTheScheduledFramesOnce) {
  QueueHost host(Intra());
  for (size_t i = 0; i < 5; ++i) ASSERT_EQ(host.Frame(i), 0);
  // The clock reaches frames 0 and 1, which complete normally; 2, 3 and 4 are still scheduled and
  // come back from the flush with -1.
  host.ClockTo(QueueHost::FrameTime(1));
  EXPECT_EQ(Results(HostCompletions().Take()), (std::vector<OSErr>{noErr, noErr}));
  ICM_ClearCompletions();
  EXPECT_EQ(ImageCodecFlush(host.ci), 0);
  const auto flushed = HostCompletions().Take();
  EXPECT_EQ(Results(flushed), (std::vector<OSErr>{-1, -1, -1}));
  for (const auto& c : ICM_Completions()) EXPECT_EQ(c.flags, 3);
  for (int i = 0; i < 80; ++i) {
    EXPECT_EQ(host.g->ring[i].inUse, 0);
    EXPECT_EQ(host.g->ring[i].frame, nullptr);
    EXPECT_EQ(host.g->ring[i].sequence, 0);
  }
  // Goes past the times of the flushed frames: a callback still armed would complete one of them
  // again.
  host.ClockTo(QueueHost::FrameTime(10));
  EXPECT_EQ(HostCompletions().Count(), 0u) << "no second completion";
  // The jump to level 4 is due again after a flush at 4 or 5, not at 3.
  for (int32_t level : {3, 4, 5}) {
    // Cleared first, so a mark found after the flush was set by the flush: level 3 leaves 0,
    // levels 4 and 5 give 1.
    host.g->pacing.firstJumpPending = 0;
    host.g->pacing.deblockLevel = level;
    ImageCodecFlush(host.ci);
    EXPECT_EQ(host.g->pacing.firstJumpPending, level > 3) << level;
  }
}

TEST_F(BlitQueue, ACallbackWaitsForTheEntrysMutexThenDraws) {
  QueueHost host(Intra());
  ASSERT_EQ(host.Frame(3), 0);
  BlitQEntry* e = host.g->currentEntry;
  // Held as BandDecompress holds it while it arms the callback.
  ASSERT_EQ(mutx_lock(e->mutex), 0);
  // The clock moves on a second thread, so this one stays free to release the mutex the callback
  // needs.
  std::thread clock([&] { host.ClockTo(QueueHost::FrameTime(3)); });
  // Gives the callback time to reach the mutex. If it starts later than this, the count below is
  // still 0, so a slow machine does not fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(HostCompletions().Count(), 0u) << "the callback waits";
  mutx_unlock(e->mutex);
  clock.join();
  const auto done = HostCompletions().Take();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, noErr);
  const Bytes picture = host.dst.Picture();
  EXPECT_NE(std::count(picture.begin(), picture.end(), 0), ptrdiff_t(picture.size())) << "drawn";
}

TEST_F(BlitQueue, TimeJumpsResetTheSyncTimeUnlessAResyncIsPending) {
  QueueHost host(Intra());
  auto jump = [&] {
    SetTimeBaseValue(host.tb, 0, 600);
    // The jump callback must have run before lastSyncTime is read.
    TimeBase_WaitIdle();
  };
  host.g->lastSyncTime = 600;
  jump();
  EXPECT_EQ(host.g->lastSyncTime, kNoSyncTime);
  host.g->lastSyncTime = 1200;
  jump();
  EXPECT_EQ(host.g->lastSyncTime, kNoSyncTime) << "the callback fires again on the next jump";
  // With this set, the same jump leaves the 600 in place.
  host.g->resyncPending = 1;
  host.g->lastSyncTime = 600;
  jump();
  EXPECT_EQ(host.g->lastSyncTime, 600);
}

TEST_F(BlitQueue, ASecondSetTimeBaseFlushesAndRemakesEveryCallback) {
  QueueHost host(Intra());
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(host.Frame(i + 2), 0);
  const long callbacks = TimeBase_LiveCallBacks();
  // One for each of the 80 ring entries; the jump and rate callbacks make up the other three.
  EXPECT_EQ(callbacks, 83);
  TimeBase other = NewTimeBase();
  SetTimeBaseValue(other, 0, 600);
  SetTimeBaseRate(other, 0x10000);
  EXPECT_EQ(ImageCodecSetTimeBase(host.ci, other), 0);
  EXPECT_EQ(Results(HostCompletions().Take()), (std::vector<OSErr>{-1, -1, -1})) << "what was scheduled is flushed";
  EXPECT_EQ(TimeBase_LiveCallBacks(), callbacks);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(GetCallBackTimeBase(host.g->ring[i].callBack), other);
  EXPECT_EQ(GetCallBackTimeBase(host.g->jumpCallBack), other);
  for (QTCallBack cb : host.g->rateCallBacks) EXPECT_EQ(GetCallBackTimeBase(cb), other);

  // A callback that cannot be made: -108, and the entries after it keep no
  // callback of the old base.
  Mem_FailNthAllocation(41);
  EXPECT_EQ(ImageCodecSetTimeBase(host.ci, host.tb), memFullErr);
  int made = 0;
  for (int i = 0; i < 80; ++i) {
    if (host.g->ring[i].callBack) {
      EXPECT_EQ(GetCallBackTimeBase(host.g->ring[i].callBack), host.tb);
    }
    made += host.g->ring[i].callBack != nullptr;
  }
  EXPECT_EQ(made, 40);
  // A frame for an entry without a callback gets one and is shown at its time.
  for (size_t i = 0; i < 45; ++i) ASSERT_EQ(host.Frame(i + 1), 0);
  host.ClockTo(QueueHost::FrameTime(60));
  EXPECT_EQ(HostCompletions().Count(), 45u);
  DisposeTimeBase(other);
}

TEST_F(BlitQueue, FramesThatCannotBeScheduledAreShownAtOnce) {
  QueueHost host(Intra());
  // Entry callbacks gone: a time base that cannot take one, then a time
  // without a scale.
  BlitQ_DisposeCallBacks(host.g);
  // Leaves ICM_Completions to the two frames shown at once; frame 20 has a usable time and stays
  // pending meanwhile.
  ICM_ClearCompletions();
  ASSERT_EQ(host.Frame(20), 0);
  host.frameTime.base = nullptr;
  host.call.p.frameTime = &host.frameTime;
  ASSERT_EQ(ImageCodecBandDecompress(host.ci, &host.call.p), 0);
  host.frameTime = ICMFrameTimeRecord{Int64ToWide(2400), 0, host.tb, 24};
  ASSERT_EQ(ImageCodecBandDecompress(host.ci, &host.call.p), 0);
  const auto done = ICM_Completions();
  ASSERT_EQ(done.size(), 2u) << "both shown before their calls returned";
  // The completion ran on the thread that called BandDecompress, not from a time-base callback.
  for (const auto& c : done) EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_EQ(Results(HostCompletions().Take()), (std::vector<OSErr>{noErr, noErr}));
  host.ClockTo(QueueHost::FrameTime(30));
  EXPECT_EQ(HostCompletions().Count(), 1u) << "the frame with a time at its time";
}

TEST_F(BlitQueue, CloseFlushesAndNothingCompletesAfterIt) {
  QueueHost host(Intra());
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(host.Frame(i + 10), 0);
  host.Close();
  EXPECT_EQ(Results(HostCompletions().Take()), (std::vector<OSErr>{-1, -1, -1}));
  EXPECT_EQ(TimeBase_LiveCallBacks(), 0);
  // Moves time on after the close, so that a callback left armed would show up as a completion.
  AdvanceClock(2000);
  EXPECT_EQ(HostCompletions().Count(), 0u);
}

// The pacing end to end: the shim makes decodes and blits cost time on the
// manual clock.
std::atomic<double> gDecodeCost{1};
void CostlyDecode(int32_t) { AdvanceClock(gDecodeCost.load()); }
void CostlyBlit(int32_t) { System_SetClock(ClockNanoseconds() + 1000000); }

// Levels of the decode calls after the first `from`, in call order. The count goes up on decode
// events alone, so blits and releases in between do not shift it; with `from` at 2, the third
// decode comes first in the result.
std::vector<int32_t> DecodeLevels(int32_t from) {
  std::vector<int32_t> levels;
  int32_t decodes = 0;
  for (int32_t i = 0; i < TheShim().EventCount(); ++i) {
    QuorShimEvent e;
    TheShim().Event(i, &e);
    if (e.kind == kShimDecode && ++decodes > from) levels.push_back(e.level);
  }
  return levels;
}

TEST_F(BlitQueue, PacingRaisesTheLevelForCheapDecodesAndLowersItForSlowOnes) {
  QueueHost host(Intra());
  const QuorShimHooks hooks{CostlyDecode, nullptr, nullptr, CostlyBlit};
  TheShim().SetHooks(&hooks);
  // Played as a host plays: each frame handed over a frame ahead of its time.
  size_t frame = 0;
  // `frame` lives outside the lambda, so a second run goes on at the next frame time instead of
  // starting over. The flags go to odd frames.
  auto play = [&](size_t n, double cost, int32_t flags) {
    gDecodeCost = cost;
    for (size_t k = 0; k < n; ++k, ++frame) {
      host.ClockTo(QueueHost::FrameTime(frame) - 40);
      ASSERT_EQ(host.Frame(frame, true, frame % 2 ? flags : 0), 0);
    }
  };
  play(70, 1, 0);
  EXPECT_EQ(host.g->pacing.lowLevel, 4);
  EXPECT_EQ(host.g->pacing.highLevel, 5);
  const std::vector<int32_t> start = DecodeLevels(0);
  EXPECT_EQ(std::vector<int32_t>(start.begin(), start.begin() + 4), std::vector<int32_t>(4, 0));
  EXPECT_EQ(start[7], 4);
  EXPECT_EQ(*std::max_element(start.begin(), start.end()), 4) << "level 5 goes to the decoder as 4";

  // The cost of a decode goes from 1 to 70. However far the pair falls, its two levels stay one
  // apart.
  play(120, 70, 0);
  EXPECT_LT(host.g->pacing.highLevel, 5) << "slow decodes bring the pair down";
  EXPECT_EQ(host.g->pacing.highLevel, host.g->pacing.lowLevel + 1);

  // Catch-up frames in pairs: the second of each decodes at 0.
  const int32_t before = int32_t(DecodeLevels(0).size());
  gDecodeCost = 1;
  // k / 2 numbers the pairs, so k = 2 and 3, 6 and 7 and so on carry the catch-up flag. Of these,
  // 3, 7, 11 and so on are the second of their pair and must decode at 0.
  for (size_t k = 0; k < 20; ++k, ++frame) {
    host.ClockTo(QueueHost::FrameTime(frame) - 40);
    ASSERT_EQ(host.Frame(frame, true, (k / 2) % 2 ? codecConditionCatchUpDiff : 0), 0);
  }
  const std::vector<int32_t> levels = DecodeLevels(before);
  for (size_t k = 0; k < levels.size(); ++k)
    if ((k / 2) % 2 && k % 2) {
      EXPECT_EQ(levels[k], 0) << k;
    }
  // Runs past the last frame's time, so all 70 + 120 + 20 = 210 frames handed over have completed
  // when they are counted.
  host.ClockTo(QueueHost::FrameTime(frame + 2));
  TheShim().SetHooks(nullptr);
  EXPECT_EQ(HostCompletions().Count(), frame);
}

}  // namespace
