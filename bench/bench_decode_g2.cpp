// Decode speed of an MPEG-4 Part 2 stream with B-VOPs and quarter-pel
// vectors at 720x576, made by ffmpeg, through the public interface (each VOP
// decoded, each picture blitted into planar 4:2:0 in display order), next to
// ffmpeg's own single-threaded decode of the same stream measured in the same
// run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/quor.h"
#include "common/vop_chunks.h"
#include "ffmpeg_peer.h"
#include "interface_decode.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 50;

const char* StreamPath() { return "quor_bench_decode_g2.m4v"; }

std::vector<uint8_t> LoadStream() {
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=%dx%d:rate=25 -frames:v %d "
                "-c:v mpeg4 -flags +qpel -bf 2 -q:v 3 -f m4v %s",
                kWidth, kHeight, kFrames, StreamPath());
  if (std::system(cmd) != 0) return bytes;
  if (FILE* f = std::fopen(StreamPath(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(f);
  }
  return bytes;
}

double PeerFps() {
  static const double fps = FfmpegFramesPerSecond(StreamPath(), kFrames);
  return fps;
}

void BM_DecodeG2_720x576_QpelB(benchmark::State& state) {
  qz_init();
  const std::vector<uint8_t> stream = LoadStream();
  const std::vector<uint8_t> headers = quortest::LeadingHeaders(stream);
  // The first chunk carries the headers too; the decoder reads them again.
  const std::vector<std::vector<uint8_t>> chunks = quortest::SplitVops(stream);
  if (chunks.empty() || headers.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    qz_terminate();
    return;
  }
  std::vector<uint8_t> picture;
  int64_t frames = 0;
  for (auto _ : state) {
    const int shown = DecodeAndBlit(qz_decoder_open_by_vosh(headers.data(), int32_t(headers.size()), 1), chunks,
                                    kWidth, kHeight, &picture);
    if (shown != kFrames) {
      state.SkipWithError("the stream did not decode to every picture");
      break;
    }
    frames += shown;
  }
  ReportAgainstPeer(state, frames, PeerFps());
  qz_terminate();
}
BENCHMARK(BM_DecodeG2_720x576_QpelB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
