// The configuration-header walk: offsets, VOL fields, user data and the
// compatibility settings derived from it, against the peer's reading of its
// own and libxvid's headers, and on cut and hostile data.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "core/header_writer.h"
#include "core/macroblock.h"
#include "core/vol_reader.h"
#include "core/vop.h"
#include "syntax_test_util.h"

namespace {
using syntaxtest::Reader;
using syntaxtest::Written;

// Each test starts from a fresh 64x48 decoder, but a context keeps its state over several reads.
// Table tests that replace ctx_ for every case keep values such as the recognised encoder out of
// the next one; tests that share it rely on the reader to reset whatever belongs to a single
// header.
class VolReaderTest : public syntaxtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ctx_ = syntaxtest::NewDecoder(64, 48);
    ASSERT_TRUE(ctx_);
  }
  // The walk runs on a local BitStream and out receives a copy of it afterwards. Callers also pass
  // temporary byte lists, so after the call use the copy for its position and overrun flag only,
  // not for further reading.
  CoreStatus Read(const std::vector<uint8_t>& bytes, BitStream* out = nullptr) {
    BitStream bs = Reader(bytes);
    const CoreStatus status = ReadBits_VOL(ctx_.get(), &bs);
    if (out) *out = bs;
    return status;
  }
  syntaxtest::Context ctx_;
};

// A VOL in the syntax of ISO/IEC 14496-2, for the cases the library's own
// writer never produces.
struct VolLayout {
  // With identifier false the version is left out of the stream, yet VolBytes still lays out the
  // later fields by verid. Keep verid at 1 in that case, because a stream without the identifier
  // is read as version 1.
  bool identifier = true;
  uint32_t verid = 1, objectType = 1, aspect = 1, parW = 0, parH = 0;
  bool control = false, vbv = false;
  uint32_t lowDelay = 1, shape = 0, resolution = 25;
  bool fixedRate = false;
  uint32_t width = 64, height = 48, interlaced = 0, obmcDisable = 1;
  uint32_t sprite = 0, points = 0, accuracy = 0, brightness = 0;
  bool not8Bit = false;
  uint32_t quantPrecision = 5, bitsPerPixel = 8, quantType = 0;
  // An empty list writes a load flag of 0; a filled one writes 1 and then its values as they
  // stand. A list of fewer than 64 weights needs its own closing 0, or the header bits behind it
  // would be taken for weights.
  std::vector<uint32_t> intraList, interList;  // weights as transmitted (a 0 ends a list early)
  uint32_t quarterSample = 0;
  bool complexity = false;
  uint32_t resyncDisable = 1, dataPartitioned = 0, newpred = 0, reducedResolution = 0, scalability = 0;
};

