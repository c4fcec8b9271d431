// The two kinds of source an export reads, as AddDataSource makes them: the
// procedures (and their refcon) that deliver one track's frames or sound,
// the track id the exporter gave it and the source's time scale. The
// options are not kept here: an export reads the instance's record when it
// runs, as the settings may have been replaced since.
#pragma once

#include <cstdint>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "platform/audio_converter.h"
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
// falls outside 16 to 8192.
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

// The sound source: the procedures that deliver a track's linear PCM, the
// converter that turns it into the output format, and the audio track.
struct OutputSoundTrack {
  int32_t trackID;  // 2
  MovieExportGetPropertyUPP getPropertyProc;
  MovieExportGetDataUPP getDataProc;
  void* refCon;
  TimeScale sourceTimeScale;
  // The source time asked for next; advances by the packets fetched, in the
  // source's scale (count x scale / the description's rate, the remainder
  // kept in units of 1 / remainderRate).
  int64_t runningTime;
  int64_t runningRemainder;
  int64_t remainderRate;
  const ZunikQTExportOptions* options;  // the instance's, for the export that runs
  zmux_file* file;
  zmux_track* track;  // made at the export's first conversion set-up
  ComponentInstance converter;
  int32_t descSeed;  // of the description the converter is set up for
  // The last fetch; its data pointer, data size and actual sample count are
  // the packets fetched and not yet handed to the converter.
  MovieExportGetDataParams params;
  bool primed;   // a fetch was made in this export
  bool ended;    // the source has ended or delivered something other than sound
  bool drained;  // the converter has given its last packet after the end
  int32_t emptyFillsAfterEnd;  // fills in a row that gave nothing since the end
  uint32_t bufferSize;           // bytes: maximum output packet size x packets per buffer
  uint32_t maximumPacketSize;    // bytes, from the converter
  uint8_t* outputBuffer;
  AudioStreamPacketDescription* packetDescriptions;  // one per packet of a buffer; null when not framed
  AudioStreamBasicDescription outputFormat;
  AudioStreamBasicDescription inputFormat;
  uint32_t packetsPerBuffer;
};

// A fetch of packetCount packets (0: the source's choice) at the running
// time into the record's parameter block; the get-data procedure's result.
OSErr OutputSoundTrackGetData(OutputSoundTrack* track, int32_t packetCount);
// Makes the converter and the audio track at the first description of an
// export; at a later description hands the converter the new input. 0, or
// an error (eofErr when the first fetch finds no sound); the converter's
// statuses are 32-bit and come back whole.
ComponentResult OutputSoundTrackInitializeConversion(OutputSoundTrack* track);
// The converter's input procedure (refcon: the record).
OSStatus OutputSoundTrackSCAudioInputDataProc(ComponentInstance converter, uint32_t* ioNumberDataPackets,
                                              AudioBufferList* ioData,
                                              AudioStreamPacketDescription** outDataPacketDescription,
                                              void* inRefCon);
// One sound step: one converter buffer added to the track. 0, eofErr (-39)
// once the sound has ended and the converter's last packets are written, or
// an error.
ComponentResult OutputSoundTrackAddFrames(OutputSoundTrack* track);

// The status the input procedure answers when the packets fetched carry a
// new description: the converter stops with what it made and keeps its
// state, and the next step hands it the new input description.
constexpr OSStatus kOutputSoundTrackDescriptionChanged = FourCharCode("nsdc");

// Releases what an export made in the record (not the record itself nor its
// procedures); null is ignored.
void OutputVideoTrackDispose(OutputVideoTrack* track);
void OutputSoundTrackDispose(OutputSoundTrack* track);
