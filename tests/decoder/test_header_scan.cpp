// The stream-header functions of the decode driver: the VOP scan, the header
// scan with its VOS/VO rebuild, the aspect-ratio rewrite and the header load,
// on our own header block and on the peer's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/bitstream.h"
#include "core/context.h"
#include "core/header_writer.h"
#include "core/prefs.h"
#include "decoder/decode_header_scan.h"
#include "probe_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bits given as a string of '0' / '1' (other characters ignored), after bytes.
Bytes WithBits(Bytes bytes, const std::string& bits) {
  // Bits are packed most significant first, and a last partial byte is filled with zeros on the
  // right. "01 0 1 00011 1 1" is 11 bits: 01010001 gives 0x51, and the remaining 111 is shifted
  // left by 5 to give 0xE0.
  uint32_t n = 0, acc = 0;
  for (char ch : bits) {
    if (ch != '0' && ch != '1') continue;
    acc = acc << 1 | uint32_t(ch - '0');
    if (++n == 8) bytes.push_back(uint8_t(acc)), n = acc = 0;
  }
  if (n) bytes.push_back(uint8_t(acc << (8 - n)));
  return bytes;
}
const Bytes kVopCode = {0, 0, 1, 0xB6};
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ScanForVopTest, FindsTheFirstAcceptableStartCode) {
  // type, modulo_time_base, marker, 5-bit increment, marker, vop_coded
  const Bytes p = WithBits(kVopCode, "01 0 1 00011 1 1");
  // The modulo field 110 is a run of ones ended by a zero, so the fields after it sit two bits
  // later than in p. The scan has to walk the run to find the markers.
  const Bytes b = WithBits(kVopCode, "10 110 1 00000 1 1");
  const Bytes notCoded = WithBits(kVopCode, "01 0 1 00001 1 0");
  const Bytes badFirstMarker = WithBits(kVopCode, "00 0 0 00001 1 1");
  const Bytes badSecondMarker = WithBits(kVopCode, "00 0 1 00001 0 1");
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t timeBits;
    int32_t offset;
    VopType type;
  };
  // A candidate counts only if both markers are 1 and the data reaches vop_coded. With width 7,
  // the increment of p swallows the real marker and vop_coded bits, so the second marker is read
  // from the zero padding and the candidate is refused. In the junk case four zeros precede the 1,
  // and the offset must name the last two of them: 3, not 1.
  const Case cases[] = {
      {"empty", {}, 5, -1, -1},
      {"three bytes", {0, 0, 1}, 5, -1, -1},
      {"start code only", kVopCode, 5, -1, -1},
      {"P at 0", p, 5, 0, kVopP},
      {"B after junk", Cat({0xFF, 0, 0}, b), 5, 3, kVopB},
      {"not coded", notCoded, 5, 0, kVopNotCoded},
      {"first marker 0, then P", Cat(badFirstMarker, p), 5, int32_t(badFirstMarker.size()), kVopP},
      {"second marker 0, then B", Cat(badSecondMarker, b), 5, int32_t(badSecondMarker.size()), kVopB},
      {"cut before vop_coded", Bytes(p.begin(), p.begin() + 5), 5, -1, -1},
      {"wrong increment width", p, 7, -1, -1},
      {"other start code", WithBits({0, 0, 1, 0xB3}, "01 0 1 00011 1 1"), 5, -1, -1},
  };
  for (const Case& k : cases) {
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[k.bytes.size() + 1]);
    // The data pointer of an empty vector may be null, which memcpy does not allow even for a
    // length of zero.
    if (!k.bytes.empty()) std::memcpy(copy.get(), k.bytes.data(), k.bytes.size());
    // Rows that find nothing expect -1, so the check holds whether the scan leaves the type alone
    // or sets it to -1.
    VopType type = -1;
    EXPECT_EQ(Decompress_ScanForVop(copy.get(), uint32_t(k.bytes.size()), k.timeBits, &type), k.offset) << k.name;
    EXPECT_EQ(type, k.type) << k.name;
    // The type pointer is optional, and leaving it out must not change the offset.
    EXPECT_EQ(Decompress_ScanForVop(copy.get(), uint32_t(k.bytes.size()), k.timeBits, nullptr), k.offset) << k.name;
  }
}

class HeaderScanTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }

  // Our encoder's 42-byte header block (simple profile, square pixels).
  static Bytes OurHeader() {
    ZunikParams* c = NewZunikParamsPtr(kModeEncoder, 1, 64, 48, 64, 48);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
    // here and an empty header goes back to the test.
    EXPECT_TRUE(c);
    if (!c) return {};
    c->rateControl.rcFlags = kDefaultOptionFlags;
    c->prefs.aspectCode = 1;
    Bytes out(256);
    BitStream bs;
    BitStream_InitWriter(&bs, out.data(), uint32_t(out.size()));
    WriteBits_VOSH(&bs, c);
    // The flush returns the number of bytes written, which trims the 256-byte buffer to the real
    // header.
    out.resize(BitStream_Flush(&bs));
    DisposeZunikParamsPtr(c);
    return out;
  }

  // Runs the scan without an output buffer to learn the length, then again into a buffer of just
  // that size. The info returned is from the first pass. If the length is 0 or negative, rebuilt
  // is left as it was.
  static HeaderInfo Scan(const Bytes& bytes, int32_t* length, Bytes* rebuilt = nullptr) {
    HeaderInfo info{};
    *length = Decompress_ScanHeader_Magic(bytes.data(), uint32_t(bytes.size()), &info, nullptr);
    if (rebuilt && *length > 0) {
      // The 0xEE fill makes bytes the scan fails to write show up when the result is compared.
      rebuilt->assign(size_t(*length), 0xEE);
      HeaderInfo again{};
      EXPECT_EQ(Decompress_ScanHeader_Magic(bytes.data(), uint32_t(bytes.size()), &again, rebuilt->data()), *length);
    }
    return info;
  }
  // Measures with a null output first, then writes, and both calls must give the same size. An
  // empty result means the rewrite was refused.
  static Bytes Rewrite(const Bytes& bytes, int32_t code, int32_t w, int32_t h) {
    const int32_t n = VOSH_Rewrite_PAR(bytes.data(), uint32_t(bytes.size()), nullptr, code, w, h);
    if (n <= 0) return {};
    Bytes out(size_t(n), 0xEE);
    EXPECT_EQ(VOSH_Rewrite_PAR(bytes.data(), uint32_t(bytes.size()), out.data(), code, w, h), n);
    return out;
  }
};

TEST_F(HeaderScanTest, OurHeaderScansRewritesAndRescans) {
  const Bytes header = OurHeader();
  ASSERT_EQ(header.size(), 42u);
  int32_t length;
  Bytes copy;
  HeaderInfo info = Scan(header, &length, &copy);
  EXPECT_EQ(length, 42);
  EXPECT_EQ(copy, header);
  EXPECT_EQ(info.vosStart, 0);
  EXPECT_EQ(info.voEnd, 15);
  EXPECT_EQ(info.volStart, 15);
  // Bit positions count from the start of the input, and the end is exclusive. The VOL at byte 15
  // begins at bit 120; the 4-bit aspect code lies 49 bits further on, at 169 to 173.
  EXPECT_EQ(info.parBitStart, 169);
  EXPECT_EQ(info.parBitEnd, 173);
  EXPECT_EQ(info.headerEnd, 42);
  // These bytes hold no VOP, and 0 stands for that here.
  EXPECT_EQ(info.vopStart, 0);
  EXPECT_EQ(info.aspectRatio, 1);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(info.timeIncrementBits, 5);
  EXPECT_EQ(info.dataPartitioned, 0);

  // Extended ratio: 16 more bits, the rest of the header shifted unchanged.
  const Bytes wide = Rewrite(header, 15, 4, 3);
  ASSERT_EQ(wide.size(), 44u);
  info = Scan(wide, &length);
  EXPECT_EQ(length, 44);
  EXPECT_EQ(info.aspectRatio, 15);
  EXPECT_EQ(info.parWidth, 4);
  EXPECT_EQ(info.parHeight, 3);
  // Code 15 is followed by an 8-bit width and an 8-bit height, so the field grows from 4 to 20
  // bits. The growth is two whole bytes, which keeps later start codes byte aligned.
  EXPECT_EQ(info.parBitEnd, 169 + 20);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(Bytes(wide.end() - 8, wide.end()), Bytes(header.end() - 8, header.end()));  // the user data
  // And back through a table code to the original length.
  info = Scan(Rewrite(wide, 2, 0, 0), &length);
  EXPECT_EQ(length, 42);
  EXPECT_EQ(info.aspectRatio, 2);
  // For a table code the scan reports the ratio the code stands for, here 12:11, although the
  // stream holds only the code.
  EXPECT_EQ(info.parWidth, 12);
  EXPECT_EQ(info.parHeight, 11);
  // The second rewrite replaces code 1 with itself and must change nothing.
  EXPECT_EQ(Rewrite(Rewrite(wide, 1, 0, 0), 1, 0, 0), header);
}

