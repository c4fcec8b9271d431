// What the compression tests share as the component's host: source frames
// made by ffmpeg and put into each source layout the compressor takes, the
// compression sequence run over them, the component's settings, and the
// stream a run makes as ffmpeg reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/compression.h"
#include "quor.h"

namespace quortest {

using Bytes = std::vector<uint8_t>;

// A source layout: the pixel map's format (32 for classic 32-bit ARGB, with
// pixelFormat 0) and what the test builds its frames from.
struct SourceLayout {
  const char* name;
  OSType format;        // 32, or a FourCC
  int16_t pixelSize;
  const char* ffmpegFormat;  // the raw frames' layout before the test arranges them
  bool rgb;
};
extern const SourceLayout kSourceLayouts[11];
const SourceLayout& LayoutOf(OSType format);

// Frames of testsrc2 at a size, in display order: the layout's raw frames and
// the reference pictures (yuv420p; for RGB sources ffmpeg's BT.601
// conversion of the same RGB frames). Cached; empty when ffmpeg failed.
struct SourceClip {
  int width = 0, height = 0, frames = 0;
  std::vector<Bytes> raw;        // one per frame, in ffmpegFormat
  std::vector<Bytes> reference;  // one per frame, yuv420p
};
const SourceClip& Clip(const SourceLayout& layout, int width, int height, int frames);

// One frame of a clip in a guarded offscreen buffer, laid out for the
// compressor (planar headers and plane tables included).
OffscreenBuffer* NewSourceFrame(const SourceLayout& layout, const SourceClip& clip, int n);

// The component's settings: the current record, and a record set.
Prefs GetPrefs(ComponentInstance ci);
void SetPrefs(ComponentInstance ci, const Prefs& prefs);
// The library's defaults with fixed quantiser q.
Prefs FixedQuantiser(ComponentInstance ci, int32_t q);

// A run of the compression sequence: every sample in order, the drained ones
// after the pictures' own.
struct Compressed {
  OSErr begin = 0;
  OSErr frameError = 0;  // the first frame's error
  std::vector<Bytes> samples;
  std::vector<Fixed> similarity;
  size_t pictureSamples = 0;  // the samples of the frames given; the rest are drained
  Bytes esds;                 // the description's 'esds' payload
  int32_t esdsCount = 0;
  OSType cType = 0;
  CodecCapabilities caps{};
  bool guardsIntact = true;
};
Compressed CompressClip(ComponentInstance ci, const SourceLayout& layout, const SourceClip& clip,
                        const DataRateParams* rate = nullptr);

// The stream header inside an 'esds' payload of the compressor's form.
Bytes EsdsHeader(const Bytes& esds);
// The elementary stream of a run: the header, then every sample longer than
// one byte.
Bytes ElementaryStream(const Compressed& c);

// ffmpeg's strict decode of an elementary stream (yuv420p frames, display
// order) and what it printed; ffprobe's key flags of its packets (decode
// order, 'K' or '_').
struct PeerDecode {
  int status = -1;
  std::string messages;
  Bytes yuv;
  std::string keys;
};
PeerDecode DecodeWithFfmpeg(const Bytes& es, const std::string& name, int width, int height);

double PsnrY(const uint8_t* a, const uint8_t* b, int width, int height, int aStride, int bStride);

}  // namespace quortest
