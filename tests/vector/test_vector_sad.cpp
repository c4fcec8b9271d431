// The sums of absolute differences of the motion search against their
// portable twins. The vector kernels ignore the bound and return the exact
// sum; the portable ones may stop early once the running sum is past it. So:
// the vector result is the exact sum; where the portable result is at most
// the bound the two are equal, otherwise both exceed it.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/block.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

constexpr int kMaxStride = 16 * 40;

// The exact sum over rows x cols bytes of a and b, both `stride` apart.
int32_t ExactSad(const uint8_t* a, const uint8_t* b, int32_t stride, int rows, int cols) {
  int32_t sum = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) sum += std::abs(int(a[y * stride + x]) - int(b[y * stride + x]));
  return sum;
}

bool FollowsBoundRule(int32_t vector, int32_t portable, int32_t exact, int32_t bound, const std::string& what) {
  EXPECT_EQ(vector, exact) << what << "the vector kernel must return the exact sum";
  if (portable <= bound)
    EXPECT_EQ(vector, portable) << what << "under the bound both must return the exact sum";
  else
    EXPECT_TRUE(vector > bound && portable > bound) << what << "over the bound both must exceed it";
  return !::testing::Test::HasFailure();
}

// Fills the 16-byte lines that hold rows x cols bytes from a and b (`stride`
// apart): random bytes, b a near copy of a (sums that stay under small
// bounds), or opposite extremes.
void FillRows(quortest::Rng& rng, uint8_t* a, uint8_t* b, int32_t stride, int rows, int cols, int mode) {
  auto lines = [](uint8_t* p, int n) {
    uint8_t* first = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(15));
    uint8_t* end = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p + n) + 15) & ~uintptr_t(15));
    return std::pair{first, end};
  };
  for (int y = 0; y < rows; ++y) {
    for (uint8_t* row : {a + y * stride, b + y * stride}) {
      auto [first, end] = lines(row, cols);
      for (uint8_t* q = first; q < end; ++q) *q = uint8_t(rng.Next());
    }
    for (int x = 0; x < cols; ++x) {
      uint8_t& pa = a[y * stride + x];
      uint8_t& pb = b[y * stride + x];
      if (mode == 1) pb = uint8_t(std::clamp(int(pa) + rng.Range(-2, 2), 0, 255));
      if (mode == 2) pa = rng.Next() & 1 ? 255 : 0, pb = uint8_t(255 - pa);
    }
  }
}

// Bounds around the sum: none reached, 0, negative, and near the exact sum.
int32_t PickBound(quortest::Rng& rng, int32_t exact) {
  switch (rng.Range(0, 4)) {
    case 0: return 0x7FFFFF;
    case 1: return 0;
    case 2: return -1;
    case 3: return std::max(0, exact + rng.Range(-8, 8));
    default: return rng.Range(0, exact + 1);
  }
}

std::string Case(int i, int32_t stride, uint32_t offsetA, uint32_t offsetB, int32_t bound) {
  return "case " + std::to_string(i) + " (stride " + std::to_string(stride) + ", a at +" + std::to_string(offsetA) +
         ", b at +" + std::to_string(offsetB) + ", bound " + std::to_string(bound) + "): ";
}

// a: any alignment; b: 16-byte aligned; stride: a multiple of 16.
VECTOR_CHECKER(PlaneCompare_16x16) {
  GuardedBuffer areaA(16 * kMaxStride + 32), areaB(16 * kMaxStride + 32);
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const int32_t stride = 16 * rng.Range(1, kMaxStride / 16);
    const uint32_t offsetA = uint32_t(i % 16);
    uint8_t* a = areaA.AreaEndingAtGuard(size_t(15 * stride + 16), offsetA);
    uint8_t* b = areaB.AreaEndingAtGuard(size_t(15 * stride + 16), 0);
    FillRows(rng, a, b, stride, 16, 16, rng.Range(0, 2));
    const int32_t exact = ExactSad(a, b, stride, 16, 16), bound = PickBound(rng, exact);
    const int32_t v = twins.RunVector<PlaneCompareFn>(kHook_PlaneCompare_16x16, a, b, stride, bound);
    const int32_t p = twins.RunPortable<PlaneCompareFn>(kHook_PlaneCompare_16x16, a, b, stride, bound);
    if (!FollowsBoundRule(v, p, exact, bound, where + Case(i, stride, offsetA, 0, bound))) return;
  }
}

