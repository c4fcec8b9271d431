// The decoder through the public interface: opening, output, decode order,
// pool exhaustion, peek and poke, and whole streams against ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "api/quor.h"
#include "api/qz_decoder.h"
#include "api_streams.h"
#include "core/context.h"
#include "core/memory.h"

namespace {

using apitest::FourCC;
using apitest::MakePeerStream;
using apitest::PeerStream;
using apitest::SplitVops;

class ApiDecoder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qz_init(), QZ_OK); }
  void TearDown() override { qz_terminate(); }
};

// The frame's luma/chroma as contiguous yuv420p, blitted through format 1.
std::vector<uint8_t> BlitPlanar(DecoderHandle d, FrameRef f, int w, int h,
                                uint32_t format = QZ_PIXFMT_YUV420_PLANAR) {
  std::vector<uint8_t> out(size_t(w) * h * 3 / 2, 0);
  EXPECT_EQ(qz_decoder_setoutput(d, format, out.data(), w, 0, 0, w, h), QZ_OK);
  EXPECT_EQ(qz_frame_blit(f), QZ_OK);
  return out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

TEST_F(ApiDecoder, OpenArguments) {
  const struct {
    const char* fourcc;
    int32_t width, height, extra;
    bool opens;
    int32_t openedWidth, openedHeight;
  } kCases[] = {
      {"QOR2", 176, 144, 0, true, 176, 144},   {"QOR2", 175, 143, 0, true, 176, 144},
      {"mp4v", 64, 48, 5, true, 64, 48},       {"QOR1", 64, 48, 0, true, 64, 48},
      {"QORD", 64, 48, 0, true, 64, 48},       {"QOR2", 176, 144, -1, false, 0, 0},
      {"H264", 176, 144, 0, false, 0, 0},      {"QOR2", 0, 144, 0, false, 0, 0},
      {"QOR2", 176, -2, 0, false, 0, 0},       {"QOR2", 8193, 16, 0, false, 0, 0},
      {"QOR2", 16, INT32_MAX, 0, false, 0, 0}, {"QOR2", 8191, 16, 0, true, 8192, 16},
  };
  for (const auto& c : kCases) {
    const char* s = c.fourcc;
    const uint32_t f = uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
                       uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
    DecoderHandle d = qz_decoder_open(f, c.width, c.height, c.extra);
    EXPECT_EQ(d != nullptr, c.opens) << c.fourcc << " " << c.width << "x" << c.height << " " << c.extra;
    if (!d) continue;
    EXPECT_EQ(d->ctx->pixMap->right, c.openedWidth);
    EXPECT_EQ(d->ctx->pixMap->bottom, c.openedHeight);
    EXPECT_EQ(d->ctx->pixMap->base, nullptr);
    EXPECT_EQ(d->ctx->pixelFormat, 1);
    qz_decoder_close(d);
  }
  qz_decoder_close(nullptr);
}

int32_t VolStart(const std::vector<uint8_t>& h) {
  for (size_t i = 0; i + 3 < h.size(); ++i)
    if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1 && (h[i + 3] & 0xF0) == 0x20) return int32_t(i);
  return 0;
}

TEST_F(ApiDecoder, OpenByVosh) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& plain = MakePeerStream("plain", 176, 144, 4, "-bf 0");
  const PeerStream& parted = MakePeerStream("parted", 96, 64, 2, "-bf 0 -data_partitioning 1");
  ASSERT_FALSE(plain.es.empty());
  ASSERT_FALSE(parted.es.empty());
  const std::vector<uint8_t> header = apitest::LeadingHeaders(plain.es);
  ASSERT_FALSE(header.empty());
  DecoderHandle d = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ctx->pixMap->right, 176);
  int32_t beyond = -1;
  EXPECT_EQ(qz_decoder_peek(d, QZ_PEEK_BEYOND_SIMPLE, &beyond), QZ_OK);
  EXPECT_EQ(beyond, 0);  // a simple-profile VOL has been read
  qz_decoder_close(d);

  const std::vector<uint8_t> partedHeader = apitest::LeadingHeaders(parted.es);
  ASSERT_FALSE(partedHeader.empty());
  const struct {
    const uint8_t* bytes;
    int32_t length;
  } kRefused[] = {{nullptr, 10},
                  {header.data(), 0},
                  {header.data(), -5},
                  {header.data(), 8},  // the VOL's start code is cut off
                  {header.data(), VolStart(header) + 6},
                  {partedHeader.data(), int32_t(partedHeader.size())}};
  for (const auto& c : kRefused) EXPECT_EQ(qz_decoder_open_by_vosh(c.bytes, c.length, 0), nullptr) << c.length;
  EXPECT_EQ(qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), -1), nullptr);
}

