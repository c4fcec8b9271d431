// Exports of synthetic movies through the exporter component, checked with
// the ffmpeg peer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "QuickTime/QuorMediaExporter/prefs_bytes.h"
#include "QuickTime/QuorMediaExporter/source_tracks.h"
#include "tests/exporter/export_support.h"
#include "common/psnr.h"
#include "common/sandbox.h"
#include "common/vop_chunks.h"
#include "quor.h"
#include "platform/data_handler.h"
#include "platform/movie_export.h"
#include "platform/movies.h"

namespace {

using quortest::Sandbox;

using exporttest::EditOptions;
using exporttest::Exporter;
using exporttest::Output;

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

TEST(AspectRule, SizesAndRectangles) {
  struct Case {
    int32_t srcW, srcH;
    int32_t scaleW, scaleH;  // 0: no scaling
    int32_t type;            // 0: preservation off
    int32_t width, height;
    Rect src, dst;
  };
  const Case cases[] = {
      {641, 481, 0, 0, 0, 640, 480, {0, 0, 481, 641}, {0, 0, 480, 640}},
      {641, 481, 321, 241, 0, 320, 240, {0, 0, 481, 641}, {0, 0, 240, 320}},
      {641, 481, 0, 0, 3, 638, 480, {0, 0, 481, 641}, {0, 0, 480, 638}},
      {1920, 1080, 640, 480, 2, 640, 480, {0, 0, 1080, 1920}, {60, 0, 420, 640}},
      {1920, 1080, 640, 480, 1, 640, 480, {0, 240, 1080, 1680}, {0, 0, 480, 640}},
      {1920, 1080, 640, 480, 3, 640, 360, {0, 0, 1080, 1920}, {0, 0, 360, 640}},
      {1080, 1920, 480, 640, 2, 480, 640, {0, 0, 1920, 1080}, {0, 60, 640, 420}},
      {1920, 1080, 640, 480, 4, 640, 480, {0, 0, 1080, 1920}, {0, 0, 480, 640}},  // not a type: off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " type " << c.type);
    ZunikQTExportVideoOptions v{};
    v.size_scale_enabled = c.scaleW != 0;
    v.width = uint32_t(c.scaleW);
    v.height = uint32_t(c.scaleH);
    v.aspect_ratio_preserve_enabled = c.type != 0;
    v.aspect_ratio_preserve_type = c.type;
    VideoRectangles r{};
    ASSERT_EQ(VideoWriter_Rectangles(v, c.srcW, c.srcH, &r), noErr);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(std::vector<int>({r.src.top, r.src.left, r.src.bottom, r.src.right}),
              std::vector<int>({c.src.top, c.src.left, c.src.bottom, c.src.right}));
    EXPECT_EQ(std::vector<int>({r.dst.top, r.dst.left, r.dst.bottom, r.dst.right}),
              std::vector<int>({c.dst.top, c.dst.left, c.dst.bottom, c.dst.right}));
  }
  // Sides outside 16 to 8192 are refused before anything is made.
  ZunikQTExportVideoOptions v{};
  VideoRectangles r{};
  EXPECT_EQ(VideoWriter_Rectangles(v, 15, 100, &r), paramErr);
  EXPECT_EQ(VideoWriter_Rectangles(v, 8194, 100, &r), paramErr);
  EXPECT_EQ(VideoWriter_Rectangles(v, 8193, 100, &r), noErr);
  EXPECT_EQ(r.width, 8192);
  v.aspect_ratio_preserve_enabled = 1;
  v.aspect_ratio_preserve_type = 3;
  EXPECT_EQ(VideoWriter_Rectangles(v, 4000, 16, &r), noErr);
  EXPECT_EQ(VideoWriter_Rectangles(v, 16, 4000, &r), noErr);
}

// A letter box: the bars decode as black, the picture between them does not.
TEST(AspectRule, LetterBoxBarsDecodeAsBlack) {
  Sandbox box("letter_box");
  Movie movie = NewMovie(160, 120, 24, 24, 10);
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenAComponent(Exporter(), &ci), noErr);
  EditOptions(ci, [](ZunikQTExportOptions& o) {
    o.file.format = 2;
    o.video.enabled = 1;
    o.audio.enabled = 0;
    o.video.size_scale_enabled = 1;
    o.video.width = 160;
    o.video.height = 160;
    o.video.aspect_ratio_preserve_enabled = 1;
    o.video.aspect_ratio_preserve_type = 2;
  });
  const std::string path = box / "box.mp4";
  EXPECT_EQ(ExportTo(ci, movie, path), noErr);
  EXPECT_EQ(CloseComponent(ci), noErr);
  DisposeMovie(movie);
  const std::string gray = box / "y.gray";
  ASSERT_EQ(Output("ffmpeg -nostdin -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt gray '" + gray + "'"),
            "");
  const auto y = quortest::ReadFile(gray);
  ASSERT_EQ(y.size(), 160u * 160u);
  auto rowMean = [&](int row) {
    int sum = 0;
    for (int x = 0; x < 160; ++x) sum += y[size_t(row) * 160 + size_t(x)];
    return sum / 160;
  };
  // Bars in rows 0 to 19 and 140 to 159 (a row of margin for the coding).
  for (int row : {0, 10, 18, 141, 150, 159}) EXPECT_LE(rowMean(row), 20) << row;
  int brighter = 0;
  for (int row = 24; row < 136; ++row) brighter += rowMean(row) > 24;
  EXPECT_GT(brighter, 56);
}

