// The decoder's contract under hostile or unusual use, through the public
// interface: the output rectangle, integer arguments at their limits, VOLs of
// another size and VOLs the decoder refuses, packed VOPs of any size, and the
// frame pool's growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/quor.h"
#include "api_streams.h"
#include "common/test_util.h"

namespace {

using apitest::FourCC;
using Bytes = std::vector<uint8_t>;

class ApiDecoderContract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qz_init(), QZ_OK); }
  void TearDown() override { qz_terminate(); }
};

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The stream in chunks of one VOP each; the headers in front of a VOP (a
// repeated VOL, or the VOL of a stream joined on) travel in that VOP's chunk.
std::vector<Bytes> SplitChunks(const Bytes& es) {
  std::vector<size_t> codes;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) codes.push_back(i);
  std::vector<size_t> cuts = {0};
  bool vopSeen = false;
  for (size_t k = 0; k < codes.size(); ++k) {
    const bool vop = es[codes[k] + 3] == 0xB6;
    // The first start code after a VOP's begins the next chunk.
    if (vopSeen && (k == 0 || es[codes[k - 1] + 3] == 0xB6)) cuts.push_back(codes[k]);
    vopSeen = vopSeen || vop;
  }
  cuts.push_back(es.size());
  std::vector<Bytes> chunks;
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    if (cuts[k + 1] > cuts[k]) chunks.emplace_back(es.begin() + long(cuts[k]), es.begin() + long(cuts[k + 1]));
  return chunks;
}

// A not-coded P-VOP as libxvid writes behind a packed chunk.
Bytes NotCodedVop(int timeBits) {
  std::vector<bool> bits = {0, 1, 0, 1};  // vop_coding_type P, modulo_time_base 0, marker
  bits.insert(bits.end(), size_t(timeBits), false);
  bits.insert(bits.end(), {1, 0});  // marker, vop_coded 0
  bits.push_back(false);            // stuffing: a 0, then ones to the byte boundary
  while (bits.size() % 8) bits.push_back(true);
  Bytes vop = {0, 0, 1, 0xB6};
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | bits[i + k]);
    vop.push_back(b);
  }
  return vop;
}

// What a stream of chunks gave: each call's status, and the pictures in
// display order (each FrameRef blitted after the next successful decode, the
// last after the stream) as contiguous yuv420p.
struct Decoded {
  std::vector<qz_status> status;
  std::vector<Bytes> shown;
};

class Shower {
 public:
  Shower(DecoderHandle d, int w, int h) : d_(d), w_(w), h_(h) {}
  // Decodes one chunk; a refused chunk leaves no FrameRef.
  qz_status Decode(const Bytes& chunk, Decoded* out) {
    FrameRef f = reinterpret_cast<FrameRef>(this);
    const qz_status s = qz_frame_decode(d_, &f, chunk.data(), int32_t(chunk.size()), 0);
    EXPECT_EQ(s == QZ_OK, f != nullptr) << "status " << s;
    out->status.push_back(s);
    if (s == QZ_OK) {
      if (pending_) Show(out);
      pending_ = f;
    }
    return s;
  }
  void Finish(Decoded* out) {
    if (pending_) Show(out);
  }

 private:
  void Show(Decoded* out) {
    Bytes picture(size_t(w_) * h_ * 3 / 2, 0);
    EXPECT_EQ(qz_decoder_setoutput(d_, QZ_PIXFMT_YUV420_PLANAR, picture.data(), w_, 0, 0, w_, h_), QZ_OK);
    EXPECT_EQ(qz_frame_blit(pending_), QZ_OK);
    EXPECT_EQ(qz_frame_release(pending_), QZ_OK);
    pending_ = nullptr;
    out->shown.push_back(std::move(picture));
  }

  DecoderHandle d_;
  int w_, h_;
  FrameRef pending_ = nullptr;
};