TEST_F(ApiDecoder, SetOutputRefusesFormatsWithoutAConverter) {
  DecoderHandle d = qz_decoder_open(FourCC("QOR2"), 32, 32, 0);
  ASSERT_NE(d, nullptr);
  uint8_t picture[32 * 48];
  ASSERT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR, picture, 32, 0, 0, 32, 32), QZ_OK);
  for (uint32_t format : {12u, 15u, 17u, 99u, 0xFFFFFFFFu}) {
    EXPECT_EQ(qz_decoder_setoutput(d, format, nullptr, 7, 1, 2, 3, 4), QZ_ERR_NOT_SUPPORTED) << format;
    EXPECT_EQ(d->ctx->pixelFormat, 18);
    EXPECT_EQ(d->ctx->pixMap->base, picture);
    EXPECT_EQ(d->ctx->pixMap->rowBytes, 32);
  }
  EXPECT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_NULL, picture, 32, 0, 0, 32, 32), QZ_OK);
  EXPECT_EQ(d->ctx->pixelFormat, 1);
  EXPECT_EQ(qz_decoder_setoutput(nullptr, 1, picture, 32, 0, 0, 32, 32), QZ_ERR_BAD_ARGUMENT);
  qz_decoder_close(d);
}

TEST_F(ApiDecoder, ArgumentsAndSelectors) {
  DecoderHandle d = qz_decoder_open(FourCC("QOR2"), 32, 32, 0);
  ASSERT_NE(d, nullptr);
  const uint8_t chunk[4] = {0, 0, 1, 0xB6};
  FrameRef f = reinterpret_cast<FrameRef>(&f);
  EXPECT_EQ(qz_frame_decode(d, &f, chunk, -1, 0), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(f, nullptr);
  f = reinterpret_cast<FrameRef>(&f);
  EXPECT_EQ(qz_frame_decode(d, &f, nullptr, 4, 0), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(qz_frame_decode(nullptr, &f, chunk, 4, 0), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_frame_decode(d, nullptr, chunk, 4, 0), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_frame_blit(nullptr), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_frame_release(nullptr), QZ_ERR_BAD_ARGUMENT);

  // Peek: a decoder opened by FourCC has read no VOL (low_delay 0).
  const struct {
    int32_t selector;
    qz_status result;
    int32_t value;
  } kPeeks[] = {{0, QZ_OK, 0}, {1, QZ_ERR_BAD_ARGUMENT, 0}, {2, QZ_OK, 0}, {3, QZ_ERR_BAD_ARGUMENT, 0},
                {4, QZ_OK, 1}, {-1, QZ_ERR_BAD_ARGUMENT, 0}};
  for (const auto& c : kPeeks) {
    int32_t value = 77;
    EXPECT_EQ(qz_decoder_peek(d, c.selector, &value), c.result) << c.selector;
    EXPECT_EQ(value, c.value) << c.selector;
  }
  int32_t value = 0;
  EXPECT_EQ(qz_decoder_peek(d, 0, nullptr), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_decoder_peek(nullptr, 0, &value), QZ_ERR_BAD_ARGUMENT);

  d->ctx->carryOverLength = 9, d->ctx->bRun = 2, d->ctx->maxBRun = 3;
  const struct {
    int32_t selector, value;
    qz_status result;
  } kPokes[] = {{3, 0, QZ_OK}, {5, 1, QZ_ERR_BAD_ARGUMENT}, {6, 0, QZ_OK}, {7, 5, QZ_OK}, {0, 0, 3}, {8, 0, 3}};
  for (const auto& c : kPokes) EXPECT_EQ(qz_decoder_poke(d, c.selector, c.value), c.result) << c.selector;
  EXPECT_EQ(d->ctx->carryOverLength, 0u);
  EXPECT_EQ(d->ctx->bRun, 0);
  EXPECT_EQ(d->ctx->maxBRun, 0);
  EXPECT_EQ(d->ctx->reorderMode, 0);
  EXPECT_EQ(d->ctx->bDelay, 1);
  EXPECT_EQ(qz_decoder_poke(nullptr, 6, 1), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_decoder_get_color_space_details(nullptr, nullptr), QZ_OK);
  EXPECT_EQ(qz_decoder_reset(nullptr), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_decoder_releaseall(nullptr), QZ_ERR_BAD_ARGUMENT);
  qz_decoder_close(d);
}

// Every frame of the pool held, and the pool unable to grow: a busy queue.
TEST_F(ApiDecoder, PoolExhaustionIsABusyQueue) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& s = MakePeerStream("tiny", 48, 32, 2, "-bf 0");
  const auto chunks = SplitVops(s.es);
  ASSERT_GE(chunks.size(), 2u);
  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 48, 32, 0);
  ASSERT_NE(d, nullptr);
  std::vector<FrameRef> held;
  for (int i = 0; i < 6; ++i) {
    const auto& c = i == 0 ? chunks[0] : chunks[1];
    FrameRef f = nullptr;
    ASSERT_EQ(qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 0), QZ_OK);
    held.push_back(f);
  }
  const long live = Core_LiveAllocations();
  // The FrameRef is made first; the pool's growth is the next allocation.
  Core_FailAllocationAfter(2);
  FrameRef f = reinterpret_cast<FrameRef>(&f);
  EXPECT_EQ(qz_frame_decode(d, &f, chunks[1].data(), int32_t(chunks[1].size()), 0), QZ_ERR_NO_FREE_FRAME);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(Core_LiveAllocations(), live);
  // A FrameRef that cannot be made: out of memory.
  Core_FailAllocationAfter(1);
  EXPECT_EQ(qz_frame_decode(d, &f, chunks[1].data(), int32_t(chunks[1].size()), 0), QZ_ERR_NO_MEMORY);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(f, nullptr);
  // A zero-length chunk decodes (a not-coded picture).
  EXPECT_EQ(qz_frame_decode(d, &f, chunks[1].data(), 0, 0), QZ_OK);
  EXPECT_NE(f, nullptr);
  if (f) held.push_back(f);
  for (FrameRef h : held) EXPECT_EQ(qz_frame_release(h), QZ_OK);
  qz_decoder_close(d);
}