// An export of a movie with codec settings edited in the options' copy.
template <class EditPrefs>
std::string ExportWithPrefs(const Sandbox& box, const std::string& name, Movie movie, uint32_t dataRate,
                            EditPrefs edit) {
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenAComponent(Exporter(), &ci), noErr);
  EditOptions(ci, [&](ZunikQTExportOptions& o) {
    o.file.format = 2;
    o.video.enabled = 1;
    o.audio.enabled = 0;
    if (dataRate) o.video.data_rate = dataRate;
    ASSERT_TRUE(PrefsBytesUsable(o.video.extra_data_buffer, o.video.extra_data_size));
    edit(*reinterpret_cast<Prefs*>(o.video.extra_data_buffer));
  });
  const std::string path = box / name;
  EXPECT_EQ(ExportTo(ci, movie, path), noErr);
  EXPECT_EQ(CloseComponent(ci), noErr);
  return path;
}

TEST(ExportCodecSettings, FixedQuantiserReachesTheCodec) {
  Sandbox box("codec_settings");
  Movie movie = NewMovie(160, 120, 24, 24, 25);
  auto fixed = [](int32_t qp) {
    return [qp](Prefs& p) {
      p.rateControlMode = 0;
      p.fixedQP = qp;
    };
  };
  const std::string fine = ExportWithPrefs(box, "q2.mp4", movie, 0, fixed(2));
  const std::string coarse = ExportWithPrefs(box, "q31.mp4", movie, 0, fixed(31));
  DisposeMovie(movie);
  const auto fineSize = std::filesystem::file_size(fine), coarseSize = std::filesystem::file_size(coarse);
  EXPECT_GT(fineSize, 4 * coarseSize) << fineSize << " against " << coarseSize;
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -i '" + fine + "' -f null -"), "");
}

TEST(ExportCodecSettings, BVopsAndQuarterPelKeepEveryPictureAndItsTime) {
  Sandbox box("codec_bvops");
  Movie movie = NewMovie(160, 120, 24, 24, 50);
  const std::string path = ExportWithPrefs(box, "b.mp4", movie, 0, [](Prefs& p) { p.flags |= 0x4 | 0x10; });
  DisposeMovie(movie);
  EXPECT_EQ(Output("ffprobe -v warning '" + path + "'"), "");
  const std::string stream = VideoStream(path);
  EXPECT_NE(stream.find("profile=Advanced Simple Profile"), std::string::npos) << stream;
  EXPECT_EQ(stream.find("has_b_frames=0"), std::string::npos) << stream;
  EXPECT_NE(stream.find("nb_read_frames=50"), std::string::npos) << stream;
  // Presentation times: every 1/25 s from 0, none lost at the end.
  std::string times = Output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                             path + "' | sort -g");
  std::vector<double> pts;
  for (size_t at = 0; at < times.size();) {
    const size_t end = times.find('\n', at);
    pts.push_back(std::stod(times.substr(at, end - at)));
    at = end == std::string::npos ? times.size() : end + 1;
  }
  ASSERT_EQ(pts.size(), 50u);
  for (size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(pts[k], double(k) / 25.0, 1e-3) << k;
}

