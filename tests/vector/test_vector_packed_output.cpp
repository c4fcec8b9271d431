// The vector 4:2:2 outputs against the portable converters, byte for byte,
// on frames of the decoder's layout: the destination's rows lie between
// canaries and end at a guard page, so that a byte written outside the
// picture the portable rule gives shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "api/quor_altivec.h"
#include "core/memory.h"
#include "core/plane.h"
#include "kernels/pixel_format.h"
#include "vector/altivec_kernels.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

// The planes of a decoded frame of width x height (multiples of 16), every
// byte random, borders too.
class Frame {
 public:
  Frame(quortest::Rng& rng, int width, int height) : width_(width), height_(height) {
    p_[0] = NewPlanePtr(uint32_t(width + 32), uint32_t(height + 32), kPlaneLuma);
    p_[1] = NewPlanePtr(uint32_t(width / 2 + 16), uint32_t(height / 2 + 16), kPlaneChroma);
    p_[2] = NewPlanePtr(uint32_t(width / 2 + 16), uint32_t(height / 2 + 16), kPlaneChroma);
    for (Plane* q : p_)
      for (size_t i = 0; i < size_t(q->width) * q->height; ++i) q->pixels[i] = uint8_t(rng.Next());
  }
  ~Frame() {
    for (Plane* q : p_) DisposePlanePtr(q);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  const Plane* y() const { return p_[0]; }
  const Plane* u() const { return p_[1]; }
  const Plane* v() const { return p_[2]; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  Plane* p_[3];
};

// One destination: its descriptor and where it lies.
struct Destination {
  int32_t rowBytes;
  int32_t right, left, bottom, top;
  uint32_t baseOffset;  // bytes past a 16-byte boundary
};

std::string Describe(const Frame& f, const Destination& d) {
  return std::to_string(f.width()) + "x" + std::to_string(f.height()) + " frame, rowBytes " +
         std::to_string(d.rowBytes) + ", right " + std::to_string(d.right) + " left " + std::to_string(d.left) +
         ", bottom " + std::to_string(d.bottom) + " top " + std::to_string(d.top) + ", base +" +
         std::to_string(d.baseOffset) + ": ";
}

// The picture the portable rule writes: right x bottom limited to the frame,
// an odd width made even (up when the row holds the extra pixel).
void WrittenSize(const Frame& f, const Destination& d, int* w, int* h) {
  *w = std::min(d.right, f.width());
  *h = std::min(d.bottom, f.height());
  if (*w & 1) *w += 2 * (*w + 1) <= std::abs(d.rowBytes) ? 1 : -1;
  if (*w <= 0 || *h <= 0) *w = *h = 0;
}

// Runs `vector` and `portable` on identical destinations and checks that
// they wrote the same bytes, all inside the picture.
class TwinDestinations {
 public:
  TwinDestinations() : vectorBuffer_(kCapacity), portableBuffer_(kCapacity) {}

  bool Run(quortest::Rng& rng, const Frame& f, const Destination& d, const std::function<void(const PixMapDesc*)>& vector,
           const std::function<void(const PixMapDesc*)>& portable, const std::string& what) {
    int w, h;
    WrittenSize(f, d, &w, &h);
    const size_t step = size_t(std::abs(d.rowBytes));
    const int rows = std::max(1, std::min(d.bottom, f.height()));
    // The rows as the caller holds them: the last one only as long as the
    // picture's row, so that the guard follows the last byte it may take.
    const size_t area = (rows - 1) * step + std::max<size_t>(size_t(2 * w), 1);
    uint8_t* vectorStart = vectorBuffer_.AreaEndingAtGuard(area, d.baseOffset);
    uint8_t* portableStart = portableBuffer_.AreaEndingAtGuard(area, d.baseOffset);
    if (!vectorStart || !portableStart) return false;
    const size_t from = size_t(vectorStart - vectorBuffer_.begin()) - kCanary;
    original_.resize(vectorBuffer_.capacity() - from);
    for (uint8_t& b : original_) b = uint8_t(rng.Next());
    std::memcpy(vectorBuffer_.begin() + from, original_.data(), original_.size());
    std::memcpy(portableBuffer_.begin() + from, original_.data(), original_.size());
    const ptrdiff_t toBase = d.rowBytes < 0 ? ptrdiff_t(rows - 1) * ptrdiff_t(step) : 0;
    const PixMapDesc vd{vectorStart + toBase, d.rowBytes, d.right, d.left, d.bottom, d.top};
    const PixMapDesc pd{portableStart + toBase, d.rowBytes, d.right, d.left, d.bottom, d.top};
    const PixMapDesc asGiven = vd;
    vector(&vd);
    portable(&pd);
    if (std::memcmp(&vd, &asGiven, sizeof vd) != 0) {
      ADD_FAILURE() << what << "the descriptor changed";
      return false;
    }
    const uint8_t* v = vectorBuffer_.begin() + from;
    const uint8_t* p = portableBuffer_.begin() + from;
    for (size_t i = 0; i < original_.size(); ++i) {
      const ptrdiff_t at = ptrdiff_t(i) - ptrdiff_t(kCanary);
      // Row and byte of the picture, counted from its first row in memory.
      const ptrdiff_t row = at >= 0 ? at / ptrdiff_t(step) : -1, byte = at >= 0 ? at % ptrdiff_t(step) : -1;
      const bool written = at >= 0 && row < h && byte < 2 * w;
      if (v[i] != p[i]) {
        ADD_FAILURE() << what << "byte " << byte << " of row " << row << " (" << i << " from the canaries' start): vector "
                      << int(v[i]) << ", portable " << int(p[i]);
        return false;
      }
      if (!written && v[i] != original_[i]) {
        ADD_FAILURE() << what << "a byte outside the " << w << "x" << h << " picture changed: byte " << byte
                      << " of row " << row;
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kCanary = 64;
  static constexpr size_t kCapacity = size_t(2 * 400) * 300 + 4096;
  GuardedBuffer vectorBuffer_, portableBuffer_;
  std::vector<uint8_t> original_;
};

// The cases that matter, then random ones: frames with chroma strides of both
// residues, rectangles inside, at and past the frame, rows that take the
// vector path and rows that do not.
void CheckOutput(quortest::Rng& rng, const std::string& where, const std::function<void(const Frame&, const PixMapDesc*)>& vector,
                 const std::function<void(const Frame&, const PixMapDesc*)>& portable) {
  struct Fixed {
    int width, height;
    Destination d;
  };
  const Fixed fixed[] = {
      {176, 144, {352, 176, 0, 144, 0, 0}},   // chroma stride 104: odd chroma rows realigned
      {352, 288, {704, 352, 0, 288, 0, 0}},   // chroma stride 192
      {176, 144, {352, 30, 0, 20, 0, 0}},     // no vector step
      {176, 144, {352, 100, 0, 20, 0, 0}},    // three steps and two pairs
      {176, 144, {352, 175, 0, 16, 0, 0}},    // odd, the row holds one more pixel
      {176, 144, {352, 177, 0, 16, 0, 0}},    // beyond the frame
      {192, 64, {352, 177, 0, 16, 0, 0}},     // odd, the row holds one pixel less
      {192, 64, {256, 127, 0, 9, 0, 0}},      // odd, the row is exactly one pixel longer
      {176, 144, {352, 176, 0, 143, 0, 0}},   // odd height: the last row alone
      {176, 144, {352, 176, 0, 0, 0, 0}},     // nothing
      {176, 144, {352, 0, 0, 144, 0, 0}},     // nothing
      {176, 144, {352, 176, 0, 144, 0, 8}},   // base 8 past a boundary: portable
      {176, 144, {360, 176, 0, 20, 0, 0}},    // rowBytes not a multiple of 16: portable
      {48, 32, {112, 48, 0, 32, 0, 0}},       // rowBytes below 128: portable
      {176, 144, {-352, 176, 0, 30, 0, 0}},   // bottom-up: portable
      {64, 48, {128, 64, 8, 48, 2, 0}},       // left and top are not read
      {64, 48, {126, 63, 0, 10, 0, 0}},       // odd width, rowBytes 2w: portable, rounded down
      {64, 48, {128, 63, 0, 10, 0, 0}},       // odd width, rowBytes 2w + 2: vector, rounded up
      {176, 144, {208, 104, 0, 10, 0, 4}},    // base 4 past
  };
  TwinDestinations t;
  int i = 0;
  auto one = [&](const Frame& f, const Destination& d) {
    const std::string what = where + "case " + std::to_string(i++) + " (" + Describe(f, d) + ")";
    return t.Run(
        rng, f, d, [&](const PixMapDesc* desc) { vector(f, desc); }, [&](const PixMapDesc* desc) { portable(f, desc); },
        what);
  };
  for (const Fixed& c : fixed) {
    const Frame f(rng, c.width, c.height);
    if (!one(f, c.d)) return;
  }
  const int cases = std::max(20, RunSettings().iterations / 8);
  for (int n = 0; n < cases; ++n) {
    const Frame f(rng, 16 * rng.Range(1, 24), 16 * rng.Range(1, 4));
    Destination d{};
    d.right = rng.Range(0, f.width() + 20);
    d.bottom = rng.Range(0, f.height() + 4);
    d.left = rng.Range(0, 3) ? 0 : rng.Range(0, 40);
    d.top = rng.Range(0, 3) ? 0 : rng.Range(0, 9);
    // Rows that hold the picture: any length from 2w on, or on 16-byte
    // boundaries (an odd w then rounded up).
    const int need = 2 * std::min(d.right, f.width());
    switch (rng.Range(0, 9)) {
      case 0: d.rowBytes = need + rng.Range(0, 20); break;
      case 1: d.rowBytes = -((need + 2 + 15) / 16 * 16); break;
      default: d.rowBytes = std::max(128, (need + 2 + 15) / 16 * 16); break;
    }
    d.baseOffset = rng.Range(0, 5) ? 0 : uint32_t(rng.Range(1, 15));
    if (!one(f, d)) return;
  }
}

VECTOR_CHECKER(YUV420_to_UYVY_Packed) {
  CheckOutput(
      rng, where,
      [&](const Frame& f, const PixMapDesc* d) {
        twins.RunVector<PlanesToPixMapFn>(kHook_YUV420_to_UYVY_Packed, f.y(), f.u(), f.v(), d);
      },
      [&](const Frame& f, const PixMapDesc* d) {
        twins.RunPortable<PlanesToPixMapFn>(kHook_YUV420_to_UYVY_Packed, f.y(), f.u(), f.v(), d);
      });
}

#if defined(QZ_HAVE_ALTIVEC_CONVERTERS)
// The YUYV form is in no slot; it follows the portable YUYV converter.
TEST_F(VectorTwins, YuyvOutputFollowsThePortableConverter) {
  quortest::Rng rng(RunSettings().seed + 452);
  CheckOutput(
      rng, "YUV420_to_YUYV_Packed_AV: ",
      [](const Frame& f, const PixMapDesc* d) { YUV420_to_YUYV_Packed_AV(f.y(), f.u(), f.v(), d); },
      [](const Frame& f, const PixMapDesc* d) { YUV420_to_YUYV_Packed(f.y(), f.u(), f.v(), d); });
}

// The UYVY self-test leaves the caller's picture as the vector converter
// writes it and the descriptor as it was, with or without its scratch
// memory, and frees what it took.
TEST_F(VectorTwins, UyvySelfTestWritesTheVectorPicture) {
  quortest::Rng rng(RunSettings().seed + 453);
  const Frame f(rng, 176, 144);
  for (const int32_t rowBytes : {352, 360, -352})
    for (const bool memory : {true, false}) {
      SCOPED_TRACE("rowBytes " + std::to_string(rowBytes) + (memory ? "" : ", no scratch memory"));
      std::vector<uint8_t> checked(size_t(std::abs(rowBytes)) * 144 + 16, 7), direct = checked;
      auto base = [&](std::vector<uint8_t>& b) {
        uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(b.data()) + 15) & ~uintptr_t(15));
        return rowBytes < 0 ? p + size_t(-rowBytes) * 143 : p;
      };
      const PixMapDesc d{base(checked), rowBytes, 176, 0, 144, 0};
      const PixMapDesc asGiven = d;
      const PixMapDesc e{base(direct), rowBytes, 176, 0, 144, 0};
      const long live = Core_LiveAllocations();
      if (!memory) Core_FailAllocationAfter(1);
      YUV420_to_UYVY_Packed_AV_Check(f.y(), f.u(), f.v(), &d);
      Core_FailAllocationAfter(0);
      EXPECT_EQ(Core_LiveAllocations(), live);
      YUV420_to_UYVY_Packed_AV(f.y(), f.u(), f.v(), &e);
      EXPECT_EQ(std::memcmp(&d, &asGiven, sizeof d), 0);
      EXPECT_EQ(checked, direct);
    }
}

TEST_F(VectorTwins, YuyvSelfTestOnlyNamesItself) {
  quortest::Rng rng(RunSettings().seed + 454);
  const Frame f(rng, 32, 16);
  std::vector<uint8_t> out(64 * 16, 9);
  const PixMapDesc d{out.data(), 64, 32, 0, 16, 0};
  for (int call = 0; call < 2; ++call) {
    ::testing::internal::CaptureStderr();
    YUV420_to_YUYV_Packed_AV_Check(f.y(), f.u(), f.v(), &d);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "YUV420_to_YUYV_Packed\n");
  }
  EXPECT_EQ(out, std::vector<uint8_t>(64 * 16, 9));
}
#endif

}  // namespace
}  // namespace vectortest
