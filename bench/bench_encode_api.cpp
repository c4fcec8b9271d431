// Encode speed through the public interface (qz_encoder_*), as a host drives
// the encoder: 720x576 pictures at a fixed quantiser, one qz_encoder_encode
// call per picture, then calls without a picture until nothing more comes.
// Next to ffmpeg's single-threaded encoders with the same tools on the same
// raw frames, measured in the same run (ffmpeg's -benchmark times, which
// include reading the pictures):
//
// - I- and P-VOPs with half-pel motion against ffmpeg's mpeg4 and libxvid;
// - quarter-pel and B-VOPs, with the default preset and with preset 4 (the
//   best quality, four vectors too), against libxvid and ffmpeg's mpeg4
//   with the same tools.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "encode_peers.h"
#include "quor.h"

namespace {

using namespace encodebench;

const char* RawPath() { return "quor_bench_encode_api.yuv"; }

// The settings of one case: the interface's option fields and the peers'
// options for the same tools.
struct Tools {
  int32_t preset;  // -1: the default
  int32_t quarterPel, bVops;
};

// One clip through an encoder of the given tools; the bytes written, or -1
// when a call fails.
int64_t EncodeClip(const std::vector<uint8_t>& raw, const Tools& tools, std::vector<uint8_t>* buffer) {
  EncoderParameters p;
  qz_encoder_parameters_reset(&p);
  p.width = kWidth;
  p.height = kHeight;
  p.rateControl = 0;
  p.fixedQP = kQuant;
  p.keyInterval = kGop - 1;  // an I-VOP once keyInterval VOPs have followed the last
  p.preset = tools.preset;
  p.quarterPel = tools.quarterPel;
  p.bVops = tools.bVops;
  EncoderHandle e = qz_encoder_open(&p);
  if (!e) return -1;
  int64_t bytes = 0;
  for (int n = 0; n <= kFrames + 4; ++n) {
    EncodeInput in{};
    in.pixelFormat = QZ_PIXFMT_YUV420_PLANAR;
    in.baseAddress = n < kFrames ? raw.data() + kFrameBytes * size_t(n) : nullptr;  // then drained
    in.rowBytes = kWidth;
    in.right = kWidth;
    in.bottom = kHeight;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    EncodeOutput out{};
    out.buffer = buffer->data();
    out.capacity = int32_t(buffer->size());
    if (qz_encoder_encode(e, &in, &out) != QZ_OK) {
      bytes = -1;
      break;
    }
    if (n >= kFrames && out.bytes == 0) break;
    bytes += out.bytes;
  }
  qz_encoder_close(e);
  return bytes;
}

void EncodeAgainst(benchmark::State& state, const Tools& tools,
                   Peers peers) {
  qz_init();
  const std::vector<uint8_t>& raw = RawFrames(RawPath());
  if (raw.size() < kFrameBytes * kFrames) {
    state.SkipWithError("ffmpeg could not make the frames");
    qz_terminate();
    return;
  }
  std::vector<uint8_t> buffer(kFrameBytes * 4);
  int64_t frames = 0, bytes = 0;
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t clip = EncodeClip(raw, tools, &buffer);
    if (clip < 0) {
      state.SkipWithError("the encoder failed");
      break;
    }
    bytes += clip;
    frames += kFrames;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ReportAgainstPeers(state, RawPath(), frames, bytes, wall, peers);
  qz_terminate();
}

void BM_EncodeApi_720x576_HalfPel(benchmark::State& state) {
  EncodeAgainst(state, {-1, 0, 0}, {{"xvid", "-c:v libxvid -bf 0"}, {"ffmpeg", "-c:v mpeg4 -bf 0"}});
}
BENCHMARK(BM_EncodeApi_720x576_HalfPel)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The default preset leaves four vectors off; preset 4 uses them, and so do
// its peers.
void BM_EncodeApi_720x576_QpelB_DefaultPreset(benchmark::State& state) {
  EncodeAgainst(state, {-1, 1, 1},
                {{"xvid", "-c:v libxvid -flags +qpel -bf 2"}, {"ffmpeg", "-c:v mpeg4 -flags +qpel -bf 2"}});
}
BENCHMARK(BM_EncodeApi_720x576_QpelB_DefaultPreset)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EncodeApi_720x576_QpelB4MV_Preset4(benchmark::State& state) {
  EncodeAgainst(state, {4, 1, 1},
                {{"xvid", "-c:v libxvid -flags +mv4+qpel -bf 2"}, {"ffmpeg", "-c:v mpeg4 -flags +mv4+qpel -bf 2"}});
}
BENCHMARK(BM_EncodeApi_720x576_QpelB4MV_Preset4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
