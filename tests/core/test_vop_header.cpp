// The VOP record and the VOP header readers and writers, against the peer's
// own reading of its streams where it has one.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "core/vol_reader.h"
#include "core/vop.h"
#include "syntax_test_util.h"

namespace {
using syntaxtest::Reader;
using syntaxtest::Written;

class VopHeaderTest : public syntaxtest::LibraryTest {};

// Vop_Dispose also releases the planes and tables that belong to the record, which a plain delete
// would leave behind.
struct VopDeleter {
  void operator()(Vop* v) const { Vop_Dispose(v); }
};
using VopPtr = std::unique_ptr<Vop, VopDeleter>;

// The first size is a multiple of 16 and stays as it is; the second grows from 180x140 to 192x144,
// 12 by 9 macroblocks. The second case also asks for picture nodes, which adds a third plane set
// and the source pictures.
TEST_F(VopHeaderTest, NewSetsGeometryAndPredictionTables) {
  struct Case {
    uint32_t width, height;
    int32_t ownRecon, withNodes, extraNodes;
    uint32_t alignedW, alignedH, mbCols, mbRows;
  };
  const Case cases[] = {{176, 144, 1, 0, 0, 176, 144, 11, 9}, {180, 140, 1, 1, 2, 192, 144, 12, 9}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    VopPtr v(Vop_New(k.width, k.height, k.ownRecon, k.withNodes, k.extraNodes));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->alignedWidth, k.alignedW);
    EXPECT_EQ(v->alignedHeight, k.alignedH);
    EXPECT_EQ(v->mbCols, k.mbCols);
    EXPECT_EQ(v->mbRows, k.mbRows);
    EXPECT_EQ(v->mbCount, k.mbCols * k.mbRows);
    // 16 samples of border on each side make 32 in each direction.
    EXPECT_EQ(v->paddedWidth, k.alignedW + 32);
    EXPECT_EQ(v->paddedHeight, k.alignedH + 32);
    // A row of DC predictors has six entries per macroblock, four luma and two chroma, and six
    // more as a border on the left. 11 columns give 72 entries.
    const int32_t S = int32_t(6 * k.mbCols + 6);
    EXPECT_EQ(v->dcStride, S);
    // dcRow points at the first macroblock, behind one border row and one border column, so the
    // allocation starts S + 6 entries earlier. The border must hold 1024 as well, because edge
    // blocks predict from it like from any neighbour.
    const uint16_t* grid = v->dcRow - S - 6;
    for (int32_t i = 0; i < int32_t(k.mbRows + 1) * S; ++i) ASSERT_EQ(grid[i], 1024) << i;
    EXPECT_EQ(v->current[0], v->reconPlanes[0]);
    EXPECT_EQ(v->refOld[0], v->refPlanes[0]);
    // Every plane set starts as black luma (zeros) and grey chroma (127).
    auto expectFreshSet = [&](Plane* const set[3]) {
      for (int i = 0; i < 3; ++i) {
        const Plane* p = set[i];
        ASSERT_TRUE(p);
        const uint32_t w = i ? v->paddedWidth / 2 : v->paddedWidth;
        const uint32_t h = i ? v->paddedHeight / 2 : v->paddedHeight;
        ASSERT_EQ(p->width, w);
        ASSERT_EQ(p->height, h);
        const uint32_t border = i ? 8 : 16;
        // origin is the first sample inside the border. With a padded luma width of 208 it lies 16
        // * 208 + 16 = 3344 samples into the plane.
        EXPECT_EQ(p->origin, p->pixels + border * w + border);
        const uint8_t fill = i ? 127 : 0;
        for (uint32_t n = 0; n < w * h; ++n) ASSERT_EQ(p->pixels[n], fill) << i << " " << n;
      }
    };
    expectFreshSet(v->reconPlanes);
    expectFreshSet(v->refPlanes);
    if (k.withNodes) {
      expectFreshSet(v->extraPlanes);
      for (int32_t n = 0; n < v->nodeCount; ++n) expectFreshSet(v->nodes[n].picture);
    }
    EXPECT_EQ(v->vopType, kVopI);
    EXPECT_EQ(v->quant, 1);
    EXPECT_EQ(v->fcodeForward, 1);
    // The entry left of the first macroblock must be readable, since prediction at the left edge
    // looks there.
    EXPECT_EQ(v->acQuantRow[-1], 0);
    if (k.withNodes) {
      EXPECT_EQ(v->nodeCount, k.extraNodes + 2);
      // The encoder-side pointers are aliases too: source starts on the first node and refNew on
      // the extra planes. Without nodes refNew stays null.
      EXPECT_EQ(v->source[0], v->nodes[0].picture[0]);
      EXPECT_EQ(v->refNew[0], v->extraPlanes[0]);
    } else {
      EXPECT_EQ(v->refNew[0], nullptr);
    }
    // DC offsets count from the first of a macroblock's six entries. Block 0 finds its left
    // neighbour at 1 - 6 = -5, which is block 1 of the macroblock before; its upper neighbour at 2
    // - S, block 2 of the row above; and its corner at 3 - 6 - S. Block 3 finds all three inside
    // its own macroblock.
    const int32_t left[6] = {-5, 0, -3, 2, -2, -1}, top[6] = {2 - S, 3 - S, 0, 1, 4 - S, 5 - S},
                  topLeft[6] = {-S - 3, 2 - S, -5, 0, -S - 2, -S - 1}, acTop[6] = {2, 3, 0, 1, 4, 5},
                  acLeft[6] = {1, 0, 3, 2, 4, 5};
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(v->dcLeft[b], left[b]);
      EXPECT_EQ(v->dcTop[b], top[b]);
      EXPECT_EQ(v->dcTopLeft[b], topLeft[b]);
      // The AC store keeps one run per block position, 8 coefficients for each macroblock column.
      // Block 0 is predicted from block 2 above it, so it starts at run 2.
      EXPECT_EQ(v->acTopFor[b], v->acTopStore + 8 * k.mbCols * acTop[b]);
      EXPECT_EQ(v->acLeftFor[b], v->acLeftStore[acLeft[b]]);
    }
    // Reset puts the packet start one past the last macroblock, a position that no macroblock of
    // the picture has.
    Vop_Reset(v.get());
    EXPECT_EQ(v->packetStartMb, k.mbCols * k.mbRows);
  }
}

