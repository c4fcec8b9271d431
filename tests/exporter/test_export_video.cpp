// Exports of synthetic movies through the exporter component, checked with
// the ffmpeg peer.
#include <gtest/gtest.h>

#include <string>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "common/sandbox.h"
#include "platform/data_handler.h"
#include "platform/movie_export.h"
#include "platform/movies.h"

namespace {

using quortest::Sandbox;

Component Exporter() {
  const ComponentDescription d{MovieExportType, FourCharCode("QMP4"), FourCharCode("QUOR"), 0, 0};
  return FindNextComponent(nullptr, &d);
}

std::string Output(const std::string& command) {
  std::string out;
  quortest::Run(command + " 2>&1", &out);
  return out;
}

template <class Edit>
void EditOptions(ComponentInstance ci, Edit edit) {
  QTAtomContainer settings = nullptr;
  ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
  ZunikQTExportOptions* o = nullptr;
  ASSERT_EQ(ZunikQTExportOptionsCreateFromAtomContainer(settings, &o), noErr);
  QTDisposeAtomContainer(settings);
  edit(*o);
  settings = ZunikQTExportOptionsGetAsAtomContainer(o);
  ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(ci, settings), noErr);
  QTDisposeAtomContainer(settings);
  ZunikQTExportOptionsDestroy(o);
}

Movie NewMovie(int16_t width, int16_t height, int16_t depth, TimeValue frameDuration, int32_t frames) {
  SyntheticMovieDescription d;
  d.width = width;
  d.height = height;
  d.depth = depth;
  d.frameDuration = frameDuration;
  d.frameCount = frames;
  Movie movie = nullptr;
  EXPECT_EQ(Movies_NewSyntheticMovie(&d, &movie), noErr);
  return movie;
}

ComponentResult ExportTo(ComponentInstance ci, Movie movie, const std::string& path, OSType type = rAliasType) {
  Handle ref = nullptr;
  EXPECT_EQ(PtrToHand(path.c_str(), &ref, Size(path.size() + 1)), noErr);
  const ComponentResult result = MovieExportToDataRef(ci, ref, type, movie, nullptr, 0, GetMovieDuration(movie));
  DisposeHandle(ref);
  return result;
}

// ffprobe's entries of the video stream, one "key=value" a line.
std::string VideoStream(const std::string& path) {
  return Output(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames,r_frame_rate,profile,has_b_frames -of default=nw=1 '" +
      path + "'");
}

struct ExportCase {
  int16_t width, height, depth;
  TimeValue frameDuration;  // scale 600
  int32_t frames;
  int32_t format;  // 1 AVI-type, 2 MP4
  const char* rate;
  uint32_t forcedDuration = 0;  // 1/120000 s
  int32_t written = 0;          // frames in the file when not the source's
};

class ExportVideo : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportVideo, FfprobeReadsItSilentlyAndFfmpegDecodesEveryFrame) {
  const ExportCase& c = GetParam();
  Sandbox box("export_video");
  const std::string path = box / (c.format == 1 ? "out.avi" : "out.mp4");
  Movie movie = NewMovie(c.width, c.height, c.depth, c.frameDuration, c.frames);
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenAComponent(Exporter(), &ci), noErr);
  EditOptions(ci, [&](ZunikQTExportOptions& o) {
    o.file.format = c.format;
    o.video.enabled = 1;
    o.audio.enabled = 0;
    if (c.forcedDuration) {
      o.video.frame_duration_change_enabled = 1;
      o.video.frame_duration = c.forcedDuration;
    }
  });
  EXPECT_EQ(ExportTo(ci, movie, path), noErr);
  EXPECT_EQ(CloseComponent(ci), noErr);
  DisposeMovie(movie);

  EXPECT_EQ(Output("ffprobe -v warning '" + path + "'"), "");
  const std::string stream = VideoStream(path);
  EXPECT_NE(stream.find("codec_name=mpeg4"), std::string::npos) << stream;
  EXPECT_NE(stream.find("width=" + std::to_string(c.width)), std::string::npos) << stream;
  EXPECT_NE(stream.find("height=" + std::to_string(c.height)), std::string::npos) << stream;
  EXPECT_NE(stream.find("nb_read_frames=" + std::to_string(c.written ? c.written : c.frames)), std::string::npos) << stream;
  EXPECT_NE(stream.find(std::string("r_frame_rate=") + c.rate), std::string::npos) << stream;
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -i '" + path + "' -f null -"), "");
}

INSTANTIATE_TEST_SUITE_P(Synthetic, ExportVideo,
                         ::testing::Values(ExportCase{160, 120, 24, 24, 50, 2, "25/1"},
                                           ExportCase{320, 240, 24, 24, 50, 1, "25/1"},
                                           ExportCase{160, 120, 32, 20, 60, 2, "30/1"},
                                           ExportCase{320, 240, 16, 24, 50, 2, "25/1"},
                                           // 2 s at 30 fps sampled at 25 fps.
                                           ExportCase{160, 120, 24, 20, 60, 1, "25/1", 4800, 50}));

}  // namespace
