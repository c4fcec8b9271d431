// Macroblock and block syntax: the writers against the readers and the code
// lists, DC and AC prediction in their three forms, the encoder's AC
// decision, the older format's readers, the scans and the field reordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/block.h"
#include "core/header_writer.h"
#include "core/hooks.h"
#include "core/macroblock.h"
#include "core/prefs.h"
#include "core/quant.h"
#include "core/transform.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "syntax_test_util.h"

namespace {
using syntaxtest::Reader;
using syntaxtest::Written;

// Each test gets a fresh encoder context, although many tests never touch encoder_: creating it
// has the side effect of building tables they read. A failed ASSERT in SetUp keeps the test body
// from running without those tables.
class MacroblockTest : public syntaxtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // An encoder context builds the coefficient code tables.
    encoder_ = syntaxtest::NewEncoder(64, 48);
    ASSERT_TRUE(encoder_);
  }
  syntaxtest::Context encoder_;
};

std::string Bits(const std::vector<uint8_t>& bytes, uint32_t count) {
  std::string s;
  // Bits are taken from the most significant end of each byte, in stream order: a first byte of
  // 0x60 with a count of 3 gives "011". The caller must supply at least count bits.
  for (uint32_t i = 0; i < count; ++i) s += char('0' + ((bytes[i / 8] >> (7 - i % 8)) & 1));
  return s;
}

// The bits a writer produced, as a string.
template <class Fn>
std::string WrittenBits(Fn&& write) {
  std::vector<uint8_t> buffer(64);
  BitStream bs;
  // The 64 bytes give room for 512 bits, ample for the single header fields and short blocks
  // written through this helper. The flush must come before the buffer is read, and bitPos then
  // limits the string to the bits written, without padding.
  BitStream_InitWriter(&bs, buffer.data(), 64);
  write(&bs);
  BitStream_Flush(&bs);
  return Bits(buffer, bs.bitPos);
}

std::vector<uint8_t> FromBits(const std::string& bits) {
  // This is the inverse of Bits. Any character other than '1' is written as a zero bit.
  return Written([&](BitStream* bs) {
    for (char c : bits) BitStream_WriteBits(bs, c == '1', 1);
  });
}

TEST_F(MacroblockTest, ScansArePermutationsWithTheirInverses) {
  // Each pair holds a scan and its inverse. If inverse[forward[p]] gives p for all 64 positions,
  // no two positions share a coefficient, so the scan is a permutation.
  const uint8_t* scans[3][2] = {{DeZZTable, EnZZTable},
                                {DeZZAltHorizTable, EnZZAltHorizTable},
                                {DeZZAltVertTable, EnZZAltVertTable}};
  for (auto& [forward, inverse] : scans)
    for (int p = 0; p < 64; ++p) ASSERT_EQ(inverse[forward[p]], p);
  // Index 8 is the first coefficient of the second row. The position at which each scan reaches it
  // tells the three apart: third in the zigzag, fifth in the horizontal scan and second in the
  // vertical one.
  EXPECT_EQ(DeZZTable[2], 8);
  EXPECT_EQ(DeZZAltHorizTable[4], 8);
  EXPECT_EQ(DeZZAltVertTable[1], 8);
}