// Fields go out in bitstream order, and each condition has to agree with the one the reader
// applies: one bit too many or too few shifts everything behind it. The commas keep several writes
// under a single if. The default layout takes 113 bits, which the alignment fills up to 15 bytes.
std::vector<uint8_t> VolBytes(const VolLayout& s, bool withVop = true) {
  return Written([&](BitStream* bs) {
    auto put = [bs](uint32_t v, uint32_t n) { BitStream_WriteBits(bs, v, n); };
    put(0x120, 32);
    put(0, 1);
    put(s.objectType, 8);
    put(s.identifier, 1);
    if (s.identifier) put(s.verid, 4), put(1, 3);
    put(s.aspect, 4);
    if (s.aspect == 15) put(s.parW, 8), put(s.parH, 8);
    put(s.control, 1);
    if (s.control) {
      put(1, 2), put(s.lowDelay, 1), put(s.vbv, 1);
      // These 79 bits of buffer parameters have to be stepped over exactly. The mixed bit patterns
      // and the size fields that follow make a miscount show up as a wrong width.
      if (s.vbv) put(0x5555, 15), put(1, 1), put(0x2AAA, 15), put(1, 1), put(0x5555, 15), put(1, 1),
          put(5, 3), put(0x333, 11), put(1, 1), put(0x3333, 15), put(1, 1);
    }
    put(s.shape, 2);
    if (s.shape == 3 && s.verid != 1) put(0, 4);
    put(1, 1), put(s.resolution, 16), put(1, 1), put(s.fixedRate, 1);
    // The increment is as wide as the largest tick number: for 25 ticks Log2(24) + 1 = 5 bits, for
    // 30000 Log2(29999) + 1 = 15. A resolution of 1 would hand Log2 a 0, so don't combine it with
    // fixedRate.
    if (s.fixedRate) put(1, Log2(s.resolution - 1) + 1);
    if (s.shape != 2) {
      if (s.shape == 0) put(1, 1), put(s.width, 13), put(1, 1), put(s.height, 13), put(1, 1);
      put(s.interlaced, 1), put(s.obmcDisable, 1);
      // Version 1 has a single bit here, so a layout with sprite 2 must also set verid to 2.
      put(s.sprite, s.verid == 1 ? 1 : 2);
      if (s.sprite == 1 || s.sprite == 2) {
        // Size and position of a static sprite are four 13-bit fields with a marker each, 4 * 14 =
        // 56 bits. They are written as zeros, markers included, so this layout depends on a reader
        // that does not insist on marker bits.
        if (s.sprite == 1) put(0, 28), put(0, 28);
        put(s.points, 6), put(s.accuracy, 2), put(s.brightness, 1);
        if (s.sprite == 1) put(0, 1);
      }
      if (s.verid != 1 && s.shape != 0) put(1, 1);
      put(s.not8Bit, 1);
      if (s.not8Bit) put(s.quantPrecision, 4), put(s.bitsPerPixel, 4);
      if (s.shape == 3) put(0, 3);
      put(s.quantType, 1);
      if (s.quantType) {
        // The intra list comes first, then the inter list, each behind its own load flag. A
        // closing 0 is written like any other weight, and a list of 64 needs none.
        for (const std::vector<uint32_t>* list : {&s.intraList, &s.interList}) {
          put(!list->empty(), 1);
          for (uint32_t w : *list) put(w, 8);
        }
      }
      if (s.verid != 1) put(s.quarterSample, 1);
      // The stream carries a disable flag, hence the negation: complexity true writes 0 and then
      // the estimation header.
      put(!s.complexity, 1);
      if (s.complexity) put(1, 2), put(0, 1), put(0x2A, 6), put(1, 1), put(1, 1), put(1, 1), put(1, 1), put(1, 1),
          put(0, 1), put(3, 2);  // method 1: shape group, marker, motion disabled, version 2 group
      put(s.resyncDisable, 1), put(s.dataPartitioned, 1);
      if (s.dataPartitioned) put(1, 1);
      if (s.verid != 1) {
        put(s.newpred, 1);
        if (s.newpred) put(5, 3);
        put(s.reducedResolution, 1);
      }
      put(s.scalability, 1);
      // The enhancement-layer fields of the standard add up to 1 + 4 + 1 + 4 * 5 + 1 = 27 bits.
      if (s.scalability) put(0x12345, 27);
    }
    BitStream_WriteAlignBitsForStartCode(bs);
    // The start code and one byte of VOP make 5 bytes, which is why the tests expect the first VOP
    // at the size minus 5.
    if (withVop) put(0x1B6, 32), put(0x40, 8);
  });
}

// The offsets are fixed numbers, so a change in what the header writer emits shows up here first.
// The VOL begins at byte 15, bit 120; start code 32, random access 1, object type 8, identifier 1,
// version 4 and priority 3 put the aspect code at bit 169, and its 4 bits end at 173.
TEST_F(VolReaderTest, OwnHeaderBlockGivesItsOffsetsAndFields) {
  auto enc = syntaxtest::NewEncoder();
  ASSERT_TRUE(enc);
  enc->rateControl.rcFlags = kDefaultOptionFlags;
  std::vector<uint8_t> bytes = Written([&](BitStream* bs) { WriteBits_VOSH(bs, enc.get()); });
  ASSERT_EQ(bytes.size(), 42u);
  bytes.insert(bytes.end(), {0, 0, 1, 0xB6, 0x10});
  BitStream bs;
  ASSERT_EQ(Read(bytes, &bs), kCoreOK);
  const ZunikParams& c = *ctx_;
  EXPECT_EQ(c.vosOffset, 0);
  EXPECT_EQ(c.voEndOffset, 15);
  EXPECT_EQ(c.volOffset, 15);
  EXPECT_EQ(c.aspectBitPos, 169);
  EXPECT_EQ(c.aspectEndBitPos, 173);
  EXPECT_EQ(c.headerEndOffset, 42);
  EXPECT_EQ(c.firstVopOffset, 42);
  // The stream is left on the VOP start code rather than behind it, because the VOP header reader
  // starts by looking for that code.
  EXPECT_EQ(bs.bitPos, 42u * 8);
  EXPECT_EQ(c.profileAndLevel, 1);
  EXPECT_EQ(c.objectTypeIndication, 1);
  EXPECT_EQ(c.sourceEncoder, 1);
  EXPECT_EQ(c.timeIncrementBits, 5);
  EXPECT_EQ(c.vop->timeResolution, 25);
  EXPECT_EQ(c.lowDelay, 1);
  EXPECT_EQ(c.codedWidth, 320);
  EXPECT_EQ(c.codedHeight, 240);
  EXPECT_EQ(c.volUnsupported, 0);
  EXPECT_EQ(c.padFromCodedSize, 0);
}