Decoded DecodeAll(DecoderHandle d, const std::vector<Bytes>& chunks, int w, int h) {
  Decoded out;
  Shower shower(d, w, h);
  for (const Bytes& c : chunks) shower.Decode(c, &out);
  shower.Finish(&out);
  return out;
}

// Each shown picture against the peer's decode, frame by frame.
void ExpectPictures(const Decoded& got, const apitest::PeerStream& s, size_t first, double minimum) {
  const size_t frameBytes = size_t(s.width) * s.height * 3 / 2;
  for (size_t i = 0; i < got.shown.size(); ++i) {
    ASSERT_LE((first + i + 1) * frameBytes, s.yuv.size()) << "picture " << i << " beyond the peer's";
    EXPECT_GE(Psnr(got.shown[i].data(), s.yuv.data() + (first + i) * frameBytes, frameBytes), minimum)
        << "picture " << i;
  }
}

apitest::PeerRecipe Recipe(const std::string& name, int w, int h, int frames, const std::string& encoder) {
  apitest::PeerRecipe r;
  r.name = "contract-" + name;
  r.source = "testsrc2";
  r.width = w, r.height = h, r.frames = frames;
  r.encoder = encoder;
  return r;
}

// ---- The output rectangle ----

// A caller sizes its buffer for the rectangle it names. The rectangle is the
// output's size from base: left and top other than 0, or a negative size, are
// refused and the previous output stays, so a blit writes into the previous
// buffer and never into the refused one.
TEST_F(ApiDecoderContract, OutputRectangleIsASizeFromBase) {
  constexpr int kW = 48, kH = 32;
  constexpr uint8_t kGuard = 0xA5;
  constexpr size_t kGuardBytes = 64;
  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), kW, kH, 0);
  ASSERT_NE(d, nullptr);
  FrameRef f = nullptr;
  const uint8_t empty[1] = {0};
  ASSERT_EQ(qz_frame_decode(d, &f, empty, 0, 0), QZ_OK);  // a not-coded picture
  ASSERT_NE(f, nullptr);

  struct Case {
    qz_pixel_format format;
    int32_t left, top, right, bottom;
    qz_status expected;
  };
  const Case kCases[] = {
      {QZ_PIXFMT_ARGB8888_PACKED, 16, 16, 16 + 32, 16 + 16, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_ARGB8888_PACKED, 0, 8, kW, kH, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_ARGB8888_PACKED, 8, 0, kW, kH, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_ARGB8888_PACKED, -16, -16, kW, kH, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_ARGB8888_PACKED, 0, 0, -1, kH, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_ARGB8888_PACKED, 0, 0, kW, INT32_MIN, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_ARGB8888_PACKED, 0, 0, kW, kH, QZ_OK},
      {QZ_PIXFMT_ARGB8888_PACKED, 0, 0, 20, 10, QZ_OK},  // a smaller picture
      {QZ_PIXFMT_ARGB8888_PACKED, 0, 0, 0, 0, QZ_OK},    // nothing to write
      {QZ_PIXFMT_RGB888_PACKED, 16, 16, 16 + 32, 16 + 16, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_BGR565_PACKED, 0, 0, kW, kH, QZ_OK},
      {QZ_PIXFMT_UYVY422_PACKED, 4, 0, kW, kH, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_YUV420_PLANAR, 16, 16, 16 + 32, 16 + 16, QZ_ERR_BAD_ARGUMENT},
      {QZ_PIXFMT_YUV420_PLANAR, 0, 0, kW, kH, QZ_OK},
      {QZ_PIXFMT_YVU420_PLANAR, 0, 0, 32, 16, QZ_OK},
  };
  auto bytesPerPixel = [](qz_pixel_format format) {
    switch (format) {
      case QZ_PIXFMT_ARGB8888_PACKED: return 4;
      case QZ_PIXFMT_RGB888_PACKED: return 3;
      case QZ_PIXFMT_BGR565_PACKED:
      case QZ_PIXFMT_UYVY422_PACKED: return 2;
      default: return 0;  // planar 4:2:0
    }
  };
  // The bytes a caller gives for a picture of w x h, and the row step.
  auto sized = [&](qz_pixel_format format, int w, int h, int32_t* rowBytes) {
    const int bpp = bytesPerPixel(format);
    *rowBytes = bpp ? bpp * std::max(w, 0) : std::max(w, 0);
    const size_t bytes = bpp ? size_t(*rowBytes) * size_t(std::max(h, 0)) : size_t(std::max(w, 0)) * std::max(h, 0) * 3 / 2;
    return Bytes(bytes + 2 * kGuardBytes, kGuard);
  };
  auto intact = [&](const Bytes& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (b[i] != kGuard) return false;
    return true;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " rectangle " << c.left << ", " << c.top << ", "
                                    << c.right << ", " << c.bottom);
    // The previous output: the whole picture as ARGB.
    int32_t previousRow = 0;
    Bytes previous = sized(QZ_PIXFMT_ARGB8888_PACKED, kW, kH, &previousRow);
    ASSERT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_ARGB8888_PACKED, previous.data() + kGuardBytes, previousRow, 0, 0,
                                   kW, kH),
              QZ_OK);
    int32_t rowBytes = 0;
    const int w = int(std::clamp<int64_t>(int64_t(c.right) - c.left, 0, 1 << 16));
    const int h = int(std::clamp<int64_t>(int64_t(c.bottom) - c.top, 0, 1 << 16));
    Bytes mine = sized(c.format, w, h, &rowBytes);
    EXPECT_EQ(qz_decoder_setoutput(d, c.format, mine.data() + kGuardBytes, rowBytes, c.left, c.top, c.right,
                                   c.bottom),
              c.expected);
    ASSERT_EQ(qz_frame_blit(f), QZ_OK);
    EXPECT_TRUE(intact(mine, 0, kGuardBytes)) << "written before the buffer";
    EXPECT_TRUE(intact(mine, mine.size() - kGuardBytes, mine.size())) << "written past the buffer";
    EXPECT_TRUE(intact(previous, 0, kGuardBytes));
    EXPECT_TRUE(intact(previous, previous.size() - kGuardBytes, previous.size()));
    const bool previousWritten = !intact(previous, kGuardBytes, previous.size() - kGuardBytes);
    const bool mineWritten = !intact(mine, kGuardBytes, mine.size() - kGuardBytes);
    EXPECT_EQ(previousWritten, c.expected != QZ_OK) << "the previous output stays only for a refused rectangle";
    EXPECT_EQ(mineWritten, c.expected == QZ_OK && w > 0 && h > 0);
  }
  EXPECT_EQ(qz_frame_release(f), QZ_OK);
  qz_decoder_close(d);
}

