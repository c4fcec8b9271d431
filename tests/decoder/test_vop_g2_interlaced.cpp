// Interlaced streams of ffmpeg's MPEG-4 Part 2 encoder at broadcast sizes
// (quarter-sample field prediction, video packets in B-VOPs, alternate scan
// with either field first) against ffmpeg's decode; the two interlaced rules
// of that encoder, which the decoder follows for streams its user data names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/psnr.h"
#include "common/test_util.h"
#include "common/vop_harness.h"
#include "core/bitstream.h"
#include "core/context.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/vop_g2.h"
#include "ffmpeg_mb_types.h"
#include "decoder/vop_g2_internal.h"

namespace {

using quortest::Picture;
using quortest::VopHarness;

class G2Interlaced : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), 0); }
  void TearDown() override { TerminateZunikex(); }
};

struct InterlacedCase {
  const char* name;
  int width, height, frames;
  const char* filter;   // applied to the 50 Hz source before coding ("" for none), ending in a comma
  const char* options;  // the encoder's
};

#ifdef __powerpc__
constexpr int kFramesScale = 1;  // the tests run under emulation
#else
constexpr int kFramesScale = 2;
#endif

const InterlacedCase kCases[] = {
    {"qpel_720p", 1280, 720, 3 + 2 * kFramesScale, "",
     "-c:v mpeg4 -flags +qpel+mv4+ilme+ildct -bf 2 -top 1 -q:v 4"},
    {"packets_b_576", 720, 576, 3 + 2 * kFramesScale, "", "-c:v mpeg4 -bf 1 -flags +ildct+ilme -top 1 -ps 500 -q:v 4"},
    {"alt_scan_tff", 720, 576, 3 + 2 * kFramesScale, "tinterlace=mode=merge,setfield=tff,",
     "-c:v mpeg4 -bf 2 -flags +ildct+ilme -alternate_scan 1 -top 1 -q:v 4"},
    {"alt_scan_bff", 720, 576, 3 + 2 * kFramesScale, "tinterlace=mode=merge,setfield=bff,",
     "-c:v mpeg4 -bf 2 -flags +ildct+ilme -alternate_scan 1 -top 0 -q:v 4"},
};

// What the peer made of one case: the stream, its decode and the coded
// source (yuv420p, display order), the picture types, and for each B-VOP
// which macroblocks its decoder shows in field direct mode.
struct Peer {
  std::vector<uint8_t> stream, decoded, source;
  std::string types;
  std::vector<std::vector<bool>> fieldDirect;
};

Peer MakePeer(const InterlacedCase& c) {
  Peer p;
  const std::string base = quortest::WorkPath(std::string("interlaced_") + c.name);
  const std::string es = base + ".m4v", yuv = base + ".yuv", src = base + "_src.yuv";
  // tinterlace merges the fields of two pictures: a source of half the height.
  const bool merged = std::string(c.filter).find("tinterlace") != std::string::npos;
  const int sourceHeight = merged ? c.height / 2 : c.height;
  const std::string input = "-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(sourceHeight) +
                            ":rate=50 -vf " + c.filter + "format=yuv420p -frames:v " + std::to_string(c.frames);
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y " + input + " " + c.options + " -f m4v " + es +
                          " && ffmpeg -nostdin -loglevel error -y " + input + " -f rawvideo " + src +
                          " && ffmpeg -nostdin -loglevel error -y -threads 1 -f m4v -i " + es +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + yuv;
  if (quortest::Run(cmd) != 0) return p;
  std::string debug;
  if (quortest::Run("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 -f m4v " + es, &p.types) != 0 ||
      quortest::Run("ffmpeg -nostdin -nostats -threads 1 -debug mb_type -f m4v -i " + es + " -f null - 2>&1", &debug) != 0)
    return p;
  p.types.erase(std::remove_if(p.types.begin(), p.types.end(), [](char t) { return t < 'A' || t > 'Z'; }),
                p.types.end());
  p.fieldDirect = quortest::FieldDirectMacroblocks(debug, c.width / 16, c.height / 16);
  p.stream = quortest::ReadFile(es);
  p.decoded = quortest::ReadFile(yuv);
  p.source = quortest::ReadFile(src);
  return p;
}

