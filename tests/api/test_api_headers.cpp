// The stream-header utilities on headers made by ffmpeg and by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "api/quor.h"
#include "api_streams.h"

namespace {

using apitest::LeadingHeaders;
using apitest::MakePeerStream;
using apitest::PeerStream;

// Each test body runs between one qz_init and one qz_terminate, so the init count is back where it
// was when the next test starts. InitNests relies on a count of zero.
class ApiHeaders : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, but TearDown still runs.
  void SetUp() override { ASSERT_EQ(qz_init(), QZ_OK); }
  void TearDown() override { qz_terminate(); }
};

// The headers from the VOL on (no visual object sequence header).
std::vector<uint8_t> FromVol(const std::vector<uint8_t>& h) {
  // The bound i + 3 < h.size() keeps the four-byte read inside the vector, and for fewer than four
  // bytes the loop does not run at all. Masking with 0xF0 accepts the start codes 0x20 to 0x2F,
  // since the low nibble is only the layer number.
  for (size_t i = 0; i + 3 < h.size(); ++i)
    if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1 && (h[i + 3] & 0xF0) == 0x20) return {h.begin() + long(i), h.end()};
  // With no VOL the result is empty, which callers have to check before they use data().
  return {};
}

// ffprobe's key=value lines.
std::map<std::string, std::string> ProbeFields(const std::string& probe) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < probe.size()) {
    // For a last line without a newline find gives npos, and min turns that into the text's size.
    // The line is still taken, and at then passes the end, which stops the loop.
    const size_t end = std::min(probe.find('\n', at), probe.size());
    const std::string line = probe.substr(at, end - at);
    const size_t eq = line.find('=');
    // The split is at the first '=', so a value may contain more of them. Lines without one are
    // dropped, and a repeated key keeps its last value.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return fields;
}

// Headers of ffmpeg's own encoder and of libxvid, against the values in the
// table and against ffprobe's reading of the same stream: size, pixel aspect
// ratio, profile and level.
TEST_F(ApiHeaders, DimensionsAspectAndProfileOfFfmpegHeaders) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const struct {
    const char* name;
    int width, height;
    const char* encoder;
    int32_t parWidth, parHeight;
  } kCases[] = {
      {"dim-square", 176, 144, "-c:v mpeg4 -bf 0", 1, 1},
      {"dim-odd", 98, 62, "-c:v mpeg4 -bf 1", 1, 1},
      {"dim-1211", 64, 48, "-c:v mpeg4 -bf 0 -vf setsar=12/11", 12, 11},  // aspect code 2
      {"dim-1615", 64, 48, "-c:v mpeg4 -bf 0 -vf setsar=16/15", 16, 15},
      {"dim-wide", 320, 32, "-c:v mpeg4 -bf 0 -vf setsar=3/1", 3, 1},
      {"xvid-simple", 176, 144, "-c:v libxvid -bf 0", 1, 1},
      {"xvid-b", 98, 62, "-c:v libxvid -bf 2 -vf setsar=40/33", 40, 33},  // aspect code 5
      {"xvid-qpel", 64, 48, "-c:v libxvid -bf 0 -flags +qpel -vf setsar=16/15", 16, 15},
      {"xvid-qpel-b", 176, 144, "-c:v libxvid -bf 1 -flags +qpel -vf setsar=10/11", 10, 11},  // aspect code 3
  };
  // All streams are requested in one call. The results are matched to kCases by index below, so
  // the recipes must be pushed in table order.
  std::vector<apitest::PeerRecipe> recipes;
  for (const auto& c : kCases) {
    apitest::PeerRecipe recipe;
    recipe.name = c.name;
    recipe.source = "testsrc";
    recipe.width = c.width, recipe.height = c.height, recipe.frames = 2;
    recipe.encoder = c.encoder;
    recipe.probe = "-show_entries stream=width,height,sample_aspect_ratio,profile,level -of default=nw=1";
    recipes.push_back(recipe);
  }
  const std::vector<PeerStream> streams = apitest::MakePeerStreams(recipes);
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const auto& c = kCases[n];
    SCOPED_TRACE(c.name);
    const PeerStream& s = streams[n];
    const std::vector<uint8_t> h = LeadingHeaders(s.es);
    // More than five bytes are needed because h[3] and h[4] are read directly further down.
    ASSERT_GT(h.size(), 5u);
    // Not const, because operator[] inserts a missing key. A field ffprobe did not print then
    // reads as an empty string and fails its comparison.
    std::map<std::string, std::string> probe = ProbeFields(s.probe);
    int32_t w = 0, ht = 0, pw = 0, ph = 0;
    EXPECT_EQ(qz_vosh_getdimensions(h.data(), int32_t(h.size()), &w, &ht, &pw, &ph), QZ_OK);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(ht, c.height);
    EXPECT_EQ(pw, c.parWidth);
    EXPECT_EQ(ph, c.parHeight);
    EXPECT_EQ(probe["width"], std::to_string(w));
    EXPECT_EQ(probe["height"], std::to_string(ht));
    // ffprobe's ratio is compared in lowest terms, so the header's pair is divided by its gcd
    // first. A pair of 12 and 11 has gcd 1 and gives "12:11".
    const int32_t g = std::gcd(pw, ph);
    EXPECT_EQ(probe["sample_aspect_ratio"], std::to_string(pw / g) + ":" + std::to_string(ph / g));
    // The profile byte follows the visual object sequence start code. ffprobe
    // names the profile by its high nibble and gives the low one as the level
    // (0x01 and 0x03: Simple levels 1 and 3; 0xF1, 0xF5: Advanced Simple
    // levels 1 and 5).
    ASSERT_EQ(h[3], 0xB0);
    int32_t profile = 0;
    EXPECT_EQ(qz_vosh_getprofile_and_level_indication(h.data(), int32_t(h.size()), &profile), QZ_OK);
    EXPECT_EQ(profile, h[4]);
    // Only the high nibbles 0xF and 0 have a name here; others give an empty string, so an
    // unexpected profile does not pass as one of the two.
    const char* name = (profile & 0xF0) == 0xF0 ? "Advanced Simple Profile"
                       : (profile & 0xF0) == 0    ? "Simple Profile"
                                                  : "";
    EXPECT_EQ(probe["profile"], name) << std::hex << profile;
    EXPECT_EQ(probe["level"], std::to_string(profile & 0x0F)) << std::hex << profile;
    // Cutting the headers at the VOL removes the sequence header and with it the profile byte. The
    // call must still succeed and report 1, even for the Advanced Simple streams whose full
    // headers gave 0xF0 or more.
    const std::vector<uint8_t> vol = FromVol(h);
    ASSERT_FALSE(vol.empty());
    EXPECT_EQ(qz_vosh_getprofile_and_level_indication(vol.data(), int32_t(vol.size()), &profile), QZ_OK);
    EXPECT_EQ(profile, 1);
  }
}

