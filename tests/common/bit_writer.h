// A growing bit string written most significant bit first, for tests that
// write streams by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/bitstream.h"

namespace quortest {

class BitWriter {
 public:
  explicit BitWriter(size_t capacity = 1 << 16) : buf_(capacity) {
    BitStream_InitWriter(&bs_, buf_.data(), uint32_t(capacity));
  }
  void Put(uint32_t value, uint32_t n) { BitStream_WriteBits(&bs_, value, n); }
  // Copies n bits of a reader.
  void Copy(BitStream* from, uint32_t n) { BitStream_CopyBits(from, &bs_, n); }
  uint32_t position() const { return bs_.bitPos; }
  BitStream* stream() { return &bs_; }
  // The bytes written, the last one completed with zero bits.
  std::vector<uint8_t> Bytes() {
    BitStream copy = bs_;
    const uint32_t n = BitStream_Flush(&copy);
    EXPECT_FALSE(bs_.overflow);
    return std::vector<uint8_t>(buf_.begin(), buf_.begin() + n);
  }

 private:
  std::vector<uint8_t> buf_;
  BitStream bs_;
};

}  // namespace quortest