// ---- Integer arguments at their limits ----

// Every int32_t argument at INT32_MIN and INT32_MAX: no arithmetic on them
// overflows (the sanitizer builds abort on it), and each call gives its
// documented result.
TEST_F(ApiDecoderContract, IntegerArgumentsAtTheirLimits) {
  const Bytes sample = quortest::ReadFile(std::string(QUOR_SOURCE_DIR) + "/examples/sample.m4v");
  ASSERT_FALSE(sample.empty());
  const std::vector<Bytes> chunks = SplitChunks(sample);
  ASSERT_GE(chunks.size(), 2u);
  const int32_t n = int32_t(sample.size());
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

  // Opening: extraFrames sets no limit, so INT32_MAX opens.
  for (int32_t extra : {0, 1, kMax}) {
    DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 320, 240, extra);
    ASSERT_NE(d, nullptr) << extra;
    FrameRef f = nullptr;
    EXPECT_EQ(qz_frame_decode(d, &f, chunks[0].data(), int32_t(chunks[0].size()), kMax), QZ_OK);
    EXPECT_EQ(qz_frame_release(f), QZ_OK);
    qz_decoder_close(d);
    d = qz_decoder_open_by_vosh(sample.data(), n, extra);
    EXPECT_NE(d, nullptr) << extra;
    qz_decoder_close(d);
  }
  for (int32_t bad : {kMin, -1}) {
    EXPECT_EQ(qz_decoder_open(FourCC("mp4v"), 320, 240, bad), nullptr);
    EXPECT_EQ(qz_decoder_open_by_vosh(sample.data(), n, bad), nullptr);
    EXPECT_EQ(qz_decoder_open(FourCC("mp4v"), bad, 240, 0), nullptr);
    EXPECT_EQ(qz_decoder_open(FourCC("mp4v"), 320, bad, 0), nullptr);
  }
  EXPECT_EQ(qz_decoder_open(FourCC("mp4v"), kMax, kMax, kMax), nullptr);
  EXPECT_EQ(qz_decoder_open_by_vosh(sample.data(), kMin, 0), nullptr);

  DecoderHandle d = qz_decoder_open_by_vosh(sample.data(), n, 0);
  ASSERT_NE(d, nullptr);
  // The row step: accepted while the rows lie within half the address space.
  struct Output {
    qz_pixel_format format;
    int32_t rowBytes, bottom;
  };
  const Output kOutputs[] = {{QZ_PIXFMT_ARGB8888_PACKED, kMax, 8192}, {QZ_PIXFMT_ARGB8888_PACKED, kMin, 8192},
                             {QZ_PIXFMT_YUV420_PLANAR, kMin, kMax}, {QZ_PIXFMT_RGB888_PACKED, kMax, kMax},
                             {QZ_PIXFMT_YUV420_PLANAR_BYREF, kMin, kMax}};
  uint8_t unused[64];
  for (const Output& o : kOutputs) {
    const bool rowsRead = o.format != QZ_PIXFMT_YUV420_PLANAR_BYREF;
    const bool fits = !rowsRead || std::abs(int64_t(o.rowBytes)) * int64_t(o.bottom) <= int64_t(PTRDIFF_MAX / 2);
    EXPECT_EQ(qz_decoder_setoutput(d, o.format, unused, o.rowBytes, 0, 0, 320, o.bottom),
              fits ? QZ_OK : QZ_ERR_BAD_ARGUMENT)
        << o.format << " " << o.rowBytes << " " << o.bottom;
  }
  EXPECT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_NULL, nullptr, kMin, 0, 0, kMax, kMax), QZ_OK);
  // Deblocking levels, selectors and values.
  for (int32_t level : {kMin, -1, kMax}) {
    FrameRef f = nullptr;
    EXPECT_EQ(qz_frame_decode(d, &f, chunks[1].data(), int32_t(chunks[1].size()), level), QZ_OK) << level;
    EXPECT_EQ(qz_frame_release(f), QZ_OK);
  }
  FrameRef f = nullptr;
  EXPECT_EQ(qz_frame_decode(d, &f, chunks[1].data(), kMin, 0), QZ_ERR_BAD_ARGUMENT);
  int32_t value = 0;
  for (int32_t selector : {kMin, kMax}) {
    EXPECT_EQ(qz_decoder_peek(d, selector, &value), QZ_ERR_BAD_ARGUMENT);
    EXPECT_EQ(qz_decoder_poke(d, selector, kMax), QZ_ERR_BAD_ARGUMENT);
  }
  for (int32_t selector : {QZ_POKE_RESTART, QZ_POKE_REORDER, QZ_POKE_B_DELAY})
    for (int32_t v : {kMin, kMax}) EXPECT_EQ(qz_decoder_poke(d, selector, v), QZ_OK);
  qz_decoder_close(d);

  // The header utilities.
  int32_t w = 0, h = 0, type = 0;
  EXPECT_EQ(qz_vosh_getdimensions(sample.data(), kMin, &w, &h, nullptr, nullptr), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_vosh_stream_getframetype(sample.data(), kMin, sample.data(), n, &type), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_vosh_stream_getframetype(sample.data(), n, sample.data(), kMin, &type), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_vosh_getprofile_and_level_indication(sample.data(), kMin, &value), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_decompress_scan_header_magic(sample.data(), kMin, nullptr, nullptr), -1);
  EXPECT_EQ(qz_decompress_scan_for_vop(sample.data(), kMin, 16, nullptr), -1);
  EXPECT_EQ(qz_decompress_scan_for_vop(sample.data(), n, kMin, nullptr), -1);
  EXPECT_EQ(qz_decompress_scan_for_vop(sample.data(), n, kMax, &type), -1);  // no VOP header that long
  EXPECT_EQ(qz_vosh_rewrite_par(sample.data(), kMin, nullptr, 2, 0, 0), -1);
  for (int32_t aspect : {kMin, 15, kMax})
    for (int32_t par : {kMin, kMax}) {
      const int32_t length = qz_vosh_rewrite_par(sample.data(), n, nullptr, aspect, par, kMax);
      ASSERT_GT(length, 0) << aspect << " " << par;
      Bytes out(static_cast<size_t>(length));
      EXPECT_EQ(qz_vosh_rewrite_par(sample.data(), n, out.data(), aspect, par, kMax), length);
    }
  // The quality measures: a size of 0 reads nothing, whatever the other side.
  EXPECT_TRUE(std::isnan(qz_mse(kMax, 0, sample.data(), kMin, sample.data())));
  EXPECT_TRUE(std::isnan(qz_mse(0, kMax, sample.data(), kMax, sample.data())));
  EXPECT_TRUE(std::isnan(qz_mse(kMin, kMin, sample.data(), 0, sample.data())));
}