// Covers chunks that begin at a VOP, chunks that begin at a VOL, and data in which no start code
// is complete. Offsets have to describe the chunk just read, while the profile is kept from
// earlier ones.
TEST_F(VolReaderTest, ChunksWithoutAWholeHeaderSequence) {
  // Only a VOP: the reader stays on it and every offset is 0.
  BitStream bs;
  ASSERT_EQ(Read({0, 0, 1, 0xB6, 0x55}, &bs), kCoreOK);
  EXPECT_EQ(bs.bitPos, 0u);
  EXPECT_EQ(ctx_->firstVopOffset, 0);
  EXPECT_EQ(ctx_->volOffset + ctx_->vosOffset + ctx_->voEndOffset + ctx_->headerEndOffset, 0);

  // A VOL alone keeps the profile it had and has no VOS offsets.
  ctx_->profileAndLevel = 7;
  // The two extra bytes move the VOL to offset 2, which tells a found offset apart from the 0 that
  // stands for no such header.
  std::vector<uint8_t> vol = {0x12, 0x34};  // leading bytes before the start code
  const std::vector<uint8_t> layout = VolBytes(VolLayout{});
  vol.insert(vol.end(), layout.begin(), layout.end());
  ASSERT_EQ(Read(vol, &bs), kCoreOK);
  EXPECT_EQ(ctx_->profileAndLevel, 7);
  EXPECT_EQ(ctx_->vosOffset, 0);
  EXPECT_EQ(ctx_->voEndOffset, 0);
  EXPECT_EQ(ctx_->volOffset, 2);
  EXPECT_EQ(ctx_->firstVopOffset, int32_t(vol.size()) - 5);
  EXPECT_EQ(ctx_->headerEndOffset, ctx_->firstVopOffset);

  // No start code at all: the walk ends at the data's end.
  ASSERT_EQ(Read({1, 2, 3, 0, 0, 1}, &bs), kCoreOK);
  // The data ends in 0, 0, 1 with no code byte behind it. The reader has to stop after all six
  // bytes, 48 bits, without asking for a seventh, so overrun stays 0.
  EXPECT_EQ(bs.bitPos, 48u);
  EXPECT_EQ(bs.overrun, 0);
}

