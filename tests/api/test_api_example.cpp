// The example programs: the decoding example on ffmpeg-made streams, against
// ffmpeg's own decode; the encode round trip against ffmpeg's decode, its
// psnr filter and ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api_streams.h"
#include "common/psnr.h"
#include "common/test_util.h"

namespace {

// The command that runs the example (under the build's emulator in a cross
// build, whose programs are the target's); empty when it cannot run here.
std::string ExampleCommand(std::string* why, const std::string& name = "quor_decode") {
#ifdef QUOR_TEST_EMULATOR
  const std::string emulator = QUOR_TEST_EMULATOR " ";
#else
  const std::string emulator;
#ifdef __powerpc__
  *why = "the example is a program of the target, and the build names no emulator for it";
  return {};
#endif
#endif
  const std::string exe = std::string(QUOR_TEST_WORK_DIR) + "/../examples/" + name;
  FILE* f = std::fopen(exe.c_str(), "rb");
  if (!f) {
    *why = name + " not built";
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

// ---- The encode round trip ----

// The Y, U and V PSNR and the lowest per-frame PSNR ffmpeg's psnr filter
// reports between two clips; all 0 when it reports none.
struct FfmpegPsnr {
  double y = 0, u = 0, v = 0, min = 0;
};
FfmpegPsnr PsnrFilter(const std::string& a, const std::string& b) {
  std::string out;
  // Frame by frame: the stream's clock counts 25 per second whatever the
  // clip's rate.
  quortest::Run("ffmpeg -nostdin -hide_banner -i " + a + " -i " + b +
                    " -lavfi '[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr' -f null - 2>&1",
                &out);
  FfmpegPsnr p;
  const size_t at = out.find("PSNR y:");
  if (at != std::string::npos)
    std::sscanf(out.c_str() + at, "PSNR y:%lf u:%lf v:%lf average:%*f min:%lf", &p.y, &p.u, &p.v, &p.min);
  return p;
}

// What the example printed: its bitrate and PSNR.
struct Printed {
  int frames = 0;
  long long bytes = 0;
  double kbits = 0, y = 0, u = 0, v = 0;
  bool speeds = false;
};
Printed ParsePrinted(const std::string& text, const std::string& m4v) {
  Printed p;
  const size_t at = text.find(m4v + ": ");
  if (at != std::string::npos)
    std::sscanf(text.c_str() + at + m4v.size(), ": %d frames, %lld bytes, %lf kbit/s", &p.frames, &p.bytes, &p.kbits);
  const size_t psnr = text.find("PSNR Y ");
  if (psnr != std::string::npos)
    std::sscanf(text.c_str() + psnr, "PSNR Y %lf dB, U %lf dB, V %lf dB", &p.y, &p.u, &p.v);
  double e = 0, d = 0;
  const size_t encode = text.find("\nencode "), decode = text.find(", decode ", encode);
  p.speeds = encode != std::string::npos && decode != std::string::npos &&
             std::sscanf(text.c_str() + encode, "\nencode %lf", &e) == 1 &&
             std::sscanf(text.c_str() + decode, ", decode %lf", &d) == 1 && e > 0 && d > 0;
  return p;
}

// ffprobe's picture types of a stream in display order, and its profile.
std::string ProbeTypes(const std::string& m4v, std::string* profile) {
  std::string out;
  quortest::Run("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + m4v, &out);
  std::string types;
  for (char c : out)
    if (c == 'I' || c == 'P' || c == 'B' || c == 'S') types += c;
  quortest::Run("ffprobe -v error -select_streams v:0 -show_entries stream=profile -of csv=p=0 " + m4v, profile);
  while (!profile->empty() && (profile->back() == '\n' || profile->back() == '\r')) profile->pop_back();
  return types;
}

// ffmpeg decodes the stream strictly and without a message into the pictures
// of the example's own decode (>= 50 dB each).
void ExpectPeerDecodesLikeOurs(const std::string& m4v, const std::string& y4m, int frames) {
  std::string messages;
  EXPECT_EQ(quortest::Run("ffmpeg -nostdin -v error -xerror -i " + m4v + " -f null - 2>&1", &messages), 0);
  EXPECT_EQ(messages, "");
  std::string profile;
  EXPECT_EQ(ProbeTypes(m4v, &profile).size(), size_t(frames));
  EXPECT_GE(PsnrFilter(m4v, y4m).min, 50.0);
}

// Without arguments: a clip of its own, one-pass with quarter-pel and B-VOPs,
// sample.m4v and sample.y4m in the current folder. On a terminal it shows
// its progress.
TEST(EncodeExample, RoundTripOfItsOwnClip) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  std::string why;
  const std::string exe = ExampleCommand(&why, "quor_encode");
  if (exe.empty()) GTEST_SKIP() << why;
  const std::string dir = quortest::WorkPath("encode-example");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // script gives the program a terminal, where it shows its progress.
  const bool terminal = quortest::Run("script -qec true /dev/null </dev/null >/dev/null 2>&1") == 0;
  const std::string command = "cd " + dir + " && " + exe;
  std::string printed;
  ASSERT_EQ(quortest::Run(terminal ? "script -qec '" + command + "' /dev/null </dev/null" : command, &printed), 0)
      << printed;
  const Printed p = ParsePrinted(printed, "sample.m4v");
  EXPECT_EQ(p.frames, 250) << printed;
  // The bitrate is the stream's: its bytes over 10 seconds. (How near it
  // comes to the 1000 kbit/s asked for is rate control's.)
  EXPECT_EQ(size_t(p.bytes), quortest::ReadFile(dir + "/sample.m4v").size());
  EXPECT_NEAR(p.kbits, double(p.bytes) * 8 / 10 / 1000, 0.05) << printed;
  EXPECT_LT(p.kbits, 1500) << printed;
  EXPECT_GT(p.y, 25.0) << printed;
  EXPECT_TRUE(p.speeds) << printed;
  if (terminal) {
    EXPECT_NE(printed.find("\rencode: "), std::string::npos) << "no progress on the terminal";
  }
  const std::string m4v = dir + "/sample.m4v", y4m = dir + "/sample.y4m";
  ExpectPeerDecodesLikeOurs(m4v, y4m, 250);
  std::string profile;
  const std::string types = ProbeTypes(m4v, &profile);
  EXPECT_EQ(profile, "Advanced Simple Profile");
  EXPECT_EQ(types[0], 'I') << types;
  std::remove(m4v.c_str());
  std::remove(y4m.c_str());
  rmdir(dir.c_str());
}

// A .y4m clip with the options a user reaches for: the printed PSNR is the
// psnr filter's against the source, ffmpeg decodes what our decoder did, and
// ffprobe shows the settings' picture types and profile.
TEST(EncodeExample, Y4mClipWithOptions) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  std::string why;
  const std::string exe = ExampleCommand(&why, "quor_encode");
  if (exe.empty()) GTEST_SKIP() << why;
  constexpr int kFrames = 30;
  const std::string in = quortest::WorkPath("encode-in.y4m");
  ASSERT_EQ(quortest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v " +
                          std::to_string(kFrames) + " -pix_fmt yuv420p " + in),
            0);
  struct Case {
    const char* options;
    const char* profile;
    bool bVops;
    int keyInterval;  // the most VOPs between two I-VOPs; -1: not checked
    double kbits;     // the bitrate aimed at; 0: not checked
    bool decoded;     // a .y4m of the decode is asked for
  } cases[] = {
      {"-b 600", "Advanced Simple Profile", true, -1, 600, true},
      {"--quantizer 5 --no-qpel --no-bframes --keyint 6", "Simple Profile", false, 6, 0, true},
      {"-q 3 --qpel --no-bframes -p 0", "Advanced Simple Profile", false, -1, 0, true},
      {"--bitrate 300 --no-qpel --bframes -k 0 --preset 4", "Advanced Simple Profile", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string m4v = quortest::WorkPath("encode-out.m4v"), y4m = quortest::WorkPath("encode-out.y4m"),
                      err = quortest::WorkPath("encode-err.txt");
    std::remove(y4m.c_str());
    std::string printed;
    ASSERT_EQ(quortest::Run(exe + " " + c.options + " " + in + " " + m4v + (c.decoded ? " " + y4m : "") + " 2>" + err,
                            &printed),
              0)
        << printed;
    EXPECT_TRUE(quortest::ReadFile(err).empty()) << "nothing on standard error when it is not a terminal";
    const Printed p = ParsePrinted(printed, m4v);
    EXPECT_EQ(p.frames, kFrames) << printed;
    EXPECT_TRUE(p.speeds) << printed;
    // The stream's bytes over the clip's 1 second; below the bitrate asked
    // for (rate control comes near it only in longer clips).
    EXPECT_EQ(size_t(p.bytes), quortest::ReadFile(m4v).size());
    EXPECT_NEAR(p.kbits, double(p.bytes) * 8 / 1000, 0.05) << printed;
    if (c.kbits > 0) {
      EXPECT_LT(p.kbits, c.kbits * 1.5) << printed;
    }
    std::string profile;
    const std::string types = ProbeTypes(m4v, &profile);
    EXPECT_EQ(types.size(), size_t(kFrames)) << types;
    EXPECT_EQ(profile, c.profile);
    // B-VOPs only where they are on (the encoder chooses where they go).
    if (!c.bVops) {
      EXPECT_EQ(types.find('B'), std::string::npos) << types;
    }
    if (c.keyInterval >= 0) {
      size_t last = 0;
      for (size_t i = 1; i < types.size(); ++i)
        if (types[i] == 'I') {
          EXPECT_LE(i - last - 1, size_t(c.keyInterval)) << types;
          last = i;
        }
      EXPECT_LE(types.size() - last - 1, size_t(c.keyInterval)) << types;
    }
    if (!c.decoded) {
      EXPECT_FALSE(std::fopen(y4m.c_str(), "rb")) << "a .y4m written unasked";
      EXPECT_GT(p.y, 20.0) << printed;
      continue;
    }
    // The printed PSNR, to its three decimals, is the psnr filter's.
    const FfmpegPsnr f = PsnrFilter(y4m, in);
    EXPECT_NEAR(p.y, f.y, 0.0006) << printed;
    EXPECT_NEAR(p.u, f.u, 0.0006) << printed;
    EXPECT_NEAR(p.v, f.v, 0.0006) << printed;
    ExpectPeerDecodesLikeOurs(m4v, y4m, kFrames);
  }
}

// Two passes, the log in a temporary file that the run removes.
TEST(EncodeExample, TwoPassKeepsItsLogInATemporaryFile) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  std::string why;
  const std::string exe = ExampleCommand(&why, "quor_encode");
  if (exe.empty()) GTEST_SKIP() << why;
  const std::string in = quortest::WorkPath("encode-2pass.y4m"), m4v = quortest::WorkPath("encode-2pass.m4v"),
                    y4m = quortest::WorkPath("encode-2pass-out.y4m"), tmp = quortest::WorkPath("encode-tmp");
  ASSERT_EQ(quortest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=128x96:rate=25 -frames:v 20 "
                          "-pix_fmt yuv420p " + in),
            0);
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  std::string printed;
  const int status = quortest::Run("TMPDIR=" + tmp + " " + exe + " -2 -b 400 " + in + " " + m4v + " " + y4m + " 2>&1",
                                   &printed);
  ASSERT_EQ(status, 0) << printed;
  const Printed p = ParsePrinted(printed, m4v);
  EXPECT_EQ(p.frames, 20) << printed;
  EXPECT_NE(printed.find("two-pass at 400 kbit/s"), std::string::npos) << printed;
  ExpectPeerDecodesLikeOurs(m4v, y4m, 20);
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the two-pass log was left in the temporary folder";
}