TEST_F(ApiHeaders, BadArgumentsAndMissingHeaders) {
  // Well-formed start codes (0xB0, 0xB5, 0x00) but no VOL (0x20 to 0x2F) and no VOP (0xB6). The
  // arguments are therefore valid, and the failure comes from the content.
  const uint8_t junk[16] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0, 0, 0};
  const struct {
    const uint8_t* bytes;
    int32_t length;
    qz_status result;
  } kCases[] = {{nullptr, 16, QZ_ERR_BAD_ARGUMENT}, {junk, 0, QZ_ERR_BAD_ARGUMENT},
                {junk, -3, QZ_ERR_BAD_ARGUMENT}, {junk, 16, QZ_ERR_NOT_SUPPORTED}};
  for (const auto& c : kCases) {
    // The outputs start at 7 so that a -1 afterwards proves the failing call wrote it.
    int32_t v[4] = {7, 7, 7, 7};
    EXPECT_EQ(qz_vosh_getdimensions(c.bytes, c.length, &v[0], &v[1], &v[2], &v[3]), c.result) << c.length;
    for (int32_t x : v) EXPECT_EQ(x, -1);
    // Output pointers may be null, and the status stays the same.
    EXPECT_EQ(qz_vosh_getdimensions(c.bytes, c.length, nullptr, nullptr, nullptr, nullptr), c.result);
    int32_t p = 7;
    EXPECT_EQ(qz_vosh_getprofile_and_level_indication(c.bytes, c.length, &p), c.result);
    EXPECT_EQ(p, -1);
    int32_t t = 7;
    // The frame arguments are valid here, so the status can only come from the header arguments.
    EXPECT_EQ(qz_vosh_stream_getframetype(c.bytes, c.length, junk, 16, &t), c.result);
    EXPECT_EQ(t, -1);
    // The functions that return a length or an offset have no status to give: -1 stands for bad
    // arguments and missing headers alike.
    EXPECT_EQ(qz_decompress_scan_header_magic(c.bytes, c.length, nullptr, nullptr), -1);
    EXPECT_EQ(qz_vosh_rewrite_par(c.bytes, c.length, nullptr, 2, 1, 1), -1);
  }
  int32_t t = 7;
  // The junk header alone would give QZ_ERR_NOT_SUPPORTED, as the table shows. Getting
  // QZ_ERR_BAD_ARGUMENT means the frame arguments are checked before the header is parsed.
  EXPECT_EQ(qz_vosh_stream_getframetype(junk, 16, nullptr, 16, &t), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_vosh_stream_getframetype(junk, 16, junk, 0, &t), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_decompress_scan_for_vop(nullptr, 10, 5, &t), -1);
  EXPECT_EQ(qz_decompress_scan_for_vop(junk, 0, 5, &t), -1);
  // Valid arguments, but no 0xB6 start code in the bytes.
  EXPECT_EQ(qz_decompress_scan_for_vop(junk, 16, 5, &t), -1);
  EXPECT_EQ(t, -1);
}