// Each case changes a few fields of the default layout in a lambda that is called on the spot,
// then checks what the reader stored. The check lambdas capture nothing, which lets them convert
// to the plain function pointer in Case.
TEST_F(VolReaderTest, VolFields) {
  struct Case {
    const char* what;
    VolLayout layout;
    void (*check)(const ZunikParams&);
  };
  const Case cases[] = {
      {"aspect 0", [] { VolLayout s; s.aspect = 0; return s; }(),
       [](const ZunikParams& c) {
         // Code 0 is replaced by 1, square samples, and also turns padFromCodedSize on. The
         // reserved code 9 in the next case keeps its number and falls back to 1:1 without
         // touching the padding.
         EXPECT_EQ(c.aspectRatioInfo, 1);
         // Both terms are packed into one number for a single comparison: 1:1 gives 1001, 16:11
         // gives 16011 and 7:200 gives 7200. A height has at most 8 bits, so it cannot spill into
         // the thousands.
         EXPECT_EQ(c.volParWidth * 1000 + c.volParHeight, 1001);
         EXPECT_EQ(c.padFromCodedSize, 1);
       }},
      {"aspect 9", [] { VolLayout s; s.aspect = 9; return s; }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.aspectRatioInfo, 9);
         EXPECT_EQ(c.volParWidth * 1000 + c.volParHeight, 1001);
         EXPECT_EQ(c.padFromCodedSize, 0);
       }},
      {"aspect 4", [] { VolLayout s; s.aspect = 4; return s; }(),
       [](const ZunikParams& c) { EXPECT_EQ(c.volParWidth * 1000 + c.volParHeight, 16011); }},
      {"extended", [] { VolLayout s; s.aspect = 15, s.parW = 7, s.parH = 200; return s; }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.aspectRatioInfo, 15);
         EXPECT_EQ(c.volParWidth * 1000 + c.volParHeight, 7200);
         // An extended ratio spans the 4-bit code and two 8-bit terms, 4 + 8 + 8 = 20 bits, and
         // the end position has to take in all of them.
         EXPECT_EQ(c.aspectEndBitPos - c.aspectBitPos, 20);
       }},
      {"control and vbv", [] { VolLayout s; s.control = s.vbv = true, s.lowDelay = 0, s.width = 4321; return s; }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.lowDelay, 0);
         // The width follows the buffer parameters and needs all 13 bits, so it comes out as 4321
         // only if those parameters were skipped to the bit.
         EXPECT_EQ(c.codedWidth, 4321);
       }},
      {"time", [] { VolLayout s; s.resolution = 30000, s.fixedRate = true; return s; }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.timeIncrementBits, 15);
         EXPECT_EQ(c.vop->timeResolution, 30000);
       }},
      {"resolution 1", [] { VolLayout s; s.resolution = 1; return s; }(),
       [](const ZunikParams& c) { EXPECT_EQ(c.timeIncrementBits, 1); }},
      {"interlaced needs obmc_disable", [] { VolLayout s; s.interlaced = 1, s.obmcDisable = 0; return s; }(),
       [](const ZunikParams& c) { EXPECT_EQ(c.interlaced, 0); }},
      {"interlaced", [] { VolLayout s; s.interlaced = 1; return s; }(),
       [](const ZunikParams& c) { EXPECT_EQ(c.interlaced, 1); }},
      {"gmc",
       [] {
         VolLayout s;
         s.verid = 2, s.sprite = 2, s.points = 3, s.accuracy = 2, s.quarterSample = 1;
         return s;
       }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.spriteEnable, 2);
         EXPECT_EQ(c.spriteWarpingPoints, 3);
         EXPECT_EQ(c.spriteWarpingAccuracy, 2);
         EXPECT_EQ(c.quarterSample, 1);
         EXPECT_EQ(c.volVerid, 2);
       }},
      {"static sprite", [] { VolLayout s; s.sprite = 1, s.points = 4, s.accuracy = 1; return s; }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.spriteEnable, 1);
         // The point count stands right behind the 56 bits of sprite geometry, so reading 4 here
         // confirms their length.
         EXPECT_EQ(c.spriteWarpingPoints, 4);
         EXPECT_EQ(c.codedHeight, 48);
       }},
      {"matrices ended early",
       [] {
         VolLayout s;
         s.quantType = 1, s.intraList = {8, 16, 0}, s.interList = {0};
         return s;
       }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.quantType, 1);
         EXPECT_EQ(c.intraMatrix[0], 8u);
         // A 0 ends the list and the last weight before it fills the rest: 8, 16, 0 gives one 8
         // and then sixty-three 16s.
         for (int i = 1; i < 64; ++i) ASSERT_EQ(c.intraMatrix[i], 16u) << i;
         // The inter list starts with the closing 0, so there is no earlier weight to repeat and
         // the whole matrix becomes 0.
         for (int i = 0; i < 64; ++i) ASSERT_EQ(c.interMatrix[i], 0u) << i;
       }},
      {"data partitioned", [] { VolLayout s; s.dataPartitioned = 1, s.resyncDisable = 0; return s; }(),
       [](const ZunikParams& c) {
         EXPECT_EQ(c.dataPartitioned, 1);
         EXPECT_EQ(c.resyncMarkerDisable, 0);
         EXPECT_EQ(c.volUnsupported, 0);
       }},
      {"no identifier", [] { VolLayout s; s.identifier = false, s.quarterSample = 1; return s; }(),
       [](const ZunikParams& c) {
         // Without an identifier the version counts as 1, and a version 1 VOL has no
         // quarter-sample bit. The 1 set in the layout is therefore not written, and the reader
         // must not look for it.
         EXPECT_EQ(c.volVerid, 1);
         EXPECT_EQ(c.quarterSample, 0);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ctx_ = syntaxtest::NewDecoder(64, 48);
    const std::vector<uint8_t> bytes = VolBytes(k.layout);
    ASSERT_EQ(Read(bytes), kCoreOK);
    EXPECT_EQ(ctx_->firstVopOffset, int32_t(bytes.size()) - 5) << "the VOL was read to its end";
    k.check(*ctx_);
  }
}

