#include <algorithm>
#include <set>

#include "encoder/encoder_harness.h"

namespace {

using enctest::CoderCall;
using enctest::EncoderTest;
using enctest::ListRecords;

// A long run of random calls: pictures with random proposals, calls without
// a picture, forced keys, settings changed in the middle of runs, and VOPs
// that do not fit. After every call the lists, the coding order and the VOP
// clock are checked against what a decoder needs.
TEST_F(EncoderTest, SeededRandomRunKeepsEveryRule) {
  Open(32, 32, kOptionBVops, 12);
  quortest::Rng rng(20240917);
  const long live = Core_LiveAllocations();
  const int kCalls = 10000;

  int32_t lastTaken = -1, taken = 0, coded = 0;
  int32_t olderAnchor = -1, newerAnchor = -1;  // display numbers of the last two anchors
  int32_t heldForDisplay = -1, lastShown = -1;
  int32_t anchorTime = 0, trd = 0;
  std::set<int32_t> waiting;  // taken, not yet coded
  // What the run went through, so that a seed that misses a path shows.
  int bVops = 0, undone = 0, refused = 0, switches = 0;

  auto checkCoded = [&](const CoderCall& k) {
    const int32_t t = k.frameNumber;
    ASSERT_EQ(waiting.erase(t), 1u) << "coded twice or never taken: " << t;
    ++coded;
    switches += k.headerBlockDue;
    if (k.type == kVopB) {
      ++bVops;
      EXPECT_TRUE(k.rcFlags & kOptionBVops) << "a B-VOP under a VOL without them";
      // Between the two anchors it predicts from, both already coded.
      EXPECT_GT(t, olderAnchor);
      EXPECT_LT(t, newerAnchor);
      const int32_t trb = trd - (anchorTime - t);
      EXPECT_GE(trd, 1);
      EXPECT_GT(trb, 0);
      EXPECT_LT(trb, trd);
      EXPECT_GT(t, lastShown);  // a decoder shows a B-VOP at once
      lastShown = t;
    } else {
      EXPECT_GT(t, newerAnchor);
      olderAnchor = newerAnchor;
      newerAnchor = t;
      trd = t - anchorTime;
      anchorTime = t;
      // ... and an anchor when the next anchor arrives.
      if (heldForDisplay >= 0) {
        EXPECT_GT(heldForDisplay, lastShown);
        lastShown = heldForDisplay;
      }
      heldForDisplay = t;
    }
  };

  auto step = [&](bool drain) {
    const bool picture = !drain && rng.Range(0, 99) < 80;
    if (picture) Picture();
    else NoPicture();
    const int32_t r = rng.Range(0, 99);
    script_.proposal = r < 3 ? kVopI : r < 60 ? kVopB : kVopP;
    c_->forceKey = !drain && rng.Range(0, 99) < 4;
    if (!drain && rng.Range(0, 99) < 3) {
      Prefs p;
      Prefs_Params_Get(&p, c_);
      switch (rng.Range(0, 2)) {
        case 0: p.flags ^= kOptionBVops; break;
        case 1: p.flags ^= kOptionQuarterPel; break;
        default: p.keyInterval = rng.Range(0, 3) ? rng.Range(1, 30) : 0; break;
      }
      ASSERT_EQ(Prefs_Params_Set(&p, c_), 0);
    }
    const bool tight = !drain && rng.Range(0, 99) < 8;
    const uint32_t capacity = tight ? uint32_t(rng.Range(0, 4)) : 4096;
    const int32_t number = c_->frameNumber;
    const bool freeRecord = c_->rateControl.freeNodes.head != nullptr;
    const CoreStatus status = Call(capacity);
    const CoderCall* k = Coded();
    const bool pictureTaken = picture && (status == kCoreOK || k);
    if (pictureTaken) {
      EXPECT_GT(number, lastTaken);
      lastTaken = number;
      waiting.insert(number);
      ++taken;
    }
    if (status == kCoreOK) {
      if (k) checkCoded(*k);
    } else {
      ASSERT_EQ(status, kCoreCodingError);
      if (k) ++undone;
      else ++refused;
      // With room, only a picture without a free record is refused.
      if (!tight) {
        ASSERT_TRUE(picture && !freeRecord) << "call " << number;
      }
      EXPECT_EQ(c_->dataUsed, 0u);
    }
    // Every record is in exactly one list.
    std::set<FrameNode*> seen;
    size_t total = 0;
    const RateControlState& rc = c_->rateControl;
    for (const FrameList* list : {&rc.heldB, &rc.readyNodes, &rc.freeNodes})
      for (FrameNode* n : ListRecords(*list)) {
        seen.insert(n);
        ++total;
      }
    ASSERT_EQ(total, 4u);
    ASSERT_EQ(seen.size(), 4u);
    std::set<int32_t> listed;
    for (const FrameList* list : {&rc.heldB, &rc.readyNodes})
      for (const FrameNode* n : ListRecords(*list)) listed.insert(n->frameNumber);
    ASSERT_EQ(listed, waiting);
    ASSERT_EQ(Core_LiveAllocations(), live);
  };

  for (int i = 0; i < kCalls && !HasFatalFailure(); ++i) step(false);
  // Calls without a picture end the stream: everything taken is coded.
  for (int i = 0; i < 8 && !HasFatalFailure(); ++i) step(true);
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(coded, taken);
  EXPECT_GT(taken, kCalls / 2);
  EXPECT_GT(bVops, kCalls / 20);
  EXPECT_GT(undone, 100);
  EXPECT_GT(refused, 0);
  EXPECT_GT(switches, 50);
}

}  // namespace