// Every bad option and every file that cannot be read or written: one line
// on standard error, nothing on standard output, exit status 2.
TEST(EncodeExample, BadOptionOrFileGivesStatus2) {
  std::string why;
  const std::string exe = ExampleCommand(&why, "quor_encode");
  if (exe.empty()) GTEST_SKIP() << why;
  const std::string good = quortest::WorkPath("encode-good.y4m"), text = quortest::WorkPath("encode-text.y4m"),
                    chroma422 = quortest::WorkPath("encode-422.y4m"), odd = quortest::WorkPath("encode-odd.y4m"),
                    empty = quortest::WorkPath("encode-empty.y4m"), out = quortest::WorkPath("encode-bad.m4v");
  const std::string header = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
  std::vector<uint8_t> clip(header.begin(), header.end());
  for (int n = 0; n < 2; ++n) {
    const std::string frame = "FRAME\n";
    clip.insert(clip.end(), frame.begin(), frame.end());
    clip.insert(clip.end(), 16 * 16 * 3 / 2, uint8_t(60 + 40 * n));
  }
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  ASSERT_TRUE(quortest::WriteFile(good, clip));
  ASSERT_TRUE(quortest::WriteFile(text, bytes("not a clip\n")));
  ASSERT_TRUE(quortest::WriteFile(chroma422, bytes("YUV4MPEG2 W16 H16 F25:1 C422\nFRAME\n" + std::string(512, 'x'))));
  ASSERT_TRUE(quortest::WriteFile(odd, bytes("YUV4MPEG2 W15 H16 F25:1\nFRAME\n" + std::string(400, 'x'))));
  ASSERT_TRUE(quortest::WriteFile(empty, bytes(header)));
  const std::string files = " " + good + " " + out;
  const std::string cases[] = {
      "--frobnicate" + files,
      "-b",
      "-b 0" + files,
      "-b fast" + files,
      "--quantizer 40" + files,
      "-q 4 -b 300" + files,
      "-q 4 --two-pass" + files,
      "-p 5" + files,
      "--keyint -1" + files,
      "-b 500",
      " " + good,
      files + " " + out + ".y4m extra",
      " /nonexistent/clip.y4m " + out,
      " " + text + " " + out,
      " " + chroma422 + " " + out,
      " " + odd + " " + out,
      " " + empty + " " + out,
      " " + good + " /nonexistent/folder/out.m4v",
      files + " /nonexistent/folder/out.y4m",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const std::string err = quortest::WorkPath("encode-bad-err.txt");
    std::string printed;
    EXPECT_EQ(quortest::Run(exe + " " + args + " 2>" + err, &printed), 2);
    EXPECT_EQ(printed, "");
    const std::vector<uint8_t> message = quortest::ReadFile(err);
    const std::string line(message.begin(), message.end());
    EXPECT_EQ(line.rfind("quor_encode: ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
  // The good clip itself encodes.
  EXPECT_EQ(quortest::Run(exe + files + " >/dev/null 2>&1"), 0);
  std::string help;
  EXPECT_EQ(quortest::Run(exe + " --help", &help), 0);
  EXPECT_NE(help.find("--two-pass"), std::string::npos);
}

}  // namespace
