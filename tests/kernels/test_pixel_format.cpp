#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "kernels/pixel_format.h"

namespace {

using quortest::Rng;

// ---- An independent model of the colour arithmetic ----

// floor(v / 65536), written without a shift.
int64_t Floor16(int64_t v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); }
int Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }

std::array<int, 3> ModelRgb(int y, int u, int v) {
  const int64_t l = 76309 * int64_t(y - 16), du = u - 128, dv = v - 128;
  return {Clamp255(Floor16(l + 104597 * dv)), Clamp255(Floor16(l - 53279 * dv - 25674 * du)),
          Clamp255(Floor16(l + 132201 * du))};
}
int ModelY(int r, int g, int b) { return Clamp255(Floor16(16829 * r + 33038 * g + 6415 * b) + 16); }
int ModelCb(int r, int g, int b) {
  return Clamp255(Floor16(-9714 * r - 19070 * g + 28784 * b) + 128);
}
int ModelCr(int r, int g, int b) {
  return Clamp255(Floor16(28784 * r - 24103 * g - 4681 * b) + 128);
}

// ---- Frames in the library's layout ----

constexpr uint8_t kGuard = 0xA5;

// Planes of a frame of w x h visible samples (multiples of 16) with the
// library's borders, every byte (borders too) random or a given value.
struct Frame {
  Frame(int w, int h) : w(w), h(h) {
    p[0] = NewPlanePtr(uint32_t(w + 32), uint32_t(h + 32), kPlaneLuma);
    p[1] = NewPlanePtr(uint32_t(w / 2 + 16), uint32_t(h / 2 + 16), kPlaneChroma);
    p[2] = NewPlanePtr(uint32_t(w / 2 + 16), uint32_t(h / 2 + 16), kPlaneChroma);
  }
  ~Frame() {
    for (Plane* q : p) DisposePlanePtr(q);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  void Randomize(Rng& rng) {
    for (Plane* q : p)
      for (size_t i = 0; i < size_t(q->width) * q->height; ++i) q->pixels[i] = uint8_t(rng.Next());
  }
  void Fill(uint8_t value) {
    for (Plane* q : p) std::memset(q->pixels, value, size_t(q->width) * q->height);
  }
  // Sample (x, y) of plane i's visible area (negative or beyond: the border).
  uint8_t& At(int i, int x, int y) { return p[i]->origin[ptrdiff_t(y) * p[i]->width + x]; }

  int w, h;
  Plane* p[3];
};

// True when every byte of plane i outside its visible vw x vh area is `value`.
bool OutsideUntouched(const Plane* q, int border, int vw, int vh, uint8_t value) {
  for (uint32_t r = 0; r < q->height; ++r)
    for (uint32_t c = 0; c < q->width; ++c) {
      const bool inside =
          int(r) >= border && int(r) < border + vh && int(c) >= border && int(c) < border + vw;
      if (!inside && q->pixels[size_t(r) * q->width + c] != value) return false;
    }
  return true;
}

class PixelFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

// ---- Decoder outputs through their slots ----

struct OutputCase {
  const char* name;
  int slot;
  // Bytes of one pixel: R G B 0 for 8-bit channels, "555"/"565" for 16-bit
  // words, "YUYV"/"UYVY" per pixel pair.
  const char* layout;
  bool interpolateChroma;
  const char* ffmpegFormat;
};

const OutputCase kOutputs[] = {
    {"RGB888", kHook_Vop_IntraRowYUV420ToRGB8Packed, "RGB", false, "rgb24"},
    {"BGR888", kHook_Vop_IntraRowYUV420ToBGR8Packed, "BGR", true, "bgr24"},
    {"RGBA", kHook_YUV420_to_RGBA8888_Packed, "RGB0", false, "rgba"},
    {"BGRA", kHook_YUV420_to_BGRA8888_Packed, "BGR0", false, "bgra"},
    {"ARGB", kHook_YUV420_to_ARGB8888_Packed, "0RGB", false, "argb"},
    {"ABGR", kHook_YUV420_to_ABGR8888_Packed, "0BGR", false, "abgr"},
    {"BGR555", kHook_YUV420ToBGR555Packed, "555", false, "rgb555be"},
    {"BGR565", kHook_YUV420ToBGR565Packed, "565", false, "rgb565be"},
    {"YUYV", kHook_YUV420_to_YUYV_Packed, "YUYV", false, "yuyv422"},
    {"UYVY", kHook_YUV420_to_UYVY_Packed, "UYVY", false, "uyvy422"},
};

bool Is422(const OutputCase& c) { return c.layout[1] == 'U' || c.layout[1] == 'Y'; }
int BytesPerPixel(const OutputCase& c) {
  const std::string l = c.layout;
  if (Is422(c) || l == "555" || l == "565") return 2;
  return int(l.size());
}
// Bytes of one output row of width w.
int RowLength(const OutputCase& c, int w) {
  return Is422(c) ? 4 * ((w + 1) / 2) : BytesPerPixel(c) * w;
}

// The output picture as the converter's documented rule gives it.
std::vector<uint8_t> ModelOutput(const OutputCase& c, Frame& f, int w, int h, int rowBytes) {
  std::vector<uint8_t> out(size_t(rowBytes) * h, kGuard);
  const std::string l = c.layout;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = out.data() + size_t(y) * rowBytes;
    if (Is422(c)) {
      for (int k = 0; k < (w + 1) / 2; ++k)
        for (int i = 0; i < 4; ++i) {
          const char ch = l[size_t(i)];
          row[4 * k + i] = ch == 'U'   ? f.At(1, k, y / 2)
                           : ch == 'V' ? f.At(2, k, y / 2)
                                       : f.At(0, 2 * k + (i >= 2), y);
        }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      int u = f.At(1, x / 2, y / 2), v = f.At(2, x / 2, y / 2);
      if (c.interpolateChroma && (x & 1)) {
        u = (u + f.At(1, x / 2 + 1, y / 2) + 1) / 2;
        v = (v + f.At(2, x / 2 + 1, y / 2) + 1) / 2;
      }
      const auto rgb = ModelRgb(f.At(0, x, y), u, v);
      uint8_t* px = row + x * BytesPerPixel(c);
      if (l == "555" || l == "565") {
        const int word = l == "555" ? (rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3
                                    : (rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3;
        px[0] = uint8_t(word >> 8);
        px[1] = uint8_t(word & 0xFF);
        continue;
      }
      for (size_t i = 0; i < l.size(); ++i)
        px[i] = l[i] == 'R'   ? uint8_t(rgb[0])
                : l[i] == 'G' ? uint8_t(rgb[1])
                : l[i] == 'B' ? uint8_t(rgb[2])
                              : 0;
    }
  }
  return out;
}

std::vector<uint8_t> RunOutput(int slot, Frame& f, int w, int h, int rowBytes) {
  std::vector<uint8_t> out(size_t(rowBytes) * h, kGuard);
  const PixMapDesc d{out.data(), rowBytes, w, 7, h, 5};  // left and top are not read
  Hook<PlanesToPixMapFn>(slot)(f.p[0], f.p[1], f.p[2], &d);
  return out;
}

// Every packed and RGB output against the model, at full, odd and tiny sizes;
// rows padded so that a byte written past a row's end shows, and random
// borders so that a read of the wrong border sample shows.
TEST_F(PixelFormatTest, OutputsFollowTheirLayoutAtEverySize) {
  Rng rng(7);
  Frame f(48, 32);
  f.Randomize(rng);
  const std::array<std::array<int, 2>, 4> sizes = {{{48, 32}, {37, 21}, {1, 1}, {2, 3}}};
  for (const OutputCase& c : kOutputs)
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      const int rowBytes = RowLength(c, w) + 6;
      EXPECT_EQ(RunOutput(c.slot, f, w, h, rowBytes), ModelOutput(c, f, w, h, rowBytes));
    }
}

// An odd width of a 4:2:2 output is made even: up (one luma column more) when
// the row holds the whole last pixel pair, else down, so that nothing lands
// past a row of exactly 2w bytes, not even past the last row. The length of a
// bottom-up row counts as well.
TEST_F(PixelFormatTest, Packed422OddWidthStaysInsideTheRows) {
  Rng rng(9);
  Frame f(48, 16);
  f.Randomize(rng);
  struct Case {
    int w, rowBytes, written;
  };
  const Case cases[] = {{37, 74, 36}, {37, 76, 38}, {37, 75, 36}, {37, 80, 38}, {1, 2, 0}, {1, 4, 2}, {47, 94, 46}};
  for (const OutputCase& c : kOutputs) {
    if (!Is422(c)) continue;
    for (const Case& k : cases)
      for (const bool bottomUp : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(k.w) + " rowBytes " +
                     std::to_string(k.rowBytes) + (bottomUp ? " bottom-up" : ""));
        const int h = 3;
        std::vector<uint8_t> out(size_t(k.rowBytes) * h, kGuard);
        const PixMapDesc d{bottomUp ? out.data() + size_t(k.rowBytes) * (h - 1) : out.data(),
                           bottomUp ? -k.rowBytes : k.rowBytes, k.w, 0, h, 0};
        Hook<PlanesToPixMapFn>(c.slot)(f.p[0], f.p[1], f.p[2], &d);
        const std::vector<uint8_t> model = ModelOutput(c, f, k.written, h, k.rowBytes);
        for (int y = 0; y < h; ++y) {
          const uint8_t* row = out.data() + size_t(bottomUp ? h - 1 - y : y) * k.rowBytes;
          EXPECT_TRUE(std::equal(row, row + k.rowBytes, model.begin() + y * k.rowBytes)) << "row " << y;
        }
      }
  }
}

