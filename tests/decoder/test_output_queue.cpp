#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/scripted_stage.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/decode_driver.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/output_queue.h"
#include "decoder/pqueue.h"

namespace {

using quortest::ExpectEveryFrameBackInThePool;
using quortest::gBlits;
using quortest::gPicture;
using quortest::NameOf;
using quortest::OutputCount;
using quortest::RecordBlit;
using quortest::ScriptedStage;

class OutputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = Core_LiveAllocations();
    ASSERT_EQ(InitZunikex(), kCoreOK);
    previous_ = DecodeDriver_SetSeam({&ScriptedStage, &RecordBlit});
    Open();
  }
  void TearDown() override {
    if (c_) Close();
    DecodeDriver_SetSeam(previous_);
    TerminateZunikex();  // frees the code tables the first context built
    EXPECT_EQ(Core_LiveAllocations(), live_);
  }

  void Open(int32_t reorderMode = 1, int32_t bDelay = 0) {
    c_ = NewZunikParamsPtr(6, 3, 32, 32, 32, 32);
    ASSERT_TRUE(c_);
    c_->reorderMode = reorderMode;
    c_->bDelay = bDelay;
    c_->pixMap->base = gPicture;
    gBlits.clear();
  }
  void Close() {
    coredec_close(c_);
    EXPECT_EQ(OutputCount(c_), 0);
    ExpectEveryFrameBackInThePool(c_);
    DisposeZunikParamsPtr(c_);
    c_ = nullptr;
  }

  FrameHandle* Decode(const char* chunk) {
    c_->data = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk));
    c_->dataSize = uint32_t(std::strlen(chunk));
    FrameHandle* h = nullptr;
    EXPECT_EQ(coredec_decode(c_, &h, 0), kCoreOK) << chunk;
    EXPECT_TRUE(h && h->refs >= 1) << chunk;
    return h;
  }
  std::string Blit(FrameHandle* h) {
    gBlits.clear();
    EXPECT_EQ(coredec_blit(h), kCoreOK);
    return gBlits.size() == 1 ? gBlits[0] : "";
  }

  ZunikParams* c_ = nullptr;
  long live_ = 0;
  DecodeDriverSeam previous_{};
};

TEST_F(OutputQueueTest, OrderOfWhatIsShown) {
  // Coded I0 P1 B1 B2 P2 B3 P3, displayed I0 B1 B2 P1 B3 P2 P3. A caller blits
  // each handle at once or after the next call, then releases it.
  const char* const stream[] = {"I0", "P1", "B1", "B2", "P2", "B3", "P3"};
  struct Case {
    int32_t reorderMode, bDelay;
    bool afterNext;
    const char* shown;
  };
  const Case cases[] = {
      {0, 0, false, "I0 P1 B1 B2 P2 B3 P3"},
      {0, 0, true, "I0 P1 B1 B2 P2 B3 P3"},
      {0, 1, true, "I0 P1 B1 B2 P2 B3 P3"},
      // A handle released before the next call loses the B-frame swapped into it.
      {1, 0, false, "I0 P1 P1 P1 P2 P2 P3"},
      {1, 0, true, "I0 B1 B2 P1 B3 P2 P3"},
      // One call late from the first B-VOP on; that call returns the previous handle again.
      {1, 1, false, "I0 P1 B1 B2 P1 B3 P2"},
      {1, 1, true, "I0 B1 B1 B2 P1 B3 P2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.reorderMode << " delay " << k.bDelay
                                    << (k.afterNext ? " after next" : " at once"));
    Close();
    Open(k.reorderMode, k.bDelay);
    std::string shown;
    FrameHandle* pending = nullptr;
    auto show = [&](FrameHandle* h) {
      shown += (shown.empty() ? "" : " ") + Blit(h);
      coredec_release(h);
    };
    for (const char* chunk : stream) {
      FrameHandle* h = Decode(chunk);
      if (!k.afterNext) {
        show(h);
        continue;
      }
      if (pending) show(pending);
      pending = h;
    }
    if (pending) show(pending);
    EXPECT_EQ(shown, k.shown);
  }
}

TEST_F(OutputQueueTest, SwappedHandlesKeepOneCountEach) {
  FrameHandle* h0 = Decode("I0");
  EXPECT_EQ(h0->refs, 1);  // the first decode, in either mode
  FrameHandle* h1 = Decode("P1");
  FrameHandle* h2 = Decode("B1");
  EXPECT_NE(h2, h1);
  EXPECT_EQ(NameOf(h1->frame), "B1");
  EXPECT_EQ(h1->isB, 1u);
  EXPECT_EQ(NameOf(h2->frame), "P1");
  EXPECT_EQ(h2->isB, 0u);
  EXPECT_EQ(h1->frame->refCount, 1);
  EXPECT_EQ(h2->frame->refCount, 1);
  EXPECT_TRUE(h1->frame->retired);
  EXPECT_FALSE(h2->frame->retired);
  EXPECT_EQ(c_->bSeen, 1);
  EXPECT_EQ(OutputCount(c_), 3);

  // releaseall frees every queued handle and gives back its frame.
  coredec_releaseall(c_);
  EXPECT_EQ(OutputCount(c_), 0);
  coredec_releaseall(c_);  // empty: nothing
  EXPECT_EQ(OutputCount(c_), 0);
  (void)h0;
}

