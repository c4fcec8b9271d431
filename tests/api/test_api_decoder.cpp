// The decoder through the public interface: opening, output, decode order,
// pool exhaustion, peek and poke, and whole streams against ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/quor.h"
#include "api/qz_decoder.h"
#include "api_streams.h"
#include "common/avi_chunks.h"
#include "common/psnr.h"
#include "core/context.h"
#include "core/memory.h"

namespace {

using apitest::FourCC;
using apitest::MakePeerStream;
using apitest::PeerStream;
using apitest::SplitVops;
using quortest::Psnr;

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
  const char* name;
  const char* ffmpegFormat;  // RGB layouts: the peer's name for it; null for copies of the planes
  int bytesPerPixel;         // 0: planar
  int alphaByte;             // -1: none (ours writes 0 there, ffmpeg 255)
  int lumaByte;              // 4:2:2: Y0's byte in a pixel pair (Y1 two on, the chroma at the others)
  int greenBits;             // 16-bit words: 6 (R5 G6 B5) or 5 (0 R5 G5 B5); 0 otherwise
  bool interpolated;         // chroma interpolated horizontally at odd pixels
};
const Layout kLayouts[] = {
    {QZ_PIXFMT_YUV420_PLANAR, "YUV420", nullptr, 0, -1, -1, 0, false},
    {QZ_PIXFMT_YVU420_PLANAR, "YVU420", nullptr, 0, -1, -1, 0, false},
    {QZ_PIXFMT_YUV420_PLANAR_BYREF, "byref", nullptr, 0, -1, -1, 0, false},
    {QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE, "offsets", nullptr, 0, -1, -1, 0, false},
    {QZ_PIXFMT_YUYV422_PACKED, "YUYV", nullptr, 2, -1, 0, 0, false},
    {QZ_PIXFMT_UYVY422_PACKED, "UYVY", nullptr, 2, -1, 1, 0, false},
    {QZ_PIXFMT_ARGB8888_PACKED, "ARGB", "argb", 4, 0, -1, 0, false},
    {QZ_PIXFMT_BRGA8888_PACKED, "BGRA", "bgra", 4, 3, -1, 0, false},
    {QZ_PIXFMT_RGBA8888_PACKED, "RGBA", "rgba", 4, 3, -1, 0, false},
    {QZ_PIXFMT_ABGR8888_PACKED, "ABGR", "abgr", 4, 0, -1, 0, false},
    {QZ_PIXFMT_RGB888_PACKED, "RGB888", "rgb24", 3, -1, -1, 0, false},
    {QZ_PIXFMT_BGR888_PACKED, "BGR888", "bgr24", 3, -1, -1, 0, true},
    {QZ_PIXFMT_BGR565_PACKED, "BGR565", "rgb565be", 2, -1, -1, 6, false},
    {QZ_PIXFMT_BGR5551_PACKED, "BGR5551", "rgb555be", 2, -1, -1, 5, false},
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

#ifdef __powerpc__
constexpr int kStreamFrames = 5;  // the test itself runs under emulation
#else
constexpr int kStreamFrames = 8;
#endif

using StreamCase = apitest::PeerDecodeCase;
constexpr auto& kStreams = apitest::kPeerDecodeStreams;

struct Decoded {
  bool ok = false;       // the decoder opened and took every chunk
  int32_t maxBRun = -1;  // the decoder's longest B-VOP run
  int packedChunks = 0;  // chunks of two VOPs or more
};

// Decodes the stream through the interface as a player does and calls show
// for each frame in display order: each FrameRef once the next chunk is
// decoded, the last after the stream.
Decoded DecodeInDisplayOrder(const StreamCase& sc, const PeerStream& s,
                             const std::function<void(DecoderHandle, FrameRef)>& show) {
  Decoded result;
  DecoderHandle d = nullptr;
  std::vector<std::vector<uint8_t>> chunks;
  if (sc.fourcc) {
    d = qz_decoder_open(FourCC(sc.fourcc), sc.width, sc.height, 1);
    // The AVI muxer writes an empty chunk for each frame the encoder still
    // holds back (libxvid's B-VOP delay); like ffmpeg's demuxer, the player
    // passes them by.
    for (std::vector<uint8_t>& c : quortest::AviVideoChunks(s.es))
      if (!c.empty()) chunks.push_back(std::move(c));
  } else {
    const std::vector<uint8_t> header = apitest::LeadingHeaders(s.es);
    d = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 1);
    chunks = SplitVops(s.es);
  }
  EXPECT_NE(d, nullptr);
  if (!d) return result;
  EXPECT_FALSE(chunks.empty());
  constexpr uint8_t kVopCode[4] = {0, 0, 1, 0xB6};
  FrameRef pending = nullptr;
  bool decoded = !chunks.empty();
  for (const auto& c : chunks) {
    const auto first = std::search(c.begin(), c.end(), std::begin(kVopCode), std::end(kVopCode));
    result.packedChunks += first != c.end() && std::search(first + 4, c.end(), std::begin(kVopCode),
                                                           std::end(kVopCode)) != c.end();
    FrameRef f = nullptr;
    const qz_status r = qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 0);
    EXPECT_EQ(r, QZ_OK);
    if (r != QZ_OK) {
      decoded = false;
      break;
    }
    if (pending) {
      show(d, pending);
      EXPECT_EQ(qz_frame_release(pending), QZ_OK);
    }
    pending = f;
  }
  if (pending) {
    if (decoded) show(d, pending);
    EXPECT_EQ(qz_frame_release(pending), QZ_OK);
  }
  EXPECT_EQ(qz_decoder_peek(d, QZ_PEEK_MAX_B_RUN, &result.maxBRun), QZ_OK);
  qz_decoder_close(d);
  result.ok = decoded;
  return result;
}

