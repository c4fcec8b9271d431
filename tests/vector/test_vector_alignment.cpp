// The vector kernels load and store whole aligned lines of the block
// records, so a record must start on a line wherever it lives, the stack of
// code built for a processor without the vector unit included.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/types.h"

namespace {

volatile uintptr_t gBlockAddress;
volatile int16_t gBlockSample;

[[gnu::noipa]] int32_t Sum9(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h,
                               int32_t i) {
  return a + b + c + d + e + f + g + h + i;
}
[[gnu::noipa]] int32_t Sum10(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                                int32_t h, int32_t i, int32_t j) {
  return a + b + c + d + e + f + g + h + i + j;
}

// Block records in frames that pass one and two words on the stack: 32-bit
// PowerPC compilers without the AltiVec ABI placed them 8 bytes off a line
// (and the vector stores into them then wrote 8 bytes before them). The
// functions stay as written (no interprocedural changes to their calls), and
// the address goes through a volatile word, or the compiler would answer
// from the type.
[[gnu::noipa]] uintptr_t OffsetBesideOneStackWord(int32_t n) {
  Block16 block;
  block.v[0] = int16_t(Sum9(n, 1, 2, 3, 4, 5, 6, 7, 8));
  gBlockAddress = reinterpret_cast<uintptr_t>(&block);
  gBlockSample = block.v[0];
  return gBlockAddress & 15;
}
[[gnu::noipa]] uintptr_t OffsetBesideTwoStackWords(int32_t n) {
  Block16 block;
  block.v[0] = int16_t(Sum10(n, 1, 2, 3, 4, 5, 6, 7, 8, 9));
  gBlockAddress = reinterpret_cast<uintptr_t>(&block);
  gBlockSample = block.v[0];
  return gBlockAddress & 15;
}

TEST(VectorPreconditions, BlockRecordsOnTheStackAreAligned) {
  EXPECT_EQ(OffsetBesideOneStackWord(1), 0u);
  EXPECT_EQ(OffsetBesideTwoStackWords(1), 0u);
}

}  // namespace