// Each round lets a later allocation fail and expects the count of live allocations to return to
// its starting value. The loop ends with the first n that lies beyond the last allocation, because
// then Vop_New succeeds.
TEST_F(VopHeaderTest, NewFreesEverythingWhenAnAllocationFails) {
  const long before = Core_LiveAllocations();
  for (long n = 1;; ++n) {
    Core_FailAllocationAfter(n);
    Vop* v = Vop_New(180, 140, 1, 1, 2);
    // The failure hook is cleared before anything else runs, so that it cannot strike outside
    // Vop_New.
    Core_FailAllocationAfter(0);
    if (v) {
      Vop_Dispose(v);
      // This guards against a hook that does nothing: Vop_New would then succeed at n = 1 and no
      // clean-up path would have been tried.
      EXPECT_GT(n, 10);
      break;
    }
    ASSERT_EQ(Core_LiveAllocations(), before) << "allocation " << n;
  }
  EXPECT_EQ(Core_LiveAllocations(), before);
}

TEST_F(VopHeaderTest, PadReplicatesEdgesAndStaysInsideThePlanes) {
  VopPtr v(Vop_New(32, 32, 1, 0, 0));
  ASSERT_TRUE(v);
  Plane** p = v->current;
  // The ramp makes neighbouring samples differ. At (25, 3) it writes 49, while the last visible
  // sample of that row, at (19, 3), holds 43, so equality after padding shows that samples outside
  // the visible area were overwritten.
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) p[0]->origin[y * p[0]->width + x] = uint8_t(x + 8 * y);
  Vop_Pad(p[0], p[1], p[2], 20, 18);  // a visible area smaller than the plane
  const Plane* Y = p[0];
  // The width is cast to int because the border is addressed with negative coordinates; with an
  // unsigned width the product would wrap.
  auto at = [Y](int x, int y) { return Y->origin[y * int(Y->width) + x]; };
  EXPECT_EQ(at(-16, -16), at(0, 0));
  EXPECT_EQ(at(25, 3), at(19, 3));
  EXPECT_EQ(at(4, 30), at(4, 17));
  EXPECT_EQ(at(40, 40), at(19, 17));
  // A size from a stream larger than the planes is limited to them.
  Vop_Pad(p[0], p[1], p[2], 5000, 5000);
  EXPECT_EQ(at(40, 40), at(31, 31));
}

// A start code other than the VOP's may come first, but only once, and the VOP code has to follow
// within a short distance: one byte after the 0xB2 code still works and two do not. Data too short
// for a start code gives the same status as a wrong one.
TEST_F(VopHeaderTest, StartCodeReaderSkipsOneWord) {
  struct Case {
    std::vector<uint8_t> bytes;
    CoreStatus status;
  };
  const Case cases[] = {
      {{0, 0, 1, 0xB6}, kCoreOK},
      {{0, 0, 1, 0xB2, 0x41, 0, 0, 1, 0xB6}, kCoreOK},
      {{0, 0, 1, 0xB2, 0x41, 0x42, 0, 0, 1, 0xB6}, kCoreNotSupported},
      {{0, 0, 1, 0xB3, 0, 0, 1, 0xB6}, kCoreOK},
      {{0, 0, 1, 0xB3, 0, 0, 1, 0xB5}, kCoreNotSupported},
      {{0, 0, 1}, kCoreNotSupported},
  };
  VopPtr v(Vop_New(16, 16, 1, 0, 0));
  for (const Case& k : cases) {
    BitStream bs = Reader(k.bytes);
    EXPECT_EQ(Vop_ReadSTARTCODE(v.get(), &bs), k.status) << k.bytes.size();
  }
}

