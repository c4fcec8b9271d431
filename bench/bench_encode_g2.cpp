// Encode speed at 720x576 and a fixed quantiser next to ffmpeg's
// single-threaded encoders on the same raw frames, measured in the same run
// (ffmpeg's -benchmark real time, which includes reading the pictures):
//
// - I- and P-VOPs with zero motion against ffmpeg's mpeg4 with zero motion:
//   with the search out of the way, the coding path (prediction, transform,
//   quantisation, the macroblock writer, the reconstruction);
// - quarter-pel and B-VOPs with preset 4 (four vectors and the bit-count
//   mode decision) and with the default preset (which leaves four vectors
//   off), each against libxvid and ffmpeg's mpeg4 with quarter-pel, B-VOPs
//   and the same choice of four vectors.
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
#include "core/context.h"
#include "core/pixmap.h"
#include "core/prefs.h"
#include "encoder/encode_driver.h"

namespace {

using namespace encodebench;

const char* RawPath() { return "quor_bench_encode_g2.yuv"; }

constexpr const char* kZeroMotionPeer = "-c:v mpeg4 -motion_est zero -bf 0";
// The peers with the tools of each of our runs: four vectors (+mv4) only
// beside preset 4.
constexpr const char* kMpeg4Peer = "-c:v mpeg4 -flags +qpel -bf 2";
constexpr const char* kXvidPeer = "-c:v libxvid -flags +qpel -bf 2";
constexpr const char* kMpeg4Peer4MV = "-c:v mpeg4 -flags +mv4+qpel -bf 2";
constexpr const char* kXvidPeer4MV = "-c:v libxvid -flags +mv4+qpel -bf 2";

// An encoder context at the fixed quantiser, fed as a host feeds it: one
// planar 4:2:0 picture per CompressPixMap call, then calls without a picture
// for the pictures still held.
class Encoder {
 public:
  Encoder(int32_t preset, OptionFlags add) {
    c_ = NewZunikParamsPtr(kModeEncoder, 1, kWidth, kHeight, kWidth, kHeight);
    Prefs p;
    Prefs_Reset(&p);
    p.rateControlMode = 0;
    p.fixedQP = kQuant;
    p.keyInterval = kGop - 1;  // an I-VOP once keyInterval P-VOPs have followed the last
    p.preset = preset;
    p.flags |= add;
    if (c_ && Prefs_Params_Set(&p, c_) != 0) {
      DisposeZunikParamsPtr(c_);
      c_ = nullptr;
    }
    out_.resize(kFrameBytes * 2);
  }
  ~Encoder() { DisposeZunikParamsPtr(c_); }
  bool ok() const { return c_ != nullptr; }

  size_t Code(const uint8_t* frame) {
    *c_->pixMap = PixMapDesc{const_cast<uint8_t*>(frame), kWidth, kWidth, 0, kHeight, 0};
    c_->pixelFormat = kCorePixelFormatYUV420Planar;
    c_->data = out_.data();
    c_->dataSize = uint32_t(out_.size());
    return CompressPixMap(c_) == kCoreOK ? c_->dataUsed : 0;
  }
  size_t Drain() {
    size_t bytes = 0;
    for (int i = 0; i < 4 && (c_->rateControl.heldB.head || c_->rateControl.readyNodes.head); ++i)
      bytes += Code(nullptr);
    return bytes;
  }

 private:
  ZunikParams* c_ = nullptr;
  std::vector<uint8_t> out_;
};

void EncodeAgainst(benchmark::State& state, int32_t preset, OptionFlags add,
                   Peers peers) {
  InitZunikex();
  const std::vector<uint8_t>& raw = RawFrames(RawPath());
  if (raw.size() < kFrameBytes * kFrames) {
    state.SkipWithError("ffmpeg could not make the frames");
    TerminateZunikex();
    return;
  }
  int64_t frames = 0, bytes = 0;
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Encoder enc(preset, add);
    if (!enc.ok()) {
      state.SkipWithError("no encoder");
      break;
    }
    for (int n = 0; n < kFrames; ++n) bytes += int64_t(enc.Code(raw.data() + kFrameBytes * size_t(n)));
    bytes += int64_t(enc.Drain());
    frames += kFrames;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ReportAgainstPeers(state, RawPath(), frames, bytes, wall, peers);
  TerminateZunikex();
}

void BM_EncodeG2_720x576_ZeroMotion(benchmark::State& state) {
  // The default flags with the search held at the zero vector.
  EncodeAgainst(state, -1, kOptionZeroMotion, {{"ffmpeg", kZeroMotionPeer}});
}
BENCHMARK(BM_EncodeG2_720x576_ZeroMotion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EncodeG2_720x576_QpelB_DefaultPreset(benchmark::State& state) {
  EncodeAgainst(state, 3, kOptionQuarterPel | kOptionBVops, {{"xvid", kXvidPeer}, {"ffmpeg", kMpeg4Peer}});
}
BENCHMARK(BM_EncodeG2_720x576_QpelB_DefaultPreset)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EncodeG2_720x576_QpelB4MV_Preset4(benchmark::State& state) {
  EncodeAgainst(state, 4, kOptionQuarterPel | kOptionBVops, {{"xvid", kXvidPeer4MV}, {"ffmpeg", kMpeg4Peer4MV}});
}
BENCHMARK(BM_EncodeG2_720x576_QpelB4MV_Preset4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
