// Decode speed against libavcodec, decoder against decoder: for each stream
// (made by ffmpeg when the benchmark starts), our decode through the public
// interface (qz_frame_decode, each picture blitted into planar 4:2:0) and
// libavcodec's on one thread (each picture copied into planar 4:2:0), from
// the same chunks in memory, in alternating runs on this thread. Each side's
// time is the least thread CPU time of its runs; the counters are our frames
// per second, libavcodec's, and the ratio of the two (above 1: we are faster).
//
// Longer runs: --benchmark_min_time=5. Profiling one side: valgrind
// --tool=callgrind --collect-atstart=no --toggle-collect='*OursRun*' (or
// '*PeerRun*') with --benchmark_filter and --benchmark_min_time=0 (one run).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "api/quor.h"
#include "avcodec_peer.h"
#include "common/avi_chunks.h"
#include "common/vop_chunks.h"
#include "interface_decode.h"

namespace {

struct StreamSpec {
  const char* name;
  const char* source;  // lavfi source
  int width, height, frames;
  const char* codec;   // ffmpeg's encoder options
  const char* fourcc;  // AVI: the FourCC ours opens with; null: an elementary stream
  AVCodecID peerCodec;
};

constexpr StreamSpec kStreams[] = {
    {"mpeg4_qpel_b_720x576", "testsrc2", 720, 576, 50, "-c:v mpeg4 -flags +qpel -bf 2 -q:v 3", nullptr,
     AV_CODEC_ID_MPEG4},
    {"mpeg4_mv4_b_1280x720", "mandelbrot", 1280, 720, 50, "-c:v mpeg4 -b:v 4M -bf 2 -flags +mv4", nullptr,
     AV_CODEC_ID_MPEG4},
    {"xvid_packed_b_720x576", "testsrc2", 720, 576, 50, "-c:v libxvid -q:v 4 -bf 2", "XVID", AV_CODEC_ID_MPEG4},
    {"div3_720x576", "testsrc2", 720, 576, 50, "-c:v msmpeg4 -q:v 3", "DIV3", AV_CODEC_ID_MSMPEG4V3},
    {"mpeg4_b_1920x1080", "testsrc2", 1920, 1080, 30, "-c:v mpeg4 -b:v 8M -bf 2", nullptr, AV_CODEC_ID_MPEG4},
    {"mpeg4_176x144", "testsrc2", 176, 144, 250, "-c:v mpeg4", nullptr, AV_CODEC_ID_MPEG4},
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// An elementary stream in the chunks a container holds: one VOP each, with
// the headers before it (a group-of-VOP header goes with the VOP it opens).
std::vector<std::vector<uint8_t>> SplitAsContainer(const std::vector<uint8_t>& es) {
  std::vector<std::vector<uint8_t>> chunks;
  HeaderInfo info{};
  if (qz_decompress_scan_header_magic(es.data(), int32_t(es.size()), &info, nullptr) < 0) return chunks;
  const int32_t n = int32_t(es.size());
  int32_t start = 0;
  for (int32_t vop = qz_decompress_scan_for_vop(es.data(), n, info.timeIncrementBits, nullptr); vop >= 0;) {
    // A VOP's data holds no start code prefix: the next one begins the next chunk.
    int32_t end = vop + 4;
    while (end + 3 <= n && !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1)) ++end;
    if (end + 3 > n) end = n;
    chunks.emplace_back(es.begin() + start, es.begin() + end);
    start = end;
    const int32_t next = end < n ? qz_decompress_scan_for_vop(es.data() + end, n - end, info.timeIncrementBits,
                                                              nullptr)
                                 : -1;
    vop = next < 0 ? -1 : end + next;
  }
  if (start < n && !chunks.empty()) chunks.back().insert(chunks.back().end(), es.begin() + start, es.end());
  return chunks;
}

// The chunks of one stream, as a player hands them to either decoder: the
// video chunks of the AVI file (the empty ones a muxer writes for frames held
// back passed by, as ffmpeg's demuxer does), or the VOPs of the elementary
// stream as a container holds them.
struct Stream {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<PeerChunk> peerChunks;
  std::vector<uint8_t> headers;  // elementary streams: what ours opens with
  bool made = false;
};

const Stream& LoadStream(const StreamSpec& spec) {
  static Stream streams[std::size(kStreams)];
  Stream& s = streams[&spec - kStreams];
  if (s.made) return s;
  s.made = true;
  const std::string path = std::string("quor_bench_decode_") + spec.name + (spec.fourcc ? ".avi" : ".m4v");
  char cmd[768];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i %s=size=%dx%d:rate=25 -frames:v %d %s -f %s %s",
                spec.source, spec.width, spec.height, spec.frames, spec.codec, spec.fourcc ? "avi" : "m4v",
                path.c_str());
  if (std::system(cmd) != 0) return s;
  const std::vector<uint8_t> file = ReadFile(path);
  if (spec.fourcc) {
    for (std::vector<uint8_t>& c : quortest::AviVideoChunks(file))
      if (!c.empty()) s.chunks.push_back(std::move(c));
  } else {
    s.headers = quortest::LeadingHeaders(file);
    s.chunks = SplitAsContainer(file);
  }
  s.peerChunks = PeerChunks(s.chunks);
  return s;
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Not inlined, so that a profiler can collect each side alone.
[[gnu::noinline]] int OursRun(const StreamSpec& spec, const Stream& s, std::vector<uint8_t>* picture) {
  const DecoderHandle d = spec.fourcc ? qz_decoder_open(BenchFourCC(spec.fourcc), spec.width, spec.height, 1)
                                      : qz_decoder_open_by_vosh(s.headers.data(), int32_t(s.headers.size()), 1);
  return DecodeAndBlit(d, s.chunks, spec.width, spec.height, picture);
}

[[gnu::noinline]] int PeerRun(const StreamSpec& spec, const Stream& s, std::vector<uint8_t>* picture) {
  return PeerDecodeAndCopy(spec.peerCodec, spec.width, spec.height, s.peerChunks, picture);
}

// The stream of spec, or null (the benchmark skipped) when ffmpeg could not
// make it.
const Stream* StreamOrSkip(benchmark::State& state, const StreamSpec& spec) {
  const Stream& s = LoadStream(spec);
  if (!s.chunks.empty() && (spec.fourcc || !s.headers.empty())) return &s;
  state.SkipWithError("ffmpeg could not make the stream");
  return nullptr;
}

void BM_Decode(benchmark::State& state, const StreamSpec* spec) {
  qz_init();
  const Stream* stream = StreamOrSkip(state, *spec);
  if (!stream) {
    qz_terminate();
    return;
  }
  const Stream& s = *stream;
  std::vector<uint8_t> picture;
  double oursBest = 0, peerBest = 0;
  int oursFrames = 0, peerFrames = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    double ours = 0, peer = 0;
    for (int side = 0; side < 2; ++side) {
      const bool runOurs = (side == 0) == oursFirst;
      const double start = ThreadSeconds();
      const int frames = runOurs ? OursRun(*spec, s, &picture) : PeerRun(*spec, s, &picture);
      const double seconds = ThreadSeconds() - start;
      (runOurs ? oursFrames : peerFrames) = frames;
      (runOurs ? ours : peer) = seconds;
    }
    oursFirst = !oursFirst;
    // libxvid's stream lacks the frames its encoder held back at the end; of a
    // packed stream, ours may still hold the last B-VOP when the chunks run out.
    if (oursFrames < spec->frames - 3 || oursFrames < peerFrames - 1 || peerFrames < spec->frames - 3) {
      state.SkipWithError("a decoder did not give every picture");
      break;
    }
    state.SetIterationTime(ours);
    if (oursBest == 0 || ours < oursBest) oursBest = ours;
    if (peerBest == 0 || peer < peerBest) peerBest = peer;
  }
  if (oursBest > 0 && peerBest > 0) {
    const double fps = oursFrames / oursBest, peerFps = peerFrames / peerBest;
    state.counters["fps"] = fps;
    state.counters["lavc_fps"] = peerFps;
    state.counters["ratio"] = fps / peerFps;
  }
  qz_terminate();
}

