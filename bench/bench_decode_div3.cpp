// Decode speed of a DivX 3 stream at 720x576, made by ffmpeg's msmpeg4
// encoder into AVI, through the public interface (each chunk decoded, each
// picture blitted into planar 4:2:0), next to ffmpeg's own single-threaded
// decode of the same file measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/quor.h"
#include "common/avi_chunks.h"
#include "ffmpeg_peer.h"
#include "interface_decode.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 50;

const char* StreamPath() { return "quor_bench_decode_div3.avi"; }

// The video chunks of the AVI file ffmpeg makes, in file order.
std::vector<std::vector<uint8_t>> LoadChunks() {
  static std::vector<std::vector<uint8_t>> chunks;
  if (!chunks.empty()) return chunks;
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=%dx%d:rate=25 -frames:v %d "
                "-c:v msmpeg4 -q:v 4 -f avi %s",
                kWidth, kHeight, kFrames, StreamPath());
  if (std::system(cmd) != 0) return chunks;
  std::vector<uint8_t> file;
  if (FILE* f = std::fopen(StreamPath(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) file.push_back(uint8_t(c));
    std::fclose(f);
  }
  chunks = quortest::AviVideoChunks(file);
  return chunks;
}

double PeerFps() {
  static const double fps = FfmpegFramesPerSecond(StreamPath(), kFrames);
  return fps;
}

void BM_DecodeDiv3_720x576(benchmark::State& state) {
  qz_init();
  const std::vector<std::vector<uint8_t>> chunks = LoadChunks();
  if (chunks.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    qz_terminate();
    return;
  }
  std::vector<uint8_t> picture;
  int64_t frames = 0;
  for (auto _ : state) {
    const int shown = DecodeAndBlit(qz_decoder_open(BenchFourCC("DIV3"), kWidth, kHeight, 1), chunks, kWidth,
                                    kHeight, &picture);
    if (shown != kFrames) {
      state.SkipWithError("the stream did not decode to every picture");
      break;
    }
    frames += shown;
  }
  ReportAgainstPeer(state, frames, PeerFps());
  qz_terminate();
}
BENCHMARK(BM_DecodeDiv3_720x576)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