// A 10-second moving clip: the video's bit rate comes within 15% of the
// options' data rate.
TEST(ExportCodecSettings, DataRateReachesTheCodec) {
  Sandbox box("codec_rate");
  Movie movie = NewMovie(160, 120, 24, 24, 250);
  const uint32_t bytesPerSecond = 12000;
  const std::string path = ExportWithPrefs(box, "r.mp4", movie, bytesPerSecond, [](Prefs&) {});
  DisposeMovie(movie);
  const std::string bits = Output(
      "ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + path + "' | "
      "awk '{s+=$1} END {print s}'");
  const double rate = std::stod(bits) / 10.0;
  EXPECT_NEAR(rate, bytesPerSecond, 0.15 * bytesPerSecond) << rate;
}

// Our decoder's pictures of the file's packets (read back as an elementary
// stream) against ffmpeg's decode of the file, plane by plane.
void ExpectOurDecodeMatchesFfmpeg(const Sandbox& box, const std::string& path, int w, int h, int frames) {
  const std::string es = box / "video.m4v", yuv = box / "video.yuv";
  ASSERT_EQ(Output("ffmpeg -nostdin -v error -y -i '" + path + "' -c:v copy -bsf:v dump_extra -f m4v '" + es + "'"),
            "");
  ASSERT_EQ(Output("ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'"), "");
  const auto stream = quortest::ReadFile(es);
  const auto peer = quortest::ReadFile(yuv);
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  ASSERT_EQ(peer.size(), frameBytes * size_t(frames));
  const std::vector<uint8_t> header = quortest::LeadingHeaders(stream);
  ASSERT_EQ(qz_init(), QZ_OK);
  DecoderHandle d = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 1);
  ASSERT_NE(d, nullptr);
  int k = 0;
  std::vector<uint8_t> planar(frameBytes);
  for (const auto& vop : quortest::SplitVops(stream)) {
    FrameRef f = nullptr;
    if (qz_frame_decode(d, &f, vop.data(), int32_t(vop.size()), 0) != QZ_OK || !f) continue;
    ASSERT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR, planar.data(), w, 0, 0, w, h), QZ_OK);
    ASSERT_EQ(qz_frame_blit(f), QZ_OK);
    qz_frame_release(f);
    ASSERT_LT(k, frames);
    const uint8_t* theirs = peer.data() + size_t(k) * frameBytes;
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    EXPECT_GE(quortest::Psnr(planar.data(), theirs, luma), 50.0) << "Y of frame " << k;
    EXPECT_GE(quortest::Psnr(planar.data() + luma, theirs + luma, chroma), 50.0) << "U of frame " << k;
    EXPECT_GE(quortest::Psnr(planar.data() + luma + chroma, theirs + luma + chroma, chroma), 50.0)
        << "V of frame " << k;
    k += 1;
  }
  qz_decoder_close(d);
  EXPECT_EQ(k, frames);
}

TEST(ExportDecode, OurDecoderAgreesWithFfmpegOnEveryFrame) {
  Sandbox box("export_decode");
  Movie movie = NewMovie(160, 120, 24, 24, 50);
  const std::string path = ExportWithPrefs(box, "d.mp4", movie, 0, [](Prefs&) {});
  DisposeMovie(movie);
  ExpectOurDecodeMatchesFfmpeg(box, path, 160, 120, 50);
}

// The writer's own copy of the exporter, registered in the process, so that
// its test hook sees the buffers it compresses.
extern "C" ComponentResult ZunikQTExportComponentDispatch(ComponentParameters* params, Handle storage);

struct Buffers {
  std::vector<std::vector<uint8_t>> argb;
};
void KeepBuffer(const PixMap* pm, void* refcon) {
  const auto* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);
  const int w = pm->bounds.right - pm->bounds.left, h = pm->bounds.bottom - pm->bounds.top;
  std::vector<uint8_t> copy(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(copy.data() + size_t(y) * w * 4, base + size_t(y) * QTGetPixMapPtrRowBytes(pm), size_t(w) * 4);
  static_cast<Buffers*>(refcon)->argb.push_back(std::move(copy));
}

