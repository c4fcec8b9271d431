// Whole streams from the VOP coder: ffmpeg decodes each strictly and without
// a message, our decoder's pictures equal the coder's reconstructions byte for
// byte, ffmpeg's pictures match them closely, and every VOP's bits add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/coder_harness.h"

namespace {

using namespace codertest;

class CoderStreamTest : public quortest::LibraryTest {};

struct StreamCase {
  const char* name;
  const char* source;
  const char* filter;
  int w, h, frames;
  const char* pattern;  // display order, repeated over the frames
  int32_t qp;
  OptionFlags add, clear;
  int32_t matrixType = kMatrixH263;
  int32_t keyInterval = 300;
  bool still = false;  // every picture is the first one
  int32_t scriptedFCode = 0;  // non-zero: random modes and vectors in place of the searches
};


NotCodedForms CheckStream(const StreamCase& sc) {
  std::vector<Picture> pictures = LavfiFrames(sc.source, sc.w, sc.h, sc.still ? 1 : sc.frames, sc.filter);
  EXPECT_FALSE(pictures.empty());
  if (pictures.empty()) return {};
  pictures.resize(size_t(sc.frames), pictures[0]);
  Prefs p = FixedQuantPrefs(sc.qp, sc.add, sc.clear);
  p.matrixType = sc.matrixType;
  p.keyInterval = sc.keyInterval;
  if (sc.matrixType == kMatrixCustom) {
    for (int i = 0; i < 64; ++i) {
      p.customIntraMatrix[i] = i == 0 ? 8 : uint32_t(9 + (i % 8) + 2 * (i / 8));
      p.customInterMatrix[i] = uint32_t(12 + (i % 8) * 3 + (i / 8));
    }
  }
  std::string pattern;
  while (int(pattern.size()) < sc.frames) pattern += sc.pattern;
  pattern.resize(size_t(sc.frames));
  DriverEncoder enc(sc.w, sc.h, p, pattern);
  EXPECT_TRUE(enc.ok());
  if (!enc.ok()) return {};
  {
    const ScriptedSearchScope scripted(sc.scriptedFCode);
    enc.EncodeAll(pictures);
  }
  if (::testing::Test::HasFailure()) return {};
  EXPECT_EQ(int(enc.vops.size()), sc.frames);

  // Without the header block in the stream, decoders are given it first.
  const bool headerBlocks = !(p.flags & kOptionNoVolHeader);
  std::vector<uint8_t> stream = enc.stream;
  if (!headerBlocks) {
    const std::vector<uint8_t> hb = enc.HeaderBlock();
    EXPECT_FALSE(stream.size() >= 4 && stream[3] == 0xB0) << "a header block in spite of 0x200";
    stream.insert(stream.begin(), hb.begin(), hb.end());
  }
  const NotCodedForms forms = CheckBits(enc.vops, enc.stream, enc.ctx()->vop->mbCount);

  const std::vector<DecodedVop> ours = DecodeCodingOrder(stream, sc.w, sc.h);
  EXPECT_EQ(ours.size(), enc.vops.size());
  if (ours.size() != enc.vops.size()) return forms;
  const Picture* reference = nullptr;
  for (size_t i = 0; i < ours.size(); ++i) {
    const CodedVop& cv = enc.vops[i];
    if (cv.type == kVopB) {
      EXPECT_EQ(ours[i].type, kVopB);
      continue;
    }
    if (sc.keyInterval == 0) continue;  // no reconstruction is made
    if (cv.type == kVopNotCoded) {
      // A not coded VOP shows the reference unchanged.
      EXPECT_NE(ours[i].type, kVopB);
      if (reference) {
        EXPECT_TRUE(ours[i].picture == *reference) << sc.name << ": VOP " << i;
      }
      continue;
    }
    EXPECT_EQ(ours[i].type, cv.type) << i;
    EXPECT_TRUE(ours[i].picture == cv.recon) << sc.name << ": VOP " << i << " (frame " << cv.frameNumber
                                             << ") differs from the reconstruction";
    reference = &cv.recon;
  }

  // ffprobe lists the pictures a decoder shows with their coded types.
  std::string types;
  for (int32_t n = 0; n <= forms.lastShown; ++n) {
    for (size_t i = 0; i < enc.vops.size(); ++i) {
      if (enc.vops[i].frameNumber != n) continue;
      const VopType t = enc.vops[i].type;
      if (t == kVopNotCoded && ours[i].type == kVopNotCoded) break;  // vop_coded 0: not shown
      types += t == kVopI ? 'I' : t == kVopB ? 'B' : 'P';
    }
  }
  EXPECT_EQ(FfprobeTypes(stream, sc.name), types) << sc.name;

  const PeerDecode peer = FfmpegDecode(stream, sc.w, sc.h, sc.name, true);
  EXPECT_EQ(peer.status, 0) << sc.name;
  EXPECT_EQ(peer.errors, "") << sc.name;
  const int shown = forms.lastShown + 1;
  EXPECT_EQ(int(peer.frames.size()), shown) << sc.name;
  if (int(peer.frames.size()) != shown) return forms;
  std::vector<const DecodedVop*> display(size_t(sc.frames), nullptr);
  for (size_t i = 0; i < ours.size(); ++i) display[size_t(enc.vops[i].frameNumber)] = &ours[i];
  PsnrStats anchors, bvops;
  for (int n = 0; n < shown; ++n) {
    const DecodedVop* d = display[size_t(n)];
    EXPECT_NE(d, nullptr) << n;
    if (!d) continue;
    EXPECT_GE(MinPsnr(d->picture, peer.frames[size_t(n)]), 50.0) << sc.name << " frame " << n;
    (d->type == kVopB ? bvops : anchors).Add(d->picture, peer.frames[size_t(n)]);
  }
  std::printf("[ psnr ] %-22s I/P min %.2f mean %.2f", sc.name, anchors.min, anchors.mean());
  if (bvops.count) std::printf("  B min %.2f mean %.2f", bvops.min, bvops.mean());
  std::printf("  (%zu bytes)\n", enc.stream.size());
  return forms;
}

class CoderStreams : public CoderStreamTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CoderStreams, PeerAndOurDecoderAgree) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  CheckStream(GetParam());
}

