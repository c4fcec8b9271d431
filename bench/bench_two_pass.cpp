// Two-pass coding over real pictures: moving test sources of ffmpeg, 600
// pictures each at 352x288 and 720x576 with B-VOPs and quarter-pel, coded by
// our encoder's first and second pass at three target bitrates each, next to
// our one-pass control (mode 1) at the same targets and to the two-pass
// modes of ffmpeg's mpeg4 encoder and of libxvid (-pass 1, -pass 2 with
// -passlogfile). Each row gives every encoder's actual bitrate, its error
// against the target and its PSNR (luma and chroma, ffmpeg's psnr filter on
// the decoded stream), for our second pass also its mean P-VOP quantiser
// (near 22, the budget lies below what the coarsest quantiser reaches) and
// the number of B-VOPs the type decision chose, and
// how our second pass's PSNR stands against mode 1's at the same actual rate
// (mode 1's curve through its three points, linear in the logarithm of the
// rate, and a little beyond them). Each clip ends with the BD-rate of our
// second pass against each of the others: the mean difference in bitrate
// at equal PSNR over the PSNR range both curves cover, from piecewise-linear
// curves of log rate against PSNR (negative: ours needs fewer bits).
//
//   bench_two_pass [--frames N] [--clip NAME] [--all-variants] [--quick]
//
// --all-variants adds the codings without B-VOPs or quarter-pel; --quick
// codes 60 pictures of one clip, for a smoke run. The full run takes a long
// time; it is not part of the test suites.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "rate_bench.h"

namespace {

using namespace ratebench;

const Clip kClips[] = {
    {"testsrc2-cif", "testsrc2=size=352x288:rate=25", 352, 288, 600, {250000, 500000, 1000000}},
    {"mandelbrot-cif", "mandelbrot=size=352x288:rate=25", 352, 288, 600, {300000, 700000, 1500000}},
    {"scrolling-bars-pal", "smptehdbars=size=720x576:rate=25,scroll=h=0.004:v=0.002", 720, 576, 600,
     {800000, 2000000, 4000000}},
    {"testsrc2-pal", "testsrc2=size=720x576:rate=25", 720, 576, 600, {1000000, 2500000, 5000000}},
};

const Variant kVariants[] = {{"B+qpel", true, true}, {"P", false, false}, {"B", true, false}};

// A rate-distortion curve: (kbit/s, PSNR) points.
using Curve = std::vector<std::pair<double, double>>;

// log rate at PSNR p on the curve, piecewise linear between its points by
// PSNR; NaN outside them.
double LogRateAt(Curve c, double p) {
  std::sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (size_t i = 1; i < c.size(); ++i) {
    const double p0 = c[i - 1].second, p1 = c[i].second;
    if (p < p0 || p > p1) continue;
    const double l0 = std::log(c[i - 1].first), l1 = std::log(c[i].first);
    return p1 == p0 ? l0 : l0 + (l1 - l0) * (p - p0) / (p1 - p0);
  }
  return NAN;
}

// PSNR at rate on the curve, piecewise linear in log rate; beyond its ends
// by up to a tenth of the rate and no further than its end segment spans,
// along that segment (extrapolated is then set); NaN further out.
double PsnrAt(Curve c, double rate, bool* extrapolated) {
  std::sort(c.begin(), c.end());
  *extrapolated = false;
  if (c.size() < 2) return NAN;
  const double l = std::log(rate);
  size_t i = 1;
  if (rate < c.front().first) {
    if (rate < c.front().first * 0.9) return NAN;
    *extrapolated = true;
  } else if (rate > c.back().first) {
    if (rate > c.back().first * 1.1) return NAN;
    *extrapolated = true;
    i = c.size() - 1;
  } else {
    while (i + 1 < c.size() && rate > c[i].first) ++i;
  }
  const double l0 = std::log(c[i - 1].first), l1 = std::log(c[i].first);
  // An end segment that spans less rate than the distance beyond it (two
  // points at almost the same rate) says nothing about the slope there.
  if (*extrapolated && std::fabs(l - (i == 1 ? l0 : l1)) > std::fabs(l1 - l0)) return NAN;
  return l1 == l0 ? c[i - 1].second : c[i - 1].second + (c[i].second - c[i - 1].second) * (l - l0) / (l1 - l0);
}

bool Valid(const Curve& c) {
  for (const auto& [r, p] : c)
    if (!(r > 0) || !std::isfinite(p)) return false;
  return c.size() >= 2;
}

// BD-rate of ours against the anchor, in percent; NaN when the PSNR ranges
// do not overlap.
double BdRate(const Curve& ours, const Curve& anchor) {
  if (!Valid(ours) || !Valid(anchor)) return NAN;
  auto range = [](const Curve& c) {
    double lo = c[0].second, hi = c[0].second;
    for (const auto& pt : c) lo = std::min(lo, pt.second), hi = std::max(hi, pt.second);
    return std::pair{lo, hi};
  };
  const auto [oLo, oHi] = range(ours);
  const auto [aLo, aHi] = range(anchor);
  const double lo = std::max(oLo, aLo), hi = std::min(oHi, aHi);
  if (!(hi > lo)) return NAN;
  constexpr int kSteps = 1000;
  double sum = 0;
  for (int i = 0; i <= kSteps; ++i) {
    const double p = lo + (hi - lo) * i / kSteps;
    const double d = LogRateAt(ours, p) - LogRateAt(anchor, p);
    sum += (i == 0 || i == kSteps) ? d / 2 : d;
  }
  return (std::exp(sum / kSteps) - 1) * 100;
}

// A BD-rate as printed: n/a when the PSNR ranges do not overlap or a curve
// has fewer than two points.
std::string Percent(double bd) {
  if (std::isnan(bd)) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f%%", bd);
  return text;
}

double Error(const Result& r, double targetKbits) { return 100 * (r.kbits / targetKbits - 1); }

}  // namespace