// A negative row step writes the picture bottom-up from base.
TEST_F(PixelFormatTest, OutputsFollowANegativeRowStep) {
  Rng rng(8);
  Frame f(32, 16);
  f.Randomize(rng);
  for (const OutputCase& c : kOutputs) {
    SCOPED_TRACE(c.name);
    const int rowBytes = RowLength(c, 32);
    std::vector<uint8_t> out(size_t(rowBytes) * 16, kGuard);
    const PixMapDesc d{out.data() + size_t(rowBytes) * 15, -rowBytes, 32, 0, 16, 0};
    Hook<PlanesToPixMapFn>(c.slot)(f.p[0], f.p[1], f.p[2], &d);
    const std::vector<uint8_t> model = ModelOutput(c, f, 32, 16, rowBytes);
    for (int y = 0; y < 16; ++y)
      EXPECT_TRUE(std::equal(model.begin() + y * rowBytes, model.begin() + (y + 1) * rowBytes,
                             out.begin() + (15 - y) * rowBytes));
  }
}

TEST_F(PixelFormatTest, VideoRangeExamples) {
  Frame f(16, 16);
  struct Case {
    int y, u, v;
    std::array<uint8_t, 3> rgb;
  };
  // 235 gives 254: the 16.16 product is truncated, not rounded.
  const Case cases[] = {{16, 128, 128, {0, 0, 0}},
                        {235, 128, 128, {254, 254, 254}},
                        {255, 128, 128, {255, 255, 255}},
                        {0, 0, 0, {0, 135, 0}},
                        {255, 255, 255, {255, 125, 255}}};
  for (const Case& c : cases) {
    std::memset(f.p[0]->pixels, c.y, size_t(f.p[0]->width) * f.p[0]->height);
    std::memset(f.p[1]->pixels, c.u, size_t(f.p[1]->width) * f.p[1]->height);
    std::memset(f.p[2]->pixels, c.v, size_t(f.p[2]->width) * f.p[2]->height);
    uint8_t px[4] = {9, 9, 9, 9};
    const PixMapDesc d{px, 4, 1, 0, 1, 0};
    YUV420_to_ARGB8888_Packed(f.p[0], f.p[1], f.p[2], &d);
    EXPECT_EQ((std::array<uint8_t, 4>{px[0], px[1], px[2], px[3]}),
              (std::array<uint8_t, 4>{0, c.rgb[0], c.rgb[1], c.rgb[2]}))
        << c.y << " " << c.u << " " << c.v;
  }
}

