// The header block and the ES descriptor: byte-exact forms, the aspect-ratio
// mapping, the bit counters, and the peer decoding its own VOPs behind our
// header block.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "core/header_writer.h"
#include "core/macroblock.h"
#include "core/prefs.h"
#include "core/quant.h"
#include "core/vol_reader.h"
#include "core/vop.h"
#include "syntax_test_util.h"

namespace {
using syntaxtest::Reader;
using syntaxtest::Written;

class HeaderWriterTest : public syntaxtest::LibraryTest {};

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Writing the block also updates the context: the time increment width and the quarter-sample flag
// are set from the options, so c is not merely read.
std::vector<uint8_t> HeaderBlock(ZunikParams* c) {
  return Written([c](BitStream* bs) { WriteBits_VOSH(bs, c); });
}

// The seven version characters followed by 0x7F, the stuffing byte that is added when the stream
// is already on a byte boundary.
const std::vector<uint8_t> kTag = Bytes({'q', 'u', 'o', 'r', '5', '.', '5', 0x7F});

TEST_F(HeaderWriterTest, SimpleAndAdvancedSimpleBlocksAreByteExact) {
  auto c = syntaxtest::NewEncoder();
  ASSERT_TRUE(c);
  c->rateControl.rcFlags = kDefaultOptionFlags;
  c->prefs.aspectCode = 1;
  std::vector<uint8_t> simple = Bytes({0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00,
                                       0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x88, 0x80, 0x0C,
                                       0xE1, 0x85, 0x02, 0x0F, 0x0A, 0x31, 0x00, 0x00, 0x01, 0xB2});
  simple.insert(simple.end(), kTag.begin(), kTag.end());
  // Both fields are given wrong values first, so the checks below prove that the writer sets them
  // itself.
  c->timeIncrementBits = 0;
  c->quarterSample = 1;
  EXPECT_EQ(HeaderBlock(c.get()), simple);
  EXPECT_EQ(c->timeIncrementBits, 5);
  EXPECT_EQ(c->quarterSample, 0);

  // Adds B-VOPs to the default options. The profile byte, fifth in the block, goes from 0x01 to
  // 0xF1 and the block grows by one byte, from 42 to 43.
  c->rateControl.rcFlags |= kOptionBVops;
  std::vector<uint8_t> withB = Bytes({0x00, 0x00, 0x01, 0xB0, 0xF1, 0x00, 0x00, 0x01, 0xB5, 0x91, 0x13, 0x00,
                                      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x08, 0xC8, 0x8D, 0x08, 0x00,
                                      0xCE, 0x18, 0x50, 0x20, 0xF0, 0xA0, 0xC1, 0x00, 0x00, 0x01, 0xB2});
  withB.insert(withB.end(), kTag.begin(), kTag.end());
  EXPECT_EQ(HeaderBlock(c.get()), withB);
}

TEST_F(HeaderWriterTest, EachAdvancedOptionSelectsAdvancedSimple) {
  auto c = syntaxtest::NewEncoder();
  ASSERT_TRUE(c);
  // One decoder reads all the blocks in turn, so a flag left over from the case before would show:
  // quarterSample must fall from 1 back to 0 in the third.
  auto d = syntaxtest::NewDecoder();
  ASSERT_TRUE(d);
  struct Case {
    uint32_t flags;
    int32_t profile, objectType, verid, quarterSample, quantType, lowDelay;
  };
  // Any one option is enough to switch profile, object type and version together. lowDelay follows
  // B-VOPs alone, as they are what makes pictures leave in a different order.
  const Case cases[] = {
      {0, 0x01, 1, 1, 0, 0, 1},
      {kOptionQuarterPel, 0xF1, 17, 2, 1, 0, 1},
      {kOptionMpegQuant, 0xF1, 17, 2, 0, 1, 1},
      {kOptionBVops, 0xF1, 17, 2, 0, 0, 0},
      {kOptionQuarterPel | kOptionMpegQuant | kOptionBVops, 0xF1, 17, 2, 1, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    c->rateControl.rcFlags = k.flags;
    const std::vector<uint8_t> block = HeaderBlock(c.get());
    BitStream bs = Reader(block);
    ASSERT_EQ(ReadBits_VOL(d.get(), &bs), kCoreOK);
    EXPECT_EQ(d->profileAndLevel, k.profile);
    EXPECT_EQ(d->objectTypeIndication, k.objectType);
    EXPECT_EQ(d->volVerid, k.verid);
    EXPECT_EQ(d->quarterSample, k.quarterSample);
    // The encoder's own copy has to agree with what it told the decoder.
    EXPECT_EQ(c->quarterSample, k.quarterSample);
    EXPECT_EQ(d->quantType, k.quantType);
    EXPECT_EQ(d->lowDelay, k.lowDelay);
    EXPECT_EQ(d->codedWidth, 320);
    EXPECT_EQ(d->codedHeight, 240);
    // The reader must stop exactly at the end of the block, version tag and stuffing included.
    EXPECT_EQ(d->headerEndOffset, int32_t(block.size()));
  }
}

TEST_F(HeaderWriterTest, AspectRatioIsReducedOrExtended) {
  struct Case {
    int32_t code, w, h;
    uint32_t written;  // aspect_ratio_info
    int32_t parW, parH;  // the extended ratio (code 15)
  };
  // Codes 1 to 5 pass through, 6 to 9 stand for fixed ratios sent in extended form, and other
  // codes except 15 become 1. For 15, a ratio that reduces to a predefined one uses its code:
  // 24:22 is 12:11, code 2. Otherwise it goes out as given if both numbers fit in 8 bits, so 30:22
  // stays 30:22. 256:128 fits only as 2:1, and 256:255 cannot be reduced and falls back to 1, like
  // zero and negative terms.
  const Case cases[] = {
      {1, 0, 0, 1, 0, 0},       {2, 0, 0, 2, 0, 0},        {5, 0, 0, 5, 0, 0},        {0, 0, 0, 1, 0, 0},
      {10, 0, 0, 1, 0, 0},      {14, 7, 7, 1, 0, 0},       {16, 0, 0, 1, 0, 0},       {6, 0, 0, 15, 59, 36},
      {7, 0, 0, 15, 15, 11},    {8, 0, 0, 15, 59, 27},     {9, 0, 0, 15, 20, 11},     {15, 24, 22, 2, 0, 0},
      {15, 80, 66, 5, 0, 0},    {15, 10, 11, 3, 0, 0},     {15, 32, 22, 4, 0, 0},     {15, 9, 9, 1, 0, 0},
      {15, 30, 22, 15, 30, 22}, {15, 4, 3, 15, 4, 3},      {15, 0, 11, 1, 0, 0},      {15, 256, 11, 1, 0, 0},
      {15, -3, 4, 1, 0, 0},     // The record allows 256; the stream takes it once the ratio is reduced.
      {15, 256, 128, 15, 2, 1}, {15, 256, 256, 1, 0, 0},   {15, 128, 256, 15, 1, 2},  {15, 256, 255, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.code << " " << k.w << ":" << k.h);
    const std::vector<uint8_t> out = Written([&](BitStream* bs) { WriteBits_PAR(bs, k.code, k.w, k.h); });
    BitStream bs = Reader(out);
    EXPECT_EQ(BitStream_ReadBits(&bs, 4), k.written);
    if (k.written == 15) {
      EXPECT_EQ(BitStream_ReadBits(&bs, 8), uint32_t(k.parW));
      EXPECT_EQ(BitStream_ReadBits(&bs, 8), uint32_t(k.parH));
    }
    // The 20 bits of the extended form fill 3 bytes after padding and the plain 4-bit code 1; the
    // counter below reports the unpadded numbers.
    EXPECT_EQ(out.size(), k.written == 15 ? 3u : 1u);
    EXPECT_EQ(CountBits_PAR(k.code, k.w, k.h), k.written == 15 ? 20 : 4);
  }
}

TEST_F(HeaderWriterTest, VosBitCountEqualsTheBitsWritten) {
  struct Case {
    uint32_t identifier, verid, priority, type;
    int32_t bits;
  };
  // Type 1 takes 32 bits more than the other types, 112 against 80. The identifier fields add 8,
  // and version 2 brings them in even when the identifier argument is 0, as the third case shows.
  // Priority 0 with version 1 does not, because it counts as 1.
  const Case cases[] = {{1, 1, 1, 1, 120}, {0, 1, 1, 1, 112}, {0, 2, 0, 1, 120}, {1, 1, 9, 2, 88},
                        {0, 1, 1, 2, 80},  {0, 1, 1, 3, 80},  {1, 5, 3, 4, 88},  {0, 1, 0, 15, 80}};
  for (const Case& k : cases) {
    BitStream bs;
    std::vector<uint8_t> buffer(64);
    BitStream_InitWriter(&bs, buffer.data(), 64);
    WriteBits_VOS(&bs, 0xF1, k.identifier, k.verid, k.priority, k.type, 0);
    // Read without a flush, so it is the exact bit count and not one rounded to bytes.
    EXPECT_EQ(int32_t(bs.bitPos), k.bits);
    EXPECT_EQ(CountBits_VOS(0xF1, k.identifier, k.verid, k.priority, k.type), k.bits);
  }
  // Priority 0 goes out as 1 and anything above 7 as 7.
  for (const auto& [priority, written] : {std::pair{0u, 1u}, {7u, 7u}, {9u, 7u}}) {
    const std::vector<uint8_t> out = Written([&](BitStream* bs) { WriteBits_VOS(bs, 1, 1, 2, priority, 1, 0); });
    // Byte 9 follows the two 4-byte start codes and the profile byte. It holds the identifier
    // flag, 4 bits of version and, lowest, 3 bits of priority.
    EXPECT_EQ(out[9] & 7, written) << priority;
  }
}

TEST_F(HeaderWriterTest, EsDescriptorWrapsTheBlock) {
  auto c = syntaxtest::NewEncoder();
  ASSERT_TRUE(c);
  c->rateControl.rcFlags = kDefaultOptionFlags;
  const std::vector<uint8_t> block = HeaderBlock(c.get());
  ASSERT_EQ(block.size(), 42u);
  // Wraps the given bytes using the same settings each time, so that two results differ only
  // through the payload.
  auto esds = [](const std::vector<uint8_t>& info) {
    return Written([&](BitStream* bs) {
      WriteBits_DecoderConfigDescriptor(bs, info.data(), uint32_t(info.size()), 0, 0, 0, 0x20, 4, 4096, 4096,
                                        4096);
    });
  };
  const std::vector<uint8_t> out = esds(block);
  // 42 bytes of block plus 38 of descriptor: 35 in front and 3 behind.
  ASSERT_EQ(out.size(), 80u);
  // Each nested length counts what follows it: 0x47 = 71 is 80 less the first 9 bytes, 0x3C = 60
  // is the block plus 18, and 0x2A = 42 is the block alone. The byte 0x11 is stream type 4 shifted
  // left by 2, with the lowest bit set.
  const std::vector<uint8_t> head = Bytes({0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x80, 0x80, 0x47, 0x00, 0x00, 0x10,
                                           0x04, 0x80, 0x80, 0x80, 0x3C, 0x20, 0x11, 0x00, 0x10, 0x00, 0x00, 0x00,
                                           0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x05, 0x80, 0x80, 0x80, 0x2A});
  EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 35));
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 3, out.end()), Bytes({0x06, 0x01, 0x02}));

  // With no payload the same lengths shrink by 42, to 29, 18 and 0.
  const std::vector<uint8_t> empty = esds({});
  ASSERT_EQ(empty.size(), kEsDescriptorOverhead);
  EXPECT_EQ(empty[8], 29);
  EXPECT_EQ(empty[16], 18);
  EXPECT_EQ(empty[34], 0);
  // Fields of other values land where they belong.
  const std::vector<uint8_t> other = Written([](BitStream* bs) {
    WriteBits_DecoderConfigDescriptor(bs, nullptr, 0, 1, 0x020304, 0x0506, 0x21, 5, 0x070809, 0x0A0B0C0D,
                                      0x0E0F1011);
  });
  EXPECT_EQ(std::vector<uint8_t>(other.begin(), other.begin() + 4), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(other[9], 5);
  EXPECT_EQ(other[10], 6);
  EXPECT_EQ(other[17], 0x21);
  EXPECT_EQ(other[18], 0x15);
  EXPECT_EQ(std::vector<uint8_t>(other.begin() + 19, other.begin() + 30),
            Bytes({7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}));
}