// Bits written most significant first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  // Bits taken in the last byte. Starting at 8, as if a byte were full, makes the first Put append
  // one.
  int used = 8;
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // New bytes are zero, so the OR below only has to set ones, and an unfinished last byte is
      // already padded with zero bits.
      if (used == 8) bytes.push_back(0), used = 0;
      // With used at 3 the bit is shifted left by 4, to the fourth place from the top.
      bytes.back() |= uint8_t(((value >> i) & 1) << (7 - used));
      ++used;
    }
  }
};

TEST_F(ApiHeaders, FrameTypesAndTheVopScan) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  // One B-frame among three pictures gives the coded order I, P, B, which the expected types of
  // chunks 0, 1 and 2 below depend on.
  const PeerStream& s = MakePeerStream("ipb", 176, 144, 3, "-bf 1");
  const auto chunks = apitest::SplitVops(s.es);
  ASSERT_EQ(chunks.size(), 3u);
  const std::vector<uint8_t> h = LeadingHeaders(s.es);
  HeaderInfo info{};
  // With a null output buffer the call only fills the record and returns a positive length.
  ASSERT_GT(qz_decompress_scan_header_magic(h.data(), int32_t(h.size()), &info, nullptr), 0);
  // The width of a VOP's time increment is set by the VOL, so both the hand-made VOP and the scan
  // need it from the headers.
  const int32_t bits = info.timeIncrementBits;
  EXPECT_GT(bits, 0);

  // A not-coded P-VOP made by hand.
  BitWriter w;
  w.Put(0x000001B6, 32);
  // The bitstream codes P as 1, while the functions under test report I, P and B as 1, 2 and 3,
  // keep 0 for a VOP that is not coded and use -1 for failure.
  w.Put(1, 2);  // P
  w.Put(0, 1);  // modulo_time_base
  // A marker bit, as is the one after the time increment; both must be 1.
  w.Put(1, 1);
  w.Put(1, bits);
  w.Put(1, 1);
  w.Put(0, 1);  // vop_coded
  // Stuffing: 0x3F in seven bits is a zero followed by six ones. The VOP comes to 45 + bits bits,
  // and the writer leaves the rest of the last byte zero.
  w.Put(0x7F >> 1, 7);
  const std::vector<uint8_t> notCoded = w.bytes;

  // 9 is no possible result, so a type left unwritten would show.
  int32_t type = 9;
  // The first chunk as both header and frame: its own VOP.
  EXPECT_EQ(qz_vosh_stream_getframetype(chunks[0].data(), int32_t(chunks[0].size()), chunks[0].data(),
                                        int32_t(chunks[0].size()), &type),
            QZ_OK);
  EXPECT_EQ(type, 1);
  // A frame no longer than the header's first-VOP offset.
  EXPECT_EQ(qz_vosh_stream_getframetype(chunks[0].data(), int32_t(chunks[0].size()), chunks[0].data(),
                                        int32_t(h.size()), &type),
            QZ_ERR_NOT_SUPPORTED);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(qz_vosh_stream_getframetype(h.data(), int32_t(h.size()), notCoded.data(), int32_t(notCoded.size()),
                                        &type),
            QZ_OK);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(qz_vosh_stream_getframetype(h.data(), int32_t(h.size()), chunks[2].data(), int32_t(chunks[2].size()),
                                        nullptr),
            QZ_OK);

  // The scan: offsets within a concatenation, bounded by the length.
  std::vector<uint8_t> both = chunks[1];
  both.insert(both.end(), chunks[2].begin(), chunks[2].end());
  int32_t vt = 9;
  // The chunk begins with its VOP start code, hence offset 0.
  EXPECT_EQ(qz_decompress_scan_for_vop(both.data(), int32_t(both.size()), bits, &vt), 0);
  EXPECT_EQ(vt, 2);
  // Starting one byte later breaks the first start code, so the scan goes on to the second VOP.
  // The offset counts from the pointer passed in, which makes it one less than the first chunk's
  // size.
  EXPECT_EQ(qz_decompress_scan_for_vop(both.data() + 1, int32_t(both.size()) - 1, bits, &vt),
            int32_t(chunks[1].size()) - 1);
  EXPECT_EQ(vt, 3);
  // The second VOP still lies in memory right behind this range. Finding it would mean the scan
  // read past its length.
  EXPECT_EQ(qz_decompress_scan_for_vop(both.data() + 1, int32_t(chunks[1].size()) - 1, bits, &vt), -1);
}