// I, P, B with the delay on: the I entry, the P entry, then the P entry again,
// which now holds the B-VOP.
TEST_F(ApiDecoder, ReorderWithDelay) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& s = MakePeerStream("ipb", 176, 144, 3, "-bf 1");
  const auto chunks = SplitVops(s.es);
  ASSERT_EQ(chunks.size(), 3u);
  const size_t frameBytes = 176 * 144 * 3 / 2;
  ASSERT_EQ(s.yuv.size(), 3 * frameBytes);
  const int32_t kExpectedTypes[] = {1, 2, 3};
  const std::vector<uint8_t> header = apitest::LeadingHeaders(s.es);
  for (size_t i = 0; i < 3; ++i) {
    // The first chunk serves as its own header.
    const auto& h = i == 0 ? chunks[0] : header;
    int32_t type = -1;
    EXPECT_EQ(qz_vosh_stream_getframetype(h.data(), int32_t(h.size()), chunks[i].data(), int32_t(chunks[i].size()),
                                          &type),
              QZ_OK);
    EXPECT_EQ(type, kExpectedTypes[i]) << i;
  }

  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 176, 144, 2);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(qz_decoder_poke(d, QZ_POKE_B_DELAY, 1), QZ_OK);
  FrameRef refs[3] = {};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(qz_frame_decode(d, &refs[i], chunks[i].data(), int32_t(chunks[i].size()), 0), QZ_OK) << i;
  EXPECT_NE(refs[0], refs[1]);
  EXPECT_EQ(refs[2], refs[1]);
  // Display order I B P: the P entry now shows ffmpeg's second picture.
  const auto first = BlitPlanar(d, refs[0], 176, 144);
  const auto second = BlitPlanar(d, refs[1], 176, 144);
  EXPECT_GE(Psnr(first.data(), s.yuv.data(), frameBytes), 45.0);
  EXPECT_GE(Psnr(second.data(), s.yuv.data() + frameBytes, frameBytes), 45.0);
  int32_t value = 0;
  EXPECT_EQ(qz_decoder_peek(d, QZ_PEEK_DECODE_COUNT, &value), QZ_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(qz_decoder_peek(d, QZ_PEEK_MAX_B_RUN, &value), QZ_OK);
  EXPECT_EQ(value, 1);
  // The anchor is still queued: an empty chunk (not coded) pushes it out.
  FrameRef last = nullptr;
  ASSERT_EQ(qz_frame_decode(d, &last, chunks[0].data(), 0, 0), QZ_OK);
  const auto third = BlitPlanar(d, last, 176, 144);
  EXPECT_GE(Psnr(third.data(), s.yuv.data() + 2 * frameBytes, frameBytes), 45.0);
  for (FrameRef f : {refs[0], refs[1], refs[2], last}) EXPECT_EQ(qz_frame_release(f), QZ_OK);
  qz_decoder_close(d);
}

