// The MPEG-4 Part 2 VOP decoder: its small pieces by table, and whole
// streams made by ffmpeg (its own encoder and libxvid) decoded against
// ffmpeg's decode of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/psnr.h"
#include "common/g2_streams.h"
#include "common/test_util.h"
#include "common/vop_harness.h"
#include "core/bitstream.h"
#include "core/context.h"
#include "decoder/vop_g2.h"
#include "ffmpeg_mb_types.h"
#include "decoder/vop_g2_internal.h"

namespace {

using quortest::Picture;
using quortest::PsnrStats;
using quortest::VopHarness;

class G2Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), 0); }
  void TearDown() override { TerminateZunikex(); }
};

// A bit string written MSB first.
struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t n = 0;
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
  }
};

TEST_F(G2Test, ResyncMarkerLengths) {
  struct Case {
    VopType type;
    int32_t f, b, length;
  } cases[] = {{kVopI, 1, 1, 17}, {kVopP, 3, 1, 19}, {kVopS, 2, 1, 18},
               {kVopB, 1, 1, 18}, {kVopB, 2, 4, 20}, {kVopB, 4, 2, 20}};
  for (const Case& c : cases) EXPECT_EQ(G2_ResyncMarkerLength(c.type, c.f, c.b), c.length) << c.type;
}

TEST_F(G2Test, DirectModeVectors) {
  MotionVector f, b;
  G2_DirectVector({5, -3}, {0, 0}, 4, 1, &f, &b);
  EXPECT_EQ(f.x, 1);
  EXPECT_EQ(f.y, 0);
  EXPECT_EQ(b.x, -3);
  EXPECT_EQ(b.y, 2);
  // A non-zero delta: backward is forward minus the co-located vector.
  G2_DirectVector({5, -3}, {2, 0}, 4, 1, &f, &b);
  EXPECT_EQ(f.x, 3);
  EXPECT_EQ(b.x, -2);
  EXPECT_EQ(b.y, 2);
}

// The divisions the decoder does by multiplication give C's quotients: by a
// trd (any divisor from 1, every numerator of a product of a time and a
// vector, both signs, and the edges), and by a DC scaler (every numerator a
// DC predictor makes).
TEST_F(G2Test, DivisionsByMultiplicationGiveTheQuotients) {
  std::vector<int32_t> divisors;
  for (int32_t d = 1; d <= 2048; ++d) divisors.push_back(d);
  for (int32_t d : {4095, 4096, 4097, 32767, 32768, 65535}) divisors.push_back(d);
  quortest::Rng rng(5);
  for (const int32_t d : divisors) {
    const TruncatingDivider div(d);
    for (int32_t n = -3 * d - 64; n <= 3 * d + 64; n += d > 64 ? d / 16 + 1 : 1)
      ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
    for (int32_t n : {0, 1, -1, (1 << 30), -(1 << 30), (1 << 30) + 1, -(1 << 30) - 1, INT32_MAX, INT32_MIN + 1})
      ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
    for (int k = 0; k < 200; ++k) {
      const int32_t n = int32_t(rng.Next());
      ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
    }
  }
  for (int32_t s = 1; s < 64; ++s)
    for (uint32_t n = 0; n <= 65535 + 31; ++n) ASSERT_EQ(DivideByScaler(n, s), int32_t(n) / s) << n << " / " << s;
}

