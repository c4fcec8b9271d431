/*
 * Decodes and encodes MPEG-4 style bit fields: DC differentials, motion codes, alignment stuffing
 * and descriptor lengths. The lookup tables are built at compile time from the code lists, and
 * static_asserts check their coverage, so the readers index them directly with peeked bits.
 * Readers and writers share one BitStream record: a reader moves bitPos over the data, while a
 * writer gathers bits in cache and stores whole 32-bit words. A writer therefore has to end with
 * BitStream_Flush, or its last partial word stays in the cache. The NearEnd functions serve the
 * inline operations when a window or word reaches the end of the buffer.
 */
#include "core/bitstream.h"

#include <cstdio>

#include "core/vlc_codes.h"

namespace {

constexpr int32_t kVersionMajor = 5;
constexpr int32_t kVersionMinor = 5;
// Byte counts above this would not fit a 32-bit bit position.
constexpr uint32_t kMaxBytes = 0x1FFFFFFF;

// The length field is the one tested for an empty entry, so both fields carry the marker.
constexpr IvlcEntry kNoCode = {kBitStreamInvalid, kBitStreamInvalid};

// A lookup of kWidth bits over the dct_dc_size codes 0..9 (the sizes whose
// codes fit the width); the all-zero index has no code.
template <size_t kWidth>
constexpr std::array<IvlcEntry, size_t(1) << kWidth> DcSizeLookup(const VlcCode8 (&codes)[13]) {
  std::array<IvlcEntry, size_t(1) << kWidth> t{};
  t.fill(kNoCode);
  for (int32_t size = 0; size <= 9; ++size) {
    const uint32_t length = codes[size].length, shift = uint32_t(kWidth) - length;
    const uint32_t first = uint32_t(codes[size].code) << shift;
    // Each index that begins with the code gets its entry, whatever bits follow. In the 8-bit
    // lookup a 3-bit code has shift 5 and fills 32 consecutive entries.
    for (uint32_t i = 0; i < (1u << shift); ++i) t[first + i] = {size, int32_t(length)};
  }
  return t;
}

template <size_t kN>
constexpr bool OnlyEntryZeroEmpty(const std::array<IvlcEntry, kN>& t) {
  for (size_t i = 0; i < kN; ++i)
    if ((t[i].length == kBitStreamInvalid) != (i == 0)) return false;
  return true;
}

// The three motion-code lookups, by the 12 bits t after a leading 0 bit.
struct MvLookups {
  std::array<IvlcEntry, 14> mv0{};
  std::array<IvlcEntry, 96> mv1{};
  std::array<IvlcEntry, 124> mv2{};
  bool consistent = true;  // no overlap, no gap, nothing below t = 4
};

// Picks the table by the size of t: 512..4095 maps to 0..13 in steps of 256, 128..511 to 0..95 in
// steps of 4, and 4..127 to 0..123 one by one. BitStream_ReadMV repeats this mapping, so the two
// must change together.
constexpr IvlcEntry* MvSlot(MvLookups& m, uint32_t t) {
  if (t >= 512) return &m.mv0[t / 256 - 2];
  if (t >= 128) return &m.mv1[t / 4 - 32];
  return t >= 4 ? &m.mv2[t - 4] : nullptr;
}

constexpr MvLookups BuildMvLookups() {
  MvLookups m;
  m.mv0.fill(kNoCode);
  m.mv1.fill(kNoCode);
  m.mv2.fill(kNoCode);
  for (int32_t magnitude = 1; magnitude <= 32; ++magnitude) {
    for (uint32_t sign = 0; sign <= 1; ++sign) {
      // The code without its leading 0, then the sign bit: `length` bits.
      const uint32_t length = mvtab[magnitude].length;
      // The mask drops the leading 0 and the sign takes the freed place, so the length stays that
      // of the table code. A table code 01 of length 2 with sign 1 gives value 3, which covers t =
      // 3072..4095.
      const uint32_t value = ((mvtab[magnitude].code & ((1u << (length - 1)) - 1)) << 1) | sign;
      const uint32_t first = value << (12 - length), count = 1u << (12 - length);
      const IvlcEntry entry = {sign ? -magnitude : magnitude, int32_t(length)};
      // Several t share a slot in mv0 and mv1, so writing the same entry again is normal. A
      // different entry in the slot means that two codes overlap, or that a code is too long for
      // the step of its table.
      for (uint32_t t = first; t < first + count; ++t) {
        IvlcEntry* e = MvSlot(m, t);
        if (!e || (e->length != kBitStreamInvalid &&
                   (e->value != entry.value || e->length != entry.length))) {
          m.consistent = false;
          continue;
        }
        *e = entry;
      }
    }
  }
  // A slot still empty here is a gap in the code set. Ruling gaps out lets BitStream_ReadMV use an
  // entry without testing its length.
  for (const auto& e : m.mv0) m.consistent = m.consistent && e.length != kBitStreamInvalid;
  for (const auto& e : m.mv1) m.consistent = m.consistent && e.length != kBitStreamInvalid;
  for (const auto& e : m.mv2) m.consistent = m.consistent && e.length != kBitStreamInvalid;
  return m;
}

constexpr MvLookups kMv = BuildMvLookups();
static_assert(kMv.consistent, "every 12-bit pattern from 4 on begins exactly one motion code");

// The 8 bytes from byte index first on, zero past the data, and with every
// bit at or past `end` cleared.
uint64_t LoadWindowNearEnd(const BitStream* bs, uint64_t first) {
  const uint64_t end = bs->bitLength, endByte = (end + 7) >> 3;
  uint64_t w = 0;
  for (uint64_t k = first; k < first + 8; ++k) w = (w << 8) | (k < endByte ? bs->buffer[k] : 0u);
  // Counts the window's bits that lie before the end. With end = 20 and first = 1 it is 12, and
  // the mask below keeps the top 12 bits.
  const uint64_t valid = end > first * 8 ? end - first * 8 : 0;
  // A valid count of 0 is handled apart because a 64-bit shift by 64 is undefined.
  if (valid < 64) w &= valid ? ~uint64_t(0) << (64 - valid) : 0;
  return w;
}

}  // namespace

