// The decoding example on an ffmpeg-made stream, against ffmpeg's own decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api_streams.h"
#include "common/psnr.h"
#include "common/test_util.h"

namespace {

// The command that runs the example (under the build's emulator in a cross
// build, whose programs are the target's); empty when it cannot run here.
std::string ExampleCommand(std::string* why) {
#ifdef QUOR_TEST_EMULATOR
  const std::string emulator = QUOR_TEST_EMULATOR " ";
#else
  const std::string emulator;
#ifdef __powerpc__
  *why = "the example is a program of the target, and the build names no emulator for it";
  return {};
#endif
#endif
  const std::string exe = std::string(QUOR_TEST_WORK_DIR) + "/../examples/quor_decode";
  FILE* f = std::fopen(exe.c_str(), "rb");
  if (!f) {
    *why = "quor_decode not built";
    return {};
  }
  std::fclose(f);
  return emulator + exe;
}

TEST(ApiExample, DecodesLikeFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  std::string why;
  const std::string exe = ExampleCommand(&why);
  if (exe.empty()) GTEST_SKIP() << why;
  const apitest::PeerStream& s = apitest::MakePeerStream("example", 210, 118, 12, "-bf 2 -g 8");
  ASSERT_FALSE(s.es.empty());
  const std::string in = quortest::WorkPath("api-example.m4v"), y4m = quortest::WorkPath("api-example.y4m"),
                    yuv = quortest::WorkPath("api-example-ours.yuv");
  std::string printed;
  ASSERT_EQ(quortest::Run(exe + " " + in + " " + y4m, &printed), 0);
  EXPECT_NE(printed.find("12 frames decoded"), std::string::npos) << printed;
  // ffmpeg reads our .y4m as any player would.
  ASSERT_EQ(quortest::Run("ffmpeg -nostdin -loglevel error -y -i " + y4m + " -f rawvideo -pix_fmt yuv420p " + yuv), 0);
  const std::vector<uint8_t> ours = quortest::ReadFile(yuv);
  ASSERT_EQ(ours.size(), s.yuv.size());
  const size_t frameBytes = 210 * 118 + 2 * 105 * 59;  // (odd chroma sizes round up)
  for (size_t f = 0; f * frameBytes < ours.size(); ++f)
    EXPECT_GE(quortest::Psnr(&ours[f * frameBytes], &s.yuv[f * frameBytes], frameBytes), 45.0) << "frame " << f;
}

// Two streams of different sizes joined into one file: the example opens a
// decoder for each size and writes each part into a file of its own.
TEST(ApiExample, OpensADecoderForEachPictureSize) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  std::string why;
  const std::string exe = ExampleCommand(&why);
  if (exe.empty()) GTEST_SKIP() << why;
  const apitest::PeerStream& a = apitest::MakePeerStream("example-a", 176, 144, 7, "-bf 1 -g 4");
  const apitest::PeerStream& b = apitest::MakePeerStream("example-b", 96, 64, 5, "-bf 2");
  ASSERT_FALSE(a.es.empty());
  ASSERT_FALSE(b.es.empty());
  std::vector<uint8_t> joined = a.es;
  joined.insert(joined.end(), b.es.begin(), b.es.end());
  const std::string in = quortest::WorkPath("api-example-joined.m4v"), y4m = quortest::WorkPath("api-example-joined.y4m");
  ASSERT_TRUE(quortest::WriteFile(in, joined));
  std::string printed;
  ASSERT_EQ(quortest::Run(exe + " " + in + " " + y4m, &printed), 0);
  EXPECT_NE(printed.find("12 frames decoded (2 sizes)"), std::string::npos) << printed;
  EXPECT_NE(printed.find("to 96x64"), std::string::npos) << printed;
  const std::string second = y4m.substr(0, y4m.size() - 4) + "-2.y4m";
  const struct {
    const std::string& path;
    const apitest::PeerStream& peer;
    int width, height;
  } kParts[] = {{y4m, a, 176, 144}, {second, b, 96, 64}};
  for (const auto& part : kParts) {
    SCOPED_TRACE(part.path);
    const std::string yuv = part.path + ".yuv";
    ASSERT_EQ(quortest::Run("ffmpeg -nostdin -loglevel error -y -i " + part.path + " -f rawvideo -pix_fmt yuv420p " + yuv),
              0);
    const std::vector<uint8_t> ours = quortest::ReadFile(yuv);
    ASSERT_EQ(ours.size(), part.peer.yuv.size());
    const size_t frameBytes = size_t(part.width) * part.height * 3 / 2;
    for (size_t f = 0; f * frameBytes < ours.size(); ++f)
      EXPECT_GE(quortest::Psnr(&ours[f * frameBytes], &part.peer.yuv[f * frameBytes], frameBytes), 50.0)
          << "frame " << f;
  }
}

}  // namespace