// One record is read several times in a row, because each clock depends on what the VOP before it
// left in seconds, prevSeconds and anchorTime. The order of the reads is therefore part of the
// test.
TEST_F(VopHeaderTest, ClockOfAnchorsAndBVops) {
  VopPtr v(Vop_New(16, 16, 1, 0, 0));
  v->timeResolution = 25;
  v->seconds = 3;
  v->anchorTime = 100;
  auto read = [&](VopType type, int32_t modulo, uint32_t increment) {
    v->vopType = type;
    v->moduloTimeBase = modulo;
    const std::vector<uint8_t> bits = Written([&](BitStream* bs) { BitStream_WriteBits(bs, increment, 5); });
    BitStream bs = Reader(bits);
    Vop_ReadTIMEINCREMENT(v.get(), &bs, 5);
    EXPECT_EQ(bs.bitPos, 5u);
  };
  read(kVopI, 1, 10);
  // One second on top of 3 gives 4 * 25 + 10 = 110 ticks. The distance to the former anchor at 100
  // becomes trd, and the new time becomes the anchor.
  EXPECT_EQ(v->vopTime, 110);
  EXPECT_EQ(v->seconds, 4);
  EXPECT_EQ(v->prevSeconds, 3);
  EXPECT_EQ(v->trd, 10);
  EXPECT_EQ(v->anchorTime, 110);
  read(kVopB, 0, 5);
  // A B-VOP counts from prevSeconds, so its time is 3 * 25 + 5 = 80. That is 30 ticks before the
  // anchor at 110, while the anchors are only 10 apart, and so it is flagged as lying outside
  // them.
  EXPECT_EQ(v->vopTime, 80);
  EXPECT_EQ(v->trb, 30);
  EXPECT_EQ(v->bOutsideAnchors, 1);

  // A B-VOP before any distance between anchors is known takes its own.
  v->trd = 0;
  v->bOutsideAnchors = 0;
  read(kVopB, 1, 2);  // 102, 8 ticks before the anchor
  // (3 + 1) * 25 + 2 = 102 lies 8 ticks before the anchor. With trd at 0 that distance is used as
  // trd, which leaves 8 - 8 = 0 for trb.
  EXPECT_EQ(v->trd, 8);
  EXPECT_EQ(v->trb, 0);
  EXPECT_EQ(v->bOutsideAnchors, 0);
}

// Each 1 bit stands for one second and a 0 ends the run. Data made of ones alone must not keep the
// loop going: the count stops at 8 per byte and the missing end is reported through overrun, also
// for an empty buffer.
TEST_F(VopHeaderTest, TimeBaseRunStopsAtTheEndOfData) {
  VopPtr v(Vop_New(16, 16, 1, 0, 0));
  for (size_t size : {0, 1, 5, 64}) {
    std::vector<uint8_t> ones(size, 0xFF);
    BitStream bs = Reader(ones);
    Vop_ReadTIMEBASE(v.get(), &bs);
    EXPECT_EQ(v->moduloTimeBase, int32_t(8 * size));
    EXPECT_EQ(bs.overrun, 1);  // the terminating 0 is missing
  }
  const std::vector<uint8_t> two = {0xDF, 0xFF};  // 11 0 ...
  BitStream bs = Reader(two);
  Vop_ReadTIMEBASE(v.get(), &bs);
  EXPECT_EQ(v->moduloTimeBase, 2);
  EXPECT_EQ(bs.bitPos, 3u);
  EXPECT_EQ(bs.overrun, 0);
}

TEST_F(VopHeaderTest, WritersOfTypeAndClock) {
  VopPtr v(Vop_New(16, 16, 1, 0, 0));
  // A VOP that is not coded has no type of its own in the stream and is written as a P-VOP. A
  // value outside the known types writes nothing at all.
  const std::pair<VopType, std::vector<uint8_t>> types[] = {
      {kVopI, {0x00}}, {kVopP, {0x40}}, {kVopNotCoded, {0x40}}, {kVopB, {0x80}}, {kVopS, {0xC0}}, {7, {}}};
  for (const auto& [type, bytes] : types) {
    v->vopType = type;
    EXPECT_EQ(Written([&](BitStream* bs) { Vop_WriteCODINGTYPE(v.get(), bs); }), bytes) << type;
  }
  struct Clock {
    int32_t resolution, vopTime, prevSeconds;
    std::vector<uint8_t> bytes;  // time base then a 5-bit increment
  };
  // The time base holds the seconds passed since prevSeconds and the increment holds the rest: 110
  // ticks are 4 seconds and 10 ticks, so with prevSeconds at 3 a single 1 is written.
  const Clock clocks[] = {
      {25, 110, 3, {0x94}},  // 1 0 | 01010: 4 - 3 = one second
      {25, 60, 0, {0xCA}},   // 11 0 | 01010
      {25, 10, 3, {0x28}},   // 0 | 01010: a clock behind prevSeconds writes no seconds
      {0, 10, 0, {0x00}},    // no resolution: nothing to divide by
  };
  for (const Clock& c : clocks) {
    v->timeResolution = c.resolution;
    v->vopTime = c.vopTime;
    v->prevSeconds = c.prevSeconds;
    const std::vector<uint8_t> out = Written([&](BitStream* bs) {
      Vop_WriteTIMEBASE(v.get(), bs);
      Vop_WriteTIMEINCREMENT(v.get(), bs, 5);
    });
    EXPECT_EQ(out, c.bytes) << c.vopTime;
  }
}

// The sprite displacement code, for writing trajectories.
void WriteDisplacement(BitStream* bs, int32_t d) {
  const uint32_t magnitude = uint32_t(std::abs(d));
  // The length is the number of bits in the magnitude; 0 has length 0 and no further bits, and is
  // kept away from Log2.
  const uint32_t length = magnitude ? Log2(magnitude) + 1 : 0;
  BitStream_WriteBits(bs, kCodesSpriteTrajectory[length].code, kCodesSpriteTrajectory[length].length);
  // Positive values go out as they are, with the top bit set; negative ones have 2^length - 1
  // added, which leaves it clear. 3 becomes 11 in binary, and -2 becomes -2 + 3 = 1, written as
  // 01.
  if (length) BitStream_WriteBits(bs, d > 0 ? uint32_t(d) : uint32_t(d + int32_t((1u << length) - 1)), length);
}