// ---- Peer comparison: ffmpeg's own BT.601 video-range conversion ----
//
// Tolerance. Our products are truncated (floor of the 16.16 value), so each
// 8-bit channel lies 0..1 below the exactly rounded value; ffmpeg's
// converters carry their own rounding of up to about one step. An 8-bit
// channel may therefore differ by 2, a 5- or 6-bit field (the 8-bit value
// shifted down) by 1. Luma and chroma copies (4:2:2, planar) are exact.
//
// ffmpeg filters chroma when it upsamples, where our outputs share each sample
// over a 2x2 block (or interpolate horizontally, for BGR). So the picture's
// chroma is constant over 4x4-sample blocks, and the colours are compared at
// the pixels whose filter taps all fall inside one block (x and y = 3 or 4
// modulo 8); luma bytes of the 4:2:2 outputs are compared everywhere.

// One conversion for the peer: a raw picture in one format into another.
struct PeerJob {
  std::string inFormat;
  const std::vector<uint8_t>* in;
  std::string outFormat;
};

// Runs every job in one ffmpeg process (its start-up dominates the time).
bool PeerConvert(int w, int h, const std::vector<PeerJob>& jobs,
                 std::vector<std::vector<uint8_t>>* out) {
  std::string inputs, outputs;
  std::vector<std::string> paths;
  for (size_t n = 0; n < jobs.size(); ++n) {
    const std::string src = quortest::WorkPath("pf-in-" + std::to_string(n) + ".raw");
    if (!quortest::WriteFile(src, *jobs[n].in)) return false;
    paths.push_back(src);
    inputs += " -f rawvideo -pix_fmt " + jobs[n].inFormat + " -s " + std::to_string(w) + "x" +
              std::to_string(h) + " -i " + src;
  }
  for (size_t n = 0; n < jobs.size(); ++n) {
    paths.push_back(quortest::WorkPath("pf-out-" + std::to_string(n) + ".raw"));
    outputs += " -map " + std::to_string(n) + " -sws_dither none -f rawvideo -pix_fmt " +
               jobs[n].outFormat + " " + paths.back();
  }
  const bool ok = quortest::Run("ffmpeg -hide_banner -loglevel error -y" + inputs + outputs) == 0;
  out->clear();
  for (size_t n = 0; n < paths.size(); ++n) {
    if (n >= jobs.size()) out->push_back(quortest::ReadFile(paths[n]));
    std::remove(paths[n].c_str());
  }
  return ok;
}

TEST_F(PixelFormatTest, OutputsAgreeWithFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  constexpr int W = 128, H = 96;
  Rng rng(11);
  Frame f(W, H);
  f.Randomize(rng);
  for (int i = 1; i < 3; ++i)
    for (int by = 0; by < H / 8; ++by)
      for (int bx = 0; bx < W / 8; ++bx) {
        const uint8_t value = uint8_t(rng.Next());
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) f.At(i, 4 * bx + x, 4 * by + y) = value;
      }
  std::vector<uint8_t> yuv;
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < (i ? H / 2 : H); ++y)
      for (int x = 0; x < (i ? W / 2 : W); ++x) yuv.push_back(f.At(i, x, y));

  std::vector<PeerJob> jobs;
  for (const OutputCase& c : kOutputs) jobs.push_back({"yuv420p", &yuv, c.ffmpegFormat});
  jobs.push_back({"yuv420p", &yuv, "yuv420p"});
  std::vector<std::vector<uint8_t>> peers;
  ASSERT_TRUE(PeerConvert(W, H, jobs, &peers));
  for (size_t n = 0; n < std::size(kOutputs); ++n) {
    const OutputCase& c = kOutputs[n];
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& peer = peers[n];
    const int rowBytes = RowLength(c, W);
    ASSERT_EQ(peer.size(), size_t(rowBytes) * H);
    const std::vector<uint8_t> ours = RunOutput(c.slot, f, W, H, rowBytes);
    const std::string l = c.layout;
    int worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool unambiguous = (x % 8 == 3 || x % 8 == 4) && (y % 8 == 3 || y % 8 == 4);
        const size_t at = size_t(y) * rowBytes + size_t(x) * BytesPerPixel(c);
        if (Is422(c)) {
          const size_t luma = at + (l[0] == 'Y' ? 0 : 1);
          worst = std::max(worst, 2 * std::abs(ours[luma] - peer[luma]));
          if (unambiguous) worst = std::max(worst, 2 * std::abs(ours[luma ^ 1] - peer[luma ^ 1]));
        } else if (!unambiguous) {
          continue;
        } else if (l == "555" || l == "565") {
          const int a = ours[at] << 8 | ours[at + 1], b = peer[at] << 8 | peer[at + 1];
          const int gBits = l == "555" ? 5 : 6, rShift = 5 + gBits;
          const int fields[3][2] = {{a >> rShift, b >> rShift},
                                    {(a >> 5) & ((1 << gBits) - 1), (b >> 5) & ((1 << gBits) - 1)},
                                    {a & 31, b & 31}};
          for (const auto& fl : fields) worst = std::max(worst, 2 * std::abs(fl[0] - fl[1]));
          if (l == "555") {
            EXPECT_EQ(a >> 15, 0);
          }
        } else {
          for (size_t i = 0; i < l.size(); ++i)
            if (l[i] != '0') worst = std::max(worst, std::abs(ours[at + i] - peer[at + i]));
        }
      }
    // In units of one 8-bit step; packed-word fields and copies count double.
    EXPECT_LE(worst, 2);
    if (Is422(c)) {
      EXPECT_EQ(worst, 0);
    }
  }

  // The planar output is the visible area, plane after plane.
  std::vector<uint8_t> planar(size_t(W) * H * 3 / 2, kGuard);
  const PixMapDesc d{planar.data(), W, W, 0, H, 0};
  Vop_IntraRowYUV420ToYUV420Planar(f.p[0], f.p[1], f.p[2], &d);
  EXPECT_EQ(planar, peers.back());
}

