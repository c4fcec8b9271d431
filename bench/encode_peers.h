// What the encode benchmarks share: the 720x576 clip made by ffmpeg, ffmpeg's
// own encode speed over it with a peer's options, and the counters that set
// ours beside each peer's in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace encodebench {

constexpr int kWidth = 720, kHeight = 576, kFrames = 50, kGop = 12, kQuant = 4;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

using Peers = std::initializer_list<std::pair<const char*, const char*>>;

// kFrames pictures of testsrc2 as planar 4:2:0, written to `path` for the
// peers to read; empty when ffmpeg cannot make them.
inline const std::vector<uint8_t>& RawFrames(const char* path) {
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) +
                          "x" + std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                          " -pix_fmt yuv420p -f rawvideo " + path;
  if (std::system(cmd.c_str()) != 0) return bytes;
  if (FILE* f = std::fopen(path, "rb")) {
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
inline PeerSpeed PeerFps(const char* path, const std::string& encoder) {
  static std::map<std::string, PeerSpeed> measured;
  if (auto it = measured.find(encoder); it != measured.end()) return it->second;
  const std::string cmd = "ffmpeg -nostdin -benchmark -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) +
                          "x" + std::to_string(kHeight) + " -r 25 -i " + path + " -threads 1 " + encoder + " -g " +
                          std::to_string(kGop) + " -qscale:v " + std::to_string(kQuant) + " -f null - 2>&1";
  double bestReal = 0, bestCpu = 0;
  for (int r = 0; r < 3; ++r) {
    FILE* p = popen(cmd.c_str(), "r");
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

// Ours in processor time (the counter's rate) and in real time, beside each
// peer's in the same measure.
inline void ReportAgainstPeers(benchmark::State& state, const char* path, int64_t frames, int64_t bytes, double wall,
                               Peers peers) {
  const double realFps = wall > 0 ? double(frames) / wall : 0.0;
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["fps_real"] = realFps;
  for (const auto& [name, options] : peers) {
    const PeerSpeed peer = PeerFps(path, options);
    state.counters[std::string(name) + "_fps"] = peer.realFps;
    state.counters[std::string(name) + "_fps_cpu"] = peer.cpuFps;
    state.counters[std::string("ratio_") + name] = peer.realFps > 0 ? realFps / peer.realFps : 0.0;
    state.counters[std::string("ratio_cpu_") + name] =
        benchmark::Counter(peer.cpuFps > 0 ? double(frames) / peer.cpuFps : 0.0, benchmark::Counter::kIsRate);
  }
  state.counters["bytes_per_frame"] = frames ? double(bytes) / double(frames) : 0.0;
}

}  // namespace encodebench
