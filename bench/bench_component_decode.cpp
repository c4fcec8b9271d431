// The speed of decoding through the codec component: a 720 x 576 quarter-pel
// stream with B-VOPs decoded by BandDecompress with immediate blits into
// 'yuvs', beside the library's own decode and blit into the same layout and
// ffmpeg's single-threaded decode into yuyv422, all in one run. Prints the
// ratios; the component's cost over the direct path is its selectors and its
// blit queue. Both paths decode at level 0 (every frame flagged catch-up for
// the component), so that they do the same decoding work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/quor.h"
#include "common/vop_chunks.h"
#include "platform/binding.h"
#include "platform/corefoundation.h"
#include "platform/decompression.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 60;
const std::string kPath = std::string(QUOR_BENCH_WORK) + "/component-qpel-b-720x576.m4v";

struct Stream {
  std::vector<uint8_t> es;
  std::vector<std::vector<uint8_t>> chunks;
};

const Stream& TheStream() {
  // The clip is made once, on first use. Any failure returns a stream without chunks, which both
  // benchmarks test before they decode.
  static const Stream s = [] {
    Stream s;
    // The encoder options give quarter-pel motion and up to two B-VOPs in a row, at a fixed
    // quantiser scale of 4. The file stays at kPath, where FfmpegFps reads it again.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                            std::to_string(kFrames) + " -c:v mpeg4 -flags +qpel -bf 2 -q:v 4 -f m4v " + kPath;
    if (std::system(cmd.c_str()) != 0) return s;
    FILE* f = std::fopen(kPath.c_str(), "rb");
    if (!f) return s;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.es.insert(s.es.end(), buffer, buffer + n);
    std::fclose(f);
    qz_init();
    s.chunks = quortest::SplitVops(s.es);
    return s;
  }();
  return s;
}

// Set by the benchmarks and read by main after they have run; a benchmark that was skipped or
// filtered out leaves its rate at 0.
double gComponentFps = 0, gDirectFps = 0;

// The 'esds' extension of the stream's headers, as the compressor writes it.
std::vector<uint8_t> EsdsAtom(const std::vector<uint8_t>& headers) {
  // The length always takes four bytes of 7 bits each, highest first, with the top bit set on all
  // but the last. A body of 300 bytes (2 * 128 + 44) gets 0x80 0x80 0x82 0x2C.
  auto descriptor = [](uint8_t tag, const std::vector<uint8_t>& body) {
    const size_t n = body.size();
    std::vector<uint8_t> d{tag, uint8_t(0x80 | ((n >> 21) & 0x7F)), uint8_t(0x80 | ((n >> 14) & 0x7F)),
                           uint8_t(0x80 | ((n >> 7) & 0x7F)), uint8_t(n & 0x7F)};
    d.insert(d.end(), body.begin(), body.end());
    return d;
  };
  // Descriptors are built from the inside out, since each length covers everything nested in it:
  // the headers go into tag 5, that into tag 4, and tags 4 and 6 into tag 3.
  std::vector<uint8_t> config{0x20, 0x11, 0x00, 0x10, 0x00, 0, 0, 0x10, 0, 0, 0, 0x10, 0};
  const auto specific = descriptor(5, headers);
  config.insert(config.end(), specific.begin(), specific.end());
  std::vector<uint8_t> es{0, 0, 0};
  for (const auto& part : {descriptor(4, config), descriptor(6, {0x02})}) es.insert(es.end(), part.begin(), part.end());
  std::vector<uint8_t> payload{0, 0, 0, 0};
  const auto esd = descriptor(3, es);
  payload.insert(payload.end(), esd.begin(), esd.end());
  // The atom's size counts its own 8 bytes of size and type and is stored big-endian: a payload of
  // 100 bytes gives 0, 0, 0, 108.
  const uint32_t size = uint32_t(payload.size() + 8);
  std::vector<uint8_t> atom{uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 'e', 's', 'd', 's'};
  atom.insert(atom.end(), payload.begin(), payload.end());
  return atom;
}

// Registration is tried once and its result kept, so after a failure every later call returns null
// too and BM_Component skips itself.
Component Decompressor() {
  static Component c = [] {
    Binding_SetPath("libquorenc", QUOR_LIBRARY);
    if (RegisterComponentFile(QUOR_CODEC_MODULE, 0) != noErr) return Component(nullptr);
    const ComponentDescription d{FourCharCode("imdc"), FourCharCode("mp4v"), FourCharCode("QUOR"), 0, 0};
    return FindNextComponent(nullptr, &d);
  }();
  return c;
}