// a: any alignment; b: 8-byte aligned; stride: a multiple of 16.
VECTOR_CHECKER(PlaneCompare_8x8) {
  GuardedBuffer areaA(8 * kMaxStride + 32), areaB(8 * kMaxStride + 32);
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const int32_t stride = 16 * rng.Range(1, kMaxStride / 16);
    const uint32_t offsetA = uint32_t(i % 16), offsetB = uint32_t(8 * (i / 16 % 2));
    uint8_t* a = areaA.AreaEndingAtGuard(size_t(7 * stride + 8), offsetA);
    uint8_t* b = areaB.AreaEndingAtGuard(size_t(7 * stride + 8), offsetB);
    FillRows(rng, a, b, stride, 8, 8, rng.Range(0, 2));
    const int32_t exact = ExactSad(a, b, stride, 8, 8), bound = PickBound(rng, exact);
    const int32_t v = twins.RunVector<PlaneCompareFn>(kHook_PlaneCompare_8x8, a, b, stride, bound);
    const int32_t p = twins.RunPortable<PlaneCompareFn>(kHook_PlaneCompare_8x8, a, b, stride, bound);
    if (!FollowsBoundRule(v, p, exact, bound, where + Case(i, stride, offsetA, offsetB, bound))) return;
  }
}

// Two blocks of rows x cols bytes, rows `cols` apart, both 16-byte aligned.
template <class Run>
void CheckBlockCompare(quortest::Rng& rng, const std::string& where, int side, Run run) {
  const size_t bytes = size_t(side) * side;
  GuardedBuffer areaA(bytes), areaB(bytes);
  uint8_t* a = areaA.AreaEndingAtGuard(bytes, 0);
  uint8_t* b = areaB.AreaEndingAtGuard(bytes, 0);
  for (int i = 0; i < RunSettings().iterations; ++i) {
    FillRows(rng, a, b, side, side, side, rng.Range(0, 2));
    const int32_t exact = ExactSad(a, b, side, side, side), bound = PickBound(rng, exact);
    const auto [v, p] = run(a, b, bound);
    if (!FollowsBoundRule(v, p, exact, bound, where + Case(i, side, 0, 0, bound))) return;
  }
}

VECTOR_CHECKER(Block8Compare_8x8) {
  CheckBlockCompare(rng, where, 8, [&](uint8_t* a, uint8_t* b, int32_t bound) {
    const Block8* ba = reinterpret_cast<const Block8*>(a);
    const Block8* bb = reinterpret_cast<const Block8*>(b);
    return std::pair{twins.RunVector<Block8Compare8Fn>(kHook_Block8Compare_8x8, ba, bb, bound),
                     twins.RunPortable<Block8Compare8Fn>(kHook_Block8Compare_8x8, ba, bb, bound)};
  });
}

VECTOR_CHECKER(Block8Compare_16x16) {
  CheckBlockCompare(rng, where, 16, [&](uint8_t* a, uint8_t* b, int32_t bound) {
    return std::pair{twins.RunVector<Block8Compare16Fn>(kHook_Block8Compare_16x16, a, b, bound),
                     twins.RunPortable<Block8Compare16Fn>(kHook_Block8Compare_16x16, a, b, bound)};
  });
}

