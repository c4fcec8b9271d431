// Variable-length code tables of the three stream families: the MPEG-4
// Part 2 decoding tables (multi-level lookups and run-level tables), the
// encoder's complete coefficient codes, the older format's direct-lookup
// inverse tables and block decoders, and the DivX 3 tables.
//
// Each family is built once, when the first codec context of the family is
// made, and lives until the last library termination. Building and freeing
// are not locked (the context constructor calls VLC_Init under the library
// lock); once built, the tables are only read.
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/coeff_tables.h"
#include "core/status.h"
#include "core/vlc_codes.h"

// A multi-level decoding table. Decoding: w = bits, base = 0; peek w bits as
// i; e = base + i; lengths[e] > 0: a leaf of that many bits, symbol codes[e];
// 0: no code; < 0: consume w bits, w = -lengths[e], base = codes[e], repeat.
struct VlcTable {
  int32_t bits;        // width of the root table
  uint16_t* codes;     // leaf: symbol (index in the source list); link: sub-table start; 0xFFFF empty
  int8_t* lengths;     // > 0 leaf bits at this level, < 0 link width (negated), 0 no code
  int32_t size;        // entries in use, root and sub-tables one after the other
  uint32_t allocated;  // entries allocated in both arrays
};

// One coefficient code table: the (last, run, level) events and the escape.
struct RunLevelTable {
  int32_t count;               // events
  int32_t lastStart;           // first event with last = 1
  const VlcCode16* vlcCodes;   // count + 1 {code, length}; the last is the escape
  const uint8_t* runs;         // per event
  const uint8_t* levels;       // per event
  uint8_t* indexRun[2];        // [last][run]: first event with that run, count when none
  uint8_t* maxLevel[2];        // [last][run]: largest level with a code, 0 when none
  uint8_t* maxRun[2];          // [last][level]: largest run with a code
  VlcTable vlc;                // root width 9 over the count + 1 codes
  const CoeffCode* packed;     // the same codes, one lookup per event (coeff_tables.h)
};

// One DivX 3 motion-vector table: 1099 (x, y) codes and the escape.
struct MVTable {
  int32_t count;           // 1099; symbol count is the escape
  const uint16_t* codes;   // count + 1
  const uint8_t* lengths;  // count + 1
  const uint8_t* x;        // count values 0..63
  const uint8_t* y;
  VlcTable vlc;            // root width 9 over count + 1 codes
};

// An entry of the encoder's coefficient tables: the whole bit string of one
// (last, run, level) event, escape forms included, right-aligned.
struct CoeffVlcEntry {
  uint32_t code;
  uint8_t length;
};
static_assert(sizeof(CoeffVlcEntry) == 8);

inline constexpr int32_t kCoeffTableLevels = 4095;  // levels -2047..2047
inline constexpr int32_t kCoeffTableEntries = 2 * kCoeffTableLevels * 64;
// Index of (last, run, level) in gVLCIntraTable_G2 / gVLCInterTable_G2.
constexpr int32_t CoeffVlcIndex(int32_t last, int32_t run, int32_t level) {
  return (last * kCoeffTableLevels + level + 2047) * 64 + run;
}

// Older format: one coefficient row, and the entries of its inverse tables.
struct VLCCoeffRow {
  int32_t last, run, level, length, code;  // code without the sign bit
};
struct VLCCoeffTable {
  int32_t rowCount;
  const VLCCoeffRow* rows;
};
struct VLCCoeffMapEntry {
  int32_t length;  // bits of the code that begins the 12-bit pattern; 7 escape; 0 none
  int32_t row;     // row index; kVLCEscapeRow; 0xDEAD none
};
struct VLCInverseEntry {
  int32_t length;  // bits used, sign included; 0xDEAD in all four words for none
  int32_t last, run, level;
};

// Row results of the older format's code lookups.
inline constexpr int32_t kVLCEscapeRow = -1;
inline constexpr int32_t kVLCNoRow = -2;

// MPEG-4 Part 2 decoding tables (symbol = index in the source list).
extern VlcTable intra_MCBPC_vlc;        // 6 bits, 8 codes
extern VlcTable inter_MCBPC_vlc;        // 9 bits, 25 codes
extern VlcTable mv_vlc;                 // 9 bits, 33 magnitudes
extern VlcTable dc_luma_vlc;            // 9 bits, sizes 0..12
extern VlcTable dc_chroma_vlc;          // 9 bits, sizes 0..12
extern VlcTable mb_type_b_vlc;          // 4 bits: 0 direct, 1 interpolate, 2 backward, 3 forward
extern VlcTable sprite_trajectory_vlc;  // 9 bits, dmv_length 0..14
extern RunLevelTable rl_inter_table;    // lastStart 58
extern RunLevelTable rl_intra_table_G2; // lastStart 67