int LongestRun(const std::string& types, char type) {
  int run = 0, longest = 0;
  for (char t : types) longest = std::max(longest, run = t == type ? run + 1 : 0);
  return longest;
}

// A frame as the first layout shows it (contiguous yuv420p), with the chroma
// samples just right of the picture: U rows, then V rows.
struct ShownFrame {
  std::vector<uint8_t> yuv, beyond;
};

ShownFrame BlitShownFrame(DecoderHandle d, FrameRef f, int w, int h) {
  ShownFrame s{BlitPlanar(d, f, w, h), {}};
  // The frame's own planes go on past the picture (the rest of its last
  // macroblock, then the border).
  qz_planar_byref byref{};
  EXPECT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR_BYREF, &byref, 0, 0, 0, w, h), QZ_OK);
  EXPECT_EQ(qz_frame_blit(f), QZ_OK);
  if (!byref.u || !byref.v) {
    ADD_FAILURE() << "no planes by reference";
    s.beyond.assign(size_t(h), 0);
    return s;
  }
  for (int y = 0; y < h / 2; ++y) s.beyond.push_back(byref.u[ptrdiff_t(y) * byref.uRowStep + w / 2]);
  for (int y = 0; y < h / 2; ++y) s.beyond.push_back(byref.v[ptrdiff_t(y) * byref.vRowStep + w / 2]);
  return s;
}

// The yuv444p picture the RGB converters see in a frame: each chroma sample
// shared by its 2x2 pixels, or (interpolated) at odd pixels the rounded-up
// mean of the samples left and right. At the last odd pixel the sample right
// is the frame's own beyond the picture, as the converter reads it.
std::vector<uint8_t> ChromaAsConverted(const ShownFrame& f, int w, int h, bool interpolated) {
  const int cw = w / 2, ch = h / 2;
  std::vector<uint8_t> out(f.yuv.begin(), f.yuv.begin() + long(w) * h);
  for (int p = 0; p < 2; ++p) {
    const uint8_t* plane = f.yuv.data() + size_t(w) * h + size_t(p) * cw * ch;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = plane + size_t(y / 2) * cw;
      const int right = f.beyond[size_t(p * ch + y / 2)];
      for (int x = 0; x < w; ++x) {
        const int k = x / 2;
        const int next = k + 1 < cw ? row[k + 1] : right;
        out.push_back(interpolated && (x & 1) ? uint8_t((row[k] + next + 1) >> 1) : row[k]);
      }
    }
  }
  return out;
}