// A VOL with such a feature still returns kCoreOK; the feature only sets its bit in
// volUnsupported, and the bits add up when several occur together. What to do about them is left
// to the caller.
TEST_F(VolReaderTest, FeaturesTheDecoderCannotHonourAreRecorded) {
  struct Case {
    const char* what;
    VolLayout layout;
    int32_t bits;
  };
  // Version 2 is set before the change is applied, because VolBytes writes newpred, reduced
  // resolution and the two-bit sprite field only for versions other than 1.
  auto layout = [](auto change) {
    VolLayout s;
    s.verid = 2;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"binary shape", layout([](VolLayout& s) { s.shape = 1; }), kVolUnsupported_Shape},
      {"binary only", layout([](VolLayout& s) { s.shape = 2; }), kVolUnsupported_Shape},
      {"grayscale", layout([](VolLayout& s) { s.shape = 3; }), kVolUnsupported_Shape},
      {"brightness", layout([](VolLayout& s) { s.sprite = 2, s.points = 1, s.brightness = 1; }),
       kVolUnsupported_SpriteBrightness},
      {"newpred", layout([](VolLayout& s) { s.newpred = 1; }), kVolUnsupported_Newpred},
      {"reduced resolution", layout([](VolLayout& s) { s.reducedResolution = 1; }),
       kVolUnsupported_ReducedResolution},
      {"complexity estimation", layout([](VolLayout& s) { s.complexity = true; }),
       kVolUnsupported_ComplexityEstimation},
      {"12-bit video", layout([](VolLayout& s) { s.not8Bit = true, s.bitsPerPixel = 12; }), kVolUnsupported_Not8Bit},
      {"8-bit video marked so", layout([](VolLayout& s) { s.not8Bit = true; }), 0},
      {"enhancement layer", layout([](VolLayout& s) { s.scalability = 1; }), kVolUnsupported_Scalability},
      {"all at once", layout([](VolLayout& s) { s.newpred = s.reducedResolution = s.scalability = 1; }),
       kVolUnsupported_Newpred | kVolUnsupported_ReducedResolution | kVolUnsupported_Scalability},
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> bytes = VolBytes(k.layout);
    ASSERT_EQ(Read(bytes), kCoreOK) << k.what;
    // The context is shared by the cases, so every VOL has to rebuild the mask. The 8-bit case
    // expects 0 straight after the 12-bit case has set a bit.
    EXPECT_EQ(ctx_->volUnsupported, k.bits) << k.what;
    EXPECT_EQ(ctx_->firstVopOffset, int32_t(bytes.size()) - 5) << k.what;
  }
}