// ---- VOLs of another size, and VOLs the decoder refuses ----

// A decoder keeps its size. A chunk whose VOL states another one is refused,
// and so is every chunk of that stream after it; the decoder's frames and its
// VOL stay, so that its own stream decodes again from the next VOL of its size.
TEST_F(ApiDecoderContract, VolOfAnotherSizeIsRefused) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const std::vector<apitest::PeerStream> peers = apitest::MakePeerStreams({
      Recipe("720p", 1280, 720, 3, "-c:v mpeg4 -bf 0 -q:v 8"),
      Recipe("first", 176, 144, 6, "-c:v mpeg4 -bf 1 -g 6 -q:v 4"),
      Recipe("second", 128, 96, 5, "-c:v mpeg4 -bf 1 -q:v 4"),
  });
  for (const auto& p : peers) ASSERT_FALSE(p.es.empty());
  const apitest::PeerStream &big = peers[0], &first = peers[1], &second = peers[2];

  // A 320x240 decoder fed a 1280x720 stream.
  {
    DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 320, 240, 0);
    ASSERT_NE(d, nullptr);
    const std::vector<Bytes> chunks = SplitChunks(big.es);
    ASSERT_EQ(chunks.size(), 3u);
    const Decoded got = DecodeAll(d, chunks, 320, 240);
    for (qz_status s : got.status) EXPECT_EQ(s, QZ_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(got.shown.empty());
    qz_decoder_close(d);
  }

  // Two streams joined: the decoder of the first refuses the second, and
  // decodes the first again from its VOL.
  std::vector<Bytes> a = SplitChunks(first.es), b = SplitChunks(second.es);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 5u);
  const Bytes header = apitest::LeadingHeaders(first.es);
  DecoderHandle d = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 0);
  ASSERT_NE(d, nullptr);
  Decoded got;
  Shower shower(d, 176, 144);
  for (const Bytes& c : a) EXPECT_EQ(shower.Decode(c, &got), QZ_OK);
  for (const Bytes& c : b) EXPECT_EQ(shower.Decode(c, &got), QZ_ERR_NOT_SUPPORTED);
  int32_t beyond = -1;
  EXPECT_EQ(qz_decoder_peek(d, QZ_PEEK_BEYOND_SIMPLE, &beyond), QZ_OK);
  EXPECT_EQ(beyond, 1);  // still the first stream's VOL (B-VOPs: not low_delay)
  for (const Bytes& c : a) EXPECT_EQ(shower.Decode(c, &got), QZ_OK);
  shower.Finish(&got);
  ASSERT_EQ(got.shown.size(), 12u);
  // The anchor held back at the end of the first run shows before the
  // second run's first picture.
  const Decoded firstRun{{}, {got.shown.begin(), got.shown.begin() + 6}};
  const Decoded secondRun{{}, {got.shown.begin() + 6, got.shown.end()}};
  ExpectPictures(firstRun, first, 0, 50.0);
  ExpectPictures(secondRun, first, 0, 50.0);
  qz_decoder_close(d);
}