TEST_F(MacroblockTest, HeaderCodesOfTheExamples) {
  struct Case {
    const char* what;
    VopType vop;
    MacroBlockMode mode;
    std::string mcbpc, cbpy;
  };
  // The low six bits of a mode are the coded flags: 0x01 to 0x08 for the luma blocks, 0x10 for Cb
  // and 0x20 for Cr. Inter macroblocks use the complement of the luma flags, so an inter one with
  // all four coded gets "0011", the code of an intra one with none.
  const Case cases[] = {
      {"P inter dquant Cb", kVopP, kMbCoded | kMbDquant | 0x10, "0000110", "11"},
      {"I dquant Cb", kVopI, kMbIntra | kMbDquant | 0x10, "000010", "0011"},
      {"P inter Cb", kVopP, kMbCoded | 0x10, "0010", "11"},
      {"P inter Cr", kVopP, kMbCoded | 0x20, "0011", "11"},
      {"P intra only Y0", kVopP, kMbIntra | 0x01, "00011", "00010"},
      {"P inter only Y0", kVopP, kMbCoded | 0x01, "1", "1011"},
      {"P four vectors, all coded", kVopP, kMbCoded | kMbFourVectors | 0x3F, "00000101", "0011"},
      {"I nothing coded", kVopI, kMbIntra, "1", "0011"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(WrittenBits([&](BitStream* bs) { MacroBlock_WriteMCBPC_G2(bs, k.vop, k.mode); }), k.mcbpc) << k.what;
    EXPECT_EQ(WrittenBits([&](BitStream* bs) { MacroBlock_WriteCBPY_G2(bs, k.mode); }), k.cbpy) << k.what;
  }
  // A change of 0 or an unsupported one such as 3 must write nothing at all. The caller signals
  // the presence of the field through the dquant flag in the mode.
  const std::pair<int32_t, std::string> dquant[] = {{-1, "00"}, {-2, "01"}, {1, "10"}, {2, "11"}, {0, ""}, {3, ""}};
  for (const auto& [d, bits] : dquant)
    EXPECT_EQ(WrittenBits([&](BitStream* bs) { MacroBlock_WriteDQUANT_G2(bs, d); }), bits) << d;
  EXPECT_EQ(WrittenBits([](BitStream* bs) { MacroBlock_WriteACPRED_G2(bs, 5); }), "1");
  EXPECT_EQ(WrittenBits([](BitStream* bs) { MacroBlock_WriteACPRED_G2(bs, 0); }), "0");
}

// The writers' tables and the older format's readers were built from
// different lists; each must read what the other writes.
TEST_F(MacroblockTest, HeaderWritersAndReadersAgree) {
  for (VopType vop : {kVopI, kVopP}) {
    for (uint32_t index = 0; index < 16; ++index) {
      // The index packs the case: bits 0 and 1 are the chroma flags, bit 2 is dquant and bit 3 is
      // intra. Index 14 in a P-VOP is therefore intra with dquant and Cr coded. An I-VOP has intra
      // macroblocks only, so bit 3 changes nothing there.
      const bool intra = vop == kVopI || (index & 8), dquant = index & 4;
      const uint32_t cbpc = index & 3;
      const MacroBlockMode mode =
          MacroBlockMode(kMbCoded | (intra ? kMbIntra : 0) | (dquant ? kMbDquant : 0) | (cbpc << 4));
      const std::vector<uint8_t> bits = Written([&](BitStream* bs) { MacroBlock_WriteMCBPC_G2(bs, vop, mode); });
      BitStream bs = Reader(bits);
      // The 0xFF start value is neither of the two accepted results, so a reader that forgets to
      // store dq is caught even where 0 is expected.
      uint8_t dq = 0xFF, coded[6] = {};
      EXPECT_EQ(MacroBlock_ReadMCBPC_G1(&bs, vop, &dq, coded), intra ? 1 : 3) << vop << " " << index;
      EXPECT_EQ(dq, dquant ? 9 : 0);
      EXPECT_EQ(coded[4], cbpc & 1);
      EXPECT_EQ(coded[5], cbpc >> 1);
    }
  }
  for (uint32_t cbpc = 0; cbpc < 4; ++cbpc) {
    // Four-vector macroblocks are tried without dquant, and the reader must report them as type 5
    // rather than the 3 of a single vector.
    const MacroBlockMode mode = MacroBlockMode(kMbCoded | kMbFourVectors | (cbpc << 4));
    const std::vector<uint8_t> bits = Written([&](BitStream* bs) { MacroBlock_WriteMCBPC_G2(bs, kVopP, mode); });
    BitStream bs = Reader(bits);
    uint8_t dq, coded[6] = {};
    EXPECT_EQ(MacroBlock_ReadMCBPC_G1(&bs, kVopP, &dq, coded), 5);
    EXPECT_EQ(coded[4] + 2 * coded[5], int(cbpc));
  }
  for (uint32_t flags = 0; flags < 16; ++flags) {
    for (bool intra : {true, false}) {
      const MacroBlockMode mode = MacroBlockMode((intra ? kMbIntra : kMbCoded) | flags);
      const std::vector<uint8_t> bits = Written([&](BitStream* bs) { MacroBlock_WriteCBPY_G2(bs, mode); });
      // The reader has to be told the type, because the same code means complementary flags for
      // intra and inter macroblocks.
      BitStream bs = Reader(bits);
      uint8_t coded[6] = {};
      ASSERT_EQ(MacroBlock_ReadCBPY_G1(&bs, intra ? 1 : 3, coded), 0);
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(coded[i], (flags >> i) & 1) << flags;
      // The position must advance by exactly the length of the code used. For flags 1 an intra
      // macroblock uses entry 1, while an inter one uses entry 14, since 1 ^ 15 is 14.
      EXPECT_EQ(bs.bitPos, uint32_t(vlcCBPY_4321[intra ? flags : flags ^ 15].length));
    }
  }
}

TEST_F(MacroblockTest, OlderFormatMcbpcReader) {
  struct Row {
    VopType vop;
    const char* code;
    int32_t type, dquant, cb, cr;
  };
  // Codes are only meaningful together with the picture type: "1" is type 1 in an I-VOP but type 3
  // in a P-VOP. The last row shows that an S-VOP is read like a P-VOP.
  const Row rows[] = {
      {kVopI, "1", 1, 0, 0, 0},          {kVopI, "001", 1, 0, 0, 1},        {kVopI, "010", 1, 0, 1, 0},
      {kVopI, "011", 1, 0, 1, 1},        {kVopI, "0001", 1, 9, 0, 0},       {kVopI, "000001", 1, 9, 0, 1},
      {kVopI, "000010", 1, 9, 1, 0},     {kVopI, "000011", 1, 9, 1, 1},     {kVopP, "1", 3, 0, 0, 0},
      {kVopP, "0011", 3, 0, 0, 1},       {kVopP, "0010", 3, 0, 1, 0},       {kVopP, "000101", 3, 0, 1, 1},
      {kVopP, "011", 3, 9, 0, 0},        {kVopP, "0000111", 3, 9, 0, 1},    {kVopP, "0000110", 3, 9, 1, 0},
      {kVopP, "000000101", 3, 9, 1, 1},  {kVopP, "010", 5, 0, 0, 0},        {kVopP, "0000101", 5, 0, 0, 1},
      {kVopP, "0000100", 5, 0, 1, 0},    {kVopP, "00000101", 5, 0, 1, 1},   {kVopP, "00011", 1, 0, 0, 0},
      {kVopP, "00000100", 1, 0, 0, 1},   {kVopP, "00000011", 1, 0, 1, 0},   {kVopP, "0000011", 1, 0, 1, 1},
      {kVopP, "000100", 1, 9, 0, 0},     {kVopP, "000000100", 1, 9, 0, 1},  {kVopP, "000000011", 1, 9, 1, 0},
      {kVopP, "000000010", 1, 9, 1, 1},
      // Stuffing and patterns without a code: 9 bits, type 0, flags kept.
      {kVopP, "000000001", 0, 0, 7, 7},  {kVopP, "000000000", 0, 0, 7, 7},  {kVopI, "000000101", 0, 0, 7, 7},
      {kVopS, "1", 3, 0, 0, 0},
  };
  for (const Row& r : rows) {
    const std::string code = r.code;
    // The extra ones put further bits behind the code, and the bitPos check then shows that none
    // of them was consumed.
    const std::vector<uint8_t> bytes = FromBits(code + "1111111");
    BitStream bs = Reader(bytes);
    // The sevens make it visible whether the reader stored the chroma flags. Rows that expect type
    // 0 want them still at 7, while dq must be set to 0 even there.
    uint8_t dq = 0xFF, coded[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(MacroBlock_ReadMCBPC_G1(&bs, r.vop, &dq, coded), r.type) << code;
    EXPECT_EQ(bs.bitPos, code.size()) << code;
    EXPECT_EQ(dq, r.dquant) << code;
    EXPECT_EQ(coded[4], r.cb) << code;
    EXPECT_EQ(coded[5], r.cr) << code;
  }
  // An invalid cbpy code is left unread.
  const std::vector<uint8_t> bytes = FromBits("000001");
    BitStream bs = Reader(bytes);
  uint8_t coded[6] = {5, 5, 5, 5, 5, 5};
  EXPECT_EQ(MacroBlock_ReadCBPY_G1(&bs, 3, coded), -1);
  EXPECT_EQ(bs.bitPos, 0u);
  EXPECT_EQ(coded[0], 5);
}

// Bits of a motion_code difference (magnitude code and sign).
std::string MotionCode(int32_t d) {
  // The table is indexed by magnitude and its code is emitted from the highest bit down. The sign
  // follows as one bit, 1 for negative. Zero has no sign bit, and adding one would shift whatever
  // follows.
  const VlcCode8& c = mvtab[std::abs(d)];
  std::string s;
  for (int i = c.length - 1; i >= 0; --i) s += char('0' + ((c.code >> i) & 1));
  return d == 0 ? s : s + (d < 0 ? "1" : "0");
}

TEST_F(MacroblockTest, VectorPredictionAndWrapping) {
  struct Case {
    int32_t l[2], a[2], ar[2], available, dx, dy, x, y;
  };
  // Sums wrap by 64 into the range -32 to 31. In the first row 30 + 3 is 33, which becomes 33 - 64
  // = -31. In the second, -32 - 1 is -33, which becomes 31.
  const Case cases[] = {
      {{30, 30}, {30, 30}, {30, 30}, 1, 3, 0, -31, 30},
      {{-32, 0}, {-32, 0}, {-32, 0}, 1, -1, 0, 31, 0},
      {{1, -5}, {7, 2}, {3, 9}, 1, 0, 1, 3, 3},    // medians 3 and 2, then the difference
      {{1, -5}, {7, 2}, {3, 9}, 0, 0, 0, 1, -5},   // first row: the left vector alone
  };
  for (const Case& k : cases) {
    // The horizontal difference comes first in the stream, then the vertical one.
    const std::vector<uint8_t> bytes = FromBits(MotionCode(k.dx) + MotionCode(k.dy));
    BitStream bs = Reader(bytes);
    MotionVector mv{};
    MacroBlock_ReadMVD_G1(&bs, &mv, k.l[0], k.l[1], k.a[0], k.a[1], k.ar[0], k.ar[1], k.available);
    EXPECT_EQ(mv.x, k.x);
    EXPECT_EQ(mv.y, k.y);
  }
  MotionVector mv{};
  // The component medians of (40, -50), (60, 70) and (50, 0) are 50 and 0. With the last argument
  // 0 the left vector is taken alone, as in the reader above.
  MacroBlock_PredictMV_DIV3(&mv, 40, -50, 60, 70, 50, 0, 1);
  EXPECT_EQ(mv.x, 50);  // no wrapping
  EXPECT_EQ(mv.y, 0);
  MacroBlock_PredictMV_DIV3(&mv, 40, -50, 60, 70, 50, 0, 0);
  EXPECT_EQ(mv.x, 40);
  EXPECT_EQ(mv.y, -50);

  for (const auto& [code, change] : {std::pair{"00", -1}, {"01", -2}, {"10", 1}, {"11", 2}}) {
    const std::vector<uint8_t> bytes = FromBits(code);
    BitStream bs = Reader(bytes);
    // The reader adds the change to the quantiser it is given. Starting from 10 keeps all four
    // results well inside the range 1 to 31.
    int32_t qp = 10;
    MacroBlock_ReadDQUANT(&bs, &qp);
    EXPECT_EQ(qp, 10 + change);
  }
}

TEST_F(MacroblockTest, IntraDcWriter) {
  // A zero differential is its size code alone, with no value bits after it.
  EXPECT_EQ(WrittenBits([](BitStream* bs) { Block_WriteINTRADC_G2(bs, 0, 0); }), "011");
  // Block 4 is chroma. The size code for three bits is "001", and a negative value is sent as the
  // complement of its magnitude: 5 is "101", so -5 is "010".
  EXPECT_EQ(WrittenBits([](BitStream* bs) { Block_WriteINTRADC_G2(bs, 4, -5); }), "001010");
  // The three pieces are the luma size code for 9, the nine value bits of 256, and a marker bit
  // that follows when the size is above 8.
  EXPECT_EQ(WrittenBits([](BitStream* bs) { Block_WriteINTRADC_G2(bs, 1, 256); }), "00000001" "100000000" "1");
  // Every differential of the decoders' range reads back (their tables
  // stop at size 9, the writer's at 12).
  for (int32_t block : {0, 5}) {
    for (int32_t d = -511; d <= 511; ++d) {
      const std::vector<uint8_t> bits = Written([&](BitStream* bs) { Block_WriteINTRADC_G2(bs, block, d); });
      BitStream bs = Reader(bits);
      ASSERT_EQ(BitStream_ReadIntraDC_G2(&bs, block), d) << block;
    }
  }
}

void RandomBlock(quortest::Rng& rng, Block16* b, int32_t density, int32_t range) {
  // Density is a percentage of positions that receive a random value. That value can itself be
  // zero, so the share of nonzero levels may be a little lower.
  for (int16_t& v : b->v) v = rng.Range(0, 99) < density ? int16_t(rng.Range(-range, range)) : 0;
}

TEST_F(MacroblockTest, CoefficientWriterAndCounterAgree) {
  quortest::Rng rng(11);
  const uint8_t* scans[] = {DeZZTable, DeZZAltHorizTable, DeZZAltVertTable};
  // The remainder by 3 picks both the level range and the scan, and the parity picks intra or
  // inter, so six rounds go through every combination. Wide ranges exercise large levels, the
  // range of 3 the short codes.
  for (int round = 0; round < 600; ++round) {
    Block16 b;
    const int32_t range = round % 3 == 0 ? 2047 : round % 3 == 1 ? 40 : 3;
    RandomBlock(rng, &b, rng.Range(1, 60), range);
    const MacroBlockMode mode = round & 1 ? kMbIntra : kMbCoded;
    const uint8_t* scan = scans[round % 3];
    std::vector<uint8_t> buffer(2048);
    BitStream bs;
    BitStream_InitWriter(&bs, buffer.data(), uint32_t(buffer.size()));
    Block_WriteTCOEFF_G2(&bs, scan, &b, mode);
    // The counter must give the same length as real writing, because the AC prediction decision
    // would otherwise weigh the wrong sizes. Only bitPos is compared, so no flush is needed.
    ASSERT_EQ(int32_t(bs.bitPos), Block_WriteTCOEFF_Dummy_G2(scan, &b, mode)) << round;
  }
  // One level after the intra DC: a single last event.
  Block16 b{};
  b.v[0] = 99;  // the DC is not the coefficient writer's
  b.v[DeZZTable[1]] = 1;
  EXPECT_EQ(WrittenBits([&](BitStream* bs) { Block_WriteTCOEFF_G2(bs, DeZZTable, &b, kMbIntra); }), "01110");
  b.v[DeZZTable[1]] = -1;
  // Scan positions 2 to 62 are zero, which makes a run of 61 before the level at position 63. That
  // event carries the last flag, and the -1 at position 1 is an ordinary event of run 0.
  b.v[DeZZTable[63]] = 1;
  const CoeffVlcEntry& first = gVLCIntraTable_G2[CoeffVlcIndex(0, 0, -1)];
  const CoeffVlcEntry& last = gVLCIntraTable_G2[CoeffVlcIndex(1, 61, 1)];
  EXPECT_EQ(Block_WriteTCOEFF_Dummy_G2(DeZZTable, &b, kMbIntra), first.length + last.length);
  // The same block as inter codes the DC position too.
  EXPECT_EQ(Block_WriteTCOEFF_Dummy_G2(DeZZTable, &b, kMbCoded),
            gVLCInterTable_G2[CoeffVlcIndex(0, 0, 99)].length + gVLCInterTable_G2[CoeffVlcIndex(0, 0, -1)].length +
                gVLCInterTable_G2[CoeffVlcIndex(1, 61, 1)].length);
}

TEST_F(MacroblockTest, DcPrediction) {
  struct Case {
    int32_t left, above, aboveLeft, predicted, direction;
  };
  // Direction 1 means predicted from above and 2 from the left. The value above is taken when the
  // left one lies strictly closer to the above-left one. With 110 above-left both distances are
  // 10, and the tie goes to the left.
  const Case cases[] = {{100, 120, 100, 120, 1}, {100, 120, 120, 100, 2}, {100, 120, 110, 100, 2}};
  for (const Case& k : cases) {
    uint8_t direction = 0;
    EXPECT_EQ(Block_PredictIntraDC_G1(k.left, k.above, k.aboveLeft, &direction), k.predicted);
    EXPECT_EQ(direction, k.direction);
  }
  uint8_t direction = 0;
  // This form returns the prediction divided by the DC scaler, rounded to nearest, so it can be
  // subtracted from a quantised level directly.
  EXPECT_EQ(Block_PredictIntraDC2_G2(1024, 1024, 1024, &direction, 4, 31), 41);  // (1024 + 12) / 25
  EXPECT_EQ(Block_PredictIntraDC2_G2(800, 1024, 1024, &direction, 0, 1), 100);   // scaler 8
}

TEST_F(MacroblockTest, AcPredictionForms) {
  using ApplyFn = void (*)(int32_t, int32_t, Block16*, int32_t, int32_t, int32_t, const int16_t*, const int16_t*);
  struct Case {
    const char* what;
    ApplyFn apply;
    int32_t block, direction, qp, leftQp, aboveQp, p, added;
  };
  // Scaling shows at neighbour qp 6 and own qp 4: 3 * 6 / 4 is 4.5, expected as 5, and -3 gives
  // -5, so halves round away from zero. Neighbours inside the macroblock share its qp and need no
  // scaling. A neighbour qp of 0 means none is usable and adds nothing. The divx3 form expects the
  // value unscaled.
  const Case cases[] = {
      {"older, inside, -1", Block_ApplyACPred_G1, 3, 1, 4, 0, 0, -1, 0},
      {"older, inside, +3", Block_ApplyACPred_G1, 3, 2, 4, 0, 0, 3, 3},
      {"older, outside scaled", Block_ApplyACPred_G1, 0, 1, 4, 0, 6, 3, 5},
      {"mpeg4, inside, -1", Block_ApplyACPred_G2, 3, 1, 4, 0, 0, -1, -1},
      {"mpeg4, inside, +3", Block_ApplyACPred_G2, 2, 1, 4, 0, 0, 3, 3},
      {"mpeg4, qp 6 above", Block_ApplyACPred_G2, 0, 1, 4, 0, 6, 3, 5},
      {"mpeg4, qp 6 above, -3", Block_ApplyACPred_G2, 1, 1, 4, 0, 6, -3, -5},
      {"mpeg4, qp 6 left", Block_ApplyACPred_G2, 4, 2, 4, 6, 0, -3, -5},
      {"mpeg4, same qp", Block_ApplyACPred_G2, 5, 2, 4, 4, 0, -3, -3},
      {"mpeg4, none above", Block_ApplyACPred_G2, 0, 1, 4, 6, 0, 3, 0},
      {"divx3, qp 6", Block_ApplyACPred_DIV3, 0, 1, 4, 0, 6, -3, -3},
      {"divx3, none", Block_ApplyACPred_DIV3, 0, 2, 4, 0, 6, -3, 0},
  };
  for (const Case& k : cases) {
    Block16 b{};
    // The ramp gives each coefficient its own starting value, so an addition at a wrong position
    // is seen as well as a wrong amount.
    for (int i = 0; i < 64; ++i) b.v[i] = int16_t(i);
    int16_t row[8], column[8];
    for (int i = 0; i < 8; ++i) row[i] = column[i] = int16_t(i ? k.p : 999);  // element 0 unread
    k.apply(k.block, k.direction, &b, k.qp, k.leftQp, k.aboveQp, row, column);
    for (int i = 0; i < 64; ++i) {
      // Direction 2 changes the first column and direction 1 the first row, both without the DC.
      // The other 57 coefficients must stay as they were.
      const bool predicted = k.direction == 2 ? (i % 8 == 0 && i > 0) : (i > 0 && i < 8);
      ASSERT_EQ(b.v[i], i + (predicted ? k.added : 0)) << k.what << " at " << i;
    }
  }
}

// The encoder's prediction over the frame coefficient array: its residual,
// undone by the decoder's prediction from the same neighbours, gives the
// levels back; and its own inverse restores them.
TEST_F(MacroblockTest, EncoderAcPredictionMatchesTheDecoders) {
  quortest::Rng rng(5);
  constexpr int32_t mbCols = 3;
  for (int round = 0; round < 200; ++round) {
    std::vector<SixBlock16> frame(2 * mbCols);
    for (SixBlock16& mb : frame)
      for (Block16& b : mb.b) RandomBlock(rng, &b, 40, 30);
    // Index 4 is row 1, column 1 of a grid three wide. Its left neighbour is index 3 and the upper
    // one is index 1.
    SixBlock16* mb = &frame[mbCols + 1];  // has a left and an upper neighbour
    const std::vector<SixBlock16> before = frame;
    uint8_t directions[6];
    for (uint8_t& d : directions) d = uint8_t(rng.Range(1, 2));
    // A macroblock's own qp starts at 1, but neighbour values start at 0, which brings in the case
    // of an unusable neighbour.
    const int32_t qp = rng.Range(1, 31), leftQp = rng.Range(0, 31), aboveQp = rng.Range(0, 31);

    // The residual replaces the levels in the frame array itself, so everything later that needs
    // the true levels reads the copy in before.
    MacroBlock_ACPred_MakeResidual(mb, mbCols, directions, qp, leftQp, aboveQp);
    SixBlock16 decoded = *mb;
    // Even the neighbours inside the macroblock come from the untouched levels, since a decoder
    // has already restored block 0 by the time it predicts block 1. A residual built from already
    // reduced neighbours would fail the comparison.
    const SixBlock16& left = before[mbCols], &above = before[1], &self = before[mbCols + 1];
    // The neighbours as the decoder holds them: first rows and columns.
    const Block16* aboveOf[6] = {&above.b[2], &above.b[3], &self.b[0], &self.b[1], &above.b[4], &above.b[5]};
    const Block16* leftOf[6] = {&left.b[1], &self.b[0], &left.b[3], &self.b[2], &left.b[4], &left.b[5]};
    for (int k = 0; k < 6; ++k) {
      int16_t row[8], column[8];
      for (int i = 0; i < 8; ++i) {
        row[i] = aboveOf[k]->v[i];
        column[i] = leftOf[k]->v[8 * i];
      }
      Block_ApplyACPred_G2(k, directions[k], &decoded.b[k], qp, leftQp, aboveQp, row, column);
    }
    ASSERT_EQ(std::memcmp(&decoded, &self, sizeof decoded), 0) << round;

    // The whole array is compared afterwards, which also shows that neither call disturbed the
    // neighbouring macroblocks.
    MacroBlock_ACPred_ApplyResidual(mb, mbCols, directions, qp, leftQp, aboveQp);
    ASSERT_EQ(std::memcmp(frame.data(), before.data(), frame.size() * sizeof(SixBlock16)), 0) << round;
  }
}

TEST_F(MacroblockTest, AcPredictionDecision) {
  constexpr int32_t mbCols = 2;
  std::vector<SixBlock16> frame(2 * mbCols);
  std::memset(frame.data(), 0, frame.size() * sizeof(SixBlock16));
  SixBlock16* mb = &frame[mbCols + 1];
  const uint8_t fromAbove[6] = {1, 1, 1, 1, 1, 1};
  // Nothing to code either way: a tie, so no prediction.
  EXPECT_EQ(MacroBlock_ACPred_Decide_Brute(mb, mbCols, fromAbove, 8, 8, 8), 0);
  // First rows that repeat the ones above are cheaper predicted.
  for (int k = 0; k < 6; ++k)
    for (int i = 1; i < 8; ++i) mb->b[k].v[i] = int16_t(5 + i);
  // Blocks 2 and 3 of the upper macroblock lie directly over blocks 0 and 1, and each chroma block
  // lies over its own kind. Sixteen bytes are the eight levels of a first row. Lower luma blocks
  // find the same row inside their own macroblock, so at equal qp the predicted residual is all
  // zero.
  for (int k : {2, 3, 4, 5}) std::memcpy(frame[1].b[k].v, mb->b[k].v, 16);
  // The decision may try the prediction in place, but it must leave the array as it found it. The
  // caller applies the chosen prediction in a separate step.
  const std::vector<SixBlock16> before = frame;
  EXPECT_EQ(MacroBlock_ACPred_Decide_Brute(mb, mbCols, fromAbove, 8, 8, 8), 1);
  EXPECT_EQ(std::memcmp(frame.data(), before.data(), frame.size() * sizeof(SixBlock16)), 0);
  // A prediction that leaves a level without a code is not taken.
  frame[1].b[2].v[3] = -2047;
  // The residual here would be 2000 - (-2047) = 4047, beyond the 2047 that a level can reach. The
  // decision must then refuse, however many bits the other blocks would save.
  mb->b[0].v[3] = 2000;
  EXPECT_EQ(MacroBlock_ACPred_Decide_Brute(mb, mbCols, fromAbove, 8, 8, 8), 0);
}

TEST_F(MacroblockTest, FieldLinesToFrameOrder) {
  SixBlock16 mb;
  // Luma line L of the field layout holds 100 L + column.
  for (int line = 0; line < 16; ++line)
    for (int x = 0; x < 16; ++x)
      mb.b[(line >= 8 ? 2 : 0) + x / 8].v[8 * (line & 7) + x % 8] = int16_t(100 * line + x);
  // Chroma has no field lines to interleave here and must come through unchanged.
  for (int i = 0; i < 64; ++i) mb.b[4].v[i] = mb.b[5].v[i] = int16_t(-i);
  MacroBlock_Frame_To_Field(&mb);
  for (int line = 0; line < 16; ++line) {
    const int field = line % 2 == 0 ? line / 2 : 8 + line / 2;  // top field line k, then bottom
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(mb.b[(line >= 8 ? 2 : 0) + x / 8].v[8 * (line & 7) + x % 8], 100 * field + x) << line;
  }
  for (int i = 0; i < 64; ++i) ASSERT_EQ(mb.b[5].v[i], -i);
}

}  // namespace

// ---------------------------------------------------------------------------
// A minimal encoder made of the header writers, the macroblock writers, the
// quantisers and the transforms: an I-VOP and a P-VOP of zero-vector inter
// macroblocks (with some intra ones), which the peer must decode without a
// message into the harness's own reconstruction, up to the difference of the
// two inverse transforms.

struct HarnessOptions {
  const char* name;
  // The flags are independent of each other: AC prediction lets the decision run, dquant varies
  // the quantiser between macroblocks, and mpegQuant switches both quantisation and the matrices
  // in the context.
  bool acPrediction, dquant, mpegQuant;
};

// The constructor prepares the source pictures and the context, and Encode then codes the two
// pictures in order. Each macroblock is quantised, written, dequantised and put into recon_, which
// serves as the reference for the next picture. Prediction must therefore use reconstructed
// values, never source values, or a decoder would drift away.
class Harness {
 public:
  // Both sizes are multiples of 16, giving 6 by 4 whole macroblocks and no partial ones at the
  // edges.
  static constexpr int W = 96, H = 64, kMbCols = W / 16, kMbRows = H / 16;

  // The context is borrowed and modified, so it must outlive the harness and should not be shared
  // between option sets. Its matrices and flags have to be final before Encode writes the sequence
  // headers from it.
  Harness(ZunikParams* ctx, const HarnessOptions& o) : ctx_(ctx), o_(o) {
    for (int p = 0; p < 3; ++p) {
      const int w = p ? W / 2 : W, h = p ? H / 2 : H;
      for (int f = 0; f < 2; ++f) {
        source_[f][p].resize(size_t(w * h));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Texture that moves and brightens between the two pictures
            // (integer waves: the test also runs where libm is unusable).
            auto wave = [](int u) { return std::abs(((u % 96) + 96) % 96 - 48); };  // 0..48
            // The wave is a triangle of period 96 that also accepts negative arguments: -3 maps to
            // 93 and gives 45. The upper half of the luma varies mainly along x, the lower half
            // along both axes, and chroma runs in opposite directions in the two planes. Values
            // stay between 56 and 202, clear of the clamp limits.
            const int v = p == 0 ? (y < H / 2 ? 80 + 2 * wave(13 * x + 9 * f) + (x * 7 % 11)  // columns
                                              : 100 + wave(3 * (x + 2 * f)) + wave(5 * y - 3 * f) + (x * y % 7))
                                 : 104 + (p == 1 ? 1 : -1) * wave(4 * (x + y) + 7 * f) + 5 * f;
            source_[f][p][size_t(y * w + x)] = uint8_t(std::clamp(v, 0, 255));
          }
      }
      recon_[p].resize(source_[0][p].size());
    }
    if (o.mpegQuant) {
      ctx_->prefs.matrixType = kMatrixCustom;
      for (int i = 0; i < 64; ++i) {
        // Row and column weigh differently, so a transposed matrix would change the result.
        // Entries run from 10 to 45 beside the fixed 8 at the DC position.
        ctx_->intraMatrix[i] = i == 0 ? 8 : uint32_t(10 + (i % 8) * 2 + (i / 8) * 3);
        ctx_->interMatrix[i] = uint32_t(14 + (i % 8) + (i / 8) * 2);
      }
      // The quantisers read the derived tables rather than the matrices, so these updates must
      // follow the filling loop.
      Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Intra)(ctx_->intraMatrix, ctx_->intraMatrixTable);
      Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Inter)(ctx_->interMatrix, ctx_->interMatrixTable);
    }
    ctx_->rateControl.rcFlags = o.mpegQuant ? uint32_t(kOptionMpegQuant) : 0u;
  }

  // The whole stream, with the reconstruction of both pictures.
  std::vector<uint8_t> Encode(std::vector<uint8_t> (&recon)[2][3]) {
    std::vector<uint8_t> buffer(1 << 16);
    BitStream bs;
    BitStream_InitWriter(&bs, buffer.data(), uint32_t(buffer.size()));
    WriteBits_VOSH(&bs, ctx_);
    for (int f = 0; f < 2; ++f) {
      CodeVop(&bs, f);
      // recon_ is reused for the next picture, so its state is copied out after each VOP.
      for (int p = 0; p < 3; ++p) recon[f][p] = recon_[p];
    }
    // The flush returns the stream's length in bytes, which cuts off the unused part of the
    // buffer. Overflow is checked as well, since a truncated stream would be useless to the peer.
    buffer.resize(BitStream_Flush(&bs));
    EXPECT_EQ(bs.overflow, 0);
    return buffer;
  }

 private:
  struct BlockPos {
    int plane, x, y, stride;
  };
  static BlockPos Position(int mbx, int mby, int k) {
    // Bit 0 of k selects the column and bit 1 the row of a luma block. Block 3 of macroblock (2,
    // 1) starts at x 40, y 24. Blocks 4 and 5 become planes 1 and 2 with half the stride.
    if (k < 4) return {0, 16 * mbx + 8 * (k & 1), 16 * mby + 8 * (k >> 1), W};
    return {k - 3, 8 * mbx, 8 * mby, W / 2};
  }
  // The DC predictor grid entry of block k of a macroblock, in 8x8 block
  // units of its plane (-1 outside).
  int32_t& Dc(int mbx, int mby, int k, int dx = 0, int dy = 0) {
    static int32_t outside;
    // The value is set again on each call because callers receive a writable reference. Positions
    // outside the picture thus read as 1024 every time.
    outside = 1024;
    const BlockPos b = Position(mbx, mby, k);
    const int bx = b.x / 8 + dx, by = b.y / 8 + dy, cols = b.plane ? kMbCols : 2 * kMbCols;
    // Only left and upper limits are tested, as the offsets in use are 0 and -1. Block 0 of
    // macroblock (1, 0) with dx -1 gives bx 1, which is block 1 of the macroblock to its left.
    if (bx < 0 || by < 0) return outside;
    return dcGrid_[b.plane][size_t(by * cols + bx)];
  }

  void CodeVop(BitStream* bs, int f) {
    const VopType type = f == 0 ? kVopI : kVopP;
    Vop clock{};
    clock.vopType = type;
    clock.timeResolution = 25;
    // The times are 0 and 1 at 25 ticks a second, so both pictures lie within the first second.
    clock.vopTime = f;
    clock.quant = kBaseQp;
    // The field order from here to the fcode is the bitstream syntax. The single ones around the
    // time increment are marker bits, and the increment's width comes from the same context that
    // wrote the sequence headers. Rounding and fcode exist in P-VOPs only.
    Vop_WriteSTARTCODE(&clock, bs);
    Vop_WriteCODINGTYPE(&clock, bs);
    Vop_WriteTIMEBASE(&clock, bs);
    BitStream_WriteBits(bs, 1, 1);
    Vop_WriteTIMEINCREMENT(&clock, bs, ctx_->timeIncrementBits);
    BitStream_WriteBits(bs, 1, 1);
    BitStream_WriteBits(bs, 1, 1);  // vop_coded
    if (type == kVopP) Vop_WriteROUNDING(&clock, bs);
    Vop_WriteDCVLCTHR(&clock, bs);
    Vop_WriteQP(&clock, bs);
    if (type == kVopP) Vop_WriteFCODE(bs, 1);

    // Prediction does not cross pictures, so all three arrays start afresh. CodeInter leaves them
    // alone, which gives inter macroblocks the defaults an intra neighbour needs: DC 1024, zero
    // levels and qp 0. The size suits luma, with four blocks per macroblock; chroma uses a quarter
    // of it.
    for (auto& g : dcGrid_) g.assign(size_t(4 * kMbCols * kMbRows), 1024);
    levels_.assign(size_t(kMbCols * kMbRows), SixBlock16{});
    mbQp_.assign(size_t(kMbCols * kMbRows), 0);
    int32_t qp = kBaseQp;
    // recon_ is overwritten block by block during coding, so the previous picture is copied first
    // and prediction reads the copy.
    const std::vector<uint8_t> reference[3] = {recon_[0], recon_[1], recon_[2]};
    for (int mby = 0; mby < kMbRows; ++mby) {
      for (int mbx = 0; mbx < kMbCols; ++mbx) {
        const int n = mby * kMbCols + mbx;
        static constexpr int32_t kSteps[] = {0, 1, -2, 2, -1};
        // The steps add up to zero over five macroblocks: from 5 the quantiser goes 5, 6, 4, 6, 5
        // and then repeats. It stays within 1 to 31, and a step that left that range would be
        // dropped before being coded.
        int32_t dquant = o_.dquant ? kSteps[n % 5] : 0;
        if (qp + dquant < 1 || qp + dquant > 31) dquant = 0;
        qp += dquant;
        // In the P-VOP, macroblocks 3, 8, 13, 18 and 23 are intra. With six columns they touch
        // only diagonally, so their left and upper neighbours are inter or outside the picture.
        const bool intra = type == kVopI || n % 5 == 3;
        if (intra) CodeIntra(bs, type, mbx, mby, qp, dquant, f);
        else CodeInter(bs, mbx, mby, qp, dquant, f, reference);
      }
    }
    // The next start code must begin on a byte boundary, so each VOP ends with alignment bits.
    BitStream_WriteAlignBitsForStartCode(bs);
  }

  void Transform(const std::vector<uint8_t>& plane, const BlockPos& b, const std::vector<uint8_t>* prediction,
                 Block16* out) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const size_t at = size_t((b.y + y) * b.stride + b.x + x);
        // Without a prediction the samples themselves are transformed, otherwise the difference
        // from the reference, which lies between -255 and 255.
        out->v[8 * y + x] = int16_t(plane[at] - (prediction ? (*prediction)[at] : 0));
      }
    Hook<ForwardDctFn>(kHook_fdctdaan)(out);
  }

  void Reconstruct(const BlockPos& b, Block16 coefficients, const std::vector<uint8_t>* prediction) {
    // The inverse transform works in place on the by-value parameter, so the caller's block is not
    // altered. The clamp follows the addition of the prediction, as the sum can leave the 8-bit
    // range.
    Hook<InverseDctFn>(kHook_IDCT_Fast)(&coefficients);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const size_t at = size_t((b.y + y) * b.stride + b.x + x);
        const int v = coefficients.v[8 * y + x] + (prediction ? (*prediction)[at] : 0);
        recon_[b.plane][at] = uint8_t(std::clamp(v, 0, 255));
      }
  }

  void CodeIntra(BitStream* bs, VopType type, int mbx, int mby, int32_t qp, int32_t dquant, int f) {
    const int n = mby * kMbCols + mbx;
    const int32_t scalerY = int32_t(Quantizer_DCScalerY(uint32_t(qp))),
                  scalerC = int32_t(Quantizer_DCScalerUV(uint32_t(qp)));
    SixBlock16& levels = levels_[size_t(n)];
    int32_t dcDiff[6];
    uint8_t directions[6];
    // Block order matters: block 3 predicts its DC from blocks 0, 1 and 2, so each block must
    // store its own before the next one is handled.
    for (int k = 0; k < 6; ++k) {
      const BlockPos b = Position(mbx, mby, k);
      Block16 coefficients;
      Transform(source_[f][b.plane], b, nullptr, &coefficients);
      const int32_t scaler = k < 4 ? scalerY : scalerC;
      if (o_.mpegQuant)
        Hook<QuantizerIntraFn>(kHook_Quantizer_MPEG_Intra)(&coefficients, &levels.b[k], qp, scaler,
                                                          ctx_->intraMatrixTable);
      else
        Hook<QuantizerIntraFn>(kHook_Quantizer_H263_Intra)(&coefficients, &levels.b[k], qp, scaler, nullptr);
      const int32_t predicted = Block_PredictIntraDC2_G2(Dc(mbx, mby, k, -1, 0), Dc(mbx, mby, k, 0, -1),
                                                         Dc(mbx, mby, k, -1, -1), &directions[k], k, qp);
      dcDiff[k] = levels.b[k].v[0] - predicted;
      // The grid holds the DC as a decoder rebuilds it, level times scaler, so that macroblocks
      // with different quantisers stay comparable. Storing the transform's own DC would make the
      // predictions disagree.
      Dc(mbx, mby, k) = levels.b[k].v[0] * scaler;
    }
    mbQp_[size_t(n)] = qp;
    // A zero stands for no usable neighbour, either beyond the picture edge or an inter
    // macroblock, whose mbQp_ entry was never set.
    const int32_t leftQp = mbx > 0 ? mbQp_[size_t(n - 1)] : 0, aboveQp = mby > 0 ? mbQp_[size_t(n - kMbCols)] : 0;
    const int32_t acPred =
        o_.acPrediction ? MacroBlock_ACPred_Decide_Brute(&levels, kMbCols, directions, qp, leftQp, aboveQp) : 0;
    acPredictions_ += acPred;
    // The residual must be made before the coded flags are computed, because a block whose levels
    // are fully predicted no longer needs any coefficients written.
    if (acPred) MacroBlock_ACPred_MakeResidual(&levels, kMbCols, directions, qp, leftQp, aboveQp);
    MacroBlockMode mode =
        MacroBlockMode(kMbCoded | kMbIntra | (dquant ? kMbDquant : 0) | (acPred ? kMbAcPrediction : 0));
    // The DC is left out of this test, since it is written separately for every intra block
    // whether or not the flag is set.
    for (int k = 0; k < 6; ++k)
      if (!BlockAll0ExceptFirst(&levels.b[k])) mode = MacroBlockMode(mode | (1 << k));
    if (type != kVopI) BitStream_WriteBits(bs, 0, 1);  // not_coded
    MacroBlock_WriteMCBPC_G2(bs, type, mode);
    MacroBlock_WriteACPRED_G2(bs, acPred);
    MacroBlock_WriteCBPY_G2(bs, mode);
    MacroBlock_WriteDQUANT_G2(bs, dquant);
    for (int k = 0; k < 6; ++k) {
      Block_WriteINTRADC_G2(bs, k, dcDiff[k]);
      // The scan follows the prediction: taking the column from the left calls for the vertical
      // scan, taking the row from above for the horizontal one. Without AC prediction the zigzag
      // is used whatever the DC direction.
      const uint8_t* scan = !acPred ? DeZZTable : directions[k] == 2 ? DeZZAltVertTable : DeZZAltHorizTable;
      if (mode & (1 << k)) Block_WriteTCOEFF_G2(bs, scan, &levels.b[k], mode);
    }
    // True levels have to be back before dequantisation below, and before the macroblocks to the
    // right and underneath use this one as their neighbour.
    if (acPred) MacroBlock_ACPred_ApplyResidual(&levels, kMbCols, directions, qp, leftQp, aboveQp);
    // Through the slots, as the quantisers: the context's matrix objects have
    // the layout of the table's own kernels.
    for (int k = 0; k < 6; ++k) {
      // Dequantising a copy keeps levels_ in quantised form, which is what later AC prediction
      // reads.
      Block16 c = levels.b[k];
      if (o_.mpegQuant)
        Hook<DeQuantizerInPlaceIntraFn>(kHook_DeQuantizer_InPlace_MPEG_Intra)(&c, qp, k, scalerY, scalerC,
                                                                             ctx_->intraMatrixTable);
      else
        Hook<DeQuantizerInPlaceIntraFn>(kHook_DeQuantizer_InPlace_H263_Intra)(&c, qp, k, scalerY, scalerC, nullptr);
      Reconstruct(Position(mbx, mby, k), c, nullptr);
    }
  }

  void CodeInter(BitStream* bs, int mbx, int mby, int32_t qp, int32_t dquant, int f,
                 const std::vector<uint8_t> (&reference)[3]) {
    // The levels are local and not entered in levels_, so an intra neighbour finds zeros for this
    // macroblock and a qp of 0.
    Block16 levels[6];
    MacroBlockMode mode = MacroBlockMode(kMbCoded | (dquant ? kMbDquant : 0));
    for (int k = 0; k < 6; ++k) {
      const BlockPos b = Position(mbx, mby, k);
      Block16 coefficients;
      Transform(source_[f][b.plane], b, &reference[b.plane], &coefficients);
      if (o_.mpegQuant)
        Hook<QuantizerInterFn>(kHook_Quantizer_MPEG_Inter)(&coefficients, &levels[k], qp, ctx_->interMatrixTable);
      else
        Hook<QuantizerInterFn>(kHook_Quantizer_H263_Inter)(&coefficients, &levels[k], qp, nullptr);
      // The first coefficient counts here, unlike in CodeIntra, because an inter DC is coded
      // together with the other coefficients.
      if (!BlockAll0(&levels[k])) mode = MacroBlockMode(mode | (1 << k));
    }
    BitStream_WriteBits(bs, 0, 1);  // not_coded
    MacroBlock_WriteMCBPC_G2(bs, kVopP, mode);
    MacroBlock_WriteCBPY_G2(bs, mode);
    MacroBlock_WriteDQUANT_G2(bs, dquant);
    BitStream_WriteBits(bs, 3, 2);  // motion_code 0 for x and y: the zero vector
    for (int k = 0; k < 6; ++k) {
      const BlockPos b = Position(mbx, mby, k);
      if (mode & (1 << k)) {
        // Writing has to precede dequantisation, which overwrites the levels in place.
        Block_WriteTCOEFF_G2(bs, DeZZTable, &levels[k], mode);
        if (o_.mpegQuant)
          Hook<DeQuantizerInPlaceInterFn>(kHook_DeQuantizer_InPlace_MPEG_Inter)(&levels[k], qp, ctx_->interMatrixTable);
        else
          Hook<DeQuantizerInPlaceInterFn>(kHook_DeQuantizer_InPlace_H263_Inter)(&levels[k], qp, nullptr);
      }
      // An uncoded block goes through the inverse transform as all zeros, so it ends up as a copy
      // of the reference.
      Reconstruct(b, (mode & (1 << k)) ? levels[k] : Block16{}, &reference[b.plane]);
    }
  }

  // The VOP header announces this value and CodeVop starts its running quantiser from it; the two
  // must agree for the first dquant to be read correctly.
  static constexpr int32_t kBaseQp = 5;
  ZunikParams* ctx_;
  HarnessOptions o_;
  // Sources are indexed by picture and then plane, with luma as plane 0. recon_ holds a single
  // picture, the one coded most recently.
  std::vector<uint8_t> source_[2][3], recon_[3];
  std::vector<int32_t> dcGrid_[3];
  std::vector<SixBlock16> levels_;
  std::vector<int32_t> mbQp_;

 public:
  // Counts the macroblocks of both pictures that chose AC prediction, so the test can tell that
  // the option was really exercised.
  int acPredictions_ = 0;
  const std::vector<uint8_t>& Source(int f, int p) const { return source_[f][p]; }
};

