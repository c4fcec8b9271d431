// The speed of compressing through the codec component: a 720 x 576 clip in
// 'yuvs' frames through the compression sequence (PreCompress, then one
// BandCompress a frame, then the drain), beside the library's own encode of
// the same frames with the same settings and the same per-frame budget, in
// one run. Prints the ratio; the component adds its selectors and one copy of
// each sample. The encode loops are timed in the thread's processor time,
// so that other work on a shared machine does not move the ratio.
#include <benchmark/benchmark.h>

#include <ctime>
#include <algorithm>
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

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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

std::vector<PixMap> Sources() {
  std::vector<PixMap> sources;
  for (const auto& f : Frames())
    sources.push_back(PixMap{reinterpret_cast<Ptr>(const_cast<uint8_t*>(f.data())), int16_t(0x8000 | (kWidth * 2)),
                             Rect{0, 0, kHeight, kWidth}, 16, FourCharCode("yuvs"), 0});
  return sources;
}

// The clip through the compression sequence: the seconds its frames and the
// drain took (negative when the sequence did not begin) and the bytes made.
double ComponentClip(size_t* bytes) {
  static const std::vector<PixMap> sources = Sources();
  static std::vector<uint8_t> data(size_t(kWidth) * kHeight * 4);
  ComponentInstance ci = OpenComponent(Compressor());
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
  ImageSequence seq = 0;
  double seconds = -1;
  *bytes = 0;
  if (CompressSequenceBegin(&seq, &sources[0], FourCharCode("QOR2"), 24, ci, desc, nullptr) == noErr) {
    const double start = ThreadSeconds();
    for (const PixMap& src : sources) {
      int32_t size = int32_t(data.size());
      CompressSequenceFrame(seq, &src, reinterpret_cast<Ptr>(data.data()), &size, nullptr);
      *bytes += size_t(size);
    }
    for (int32_t size = 1; size > 0;) {
      size = int32_t(data.size());
      if (CompressSequenceFrame(seq, nullptr, reinterpret_cast<Ptr>(data.data()), &size, nullptr) != noErr) break;
      *bytes += size_t(size);
    }
    seconds = ThreadSeconds() - start;
    CDSequenceEnd(seq);
  }
  DisposeHandle(reinterpret_cast<Handle>(desc));
  CloseComponent(ci);
  return seconds;
}

// The same frames through the library's encoder with the component's
// settings and budget.
double DirectClip(size_t* bytes) {
  static const Prefs prefs = ComponentPrefs();
  static std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 4);
  *bytes = 0;
  EncoderHandle e = qz_encoder_open_with_prefs(kWidth, kHeight, &prefs);
  if (!e) return -1;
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
    *bytes += size_t(out.bytes);
    return out.bytes;
  };
  const double start = ThreadSeconds();
  for (const auto& f : Frames()) encode(f.data());
  while (encode(nullptr) > 0) {
  }
  const double seconds = ThreadSeconds() - start;
  qz_encoder_close(e);
  return seconds;
}

template <double (*Clip)(size_t*)>
void BM_Clip(benchmark::State& state) {
  if (Frames().empty() || !Compressor()) return state.SkipWithError("no clip or no component");
  double seconds = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const double s = Clip(&bytes);
    if (s < 0) return state.SkipWithError("no encoder");
    seconds += s;
  }
  state.counters["fps"] = double(state.iterations()) * kFrames / seconds;
  state.counters["bytes"] = double(bytes);
}

void BM_Component(benchmark::State& state) { BM_Clip<ComponentClip>(state); }
void BM_Direct(benchmark::State& state) { BM_Clip<DirectClip>(state); }

BENCHMARK(BM_Component)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The ratio from rounds of one clip each way, in turn, so that both paths
// see the same machine: the median of the rounds' ratios.
double InterleavedRatio(int rounds, double* componentFps, double* directFps, bool* sameBytes) {
  std::vector<double> ratios;
  double c = 0, d = 0;
  *sameBytes = true;
  for (int r = 0; r < rounds; ++r) {
    size_t cb = 0, db = 0;
    const double cs = ComponentClip(&cb), ds = DirectClip(&db);
    if (cs <= 0 || ds <= 0) return 0;
    *sameBytes = *sameBytes && cb == db;
    ratios.push_back(ds / cs);
    c += cs, d += ds;
  }
  *componentFps = rounds * kFrames / c;
  *directFps = rounds * kFrames / d;
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qz_init();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double componentFps = 0, directFps = 0;
  bool sameBytes = false;
  const double ratio = InterleavedRatio(15, &componentFps, &directFps, &sameBytes);
  std::printf("interleaved fps: component %.1f, direct %.1f; the same bytes: %s\n", componentFps, directFps,
              sameBytes ? "yes" : "no");
  std::printf("component / direct: %.3f, median of 15 rounds (at least 0.97 wanted)\n", ratio);
  qz_terminate();
  return 0;
}
