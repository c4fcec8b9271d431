// The two kinds of source an export reads, as AddDataSource makes them: the
// procedures (and their refcon) that deliver one track's frames or sound,
// the track id the exporter gave it and the source's time scale. The
// options are not kept here: an export reads the instance's record when it
// runs, as the settings may have been replaced since.
#pragma once

#include <cstdint>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "platform/gworld.h"
#include "platform/movie_export.h"
#include "platform/zmux.h"

struct OutputVideoTrack {
  int32_t trackID;  // 1
  MovieExportGetPropertyUPP getPropertyProc;
  MovieExportGetDataUPP getDataProc;
  void* refCon;
  TimeScale sourceTimeScale;
  // The output size, even; fixed by the first image description of an
  // export.
  int32_t outputWidth, outputHeight;
  TimeValue durationPerSample;  // of the last frame, in the source's scale
  int64_t runningTime;          // the source time of the next frame to ask for
  int32_t descSeed;             // the description the decompression is set up for; 0 none
  ImageSequence decompression;
  GWorldPtr offscreen;
  PixMapHandle pixmap;
  ImageDescriptionHandle compressedDescription;  // the standard compression component's
  ComponentInstance standardCompression;
  const ZunikQTExportOptions* options;  // the instance's, for the export that runs
  zmux_file* file;
  zmux_track* track;
};

// One video step: the next frame fetched, drawn into the offscreen buffer,
// compressed and added to the track. 0, eofErr (-39) at the end of the
// source (after the compressor's held pictures were added), or an error.
OSErr WriteVideoFrame(OutputVideoTrack* track);

// The output size of a first description of srcW x srcH (the options'
// scaled size or the source's, evened, and the aspect rule's adjustment) and
// the rectangles the picture is drawn from and into. paramErr when a side
// falls outside 16 to 8190 (after evening: a scaled or source side of 8191
// gives 8190).
struct VideoRectangles {
  int32_t width, height;
  Rect src, dst;
};
OSErr VideoWriter_Rectangles(const ZunikQTExportVideoOptions& video, int32_t srcW, int32_t srcH,
                             VideoRectangles* out);

// For tests: called with the buffer each time the writer hands it to the
// compressor (null: none).
using VideoWriterBufferHook = void (*)(const PixMap* buffer, void* refcon);
void VideoWriter_SetBufferHook(VideoWriterBufferHook hook, void* refcon);

struct OutputSoundTrack {
  int32_t trackID;  // 2
  MovieExportGetPropertyUPP getPropertyProc;
  MovieExportGetDataUPP getDataProc;
  void* refCon;
  TimeScale sourceTimeScale;
};

// Releases what an export made in the record (not the record itself nor its
// procedures); null is ignored.
void OutputVideoTrackDispose(OutputVideoTrack* track);
void OutputSoundTrackDispose(OutputSoundTrack* track);
