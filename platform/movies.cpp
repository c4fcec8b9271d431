#include "platform/movies.h"

#include <memory>
#include <vector>

struct TrackRecord {
  OSType mediaType;
  bool enabled;
};

struct MovieRecord {
  TimeScale timeScale;
  Rect box;
  std::vector<std::unique_ptr<TrackRecord>> tracks;
};

namespace {

bool HasCharacteristic(const TrackRecord& track, OSType characteristic) {
  return (characteristic == VisualMediaCharacteristic && track.mediaType == VideoMediaType) ||
         (characteristic == AudioMediaCharacteristic && track.mediaType == SoundMediaType);
}

}  // namespace

TimeScale GetMovieTimeScale(Movie theMovie) { return theMovie ? theMovie->timeScale : 0; }

void GetMovieBox(Movie theMovie, Rect* boxRect) {
  if (!boxRect) return;
  *boxRect = theMovie ? theMovie->box : Rect{0, 0, 0, 0};
}

Track GetMovieIndTrackType(Movie theMovie, int32_t index, OSType trackType, int32_t flags) {
  if (!theMovie || index < 1) return nullptr;
  int32_t found = 0;
  for (const auto& track : theMovie->tracks) {
    if ((flags & movieTrackEnabledOnly) && !track->enabled) continue;
    const bool match = (flags & movieTrackCharacteristic) ? HasCharacteristic(*track, trackType)
                                                          : track->mediaType == trackType;
    if (match && ++found == index) return track.get();
  }
  return nullptr;
}

Movie Movie_New(TimeScale timeScale, Rect box) { return new MovieRecord{timeScale, box, {}}; }

Track Movie_AddTrack(Movie theMovie, OSType mediaType, bool enabled) {
  if (!theMovie) return nullptr;
  theMovie->tracks.push_back(std::make_unique<TrackRecord>(TrackRecord{mediaType, enabled}));
  return theMovie->tracks.back().get();
}

void Movie_Dispose(Movie theMovie) { delete theMovie; }
