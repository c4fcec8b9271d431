// Macroblock and block syntax: the writers against the readers and the code
// lists, DC and AC prediction in their three forms, the encoder's AC
// decision, the older format's readers, the scans and the field reordering.
#include <gtest/gtest.h>

#include <cstring>

#include "core/macroblock.h"
#include "core/vlc.h"
#include "syntax_test_util.h"

namespace {
using syntaxtest::Reader;
using syntaxtest::Written;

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
  for (uint32_t i = 0; i < count; ++i) s += char('0' + ((bytes[i / 8] >> (7 - i % 8)) & 1));
  return s;
}

// The bits a writer produced, as a string.
template <class Fn>
std::string WrittenBits(Fn&& write) {
  std::vector<uint8_t> buffer(64);
  BitStream bs;
  BitStream_InitWriter(&bs, buffer.data(), 64);
  write(&bs);
  BitStream_Flush(&bs);
  return Bits(buffer, bs.bitPos);
}

std::vector<uint8_t> FromBits(const std::string& bits) {
  return Written([&](BitStream* bs) {
    for (char c : bits) BitStream_WriteBits(bs, c == '1', 1);
  });
}

TEST_F(MacroblockTest, ScansArePermutationsWithTheirInverses) {
  const uint8_t* scans[3][2] = {{DeZZTable, EnZZTable},
                                {DeZZAltHorizTable, EnZZAltHorizTable},
                                {DeZZAltVertTable, EnZZAltVertTable}};
  for (auto& [forward, inverse] : scans)
    for (int p = 0; p < 64; ++p) ASSERT_EQ(inverse[forward[p]], p);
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
  const Case cases[] = {
      {"P inter dquant Cb", kVopP, kMbCoded | kMbDquant | 0x10, "0000110", "0011"},
      {"I dquant Cb", kVopI, kMbIntra | kMbDquant | 0x10, "000010", "0011"},
      {"P inter Cb", kVopP, kMbCoded | 0x10, "0010", "0011"},
      {"P inter Cr", kVopP, kMbCoded | 0x20, "0011", "0011"},
      {"P intra only Y0", kVopP, kMbIntra | 0x01, "00011", "00010"},
      {"P inter only Y0", kVopP, kMbCoded | 0x01, "1", "1011"},
      {"P four vectors, all coded", kVopP, kMbCoded | kMbFourVectors | 0x3F, "00000101", "0011"},
      {"I nothing coded", kVopI, kMbIntra, "1", "0011"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(WrittenBits([&](BitStream* bs) { MacroBlock_WriteMCBPC_G2(bs, k.vop, k.mode); }), k.mcbpc) << k.what;
    EXPECT_EQ(WrittenBits([&](BitStream* bs) { MacroBlock_WriteCBPY_G2(bs, k.mode); }), k.cbpy) << k.what;
  }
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
      const bool intra = vop == kVopI || (index & 8), dquant = index & 4;
      const uint32_t cbpc = index & 3;
      const MacroBlockMode mode =
          MacroBlockMode(kMbCoded | (intra ? kMbIntra : 0) | (dquant ? kMbDquant : 0) | (cbpc << 4));
      const std::vector<uint8_t> bits = Written([&](BitStream* bs) { MacroBlock_WriteMCBPC_G2(bs, vop, mode); });
      BitStream bs = Reader(bits);
      uint8_t dq = 0xFF, coded[6] = {};
      EXPECT_EQ(MacroBlock_ReadMCBPC_G1(&bs, vop, &dq, coded), intra ? 1 : 3) << vop << " " << index;
      EXPECT_EQ(dq, dquant ? 9 : 0);
      EXPECT_EQ(coded[4], cbpc & 1);
      EXPECT_EQ(coded[5], cbpc >> 1);
    }
  }
  for (uint32_t cbpc = 0; cbpc < 4; ++cbpc) {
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
      BitStream bs = Reader(bits);
      uint8_t coded[6] = {};
      ASSERT_EQ(MacroBlock_ReadCBPY_G1(&bs, intra ? 1 : 3, coded), 0);
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(coded[i], (flags >> i) & 1) << flags;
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
    BitStream bs = Reader(FromBits(code + "1111111"));
    uint8_t dq = 0xFF, coded[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(MacroBlock_ReadMCBPC_G1(&bs, r.vop, &dq, coded), r.type) << code;
    EXPECT_EQ(bs.bitPos, code.size()) << code;
    EXPECT_EQ(dq, r.dquant) << code;
    EXPECT_EQ(coded[4], r.cb) << code;
    EXPECT_EQ(coded[5], r.cr) << code;
  }
  // An invalid cbpy code is left unread.
  BitStream bs = Reader(FromBits("000001"));
  uint8_t coded[6] = {5, 5, 5, 5, 5, 5};
  EXPECT_EQ(MacroBlock_ReadCBPY_G1(&bs, 3, coded), -1);
  EXPECT_EQ(bs.bitPos, 0u);
  EXPECT_EQ(coded[0], 5);
}

// Bits of a motion_code difference (magnitude code and sign).
std::string MotionCode(int32_t d) {
  const VlcCode8& c = mvtab[std::abs(d)];
  std::string s;
  for (int i = c.length - 1; i >= 0; --i) s += char('0' + ((c.code >> i) & 1));
  return d == 0 ? s : s + (d < 0 ? "1" : "0");
}