constinit const std::array<IvlcEntry, 256> ivlcDC_Y = DcSizeLookup<8>(kCodesDcSizeLuma);
constinit const std::array<IvlcEntry, 512> ivlcDC_UV = DcSizeLookup<9>(kCodesDcSizeChroma);
constinit const std::array<IvlcEntry, 14> ivlcMV0 = kMv.mv0;
constinit const std::array<IvlcEntry, 96> ivlcMV1 = kMv.mv1;
constinit const std::array<IvlcEntry, 124> ivlcMV2 = kMv.mv2;
// An invalid size can thus come only from 8 (luma) or 9 (chroma) zero bits, which is also what a
// peek past the end of the data returns.
static_assert(OnlyEntryZeroEmpty(DcSizeLookup<8>(kCodesDcSizeLuma)) &&
              OnlyEntryZeroEmpty(DcSizeLookup<9>(kCodesDcSizeChroma)));

void BitStream_InitReader(BitStream* bs, const uint8_t* data, uint32_t count) {
  // The reader never stores through buffer; the record is shared with the writer.
  bs->buffer = const_cast<uint8_t*>(data);
  bs->bitPos = 0;
  bs->cache = 0;
  // The clamp comes before the multiplication, so bitLength is at most 0xFFFFFFF8 and cannot wrap.
  bs->bitLength = (count < kMaxBytes ? count : kMaxBytes) * 8;
  bs->overrun = 0;
  bs->overflow = 0;
}

void BitStream_InitWriter(BitStream* bs, uint8_t* buffer, uint32_t capacity) {
  BitStream_InitReader(bs, buffer, capacity);
}

uint32_t BitStream_BitsLeft(const BitStream* bs) {
  // The compare guards the unsigned subtraction, since bitPos may already lie past bitLength.
  return bs->bitPos < bs->bitLength ? bs->bitLength - bs->bitPos : 0;
}

uint32_t BitStream_PeekBitsNearEnd(const BitStream* bs, uint32_t n) {
  const uint32_t p = bs->bitPos;
  if (n == 0 || p >= bs->bitLength) return 0;
  const uint64_t w = LoadWindowNearEnd(bs, p >> 3);
  // At most 7 + 32 = 39 bits of the window are needed, so one 8-byte window serves any n up to 32.
  return uint32_t((w << (p & 7)) >> 1 >> (63 - n));
}