constexpr OptionFlags kB = kOptionBVops;
const int kFrames = kEmulated ? 6 : 12;

const StreamCase kCases[] = {
    {"intra_only", "testsrc2", "", 176, 144, kFrames / 2, "I", 4, 0, 0, kMatrixH263, 0},
    {"i_and_p", "testsrc2", "", 176, 144, kFrames, "IPPPPPPPPPPPP", 4, 0, 0},
    {"b_runs", "testsrc2", "", 176, 144, kFrames, "IBBPBBPBPPBB", 4, kB, 0},
    {"mpeg_quant", "mandelbrot", "", 176, 144, kFrames, "IBBPBP", 5, kB, 0, kMatrixDefault},
    {"custom_matrices", "testsrc2", "", 176, 144, kFrames, "IBPBBP", 4, kB, 0, kMatrixCustom},
    {"no_ac_prediction", "mandelbrot", "", 176, 144, kFrames, "IPPP", 3, 0, kOptionAcPrediction},
    {"adaptive_quant", "testsrc2", "", 176, 144, kFrames, "IPBP", 6, kB | kOptionAdaptiveQuant, 0},
    {"no_header_block", "testsrc2", "", 176, 144, kFrames, "IPPPPI", 4, kOptionNoVolHeader, 0},
    {"quarter_pel_b", "testsrc2", "scroll=h=0.01", 176, 144, kFrames, "IBBPBBP", 4, kB | kOptionQuarterPel, 0},
    {"rgb_scrolled", "rgbtestsrc", "scroll=h=0.02:v=0.01", 176, 144, kFrames, "IBPBP", 2, kB, 0},
    {"size_16x16", "testsrc2", "", 16, 16, kFrames, "IBBPBP", 3, kB, 0},
    {"size_174x98", "testsrc2", "", 174, 98, kFrames, "IBBPPBP", 4, kB | kOptionAdaptiveQuant, 0},
    {"size_720x576", "testsrc2", "", 720, 576, kEmulated ? 3 : 6, "IBBP", 4, kB, 0},
    // The searches on moving content: four vectors, half and quarter
    // samples, B-VOPs, the bit-count decision and AC prediction.
    {"searched_quarter_pel_bits", "testsrc2", "scroll=h=0.013:v=0.007", 176, 144, kFrames, "IBBPBBP", 4,
     kB | kOptionQuarterPel | kOptionBitCountDecision, 0},
    {"searched_pan_bits", "mandelbrot", "scroll=h=-0.011:v=0.017", 176, 144, kFrames, "IBPBP", 3,
     kB | kOptionBitCountDecision, 0},
    {"searched_mpeg_odd_size", "rgbtestsrc", "scroll=h=0.021", 174, 98, kFrames, "IBBPP", 5,
     kB | kOptionQuarterPel | kOptionAdaptiveQuant, 0, kMatrixDefault},
    // Random modes and vectors: every vector predictor, four vectors, intra
    // macroblocks in P-VOPs, and every B macroblock type.
    {"scripted_half_pel", "testsrc2", "", 176, 144, kFrames, "IBBPBP", 4, kB, 0, kMatrixH263, 300, false, 2},
    {"scripted_quarter_pel", "mandelbrot", "", 176, 144, kFrames, "IBPBBP", 5,
     kB | kOptionQuarterPel | kOptionAdaptiveQuant, 0, kMatrixH263, 300, false, 1},
    {"scripted_mpeg_odd_size", "rgbtestsrc", "scroll=h=0.03", 174, 98, kFrames, "IBBPP", 3, kB, kOptionAcPrediction,
     kMatrixDefault, 300, false, 3},
    {"scripted_large_fcode", "testsrc2", "", 176, 144, kFrames, "IBPBP", 4, kB, 0, kMatrixCustom, 300, false, 6},
};

