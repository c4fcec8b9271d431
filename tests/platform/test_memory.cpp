/*
 * Checks the handle and pointer allocator through its error code, the reported sizes and the bytes
 * that survive a resize. Two of the tests take the live block count first and compare it at the
 * end, so each block they allocate must be disposed before that last check. The failure injection
 * is a countdown shared by later allocations, so the order of calls after arming it matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"

namespace {

TEST(Memory, HandlesKeepTheirBytesAcrossResizes) {
  const long live = Mem_LiveBlocks();
  Handle h = NewHandleClear(4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 4);
  EXPECT_EQ(std::memcmp(*h, "\0\0\0\0", 4), 0);
  std::memcpy(*h, "abcd", 4);
  // Growing keeps the old bytes and shrinking keeps the front. After size 0 nothing is left to
  // compare, so the last prefix is empty and only size and error count.
  struct {
    Size size;
    const char* prefix;
  } steps[] = {{10, "abcd"}, {2, "ab"}, {0, ""}, {3, ""}};
  for (const auto& step : steps) {
    SetHandleSize(h, step.size);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), step.size);
    EXPECT_EQ(std::memcmp(*h, step.prefix, std::strlen(step.prefix)), 0) << step.size;
  }
  // A handle counts as one live block, however often it was resized.
  EXPECT_EQ(Mem_LiveBlocks(), live + 1);
  DisposeHandle(h);
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

TEST(Memory, NullAndLockedHandlesAreRefused) {
  struct Case {
    const char* call;
    void (*run)(Handle);
  } cases[] = {
      {"GetHandleSize", [](Handle h) { GetHandleSize(h); }}, {"SetHandleSize", [](Handle h) { SetHandleSize(h, 8); }},
      {"HLock", [](Handle h) { HLock(h); }},                 {"HUnlock", [](Handle h) { HUnlock(h); }},
      {"HPurge", [](Handle h) { HPurge(h); }},               {"DisposeHandle", [](Handle h) { DisposeHandle(h); }},
  };
  for (const Case& c : cases) {
    c.run(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr) << c.call;
  }
  Handle h = NewHandle(4);
  HLock(h);
  EXPECT_TRUE(Mem_IsLocked(h));
  // A locked handle can't grow: the call reports memLockedErr and the size stays 4.
  SetHandleSize(h, 8);
  EXPECT_EQ(MemError(), memLockedErr);
  EXPECT_EQ(GetHandleSize(h), 4);
  HUnlock(h);
  HPurge(h);
  EXPECT_TRUE(Mem_IsPurgeable(h));
  HNoPurge(h);
  EXPECT_FALSE(Mem_IsPurgeable(h));
  DisposeHandle(h);
}

TEST(Memory, TheNthAllocationFailsAndLeavesTheHandleAsItWas) {
  const long live = Mem_LiveBlocks();
  Handle h = NewHandle(3);
  std::memcpy(*h, "xyz", 3);
  // Counting starts here: NewPtr is the first allocation and succeeds, and growing the handle is
  // the second and fails. The failure fires once, so NewPtrClear works again.
  Mem_FailNthAllocation(2);
  Ptr first = NewPtr(1);
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(Mem_FailurePending());
  SetHandleSize(h, 100);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_FALSE(Mem_FailurePending());
  EXPECT_EQ(GetHandleSize(h), 3);
  EXPECT_EQ(std::memcmp(*h, "xyz", 3), 0);
  Ptr after = NewPtrClear(2);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(GetPtrSize(after), 2);

  Handle copy = nullptr;
  EXPECT_EQ(PtrToHand("copy", &copy, 4), noErr);
  EXPECT_EQ(std::memcmp(*copy, "copy", 4), 0);
  Mem_FailNthAllocation(1);
  Handle none = nullptr;
  EXPECT_EQ(PtrToHand("copy", &none, 4), memFullErr);
  EXPECT_EQ(none, nullptr);

  for (Ptr p : {first, after}) DisposePtr(p);
  DisposeHandle(copy);
  DisposeHandle(h);
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

}  // namespace
