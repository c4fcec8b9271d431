// Stands in for the few Movie Toolbox calls that describe a movie to an
// exporter's settings window: its time scale, its box and its tracks by
// media characteristic or type.
//
// Choices of this stand-in:
// - A movie is made by the host or test (Movie_New) with its time scale and
//   box, and tracks are added to it by media type; nothing is read from a
//   file.
// - A track's media has the visual characteristic ('eyes') when its type is
//   'vide', and the audio one ('ears') when it is 'soun'.
#pragma once

#include <cstdint>

#include "platform/image_codec.h"  // Rect
#include "platform/mac_types.h"

struct MovieRecord;
using Movie = MovieRecord*;
struct TrackRecord;
using Track = TrackRecord*;
using TimeValue = int32_t;
using TimeScale = int32_t;

constexpr OSType VideoMediaType = FourCharCode("vide");
constexpr OSType SoundMediaType = FourCharCode("soun");
constexpr OSType VisualMediaCharacteristic = FourCharCode("eyes");
constexpr OSType AudioMediaCharacteristic = FourCharCode("ears");

// GetMovieIndTrackType's flags: match by media type, by characteristic,
// enabled tracks only.
enum : int32_t {
  movieTrackMediaType = 1 << 0,
  movieTrackCharacteristic = 1 << 1,
  movieTrackEnabledOnly = 1 << 2,
};

// A host's movie progress procedure.
using MovieProgressProcPtr = OSErr (*)(Movie theMovie, int16_t message, int16_t whatOperation, Fixed percentDone,
                                       intptr_t refcon);
using MovieProgressUPP = MovieProgressProcPtr;

// 0 for a null movie.
TimeScale GetMovieTimeScale(Movie theMovie);
// An empty box for a null movie.
void GetMovieBox(Movie theMovie, Rect* boxRect);
// The index-th (from 1) track that matches, or null.
Track GetMovieIndTrackType(Movie theMovie, int32_t index, OSType trackType, int32_t flags);

// ---- For hosts and tests --------------------------------------------------

Movie Movie_New(TimeScale timeScale, Rect box);
Track Movie_AddTrack(Movie theMovie, OSType mediaType, bool enabled = true);
void Movie_Dispose(Movie theMovie);
