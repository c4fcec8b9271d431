#include <map>

#include "core/block.h"
#include "core/hooks.h"
#include "encoder/encoder_harness.h"
#include "encoder/macroblock_stats.h"
#include "kernels/pixel_format.h"
#include "kernels/resize.h"

namespace {

using enctest::EncoderTest;
using quortest::Rng;

// Three planes shaped like a frame record's, filled with a guard value.
struct PlaneSet {
  explicit PlaneSet(const Vop* v) {
    p[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
    p[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    p[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
  }
  ~PlaneSet() {
    for (Plane* q : p) DisposePlanePtr(q);
  }
  PlaneSet(const PlaneSet&) = delete;
  PlaneSet& operator=(const PlaneSet&) = delete;
  Plane* p[3];
};

std::vector<uint8_t> Bytes(const Plane* q) {
  return std::vector<uint8_t>(q->pixels, q->pixels + size_t(q->width) * q->height);
}
// A plane set as bytes, borders included.
std::vector<uint8_t> Bytes(Plane* const planes[3]) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 3; ++i) {
    const auto b = Bytes(planes[i]);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = uint8_t(rng.Next());
  return out;
}

class InputPlanes : public EncoderTest {
 protected:
  // The source planes of the record the call coded.
  std::vector<uint8_t> CodePicture() {
    EXPECT_EQ(Call(), kCoreOK);
    const enctest::CoderCall* k = Coded();
    EXPECT_NE(k, nullptr);
    return k ? Bytes(k->source) : std::vector<uint8_t>{};
  }
  // What the converter itself makes of the context's picture, padded from
  // the coded size.
  std::vector<uint8_t> Expected(void (*convert)(const PixMapDesc*, Plane*, Plane*, Plane*)) {
    PlaneSet planes(c_->vop);
    convert(c_->pixMap, planes.p[0], planes.p[1], planes.p[2]);
    Vop_Pad(planes.p[0], planes.p[1], planes.p[2], c_->codedWidth, c_->codedHeight);
    return Bytes(planes.p);
  }
};

// Each format's converter on a random picture, borders replicated from the
// coded size (40 x 24: the aligned area beyond it is padding too).
TEST_F(InputPlanes, EveryFormatThroughItsConverter) {
  const int32_t w = 40, h = 24;
  Open(w, h, 0);
  struct Packed {
    CorePixelFormat format;
    int32_t bytesPerPixel;
    void (*convert)(const PixMapDesc*, Plane*, Plane*, Plane*);
  };
  const Packed kPacked[] = {
      {kCorePixelFormatRGB888, 3, Hook<PixMapToPlanesFn>(kHook_RGBPackedToYUV420)},
      {kCorePixelFormatBGR888, 3, Hook<PixMapToPlanesFn>(kHook_BGRPackedToYUV420)},
      {kCorePixelFormatARGB8888, 4, Hook<PixMapToPlanesFn>(kHook_ARGBPackedToYUV420Subsampled)},
      {kCorePixelFormatBGRA8888, 4, Hook<PixMapToPlanesFn>(kHook_BGRAPackedToYUV420)},
      {kCorePixelFormatUYVY422, 2, Hook<PixMapToPlanesFn>(kHook_UYVY422PackedToYUV420Planar)},
      {kCorePixelFormatYUYV422, 2, Hook<PixMapToPlanesFn>(kHook_YUYV422PackedToYUV420Planar)},
      {kCorePixelFormatYUYV422Signed, 2, &YUYV422PackedSignedToYUV420Planar},
  };
  for (const Packed& f : kPacked) {
    // A rectangle inside a larger picture, rows longer than it.
    const int32_t rowBytes = (w + 6) * f.bytesPerPixel + 4;
    const auto picture = RandomBytes(size_t(rowBytes) * (h + 3), uint32_t(f.format));
    Feed(picture.data(), rowBytes, w, h, f.format, 4, 2);
    EXPECT_EQ(CodePicture(), Expected(f.convert)) << "format " << f.format;
  }

  // Planar: I420, YV12 as I420 with the chroma planes exchanged, and the two
  // by-reference layouts over the same I420 bytes.
  const int32_t rowBytes = w + 8;
  const size_t ySize = size_t(rowBytes) * h, cSize = size_t(rowBytes / 2) * (h / 2);
  const auto i420 = RandomBytes(ySize + 2 * cSize, 77);
  Feed(i420.data(), rowBytes, w, h, kCorePixelFormatYUV420Planar);
  const auto fromI420 = CodePicture();
  EXPECT_EQ(fromI420, Expected(&YUV420_to_YUV420));

  std::vector<uint8_t> yv12(i420.begin(), i420.begin() + ptrdiff_t(ySize));
  yv12.insert(yv12.end(), i420.begin() + ptrdiff_t(ySize + cSize), i420.end());
  yv12.insert(yv12.end(), i420.begin() + ptrdiff_t(ySize), i420.begin() + ptrdiff_t(ySize + cSize));
  Feed(yv12.data(), rowBytes, w, h, kCorePixelFormatYVU420Planar);
  EXPECT_EQ(CodePicture(), fromI420);

  const PlanarByRefHeader byRef{const_cast<uint8_t*>(i420.data()), rowBytes,
                                const_cast<uint8_t*>(i420.data() + ySize), rowBytes / 2,
                                const_cast<uint8_t*>(i420.data() + ySize + cSize), rowBytes / 2};
  Feed(reinterpret_cast<const uint8_t*>(&byRef), rowBytes, w, h, kCorePixelFormatYUV420ByRef);
  EXPECT_EQ(CodePicture(), fromI420);

  std::vector<uint8_t> apple(sizeof(PlanarOffsetHeader));
  apple.insert(apple.end(), i420.begin(), i420.end());
  const int32_t base = int32_t(sizeof(PlanarOffsetHeader));
  const PlanarOffsetHeader offsets{base, rowBytes, base + int32_t(ySize), rowBytes / 2,
                                   base + int32_t(ySize + cSize), rowBytes / 2};
  std::memcpy(apple.data(), &offsets, sizeof offsets);
  Feed(apple.data(), rowBytes, w, h, kCorePixelFormatYUV420AppleByRef);
  EXPECT_EQ(CodePicture(), fromI420);
}

// A format without a converter codes what the record's planes held.
TEST_F(InputPlanes, FormatWithoutConverterKeepsTheRecordsPlanes) {
  Open(32, 32, 0);
  std::map<FrameNode*, std::vector<uint8_t>> held;
  for (uint32_t i = 0; i < 4; ++i) {  // each record once
    const auto picture = RandomBytes(picture_.size(), 100 + i);
    Feed(picture.data(), 32, 32, 32, kCorePixelFormatYUV420Planar);
    ASSERT_EQ(Call(), kCoreOK);
    held[Coded()->record] = Bytes(Coded()->source);
  }
  ASSERT_EQ(held.size(), 4u);
  for (CorePixelFormat format : {0, 1, 5, 7, 8, 9, 10, 11, 12, 13, 15, 22, 23, 99, -1}) {
    Feed(picture_.data(), 32, 32, 32, format);
    ASSERT_EQ(Call(), kCoreOK);
    EXPECT_EQ(Bytes(Coded()->source), held[Coded()->record]) << "format " << format;
  }
}

// The luma mean and deviation of every macroblock of the padded picture.
TEST_F(InputPlanes, MacroblockStatisticsMatchAPlainModel) {
  Open(40, 24, 0);  // 3 x 2 macroblocks, the last column and row partly padding
  Picture();
  ASSERT_EQ(Call(), kCoreOK);
  const FrameNode* record = Coded()->record;
  const Plane* y = record->picture[0];
  const auto* stats = reinterpret_cast<const MacroBlockStats*>(record->mbStats);
  uint32_t total = 0;
  for (uint32_t mb = 0; mb < 6; ++mb) {
    const uint8_t* p = y->origin + 16 * (mb / 3) * size_t(y->width) + 16 * (mb % 3);
    uint32_t sum = 0;
    for (int r = 0; r < 16; ++r)
      for (int col = 0; col < 16; ++col) sum += p[r * ptrdiff_t(y->width) + col];
    const int32_t mean = int32_t(sum >> 8);
    uint32_t dev = 0;
    for (int r = 0; r < 16; ++r)
      for (int col = 0; col < 16; ++col) dev += uint32_t(std::abs(p[r * ptrdiff_t(y->width) + col] - mean));
    EXPECT_EQ(stats[mb].lumaMean, uint32_t(mean)) << "macroblock " << mb;
    EXPECT_EQ(stats[mb].lumaDeviation, dev) << "macroblock " << mb;
    total += dev;
  }
  EXPECT_EQ(record->activitySum, total);
  EXPECT_GT(total, 0u);
}

// An input larger than the coded size is converted at its own size and shrunk
// by the resizer; sizes the resize planes cannot hold, enlargements, and any
// other size without resize planes are refused before anything is taken.
TEST_F(InputPlanes, LargerInputIsShrunk) {
  OpenResizing(704, 576, 352, 288);
  ResizeState* state = NewResizeStatePtr(352);
  ASSERT_NE(state, nullptr);
  for (const auto& [w, h] : {std::pair{704, 576}, std::pair{640, 480}}) {
    const auto picture = RandomBytes(size_t(w) * h * 3 / 2, uint32_t(w));
    Feed(picture.data(), w, w, h, kCorePixelFormatYUV420Planar);
    Plane* large[3] = {NewPlanePtr(uint32_t(w + 32), uint32_t(h + 32), kPlaneLuma),
                       NewPlanePtr(uint32_t(w / 2 + 16), uint32_t(h / 2 + 16), kPlaneChroma),
                       NewPlanePtr(uint32_t(w / 2 + 16), uint32_t(h / 2 + 16), kPlaneChroma)};
    YUV420_to_YUV420(c_->pixMap, large[0], large[1], large[2]);
    PlaneSet expected(c_->vop);
    ASSERT_EQ(PlanesToResizedPlanes(state, w, h, 352, 288, large[0], large[1], large[2], expected.p[0],
                                    expected.p[1], expected.p[2]),
              kCoreOK);
    Vop_Pad(expected.p[0], expected.p[1], expected.p[2], 352, 288);
    for (Plane* q : large) DisposePlanePtr(q);
    ASSERT_EQ(Call(), kCoreOK);
    ASSERT_NE(Coded(), nullptr);
    EXPECT_EQ(Bytes(Coded()->source), Bytes(expected.p)) << w << "x" << h;
  }
  DisposeResizeStatePtr(state);
}

TEST_F(InputPlanes, SizesThatDoNotFitAreRefused) {
  struct Case {
    int32_t inW, inH, w, h;  // the context
    int32_t pictureW, pictureH;
  };
  const Case kCases[] = {
      {704, 576, 352, 288, 720, 576},  // wider than the resize planes
      {704, 576, 352, 288, 704, 592},  // taller
      {704, 576, 352, 288, 320, 288},  // an enlargement
      {704, 576, 352, 288, 352, 240},
      {352, 288, 352, 288, 704, 576},  // no resize planes
      {352, 288, 352, 288, 0, 0},
  };
  for (const Case& tc : kCases) {
    OpenResizing(tc.inW, tc.inH, tc.w, tc.h);
    const std::vector<uint8_t> picture(size_t(tc.pictureW + 1) * (tc.pictureH + 1) * 2, 50);
    Feed(picture.data(), tc.pictureW, tc.pictureW, tc.pictureH, kCorePixelFormatYUV420Planar);
    EXPECT_EQ(Call(), kCoreCodingError) << tc.pictureW << "x" << tc.pictureH;
    EXPECT_EQ(c_->frameNumber, 0);
    EXPECT_EQ(enctest::ListRecords(c_->rateControl.freeNodes).size(), 4u);
    EXPECT_EQ(script_.calls.size(), 0u);
    EXPECT_EQ(c_->rateControl.pictureTaken, 0);
    DisposeZunikParamsPtr(c_);
    c_ = nullptr;
  }
}

}  // namespace