// Encoder tables (built for encoder contexts).
extern CoeffVlcEntry* gVLCIntraTable_G2;
extern CoeffVlcEntry* gVLCInterTable_G2;
// [f_code][d + 2048], d = -2048..2048: the bits that coding a vector
// component difference d costs; row 0 unused.
extern uint16_t mv_penalty_table[8][4097];
// [d + 2048], d = -2048..2047: the smallest f_code whose range holds d.
extern uint8_t fcode_table[4096];
// LMAX and RMAX of the intra [0] and inter [1] codes are max_level and
// max_run (vlc_codes.h); coeff_vlc[intra 0 / inter 1][last][run][level] is
// the code of each event, length 0 where none.
extern const VlcCode16 (&coeff_vlc)[2][2][64][28];

// Older-format tables.
// Rows: the inter map holds the inter events in the MPEG-4 event order; the
// intra map holds, at each row, the intra event whose code word the inter
// map has at that row, except that rows 33 and 58 are exchanged (row 33 is
// intra (1, 0, 1)), so that the two maps share the short codes' rows 0, 1,
// 12 and 18.
extern const VLCCoeffRow (&gVLCIntraCoeffMap)[102];
extern const VLCCoeffRow (&gVLCInterCoeffMap)[102];
extern const VLCCoeffTable gVLCIntraCoeffTable;
extern const VLCCoeffTable gVLCInterCoeffTable;
extern VLCCoeffMapEntry* gVLCInverseIntraCoeffMap;  // 4096, by 12-bit pattern
extern VLCCoeffMapEntry* gVLCInverseInterCoeffMap;
extern VLCInverseEntry* gVLCInverseIntra;           // 8192, by 13-bit pattern
extern VLCInverseEntry* gVLCInverseInter;
extern VLCInverseEntry* gVLCInverseEscapeIntra;     // 24576, 15-bit pattern - 8192
extern VLCInverseEntry* gVLCInverseEscapeInter;

// DivX 3 tables.
extern RunLevelTable rl_table[6];  // 0-2 intra luma, 3-5 intra chroma and inter
extern MVTable mv_tables[2];
extern VlcTable dc_lum_vlc[2];     // symbol = DC magnitude 0..118, 119 escape
extern VlcTable dc_chroma_vlc_DIV3[2];
extern VlcTable mb_intra_vlc;      // six coded-block bits, block i in bit 5 - i
extern VlcTable mb_non_intra_vlc;  // bit 6 inter, bits 5-0 coded-block bits

// The guard flags: 1 from the start of a family's build until it is freed.
extern int32_t gVLCGuard_G1, gVLCGuard_G2, gVLCGuard_G2_Enc, gVLCGuard_DIV3;