// ---- Encoder inputs ----

enum class Pick { kPairMean, kOddPixel, kOddPictureRow, k422, k422Signed };

struct InputCase {
  const char* name;
  PixMapToPlanesFn convert;
  int bytes;    // per pixel
  int r, g, b;  // byte offsets (RGB) or y0, u, y1, v offsets (4:2:2, in a 4-byte pair)
  int v;
  Pick pick;
  const char* ffmpegFormat;  // the source layout in ffmpeg's terms
};

const InputCase kInputs[] = {
    {"ARGB", &ARGBPackedToYUV420Subsampled, 4, 1, 2, 3, 0, Pick::kPairMean, "argb"},
    {"BGRA", &BGRAPackedToYUV420, 4, 2, 1, 0, 0, Pick::kOddPictureRow, "bgra"},
    {"RGB888", &RGBPackedToYUV420, 3, 0, 1, 2, 0, Pick::kOddPixel, "rgb24"},
    {"BGR888", &BGRPackedToYUV420, 3, 2, 1, 0, 0, Pick::kPairMean, "bgr24"},
    {"YUYV", &YUYV422PackedToYUV420Planar, 2, 0, 1, 2, 3, Pick::k422, "yuyv422"},
    {"UYVY", &UYVY422PackedToYUV420Planar, 2, 1, 0, 3, 2, Pick::k422, "uyvy422"},
    {"YUYV signed", &YUYV422PackedSignedToYUV420Planar, 2, 0, 1, 2, 3, Pick::k422Signed, nullptr},
};

bool IsPacked422(Pick p) { return p == Pick::k422 || p == Pick::k422Signed; }

// A caller's picture and the rectangle to take from it.
struct Picture {
  int width, height, rowBytes;
  std::vector<uint8_t> bytes;
  const uint8_t* Pixel(int x, int y, int bpp) const {
    return bytes.data() + size_t(y) * rowBytes + size_t(x) * bpp;
  }
};

// Per-pixel luma and chroma of the RGB inputs (the model, or ffmpeg's 4:4:4).
struct PixelColours {
  std::function<int(int x, int y)> y, cb, cr;
};

// The planes' visible areas as the converter's rule gives them, for the
// rectangle (left, top, w, h); x and y of the colour functions are picture
// coordinates.
std::array<std::vector<int>, 3> ModelInput(const InputCase& c, const Picture& pic, int left,
                                           int top, int w, int h, const PixelColours& col) {
  std::array<std::vector<int>, 3> out;
  out[0].assign(size_t(w) * h, 0);
  out[1].assign(size_t(w / 2) * (h / 2), 0);
  out[2].assign(size_t(w / 2) * (h / 2), 0);
  if (IsPacked422(c.pick)) {
    const int flip = c.pick == Pick::k422Signed ? 0x80 : 0;
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < w / 2; ++k) {
        const uint8_t* pair = pic.Pixel(left + 2 * k, top + y, 2);
        out[0][size_t(y) * w + 2 * k] = pair[c.r];
        out[0][size_t(y) * w + 2 * k + 1] = pair[c.b];
        if (y & 1) {
          const uint8_t* above = pair - pic.rowBytes;
          out[1][size_t(y / 2) * (w / 2) + k] = ((above[c.g] ^ flip) + (pair[c.g] ^ flip)) / 2;
          out[2][size_t(y / 2) * (w / 2) + k] = ((above[c.v] ^ flip) + (pair[c.v] ^ flip)) / 2;
        }
      }
    return out;
  }
  int chromaRow = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out[0][size_t(y) * w + x] = col.y(left + x, top + y);
    int row = -1;
    if (c.pick == Pick::kOddPictureRow) {
      if (((top + y) & 1) && chromaRow < h / 2) row = chromaRow++;
    } else if (y & 1) {
      row = y / 2;
    }
    if (row < 0) continue;
    for (int k = 0; k < w / 2; ++k) {
      const int px = left + 2 * k + 1, py = top + y;
      const size_t at = size_t(row) * (w / 2) + k;
      if (c.pick == Pick::kPairMean) {
        out[1][at] = (col.cb(px - 1, py) + col.cb(px, py)) / 2;
        out[2][at] = (col.cr(px - 1, py) + col.cr(px, py)) / 2;
      } else {
        out[1][at] = col.cb(px, py);
        out[2][at] = col.cr(px, py);
      }
    }
  }
  return out;
}

PixelColours ModelColours(const InputCase& c, const Picture& pic) {
  auto channel = [&c, &pic](int (*fn)(int, int, int)) {
    return [&c, &pic, fn](int x, int y) {
      const uint8_t* p = pic.Pixel(x, y, c.bytes);
      return fn(p[c.r], p[c.g], p[c.b]);
    };
  };
  return {channel(&ModelY), channel(&ModelCb), channel(&ModelCr)};
}