// The stream without its user data (the encoder's name among it).
std::vector<uint8_t> WithoutUserData(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size();) {
    if (i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB2) {
      i += 4;
      while (i + 2 < s.size() && !(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) ++i;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}


// Every I- and P-VOP and every B macroblock outside field direct mode at
// 50 dB or more against ffmpeg's picture; the field-direct macroblocks, where
// ffmpeg's decoder departs from its own encoder, about as far from the source
// as ffmpeg's.
TEST_F(G2Interlaced, FfmpegStreamsMatchFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  for (const InterlacedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Peer peer = MakePeer(c);
    ASSERT_FALSE(peer.stream.empty()) << "ffmpeg could not make the stream";
    const int W = c.width, H = c.height, cols = W / 16, rows = H / 16;
    const size_t frameBytes = size_t(W) * H * 3 / 2;
    VopHarness h(kModeMpeg4Decoder, uint32_t(W), uint32_t(H));
    ASSERT_TRUE(h.ok());
    const std::vector<Picture> pictures = h.DecodeStream(peer.stream);
    ASSERT_EQ(pictures.size(), peer.decoded.size() / frameBytes);
    ASSERT_EQ(peer.source.size(), peer.decoded.size());
    ASSERT_EQ(peer.types.size(), pictures.size());

    double worstAnchor = 99, worstB = 99;
    int directCount = 0, bIndex = 0;
    uint64_t oursToSource = 0, ffmpegToSource = 0;
    for (size_t f = 0; f < pictures.size(); ++f) {
      const bool isB = peer.types[f] == 'B';
      ASSERT_TRUE(!isB || bIndex < int(peer.fieldDirect.size()));
      const std::vector<bool>* direct = isB ? &peer.fieldDirect[size_t(bIndex++)] : nullptr;
      for (int p = 0; p < 3; ++p) {
        const int side = p ? 8 : 16, w = p ? W / 2 : W;
        const size_t at0 = f * frameBytes + (p == 0 ? 0 : size_t(W) * H * (p == 1 ? 4 : 5) / 4);
        const std::vector<uint8_t>& ours = p == 0 ? pictures[f].y : p == 1 ? pictures[f].u : pictures[f].v;
        double se = 0;
        size_t n = 0;
        for (int mb = 0; mb < cols * rows; ++mb) {
          const bool skip = direct && (*direct)[size_t(mb)];
          if (p == 0) directCount += skip;
          for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
              const size_t at = size_t((mb / cols * side + y) * w + mb % cols * side + x);
              const int o = ours[at], r = peer.decoded[at0 + at], s = peer.source[at0 + at];
              if (skip) {
                oursToSource += uint64_t(std::abs(o - s));
                ffmpegToSource += uint64_t(std::abs(r - s));
              } else {
                se += double(o - r) * double(o - r);
                ++n;
              }
            }
        }
        const double psnr = quortest::PsnrOfSquaredError(se, n);
        (isB ? worstB : worstAnchor) = std::min(isB ? worstB : worstAnchor, psnr);
        EXPECT_GE(psnr, 50.0) << "picture " << f << " (" << peer.types[f] << ") plane " << p;
      }
    }
    // Neither decoder forms those macroblocks as the encoder did (it
    // predicted them in frame direct mode): block by block either may be the
    // closer, and over a stream the two stay within a small fraction.
    EXPECT_LE(double(oursToSource), 1.01 * double(ffmpegToSource));
    std::printf("[ psnr ] %-14s I/P min %.2f dB, B outside %d field-direct macroblocks min %.2f dB; their SAD to "
                "the source %llu (ffmpeg %llu)\n",
                c.name, worstAnchor, directCount, worstB, (unsigned long long)oursToSource,
                (unsigned long long)ffmpegToSource);

    // Without the encoder's name in the user data the standard's rules
    // apply: the quarter-sample fields and the packet resets of B-VOPs then
    // give other pictures.
    if (std::string(c.name) == "qpel_720p" || std::string(c.name) == "packets_b_576") {
      VopHarness standard(kModeMpeg4Decoder, uint32_t(W), uint32_t(H));
      const std::vector<Picture> other = standard.DecodeStream(WithoutUserData(peer.stream));
      ASSERT_EQ(other.size(), pictures.size());
      bool differs = false;
      for (size_t f = 0; f < other.size() && !differs; ++f) differs = other[f].y != pictures[f].y;
      EXPECT_TRUE(differs) << "the stream decodes alike with and without the encoder's user data";
    }
  }
}

// A bit string written MSB first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t n = 0;
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
  }
  // A motion vector difference of fcode 1: its magnitude's code, then the sign.
  void Mvd(int d) {
    Put(1, uint32_t(std::abs(d)) + 1);
    if (d) Put(d < 0 ? 1 : 0, 1);
  }
};