TEST_F(ApiDecoder, ReorderOffReturnsEachFrame) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& s = MakePeerStream("ipb", 176, 144, 3, "-bf 1");
  const auto chunks = SplitVops(s.es);
  ASSERT_EQ(chunks.size(), 3u);
  const size_t frameBytes = 176 * 144 * 3 / 2;
  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 176, 144, 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(qz_decoder_poke(d, QZ_POKE_REORDER, 0), QZ_OK);
  const int kShown[] = {0, 2, 1};  // coded order I P B against display order I B P
  for (int i = 0; i < 3; ++i) {
    FrameRef f = nullptr;
    ASSERT_EQ(qz_frame_decode(d, &f, chunks[i].data(), int32_t(chunks[i].size()), 0), QZ_OK);
    const auto picture = BlitPlanar(d, f, 176, 144);
    EXPECT_GE(Psnr(picture.data(), s.yuv.data() + kShown[i] * frameBytes, frameBytes), 45.0) << i;
    EXPECT_EQ(qz_frame_release(f), QZ_OK);
  }
  qz_decoder_close(d);
}

// ---- Whole streams against ffmpeg, in every output layout ----

struct Layout {
  uint32_t format;
  const char* ffmpegFormat;  // null: planar, checked against the decode itself
  int bytesPerPixel;
  int alphaByte;  // -1: none (ours writes 0, ffmpeg 255)
};
const Layout kLayouts[] = {
    {QZ_PIXFMT_YUV420_PLANAR, nullptr, 0, -1}, {QZ_PIXFMT_YVU420_PLANAR, nullptr, 0, -1},
    {QZ_PIXFMT_YUV420_PLANAR_BYREF, nullptr, 0, -1}, {QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE, nullptr, 0, -1},
    {QZ_PIXFMT_YUYV422_PACKED, "yuyv422", 2, -1}, {QZ_PIXFMT_UYVY422_PACKED, "uyvy422", 2, -1},
    {QZ_PIXFMT_ARGB8888_PACKED, "argb", 4, 0}, {QZ_PIXFMT_BRGA8888_PACKED, "bgra", 4, 3},
    {QZ_PIXFMT_RGBA8888_PACKED, "rgba", 4, 3}, {QZ_PIXFMT_ABGR8888_PACKED, "abgr", 4, 0},
    {QZ_PIXFMT_RGB888_PACKED, "rgb24", 3, -1}, {QZ_PIXFMT_BGR888_PACKED, "bgr24", 3, -1},
    {QZ_PIXFMT_BGR565_PACKED, "rgb565be", 2, -1}, {QZ_PIXFMT_BGR5551_PACKED, "rgb555be", 2, -1},
};