TEST_F(HeaderScanTest, VolWithoutVosGetsANewVosAndRewritesInPlace) {
  const Bytes header = OurHeader();
  // Dropping the first 15 bytes removes the VOS and VO and leaves the 27 bytes from the VOL on.
  const Bytes vol(header.begin() + 15, header.end());
  int32_t length;
  Bytes rebuilt;
  // The info describes the input, while the length describes the rebuilt output. Hence headerEnd
  // is 27 and voEnd is 0, yet the length also counts the new VOS/VO in front.
  HeaderInfo info = Scan(vol, &length, &rebuilt);
  EXPECT_EQ(info.vosStart, 0);
  EXPECT_EQ(info.voEnd, 0);
  EXPECT_EQ(info.volStart, 0);
  EXPECT_EQ(info.headerEnd, 27);
  EXPECT_EQ(info.profileAndLevel, 1);
  EXPECT_EQ(length, CountBits_VOS(1, 1, 1, 1, 1) / 8 + 27);
  // The rebuilt header is a complete chain ending in the same VOL bytes.
  HeaderInfo again = Scan(rebuilt, &length);
  // A header that already has its VOS is not given another, so scanning the rebuilt bytes returns
  // their own size.
  EXPECT_EQ(length, int32_t(rebuilt.size()));
  EXPECT_EQ(again.vosStart, 0);
  EXPECT_NE(again.voEnd, 0);
  EXPECT_EQ(again.profileAndLevel, 1);
  EXPECT_EQ(Bytes(rebuilt.begin() + again.volStart, rebuilt.end()), vol);
  EXPECT_EQ(again.width, 64);

  // The rewrite covers the bytes given and no VOS it would have to invent.
  const Bytes wide = Rewrite(vol, 15, 8, 9);
  ASSERT_EQ(wide.size(), vol.size() + 2);
  info = Scan(wide, &length);
  EXPECT_EQ(info.parWidth, 8);
  EXPECT_EQ(info.parHeight, 9);
  EXPECT_EQ(info.headerEnd, int32_t(wide.size()));
}

TEST_F(HeaderScanTest, ShortOrEmptyBytesNeverReadPastTheEnd) {
  const Bytes header = OurHeader();
  HeaderInfo info{};
  // No input gives 0, whereas input without a usable VOL gives -1.
  EXPECT_EQ(Decompress_ScanHeader_Magic(nullptr, 42, &info, nullptr), 0);
  EXPECT_EQ(Decompress_ScanHeader_Magic(header.data(), 0, &info, nullptr), 0);
  EXPECT_EQ(Decompress_ScanHeader_Magic(header.data(), 15, nullptr, nullptr), -1);  // VOS/VO only
  EXPECT_EQ(VOSH_Rewrite_PAR(header.data(), 15, nullptr, 2, 0, 0), -1);
  // Tries each prefix of the header, from one byte to all 42, in a heap block of just that size,
  // so that a memory checker can catch a read past the cut.
  for (size_t n = 1; n <= header.size(); ++n) {
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n]);
    std::memcpy(cut.get(), header.data(), n);
    const int32_t length = Decompress_ScanHeader_Magic(cut.get(), uint32_t(n), nullptr, nullptr);
    // The prefixes start with the VOS, so nothing is added in front and a length that is found
    // cannot exceed the bytes given.
    EXPECT_TRUE(length == -1 || (length > 0 && size_t(length) <= n)) << n << " " << length;
    const int32_t rewritten = VOSH_Rewrite_PAR(cut.get(), uint32_t(n), nullptr, 15, 4, 3);
    if (rewritten > 0) {
      Bytes out(static_cast<size_t>(rewritten));
      // The buffer was sized by the measuring call, so the writing call has to arrive at the same
      // count.
      EXPECT_EQ(VOSH_Rewrite_PAR(cut.get(), uint32_t(n), out.data(), 15, 4, 3), rewritten);
    }
  }
}