class VectorSad : public VectorTest {
 protected:
  // The slot's kernel from each table on one pair of 16x16 or 8x8 areas.
  std::pair<int32_t, int32_t> Both(int slot, const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound) {
    switch (slot) {
      case kHook_Block8Compare_8x8: {
        auto* ba = reinterpret_cast<const Block8*>(a);
        auto* bb = reinterpret_cast<const Block8*>(b);
        return {twins().RunVector<Block8Compare8Fn>(slot, ba, bb, bound),
                twins().RunPortable<Block8Compare8Fn>(slot, ba, bb, bound)};
      }
      case kHook_Block8Compare_16x16:
        return {twins().RunVector<Block8Compare16Fn>(slot, a, b, bound),
                twins().RunPortable<Block8Compare16Fn>(slot, a, b, bound)};
      default:
        return {twins().RunVector<PlaneCompareFn>(slot, a, b, stride, bound),
                twins().RunPortable<PlaneCompareFn>(slot, a, b, stride, bound)};
    }
  }
};

TEST_F(VectorSad, IdenticalOppositeAndBoundZeroBlocks) {
  struct Kernel {
    int slot, side, stride;
  } const kKernels[] = {{kHook_Block8Compare_8x8, 8, 8},
                        {kHook_Block8Compare_16x16, 16, 16},
                        {kHook_PlaneCompare_16x16, 16, 64},
                        {kHook_PlaneCompare_8x8, 8, 64}};
  alignas(16) uint8_t a[16 * 64], b[16 * 64], c[16 * 64];
  quortest::Rng rng(5);
  for (auto& x : a) x = uint8_t(rng.Next());
  std::memcpy(b, a, sizeof a);
  std::memset(c, 255, sizeof c);
  alignas(16) uint8_t zeros[16 * 64] = {};
  // Blocks that differ by 3 in every byte.
  alignas(16) uint8_t threes[16 * 64];
  for (size_t i = 0; i < sizeof threes; ++i) threes[i] = uint8_t(a[i] < 128 ? a[i] + 3 : a[i] - 3);
  for (const Kernel& k : kKernels) {
    SCOPED_TRACE(HookSlotName(k.slot));
    const int32_t all = 255 * k.side * k.side;
    for (int32_t bound : {0x7FFFFF, 100, 0, -1}) {
      EXPECT_EQ(Both(k.slot, a, b, k.stride, bound), std::pair(0, 0)) << bound;
      EXPECT_EQ(Both(k.slot, c, zeros, k.stride, bound).first, all) << bound;
      EXPECT_EQ(Both(k.slot, zeros, c, k.stride, bound).first, all) << bound;
    }
    EXPECT_EQ(all, k.side == 8 ? 16320 : 65280);
    // Bound 0: the vector kernel sums the whole block, the portable one stops
    // after the first row; either way the candidate is past a best cost of 0.
    const auto [v, p] = Both(k.slot, a, threes, k.stride, 0);
    EXPECT_EQ(v, 3 * k.side * k.side);
    EXPECT_EQ(p, 3 * k.side);
  }
}

// a at each of the 16 misalignments; PlaneCompare_8x8 with b at a line start
// and 8 bytes past it.
TEST_F(VectorSad, PlaneComparesAtEveryMisalignment) {
  quortest::Rng rng(6);
  for (int32_t stride : {64, 96, 384}) {
    std::vector<uint8_t> storage(size_t(17 * stride + 32));
    uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15));
    std::vector<uint8_t> current(size_t(16 * stride + 16));
    uint8_t* line = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(current.data()) + 15) & ~uintptr_t(15));
    for (size_t i = 0; i < size_t(16 * stride); ++i) base[i] = uint8_t(rng.Next()), line[i] = uint8_t(rng.Next());
    for (int misalignment = 0; misalignment < 16; ++misalignment) {
      const uint8_t* a = base + misalignment;
      const std::string what = "stride " + std::to_string(stride) + " a at +" + std::to_string(misalignment);
      EXPECT_EQ(Both(kHook_PlaneCompare_16x16, a, line, stride, 0x7FFFFF).first, ExactSad(a, line, stride, 16, 16))
          << what;
      for (int bOffset : {0, 8})
        EXPECT_EQ(Both(kHook_PlaneCompare_8x8, a, line + bOffset, stride, 0x7FFFFF).first,
                  ExactSad(a, line + bOffset, stride, 8, 8))
            << what << " b at +" << bOffset;
    }
  }
}

}  // namespace
}  // namespace vectortest
