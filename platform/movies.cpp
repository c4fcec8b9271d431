/*
 * Keeps the set of live movies, answers the toolbox calls about them, and builds synthetic movies
 * whose pictures and sound come from formulas. A movie starts as a MovieRecord filled with tracks,
 * by Movies_NewSyntheticMovie or by Movies_OpenFile; Movies_Adopt then derives its box and
 * duration and enters it in gMovies, and DisposeMovie takes it out and frees it. Calls that are
 * given a movie look its pointer up in that set before reading the record. Frames and samples take
 * another path: a track's media makes a reader, and the synthetic readers compute each pixel and
 * sample on demand.
 */
#include "platform/movies.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/movie_media.h"

namespace {

std::mutex gLock;
// Owns its movies through raw pointers: Movies_Adopt inserts one, DisposeMovie erases and deletes
// it. Access goes through gLock.
std::set<Movie> gMovies;

// Compares the pointer without following it, so null or a disposed movie gives null. It takes
// gLock itself, and the mutex is not recursive, so a caller must not already hold it.
Movie Live(Movie m) {
  std::lock_guard<std::mutex> lock(gLock);
  return gMovies.count(m) ? m : nullptr;
}

void PackPixel(const std::array<uint8_t, 3>& c, int depth, uint8_t* out) {
  switch (depth) {
    case 32:
      out[0] = 0xFF;
      std::memcpy(out + 1, c.data(), 3);
      break;
    case 24: std::memcpy(out, c.data(), 3); break;
    default: {
      // Keeps the top 5 bits of each colour and leaves the top bit 0: {255, 128, 8} gives 31, 16,
      // 1, so 0x7E01, stored as 0x7E then 0x01.
      const uint16_t v = uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
      out[0] = uint8_t(v >> 8);
      out[1] = uint8_t(v);
    }
  }
}

class SyntheticVideoReader final : public VideoReader {
 public:
  // The media pointer is borrowed, so the media has to outlive the reader.
  explicit SyntheticVideoReader(const VideoMedia* media) : media_(media) {}
  OSErr Read(int64_t k, uint8_t* pixels) override {
    if (k < 0 || size_t(k) >= media_->frameTimes.size()) return paramErr;
    const ImageFormat& f = media_->formats[size_t(media_->formatOfFrame[size_t(k)])];
    const int bytes = f.depth / 8;
    // The buffer must hold height x PackedRowBytes of this frame's format, which can differ from
    // the format of the frame before.
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        PackPixel(Movies_SyntheticColor(k, x, y), f.depth, pixels + (size_t(y) * size_t(f.width) + size_t(x)) * bytes);
    return noErr;
  }

 private:
  const VideoMedia* media_;
};

class SyntheticVideo final : public VideoMedia {
 public:
  std::unique_ptr<VideoReader> NewReader() override { return std::make_unique<SyntheticVideoReader>(this); }
};

struct SyntheticSoundData {
  std::array<int32_t, kMaxSyntheticChannels> toneHz;
  std::vector<int64_t> frames;  // per segment
  // Counted at the segment's own rate from the start of the movie, so a tone keeps its place in
  // time when the rate changes.
  std::vector<int64_t> base;    // per segment: the tone's sample number at its first frame
};

class SyntheticSoundReader final : public SoundReader {
 public:
  SyntheticSoundReader(const SoundMedia* media, const SyntheticSoundData* data) : media_(media), data_(data) {}
  int64_t Read(size_t segment, int64_t frame, int64_t count, int16_t* samples) override {
    if (segment >= media_->segments.size() || frame < 0 || count < 0) return paramErr;
    const SoundSegment& s = media_->segments[segment];
    // A start at or past the segment's end gives 0 frames, not an error; a request that runs over
    // the end is cut short.
    const int64_t n = std::min(count, std::max<int64_t>(0, data_->frames[segment] - frame));
    for (int64_t i = 0; i < n; ++i)
      for (int c = 0; c < s.channels; ++c)
        *samples++ = Movies_SyntheticSample(data_->toneHz[size_t(c)], s.rate, data_->base[segment] + frame + i);
    return n;
  }

 private:
  const SoundMedia* media_;
  const SyntheticSoundData* data_;
};

class SyntheticSound final : public SoundMedia {
 public:
  // Filled in by Movies_NewSyntheticMovie; readers point into it, so it must not change or go away
  // while one is in use.
  SyntheticSoundData data;
  std::unique_ptr<SoundReader> NewReader() override { return std::make_unique<SyntheticSoundReader>(this, &data); }
};

bool GoodDepth(int depth) { return depth == 16 || depth == 24 || depth == 32; }
bool GoodSize(int w, int h) { return w > 0 && h > 0 && w <= 4096 && h <= 4096; }
bool GoodSound(uint32_t rate, int channels) {
  return rate >= 1 && rate <= 192000 && channels >= 1 && channels <= kMaxSyntheticChannels;
}

}  // namespace

