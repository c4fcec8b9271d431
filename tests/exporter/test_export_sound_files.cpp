// Exports of synthetic movies with sound through the audio converter the
// platform registers, checked with the ffmpeg peer against the source's
// own samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sandbox.h"
#include "platform/audio_converter.h"
#include "platform/data_handler.h"
#include "platform/movies.h"
#include "tests/exporter/export_support.h"

namespace {

using exporttest::Output;
using quortest::Sandbox;

struct SoundMovie {
  uint32_t rate = 44100;
  int16_t channels = 2;
  TimeValue duration = 1200;  // scale 600
  bool video = false;         // 160 x 120 at 25 fps for the duration
  std::vector<SyntheticSoundChange> changes;
  std::array<int32_t, kMaxSyntheticChannels> toneHz{440, 660, 880, 990, 1100, 1320, 1540, 1760};
};

// The synthetic sound as the movie holds it, interleaved, from frame 0.
std::vector<int16_t> SourceSound(const SoundMovie& m) {
  std::vector<int16_t> s;
  const int64_t frames = int64_t(m.duration) * m.rate / 600;
  for (int64_t n = 0; n < frames; ++n)
    for (int c = 0; c < m.channels; ++c) s.push_back(Movies_SyntheticSample(m.toneHz[size_t(c)], m.rate, n));
  return s;
}

// Channel c of interleaved samples.
std::vector<double> Channel(const std::vector<int16_t>& s, int channels, int c) {
  std::vector<double> out;
  for (size_t i = size_t(c); i < s.size(); i += size_t(channels)) out.push_back(s[i]);
  return out;
}

// The lag (decoded behind the reference by that many frames) with the
// least error over the first frames, where the source starts from silence:
// a lag above 0 compares the decoded frames before it with that silence. A
// tone shows lags below 0 only within its period.
int BestLag(const std::vector<double>& decoded, const std::vector<double>& ref, int below, int above) {
  const int64_t window = std::min<int64_t>(8192, int64_t(ref.size()));
  int best = 0;
  double least = -1;
  for (int lag = -below; lag <= above; ++lag) {
    double e = 0;
    for (int64_t m = 0; m < window; ++m) {
      const int64_t r = m - lag;
      const double want = r >= 0 && r < int64_t(ref.size()) ? ref[size_t(r)] : 0.0;
      const double d = m < int64_t(decoded.size()) ? decoded[size_t(m)] : 0.0;
      e += (d - want) * (d - want);
    }
    if (least < 0 || e < least) least = e, best = lag;
  }
  return best;
}

// The reference's energy over the error's, in dB, at a lag, over [from, to)
// of the reference.
double Snr(const std::vector<double>& decoded, const std::vector<double>& ref, int lag, size_t from, size_t to) {
  double signal = 0, noise = 0;
  for (size_t n = from; n < to && n < ref.size(); ++n) {
    const int64_t at = int64_t(n) + lag;
    const double d = at >= 0 && at < int64_t(decoded.size()) ? decoded[size_t(at)] : 0.0;
    signal += ref[n] * ref[n];
    noise += (d - ref[n]) * (d - ref[n]);
  }
  return noise > 0 ? 10 * std::log10(signal / noise) : 200.0;
}

// The frequency of a tone from its rising zero crossings.
double ToneHz(const std::vector<double>& s, double rate) {
  int64_t first = -1, last = -1, crossings = 0;
  for (size_t n = 1; n < s.size(); ++n)
    if (s[n - 1] < 0 && s[n] >= 0) {
      if (first < 0) first = int64_t(n);
      last = int64_t(n);
      crossings += 1;
    }
  return crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0.0;
}

class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const ComponentDescription d{StandardCompressionType, StandardCompressionSubTypeAudio, 0, 0, 0};
    if (!FindNextComponent(nullptr, &d)) GTEST_SKIP() << "no audio converter in this build";
    ASSERT_EQ(OpenAComponent(exporttest::Exporter(), &ci_), noErr);
  }
  void TearDown() override {
    if (ci_) {
      EXPECT_EQ(CloseComponent(ci_), noErr);
    }
  }
  // Exports the movie with the options edited; the result.
  template <class Edit>
  ComponentResult Export(const SoundMovie& m, const std::string& name, Edit edit) {
    SyntheticMovieDescription d;
    if (m.video) {
      d.width = 160;
      d.height = 120;
      d.frameDuration = 24;
      d.frameCount = int32_t(m.duration / 24);
    }
    d.soundRate = m.rate;
    d.channels = m.channels;
    d.soundDuration = m.duration;
    d.toneHz = m.toneHz;
    d.soundChanges = m.changes;
    Movie movie = nullptr;
    EXPECT_EQ(Movies_NewSyntheticMovie(&d, &movie), noErr);
    exporttest::EditOptions(ci_, [&](ZunikQTExportOptions& o) {
      o.video.enabled = m.video;
      o.audio.enabled = 1;
      edit(o);
    });
    path_ = box_ / name;
    Handle ref = nullptr;
    EXPECT_EQ(PtrToHand(path_.c_str(), &ref, Size(path_.size() + 1)), noErr);
    const ComponentResult r = MovieExportToDataRef(ci_, ref, rAliasType, movie, nullptr, 0, GetMovieDuration(movie));
    DisposeHandle(ref);
    DisposeMovie(movie);
    return r;
  }
  std::vector<int16_t> Decoded() { return exporttest::DecodedSound(path_, box_ / "decoded.raw"); }
  std::string Probe(const std::string& entries) { return exporttest::ProbeSound(path_, entries); }
  // The duration of the video stream: its frames at 25 fps.
  double VideoSeconds() {
    return std::stod(Output("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                            "-of csv=p=0 '" + path_ + "'")) / 25.0;
  }

  Sandbox box_{"sound_files"};
  std::string path_;
  ComponentInstance ci_ = nullptr;
};

struct PairCase {
  const char* name;
  int32_t fileFormat, audioFormat;
  bool video;
};

class SoundPairs : public SoundFiles, public ::testing::WithParamInterface<PairCase> {};

TEST_P(SoundPairs, PeersReadTheFileAndTheSoundIsTheSource) {
  const PairCase& c = GetParam();
  SoundMovie m;
  m.video = c.video;
  ASSERT_EQ(Export(m, std::string(c.name) + (c.fileFormat == 1 ? ".avi" : ".mp4"),
                   [&](ZunikQTExportOptions& o) {
                     o.file.format = c.fileFormat;
                     o.audio.format = c.audioFormat;
                   }),
            noErr);
  if (c.video) {
    EXPECT_EQ(Output("ffprobe -v warning '" + path_ + "'"), "");
  } else {
    exporttest::ExpectProbeSilent(path_);
  }
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -i '" + path_ + "' -f null -"), "");
  const std::vector<int16_t> source = SourceSound(m), decoded = Decoded();
  const double seconds = double(decoded.size()) / 2 / 44100;
  if (c.audioFormat == 1) {
    EXPECT_EQ(Probe("stream=codec_name,sample_rate,channels"), "pcm_s16le,44100,2\n");
    EXPECT_TRUE(decoded == source) << decoded.size() << " samples against " << source.size();
  } else if (c.audioFormat == 2) {
    EXPECT_EQ(Probe("stream=codec_name,sample_rate,channels"), "pcm_mulaw,44100,2\n");
    // ffmpeg's own mu-law of the source, decoded.
    const std::string raw = box_ / "source.raw", law = box_ / "source.ul", back = box_ / "back.raw";
    std::vector<uint8_t> bytes(source.size() * 2);
    std::memcpy(bytes.data(), source.data(), bytes.size());
    ASSERT_TRUE(quortest::WriteFile(raw, bytes));
    ASSERT_EQ(Output("ffmpeg -nostdin -v error -y -f s16le -ar 44100 -ac 2 -i '" + raw + "' -c:a pcm_mulaw -f mulaw '" +
                     law + "'"),
              "");
    ASSERT_EQ(Output("ffmpeg -nostdin -v error -y -f mulaw -ar 44100 -ac 2 -i '" + law + "' -f s16le '" + back + "'"),
              "");
    const auto peer = quortest::ReadFile(back);
    std::vector<int16_t> want(peer.size() / 2);
    std::memcpy(want.data(), peer.data(), want.size() * 2);
    EXPECT_TRUE(decoded == want) << decoded.size() << " samples against " << want.size();
  } else {
    EXPECT_EQ(Probe("stream=codec_name,sample_rate,channels"), "aac,44100,2\n");
    const int64_t frames = int64_t(decoded.size() / 2), want = int64_t(source.size() / 2);
    EXPECT_LE(std::abs(frames - want), 1024) << frames << " frames against " << want;
    for (int ch = 0; ch < 2; ++ch) {
      const auto d = Channel(decoded, 2, ch), r = Channel(source, 2, ch);
      const int lag = BestLag(d, r, 50, 2048);
      const double snr = Snr(d, r, 0, 0, r.size());
      EXPECT_EQ(lag, 0) << "channel " << ch;
      EXPECT_GE(snr, 20.0) << "channel " << ch;
      std::printf("%s channel %d: lag %d, %lld frames for %lld, SNR %.1f dB\n", c.name, ch, lag,
                  static_cast<long long>(frames), static_cast<long long>(want), snr);
    }
  }
  if (c.video) {
    EXPECT_NEAR(VideoSeconds(), seconds, 1.0 / 25) << seconds;
  }
}

INSTANTIATE_TEST_SUITE_P(Synthetic, SoundPairs,
                         ::testing::Values(PairCase{"pcm", 1, 1, false}, PairCase{"pcm_video", 1, 1, true},
                                           PairCase{"mulaw", 1, 2, false}, PairCase{"mulaw_video", 1, 2, true},
                                           PairCase{"aac", 2, 3, false}, PairCase{"aac_video", 2, 3, true}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// An imposed rate: the track has it and the tone keeps its frequency. 96000
// is beyond the system exporter's 16.16 rate, so the converter resamples;
// an 18000 Hz tone shows that nothing on the way cut the band to a lower
// rate's.
TEST_F(SoundFiles, AnImposedRateKeepsTheTone) {
  struct Case {
    uint32_t source, imposed;
    int32_t tone;
  };
  for (const Case c : {Case{44100, 22050, 440}, Case{48000, 96000, 18000}}) {
    SCOPED_TRACE(c.imposed);
    SoundMovie m;
    m.rate = c.source;
    m.toneHz[0] = c.tone;
    ASSERT_EQ(Export(m, "rate.avi",
                     [&](ZunikQTExportOptions& o) {
                       o.file.format = 1;
                       o.audio.format = 1;
                       o.audio.sample_rate_enabled = 1;
                       o.audio.sample_rate = c.imposed;
                     }),
              noErr);
    exporttest::ExpectProbeSilent(path_);
    EXPECT_EQ(Probe("stream=sample_rate,channels"), std::to_string(c.imposed) + ",2\n");
    const auto decoded = Decoded();
    const double hz = ToneHz(Channel(decoded, 2, 0), c.imposed);
    EXPECT_NEAR(double(decoded.size()) / 2, 2.0 * c.imposed, 0.002 * c.imposed);
    EXPECT_NEAR(hz, c.tone, 0.005 * c.tone);
    std::printf("%u on %u: %zu frames, a %d Hz tone measured at %.1f Hz\n", c.imposed, c.source, decoded.size() / 2,
                c.tone, hz);
  }
  // The same instance without a rate imposed: the source's again, sample for
  // sample (the system exporter is left as the first export found it).
  SoundMovie plain;
  ASSERT_EQ(Export(plain, "plain.avi",
                   [&](ZunikQTExportOptions& o) {
                     o.file.format = 1;
                     o.audio.format = 1;
                     o.audio.sample_rate_enabled = 0;
                   }),
            noErr);
  EXPECT_EQ(Probe("stream=sample_rate,channels"), "44100,2\n");
  EXPECT_TRUE(Decoded() == SourceSound(plain));
  // AAC at 96000 too.
  SoundMovie m;
  m.rate = 48000;
  ASSERT_EQ(Export(m, "rate.mp4",
                   [&](ZunikQTExportOptions& o) {
                     o.file.format = 2;
                     o.audio.format = 3;
                     o.audio.sample_rate_enabled = 1;
                     o.audio.sample_rate = 96000;
                   }),
            noErr);
  EXPECT_EQ(Output("ffprobe -v warning '" + path_ + "'"), "");
  EXPECT_EQ(Probe("stream=sample_rate,channels"), "96000,2\n");
  EXPECT_NEAR(ToneHz(Channel(Decoded(), 2, 0), 96000), 440, 2.5);
}

// A rate the AAC encoder does not take is refused by the converter with its
// status, before anything is written.
TEST_F(SoundFiles, AnAacRateTheEncoderRefusesFailsTheExport) {
  SoundMovie m;
  testing::internal::CaptureStderr();
  const ComponentResult r = Export(m, "refused.mp4", [](ZunikQTExportOptions& o) {
    o.file.format = 2;
    o.audio.format = 3;
    o.audio.sample_rate_enabled = 1;
    o.audio.sample_rate = 9000;
  });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, kAudioConverterErr_FormatNotSupported) << log;
  EXPECT_EQ(Probe("packet=size"), "");
}

// One channel imposed on a stereo source: a mono track holding the mix.
TEST_F(SoundFiles, OneChannelImposedHoldsTheMix) {
  SoundMovie m;
  for (int32_t format : {1, 3}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Export(m, format == 1 ? "mono.avi" : "mono.mp4",
                     [&](ZunikQTExportOptions& o) {
                       o.file.format = format == 1 ? 1 : 2;
                       o.audio.format = format;
                       o.audio.channel_count_enabled = 1;
                       o.audio.channel_count = 1;
                     }),
              noErr);
    EXPECT_EQ(Probe("stream=channels"), "1\n");
    const auto source = SourceSound(m);
    std::vector<double> mix;
    for (size_t i = 0; i + 1 < source.size(); i += 2) mix.push_back((double(source[i]) + source[i + 1]) / 2);
    const auto decoded = Channel(Decoded(), 1, 0);
    EXPECT_LE(std::abs(int64_t(decoded.size()) - int64_t(mix.size())), 1024);
    const double snr = Snr(decoded, mix, 0, 0, mix.size());
    EXPECT_GE(snr, format == 1 ? 30.0 : 15.0);
    std::printf("mono mix (format %d): SNR %.1f dB\n", format, snr);
  }
}

// The source's rate changes in mid-export: the output keeps the first
// rate, holds duration x rate frames within one packet, and follows the
// source across the change block by block (nothing repeated or lost).
TEST_F(SoundFiles, ARateChangeInMidExportLosesAndRepeatsNothing) {
  for (int32_t format : {1, 3}) {
    SCOPED_TRACE(format);
    SoundMovie m;
    m.changes = {SyntheticSoundChange{600, 22050, 2}};
    ASSERT_EQ(Export(m, format == 1 ? "change.avi" : "change.mp4",
                     [&](ZunikQTExportOptions& o) {
                       o.file.format = format == 1 ? 1 : 2;
                       o.audio.format = format;
                     }),
              noErr);
    EXPECT_EQ(Probe("stream=sample_rate,channels"), "44100,2\n");
    const auto decoded = Decoded();
    const int64_t frames = int64_t(decoded.size() / 2);
    EXPECT_LE(std::abs(frames - 88200), 1024) << frames;
    // The tone is continuous in time across the change: a block lost or
    // repeated would shift every later one.
    SoundMovie steady;
    const auto want = Channel(SourceSound(steady), 2, 0);
    const auto got = Channel(decoded, 2, 0);
    double worst = 200;
    // From the second block: the first holds the encoder's start.
    for (size_t from = 2048; from + 2048 <= want.size(); from += 2048)
      worst = std::min(worst, Snr(got, want, 0, from, from + 2048));
    EXPECT_GE(worst, 15.0);
    std::printf("rate change (format %d): %lld frames for 88200, worst block SNR %.1f dB\n", format,
                static_cast<long long>(frames), worst);
  }
}

}  // namespace