// The frame through a layout, read back as contiguous yuv420p (planar
// layouts) or as the packed picture's rows (others). Guard bytes beyond each
// row's width must stay untouched.
std::vector<uint8_t> BlitLayout(DecoderHandle d, FrameRef f, const Layout& l, int w, int h) {
  constexpr uint8_t kGuard = 0xA5;
  const size_t ysize = size_t(w) * h, csize = ysize / 4;
  std::vector<uint8_t> out;
  if (l.format == QZ_PIXFMT_YUV420_PLANAR || l.format == QZ_PIXFMT_YVU420_PLANAR) {
    out = BlitPlanar(d, f, w, h, l.format);
    if (l.format == QZ_PIXFMT_YVU420_PLANAR)
      std::swap_ranges(out.begin() + long(ysize), out.begin() + long(ysize + csize), out.begin() + long(ysize + csize));
    return out;
  }
  if (l.format == QZ_PIXFMT_YUV420_PLANAR_BYREF || l.format == QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE) {
    qz_planar_byref byref{};
    qz_planar_offsets offsets{};
    void* base = l.format == QZ_PIXFMT_YUV420_PLANAR_BYREF ? static_cast<void*>(&byref) : &offsets;
    EXPECT_EQ(qz_decoder_setoutput(d, l.format, base, 0, 0, 0, w, h), QZ_OK);
    const qz_status r = qz_frame_blit(f);
    // A 64-bit host may hold the planes beyond a 32-bit offset from the header.
    if (l.format == QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE && r == QZ_ERR_BAD_ARGUMENT) return {};
    EXPECT_EQ(r, QZ_OK);
    const uint8_t* planes[3];
    int32_t steps[3];
    if (l.format == QZ_PIXFMT_YUV420_PLANAR_BYREF) {
      planes[0] = byref.y, planes[1] = byref.u, planes[2] = byref.v;
      steps[0] = byref.yRowStep, steps[1] = byref.uRowStep, steps[2] = byref.vRowStep;
    } else {
      if (offsets.yRowBytes == 0) return {};  // planes too far from the header on this host
      const uint8_t* at = reinterpret_cast<const uint8_t*>(&offsets);
      planes[0] = at + offsets.yOffset, planes[1] = at + offsets.cbOffset, planes[2] = at + offsets.crOffset;
      steps[0] = offsets.yRowBytes, steps[1] = offsets.cbRowBytes, steps[2] = offsets.crRowBytes;
    }
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? h / 2 : h); ++y)
        out.insert(out.end(), planes[p] + ptrdiff_t(y) * steps[p], planes[p] + ptrdiff_t(y) * steps[p] + (p ? w / 2 : w));
    return out;
  }
  const int row = l.bytesPerPixel * w, rowBytes = row + 8;
  std::vector<uint8_t> picture(size_t(rowBytes) * h + 64, kGuard);
  EXPECT_EQ(qz_decoder_setoutput(d, l.format, picture.data(), rowBytes, 0, 0, w, h), QZ_OK);
  EXPECT_EQ(qz_frame_blit(f), QZ_OK);
  for (int y = 0; y < h; ++y) {
    for (int x = row; x < rowBytes; ++x)
      if (picture[size_t(y) * rowBytes + x] != kGuard) {
        ADD_FAILURE() << "format " << l.format << " wrote past row " << y;
        return {};
      }
    out.insert(out.end(), picture.begin() + long(y) * rowBytes, picture.begin() + long(y) * rowBytes + row);
  }
  for (size_t i = size_t(rowBytes) * h; i < picture.size(); ++i)
    if (picture[i] != kGuard) {
      ADD_FAILURE() << "format " << l.format << " wrote past the picture";
      return {};
    }
  return out;
}