TEST_F(G2Test, GmcTranslationRounding) {
  struct Case {
    int32_t offset, accuracy, quarter, fcode;
    bool divx413;
    int32_t value;
  } cases[] = {
      {3, 1, 0, 1, false, 2},    {-3, 1, 0, 1, false, -2}, {5, 0, 0, 1, false, 5},
      {3, 1, 1, 1, false, 3},    {100, 0, 0, 1, false, 31}, {-100, 0, 0, 1, false, -32},
      {7, 2, 1, 1, true, 3},     {-7, 2, 1, 1, true, -3},  {3, 0, 1, 1, true, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(G2_GmcTranslation(c.offset, c.accuracy, c.quarter, c.fcode, c.divx413), c.value)
        << c.offset << " " << c.accuracy;
}

TEST_F(G2Test, DecodeMotionWrapsAndRejects) {
  ZunikParams* ctx = NewZunikParamsPtr(kModeMpeg4Decoder, 1, 16, 16, 16, 16);  // builds the code tables
  ASSERT_NE(ctx, nullptr);
  struct Case {
    uint32_t code, length;  // motion_code with its sign, then the residual
    int32_t fcode, predictor, value;
  } cases[] = {
      {0b1, 1, 1, 31, 31},       // magnitude 0 keeps the predictor
      {0b010, 3, 1, 31, -32},    // +1 wraps
      {0b011, 3, 1, -32, 31},    // -1 wraps
      {0b0100, 4, 2, 0, 1},      // +1 with a residual bit 0
      {0b0101, 4, 2, 0, 2},      // +1 with residual 1
      {0, 12, 1, 5, 65535},      // no code begins with twelve zeros
  };
  for (const Case& c : cases) {
    Bits b;
    b.Put(c.code, c.length);
    b.Put(0xFFFF, 16);
    BitStream bs;
    BitStream_InitReader(&bs, b.bytes.data(), uint32_t(b.bytes.size()));
    EXPECT_EQ(DecodeMotion_G2(&bs, c.fcode, c.predictor), c.value) << c.code;
  }
  DisposeZunikParamsPtr(ctx);
}

TEST_F(G2Test, VideoPacketHeader) {
  struct Case {
    uint32_t marker;
    uint32_t mb, quant, hec;
    int32_t result;
  } cases[] = {{1, 5, 7, 0, 5}, {1, 9, 31, 1, 9}, {3, 5, 7, 0, -1}, {1, 5, 0, 0, -1}};
  for (const Case& c : cases) {
    Bits b;
    b.Put(c.marker, 17);
    b.Put(c.mb, 7);
    b.Put(c.quant, 5);
    b.Put(c.hec, 1);
    if (c.hec) {
      b.Put(0b101, 3);  // modulo_time_base 1, its end, marker
      b.Put(3, 5);      // vop_time_increment
      b.Put(1, 1);
      b.Put(1, 2);      // P
      b.Put(0, 3);
      b.Put(2, 3);      // fcode
    }
    const uint32_t expectEnd = b.n;
    b.Put(0xFFFF, 16);
    BitStream bs;
    BitStream_InitReader(&bs, b.bytes.data(), uint32_t(b.bytes.size()));
    int32_t q = 0;
    EXPECT_EQ(ReadBits_VideoPacketHeader(&bs, 17, 7, 5, &q), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(q, int32_t(c.quant));
      EXPECT_EQ(bs.bitPos, expectEnd);
    }
  }
}

// ---------------------------------------------------------------------------
// Streams against ffmpeg.

double Psnr(const std::vector<uint8_t>& a, const uint8_t* b) { return quortest::Psnr(a.data(), b, a.size()); }

#ifdef __powerpc__
constexpr int kFrames = 6;
#else
constexpr int kFrames = 12;
#endif

using quortest::StreamCase;

std::vector<uint8_t> MakeStream(const StreamCase& c, std::vector<uint8_t>* reference) {
  const std::string es = quortest::WorkPath(std::string(c.name) + ".m4v");
  const std::string yuv = quortest::WorkPath(std::string(c.name) + ".yuv");
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i %s=size=%dx%d:rate=25 -frames:v %d %s "
                "-f m4v %s && ffmpeg -nostdin -loglevel error -y -i %s -fps_mode passthrough "
                "-f rawvideo -pix_fmt yuv420p %s",
                c.source, c.width, c.height, kFrames, c.options, es.c_str(), es.c_str(), yuv.c_str());
  if (quortest::Run(cmd) != 0) return {};
  *reference = quortest::ReadFile(yuv);
  return quortest::ReadFile(es);
}

class G2StreamTest : public G2Test, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(G2StreamTest, MatchesFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const StreamCase& c = GetParam();
  std::vector<uint8_t> reference;
  const std::vector<uint8_t> stream = MakeStream(c, &reference);
  ASSERT_FALSE(stream.empty()) << "ffmpeg could not make " << c.name;
  VopHarness h(kModeMpeg4Decoder, uint32_t(c.width), uint32_t(c.height));
  ASSERT_TRUE(h.ok());
  const std::vector<Picture> pictures = h.DecodeStream(stream);
  const size_t cw = size_t(c.width + 1) / 2, ch = size_t(c.height + 1) / 2;
  const size_t frameBytes = size_t(c.width) * size_t(c.height) + 2 * cw * ch;
  ASSERT_EQ(pictures.size(), reference.size() / frameBytes);
  PsnrStats planes[3];
  for (size_t i = 0; i < pictures.size(); ++i) {
    const uint8_t* r = reference.data() + i * frameBytes;
    const double py = Psnr(pictures[i].y, r), pu = Psnr(pictures[i].u, r + size_t(c.width) * size_t(c.height)),
                 pv = Psnr(pictures[i].v, r + size_t(c.width) * size_t(c.height) + cw * ch);
    planes[0].Add(py), planes[1].Add(pu), planes[2].Add(pv);
    EXPECT_GE(std::min({py, pu, pv}), 50.0) << c.name << " frame " << i << ": " << py << " " << pu << " " << pv;
  }
  std::printf("[ psnr ] %-22s Y min %.2f mean %.2f  U min %.2f mean %.2f  V min %.2f mean %.2f\n", c.name,
              planes[0].min, planes[0].mean(), planes[1].min, planes[1].mean(),
              planes[2].min, planes[2].mean());
}

using quortest::kG2Streams;

INSTANTIATE_TEST_SUITE_P(Streams, G2StreamTest, ::testing::ValuesIn(kG2Streams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// Interlaced B-VOPs. On a direct macroblock over a field-predicted one,
// ffmpeg's decoder takes the co-located field vectors as zero (it keeps the
// field selects), while its encoder, like the standard, scales the P
// macroblock's real field vectors. There ffmpeg's picture is not the
// reference: ours must be at least as close to the source as ffmpeg's, and
// every other macroblock must match ffmpeg's picture.
TEST_F(G2Test, InterlacedBMatchesFfmpegOutsideFieldDirect) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const StreamCase c{"interlaced_b", "testsrc2", "-c:v mpeg4 -flags +ildct+ilme -bf 1 -q:v 4", 176, 144};
  const int W = c.width, H = c.height, cols = W / 16, rows = H / 16;
  std::vector<uint8_t> reference;
  const std::vector<uint8_t> stream = MakeStream(c, &reference);
  ASSERT_FALSE(stream.empty());
  const std::string es = quortest::WorkPath("interlaced_b.m4v"), src = quortest::WorkPath("interlaced_b_src.yuv");
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i %s=size=%dx%d:rate=25 -frames:v %d -f rawvideo "
                "-pix_fmt yuv420p %s",
                c.source, W, H, kFrames, src.c_str());
  ASSERT_EQ(quortest::Run(cmd), 0);
  const std::vector<uint8_t> source = quortest::ReadFile(src);

  // Display-order picture types, and ffmpeg's macroblock types per B-VOP (B-VOPs
  // keep their order from decoding to display).
  std::string types, debug;
  ASSERT_EQ(quortest::Run("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + es, &types), 0);
  ASSERT_EQ(quortest::Run("ffmpeg -nostdin -nostats -threads 1 -debug mb_type -i " + es + " -f null - 2>&1", &debug), 0);
  const std::vector<std::vector<bool>> fieldDirect = quortest::FieldDirectMacroblocks(debug, cols, rows);

  VopHarness h(kModeMpeg4Decoder, uint32_t(W), uint32_t(H));
  const std::vector<Picture> pictures = h.DecodeStream(stream);
  const size_t frameBytes = size_t(W) * size_t(H) * 3 / 2;
  ASSERT_EQ(pictures.size(), reference.size() / frameBytes);
  ASSERT_EQ(source.size(), reference.size());
  std::vector<char> kinds;
  for (char t : types)
    if (t == 'I' || t == 'P' || t == 'B') kinds.push_back(t);
  ASSERT_EQ(kinds.size(), pictures.size());

  int directCount = 0, bIndex = 0;
  uint64_t oursToSource = 0, ffmpegToSource = 0;
  PsnrStats all;
  for (size_t f = 0; f < pictures.size(); ++f) {
    const bool isB = kinds[f] == 'B';
    ASSERT_TRUE(!isB || bIndex < int(fieldDirect.size()));
    const std::vector<bool>* direct = isB ? &fieldDirect[size_t(bIndex++)] : nullptr;
    double se[3] = {0, 0, 0};
    size_t n[3] = {0, 0, 0};
    for (int mb = 0; mb < cols * rows; ++mb) {
      const bool skip = direct && (*direct)[size_t(mb)];
      directCount += skip;
      for (int p = 0; p < 3; ++p) {
        const int side = p ? 8 : 16, w = p ? W / 2 : W;
        const size_t base = p == 0 ? 0 : size_t(W) * size_t(H) * (p == 1 ? 4 : 5) / 4;
        const std::vector<uint8_t>& ours = p == 0 ? pictures[f].y : p == 1 ? pictures[f].u : pictures[f].v;
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x) {
            const size_t at = size_t((mb / cols * side + y) * w + mb % cols * side + x);
            const int o = ours[at], r = reference[f * frameBytes + base + at], s = source[f * frameBytes + base + at];
            if (skip) {
              oursToSource += uint64_t(std::abs(o - s));
              ffmpegToSource += uint64_t(std::abs(r - s));
            } else {
              se[p] += double(o - r) * double(o - r);
              ++n[p];
            }
          }
      }
    }
    for (int p = 0; p < 3; ++p) {
      const double psnr = quortest::PsnrOfSquaredError(se[p], n[p]);
      all.Add(psnr);
      EXPECT_GE(psnr, 50.0) << "frame " << f << " plane " << p;
    }
  }
  EXPECT_GT(directCount, 0) << "the stream has no field-direct macroblock";
  EXPECT_LE(oursToSource, ffmpegToSource);
  std::printf("[ psnr ] %-22s min %.2f mean %.2f outside %d field-direct macroblocks; their SAD to the source "
              "%llu (ffmpeg %llu)\n",
              c.name, all.min, all.mean(), directCount, (unsigned long long)oursToSource,
              (unsigned long long)ffmpegToSource);
}

TEST_F(G2Test, DataPartitionedStreamIsRefused) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const StreamCase c{"partitioned", "testsrc", "-c:v mpeg4 -data_partitioning 1 -q:v 4", 176, 144};
  std::vector<uint8_t> reference;
  const std::vector<uint8_t> stream = MakeStream(c, &reference);
  ASSERT_FALSE(stream.empty());
  VopHarness h(kModeMpeg4Decoder, 176, 144);
  CoreStatus refused = kCoreOK;
  EXPECT_TRUE(h.DecodeStream(stream, &refused).empty());
  EXPECT_EQ(refused, kCoreNotSupported);
}

}  // namespace

