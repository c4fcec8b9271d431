// The older-format VOP decoder on hand-made VOPs, each tied to one rule of
// the format (nothing outside writes it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bit_writer.h"
#include "common/g1_writer.h"
#include "common/test_util.h"
#include "common/vop_harness.h"
#include "core/bitstream.h"
#include "core/context.h"
#include "core/macroblock.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/transform.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "decoder/vop_g1.h"

namespace {

using quortest::G1Writer;
using quortest::PlaneSet;
using quortest::VopHarness;

class G1Test : public quortest::LibraryTest {};

void FillRandom(const PlaneSet& planes, uint32_t seed) {
  quortest::Rng rng(seed);
  for (Plane* p : planes)
    for (uint32_t i = 0; i < p->width * p->height; ++i) p->pixels[i] = uint8_t(rng.Next());
}

uint8_t Sample(const Plane* p, int x, int y) { return p->origin[size_t(y) * p->width + size_t(x)]; }

// The format's half-sample fetch of an 8x8 block at half-sample position
// (x, y) of a plane's whole buffer: a diagonal half interpolates one row pair
// and repeats that row, any other position copies the full-sample block.
int Fetched(const Plane* p, int x, int y, int rounding, int i, int j) {
  auto at = [p](int xx, int yy) { return int(p->pixels[size_t(yy) * p->width + size_t(xx)]); };
  const int fx = x >> 1, fy = y >> 1;
  if ((x & 1) && (y & 1))
    return (at(fx + i, fy) + at(fx + i + 1, fy) + at(fx + i, fy + 1) + at(fx + i + 1, fy + 1) + 2 - rounding) >> 2;
  return at(fx + i, fy + j);
}

// Expects macroblock (mbx, mby) of out to be the prediction of vector (vx,
// vy) from ref, chroma by chroma vector (cvx, cvy).
void ExpectPredicted(const PlaneSet& out, const PlaneSet& ref, int mbx, int mby, int vx, int vy, int cvx, int cvy,
                     int rounding) {
  const int px = 2 * (16 + 16 * mbx) + vx, py = 2 * (16 + 16 * mby) + vy;
  for (int b = 0; b < 4; ++b)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Sample(out[0], 16 * mbx + 8 * (b & 1) + i, 16 * mby + 8 * (b >> 1) + j),
                  Fetched(ref[0], px + 16 * (b & 1), py + 16 * (b >> 1), rounding, i, j))
            << "block " << b << " at " << i << "," << j;
  for (int c = 1; c < 3; ++c)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Sample(out[c], 8 * mbx + i, 8 * mby + j),
                  Fetched(ref[c], 16 + 16 * mbx + cvx, 16 + 16 * mby + cvy, rounding, i, j))
            << "plane " << c << " at " << i << "," << j;
}

bool SamePlanes(const PlaneSet& a, const PlaneSet& b, uint32_t w, uint32_t h) {
  for (int c = 0; c < 3; ++c) {
    const uint32_t pw = c ? w / 2 : w, ph = c ? h / 2 : h;
    if (quortest::VisibleSamples(a[c], pw, ph) != quortest::VisibleSamples(b[c], pw, ph)) return false;
  }
  return true;
}

int16_t DcEntry(Vop* v, int mbx, int mby, int block) {
  return int16_t(v->dcRow[mby * v->dcStride + 6 * mbx + block]);
}

TEST_F(G1Test, NotCodedVopCopiesTheReference) {
  // vop_coded 0, and a chunk the driver found too short to read (vopType 0
  // before the call): both are the reference with the last VOP's quantiser.
  for (const bool tooShort : {false, true}) {
    VopHarness dec(kModeOlderFormat, 48, 32);
    ASSERT_TRUE(dec.ok());
    FillRandom(dec.newest(), 1);
    const PlaneSet ref = dec.newest();
    dec.ctx()->lastQuant = 11;
    dec.vop()->quant = 3;
    G1Writer w;
    w.NotCodedVop();
    BitStream bs;
    ASSERT_EQ(dec.DecodeG1(w.Bytes(), tooShort ? kVopNotCoded : kVopP, &bs), 0);
    EXPECT_EQ(bs.bitPos, tooShort ? 0u : 1u);
    EXPECT_EQ(dec.vop()->vopType, kVopNotCoded);
    EXPECT_EQ(dec.vop()->quant, 11);
    EXPECT_EQ(dec.ctx()->lastQuant, 11);
    EXPECT_TRUE(SamePlanes(dec.newest(), ref, 48, 32));
  }
}