struct StreamCase {
  const char* name;
  int width, height, frames;
  const char* options;
};
const StreamCase kStreams[] = {
    {"simple", 176, 144, 6, "-bf 0 -g 4"},
    {"bframes", 160, 112, 8, "-bf 2 -g 6"},
    {"qpel-mpegquant", 128, 96, 6, "-bf 1 -flags +qpel -mpeg_quant 1"},
};

TEST_F(ApiDecoder, StreamsInDisplayOrderInEveryLayout) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  for (const StreamCase& sc : kStreams) {
    SCOPED_TRACE(sc.name);
    const PeerStream& s = MakePeerStream(sc.name, sc.width, sc.height, sc.frames, sc.options);
    ASSERT_FALSE(s.es.empty());
    const int w = sc.width, h = sc.height;
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    ASSERT_EQ(s.yuv.size(), frameBytes * sc.frames);
    // ffmpeg's packed conversions of its own decode, one per layout.
    std::vector<std::vector<uint8_t>> peer(std::size(kLayouts));
    {
      const std::string in = quortest::WorkPath(std::string("api-") + sc.name + ".yuv");
      std::string cmd = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) +
                        "x" + std::to_string(h) + " -i " + in;
      for (size_t n = 0; n < std::size(kLayouts); ++n)
        if (kLayouts[n].ffmpegFormat)
          cmd += std::string(" -map 0 -sws_dither none -f rawvideo -pix_fmt ") + kLayouts[n].ffmpegFormat + " " +
                 quortest::WorkPath("api-" + std::string(sc.name) + "-" + std::to_string(n) + ".raw");
      ASSERT_EQ(quortest::Run(cmd), 0);
      for (size_t n = 0; n < std::size(kLayouts); ++n)
        if (kLayouts[n].ffmpegFormat)
          peer[n] = quortest::ReadFile(quortest::WorkPath("api-" + std::string(sc.name) + "-" + std::to_string(n) + ".raw"));
    }
    const std::vector<uint8_t> header = apitest::LeadingHeaders(s.es);
    DecoderHandle d = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 1);
    ASSERT_NE(d, nullptr);
    const auto chunks = SplitVops(s.es);
    ASSERT_EQ(chunks.size(), size_t(sc.frames));
    // Each FrameRef is blitted after the next decode (display order), the
    // last after the stream.
    int shown = 0;
    auto show = [&](FrameRef f) {
      for (size_t n = 0; n < std::size(kLayouts); ++n) {
        const Layout& l = kLayouts[n];
        const std::vector<uint8_t> ours = BlitLayout(d, f, l, w, h);
        if (ours.empty() && l.format == QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE) continue;
        if (!l.ffmpegFormat) {
          ASSERT_EQ(ours.size(), frameBytes) << l.format;
          EXPECT_GE(Psnr(ours.data(), s.yuv.data() + shown * frameBytes, frameBytes), 40.0)
              << "format " << l.format << " frame " << shown;
        } else {
          const size_t bytes = size_t(l.bytesPerPixel) * w * h;
          ASSERT_EQ(peer[n].size(), bytes * sc.frames) << l.ffmpegFormat;
          ASSERT_EQ(ours.size(), bytes) << l.ffmpegFormat;
          std::vector<uint8_t> theirs(peer[n].begin() + long(shown * bytes), peer[n].begin() + long((shown + 1) * bytes));
          std::vector<uint8_t> mine = ours;
          if (l.bytesPerPixel == 2 && l.ffmpegFormat[0] == 'r') {
            // 16-bit words: compare the colour fields, widened to 8 bits.
            const int gBits = std::strcmp(l.ffmpegFormat, "rgb565be") == 0 ? 6 : 5;
            auto widen = [gBits](std::vector<uint8_t>& v) {
              std::vector<uint8_t> o;
              for (size_t i = 0; i + 1 < v.size(); i += 2) {
                const int word = v[i] << 8 | v[i + 1];
                o.push_back(uint8_t((word >> (5 + gBits)) << 3));
                o.push_back(uint8_t(((word >> 5) & ((1 << gBits) - 1)) << (8 - gBits)));
                o.push_back(uint8_t((word & 31) << 3));
              }
              v = o;
            };
            widen(mine);
            widen(theirs);
          }
          if (l.alphaByte >= 0) {
            for (size_t i = size_t(l.alphaByte); i < bytes; i += 4) {
              EXPECT_EQ(mine[i], 0) << l.ffmpegFormat;
              mine[i] = theirs[i] = 0;
            }
          }
          // Our chroma is shared over 2x2 pixels where ffmpeg filters it, and
          // the test picture's colour edges are sharp: the pictures agree on
          // the whole (a swapped channel or a wrong row step falls far below),
          // not byte for byte; the converters' exact agreement is proven on
          // block-constant chroma with the pixel kernels.
          EXPECT_GE(Psnr(mine.data(), theirs.data(), mine.size()), 18.0)
              << l.ffmpegFormat << " frame " << shown;
        }
      }
      ++shown;
    };
    FrameRef pending = nullptr;
    for (const auto& c : chunks) {
      FrameRef f = nullptr;
      ASSERT_EQ(qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 0), QZ_OK);
      if (pending) {
        show(pending);
        qz_frame_release(pending);
      }
      pending = f;
    }
    show(pending);
    qz_frame_release(pending);
    EXPECT_EQ(shown, sc.frames);
    qz_decoder_close(d);
  }
}

