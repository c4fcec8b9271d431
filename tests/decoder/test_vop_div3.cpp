// The DivX 3 picture decoder: streams of ffmpeg's msmpeg4 encoder against
// ffmpeg's own decode, and hand-made pictures for the format's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/bitstream.h"
#include "core/context.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "decoder/vop_div3.h"
#include "decoder/vop_harness.h"

namespace {

using quortest::VopHarness;

// Frames of moving content: a smooth textured world panned a few samples
// per frame (the edge macroblocks then predict from beyond the picture), an
// object moving against it, and a still band at the bottom (skipped
// macroblocks).
std::vector<uint8_t> MovingPictures(uint32_t w, uint32_t h, int frames) {
  const uint32_t ww = 2 * w + 64, wh = 2 * h + 64;
  std::vector<uint8_t> world(size_t(ww) * wh);
  quortest::Rng rng(7);
  for (uint32_t y = 0; y < wh; ++y)
    for (uint32_t x = 0; x < ww; ++x)
      world[size_t(y) * ww + x] =
          uint8_t(110 + 50 * std::sin(x * 0.09 + std::sin(y * 0.05)) * std::cos(y * 0.06) + rng.Range(-3, 3));
  for (int k = 0; k < 40; ++k) {
    const uint32_t x0 = uint32_t(rng.Range(0, int32_t(ww) - 14)), y0 = uint32_t(rng.Range(0, int32_t(wh) - 14));
    const uint8_t c = uint8_t(rng.Range(0, 255));
    for (uint32_t y = y0; y < y0 + 12; ++y)
      for (uint32_t x = x0; x < x0 + 12; ++x) world[size_t(y) * ww + x] = c;
  }
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2, still = h - h / 5;
  std::vector<uint8_t> out;
  int32_t ox = 20, oy = int32_t(wh - h) - 20;
  for (int f = 0; f < frames; ++f) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const int32_t sx = y >= still ? int32_t(x) : ox + int32_t(x), sy = y >= still ? int32_t(y) : oy + int32_t(y);
        uint8_t s = world[size_t(sy) * ww + size_t(sx)];
        const int32_t bx = int32_t(x) - int32_t(w) + 30 + 5 * f, by = int32_t(y) - 10 - 3 * f;
        if (bx >= 0 && bx < 20 && by >= 0 && by < 20) s = uint8_t(230 - 6 * ((bx + by) & 7));
        out.push_back(s);
      }
    for (int c = 0; c < 2; ++c)
      for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x)
          out.push_back(uint8_t(128 + (c ? 30 : -25) * std::sin((x + (2 * y < still ? ox / 2 : 0)) * 0.15 + y * 0.1 + c)));
    ox += 4 + 3 * (f % 3);
    oy -= 2 + 3 * (f % 2);
  }
  return out;
}

struct PeerStream {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint8_t> reference;  // ffmpeg's decode, yuv420p
};

// Encodes the pictures with ffmpeg's msmpeg4 encoder into AVI and decodes the
// result with ffmpeg.
bool MakePeerStream(uint32_t w, uint32_t h, int frames, int q, int gop, PeerStream* s) {
  const std::string tag = std::to_string(w) + "x" + std::to_string(h) + "-q" + std::to_string(q);
  const std::string raw = quortest::WorkPath("div3-" + tag + ".yuv"), avi = quortest::WorkPath("div3-" + tag + ".avi"),
                    ref = quortest::WorkPath("div3-" + tag + "-ref.yuv");
  if (!quortest::WriteFile(raw, MovingPictures(w, h, frames))) return false;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + size +
                          " -r 25 -i " + raw + " -c:v msmpeg4 -qscale:v " + std::to_string(q) + " -g " +
                          std::to_string(gop) + " -f avi " + avi + " && ffmpeg -hide_banner -loglevel error -y " + std::string(getenv("IDCT") ? getenv("IDCT") : "") + " -i " +
                          avi + " -f rawvideo -pix_fmt yuv420p " + ref;
  if (quortest::Run(cmd) != 0) return false;
  s->chunks = quortest::AviVideoChunks(quortest::ReadFile(avi));
  s->reference = quortest::ReadFile(ref);
  std::remove(raw.c_str());
  if (getenv("DBG4")) quortest::Run("cp " + avi + " /tmp/h10-" + tag + ".avi");
  std::remove(avi.c_str());
  std::remove(ref.c_str());
  return !s->chunks.empty();
}

