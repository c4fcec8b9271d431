/*
 * Checks the header bytes an encoder context hands its host, as a bare block from Write_VOSH and
 * as a descriptor around that block from Write_ESDS. The fixture opens a 320x240 encoder, changes
 * its preferences between calls and returns each writer's output cut to the size written. That
 * output is then compared with stored bytes, read back through the project's own VOL reader,
 * squeezed into buffers of exact and too small capacity, and given to ffprobe.
 */
#include <algorithm>
#include <map>

#include "core/header_writer.h"
#include "core/vol_reader.h"
#include "encoder/encoder_harness.h"

namespace {

using enctest::EncoderTest;

// 42 bytes, the size CapacityIsTested expects while the preferences are still the defaults.
const std::vector<uint8_t> kSimple320x240 = {
    0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x88, 0x80, 0x0C, 0xE1, 0x85, 0x02, 0x0F,
    0x0A, 0x31, 0x00, 0x00, 0x01, 0xB2, 'q',  'u',  'o',  'r',  '5',  '.',  '5',  0x7F};
// The 35 bytes ahead of the header block in the descriptor; three more follow the block, so 35 +
// 42 + 3 = 80.
const std::vector<uint8_t> kDescriptorHead = {
    0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x80, 0x80, 0x47, 0x00, 0x00, 0x10,
    0x04, 0x80, 0x80, 0x80, 0x3C, 0x20, 0x11, 0x00, 0x10, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x05, 0x80, 0x80, 0x80, 0x2A};

class StreamHeaders : public EncoderTest {
 protected:
  void OpenDefault() {
    c_ = NewZunikParamsPtr(kModeEncoder, 1, 320, 240, 320, 240);
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(Prefs_Params_Reset(c_), 0);
  }
  // Starts from the context's current preferences, so successive changes in one test add up. A
  // plain function pointer allows only lambdas without captures.
  void Apply(void (*change)(Prefs*)) {
    Prefs p;
    Prefs_Params_Get(&p, c_);
    change(&p);
    ASSERT_EQ(Prefs_Params_Set(&p, c_), 0);
  }
  // A result of 0 or less comes back as an empty vector.
  std::vector<uint8_t> Vosh(int32_t capacity = 400) {
    std::vector<uint8_t> b(static_cast<size_t>(capacity));
    b.resize(size_t(std::max(0, Write_VOSH(c_, b.data(), capacity))));
    return b;
  }
  std::vector<uint8_t> Esds(int32_t capacity = 400) {
    std::vector<uint8_t> b(static_cast<size_t>(capacity));
    b.resize(size_t(std::max(0, Write_ESDS(c_, b.data(), capacity))));
    return b;
  }
  // quarter_sample as a decoder reads it from header bytes.
  static int32_t QuarterSample(const std::vector<uint8_t>& header) {
    // A separate decoder context, so the value comes from the header bits and not from the
    // encoder's settings.
    ZunikParams* d = NewZunikParamsPtr(kModeMpeg4Decoder, 3, 320, 240, 320, 240);
    BitStream bs;
    BitStream_InitReader(&bs, header.data(), uint32_t(header.size()));
    ReadBits_VOL(d, &bs);
    const int32_t q = d->quarterSample;
    DisposeZunikParamsPtr(d);
    return q;
  }
};

TEST_F(StreamHeaders, DefaultBlockAndDescriptorByteForByte) {
  OpenDefault();
  EXPECT_EQ(Vosh(), kSimple320x240);
  const auto esds = Esds();
  ASSERT_EQ(esds.size(), 80u);
  std::vector<uint8_t> expected = kDescriptorHead;
  expected.insert(expected.end(), kSimple320x240.begin(), kSimple320x240.end());
  expected.insert(expected.end(), {0x06, 0x01, 0x02});
  EXPECT_EQ(esds, expected);
}

// The host's headers describe the VOPs: the first pass codes half-pel
// vectors, so its headers say so whatever 0x4 is set to.
TEST_F(StreamHeaders, QuarterSampleAsTheModeCodesIt) {
  OpenDefault();
  for (int32_t mode : {kRcFixedQuant, kRcFirstPass}) {
    // Written straight into the context because the lambda given to Apply cannot capture the
    // loop's mode.
    c_->prefs.rateControlMode = uint32_t(mode);
    Apply([](Prefs* p) { p->flags |= kOptionQuarterPel; });
    const int32_t expected = mode == kRcFirstPass ? 0 : 1;
    EXPECT_EQ(QuarterSample(Vosh()), expected) << "mode " << mode;
    const auto esds = Esds();
    // Keeps the slice below from being empty: it drops 35 bytes in front and 3 behind.
    ASSERT_GT(esds.size(), 38u);
    EXPECT_EQ(QuarterSample({esds.begin() + 35, esds.end() - 3}), expected) << "mode " << mode;
    EXPECT_EQ(c_->rateControl.rcFlags & kOptionQuarterPel, kOptionQuarterPel);  // the setting stays
  }
}

bool Untouched(uint8_t b) { return b == 0xEE; }

// Exactly the size fits; one byte less gives 0 and leaves everything from
// the capacity on as it was. The largest block carries custom matrices.
TEST_F(StreamHeaders, CapacityIsTested) {
  OpenDefault();
  // The default block has to come first, since the larger preferences stay set once applied.
  for (bool largest : {false, true}) {
    if (largest)
      Apply([](Prefs* p) {
        p->flags |= kOptionQuarterPel | kOptionBVops;
        p->matrixType = kMatrixCustom;
        for (uint32_t& w : p->customInterMatrix) w = 17;
        p->aspectCode = 7;
      });
    const size_t block = largest ? kHeaderBlockMaxBytes : 42, descriptor = block + kEsDescriptorOverhead;
    for (auto [writer, size] : {std::pair{&Write_VOSH, block}, std::pair{&Write_ESDS, descriptor}}) {
      // 16 guard bytes past the size show any write beyond the capacity.
      std::vector<uint8_t> buffer(size + 16, 0xEE);
      EXPECT_EQ(writer(c_, buffer.data(), int32_t(size)), int32_t(size));
      EXPECT_TRUE(std::all_of(buffer.begin() + ptrdiff_t(size), buffer.end(), Untouched));
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      EXPECT_EQ(writer(c_, buffer.data(), int32_t(size - 1)), 0) << size;
      // Bytes below the capacity may have changed. For the 42-byte block the check covers index 41
      // onwards.
      EXPECT_TRUE(std::all_of(buffer.begin() + ptrdiff_t(size - 1), buffer.end(), Untouched));
    }
  }
  EXPECT_EQ(Write_VOSH(c_, nullptr, 200), 0);
  // A negative capacity must count as no room, not turn into a huge unsigned size.
  uint8_t one = 0xEE;
  EXPECT_EQ(Write_ESDS(c_, &one, -5), 0);
  EXPECT_EQ(one, 0xEE);
}

// Returns ffprobe's key=value lines as a map. If the probe prints nothing the map is empty, and a
// lookup with [] then yields an empty string that fails the comparison.
std::map<std::string, std::string> Probe(const std::vector<uint8_t>& stream) {
  const std::string path = quortest::WorkPath("header-block.m4v");
  quortest::WriteFile(path, stream);
  std::string out;
  quortest::Run("ffprobe -v quiet -show_streams -of default=nw=1 " + path, &out);
  std::remove(path.c_str());
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < out.size()) {
    // Without a final newline find gives npos, which min turns into the end of the text; at then
    // passes the end and the loop stops.
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    // Splits at the first '=', so a value may itself contain one; lines without any are skipped.
    if (const size_t eq = line.find('='); eq != std::string::npos)
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return fields;
}

TEST_F(StreamHeaders, PeerReadsTheBlock) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  OpenDefault();
  auto f = Probe(Vosh());
  EXPECT_EQ(f["codec_name"], "mpeg4");
  EXPECT_EQ(f["width"], "320");
  EXPECT_EQ(f["height"], "240");
  EXPECT_EQ(f["profile"], "Simple Profile");
  Apply([](Prefs* p) { p->flags |= kOptionBVops; });
  f = Probe(Vosh());
  EXPECT_EQ(f["profile"], "Advanced Simple Profile");
  EXPECT_EQ(f["width"], "320");
}

}  // namespace
