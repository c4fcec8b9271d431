// The video step of an export: fetch, draw, compress, add.
#include <cstring>

#include "QuickTime/QuorMediaExporter/debug_log.h"
#include "QuickTime/QuorMediaExporter/source_tracks.h"
#include "platform/data_handler.h"
#include "platform/decompression.h"
#include "platform/standard_compression.h"

namespace {

constexpr OSType kCodecType = FourCharCode("QOR2");
constexpr OSType kCodecManufacturer = FourCharCode("QUOR");
constexpr int32_t kMinOutputSide = 16;
// The widest even side the codec's stream can describe (its VOL holds 13
// bits; an 8192 side would be written as 0).
constexpr int32_t kMaxOutputSide = 8190;
// A forced frame duration, in 1/120000 s, of at most 500 frames a second.
constexpr uint32_t kMinForcedFrameDuration = 240;
constexpr int16_t kDitherCopy = 64;
constexpr uint32_t kTemporaryMemoryFirst = 0x1000;
constexpr int64_t kVideoTimeScale = 120000;  // the file's units

// One hook and refcon serve the whole process, so they see the buffers of each track being
// written, not those of one export.
VideoWriterBufferHook gHook = nullptr;
void* gHookRefcon = nullptr;

struct Rectangles {
  Rect src, dst;
};

// The rectangles of the aspect rule for a source of srcW x srcH into W x H;
// type 3 may change W or H.
Rectangles AspectRectangles(const ZunikQTExportVideoOptions& v, int32_t srcW, int32_t srcH, int32_t* W, int32_t* H) {
  // Rect runs top, left, bottom, right. Without a rule the whole source is stretched over the
  // whole output.
  Rectangles r{{0, 0, int16_t(srcH), int16_t(srcW)}, {0, 0, int16_t(*H), int16_t(*W)}};
  if (!v.aspect_ratio_preserve_enabled) return r;
  const double X = double(*W) / double(*H);
  const double U = double(srcW) / double(srcH);
  switch (v.aspect_ratio_preserve_type) {
    // Crops the source to the output's shape and fills the output. 640x480 into 640x320 has X = 2
    // and U = 1.33, so cropH = 480 - 640 / 2 = 160 and src keeps rows 80 to 400.
    case 1: {
      int32_t cropW = 0, cropH = 0;
      if (X > U) cropH = srcH - int32_t(srcW / X);
      else cropW = srcW - int32_t(X * srcH);
      r.src = Rect{int16_t(cropH / 2), int16_t(cropW / 2), int16_t(srcH - cropH / 2), int16_t(srcW - cropW / 2)};
      break;
    }
    // Keeps the whole source and leaves bars in the output. 640x320 into 640x480 has U = 2, so
    // padH = 480 - 640 / 2 = 160 and dst covers rows 80 to 400. An odd pad is halved downwards, so
    // the picture gets the extra pixel.
    case 2: {
      int32_t padW = 0, padH = 0;
      if (U > X) padH = *H - int32_t(*W / U);
      else padW = *W - int32_t(U * *H);
      r.dst = Rect{int16_t(padH / 2), int16_t(padW / 2), int16_t(*H - padH / 2), int16_t(*W - padW / 2)};
      break;
    }
    // Shrinks one output side instead of cropping or padding, then evens it: a 2:1 source into
    // 642x480 gives H = 321, cut to 320. Neither side can grow here, and dst must be rebuilt
    // because the one made above holds the old size.
    case 3:
      if (U > X) *H = int32_t(*W / U) & ~1;
      else *W = int32_t(U * *H) & ~1;
      r.dst = Rect{0, 0, int16_t(*H), int16_t(*W)};
      break;
    default:  // not a type: as without preservation
      break;
  }
  return r;
}

// The rectangle of a srcW x srcH picture fitted into the fixed W x H by the
// aspect rule's letter box (a later description of another size).
Rectangles FitRectangles(int32_t srcW, int32_t srcH, int32_t W, int32_t H) {
  ZunikQTExportVideoOptions fit{};
  fit.aspect_ratio_preserve_enabled = 1;
  fit.aspect_ratio_preserve_type = 2;
  // Type 2 never writes through the size pointers, so the fixed output size stays as it was.
  return AspectRectangles(fit, srcW, srcH, &W, &H);
}

// Ends the sequence before disposing of the buffer it draws into. The pixmap belongs to that
// buffer and is only forgotten. The output size is kept, so a later set-up still fits the size
// chosen first.
void EndDecompression(OutputVideoTrack* t) {
  if (t->decompression) CDSequenceEnd(t->decompression);
  t->decompression = 0;
  if (t->offscreen) DisposeGWorld(t->offscreen);
  t->offscreen = nullptr;
  t->pixmap = nullptr;
  t->descSeed = 0;
}

// Step 4: a new description: the buffer and the decompression for it.
OSErr SetUpDecompression(OutputVideoTrack* t, const MovieExportGetDataParams& p) {
  auto desc = reinterpret_cast<ImageDescriptionHandle>(p.desc);
  // The fixed part must be readable before width, height and depth are taken from it. These checks
  // come before the old sequence is ended, so a bad description leaves it in place.
  if (!desc || !*desc || ImageDescription_ReadableBytes(desc) < kImageDescriptionFixedSize) return paramErr;
  const int32_t srcW = (*desc)->width, srcH = (*desc)->height;
  if (srcW <= 0 || srcH <= 0) return paramErr;
  EndDecompression(t);
  Rectangles r;
  // A zero width means this export has no size yet; OutputVideoTrackDispose sets it back to zero
  // for the next one.
  if (!t->outputWidth) {
    VideoRectangles first;
    if (OSErr e = VideoWriter_Rectangles(t->options->video, srcW, srcH, &first)) return e;
    r = Rectangles{first.src, first.dst};
    t->outputWidth = first.width;
    t->outputHeight = first.height;
  } else {
    // The compressor and the track were made for the first size.
    r = FitRectangles(srcW, srcH, t->outputWidth, t->outputHeight);
  }
  // The matrix does both the cropping and the padding, since no source rectangle is passed to the
  // sequence. When src is cropped, the rest of the picture maps outside the buffer's bounds.
  MatrixRecord matrix;
  RectMatrix(&matrix, &r.src, &r.dst);
  const Rect bounds{0, 0, int16_t(t->outputHeight), int16_t(t->outputWidth)};
  const int16_t depth = (*desc)->depth == 24 ? 32 : (*desc)->depth;
  if (OSErr e = QTNewGWorld(&t->offscreen, OSType(depth), &bounds, nullptr, nullptr, kTemporaryMemoryFirst)) return e;
  if (!t->offscreen) return memFullErr;
  t->pixmap = GetGWorldPixMap(t->offscreen);
  // The pixels stay locked for the buffer's life, because both the decompressor and the compressor
  // work on them.
  LockPixels(t->pixmap);
  if (OSErr e = DecompressSequenceBeginS(&t->decompression, desc, p.dataPtr, p.dataSize, t->offscreen, nullptr,
                                         nullptr, &matrix, kDitherCopy, nullptr, 0, codecMaxQuality, nullptr)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    // With no sequence recorded, the next step tries the set-up again, and EndDecompression then
    // frees the buffer made above.
    t->decompression = 0;
    return e;
  }
  t->descSeed = p.descSeed;
  return noErr;
}

// Step 6: standard compression for the export, once.
OSErr SetUpCompression(OutputVideoTrack* t) {
  const ZunikQTExportVideoOptions& v = t->options->video;
  if (OpenADefaultComponent(StandardCompressionType, StandardCompressionSubType, &t->standardCompression))
    return -2005;  // cantFindHandler
  ComponentInstance sc = t->standardCompression;
  // The defaults come first because they are drawn from the pixmap and would overwrite later
  // choices. Each group below is read, changed in a few fields and written back, which keeps the
  // other defaults. The codec is chosen before its own settings are handed over.
  if (ComponentResult e = SCDefaultPixMapSettings(sc, t->pixmap, true)) return OSErr(e);
  SCSpatialSettings spatial{};
  if (ComponentResult e = SCGetInfo(sc, scSpatialSettingsType, &spatial)) return OSErr(e);
  spatial.codecType = kCodecType;
  const ComponentDescription codec{FourCharCode("imco"), kCodecType, kCodecManufacturer, 0, 0};
  spatial.codec = FindNextComponent(nullptr, &codec);
  if (ComponentResult e = SCSetInfo(sc, scSpatialSettingsType, &spatial)) return OSErr(e);
  if (v.extra_data_size) {
    Handle settings = nullptr;
    if (OSErr e = PtrToHand(v.extra_data_buffer, &settings, Size(v.extra_data_size))) return e;
    const ComponentResult e = SCSetInfo(sc, scCodecSettingsType, &settings);
    // Freed before the result is tested, so a refused setting does not leak the handle.
    DisposeHandle(settings);
    if (e) return OSErr(e);
  }
  t->compressedDescription = nullptr;  // the component's; never disposed here
  const bool forced = v.frame_duration_change_enabled;
  SCTemporalSettings temporal{};
  if (ComponentResult e = SCGetInfo(sc, scTemporalSettingsType, &temporal)) return OSErr(e);
  temporal.temporalQuality = 0;
  // A 16.16 rate. 1966080000 is 30000 x 65536; multiplying by 4 after the division keeps the sum
  // within 32 bits, which 120000 x 65536 would exceed. A forced duration of 4000 gives 491520 x 4
  // = 1966080, or 30 frames a second. Unforced, the first frame's duration sets the rate: scale
  // 600 and duration 20 also give 30.
  temporal.frameRate = forced ? Fixed((1966080000u / v.frame_duration) * 4)
                              : Fixed(int64_t(t->sourceTimeScale) * 65536 / t->durationPerSample);
  temporal.keyFrameRate = 0;
  if (ComponentResult e = SCSetInfo(sc, scTemporalSettingsType, &temporal)) return OSErr(e);
  SCDataRateSettings rate{};
  if (ComponentResult e = SCGetInfo(sc, scDataRateSettingsType, &rate)) return OSErr(e);
  rate.dataRate = int32_t(v.data_rate);
  // In whole milliseconds, rounded down: 4000 units of 1/120000 s give 33.
  rate.frameDuration = forced ? int32_t(int64_t(v.frame_duration) * 1000 / 120000)
                              : int32_t(int64_t(t->durationPerSample) * 1000 / t->sourceTimeScale);
  if (ComponentResult e = SCSetInfo(sc, scDataRateSettingsType, &rate)) return OSErr(e);
  return OSErr(SCCompressSequenceBegin(sc, t->pixmap, nullptr, &t->compressedDescription));
}

// Steps 8 and 9: the track at the first frame, then the frame.
OSErr AddFrame(OutputVideoTrack* t, Handle data, int32_t size, int64_t time, int64_t duration) {
  // The track needs the decoder configuration in the esds extension of the compressor's
  // description, which exists only once the compression sequence has begun. Later frames, drained
  // ones included, reuse the track.
  if (!t->track) {
    Handle esds = nullptr;
    if (OSErr e = GetImageDescriptionExtension(t->compressedDescription, &esds, FourCharCode("esds"), 1)) {
      ZUNIK_QT_EXPORT_LOG_ERROR(e);
      return e;
    }
    t->track = zmux_file_create_track_from_config(t->file, kZmuxTrackMPEG4Video, *esds, int32_t(GetHandleSize(esds)));
    DisposeHandle(esds);
    if (!t->track) {
      std::fprintf(stderr, "[DEBUG] %s at %s:%d: Could not create MPEG-4 video track for file\n", __func__, __FILE__,
                   __LINE__);
      return paramErr;
    }
  }
  if (zmux_track_add_frame(t->track, *data, size, time, duration) != 0) {
    ZUNIK_QT_EXPORT_LOG_ERROR(paramErr);
    return paramErr;
  }
  return noErr;
}

// At the end of the video: every picture the compressor holds, with time -1.
OSErr Drain(OutputVideoTrack* t) {
  // No compressor means the source ended before a frame reached it, so nothing is held.
  if (!t->standardCompression) return noErr;
  for (;;) {
    Handle data = nullptr;
    int32_t size = 0;
    // A null pixmap asks for a held picture instead of offering a new one; an empty result ends
    // the loop.
    if (ComponentResult e = SCCompressSequenceFrame(t->standardCompression, nullptr, nullptr, &data, &size, nullptr)) {
      ZUNIK_QT_EXPORT_LOG_ERROR(e);
      return OSErr(e);
    }
    if (size <= 0) return noErr;
    if (OSErr e = AddFrame(t, data, size, -1, 0)) return e;
  }
}

}  // namespace