struct HeaderFields {
  VopType type;
  uint8_t rounding, quant, fcodeForward, fcodeBackward;
  int32_t modulo, increment;
  std::vector<std::pair<int32_t, int32_t>> points;
  // Set for streams that have no marker bit between the two displacements of a point; the marker
  // after the second one is still written.
  bool omitDuMarker = false;
  uint8_t dcThreshold = 0;  // intra_dc_vlc_thr; 0 as the encoder writes it
};

// A VOP header written field by field as the encoder's header writer does.
std::vector<uint8_t> WriteHeader(Vop* v, const HeaderFields& h, int32_t interlaced) {
  return Written([&](BitStream* bs) {
    // The writers take their values from the record, so the fields are copied into it first. No
    // planes are touched, which is why a zeroed Vop is enough for the callers.
    v->vopType = h.type;
    v->rounding = h.rounding;
    v->quant = h.quant;
    v->timeResolution = 25;
    v->prevSeconds = 0;
    // With prevSeconds at 0 the writers turn this time back into the wanted pair: modulo 2 and
    // increment 24 give 74 ticks, written as 11 0 and then 24.
    v->vopTime = h.modulo * 25 + h.increment;
    Vop_WriteSTARTCODE(v, bs);
    Vop_WriteCODINGTYPE(v, bs);
    Vop_WriteTIMEBASE(v, bs);
    BitStream_WriteBits(bs, 1, 1);
    Vop_WriteTIMEINCREMENT(v, bs, 5);
    BitStream_WriteBits(bs, 1, 1);
    BitStream_WriteBits(bs, 1, 1);  // vop_coded
    if (h.type == kVopP || h.type == kVopS) Vop_WriteROUNDING(v, bs);
    if (h.dcThreshold) BitStream_WriteBits(bs, h.dcThreshold, 3);
    else Vop_WriteDCVLCTHR(v, bs);
    // For interlaced material these two bits stand between the DC threshold and the trajectory,
    // and the reader expects them only if the VOL said interlaced.
    if (interlaced) BitStream_WriteBits(bs, 2, 2);  // top_field_first 1, alternate scan 0
    for (const auto& [du, dv] : h.points) {
      WriteDisplacement(bs, du);
      if (!h.omitDuMarker) BitStream_WriteBits(bs, 1, 1);
      WriteDisplacement(bs, dv);
      BitStream_WriteBits(bs, 1, 1);
    }
    Vop_WriteQP(v, bs);
    if (h.type != kVopI) Vop_WriteFCODE(bs, h.fcodeForward);
    if (h.type == kVopB) Vop_WriteFCODE(bs, h.fcodeBackward);
    // The value marks the end of the header. If a test reads it back intact, the header reader
    // consumed exactly the bits that were written.
    BitStream_WriteBits(bs, 0x5A, 8);  // the VOP data that follows
  });
}

// Reads a header the way the decode driver does; the status of
// Vop_ReadHEADER, or kCoreNotSupported without a start code.
CoreStatus ReadHeader(ZunikParams* c, BitStream* bs) {
  Vop* v = c->vop;
  // The order follows the bitstream, and each step needs the one before it: the type decides how
  // the clock is read, and the increment's width comes from the VOL. The two skipped bits are
  // markers; the coded flag behind them is left to Vop_ReadHEADER.
  Vop_Reset(v);
  if (Vop_ReadSTARTCODE(v, bs) != kCoreOK) return kCoreNotSupported;
  Vop_ReadCODINGTYPE(v, bs);
  Vop_ReadTIMEBASE(v, bs);
  BitStream_SkipBits(bs, 1);
  Vop_ReadTIMEINCREMENT(v, bs, c->timeIncrementBits);
  BitStream_SkipBits(bs, 1);
  return Vop_ReadHEADER(v, bs, c->spriteEnable);
}

// The table varies type, f_codes, rounding, thresholds and trajectories, and each header is read
// both as progressive and as interlaced. What a real stream takes from its VOL is set on the
// context by hand.
TEST_F(VopHeaderTest, HeadersRoundTrip) {
  const HeaderFields headers[] = {
      {kVopI, 0, 4, 1, 1, 0, 0, {}},
      {kVopP, 1, 31, 3, 1, 1, 7, {}, false, 3},
      {kVopB, 0, 12, 2, 5, 1, 4, {}, false, 1},
      {kVopS, 1, 9, 1, 1, 2, 24, {{3, -2}}, false, 7},
      {kVopS, 0, 9, 2, 1, 2, 1, {{-100, 7}, {12, -1}, {0, 300}}},
  };
  for (int32_t interlaced = 0; interlaced < 2; ++interlaced) {
    for (const HeaderFields& h : headers) {
      SCOPED_TRACE(testing::Message() << "type " << h.type << " interlaced " << interlaced);
      auto c = syntaxtest::NewDecoder(64, 48);
      ASSERT_TRUE(c);
      c->timeIncrementBits = 5;
      c->interlaced = interlaced;
      c->spriteEnable = 2;
      c->spriteWarpingPoints = int32_t(h.points.size());
      c->vop->timeResolution = 25;
      Vop writer{};
      const std::vector<uint8_t> bytes = WriteHeader(&writer, h, interlaced);
      BitStream bs = Reader(bytes);
      ASSERT_EQ(ReadHeader(c.get(), &bs), kCoreOK);
      const Vop* v = c->vop;
      EXPECT_EQ(v->vopType, h.type);
      EXPECT_EQ(v->quant, h.quant);
      // I- and B-VOPs carry no rounding bit, so the value must be 0 for them.
      EXPECT_EQ(v->rounding, (h.type == kVopP || h.type == kVopS) ? h.rounding : 0);
      EXPECT_EQ(v->intraDcVlcThr, h.dcThreshold);
      if (h.type != kVopI) {
        EXPECT_EQ(v->fcodeForward, h.fcodeForward);
      }
      if (h.type == kVopB) {
        EXPECT_EQ(v->fcodeBackward, h.fcodeBackward);
      }
      EXPECT_EQ(v->moduloTimeBase, h.modulo);
      // The writer puts out the bits 10 for interlaced headers, top field first and no alternate
      // scan. Progressive headers have neither bit, and the field stays 0.
      EXPECT_EQ(v->topFieldFirst, interlaced);
      EXPECT_EQ(v->vopTime, h.modulo * 25 + h.increment);
      EXPECT_EQ(BitStream_ReadBits(&bs, 8), 0x5Au) << "the reader ends where the VOP data begins";
    }
  }
}

