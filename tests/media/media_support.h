// Support for the tests of the libav-based stand-ins: streams made with
// libavcodec's encoders (the peers' own), files written through the data
// handler, and the ffmpeg and ffprobe command-line peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "QuickTime/QuorMediaExporter/data_handler_io.h"
#include "common/sandbox.h"
#include "platform/movie_export.h"

namespace mediatest {

// Runs a shell command; its exit status, and its standard output and error
// (2>&1 unless the command redirects them itself) into out when given.
int Shell(const std::string& command, std::string* out = nullptr);
using quortest::ReadFile;
using quortest::WriteFile;
// ffmpeg's and ffprobe's output on a file, with -v error (or level).
std::string Probe(const std::string& args, const std::string& path, const char* level = "error");

// One call of the compressor, as the codec component makes it: the bytes it
// returned (the one-byte placeholder 0x7F for a held picture) with the
// picture's time and duration in 1/120000 s, or a negative time for a VOP
// drained at the end.
struct VideoCall {
  std::vector<uint8_t> bytes;
  int64_t time;
  int64_t duration;
  bool placeholder;
  bool key;          // libavcodec marked it a key frame
  int64_t pts, dts;  // the encoder's own times, in its time base
};

struct VideoStream {
  std::vector<uint8_t> header;  // VOS, VO and VOL (the decoder-specific information)
  std::vector<uint8_t> esds;    // the 'esds' payload the codec component writes around it
  std::vector<VideoCall> calls;
  AVRational timeBase;  // of pts and dts
};

// The test picture of frame k (planar YUV 4:2:0, w x h).
std::vector<uint8_t> TestPicture(int w, int h, int k);
// libavcodec's mpeg4 encoder, bitexact, one thread, GOP 12, maxB B-VOPs,
// frames of duration/120000 s.
VideoStream EncodeMpeg4(int w, int h, int frames, int maxB, int64_t duration);

// The 'esds' payload around a stream header, with four-byte lengths.
std::vector<uint8_t> EsdsPayload(const std::vector<uint8_t>& header);

struct AudioStream {
  std::vector<int16_t> source;  // interleaved
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> config;  // AAC: the AudioSpecificConfig
  int rate, channels;
};
// A tone per channel.
std::vector<int16_t> TestSound(int rate, int channels, int frames);
// The source in packets of the encoder: "aac", "pcm_mulaw" or "pcm_s16le"
// (the latter two in chunks of chunkFrames).
AudioStream EncodeAudio(const char* encoder, int rate, int channels, int frames, int chunkFrames = 4000);

// The sound of a file's first audio track as ffmpeg decodes it (via the
// scratch file out), 16-bit interleaved.
std::vector<int16_t> DecodeS16(const std::string& path, const std::string& out);
// The lag (in sample frames, -range..range) at which channel 0 of decoded
// best matches the source's, away from 4096 frames at either end.
int BestLag(const std::vector<int16_t>& decoded, const std::vector<int16_t>& source, int channels, int range);

// A destination opened as the exporter opens it: a data handler for the
// path's 'alis' reference, the file created (kept), opened for writing.
struct Destination {
  explicit Destination(const std::string& path);
  ~Destination();
  DataHandler handler = nullptr;
  DataHandlerIO io{};
  zmux_io callbacks{};
};

// The system movie exporter's data and property procedures over the first
// track of a kind in a movie, on the exporter instance given or on one of its
// own; made is the result of making them.
struct ExportSource {
  ExportSource(Movie movie, OSType type, ComponentInstance shared = nullptr);
  ~ExportSource();
  ExportSource(const ExportSource&) = delete;
  ExportSource& operator=(const ExportSource&) = delete;
  // The get-data procedure on a block filled as the exporter fills it; the
  // maker's error when the procedures were not made.
  OSErr Get(TimeValue time, int32_t count, MovieExportGetDataParams* g);
  // 'dura', in seconds.
  double Duration();

  ComponentInstance exporter = nullptr;
  MovieExportGetPropertyUPP property = nullptr;
  MovieExportGetDataUPP data = nullptr;
  void* refCon = nullptr;
  TimeScale scale = 0;
  OSErr made = noErr;
  bool own = false;
};

}  // namespace mediatest