TEST_F(MacroblockTest, VectorPredictionAndWrapping) {
  struct Case {
    int32_t l[2], a[2], ar[2], available, dx, dy, x, y;
  };
  const Case cases[] = {
      {{30, 30}, {30, 30}, {30, 30}, 1, 3, 0, -31, 30},
      {{-32, 0}, {-32, 0}, {-32, 0}, 1, -1, 0, 31, 0},
      {{1, -5}, {7, 2}, {3, 9}, 1, 0, 1, 3, 3},    // medians 3 and 2, then the difference
      {{1, -5}, {7, 2}, {3, 9}, 0, 0, 0, 1, -5},   // first row: the left vector alone
  };
  for (const Case& k : cases) {
    BitStream bs = Reader(FromBits(MotionCode(k.dx) + MotionCode(k.dy)));
    MotionVector mv{};
    MacroBlock_ReadMVD_G1(&bs, &mv, k.l[0], k.l[1], k.a[0], k.a[1], k.ar[0], k.ar[1], k.available);
    EXPECT_EQ(mv.x, k.x);
    EXPECT_EQ(mv.y, k.y);
  }
  MotionVector mv{};
  MacroBlock_PredictMV_DIV3(&mv, 40, -50, 60, 70, 50, 0, 1);
  EXPECT_EQ(mv.x, 50);  // no wrapping
  EXPECT_EQ(mv.y, 0);
  MacroBlock_PredictMV_DIV3(&mv, 40, -50, 60, 70, 50, 0, 0);
  EXPECT_EQ(mv.x, 40);
  EXPECT_EQ(mv.y, -50);

  for (const auto& [code, change] : {std::pair{"00", -1}, {"01", -2}, {"10", 1}, {"11", 2}}) {
    BitStream bs = Reader(FromBits(code));
    int32_t qp = 10;
    MacroBlock_ReadDQUANT(&bs, &qp);
    EXPECT_EQ(qp, 10 + change);
  }
}

TEST_F(MacroblockTest, IntraDcWriter) {
  EXPECT_EQ(WrittenBits([](BitStream* bs) { Block_WriteINTRADC_G2(bs, 0, 0); }), "011");
  EXPECT_EQ(WrittenBits([](BitStream* bs) { Block_WriteINTRADC_G2(bs, 4, -5); }), "001010");
  EXPECT_EQ(WrittenBits([](BitStream* bs) { Block_WriteINTRADC_G2(bs, 1, 256); }), "000001" "100000000" "1");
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
  for (int16_t& v : b->v) v = rng.Range(0, 99) < density ? int16_t(rng.Range(-range, range)) : 0;
}

TEST_F(MacroblockTest, CoefficientWriterAndCounterAgree) {
  quortest::Rng rng(11);
  const uint8_t* scans[] = {DeZZTable, DeZZAltHorizTable, DeZZAltVertTable};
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
    ASSERT_EQ(int32_t(bs.bitPos), Block_WriteTCOEFF_Dummy_G2(scan, &b, mode)) << round;
  }
  // One level after the intra DC: a single last event.
  Block16 b{};
  b.v[0] = 99;  // the DC is not the coefficient writer's
  b.v[DeZZTable[1]] = 1;
  EXPECT_EQ(WrittenBits([&](BitStream* bs) { Block_WriteTCOEFF_G2(bs, DeZZTable, &b, kMbIntra); }), "01110");
  b.v[DeZZTable[1]] = -1;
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
  const Case cases[] = {{100, 120, 100, 120, 1}, {100, 120, 120, 100, 2}, {100, 120, 110, 100, 2}};
  for (const Case& k : cases) {
    uint8_t direction = 0;
    EXPECT_EQ(Block_PredictIntraDC_G1(k.left, k.above, k.aboveLeft, &direction), k.predicted);
    EXPECT_EQ(direction, k.direction);
  }
  uint8_t direction = 0;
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
    for (int i = 0; i < 64; ++i) b.v[i] = int16_t(i);
    int16_t row[8], column[8];
    for (int i = 0; i < 8; ++i) row[i] = column[i] = int16_t(i ? k.p : 999);  // element 0 unread
    k.apply(k.block, k.direction, &b, k.qp, k.leftQp, k.aboveQp, row, column);
    for (int i = 0; i < 64; ++i) {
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
    SixBlock16* mb = &frame[mbCols + 1];  // has a left and an upper neighbour
    const std::vector<SixBlock16> before = frame;
    uint8_t directions[6];
    for (uint8_t& d : directions) d = uint8_t(rng.Range(1, 2));
    const int32_t qp = rng.Range(1, 31), leftQp = rng.Range(0, 31), aboveQp = rng.Range(0, 31);

    MacroBlock_ACPred_MakeResidual(mb, mbCols, directions, qp, leftQp, aboveQp);
    SixBlock16 decoded = *mb;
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
  for (int k : {2, 3, 4, 5}) std::memcpy(frame[1].b[k].v, mb->b[k].v, 16);
  const std::vector<SixBlock16> before = frame;
  EXPECT_EQ(MacroBlock_ACPred_Decide_Brute(mb, mbCols, fromAbove, 8, 8, 8), 1);
  EXPECT_EQ(std::memcmp(frame.data(), before.data(), frame.size() * sizeof(SixBlock16)), 0);
  // A prediction that leaves a level without a code is not taken.
  frame[1].b[2].v[3] = -2047;
  mb->b[0].v[3] = 2000;
  EXPECT_EQ(MacroBlock_ACPred_Decide_Brute(mb, mbCols, fromAbove, 8, 8, 8), 0);
}

TEST_F(MacroblockTest, FieldLinesToFrameOrder) {
  SixBlock16 mb;
  // Luma line L of the field layout holds 100 L + column.
  for (int line = 0; line < 16; ++line)
    for (int x = 0; x < 16; ++x)
      mb.b[(line >= 8 ? 2 : 0) + x / 8].v[8 * (line & 7) + x % 8] = int16_t(100 * line + x);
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