// These headers can be parsed, or nearly so, but hold values a decoder cannot work with: a
// quantiser or f_code of 0, or four warping points. They must be refused at the header, before any
// macroblock is decoded.
TEST_F(VopHeaderTest, UnusableHeadersAreReported) {
  auto c = syntaxtest::NewDecoder(64, 48);
  ASSERT_TRUE(c);
  c->timeIncrementBits = 5;
  c->spriteEnable = 2;
  Vop writer{};
  struct Case {
    const char* what;
    HeaderFields header;
    int32_t warpingPoints;
    size_t cut;  // bytes dropped from the end
  };
  const Case cases[] = {
      {"vop_quant 0", {kVopP, 0, 0, 1, 1, 0, 3, {}}, 0, 0},
      {"forward f_code 0", {kVopP, 0, 5, 0, 1, 0, 3, {}}, 0, 0},
      {"backward f_code 0", {kVopB, 0, 5, 1, 0, 0, 3, {}}, 0, 0},
      {"four warping points", {kVopS, 0, 5, 1, 1, 0, 3, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}}, 4, 0},
      {"cut in the f_code", {kVopP, 0, 5, 1, 1, 0, 3, {}}, 0, 2},
  };
  for (const Case& k : cases) {
    // The count comes from the VOL and has to match the points written for the case, or the reader
    // would lose its place before the field under test.
    c->spriteWarpingPoints = k.warpingPoints;
    std::vector<uint8_t> bytes = WriteHeader(&writer, k.header, 0);
    bytes.resize(bytes.size() - k.cut);
    BitStream bs = Reader(bytes);
    EXPECT_EQ(ReadHeader(c.get(), &bs), kCoreBadArgument) << k.what;
  }
  // Not coded is not an error.
  const std::vector<uint8_t> notCoded = {0, 0, 1, 0xB6, 0x50, 0x80};  // P, time 0, vop_coded 0
  BitStream bs = Reader(notCoded);
  EXPECT_EQ(ReadHeader(c.get(), &bs), kCoreOK);
  // The coded flag turns the P from the type field into kVopNotCoded, and the read ends there with
  // success.
  EXPECT_EQ(c->vop->vopType, kVopNotCoded);
}

TEST_F(VopHeaderTest, CutHeadersAreReportedAndNeverOverRead) {
  const HeaderFields headers[] = {
      {kVopP, 1, 31, 3, 1, 1, 7, {}},
      {kVopB, 0, 12, 2, 5, 1, 4, {}},
      {kVopS, 0, 9, 2, 1, 2, 1, {{-100, 7}, {12, -1}, {0, 300}}},
  };
  for (const HeaderFields& h : headers) {
    auto c = syntaxtest::NewDecoder(64, 48);
    ASSERT_TRUE(c);
    c->timeIncrementBits = 5;
    c->spriteEnable = 2;
    c->spriteWarpingPoints = int32_t(h.points.size());
    c->vop->timeResolution = 25;
    Vop writer{};
    const std::vector<uint8_t> bytes = WriteHeader(&writer, h, 0);
    BitStream whole = Reader(bytes);
    ASSERT_EQ(ReadHeader(c.get(), &whole), kCoreOK);
    // Reading the whole header first gives its length in bits, from which the expectation for each
    // cut follows.
    const uint32_t headerBits = whole.bitPos;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      // A buffer of the prefix's own size, so that ASan sees any read past it.
      const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
      BitStream bs = Reader(prefix);
      const CoreStatus status = ReadHeader(c.get(), &bs);
      // The comparison works in both directions: a prefix that is too short must fail, and one
      // that holds the full header must succeed even if the VOP data is gone. The P header takes
      // 56 bits, so it passes from 7 bytes on.
      EXPECT_EQ(status == kCoreOK, 8 * cut >= headerBits) << h.type << " cut to " << cut;
    }
  }
}

// pointsInEffect can be lower than the number of points sent, since a warp that only moves the
// picture is reduced to one point. The first row of offset is for luma, the second for chroma.
struct WarpCase {
  const char* what;
  uint32_t width, height;
  int32_t accuracy;
  std::vector<std::pair<int32_t, int32_t>> points;
  int32_t pointsInEffect;
  int32_t offset[2][2], matrix[2][2], shift[2];
};