OSErr VideoWriter_Rectangles(const ZunikQTExportVideoOptions& v, int32_t srcW, int32_t srcH, VideoRectangles* out) {
  if (srcW <= 0 || srcH <= 0) return paramErr;
  // The sides stay 64 bits wide until the range check has passed, so narrowing cannot turn a huge
  // value into a valid one.
  const int64_t w = v.size_scale_enabled ? int64_t(v.width) : srcW, h = v.size_scale_enabled ? int64_t(v.height) : srcH;
  // One above the maximum is let through because evening brings 8191 down to 8190.
  if (w < kMinOutputSide || h < kMinOutputSide || w > kMaxOutputSide + 1 || h > kMaxOutputSide + 1) return paramErr;
  int32_t W = int32_t(w) & ~1, H = int32_t(h) & ~1;
  const Rectangles r = AspectRectangles(v, srcW, srcH, &W, &H);
  // Type 3 may have shrunk a side below the minimum: a 1600x100 source into 160x120 gives H = 10.
  // The upper limit needs no second check, and the result is written only on success.
  if (W < kMinOutputSide || H < kMinOutputSide) return paramErr;
  *out = VideoRectangles{W, H, r.src, r.dst};
  return noErr;
}

void VideoWriter_SetBufferHook(VideoWriterBufferHook hook, void* refcon) {
  gHook = hook;
  gHookRefcon = refcon;
}