TEST_F(OutputQueueTest, ReleasesFreeOnlyUnreferencedNonHeadHandles) {
  FrameHandle* h0 = Decode("I0");
  coredec_release(h0);
  EXPECT_EQ(OutputCount(c_), 1);  // the head stays
  EXPECT_EQ(h0->refs, 0);
  coredec_release(h0);  // a second release is ignored
  EXPECT_EQ(h0->refs, 0);
  EXPECT_EQ(OutputCount(c_), 1);
  FrameHandle* h1 = Decode("P1");  // frees the unreferenced head
  EXPECT_EQ(OutputCount(c_), 1);
  FrameHandle* h2 = Decode("P2");
  FrameHandle* h3 = Decode("P3");
  EXPECT_EQ(OutputCount(c_), 3);
  coredec_release(h2);
  coredec_release(h1);
  EXPECT_EQ(OutputCount(c_), 1);  // each release freed one
  coredec_release(h3);
  coredec_release(h3);
  EXPECT_EQ(OutputCount(c_), 1);
}

// The start picture over the whole storage, borders included.
void ExpectStartPicture(const PoolFrame* start, const char* what) {
  const uint8_t fill[3] = {0, 127, 127};
  for (int i = 0; i < 3; ++i) {
    const Plane* p = start->planes[i];
    const size_t size = size_t(p->width) * p->height;
    EXPECT_EQ(std::count(p->pixels, p->pixels + size, fill[i]), ptrdiff_t(size)) << what << ", plane " << i;
  }
}

// A new decoder starts from a frame whose planes were made for it; a reset
// from one whose planes held other pictures before (every free frame
// scribbled on here): both hold the start picture.
TEST_F(OutputQueueTest, ResetStartsFromAFreshGreyFrame) {
  ASSERT_EQ(pq_get_count(c_->fqMgr->anchors), 1);
  ExpectStartPicture(static_cast<PoolFrame*>(c_->fqMgr->anchors->head->payload), "new decoder");
  std::vector<PoolFrame*> frames(size_t(pq_get_count(c_->framePool->freeFrames)));
  for (PoolFrame*& f : frames) {
    ASSERT_TRUE(f = fmGetFrame(c_->framePool));
    for (Plane* p : f->planes) std::memset(p->pixels, 0x55, size_t(p->width) * p->height);
  }
  for (PoolFrame* f : frames) fmReturnFrame(c_->framePool, f);
  FrameHandle* h0 = Decode("I0");
  FrameHandle* h1 = Decode("P1");
  EXPECT_EQ(NameOf(h1->frame), "P1");
  EXPECT_EQ(std::string(1, char(h1->frame->planes[0]->origin[2])) + char(h1->frame->planes[0]->origin[3]),
            "I0");
  // A newer anchor retires I0's frame, which the reset then takes again.
  PoolFrame* const retired = h0->frame;
  coredec_release(h0);
  coredec_release(Decode("P9"));
  PoolFrame* heldAnchor = h1->frame;
  coredec_reset(c_);
  EXPECT_EQ(OutputCount(c_), 1);  // the unreferenced handle is gone
  PQueue* anchors = c_->fqMgr->anchors;
  ASSERT_EQ(pq_get_count(anchors), 1);
  auto* start = static_cast<PoolFrame*>(anchors->head->payload);
  EXPECT_NE(start, heldAnchor);
  EXPECT_EQ(start, retired);
  EXPECT_EQ(pq_get_count(c_->fqMgr->display), 0);
  ExpectStartPicture(start, "after a reset");
  for (uint32_t k = 0; k < c_->framePool->mbCount; ++k) EXPECT_EQ(start->mbModes[k], 0);
  EXPECT_EQ(Blit(h1), "P1");  // the caller's frame was not refilled

  FrameHandle* h2 = Decode("P2");
  const uint8_t* y = h2->frame->planes[0]->origin;
  EXPECT_EQ(y[2], 0);
  EXPECT_EQ(y[3], 0);
  EXPECT_EQ(y[4], 127);
  EXPECT_EQ(c_->vop->refModes, start->mbModes);
  coredec_release(h1);
  coredec_release(h2);
}

TEST_F(OutputQueueTest, FailuresReturnNoHandle) {
  // A VOP that fails to decode is still a frame.
  FrameHandle* failed = Decode("X1");
  EXPECT_EQ(NameOf(failed->frame), "X1");

  c_->data = reinterpret_cast<uint8_t*>(const_cast<char*>("P2"));
  c_->dataSize = 2;
  FrameHandle* h = failed;
  Core_FailAllocationAfter(1);  // the handle
  EXPECT_EQ(coredec_decode(c_, &h, 0), kCoreOutOfMemory);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(h, nullptr);

  // No free frame and none can be made.
  std::vector<PoolFrame*> taken;
  {
    PQueueLock lock(c_->framePool->freeFrames);
    while (auto* f = static_cast<PoolFrame*>(pq_remove_head(c_->framePool->freeFrames))) taken.push_back(f);
  }
  const int32_t decodes = c_->decodeCount;
  const long live = Core_LiveAllocations();
  h = failed;
  Core_FailAllocationAfter(2);  // the frame, after the handle
  EXPECT_EQ(coredec_decode(c_, &h, 0), kCoreNoFreeFrame);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(c_->decodeCount, decodes + 1);
  EXPECT_EQ(Core_LiveAllocations(), live);
  EXPECT_EQ(OutputCount(c_), 1);
  for (PoolFrame* f : taken) fmReturnFrame(c_->framePool, f);
  coredec_release(failed);
}

}  // namespace