TEST_F(G1Test, AllNotCodedPVopCopiesTheReference) {
  VopHarness dec(kModeOlderFormat, 48, 32);
  ASSERT_TRUE(dec.ok());
  FillRandom(dec.newest(), 2);
  const PlaneSet ref = dec.newest();
  for (int i = 0; i < 6 * 6; ++i) dec.vop()->dcRow[(i / 18) * dec.vop()->dcStride + i % 18] = 999;
  G1Writer w;
  w.Header(kVopP, 5, 1);
  for (int mb = 0; mb < 6; ++mb) w.NotCoded();
  ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopP), 0);
  // Full-sample copies of the co-located areas, whatever the rounding.
  EXPECT_TRUE(SamePlanes(dec.newest(), ref, 48, 32));
  for (int mb = 0; mb < 6; ++mb)
    for (int b = 0; b < 6; ++b) EXPECT_EQ(DcEntry(dec.vop(), mb % 3, mb / 3, b), 128) << mb << " " << b;
  EXPECT_EQ(dec.ctx()->lastQuant, 5);
}

TEST_F(G1Test, FirstMacroblockDcAndAcPrediction) {
  // The first macroblock of an I-VOP: Y0, Cb and Cr have only the border's
  // 128 around them (a tie, so from the left); Y1 predicts from Y0 on its
  // left, Y2 from Y0 above it, Y3 by the gradient. AC prediction follows the
  // directions but only from neighbours inside the macroblock.
  VopHarness dec(kModeOlderFormat, 16, 16);
  ASSERT_TRUE(dec.ok());
  ASSERT_EQ(DCScalerTable[8 * 4], 8);  // at qp 4 a DC level is its sample value
  const int qp = 4;
  G1Writer w;
  w.Header(kVopI, qp);
  w.Macroblock(kVopI, true, 0x1, 0, true);  // Y0 coded, AC prediction on
  const int d[6] = {10, -4, 6, 3, -20, 30};
  // Y0 (direction 2, alternate-vertical scan): level 3 at raster 8 (first
  // column), -1 at raster 1 (first row).
  w.Dc(0, d[0]);
  const int pos8 = EnZZAltVertTable[8], pos1 = EnZZAltVertTable[1];
  ASSERT_LT(pos8, pos1);
  w.Event(true, false, pos8 - 1, 3);
  w.Event(true, true, pos1 - pos8 - 1, -1);
  for (int b = 1; b < 6; ++b) w.Dc(b, d[b]);
  ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopI), 0);

  // DC levels: Y0 128 + 10; Y1 from Y0; Y2 from Y0 above; Y3: |Y2 - Y0| = 6 is
  // not below |Y0 - Y1| = 4, so from Y2 on the left; chroma 128 + d.
  const int expected[6] = {138, 134, 144, 147, 108, 158};
  for (int b = 0; b < 6; ++b) EXPECT_EQ(DcEntry(dec.vop(), 0, 0, b), expected[b]) << "block " << b;
  EXPECT_EQ(dec.vop()->acQuantRow[0], qp);

  // The first rows kept for the macroblock below: Y2 (from above, Y0) took
  // Y0's first row with the format's rounding, (-1 * 4 + 2) / 4 = 0; Y0
  // itself had no neighbour to predict from.
  EXPECT_EQ(dec.vop()->acTopRows[0][1], -1);
  EXPECT_EQ(dec.vop()->acTopRows[2][1], 0);
  // Y1 (from the left, Y0) took its first column, (3 * 4 + 2) / 4 = 3, Y3 (from Y2) nothing.
  auto block = [&](int b, std::initializer_list<std::pair<int, int>> levels) {
    Block16 c{}, r;
    c.v[0] = int16_t(expected[b]);
    for (const auto& [i, v] : levels) c.v[i] = int16_t(v);
    DeQuantizerIntra(&c, &r, qp, b);
    IDCT_Fast(&r);
    return r;
  };
  const Block16 want[4] = {block(0, {{8, 3}, {1, -1}}), block(1, {{8, 3}}), block(2, {}), block(3, {})};
  for (int b = 0; b < 4; ++b)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Sample(dec.newest()[0], 8 * (b & 1) + i, 8 * (b >> 1) + j),
                  std::clamp<int>(want[b].v[8 * j + i], 0, 255))
            << "block " << b << " at " << i << "," << j;
  EXPECT_EQ(Sample(dec.newest()[1], 3, 3), 108);
  EXPECT_EQ(Sample(dec.newest()[2], 5, 6), 158);
}

