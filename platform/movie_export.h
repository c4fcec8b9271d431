// Stands in for the movie export component interface: the records and
// procedures of exporting from procedures, the call wrappers of every
// movie export selector (by which hosts drive any exporter, and an
// exporter calls itself), and the system's own movie exporter ('spit'
// 'MooV' 'appl'), which validates movies and makes data and property
// procedures that deliver a movie's frames and sound.
//
// The system exporter (built where libav is):
// - Validate: a movie is valid when it has a video or a sound track (the
//   track given, when one is).
// - NewGetDataAndPropertiesProcs('vide' or 'soun', ...): procedures over the
//   first track of that kind (or the track given), for the part of the
//   movie from the start time for the duration (movie time scale; a
//   duration of 0 or less: to the end). Source times start at 0 at the
//   start time, in the track's time scale, which the call hands out. The
//   procedures' data (the description, the pixels, the samples) stays valid
//   until their next call or their disposal; procedures not disposed go
//   when the exporter closes.
// - Video get-data: the frame shown at the requested time, its actual time
//   and the time to the next frame as the duration per sample, with an
//   image description of type 'raw ' (the frame's depth and size; pixels
//   packed as platform/movie_media.h says). Once image settings with a
//   frame rate r above 0 are set, frames are sampled at r: the requested
//   time picks the nearest sample slot, the frame shown at that slot is
//   delivered with the slot's time, and the duration per sample is the
//   slot spacing (at least 1). At or past the end: eofErr (-39).
// - Sound get-data: 'sowt' sample frames (signed 16-bit, little-endian,
//   interleaved) from the requested time, the requested count of them (0:
//   4096), never across a change of the movie's sound description, with a
//   SoundDescription of the delivered rate and channels. The sound settings
//   ('ssrt' unless 'rcok' is present and false, 'sscc') set the rate and
//   the channel count, converted by libswresample; every sample size is
//   delivered as 16 bits. The actual sample count is the frames delivered.
//   When the delivered rate is not the source's time scale, a request whose
//   time falls within one sample of where the last delivery ended goes on
//   from there, so that a reader that advances by the frames it got (in
//   either unit) loses and repeats nothing.
// - A description's seed is the same for the same delivered format of the
//   same part of the movie; a new format (a change in the movie, or
//   settings that change what is delivered) gets a new seed.
// - Get-property 'dura': the duration as a TimeRecord in the track's scale.
//   Other properties: paramErr.
// - SetSettingsFromAtomContainer takes standard compression settings
//   (platform/standard_compression.h), image or sound, applying the
//   settings present; 'ssct' must be 'sowt'.
#pragma once

#include "platform/atoms.h"
#include "platform/components.h"
#include "platform/files.h"
#include "platform/movies.h"

using MovieExportComponent = ComponentInstance;
using SampleDescriptionHandle = Handle;

constexpr OSType MovieExportType = FourCharCode("spit");
constexpr OSType MovieFileType = FourCharCode("MooV");
constexpr OSType kAppleManufacturer = FourCharCode("appl");
constexpr OSType movieExportDuration = FourCharCode("dura");
constexpr OSType kSoundFormatLittleEndianPCM = FourCharCode("sowt");
constexpr OSType kRawCodecType = FourCharCode("raw ");

// Component flags of movie exporters.
enum : uint32_t {
  canMovieExportFromProcedures = 1u << 15,
  movieExportMustGetSourceMediaType = 1u << 19,
};

// The get-data parameters: recordSize must be sizeof(MovieExportGetDataParams).
struct MovieExportGetDataParams {
  int32_t recordSize;
  int32_t trackID;
  TimeScale sourceTimeScale;
  TimeValue requestedTime;
  TimeValue actualTime;
  Ptr dataPtr;
  int32_t dataSize;
  SampleDescriptionHandle desc;
  OSType descType;
  int32_t descSeed;
  int32_t requestedSampleCount;
  int32_t actualSampleCount;
  TimeValue durationPerSample;
  int32_t sampleFlags;
};

// The sound description the system exporter hands out with sound (its own
// record; the rate is a 64-bit float).
struct SoundDescription {
  int32_t descSize;
  OSType dataFormat;  // 'sowt'
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;  // 2
  int16_t revlevel;
  uint32_t vendor;
  int32_t numChannels;
  int32_t sampleSize;  // bits per sample of one channel
  double sampleRate;
  int32_t bytesPerFrame;
  int32_t framesPerPacket;  // 1
};
using SoundDescriptionHandle = SoundDescription**;