INSTANTIATE_TEST_SUITE_P(Streams, CoderStreams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// Adaptive quantisation as ffmpeg reads it: every anchor's macroblock
// quantisers lie between the VOP's quantiser and twice it (31 at most),
// neighbours at most 2 apart, the first at the VOP's; B-VOPs keep theirs.
TEST_F(CoderStreamTest, AdaptiveQuantisersWithinBounds) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  for (int32_t qp : {3, 17, 30}) {
    const int frames = 5;
    // Dark and bright bands over a mid-grey picture.
    const std::vector<Picture> pictures =
        LavfiFrames("testsrc2", 176, 144, frames, "geq=lum='if(lt(Y\\,40)\\,20\\,if(gt(Y\\,110)\\,235\\,p(X\\,Y)))'");
    ASSERT_EQ(int(pictures.size()), frames);
    DriverEncoder enc(176, 144, FixedQuantPrefs(qp, kOptionAdaptiveQuant | kOptionBVops), "IBPBP");
    ASSERT_TRUE(enc.ok());
    enc.EncodeAll(pictures);
    // ffmpeg reports the pictures as it outputs them, in display order; the
    // last one of the stream is flushed without a report.
    const std::vector<PeerQuants> peer = FfmpegQuants(enc.stream, "aq");
    std::vector<const CodedVop*> display;
    for (const CodedVop& cv : enc.vops) display.push_back(&cv);
    std::sort(display.begin(), display.end(),
              [](const CodedVop* a, const CodedVop* b) { return a->frameNumber < b->frameNumber; });
    ASSERT_GE(peer.size() + 1, display.size());
    bool varied = false;
    for (size_t i = 0; i < std::min(peer.size(), display.size()); ++i) {
      const std::vector<int>& q = peer[i].quants;
      ASSERT_EQ(q.size(), size_t(enc.ctx()->vop->mbCount)) << i;
      const int vopQ = display[i]->quant;
      if (display[i]->type == kVopB) {
        EXPECT_EQ(peer[i].type, 'B');
        for (int m : q) EXPECT_EQ(m, RateControl_BQuant(qp)) << i;
        continue;
      }
      EXPECT_EQ(q[0], vopQ) << i;
      for (size_t k = 0; k < q.size(); ++k) {
        EXPECT_GE(q[k], qp) << i << " " << k;
        EXPECT_LE(q[k], std::min(2 * qp, 31)) << i << " " << k;
        if (k) {
          EXPECT_LE(std::abs(q[k] - q[k - 1]), 2) << i << " " << k;
        }
        varied = varied || q[k] != vopQ;
      }
    }
    EXPECT_EQ(varied, qp < 31) << qp;
  }
}