// Decoding on one thread while two others blit and release.
TEST_F(ApiDecoder, BlitAndReleaseOnOtherThreads) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& s = MakePeerStream("bframes", 160, 112, 8, "-bf 2 -g 6");
  ASSERT_FALSE(s.es.empty());
  const auto chunks = SplitVops(s.es);
  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 160, 112, 8);
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> picture(160 * 112 * 3 / 2);
  ASSERT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR, picture.data(), 160, 0, 0, 160, 112), QZ_OK);
  std::mutex m;
  std::vector<FrameRef> toBlit, toRelease;
  std::atomic<bool> done{false};
  std::thread blitter([&] {
    for (;;) {
      FrameRef f = nullptr;
      {
        std::lock_guard<std::mutex> lock(m);
        if (!toBlit.empty()) f = toBlit.back(), toBlit.pop_back();
      }
      if (f) {
        qz_frame_blit(f);
        std::lock_guard<std::mutex> lock(m);
        toRelease.push_back(f);
      } else if (done) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::thread releaser([&] {
    for (;;) {
      FrameRef f = nullptr;
      bool blitterIdle = false;
      {
        std::lock_guard<std::mutex> lock(m);
        if (!toRelease.empty()) f = toRelease.back(), toRelease.pop_back();
        blitterIdle = toBlit.empty();
      }
      if (f)
        EXPECT_EQ(qz_frame_release(f), QZ_OK);
      else if (done && blitterIdle)
        return;
      else
        std::this_thread::yield();
    }
  });
  int decoded = 0;
  for (int round = 0; round < 4; ++round)
    for (const auto& c : chunks) {
      FrameRef f = nullptr;
      qz_status r;
      while ((r = qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 1)) == QZ_ERR_NO_FREE_FRAME)
        std::this_thread::yield();
      ASSERT_EQ(r, QZ_OK);
      ++decoded;
      std::lock_guard<std::mutex> lock(m);
      toBlit.push_back(f);
    }
  done = true;
  blitter.join();
  releaser.join();
  EXPECT_EQ(decoded, int(4 * chunks.size()));
  qz_decoder_close(d);
}

}  // namespace