// User data as other encoders write it after their VOL.
std::vector<uint8_t> WithUserData(std::vector<std::string> texts) {
  // The VOL is written without its VOP so that the user data can follow it directly; the VOP is
  // added last, again as 5 bytes.
  std::vector<uint8_t> bytes = VolBytes(VolLayout{}, false);
  for (const std::string& t : texts) {
    bytes.insert(bytes.end(), {0, 0, 1, 0xB2});
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  bytes.insert(bytes.end(), {0, 0, 1, 0xB6, 0x40});
  return bytes;
}

// A DivX text yields version and build, and these select the compatibility flags: 500 and 501 give
// 2, 503 gives 4. A version too long for the integer stops at INT32_MAX, and a text without
// version digits is not recognised. XviD wins over DivX in either order and leaves version and
// build at 0.
TEST_F(VolReaderTest, UserDataNamesTheEncoder) {
  struct Case {
    std::vector<std::string> texts;
    int32_t source, version, build, compat, pad;
  };
  const Case cases[] = {
      {{"DivX503b1393p"}, 2, 503, 1393, 4, 0},
      {{"DivX501b413"}, 2, 501, 413, 2, 0},
      {{"DivX500Build413"}, 2, 500, 413, 2, 0},
      {{"DivX999999999999999999b1"}, 2, INT32_MAX, 1, 4, 0},
      {{"DivXb1"}, 0, 0, 0, 0, 0},
      {{"XviD0069"}, 4, 0, 0, 0, 1},
      // libxvid names DivX first when it packs B-VOPs; it stays an XviD stream.
      {{"DivX503b1393p", "XviD0069"}, 4, 0, 0, 0, 1},
      {{"XviD0069", "DivX503b1393p"}, 4, 0, 0, 0, 1},
      {{"FFmpeg0.4.9b4718"}, 8, 0, 0, 0, 1},
      {{"FFmpeg v0.4.9 / libavcodec build: 4718"}, 8, 0, 0, 0, 1},
      {{"FFmpeg v0.4.9"}, 0, 0, 0, 0, 0},
      {{"ffmpegX"}, 8, 0, 0, 0, 1},
      {{"quor5.5\x7F"}, 1, 0, 0, 0, 0},
      // ffmpeg's encoders: its interlaced rules, nothing else.
      {{"Lavc59.37.100"}, 0, 0, 0, kCompatLavcInterlaced, 0},
      {{"Lavc"}, 0, 0, 0, 0, 0},
      {{"Lavf59.27.100"}, 0, 0, 0, 0, 0},
      {{""}, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.texts.back());
    ctx_ = syntaxtest::NewDecoder(64, 48);
    const std::vector<uint8_t> bytes = WithUserData(k.texts);
    ASSERT_EQ(Read(bytes), kCoreOK);
    EXPECT_EQ(ctx_->sourceEncoder, k.source);
    EXPECT_EQ(ctx_->divxVersion, k.version);
    EXPECT_EQ(ctx_->divxBuild, k.build);
    EXPECT_EQ(ctx_->compatFlags, k.compat);
    EXPECT_EQ(ctx_->padFromCodedSize, k.pad);
    // User data belongs to the header block, so the block ends where the VOP begins and not at the
    // end of the VOL.
    EXPECT_EQ(ctx_->headerEndOffset, int32_t(bytes.size()) - 5);
    EXPECT_EQ(ctx_->firstVopOffset, int32_t(bytes.size()) - 5);
  }
  // The recognised encoder persists over chunks without user data.
  ASSERT_EQ(Read(WithUserData({"XviD0069"})), kCoreOK);
  ASSERT_EQ(Read(VolBytes(VolLayout{})), kCoreOK);
  EXPECT_EQ(ctx_->sourceEncoder, 4);
}

// The start code takes 4 bytes and the text counts up to 255 characters, so the header block ends
// at byte 259 although the data runs to 304.
TEST_F(VolReaderTest, LongUserDataIsCutAt255Characters) {
  const std::string text(300, 'x');
  std::vector<uint8_t> bytes = {0, 0, 1, 0xB2};
  bytes.insert(bytes.end(), text.begin(), text.end());
  BitStream bs;
  ASSERT_EQ(Read(bytes, &bs), kCoreOK);
  EXPECT_EQ(ctx_->headerEndOffset, 4 + 255);
  EXPECT_EQ(bs.bitPos, 8u * bytes.size());  // the walk went on to the end
  // Text running into the end of the data is cut there.
  bytes.resize(20);
  ASSERT_EQ(Read(bytes), kCoreOK);
  // Only 16 characters are left behind the start code, fewer than the limit, so the end of the
  // data decides.
  EXPECT_EQ(ctx_->headerEndOffset, 20);
}

// Each header is read at every shorter length. Matrices, extended aspect, user data, buffer
// parameters and estimation fields are switched on so that the cuts fall into as many branches of
// the reader as possible.
TEST_F(VolReaderTest, CutHeadersAreReportedAndNeverOverRead) {
  auto enc = syntaxtest::NewEncoder();
  ASSERT_TRUE(enc);
  enc->rateControl.rcFlags = kOptionMpegQuant | kOptionBVops | kOptionQuarterPel;
  enc->prefs.matrixType = kMatrixCustom;
  enc->prefs.aspectCode = 15, enc->prefs.parWidth = 7, enc->prefs.parHeight = 9;
  std::vector<std::vector<uint8_t>> headers = {
      Written([&](BitStream* bs) { WriteBits_VOSH(bs, enc.get()); }),
      WithUserData({"DivX503b1393p", "XviD0069"}),
  };
  VolLayout gmc;
  gmc.verid = 2, gmc.control = gmc.vbv = true, gmc.sprite = 1, gmc.points = 2, gmc.quantType = 1;
  gmc.intraList.assign(64, 20), gmc.interList = {9, 0}, gmc.complexity = true, gmc.scalability = 1;
  headers.push_back(VolBytes(gmc));
  for (const std::vector<uint8_t>& header : headers) {
    for (size_t cut = 0; cut < header.size(); ++cut) {
      SCOPED_TRACE(cut);
      // Each prefix in a buffer of its own size, so that ASan sees any read past it.
      std::vector<uint8_t> prefix(header.begin(), header.begin() + cut);
      // 77 is a width that none of these headers carries. It must survive a VOL that is cut short,
      // which means the reader may store the fields only once the VOL has been read completely.
      ctx_->codedWidth = 77;
      BitStream bs = Reader(prefix);
      const CoreStatus status = ReadBits_VOL(ctx_.get(), &bs);
      ASSERT_TRUE(status == kCoreOK || status == kCoreBadArgument);
      // Only the first header has something in front of its VOL, so the check applies to that one;
      // the cut after the loops covers a VOL at offset 0.
      if (ctx_->volOffset > 0 && status == kCoreBadArgument) {
        EXPECT_EQ(ctx_->codedWidth, 77);
      }
      EXPECT_LE(ctx_->headerEndOffset, int32_t(cut));
    }
  }
  // A VOL cut in its last field.
  std::vector<uint8_t> vol = VolBytes(VolLayout{}, false);
  // The default VOL is 113 bits long, so its fifteenth byte holds just the last field and the
  // stuffing. Dropping that byte leaves 112 bits, one too few.
  vol.resize(vol.size() - 1);
  ctx_->codedWidth = 77;
  EXPECT_EQ(Read(vol), kCoreBadArgument);
  EXPECT_EQ(ctx_->codedWidth, 77);
}

// The fixed seed makes a failing round repeatable. All rounds share one context, so values left by
// earlier rounds are part of the test, and the offsets must fit the current buffer even if the one
// before was longer.
TEST_F(VolReaderTest, HostileBytesAreWalkedSafely) {
  quortest::Rng rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes(size_t(rng.Range(0, 60)));
    for (uint8_t& b : bytes) {
      // Mostly start-code material, so that the handlers run.
      const uint32_t r = rng.Next();
      // A quarter of the bytes become 0 and a quarter 1, which builds start-code prefixes. One in
      // sixteen is then replaced by a code from 0xB0 to 0xB7 and one in sixteen by 0x20, the VOL
      // code.
      b = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 1 : uint8_t(r >> 8);
      if ((r & 0xF0) == 0x10) b = uint8_t(0xB0 + (r >> 12) % 8);
      if ((r & 0xF0) == 0x20) b = 0x20;
    }
    BitStream bs = Reader(bytes);
    const CoreStatus status = ReadBits_VOL(ctx_.get(), &bs);
    ASSERT_TRUE(status == kCoreOK || status == kCoreBadArgument);
    ASSERT_LE(ctx_->headerEndOffset, int32_t(bytes.size()));
    ASSERT_LE(ctx_->firstVopOffset, int32_t(bytes.size()));
  }
}