// The matrix entry for no scaling equals the number of steps per sample: 2 at accuracy 0 and 16 at
// accuracy 3. In the rigid case 5 half samples become 5 * 8 = 40 sixteenths for luma and 20 for
// chroma. Later points are sent relative to the first, so 0, 0 means they move along with it.
TEST_F(VopHeaderTest, SpriteTrajectoryGivesTheWarp) {
  const WarpCase cases[] = {
      {"one point", 64, 48, 0, {{3, -2}}, 1, {{3, -2}, {1, -1}}, {{2, 0}, {0, 2}}, {0, 0}},
      // Three points that move the picture as a whole: a translation again.
      // Displacements are in half samples, the offsets in sixteenths here.
      {"rigid", 64, 48, 3, {{5, 6}, {0, 0}, {0, 0}}, 1, {{40, 48}, {20, 24}}, {{16, 0}, {0, 16}}, {0, 0}},
  };
  for (const WarpCase& k : cases) {
    auto c = syntaxtest::NewDecoder(k.width, k.height);
    ASSERT_TRUE(c);
    c->spriteWarpingPoints = int32_t(k.points.size());
    c->spriteWarpingAccuracy = k.accuracy;
    const std::vector<uint8_t> bytes = Written([&](BitStream* bs) {
      for (const auto& [du, dv] : k.points) {
        WriteDisplacement(bs, du);
        BitStream_WriteBits(bs, 1, 1);
        WriteDisplacement(bs, dv);
        BitStream_WriteBits(bs, 1, 1);
      }
    });
    BitStream bs = Reader(bytes);
    ASSERT_EQ(Vop_ReadSpriteTrajectory(c->vop, &bs), kCoreOK) << k.what;
    EXPECT_EQ(c->warpPointsInEffect, k.pointsInEffect) << k.what;
    // The arrays are compared as a whole, so the ones in WarpCase must keep the same element type
    // and shape as those in the context.
    EXPECT_EQ(std::memcmp(c->warpOffset, k.offset, sizeof k.offset), 0) << k.what;
    EXPECT_EQ(std::memcmp(c->warpMatrix, k.matrix, sizeof k.matrix), 0) << k.what;
    EXPECT_EQ(std::memcmp(c->warpShift, k.shift, sizeof k.shift), 0) << k.what;
  }
}

// Version 500 build 413 selects a trajectory without the middle marker. The quantiser comes after
// the trajectory, so reading 9 and then 0x5A shows that no bit was lost or added.
TEST_F(VopHeaderTest, Build413TrajectoryHasNoMarkerAfterTheHorizontalDisplacement) {
  const HeaderFields h = {kVopS, 1, 9, 1, 1, 0, 5, {{3, -2}, {7, 1}}, true};
  auto c = syntaxtest::NewDecoder(64, 48);
  ASSERT_TRUE(c);
  c->timeIncrementBits = 5;
  c->spriteEnable = 2;
  c->spriteWarpingPoints = 2;
  c->divxVersion = 500;
  c->divxBuild = 413;
  Vop writer{};
  const std::vector<uint8_t> bytes = WriteHeader(&writer, h, 0);
  BitStream bs = Reader(bytes);
  ASSERT_EQ(ReadHeader(c.get(), &bs), kCoreOK);
  EXPECT_EQ(c->vop->quant, 9);
  const uint32_t end = bs.bitPos;
  EXPECT_EQ(BitStream_ReadBits(&bs, 8), 0x5Au);
  // Any other build reads the markers, and so the rest of the header elsewhere.
  c->divxBuild = 414;
  BitStream other = Reader(bytes);
  // The status is ignored because a header read out of step may fail or happen to pass; what
  // counts is that position or quantiser now differ.
  ReadHeader(c.get(), &other);
  EXPECT_TRUE(other.bitPos != end || c->vop->quant != 9);
}

TEST_F(VopHeaderTest, WarpThatCannotBeRepresentedIsRefused) {
  // Accuracy 0 on an 8192-wide picture needs shifts beyond the 16.16 form.
  auto c = syntaxtest::NewDecoder(64, 48);
  ASSERT_TRUE(c);
  // The size is changed on the context alone. The warp is computed from the coded size, so no
  // planes of this width are needed.
  c->codedWidth = 8192;
  c->codedHeight = 64;
  c->spriteWarpingPoints = 2;
  c->spriteWarpingAccuracy = 0;
  // 7 cannot result from a trajectory of two points, so finding it afterwards shows that the
  // refused warp was not stored in part.
  c->warpPointsInEffect = 7;
  const std::vector<uint8_t> bytes = Written([&](BitStream* bs) {
    // The four values are two points, (1, 1) and (50, 3). Their unequal displacements keep the
    // warp from being reduced to a translation.
    for (int32_t d : {1, 1, 50, 3}) {
      WriteDisplacement(bs, d);
      BitStream_WriteBits(bs, 1, 1);
    }
  });
  BitStream bs = Reader(bytes);
  EXPECT_EQ(Vop_ReadSpriteTrajectory(c->vop, &bs), kCoreBadArgument);
  EXPECT_EQ(c->warpPointsInEffect, 7) << "the warp is left as it was";
}