TEST_F(ApiHeaders, AspectRewriteAndHeaderScan) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& s = MakePeerStream("dim-square", 176, 144, 1, "-bf 0");
  const std::vector<uint8_t> h = LeadingHeaders(s.es);
  ASSERT_FALSE(h.empty());
  // Code 15 carries an explicit width and height, which must come back unchanged. Codes 1 to 5
  // stand for fixed ratios, so the zeros passed with them do not matter.
  const struct {
    int32_t code, parWidth, parHeight;
    int32_t expectWidth, expectHeight;
  } kCases[] = {{15, 16, 15, 16, 15}, {15, 40, 33, 40, 33}, {1, 0, 0, 1, 1},
                 {2, 0, 0, 12, 11},   {3, 0, 0, 10, 11},   {4, 0, 0, 16, 11}, {5, 0, 0, 40, 33}};
  for (const auto& c : kCases) {
    // A null output only measures. The same arguments must then give the same n when the bytes are
    // really written.
    const int32_t n = qz_vosh_rewrite_par(h.data(), int32_t(h.size()), nullptr, c.code, c.parWidth, c.parHeight);
    ASSERT_GT(n, 0) << c.code;
    // Eight guard bytes of 0xEE follow the reported length.
    std::vector<uint8_t> out(size_t(n) + 8, 0xEE);
    EXPECT_EQ(qz_vosh_rewrite_par(h.data(), int32_t(h.size()), out.data(), c.code, c.parWidth, c.parHeight), n);
    for (size_t i = size_t(n); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the length";
    int32_t w = 0, ht = 0, pw = 0, ph = 0;
    EXPECT_EQ(qz_vosh_getdimensions(out.data(), n, &w, &ht, &pw, &ph), QZ_OK);
    // Changing the aspect ratio can shift the bits behind it, so the size is read back to show
    // that the later fields survived.
    EXPECT_EQ(w, 176);
    EXPECT_EQ(ht, 144);
    EXPECT_EQ(pw, c.expectWidth) << c.code;
    EXPECT_EQ(ph, c.expectHeight) << c.code;
  }
  // Headers from the VOL on gain leading headers; the record keeps the size.
  const std::vector<uint8_t> vol = FromVol(h);
  HeaderInfo info{};
  const int32_t n = qz_decompress_scan_header_magic(vol.data(), int32_t(vol.size()), &info, nullptr);
  ASSERT_GT(n, int32_t(vol.size()));
  EXPECT_EQ(info.width, 176);
  EXPECT_EQ(info.profileAndLevel, 1);
  std::vector<uint8_t> rewritten(static_cast<size_t>(n));
  // The reverse of the call above: no record, only the bytes. The buffer holds exactly the n
  // measured before, so the two lengths must agree.
  EXPECT_EQ(qz_decompress_scan_header_magic(vol.data(), int32_t(vol.size()), nullptr, rewritten.data()), n);
  int32_t w = 0, ht = 0;
  EXPECT_EQ(qz_vosh_getdimensions(rewritten.data(), n, &w, &ht, nullptr, nullptr), QZ_OK);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(ht, 144);
}

}  // namespace
