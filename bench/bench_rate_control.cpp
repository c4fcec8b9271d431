// Rate control over real pictures: moving test sources of ffmpeg coded by our
// encoder in the one-pass modes at three target bitrates each, with and
// without B-VOPs and quarter-pel, next to ffmpeg's mpeg4 encoder and libxvid
// at the same targets. Each row gives every encoder's actual bitrate and its
// luma-and-chroma PSNR against the source (ffmpeg's psnr filter on the
// decoded stream), and for the short-period mode its not coded VOPs.
//
//   bench_rate_control [--frames N] [--clip NAME] [--quick]
//
// --quick codes one clip at one target, for a smoke run. The run is long (a
// few minutes); it is not part of the test suites.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/pixmap.h"
#include "core/prefs.h"
#include "core/vop.h"
#include "encoder/encode_driver.h"
#include "encoder/pass_settings.h"

namespace {

constexpr int kRate = 25;

struct Clip {
  const char* name;
  const char* source;  // lavfi source graph
  int width, height, frames;
  int targets[3];  // bits per second
};

const Clip kClips[] = {
    {"testsrc2-cif", "testsrc2=size=352x288:rate=25", 352, 288, 600, {250000, 500000, 1000000}},
    {"mandelbrot-cif", "mandelbrot=size=352x288:rate=25", 352, 288, 300, {300000, 700000, 1500000}},
    {"scrolling-bars-pal", "smptehdbars=size=720x576:rate=25,scroll=h=0.004:v=0.002", 720, 576, 300,
     {800000, 2000000, 4000000}},
    {"testsrc2-pal", "testsrc2=size=720x576:rate=25", 720, 576, 300, {1000000, 2500000, 5000000}},
};

struct Variant {
  const char* name;
  bool bVops, quarterPel;
};
const Variant kVariants[] = {
    {"P", false, false}, {"P+qpel", false, true}, {"B", true, false}, {"B+qpel", true, true}};

std::string Temp(const std::string& name) { return "/tmp/quor-rate-" + std::to_string(getpid()) + "-" + name; }

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The source pictures, planar 4:2:0, one after the other.
bool MakeSource(const Clip& clip, int frames, const std::string& path) {
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i '%s' -frames:v %d -pix_fmt yuv420p -f rawvideo %s",
                clip.source, frames, path.c_str());
  return std::system(cmd) == 0;
}

// PSNR (the "average" of ffmpeg's psnr filter) of a stream against the
// source; NaN when ffmpeg fails.
double Psnr(const std::string& stream, const Clip& clip, const std::string& source) {
  char cmd[2048];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -hide_banner -i %s -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i %s "
                "-lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                stream.c_str(), clip.width, clip.height, kRate, source.c_str());
  FILE* p = popen(cmd, "r");
  if (!p) return NAN;
  char line[1024];
  double psnr = NAN;
  while (std::fgets(line, sizeof line, p))
    if (const char* at = std::strstr(line, "average:")) psnr = std::atof(at + 8);
  pclose(p);
  return psnr;
}

struct Result {
  double kbits = NAN, psnr = NAN;
  double pQuant = NAN;  // mean quantiser of the P-VOPs
  int notCoded = 0;
};

// Our encoder in rcMode at bitRate over the source; the stream is kept at
// streamPath.
Result EncodeOurs(const Clip& clip, int frames, const Variant& variant, int32_t rcMode, int bitRate,
                  const std::string& source, const std::string& streamPath) {
  Result r;
  const int w = clip.width, h = clip.height;
  ZunikParams* c = NewZunikParamsPtr(kModeEncoder, 1, uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h));
  if (!c) return r;
  Prefs p;
  Prefs_Reset(&p);
  p.rateControlMode = uint32_t(rcMode);
  p.bytesPerFrame = bitRate / 8 / kRate;
  if (variant.bVops) p.flags |= kOptionBVops;
  if (variant.quarterPel) p.flags |= kOptionQuarterPel;
  Prefs_Params_Set(&p, c);

  const size_t pictureBytes = size_t(w) * size_t(h) * 3 / 2;
  std::vector<uint8_t> picture(pictureBytes), out(pictureBytes * 4 + 4096);
  FILE* in = std::fopen(source.c_str(), "rb");
  FILE* stream = std::fopen(streamPath.c_str(), "wb");
  uint64_t bytes = 0;
  int pVops = 0, pQuantSum = 0;
  bool failed = !in || !stream;
  // The pictures, then calls without one until the waiting B-VOPs are out.
  for (int i = 0; !failed && i < frames + 3; ++i) {
    const bool take = i < frames;
    if (take && std::fread(picture.data(), 1, pictureBytes, in) != pictureBytes) failed = true;
    *c->pixMap = PixMapDesc{take ? picture.data() : nullptr, w, w, 0, h, 0};
    c->pixelFormat = kCorePixelFormatYUV420Planar;
    c->data = out.data();
    c->dataSize = uint32_t(out.size());
    if (CompressPixMap(c) != kCoreOK) failed = true;
    if (c->dataUsed > 0) {
      if (c->lastVopType == kVopNotCoded) r.notCoded += 1;
      if (c->lastVopType == kVopP) {
        pVops += 1;
        pQuantSum += c->vop->quant;
      }
      bytes += c->dataUsed;
      std::fwrite(out.data(), 1, c->dataUsed, stream);
    }
  }
  if (in) std::fclose(in);
  if (stream) std::fclose(stream);
  DisposeZunikParamsPtr(c);
  if (failed) return r;
  r.kbits = double(bytes) * 8 * kRate / frames / 1000;
  r.pQuant = pVops > 0 ? double(pQuantSum) / pVops : NAN;
  r.psnr = Psnr(streamPath, clip, source);
  return r;
}

