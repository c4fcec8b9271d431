// The older format's coefficient codes: the MPEG-4 intra and inter TCOEF
// code words with the format's own escape syntax, decoded through
// direct-lookup tables (one 13-bit lookup per event, one more 15-bit lookup
// per escape).
#include <array>

#include "core/memory.h"
#include "core/vlc.h"

// Turns coefficient bits into last, run and level events, with intra and inter served by the same
// routines through a Family descriptor. Compile-time row lists feed a 12-bit code map; the escape
// table and the 13-bit event table are then filled with its help, so the map has to be complete
// first. DecodeZZ reads just the two event tables and does not check that they exist, so a build
// must have succeeded before it runs. The six pointers here are the shared state: null means not
// built, and Terminate_VLC_G1 sets them back to null.
VLCCoeffMapEntry* gVLCInverseIntraCoeffMap;
VLCCoeffMapEntry* gVLCInverseInterCoeffMap;
VLCInverseEntry* gVLCInverseIntra;
VLCInverseEntry* gVLCInverseInter;
VLCInverseEntry* gVLCInverseEscapeIntra;
VLCInverseEntry* gVLCInverseEscapeInter;

namespace {

constexpr int32_t kRows = 102;
// The sizes follow from the index widths: 12 bits for the map, 13 for a code plus its sign, and 15
// for an escape less the 8192 patterns that start with 00 (32768 - 8192 = 24576).
constexpr int32_t kMapEntries = 4096, kInverseEntries = 8192, kEscapeEntries = 24576;
constexpr int32_t kEscapeLength = 7, kEscapeCode = 3;  // 0000011
constexpr VLCInverseEntry kNoEvent = {kBitStreamInvalid, kBitStreamInvalid, kBitStreamInvalid,
                                      kBitStreamInvalid};

struct CoeffRows {
  VLCCoeffRow rows[kRows];
};

constexpr VLCCoeffRow EventRow(const VlcCode16* codes, const uint8_t* runs, const uint8_t* levels,
                               int32_t lastStart, int32_t i) {
  return {i >= lastStart ? 1 : 0, runs[i], levels[i], codes[i].length, codes[i].code};
}

constexpr CoeffRows BuildInterRows() {
  CoeffRows r{};
  for (int32_t i = 0; i < kRows; ++i)
    r.rows[i] = EventRow(kRlInterCodes, kRlInterRuns, kRlInterLevels, kRlInterLastStart, i);
  return r;
}

// Orders the intra events by the inter code words, so that a row number found from a code means
// the same code in both families, apart from rows 33 and 58. The -1 rows are placeholders for
// codes without a match; the assertion below proves that none is left.
constexpr CoeffRows BuildIntraRows() {
  CoeffRows r{};
  for (int32_t i = 0; i < kRows; ++i) {
    r.rows[i] = {-1, -1, -1, -1, -1};
    for (int32_t j = 0; j < kRows; ++j)
      if (kRlIntraCodes[j].code == kRlInterCodes[i].code && kRlIntraCodes[j].length == kRlInterCodes[i].length)
        r.rows[i] = EventRow(kRlIntraCodes, kRlIntraRuns, kRlIntraLevels, kRlIntraLastStart, j);
  }
  // After the matching, 0111 sits at row 58 as it does for inter. The swap moves it to row 33,
  // which is why Family carries row0111.
  const VLCCoeffRow row33 = r.rows[33];
  r.rows[33] = r.rows[58];
  r.rows[58] = row33;
  return r;
}

constexpr CoeffRows kInterRows = BuildInterRows();
constexpr CoeffRows kIntraRows = BuildIntraRows();

constexpr bool RowIs(const VLCCoeffRow& r, int32_t last, int32_t run, int32_t level) {
  return r.last == last && r.run == run && r.level == level;
}
constexpr bool RowCodeIs(const VLCCoeffRow& r, int32_t length, int32_t code) {
  return r.length == length && r.code == code;
}
// With 102 events and 102 rows, finding each intra code exactly once leaves no room for a
// duplicate or a placeholder row.
constexpr bool EveryIntraEventOnce() {
  for (int32_t j = 0; j < kRows; ++j) {
    int32_t seen = 0;
    for (const VLCCoeffRow& r : kIntraRows.rows)
      seen += RowCodeIs(r, kRlIntraCodes[j].length, kRlIntraCodes[j].code) ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(EveryIntraEventOnce(), "the intra rows are a permutation of the intra events");
static_assert(RowIs(kIntraRows.rows[0], 0, 0, 1) && RowIs(kIntraRows.rows[33], 1, 0, 1) &&
              RowIs(kInterRows.rows[58], 1, 0, 1));
// The rows that the short-code lookup names without the map.
static_assert(RowCodeIs(kIntraRows.rows[0], 2, 2) && RowCodeIs(kIntraRows.rows[12], 3, 6) &&
              RowCodeIs(kIntraRows.rows[18], 4, 14) && RowCodeIs(kIntraRows.rows[1], 4, 15) &&
              RowCodeIs(kIntraRows.rows[33], 4, 7) && RowCodeIs(kInterRows.rows[58], 4, 7) &&
              RowCodeIs(kInterRows.rows[0], 2, 2) && RowCodeIs(kInterRows.rows[12], 3, 6) &&
              RowCodeIs(kInterRows.rows[18], 4, 14) && RowCodeIs(kInterRows.rows[1], 4, 15));

// What differs between the intra and the inter tables.
struct Family {
  int coding;  // 0 intra, 1 inter (max_level / max_run)
  const VLCCoeffRow* rows;
  int32_t row0111;
  // These point at the global pointers, not at the tables, because the tables are allocated later
  // and can be freed and built again.
  VLCCoeffMapEntry** map;
  VLCInverseEntry** inverse;
  VLCInverseEntry** escape;
};
const Family kIntra = {0, kIntraRows.rows, 33, &gVLCInverseIntraCoeffMap, &gVLCInverseIntra,
                       &gVLCInverseEscapeIntra};
const Family kInter = {1, kInterRows.rows, 58, &gVLCInverseInterCoeffMap, &gVLCInverseInter,
                       &gVLCInverseEscapeInter};

// Finds the row of the code at *bitPos and moves *bitPos past the code, but not past its sign bit.
// If no code matches, the row is kVLCNoRow and the position stays put. An escape gives
// kVLCEscapeRow and advances 7 bits.
void GetVLCCode(const Family& f, const uint8_t* buffer, uint32_t bitLength, uint32_t* bitPos, int32_t* row) {
  BitStream bs{const_cast<uint8_t*>(buffer), *bitPos, 0, bitLength, 0, 0};
  const uint32_t t = BitStream_PeekBits(&bs, 12);
  // The short codes, which cover most events, without the map.
  if (t >= 1792) {
    struct Short {
      int32_t row, length;
    };
    const Short s = t >= 3840 ? Short{1, 4}         // 1111
                    : t >= 3584 ? Short{18, 4}      // 1110
                    : t >= 3072 ? Short{12, 3}      // 110
                    : t >= 2048 ? Short{0, 2}       // 10
                                : Short{f.row0111, 4};  // 0111
    *row = s.row;
    *bitPos += uint32_t(s.length);
    return;
  }
  const VLCCoeffMapEntry& e = (*f.map)[t];
  if (e.length == 0) {
    *row = kVLCNoRow;
    return;
  }
  *row = e.row;
  *bitPos += uint32_t(e.length);
}

int32_t LMax(const Family& f, const VLCCoeffRow* row) {
  return row->run < 64 ? max_level[f.coding][row->last][row->run] : 0;
}

// The scan first checks that some run can carry this level at all; max_run is read only then, and
// -1 reports a level that no run reaches.
int32_t RMax(const Family& f, const VLCCoeffRow* row) {
  for (int32_t run = 0; run < 64; ++run)
    if (max_level[f.coding][row->last][run] >= row->level) return max_run[f.coding][row->last][row->level];
  return -1;
}

// Decodes the 15 bits that follow the escape code. It returns the bits used, mode and sign
// included, or 0 if there is no valid event, or -1 for the fixed-length form, which DecodeZZ reads
// itself.
int32_t FindInverseEscape(const Family& f, uint32_t bits, VLCInverseEntry* event) {
  if (bits < 8192) return -1;  // 00: the fixed-length form
  // Left-aligns the 15 bits in two bytes so that GetVLCCode can read them like a stream.
  const uint8_t pattern[2] = {uint8_t(bits >> 7), uint8_t(bits << 1)};
  const bool levelOffset = (bits >> 14) & 1;  // 1: level offset; 01: run offset
  uint32_t pos = levelOffset ? 1 : 2;
  int32_t r = kVLCNoRow;
  GetVLCCode(f, pattern, 15, &pos, &r);
  if (r < 0) return 0;
  const VLCCoeffRow* row = &f.rows[r];
  int32_t run = row->run, level = row->level;
  if (levelOffset) {
    const int32_t lmax = LMax(f, row);
    if (lmax == 0) return 0;
    level += lmax;
  } else {
    const int32_t rmax = RMax(f, row);
    if (rmax < 0) return 0;
    run += rmax + 1;
  }
  // The sign is the bit right after the code. For 1 10 0, pos goes from 1 to 3, the sign is bit
  // 11, and the length is 4. The longest case, two mode bits and a 12-bit code, puts it at bit 0.
  const bool negative = (bits >> (14 - pos)) & 1;
  *event = {int32_t(pos + 1), row->last, run, negative ? -level : level};
  return int32_t(pos + 1);
}

template <class T>
bool Allocate(T** table, int32_t entries) {
  *table = static_cast<T*>(Core_Malloc(size_t(entries) * sizeof(T)));
  return *table != nullptr;
}

// Tries lengths from 1 to 12 on the leading bits of each index. The escape code fills indices 96
// to 127, since those shifted right by 5 give 3. Length 0 marks an index that starts no code. A
// table that already exists is kept.
int32_t BuildCoeffMap(const Family& f) {
  if (*f.map) return 0;
  if (!Allocate(f.map, kMapEntries)) return 1;
  for (int32_t t = 0; t < kMapEntries; ++t) {
    VLCCoeffMapEntry e = {0, kBitStreamInvalid};
    for (int32_t length = 1; length <= 12; ++length) {
      const int32_t r = FindVLCInfo(length, t >> (12 - length), kRows, f.rows);
      if (r != kVLCNoRow) {
        e = {length, r};
        break;
      }
    }
    (*f.map)[t] = e;
  }
  return 0;
}

// Needs the code map to be filled already, because FindInverseEscape looks codes up through it.
int32_t BuildEscape(const Family& f) {
  if (*f.escape) return 0;
  if (!Allocate(f.escape, kEscapeEntries)) return 1;
  for (int32_t i = 0; i < kEscapeEntries; ++i) {
    VLCInverseEntry e = kNoEvent;
    if (FindInverseEscape(f, uint32_t(i + 8192), &e) <= 0) e = kNoEvent;
    (*f.escape)[i] = e;
  }
  return 0;
}

int32_t BuildInverse(const Family& f) {
  if (BuildCoeffMap(f) || BuildEscape(f)) return 1;
  if (*f.inverse) return 0;
  if (!Allocate(f.inverse, kInverseEntries)) return 1;
  // For example, p = 5120 is 101 and ten zeros: code 10 is row 0 with pos 2, and bit 10 is 1, so
  // the level is negated and the stored length is 3.
  for (int32_t p = 0; p < kInverseEntries; ++p) {
    const uint8_t pattern[2] = {uint8_t(p >> 5), uint8_t(p << 3)};
    uint32_t pos = 0;
    int32_t r = kVLCNoRow;
    GetVLCCode(f, pattern, 13, &pos, &r);
    VLCInverseEntry e = kNoEvent;
    // Level 0 is what tells DecodeZZ that an escape follows; the length covers the escape code
    // alone.
    if (r == kVLCEscapeRow) {
      e = {kEscapeLength, 0, 0, 0};
    } else if (r >= 0) {
      const VLCCoeffRow& row = f.rows[r];
      const bool negative = (p >> (12 - pos)) & 1;
      e = {row.length + 1, row.last, row.run, negative ? -row.level : row.level};
    }
    (*f.inverse)[p] = e;
  }
  return 0;
}

// Returns the number of bits read up to and including the last event, or -1 on a bad code or a run
// past the block. Only positions with an event are written, so the caller must clear the block
// beforehand, and after a failure it may hold the levels decoded so far.
int32_t DecodeZZ(const Family& f, const uint8_t* buffer, uint32_t bitLength, int16_t* block, const uint8_t* scan,
                 uint32_t bitPos, int32_t firstIndex, int32_t levelBits) {
  // The unsigned cast also rejects negative indices. A start of 64 gets through here, but its
  // first event then fails the range check.
  if (uint32_t(firstIndex) > 64) return -1;
  const VLCInverseEntry* inverse = *f.inverse;
  const VLCInverseEntry* escape = *f.escape;
  BitStream bs{const_cast<uint8_t*>(buffer), bitPos, 0, bitLength, 0, 0};
  int32_t k = firstIndex;
  for (;;) {
    VLCInverseEntry ev = inverse[BitStream_PeekBits(&bs, 13)];
    if (ev.length == kBitStreamInvalid) return -1;
    BitStream_SkipBits(&bs, uint32_t(ev.length));
    if (ev.level == 0) {  // the escape code
      const uint32_t q = BitStream_PeekBits(&bs, 15);
      if (q < 8192) {
        BitStream_SkipBits(&bs, 2);
        ev.last = int32_t(BitStream_ReadBits(&bs, 1));
        ev.run = int32_t(BitStream_ReadBits(&bs, 6));
        const uint32_t v = BitStream_ReadBits(&bs, uint32_t(levelBits));
        const uint32_t sign = 1u << (levelBits - 1);
        // Sign-extends a two's complement field of levelBits bits. With 8 bits, 0xFE ^ 0x80 is
        // 126, and 126 - 128 gives -2.
        ev.level = int32_t(v ^ sign) - int32_t(sign);
      } else {
        ev = escape[q - 8192];
        if (ev.length == kBitStreamInvalid || ev.level == 0) return -1;
        BitStream_SkipBits(&bs, uint32_t(ev.length));
      }
    }
    k += ev.run;
    // Has to come before scan[k] is read, since an offset or fixed-length run can carry k past the
    // 64 positions.
    if (k > 63) return -1;
    block[scan[k]] = int16_t(ev.level);
    ++k;
    if (ev.last) return int32_t(bs.bitPos - bitPos);
  }
}

}  // namespace

const VLCCoeffRow (&gVLCIntraCoeffMap)[102] = kIntraRows.rows;
const VLCCoeffRow (&gVLCInterCoeffMap)[102] = kInterRows.rows;
// constinit guarantees that these are set up before any dynamic initialization, so other static
// initializers can use them.
constinit const VLCCoeffTable gVLCIntraCoeffTable = {kRows, kIntraRows.rows};
constinit const VLCCoeffTable gVLCInterCoeffTable = {kRows, kInterRows.rows};

void GetIntraVLCCode(const uint8_t* buffer, uint32_t bitLength, uint32_t* bitPos, int32_t* row) {
  GetVLCCode(kIntra, buffer, bitLength, bitPos, row);
}
void GetInterVLCCode(const uint8_t* buffer, uint32_t bitLength, uint32_t* bitPos, int32_t* row) {
  GetVLCCode(kInter, buffer, bitLength, bitPos, row);
}

// The escape code is tested first because it has no row of its own in the lists.
int32_t FindVLCInfo(int32_t length, int32_t code, int32_t rowCount, const VLCCoeffRow* rows) {
  if (length == kEscapeLength && code == kEscapeCode) return kVLCEscapeRow;
  for (int32_t i = 0; i < rowCount; ++i)
    if (rows[i].length == length && rows[i].code == code) return i;
  return kVLCNoRow;
}

int32_t FindLMaxIntra(const VLCCoeffRow* row) { return LMax(kIntra, row); }
int32_t FindLMaxInter(const VLCCoeffRow* row) { return LMax(kInter, row); }
int32_t FindRMaxIntra(const VLCCoeffRow* row) { return RMax(kIntra, row); }
int32_t FindRMaxInter(const VLCCoeffRow* row) { return RMax(kInter, row); }

int32_t FindIntraVLCInverseEscape(uint32_t bits, VLCInverseEntry* event) {
  return FindInverseEscape(kIntra, bits, event);
}
int32_t FindInterVLCInverseEscape(uint32_t bits, VLCInverseEntry* event) {
  return FindInverseEscape(kInter, bits, event);
}

int32_t VLC_BuildInverseIntraCoeffMap_G1() { return BuildCoeffMap(kIntra); }
int32_t VLC_BuildInverseInterCoeffMap_G1() { return BuildCoeffMap(kInter); }
// The left operand runs first, so the map exists before the escape table is built; a failure there
// skips the second step and gives 1.
int32_t VLC_BuildInverseIntraEscape_G1() { return BuildCoeffMap(kIntra) || BuildEscape(kIntra); }
int32_t VLC_BuildInverseInterEscape_G1() { return BuildCoeffMap(kInter) || BuildEscape(kInter); }
int32_t VLC_BuildInverseIntra_G1() { return BuildInverse(kIntra); }
int32_t VLC_BuildInverseInter_G1() { return BuildInverse(kInter); }

// A repeated call returns 0 at once while the guard is set. If an allocation fails,
// Terminate_VLC_G1 releases what was built and clears the guard, so a later call can try again.
int32_t Init_VLC_G1() {
  if (gVLCGuard_G1) return 0;
  gVLCGuard_G1 = 1;
  if (VLC_BuildInverseIntra_G1() == 0 && VLC_BuildInverseInter_G1() == 0) return 0;
  Terminate_VLC_G1();
  return 1;
}

// Resetting the pointers matters as much as freeing: the builders take a non-null pointer as a
// finished table.
void Terminate_VLC_G1() {
  for (const Family* f : {&kIntra, &kInter}) {
    Core_Free(*f->map);
    Core_Free(*f->inverse);
    Core_Free(*f->escape);
    *f->map = nullptr;
    *f->inverse = *f->escape = nullptr;
  }
  gVLCGuard_G1 = 0;
}

int32_t VLCDecodeIntraZZ(const uint8_t* buffer, uint32_t bitLength, int16_t* block, const uint8_t* scan,
                         uint32_t bitPos, int32_t firstIndex, int32_t levelBits) {
  return DecodeZZ(kIntra, buffer, bitLength, block, scan, bitPos, firstIndex, levelBits);
}
int32_t VLCDecodeInterZZ(const uint8_t* buffer, uint32_t bitLength, int16_t* block, const uint8_t* scan,
                         uint32_t bitPos, int32_t firstIndex, int32_t levelBits) {
  return DecodeZZ(kInter, buffer, bitLength, block, scan, bitPos, firstIndex, levelBits);
}