void BM_Component(benchmark::State& state) {
  const Stream& s = TheStream();
  if (s.chunks.empty() || !Decompressor()) return state.SkipWithError("no stream or no component");
  const std::vector<uint8_t> atom = EsdsAtom(quortest::LeadingHeaders(s.es));
  // The fixed part of an image description is 86 bytes and the extension follows directly, so
  // idSize must cover both for the atom to be found.
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(Size(86 + atom.size())));
  (**desc).idSize = int32_t(86 + atom.size());
  (**desc).cType = FourCharCode("mp4v");
  (**desc).width = kWidth;
  (**desc).height = kHeight;
  (**desc).depth = 24;
  (**desc).clutID = -1;
  std::memcpy(reinterpret_cast<char*>(*desc) + 86, atom.data(), atom.size());
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 2);
  MatrixRecord identity;
  SetIdentityMatrix(&identity);
  int64_t frames = 0;
  double seconds = 0;
  // Each iteration decodes the whole clip with a new instance, so no decoder state passes from one
  // run to the next. Opening, preparing and closing lie outside the clock.
  for (auto _ : state) {
    ComponentInstance ci = OpenComponent(Decompressor());
    CodecCapabilities caps{};
    CodecDecompressParams p{};
    p.imageDescription = desc;
    p.capabilities = &caps;
    p.matrix = &identity;
    p.srcRect = Rect{0, 0, kHeight, kWidth};
    if (ImageCodecPreDecompress(ci, &p) != noErr) return state.SkipWithError("PreDecompress failed");
    // The top bit of rowBytes marks a PixMap rather than a plain bitmap; the stride itself is 720
    // * 2 = 1440 bytes. Rect takes top, left, bottom, right, hence the height before the width.
    p.dstPixMap = PixMap{reinterpret_cast<Ptr>(picture.data()), int16_t(0x8000 | (kWidth * 2)),
                         Rect{0, 0, kHeight, kWidth}, 16, FourCharCode("yuvs"), 0};
    p.dstRect = p.dstPixMap.bounds;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& chunk : s.chunks) {
      p.data = reinterpret_cast<Ptr>(const_cast<uint8_t*>(chunk.data()));
      p.bufferSize = int32_t(chunk.size());
      p.conditionFlags = codecConditionCatchUpDiff;
      ImageCodecBandDecompress(ci, &p);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Chunks are counted, not pictures shown. BM_Direct counts the same way, so the two rates
    // compare like with like.
    frames += int64_t(s.chunks.size());
    CloseComponent(ci);
  }
  // The library may call this function several times with growing iteration counts; each call
  // overwrites the rate, and the last one is what main prints.
  gComponentFps = double(frames) / seconds;
  state.counters["fps"] = gComponentFps;
  DisposeHandle(reinterpret_cast<Handle>(desc));
}

void BM_Direct(benchmark::State& state) {
  const Stream& s = TheStream();
  if (s.chunks.empty()) return state.SkipWithError("no stream");
  const std::vector<uint8_t> headers = quortest::LeadingHeaders(s.es);
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 2);
  int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    DecoderHandle d = qz_decoder_open_by_vosh(headers.data(), int32_t(headers.size()), 80);
    qz_decoder_poke(d, QZ_POKE_B_DELAY, 1);
    // The output is set once per decoder, so every blit of the run writes over the same picture,
    // as the component's destination does.
    qz_decoder_setoutput(d, QZ_PIXFMT_YUYV422_PACKED, picture.data(), kWidth * 2, 0, 0, kWidth, kHeight);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& chunk : s.chunks) {
      FrameRef f = nullptr;
      // A chunk that does not decode is passed over without a blit or a release, yet still counts
      // in the frames below.
      if (qz_frame_decode(d, &f, chunk.data(), int32_t(chunk.size()), 0) != QZ_OK) continue;
      qz_frame_blit(f);
      qz_frame_release(f);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames += int64_t(s.chunks.size());
    qz_decoder_close(d);
  }
  gDirectFps = double(frames) / seconds;
  state.counters["fps"] = gDirectFps;
}

BENCHMARK(BM_Component)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ffmpeg's decode in frames per second (its -benchmark real time), best of
// three; 0 when it cannot be run.
double FfmpegFps() {
  // ffmpeg writes its timing to stderr, so 2>&1 is needed for the pipe to see it. The thread
  // option stands before -i and so applies to the decoder; the null muxer throws the pictures
  // away.
  const std::string cmd = "ffmpeg -nostdin -benchmark -threads 1 -i " + kPath + " -pix_fmt yuyv422 -f null - 2>&1";
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double seconds = 0;
    while (std::fgets(line, sizeof line, p))
      if (const char* at = std::strstr(line, "rtime=")) seconds = std::atof(at + 6);
    pclose(p);
    // The shortest time wins, as other load on the machine can only lengthen a run. A run that
    // printed no time leaves seconds at 0 and is ignored.
    if (seconds > 0 && (best == 0 || seconds < best)) best = seconds;
  }
  // With 60 frames, a best time of 0.25 s gives 240 frames per second.
  return best > 0 ? kFrames / best : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // This has to follow the benchmarks, because the clip it decodes is written when the first of
  // them asks for the stream.
  const double ffmpeg = FfmpegFps();
  std::printf("fps: component %.1f, direct %.1f, ffmpeg %.1f\n", gComponentFps, gDirectFps, ffmpeg);
  // The guards avoid dividing by a rate that was never measured. A component rate of 190 against
  // 200 direct would print 0.950, just the wanted minimum.
  if (gDirectFps > 0) std::printf("component / direct: %.3f (at least 0.95 wanted)\n", gComponentFps / gDirectFps);
  if (ffmpeg > 0) {
    std::printf("component / ffmpeg: %.3f\n", gComponentFps / ffmpeg);
    std::printf("direct / ffmpeg: %.3f\n", gDirectFps / ffmpeg);
  }
  return 0;
}