// Reads every VOP header of a stream as the decode driver does.
std::vector<Vop> ReadAllVops(ZunikParams* c, const std::vector<uint8_t>& bytes) {
  std::vector<Vop> vops;
  for (size_t at : syntaxtest::StartCodes(bytes, 0xB6)) {
    BitStream bs = Reader(bytes);
    // The first read starts at the beginning so that the VOL is taken in. Later reads start on the
    // VOP itself, where ReadBits_VOL stays put. One context is used throughout, because each clock
    // builds on the VOP before.
    bs.bitPos = vops.empty() ? 0 : uint32_t(8 * at);
    EXPECT_EQ(ReadBits_VOL(c, &bs), kCoreOK);
    EXPECT_EQ(ReadHeader(c, &bs), kCoreOK) << "VOP at " << at;
    // These are plain copies of the record, and their plane pointers still refer to the planes of
    // c. Use them for header values only and don't dispose of them.
    vops.push_back(*c->vop);
  }
  return vops;
}

TEST_F(VopHeaderTest, HeadersOfPeerStreamsMatchThePeer) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::vector<std::string> encodes = {
      "-c:v mpeg4 -bf 2 -qmin 2 -qmax 12",
      "-c:v mpeg4 -bf 1 -flags +qpel+ildct -mpeg_quant 1 -alternate_scan 1",
      "-c:v mpeg4 -bf 0 -r 30000/1001",
      "-c:v libxvid -bf 2",
      "-c:v libxvid -gmc 1 -bf 1",
  };
  const std::vector<std::string> paths =
      syntaxtest::FfmpegStreams("vophdr", encodes, 8, "testsrc=size=176x144:rate=25,rotate=0.02*n:c=black");
  const std::vector<std::vector<syntaxtest::PeerVop>> peers = syntaxtest::FfmpegVops(paths);
  for (size_t s = 0; s < encodes.size(); ++s) {
    SCOPED_TRACE(encodes[s]);
    ASSERT_FALSE(paths[s].empty());
    const std::vector<syntaxtest::PeerVop>& peer = peers[s];
    auto c = syntaxtest::NewDecoder(176, 144);
    ASSERT_TRUE(c);
    std::vector<Vop> ours = ReadAllVops(c.get(), quortest::ReadFile(paths[s]));
    // The peer reports nothing for the VOPs that are not coded (the
    // placeholders after packed B-VOPs).
    std::erase_if(ours, [](const Vop& v) { return v.vopType == kVopNotCoded; });
    ASSERT_GE(peer.size(), ours.size());
    ASSERT_GE(ours.size(), 6u);
    // The peer also reads the first VOP while probing the stream.
    const size_t skip = peer.size() - ours.size();
    for (size_t i = 0; i < ours.size(); ++i) {
      const syntaxtest::PeerVop& p = peer[skip + i];
      const Vop& v = ours[i];
      SCOPED_TRACE(i);
      EXPECT_EQ("?IPBS"[v.vopType], p.type);
      EXPECT_EQ(v.quant, p.qp);
      if (v.vopType != kVopI) {
        EXPECT_EQ(v.fcodeForward, p.fcodeForward);
      }
      if (v.vopType == kVopB) {
        EXPECT_EQ(v.fcodeBackward, p.fcodeBackward);
      }
      if (v.vopType == kVopP || v.vopType == kVopS) {
        EXPECT_EQ(v.rounding, p.rounding);
      }
      EXPECT_EQ(v.vopTime, p.time);
      // Scan order and field order are sent only for interlaced streams, so for others there is
      // nothing to compare.
      if (c->interlaced) {
        EXPECT_EQ(v.alternateVerticalScan, p.alternateScan);
        EXPECT_EQ(v.topFieldFirst, p.topFieldFirst);
      }
    }
  }
}

