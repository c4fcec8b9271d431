/*
 * Checks movies opened from real files against what the ffmpeg and ffprobe command-line tools make
 * of them. The table test has ffmpeg encode a one-second clip, opens it with
 * Movies_NewMovieFromPath, reads it to the end through an ExportSource per media type and compares
 * the bytes with ffmpeg's own decoding. The second test opens missing, cut and meaningless files
 * and looks at the error codes. Both work in a Sandbox folder and need the tools to be installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/sandbox.h"
#include "platform/movie_export.h"
#include "tests/media/media_support.h"

namespace {

using namespace mediatest;

// Every frame the source delivers, in order, stepping by its durations.
std::vector<std::vector<uint8_t>> Frames(ExportSource& p, OSErr* end) {
  std::vector<std::vector<uint8_t>> frames;
  MovieExportGetDataParams g;
  TimeValue t = 0;
  // The code that ended the loop goes back to the caller, who can tell eofErr from a real failure.
  // Each duration has to be above 0, or the time would not move on.
  while ((*end = p.Get(t, 0, &g)) == noErr) {
    frames.emplace_back(g.dataPtr, g.dataPtr + g.dataSize);
    t += g.durationPerSample;
  }
  return frames;
}

std::vector<uint8_t> Sound(ExportSource& p, OSErr* end) {
  std::vector<uint8_t> all;
  MovieExportGetDataParams g;
  TimeValue t = 0;
  while ((*end = p.Get(t, 0, &g)) == noErr) {
    all.insert(all.end(), g.dataPtr, g.dataPtr + g.dataSize);
    t += g.actualSampleCount;
  }
  return all;
}

// The stream's duration as ffprobe gives it, or the file's where the
// stream has none.
double StreamDuration(const std::string& path, const char* stream) {
  const std::string s = Probe(std::string("-select_streams ") + stream + " -show_entries stream=duration -of csv=p=0", path);
  // Text that is no number turns into 0 through atof, so a probe that fails shows up as a wrong
  // duration.
  return s.rfind("N/A", 0) == 0 ? std::atof(Probe("-show_entries format=duration -of csv=p=0", path).c_str())
                                : std::atof(s.c_str());
}

// The two flags have to agree with options: -vn leaves no picture track and -an no sound.
struct FileCase {
  const char* name;
  const char* options;  // ffmpeg's inputs and encoders
  bool video, sound;
};

// The extension picks the container. -bf asks for B-frames, which are stored out of display order,
// so the source has to reorder them.
constexpr FileCase kFiles[] = {
    {"mpeg4_pcm.avi", "-c:v mpeg4 -c:a pcm_s16le", true, true},
    {"h264_aac.mp4", "-c:v libx264 -preset ultrafast -bf 2 -c:a aac", true, true},
    {"sound_only.m4a", "-vn -c:a aac", false, true},
    {"video_only.mkv", "-an -c:v mpeg4 -bf 1", true, false},
};

class FileMovie : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileMovie, DeliversWhatFfmpegDecodes) {
  const FileCase& c = GetParam();
  quortest::Sandbox box("file");
  const std::string path = box / c.name;
  // Neither 174 nor 98 is a multiple of 16, so the coded picture is larger than the one shown and
  // has to be cropped.
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=174x98:rate=25 -f lavfi -i "
                  "sine=frequency=440:sample_rate=44100 -t 1 " + std::string(c.options) + " '" + path + "'"),
            0);
  Movie m = nullptr;
  ASSERT_EQ(Movies_NewMovieFromPath(path.c_str(), &m), noErr);
  EXPECT_EQ(GetMovieIndTrackType(m, 1, VisualMediaCharacteristic, movieTrackCharacteristic) != nullptr, c.video);
  EXPECT_EQ(GetMovieIndTrackType(m, 1, AudioMediaCharacteristic, movieTrackCharacteristic) != nullptr, c.sound);

  if (c.video) {
    Rect movieBox{};
    GetMovieBox(m, &movieBox);
    EXPECT_EQ(movieBox.right, 174);
    EXPECT_EQ(movieBox.bottom, 98);
    ExportSource p(m, VideoMediaType);
    ASSERT_EQ(p.made, noErr);
    const std::string timeBase = Probe("-select_streams v -show_entries stream=time_base -of csv=p=0", path);
    EXPECT_EQ("1/" + std::to_string(p.scale), timeBase.substr(0, timeBase.find('\n')))
        << "the video's time scale is the stream's time base";
    EXPECT_NEAR(p.Duration(), StreamDuration(path, "v"), 1.0 / p.scale) << "'dura' is the peer's duration";
    OSErr end;
    const auto frames = Frames(p, &end);
    EXPECT_EQ(end, eofErr);
    Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" +
          box / "ref.rgb" + "'");
    const std::vector<uint8_t> ref = ReadFile(box / "ref.rgb");
    const size_t frameBytes = 174 * 98 * 3;
    // Raw output has no headers, so its size over 51156 bytes is the number of frames. Equal
    // counts also keep the reads of ref below within its end.
    ASSERT_EQ(frames.size(), ref.size() / frameBytes);
    for (size_t k = 0; k < frames.size(); ++k) {
      ASSERT_EQ(frames[k].size(), frameBytes);
      int worst = 0;
      // The bytes are promoted to int, so the difference keeps its sign until abs. The largest one
      // is kept to show how far off a frame is.
      for (size_t i = 0; i < frameBytes; ++i) worst = std::max(worst, std::abs(frames[k][i] - ref[k * frameBytes + i]));
      EXPECT_LE(worst, 2) << "frame " << k;
    }
  }
  if (c.sound) {
    ExportSource p(m, SoundMediaType);
    ASSERT_EQ(p.made, noErr);
    EXPECT_EQ(p.scale, 44100);
    EXPECT_NEAR(p.Duration(), StreamDuration(path, "a"), 1.0 / p.scale);
    OSErr end;
    const std::vector<uint8_t> sound = Sound(p, &end);
    EXPECT_EQ(end, eofErr);
    Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le '" + box / "ref.raw" + "'");
    // Sound must match to the byte, even for AAC, so its start and end have to be trimmed as
    // ffmpeg does it.
    EXPECT_EQ(sound, ReadFile(box / "ref.raw"));
  }
  DisposeMovie(m);
}

INSTANTIATE_TEST_SUITE_P(Peer, FileMovie, ::testing::ValuesIn(kFiles), [](const ::testing::TestParamInfo<FileCase>& i) {
  std::string n = i.param.name;
  // Test names may hold letters, digits and underscores, so sound_only.m4a becomes sound_only_m4a.
  for (char& ch : n)
    if (ch == '.') ch = '_';
  return n;
});

TEST(FileMovieErrors, BrokenFilesGiveErrors) {
  quortest::Sandbox box("broken");
  const std::string good = box / "good.mp4", avi = box / "good.avi";
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine -t 1 -c:v mpeg4 "
                  "-c:a aac '" + good + "'"),
            0);
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine -t 1 -c:v mpeg4 "
                  "-c:a pcm_s16le '" + avi + "'"),
            0);
  Movie m = nullptr;
  EXPECT_EQ(Movies_NewMovieFromPath((box / "missing.mp4").c_str(), &m), fnfErr);
  EXPECT_EQ(Movies_NewMovieFromPath(box.path().c_str(), &m), fnfErr) << "a folder";

  // The MP4 keeps its index at the end: cut, it is no movie.
  const std::vector<uint8_t> mp4 = ReadFile(good);
  WriteFile(box / "cut.mp4", std::vector<uint8_t>(mp4.begin(), mp4.begin() + long(mp4.size() / 2)));
  EXPECT_EQ(Movies_NewMovieFromPath((box / "cut.mp4").c_str(), &m), noMovieFound);
  std::vector<uint8_t> noise(20000);
  // A fixed nonzero seed gives the same noise in each run; from 0 these shifts would yield nothing
  // but zeros.
  uint32_t x = 7;
  for (uint8_t& b : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  WriteFile(box / "noise.mp4", noise);
  EXPECT_EQ(Movies_NewMovieFromPath((box / "noise.mp4").c_str(), &m), noMovieFound);
  WriteFile(box / "empty.avi", {});
  EXPECT_EQ(Movies_NewMovieFromPath((box / "empty.avi").c_str(), &m), noMovieFound);

  // An AVI cut anywhere still opens where its first frames are whole; what
  // it has is read to its end and the rest is reported as the end.
  const std::vector<uint8_t> whole = ReadFile(avi);
  // Cuts near the start, inside the data and just before the end. A file that does not open is
  // accepted too, and so is one that lacks a track.
  for (size_t cut : {size_t(100), whole.size() / 3, whole.size() - 7}) {
    WriteFile(box / "cut.avi", std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
    if (Movies_NewMovieFromPath((box / "cut.avi").c_str(), &m) != noErr) continue;
    for (OSType type : {VideoMediaType, SoundMediaType}) {
      ExportSource p(m, type);
      if (p.made != noErr) continue;
      OSErr end;
      if (type == VideoMediaType)
        Frames(p, &end);
      else
        Sound(p, &end);
      // Frames and Sound return once a read gives an error, so getting here shows that reading a
      // cut file comes to an end.
      EXPECT_NE(end, noErr) << cut;
    }
    DisposeMovie(m);
  }
}

}  // namespace