// Headers that ffmpeg and libxvid write, read as the peer reads them.
TEST_F(VolReaderTest, PeerHeadersReadAsThePeerReportsThem) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string intra;
  // The weights run from 8 to 71 without a repeat, so a wrong scan order cannot pass unnoticed.
  for (int i = 0; i < 64; ++i) intra += (i ? "," : "") + std::to_string(8 + i);
  const std::vector<std::string> encodes = {
      "-c:v mpeg4 -flags +qpel",
      "-c:v mpeg4 -bf 2",
      "-c:v mpeg4 -mpeg_quant 1",
      "-c:v mpeg4 -mpeg_quant 1 -intra_matrix " + intra,
      "-c:v mpeg4 -r 30000/1001",
      "-c:v mpeg4 -aspect 16:9",
      "-c:v mpeg4 -flags +ildct",
      "-c:v mpeg4 -data_partitioning 1",
      "-c:v libxvid -gmc 1 -bf 2",
      "-c:v libxvid -aspect 4:3 -flags +qpel",
  };
  const std::vector<std::string> paths = syntaxtest::FfmpegStreams("volpeer", encodes, 2);
  std::vector<std::string> commands;
  for (const std::string& path : paths) {
    // Every stream adds two commands, so its results stand at 2 * i for the probe and 2 * i + 1
    // for the decoder's log.
    commands.push_back("ffprobe -v error -show_streams " + path);
    commands.push_back("ffmpeg -hide_banner -nostats -threads 1 -debug pict -i " + path + " -frames:v 1 -f null -");
  }
  const std::vector<syntaxtest::RunResult> peer = syntaxtest::RunAll(commands);
  for (size_t i = 0; i < encodes.size(); ++i) {
    SCOPED_TRACE(encodes[i]);
    ASSERT_FALSE(paths[i].empty());
    const std::string& probe = peer[2 * i].out;
    const std::string& pict = peer[2 * i + 1].out;
    auto field = [&probe](const std::string& name) {
      // The newline in front keeps "width" from matching inside "coded_width". For "\nwidth=320\n"
      // the value starts 7 characters after the match, and 10 - 0 - 5 - 2 = 3 characters are
      // taken.
      const size_t at = probe.find("\n" + name + "=");
      return at == std::string::npos ? std::string() : probe.substr(at + name.size() + 2,
                                                                   probe.find('\n', at + 1) - at - name.size() - 2);
    };
    auto number = [&pict](const std::string& name) {
      const size_t at = pict.find(name);
      // A name that is absent gives -1, which differs from the values the reader can store, so a
      // changed log format fails instead of passing as 0.
      return at == std::string::npos ? -1 : std::atoi(pict.c_str() + at + name.size());
    };
    ctx_ = syntaxtest::NewDecoder(320, 240);
    const std::vector<uint8_t> bytes = quortest::ReadFile(paths[i]);
    ASSERT_EQ(Read(bytes), kCoreOK);
    const ZunikParams& c = *ctx_;
    EXPECT_GT(c.firstVopOffset, c.volOffset);
    EXPECT_EQ(std::to_string(c.codedWidth), field("width"));
    EXPECT_EQ(std::to_string(c.codedHeight), field("height"));
    EXPECT_EQ(c.profileAndLevel >= 0xF0, field("profile") == "Advanced Simple Profile");
    const std::string sar = field("sample_aspect_ratio");
    if (c.aspectRatioInfo == 15) {
      EXPECT_EQ(std::to_string(c.volParWidth) + ":" + std::to_string(c.volParHeight), sar);
    } else {
      // The reader gives the ratio of the code; the peer reduces it.
      const int g = std::gcd(c.volParWidth, c.volParHeight);
      EXPECT_EQ(std::to_string(c.volParWidth / g) + ":" + std::to_string(c.volParHeight / g), sar);
    }
    EXPECT_EQ(c.vop->timeResolution, number("tb 1/"));
    EXPECT_EQ(c.timeIncrementBits, number("tincrbits:"));
    EXPECT_EQ(c.lowDelay, number("low_delay:"));
    EXPECT_EQ(c.objectTypeIndication, number("vot:"));
    // The peer logs whether the stream is progressive, the opposite of the field here.
    EXPECT_EQ(c.interlaced, 1 - number("pro:"));
    EXPECT_EQ(c.dataPartitioned, number("part:"));
    EXPECT_EQ(c.spriteWarpingPoints, number(" w:"));
    EXPECT_EQ(c.spriteWarpingAccuracy, number(" a:"));
    EXPECT_EQ(c.quarterSample, pict.find(" qpel ") != std::string::npos);
    EXPECT_EQ(c.volUnsupported, 0);
    const bool xvid = encodes[i].find("libxvid") != std::string::npos;
    EXPECT_EQ(c.sourceEncoder, xvid ? 4 : 0);
    // ffmpeg's own encoder names itself in user data ("Lavc" and a version).
    EXPECT_EQ(c.compatFlags, xvid ? 0 : kCompatLavcInterlaced);
    if (encodes[i].find("-gmc") != std::string::npos) {
      EXPECT_EQ(c.spriteEnable, 2);
    }
    if (encodes[i].find("intra_matrix") != std::string::npos) {
      // The peer's option lists the weights in raster order.
      for (int k = 0; k < 64; ++k) ASSERT_EQ(c.intraMatrix[k], uint32_t(8 + k)) << k;
    }
    if (encodes[i].find("mpeg_quant") != std::string::npos) {
      EXPECT_EQ(c.quantType, 1);
    }
  }
}

}  // namespace