TEST_F(G1Test, IntraChromaUsesTheInterCodesFromPositionOne) {
  // An event whose intra and inter code words differ, coded with the inter
  // words in Cb of an intra macroblock, lands at scan position 1 + run.
  int run = -1, level = 0;
  for (const int r : {0, 4, 5})  // zigzag positions 1, 5, 6: raster 1, 2, 3 (the first row)
    for (int l = 1; l <= 3 && run < 0; ++l) {
      const VlcCode16 &a = coeff_vlc[0][1][r][l], &b = coeff_vlc[1][1][r][l];
      if (a.length && b.length && (a.code != b.code || a.length != b.length)) run = r, level = l;
    }
  ASSERT_GE(run, 0);
  VopHarness dec(kModeOlderFormat, 16, 16);
  ASSERT_TRUE(dec.ok());
  G1Writer w;
  w.Header(kVopI, 4);
  w.Macroblock(kVopI, true, 0x10);  // Cb coded
  for (int b = 0; b < 6; ++b) {
    w.Dc(b, 0);
    if (b == 4) w.Event(false, true, run, -level);
  }
  ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopI), 0);
  EXPECT_EQ(dec.vop()->acTopRows[4][DeZZTable[1 + run]], -level);
  EXPECT_EQ(DcEntry(dec.vop(), 0, 0, 4), 128);
}

TEST_F(G1Test, VectorsAndTheChromaRule) {
  // Luma interpolates only when both components are odd; the chroma vector
  // is v / 2 plus one when v is not a multiple of 4.
  struct Case {
    int vx, vy, cvx, cvy, rounding;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 0},   {1, 1, 1, 1, 1},     {1, 0, 1, 0, 0},   {0, 1, 0, 1, 1},  {2, 2, 2, 2, 0},
      {3, 3, 2, 2, 0},   {4, 4, 2, 2, 1},     {5, 5, 3, 3, 0},   {-1, -1, 1, 1, 0}, {-2, -2, 0, 0, 1},
      {-3, -3, 0, 0, 0}, {-4, -4, -2, -2, 0}, {-5, 3, -2, 2, 1}, {7, -6, 4, -2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("vector " + std::to_string(c.vx) + "," + std::to_string(c.vy) + " rounding " +
                 std::to_string(c.rounding));
    VopHarness dec(kModeOlderFormat, 16, 16);
    ASSERT_TRUE(dec.ok());
    FillRandom(dec.newest(), 3);
    const PlaneSet ref = dec.newest();
    G1Writer w;
    w.Header(kVopP, 6, c.rounding);
    w.Coded();
    w.Macroblock(kVopP, false, 0);
    w.Vector(c.vx, c.vy);  // the first macroblock predicts (0, 0)
    ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopP), 0);
    ExpectPredicted(dec.newest(), ref, 0, 0, c.vx, c.vy, c.cvx, c.cvy, c.rounding);
    EXPECT_EQ(DcEntry(dec.vop(), 0, 0, 0), 128);
  }
}

TEST_F(G1Test, VectorDifferencesWrap) {
  // Along the first row each vector is predicted from the left one: 30 + 3
  // = 33 wraps to -31, -32 - 1 = -33 to 31.
  VopHarness dec(kModeOlderFormat, 48, 16);
  ASSERT_TRUE(dec.ok());
  G1Writer w;
  w.Header(kVopP, 6);
  for (const auto& [dx, dy] : {std::pair{30, -32}, std::pair{3, -1}, std::pair{-1, 0}}) {
    w.Coded();
    w.Macroblock(kVopP, false, 0);
    w.Vector(dx, dy);
  }
  ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopP), 0);
  const MotionVector expected[3] = {{30, -32}, {-31, 31}, {-32, 31}};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(dec.vop()->mvRow[1 + j].x, expected[j].x) << j;
    EXPECT_EQ(dec.vop()->mvRow[1 + j].y, expected[j].y) << j;
  }
}

TEST_F(G1Test, ExtremeVectorsStayInsideTheReference) {
  // Every macroblock of a 3 x 2 VOP takes a vector at the ends of -32..31;
  // the fetches reach the outer samples of the reference's border and no
  // further (the sanitizer builds watch the reads).
  const int cols = 3, rows = 2;
  const MotionVector target[rows][cols] = {{{-32, -32}, {31, 31}, {31, -32}}, {{-32, 31}, {-31, -31}, {31, 31}}};
  auto median = [](int a, int b, int c) { return a + b + c - std::max({a, b, c}) - std::min({a, b, c}); };
  auto wrap = [](int v) { return v < -32 ? v + 64 : v > 31 ? v - 64 : v; };
  VopHarness dec(kModeOlderFormat, 16 * cols, 16 * rows);
  ASSERT_TRUE(dec.ok());
  FillRandom(dec.newest(), 4);
  const PlaneSet ref = dec.newest();
  G1Writer w;
  w.Header(kVopP, 6, 1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const MotionVector left = j ? target[i][j - 1] : MotionVector{0, 0};
      MotionVector pred = left;
      if (i > 0) {
        const MotionVector up = target[i - 1][j], right = j + 1 < cols ? target[i - 1][j + 1] : MotionVector{0, 0};
        pred = {int16_t(median(left.x, up.x, right.x)), int16_t(median(left.y, up.y, right.y))};
      }
      w.Coded();
      w.Macroblock(kVopP, false, 0);
      w.Vector(wrap(target[i][j].x - pred.x), wrap(target[i][j].y - pred.y));
    }
  ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopP), 0);
  auto chroma = [](int v) { return v / 2 + ((v & 3) != 0 ? 1 : 0); };
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      SCOPED_TRACE("macroblock " + std::to_string(j) + "," + std::to_string(i));
      const MotionVector v = target[i][j];
      ExpectPredicted(dec.newest(), ref, j, i, v.x, v.y, chroma(v.x), chroma(v.y), 1);
    }
}