TEST_F(MacroblockTest, PeerDecodesTheHarnessStream) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const HarnessOptions options[] = {
      {"plain", false, false, false},
      {"ac prediction", true, false, false},
      {"ac prediction and dquant", true, true, false},
      {"dquant, mpeg quantisation, custom matrices", true, true, true},
  };
  std::vector<std::string> commands, outputs;
  std::vector<std::vector<uint8_t>> expected;
  std::vector<uint8_t> sources;
  for (const HarnessOptions& o : options) {
    // Each option set gets its own context, since the harness writes flags and matrices into it.
    auto c = syntaxtest::NewEncoder(Harness::W, Harness::H);
    ASSERT_TRUE(c);
    Harness harness(c.get(), o);
    std::vector<uint8_t> recon[2][3];
    const std::vector<uint8_t> stream = harness.Encode(recon);
    if (o.acPrediction) {
      EXPECT_GT(harness.acPredictions_, 0) << o.name;
    }
    // The number of commands so far makes the file name unique, so all streams exist side by side
    // when the commands are run together afterwards.
    const std::string path = quortest::WorkPath(std::string("harness") + std::to_string(commands.size()) + ".m4v");
    ASSERT_TRUE(quortest::WriteFile(path, stream));
    outputs.push_back(path + ".yuv");
    // With warnings shown and strict error detection on, any complaint by the decoder ends up in
    // the captured output, which must be empty.
    commands.push_back("ffmpeg -hide_banner -v warning -threads 1 -err_detect explode -f m4v -i " + path +
                       " -f rawvideo -pix_fmt yuv420p -y " + outputs.back());
    std::vector<uint8_t> frames;
    for (int f = 0; f < 2; ++f)
      for (int p = 0; p < 3; ++p) {
        // Planes are appended in the order of raw yuv420p output: Y, U, V for each picture. Two
        // pictures of 6144 + 2 * 1536 bytes make 18432 in all.
        frames.insert(frames.end(), recon[f][p].begin(), recon[f][p].end());
        // The source pictures do not depend on the options, so they are collected in the first
        // pass alone, while expected is still empty.
        if (expected.empty()) sources.insert(sources.end(), harness.Source(f, p).begin(), harness.Source(f, p).end());
      }
    expected.push_back(frames);
  }
  const std::vector<syntaxtest::RunResult> results = syntaxtest::RunAll(commands);
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(options[i].name);
    EXPECT_EQ(results[i].status, 0);
    EXPECT_EQ(results[i].out, "") << "the peer reported something";
    const std::vector<uint8_t> decoded = quortest::ReadFile(outputs[i]);
    // This stops the test on a size mismatch, because the loop below indexes expected and sources
    // by the decoded length.
    ASSERT_EQ(decoded.size(), expected[i].size());
    int maxDiff = 0;
    double sumDiff = 0, sumSourceError = 0;
    for (size_t k = 0; k < decoded.size(); ++k) {
      const int d = std::abs(decoded[k] - expected[i][k]);
      maxDiff = std::max(maxDiff, d);
      sumDiff += d;
      // The reconstruction is measured against the source here, not the peer's output. Agreement
      // between the two decoders alone would not reveal an encoder that codes the wrong picture
      // consistently.
      sumSourceError += std::abs(expected[i][k] - sources[k]);
    }
    // Two inverse transforms agree within a unit, now and then two.
    EXPECT_LE(maxDiff, 2);
    EXPECT_LT(sumDiff / double(decoded.size()), 0.1);
    // And the pictures are the source's, not merely the same mistake twice.
    EXPECT_LT(sumSourceError / double(decoded.size()), 4.0);
  }
}