Picture RandomPicture(Rng& rng, int width, int height, int bpp) {
  Picture pic{width, height, width * bpp + 5, {}};
  pic.bytes.resize(size_t(pic.rowBytes) * height);
  for (uint8_t& b : pic.bytes) b = uint8_t(rng.Next());
  return pic;
}

// The converted planes' visible areas.
std::array<std::vector<int>, 3> Visible(Frame& f, int w, int h) {
  std::array<std::vector<int>, 3> out;
  for (int i = 0; i < 3; ++i) {
    const int pw = i ? w / 2 : w, ph = i ? h / 2 : h;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) out[size_t(i)].push_back(f.At(i, x, y));
  }
  return out;
}

// Every input against the model for rectangles at even and odd offsets; the
// planes are prefilled so that a write outside the visible area shows.
TEST_F(PixelFormatTest, InputsFollowTheirRuleForEveryRectangle) {
  Rng rng(21);
  constexpr int W = 32, H = 16;
  const std::array<std::array<int, 2>, 4> origins = {{{0, 0}, {3, 1}, {2, 2}, {5, 3}}};
  for (const InputCase& c : kInputs)
    for (const auto& [left, top] : origins) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(left) + "," + std::to_string(top));
      const Picture pic = RandomPicture(rng, W + left + 3, H + top + 2, c.bytes);
      Frame f(W, H);
      f.Fill(0x3C);
      const PixMapDesc d{
          const_cast<uint8_t*>(pic.bytes.data()), pic.rowBytes, left + W, left, top + H, top};
      c.convert(&d, f.p[0], f.p[1], f.p[2]);
      EXPECT_EQ(Visible(f, W, H), ModelInput(c, pic, left, top, W, H, ModelColours(c, pic)));
      EXPECT_TRUE(OutsideUntouched(f.p[0], 16, W, H, 0x3C));
      EXPECT_TRUE(OutsideUntouched(f.p[1], 8, W / 2, H / 2, 0x3C));
      EXPECT_TRUE(OutsideUntouched(f.p[2], 8, W / 2, H / 2, 0x3C));
    }
}

TEST_F(PixelFormatTest, InputExamples) {
  Frame f(16, 16);
  struct Case {
    std::array<uint8_t, 3> rgb;
    std::array<int, 3> yuv;
  };
  const Case cases[] = {{{255, 255, 255}, {234, 128, 128}},
                        {{255, 0, 0}, {81, 90, 239}},
                        {{0, 0, 0}, {16, 128, 128}},
                        {{0, 0, 255}, {40, 239, 109}}};
  for (const Case& c : cases) {
    std::vector<uint8_t> pic;
    for (int i = 0; i < 4; ++i) pic.insert(pic.end(), c.rgb.begin(), c.rgb.end());
    const PixMapDesc d{pic.data(), 6, 2, 0, 2, 0};
    RGBPackedToYUV420(&d, f.p[0], f.p[1], f.p[2]);
    EXPECT_EQ((std::array<int, 3>{f.At(0, 1, 1), f.At(1, 0, 0), f.At(2, 0, 0)}), c.yuv);
  }
  // Signed chroma 0 and -1 become 128 and 127 before the mean.
  uint8_t pairs[8] = {10, 0x00, 20, 0x7F, 30, 0xFF, 40, 0x81};
  const PixMapDesc d{pairs, 4, 2, 0, 2, 0};
  YUYV422PackedSignedToYUV420Planar(&d, f.p[0], f.p[1], f.p[2]);
  EXPECT_EQ(f.At(1, 0, 0), 127);
  EXPECT_EQ(f.At(2, 0, 0), (0xFF + 0x01) / 2);
  EXPECT_EQ((std::array<int, 4>{f.At(0, 0, 0), f.At(0, 1, 0), f.At(0, 0, 1), f.At(0, 1, 1)}),
            (std::array<int, 4>{10, 20, 30, 40}));
}

// ffmpeg converts the same picture to 4:4:4, which gives each pixel's own Y,
// Cb and Cr: our chroma is checked at exactly the pixels our rule picks (ffmpeg
// filters when it subsamples, which is a different rule, not a different
// colour space). The 4:2:2 inputs are compared with ffmpeg's 4:2:0 directly.
TEST_F(PixelFormatTest, InputsAgreeWithFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  constexpr int W = 64, H = 48;
  Rng rng(31);
  std::vector<const InputCase*> cases;
  std::vector<Picture> pictures;
  for (const InputCase& c : kInputs) {
    if (!c.ffmpegFormat) continue;
    cases.push_back(&c);
    pictures.push_back(RandomPicture(rng, W, H, c.bytes));
    pictures.back().rowBytes = W * c.bytes;  // ffmpeg's rawvideo rows are unpadded
    pictures.back().bytes.resize(size_t(W) * c.bytes * H);
  }
  std::vector<PeerJob> jobs;
  for (size_t n = 0; n < cases.size(); ++n)
    jobs.push_back({cases[n]->ffmpegFormat, &pictures[n].bytes,
                    IsPacked422(cases[n]->pick) ? "yuv420p" : "yuv444p"});
  std::vector<std::vector<uint8_t>> peers;
  ASSERT_TRUE(PeerConvert(W, H, jobs, &peers));

  for (size_t n = 0; n < cases.size(); ++n) {
    const InputCase& c = *cases[n];
    Picture& pic = pictures[n];
    const std::vector<uint8_t>& peer = peers[n];
    SCOPED_TRACE(c.name);
    Frame f(W, H);
    const PixMapDesc d{pic.bytes.data(), pic.rowBytes, W, 0, H, 0};
    c.convert(&d, f.p[0], f.p[1], f.p[2]);
    const auto ours = Visible(f, W, H);

    std::array<std::vector<int>, 3> expected;
    int tolerance;
    if (IsPacked422(c.pick)) {
      ASSERT_EQ(peer.size(), size_t(W) * H * 3 / 2);
      size_t at = 0;
      for (int i = 0; i < 3; ++i)
        for (size_t k = 0; k < ours[size_t(i)].size(); ++k)
          expected[size_t(i)].push_back(peer[at++]);
      tolerance = 1;  // the mean of two rows: ours rounds down
    } else {
      ASSERT_EQ(peer.size(), size_t(W) * H * 3);
      auto plane = [&peer](int i) {
        return
            [&peer, i](int x, int y) { return int(peer[size_t(i) * W * H + size_t(y) * W + x]); };
      };
      expected = ModelInput(c, pic, 0, 0, W, H, {plane(0), plane(1), plane(2)});
      tolerance = 2;  // truncated 16.16 products against ffmpeg's rounding
    }
    for (int i = 0; i < 3; ++i) {
      int worst = 0;
      for (size_t k = 0; k < ours[size_t(i)].size(); ++k)
        worst = std::max(worst, std::abs(ours[size_t(i)][k] - expected[size_t(i)][k]));
      EXPECT_LE(worst, i == 0 && IsPacked422(c.pick) ? 0 : tolerance) << "plane " << i;
    }
  }
}