// The luma of GMC macroblocks without residual is the warped reference
// exactly, so the warp read from the header, applied by the GMC sample rule,
// must reproduce the peer's picture there. The picture size is not a
// multiple of 16, which tells whether the warp is taken over the coded or
// the aligned size.
TEST_F(VopHeaderTest, GmcWarpReproducesThePeersSkippedMacroblocks) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // 180x124 needs 12 by 8 macroblocks, 192x128 when aligned. The source turns a little with each
  // frame, which calls for more than a shift, and without B-VOPs the output order is also the
  // coding order.
  constexpr int W = 180, H = 124, kFrames = 6;
  const std::string path = syntaxtest::FfmpegStream(
      "gmc", "-c:v libxvid -gmc 1 -bf 0 -qscale:v 8", kFrames,
      "testsrc=size=240x160:rate=25,rotate=0.015*n:c=black,scale=180:124");
  ASSERT_FALSE(path.empty());
  const std::string yuv = quortest::WorkPath("gmc.yuv");
  std::string log;
  ASSERT_EQ(quortest::Run("ffmpeg -hide_banner -nostats -threads 1 -debug mb_type -i " + path +
                              " -f rawvideo -pix_fmt yuv420p -y " + yuv + " 2>&1",
                          &log),
            0);
  const std::vector<uint8_t> frames = quortest::ReadFile(yuv);
  const size_t frameSize = W * H * 3 / 2;
  ASSERT_EQ(frames.size(), frameSize * kFrames);

  // The macroblock types of the decoded pictures, the last kFrames tables
  // of the log ('g': GMC without residual).
  constexpr int mbCols = (W + 15) / 16, mbRows = (H + 15) / 16;
  std::vector<std::string> tables;
  for (size_t at = log.find("New frame, type:"); at != std::string::npos;
       at = log.find("New frame, type:", at + 1)) {
    std::string table;
    size_t line = log.find('\n', at) + 1;
    for (int row = 0; row < mbRows; ++row) {
      const size_t end = log.find('\n', line);
      const std::string text = log.substr(line, end - line);
      const size_t cells = text.find("] ") + 2;
      // Each macroblock takes three characters in a row of the log, the first of which is its
      // type. Rows that are too short are filled with '?', which is not compared later.
      for (int col = 0; col < mbCols; ++col) table += text.size() > cells + 3 * col ? text[cells + 3 * col] : '?';
      line = end + 1;
    }
    tables.push_back(table);
  }
  ASSERT_GE(tables.size(), size_t(kFrames));
  // Tables logged while the stream is probed come first, so only the last kFrames belong to the
  // pictures written out.
  tables.erase(tables.begin(), tables.end() - kFrames);

  auto c = syntaxtest::NewDecoder(W, H);
  ASSERT_TRUE(c);
  const std::vector<Vop> vops = ReadAllVops(c.get(), quortest::ReadFile(path));
  ASSERT_EQ(vops.size(), size_t(kFrames));
  ASSERT_EQ(c->spriteEnable, 2);
  int compared = 0, mismatched = 0;
  // After ReadAllVops the first context holds the warp of the last VOP only. A second one is
  // stepped through the stream together with the pictures.
  auto c2 = syntaxtest::NewDecoder(W, H);
  const std::vector<uint8_t> bytes = quortest::ReadFile(path);
  const std::vector<size_t> starts = syntaxtest::StartCodes(bytes, 0xB6);
  for (int f = 1; f < kFrames; ++f) {
    // The warp of VOP f, read again so that the context holds it.
    BitStream bs = Reader(bytes);
    ReadBits_VOL(c2.get(), &bs);
    bs.bitPos = uint32_t(8 * starts[size_t(f)]);
    ASSERT_EQ(ReadHeader(c2.get(), &bs), kCoreOK);
    // Only S-VOPs have a warp, and those reduced to a translation are left out, so the general
    // formula below is what gets tested.
    if (c2->vop->vopType != kVopS || c2->warpPointsInEffect == 1) continue;
    const uint8_t* ref = frames.data() + frameSize * size_t(f - 1);
    const uint8_t* cur = frames.data() + frameSize * size_t(f);
    // Positions have m steps per sample, so the two interpolations together scale by m * m =
    // 2^(2n). R is half of that, less the VOP's rounding. Accuracy 3 gives n = 4, m = 16, R = 128
    // or 127 and a final shift of 8.
    const int n = c2->spriteWarpingAccuracy + 1, m = 1 << n, R = (1 << (2 * n - 1)) - c2->vop->rounding;
    const int32_t ox = c2->warpOffset[0][0], oy = c2->warpOffset[0][1];
    const int32_t dxx = c2->warpMatrix[0][0], dxy = c2->warpMatrix[0][1], dyx = c2->warpMatrix[1][0],
                  dyy = c2->warpMatrix[1][1];
    for (int mby = 0; mby < mbRows; ++mby) {
      for (int mbx = 0; mbx < mbCols; ++mbx) {
        if (tables[size_t(f)][size_t(mby * mbCols + mbx)] != 'g') continue;
        // Macroblocks that reach over the picture edge are skipped, since the output file has no
        // samples for them. That drops column 11, from 176 to 191, and row 7, from 112 to 127.
        if (16 * mbx + 16 > W || 16 * mby + 16 > H) continue;
        bool interior = true, same = true;
        for (int j = 0; j < 16 && interior; ++j) {
          for (int i = 0; i < 16; ++i) {
            const int x = 16 * mbx + i, y = 16 * mby + j;
            // Offset and matrix are 16.16 fixed point, and the products can exceed 32 bits, hence
            // int64_t. The shift leaves a position in steps of 1/m sample.
            const int sx = int((int64_t(ox) + int64_t(x) * dxx + int64_t(y) * dxy) >> 16);
            const int sy = int((int64_t(oy) + int64_t(x) * dyx + int64_t(y) * dyy) >> 16);
            // The shift rounds down and the mask keeps the remainder positive, so the pair also
            // fits negative positions: with n = 4, -1 becomes sample -1 and fraction 15.
            const int ix = sx >> n, iy = sy >> n, rx = sx & (m - 1), ry = sy & (m - 1);
            // All four samples around the position must lie in the picture, because the file lacks
            // the padded border the decoder reads there. One miss drops the whole macroblock, and
            // the outer loop ends through its own condition.
            if (ix < 0 || iy < 0 || ix + 1 >= W || iy + 1 >= H) {
              interior = false;
              break;
            }
            auto P = [ref](int px, int py) { return int(ref[py * W + px]); };
            const int value = ((P(ix, iy) * (m - rx) + P(ix + 1, iy) * rx) * (m - ry) +
                               (P(ix, iy + 1) * (m - rx) + P(ix + 1, iy + 1) * rx) * ry + R) >>
                              (2 * n);
            if (value != cur[y * W + x]) same = false;
          }
        }
        if (!interior) continue;
        ++compared;
        if (!same) ++mismatched;
      }
    }
  }
  // Without a minimum, a log that could not be parsed would leave nothing to compare and the test
  // would pass on 0 mismatches.
  EXPECT_GT(compared, 5);
  EXPECT_EQ(mismatched, 0) << "of " << compared;
}

}  // namespace