// An asymmetric pair of matrices, so that an order mistake shows.
void CustomMatrices(uint32_t* intra, uint32_t* inter) {
  // Columns and rows have different weights: intra[1] is 12 but intra[8] is 10, so a transposed
  // matrix cannot compare equal. The largest entries are 37 and 47, which fit the single byte each
  // one takes in the stream.
  for (int i = 0; i < 64; ++i) {
    intra[i] = i == 0 ? 8 : uint32_t(9 + 3 * (i % 8) + (i / 8));
    inter[i] = uint32_t(12 + (i % 8) + 4 * (i / 8));
  }
}

TEST_F(HeaderWriterTest, CustomMatricesTravelInTheVol) {
  auto c = syntaxtest::NewEncoder();
  auto d = syntaxtest::NewDecoder();
  ASSERT_TRUE(c && d);
  c->rateControl.rcFlags = kOptionMpegQuant;
  // Measured with MPEG quantisation already on, so the later difference in size comes from the
  // matrices alone.
  const size_t plain = HeaderBlock(c.get()).size();
  c->prefs.matrixType = kMatrixCustom;
  CustomMatrices(c->intraMatrix, c->interMatrix);
  const std::vector<uint8_t> block = HeaderBlock(c.get());
  // Two matrices of 64 one-byte entries.
  EXPECT_EQ(block.size(), plain + 128);
  EXPECT_LE(block.size(), kHeaderBlockMaxBytes);
  BitStream bs = Reader(block);
  ASSERT_EQ(ReadBits_VOL(d.get(), &bs), kCoreOK);
  EXPECT_EQ(std::memcmp(d->intraMatrix, c->intraMatrix, sizeof d->intraMatrix), 0);
  EXPECT_EQ(std::memcmp(d->interMatrix, c->interMatrix, sizeof d->interMatrix), 0);
  EXPECT_EQ(d->headerEndOffset, int32_t(block.size()));
  // Without MPEG quantisation there is nowhere to put them.
  c->rateControl.rcFlags = 0;
  // The matrix type is still custom here, and the block must return to its 42 bytes just because
  // the option is off.
  EXPECT_EQ(HeaderBlock(c.get()).size(), 42u);
}