// ---- Planar and by-reference layouts ----

// A contiguous planar picture of `rows` luma rows: Y, then two chroma planes of
// rows / 2 rows of rowBytes / 2.
struct PlanarPicture {
  PlanarPicture(Rng& rng, int rowBytes, int rows) : rowBytes(rowBytes), rows(rows) {
    bytes.resize(size_t(rowBytes) * rows + 2 * size_t(rowBytes / 2) * (rows / 2));
    for (uint8_t& b : bytes) b = uint8_t(rng.Next());
  }
  uint8_t Sample(int plane, int x, int y) const {
    const size_t chroma = size_t(rowBytes) * rows, cs = size_t(rowBytes / 2);
    if (plane == 0) return bytes[size_t(y) * rowBytes + x];
    return bytes[chroma + (plane - 1) * cs * (rows / 2) + size_t(y) * cs + x];
  }
  int rowBytes, rows;
  std::vector<uint8_t> bytes;
};

// The rectangle (left, top, w, h) of planes a, b, c of a sample function.
std::array<std::vector<int>, 3> Crop(const std::function<int(int, int, int)>& sample, int left,
                                     int top, int w, int h, std::array<int, 3> order) {
  std::array<std::vector<int>, 3> out;
  for (int i = 0; i < 3; ++i) {
    const int pw = i ? w / 2 : w, ph = i ? h / 2 : h, l = i ? left / 2 : left,
              t = i ? top / 2 : top;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) out[size_t(i)].push_back(sample(order[size_t(i)], l + x, t + y));
  }
  return out;
}

// A non-zero top selects rows of the whole picture: the chroma planes follow
// all `bottom` luma rows, not just the rectangle's.
TEST_F(PixelFormatTest, PlanarInputsTakeTheRectangleOfTheWholePicture) {
  Rng rng(41);
  constexpr int W = 32, H = 16;
  const std::array<std::array<int, 2>, 3> origins = {{{0, 0}, {4, 2}, {6, 6}}};
  for (const auto& [left, top] : origins) {
    SCOPED_TRACE(std::to_string(left) + "," + std::to_string(top));
    const PlanarPicture pic(rng, W + left + 6, H + top);
    auto sample = [&pic](int p, int x, int y) { return int(pic.Sample(p, x, y)); };
    const PixMapDesc d{
        const_cast<uint8_t*>(pic.bytes.data()), pic.rowBytes, left + W, left, top + H, top};
    Frame f(W, H);
    f.Fill(0x3C);
    YUV420_to_YUV420(&d, f.p[0], f.p[1], f.p[2]);
    EXPECT_EQ(Visible(f, W, H), Crop(sample, left, top, W, H, {0, 1, 2}));
    EXPECT_TRUE(OutsideUntouched(f.p[1], 8, W / 2, H / 2, 0x3C));
    // YV12: the caller passes the planes as Y, V, U.
    YUV420_to_YUV420(&d, f.p[0], f.p[2], f.p[1]);
    EXPECT_EQ(Visible(f, W, H), Crop(sample, left, top, W, H, {0, 2, 1}));

    // The same picture through both by-reference headers, with planes given in
    // an order of their own and, for the offset header, planes on both sides
    // of the header.
    PlanarByRefHeader byRef{
        const_cast<uint8_t*>(pic.bytes.data()),
        pic.rowBytes,
        const_cast<uint8_t*>(&pic.bytes[size_t(pic.rowBytes) * pic.rows +
                                        size_t(pic.rowBytes / 2) * (pic.rows / 2)]),
        pic.rowBytes / 2,
        const_cast<uint8_t*>(&pic.bytes[size_t(pic.rowBytes) * pic.rows]),
        pic.rowBytes / 2};
    const PixMapDesc r{reinterpret_cast<uint8_t*>(&byRef), 0, left + W, left, top + H, top};
    YUV420_BYREF_to_YUV420(&r, f.p[0], f.p[1], f.p[2]);
    EXPECT_EQ(Visible(f, W, H), Crop(sample, left, top, W, H, {0, 2, 1}));

    // Luma before the header, both chroma planes after it.
    const size_t chroma = size_t(pic.rowBytes) * pic.rows;
    std::vector<uint8_t> block(pic.bytes.size() + 64);
    auto* header = reinterpret_cast<PlanarOffsetHeader*>(block.data() + chroma);
    std::memcpy(block.data(), pic.bytes.data(), chroma);
    std::memcpy(block.data() + chroma + 32, pic.bytes.data() + chroma, pic.bytes.size() - chroma);
    auto offsetOf = [chroma](size_t at) {
      return int32_t(at < chroma ? ptrdiff_t(at) - ptrdiff_t(chroma) : ptrdiff_t(at - chroma) + 32);
    };
    *header = {offsetOf(0),
               pic.rowBytes,
               offsetOf(chroma),
               pic.rowBytes / 2,
               offsetOf(chroma + size_t(pic.rowBytes / 2) * (pic.rows / 2)),
               pic.rowBytes / 2};
    const PixMapDesc o{reinterpret_cast<uint8_t*>(header), 0, left + W, left, top + H, top};
    f.Fill(0);
    YUV420_BYREF_APPLE_to_YUV420(&o, f.p[0], f.p[1], f.p[2]);
    EXPECT_EQ(Visible(f, W, H), Crop(sample, left, top, W, H, {0, 1, 2}));
  }
}