namespace {

// Damaged copies of real streams: cut short, bits flipped, and a stream that
// begins with a B-VOP. Each must decode without a crash or a read outside
// the data (the sanitizer builds watch this).
TEST_F(G2Test, DamagedStreamsDecodeSafely) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const StreamCase sources[] = {
      {"damage_qpel_b", "testsrc2", "-c:v mpeg4 -flags +qpel+mv4 -bf 2 -ps 300 -q:v 3", 176, 144},
      {"damage_interlaced", "testsrc2", "-c:v mpeg4 -flags +ildct+ilme -bf 1 -q:v 3", 176, 144},
      {"damage_xvid_gmc", "testsrc2", "-vf scroll=h=0.02 -c:v libxvid -gmc 1 -bf 1 -q:v 3", 176, 144},
  };
  for (const StreamCase& c : sources) {
    std::vector<uint8_t> reference;
    const std::vector<uint8_t> stream = MakeStream(c, &reference);
    ASSERT_FALSE(stream.empty()) << c.name;
    const std::vector<size_t> starts = VopHarness::ChunkStarts(stream);
    ASSERT_GE(starts.size(), 4u);
    quortest::Rng rng(7);
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<uint8_t> damaged = stream;
      if (trial % 2 == 0) {
        damaged.resize(size_t(rng.Range(int32_t(starts[1]) / 2, int32_t(stream.size()) - 1)));
      } else {
        for (int i = 0; i < 20; ++i) {
          const size_t at = starts[1] + size_t(rng.Range(0, int32_t(stream.size() - starts[1]) - 1));
          damaged[at] = uint8_t(damaged[at] ^ (1u << rng.Range(0, 7)));
        }
      }
      VopHarness h(kModeMpeg4Decoder, 176, 144);
      ASSERT_TRUE(h.ok());
      // Each chunk in a buffer of its own size, so that any read past it is seen.
      std::vector<Picture> shown;
      const std::vector<size_t> cut = VopHarness::ChunkStarts(damaged);
      for (size_t i = 0; i < cut.size(); ++i) {
        const size_t end = i + 1 < cut.size() ? cut[i + 1] : damaged.size();
        std::vector<uint8_t> chunk(damaged.begin() + ptrdiff_t(cut[i]), damaged.begin() + ptrdiff_t(end));
        h.Decode(chunk.data(), chunk.size(), &shown);
      }
      h.Flush(&shown);
      EXPECT_FALSE(shown.empty()) << c.name << " trial " << trial;
    }
  }
  // The headers, then the stream from its first B-VOP on.
  const StreamCase c{"damage_b_first", "testsrc", "-c:v mpeg4 -bf 2 -q:v 4", 176, 144};
  std::vector<uint8_t> reference;
  const std::vector<uint8_t> stream = MakeStream(c, &reference);
  const std::vector<size_t> starts = VopHarness::ChunkStarts(stream);
  ASSERT_GE(starts.size(), 3u);
  const uint8_t vopCode[4] = {0, 0, 1, 0xB6};
  const size_t headerEnd =
      size_t(std::search(stream.begin(), stream.end(), std::begin(vopCode), std::end(vopCode)) - stream.begin());
  size_t firstB = 0;
  for (size_t i = 1; i < starts.size() && !firstB; ++i)
    if ((stream[starts[i] + 4] >> 6) == 2) firstB = starts[i];
  ASSERT_NE(firstB, 0u);
  std::vector<uint8_t> bFirst(stream.begin(), stream.begin() + ptrdiff_t(headerEnd));
  bFirst.insert(bFirst.end(), stream.begin() + ptrdiff_t(firstB), stream.end());
  VopHarness h(kModeMpeg4Decoder, 176, 144);
  EXPECT_FALSE(h.DecodeStream(bFirst).empty());
}

}  // namespace

