// The peer of the decode benchmarks: ffmpeg's own single-threaded decode of
// the same file, measured in the same run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

// ffmpeg's decode speed in frames per second (its -benchmark real time, which
// leaves out process start and library loading), best of three runs; 0 when
// ffmpeg cannot be run.
inline double FfmpegFramesPerSecond(const char* path, int frames) {
  const std::string cmd = std::string("ffmpeg -nostdin -benchmark -threads 1 -i ") + path + " -f null - 2>&1";
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double seconds = 0;
    while (std::fgets(line, sizeof line, p))
      if (const char* at = std::strstr(line, "rtime=")) seconds = std::atof(at + 6);
    pclose(p);
    if (seconds > 0 && (best == 0 || seconds < best)) best = seconds;
  }
  return best > 0 ? frames / best : 0;
}

// Our frames per second, the peer's, and the ratio of the two.
inline void ReportAgainstPeer(benchmark::State& state, int64_t framesDecoded, double peerFps) {
  state.counters["fps"] = benchmark::Counter(double(framesDecoded), benchmark::Counter::kIsRate);
  state.counters["ffmpeg_fps"] = peerFps;
  state.counters["ratio"] =
      benchmark::Counter(peerFps > 0 ? double(framesDecoded) / peerFps : 0.0, benchmark::Counter::kIsRate);
}