// The peer's header: ffprobe's extradata of an MP4 file; our rewrite of its
// aspect ratio in front of its VOPs must be what the peer then reports.
TEST_F(HeaderScanTest, PeerHeaderAndItsRewrite) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string mp4 = quortest::WorkPath("scan.mp4"), raw = quortest::WorkPath("scan.m4v");
  // Both commands share this source and encoder setting, so the MP4 and the raw stream can be
  // expected to carry the same header.
  const std::string source = "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 2 -c:v mpeg4 ";
  ASSERT_EQ(quortest::Run("ffmpeg -v error -y " + source + mp4 + " && ffmpeg -v error -y " + source +
                          "-f m4v " + raw),
            0);
  std::string probe;
  ASSERT_EQ(quortest::Run("ffprobe -v error -show_streams -show_data " + mp4, &probe), 0);
  const auto blobs = probetest::Blobs(probe, "extradata");
  ASSERT_EQ(blobs.size(), 1u);
  const Bytes& extradata = blobs[0];
  int32_t length;
  HeaderInfo info = Scan(extradata, &length);
  EXPECT_EQ(length, int32_t(extradata.size()));  // the header ends with the encoder's user data
  EXPECT_EQ(info.vosStart, 0);
  EXPECT_GT(info.voEnd, 0);
  EXPECT_GT(info.volStart, 0);
  EXPECT_EQ(info.width, 96);
  EXPECT_EQ(info.height, 64);

  // The raw stream starts with the same header, then its first VOP.
  Bytes stream = quortest::ReadFile(raw);
  info = Scan(stream, &length);
  // The length is used below as an iterator offset, so a failed scan must stop the test here.
  ASSERT_GT(length, 0);
  EXPECT_GE(info.vopStart, length);  // after a group of VOPs header
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + length), extradata);
  const Bytes header(stream.begin(), stream.begin() + length);
  Bytes rewritten = Rewrite(header, 15, 8, 9);
  ASSERT_EQ(rewritten.size(), header.size() + 2);
  // Everything after the old header is appended unchanged, including any group of VOPs header
  // before the first VOP.
  rewritten.insert(rewritten.end(), stream.begin() + length, stream.end());
  const std::string path = quortest::WorkPath("scan_par.m4v");
  ASSERT_TRUE(quortest::WriteFile(path, rewritten));
  std::string sar;
  ASSERT_EQ(quortest::Run("ffprobe -v error -select_streams v -show_entries stream=sample_aspect_ratio,width "
                          "-of default=nw=1 " + path, &sar),
            0);
  EXPECT_NE(sar.find("sample_aspect_ratio=8:9"), std::string::npos) << sar;
  EXPECT_NE(sar.find("width=96"), std::string::npos) << sar;
}

TEST_F(HeaderScanTest, LoadHeaderRefusesDataPartitioning) {
  ZunikParams* c = NewZunikParamsPtr(kModeMpeg4Decoder, 1, 64, 48, 64, 48);
  ASSERT_TRUE(c);
  const Bytes header = OurHeader();
  EXPECT_EQ(Decompress_LoadHeader(c, header.data(), uint32_t(header.size())), kCoreOK);
  EXPECT_EQ(c->timeIncrementBits, 5);
  // An empty header is accepted, not treated as an error.
  EXPECT_EQ(Decompress_LoadHeader(c, nullptr, 0), kCoreOK);
  // A plain condition instead of a skip, so that the checks above count without ffmpeg and the
  // context is still disposed of below.
  if (quortest::HaveFfmpeg()) {
    const std::string path = quortest::WorkPath("scan_dp.m4v");
    ASSERT_EQ(quortest::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 1 -c:v mpeg4 "
                            "-data_partitioning 1 -f m4v " + path),
              0);
    const Bytes dp = quortest::ReadFile(path);
    HeaderInfo info{};
    // The scan itself accepts a data-partitioned stream and only reports the flag; the refusal
    // comes from the load.
    ASSERT_GT(Decompress_ScanHeader_Magic(dp.data(), uint32_t(dp.size()), &info, nullptr), 0);
    EXPECT_EQ(info.dataPartitioned, 1);
    EXPECT_EQ(Decompress_LoadHeader(c, dp.data(), uint32_t(dp.size())), kCoreNotSupported);
  }
  DisposeZunikParamsPtr(c);
}

}  // namespace