// A peer encoder of ffmpeg at bitRate (-b:v) with the same key interval and
// B-VOP and quarter-pel choice.
Result EncodePeer(const Clip& clip, int frames, const Variant& variant, const char* encoder, int bitRate,
                  const std::string& source, const std::string& streamPath) {
  Result r;
  char cmd[2048];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i %s "
                "-frames:v %d -c:v %s -threads 1 -b:v %d -g 300 -bf %d %s -f m4v %s",
                clip.width, clip.height, kRate, source.c_str(), frames, encoder, bitRate, variant.bVops ? 2 : 0,
                variant.quarterPel ? "-flags +qpel" : "", streamPath.c_str());
  if (std::system(cmd) != 0) return r;
  r.kbits = double(FileSize(streamPath)) * 8 * kRate / frames / 1000;
  r.psnr = Psnr(streamPath, clip, source);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int framesOverride = 0;
  const char* only = nullptr;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) framesOverride = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--quick")) quick = true;
  }
  if (InitZunikex() != kCoreOK) return 1;
  std::printf("%-19s %-7s %7s | %17s %4s %6s | %17s %4s %4s | %15s %6s | %15s %6s\n", "clip", "coding", "target",
              "mode 1 kbit/s", "P q", "PSNR", "mode 4 kbit/s", "P q", "skip", "ffmpeg kbit/s", "PSNR", "xvid kbit/s",
              "PSNR");
  int rows = 0, mode1Within = 0, mode4Within = 0;
  for (const Clip& clip : kClips) {
    if (only && std::strcmp(only, clip.name) != 0) continue;
    const int frames = framesOverride > 0 ? framesOverride : quick ? 50 : clip.frames;
    const std::string source = Temp(std::string(clip.name) + ".yuv");
    if (!MakeSource(clip, frames, source)) {
      std::fprintf(stderr, "%s: ffmpeg cannot make the source\n", clip.name);
      continue;
    }
    for (const Variant& variant : kVariants) {
      for (int t = 0; t < 3; ++t) {
        if (quick && t > 0) break;
        const int target = clip.targets[t];
        const std::string stream = Temp("stream.m4v");
        const Result one = EncodeOurs(clip, frames, variant, kRcOnePass, target, source, stream);
        const Result four = EncodeOurs(clip, frames, variant, kRcShortPeriod, target, source, stream);
        const Result ff = EncodePeer(clip, frames, variant, "mpeg4", target, source, stream);
        const Result xv = EncodePeer(clip, frames, variant, "libxvid", target, source, stream);
        unlink(stream.c_str());
        const double k = target / 1000.0;
        std::printf("%-19s %-7s %7.0f | %8.1f (%+5.1f%%) %4.1f %6.2f | %8.1f (%+5.1f%%) %4.1f %4d | "
                    "%8.1f %+5.1f%% %6.2f | %8.1f %+5.1f%% %6.2f\n",
                    clip.name, variant.name, k, one.kbits, 100 * (one.kbits / k - 1), one.pQuant, one.psnr,
                    four.kbits, 100 * (four.kbits / k - 1), four.pQuant, four.notCoded, ff.kbits,
                    100 * (ff.kbits / k - 1), ff.psnr, xv.kbits, 100 * (xv.kbits / k - 1), xv.psnr);
        std::fflush(stdout);
        rows += 1;
        mode1Within += std::fabs(one.kbits / k - 1) <= 0.1;
        mode4Within += std::fabs(four.kbits / k - 1) <= 0.1;
      }
    }
    unlink(source.c_str());
  }
  std::printf("within 10%% of the target: mode 1 %d of %d, mode 4 %d of %d\n", mode1Within, rows, mode4Within,
              rows);
  TerminateZunikex();
  return 0;
}
