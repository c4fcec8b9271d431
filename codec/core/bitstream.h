// Bit reader and writer over a byte buffer, most significant bit first.
//
// The buffer is treated as a grid of 32-bit big-endian words starting at
// `buffer` (whatever its address). Bit k of the stream is bit 7 - (k mod 8)
// of byte k / 8.
//
// Reading is bounded by `bitLength`: bits at or past it read as zero, and an
// operation that consumes such a bit sets the sticky `overrun` flag, which the
// decoders test. Nothing past the data is ever loaded, so a caller's chunk
// needs no readable slack after it.
//
// Writing is bounded by the capacity the owner stores in `bitLength` (bits,
// a multiple of 8): no byte at or past it is ever stored. A write that takes
// `bitPos` past the capacity sets the sticky `overflow` flag, so that the
// encoder can report failure; `bitPos` still counts every bit written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct BitStream {
  uint8_t* buffer;     // first byte of the data (reader) or of the output area (writer)
  uint32_t bitPos;     // position in bits from the first bit of buffer
  uint32_t cache;      // writer: the 32-bit output word that holds bitPos, bit 31 first
  uint32_t bitLength;  // reader: bits of data; writer: capacity in bits
  uint8_t overrun;     // reader: a consumed bit lay at or past bitLength
  uint8_t overflow;    // writer: bitPos went past the capacity; bytes past it were dropped
};

// One entry of the static decoding tables below.
struct IvlcEntry {
  int32_t value;
  int32_t length;
};

// The value of table entries that hold no code, and the result of the readers
// for a code without an entry.
inline constexpr int32_t kBitStreamInvalid = 0xDEAD;

// dct_dc_size_luminance by the next 8 bits (sizes 0..9); entry 0 invalid.
extern const std::array<IvlcEntry, 256> ivlcDC_Y;
// dct_dc_size_chrominance by the next 9 bits (sizes 0..9); entry 0 invalid.
extern const std::array<IvlcEntry, 512> ivlcDC_UV;
// motion_code -32..32 for the codes that begin with a 0 bit, by the 12 bits t
// after that bit: t >= 512 -> ivlcMV0[t / 256 - 2]; 128 <= t < 512 ->
// ivlcMV1[t / 4 - 32]; 4 <= t < 128 -> ivlcMV2[t - 4]. The length counts the
// code's bits after the leading 0, sign bit included.
extern const std::array<IvlcEntry, 14> ivlcMV0;
extern const std::array<IvlcEntry, 96> ivlcMV1;
extern const std::array<IvlcEntry, 124> ivlcMV2;