// A VOL the decoder cannot parse (here the VOL of a data-partitioned stream of
// the same size, a stand-in for a corrupted copy) between the chunks of a good
// stream: that chunk is refused, and the stream decodes on by its own VOL.
// A decoder that never had a usable VOL keeps refusing until it reads one.
TEST_F(ApiDecoderContract, RefusedVolDoesNotStopTheStream) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const std::vector<apitest::PeerStream> peers = apitest::MakePeerStreams({
      Recipe("clean", 176, 144, 8, "-c:v mpeg4 -bf 1 -g 8 -q:v 4"),
      Recipe("parted", 176, 144, 2, "-c:v mpeg4 -bf 0 -data_partitioning 1"),
  });
  for (const auto& p : peers) ASSERT_FALSE(p.es.empty());
  const apitest::PeerStream &clean = peers[0], &parted = peers[1];
  const std::vector<Bytes> chunks = SplitChunks(clean.es);
  ASSERT_EQ(chunks.size(), 8u);
  const Bytes refusedVol = apitest::LeadingHeaders(parted.es);
  ASSERT_FALSE(refusedVol.empty());

  {
    const Bytes header = apitest::LeadingHeaders(clean.es);
    DecoderHandle d = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 0);
    ASSERT_NE(d, nullptr);
    std::vector<Bytes> fed(chunks.begin(), chunks.begin() + 3);
    fed.push_back(refusedVol);
    fed.insert(fed.end(), chunks.begin() + 3, chunks.end());
    const Decoded got = DecodeAll(d, fed, 176, 144);
    for (size_t i = 0; i < fed.size(); ++i) EXPECT_EQ(got.status[i], i == 3 ? QZ_ERR_NOT_SUPPORTED : QZ_OK) << i;
    ASSERT_EQ(got.shown.size(), 8u);
    ExpectPictures(got, clean, 0, 50.0);
    qz_decoder_close(d);
  }
  {
    DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 176, 144, 0);
    ASSERT_NE(d, nullptr);
    std::vector<Bytes> fed = SplitChunks(parted.es);
    ASSERT_EQ(fed.size(), 2u);
    fed.insert(fed.end(), chunks.begin() + 1, chunks.begin() + 3);  // VOPs without a VOL
    const size_t refused = fed.size();
    fed.insert(fed.end(), chunks.begin(), chunks.end());
    const Decoded got = DecodeAll(d, fed, 176, 144);
    for (size_t i = 0; i < fed.size(); ++i)
      EXPECT_EQ(got.status[i], i < refused ? QZ_ERR_NOT_SUPPORTED : QZ_OK) << i;
    ASSERT_EQ(got.shown.size(), 8u);
    ExpectPictures(got, clean, 0, 50.0);
    qz_decoder_close(d);
  }
}