int main(int argc, char** argv) {
  int framesOverride = 0;
  const char* only = nullptr;
  bool quick = false, allVariants = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) framesOverride = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--quick")) quick = true;
    else if (!std::strcmp(argv[i], "--all-variants")) allVariants = true;
  }
  if (InitZunikex() != kCoreOK) return 1;
  std::printf("%-19s %-6s %6s | %19s %5s %4s %6s | %8s %6s | %19s %6s | %19s %6s\n", "clip", "coding", "target",
              "two-pass kbit/s", "P q", "B", "PSNR", "mode 1", "PSNR", "ffmpeg 2p kbit/s", "PSNR", "xvid 2p kbit/s",
              "PSNR");
  int rows = 0, within = 0, notBelowMode1 = 0, comparedWithMode1 = 0;
  const std::string log = Temp("pass.log"), peerLog = Temp("peer"), stream = Temp("stream.m4v");
  for (const Clip& clip : kClips) {
    if (only && std::strcmp(only, clip.name) != 0) continue;
    const int frames = framesOverride > 0 ? framesOverride : quick ? 60 : clip.frames;
    const std::string source = Temp(std::string(clip.name) + ".yuv");
    if (!MakeSource(clip, frames, source)) {
      std::fprintf(stderr, "%s: ffmpeg cannot make the source\n", clip.name);
      continue;
    }
    for (const Variant& variant : kVariants) {
      if (!allVariants && &variant != &kVariants[0]) break;
      Curve two, one, ff, xv;
      for (int t = 0; t < 3; ++t) {
        if (quick && t > 0) break;
        const int target = clip.targets[t];
        auto withLog = [&](Prefs* p) { std::snprintf(p->passLogPath, sizeof p->passLogPath, "%s", log.c_str()); };
        EncodeOurs(clip, frames, variant, kRcFirstPass, target, source, stream, withLog, false);
        const Result second = EncodeOurs(clip, frames, variant, kRcSecondPass, target, source, stream, withLog);
        const Result mode1 = EncodeOurs(clip, frames, variant, kRcOnePass, target, source, stream);
        const std::string passes = " -passlogfile " + peerLog + " -pass ";
        EncodePeer(clip, frames, variant, "mpeg4", target, source, "-", passes + "1");
        const Result ffmpeg = EncodePeer(clip, frames, variant, "mpeg4", target, source, stream, passes + "2");
        EncodePeer(clip, frames, variant, "libxvid", target, source, "-", passes + "1");
        const Result xvid = EncodePeer(clip, frames, variant, "libxvid", target, source, stream, passes + "2");
        const double k = target / 1000.0;
        two.emplace_back(second.kbits, second.psnr);
        one.emplace_back(mode1.kbits, mode1.psnr);
        ff.emplace_back(ffmpeg.kbits, ffmpeg.psnr);
        xv.emplace_back(xvid.kbits, xvid.psnr);
        std::printf("%-19s %-6s %6.0f | %9.1f (%+6.2f%%) %5.1f %4d %6.2f | %8.1f %6.2f | %9.1f (%+6.2f%%) %6.2f | "
                    "%9.1f (%+6.2f%%) %6.2f\n",
                    clip.name, variant.name, k, second.kbits, Error(second, k), second.pQuant, second.bVops,
                    second.psnr, mode1.kbits,
                    mode1.psnr, ffmpeg.kbits, Error(ffmpeg, k), ffmpeg.psnr, xvid.kbits, Error(xvid, k),
                    xvid.psnr);
        std::fflush(stdout);
        rows += 1;
        within += std::fabs(Error(second, k)) <= 5.0;
      }
      // Against mode 1 at the same actual rate.
      for (size_t i = 0; i < two.size(); ++i) {
        bool extrapolated = false;
        const double at = PsnrAt(one, two[i].first, &extrapolated);
        if (std::isnan(at)) {
          std::printf("%-19s %-6s %6.0f   second pass at %.1f kbit/s: outside mode 1's curve\n", clip.name,
                      variant.name, clip.targets[i] / 1000.0, two[i].first);
          continue;
        }
        comparedWithMode1 += 1;
        notBelowMode1 += two[i].second >= at;
        std::printf("%-19s %-6s %6.0f   second pass %.2f dB, mode 1 at its rate %.2f dB%s: %+.2f dB\n", clip.name,
                    variant.name, clip.targets[i] / 1000.0, two[i].second, at,
                    extrapolated ? " (extrapolated)" : "", two[i].second - at);
      }
      std::printf("%-19s %-6s BD-rate of the second pass: against mode 1 %s, ffmpeg two-pass %s, "
                  "libxvid two-pass %s\n",
                  clip.name, variant.name, Percent(BdRate(two, one)).c_str(), Percent(BdRate(two, ff)).c_str(),
                  Percent(BdRate(two, xv)).c_str());
      std::fflush(stdout);
    }
    unlink(source.c_str());
  }
  unlink(log.c_str());
  unlink(stream.c_str());
  for (const char* suffix : {"-0.log", "-0.log.mbtree"}) unlink((peerLog + suffix).c_str());
  std::printf("second pass within 5%% of the target: %d of %d; PSNR not below mode 1's at the same rate: %d of %d\n",
              within, rows, notBelowMode1, comparedWithMode1);
  TerminateZunikex();
  return 0;
}