// Our header block in front of the VOPs of a peer stream (25 pictures per
// second, so that our 5-bit time increment fits); the peer must decode it
// exactly as the original.
TEST_F(HeaderWriterTest, PeerDecodesItsVopsBehindOurHeaderBlock) {
  // The comparison needs the external decoder, so the test is skipped where it is not installed.
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string intra, inter;
  uint32_t intraMatrix[64], interMatrix[64];
  CustomMatrices(intraMatrix, interMatrix);
  for (int i = 0; i < 64; ++i) {
    // Builds the comma-separated lists that go on the encoder's command line, with no comma before
    // the first entry.
    intra += (i ? "," : "") + std::to_string(intraMatrix[i]);
    inter += (i ? "," : "") + std::to_string(interMatrix[i]);
  }
  struct Case {
    std::string encode;
    // Must match the encode options beside it. How a VOP is parsed depends on the flags in the
    // header in front of it, so a header with the wrong ones would make the peer misread its own
    // pictures.
    uint32_t flags;
    bool custom;
  };
  const Case cases[] = {
      {"-bf 0", 0, false},
      {"-bf 2", kOptionBVops, false},
      {"-bf 0 -mpeg_quant 1", kOptionMpegQuant, false},
      {"-bf 0 -flags +qpel", kOptionQuarterPel, false},
      {"-bf 2 -mpeg_quant 1 -flags +qpel", kOptionBVops | kOptionMpegQuant | kOptionQuarterPel, false},
      {"-bf 1 -mpeg_quant 1 -intra_matrix " + intra + " -inter_matrix " + inter, kOptionBVops | kOptionMpegQuant,
       true},
  };
  std::vector<std::string> encodes;
  for (const Case& k : cases) encodes.push_back("-c:v mpeg4 -qscale:v 4 " + k.encode);
  const std::vector<std::string> paths = syntaxtest::FfmpegStreams("splice", encodes, 5);
  // The originals come first and the spliced files are appended in the same order, so original i
  // and its spliced form are std::size(cases) apart.
  std::vector<std::string> decoded = paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.encode);
    ASSERT_FALSE(paths[i].empty());
    const std::vector<uint8_t> stream = quortest::ReadFile(paths[i]);
    auto d = syntaxtest::NewDecoder();
    // Our reader runs over the peer's stream to find where the first VOP starts and, for the
    // custom case, to collect the matrices.
    BitStream bs = Reader(stream);
    ASSERT_EQ(ReadBits_VOL(d.get(), &bs), kCoreOK);
    ASSERT_GT(d->firstVopOffset, 0);
    // A second VOL further on would survive the cut and replace ours, and the decoder would then
    // no longer depend on our header.
    ASSERT_EQ(syntaxtest::StartCodes(stream, 0x20).size(), 1u) << "one VOL, in front";

    auto c = syntaxtest::NewEncoder();
    c->rateControl.rcFlags = k.flags;
    if (k.custom) {
      c->prefs.matrixType = kMatrixCustom;
      // The peer's own matrices, as our reader took them from its VOL.
      std::memcpy(c->intraMatrix, d->intraMatrix, sizeof c->intraMatrix);
      std::memcpy(c->interMatrix, d->interMatrix, sizeof c->interMatrix);
      // Shows that the reader really loaded the peer's matrix; with the default still in place the
      // case would test nothing custom.
      EXPECT_NE(std::memcmp(d->interMatrix, kCoefficientInter, sizeof d->interMatrix), 0);
    }
    std::vector<uint8_t> spliced = HeaderBlock(c.get());
    // Drops everything before the first VOP and keeps the rest byte for byte, so only the header
    // differs between the two files.
    spliced.insert(spliced.end(), stream.begin() + d->firstVopOffset, stream.end());
    decoded.push_back(quortest::WorkPath("spliced" + std::to_string(i) + ".m4v"));
    ASSERT_TRUE(quortest::WriteFile(decoded.back(), spliced));
  }
  const std::vector<std::vector<std::string>> md5 = syntaxtest::FfmpegFrameMd5(decoded);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].encode);
    // Fixes the number of pictures, since two empty lists from a failed decode would also compare
    // equal.
    EXPECT_EQ(md5[i].size(), 5u);
    EXPECT_EQ(md5[std::size(cases) + i], md5[i]);
  }
}

}  // namespace