TEST(ExportDecode, AtQuantiserTwoEveryFrameIsCloseToTheBufferCompressed) {
  const ComponentDescription d{MovieExportType, FourCharCode("QMPt"), FourCharCode("QUOR"), 0, 0};
  Component local = RegisterComponent(&d, ZunikQTExportComponentDispatch, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(local, nullptr);
  Buffers buffers;
  VideoWriter_SetBufferHook(KeepBuffer, &buffers);
  Sandbox box("export_q2");
  const int w = 160, h = 120, frames = 25;
  Movie movie = NewMovie(w, h, 24, 24, frames);
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenAComponent(local, &ci), noErr);
  EditOptions(ci, [](ZunikQTExportOptions& o) {
    o.file.format = 2;
    o.video.enabled = 1;
    o.audio.enabled = 0;
    auto* p = reinterpret_cast<Prefs*>(o.video.extra_data_buffer);
    p->rateControlMode = 0;
    p->fixedQP = 2;
  });
  const std::string path = box / "q2.mp4";
  EXPECT_EQ(ExportTo(ci, movie, path), noErr);
  EXPECT_EQ(CloseComponent(ci), noErr);
  VideoWriter_SetBufferHook(nullptr, nullptr);
  EXPECT_EQ(UnregisterComponent(local), noErr);
  DisposeMovie(movie);
  ASSERT_EQ(buffers.argb.size(), size_t(frames));
  const std::string yuv = box / "q2.yuv";
  ASSERT_EQ(Output("ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'"), "");
  const auto decoded = quortest::ReadFile(yuv);
  const size_t luma = size_t(w) * h, chroma = luma / 4;
  ASSERT_EQ(decoded.size(), size_t(frames) * (luma + 2 * chroma));
  for (int k = 0; k < frames; ++k) {
    // The buffer in BT.601 studio range, chroma averaged over 2 x 2.
    std::vector<uint8_t> want(luma + 2 * chroma);
    const uint8_t* px = buffers.argb[size_t(k)].data();
    for (size_t i = 0; i < luma; ++i) {
      const double r = px[i * 4 + 1], g = px[i * 4 + 2], b = px[i * 4 + 3];
      want[i] = uint8_t(16.5 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
    }
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        double r = 0, g = 0, b = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const uint8_t* p = px + (size_t(2 * y + dy) * w + size_t(2 * x + dx)) * 4;
            r += p[1] / 4.0, g += p[2] / 4.0, b += p[3] / 4.0;
          }
        want[luma + size_t(y) * (w / 2) + size_t(x)] = uint8_t(128.5 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
        want[luma + chroma + size_t(y) * (w / 2) + size_t(x)] =
            uint8_t(128.5 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
      }
    const uint8_t* got = decoded.data() + size_t(k) * want.size();
    EXPECT_GE(quortest::Psnr(got, want.data(), luma), 35.0) << "Y of frame " << k;
    EXPECT_GE(quortest::Psnr(got + luma, want.data() + luma, chroma), 35.0) << "U of frame " << k;
    EXPECT_GE(quortest::Psnr(got + luma + chroma, want.data() + luma + chroma, chroma), 35.0) << "V of frame " << k;
  }
}

// One instance over one synthetic movie, video only.
class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    movie_ = NewMovie(160, 120, 24, 24, 25);
    ASSERT_EQ(OpenAComponent(Exporter(), &ci_), noErr);
    EditOptions(ci_, [](ZunikQTExportOptions& o) {
      o.file.format = 2;
      o.video.enabled = 1;
      o.audio.enabled = 0;
    });
  }
  void TearDown() override {
    DataHandler_FailWritesAfter(-1);
    EXPECT_EQ(CloseComponent(ci_), noErr);
    DisposeMovie(movie_);
  }
  Sandbox box_{"export_run"};
  Movie movie_ = nullptr;
  ComponentInstance ci_ = nullptr;
};

struct ProgressLog {
  std::vector<std::pair<int16_t, Fixed>> calls;
  OSErr answer = noErr;
};

OSErr Progress(Movie, int16_t message, int16_t operation, Fixed percent, intptr_t refcon) {
  auto* log = reinterpret_cast<ProgressLog*>(refcon);
  EXPECT_EQ(operation, progressOpExportMovie);
  log->calls.push_back({message, percent});
  return message == movieProgressUpdatePercent ? log->answer : OSErr(noErr);
}