// How far one blit lies from what its layout should show: for the copies of
// the planes the bytes that differ, for the RGB layouts the largest difference
// of an 8-bit channel or a 16-bit word's field; where the first or the largest
// lies; and the bytes that must be 0 but are not (alpha, the top bit of a
// 0 R5 G5 B5 word).
struct Difference {
  int value = 0, x = -1, y = -1, stray = 0;
  void Count(bool differs, int px, int py) {
    if (differs && value++ == 0) x = px, y = py;
  }
  void Largest(int d, int px, int py) {
    if (d > value) value = d, x = px, y = py;
  }
};

// ours: the blit as BlitLayout reads it back; theirs: ffmpeg's conversion of
// the frame (RGB layouts).
Difference Compare(const Layout& l, const std::vector<uint8_t>& ours, const ShownFrame& f, const uint8_t* theirs,
                   int w, int h) {
  Difference d;
  const std::vector<uint8_t>& yuv = f.yuv;
  const size_t luma = size_t(w) * h, chroma = luma / 4;
  if (l.bytesPerPixel == 0) {
    for (size_t k = 0; k < ours.size(); ++k) d.Count(ours[k] != yuv[k], int(k % w), int(k / w));
    return d;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* o = ours.data() + size_t(y) * w * l.bytesPerPixel;
    const uint8_t* t = theirs ? theirs + size_t(y) * w * l.bytesPerPixel : nullptr;
    if (l.lumaByte >= 0) {
      // Pixel pairs Y0 U Y1 V or U Y0 V Y1: each pixel's own luma, then the
      // chroma of its pair (U at even pixels, V at odd ones).
      const uint8_t* ys = yuv.data() + size_t(y) * w;
      const uint8_t* us = yuv.data() + luma + size_t(y / 2) * (w / 2);
      for (int x = 0; x < w; ++x, o += 2) {
        d.Count(o[l.lumaByte] != ys[x], x, y);
        d.Count(o[1 - l.lumaByte] != us[x / 2 + (x & 1 ? chroma : 0)], x, y);
      }
    } else if (l.greenBits) {
      const int g = l.greenBits, gMask = (1 << g) - 1;
      for (int x = 0; x < w; ++x, o += 2, t += 2) {
        const int a = o[0] << 8 | o[1], b = t[0] << 8 | t[1];
        d.Largest(std::max({std::abs((a >> (5 + g) & 31) - (b >> (5 + g) & 31)),
                            std::abs((a >> 5 & gMask) - (b >> 5 & gMask)), std::abs((a & 31) - (b & 31))}),
                  x, y);
        if (g == 5) d.stray += a >> 15;
      }
    } else {
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < l.bytesPerPixel; ++k, ++o, ++t)
          if (k == l.alphaByte)
            d.stray += *o != 0;
          else
            d.Largest(std::abs(*o - *t), x, y);
    }
  }
  return d;
}

std::vector<uint8_t> ReadAndRemove(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  std::remove(path.c_str());
  return bytes;
}

