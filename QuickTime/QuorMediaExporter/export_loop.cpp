// The export selectors: a movie made into sources, and the sources written
// to a file through a data handler and the multiplexing library.
#include "QuickTime/QuorMediaExporter/export_loop.h"

#include <algorithm>

#include "QuickTime/QuorMediaExporter/data_handler_io.h"
#include "QuickTime/QuorMediaExporter/debug_log.h"
#include "QuickTime/QuorMediaExporter/exporter_component.h"
#include "QuickTime/QuorMediaExporter/source_tracks.h"
#include "platform/standard_compression.h"

namespace {

// The result when neither a video nor a sound source has been added.
constexpr OSErr kNoSource = -2008;
constexpr OSErr kFileNotOpened = -36;  // ioErr
// 1.0 in 16.16 fixed point, the value that stands for a finished export on the progress scale.
constexpr Fixed kWhole = 0x10000;

// What the system exporter hands out for one media type. Both procedure pointers stay null when it
// gives nothing for that type, and the disposal at the end of ZunikQTExportToDataRef goes by that.
struct SourceProcs {
  TimeScale scale = 0;
  MovieExportGetPropertyUPP getProperty = nullptr;
  MovieExportGetDataUPP getData = nullptr;
  void* refCon = nullptr;
};

// The sound rates the system exporter's 16.16 rate setting can hold.
constexpr uint32_t kLargestFixedRate = 0xFFFF;

int64_t SoundRunningTime(const OutputSoundTrack* s) { return s->runningTime; }

// Passes the frame rate and sound settings to the system exporter in two rounds: each opens a
// standard compression component, changes its settings and hands them on as an atom container. The
// do-while block runs once. Every failure breaks out of it, so that the container and both
// components are released in one place.
ComponentResult ConfigureQuickTimeMovieExporter(ZunikQTExportGlobals* g) {
  const ZunikQTExportOptions& o = *g->options;
  ComponentInstance image = nullptr, sound = nullptr;
  QTAtomContainer settings = nullptr;
  ComponentResult result = noErr;
  auto fail = [&](ComponentResult e) {
    result = e;
    ZUNIK_QT_EXPORT_LOG_ERROR(result);
  };
  do {
    if (OSErr e = OpenADefaultComponent(StandardCompressionType, StandardCompressionSubType, &image)) {
      fail(e);
      break;
    }
    // A rate of 0 leaves the source's own frames as they are.
    Fixed rate = 0;
    if (o.video.frame_duration_change_enabled) {
      // Keeps out a division by zero and rates above 500 frames per second (120000 / 240).
      if (o.video.frame_duration < 240) {
        fail(paramErr);
        break;
      }
      // 16.16 frames per second, computed in 64 bits because the product does not fit in 32. With
      // 120000 units per second, 4800 gives 1638400, which is 25.0. 4004 gives 1964115, and
      // clearing the two lowest bits makes it 1964112, about 29.97.
      rate = Fixed((uint64_t(kExportTimeScale) * 65536 / o.video.frame_duration) & ~uint64_t(3));
    } else if (!g->videoSource) {
      rate = 25 << 16;
    }
    SCTemporalSettings temporal{};
    // Read first, so that the other temporal settings keep the component's values and only the
    // frame rate changes.
    SCGetInfo(image, scTemporalSettingsType, &temporal);
    temporal.frameRate = rate;
    if (ComponentResult e = SCSetInfo(image, scTemporalSettingsType, &temporal)) {
      fail(e);
      break;
    }
    if (ComponentResult e = SCGetSettingsAsAtomContainer(image, &settings)) {
      fail(e);
      break;
    }
    if (ComponentResult e = MovieExportSetSettingsFromAtomContainer(g->systemExporter, settings)) {
      fail(e);
      break;
    }
    // The variable is used again for the sound round. Without the null, a failure before the next
    // container is made would dispose of this one twice.
    QTDisposeAtomContainer(settings);
    settings = nullptr;
    if (OSErr e = OpenADefaultComponent(StandardCompressionType, StandardCompressionSubTypeSound, &sound)) {
      fail(e);
      break;
    }
    if (o.audio.sample_rate_enabled) {
      Boolean ok = true;
      // Whole samples per second go in the upper 16 bits: 44100 becomes 0xAC440000. 96000 is
      // 0x17700, so the mask would leave 0x7700, or 30464; the test below keeps that value from
      // being set.
      UnsignedFixed sampleRate = (o.audio.sample_rate & 0xFFFF) << 16;
      if (ComponentResult e = SCSetInfo(sound, scSoundSampleRateChangeOKType, &ok)) {
        fail(e);
        break;
      }
      // A rate the 16.16 field cannot hold is left to the converter, which
      // resamples to the full rate; its low 16 bits would be another rate.
      if (o.audio.sample_rate <= kLargestFixedRate) {
        if (ComponentResult e = SCSetInfo(sound, scSoundSampleRateType, &sampleRate)) {
          fail(e);
          break;
        }
      }
    }
    if (o.audio.channel_count_enabled) {
      // The component reads the value through a pointer, so the variable has to have the setting's
      // 16-bit width.
      int16_t channels = int16_t(o.audio.channel_count);
      if (ComponentResult e = SCSetInfo(sound, scSoundChannelCountType, &channels)) {
        fail(e);
        break;
      }
    }
    if (o.audio.sample_size_enabled) {
      int16_t size = int16_t(o.audio.sample_size);
      if (ComponentResult e = SCSetInfo(sound, scSoundSampleSizeType, &size)) {
        fail(e);
        break;
      }
    }
    // The system exporter is asked for little-endian PCM whatever audio format the options name.
    OSType pcm = kSoundFormatLittleEndianPCM;
    if (ComponentResult e = SCSetInfo(sound, scSoundCompressionType, &pcm)) {
      fail(e);
      break;
    }
    if (ComponentResult e = SCGetSettingsAsAtomContainer(sound, &settings)) {
      fail(e);
      break;
    }
    // No break is needed here: success and failure both run into the releases below.
    result = MovieExportSetSettingsFromAtomContainer(g->systemExporter, settings);
  } while (false);
  if (settings) QTDisposeAtomContainer(settings);
  if (image) CloseComponent(image);
  if (sound) CloseComponent(sound);
  return result;
}

// The system exporter keeps its settings from one export to the next, and
// an export fetches its first sound before it configures it: at the end of
// every export that configured it, it is set back to deliver the source's
// frames, rate and channels (0), so that the next export starts from the
// source as the first one did.
void RestoreQuickTimeMovieExporter(ZunikQTExportGlobals* g) {
  // Each step runs only while the ones before it succeeded. An error is logged but not returned,
  // so a failed restore changes neither the export's result nor the other round.
  const auto apply = [g](OSType subType, auto set) {
    ComponentInstance sc = nullptr;
    QTAtomContainer settings = nullptr;
    ComponentResult e = OpenADefaultComponent(StandardCompressionType, subType, &sc);
    if (!e) e = set(sc);
    if (!e) e = SCGetSettingsAsAtomContainer(sc, &settings);
    if (!e) e = MovieExportSetSettingsFromAtomContainer(g->systemExporter, settings);
    if (e) ZUNIK_QT_EXPORT_LOG_ERROR(e);
    if (settings) QTDisposeAtomContainer(settings);
    if (sc) CloseComponent(sc);
  };
  apply(StandardCompressionSubType, [](ComponentInstance sc) {
    SCTemporalSettings temporal{};
    SCGetInfo(sc, scTemporalSettingsType, &temporal);
    temporal.frameRate = 0;
    return SCSetInfo(sc, scTemporalSettingsType, &temporal);
  });
  apply(StandardCompressionSubTypeSound, [](ComponentInstance sc) {
    Boolean ok = true;
    UnsignedFixed rate = 0;
    int16_t channels = 0;
    OSType pcm = kSoundFormatLittleEndianPCM;
    ComponentResult e = SCSetInfo(sc, scSoundSampleRateChangeOKType, &ok);
    if (!e) e = SCSetInfo(sc, scSoundSampleRateType, &rate);
    if (!e) e = SCSetInfo(sc, scSoundChannelCountType, &channels);
    if (!e) e = SCSetInfo(sc, scSoundCompressionType, &pcm);
    return e;
  });
}

// The position in units of the video source's own time scale, as SoundRunningTime is in the
// sound's; the two compare only after each is divided by its scale.
int64_t VideoRunningTime(const OutputVideoTrack* v) { return v->runningTime; }

// The interleave loop, by whole seconds of the sources.
// Step results are 32-bit: the sound converter's statuses are four-character
// codes.
ComponentResult Interleave(ZunikQTExportGlobals* g, const DataHandlerIO& io, bool progressOpen, int64_t total) {
  OutputVideoTrack* video = g->videoSource;
  OutputSoundTrack* sound = g->soundSource;
  bool videoActive = video != nullptr, soundActive = sound != nullptr;
  Fixed last = 0;
  for (;;) {
    ComponentResult step = noErr;
    if (video && sound) {
      // Whole seconds, rounded down. With video at 1199 of scale 600 and sound at 44100 of scale
      // 44100, both are at 1 and video goes on. At 1200 video is at 2, and sound is added until it
      // reaches 88200. On a tie video goes first.
      const int64_t vs = VideoRunningTime(video) / video->sourceTimeScale;
      const int64_t ss = SoundRunningTime(sound) / sound->sourceTimeScale;
      if (soundActive && (vs > ss || !videoActive)) {
        step = OutputSoundTrackAddFrames(sound);
        // The end of one source is not the end of the export: the other goes on alone, and the
        // loop returns once both are inactive.
        if (step == eofErr) soundActive = false, step = noErr;
      } else if (videoActive) {
        step = WriteVideoFrame(video);
        if (step == eofErr) videoActive = false, step = noErr;
      } else {
        return noErr;
      }
    } else {
      // With a single source there is nothing to interleave, and its end is the end of the export.
      step = video ? WriteVideoFrame(video) : OutputSoundTrackAddFrames(sound);
      if (step == eofErr) return noErr;
    }
    // A failed write through the data handler is the export's failure, also
    // when the library only saw its frame refused.
    if (io.firstError) step = io.firstError;
    if (step) {
      ZUNIK_QT_EXPORT_LOG_ERROR(step);
      return step;
    }
    if (progressOpen) {
      // Has to be the same source that Export took the total from, since both numbers are in that
      // source's time scale.
      const int64_t done = video ? VideoRunningTime(video) : SoundRunningTime(sound);
      // 1500 of 6000 gives 16384, a quarter of the whole. A total of 0 counts as finished, and the
      // clamp below holds a source that runs past its stated duration at the whole.
      int64_t percent = total > 0 ? done * kWhole / total : kWhole;
      percent = std::clamp<int64_t>(percent, 0, kWhole);
      last = std::max(last, Fixed(percent));  // never falls
      // Any answer but 0 stops the export and becomes its result.
      if (OSErr answer = g->progressProc(nullptr, movieProgressUpdatePercent, progressOpExportMovie, last,
                                         g->progressRefcon)) {
        ZUNIK_QT_EXPORT_LOG_ERROR(answer);
        return answer;
      }
    }
  }
}

// Frees a source record and what it holds, so that a later export adds
// fresh sources and no disposed procedure is called again.
void DropSources(ZunikQTExportGlobals* g) {
  // The record's contents go before its memory. The null pointer makes a second call do nothing,
  // so this can run at the end of both export functions.
  if (g->videoSource) {
    OutputVideoTrackDispose(g->videoSource);
    DisposePtr(reinterpret_cast<Ptr>(g->videoSource));
    g->videoSource = nullptr;
  }
  if (g->soundSource) {
    OutputSoundTrackDispose(g->soundSource);
    DisposePtr(reinterpret_cast<Ptr>(g->soundSource));
    g->soundSource = nullptr;
  }
}

// Opens the data handler and the output file, ties the sources to that file, configures the system
// exporter and runs the interleave loop. It returns at the first failure and releases nothing:
// whatever has been opened is already in the caller's variables, and
// ZunikQTExportFromProceduresToDataRef releases it on every path.
ComponentResult Export(ZunikQTExportGlobals* g, Handle dataRef, OSType dataRefType, DataHandler* handler, zmux_file** file,
             DataHandlerIO* io, bool* progressOpen, bool* configured) {
  Component dhc = GetDataHandler(dataRef, dataRefType, kDataHCanWrite);
  ComponentResult e = dhc ? OpenAComponent(dhc, handler) : OSErr(-2005);
  if (e) {
    *handler = nullptr;
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  if ((e = OSErr(DataHSetDataRef(*handler, dataRef)))) return e;
  if ((e = OSErr(DataHCreateFile(*handler, kExportFileCreator, false)))) return e;
  const ExportFileType type = ExportFileTypeForFormat(g->options->file.format);
  // An unknown format is not an error: a message is written and the export goes on with the values
  // the lookup returned.
  if (!type.known)
    std::fprintf(stderr, "[DEBUG] %s at %s:%d: Unknown file types specified: %d, defaulting to MP4\n", __func__,
                 __FILE__, __LINE__, int(g->options->file.format));
  if ((e = OSErr(DataHSetMacOSFileType(*handler, type.macOSFileType)))) return e;
  if ((e = OSErr(DataHOpenForWrite(*handler)))) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  // An existing file is kept by DataHCreateFile: empty it, so that a shorter
  // export leaves no old tail behind.
  const wide zero = Int64ToWide(0);
  if ((e = OSErr(DataHSetFileSize64(*handler, &zero)))) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  *io = DataHandlerIO_Make(*handler);
  // The callbacks work on the caller's io record, which therefore has to stay in place until the
  // multiplexer's file is closed.
  const zmux_io callbacks = DataHandlerIO_Callbacks(io);
  const zmux_file_config config = ExportFileConfiguration(type.container);
  *file = zmux_file_open(&callbacks, &config);
  if (!*file) return kFileNotOpened;
  // The sources were added before there was a file, so they get it here, together with the
  // options.
  if (g->videoSource) {
    g->videoSource->file = *file;
    g->videoSource->options = g->options;
  }
  if (g->soundSource) {
    g->soundSource->file = *file;
    g->soundSource->options = g->options;
    // The first sound is fetched, and the conversion set up, before the
    // system exporter is configured.
    g->soundSource->primed = false;
    if ((e = OutputSoundTrackInitializeConversion(g->soundSource))) {
      ZUNIK_QT_EXPORT_LOG_ERROR(e);
      return e;
    }
  }
  *configured = true;
  // The flag is set before the call, so that a configuration that fails halfway is undone as well.
  if ((e = ConfigureQuickTimeMovieExporter(g))) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  int64_t total = 0;
  if (g->progressProc) {
    const bool byVideo = g->videoSource != nullptr;
    // Without a video source there is a sound source, because the caller has turned away an export
    // with neither.
    const TimeScale scale = byVideo ? g->videoSource->sourceTimeScale : g->soundSource->sourceTimeScale;
    MovieExportGetPropertyUPP property = byVideo ? g->videoSource->getPropertyProc : g->soundSource->getPropertyProc;
    void* refCon = byVideo ? g->videoSource->refCon : g->soundSource->refCon;
    const int32_t id = byVideo ? g->videoSource->trackID : g->soundSource->trackID;
    TimeRecord duration{};
    // When the source cannot tell its duration, progress is never opened and the loop makes no
    // progress calls.
    if (property && property(refCon, id, movieExportDuration, &duration) == noErr) {
      // Brings the duration into the units the loop counts in: 6000 at scale 600 becomes 300000 at
      // scale 30000.
      ConvertTimeScale(&duration, scale);
      total = WideToInt64(duration.value);
      g->progressProc(nullptr, movieProgressOpen, progressOpExportMovie, 0, g->progressRefcon);
      *progressOpen = true;
    }
  }
  e = Interleave(g, *io, *progressOpen, total);
  // The loop returns at the end of the sources before it looks at firstError, so a write that
  // failed in that last step is picked up here.
  if (!e && io->firstError) e = io->firstError;
  return e;
}

}  // namespace

// Turns the file specification into an alias, which serves as the data reference and is disposed
// of whatever the export returns.
ComponentResult ZunikQTExportToFile(ZunikQTExportGlobals* storage, const FSSpec* theFile, Movie theMovie,
                                    Track onlyThisTrack, TimeValue startTime, TimeValue duration) {
  AliasHandle alias = nullptr;
  if (OSErr e = QTNewAlias(theFile, &alias, true)) return e;
  const ComponentResult result =
      MovieExportToDataRef(storage->self, alias, rAliasType, theMovie, onlyThisTrack, startTime, duration);
  DisposeHandle(alias);
  return result;
}

// Gets the movie's data procedures from the system exporter, adds them to this component as
// sources and exports those. The procedures belong to this function, so they are disposed of here,
// after the export.
ComponentResult ZunikQTExportToDataRef(ZunikQTExportGlobals* storage, Handle dataRef, OSType dataRefType,
                                       Movie theMovie, Track onlyThisTrack, TimeValue startTime,
                                       TimeValue duration) {
  Boolean valid = false;
  MovieExportValidate(storage->self, theMovie, onlyThisTrack, &valid);
  // When validation fails, both kinds are switched on in the stored options, and they stay on
  // after this export.
  if (!valid) {
    storage->options->video.enabled = 1;
    storage->options->audio.enabled = 1;
  }
  SourceProcs video, sound;
  ComponentResult result = noErr;
  auto add = [&](OSType type, SourceProcs& procs) {
    // A kind the exporter gives no procedures for is left out without an error, so a movie with
    // only sound can still be exported. A failure to add a source, however, ends the export.
    if (MovieExportNewGetDataAndPropertiesProcs(storage->systemExporter, type, &procs.scale, theMovie,
                                                onlyThisTrack, startTime, duration, &procs.getProperty,
                                                &procs.getData, &procs.refCon) != noErr)
      return;
    int32_t id = 0;
    result = MovieExportAddDataSource(storage->self, type, procs.scale, &id, procs.getProperty, procs.getData,
                                      procs.refCon);
    if (result) ZUNIK_QT_EXPORT_LOG_ERROR(result);
  };
  if (storage->options->video.enabled) add(VideoMediaType, video);
  if (!result && storage->options->audio.enabled) add(SoundMediaType, sound);
  if (!result) result = MovieExportFromProceduresToDataRef(storage->self, dataRef, dataRefType);
  // Sources that were added but not exported go too: their procedures are
  // disposed below.
  DropSources(storage);
  // The source records hold these procedures and are gone by now. A kind that was never fetched
  // has two null pointers and is skipped.
  for (SourceProcs* procs : {&video, &sound})
    if (procs->getProperty || procs->getData)
      MovieExportDisposeGetDataAndPropertiesProcs(storage->systemExporter, procs->getProperty, procs->getData,
                                                  procs->refCon);
  return result;
}

// Runs Export and then releases everything it opened, on success and failure alike.
ComponentResult ZunikQTExportFromProceduresToDataRef(ZunikQTExportGlobals* storage, Handle dataRef,
                                                     OSType dataRefType) {
  // These two checks return before anything is opened; a missing data reference leaves the added
  // sources in place.
  if (!dataRef || !dataRefType) return paramErr;
  if (!storage->videoSource && !storage->soundSource) return kNoSource;
  DataHandler handler = nullptr;
  zmux_file* file = nullptr;
  DataHandlerIO io{};
  bool progressOpen = false, configured = false;
  ComponentResult result = Export(storage, dataRef, dataRefType, &handler, &file, &io, &progressOpen, &configured);
  if (file) {
    // Closed while the data handler is still open, because the callbacks go through it. An error
    // from Export comes first, then the first failed write, including one made during the close,
    // and last the close's own failure.
    const int32_t closed = zmux_file_close(file);
    if (!result && io.firstError) result = io.firstError;
    if (!result && closed) result = kFileNotOpened;
  }
  DropSources(storage);
  if (configured) RestoreQuickTimeMovieExporter(storage);
  if (handler) CloseComponent(handler);
  if (progressOpen)
    storage->progressProc(nullptr, movieProgressClose, progressOpExportMovie, 0, storage->progressRefcon);
  return result;
}
