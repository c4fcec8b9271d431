// The example program quor_export on files ffmpeg makes: each source
// exported into both containers, read back and compared with ffmpeg's own
// decode of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/options_file.h"
#include "common/psnr.h"
#include "common/sandbox.h"
#include "platform/binding.h"
#include "platform/components.h"
#include "tests/exporter/export_support.h"

namespace {

using quortest::Sandbox;

constexpr int kWidth = 174, kHeight = 98;
constexpr double kFrameSeconds = 1001.0 / 30000.0;

// The codec component registered, so that new options carry its settings.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(Binding_SetPath("libquorenc", QUOR_BINDING_PATH));
    ASSERT_EQ(RegisterComponentFile(QUOR_CODEC_MODULE, 0), noErr);
  }
};
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

using exporttest::Output;

// A command's exit status with its standard output and error.
int Shell(const std::string& command, std::string* out) { return quortest::Run(command + " 2>&1", out); }

std::string Probe(const std::string& entries, const std::string& path) {
  std::string s = Output("ffprobe -v error " + entries + " -of csv=p=0 '" + path + "'");
  while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
  return s;
}
int FrameCount(const std::string& path) {
  return std::atoi(Probe("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames", path).c_str());
}
double Duration(const std::string& stream, const std::string& path) {
  return std::atof(Probe("-select_streams " + stream + " -show_entries stream=duration", path).c_str());
}

// Two tones, one a channel, so that a swap or a mix shows.
constexpr char kTones[] = "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):d=2";
constexpr char kPicture[] = "testsrc2=size=174x98:rate=30000/1001";

struct Source {
  const char* name;
  const char* inputs;  // ffmpeg's inputs and codecs
  bool video;
};

const Source kSources[] = {
    {"h264_aac.mp4", "-f lavfi -i '{picture}' -f lavfi -i '{tones}:s=44100' -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac",
     true},
    {"mpeg4_pcm.avi", "-f lavfi -i '{picture}' -f lavfi -i '{tones}:s=48000' -t 2 -c:v mpeg4 -q:v 2 -c:a pcm_s16le", true},
    {"sound.wav", "-f lavfi -i '{tones}:s=44100' -c:a pcm_s16le", false},
};

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.replace(at, what.size(), with);
  return s;
}

std::string MakeSource(const Sandbox& box, const Source& s) {
  const std::string path = box / s.name;
  const std::string inputs = Replace(Replace(s.inputs, "{picture}", kPicture), "{tones}", kTones);
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -y " + inputs + " '" + path + "'"), "");
  return path;
}

// An options exchange file: the exporter's defaults in a container format,
// the source's size and a generous data rate.
std::string MakeOptions(const Sandbox& box, int32_t fileFormat, int32_t soundFormat) {
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  o->file.format = fileFormat;
  o->audio.format = soundFormat;
  o->video.data_rate = 2000000;
  const std::string path = box / "options";
  EXPECT_EQ(WriteOptions(path.c_str(), o), 0);
  ZunikQTExportOptionsDestroy(o);
  return path;
}

// The pictures at the source's rate: in an AVI-type file ffmpeg would take
// the stream's own clock (25 a second) for the rate and drop pictures.
std::vector<uint8_t> DecodedPictures(const Sandbox& box, const std::string& path, const std::string& name) {
  const std::string yuv = box / name;
  EXPECT_EQ(
      Output("ffmpeg -nostdin -v error -y -i '" + path + "' -r 30000/1001 -f rawvideo -pix_fmt yuv420p '" + yuv + "'"),
      "");
  return quortest::ReadFile(yuv);
}

// Each exported picture against ffmpeg's decode of the source picture of
// the same index.
void ExpectPicturesClose(const Sandbox& box, const std::string& source, const std::string& exported) {
  const auto theirs = DecodedPictures(box, source, "source.yuv");
  const auto ours = DecodedPictures(box, exported, "exported.yuv");
  const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4, frame = luma + 2 * chroma;
  const size_t frames = std::min(theirs.size(), ours.size()) / frame;
  ASSERT_GT(frames, 0u);
  quortest::PsnrStats y, u, v;
  for (size_t k = 0; k < frames; ++k) {
    const uint8_t* a = ours.data() + k * frame;
    const uint8_t* b = theirs.data() + k * frame;
    y.Add(quortest::Psnr(a, b, luma));
    u.Add(quortest::Psnr(a + luma, b + luma, chroma));
    v.Add(quortest::Psnr(a + luma + chroma, b + luma + chroma, chroma));
  }
  EXPECT_GE(y.min, 30.0);
  EXPECT_GE(u.min, 30.0);
  EXPECT_GE(v.min, 30.0);
  std::printf("PSNR over %zu frames, least (mean): Y %.1f (%.1f), U %.1f (%.1f), V %.1f (%.1f)\n", frames, y.min,
              y.mean(), u.min, u.mean(), v.min, v.mean());
}

struct ExportCase {
  const Source* source;
  int32_t fileFormat;  // 1 AVI-type, 2 MP4
  int32_t soundFormat;
};

std::string CaseName(const ::testing::TestParamInfo<ExportCase>& info) {
  std::string name = info.param.source->name;
  name = name.substr(0, name.find('.')) + (info.param.fileFormat == 1 ? "_to_avi" : "_to_mp4");
  return name;
}

