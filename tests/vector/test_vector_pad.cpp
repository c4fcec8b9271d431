// The plane border fills against their portable twins, on planes of the
// library's layouts placed so that the line after each plane cannot be
// touched, with canary bytes before them.
#include <cstring>

#include "core/plane.h"
#include "core/vop.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

constexpr uint32_t kLumaBorder = 16, kChromaBorder = 8;

// One plane laid out alike on the portable and the vector side: luma with
// pixels on a 16-byte boundary, chroma with pixels 8 bytes past one (so the
// origin is on one), as the library makes them. The bytes before the plane
// are canaries, the line after it is the guard page.
class TwinPlane {
 public:
  explicit TwinPlane(size_t capacity) : portableBuffer_(capacity), vectorBuffer_(capacity) {}

  void Layout(quortest::Rng& rng, uint32_t width, uint32_t height, bool chroma) {
    chroma_ = chroma;
    uint8_t* pixels = portableBuffer_.AreaEndingAtGuard(size_t(width) * height, chroma ? 8 : 0);
    size_ = size_t(width) * height;
    // The canaries, the plane and what follows it up to the guard: random words.
    from_ = size_t(pixels - portableBuffer_.begin()) - kCanaryBytes;
    at_ = kCanaryBytes;
    original_.resize((size_t(portableBuffer_.end() - pixels) + kCanaryBytes + 3) / 4 * 4);
    for (size_t i = 0; i < original_.size(); i += 4) {
      const uint32_t r = rng.Next();
      std::memcpy(&original_[i], &r, 4);
    }
    const size_t bytes = size_t(portableBuffer_.end() - portableBuffer_.begin()) - from_;
    std::memcpy(portableBuffer_.begin() + from_, original_.data(), bytes);
    std::memcpy(vectorBuffer_.begin() + from_, original_.data(), bytes);
    original_.resize(bytes);
    const uint32_t border = chroma ? kChromaBorder : kLumaBorder;
    for (auto [plane, buffer] : {std::pair{&portable_, &portableBuffer_}, std::pair{&vector_, &vectorBuffer_}}) {
      plane->width = width;
      plane->height = height;
      plane->pixels = buffer->begin() + from_ + at_;
      plane->origin = plane->pixels + border * width + border;
      plane->allocation = nullptr;
    }
  }

  Plane* portable() { return &portable_; }
  Plane* vector() { return &vector_; }

  // The chroma vertical pad may store into the 8 bytes before the plane and,
  // when it pads the bottom, into the rest of the plane's last line; no
  // kernel may change a byte beyond those. Returns false after reporting the
  // first difference.
  bool Expect(const std::vector<uint8_t>& wantVector, const std::string& what, bool spareAfterMayChange = true) const {
    const uint8_t* p = portableBuffer_.begin() + from_;
    const uint8_t* v = vectorBuffer_.begin() + from_;
    const size_t spareBefore = chroma_ ? 8 : 0;
    for (size_t i = 0; i < at_ - spareBefore; ++i)
      if (p[i] != original_[i] || v[i] != original_[i]) {
        ADD_FAILURE() << what << "canary " << (at_ - i) << " bytes before the plane changed";
        return false;
      }
    for (size_t i = 0; i < size_; ++i)
      if (v[at_ + i] != wantVector[i]) {
        ADD_FAILURE() << what << "row " << i / portable_.width << " column " << i % portable_.width << ": vector "
                      << int(v[at_ + i]) << ", expected " << int(wantVector[i]) << " (portable "
                      << int(p[at_ + i]) << ")";
        return false;
      }
    if (!chroma_ || !spareAfterMayChange)
      for (size_t i = at_ + size_; i < original_.size(); ++i)
        if (v[i] != original_[i]) {
          ADD_FAILURE() << what << "a byte after the plane changed";
          return false;
        }
    return true;
  }
  // The portable side's plane bytes (the vector side must equal them, unless
  // the slot's rule says otherwise).
  std::vector<uint8_t> PortableBytes() const {
    const uint8_t* p = portableBuffer_.begin() + from_ + at_;
    return {p, p + size_};
  }
  const uint8_t* OriginalPlane() const { return original_.data() + at_; }