// ---- Packed VOPs of any size ----

// A P-VOP and the B-VOP after it in one chunk, as libxvid writes them into an
// AVI file, with B-VOPs of more than 256 KiB (noise at quantiser 1): decoded
// exactly as the same VOPs one per chunk, in either packed layout.
TEST_F(ApiDecoderContract, PackedBVopsOfAnySizeDecodeAsUnpacked) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  constexpr int kW = 480, kH = 352;
  const std::vector<apitest::PeerStream> peers = apitest::MakePeerStreams(
      {Recipe("noise", kW, kH, 5, "-vf noise=alls=100:allf=t -c:v mpeg4 -bf 1 -q:v 1")});
  const apitest::PeerStream& s = peers[0];
  ASSERT_FALSE(s.es.empty());
  const std::vector<Bytes> vops = SplitChunks(s.es);  // coded order I P B P B
  ASSERT_EQ(vops.size(), 5u);
  HeaderInfo info{};
  ASSERT_GT(qz_decompress_scan_header_magic(s.es.data(), int32_t(s.es.size()), &info, nullptr), 0);
  size_t largestB = 0;
  for (size_t i : {2u, 4u}) {
    int32_t type = -1;
    ASSERT_GE(qz_decompress_scan_for_vop(vops[i].data(), int32_t(vops[i].size()), info.timeIncrementBits, &type), 0);
    EXPECT_EQ(type, 3) << i;
    largestB = std::max(largestB, vops[i].size());
  }
  ASSERT_GT(largestB, size_t(0x40000));
  auto cat = [](Bytes x, const Bytes& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
  };
  const Bytes placeholder = NotCodedVop(info.timeIncrementBits);
  const struct {
    const char* name;
    std::vector<Bytes> chunks;
  } kLayouts[] = {
      {"one per chunk", vops},
      {"libxvid layout", {vops[0], cat(vops[1], vops[2]), placeholder, cat(vops[3], vops[4]), placeholder}},
      {"packed chunks in a row", {vops[0], cat(vops[1], vops[2]), cat(vops[3], vops[4]), placeholder, placeholder}},
  };
  std::vector<Decoded> results;
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Bytes header = apitest::LeadingHeaders(s.es);
    DecoderHandle d = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 0);
    ASSERT_NE(d, nullptr);
    results.push_back(DecodeAll(d, layout.chunks, kW, kH));
    qz_decoder_close(d);
    for (qz_status st : results.back().status) EXPECT_EQ(st, QZ_OK);
  }
  ASSERT_EQ(results[0].shown.size(), 5u);
  ExpectPictures(results[0], s, 0, 50.0);
  for (size_t k = 1; k < results.size(); ++k) {
    SCOPED_TRACE(kLayouts[k].name);
    // The placeholders' calls give the carried VOPs: one picture per call.
    ASSERT_EQ(results[k].shown.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(results[k].shown[i] == results[0].shown[i]) << "picture " << i;
  }
}