TEST_F(G1Test, DquantClampsTheQuantiser) {
  // The running quantiser shows in the quantiser row (intra macroblocks).
  struct Case {
    int quant;
    std::vector<int> dquants, expected;
  };
  const Case cases[] = {
      {31, {2, -2, 1}, {31, 29, 30}},  // +2 at 31 keeps 31
      {2, {-2, -1, 2}, {1, 1, 3}},     // -2 at 2 gives 1 (from 0), -1 at 1 keeps 1
      {5, {0, -1, 0}, {5, 4, 4}},      // a change holds for the macroblocks after it
  };
  for (const Case& c : cases) {
    VopHarness dec(kModeOlderFormat, 48, 16);
    ASSERT_TRUE(dec.ok());
    G1Writer w;
    w.Header(kVopI, c.quant);
    for (int dq : c.dquants) {
      w.Macroblock(kVopI, true, 0, dq, true);
      for (int b = 0; b < 6; ++b) w.Dc(b, b);
    }
    ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopI), 0);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(dec.vop()->acQuantRow[j], c.expected[j]) << "quant " << c.quant << " mb " << j;
    EXPECT_EQ(dec.ctx()->lastQuant, c.quant);  // the VOP's quantiser
  }
}

TEST_F(G1Test, BitstreamErrorsEndTheVop) {
  // The second macroblock of three is damaged: the VOP ends there, and it
  // and the third keep what the frame held; lastQuant stays. Stuffing before
  // an mcbpc is skipped.
  struct Case {
    const char* name;
    void (*second)(G1Writer&);
    int decoded;  // macroblocks decoded
  };
  const Case cases[] = {
      {"invalid coefficient code",
       [](G1Writer& w) {
         w.Coded();
         w.Macroblock(kVopP, false, 0x1);
         w.Vector(0, 0);
         w.Bits(0, 13);
       },
       1},
      {"invalid cbpy",
       [](G1Writer& w) {
         w.Coded();
         w.Bits(1, 1);         // mcbpc 1: inter, no chroma
         w.Bits(0b000001, 6);  // no cbpy code begins 00000
       },
       1},
      {"invalid motion code",
       [](G1Writer& w) {
         w.Coded();
         w.Macroblock(kVopP, false, 0);
         w.Bits(0, 13);  // no motion code begins 0 00000000000
       },
       1},
      {"invalid mcbpc",
       [](G1Writer& w) {
         w.Coded();
         w.Bits(0, 9);
       },
       1},
      {"four vectors",
       [](G1Writer& w) {
         w.Coded();
         w.Bits(2, 3);  // mcbpc 010: four vectors, no chroma
       },
       1},
      {"stuffing",
       [](G1Writer& w) {
         w.Coded();
         w.Bits(1, 9);
         w.Bits(1, 9);
         w.Macroblock(kVopP, false, 0);
         w.Vector(0, 0);
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VopHarness dec(kModeOlderFormat, 48, 16);
    ASSERT_TRUE(dec.ok());
    FillRandom(dec.newest(), 5);
    const PlaneSet ref = dec.newest();
    for (Plane* p : dec.next()) std::memset(p->pixels, 77, size_t(p->width) * p->height);
    dec.ctx()->lastQuant = 9;
    G1Writer w;
    w.Header(kVopP, 6);
    w.NotCoded();
    c.second(w);
    w.NotCoded();
    ASSERT_EQ(dec.DecodeG1(w.Bytes(), kVopP), 0);
    EXPECT_EQ(dec.ctx()->lastQuant, c.decoded == 3 ? 6 : 9);
    for (int mb = 0; mb < 3; ++mb) {
      const bool decoded = mb < c.decoded;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const uint8_t got = Sample(dec.newest()[0], 16 * mb + x, y);
          if (decoded)
            ASSERT_EQ(got, Sample(ref[0], 16 * mb + x, y)) << "mb " << mb;
          else
            ASSERT_EQ(got, 77) << "mb " << mb;
        }
    }
  }
}

}  // namespace