 private:
  GuardedBuffer portableBuffer_, vectorBuffer_;
  std::vector<uint8_t> original_;
  Plane portable_{}, vector_{};
  static constexpr size_t kCanaryBytes = 64;
  size_t from_ = 0;  // where the canaries start in the buffers
  size_t at_ = 0;    // where the plane starts, from there
  size_t size_ = 0;
  bool chroma_ = false;
};

// Sizes of the library's planes: macroblock columns and rows.
struct Geometry {
  uint32_t width, height;
};
Geometry LumaGeometry(int mbCols, int mbRows) { return {uint32_t(16 * mbCols + 32), uint32_t(16 * mbRows + 32)}; }
Geometry ChromaGeometry(int mbCols, int mbRows) { return {uint32_t(8 * mbCols + 16), uint32_t(8 * mbRows + 16)}; }

constexpr int kMaxMbCols = 45, kMaxMbRows = 9;
constexpr size_t kLumaCapacity = size_t(16 * kMaxMbCols + 32) * (16 * kMaxMbRows + 32) + 256;

std::string Case(int i, const Plane& p, uint32_t first, uint32_t last) {
  return "case " + std::to_string(i) + " (stride " + std::to_string(p.width) + ", rows " +
         std::to_string(p.height) + ", first " + std::to_string(first) + ", last " + std::to_string(last) + "): ";
}

// Last visible rows or columns: what Vop_Pad passes, the extremes, and beyond
// the plane (nothing stored).
uint32_t PickLast(quortest::Rng& rng, uint32_t border, uint32_t size) {
  switch (rng.Range(0, 5)) {
    case 0: return size - border - 1;
    case 1: return size - 1;
    case 2: return size;
    case 3: return size - border - 1 - uint32_t(rng.Range(0, 15)) % (size - 2 * border);
    default: return uint32_t(rng.Range(int32_t(border), int32_t(size) - 1));
  }
}

// The luma vertical pad leaves the border columns of the border rows to the
// horizontal pad that Vop_Pad runs next: there the plane keeps its bytes,
// everywhere else it equals the portable pad's.
VECTOR_CHECKER(Plane_PadVertical_Luma) {
  TwinPlane plane(kLumaCapacity);
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const Geometry g = LumaGeometry(rng.Range(1, kMaxMbCols), rng.Range(1, kMaxMbRows));
    plane.Layout(rng, g.width, g.height, false);
    const uint32_t last = PickLast(rng, kLumaBorder, g.height);
    twins.RunPortable<PlanePadFn>(kHook_Plane_PadVertical_Luma, plane.portable(), kLumaBorder, last);
    twins.RunVector<PlanePadFn>(kHook_Plane_PadVertical_Luma, plane.vector(), kLumaBorder, last);
    std::vector<uint8_t> want = plane.PortableBytes();
    const uint32_t w = g.width;
    for (uint32_t r = 0; r < g.height; ++r) {
      if (r >= kLumaBorder && r <= last) continue;
      for (uint32_t c = 0; c < w; ++c)
        if (c < kLumaBorder || c >= w - kLumaBorder) want[size_t(r) * w + c] = plane.OriginalPlane()[size_t(r) * w + c];
    }
    if (!plane.Expect(want, where + Case(i, *plane.vector(), kLumaBorder, last))) return;
  }
}