TEST_F(ExportRun, FailuresOfTheDestination) {
  EXPECT_EQ(MovieExportFromProceduresToDataRef(ci_, nullptr, rAliasType), paramErr);
  Handle ref = nullptr;
  ASSERT_EQ(PtrToHand("x", &ref, 2), noErr);
  EXPECT_EQ(MovieExportFromProceduresToDataRef(ci_, ref, 0), paramErr);
  EXPECT_EQ(MovieExportFromProceduresToDataRef(ci_, ref, rAliasType), -2008);
  DisposeHandle(ref);

  testing::internal::CaptureStderr();
  EXPECT_NE(ExportTo(ci_, movie_, box_ / "a.mp4", FourCharCode("xxxx")), noErr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Got error"), std::string::npos);
  EXPECT_NE(ExportTo(ci_, movie_, box_ / "no such folder/a.mp4"), noErr);
  EXPECT_FALSE(std::filesystem::exists(box_ / "no such folder/a.mp4"));

  // A full disk after 2000 bytes: its error, and the partial file stays.
  DataHandler_FailWritesAfter(2000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ExportTo(ci_, movie_, box_ / "full.mp4"), -34);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::filesystem::file_size(box_ / "full.mp4"), 2000u);
}

TEST_F(ExportRun, AnUnknownFileFormatIsWrittenAsMp4) {
  EditOptions(ci_, [](ZunikQTExportOptions& o) { o.file.format = 7; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(ExportTo(ci_, movie_, box_ / "seven"), noErr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Unknown file types specified: 7, defaulting to MP4\n"), std::string::npos) << log;
  EXPECT_NE(Output("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + box_ / "seven" + "'")
                .find("mp4"),
            std::string::npos);
  OSType type = 0, creator = 0;
  ASSERT_TRUE(DataHandler_RecordedFileInfo((box_ / "seven").c_str(), &type, &creator));
  EXPECT_EQ(type, FourCharCode("mp4v"));
  EXPECT_EQ(creator, FourCharCode("TVOD"));
}

TEST_F(ExportRun, ProgressRisesToTheWholeAndACancelStopsAfterOneStep) {
  ProgressLog log;
  ASSERT_EQ(MovieExportSetProgressProc(ci_, Progress, reinterpret_cast<intptr_t>(&log)), noErr);
  EXPECT_EQ(ExportTo(ci_, movie_, box_ / "p.mp4"), noErr);
  ASSERT_EQ(log.calls.size(), 25u + 2u);  // open, one update a frame (none for the end), close
  EXPECT_EQ(log.calls.front().first, movieProgressOpen);
  EXPECT_EQ(log.calls.back().first, movieProgressClose);
  Fixed last = 0;
  for (size_t i = 1; i + 1 < log.calls.size(); ++i) {
    EXPECT_EQ(log.calls[i].first, movieProgressUpdatePercent);
    EXPECT_GE(log.calls[i].second, last);
    last = log.calls[i].second;
  }
  EXPECT_EQ(last, 0x10000);

  log = ProgressLog{};
  log.answer = -128;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ExportTo(ci_, movie_, box_ / "cancel.mp4"), -128);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[2].first, movieProgressClose);
  EXPECT_TRUE(std::filesystem::exists(box_ / "cancel.mp4"));
}

TEST_F(ExportRun, ExportsOfOneInstanceAreAlikeAndReplaceALongerFile) {
  EXPECT_EQ(ExportTo(ci_, movie_, box_ / "one.mp4"), noErr);
  quortest::WriteFile(box_ / "two.mp4", std::vector<uint8_t>(1 << 20, 0x55));
  EXPECT_EQ(ExportTo(ci_, movie_, box_ / "two.mp4"), noErr);
  const auto one = quortest::ReadFile(box_ / "one.mp4");
  EXPECT_FALSE(one.empty());
  EXPECT_TRUE(one == quortest::ReadFile(box_ / "two.mp4"));
}

// A source of the test's own: frames as a script gives them.
struct FakeFrame {
  int16_t width = 64, height = 48;
  TimeValue duration = 10;
  OSType descType = VideoMediaType;
  bool data = true;
};
struct FakeSource {
  std::vector<FakeFrame> frames;
  size_t next = 0;
  ImageDescriptionHandle desc = nullptr;
  std::vector<uint8_t> pixels;
  int32_t seed = 1;
};

OSErr FakeProperty(void*, int32_t, OSType, void*) { return paramErr; }
OSErr FakeData(void* refCon, MovieExportGetDataParams* p) {
  auto* s = static_cast<FakeSource*>(refCon);
  if (s->next >= s->frames.size()) return eofErr;
  const FakeFrame& f = s->frames[s->next++];
  if (!s->desc) s->desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(kImageDescriptionFixedSize));
  (**s->desc).idSize = kImageDescriptionFixedSize;
  (**s->desc).cType = kRawCodecType;
  if ((**s->desc).width != f.width || (**s->desc).height != f.height) s->seed += 1;
  (**s->desc).width = f.width;
  (**s->desc).height = f.height;
  (**s->desc).depth = 32;
  s->pixels.resize(size_t(std::max<int>(f.width, 0)) * size_t(std::max<int>(f.height, 0)) * 4 + 4);
  for (size_t i = 0; i < s->pixels.size(); ++i) s->pixels[i] = uint8_t(i % 4 ? i * 7 + s->next * 40 : 0xFF);
  p->actualTime = p->requestedTime;
  p->dataPtr = f.data ? reinterpret_cast<Ptr>(s->pixels.data()) : nullptr;
  p->dataSize = int32_t(s->pixels.size());
  p->desc = reinterpret_cast<Handle>(s->desc);
  p->descType = f.descType;
  p->descSeed = s->seed;
  p->durationPerSample = f.duration;
  p->actualSampleCount = 1;
  return noErr;
}

TEST_F(ExportRun, HostileFramesGetAStatus) {
  struct Case {
    const char* what;
    FakeFrame frame;
  };
  const Case cases[] = {
      {"duration 0", {64, 48, 0}},
      {"negative duration", {64, 48, -5}},
      {"no pixels", {0, 0}},
      {"too wide", {20000, 48}},
      {"negative size", {-64, 48}},
      {"a sound description", {64, 48, 10, FourCharCode("soun")}},
      {"no data", {64, 48, 10, VideoMediaType, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource source;
    source.frames = {FakeFrame{}, c.frame, FakeFrame{}};
    int32_t id = 0;
    ASSERT_EQ(MovieExportAddDataSource(ci_, VideoMediaType, 600, &id, FakeProperty, FakeData, &source), noErr);
    Handle ref = nullptr;
    const std::string path = box_ / "hostile.mp4";
    ASSERT_EQ(PtrToHand(path.c_str(), &ref, Size(path.size() + 1)), noErr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MovieExportFromProceduresToDataRef(ci_, ref, rAliasType), OSErr(paramErr));
    testing::internal::GetCapturedStderr();
    DisposeHandle(ref);
    DisposeHandle(reinterpret_cast<Handle>(source.desc));
  }
}

// A size change in mid-export keeps the first size, one compressor and one
// track; the options may be replaced between adding the source and the
// export.
TEST_F(ExportRun, ASizeChangeKeepsOneTrackOfTheFirstSize) {
  FakeSource source;
  for (int k = 0; k < 6; ++k) source.frames.push_back(FakeFrame{int16_t(k < 3 ? 64 : 96), 48, 60});
  int32_t id = 0;
  ASSERT_EQ(MovieExportAddDataSource(ci_, VideoMediaType, 600, &id, FakeProperty, FakeData, &source), noErr);
  EditOptions(ci_, [](ZunikQTExportOptions& o) { o.file.format = 2; });
  Handle ref = nullptr;
  const std::string path = box_ / "change.mp4";
  ASSERT_EQ(PtrToHand(path.c_str(), &ref, Size(path.size() + 1)), noErr);
  EXPECT_EQ(MovieExportFromProceduresToDataRef(ci_, ref, rAliasType), noErr);
  DisposeHandle(ref);
  DisposeHandle(reinterpret_cast<Handle>(source.desc));
  EXPECT_EQ(Output("ffprobe -v warning '" + path + "'"), "");
  const std::string stream = VideoStream(path);
  EXPECT_NE(stream.find("width=64\nheight=48"), std::string::npos) << stream;
  EXPECT_NE(stream.find("nb_read_frames=6"), std::string::npos) << stream;
  EXPECT_EQ(Output("ffprobe -v error -show_entries stream=index -of csv=p=0 '" + path + "'"), "0\n");
}

}  // namespace