namespace {

// VOPs written bit by bit over a 32x32 picture (four macroblocks), decoded
// straight into three distinct frames: older anchor, newer anchor, new frame.
class G2VopTest : public G2Test {
 protected:
  void SetUp() override {
    G2Test::SetUp();
    ctx_ = NewZunikParamsPtr(kModeMpeg4Decoder, 1, 32, 32, 32, 32);
    ASSERT_NE(ctx_, nullptr);
    Vop* v = ctx_->vop;
    for (int f = 0; f < 3; ++f) {
      frames_[f][0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
      frames_[f][1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
      frames_[f][2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
      for (Plane* p : frames_[f]) std::memset(p->pixels, 40 + 60 * f, size_t(p->width) * p->height);
      modes_[f].assign(v->mbCount, kMbCoded);
      vectors_[f].assign(4 * size_t(v->mbCount), MotionVector{2, 2});
    }
  }
  void TearDown() override {
    for (auto& f : frames_)
      for (Plane* p : f) DisposePlanePtr(p);
    DisposeZunikParamsPtr(ctx_);
    G2Test::TearDown();
  }
  // older = frame 0, newer = frame 1, current = frame 2. The reader's bit
  // position after the VOP.
  uint32_t Decode(VopType type, const Bits& b, int32_t resyncMarkerDisable = 1) {
    Vop* v = ctx_->vop;
    for (int i = 0; i < 3; ++i) {
      v->refOld[i] = frames_[0][i];
      v->refNew[i] = frames_[1][i];
      v->current[i] = frames_[2][i];
    }
    v->refModes = modes_[1].data();
    v->refVectors = vectors_[1].data();
    v->mbModes = modes_[2].data();
    v->mbVectors = vectors_[2].data();
    v->vopType = type;
    BitStream bs;
    BitStream_InitReader(&bs, b.bytes.data(), uint32_t(b.bytes.size()));
    EXPECT_EQ(DecodeVOP_G2(v, &bs, 0, 0, 0, resyncMarkerDisable), kCoreOK);
    return bs.bitPos;
  }
  // Luma of the new frame's last macroblock equals frame f's.
  bool LastMacroblockIs(int f) const {
    const Plane* a = frames_[2][0];
    const Plane* b = frames_[f][0];
    for (int y = 16; y < 32; ++y)
      if (std::memcmp(a->origin + y * int(a->width) + 16, b->origin + y * int(b->width) + 16, 16) != 0) return false;
    return true;
  }
  // The visible luma of the new frame equals frame f's.
  bool CurrentIs(int f) const {
    const Plane* a = frames_[2][0];
    const Plane* b = frames_[f][0];
    for (int y = 0; y < 32; ++y)
      if (std::memcmp(a->origin + y * int(a->width), b->origin + y * int(b->width), 32) != 0) return false;
    return true;
  }
  ZunikParams* ctx_ = nullptr;
  std::array<std::array<Plane*, 3>, 3> frames_{};
  std::array<std::vector<MacroBlockMode>, 3> modes_;
  std::array<std::vector<MotionVector>, 3> vectors_;
};

TEST_F(G2VopTest, SkippedAndNotCodedVops) {
  struct Case {
    const char* what;
    VopType type;
    uint16_t trd, trb;
    int32_t lastAnchorType;
    int shows;  // frame whose picture the new frame gets
    VopType lastVopType;
    bool becomesAnchor;
  } cases[] = {
      {"all-skipped P-VOP", kVopP, 0, 0, kVopI, 1, kVopP, true},
      {"not-coded VOP", kVopNotCoded, 0, 0, kVopI, 1, kVopNotCoded, true},
      {"B-VOP over a skipped anchor", kVopB, 2, 1, kVopP, 0, kVopB, false},
      {"B-VOP with trd 0", kVopB, 0, 0, kVopP, 0, kVopB, false},
      {"B-VOP after a not-coded anchor", kVopB, 2, 1, kVopNotCoded, 1, kVopNotCoded, true},
  };
  for (const Case& c : cases) {
    Bits b;
    b.Put(c.type == kVopNotCoded ? 0 : 1, 1);  // vop_coded
    if (c.type == kVopP) b.Put(0, 1);           // rounding
    b.Put(0, 3);                                // intra_dc_vlc_thr
    b.Put(5, 5);                                // vop_quant
    b.Put(1, 3);                                // f_code forward
    if (c.type == kVopB) b.Put(1, 3);           // f_code backward
    if (c.type == kVopP) b.Put(0xF, 4);         // four not_coded macroblocks
    b.Put(0, 8);
    ctx_->lastAnchorType = c.lastAnchorType;
    ctx_->lastQuant = 9;
    Vop* v = ctx_->vop;
    v->trd = c.trd, v->trb = c.trb;
    // The anchor's macroblocks are skipped, so a B-VOP copies the older one.
    std::fill(modes_[1].begin(), modes_[1].end(), MacroBlockMode(0));
    Decode(c.type, b);
    EXPECT_TRUE(CurrentIs(c.shows)) << c.what;
    EXPECT_EQ(ctx_->lastVopType, c.lastVopType) << c.what;
    EXPECT_EQ(v->refNew[0] == frames_[2][0], c.becomesAnchor) << c.what;
    if (c.type == kVopNotCoded) {
      EXPECT_EQ(v->quant, 9) << c.what;
    }
    if (c.type == kVopP) {
      EXPECT_TRUE(std::all_of(modes_[2].begin(), modes_[2].end(), [](MacroBlockMode m) { return m == 0; }));
      EXPECT_EQ(ctx_->lastAnchorType, kVopP);
    }
  }
}

// intra_dc_vlc_thr of the VOP header decides from which quantiser an intra
// DC is coded among the AC coefficients instead of with the DC size codes:
// an I-VOP whose four macroblocks carry no coefficient is read exactly to its
// end only when the decoder takes the right codes.
TEST_F(G2VopTest, IntraDcThresholdSelectsTheDcCodes) {
  struct Case {
    uint32_t threshold, quant;
    bool dcSizeCodes;
  } cases[] = {{0, 31, true}, {1, 12, true}, {1, 13, false}, {6, 22, true}, {6, 23, false}, {7, 1, false}};
  for (const Case& c : cases) {
    Bits b;
    b.Put(1, 1);            // vop_coded
    b.Put(c.threshold, 3);  // intra_dc_vlc_thr
    b.Put(c.quant, 5);      // vop_quant
    for (int mb = 0; mb < 4; ++mb) {
      b.Put(1, 1);       // mcbpc: intra, no chroma coded
      b.Put(0, 1);       // ac_pred_flag
      b.Put(0b0011, 4);  // cbpy: no luma coded
      if (c.dcSizeCodes) {
        for (int block = 0; block < 4; ++block) b.Put(0b011, 3);  // luma DC size 0
        for (int block = 0; block < 2; ++block) b.Put(0b11, 2);   // chroma DC size 0
      }
    }
    const uint32_t end = b.n;
    b.Put(0, 16);
    EXPECT_EQ(Decode(kVopI, b), end) << c.threshold << " at quantiser " << c.quant;
    EXPECT_EQ(ctx_->lastVopType, kVopI);
  }
}

// A P-VOP of skipped macroblocks with a video packet header after the first:
// the header is taken only when its macroblock number is the next
// macroblock's; otherwise its bits are read as macroblock data (which here
// are invalid and end the VOP, leaving the rest of the picture as it was).
TEST_F(G2VopTest, VideoPacketHeaderMustNameTheNextMacroblock) {
  struct Case {
    uint32_t marker, number, quant;
    bool taken;
  } cases[] = {{1, 1, 20, true}, {1, 2, 20, false}, {1, 0, 20, false}, {1, 3, 20, false}, {1, 1, 0, false},
               {3, 1, 20, false}};
  for (const Case& c : cases) {
    for (Plane* p : frames_[2]) std::memset(p->pixels, 160, size_t(p->width) * p->height);
    Bits b;
    b.Put(1, 1);  // vop_coded
    b.Put(0, 1);  // rounding
    b.Put(0, 3);  // intra_dc_vlc_thr
    b.Put(5, 5);  // vop_quant
    b.Put(1, 3);  // f_code forward
    b.Put(1, 1);  // macroblock 0 not coded
    b.Put(0b01, 2);  // stuffing to the byte boundary
    b.Put(c.marker, 17);
    b.Put(c.number, 2);
    b.Put(c.quant, 5);
    b.Put(0, 1);    // no header extension
    b.Put(0b111, 3);  // macroblocks 1 to 3 not coded
    b.Put(0, 16);
    Decode(kVopP, b, 0);
    EXPECT_EQ(LastMacroblockIs(1), c.taken) << c.marker << " " << c.number << " " << c.quant;
    if (c.taken) {
      EXPECT_TRUE(CurrentIs(1));
    }
  }
}

}  // namespace