TEST_F(PixelFormatTest, PlanarOutputsWriteRowsThenChromaPlanes) {
  Rng rng(51);
  Frame f(48, 32);
  f.Randomize(rng);
  auto sample = [&f](int p, int x, int y) { return int(f.At(p, x, y)); };
  struct Case {
    int w, h, rowBytes;
  };
  // Odd sizes write h luma rows and h >> 1 chroma rows of w >> 1 samples.
  for (const Case& c : {Case{48, 32, 50}, Case{37, 21, 41}, Case{5, 1, 7}})
    for (const bool yvu : {false, true}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (yvu ? " YVU" : " YUV"));
      const int cs = c.rowBytes / 2;
      std::vector<uint8_t> out(size_t(c.rowBytes) * c.h + 2 * size_t(cs) * (c.h / 2) + 8, kGuard);
      const PixMapDesc d{out.data(), c.rowBytes, c.w, 3, c.h, 3};
      (yvu ? Vop_IntraRowYUV420ToYVU420Planar : Vop_IntraRowYUV420ToYUV420Planar)(f.p[0], f.p[1],
                                                                                  f.p[2], &d);
      std::vector<uint8_t> model(out.size(), kGuard);
      const auto crop = Crop(sample, 0, 0, c.w, c.h, {0, yvu ? 2 : 1, yvu ? 1 : 2});
      const size_t starts[3] = {0, size_t(c.rowBytes) * c.h,
                                size_t(c.rowBytes) * c.h + size_t(cs) * (c.h / 2)};
      for (int i = 0; i < 3; ++i) {
        const int pw = i ? c.w / 2 : c.w, ph = i ? c.h / 2 : c.h, step = i ? cs : c.rowBytes;
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x)
            model[starts[i] + size_t(y) * step + x] = uint8_t(crop[size_t(i)][size_t(y) * pw + x]);
      }
      EXPECT_EQ(out, model);
    }
}

// The by-reference outputs write the six header words and nothing else; what
// they write leads the matching input back to the frame's own samples.
TEST_F(PixelFormatTest, ByReferenceOutputsDescribeTheFramePlanes) {
  Rng rng(61);
  constexpr int W = 32, H = 16;
  Frame f(W, H);
  f.Randomize(rng);
  auto sample = [&f](int p, int x, int y) { return int(f.At(p, x, y)); };
  const auto whole = Crop(sample, 0, 0, W, H, {0, 1, 2});

  std::vector<uint8_t> area(sizeof(PlanarByRefHeader) + 32, kGuard);
  auto* byRef = reinterpret_cast<PlanarByRefHeader*>(area.data() + 16);
  Vop_IntraYUV420ToYUV420PlanarByReference(f.p[0], f.p[1], f.p[2], byRef);
  EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 16, [](uint8_t b) { return b == kGuard; }));
  EXPECT_TRUE(std::all_of(area.end() - 16, area.end(), [](uint8_t b) { return b == kGuard; }));
  EXPECT_EQ(byRef->yPlane, f.p[0]->origin);
  EXPECT_EQ(byRef->vRowStep, int32_t(f.p[2]->width));
  Frame g(W, H);
  const PixMapDesc r{reinterpret_cast<uint8_t*>(byRef), 0, W, 0, H, 0};
  YUV420_BYREF_to_YUV420(&r, g.p[0], g.p[1], g.p[2]);
  EXPECT_EQ(Visible(g, W, H), whole);

  // The offset header between the planes it describes, all in one block as a
  // caller's frame buffer holds them: luma before it (a negative offset),
  // chroma after it. Separate heap blocks may lie further apart than 32 bits
  // reach (the next test).
  const uint32_t lw = W + 32, lh = H + 32, cw = W / 2 + 16, ch = H / 2 + 16;
  const size_t headerAt = size_t(lw) * lh + 16,
               chromaAt = headerAt + sizeof(PlanarOffsetHeader) + 16;
  std::vector<uint8_t> block(chromaAt + 2 * size_t(cw) * ch);
  for (uint8_t& b : block) b = uint8_t(rng.Next());
  std::fill_n(block.begin() + ptrdiff_t(headerAt) - 16, sizeof(PlanarOffsetHeader) + 32, kGuard);
  const std::vector<uint8_t> before = block;
  uint8_t* u0 = block.data() + chromaAt;
  uint8_t* v0 = u0 + size_t(cw) * ch;
  const Plane planes[3] = {{lw, lh, block.data(), block.data() + 16 * lw + 16, block.data()},
                           {cw, ch, u0, u0 + 8 * cw + 8, u0},
                           {cw, ch, v0, v0 + 8 * cw + 8, v0}};
  auto* offsets = reinterpret_cast<PlanarOffsetHeader*>(block.data() + headerAt);
  ASSERT_EQ(Vop_IntraRowYUV420ToYUV420PlanarAppleByRef(&planes[0], &planes[1], &planes[2], offsets),
            kCoreOK);
  std::vector<uint8_t> outsideHeader = block;  // every byte but the header's six words
  std::copy_n(before.begin() + ptrdiff_t(headerAt), sizeof(PlanarOffsetHeader),
              outsideHeader.begin() + ptrdiff_t(headerAt));
  EXPECT_EQ(outsideHeader, before);
  EXPECT_EQ(offsets->yOffset, -int32_t(headerAt - (16 * lw + 16)));
  EXPECT_EQ(offsets->cbRowBytes, int32_t(cw));
  Frame h(W, H);
  const PixMapDesc o{reinterpret_cast<uint8_t*>(offsets), 0, W, 0, H, 0};
  YUV420_BYREF_APPLE_to_YUV420(&o, h.p[0], h.p[1], h.p[2]);
  auto blockSample = [&planes](int p, int x, int y) {
    return int(planes[p].origin[ptrdiff_t(y) * planes[p].width + x]);
  };
  EXPECT_EQ(Visible(h, W, H), Crop(blockSample, 0, 0, W, H, {0, 1, 2}));
}

