// Whole encodes with each table: moving pictures made by ffmpeg, coded at a
// fixed quantiser or with one-pass rate control, once with the portable table
// and once with the vector table (its forward DCT, quantisers and
// dequantisers differ from the portable ones by bounded steps). Each stream
// must decode in ffmpeg strictly and without a message, our decoder must show
// each encoder's own reconstruction, and the vector table's quality and size
// must stay close to the portable table's.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "encoder/coder_harness.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

using codertest::Picture;

struct EncodeCase {
  const char* name;
  const char* source;
  const char* filter;
  int w, h, frames;
  const char* pattern;  // display order, repeated over the frames
  int32_t qp;
  OptionFlags flags;
  int32_t matrixType;
  int32_t scriptedFCode;  // non-zero: random modes and vectors in place of the searches
  int32_t bytesPerFrame = 0;  // non-zero: one-pass rate control to that target, from qp
};

struct Result {
  double psnr = 0;  // mean over the frames and planes ffmpeg shows
  size_t bytes = 0;
};

Result EncodeAndCheck(const EncodeCase& e, const std::vector<Picture>& pictures, const std::string& table) {
  const std::string name = std::string(e.name) + "-" + table;
  Prefs p = codertest::FixedQuantPrefs(e.qp, e.flags);
  p.matrixType = e.matrixType;
  if (e.bytesPerFrame) {
    p.rateControlMode = kRcOnePass;
    p.bytesPerFrame = e.bytesPerFrame;
  }
  if (e.matrixType == kMatrixCustom)
    for (int i = 0; i < 64; ++i) {
      p.customIntraMatrix[i] = i == 0 ? 8 : uint32_t(9 + (i % 8) + 2 * (i / 8));
      p.customInterMatrix[i] = uint32_t(12 + (i % 8) * 3 + (i / 8));
    }
  std::string pattern;
  while (int(pattern.size()) < e.frames) pattern += e.pattern;
  codertest::DriverEncoder enc(e.w, e.h, p, pattern);
  EXPECT_TRUE(enc.ok()) << name;
  if (!enc.ok()) return {};
  {
    const codertest::ScriptedSearchScope scripted(e.scriptedFCode);
    enc.EncodeAll(pictures);
  }
  Result r;
  r.bytes = enc.stream.size();

  const std::vector<codertest::DecodedVop> ours = codertest::DecodeCodingOrder(enc.stream, e.w, e.h);
  EXPECT_EQ(ours.size(), enc.vops.size()) << name;
  for (size_t i = 0; i < std::min(ours.size(), enc.vops.size()); ++i) {
    const codertest::CodedVop& cv = enc.vops[i];
    if (cv.type != kVopI && cv.type != kVopP) continue;
    EXPECT_TRUE(ours[i].picture == cv.recon) << name << ": VOP " << i << " is not the encoder's reconstruction";
  }

  const codertest::PeerDecode peer = codertest::FfmpegDecode(enc.stream, e.w, e.h, name);
  EXPECT_EQ(peer.status, 0) << name;
  EXPECT_EQ(peer.errors, "") << name;
  EXPECT_EQ(peer.frames.size(), pictures.size()) << name;
  codertest::PsnrStats quality;
  for (size_t n = 0; n < std::min(peer.frames.size(), pictures.size()); ++n) quality.Add(pictures[n], peer.frames[n]);
  r.psnr = quality.mean();
  return r;
}

void PrintTo(const EncodeCase& e, std::ostream* os) { *os << e.name; }

class VectorEncode : public VectorTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(VectorEncode, EitherTableCodesAlike) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const EncodeCase& e = GetParam();
  std::vector<Picture> pictures = codertest::LavfiFrames(e.source, e.w, e.h, e.frames, e.filter);
  ASSERT_EQ(int(pictures.size()), e.frames) << "ffmpeg could not make the pictures";
  // Each side's contexts are made with its own table loaded: their matrix
  // objects have the layout of that table's kernels.
  twins().portable().Load();
  const Result portable = EncodeAndCheck(e, pictures, "portable");
  twins().vector().Load();
  const Result vector = EncodeAndCheck(e, pictures, "vector");
  std::printf("[ encode ] %-18s portable %.3f dB %zu bytes, vector %.3f dB %zu bytes\n", e.name, portable.psnr,
              portable.bytes, vector.psnr, vector.bytes);
  // The transform and quantiser steps move few levels, each by one: far less
  // than these gaps.
  EXPECT_NEAR(vector.psnr, portable.psnr, 0.3) << e.name;
  EXPECT_NEAR(double(vector.bytes), double(portable.bytes), 0.03 * double(portable.bytes)) << e.name;
}

constexpr OptionFlags kB = kOptionBVops;

const EncodeCase kCases[] = {
    {"cif_h263", "testsrc2", "scroll=h=0.01:v=0.005", 352, 288, 6, "IPPPPP", 4, 0, kMatrixH263, 0},
    {"cif_mpeg_default", "mandelbrot", "", 352, 288, 6, "IBBPBP", 5, kB, kMatrixDefault, 0},
    {"cif_mpeg_custom", "testsrc2", "scroll=h=0.02", 352, 288, 6, "IBPBP", 3, kB, kMatrixCustom, 0},
    // Intra pictures at a quantiser that is no power of two: every level at
    // an exact multiple of 2 qp must survive the division.
    {"cif_mpeg_intra_qp3", "testsrc2", "scroll=h=0.02", 352, 288, 4, "I", 3, 0, kMatrixCustom, 0},
    {"cif_quarter_pel_b", "testsrc2", "scroll=h=0.01", 352, 288, 6, "IBBPBP", 4, kB | kOptionQuarterPel,
     kMatrixH263, 1},
    {"cif_one_pass_h263", "testsrc2", "scroll=h=0.01", 352, 288, 8, "IPPPPPPP", 6, 0, kMatrixH263, 0, 9000},
    {"cif_one_pass_mpeg_b", "mandelbrot", "", 352, 288, 8, "IBBPBBPP", 6, kB, kMatrixDefault, 0, 5000},
    {"pal_h263_b", "testsrc2", "scroll=h=0.01", 720, 576, 4, "IBBP", 4, kB, kMatrixH263, 0},
    {"pal_mpeg_quarter_pel", "mandelbrot", "", 720, 576, 4, "IBPP", 6, kB | kOptionQuarterPel, kMatrixDefault, 2},
};

INSTANTIATE_TEST_SUITE_P(Clips, VectorEncode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vectortest