// Each track needs video or sound, as the sound is read whenever video is null. The movie enters
// gMovies last, once its box, duration and back pointers are set.
Movie Movies_Adopt(std::unique_ptr<MovieRecord> movie) {
  Movie m = movie.release();
  for (auto& t : m->tracks) {
    t->movie = m;
    // A bottom of 0 means no box yet, so the first video track with a format decides it and later
    // ones leave it alone.
    if (t->video && m->box.bottom == 0 && !t->video->formats.empty())
      m->box = Rect{0, 0, int16_t(t->video->formats[0].height), int16_t(t->video->formats[0].width)};
    const TimeScale scale = t->video ? t->video->scale : t->sound->scale;
    const TimeValue duration = t->video ? t->video->duration : t->sound->duration;
    // Rounds up, so the movie is not shorter than its track: 1000 units at scale 44100 are 13.6
    // units of 600 and count as 14. A track without a scale adds nothing.
    if (scale > 0)
      m->duration = std::max<TimeValue>(
          m->duration, TimeValue((int64_t(duration) * kMovieTimeScale + scale - 1) / scale));
  }
  std::lock_guard<std::mutex> lock(gLock);
  gMovies.insert(m);
  return m;
}

bool Movies_IsLive(Movie movie) { return Live(movie) != nullptr; }

bool Movies_IsLiveTrack(Track track) { return track && Live(track->movie) && track->movie; }

TimeScale GetMovieTimeScale(Movie theMovie) { return Live(theMovie) ? kMovieTimeScale : 0; }

TimeValue GetMovieDuration(Movie theMovie) { return Live(theMovie) ? theMovie->duration : 0; }

void GetMovieBox(Movie theMovie, Rect* boxRect) {
  if (!boxRect) return;
  *boxRect = Live(theMovie) ? theMovie->box : Rect{};
}

int32_t GetMovieTrackCount(Movie theMovie) { return Live(theMovie) ? int32_t(theMovie->tracks.size()) : 0; }

// Counts matching tracks in order until the index-th. A track that matches by both type and
// characteristic counts once; with neither flag set nothing matches. The track returned still
// belongs to the movie.
Track GetMovieIndTrackType(Movie theMovie, int32_t index, OSType typeOrCharacteristic, int32_t flags) {
  if (!Live(theMovie) || index < 1) return nullptr;
  int32_t seen = 0;
  for (auto& t : theMovie->tracks) {
    const OSType characteristic = t->mediaType == VideoMediaType ? VisualMediaCharacteristic : AudioMediaCharacteristic;
    const bool match = ((flags & movieTrackMediaType) && t->mediaType == typeOrCharacteristic) ||
                       ((flags & movieTrackCharacteristic) && characteristic == typeOrCharacteristic);
    if (match && ++seen == index) return t.get();
  }
  return nullptr;
}

void DisposeMovie(Movie theMovie) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    // The erase decides who deletes: null, an unknown pointer or a second dispose finds nothing
    // and returns. The delete then runs outside the lock.
    if (!gMovies.erase(theMovie)) return;
  }
  delete theMovie;
}

