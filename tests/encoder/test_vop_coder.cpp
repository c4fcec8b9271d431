// The VOP coder's pieces against the behaviour they promise: not coded
// P-VOPs in both forms, the coded-block rules at quantiser 1, the
// quantiser sequence around four-vector macroblocks, the adaptive
// quantiser's bounds, the B macroblock syntax, vector coding at every
// f_code, the macroblock size estimate against the writer, the whole-frame
// transform slot and the output capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/hook_tables.h"
#include "core/transform.h"
#include "core/vlc.h"
#include "decoder/vop_g2_internal.h"
#include "encoder/adaptive_quant.h"
#include "encoder/coder_harness.h"
#include "encoder/mb_coding_g2.h"
#include "encoder/mb_writer_g2.h"

namespace {

using namespace codertest;

class CoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

// The first n bits of a buffer as a string of 0 and 1.
std::string BitString(const uint8_t* p, uint32_t from, uint32_t n) {
  std::string s;
  for (uint32_t i = from; i < from + n; ++i) s += ((p[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
  return s;
}

Picture Flat(int w, int h, uint8_t y, uint8_t c) {
  Picture p;
  p.w = w, p.h = h;
  p.y.assign(size_t(w) * h, y);
  p.u.assign(size_t(p.cw()) * p.ch(), c);
  p.v = p.u;
  return p;
}

template <class T>
T* View(const AlignedArray& a) {
  return reinterpret_cast<T*>(a.view);
}

// ---------------------------------------------------------------------------

// A P-VOP with nothing to code: written as a P-VOP whose macroblocks are all
// not coded (one 1 bit each, counted as its macroblock bits), or as
// vop_coded 0 with 0x400, except when B-VOPs wait behind it.
TEST_F(CoderTest, PVopWithNothingCodedBecomesNotCoded) {
  struct Case {
    const char* name;
    OptionFlags add, clear;
    bool bWaitBehind;
    bool codedZero;
  } cases[] = {
      {"0x400 clear", 0, kOptionCodedSkips, false, false},
      {"0x400 set", kOptionCodedSkips, 0, false, true},
      {"0x400 set, B-VOPs behind", kOptionCodedSkips | kOptionBVops, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiniEncoder enc(48, 32, FixedQuantPrefs(4, c.add, c.clear));
    ASSERT_TRUE(enc.ok());
    const Picture flat = Flat(48, 32, 128, 100);
    ASSERT_EQ(enc.Code(flat, 0, kVopI), kCoreOK);
    ASSERT_GT(enc.vops[0].textureBits, 0);
    ASSERT_EQ(enc.Code(flat, 1, kVopP, c.bWaitBehind), kCoreOK);
    const CodedVop& nc = enc.vops[1];
    EXPECT_EQ(nc.type, kVopNotCoded);
    const VopLayout l = ReadVopLayout(enc.stream.data() + nc.offset, nc.size);
    EXPECT_EQ(l.headerBlockBits, 0u);
    EXPECT_EQ(nc.textureBits, 0);
    const uint32_t mbs = enc.ctx()->vop->mbCount;
    if (c.codedZero) {
      EXPECT_FALSE(l.coded);
      EXPECT_EQ(nc.macroblockBits, 0);
      EXPECT_EQ(nc.size, 6u);  // start code, type, time, vop_coded 0, stuffing
    } else {
      EXPECT_TRUE(l.coded);
      EXPECT_EQ(l.type, kVopP);
      EXPECT_EQ(nc.macroblockBits, int32_t(mbs));
      // Its own bits, not the I-VOP's texture.
      EXPECT_EQ(enc.ctx()->rateControl.mbOverheadBits, int32_t(mbs));
      EXPECT_EQ(enc.ctx()->rateControl.mbTextureBits, 0);
      EXPECT_EQ(BitString(enc.stream.data() + nc.offset, l.vopHeaderBits, mbs), std::string(mbs, '1'));
    }
    // The reference stays the I-VOP's reconstruction.
    EXPECT_TRUE(CropPlanes(enc.ctx()->vop->current, 48, 32) == enc.vops[0].recon);
  }
}

// Content that passes through the B pictures only: a still background with
// a square in the two B pictures. A B macroblock over a not coded P
// macroblock is skipped and shows the older anchor, so the P macroblocks
// under the square stay coded (zero vector, no residual) and the square is
// coded in the B-VOPs; elsewhere the P macroblocks stay not coded. Both
// decoders show the square.
TEST_F(CoderTest, PMacroblocksStayCodedForContentOnlyBPicturesShow) {
  const int w = 64, h = 48;
  const Picture still = Flat(w, h, 90, 128);
  Picture square = still;
  for (int y = 16; y < 32; ++y)
    for (int x = 32; x < 48; ++x) square.y[size_t(y) * w + x] = 220;
  for (int y = 8; y < 16; ++y)
    for (int x = 16; x < 24; ++x) square.v[size_t(y) * square.cw() + x] = 200;
  const std::vector<Picture> pictures = {still, square, square, still};
  DriverEncoder enc(w, h, FixedQuantPrefs(4, kOptionBVops), "IBBP");
  ASSERT_TRUE(enc.ok());
  enc.EncodeAll(pictures);
  const std::vector<DecodedVop> ours = DecodeCodingOrder(enc.stream, w, h);
  ASSERT_EQ(ours.size(), 4u);
  ASSERT_EQ(ours[1].type, kVopP);
  const int squareMb = 1 * (w / 16) + 2;
  for (int mb = 0; mb < int(ours[1].modes.size()); ++mb)
    EXPECT_EQ((ours[1].modes[size_t(mb)] & kMbCoded) != 0, mb == squareMb) << "P macroblock " << mb;
  for (size_t i : {size_t(2), size_t(3)}) {
    ASSERT_EQ(ours[i].type, kVopB);
    EXPECT_GT(Psnr(ours[i].picture.y, square.y), 40.0) << "B-VOP " << i;
    EXPECT_GT(Psnr(ours[i].picture.v, square.v), 40.0) << "B-VOP " << i;
  }
  if (!quortest::HaveFfmpeg()) return;
  const PeerDecode peer = FfmpegDecode(enc.stream, w, h, "b_only_content");
  ASSERT_EQ(peer.frames.size(), 4u);
  EXPECT_EQ(peer.errors, "");
  for (int n : {1, 2}) EXPECT_GT(Psnr(peer.frames[size_t(n)].y, square.y), 40.0) << "picture " << n;
}

// At quantiser 1 an inter block whose only level is a single +-1 is dropped
// unless the +-1 is the first coefficient and reconstructs to something.
TEST_F(CoderTest, LoneLevelsAtQuantiserOne) {
  // The portable rules, on portable matrix objects: the table's quantisers
  // and dequantisers are the portable ones.
  const quortest::ScopedHookTable portable(nullptr);
  MpegMatrixTable* intra = New_Mpeg_Table_Intra();
  MpegMatrixTable* inter = New_Mpeg_Table_Inter();
  uint32_t weights[64];
  std::copy(kCoefficientInter, kCoefficientInter + 64, weights);
  weights[0] = 40;  // a heavy first weight: level 1 reconstructs to 7, visible after the IDCT
  Update_Mpeg_Table_Intra(kCoefficientIntra, intra);
  Update_Mpeg_Table_Inter(weights, inter);
  struct Case {
    const char* name;
    OptionFlags flags;
    int32_t qp;
    std::vector<std::pair<int, int16_t>> coefficients;  // raster index, value
    bool stays;
  } cases[] = {
      {"+1 after the first position", 0, 1, {{1, 2}}, false},
      {"-1 after the first position", 0, 1, {{9, -2}}, false},
      {"+1 first, reconstructs to zero", 0, 1, {{0, 2}}, false},
      {"-1 first, reconstructs to zero", 0, 1, {{0, -2}}, false},
      {"+1 first, reconstructs to something", kOptionMpegQuant, 1, {{0, 4}}, true},
      {"two +-1", 0, 1, {{1, 2}, {2, -2}}, true},
      {"a lone +1 at quantiser 2", 0, 2, {{5, 5}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacroBlockRecord record{};
    record.mode = kMbCoded | kMbBlockMask;
    record.quant = uint8_t(c.qp);
    SixBlock16 coefficients{}, levels{}, recon{};
    for (auto [i, x] : c.coefficients) coefficients.b[0].v[i] = x;
    const MotionVector zero[4] = {};
    int32_t coded = -1;
    DCT_Quant_DeQuant_IDCT_FullFrame_G2(kVopP, zero, 1, &record, &coefficients, &levels, &recon, c.flags, intra,
                                        inter, &coded, 0, 1);
    EXPECT_EQ((record.mode & 1) != 0, c.stays);
    EXPECT_EQ((record.mode & kMbBlockMask) & ~1u, 0u) << "empty blocks are dropped";
    EXPECT_EQ(coded, c.stays ? 1 : 0) << "a macroblock with zero vectors and no block is not coded";
  }
  Dispose_Mpeg_Table_Intra(intra);
  Dispose_Mpeg_Table_Inter(inter);
}

// The quantisers follow the first macroblock and each coded one: a
// four-vector macroblock takes the previous exactly (inter4v carries no
// DQUANT), any other moves at most 2; the writer's DQUANT says the same.
TEST_F(CoderTest, QuantiserSequenceAndDquant) {
  MiniEncoder enc(96, 16, FixedQuantPrefs(4));  // six macroblocks in a row
  ASSERT_TRUE(enc.ok());
  ZunikParams* c = enc.ctx();
  Vop* v = c->vop;
  RateControlState* rc = &c->rateControl;
  v->vopType = kVopP;
  auto* records = View<MacroBlockRecord>(rc->mbModes);
  auto* coefficients = View<SixBlock16>(rc->mbResidual);
  auto* fwd = View<MotionVector>(rc->forwardVectors);
  struct Mb {
    MacroBlockMode mode;
    uint8_t quant;
    bool hasLevels;
    uint8_t expectQuant;
    int8_t expectDquant;
  } mbs[] = {
      {kMbCoded | kMbBlockMask, 4, true, 4, 0},
      {kMbCoded | kMbFourVectors | kMbBlockMask, 6, true, 4, 0},  // inter4v: the previous quantiser
      {kMbCoded | kMbBlockMask, 9, true, 6, 2},                    // within +2
      {kMbCoded | kMbBlockMask, 1, false, 4, 0},                   // within -2 of 6, then not coded
      {kMbIntra | kMbCoded | kMbBlockMask, 2, true, 4, -2},         // within -2 of 6
      {kMbCoded | kMbFourVectors | kMbBlockMask, 31, true, 4, 0},
  };
  std::memset(fwd, 0, 4 * sizeof(MotionVector) * 6);
  for (int k = 0; k < 6; ++k) {
    records[k].mode = mbs[k].mode;
    records[k].quant = mbs[k].quant;
    coefficients[k] = SixBlock16{};
    if (mbs[k].hasLevels)
      for (Block16& b : coefficients[k].b) b.v[0] = 400;
    fwd[4 * k] = (mbs[k].mode & kMbFourVectors) ? MotionVector{2, 2} : MotionVector{0, 0};
  }
  int32_t coded = 0;
  DCT_Quant_DeQuant_IDCT_FullFrame_G2(kVopP, fwd, 6, records, coefficients, View<SixBlock16>(rc->mbLevels),
                                      View<SixBlock16>(rc->mbRecon), 0, nullptr, nullptr, &coded, 0, 1);
  EXPECT_EQ(coded, 1);
  EXPECT_FALSE(records[3].mode & kMbCoded);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(records[k].quant, mbs[k].expectQuant) << k;

  std::vector<uint8_t> out(4096);
  BitStream w;
  BitStream_InitWriter(&w, out.data(), uint32_t(out.size()));
  v->fcodeForward = 1;
  WriteBitstreamFullFrame_G2(&w, v, rc, 0);
  for (int k = 0; k < 6; ++k) {
    if (k == 3) continue;
    EXPECT_EQ(records[k].dquant, mbs[k].expectDquant) << k;
    EXPECT_EQ((records[k].mode & kMbDquant) != 0, mbs[k].expectDquant != 0) << k;
  }
}

// The adaptive quantiser never leaves lowest..highest, keeps raster
// neighbours within 2, and gives the VOP the first macroblock's quantiser.
TEST_F(CoderTest, AdaptiveQuantiserBounds) {
  quortest::Rng rng(7);
  for (int32_t qV : {1, 2, 5, 16, 30, 31}) {
    for (uint32_t count : {1u, 2u, 3u, 99u, 396u}) {
      std::vector<MacroBlockStats> stats(count);
      std::vector<MacroBlockRecord> records(count);
      // Mostly dark or bright macroblocks with a few in the middle, so that
      // the quantisers vary and the uniform case stays out of the way.
      for (MacroBlockStats& s : stats) {
        const uint32_t r = rng.Next() % 10;
        s.lumaMean = r < 4 ? rng.Next() % 70 : r < 8 ? 200 + rng.Next() % 56 : 70 + rng.Next() % 130;
      }
      RateControlState rc{};
      uint8_t quant = uint8_t(qV);
      const int32_t highest = std::min(2 * qV, 31);
      AdaptiveQuantizeH263FullFrame_G2(&quant, qV, highest, stats.data(), records.data(), count, 16, 16, &rc);
      for (uint32_t i = 0; i < count; ++i) {
        ASSERT_GE(records[i].quant, qV) << qV << " " << count << " " << i;
        ASSERT_LE(records[i].quant, highest) << qV << " " << count << " " << i;
        if (i) {
          ASSERT_LE(std::abs(records[i].quant - records[i - 1].quant), 2) << i;
        }
      }
      EXPECT_EQ(quant, records[0].quant);
    }
  }
}

TEST_F(CoderTest, AdaptiveQuantiserUniformCase) {
  struct Case {
    const char* name;
    uint32_t mean;  // of every macroblock but the 20 mid-range ones
    bool uniform;
  } cases[] = {{"dark picture", 20, true}, {"bright picture", 230, true}, {"mid picture", 120, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MacroBlockStats> stats(396);
    std::vector<MacroBlockRecord> records(396);
    for (uint32_t i = 0; i < stats.size(); ++i) stats[i].lumaMean = i < 20 ? 100 : c.mean;
    stats[50].lumaMean = c.mean < 70 ? 0 : 255;
    RateControlState rc{};
    uint8_t quant = 8;
    AdaptiveQuantizeH263FullFrame_G2(&quant, 8, 16, stats.data(), records.data(), 396, 16, 16, &rc);
    bool allEqual = true;
    for (const MacroBlockRecord& r : records) allEqual = allEqual && r.quant == 8;
    EXPECT_EQ(allEqual, c.uniform);
    EXPECT_EQ(rc.avgQuant, c.uniform ? 8.0 : 0.0);
  }
}

// ---------------------------------------------------------------------------
// B macroblocks.

struct BFixture {
  MacroBlockRecord record{}, anchor{};
  MotionVector fwd[4] = {}, bwd[4] = {};
  MotionVector left[4] = {};
  MotionVector mvRow[6] = {};
  SixBlock16 levels{};
  uint16_t dc[6] = {1024, 1024, 1024, 1024, 1024, 1024};
  int32_t dcOffsets[6] = {};
  uint8_t acQuant[2] = {};
  int64_t squares = 0;
  int32_t count = 0, motionBits = 0, textureBits = 0;
  int32_t running = 5, scalerY = 8, scalerC = 8;

  std::string Write(uint32_t* bits = nullptr) {
    std::vector<uint8_t> out(64);
    BitStream w;
    BitStream_InitWriter(&w, out.data(), uint32_t(out.size()));
    WriteBitstream_MacroBlock_G2(0, 0, &running, &w, &scalerY, &scalerC, left, kVopB, 2, 3, 1, 1, &record, &anchor,
                                 fwd, bwd, mvRow, &levels, dc, dcOffsets, dcOffsets, dcOffsets, acQuant + 1, &squares,
                                 &count, &motionBits, &textureBits, 0);
    BitStream_Flush(&w);
    if (bits) *bits = w.bitPos;
    return BitString(out.data(), 0, w.bitPos);
  }
};

TEST_F(CoderTest, BMacroblockSyntax) {
  MiniEncoder enc(16, 16, FixedQuantPrefs(4));  // builds the code tables
  ASSERT_TRUE(enc.ok());
  struct Case {
    const char* name;
    MacroBlockMode anchor, mode;
    MotionVector fwd, bwd;
    uint8_t quant;
    std::string bits;  // up to the coefficients
  } cases[] = {
      {"over a not coded anchor macroblock", 0, 0, {0, 0}, {0, 0}, 5, ""},
      {"direct, nothing coded, zero delta", kMbCoded, kMbDirect, {0, 0}, {0, 0}, 5, "1"},
      // modb 01, mb_type 1 (direct), the delta (1, 0) with f_code 1
      {"direct, nothing coded, delta", kMbCoded, kMbDirect, {1, 0}, {0, 0}, 5, "01" "1" "010" "1"},
      {"direct, nothing coded, negative delta", kMbCoded | kMbFourVectors, kMbDirect | kMbFourVectors, {0, -3},
       {0, 0}, 5, "01" "1" "1" "00011"},
      // forward (0001), vector (2, -1) against (0, 0) with f_code 2: magnitude 1, residual 1 / 0
      {"forward", kMbCoded, kMbForward, {2, -1}, {0, 0}, 5, "01" "0001" "0101" "0110"},
      {"backward with f_code 3", kMbCoded, kMbBackward, {0, 0}, {-4, 0}, 5, "01" "001" "01111" "1"},
      {"interpolated", kMbCoded, kMbBidirectional, {1, 0}, {0, 1}, 5, "01" "01" "0100" "1" "1" "01000"},
      // With a coded block: modb 00, cbpb (Y0 first), dbquant 0 or the 2-bit +-2.
      {"forward with Y0 coded, same quantiser", kMbCoded, kMbForward | 1, {0, 0}, {0, 0}, 5,
       "00" "0001" "100000" "0" "1" "1"},
      {"forward with Cr coded, quantiser +2", kMbCoded, kMbForward | 0x20, {0, 0}, {0, 0}, 7,
       "00" "0001" "000001" "11" "1" "1"},
      {"backward with Cb coded, quantiser -2", kMbCoded, kMbBackward | 0x10, {0, 0}, {0, 0}, 3,
       "00" "001" "000010" "10" "1" "1"},
      {"direct with Y3 coded: no dbquant", kMbCoded, kMbDirect | 8, {0, 0}, {0, 0}, 5, "00" "1" "000100" "1" "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BFixture f;
    f.anchor.mode = c.anchor;
    f.record.mode = c.mode;
    f.record.quant = c.quant;
    for (int i = 0; i < 4; ++i) f.fwd[i] = c.fwd, f.bwd[i] = c.bwd;
    for (Block16& b : f.levels.b) b.v[0] = 1;  // a coefficient for every coded block
    const std::string bits = f.Write();
    EXPECT_EQ(bits.substr(0, c.bits.size()), c.bits);
    EXPECT_EQ(f.motionBits + f.textureBits + int32_t(c.bits.size()) >= int32_t(bits.size()), true);
    if (c.mode & kMbBlockMask) {
      EXPECT_GT(f.textureBits, 0);
    } else {
      EXPECT_EQ(bits.size(), c.bits.size());
      EXPECT_EQ(f.textureBits, 0);
    }
    if (c.mode & kMbBlockMask) {
      EXPECT_EQ(f.running, c.quant == 5 || (c.mode & kMbDirect) ? 5 : c.quant);
    }
    // The predictors become the vectors written.
    const bool forward = (c.mode & kMbForward) != 0, backward = (c.mode & kMbBackward) != 0;
    EXPECT_EQ(f.left[0].x, forward ? c.fwd.x : 0);
    EXPECT_EQ(f.left[1].y, backward ? c.bwd.y : 0);
  }
}

// ---------------------------------------------------------------------------

// Every vector the f_code can hold is decoded back from any predictor in
// range, whatever the difference; the bits are those the search prices.
TEST_F(CoderTest, EncodeMotionWrapsAtEveryFCode) {
  MiniEncoder enc(16, 16, FixedQuantPrefs(4));
  ASSERT_TRUE(enc.ok());
  ZunikParams* dec = NewZunikParamsPtr(kModeMpeg4Decoder, 1, 16, 16, 16, 16);  // the decoder's motion table
  ASSERT_NE(dec, nullptr);
  for (int32_t f = 1; f <= 7; ++f) {
    const int32_t F = 1 << (f - 1), lo = -32 * F, hi = 32 * F - 1;
    const int32_t values[] = {lo, lo + 1, -F - 1, -1, 0, 1, F, F + 1, hi - 1, hi};
    for (int32_t p : values) {
      for (int32_t v : values) {
        std::vector<uint8_t> out(16);
        BitStream w;
        BitStream_InitWriter(&w, out.data(), uint32_t(out.size()));
        int64_t squares = 0;
        EncodeMotion_G2(&w, f, v - p, &squares);
        const uint32_t bits = w.bitPos;
        BitStream_WriteBits(&w, 0xFFFF, 16);
        BitStream_Flush(&w);
        BitStream r;
        BitStream_InitReader(&r, out.data(), uint32_t(out.size()));
        ASSERT_EQ(DecodeMotion_G2(&r, f, p), v) << "f_code " << f << " predictor " << p << " vector " << v;
        ASSERT_EQ(r.bitPos, bits);
        int32_t d = v - p;
        if (d < lo) d += 64 * F;
        if (d > hi) d -= 64 * F;
        EXPECT_EQ(squares, int64_t(d) * d);
        EXPECT_EQ(bits, mv_penalty_table[f][d + 2048]) << f << " " << d;
      }
    }
  }
  DisposeZunikParamsPtr(dec);
}

// ---------------------------------------------------------------------------

// The size estimate of each macroblock equals what the writer writes for it:
// random modes, vectors and pictures, both quantiser kinds, with and without
// AC prediction.
TEST_F(CoderTest, SizeofMatchesTheWriter) {
  struct Case {
    const char* name;
    OptionFlags add, clear;
    int32_t matrixType;
  } cases[] = {{"H.263, AC prediction", 0, 0, kMatrixH263},
               {"H.263 without AC prediction", 0, kOptionAcPrediction, kMatrixH263},
               {"MPEG, AC prediction", 0, 0, kMatrixDefault},
               {"MPEG quarter-pel without AC prediction", kOptionQuarterPel, kOptionAcPrediction, kMatrixDefault}};
  quortest::Rng rng(11);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const int w = 80, h = 64;
    Prefs p = FixedQuantPrefs(3 + int32_t(rng.Next() % 20), cs.add, cs.clear);
    p.matrixType = cs.matrixType;
    MiniEncoder enc(w, h, p);
    ASSERT_TRUE(enc.ok());
    ZunikParams* c = enc.ctx();
    Vop* v = c->vop;
    RateControlState* rc = &c->rateControl;
    // A random reference and a picture near it.
    Picture ref = Flat(w, h, 0, 0), pic = ref;
    for (auto* pl : {&ref.y, &ref.u, &ref.v})
      for (uint8_t& s : *pl) s = uint8_t(rng.Next());
    pic.y = ref.y, pic.u = ref.u, pic.v = ref.v;
    for (auto* pl : {&pic.y, &pic.u, &pic.v})
      for (uint8_t& s : *pl) s = uint8_t(std::clamp<int>(s + int(rng.Next() % 21) - 10, 0, 255));
    ASSERT_EQ(enc.Code(ref, 0, kVopI), kCoreOK);
    FrameNode* node = enc.Load(pic, 1, kVopP);
    for (int i = 0; i < 3; ++i) {
      v->source[i] = node->picture[i];
      std::swap(v->current[i], v->refOld[i]);
    }
    v->vopType = kVopP;
    v->rounding = 1;
    v->fcodeForward = 2;
    c->quarterSample = (rc->rcFlags & kOptionQuarterPel) ? 1 : 0;
    auto* records = View<MacroBlockRecord>(rc->mbModes);
    auto* fwd = View<MotionVector>(rc->forwardVectors);
    const MacroBlockMode kinds[] = {kMbCoded | kMbBlockMask, kMbCoded | kMbFourVectors | kMbBlockMask,
                                    kMbIntra | kMbCoded | kMbBlockMask};
    for (uint32_t k = 0; k < v->mbCount; ++k) {
      records[k].mode = kinds[rng.Next() % 3];
      records[k].quant = v->quant;
      for (int b = 0; b < 4; ++b) {
        const bool zero = (records[k].mode & kMbIntra) || rng.Next() % 4 == 0;
        const MotionVector mv{int16_t(zero ? 0 : rng.Range(-40, 40)), int16_t(zero ? 0 : rng.Range(-40, 40))};
        fwd[4 * k + b] = (records[k].mode & kMbFourVectors) || b == 0 ? mv : fwd[4 * k];
      }
    }
    const QuantKernels kernels = QuantKernelsFor(rc->rcFlags, c->intraMatrixTable, c->interMatrixTable);
    const McTableGroup group = LoadMcTableGroup(gHooks, 2 * c->quarterSample + v->rounding);
    std::memset(v->mvRow, 0, sizeof(MotionVector) * 2 * (v->mbCols + 2));
    std::memset(v->acQuantRow, 0, v->mbCols);
    int32_t sum = 0;
    for (uint32_t k = 0; k < v->mbCount; ++k) {
      const uint32_t col = k % v->mbCols, row = k / v->mbCols;
      sum += Sizeof_MacroBlock_G2(v, int32_t(k), int32_t(16 + 16 * col), int32_t(16 + 16 * row),
                                  v->dcRow + ptrdiff_t(row) * v->dcStride + 6 * col, v->acQuantRow + col, &group,
                                  kernels.quantIntra, kernels.quantInter, kernels.dequantIntra, kernels.dequantInter);
    }
    std::vector<uint8_t> out(65536);
    BitStream wr;
    BitStream_InitWriter(&wr, out.data(), uint32_t(out.size()));
    EXPECT_EQ(WriteBitstreamFullFrame_G2(&wr, v, rc, 0), sum);
  }
}

// ---------------------------------------------------------------------------

TEST_F(CoderTest, WholeFrameTransformSlot) {
  // The portable kernel of the slot, and fdctdaan in slot 49.
  const quortest::ScopedHookTable portable(nullptr);
  EXPECT_EQ(gHooks[kHook_DCTFullFrame_G2].fn, reinterpret_cast<HookProc>(&DCTFullFrame_G2));
  MacroBlockRecord records[3] = {};
  records[0].mode = kMbCoded | kMbIntra;
  records[2].mode = kMbCoded;
  SixBlock16 blocks[3], expect[3];
  quortest::Rng rng(3);
  for (SixBlock16& m : blocks)
    for (Block16& b : m.b)
      for (int16_t& x : b.v) x = int16_t(rng.Range(-255, 255));
  std::memcpy(expect, blocks, sizeof blocks);
  for (int k : {0, 2})
    for (Block16& b : expect[k].b) fdctdaan(&b);
  Hook<DCTFullFrameFn>(kHook_DCTFullFrame_G2)(3, records, blocks);
  EXPECT_EQ(std::memcmp(blocks, expect, sizeof blocks), 0);
}

// Through the encode driver: a VOP fits a buffer of exactly its size; one
// byte less fails, writes nothing at or past the capacity, and is undone, so
// that the stream coded on goes on exactly as if it had fitted.
TEST_F(CoderTest, OutputCapacityThroughTheDriver) {
  const std::vector<Picture> pics = LavfiFrames("testsrc2", 64, 48, 7);
  if (pics.size() != 7) GTEST_SKIP() << "ffmpeg not available";
  const Prefs prefs = FixedQuantPrefs(4, kOptionBVops);
  const std::string pattern = "IBPBBPP";
  DriverEncoder whole(64, 48, prefs, pattern);
  ASSERT_TRUE(whole.ok());
  std::vector<size_t> produced;  // bytes of each call
  for (const Picture& p : pics) {
    const size_t before = whole.stream.size();
    ASSERT_EQ(whole.Feed(&p), kCoreOK);
    produced.push_back(whole.stream.size() - before);
  }
  whole.Drain();
  for (size_t call = 0; call < pics.size(); ++call) {
    if (produced[call] == 0) continue;
    for (int slack : {0, -1}) {
      SCOPED_TRACE("call " + std::to_string(call) + (slack ? ", one byte short" : ", exact"));
      DriverEncoder enc(64, 48, prefs, pattern);
      ASSERT_TRUE(enc.ok());
      for (size_t i = 0; i < call; ++i) ASSERT_EQ(enc.Feed(&pics[i]), kCoreOK);
      const size_t capacity = produced[call] + size_t(slack);
      const CoreStatus status = enc.Feed(&pics[call], capacity);
      EXPECT_TRUE(enc.GuardIntact());
      EXPECT_EQ(status, slack ? kCoreCodingError : kCoreOK);
      EXPECT_EQ(enc.ctx()->dataUsed, slack ? 0u : capacity);
      for (size_t i = call + 1; i < pics.size(); ++i) ASSERT_EQ(enc.Feed(&pics[i]), kCoreOK);
      enc.Drain();
      EXPECT_EQ(enc.stream, whole.stream);
    }
  }
}

}  // namespace
