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

// ffmpeg's encode speed with the given encoder options in frames per second
// of its -benchmark real time (rtime) and of its processor time (utime +
// stime, which a loaded machine disturbs less), each the best of three runs;
// 0 when it cannot be run.
struct PeerSpeed {
  double realFps = 0, cpuFps = 0;
};
PeerSpeed PeerFps(const std::string& encoder) {
  static std::map<std::string, PeerSpeed> measured;
  if (auto it = measured.find(encoder); it != measured.end()) return it->second;
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -benchmark -f rawvideo -pix_fmt yuv420p -s %dx%d -r 25 -i %s -threads 1 %s -g %d "
                "-qscale:v %d -f null - 2>&1",
                kWidth, kHeight, RawPath(), encoder.c_str(), kGop, kQuant);
  double bestReal = 0, bestCpu = 0;
  for (int r = 0; r < 3; ++r) {
    FILE* p = popen(cmd, "r");
    if (!p) return {};
    char line[512];
    double real = 0, cpu = 0;
    while (std::fgets(line, sizeof line, p)) {
      if (const char* at = std::strstr(line, "utime=")) cpu += std::atof(at + 6);
      if (const char* at = std::strstr(line, "stime=")) cpu += std::atof(at + 6);
      if (const char* at = std::strstr(line, "rtime=")) real = std::atof(at + 6);
    }
    pclose(p);
    if (real > 0 && (bestReal == 0 || real < bestReal)) bestReal = real;
    if (cpu > 0 && (bestCpu == 0 || cpu < bestCpu)) bestCpu = cpu;
  }
  return measured[encoder] = {bestReal > 0 ? kFrames / bestReal : 0.0, bestCpu > 0 ? kFrames / bestCpu : 0.0};
}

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
                   std::initializer_list<std::pair<const char*, const char*>> peers) {
  InitZunikex();
  const std::vector<uint8_t>& raw = RawFrames();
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
  // Ours in processor time (the counter's rate) and in real time, beside
  // each peer's in the same measure.
  const double realFps = wall > 0 ? double(frames) / wall : 0.0;
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["fps_real"] = realFps;
  for (const auto& [name, options] : peers) {
    const PeerSpeed peer = PeerFps(options);
    state.counters[std::string(name) + "_fps"] = peer.realFps;
    state.counters[std::string(name) + "_fps_cpu"] = peer.cpuFps;
    state.counters[std::string("ratio_") + name] = peer.realFps > 0 ? realFps / peer.realFps : 0.0;
    state.counters[std::string("ratio_cpu_") + name] =
        benchmark::Counter(peer.cpuFps > 0 ? double(frames) / peer.cpuFps : 0.0, benchmark::Counter::kIsRate);
  }
  state.counters["bytes_per_frame"] = frames ? double(bytes) / double(frames) : 0.0;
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