extern "C" {
// Set-up (the owner may also fill the record itself).
// A reader over count bytes; the data is never written through it.
void BitStream_InitReader(BitStream* bs, const uint8_t* data, uint32_t count);
// A writer over capacity bytes (at most 0x1FFFFFFF are used).
void BitStream_InitWriter(BitStream* bs, uint8_t* buffer, uint32_t capacity);

// Bits from bitPos to bitLength, 0 once the reader has passed the end.
uint32_t BitStream_BitsLeft(const BitStream* bs);

// Reading. n is 0..32.
inline uint32_t BitStream_PeekBits(const BitStream* bs, uint32_t n);
inline void BitStream_SkipBits(BitStream* bs, uint32_t n);
inline uint32_t BitStream_ReadBits(BitStream* bs, uint32_t n);
// To the next multiple of 8, when not on one.
void BitStream_AlignBits(BitStream* bs);
// To the next multiple of 8 strictly above bitPos (MPEG-4 stuffing is 1..8 bits).
void BitStream_AlignBitsForStartCode(BitStream* bs);
// Skips the 8 bits of a user-data byte of the older format.
void BitStream_ReadUserData_G1(BitStream* bs);
// Intra DC differential of MPEG-4 Part 2; block 0..3 luma, 4..5 chroma.
// kBitStreamInvalid for a size code without an entry (the position is then
// left on that code).
int32_t BitStream_ReadIntraDC_G2(BitStream* bs, int32_t block);
// Intra DC differential of the older format, a 16-bit value widened;
// kBitStreamInvalid (outside the 16-bit range) for the all-zero size code,
// the position left on it.
int32_t BitStream_ReadIntraDC_G1(BitStream* bs, int32_t block);
// motion_code -32..32; kBitStreamInvalid for the patterns that no code
// begins (after the leading 0, eleven 0 bits), only the leading 0 consumed.
int32_t BitStream_ReadMV(BitStream* bs);

// Writing. value's bits above the low n are ignored; n is 0..32.
inline void BitStream_WriteBits(BitStream* bs, uint32_t value, uint32_t n);
inline void BitStream_WriteVLC(BitStream* bs, uint32_t code, uint32_t length);
void BitStream_WriteData(BitStream* bs, const uint8_t* bytes, uint32_t count);
// Start-code stuffing when not byte-aligned; nothing when aligned.
void BitStream_WriteAlignBits(BitStream* bs);
// A 0 bit and ones up to the next byte boundary: 1..8 bits, 0x7F when aligned.
void BitStream_WriteAlignBitsForStartCode(BitStream* bs);
// The expandable size field of an ES descriptor: 4 bytes when minimal is 0,
// else the fewest that hold length. Both return the bits it takes.
int32_t BitStream_CountMP4DescLen(int32_t length, int32_t minimal);
int32_t BitStream_WriteMP4DescLen(BitStream* bs, int32_t length, int32_t minimal);
// The seven characters of the user-data version tag "quor5.5".
void BitStream_WriteQuorVersion(BitStream* bs);
// Reads nbits from src and writes them to dst.
void BitStream_CopyBits(BitStream* src, BitStream* dst, uint32_t nbits);
// Stores the partial last word's bytes that belong to the output (never past
// the output length or the capacity) and returns the output length in bytes,
// (bitPos + 7) / 8, capped at the capacity. Test overflow for a cut output.
uint32_t BitStream_Flush(BitStream* bs);

// floor(log2 v) for v >= 1, 0 for v = 0.
uint32_t Log2(uint32_t v);

// Out-of-line halves of the inline operations.
// Pure: it only reads, so callers keep the record in registers across it.
[[gnu::pure]] uint32_t BitStream_PeekBitsNearEnd(const BitStream* bs, uint32_t n);
void BitStream_StoreWordNearEnd(BitStream* bs, uint32_t word, uint32_t value);
}

// ---------------------------------------------------------------------------
// Inline forms: the read and write steps are the innermost operations of both
// codecs, so the common case (well inside the buffer) is a single 8-byte load
// or 4-byte store plus one bounds compare.