class ExportFile : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportFile, ReadsBackAsTheSource) {
  const ExportCase& c = GetParam();
  Sandbox box("export_files");
  const std::string source = MakeSource(box, *c.source);
  const std::string options = MakeOptions(box, c.fileFormat, c.soundFormat);
  const std::string exported = box / (c.fileFormat == 1 ? "out.avi" : "out.mp4");
  std::string out;
  ASSERT_EQ(Shell(std::string(QUOR_EXPORT_PROGRAM) + " '" + source + "' '" + exported + "' '" + options + "'", &out), 0)
      << out;
  // The progress line ends at the last update: the last frame's, or the
  // last whole buffer's of a sound-only export (of a half second in linear
  // PCM, whose last, short one ends the export without an update).
  const size_t line = out.find("quor_export: ");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_GE(std::atoi(out.c_str() + line + 13), c.source->video ? 100 : 99) << out;

  // ffmpeg 5.1 estimates the duration of every AVI-type file without video.
  if (!c.source->video) {
    exporttest::ExpectProbeSilent(exported);
  } else {
    EXPECT_EQ(Output("ffprobe -v warning '" + exported + "'"), "");
    EXPECT_EQ(Probe("-select_streams v:0 -show_entries stream=codec_name,width,height", exported), "mpeg4,174,98");
    const int frames = FrameCount(source), written = FrameCount(exported);
    EXPECT_NEAR(written, frames, 1);
    EXPECT_NEAR(Duration("v:0", exported), Duration("v:0", source), kFrameSeconds + 1e-6);
    ExpectPicturesClose(box, source, exported);
  }

  // The sound at the source's rate and channels; linear PCM equal to
  // ffmpeg's decode of the source sample for sample (a PCM source's own
  // samples); AAC as long within a packet.
  const std::string sound = Probe("-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels", exported);
  const std::string rate = Probe("-select_streams a:0 -show_entries stream=sample_rate", source);
  EXPECT_EQ(sound, std::string(c.soundFormat == 1 ? "pcm_s16le," : "aac,") + rate + ",2");
  const auto theirs = exporttest::DecodedSound(source, box / "source.pcm");
  const auto ours = exporttest::DecodedSound(exported, box / "exported.pcm");
  if (c.soundFormat == 1) {
    ASSERT_EQ(ours.size(), theirs.size());
    const auto differ = std::mismatch(ours.begin(), ours.end(), theirs.begin());
    EXPECT_TRUE(differ.first == ours.end()) << "first difference at sample " << (differ.first - ours.begin());
  } else {
    EXPECT_NEAR(double(ours.size()), double(theirs.size()), 2 * 1024.0);
    std::printf("AAC: %zu sample frames, the source %zu\n", ours.size() / 2, theirs.size() / 2);
  }
  // Durations from the samples: ffprobe gives none for PCM in AVI-type files.
  const double seconds = double(ours.size()) / 2 / std::atof(rate.c_str());
  EXPECT_NEAR(seconds, double(theirs.size()) / 2 / std::atof(rate.c_str()), kFrameSeconds);
  if (c.source->video) {
    EXPECT_NEAR(seconds, Duration("v:0", exported), kFrameSeconds);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ExportFile,
                         ::testing::Values(ExportCase{&kSources[0], 1, 1}, ExportCase{&kSources[0], 2, 3},
                                           ExportCase{&kSources[1], 1, 1}, ExportCase{&kSources[1], 2, 3},
                                           ExportCase{&kSources[2], 1, 1}, ExportCase{&kSources[2], 2, 3}),
                         CaseName);

// A template scales the picture by its size and the aspect rule.
TEST(ExportFileTemplate, ScalesToTheTemplatesSize) {
  Sandbox box("export_template");
  const std::string source = MakeSource(box, kSources[1]);
  const std::string exported = box / "out.mp4";
  std::string out;
  ASSERT_EQ(Shell(std::string(QUOR_EXPORT_PROGRAM) + " '" + source + "' '" + exported + "' 102", &out), 0) << out;
  EXPECT_NE(out.find("out.mp4: MP4 file, MPEG-4 video"), std::string::npos) << out;
  EXPECT_EQ(Output("ffprobe -v warning '" + exported + "'"), "");
  // 320 x 240 adjusted to the source's aspect: 320 x 180.
  EXPECT_EQ(Probe("-select_streams v:0 -show_entries stream=codec_name,width,height", exported), "mpeg4,320,180");
}

TEST(ExportFileArguments, BadArgumentsGiveStatusTwoAndALine) {
  Sandbox box("export_arguments");
  const std::string source = MakeSource(box, kSources[2]);
  const std::string junk = box / "junk";
  ASSERT_TRUE(quortest::WriteFile(junk, {1, 2, 3}));
  struct Case {
    std::string arguments, message;
  };
  const Case cases[] = {
      {"'" + source + "' out.avi", "needs an input, an output and a template or an options file"},
      {"'" + source + "' out.avi 7", "no template 7"},
      {"'" + source + "' out.avi '" + box / "none" + "'", "cannot read the options file"},
      {"'" + source + "' out.avi '" + junk + "'", "is not an options exchange file"},
      {"'" + box / "none.mp4" + "' out.avi 1", "none.mp4: no such file"},
      {"'" + junk + "' out.avi 1", "no video or sound stream that libav decodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string out;
    EXPECT_EQ(Shell("cd '" + box.path() + "' && " + QUOR_EXPORT_PROGRAM + " " + c.arguments, &out), 2);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_FALSE(std::filesystem::exists(box / "out.avi"));
}

}  // namespace
