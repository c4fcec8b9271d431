// Decode speed of a DivX 3 stream at 720x576, made by ffmpeg's msmpeg4
// encoder into AVI, through the decode driver, next to ffmpeg's own
// single-threaded decode of the same file measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "ffmpeg_peer.h"
#include "decoder/output_queue.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 50;

const char* StreamPath() { return "quor_bench_decode_div3.avi"; }

uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// The video chunks ("00dc") of the AVI's movie list, in file order.
std::vector<std::vector<uint8_t>> LoadChunks() {
  static std::vector<std::vector<uint8_t>> chunks;
  if (!chunks.empty()) return chunks;
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=%dx%d:rate=25 -frames:v %d "
                "-c:v msmpeg4 -q:v 4 -f avi %s",
                kWidth, kHeight, kFrames, StreamPath());
  if (std::system(cmd) != 0) return chunks;
  std::vector<uint8_t> f;
  if (FILE* fp = std::fopen(StreamPath(), "rb")) {
    int c;
    while ((c = std::fgetc(fp)) != EOF) f.push_back(uint8_t(c));
    std::fclose(fp);
  }
  for (size_t at = 12; at + 8 <= f.size();) {
    const uint32_t size = U32(f, at + 4);
    if (std::memcmp(&f[at], "LIST", 4) == 0) {
      at += 12;  // descend into the list
      continue;
    }
    if (at + 8 + size > f.size()) break;
    if (std::memcmp(&f[at + 2], "dc", 2) == 0) chunks.emplace_back(f.begin() + long(at + 8), f.begin() + long(at + 8 + size));
    at += 8 + size + (size & 1);
  }
  return chunks;
}

int DecodeOnce(const std::vector<std::vector<uint8_t>>& chunks) {
  ZunikParams* ctx = NewZunikParamsPtr(kModeDivX3, 3, kWidth, kHeight, kWidth, kHeight);
  if (!ctx) return 0;
  int frames = 0;
  for (const std::vector<uint8_t>& chunk : chunks) {
    ctx->data = const_cast<uint8_t*>(chunk.data());
    ctx->dataSize = uint32_t(chunk.size());
    FrameHandle* h = nullptr;
    if (coredec_decode(ctx, &h, 0) == kCoreOK && h) {
      coredec_release(h);
      ++frames;
    }
  }
  coredec_close(ctx);
  DisposeZunikParamsPtr(ctx);
  return frames;
}

double PeerFps() {
  static const double fps = FfmpegFramesPerSecond(StreamPath(), kFrames);
  return fps;
}

void BM_DecodeDiv3_720x576(benchmark::State& state) {
  InitZunikex();
  const std::vector<std::vector<uint8_t>> chunks = LoadChunks();
  if (chunks.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    TerminateZunikex();
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) frames += DecodeOnce(chunks);
  ReportAgainstPeer(state, frames, PeerFps());
  TerminateZunikex();
}
BENCHMARK(BM_DecodeDiv3_720x576)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