// ---- The frame pool ----

// The pool grows by a frame whenever a decode finds none free, without bound:
// a caller holding a hundred FrameRefs (beyond the pool's first 80 frames)
// still gets every picture, each intact while it is held.
TEST_F(ApiDecoderContract, PoolGrowsForEveryHeldFrame) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  constexpr int kFrames = 100, kW = 48, kH = 32;
  const std::vector<apitest::PeerStream> peers =
      apitest::MakePeerStreams({Recipe("held", kW, kH, kFrames, "-c:v mpeg4 -bf 0 -g 30 -q:v 3")});
  const apitest::PeerStream& s = peers[0];
  ASSERT_FALSE(s.es.empty());
  const std::vector<Bytes> chunks = SplitChunks(s.es);
  ASSERT_EQ(chunks.size(), size_t(kFrames));
  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), kW, kH, 0);
  ASSERT_NE(d, nullptr);
  std::vector<FrameRef> held;
  for (const Bytes& c : chunks) {
    FrameRef f = nullptr;
    ASSERT_EQ(qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 0), QZ_OK) << held.size();
    held.push_back(f);
  }
  Decoded got;
  for (FrameRef f : held) {
    Bytes picture(size_t(kW) * kH * 3 / 2);
    ASSERT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR, picture.data(), kW, 0, 0, kW, kH), QZ_OK);
    EXPECT_EQ(qz_frame_blit(f), QZ_OK);
    got.shown.push_back(std::move(picture));
  }
  ExpectPictures(got, s, 0, 45.0);
  for (FrameRef f : held) EXPECT_EQ(qz_frame_release(f), QZ_OK);
  qz_decoder_close(d);
}

}  // namespace
