// Decode speed of an MPEG-4 Part 2 stream with B-VOPs and quarter-pel
// vectors at 720x576, made by ffmpeg, next to ffmpeg's own single-threaded
// decode of the same stream measured in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitstream.h"
#include "core/context.h"
#include "ffmpeg_peer.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/decode_driver.h"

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

// Decodes the whole stream once, references swapped as the driver does.
int DecodeOnce(const std::vector<uint8_t>& s) {
  ZunikParams* ctx = NewZunikParamsPtr(kModeMpeg4Decoder, 1, kWidth, kHeight, kWidth, kHeight);
  if (!ctx) return 0;
  Vop* v = ctx->vop;
  struct Buffer {
    Plane* planes[3];
    std::vector<MacroBlockMode> modes;
    std::vector<MotionVector> vectors;
  };
  std::array<Buffer, 3> buffers;
  for (Buffer& b : buffers) {
    b.planes[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
    b.planes[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    b.planes[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    b.modes.assign(v->mbCount, 0);
    b.vectors.assign(4 * size_t(v->mbCount), MotionVector{0, 0});
  }
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) starts.push_back(i);
  if (!starts.empty()) starts[0] = 0;
  int newest = 0, older = 0, frames = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : s.size();
    int cur = 0;
    while (cur == newest || cur == older) ++cur;
    for (int p = 0; p < 3; ++p) {
      v->current[p] = buffers[cur].planes[p];
      v->refNew[p] = buffers[newest].planes[p];
      v->refOld[p] = buffers[older].planes[p];
    }
    v->mbModes = buffers[cur].modes.data();
    v->mbVectors = buffers[cur].vectors.data();
    v->refModes = buffers[newest].modes.data();
    v->refVectors = buffers[newest].vectors.data();
    BitStream bs;
    BitStream_InitReader(&bs, s.data() + starts[i], uint32_t(end - starts[i]));
    Decompress_Stage1(ctx, &bs);
    ++frames;
    if (v->vopType != kVopB && v->vopType != kVopNotCoded) {
      older = newest;
      newest = cur;
    }
  }
  for (Buffer& b : buffers)
    for (Plane* p : b.planes) DisposePlanePtr(p);
  DisposeZunikParamsPtr(ctx);
  return frames;
}

double PeerFps() {
  static const double fps = FfmpegFramesPerSecond(StreamPath(), kFrames);
  return fps;
}

void BM_DecodeG2_720x576_QpelB(benchmark::State& state) {
  InitZunikex();
  const std::vector<uint8_t> stream = LoadStream();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    TerminateZunikex();
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) frames += DecodeOnce(stream);
  ReportAgainstPeer(state, frames, PeerFps());
  TerminateZunikex();
}
BENCHMARK(BM_DecodeG2_720x576_QpelB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
