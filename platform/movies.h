// Stands in for the Movie Toolbox calls the movie exporter makes on the
// movies it is given: a movie's time scale, duration and box, and its tracks
// by media type or characteristic. Two kinds of movie can be made:
//
// - A synthetic movie from a description: a picture of a size and depth
//   (16, 24 or 32) that moves from frame to frame, frames of one duration in
//   time scale 600, and sound at a rate with a tone per channel, each with
//   optional changes of description at given times. Its frames and samples
//   are the functions below, so that tests can compute what a reader must
//   get.
// - A movie read from a file with libavformat and libavcodec (in builds
//   with libav): its first video and first audio stream. The video's time
//   scale is the denominator of the stream's time base (90000 where that
//   cannot express the stream's times in 32 bits), the sound's its rate;
//   pictures come as packed RGB (depth 24) through libswscale, sound as
//   signed 16-bit samples through libswresample.
//
// Choices of this stand-in:
// - A movie's time scale is 600; its duration the longest track's.
// - A movie has at most one video track ('vide', characteristic 'eyes') and
//   one sound track ('soun', 'ears'), both enabled, video first.
// - Calls on a movie that was never made or is disposed answer as for a
//   null movie (0, null, an empty box), without touching it.
// - What reads the movie's frames and samples is the system movie exporter
//   (platform/movie_export.h); the track records it uses are declared in
//   platform/movie_media.h.
#pragma once

#include <array>
#include <vector>

#include "platform/image_codec.h"
#include "platform/timebase.h"

struct MovieRecord;
struct TrackRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*;

constexpr OSType VideoMediaType = FourCharCode("vide");
constexpr OSType SoundMediaType = FourCharCode("soun");
constexpr OSType VisualMediaCharacteristic = FourCharCode("eyes");
constexpr OSType AudioMediaCharacteristic = FourCharCode("ears");

// GetMovieIndTrackType's flags.
enum : int32_t {
  movieTrackMediaType = 1,
  movieTrackCharacteristic = 2,
  movieTrackEnabledOnly = 4,
};

enum : OSErr {
  invalidTrack = -2009,
  invalidMovie = -2010,
  noMovieFound = -2048,
};

constexpr TimeScale kMovieTimeScale = 600;

// A host's movie progress procedure. message: 0 open, 1 percentage
// (percentDone 16.16, at most 1.0), 2 close.
using MovieProgressUPP = OSErr (*)(Movie theMovie, int16_t message, int16_t whatOperation, Fixed percentDone,
                                   intptr_t refcon);

TimeScale GetMovieTimeScale(Movie theMovie);
TimeValue GetMovieDuration(Movie theMovie);
// {0, 0, height, width} of the first video track's first picture; empty
// without video.
void GetMovieBox(Movie theMovie, Rect* boxRect);
int32_t GetMovieTrackCount(Movie theMovie);
// The index-th track (from 1) whose media type (movieTrackMediaType) or
// characteristic (movieTrackCharacteristic) is the one given; null when
// there is none.
Track GetMovieIndTrackType(Movie theMovie, int32_t index, OSType typeOrCharacteristic, int32_t flags);
void DisposeMovie(Movie theMovie);

// ---- For hosts and tests --------------------------------------------------

constexpr int kMaxSyntheticChannels = 8;

struct SyntheticVideoChange {
  TimeValue time;  // movie time (scale 600) from which it holds
  int16_t width, height, depth;
};

struct SyntheticSoundChange {
  TimeValue time;
  uint32_t rate;
  int16_t channels;
};

struct SyntheticMovieDescription {
  // Video, when width and height are above 0.
  int16_t width = 0, height = 0, depth = 24;
  TimeValue frameDuration = 24;  // scale 600
  int32_t frameCount = 0;
  std::vector<SyntheticVideoChange> videoChanges;  // by increasing time
  // Sound, when rate and channels are above 0.
  uint32_t soundRate = 0;
  int16_t channels = 0;
  TimeValue soundDuration = 0;  // scale 600; 0: the video's duration
  std::array<int32_t, kMaxSyntheticChannels> toneHz{440, 660, 880, 990, 1100, 1320, 1540, 1760};
  std::vector<SyntheticSoundChange> soundChanges;  // by increasing time
};

// paramErr for a description without video and sound, a depth other than
// 16, 24 or 32, a size above 4096, a frame duration or count that is not
// above 0, a rate outside 1 to 192000 Hz, a channel count outside 1 to 8,
// or changes out of order or outside the movie.
OSErr Movies_NewSyntheticMovie(const SyntheticMovieDescription* description, Movie* movie);
// A movie of the file at a POSIX path: fnfErr when there is no such file,
// noMovieFound when libav finds no video or audio stream it can decode in
// it (unimplemented where libav is not built in: noMovieFound).
OSErr Movies_NewMovieFromPath(const char* path, Movie* movie);

// The synthetic picture: the colour of pixel (x, y) of frame k, as R, G, B.
std::array<uint8_t, 3> Movies_SyntheticColor(int64_t frame, int x, int y);
// The synthetic sound: sample n of a tone at a rate.
int16_t Movies_SyntheticSample(int32_t toneHz, uint32_t rate, int64_t n);