class Div3Test : public quortest::LibraryTest {};

TEST_F(Div3Test, PeerStreamsMatchFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  struct Case {
    uint32_t w, h;
    int q, frames, gop;
  };
  const Case cases[] = {{176, 144, 2, 12, 12}, {174, 98, 4, 12, 6}, {176, 144, 5, 12, 12},
                        {174, 98, 9, 12, 12},  {176, 144, 31, 12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE("q " + std::to_string(c.q) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    PeerStream s;
    ASSERT_TRUE(MakePeerStream(c.w, c.h, c.frames, c.q, c.gop, &s));
    const size_t cw = (c.w + 1) / 2, ch = (c.h + 1) / 2, frameSize = c.w * c.h + 2 * cw * ch;
    ASSERT_EQ(s.reference.size(), frameSize * s.chunks.size());
    VopHarness dec(7, c.w, c.h);
    ASSERT_TRUE(dec.ok());
    double minPsnr = 99, sum = 0;
    int count = 0;
    if (getenv("DBG4") && c.q == 2) {
      FILE* o = fopen("/tmp/h10-ref.yuv", "wb"); fwrite(s.reference.data(), 1, s.reference.size(), o); fclose(o);
      o = fopen("/tmp/h10-chunks.bin", "wb");
      for (auto& ch : s.chunks) { uint32_t n = ch.size(); fwrite(&n, 4, 1, o); fwrite(ch.data(), 1, n, o); }
      fclose(o);
    }
    for (size_t f = 0; f < s.chunks.size(); ++f) {
      ASSERT_EQ(dec.DecodeDiv3(s.chunks[f].data(), s.chunks[f].size()), 0) << "frame " << f;
      const uint8_t* ref = &s.reference[f * frameSize];
      if (getenv("DBG4") && c.q == 2) {
        FILE* o = fopen("/tmp/h10-ours.yuv", f ? "ab" : "wb");
        const uint32_t pw[3] = {c.w, uint32_t(cw), uint32_t(cw)}, ph[3] = {c.h, uint32_t(ch), uint32_t(ch)};
        for (int p = 0; p < 3; ++p) { auto v = quortest::VisibleSamples(dec.newest()[p], pw[p], ph[p]); fwrite(v.data(), 1, v.size(), o); }
        fclose(o);
      }
      const uint32_t pw[3] = {c.w, uint32_t(cw), uint32_t(cw)}, ph[3] = {c.h, uint32_t(ch), uint32_t(ch)};
      for (int p = 0; p < 3; ++p) {
        const auto ours = quortest::VisibleSamples(dec.newest()[p], pw[p], ph[p]);
        const double psnr = quortest::Psnr(ours.data(), ref, ours.size());
        ref += ours.size();
        EXPECT_GE(psnr, 50.0) << "frame " << f << " plane " << p;
        if (getenv("DBG") && p == 0 && psnr < 50) {
          for (uint32_t my = 0; my < (c.h + 15) / 16; ++my) {
            for (uint32_t mx = 0; mx < (c.w + 15) / 16; ++mx) {
              int bad = 0;
              for (uint32_t y = 16 * my; y < std::min(c.h, 16 * my + 16); ++y)
                for (uint32_t x = 16 * mx; x < std::min(c.w, 16 * mx + 16); ++x)
                  bad = std::max(bad, std::abs(int(ours[y * c.w + x]) - int(ref[y * c.w + x - ours.size()])));
              printf("%4d", bad);
              if (bad > 50 && getenv("DBG3")) {
                for (uint32_t y = 16 * my; y < std::min(c.h, 16 * my + 16); ++y) {
                  for (uint32_t x = 16 * mx; x < std::min(c.w, 16 * mx + 16); ++x)
                    fprintf(stderr, "%4d", int(ours[y * c.w + x]) - int(ref[y * c.w + x - ours.size()]));
                  fprintf(stderr, "\n");
                }
                fprintf(stderr, "\n");
              }
            }
            printf("\n");
          }
        }
        if (getenv("DBG")) printf("f%zu p%d %.2f type %d r %d\n", f, p, psnr, dec.vop()->vopType, dec.vop()->rounding);
        minPsnr = std::min(minPsnr, psnr);
        sum += psnr;
        ++count;
      }
    }
    std::printf("q %d %ux%u: PSNR min %.2f mean %.2f dB\n", c.q, c.w, c.h, minPsnr, sum / count);
  }
}

}  // namespace
