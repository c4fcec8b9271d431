// The track records behind a movie, shared by the movie module and the
// system movie exporter that reads them: each track gives its times and
// formats and makes readers, one per reader of the track, that hold their
// own decoding state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/movies.h"

struct ImageFormat {
  int width, height, depth;
  bool operator==(const ImageFormat&) const = default;
};

// Pictures come packed: rows of width x depth / 8 bytes, no padding; depth 32
// A, R, G, B; depth 24 R, G, B; depth 16 big-endian 1-5-5-5.
inline size_t PackedRowBytes(const ImageFormat& f) { return size_t(f.width) * size_t(f.depth / 8); }

class VideoReader {
 public:
  virtual ~VideoReader() = default;
  // The pixels of frame k in its format.
  virtual OSErr Read(int64_t k, uint8_t* pixels) = 0;
};

class VideoMedia {
 public:
  virtual ~VideoMedia() = default;
  TimeScale scale = 0;
  TimeValue duration = 0;  // in scale
  std::vector<TimeValue> frameTimes;  // starts, increasing, the first 0
  std::vector<int> formatOfFrame;     // index into formats; a change starts a new description
  std::vector<ImageFormat> formats;
  TimeValue FrameEnd(size_t k) const { return k + 1 < frameTimes.size() ? frameTimes[k + 1] : duration; }
  virtual std::unique_ptr<VideoReader> NewReader() = 0;
};

// Sound as signed 16-bit interleaved samples, in segments of one rate and
// channel count.
struct SoundSegment {
  TimeValue start, end;  // in the track's scale (the first segment's rate)
  uint32_t rate;
  int channels;
};

class SoundReader {
 public:
  virtual ~SoundReader() = default;
  // Up to count sample frames of a segment from a frame of it; the frames
  // read (0 at its end), or a negative OSErr.
  virtual int64_t Read(size_t segment, int64_t frame, int64_t count, int16_t* samples) = 0;
};

class SoundMedia {
 public:
  virtual ~SoundMedia() = default;
  TimeScale scale = 0;
  TimeValue duration = 0;
  std::vector<SoundSegment> segments;
  virtual std::unique_ptr<SoundReader> NewReader() = 0;
};

struct TrackRecord {
  OSType mediaType;
  Movie movie;
  std::shared_ptr<VideoMedia> video;
  std::shared_ptr<SoundMedia> sound;
};

struct MovieRecord {
  TimeValue duration = 0;  // scale 600
  Rect box{};
  std::vector<std::unique_ptr<TrackRecord>> tracks;
};

// Registers a movie made from its tracks (movie box and duration from
// them); the movie module owns it until DisposeMovie.
Movie Movies_Adopt(std::unique_ptr<MovieRecord> movie);
// Whether a movie is live and a track belongs to a live movie.
bool Movies_IsLive(Movie movie);
bool Movies_IsLiveTrack(Track track);
// The file movie, in builds with libav.
OSErr Movies_OpenFile(const std::string& path, std::unique_ptr<MovieRecord>* movie);