// Stores byte by byte so that a word straddling the capacity is cut, not lost: with 6 bytes of
// capacity, word 1 still stores bytes 4 and 5.
void BitStream_StoreWordNearEnd(BitStream* bs, uint32_t word, uint32_t value) {
  const uint32_t capacity = bs->bitLength >> 3;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t k = 4 * word + i;
    if (k < capacity) bs->buffer[k] = uint8_t(value >> (24 - 8 * i));
  }
}

void BitStream_AlignBits(BitStream* bs) {
  if (bs->bitPos & 7) BitStream_SkipBits(bs, 8 - (bs->bitPos & 7));
}

// On a boundary the skip is a whole byte: bitPos 13 moves to 16, and 16 moves to 24.
void BitStream_AlignBitsForStartCode(BitStream* bs) { BitStream_SkipBits(bs, 8 - (bs->bitPos & 7)); }

void BitStream_ReadUserData_G1(BitStream* bs) { BitStream_SkipBits(bs, 8); }

namespace {

// The size code of a DC differential, or null (nothing consumed) for the
// all-zero pattern that has no entry.
const IvlcEntry* ReadDcSize(BitStream* bs, int32_t block) {
  const IvlcEntry& e = block <= 3 ? ivlcDC_Y[BitStream_PeekBits(bs, 8)] : ivlcDC_UV[BitStream_PeekBits(bs, 9)];
  if (e.length == kBitStreamInvalid) return nullptr;
  BitStream_SkipBits(bs, uint32_t(e.length));
  return &e;
}

}  // namespace

int32_t BitStream_ReadIntraDC_G2(BitStream* bs, int32_t block) {
  const uint32_t p = bs->bitPos;
  if (BitStream_WellInside(bs, p)) {
    // Away from the end of the data: size code, differential and marker
    // from one window of the stream.
    const uint64_t w = BitStream_Load64(bs->buffer + (p >> 3)) << (p & 7);
    const IvlcEntry& e = block <= 3 ? ivlcDC_Y[w >> 56] : ivlcDC_UV[w >> 55];
    if (e.length == kBitStreamInvalid) return kBitStreamInvalid;
    const uint32_t length = uint32_t(e.length), size = uint32_t(e.value) & 0xFF;
    // Size 0 has no differential bits and must leave here, because the shift by 64 - size below
    // would be undefined.
    if (size == 0) {
      bs->bitPos = p + length;
      return 0;
    }
    const uint64_t rest = w << length;
    int32_t d = int32_t(rest >> (64 - size));
    // A clear top bit marks a negative value, stored as the complement of its magnitude. With size
    // 3, bits 101 give 5, while bits 010 give -(2 ^ 7) = -5.
    if (!(d >> (size - 1))) d = -(d ^ int32_t((1u << size) - 1));
    // The position passes the marker before it is tested, so both results leave the reader at the
    // same place.
    bs->bitPos = p + length + size + (size == 9 ? 1 : 0);
    if (size == 9 && !((rest << 9) >> 63)) return -1;
    return d;
  }
  // Near the end the same steps go through the bounded reads, which also set overrun when a
  // consumed bit lies past the data.
  const IvlcEntry* e = ReadDcSize(bs, block);
  if (!e) return kBitStreamInvalid;
  const uint32_t size = uint32_t(e->value) & 0xFF;
  if (size == 0) return 0;
  int32_t d = int32_t(BitStream_ReadBits(bs, size));
  if (!(d >> (size - 1))) d = -(d ^ int32_t((1u << size) - 1));
  // A missing marker after a 9-bit differential is not reported: the
  // differential reads as -1.
  if (size == 9 && !BitStream_ReadBits(bs, 1)) return -1;
  return d;
}

int32_t BitStream_ReadIntraDC_G1(BitStream* bs, int32_t block) {
  const IvlcEntry* e = ReadDcSize(bs, block);
  if (!e) return kBitStreamInvalid;
  const uint32_t size = uint32_t(e->value) & 0xFF;
  if (size == 0) return 0;
  int32_t d = int32_t(BitStream_ReadBits(bs, size));
  // The older format's negative form: the top bit set, then negated.
  if (!(d >> (size - 1))) d = -(d ^ int32_t(1u << (size - 1)));
  return int16_t(d);
}

