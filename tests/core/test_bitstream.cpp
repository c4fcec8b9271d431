/*
 * Exercises the bit writer, the bit reader, the bit copy and Log2 against fixed byte patterns and
 * against a bit-by-bit reference. A writer keeps an unfinished word in its cache, so the tests
 * flush it before they compare whole buffers, and they take bitPos first where they need the exact
 * bit count. Reader tests check the value, the new position and the overrun flag separately,
 * because a read past the end still returns a value and still advances. Random data comes from
 * generators with fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/bitstream.h"
#include "core/vlc_codes.h"

namespace {

// A heap block of exactly n bytes, so that the sanitizer sees any access
// past it.
struct ExactBuffer {
  // n may be 0: the array is then empty but still a valid allocation, and the fill writes nothing.
  explicit ExactBuffer(size_t n, uint8_t fill = 0) : size(n), bytes(new uint8_t[n]) {
    std::memset(bytes.get(), fill, n);
  }
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

// "1010 0011" -> bits, spaces ignored, zero-padded to whole bytes.
std::vector<uint8_t> Bits(const std::string& s) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : s) {
    if (c == ' ') continue;
    // A fresh zero byte starts at every eighth digit, which is what pads the tail: "10 10" becomes
    // the single byte 0xA0.
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// The stream points into data, so the vector must outlive it and must not be resized while it is
// read.
BitStream Reader(const std::vector<uint8_t>& data) {
  BitStream bs;
  BitStream_InitReader(&bs, data.data(), uint32_t(data.size()));
  return bs;
}

// The flush has to come first: it stores the cached tail and yields the byte count, with a partial
// byte counted as a whole one (39 bits give 5 bytes).
std::vector<uint8_t> Output(BitStream* bs) {
  const uint32_t n = BitStream_Flush(bs);
  return std::vector<uint8_t>(bs->buffer, bs->buffer + n);
}

// Bit 0 is the top bit of byte 0. Positions from bitLength on give 0 without touching data, so an
// empty buffer is allowed.
uint32_t ReferenceBit(const uint8_t* data, uint64_t bitLength, uint64_t k) {
  return k < bitLength ? (data[k / 8] >> (7 - k % 8)) & 1 : 0;
}

TEST(BitWriter, ExamplesFromTheStreamSyntax) {
  struct Step {
    uint32_t value, bits;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint8_t> bytes;
  };
  // First case traced: a 1 and 30 zeros fill 31 bits, so only the first of the eight ones fits in
  // the first word, giving 80 00 00 01. The other seven open the next word as 1111111 and a
  // padding zero, 0xFE. In the last case 001 is followed by the top five bits of 0xDE, 11011,
  // which makes 0x3B.
  const Case cases[] = {
      {"word across a boundary", {{1, 1}, {0, 30}, {0xFF, 8}}, {0x80, 0x00, 0x00, 0x01, 0xFE}},
      {"zero-bit writes change nothing", {{0xFFFF, 0}, {5, 3}, {7, 0}}, {0xA0}},
      {"high bits of the value ignored", {{0xFFFFFFF0, 4}, {0x100 | 0x5A, 8}}, {0x05, 0xA0}},
      {"two full words", {{0x12345678, 32}, {0x9ABCDEF0, 32}},
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
      {"unaligned full word", {{1, 3}, {0xDEADBEEF, 32}}, {0x3B, 0xD5, 0xB7, 0xDD, 0xE0}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[16] = {};
    BitStream bs;
    BitStream_InitWriter(&bs, buffer, sizeof buffer);
    uint32_t bits = 0;
    for (const Step& s : c.steps) {
      BitStream_WriteBits(&bs, s.value, s.bits);
      bits += s.bits;
    }
    // The position counts the bits requested, so a zero width must leave it alone even when the
    // value is not zero.
    EXPECT_EQ(bs.bitPos, bits) << c.name;
    EXPECT_EQ(Output(&bs), c.bytes) << c.name;
    EXPECT_FALSE(bs.overflow) << c.name;
  }
}

TEST(BitWriter, FullWordIsStoredAtOnce) {
  uint8_t buffer[8] = {};
  BitStream bs;
  BitStream_InitWriter(&bs, buffer, sizeof buffer);
  BitStream_WriteBits(&bs, 0xCAFEF00D, 32);
  // Read before any flush: filling the 32-bit word is enough to store it, most significant byte
  // first.
  EXPECT_EQ(buffer[0], 0xCA);
  EXPECT_EQ(buffer[3], 0x0D);
  BitStream_WriteVLC(&bs, 0x3, 2);
  EXPECT_EQ(buffer[4], 0);  // a partial word stays in the cache until the flush
  // 34 bits round up to 5 bytes; the two 1 bits of the code land at the top of the last one, 0xC0.
  EXPECT_EQ(BitStream_Flush(&bs), 5u);
  EXPECT_EQ(buffer[4], 0xC0);
}

TEST(BitWriter, StuffingAndDescriptorLengths) {
  struct Case {
    const char* name;
    uint32_t leadBits;  // leading 1 bits before the operation
    int op;             // 0 start-code stuffing, 1 align, 2 minimal length, 3 four-byte length
    int32_t length;
    std::vector<uint8_t> bytes;
  };
  // Both paddings are a 0 followed by 1s up to the byte boundary. They differ on a boundary, where
  // stuffing adds a whole 0x7F and alignment adds nothing. Lengths carry 7 bits per byte, with the
  // top bit set on each byte but the last: 128 is 1 and 0, hence 81 00. The four-byte form pads
  // with 0x80 in front.
  const Case cases[] = {
      {"stuffing when aligned", 0, 0, 0, {0x7F}},
      {"stuffing at 5", 5, 0, 0, {0xFB}},  // 11111 then 011
      {"stuffing at 7", 7, 0, 0, {0xFE}},
      {"align when aligned", 8, 1, 0, {0xFF}},
      {"align at 5", 5, 1, 0, {0xFB}},
      {"length 127", 0, 2, 127, {0x7F}},
      {"length 128", 0, 2, 128, {0x81, 0x00}},
      {"length 16383", 0, 2, 16383, {0xFF, 0x7F}},
      {"length 16384", 0, 2, 16384, {0x81, 0x80, 0x00}},
      {"length 0x1FFFFF", 0, 2, 0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {"length 0x200000", 0, 2, 0x200000, {0x81, 0x80, 0x80, 0x00}},
      {"four-byte 38", 0, 3, 38, {0x80, 0x80, 0x80, 0x26}},
      {"four-byte 5", 0, 3, 5, {0x80, 0x80, 0x80, 0x05}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[8] = {};
    BitStream bs;
    BitStream_InitWriter(&bs, buffer, sizeof buffer);
    // Only the low leadBits bits of the value are used, so this writes that many 1s, and none for
    // 0.
    BitStream_WriteBits(&bs, 0xFFFFFFFF, c.leadBits);
    if (c.op == 0) BitStream_WriteAlignBitsForStartCode(&bs);
    if (c.op == 1) BitStream_WriteAlignBits(&bs);
    if (c.op >= 2) {
      const int32_t minimal = c.op == 2;
      const int32_t bits = BitStream_WriteMP4DescLen(&bs, c.length, minimal);
      EXPECT_EQ(bits, int32_t(8 * c.bytes.size())) << c.name;
      // The counter must agree with the writer, since a descriptor's length is written ahead of
      // its contents.
      EXPECT_EQ(BitStream_CountMP4DescLen(c.length, minimal), bits) << c.name;
    }
    EXPECT_EQ(Output(&bs), c.bytes) << c.name;
  }
}

TEST(BitWriter, VersionTag) {
  uint8_t buffer[12] = {};
  BitStream bs;
  BitStream_InitWriter(&bs, buffer, sizeof buffer);
  BitStream_WriteQuorVersion(&bs);
  // Seven characters of 8 bits, with no terminating zero.
  EXPECT_EQ(bs.bitPos, 56u);
  const std::vector<uint8_t> out = Output(&bs);
  EXPECT_EQ(std::string(out.begin(), out.end()), "quor5.5");
}

// Nothing is ever stored at or past the capacity, whatever is written; what
// is stored below it matches an unbounded writer.
TEST(BitWriter, BoundedByCapacity) {
  quortest::Rng rng(7);
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  for (int i = 0; i < 40; ++i) fields.push_back({rng.Next(), uint32_t(rng.Range(0, 32))});
  // Large enough for any draw: 40 fields of at most 32 bits take 160 bytes, and the tail adds
  // little to that.
  uint8_t reference[256] = {};
  BitStream big;
  BitStream_InitWriter(&big, reference, sizeof reference);
  for (auto [v, n] : fields) BitStream_WriteBits(&big, v, n);
  BitStream_WriteData(&big, reinterpret_cast<const uint8_t*>("tail"), 4);
  const uint32_t total = BitStream_Flush(&big);
  // Keeps total - 1 above the largest fixed capacity, 32, so that each of the fixed ones really
  // cuts the output short.
  ASSERT_GT(total, 40u);

  // Covers an empty buffer, sizes on and off a word boundary, one byte too few, the exact size and
  // some room to spare.
  for (uint32_t capacity : {0u, 1u, 3u, 4u, 5u, 8u, 13u, 32u, total - 1, total, total + 3}) {
    constexpr uint32_t kGuard = 8;
    // The guard bytes belong to the allocation but not to the capacity given to the writer, so a
    // stray store shows as a changed 0xCC.
    ExactBuffer buffer(capacity + kGuard, 0xCC);
    BitStream bs;
    BitStream_InitWriter(&bs, buffer.bytes.get(), capacity);
    for (auto [v, n] : fields) BitStream_WriteBits(&bs, v, n);
    BitStream_WriteData(&bs, reinterpret_cast<const uint8_t*>("tail"), 4);
    const uint32_t stored = BitStream_Flush(&bs);
    const bool fits = capacity >= total;
    EXPECT_EQ(bool(bs.overflow), !fits) << capacity;
    // After an overflow the count is the full capacity, even one such as 13 that ends inside a
    // word: the bytes that still fit must have been stored.
    EXPECT_EQ(stored, fits ? total : capacity) << capacity;
    EXPECT_EQ(std::memcmp(buffer.bytes.get(), reference, stored), 0) << capacity;
    for (uint32_t k = capacity; k < capacity + kGuard; ++k)
      ASSERT_EQ(buffer.bytes[k], 0xCC) << "capacity " << capacity << " byte " << k;
  }
}

// A flush on a word boundary stores nothing of the next word: a 4-byte
// buffer holds exactly 32 bits.
TEST(BitWriter, FlushOnWordBoundaryStaysInside) {
  ExactBuffer buffer(4);
  BitStream bs;
  BitStream_InitWriter(&bs, buffer.bytes.get(), 4);
  BitStream_WriteBits(&bs, 0x01020304, 32);
  EXPECT_EQ(BitStream_Flush(&bs), 4u);
  EXPECT_FALSE(bs.overflow);
  EXPECT_EQ(buffer.bytes[3], 0x04);
}

TEST(BitReader, RandomFieldsRoundTripAtEveryAlignment) {
  quortest::Rng rng(11);
  // Shifts the start of the buffer by 0 to 3 bytes, so that word accesses also happen at unaligned
  // addresses.
  for (uint32_t offset = 0; offset < 4; ++offset) {
    std::vector<uint8_t> storage(offset + 600);
    BitStream w;
    BitStream_InitWriter(&w, storage.data() + offset, 600);
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    // The last field may pass 4000 by up to 31 bits, about 504 bytes, well inside the 600
    // provided.
    while (w.bitPos < 4000) {
      // Width 0 is handled apart because shifting a 32-bit value by 32 is undefined; the junk
      // below avoids the same shift for width 32.
      const uint32_t n = uint32_t(rng.Range(0, 32)), v = n ? rng.Next() >> (32 - n) : 0;
      fields.push_back({v, n});
      BitStream_WriteBits(&w, v | (n < 32 ? rng.Next() << n : 0), n);  // junk above n
    }
    const uint32_t bytes = BitStream_Flush(&w);
    BitStream r;
    BitStream_InitReader(&r, storage.data() + offset, bytes);
    for (auto [v, n] : fields) {
      // Peeking first and then reading the same value shows that the peek did not move the
      // position.
      ASSERT_EQ(BitStream_PeekBits(&r, n), v);
      ASSERT_EQ(BitStream_ReadBits(&r, n), v);
    }
    EXPECT_FALSE(r.overrun);
  }
}

// Every position and width in short buffers, near the end and past it:
// the same bits as a bit-by-bit reference, zeros past the data, and the
// flag once a consumed bit lies past it.
TEST(BitReader, BoundedAtTheEndOfShortBuffers) {
  quortest::Rng rng(3);
  for (uint32_t size : {0u, 1u, 3u, 7u, 8u, 9u, 17u}) {
    ExactBuffer data(size);
    for (uint32_t i = 0; i < size; ++i) data.bytes[i] = uint8_t(rng.Next());
    // The second length ends 3 bits inside the last byte. Those 3 bits exist in memory with random
    // content, yet must read as zeros.
    for (uint32_t bitLength : {size * 8, size ? size * 8 - 3 : 0}) {
      for (uint32_t p = 0; p < bitLength + 40; ++p) {
        for (uint32_t n = 0; n <= 32; ++n) {
          // Sets the position directly, so a read can begin anywhere, up to 39 bits past the end,
          // without earlier reads having raised the flag.
          BitStream bs{data.bytes.get(), p, 0, bitLength, 0, 0};
          uint32_t expected = 0;
          for (uint32_t k = 0; k < n; ++k) expected = expected << 1 | ReferenceBit(data.bytes.get(), bitLength, p + k);
          ASSERT_EQ(BitStream_ReadBits(&bs, n), expected) << size << " " << p << " " << n;
          ASSERT_EQ(bs.bitPos, p + n);
          // Also holds for width 0: with 8 bits of data, a zero-bit read at position 9 sets the
          // flag, while one at position 8 does not.
          ASSERT_EQ(bool(bs.overrun), p + n > bitLength) << size << " " << p << " " << n;
        }
      }
    }
  }
}

TEST(BitReader, OverrunIsStickyAndBitsLeftStopsAtZero) {
  const std::vector<uint8_t> data = {0xFF};
  BitStream bs = Reader(data);
  EXPECT_EQ(BitStream_ReadBits(&bs, 8), 0xFFu);
  EXPECT_FALSE(bs.overrun);
  EXPECT_EQ(BitStream_BitsLeft(&bs), 0u);
  // Already on a byte boundary, this still skips a whole byte, so the position goes from 8 to 16
  // and passes the end.
  BitStream_AlignBitsForStartCode(&bs);
  EXPECT_TRUE(bs.overrun);
  EXPECT_EQ(BitStream_BitsLeft(&bs), 0u);
  // Moving back makes the data readable again but does not clear the flag, so a caller can check
  // it once after many reads.
  bs.bitPos = 0;
  EXPECT_EQ(BitStream_ReadBits(&bs, 4), 0xFu);
  EXPECT_TRUE(bs.overrun);
}

TEST(BitReader, Alignment) {
  struct Case {
    uint32_t from;
    int op;  // 0 align, 1 align for start code, 2 skip a user-data byte
    uint32_t to;
  };
  // Position 16 is aligned: plain alignment stays there, the start-code form goes on to 24. The
  // user-data read moves 8 bits from wherever it stands, 3 to 11, without aligning.
  const Case cases[] = {{16, 0, 16}, {17, 0, 24}, {23, 0, 24}, {16, 1, 24}, {17, 1, 24},
                        {0, 1, 8},   {3, 2, 11}};
  const std::vector<uint8_t> data(8);
  for (const Case& c : cases) {
    BitStream bs = Reader(data);
    bs.bitPos = c.from;
    if (c.op == 0) BitStream_AlignBits(&bs);
    if (c.op == 1) BitStream_AlignBitsForStartCode(&bs);
    if (c.op == 2) BitStream_ReadUserData_G1(&bs);
    EXPECT_EQ(bs.bitPos, c.to) << c.from << " op " << c.op;
  }
}

TEST(BitReader, IntraDcAndMotionCodeExamples) {
  enum Kind { kDcG2Luma, kDcG2Chroma, kDcG1Luma, kMv };
  struct Case {
    Kind kind;
    const char* bits;
    int32_t value;
    uint32_t consumed;
  };
  // In the G2 form a negative value is stored complemented: size 2 with bits 00 is 0 - 3 = -3. In
  // the G1 form a clear top bit means negative and the rest adds to 2: 00 is -2, 01 is -3. A
  // motion code ends in a sign bit, except the single 1 for zero. An invalid DC size leaves the
  // position at 0, while an invalid motion code uses up one bit.
  const Case cases[] = {
      {kDcG2Luma, "011", 0, 3},
      {kDcG2Luma, "10 10", 2, 4},
      {kDcG2Luma, "10 00", -3, 4},
      {kDcG2Luma, "10 01", -2, 4},
      {kDcG2Luma, "11 0", -1, 3},
      {kDcG2Luma, "00000000 1111", kBitStreamInvalid, 0},
      {kDcG2Luma, "00000001 100000000 1", 256, 18},   // size 9 and its marker
      {kDcG2Luma, "00000001 011111111 1", -256, 18},
      {kDcG2Luma, "00000001 100000000 0", -1, 18},    // missing marker
      {kDcG2Chroma, "001 010", -5, 6},
      {kDcG2Chroma, "11", 0, 2},
      {kDcG2Chroma, "000000000 11", kBitStreamInvalid, 0},
      {kDcG1Luma, "10 00", -2, 4},
      {kDcG1Luma, "10 01", -3, 4},
      {kDcG1Luma, "10 11", 3, 4},
      {kDcG1Luma, "11 0", -1, 3},
      {kDcG1Luma, "00000001 011111111 1", -511, 17},  // no marker in this format
      {kDcG1Luma, "00000000", kBitStreamInvalid, 0},
      {kMv, "1", 0, 1},
      {kMv, "0011", -2, 4},
      {kMv, "010", 1, 3},
      {kMv, "0000 0000 0010 1", -32, 13},
      {kMv, "0000 0000 0011 0", 31, 13},
      {kMv, "0000 0000 0000 0", kBitStreamInvalid, 1},
      {kMv, "0000 0000 0001 1", kBitStreamInvalid, 1},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = Bits(c.bits);
    BitStream bs = Reader(data);
    int32_t v = 0;
    switch (c.kind) {
      case kDcG2Luma: v = BitStream_ReadIntraDC_G2(&bs, 0); break;
      case kDcG2Chroma: v = BitStream_ReadIntraDC_G2(&bs, 4); break;
      // Block 3 still takes the luma sizes; chroma begins at block 4.
      case kDcG1Luma: v = BitStream_ReadIntraDC_G1(&bs, 3); break;
      case kMv: v = BitStream_ReadMV(&bs); break;
    }
    EXPECT_EQ(v, c.value) << c.bits;
    EXPECT_EQ(bs.bitPos, c.consumed) << c.bits;
  }
}

// Every differential and motion code, written from the code lists, reads back.
TEST(BitReader, IntraDcAndMotionCodesRoundTrip) {
  for (int32_t block : {0, 4}) {
    const VlcCode8* sizes = block < 4 ? kCodesDcSizeLuma : kCodesDcSizeChroma;
    for (int32_t d = -511; d <= 511; ++d) {
      // Becomes the number of bits in |d|: 5 needs 3, and 0 needs none, in which case only the
      // size code is written.
      uint32_t size = 0;
      while ((std::abs(d) >> size) != 0) ++size;
      for (int g1 = 0; g1 <= 1; ++g1) {
        uint8_t buffer[8] = {};
        BitStream w;
        BitStream_InitWriter(&w, buffer, sizeof buffer);
        BitStream_WriteBits(&w, sizes[size].code, sizes[size].length);
        if (size) {
          // For d = -5 the size is 3: MPEG-4 writes 5 ^ 7 = 2, the older format 5 - 4 = 1.
          const uint32_t magnitude = uint32_t(std::abs(d));
          // MPEG-4 Part 2 complements a negative value; the older format
          // stores |d| - 2^(size-1).
          const uint32_t bits = d > 0 ? magnitude : g1 ? magnitude - (1u << (size - 1)) : magnitude ^ ((1u << size) - 1);
          BitStream_WriteBits(&w, bits, size);
        }
        // The marker follows size 9 only, that is |d| from 256 to 511, and the older format has
        // none.
        if (size == 9 && !g1) BitStream_WriteBits(&w, 1, 1);
        const uint32_t written = w.bitPos;
        BitStream_Flush(&w);
        BitStream r;
        // The reader gets the whole buffer, not just the written part, so reading too far shows up
        // in the position check and not as an overrun.
        BitStream_InitReader(&r, buffer, sizeof buffer);
        const int32_t v = g1 ? BitStream_ReadIntraDC_G1(&r, block) : BitStream_ReadIntraDC_G2(&r, block);
        ASSERT_EQ(v, d) << "block " << block << " g1 " << g1;
        ASSERT_EQ(r.bitPos, written);
      }
    }
  }
  for (int32_t m = -32; m <= 32; ++m) {
    uint8_t buffer[4] = {};
    BitStream w;
    BitStream_InitWriter(&w, buffer, sizeof buffer);
    // Indexed by magnitude, 0 to 32; the sign follows as a separate bit, 1 for negative, and is
    // left out for zero.
    const VlcCode8 code = mvtab[std::abs(m)];
    BitStream_WriteBits(&w, code.code, code.length);
    if (m) BitStream_WriteBits(&w, m < 0, 1);
    const uint32_t written = w.bitPos;
    BitStream_Flush(&w);
    BitStream r;
    BitStream_InitReader(&r, buffer, sizeof buffer);
    ASSERT_EQ(BitStream_ReadMV(&r), m);
    ASSERT_EQ(r.bitPos, written);
  }
}

TEST(BitStreamCopy, CopiesAnyLengthBetweenUnalignedPositions) {
  quortest::Rng rng(5);
  std::vector<uint8_t> source(32);
  for (auto& b : source) b = uint8_t(rng.Next());
  // Lengths on both sides of one word, whole multiples of it and odd remainders. The longest, 200
  // bits, ends at source bit 203 of 256.
  for (uint32_t nbits : {0u, 1u, 8u, 31u, 32u, 33u, 40u, 64u, 100u, 200u}) {
    BitStream src = Reader(source);
    // Source and destination start at bits 3 and 5, so no byte can be copied without shifting.
    src.bitPos = 3;
    uint8_t out[40] = {};
    BitStream dst;
    BitStream_InitWriter(&dst, out, sizeof out);
    BitStream_WriteBits(&dst, 0x1F, 5);
    BitStream_CopyBits(&src, &dst, nbits);
    EXPECT_EQ(src.bitPos, 3 + nbits);
    EXPECT_EQ(dst.bitPos, 5 + nbits);
    BitStream_Flush(&dst);
    // The limit of 1000 only has to lie above the highest position compared, 204, so that no bit
    // is replaced by the zero used past the end.
    for (uint32_t k = 0; k < nbits; ++k)
      ASSERT_EQ(ReferenceBit(out, 1000, 5 + k), ReferenceBit(source.data(), 1000, 3 + k)) << nbits;
  }
}

TEST(Log2, HighestSetBit) {
  // Zero has no set bit and gives 0, the same result as 1.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 1}, {24, 4}, {25, 4}, {65535, 15}, {65536, 16}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
  for (auto [v, expected] : cases) EXPECT_EQ(Log2(v), expected) << v;
  for (uint32_t b = 0; b < 32; ++b) {
    EXPECT_EQ(Log2(1u << b), b);
    // Sets bit b and all the bits below it, so the lower ones must not affect the result.
    EXPECT_EQ(Log2((1u << b) | ((1u << b) - 1)), b);
  }
}

}  // namespace