// Plane bytes equal; the spare bytes around the plane may differ.
VECTOR_CHECKER(Plane_PadVertical_Chroma) {
  TwinPlane plane(kLumaCapacity / 4);
  auto one = [&](int i, Geometry g, uint32_t last) {
    plane.Layout(rng, g.width, g.height, true);
    twins.RunPortable<PlanePadFn>(kHook_Plane_PadVertical_Chroma, plane.portable(), kChromaBorder, last);
    twins.RunVector<PlanePadFn>(kHook_Plane_PadVertical_Chroma, plane.vector(), kChromaBorder, last);
    // With no row below the last one the bottom pad stores nothing at all.
    const bool bottomStores = last + 1 < g.height;
    return plane.Expect(plane.PortableBytes(), where + Case(i, *plane.vector(), kChromaBorder, last), bottomStores);
  };
  // One and three macroblock columns (strides 24 and 40, rows that start in
  // the middle of a line and at its start), the last row 9 and 10 rows from
  // the end, and the last row of the plane (nothing below it).
  int i = 0;
  for (int mbCols : {1, 3})
    for (int mbRows : {1, 2, 3})
      for (uint32_t fromEnd : {9u, 10u, 1u}) {
        const Geometry g = ChromaGeometry(mbCols, mbRows);
        if (!one(i++, g, g.height - fromEnd)) return;
      }
  for (int n = 0; n < RunSettings().iterations; ++n) {
    const Geometry g = ChromaGeometry(rng.Range(1, kMaxMbCols), rng.Range(1, kMaxMbRows));
    if (!one(i++, g, PickLast(rng, kChromaBorder, g.height))) return;
  }
}

template <bool Chroma>
void CheckHorizontal(const Twins& twins, quortest::Rng& rng, const std::string& where, int slot) {
  TwinPlane plane(Chroma ? kLumaCapacity / 4 : kLumaCapacity);
  const uint32_t border = Chroma ? kChromaBorder : kLumaBorder;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const Geometry g = Chroma ? ChromaGeometry(rng.Range(1, kMaxMbCols), rng.Range(1, kMaxMbRows))
                              : LumaGeometry(rng.Range(1, kMaxMbCols), rng.Range(1, kMaxMbRows));
    plane.Layout(rng, g.width, g.height, Chroma);
    const uint32_t last = PickLast(rng, border, g.width);
    twins.RunPortable<PlanePadFn>(slot, plane.portable(), border, last);
    twins.RunVector<PlanePadFn>(slot, plane.vector(), border, last);
    if (!plane.Expect(plane.PortableBytes(), where + Case(i, *plane.vector(), border, last))) return;
  }
}

VECTOR_CHECKER(Plane_PadHorizontal_Luma) {
  CheckHorizontal<false>(twins, rng, where, kHook_Plane_PadHorizontal_Luma);
}

VECTOR_CHECKER(Plane_PadHorizontal_Chroma) {
  CheckHorizontal<true>(twins, rng, where, kHook_Plane_PadHorizontal_Chroma);
}

// The four pads as Vop_Pad runs them after every decoded picture: the three
// planes end up byte for byte as the portable pads leave them.
TEST_F(VectorTwins, VopPadGivesThePortablePlanes) {
  TwinPlane y(size_t(16 * 13 + 32) * (16 * 3 + 32) + 256), u(size_t(8 * 13 + 16) * (8 * 3 + 16) + 256),
      v(size_t(8 * 13 + 16) * (8 * 3 + 16) + 256);
  quortest::Rng rng(RunSettings().seed);
  for (int mbCols = 1; mbCols <= 13; ++mbCols)
    for (int mbRows = 1; mbRows <= 3; ++mbRows)
      for (int shortW : {0, 1, 2, 6})
        for (int shortH : {0, 1, 2, 6}) {
          const Geometry gy = LumaGeometry(mbCols, mbRows), gc = ChromaGeometry(mbCols, mbRows);
          y.Layout(rng, gy.width, gy.height, false);
          u.Layout(rng, gc.width, gc.height, true);
          v.Layout(rng, gc.width, gc.height, true);
          const int32_t width = 16 * mbCols - shortW, height = 16 * mbRows - shortH;
          twins().portable().Load();
          Vop_Pad(y.portable(), u.portable(), v.portable(), width, height);
          twins().vector().Load();
          Vop_Pad(y.vector(), u.vector(), v.vector(), width, height);
          const std::string what = "coded size " + std::to_string(width) + "x" + std::to_string(height) + ", plane ";
          if (!y.Expect(y.PortableBytes(), what + "Y: ") || !u.Expect(u.PortableBytes(), what + "U: ") ||
              !v.Expect(v.PortableBytes(), what + "V: "))
            return;
        }
}

}  // namespace
}  // namespace vectortest