using MovieExportGetDataUPP = OSErr (*)(void* refCon, MovieExportGetDataParams* params);
using MovieExportGetPropertyUPP = OSErr (*)(void* refcon, int32_t trackID, OSType propertyType, void* propertyValue);

enum : int16_t {
  movieProgressOpen = 0,
  movieProgressUpdatePercent = 1,
  movieProgressClose = 2,
  progressOpExportMovie = 12,
};

enum : int16_t {
  kMovieExportToFileSelect = 0x81,
  kMovieExportSetProgressProcSelect = 0x84,
  kMovieExportDoUserDialogSelect = 0x86,
  kMovieExportToDataRefSelect = 0x88,
  kMovieExportFromProceduresToDataRefSelect = 0x89,
  kMovieExportAddDataSourceSelect = 0x8A,
  kMovieExportValidateSelect = 0x8B,
  kMovieExportGetSettingsAsAtomContainerSelect = 0x8C,
  kMovieExportSetSettingsFromAtomContainerSelect = 0x8D,
  kMovieExportGetFileNameExtensionSelect = 0x8E,
  kMovieExportGetShortFileTypeStringSelect = 0x8F,
  kMovieExportGetSourceMediaTypeSelect = 0x90,
  kMovieExportNewGetDataAndPropertiesProcsSelect = 0x100,
  kMovieExportDisposeGetDataAndPropertiesProcsSelect = 0x101,
};

ComponentResult MovieExportToFile(MovieExportComponent ci, const FSSpec* theFile, Movie theMovie,
                                  Track onlyThisTrack, TimeValue startTime, TimeValue duration);
ComponentResult MovieExportSetProgressProc(MovieExportComponent ci, MovieProgressUPP proc, intptr_t refcon);
ComponentResult MovieExportDoUserDialog(MovieExportComponent ci, Movie theMovie, Track onlyThisTrack,
                                        TimeValue startTime, TimeValue duration, Boolean* canceled);
ComponentResult MovieExportToDataRef(MovieExportComponent ci, Handle dataRef, OSType dataRefType, Movie theMovie,
                                     Track onlyThisTrack, TimeValue startTime, TimeValue duration);
ComponentResult MovieExportFromProceduresToDataRef(MovieExportComponent ci, Handle dataRef, OSType dataRefType);
ComponentResult MovieExportAddDataSource(MovieExportComponent ci, OSType trackType, TimeScale scale,
                                         int32_t* trackID, MovieExportGetPropertyUPP getPropertyProc,
                                         MovieExportGetDataUPP getDataProc, void* refCon);
ComponentResult MovieExportValidate(MovieExportComponent ci, Movie theMovie, Track onlyThisTrack, Boolean* valid);
ComponentResult MovieExportGetSettingsAsAtomContainer(MovieExportComponent ci, QTAtomContainer* settings);
ComponentResult MovieExportSetSettingsFromAtomContainer(MovieExportComponent ci, QTAtomContainer settings);
ComponentResult MovieExportGetFileNameExtension(MovieExportComponent ci, OSType* extension);
ComponentResult MovieExportGetShortFileTypeString(MovieExportComponent ci, StringPtr typeString);
ComponentResult MovieExportGetSourceMediaType(MovieExportComponent ci, OSType* mediaType);
ComponentResult MovieExportNewGetDataAndPropertiesProcs(MovieExportComponent ci, OSType trackType,
                                                        TimeScale* scale, Movie theMovie, Track theTrack,
                                                        TimeValue startTime, TimeValue duration,
                                                        MovieExportGetPropertyUPP* getPropertyProc,
                                                        MovieExportGetDataUPP* getDataProc, void** refCon);
ComponentResult MovieExportDisposeGetDataAndPropertiesProcs(MovieExportComponent ci,
                                                            MovieExportGetPropertyUPP getPropertyProc,
                                                            MovieExportGetDataUPP getDataProc, void* refCon);

// Converts a time value between scales (rounding down), in the record.
void ConvertTimeScale(TimeRecord* inout, TimeScale newScale);
// a / b in 16.16 fixed point; b = 0 gives the largest value of a's sign.
Fixed FixDiv(Fixed a, Fixed b);