// A B-VOP of one row of three macroblocks over an interlaced 48x16 picture,
// each forward field predicted from the older anchor (top field from the top
// field, bottom from the bottom), and a video packet that starts at the middle
// one. The first macroblock moves its bottom field one sample right; the middle
// one codes no vector difference, so its vectors are the predictors left
// after the packet start: zero by the standard, the bottom one kept in a
// stream of ffmpeg's encoder.
TEST_F(G2Interlaced, VideoPacketInBVopResetsTheFieldPredictorsByTheRules) {
  ZunikParams* ctx = NewZunikParamsPtr(kModeMpeg4Decoder, 1, 48, 16, 48, 16);
  ASSERT_NE(ctx, nullptr);
  Vop* v = ctx->vop;
  ctx->interlaced = 1;
  Plane* frames[3][3] = {};
  std::vector<MacroBlockMode> refModes(v->mbCount, kMbCoded), modes(v->mbCount, 0);
  std::vector<MotionVector> refVectors(4 * size_t(v->mbCount), MotionVector{0, 0}), vectors(refVectors);
  quortest::Rng rng(5);
  for (auto& f : frames) {
    f[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
    f[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    f[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    for (Plane* p : f)
      for (size_t i = 0; i < size_t(p->width) * p->height; ++i) p->pixels[i] = uint8_t(rng.Next());
  }
  auto fieldMacroblock = [](BitWriter& b, int bottomDx) {
    b.Put(0, 1);       // coded
    b.Put(1, 1);       // no cbpb
    b.Put(1, 4);       // mb_type: forward
    b.Put(1, 1);       // field prediction
    b.Put(0b01, 2);    // field selects: top from top, bottom from bottom
    b.Mvd(0), b.Mvd(0);          // top field
    b.Mvd(bottomDx), b.Mvd(0);   // bottom field
  };
  for (const bool lavc : {false, true}) {
    SCOPED_TRACE(lavc ? "ffmpeg's rule" : "the standard's rule");
    BitWriter b;
    b.Put(1, 1);     // vop_coded
    b.Put(0, 3);     // intra_dc_vlc_thr
    b.Put(1, 1);     // top_field_first
    b.Put(0, 1);     // alternate_vertical_scan_flag
    b.Put(4, 5);     // vop_quant
    b.Put(1, 3);     // vop_fcode_forward
    b.Put(1, 3);     // vop_fcode_backward
    fieldMacroblock(b, 2);
    b.Put(0, 1);  // stuffing: a 0, then ones to the byte boundary
    while (b.n % 8) b.Put(1, 1);
    b.Put(1, 18);  // resync marker
    b.Put(1, 2);   // macroblock_number
    b.Put(4, 5);   // quant_scale
    b.Put(0, 1);   // no header extension
    fieldMacroblock(b, 0);
    fieldMacroblock(b, 0);
    b.Put(0, 16);

    ctx->compatFlags = lavc ? kCompatLavcInterlaced : 0;
    ctx->lastAnchorType = kVopP;
    for (int i = 0; i < 3; ++i) v->refOld[i] = frames[0][i], v->refNew[i] = frames[1][i], v->current[i] = frames[2][i];
    v->refModes = refModes.data();
    v->refVectors = refVectors.data();
    v->mbModes = modes.data();
    v->mbVectors = vectors.data();
    v->vopType = kVopB;
    v->trd = 2, v->trb = 1;
    BitStream bs;
    BitStream_InitReader(&bs, b.bytes.data(), uint32_t(b.bytes.size()));
    ASSERT_EQ(DecodeVOP_G2(v, &bs, 0, 0, 0, 0), kCoreOK);
    // The middle macroblock's luma, row by row: the top field co-located,
    // the bottom one shifted only under ffmpeg's rule.
    const Plane* out = frames[2][0];
    const Plane* ref = frames[0][0];
    for (int y = 0; y < 16; ++y) {
      const int shift = (y & 1) && lavc ? 1 : 0;
      const uint8_t* got = out->origin + ptrdiff_t(y) * out->width + 16;
      const uint8_t* want = ref->origin + ptrdiff_t(y) * ref->width + 16 + shift;
      EXPECT_TRUE(std::equal(got, got + 16, want)) << "row " << y;
      // The first macroblock's bottom field moves in both.
      const uint8_t* first = out->origin + ptrdiff_t(y) * out->width;
      EXPECT_TRUE(std::equal(first, first + 16, ref->origin + ptrdiff_t(y) * ref->width + (y & 1))) << "row " << y;
    }
  }
  for (auto& f : frames)
    for (Plane* p : f) DisposePlanePtr(p);
  DisposeZunikParamsPtr(ctx);
}

}  // namespace
