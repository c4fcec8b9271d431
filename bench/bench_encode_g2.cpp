// Encode speed of 720x576 I- and P-VOPs at a fixed quantiser with zero
// motion, next to ffmpeg's single-threaded mpeg4 encoder with zero motion on
// the same raw frames, measured in the same run. With motion search out of
// the way this times the coding path: prediction, transform, quantisation,
// the macroblock writer and the reconstruction (and the picture's way in, as
// ffmpeg's time includes reading it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/pixmap.h"
#include "core/prefs.h"
#include "encoder/encode_driver.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 50, kGop = 12, kQuant = 4;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

const char* RawPath() { return "quor_bench_encode_g2.yuv"; }

const std::vector<uint8_t>& RawFrames() {
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=%dx%d:rate=25 -frames:v %d "
                "-pix_fmt yuv420p -f rawvideo %s",
                kWidth, kHeight, kFrames, RawPath());
  if (std::system(cmd) != 0) return bytes;
  if (FILE* f = std::fopen(RawPath(), "rb")) {
    bytes.resize(kFrameBytes * kFrames);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  return bytes;
}

// ffmpeg's encode speed in frames per second (its -benchmark real time), best
// of three runs; 0 when it cannot be run.
double PeerFps() {
  static const double fps = [] {
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -nostdin -benchmark -f rawvideo -pix_fmt yuv420p -s %dx%d -r 25 -i %s -threads 1 "
                  "-c:v mpeg4 -motion_est zero -bf 0 -g %d -qscale:v %d -f null - 2>&1",
                  kWidth, kHeight, RawPath(), kGop, kQuant);
    double best = 0;
    for (int r = 0; r < 3; ++r) {
      FILE* p = popen(cmd, "r");
      if (!p) return 0.0;
      char line[512];
      double seconds = 0;
      while (std::fgets(line, sizeof line, p))
        if (const char* at = std::strstr(line, "rtime=")) seconds = std::atof(at + 6);
      pclose(p);
      if (seconds > 0 && (best == 0 || seconds < best)) best = seconds;
    }
    return best > 0 ? kFrames / best : 0.0;
  }();
  return fps;
}

// An encoder context at the fixed quantiser, fed as a host feeds it: one
// planar 4:2:0 picture per CompressPixMap call.
class Encoder {
 public:
  Encoder() {
    c_ = NewZunikParamsPtr(kModeEncoder, 1, kWidth, kHeight, kWidth, kHeight);
    Prefs p;
    Prefs_Reset(&p);
    p.rateControlMode = 0;
    p.fixedQP = kQuant;
    p.keyInterval = kGop - 1;  // an I-VOP once keyInterval P-VOPs have followed the last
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

 private:
  ZunikParams* c_ = nullptr;
  std::vector<uint8_t> out_;
};

void BM_EncodeG2_720x576_ZeroMotion(benchmark::State& state) {
  InitZunikex();
  const std::vector<uint8_t>& raw = RawFrames();
  if (raw.size() < kFrameBytes * kFrames) {
    state.SkipWithError("ffmpeg could not make the frames");
    TerminateZunikex();
    return;
  }
  int64_t frames = 0, bytes = 0;
  for (auto _ : state) {
    Encoder enc;
    if (!enc.ok()) {
      state.SkipWithError("no encoder");
      break;
    }
    for (int n = 0; n < kFrames; ++n) bytes += int64_t(enc.Code(raw.data() + kFrameBytes * size_t(n)));
    frames += kFrames;
  }
  const double peer = PeerFps();
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["ffmpeg_fps"] = peer;
  state.counters["ratio"] = benchmark::Counter(peer > 0 ? double(frames) / peer : 0.0, benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = frames ? double(bytes) / double(frames) : 0.0;
  TerminateZunikex();
}
BENCHMARK(BM_EncodeG2_720x576_ZeroMotion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