// A plane further from the header than a signed 32-bit offset reaches is
// refused on a 64-bit host, and the header is left as it was. The planes'
// pixels are never touched, so the records can point anywhere.
TEST_F(PixelFormatTest, OffsetHeaderRefusesADistanceThatDoesNotFit) {
  if (sizeof(void*) == 4) GTEST_SKIP() << "every distance fits on a 32-bit host";
  PlanarOffsetHeader header{1, 2, 3, 4, 5, 6};
  const uintptr_t at = reinterpret_cast<uintptr_t>(&header);
  auto planeAt = [at](int64_t distance) {
    Plane p{};
    p.width = 64;
    p.origin = reinterpret_cast<uint8_t*>(at + uintptr_t(intptr_t(distance)));
    return p;
  };
  struct Case {
    int64_t distance;
    bool fits;
  };
  const Case cases[] = {{INT32_MAX, true},
                        {INT32_MIN, true},
                        {int64_t(INT32_MAX) + 1, false},
                        {int64_t(INT32_MIN) - 1, false},
                        {int64_t(1) << 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    const Plane near = planeAt(-4096), far = planeAt(c.distance);
    header = {1, 2, 3, 4, 5, 6};
    const CoreStatus status =
        Vop_IntraRowYUV420ToYUV420PlanarAppleByRef(&near, &near, &far, &header);
    if (c.fits) {
      EXPECT_EQ(status, kCoreOK);
      EXPECT_EQ(header.crOffset, int32_t(c.distance));
      EXPECT_EQ(header.yOffset, -4096);
    } else {
      EXPECT_EQ(status, kCoreBadArgument);
      EXPECT_EQ(header.yOffset, 1);
      EXPECT_EQ(header.crRowBytes, 6);
    }
  }
}

// A rectangle far larger than the frame converts the frame and reads nothing
// beyond its planes (the planes and the picture are exact heap blocks, so a
// stray access is an ASan error); the picture is what the frame-sized
// rectangle gives.
TEST_F(PixelFormatTest, OversizedOutputRectangleIsLimitedToTheFrame) {
  Rng rng(71);
  constexpr int W = 48, H = 32;
  Frame f(W, H);
  f.Randomize(rng);
  for (const OutputCase& c : kOutputs) {
    SCOPED_TRACE(c.name);
    const int rowBytes = RowLength(c, W);
    std::vector<uint8_t> out(size_t(rowBytes) * H);
    const PixMapDesc d{out.data(), rowBytes, 1 << 20, 0, 1 << 20, 0};
    Hook<PlanesToPixMapFn>(c.slot)(f.p[0], f.p[1], f.p[2], &d);
    EXPECT_EQ(out, RunOutput(c.slot, f, W, H, rowBytes));
  }
  std::vector<uint8_t> planar(size_t(W) * H * 3 / 2);
  const PixMapDesc d{planar.data(), W, W + 1000, 0, INT32_MAX, 0};
  Vop_IntraRowYUV420ToYUV420Planar(f.p[0], f.p[1], f.p[2], &d);
  auto sample = [&f](int p, int x, int y) { return int(f.At(p, x, y)); };
  const auto whole = Crop(sample, 0, 0, W, H, {0, 1, 2});
  std::vector<uint8_t> expected;
  for (const auto& plane : whole)
    for (int v : plane) expected.push_back(uint8_t(v));
  EXPECT_EQ(planar, expected);
}

TEST_F(PixelFormatTest, EmptyRectanglesConvertNothing) {
  Frame f(16, 16);
  f.Fill(0x3C);
  uint8_t picture[64];
  std::memset(picture, kGuard, sizeof picture);
  for (const auto& [right, bottom] :
       std::array<std::array<int, 2>, 3>{{{0, 4}, {4, 0}, {-2, -2}}}) {
    const PixMapDesc d{picture, 16, right, 0, bottom, 0};
    for (const OutputCase& c : kOutputs) Hook<PlanesToPixMapFn>(c.slot)(f.p[0], f.p[1], f.p[2], &d);
    Vop_IntraRowYUV420ToYUV420Planar(f.p[0], f.p[1], f.p[2], &d);
    for (const InputCase& c : kInputs) c.convert(&d, f.p[0], f.p[1], f.p[2]);
    YUV420_to_YUV420(&d, f.p[0], f.p[1], f.p[2]);
  }
  EXPECT_TRUE(std::all_of(picture, picture + 64, [](uint8_t b) { return b == kGuard; }));
  EXPECT_TRUE(OutsideUntouched(f.p[0], 16, 0, 0, 0x3C));
  EXPECT_TRUE(OutsideUntouched(f.p[1], 8, 0, 0, 0x3C));
}

}  // namespace