TEST_F(ApiDecoder, StreamsInDisplayOrderInEveryLayout) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  constexpr size_t kCount = std::size(kStreams), kLayoutCount = std::size(kLayouts);
  std::vector<apitest::PeerRecipe> recipes;
  for (const StreamCase& sc : kStreams) {
    apitest::PeerRecipe recipe;
    recipe.name = std::string("layout-") + sc.name;
    recipe.source = sc.source;
    recipe.width = sc.width, recipe.height = sc.height, recipe.frames = kStreamFrames;
    recipe.encoder = sc.encoder;
    recipe.avi = sc.fourcc != nullptr;
    recipe.probe = "-show_entries frame=pict_type -of csv=p=0";
    recipes.push_back(recipe);
  }
  const std::vector<PeerStream> peers = apitest::MakePeerStreams(recipes);

  // First pass: the frames in display order through the first layout, each
  // plane against ffmpeg's decode of the same frame.
  std::vector<std::vector<ShownFrame>> frames(kCount);
  std::vector<std::array<double, 3>> psnr(kCount, {99, 99, 99});
  for (size_t n = 0; n < kCount; ++n) {
    const StreamCase& sc = kStreams[n];
    const PeerStream& s = peers[n];
    SCOPED_TRACE(sc.name);
    std::vector<ShownFrame> shown;
    [&] {
      ASSERT_FALSE(s.es.empty()) << "ffmpeg could not make the stream";
      std::string types;  // display order
      for (char c : s.probe)
        if (c >= 'A' && c <= 'Z') types += c;
      const int w = sc.width, h = sc.height;
      const size_t luma = size_t(w) * h, chroma = luma / 4, frameBytes = luma + 2 * chroma;
      ASSERT_EQ(s.yuv.size(), frameBytes * types.size()) << types;
      EXPECT_NE(types.find(sc.mustHold), std::string::npos) << types;
      const Decoded decoded = DecodeInDisplayOrder(sc, s, [&](DecoderHandle d, FrameRef f) {
        shown.push_back(BlitShownFrame(d, f, w, h));
      });
      ASSERT_TRUE(decoded.ok);
      ASSERT_EQ(shown.size(), types.size()) << "ffmpeg shows " << types;
      EXPECT_EQ(decoded.maxBRun, LongestRun(types, 'B')) << types;
      EXPECT_EQ(decoded.packedChunks > 0, sc.packed) << decoded.packedChunks;
      for (size_t i = 0; i < shown.size(); ++i) {
        const size_t at[3] = {0, luma, luma + chroma}, bytes[3] = {luma, chroma, chroma};
        for (int p = 0; p < 3; ++p) {
          const double q = Psnr(shown[i].yuv.data() + at[p], s.yuv.data() + i * frameBytes + at[p], bytes[p]);
          psnr[n][size_t(p)] = std::min(psnr[n][size_t(p)], q);
          EXPECT_GE(q, 50.0) << "frame " << i << " (" << types[i] << ") plane " << p;
        }
      }
      frames[n] = std::move(shown);
    }();
  }

  // ffmpeg's conversions into the RGB layouts of what our converters are to
  // show: each frame with its chroma laid out as they use it, so that only the
  // arithmetic differs. From 4:4:4, ffmpeg's 8-bit RGB writers take each
  // pixel's own chroma; its 16-bit writers still take chroma at half the
  // width, filtered across neighbouring pairs unless the kernel is the nearest
  // sample (one of the pair's two equal ones). One ffmpeg for each stream, all
  // at once.
  std::vector<std::vector<std::vector<uint8_t>>> rgb(kCount, std::vector<std::vector<uint8_t>>(kLayoutCount));
  {
    auto path = [](size_t n, const std::string& what) {
      return quortest::WorkPath("api-layout-" + std::string(kStreams[n].name) + "-" + what);
    };
    std::string cmd;
    for (size_t n = 0; n < kCount; ++n) {
      if (frames[n].empty()) continue;
      const StreamCase& sc = kStreams[n];
      std::string inputs, outputs;
      for (int interpolated = 0; interpolated < 2; ++interpolated) {
        std::vector<uint8_t> yuv444;
        for (const ShownFrame& f : frames[n]) {
          const std::vector<uint8_t> picture = ChromaAsConverted(f, sc.width, sc.height, interpolated != 0);
          yuv444.insert(yuv444.end(), picture.begin(), picture.end());
        }
        const std::string in = path(n, std::to_string(interpolated) + ".yuv");
        ASSERT_TRUE(quortest::WriteFile(in, yuv444));
        inputs += " -f rawvideo -pix_fmt yuv444p -s " + std::to_string(sc.width) + "x" + std::to_string(sc.height) +
                  " -i " + in;
      }
      for (size_t l = 0; l < kLayoutCount; ++l)
        if (kLayouts[l].ffmpegFormat)
          outputs += std::string(" -map ") + (kLayouts[l].interpolated ? "1" : "0") +
                     " -sws_flags neighbor -sws_dither none -f rawvideo -pix_fmt " + kLayouts[l].ffmpegFormat + " " +
                     path(n, std::to_string(l) + ".raw");
      cmd += "ffmpeg -nostdin -loglevel error -y" + inputs + outputs + " & ";
    }
    quortest::Run(cmd + "wait");
    for (size_t n = 0; n < kCount; ++n) {
      if (frames[n].empty()) continue;
      for (int interpolated = 0; interpolated < 2; ++interpolated)
        std::remove(path(n, std::to_string(interpolated) + ".yuv").c_str());
      for (size_t l = 0; l < kLayoutCount; ++l)
        if (kLayouts[l].ffmpegFormat) rgb[n][l] = ReadAndRemove(path(n, std::to_string(l) + ".raw"));
    }
  }

  // Second pass: a new decoder, every layout. The planar layouts must be the
  // first pass's frames, the 4:2:2 layouts their bytes (the chroma of row y
  // from chroma row y / 2), the RGB layouts ffmpeg's conversion within the
  // converters' tolerance: 2 for an 8-bit channel, 1 for a 5- or 6-bit field.
  int worst[kLayoutCount] = {};
  bool seen[kLayoutCount] = {};
  for (size_t n = 0; n < kCount; ++n) {
    if (frames[n].empty()) continue;
    const StreamCase& sc = kStreams[n];
    SCOPED_TRACE(sc.name);
    const int w = sc.width, h = sc.height;
    size_t shown = 0;
    EXPECT_TRUE(DecodeInDisplayOrder(sc, peers[n], [&](DecoderHandle d, FrameRef f) {
      const size_t i = shown++;
      if (i >= frames[n].size()) return;
      for (size_t li = 0; li < kLayoutCount; ++li) {
        const Layout& l = kLayouts[li];
        const std::vector<uint8_t> ours = BlitLayout(d, f, l, w, h);
        if (ours.empty() && l.format == QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE) continue;
        const size_t bytes = l.bytesPerPixel ? size_t(l.bytesPerPixel) * w * h : frames[n][i].yuv.size();
        ASSERT_EQ(ours.size(), bytes) << "format " << l.format;
        const uint8_t* theirs = nullptr;
        if (l.ffmpegFormat) {
          ASSERT_EQ(rgb[n][li].size(), bytes * frames[n].size()) << l.ffmpegFormat;
          theirs = rgb[n][li].data() + i * bytes;
        }
        const Difference diff = Compare(l, ours, frames[n][i], theirs, w, h);
        const int allowed = l.ffmpegFormat ? (l.greenBits ? 1 : 2) : 0;
        EXPECT_LE(diff.value, allowed) << "format " << l.format << " frame " << i << " at " << diff.x << ", "
                                       << diff.y;
        EXPECT_EQ(diff.stray, 0) << "format " << l.format << " frame " << i;
        worst[li] = std::max(worst[li], diff.value);
        seen[li] = true;
      }
    }).ok);
    EXPECT_EQ(shown, frames[n].size());
  }

  for (size_t n = 0; n < kCount; ++n)
    if (!frames[n].empty())
      std::printf("[ psnr ] %-15s %zu frames, min Y %.2f U %.2f V %.2f dB\n", kStreams[n].name, frames[n].size(),
                  psnr[n][0], psnr[n][1], psnr[n][2]);
  for (size_t l = 0; l < kLayoutCount; ++l)
    if (seen[l])
      std::printf("[ layout ] %-10s worst %s %d\n", kLayouts[l].name,
                  kLayouts[l].greenBits    ? "field difference"
                  : kLayouts[l].ffmpegFormat ? "channel difference"
                                             : "differing bytes",
                  worst[l]);
}

}  // namespace
