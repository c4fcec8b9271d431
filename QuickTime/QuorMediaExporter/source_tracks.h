// The two kinds of source an export reads, as AddDataSource makes them: the
// procedures (and their refcon) that deliver one track's frames or sound,
// the track id the exporter gave it and the source's time scale. The
// options are not kept here: an export reads the instance's record when it
// runs, as the settings may have been replaced since.
#pragma once

#include <cstdint>

#include "platform/movie_export.h"

struct OutputVideoTrack {
  int32_t trackID;  // 1
  MovieExportGetPropertyUPP getPropertyProc;
  MovieExportGetDataUPP getDataProc;
  void* refCon;
  TimeScale sourceTimeScale;
};

struct OutputSoundTrack {
  int32_t trackID;  // 2
  MovieExportGetPropertyUPP getPropertyProc;
  MovieExportGetDataUPP getDataProc;
  void* refCon;
  TimeScale sourceTimeScale;
};

// Releases what the record holds (not the record itself); null is ignored.
void OutputVideoTrackDispose(OutputVideoTrack* track);
void OutputSoundTrackDispose(OutputSoundTrack* track);
