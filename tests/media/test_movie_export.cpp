/*
 * Checks what an exporter's property and data procedures deliver for movies generated from a
 * SyntheticMovieDescription. A test makes the movie, wraps one media type of it in an ExportSource
 * and asks for deliveries by time, in the scale the source reports: 600 for video, the sample rate
 * for sound. The delivered bytes are compared with pictures and samples recomputed from
 * Movies_SyntheticColor and Movies_SyntheticSample. Settings reach the exporter in an atom
 * container, either before the source is made or between two reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/movie_export.h"
#include "platform/standard_compression.h"
#include "tests/media/media_support.h"

namespace {

using mediatest::ExportSource;

// A failed creation is recorded and the null movie is still returned, because ASSERT macros cannot
// be used in a function that returns a value.
Movie Synthetic(const SyntheticMovieDescription& d) {
  Movie m = nullptr;
  EXPECT_EQ(Movies_NewSyntheticMovie(&d, &m), noErr);
  return m;
}

// Rebuilds a frame row by row from the top, with no padding between rows. A 32-bit pixel starts
// with an 0xFF byte before red, green and blue. A depth other than 16, 24 or 32 yields an empty
// vector.
std::vector<uint8_t> ExpectedPicture(int64_t frame, int w, int h, int depth) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = Movies_SyntheticColor(frame, x, y);
      if (depth == 32) out.insert(out.end(), {0xFF, c[0], c[1], c[2]});
      if (depth == 24) out.insert(out.end(), {c[0], c[1], c[2]});
      if (depth == 16) {
        // Five bits per channel, top bit clear, high byte first: the colour 255, 128, 8 shrinks to
        // 31, 16, 1, which makes 0x7E01.
        const int v = (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3);
        out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
      }
    }
  return out;
}

// Sets the values on a fresh settings component, has it write them out as a container, and gives
// that to the exporter. Each pointer must point at the type its selector takes. A failing ASSERT
// leaves just this helper, so the calling test runs on with the failure recorded.
void SetSettings(ComponentInstance exporter, OSType scType, OSType subType,
                 const std::vector<std::pair<OSType, const void*>>& settings) {
  ComponentInstance sc = nullptr;
  ASSERT_EQ(OpenADefaultComponent(scType, subType, &sc), noErr);
  for (auto& s : settings) ASSERT_EQ(SCSetInfo(sc, s.first, const_cast<void*>(s.second)), noErr);
  QTAtomContainer c = nullptr;
  ASSERT_EQ(SCGetSettingsAsAtomContainer(sc, &c), noErr);
  ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(exporter, c), noErr);
  QTDisposeAtomContainer(c);
  CloseComponent(sc);
}

// Image settings carry only a frame rate here (the image settings component
// comes with the exporter); their container is made directly.
void SetFrameRate(ComponentInstance exporter, Fixed rate) {
  QTAtomContainer c = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&c), noErr);
  const SCTemporalSettings t{0, rate, 0};
  ASSERT_EQ(SCSettings_Put(c, scTemporalSettingsType, &t), noErr);
  ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(exporter, c), noErr);
  QTDisposeAtomContainer(c);
}

TEST(SyntheticMovie, AnswersTheMovieCallsAndValidates) {
  SyntheticMovieDescription d;
  d.width = 64;
  d.height = 48;
  d.frameCount = 10;
  d.frameDuration = 24;
  d.soundRate = 22050;
  d.channels = 2;
  Movie av = Synthetic(d);
  // The description is reused: width 0 leaves out the picture track, and the sound then gets a
  // length of its own, 240 units or 0.4 s.
  d.width = 0;
  d.soundDuration = 240;
  Movie soundOnly = Synthetic(d);
  EXPECT_EQ(GetMovieTimeScale(av), 600);
  EXPECT_EQ(GetMovieDuration(av), 240);
  Rect box{};
  GetMovieBox(av, &box);
  EXPECT_EQ(box.right, 64);
  EXPECT_EQ(box.bottom, 48);
  GetMovieBox(soundOnly, &box);
  EXPECT_EQ(box.right, 0);
  EXPECT_NE(GetMovieIndTrackType(av, 1, VisualMediaCharacteristic, movieTrackCharacteristic), nullptr);
  EXPECT_NE(GetMovieIndTrackType(av, 1, AudioMediaCharacteristic, movieTrackCharacteristic), nullptr);
  EXPECT_NE(GetMovieIndTrackType(av, 1, SoundMediaType, movieTrackMediaType), nullptr);
  // The index counts from 1 among the tracks that match, and this movie has a single sound track.
  EXPECT_EQ(GetMovieIndTrackType(av, 2, SoundMediaType, movieTrackMediaType), nullptr);
  EXPECT_EQ(GetMovieIndTrackType(soundOnly, 1, VisualMediaCharacteristic, movieTrackCharacteristic), nullptr);
  EXPECT_EQ(GetMovieIndTrackType(av, 1, VisualMediaCharacteristic, movieTrackMediaType), nullptr)
      << "a characteristic is not a media type";

  ComponentInstance exporter = nullptr;
  ASSERT_EQ(OpenADefaultComponent(MovieExportType, MovieFileType, &exporter), noErr);
  Boolean valid = 0;
  EXPECT_EQ(MovieExportValidate(exporter, soundOnly, nullptr, &valid), noErr);
  EXPECT_TRUE(valid);
  EXPECT_EQ(MovieExportValidate(exporter, nullptr, nullptr, &valid), paramErr);
  EXPECT_EQ(MovieExportValidate(exporter, av, GetMovieIndTrackType(soundOnly, 1, SoundMediaType, movieTrackMediaType),
                                &valid),
            paramErr)
      << "a track of another movie";
  // Errors of the procedures' maker.
  TimeScale scale;
  MovieExportGetPropertyUPP property;
  MovieExportGetDataUPP data;
  void* refCon;
  // The sound-only movie has no picture track to serve, whereas the next call fails on the media
  // type itself.
  EXPECT_EQ(MovieExportNewGetDataAndPropertiesProcs(exporter, VideoMediaType, &scale, soundOnly, nullptr, 0, 0,
                                                    &property, &data, &refCon),
            invalidTrack);
  EXPECT_EQ(MovieExportNewGetDataAndPropertiesProcs(exporter, FourCharCode("text"), &scale, av, nullptr, 0, 0,
                                                    &property, &data, &refCon),
            paramErr);
  // The address of a local variable is not a refCon that the maker handed out.
  EXPECT_EQ(MovieExportDisposeGetDataAndPropertiesProcs(exporter, nullptr, nullptr, &scale), paramErr);
  EXPECT_EQ(CallComponentCanDo(exporter, kMovieExportToFileSelect), 0) << "the system exporter exports nothing itself";
  CloseComponent(exporter);
  DisposeMovie(av);
  DisposeMovie(soundOnly);
  EXPECT_EQ(GetMovieDuration(av), 0) << "a disposed movie";
}

// The odd width exposes row padding: 33 pixels take 66, 99 or 132 bytes, and the whole delivery
// must equal the packed picture.
TEST(SyntheticMovie, VideoFramesAreThePictureAtEachDepth) {
  for (int16_t depth : {16, 24, 32}) {
    SyntheticMovieDescription d;
    d.width = 33;
    d.height = 17;
    d.depth = depth;
    d.frameCount = 5;
    d.frameDuration = 20;
    Movie m = Synthetic(d);
    ExportSource s(m, VideoMediaType);
    EXPECT_EQ(s.scale, 600);
    TimeRecord duration{};
    ASSERT_EQ(s.property(s.refCon, 1, movieExportDuration, &duration), noErr);
    EXPECT_EQ(WideToInt64(duration.value), 100);
    EXPECT_EQ(duration.scale, 600);
    MovieExportGetDataParams g;
    int32_t seed = 0;
    // The first and last unit of frame 0, the first of frame 1 and the last of the movie. Time 99
    // falls in frame 99 / 20 = 4, so the delivery must report that frame's start, 80, and not the
    // time asked for.
    for (TimeValue t : {0, 19, 20, 99}) {
      ASSERT_EQ(s.Get(t, 1, &g), noErr) << t;
      const int64_t frame = t / 20;
      EXPECT_EQ(g.actualTime, frame * 20);
      EXPECT_EQ(g.durationPerSample, 20);
      EXPECT_EQ(g.descType, VideoMediaType);
      const ImageDescription* desc = reinterpret_cast<ImageDescription*>(*g.desc);
      EXPECT_EQ(desc->cType, kRawCodecType);
      EXPECT_EQ(desc->depth, depth);
      EXPECT_EQ(desc->width, 33);
      EXPECT_EQ(desc->height, 17);
      EXPECT_EQ(std::vector<uint8_t>(g.dataPtr, g.dataPtr + g.dataSize), ExpectedPicture(frame, 33, 17, depth)) << t;
      if (seed) {
        EXPECT_EQ(g.descSeed, seed) << "one description";
      }
      seed = g.descSeed;
    }
    // The end is exclusive: 99 still had a frame, 100 has none.
    EXPECT_EQ(s.Get(100, 1, &g), eofErr);
    g.recordSize = 0;
    EXPECT_EQ(s.data(s.refCon, &g), paramErr) << "a record of another size";
    DisposeMovie(m);
  }
}

// Walks the movie in steps of one output frame and checks which source frame is shown. At 30
// frames per second a step is 600 / 30 = 20 units, so time 20 still shows frame 0 and time 100
// shows frame 4. At 12.5 the step is 48: frames 1 and 3 are skipped, and the last delivery keeps
// its full 48 units although the movie ends at 120.
TEST(SyntheticMovie, FramesAreSampledAtTheSettingsFrameRate) {
  SyntheticMovieDescription d;
  d.width = 16;
  d.height = 16;
  d.frameCount = 5;  // 25 frames per second in scale 600: 0.2 s
  d.frameDuration = 24;
  Movie m = Synthetic(d);
  struct Case {
    // In 16.16 fixed point, so 12.5 is 819200; 0 sends no settings and expects the source's own
    // frames.
    Fixed rate;
    TimeValue step;  // what the exporter advances by, in the source's scale
    std::vector<std::array<int, 3>> frames;  // actual time, duration, frame shown
  } cases[] = {
      {0, 24, {{0, 24, 0}, {24, 24, 1}, {48, 24, 2}, {72, 24, 3}, {96, 24, 4}}},
      {Fixed(30 << 16), 20, {{0, 20, 0}, {20, 20, 0}, {40, 20, 1}, {60, 20, 2}, {80, 20, 3}, {100, 20, 4}}},
      {Fixed(25 << 16), 24, {{0, 24, 0}, {24, 24, 1}, {48, 24, 2}, {72, 24, 3}, {96, 24, 4}}},
      {Fixed(12.5 * 65536), 48, {{0, 48, 0}, {48, 48, 2}, {96, 48, 4}}},
  };
  for (const Case& c : cases) {
    ComponentInstance exporter = nullptr;
    ASSERT_EQ(OpenADefaultComponent(MovieExportType, MovieFileType, &exporter), noErr);
    if (c.rate) SetFrameRate(exporter, c.rate);
    {
      // The inner block ends the source before the exporter it uses is closed.
      ExportSource s(m, VideoMediaType, exporter);
      std::vector<std::array<int, 3>> got;
      MovieExportGetDataParams g;
      for (TimeValue t = 0; s.Get(t, 1, &g) == noErr; t += c.step) {
        int shown = -1;
        // The frame is recognised by its bytes, which needs the five pictures to differ; -1
        // remains if none matches.
        for (int k = 0; k < 5; ++k)
          if (std::vector<uint8_t>(g.dataPtr, g.dataPtr + g.dataSize) == ExpectedPicture(k, 16, 16, 24)) shown = k;
        got.push_back({g.actualTime, g.durationPerSample, shown});
      }
      EXPECT_EQ(got, c.frames) << c.rate / 65536.0 << " frames per second";
    }
    CloseComponent(exporter);
  }
  DisposeMovie(m);
}

// A seed must stay while the description stays and change when that does. The change at 300 falls
// on the start of frame 3, so frames 0 to 2 share one seed and frames 3 to 5 another.
TEST(SyntheticMovie, ChangesOfDescriptionGetNewSeeds) {
  SyntheticMovieDescription d;
  d.width = 16;
  d.height = 16;
  d.frameCount = 6;
  d.frameDuration = 100;
  d.videoChanges = {{300, 32, 8, 16}};
  d.soundRate = 8000;
  d.channels = 1;
  d.soundChanges = {{300, 16000, 2}};
  Movie m = Synthetic(d);
  ExportSource video(m, VideoMediaType);
  MovieExportGetDataParams g;
  std::vector<int32_t> seeds;
  for (TimeValue t = 0; video.Get(t, 1, &g) == noErr; t += 100) {
    seeds.push_back(g.descSeed);
    const ImageDescription* desc = reinterpret_cast<ImageDescription*>(*g.desc);
    EXPECT_EQ(desc->width, t < 300 ? 16 : 32);
    EXPECT_EQ(desc->depth, t < 300 ? 24 : 16);
  }
  ASSERT_EQ(seeds.size(), 6u);
  EXPECT_EQ(seeds[0], seeds[2]);
  EXPECT_NE(seeds[2], seeds[3]);
  EXPECT_EQ(seeds[3], seeds[5]);

  // Sound: 0.5 s at 8000 Hz mono, then 0.1 s at 16000 Hz stereo; a delivery
  // never spans the change.
  ExportSource sound(m, SoundMediaType);
  EXPECT_EQ(sound.scale, 8000);
  std::vector<std::pair<int32_t, int32_t>> parts;  // seed, frames
  // 300 units are half a second, so 4000 frames at 8000 Hz are followed by 8000 at 16000 Hz. The
  // time advances by frames delivered and therefore runs to 12000, past the 8000 units that one
  // second has in the source's scale.
  for (TimeValue t = 0; sound.Get(t, 1000, &g) == noErr; t += g.actualSampleCount) {
    const SoundDescription* sd = reinterpret_cast<SoundDescription*>(*g.desc);
    if (parts.empty() || parts.back().first != g.descSeed) parts.push_back({g.descSeed, 0});
    parts.back().second += g.actualSampleCount;
    EXPECT_EQ(g.dataSize, g.actualSampleCount * 2 * sd->numChannels);
    EXPECT_EQ(sd->sampleRate, parts.size() == 1 ? 8000.0 : 16000.0);
  }
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].second, 4000);
  EXPECT_EQ(parts[1].second, 8000) << "the second half second at its own rate, whole";

  // Settings that change what is delivered give a new seed; the same again
  // keeps it.
  ExportSource again(m, SoundMediaType);
  ASSERT_EQ(again.Get(0, 100, &g), noErr);
  const int32_t first = g.descSeed;
  const int16_t two = 2;
  // The settings change while the source is in use, and the next delivery has to show them. These
  // reads end at 300, long before the movie's own change at 4000, so a new seed can come from the
  // settings alone.
  SetSettings(again.exporter, StandardCompressionType, StandardCompressionSubTypeSound, {{scSoundChannelCountType, &two}});
  ASSERT_EQ(again.Get(100, 100, &g), noErr);
  const int32_t second = g.descSeed;
  EXPECT_NE(second, first);
  SetSettings(again.exporter, StandardCompressionType, StandardCompressionSubTypeSound, {{scSoundChannelCountType, &two}});
  ASSERT_EQ(again.Get(200, 100, &g), noErr);
  EXPECT_EQ(g.descSeed, second);
  DisposeMovie(m);
}

// Compares the samples of both channels with the tone computed at the source's own rate. If each
// request is filled, the 11025 frames arrive as 4096, 4096 and 2833.
TEST(SyntheticMovie, SoundIsTheToneAtTheSourceRate) {
  SyntheticMovieDescription d;
  d.soundRate = 11025;
  d.channels = 2;
  d.soundDuration = 600;  // one second
  Movie m = Synthetic(d);
  ExportSource s(m, SoundMediaType);
  EXPECT_EQ(s.scale, 11025);
  MovieExportGetDataParams g;
  int64_t total = 0;
  bool first = true;
  for (TimeValue t = 0; s.Get(t, 0, &g) == noErr; t += g.actualSampleCount) {
    if (first) {
      EXPECT_EQ(g.actualSampleCount, 4096) << "a count of 0 asks for 4096";
    }
    first = false;
    const SoundDescription* sd = reinterpret_cast<SoundDescription*>(*g.desc);
    EXPECT_EQ(sd->dataFormat, kSoundFormatLittleEndianPCM);
    EXPECT_EQ(sd->numChannels, 2);
    EXPECT_EQ(sd->sampleSize, 16);
    const auto* b = reinterpret_cast<const uint8_t*>(g.dataPtr);
    for (int32_t i = 0; i < g.actualSampleCount; ++i)
      for (int c = 0; c < 2; ++c) {
        // Samples are little-endian and interleaved: frame 1 of channel 1 is sample 3, in bytes 6
        // and 7.
        const int16_t v = int16_t(b[(i * 2 + c) * 2] | b[(i * 2 + c) * 2 + 1] << 8);
        ASSERT_EQ(v, Movies_SyntheticSample(d.toneHz[size_t(c)], 11025, t + i)) << t + i;
      }
    total += g.actualSampleCount;
  }
  EXPECT_EQ(total, 11025);
  EXPECT_EQ(s.Get(11025, 0, &g), eofErr);
  DisposeMovie(m);
}

// Zero crossings upward per second of channel 0.
double Frequency(const std::vector<int16_t>& s, int channels, int rate) {
  int crossings = 0;
  for (size_t i = size_t(channels); i < s.size(); i += size_t(channels))
    if (s[i - size_t(channels)] < 0 && s[i] >= 0) ++crossings;
  // 750 crossings in 33075 frames at 22050 Hz give 750 * 22050 / 33075 = 500. An empty input gives
  // NaN, which EXPECT_NEAR rejects.
  return crossings * double(rate) / double(s.size() / size_t(channels));
}

// Both channels carry 500 Hz, so a mix down to mono keeps the frequency, and a wrong rate
// conversion would shift it.
TEST(SyntheticMovie, SoundSettingsChangeTheRateAndChannelsAndKeepTheTone) {
  SyntheticMovieDescription d;
  d.soundRate = 44100;
  d.channels = 2;
  d.soundDuration = 900;  // 1.5 s
  d.toneHz = {500, 500};
  Movie m = Synthetic(d);
  struct Case {
    uint32_t rate;
    int16_t channels;
    int16_t sampleSize;
    bool advanceBySourceTime;  // else by the frames delivered
  } cases[] = {{22050, 1, 8, false}, {22050, 1, 16, true}, {48000, 2, 16, false}, {44100, 1, 24, false}};
  for (const Case& c : cases) {
    ExportSource s(m, SoundMediaType);
    const Boolean ok = 1;
    // In 16.16 fixed point 48000 becomes 3145728000, which fits 32 bits only without a sign.
    const UnsignedFixed rate = c.rate << 16;
    SetSettings(s.exporter, StandardCompressionType, StandardCompressionSubTypeSound,
                {{scSoundSampleRateChangeOKType, &ok}, {scSoundSampleRateType, &rate},
                 {scSoundChannelCountType, &c.channels}, {scSoundSampleSizeType, &c.sampleSize}});
    MovieExportGetDataParams g;
    std::vector<int16_t> all;
    // Kept as a double and rounded when used, so that fractional steps do not add up to an error.
    double t = 0;
    while (s.Get(TimeValue(t + 0.5), 1000, &g) == noErr) {
      const SoundDescription* sd = reinterpret_cast<SoundDescription*>(*g.desc);
      EXPECT_EQ(sd->sampleRate, double(c.rate));
      EXPECT_EQ(sd->numChannels, c.channels);
      EXPECT_EQ(sd->sampleSize, 16) << "every size is delivered as 16 bits";
      const auto* b = reinterpret_cast<const uint8_t*>(g.dataPtr);
      for (int32_t i = 0; i < g.dataSize / 2; ++i) all.push_back(int16_t(b[2 * i] | b[2 * i + 1] << 8));
      // For 1000 frames at 22050 Hz the time moves by 2000 source units in one case and by 1000 in
      // the other; both ways of stepping must give the same 33075 frames.
      t += c.advanceBySourceTime ? g.actualSampleCount * 44100.0 / c.rate : g.actualSampleCount;
    }
    const int64_t frames = int64_t(all.size()) / c.channels;
    EXPECT_NEAR(double(frames), 1.5 * c.rate, 1.0) << c.rate << " Hz";
    EXPECT_NEAR(Frequency(all, c.channels, int(c.rate)), 500.0, 5.0) << c.rate << " Hz";
  }
  DisposeMovie(m);
}

}  // namespace
