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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rate_bench.h"

namespace {

using namespace ratebench;

const Clip kClips[] = {
    {"testsrc2-cif", "testsrc2=size=352x288:rate=25", 352, 288, 600, {250000, 500000, 1000000}},
    {"mandelbrot-cif", "mandelbrot=size=352x288:rate=25", 352, 288, 300, {300000, 700000, 1500000}},
    {"scrolling-bars-pal", "smptehdbars=size=720x576:rate=25,scroll=h=0.004:v=0.002", 720, 576, 300,
     {800000, 2000000, 4000000}},
    {"testsrc2-pal", "testsrc2=size=720x576:rate=25", 720, 576, 300, {1000000, 2500000, 5000000}},
};

const Variant kVariants[] = {
    {"P", false, false}, {"P+qpel", false, true}, {"B", true, false}, {"B+qpel", true, true}};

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