// Opening a decoder and decoding and blitting its first picture (an I-VOP),
// the cost a player pays when it opens a file or seeks; libavcodec's the
// same way in alternating runs. Time: thread CPU time, kernel time included
// (most of an open is making the frame memory).
void BM_OpenAndFirstPicture(benchmark::State& state, const StreamSpec* spec) {
  qz_init();
  const Stream* s = StreamOrSkip(state, *spec);
  if (!s) {
    qz_terminate();
    return;
  }
  Stream first;
  first.chunks.assign(s->chunks.begin(), s->chunks.begin() + 1);
  first.headers = s->headers;
  first.peerChunks = PeerChunks(first.chunks);
  std::vector<uint8_t> picture;
  double peerBest = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    const int frames = OursRun(*spec, first, &picture);
    state.SetIterationTime(ThreadSeconds() - start);
    start = ThreadSeconds();
    const int peerFrames = PeerRun(*spec, first, &picture);
    const double peer = ThreadSeconds() - start;
    if (frames != 1 || peerFrames != 1) {
      state.SkipWithError("a decoder did not give the first picture");
      break;
    }
    if (peerBest == 0 || peer < peerBest) peerBest = peer;
  }
  state.counters["lavc_ms"] = 1e3 * peerBest;
  qz_terminate();
}

const bool kRegistered = [] {
  for (const StreamSpec& spec : kStreams)
    benchmark::RegisterBenchmark(spec.name, BM_Decode, &spec)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  // The largest picture of the table.
  benchmark::RegisterBenchmark("open_and_first_picture_1920x1080", BM_OpenAndFirstPicture, &kStreams[4])
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