// With 0x200 the stream carries no header block, the host has it from the
// stream-header call; a settings change that the VOL carries still puts one
// in front of the I-VOP it forces, and decoders follow the new settings.
TEST_F(CoderStreamTest, SettingsChangeCarriesTheHeaderBlock) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const int w = 96, h = 64, frames = 10;
  const std::vector<Picture> pictures = LavfiFrames("testsrc2", w, h, frames);
  ASSERT_EQ(int(pictures.size()), frames);
  DriverEncoder enc(w, h, FixedQuantPrefs(4, kOptionNoVolHeader | kOptionBVops), "IPBPBPBPBP");
  ASSERT_TRUE(enc.ok());
  const std::vector<uint8_t> hostHeader = enc.HeaderBlock();
  for (int n = 0; n < frames; ++n) {
    if (n == 5) {
      Prefs p;
      Prefs_Params_Get(&p, enc.ctx());
      p.matrixType = kMatrixDefault;  // MPEG quantisation: quant_type in the VOL
      ASSERT_EQ(Prefs_Params_Set(&p, enc.ctx()), 0);
    }
    ASSERT_EQ(enc.Feed(&pictures[size_t(n)]), kCoreOK);
  }
  enc.Drain();
  ASSERT_EQ(int(enc.vops.size()), frames);
  int headerBlocks = 0;
  for (const CodedVop& cv : enc.vops) {
    const VopLayout l = ReadVopLayout(enc.stream.data() + cv.offset, cv.size);
    if (l.headerBlockBits) {
      ++headerBlocks;
      EXPECT_EQ(cv.type, kVopI);
      EXPECT_EQ(cv.frameNumber, 5);
    }
  }
  EXPECT_EQ(headerBlocks, 1);
  EXPECT_EQ(enc.vops[0].offset, 0u);
  EXPECT_EQ(enc.stream[3], 0xB6) << "the first VOP without a header block";
  CheckBits(enc.vops, enc.stream, enc.ctx()->vop->mbCount);

  std::vector<uint8_t> stream = hostHeader;
  stream.insert(stream.end(), enc.stream.begin(), enc.stream.end());
  const std::vector<DecodedVop> ours = DecodeCodingOrder(stream, w, h);
  ASSERT_EQ(ours.size(), enc.vops.size());
  std::vector<const DecodedVop*> display(static_cast<size_t>(frames), nullptr);
  for (size_t i = 0; i < ours.size(); ++i) {
    if (enc.vops[i].type != kVopB) {
      EXPECT_TRUE(ours[i].picture == enc.vops[i].recon) << "VOP " << i;
    }
    display[size_t(enc.vops[i].frameNumber)] = &ours[i];
  }
  const PeerDecode peer = FfmpegDecode(stream, w, h, "settings_change", true);
  EXPECT_EQ(peer.status, 0);
  EXPECT_EQ(peer.errors, "");
  ASSERT_EQ(int(peer.frames.size()), frames);
  for (int n = 0; n < frames; ++n) EXPECT_GE(MinPsnr(display[size_t(n)]->picture, peer.frames[size_t(n)]), 50.0) << n;
}

// A still clip: P-VOPs with nothing left to code become not coded, in both
// forms; with B-VOPs waiting behind such a P-VOP the all-not-coded form is
// kept even where vop_coded 0 is asked for.
TEST_F(CoderStreamTest, StillClipNotCodedForms) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const int frames = kEmulated ? 8 : 12;
  const StreamCase skipped{"still_skipped", "testsrc2", "", 64, 48, frames, "IPPPPPPPPPPP", 3, 0,
                           kOptionCodedSkips, kMatrixH263, 300, true};
  const NotCodedForms a = CheckStream(skipped);
  EXPECT_GT(a.allSkipped, 0);
  EXPECT_EQ(a.codedZero, 0);

  const StreamCase codedZero{"still_coded_zero", "testsrc2", "", 64, 48, frames, "IPPPPPPPPPPP", 3,
                             kOptionCodedSkips, 0, kMatrixH263, 300, true};
  const NotCodedForms b = CheckStream(codedZero);
  EXPECT_GT(b.codedZero, 0);
  EXPECT_EQ(b.allSkipped, 0);

  const StreamCase withB{"still_coded_zero_b", "testsrc2", "", 64, 48, frames, "IPPPBBP", 3,
                         kOptionCodedSkips | kB, 0, kMatrixH263, 300, true};
  const NotCodedForms c = CheckStream(withB);
  EXPECT_GT(c.allSkippedBeforeB, 0);
  EXPECT_EQ(c.codedZeroBeforeB, 0);
  EXPECT_GT(c.codedZero, 0);
}

// 250 VOPs after one I-VOP: an IDCT mismatch between the coder and ffmpeg
// would accumulate and show in the minimum.
TEST_F(CoderStreamTest, LongStreamWithoutDrift) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  if (kEmulated) GTEST_SKIP() << "native builds only";
  CheckStream({"drift_250", "mandelbrot", "", 96, 64, 250, "IPPPPBBPPPPP", 2, kB, 0, kMatrixH263, 300});
}

}  // namespace