OSErr WriteVideoFrame(OutputVideoTrack* t) {
  if (!t || !t->options || !t->getDataProc) return paramErr;
  // The scale divides the times below, so zero must be turned away here.
  if (t->sourceTimeScale <= 0) return paramErr;
  const ZunikQTExportVideoOptions& v = t->options->video;
  const bool forced = v.frame_duration_change_enabled;
  if (forced && v.frame_duration < kMinForcedFrameDuration) return paramErr;

  MovieExportGetDataParams p{};
  p.recordSize = sizeof p;
  p.trackID = t->trackID;
  p.sourceTimeScale = t->sourceTimeScale;
  p.requestedTime = TimeValue(t->runningTime);
  p.requestedSampleCount = 1;
  p.durationPerSample = 1;
  if (OSErr e = t->getDataProc(t->refCon, &p)) {
    if (e == eofErr) {
      // The end of the source is not logged as an error. A failure while draining replaces eofErr,
      // so the caller does not take the export for complete.
      if (OSErr d = Drain(t)) return d;
      return eofErr;
    }
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  // The source replaces the 1 set above with the frame's real duration, which SetUpCompression
  // divides by when no duration is forced.
  if (p.durationPerSample <= 0) return paramErr;
  t->durationPerSample = p.durationPerSample;
  if (p.descType != VideoMediaType) return paramErr;
  if (!p.dataPtr || p.dataSize <= 0) return paramErr;
  // A live sequence is required as well as a matching seed, because zero, the cleared seed, could
  // also come from the source.
  if (p.descSeed != t->descSeed || !t->decompression) {
    if (OSErr e = SetUpDecompression(t, p)) return e;
  }
  if (OSErr e = DecompressSequenceFrameS(t->decompression, p.dataPtr, p.dataSize, 0, nullptr, nullptr)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  // Done after the first frame is drawn, since the compressor's defaults are taken from the buffer
  // and the frame's duration must be known.
  if (!t->standardCompression) {
    if (OSErr e = SetUpCompression(t)) {
      ZUNIK_QT_EXPORT_LOG_ERROR(e);
      return e;
    }
  }
  if (gHook) gHook(*t->pixmap, gHookRefcon);
  Handle data = nullptr;
  int32_t size = 0;
  int16_t notSync = 0;
  if (ComponentResult e = SCCompressSequenceFrame(t->standardCompression, t->pixmap, nullptr, &data, &size, &notSync)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return OSErr(e);
  }
  // Worked out from the total running time, so rounding does not build up from frame to frame.
  // Time 20 at scale 600 becomes 120000 x 20 / 600 = 4000.
  const int64_t time = int64_t(kVideoTimeScale) * t->runningTime / t->sourceTimeScale;
  const int64_t duration = int64_t(kVideoTimeScale) * t->durationPerSample / t->sourceTimeScale;
  if (OSErr e = AddFrame(t, data, size, time, duration)) return e;
  // A forced duration of 4000 at scale 600 moves on by 20. At scale 100, a duration of 240 rounds
  // down to 0, so at least 1 is added; otherwise the same time would be requested forever.
  const int64_t advance =
      forced ? int64_t(t->sourceTimeScale) * v.frame_duration / kVideoTimeScale : int64_t(t->durationPerSample);
  t->runningTime += advance > 0 ? advance : 1;
  return noErr;
}

void OutputVideoTrackDispose(OutputVideoTrack* t) {
  if (!t) return;
  // The compression sequence was begun on the offscreen pixmap, so it is ended and closed before
  // EndDecompression disposes of the buffer.
  if (t->standardCompression) {
    SCCompressSequenceEnd(t->standardCompression);
    CloseComponent(t->standardCompression);
  }
  t->standardCompression = nullptr;
  t->compressedDescription = nullptr;
  EndDecompression(t);
  // Clearing size and time lets the record serve another export from the start. The procedures,
  // refcon, track id and time scale stay; the muxer's track and file are forgotten here, not
  // closed.
  t->outputWidth = t->outputHeight = 0;
  t->runningTime = 0;
  t->durationPerSample = 0;
  t->track = nullptr;
  t->file = nullptr;
  t->options = nullptr;
}