OSErr Movies_NewSyntheticMovie(const SyntheticMovieDescription* d, Movie* movie) {
  if (!movie) return paramErr;
  *movie = nullptr;
  if (!d) return paramErr;
  const bool hasVideo = d->width > 0 && d->height > 0;
  const bool hasSound = d->soundRate > 0 && d->channels > 0;
  if (!hasVideo && !hasSound) return paramErr;
  auto record = std::make_unique<MovieRecord>();

  TimeValue videoDuration = 0;
  if (hasVideo) {
    // The length is checked in 64 bits first, because the product below is computed in 32.
    if (!GoodSize(d->width, d->height) || !GoodDepth(d->depth) || d->frameDuration <= 0 || d->frameCount <= 0 ||
        int64_t(d->frameDuration) * d->frameCount > INT32_MAX)
      return paramErr;
    videoDuration = d->frameDuration * d->frameCount;
    auto video = std::make_shared<SyntheticVideo>();
    video->scale = kMovieTimeScale;
    video->duration = videoDuration;
    video->formats.push_back({d->width, d->height, d->depth});
    TimeValue last = 0;
    for (const SyntheticVideoChange& c : d->videoChanges) {
      if (c.time <= last || c.time >= videoDuration || !GoodSize(c.width, c.height) || !GoodDepth(c.depth))
        return paramErr;
      last = c.time;
    }
    // A change takes effect at the first frame that starts at or after it. With frames of 24,
    // changes at 30 and 40 both wait for the frame at 48; both formats are added and that frame
    // uses the second. A change after the last frame's start is not applied.
    size_t change = 0;
    for (int32_t k = 0; k < d->frameCount; ++k) {
      const TimeValue t = k * d->frameDuration;
      while (change < d->videoChanges.size() && d->videoChanges[change].time <= t) {
        const SyntheticVideoChange& c = d->videoChanges[change++];
        video->formats.push_back({c.width, c.height, c.depth});
      }
      video->frameTimes.push_back(t);
      video->formatOfFrame.push_back(int(video->formats.size()) - 1);
    }
    record->tracks.push_back(std::make_unique<TrackRecord>(TrackRecord{VideoMediaType, nullptr, video, nullptr}));
  }

  if (hasSound) {
    // Sound without a duration of its own borrows the video's; with no video either that is 0, and
    // the description is refused.
    const TimeValue duration600 = d->soundDuration > 0 ? d->soundDuration : videoDuration;
    if (!GoodSound(d->soundRate, d->channels) || duration600 <= 0) return paramErr;
    auto sound = std::make_shared<SyntheticSound>();
    sound->data.toneHz = d->toneHz;
    const int64_t scale = d->soundRate;
    if (int64_t(duration600) * scale / kMovieTimeScale > INT32_MAX) return paramErr;
    sound->scale = TimeScale(scale);
    sound->duration = TimeValue(int64_t(duration600) * scale / kMovieTimeScale);
    // Rounds down from 600 to the first segment's rate: 100 becomes 7350 at 44100.
    auto toScale = [&](TimeValue t600) { return TimeValue(int64_t(t600) * scale / kMovieTimeScale); };
    SoundSegment current{0, 0, d->soundRate, d->channels};
    TimeValue last = 0;
    for (const SyntheticSoundChange& c : d->soundChanges) {
      if (c.time <= last || c.time >= duration600 || !GoodSound(c.rate, c.channels)) return paramErr;
      last = c.time;
      // Each change closes the open segment and starts the next at the same point, so segments
      // meet without gap or overlap.
      current.end = toScale(c.time);
      sound->segments.push_back(current);
      current = SoundSegment{current.end, 0, c.rate, c.channels};
    }
    current.end = sound->duration;
    sound->segments.push_back(current);
    // Frame counts are differences of rounded positions, so rounding does not add up across
    // segments. At scale 44100, a segment from 22050 to 44100 at rate 48000 has base 24000 and
    // 24000 frames.
    for (const SoundSegment& s : sound->segments) {
      sound->data.base.push_back(int64_t(s.start) * s.rate / scale);
      sound->data.frames.push_back(int64_t(s.end) * s.rate / scale - int64_t(s.start) * s.rate / scale);
    }
    record->tracks.push_back(std::make_unique<TrackRecord>(TrackRecord{SoundMediaType, nullptr, nullptr, sound}));
  }
  *movie = Movies_Adopt(std::move(record));
  return noErr;
}

OSErr Movies_NewMovieFromPath(const char* path, Movie* movie) {
  if (!movie) return paramErr;
  *movie = nullptr;
  if (!path) return paramErr;
  struct stat st;
  // A directory or other non-regular file is answered like a missing one.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return fnfErr;
  std::unique_ptr<MovieRecord> record;
  if (OSErr e = Movies_OpenFile(path, &record)) return e;
  *movie = Movies_Adopt(std::move(record));
  return noErr;
}

// Red moves by 2 and green by 1 a frame, while blue steps by 40 over 16 x 16 tiles, all modulo
// 256. Pixel (16, 0) of frame 1 is {18, 1, 80}. The picture repeats after 256 frames.
std::array<uint8_t, 3> Movies_SyntheticColor(int64_t frame, int x, int y) {
  const int k = int(frame & 0xFFFF);
  return {uint8_t(x + 2 * k), uint8_t(y + k), uint8_t(((x >> 4) + (y >> 4) + k) * 40)};
}

int16_t Movies_SyntheticSample(int32_t toneHz, uint32_t rate, int64_t n) {
  // sin(2 pi f n / rate) without the maths library (its trigonometry is not
  // the same on every host): the phase exactly, then Bhaskara's rational
  // form of the half wave.
  const int64_t r = int64_t(rate);
  // Both factors are reduced to 0 to r - 1 first, also for negative input, which keeps the product
  // small at the rates GoodSound accepts. The rate must not be 0.
  const int64_t phase = (((int64_t(toneHz) % r + r) % r) * (((n % r) + r) % r)) % r;
  double u = 2.0 * double(phase) / double(r);  // [0, 2)
  double sign = 1.0;
  if (u >= 1.0) {
    u -= 1.0;
    sign = -1.0;
  }
  // With tone 1000 and rate 8000, sample 2 has phase 2000, u 0.5, q 0.25 and s 1, giving 8000;
  // sample 6 lands in the second half and gives -8000.
  const double q = u * (1.0 - u);
  const double s = 16.0 * q / (5.0 - 4.0 * q);
  return int16_t(int(sign * 8000.0 * s));
}

#if !QUOR_HAVE_LIBAV
OSErr Movies_OpenFile(const std::string&, std::unique_ptr<MovieRecord>*) { return noMovieFound; }
#endif
