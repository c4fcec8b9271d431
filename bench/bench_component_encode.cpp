// The speed of compressing through the codec component: a 720 x 576 clip in
// 'yuvs' frames through the compression sequence (PreCompress, then one
// BandCompress a frame, then the drain), beside the library's own encode of
// the same frames with the same settings and the same per-frame budget, in
// one run. Prints the ratio; the component adds its selectors and one copy of
// each sample.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/quor.h"
#include "platform/binding.h"
#include "platform/compression.h"
#include "platform/decompression.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 30;
constexpr uint32_t kBudget = 6144;  // the component's budget without a data rate
const std::string kPath = std::string(QUOR_BENCH_WORK) + "/component-encode-720x576.yuyv";

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out;
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                            std::to_string(kFrames) + " -pix_fmt yuyv422 -f rawvideo " + kPath;
    if (std::system(cmd.c_str()) != 0) return out;
    FILE* f = std::fopen(kPath.c_str(), "rb");
    if (!f) return out;
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 2);
    while (std::fread(frame.data(), 1, frame.size(), f) == frame.size()) out.push_back(frame);
    std::fclose(f);
    return out;
  }();
  return frames;
}

Component Compressor() {
  static Component c = [] {
    Binding_SetPath("libquorenc", QUOR_LIBRARY);
    if (RegisterComponentFile(QUOR_CODEC_MODULE, 0) != noErr) return Component(nullptr);
    const ComponentDescription d{FourCharCode("imco"), FourCharCode("QOR2"), FourCharCode("QUOR"), 0, 0};
    return FindNextComponent(nullptr, &d);
  }();
  return c;
}

// The component's settings, which the direct path opens its encoder with.
Prefs ComponentPrefs() {
  Prefs prefs{};
  ComponentInstance ci = OpenComponent(Compressor());
  Handle h = NewHandle(0);
  if (ci && ImageCodecGetSettings(ci, h) == 0 && GetHandleSize(h) == Size(sizeof prefs))
    std::memcpy(&prefs, *h, sizeof prefs);
  DisposeHandle(h);
  if (ci) CloseComponent(ci);
  return prefs;
}

double gComponentFps = 0, gDirectFps = 0;
size_t gComponentBytes = 0, gDirectBytes = 0;

void BM_Component(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.empty() || !Compressor()) return state.SkipWithError("no clip or no component");
  std::vector<PixMap> sources;
  for (const auto& f : frames)
    sources.push_back(PixMap{reinterpret_cast<Ptr>(const_cast<uint8_t*>(f.data())), int16_t(0x8000 | (kWidth * 2)),
                             Rect{0, 0, kHeight, kWidth}, 16, FourCharCode("yuvs")});
  std::vector<uint8_t> data(size_t(kWidth) * kHeight * 4);
  int64_t count = 0;
  double seconds = 0;
  for (auto _ : state) {
    ComponentInstance ci = OpenComponent(Compressor());
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
    ImageSequence seq = 0;
    if (CompressSequenceBegin(&seq, &sources[0], FourCharCode("QOR2"), 24, ci, desc, nullptr) != noErr)
      return state.SkipWithError("the sequence did not begin");
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const PixMap& src : sources) {
      int32_t size = int32_t(data.size());
      CompressSequenceFrame(seq, &src, reinterpret_cast<Ptr>(data.data()), &size, nullptr);
      bytes += size_t(size);
    }
    for (int32_t size = 1; size > 0;) {
      size = int32_t(data.size());
      if (CompressSequenceFrame(seq, nullptr, reinterpret_cast<Ptr>(data.data()), &size, nullptr) != noErr) break;
      bytes += size_t(size);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    count += int64_t(sources.size());
    gComponentBytes = bytes;
    CDSequenceEnd(seq);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    CloseComponent(ci);
  }
  gComponentFps = double(count) / seconds;
  state.counters["fps"] = gComponentFps;
}

void BM_Direct(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.empty() || !Compressor()) return state.SkipWithError("no clip or no component");
  const Prefs prefs = ComponentPrefs();
  qz_init();
  std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 4);
  int64_t count = 0;
  double seconds = 0;
  for (auto _ : state) {
    EncoderHandle e = qz_encoder_open_with_prefs(kWidth, kHeight, &prefs);
    if (!e) return state.SkipWithError("no encoder");
    size_t bytes = 0;
    auto encode = [&](const void* base) {
      EncodeInput in{};
      in.pixelFormat = QZ_PIXFMT_YUYV422_PACKED;
      in.baseAddress = base;
      in.rowBytes = kWidth * 2;
      in.right = kWidth;
      in.bottom = kHeight;
      in.frameBytes = kBudget;
      EncodeOutput out{};
      out.buffer = buffer.data();
      out.capacity = int32_t(buffer.size());
      if (qz_encoder_encode(e, &in, &out) != QZ_OK) return 0;
      bytes += size_t(out.bytes);
      return out.bytes;
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : frames) encode(f.data());
    while (encode(nullptr) > 0) {
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    count += int64_t(frames.size());
    gDirectBytes = bytes;
    qz_encoder_close(e);
  }
  qz_terminate();
  gDirectFps = double(count) / seconds;
  state.counters["fps"] = gDirectFps;
}

BENCHMARK(BM_Component)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("fps: component %.1f, direct %.1f (bytes %zu and %zu)\n", gComponentFps, gDirectFps, gComponentBytes,
              gDirectBytes);
  if (gDirectFps > 0) std::printf("component / direct: %.3f (at least 0.97 wanted)\n", gComponentFps / gDirectFps);
  return 0;
}