extern "C" {
// Builds the tables of a family once per library lifetime (role 1 encoder,
// 3 decoder; family 1 older format, 2 MPEG-4 Part 2, 3 DivX 3, other: none).
// 0, or 1 when they cannot be allocated (nothing of the family is left).
CoreStatus VLC_Init(int32_t role, int32_t family);
// Frees every family's tables; called by the last library termination.
void VLC_Terminate();

int32_t Init_VLC_G2();
void Terminate_VLC_G2();
int32_t Init_VLC_G2_Enc();
void Terminate_VLC_G2_Enc();
int32_t Init_VLC_G1();
void Terminate_VLC_G1();
int32_t Init_VLC_DIV3();
void Terminate_VLC_DIV3();

// Builds a table of root width bits over count codes: code i has its length
// at byte offset i x lengthStride of lengths and its code at i x codeStride
// of codes; the sizes are 1 (8-bit), 2 (16-bit) or anything else (32-bit).
// 0, or 1 out of memory (the table emptied). A clash between two codes of a
// list ends the process with "bad vlc codes" (the lists are built in).
int32_t InitVLCTables(VlcTable* table, int32_t bits, int32_t count, const void* lengths,
                      int32_t lengthStride, int32_t lengthSize, const void* codes, int32_t codeStride,
                      int32_t codeSize);
// One level: the start index of the table it built, or -1 out of memory.
int32_t BuildVLCTable(VlcTable* table, int32_t tableBits, int32_t count, const void* lengths,
                      int32_t lengthStride, int32_t lengthSize, const void* codes, int32_t codeStride,
                      int32_t codeSize, uint32_t prefix, int32_t prefixLength);
void DisposeVLCTable(VlcTable* table);
int32_t InitRLTable(RunLevelTable* rl);
void Terminate_RL(RunLevelTable* rl);

int32_t VLC_BuildEncodingTables_G2();
void VLC_DisposeEncodingTables_G2();

// Older format.
// The code at *bitPos: *row = its row, kVLCEscapeRow (7 bits) or kVLCNoRow
// (position unchanged); the position advances past the code.
void GetIntraVLCCode(const uint8_t* buffer, uint32_t bitLength, uint32_t* bitPos, int32_t* row);
void GetInterVLCCode(const uint8_t* buffer, uint32_t bitLength, uint32_t* bitPos, int32_t* row);
// The first row with this length and code, kVLCEscapeRow for the escape
// code, kVLCNoRow for none.
int32_t FindVLCInfo(int32_t length, int32_t code, int32_t rowCount, const VLCCoeffRow* rows);
// LMAX(last, run) of the row's last and run, or 0.
int32_t FindLMaxIntra(const VLCCoeffRow* row);
int32_t FindLMaxInter(const VLCCoeffRow* row);
// RMAX(last, level) of the row's last and level, or -1.
int32_t FindRMaxIntra(const VLCCoeffRow* row);
int32_t FindRMaxInter(const VLCCoeffRow* row);
// The event coded by the 15 bits after an escape code: bits used (mode
// bits and sign included), 0 invalid, -1 the fixed-length form.
int32_t FindIntraVLCInverseEscape(uint32_t bits, VLCInverseEntry* event);
int32_t FindInterVLCInverseEscape(uint32_t bits, VLCInverseEntry* event);
int32_t VLC_BuildInverseIntra_G1();
int32_t VLC_BuildInverseInter_G1();
int32_t VLC_BuildInverseIntraEscape_G1();
int32_t VLC_BuildInverseInterEscape_G1();
int32_t VLC_BuildInverseIntraCoeffMap_G1();
int32_t VLC_BuildInverseInterCoeffMap_G1();
// Decodes one block's coefficient events from bitPos into block[scan[k]],
// k from firstIndex on, with levelBits-bit levels in the fixed-length
// escape: the bits read, or -1 for an invalid code or an event beyond
// position 63. Bits at or past bitLength read as zero.
int32_t VLCDecodeIntraZZ(const uint8_t* buffer, uint32_t bitLength, int16_t* block, const uint8_t* scan,
                         uint32_t bitPos, int32_t firstIndex, int32_t levelBits);
int32_t VLCDecodeInterZZ(const uint8_t* buffer, uint32_t bitLength, int16_t* block, const uint8_t* scan,
                         uint32_t bitPos, int32_t firstIndex, int32_t levelBits);
}

// Decodes one symbol with a multi-level table: the symbol, or -1 for a
// pattern without a code (the bits of the levels passed are consumed). Away
// from the end of the data every level looks into one window of the stream
// (no code and its levels' peeks take more than its 57 bits).
inline int32_t VlcTable_Decode(const VlcTable* t, BitStream* bs) {
  const uint32_t p = bs->bitPos;
  if (BitStream_WellInside(bs, p)) {
    uint64_t window = BitStream_Load64(bs->buffer + (p >> 3)) << (p & 7);
    uint32_t width = uint32_t(t->bits), base = 0, used = 0;
    for (;;) {
      const uint32_t e = base + uint32_t(window >> (64 - width));
      const int32_t length = t->lengths[e];
      if (length > 0) {
        bs->bitPos = p + used + uint32_t(length);
        return t->codes[e];
      }
      if (length == 0) {
        bs->bitPos = p + used;
        return -1;
      }
      used += width;
      window <<= width;
      width = uint32_t(-length);
      base = t->codes[e];
    }
  }
  uint32_t w = uint32_t(t->bits), base = 0;
  for (;;) {
    const uint32_t e = base + BitStream_PeekBits(bs, w);
    const int32_t length = t->lengths[e];
    if (length > 0) {
      BitStream_SkipBits(bs, uint32_t(length));
      return t->codes[e];
    }
    if (length == 0) return -1;
    BitStream_SkipBits(bs, w);
    w = uint32_t(-length);
    base = t->codes[e];
  }
}