int32_t BitStream_ReadMV(BitStream* bs) {
  // A leading 1 is the whole code for motion 0.
  if (BitStream_ReadBits(bs, 1)) return 0;
  const uint32_t t = BitStream_PeekBits(bs, 12);
  const IvlcEntry* e = t >= 512 ? &ivlcMV0[t / 256 - 2] : t >= 128 ? &ivlcMV1[t / 4 - 32]
                       : t >= 4 ? &ivlcMV2[t - 4] : nullptr;
  if (!e) return kBitStreamInvalid;
  BitStream_SkipBits(bs, uint32_t(e->length));
  return e->value;
}

void BitStream_WriteData(BitStream* bs, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) BitStream_WriteBits(bs, bytes[i], 8);
}

void BitStream_WriteAlignBitsForStartCode(BitStream* bs) {
  const uint32_t r = bs->bitPos & 7;
  // With r = 3 this writes 0x0F in 5 bits, that is 01111.
  BitStream_WriteBits(bs, 0x7Fu >> r, 8 - r);
}

void BitStream_WriteAlignBits(BitStream* bs) {
  if (bs->bitPos & 7) BitStream_WriteAlignBitsForStartCode(bs);
}

int32_t BitStream_CountMP4DescLen(int32_t length, int32_t minimal) {
  if (!minimal) return 32;
  // Each byte carries 7 bits of the length, hence the limits 2^7 - 1, 2^14 - 1 and 2^21 - 1.
  if (length <= 127) return 8;
  if (length <= 16383) return 16;
  if (length <= 0x1FFFFF) return 24;
  return 32;
}

int32_t BitStream_WriteMP4DescLen(BitStream* bs, int32_t length, int32_t minimal) {
  const int32_t bits = BitStream_CountMP4DescLen(length, minimal), count = bits / 8;
  for (int32_t i = 0; i < count; ++i) {
    // The high bit says that another byte follows. A minimal length of 300 is written as 0x82
    // 0x2C, since 300 = 2 * 128 + 44.
    const uint32_t more = i < count - 1 ? 0x80u : 0u;
    BitStream_WriteBits(bs, (uint32_t(length >> (7 * (count - 1 - i))) & 0x7F) | more, 8);
  }
  return bits;
}

void BitStream_WriteQuorVersion(BitStream* bs) {
  char tag[16];
  const int n = std::snprintf(tag, sizeof tag, "quor%d.%d", kVersionMajor, kVersionMinor);
  // n excludes the terminating null, so the null is not written.
  BitStream_WriteData(bs, reinterpret_cast<const uint8_t*>(tag), uint32_t(n));
}

void BitStream_CopyBits(BitStream* src, BitStream* dst, uint32_t nbits) {
  for (uint32_t q = nbits / 32; q > 0; --q) BitStream_WriteBits(dst, BitStream_ReadBits(src, 32), 32);
  if (const uint32_t rest = nbits % 32) BitStream_WriteBits(dst, BitStream_ReadBits(src, rest), rest);
}

uint32_t BitStream_Flush(BitStream* bs) {
  const uint64_t length = (uint64_t(bs->bitPos) + 7) / 8;
  const uint32_t capacity = bs->bitLength >> 3;
  const uint32_t end = uint32_t(length < capacity ? length : capacity);
  // On a word boundary this is the word after the output, and the test against end stores nothing.
  // Neither bitPos nor cache changes, so writing can go on after a flush.
  const uint32_t word = bs->bitPos >> 5;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t k = 4 * word + i;
    if (k < end) bs->buffer[k] = uint8_t(bs->cache >> (24 - 8 * i));
  }
  return end;
}

// Halves the search range at each step: 40 is shifted by 4 to 2 with r = 4, and the last line adds
// 1 to give 5.
uint32_t Log2(uint32_t v) {
  uint32_t r = 0;
  if (v >> 16) v >>= 16, r += 16;
  if (v >> 8) v >>= 8, r += 8;
  if (v >> 4) v >>= 4, r += 4;
  if (v >> 2) v >>= 2, r += 2;
  return r + (v >> 1);
}
