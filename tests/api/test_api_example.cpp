// The decoding example on an ffmpeg-made stream, against ffmpeg's own decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api_streams.h"
#include "common/psnr.h"
#include "common/test_util.h"

namespace {

TEST(ApiExample, DecodesLikeFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  // The example is a program of the target: a cross build runs it under the
  // emulator it runs this test under (the test's shell is the host's).
#ifdef QUOR_TEST_EMULATOR
  const std::string emulator = QUOR_TEST_EMULATOR " ";
#else
  const std::string emulator;
#ifdef __powerpc__
  GTEST_SKIP() << "the example is a program of the target, and the build names no emulator for it";
#endif
#endif
  const std::string exe = std::string(QUOR_TEST_WORK_DIR) + "/../examples/quor_decode";
  if (FILE* f = std::fopen(exe.c_str(), "rb"))
    std::fclose(f);
  else
    GTEST_SKIP() << "quor_decode not built";
  const apitest::PeerStream& s = apitest::MakePeerStream("example", 210, 118, 12, "-bf 2 -g 8");
  ASSERT_FALSE(s.es.empty());
  const std::string in = quortest::WorkPath("api-example.m4v"), y4m = quortest::WorkPath("api-example.y4m"),
                    yuv = quortest::WorkPath("api-example-ours.yuv");
  std::string printed;
  ASSERT_EQ(quortest::Run(emulator + exe + " " + in + " " + y4m, &printed), 0);
  EXPECT_NE(printed.find("12 frames decoded"), std::string::npos) << printed;
  // ffmpeg reads our .y4m as any player would.
  ASSERT_EQ(quortest::Run("ffmpeg -nostdin -loglevel error -y -i " + y4m + " -f rawvideo -pix_fmt yuv420p " + yuv), 0);
  const std::vector<uint8_t> ours = quortest::ReadFile(yuv);
  ASSERT_EQ(ours.size(), s.yuv.size());
  const size_t frameBytes = 210 * 118 + 2 * 105 * 59;  // (odd chroma sizes round up)
  for (size_t f = 0; f * frameBytes < ours.size(); ++f)
    EXPECT_GE(quortest::Psnr(&ours[f * frameBytes], &s.yuv[f * frameBytes], frameBytes), 45.0) << "frame " << f;
}

}  // namespace
