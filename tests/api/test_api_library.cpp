// The interface frame: status map, initialisation, FourCC test, pixel-format
// names and the quality measures.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "api/quor.h"
#include "api_streams.h"
#include "common/test_util.h"
#include "core/context.h"
#include "api/qz_decoder.h"

namespace {

using apitest::FourCC;

TEST(ApiLibrary, StatusMap) {
  // Core codes 0 to 5 each have their own status. Anything outside that range, negative values
  // included, gives 1.
  const struct {
    int32_t core, api;
  } kCases[] = {{0, QZ_OK}, {1, QZ_ERR_NO_MEMORY}, {2, QZ_ERR_BAD_ARGUMENT}, {3, QZ_ERR_FAILURE},
                {4, QZ_ERR_NOT_SUPPORTED}, {5, QZ_ERR_NO_FREE_FRAME}, {-1, 1}, {6, 1}, {7, 1}, {INT32_MIN, 1}};
  for (const auto& c : kCases) EXPECT_EQ(qz_map_err(c.core), c.api) << c.core;
  EXPECT_EQ(qz_version(), 0x05000300u);
  EXPECT_GE(qz_version(), 0x05000000u);
}

TEST(ApiLibrary, InitNests) {
  // The count is global to the process, so this holds only if each earlier test balanced its
  // qz_init calls.
  ASSERT_EQ(gZunikexInitCount, 0);
  ASSERT_EQ(qz_init(), QZ_OK);
  ASSERT_EQ(qz_init(), QZ_OK);
  // One terminate for two inits brings the count from 2 to 1, and the library must stay usable.
  qz_terminate();
  EXPECT_EQ(gZunikexInitCount, 1);
  // The tables are still there: a decoder opens.
  DecoderHandle d = qz_decoder_open(FourCC("QOR2"), 64, 48, 0);
  EXPECT_NE(d, nullptr);
  // The decoder is closed while the library is still initialised, before the last terminate.
  qz_decoder_close(d);
  qz_terminate();
  EXPECT_EQ(gZunikexInitCount, 0);
  EXPECT_EQ(qz_decoder_open(FourCC("QOR2"), 64, 48, 0), nullptr);  // not initialised
  // A surplus terminate must leave the count at 0. At -1 the next qz_init would only bring it back
  // to 0.
  qz_terminate();
  EXPECT_EQ(gZunikexInitCount, 0);
}

TEST(ApiLibrary, CanDecodeFourCC) {
  const struct {
    const char* code;
    uint32_t mode;
  } kCases[] = {{"QOR1", 5}, {"QOR2", 6}, {"QORD", 7}, {"mp4v", 6}, {"H264", 0}, {"XVID", 6}, {"DIVX", 6},
                {"DX50", 6}, {"DIV3", 7}, {"DIV6", 7}, {"MP42", 0}, {"MPG4", 0}, {"abcd", 0}};
  for (const auto& c : kCases) {
    const char* s = c.code;
    // The first character goes into the top byte: "QOR1" becomes 0x514F5231. The cast to uint8_t
    // keeps a negative char from spreading its sign over the other bytes.
    const uint32_t f = uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
                       uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
    // A mode of 0 means the code cannot be decoded; the other values tell the decodable families
    // apart.
    EXPECT_EQ(qz_can_decode_fourcc(f), c.mode) << c.code;
  }
}

// The compiler does the checking: a moved or resized field stops the build, and nothing is left to
// run.
TEST(ApiLibrary, HeaderInfoLayoutIsFixed) {
  // C callers compiled against an older header rely on these offsets.
  static_assert(sizeof(::HeaderInfo) == 68);
  static_assert(offsetof(::HeaderInfo, timeIncrementBits) == 64);
  static_assert(offsetof(::HeaderInfo, width) == 56);
}

TEST(ApiLibrary, PixelFormatNames) {
  const struct {
    uint32_t code;
    const char* name;
    qz_status result;
  } kCases[] = {{0, "NULL", 0}, {1, "YUV420_PLANAR", 0}, {2, "YVU420_PLANAR", 0}, {3, "YUV420_PLANAR_BYREF", 0},
                {4, "UNKNOWN", 2}, {5, "UNKNOWN", 2}, {6, "ARGB8888_PACKED", 0}, {7, "BRGA8888_PACKED", 0},
                {8, "RGBA8888_PACKED", 0}, {9, "ABGR8888_PACKED", 0}, {10, "RGB888_PACKED", 0},
                {11, "BGR888_PACKED", 0}, {12, "RGB565_PACKED", 0}, {13, "BGR565_PACKED", 0},
                {14, "YUV420_PLANAR_BYREF_APPLE", 0}, {15, "UNKNOWN", 2}, {16, "BGR5551_PACKED", 0},
                {17, "UNKNOWN", 2}, {99, "UNKNOWN", 2}, {0xFFFFFFFFu, "UNKNOWN", 2}};
  for (const auto& c : kCases) {
    // The buffer is larger than any name and filled with 'x', so the bytes behind the terminator
    // show how far the call wrote.
    char buffer[40];
    std::memset(buffer, 'x', sizeof buffer);
    // An unknown code returns 2 and still writes "UNKNOWN", so the buffer holds a string either
    // way.
    EXPECT_EQ(qz_get_pixel_format_str(buffer, c.code), c.result) << c.code;
    EXPECT_STREQ(buffer, c.name);
    const size_t n = std::strlen(c.name) + 1;
    // The longest name, YUV420_PLANAR_BYREF_APPLE, has 25 characters and needs 26 bytes with its
    // terminator. Callers size their buffers by this limit.
    EXPECT_LE(n, 26u);
    for (size_t i = n; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'x') << "wrote past the name of " << c.code;
  }
  EXPECT_EQ(qz_get_pixel_format_str(nullptr, 1), QZ_ERR_BAD_ARGUMENT);
}

TEST(ApiLibrary, CorePixelFormatMap) {
  // The two numberings are unrelated: core 4 is interface 6, and core 6 is interface 7. Core codes
  // without a counterpart give 0.
  const struct {
    int32_t core;
    uint32_t api;
  } kCases[] = {{2, 10}, {3, 11}, {4, 6}, {5, 9}, {6, 7}, {8, 16}, {10, 13}, {14, 5}, {16, 4}, {17, 15},
                {18, 1}, {19, 3}, {20, 14}, {21, 2}, {23, 8}, {1, 0}, {0, 0}, {7, 0}, {12, 0}, {15, 0},
                {22, 0}, {24, 0}, {-1, 0}};
  for (const auto& c : kCases) EXPECT_EQ(qz_map_core_to_libquor_pixel_fmt(c.core), c.api) << c.core;
  // Every format accepted as decoder output or encoder input maps to a core
  // code and back; setoutput stores that core code.
  apitest::LibraryScope lib;
  // A decoder opens only while the library is initialised. It is also closed below before lib
  // leaves scope.
  ASSERT_TRUE(lib.ok);
  DecoderHandle d = qz_decoder_open(FourCC("QOR2"), 32, 32, 0);
  ASSERT_NE(d, nullptr);
  for (uint32_t api = 1; api <= 16; ++api) {
    // These two are not accepted as formats: 12 is reached from no core code in the table, and 15
    // has no name in PixelFormatNames.
    if (api == 12 || api == 15) continue;
    ASSERT_EQ(qz_decoder_setoutput(d, api, nullptr, 0, 0, 0, 32, 32), QZ_OK) << api;
    // Reads the decoder's own context, because the stored core code is what has to map back to the
    // number passed in.
    const ZunikParams* c = d->ctx;
    EXPECT_EQ(qz_map_core_to_libquor_pixel_fmt(c->pixelFormat), api);
  }
  qz_decoder_close(d);
}

TEST(ApiLibrary, QualityMeasures) {
  // Each pair differs by 2, so the mean squared error is 4 whatever the shape of the picture.
  const uint8_t zeros[4] = {0, 0, 0, 0}, twos[4] = {2, 2, 2, 2};
  // The fourth argument has no influence on the result: 12345 here and 0 below both give 4.
  EXPECT_DOUBLE_EQ(qz_mse(4, 1, zeros, 12345, twos), 4.0);
  EXPECT_DOUBLE_EQ(qz_mse(2, 2, zeros, 0, twos), 4.0);
  // An empty picture or a null pointer gives NaN. It needs isnan, since NaN is unequal even to
  // itself.
  EXPECT_TRUE(std::isnan(qz_mse(0, 1, zeros, 0, twos)));
  EXPECT_TRUE(std::isnan(qz_mse(4, 0, zeros, 0, twos)));
  EXPECT_TRUE(std::isnan(qz_mse(4, 1, nullptr, 0, twos)));
  EXPECT_TRUE(std::isinf(qz_psnr(4, 1, twos, 0, twos)));
  // isinf also accepts minus infinity, so the sign is checked separately.
  EXPECT_GT(qz_psnr(4, 1, twos, 0, twos), 0);
  EXPECT_TRUE(std::isinf(qz_calc_psnr(0.0)));
  // 65025 is 255 squared, the largest possible error, where the ratio is 1 and its logarithm 0.
  EXPECT_DOUBLE_EQ(qz_calc_psnr(65025.0), 0.0);
  // An error of 4 is a root of 2, which gives 20 * log10(127.5), about 42.11 dB.
  EXPECT_NEAR(qz_psnr(4, 1, zeros, 0, twos), 20.0 * std::log10(255.0 / 2.0), 1e-12);
}

// ffmpeg's psnr filter on the same pair of grey pictures.
TEST(ApiLibrary, QualityAgreesWithFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const struct {
    int width, height, spread;
  } kCases[] = {{64, 48, 3}, {1920, 1080, 255}};
  for (const auto& c : kCases) {
    // Seeding with the width gives the same pictures on every run.
    quortest::Rng rng(uint32_t(c.width));
    std::vector<uint8_t> a(size_t(c.width) * c.height), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = uint8_t(rng.Next());
      // The sum is formed as int and clamped before narrowing; otherwise 254 + 3 would wrap to 1
      // and turn a small difference into a huge one.
      b[i] = uint8_t(std::clamp(int(a[i]) + rng.Range(-c.spread, c.spread), 0, 255));
    }
    const std::string pa = quortest::WorkPath("api-psnr-a.gray"), pb = quortest::WorkPath("api-psnr-b.gray"),
                      stats = quortest::WorkPath("api-psnr.log");
    ASSERT_TRUE(quortest::WriteFile(pa, a) && quortest::WriteFile(pb, b));
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_EQ(quortest::Run("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt gray -s " + size + " -i " + pa +
                            " -f rawvideo -pix_fmt gray -s " + size + " -i " + pb + " -lavfi psnr=stats_file=" +
                            stats + " -f null -"),
              0);
    const std::vector<uint8_t> log = quortest::ReadFile(stats);
    const std::string text(log.begin(), log.end());
    double mse = -1, psnr = -1;
    const size_t m = text.find("mse_avg:"), p = text.find("psnr_avg:");
    ASSERT_NE(m, std::string::npos) << text;
    ASSERT_NE(p, std::string::npos) << text;
    // Skips the 8 characters of "mse_avg:", and 9 for "psnr_avg:" below; stod stops at the space
    // after the number.
    mse = std::stod(text.substr(m + 8));
    psnr = std::stod(text.substr(p + 9));
    // The filter logs two decimals, so its value may be off by 0.005; the tolerance lies just
    // above that.
    EXPECT_NEAR(qz_mse(c.width, c.height, a.data(), 0, b.data()), mse, 0.006) << size;
    EXPECT_NEAR(qz_psnr(c.width, c.height, a.data(), 0, b.data()), psnr, 0.006) << size;
    // Here both the input and the expected value are rounded, so the tolerance is wider.
    EXPECT_NEAR(qz_calc_psnr(mse), psnr, 0.01) << size;
  }
}

}  // namespace