extern "C" {

// The 8 bytes from b on as one big-endian number.
inline uint64_t BitStream_Load64(const uint8_t* b) {
  return uint64_t(b[0]) << 56 | uint64_t(b[1]) << 48 | uint64_t(b[2]) << 40 | uint64_t(b[3]) << 32 |
         uint64_t(b[4]) << 24 | uint64_t(b[5]) << 16 | uint64_t(b[6]) << 8 | uint64_t(b[7]);
}

// True when the 8-byte window at p lies inside the data, so that neither a
// load nor an end test is needed for the n <= 32 bits from p.
inline bool BitStream_WellInside(const BitStream* bs, uint32_t p) {
  return uint64_t(p) + 64 <= bs->bitLength;
}

inline uint32_t BitStream_PeekBits(const BitStream* bs, uint32_t n) {
  const uint32_t p = bs->bitPos;
  if (BitStream_WellInside(bs, p)) {
    // Two shifts so that n = 0 yields 0 without a shift by 64.
    return uint32_t((BitStream_Load64(bs->buffer + (p >> 3)) << (p & 7)) >> 1 >> (63 - n));
  }
  return BitStream_PeekBitsNearEnd(bs, n);
}

inline void BitStream_SkipBits(BitStream* bs, uint32_t n) {
  const uint32_t p = bs->bitPos;
  bs->bitPos = p + n;
  if (uint64_t(p) + n > bs->bitLength) bs->overrun = 1;  // also when bitPos wraps
}

inline uint32_t BitStream_ReadBits(BitStream* bs, uint32_t n) {
  const uint32_t p = bs->bitPos;
  if (BitStream_WellInside(bs, p)) {
    bs->bitPos = p + n;
    return uint32_t((BitStream_Load64(bs->buffer + (p >> 3)) << (p & 7)) >> 1 >> (63 - n));
  }
  const uint32_t v = BitStream_PeekBitsNearEnd(bs, n);
  BitStream_SkipBits(bs, n);
  return v;
}

inline void BitStream_WriteBits(BitStream* bs, uint32_t value, uint32_t n) {
  if (n == 0) return;
  const uint32_t p = bs->bitPos, r = p & 31, total = r + n;
  const uint32_t v = value & (0xFFFFFFFFu >> (32 - n));
  const uint32_t keep = bs->cache & ~(0xFFFFFFFFu >> r);  // 0 when r = 0
  bs->bitPos = p + n;
  if (uint64_t(p) + n > bs->bitLength) bs->overflow = 1;
  if (total < 32) {
    bs->cache = keep | (v << (32 - total));
    return;
  }
  // The word that holds p is complete: store it, keep the rest in the cache.
  const uint32_t rest = total - 32, word = keep | (v >> rest);
  const uint32_t w = p >> 5;
  if (w < (bs->bitLength >> 5)) {
    uint8_t* d = bs->buffer + 4 * size_t(w);
    d[0] = uint8_t(word >> 24);
    d[1] = uint8_t(word >> 16);
    d[2] = uint8_t(word >> 8);
    d[3] = uint8_t(word);
  } else {
    BitStream_StoreWordNearEnd(bs, w, word);
  }
  bs->cache = rest ? v << (32 - rest) : word;
}

inline void BitStream_WriteVLC(BitStream* bs, uint32_t code, uint32_t length) {
  BitStream_WriteBits(bs, code, length);
}

}  // extern "C"

// The data left from a reader's position, copied into a zero-filled buffer
// (at most kBytes of it, the bits past the data zero): a reader over the copy
// reads what the bounded reads of the original read there, and holds at
// least kBytes * 8 - 7 bits from its position, so that code which wants that
// many bits without an end test can run on it near the end of the data too.
// Finish moves the original to the same position, with the overrun flag that
// consuming those bits there sets.
template <uint32_t kBytes>
struct BitStreamTail {
  uint8_t bytes[kBytes + 8];
  uint32_t startByte;
  BitStream reader;

  explicit BitStreamTail(const BitStream* bs) : bytes{} {
    startByte = bs->bitPos >> 3;
    const uint32_t end = (bs->bitLength + 7) >> 3;
    if (startByte < end) {
      const uint32_t n = end - startByte < kBytes ? end - startByte : kBytes;
      for (uint32_t i = 0; i < n; ++i) bytes[i] = bs->buffer[startByte + i];
      // A data length that is no whole number of bytes: its last byte's bits
      // past it read as zero.
      if (bs->bitLength & 7 && startByte + n == end) bytes[n - 1] &= uint8_t(0xFF00 >> (bs->bitLength & 7));
    }
    reader = BitStream{bytes, bs->bitPos & 7, 0, uint32_t(sizeof bytes) * 8, 0, 0};
  }
  void Finish(BitStream* bs) const {
    const uint64_t at = uint64_t(startByte) * 8 + reader.bitPos;
    bs->bitPos = uint32_t(at);
    if (at > bs->bitLength) bs->overrun = 1;
  }
};
