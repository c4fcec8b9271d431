/*
 * Tests the payload queue and, built on it, the pool that hands frames to the decoder. The queue
 * cases compare order, links, counts and per-element checkouts after single operations, holding
 * the queue's lock while they work. The pool cases read its two queues, allFrames and freeFrames,
 * directly to follow a frame from creation through first use, return and reuse. Allocation
 * failures are injected through a process-wide counter, and the live allocation count taken at the
 * start of a test must come back at its end. The last case ties the pool to the manager's display
 * list.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/context.h"
#include "core/memory.h"
#include "core/plane.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/pqueue.h"

namespace {

// Queue payloads are the addresses of these; a queue is written as the item
// indices from head to tail.
int gItems[8];
// Valid for 0 to 7 only, the size of gItems. The address serves purely as an identity, so an item
// need not be in the queue to be named.
void* Item(int i) { return &gItems[i]; }
// Null becomes -1, which lets one int column hold both "no item" and pq_return's refusal. Any
// other pointer must lie inside gItems, since the index comes from pointer subtraction.
int IndexOf(const void* p) { return p ? int(static_cast<const int*>(p) - gItems) : -1; }

PQueue* MakeQueue(const std::vector<int>& headToTail) {
  PQueue* q = pq_create();
  // Inserting at the head reverses the order, so the list is walked backwards: {0, 1, 2} is
  // inserted as 2, 1, 0 and reads 0, 1, 2 from the head.
  for (auto it = headToTail.rbegin(); it != headToTail.rend(); ++it)
    EXPECT_EQ(pq_insert_head(q, Item(*it), 0), 0);
  return q;
}

// The items from head to tail, after checking the links both ways and the count.
std::vector<int> Contents(const PQueue* q) {
  std::vector<int> items;
  const PQElement* previous = nullptr;
  for (const PQElement* e = q->head; e; e = e->next) {
    EXPECT_EQ(e->prev, previous);
    items.push_back(IndexOf(e->payload));
    previous = e;
  }
  // After the walk, previous is the last element seen, or null if there was none, so an empty
  // queue must have a null tail as well as a null head.
  EXPECT_EQ(q->tail, previous);
  EXPECT_EQ(pq_get_count(q), int32_t(items.size()));
  return items;
}

// Every element that is not the one given is free: not marked and its mutex unlocked.
bool OthersFree(PQueue* q, const void* checkedOut = nullptr) {
  bool free = true;
  for (PQElement* e = q->head; e; e = e->next) {
    // Matching is by payload, so with a payload queued twice both elements would be skipped. The
    // default null skips no element made from an Item.
    if (e->payload == checkedOut) continue;
    if (e->checkedOut) free = false;
    // A successful trylock takes the mutex, so it has to be given back at once; otherwise the
    // check itself would leave the element held.
    if (pthread_mutex_trylock(&e->mutex) != 0) free = false;
    else pthread_mutex_unlock(&e->mutex);
  }
  return free;
}

// Runs one operation per row on a fresh queue. Checking out must leave the contents as they were,
// and an index outside 0 to count - 1 must yield null and change nothing.
TEST(PQueue, OperationEdgeCases) {
  enum class Op { RemoveHead, RemoveTail, RemoveN, GetHead, GetTail, GetN, Return };
  struct Case {
    const char* name;
    std::vector<int> queue;
    Op op;
    int32_t arg;   // n, or the item to return
    int expected;  // item removed or checked out (-1: null), or pq_return's result
    std::vector<int> after;
  };
  // In most rows an item's number equals its position. "remove only element" separates the two:
  // position 0 holds item 3, so returning the index instead of the payload would fail there.
  const Case cases[] = {
      {"remove head of empty", {}, Op::RemoveHead, 0, -1, {}},
      {"remove tail of empty", {}, Op::RemoveTail, 0, -1, {}},
      {"remove head", {0, 1, 2}, Op::RemoveHead, 0, 0, {1, 2}},
      {"remove tail", {0, 1, 2}, Op::RemoveTail, 0, 2, {0, 1}},
      {"remove middle", {0, 1, 2}, Op::RemoveN, 1, 1, {0, 2}},
      {"remove last by index", {0, 1, 2}, Op::RemoveN, 2, 2, {0, 1}},
      {"remove only element", {3}, Op::RemoveN, 0, 3, {}},
      {"remove n = count", {0, 1, 2}, Op::RemoveN, 3, -1, {0, 1, 2}},
      {"remove n = -1", {0, 1, 2}, Op::RemoveN, -1, -1, {0, 1, 2}},
      {"remove from empty by index", {}, Op::RemoveN, 0, -1, {}},
      {"check out head of empty", {}, Op::GetHead, 0, -1, {}},
      {"check out tail of empty", {}, Op::GetTail, 0, -1, {}},
      {"check out head", {0, 1, 2}, Op::GetHead, 0, 0, {0, 1, 2}},
      {"check out tail", {0, 1, 2}, Op::GetTail, 0, 2, {0, 1, 2}},
      {"check out by index", {0, 1, 2}, Op::GetN, 1, 1, {0, 1, 2}},
      {"check out n = count", {0, 1, 2}, Op::GetN, 3, -1, {0, 1, 2}},
      {"check out n = -1", {0, 1, 2}, Op::GetN, -1, -1, {0, 1, 2}},
      {"return on empty", {}, Op::Return, 0, -1, {}},
      {"return not checked out", {0, 1}, Op::Return, 1, -1, {0, 1}},
      {"return absent payload", {0, 1}, Op::Return, 5, -1, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PQueue* q = MakeQueue(c.queue);
    pq_lock(q);
    int result = 0;
    bool checkout = false;
    switch (c.op) {
      case Op::RemoveHead: result = IndexOf(pq_remove_head(q)); break;
      case Op::RemoveTail: result = IndexOf(pq_remove_tail(q)); break;
      case Op::RemoveN: result = IndexOf(pq_remove_n(q, c.arg)); break;
      case Op::GetHead: result = IndexOf(pq_get_head(q)); checkout = true; break;
      case Op::GetTail: result = IndexOf(pq_get_tail(q)); checkout = true; break;
      case Op::GetN: result = IndexOf(pq_get_n(q, c.arg)); checkout = true; break;
      case Op::Return: result = pq_return(q, Item(c.arg)); break;
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(Contents(q), c.after);
    // A null checkout has nothing to give back. Otherwise the element must be returned before the
    // unconditional OthersFree below, and the second return must be refused because the checkout
    // has already ended.
    if (checkout && result >= 0) {
      EXPECT_TRUE(OthersFree(q, Item(result)));
      EXPECT_EQ(pq_return(q, Item(result)), 0);
      EXPECT_EQ(pq_return(q, Item(result)), -1);
    }
    EXPECT_TRUE(OthersFree(q));
    pq_unlock(q);
    EXPECT_EQ(pq_destroy(q), 0);
  }
}

TEST(PQueue, CheckoutRules) {
  // Head then tail of a one-element queue: the same element, held once.
  PQueue* q = MakeQueue({4});
  pq_lock(q);
  EXPECT_EQ(pq_get_head(q), Item(4));
  // The second checkout does not add to a count: a single pq_return frees the element, and the
  // next one gets -1.
  EXPECT_EQ(pq_get_tail(q), Item(4));
  EXPECT_EQ(pq_return(q, Item(4)), 0);
  EXPECT_EQ(pq_return(q, Item(4)), -1);
  EXPECT_TRUE(OthersFree(q));

  // A payload queued twice: pq_return ends the checkout that exists.
  ASSERT_EQ(pq_insert_head(q, Item(4), 0), 0);
  // The new element is at index 0, so index 1 is the older one behind it. A pq_return that stopped
  // at the first matching payload would find an element not checked out and refuse.
  EXPECT_EQ(pq_get_n(q, 1), Item(4));
  EXPECT_EQ(pq_return(q, Item(4)), 0);
  EXPECT_TRUE(OthersFree(q));

  // Removing a checked-out element ends its checkout (its mutex is destroyed unlocked).
  EXPECT_EQ(pq_get_tail(q), Item(4));
  EXPECT_EQ(pq_remove_tail(q), Item(4));
  // The other element with this payload is still queued but not checked out, so the payload being
  // present is not enough for a return to succeed.
  EXPECT_EQ(pq_return(q, Item(4)), -1);
  EXPECT_EQ(pq_get_head(q), Item(4));  // destroying the queue also ends it
  pq_unlock(q);
  EXPECT_EQ(pq_destroy(q), 0);
}

TEST(PQueue, DestroyLeavesPayloadsAndFailuresLeaveNothing) {
  const long live = Core_LiveAllocations();
  PQueue* q = pq_create();
  ASSERT_TRUE(q);
  std::vector<void*> payloads;
  for (int i = 0; i < 3; ++i) {
    payloads.push_back(Core_Malloc(16));
    ASSERT_EQ(pq_insert_head(q, payloads.back(), uint32_t(i)), 0);
  }
  EXPECT_EQ(pq_destroy(q), 0);
  // The elements and the queue are gone but the three 16-byte payloads remain, so their owner
  // still has to free them.
  EXPECT_EQ(Core_LiveAllocations(), live + 3);
  for (void* p : payloads) Core_Free(p);

  // An argument of 1 fails the very next allocation. The failure is spent once it happens: the
  // pq_create two lines down succeeds without the counter being reset.
  Core_FailAllocationAfter(1);
  EXPECT_FALSE(pq_create());
  q = pq_create();
  Core_FailAllocationAfter(1);
  // A failed insertion reports 1 and must leave the queue empty and consistent, which Contents
  // checks next.
  EXPECT_EQ(pq_insert_head(q, Item(0), 0), 1);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(Contents(q), std::vector<int>{});
  EXPECT_EQ(pq_destroy(q), 0);
  EXPECT_EQ(Core_LiveAllocations(), live);
}

// Occurrences of frame in q.
int CountIn(const PQueue* q, const PoolFrame* frame) {
  int n = 0;
  for (const PQElement* e = q->head; e; e = e->next) n += e->payload == frame;
  return n;
}

// Chroma planes have half of each dimension, so 64 by 48 luma gives 32 by 24 chroma.
constexpr int32_t kW = 64, kH = 48;  // padded luma size of the test frames
constexpr uint32_t kMbs = 2;

TEST(FramePool, GrowthOneFrameAtATimeThenUnbounded) {
  const long live = Core_LiveAllocations();
  FramePool* pool = fmCreatePool(kW, kH, 4, kMbs, nullptr);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->growthMode, 1u);
  EXPECT_EQ(pq_get_count(pool->allFrames), 4);
  EXPECT_EQ(pq_get_count(pool->freeFrames), 4);

  std::vector<PoolFrame*> taken;
  for (uint32_t i = 0; i < 4; ++i) {
    // Peeks at the head before asking for a frame, so the state of an unused frame can be compared
    // with what fmGetFrame changes. Creation stacks ids 0 to 3, hence 3 comes out first.
    PoolFrame* f = static_cast<PoolFrame*>(pool->freeFrames->head->payload);
    EXPECT_EQ(f->id, 3 - i);  // the last made is on top
    EXPECT_EQ(f->retired, 1);
    EXPECT_EQ(f->shown, 1);
    EXPECT_EQ(f->pool, pool);
    // The planes are made when the frame is first handed out.
    EXPECT_TRUE(!f->planes[0] && !f->planes[1] && !f->planes[2]);
    for (uint32_t k = 0; k < kMbs; ++k) EXPECT_EQ(f->mbModes[k], 0);
    taken.push_back(fmGetFrame(pool));
    EXPECT_EQ(taken.back(), f);
    EXPECT_EQ(f->retired, 0);
    EXPECT_EQ(f->shown, 0);
    ASSERT_TRUE(f->planes[0] && f->planes[1] && f->planes[2]);
    EXPECT_EQ(f->planes[0]->width, uint32_t(kW));
    EXPECT_EQ(f->planes[0]->height, uint32_t(kH));
    EXPECT_EQ(f->planes[1]->width, uint32_t(kW / 2));
    EXPECT_EQ(f->planes[2]->height, uint32_t(kH / 2));
    EXPECT_EQ(f->planes[0]->origin[0], 0);
    EXPECT_EQ(f->planes[1]->origin[0], 127);
  }
  // Every further request finds nothing free and adds exactly one frame.
  for (uint32_t id = 4; id < uint32_t(kPoolBoundedFrames); ++id) {
    PoolFrame* f = fmGetFrame(pool);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->id, id);
    taken.push_back(f);
  }
  EXPECT_EQ(pool->growthMode, 1u);
  EXPECT_EQ(pq_get_count(pool->allFrames), kPoolBoundedFrames);
  // Ids continue from the loop above, so these literals require kPoolBoundedFrames to be 80. The
  // mode is still 1 with exactly 80 frames and becomes 2 on the request that makes the next one.
  for (uint32_t id = 80; id < 83; ++id) {
    PoolFrame* f = fmGetFrame(pool);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, id);
    EXPECT_EQ(pool->growthMode, 2u);
    taken.push_back(f);
  }
  EXPECT_EQ(pq_get_count(pool->allFrames), 83);
  EXPECT_EQ(pq_get_count(pool->freeFrames), 0);
  for (PoolFrame* f : taken) fmReturnFrame(pool, f);
  fmReturnFrame(pool, nullptr);
  // Still 83 after the null return, so returning null adds no entry to the free queue.
  EXPECT_EQ(pq_get_count(pool->freeFrames), 83);
  fmDestroyPool(pool);
  fmDestroyPool(nullptr);
  EXPECT_EQ(Core_LiveAllocations(), live);
}

TEST(FramePool, LastReturnedIsReusedFirstWithFlagsCleared) {
  FramePool* pool = fmCreatePool(kW, kH, 4, kMbs, nullptr);
  ASSERT_TRUE(pool);
  PoolFrame* a = fmGetFrame(pool);
  PoolFrame* b = fmGetFrame(pool);
  a->shown = 1;
  a->retired = 1;
  a->refCount = 2;
  a->quant = 9;
  a->vopType = kVopP;
  a->mbModes[1] = kMbCoded;
  a->planes[0]->origin[5] = 77;
  // The order decides the result: a goes back last and so lies on top, with b beneath it and the
  // two never-used frames below both. fmReturnFrame takes a back although its refCount is 2.
  fmReturnFrame(pool, b);
  fmReturnFrame(pool, a);
  PoolFrame* again = fmGetFrame(pool);
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->shown, 0);
  EXPECT_EQ(a->retired, 0);
  EXPECT_EQ(a->refCount, 0);
  EXPECT_EQ(a->quant, 0);
  // What the decoder overwrites anyway is kept.
  EXPECT_EQ(a->vopType, kVopP);
  EXPECT_EQ(a->mbModes[1], kMbCoded);
  EXPECT_EQ(a->planes[0]->origin[5], 77);
  EXPECT_EQ(fmGetFrame(pool), b);
  EXPECT_EQ(pq_get_count(pool->allFrames), 4);
  fmDestroyPool(pool);
}

TEST(FramePool, AllocationFailuresLeaveNothingOrKeepThePool) {
  const long live = Core_LiveAllocations();
  int failures = 0;
  // Each pass fails one allocation later than the last. The loop ends when step exceeds the number
  // creation needs, so every allocation in fmCreatePool gets its turn to fail.
  for (long step = 1;; ++step) {
    Core_FailAllocationAfter(step);
    FramePool* pool = fmCreatePool(kW, kH, 4, kMbs, nullptr);
    // Disarmed straight away, because a countdown that creation did not use up would otherwise
    // fail some later, unrelated allocation.
    Core_FailAllocationAfter(0);
    if (pool) {
      fmDestroyPool(pool);
      break;
    }
    ++failures;
    ASSERT_EQ(Core_LiveAllocations(), live) << "step " << step;
  }
  EXPECT_GT(failures, 20);

  // A frame that cannot be made for growth: null, and the next request grows normally.
  FramePool* pool = fmCreatePool(kW, kH, 1, kMbs, nullptr);
  ASSERT_TRUE(pool);
  // Takes the only frame, so that each request below has to grow the pool.
  PoolFrame* first = fmGetFrame(pool);
  int growthFailures = 0;
  for (long step = 1; step < 40; ++step) {
    Core_FailAllocationAfter(step);
    PoolFrame* f = fmGetFrame(pool);
    Core_FailAllocationAfter(0);
    if (!f) {
      ++growthFailures;
      // Holds for every failing step, however late: a partly made frame must appear in neither
      // queue.
      EXPECT_EQ(pq_get_count(pool->allFrames), 1) << "step " << step;
      EXPECT_EQ(pq_get_count(pool->freeFrames), 0) << "step " << step;
      continue;
    }
    EXPECT_EQ(f->id, 1u);  // failed attempts take no number
    fmReturnFrame(pool, f);
    break;
  }
  EXPECT_GT(growthFailures, 8);
  fmReturnFrame(pool, first);
  fmDestroyPool(pool);
  EXPECT_EQ(Core_LiveAllocations(), live);
}

// A free frame whose planes cannot be made at its first use gives no frame
// and does not grow the pool; with memory back, the same frame comes out
// whole.
TEST(FramePool, PlanesThatCannotBeMadeAtFirstUseGiveNoFrame) {
  const long live = Core_LiveAllocations();
  FramePool* pool = fmCreatePool(kW, kH, 2, kMbs, nullptr);
  ASSERT_TRUE(pool);
  for (long step = 1; step <= 6; ++step) {
    Core_FailAllocationAfter(step);
    PoolFrame* f = fmGetFrame(pool);
    Core_FailAllocationAfter(0);
    // All six steps must fail. A frame that kept some planes from a failed attempt would need
    // fewer allocations the next time, and a later step could then succeed.
    EXPECT_EQ(f, nullptr) << "step " << step;
    EXPECT_EQ(pq_get_count(pool->allFrames), 2);
    EXPECT_EQ(pq_get_count(pool->freeFrames), 2);
  }
  PoolFrame* f = fmGetFrame(pool);
  ASSERT_TRUE(f && f->planes[0] && f->planes[1] && f->planes[2]);
  // Id 1 was on top of the two-frame pool from the start, so the failed attempts put it back where
  // it was.
  EXPECT_EQ(f->id, 1u);
  fmReturnFrame(pool, f);
  fmDestroyPool(pool);
  EXPECT_EQ(Core_LiveAllocations(), live);
}

// A frame goes back only when it is both retired and without handles, whichever happens last. A
// second entry in freeFrames would let the same frame be handed out twice.
TEST(FramePool, RetireAndReleaseReturnAFrameExactlyOnce) {
  enum Event { Retire, Release };
  struct Case {
    const char* name;
    int32_t handles;
    std::vector<Event> events;
    std::vector<int> freeAfter;  // occurrences in freeFrames after each event
  };
  const Case cases[] = {
      {"retired without handles", 0, {Retire}, {1}},
      {"released, then retired", 1, {Release, Retire}, {0, 1}},
      {"retired, then released", 1, {Retire, Release}, {0, 1}},
      {"retired twice", 0, {Retire, Retire}, {1, 1}},
      {"retired twice while held", 1, {Retire, Retire, Release}, {0, 0, 1}},
      {"two handles", 2, {Release, Retire, Release}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePool* pool = fmCreatePool(kW, kH, 2, kMbs, nullptr);
    ASSERT_TRUE(pool);
    PoolFrame* f = fmGetFrame(pool);
    // Sets the handle count directly. For "two handles", the release leaves 1, retiring keeps the
    // frame out because of that one, and the last release puts it in freeFrames: 0, 0, 1.
    f->refCount = c.handles;
    for (size_t i = 0; i < c.events.size(); ++i) {
      if (c.events[i] == Retire) ic_dec_retireframe(f);
      else ic_dec_releaseframe(f);
      EXPECT_EQ(CountIn(pool->freeFrames, f), c.freeAfter[i]) << "event " << i;
    }
    fmDestroyPool(pool);
  }
}

// A frame the manager hands out again is no longer listed for display from
// its previous use.
TEST(FqMgr, HandedOutFrameLeavesTheDisplayList) {
  ASSERT_EQ(InitZunikex(), kCoreOK);
  ZunikParams* c = NewZunikParamsPtr(6, 3, 32, 32, 32, 32);
  ASSERT_TRUE(c);
  PQueue* display = c->fqMgr->display;
  PoolFrame* shownEarlier = fmGetFrame(c->framePool);
  PoolFrame* other = fmGetFrame(c->framePool);
  pq_lock(display);
  pq_insert_head(display, other, 0);
  pq_insert_head(display, shownEarlier, 0);
  // Listed twice on purpose, so that removing just the first occurrence would leave a count of 1
  // below.
  pq_insert_head(display, shownEarlier, 0);
  pq_unlock(display);
  ic_dec_retireframe(shownEarlier);  // back in the pool, still listed
  // The retired frame had no handles, so it went straight to the top of the free queue and is the
  // next one out. The entry for the other frame must survive.
  EXPECT_EQ(fq_mgr_get_frame(c->fqMgr, c->framePool), shownEarlier);
  EXPECT_EQ(CountIn(display, shownEarlier), 0);
  EXPECT_EQ(CountIn(display, other), 1);
  DisposeZunikParamsPtr(c);
  TerminateZunikex();
}

}  // namespace
