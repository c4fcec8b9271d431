// The exported vector input converters, which no code of the library calls:
// against a model of their arithmetic, against the portable converters where
// the two agree, and for what they may write: the converted samples, columns
// up to the next step boundary, nothing else. Every source ends at a guard
// page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "api/quor_altivec.h"
#include "core/plane.h"
#include "kernels/pixel_format.h"
#include "vector/twin_harness.h"

// The converters exist only where the library has the vector kernels.
#if defined(QZ_HAVE_ALTIVEC_CONVERTERS)
namespace vectortest {
namespace {

typedef void (*InputFn)(const PixMapDesc*, Plane*, Plane*, Plane*);

// The encoder's planes for a picture width x rows: luma stride the width
// rounded up to 16 plus 32, chroma half of it; every byte random.
class EncoderPlanes {
 public:
  EncoderPlanes(quortest::Rng& rng, int width, int rows) {
    const uint32_t s = uint32_t((width + 15) / 16 * 16 + 32);
    p_[0] = NewPlanePtr(s, uint32_t(rows + 32), kPlaneLuma);
    p_[1] = NewPlanePtr(s / 2, uint32_t((rows + 1) / 2 + 16), kPlaneChroma);
    p_[2] = NewPlanePtr(s / 2, uint32_t((rows + 1) / 2 + 16), kPlaneChroma);
    for (Plane* q : p_)
      for (size_t i = 0; i < Bytes(q); ++i) q->pixels[i] = uint8_t(rng.Next());
  }
  // A copy of another set's bytes.
  EncoderPlanes(const EncoderPlanes& other) {
    for (int i = 0; i < 3; ++i) {
      p_[i] = NewPlanePtr(other.p_[i]->width, other.p_[i]->height, i ? kPlaneChroma : kPlaneLuma);
      std::memcpy(p_[i]->pixels, other.p_[i]->pixels, Bytes(p_[i]));
    }
  }
  EncoderPlanes& operator=(const EncoderPlanes&) = delete;
  ~EncoderPlanes() {
    for (Plane* q : p_) DisposePlanePtr(q);
  }
  Plane* operator[](int i) const { return p_[i]; }
  static size_t Bytes(const Plane* q) { return size_t(q->width) * q->height; }
  // Sample (x, y) of the visible area of plane i.
  uint8_t& At(int i, int x, int y) const { return p_[i]->origin[ptrdiff_t(y) * p_[i]->width + x]; }
  std::vector<uint8_t> Copy(int i) const { return {p_[i]->pixels, p_[i]->pixels + Bytes(p_[i])}; }

 private:
  ::Plane* p_[3];
};

// A source picture of `rows` rows `rowBytes` apart in memory that ends at a
// guard page: the last row's last byte is the last readable one.
class Source {
 public:
  Source() : buffer_(kCapacity) {}
  // The picture's first byte `offset` bytes past a 16-byte boundary, the line
  // after the one that holds its last byte unreadable.
  uint8_t* Place(int32_t rowBytes, int rows, uint32_t offset) {
    return buffer_.AreaEndingAtGuard(std::max<size_t>(1, size_t(rowBytes) * size_t(std::max(rows, 1))), offset);
  }

 private:
  static constexpr size_t kCapacity = 704 * 288 + 4096;
  GuardedBuffer buffer_;
};

// The bytes of plane i that differ from `before`, outside the area that may
// change (columns 0 .. columns - 1 of visible rows 0 .. rows - 1): the first
// one reported; false then.
bool OnlyAreaChanged(const EncoderPlanes& after, const std::vector<uint8_t>& before, int i, int columns, int rows,
                     const std::string& what) {
  const ::Plane* q = after[i];
  const int border = i ? 8 : 16;
  for (size_t b = 0; b < EncoderPlanes::Bytes(q); ++b) {
    const int y = int(b / q->width) - border, x = int(b % q->width) - border;
    if (y >= 0 && y < rows && x >= 0 && x < columns) continue;
    if (q->pixels[b] != before[b]) {
      ADD_FAILURE() << what << "plane " << i << " changed at row " << y << " column " << x;
      return false;
    }
  }
  return true;
}

// ---- 32-bit ARGB ----

int M(int x, int c) { return (x * c + 16384) >> 15; }
struct Yuv {
  int y, cb, cr;
};
Yuv VectorColour(int r, int g, int b) {
  return {16 + M(r, 8432) + M(g, 16425) + M(b, 3176), 128 + M(r, -4818) + M(g, -9527) + M(b, 14345),
          128 + M(r, 14345) + M(g, -12045) + M(b, -2300)};
}

// Bytes A R G B of pixel x of row y.
using Pixels = std::function<std::array<uint8_t, 4>(int x, int y)>;

// Checks one ARGB conversion against the model: luma of every pixel, chroma
// of every pixel pair of every row pair (an odd last pixel paired with
// itself), luma columns to the next multiple of 16 and chroma columns to the
// next multiple of 8 free, nothing else changed.
bool CheckArgb(quortest::Rng& rng, bool average, int width, int rows, int32_t rowBytes, uint32_t offset,
               const Pixels& pixel, const std::string& what, int planeWidth = 0) {
  Source source;
  uint8_t* base = source.Place(rowBytes, rows, offset);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < rowBytes / 4; ++x) std::memcpy(base + ptrdiff_t(y) * rowBytes + 4 * x, pixel(x, y).data(), 4);
  const EncoderPlanes planes(rng, std::max(width, planeWidth), rows);
  std::vector<uint8_t> before[3] = {planes.Copy(0), planes.Copy(1), planes.Copy(2)};
  // right, left and top are not read.
  const PixMapDesc d{base, rowBytes, 3, 1, rows, 2};
  (average ? &ARGB8PackedToYUV420_AV : &ARGB8PackedToYUV420_AV_original)(&d, planes[0], planes[1], planes[2]);
  auto colour = [&](int x, int y) {
    const auto p = pixel(std::min(x, width - 1), y);
    return VectorColour(p[1], p[2], p[3]);
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x)
      if (planes.At(0, x, y) != colour(x, y).y) {
        ADD_FAILURE() << what << "Y at " << x << "," << y << ": " << int(planes.At(0, x, y)) << ", expected "
                      << colour(x, y).y;
        return false;
      }
  for (int k = 0; k < rows / 2; ++k)
    for (int j = 0; j < (width + 1) / 2; ++j) {
      const int r = 2 * k + 1;
      const Yuv a = colour(2 * j, r), b = colour(2 * j + 1, r);
      Yuv want{0, (a.cb + b.cb + 1) >> 1, (a.cr + b.cr + 1) >> 1};
      if (average) {
        const Yuv c = colour(2 * j, r - 1), e = colour(2 * j + 1, r - 1);
        want = {0, (a.cb + b.cb + c.cb + e.cb + 2) >> 2, (a.cr + b.cr + c.cr + e.cr + 2) >> 2};
      }
      if (planes.At(1, j, k) != want.cb || planes.At(2, j, k) != want.cr) {
        ADD_FAILURE() << what << "chroma at " << j << "," << k << ": " << int(planes.At(1, j, k)) << ","
                      << int(planes.At(2, j, k)) << ", expected " << want.cb << "," << want.cr;
        return false;
      }
    }
  const int lumaColumns = (width + 15) / 16 * 16, chromaColumns = lumaColumns / 2;
  return OnlyAreaChanged(planes, before[0], 0, lumaColumns, rows, what) &&
         OnlyAreaChanged(planes, before[1], 1, chromaColumns, rows / 2, what) &&
         OnlyAreaChanged(planes, before[2], 2, chromaColumns, rows / 2, what);
}

// One colour over a whole picture: the converters' values and the portable
// converter's, side by side.
TEST_F(VectorTwins, ArgbColourExamples) {
  quortest::Rng rng(RunSettings().seed + 470);
  struct Case {
    const char* name;
    uint8_t r, g, b;
    Yuv vector, portable;
  };
  const Case cases[] = {{"white", 255, 255, 255, {235, 129, 128}, {234, 128, 128}},
                        {"black", 0, 0, 0, {16, 128, 128}, {16, 128, 128}},
                        {"red", 255, 0, 0, {82, 91, 240}, {81, 90, 239}},
                        {"blue", 0, 0, 255, {41, 240, 110}, {40, 239, 109}}};
  for (const Case& c : cases)
    for (const bool average : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (average ? ", 2x2 mean" : ", pair mean"));
      const Pixels pixel = [&](int, int) { return std::array<uint8_t, 4>{0xFF, c.r, c.g, c.b}; };
      EXPECT_TRUE(CheckArgb(rng, average, 16, 2, 64, 0, pixel, ""));
      EncoderPlanes planes(rng, 16, 2);
      std::vector<uint8_t> src(64 * 2);
      for (int i = 0; i < 32; ++i) std::memcpy(&src[size_t(4 * i)], pixel(0, 0).data(), 4);
      const PixMapDesc d{src.data(), 64, 16, 0, 2, 0};
      (average ? &ARGB8PackedToYUV420_AV : &ARGB8PackedToYUV420_AV_original)(&d, planes[0], planes[1], planes[2]);
      EXPECT_EQ((std::array<int, 3>{planes.At(0, 5, 1), planes.At(1, 3, 0), planes.At(2, 3, 0)}),
                (std::array<int, 3>{c.vector.y, c.vector.cb, c.vector.cr}));
      EncoderPlanes portable(rng, 16, 2);
      ARGBPackedToYUV420Subsampled(&d, portable[0], portable[1], portable[2]);
      EXPECT_EQ((std::array<int, 3>{portable.At(0, 5, 1), portable.At(1, 3, 0), portable.At(2, 3, 0)}),
                (std::array<int, 3>{c.portable.y, c.portable.cb, c.portable.cr}));
    }
}

// The chroma of one 2x2 block: the pair mean of its second row, or the mean
// of all four; the portable converter's pair mean rounds down.
TEST_F(VectorTwins, ArgbChromaOfOneBlock) {
  quortest::Rng rng(RunSettings().seed + 471);
  struct Case {
    const char* name;
    std::array<bool, 4> red;  // top left, top right, bottom left, bottom right; else black
    std::array<int, 2> original, average, portable;
  };
  const Case cases[] = {{"red above black", {true, true, false, false}, {128, 128}, {110, 184}, {128, 128}},
                        {"red at the bottom left", {false, false, true, false}, {110, 184}, {119, 156}, {109, 183}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src(16 * 2, 0);
    for (int i = 0; i < 4; ++i)
      if (c.red[size_t(i)]) src[size_t((i / 2) * 16 + (i % 2) * 4 + 1)] = 255;
    // Four pixels a row (the other two black).
    const PixMapDesc d{src.data(), 16, 4, 0, 2, 0};
    std::array<int, 2> got[3];
    int n = 0;
    for (InputFn fn : {&ARGB8PackedToYUV420_AV_original, &ARGB8PackedToYUV420_AV, &ARGBPackedToYUV420Subsampled}) {
      EncoderPlanes planes(rng, 4, 2);
      fn(&d, planes[0], planes[1], planes[2]);
      got[n++] = {planes.At(1, 0, 0), planes.At(2, 0, 0)};
    }
    EXPECT_EQ(got[0], c.original);
    EXPECT_EQ(got[1], c.average);
    EXPECT_EQ(got[2], c.portable);
  }
}

// Rows of every width class (rowBytes mod 64 of 36, 40 and 44 too), then
// random pictures: sources at every offset, odd heights, chroma strides of
// both residues (704 and 720 wide).
TEST_F(VectorTwins, ArgbConvertsEveryPixelOfEveryRow) {
  quortest::Rng rng(RunSettings().seed + 472);
  auto random = [&](int rowBytes, int rows) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(rowBytes) * rows);
    for (uint8_t& b : *bytes) b = uint8_t(rng.Next());
    return Pixels([bytes, rowBytes](int x, int y) {
      std::array<uint8_t, 4> p;
      std::memcpy(p.data(), bytes->data() + size_t(y) * rowBytes + 4 * x, 4);
      return p;
    });
  };
  struct Fixed {
    int32_t rowBytes;
    int rows;
    uint32_t offset;
    int planeWidth;  // 0: the planes of the picture's width
  };
  const Fixed fixed[] = {{704 * 4, 4, 0, 0}, {720 * 4, 4, 0, 0},  {720 * 4, 3, 4, 0},  {64 * 5 + 48, 5, 0, 0},
                         {64 + 36, 4, 0, 0}, {64 + 40, 4, 8, 0},  {64 + 44, 4, 12, 0}, {64 + 4, 2, 0, 0},
                         {16, 2, 0, 0},      {32, 1, 0, 0},       {128, 0, 0, 0},      {64 + 60, 2, 4, 0},
                         // Three groups of 16 in planes for 64 pixels (chroma
                         // stride 48): the last group's chroma held to the end.
                         {192, 4, 0, 64},    {192, 2, 8, 64}};
  int i = 0;
  for (const bool average : {false, true})
    for (const Fixed& f : fixed) {
      const std::string what = std::string(average ? "2x2 mean" : "pair mean") + ", case " + std::to_string(i++) +
                               " (rowBytes " + std::to_string(f.rowBytes) + ", rows " + std::to_string(f.rows) +
                               ", base +" + std::to_string(f.offset) + "): ";
      ASSERT_TRUE(CheckArgb(rng, average, f.rowBytes / 4, f.rows, f.rowBytes, f.offset, random(f.rowBytes, f.rows),
                            what, f.planeWidth));
    }
  const int cases = std::max(20, RunSettings().iterations / 10);
  for (int n = 0; n < cases; ++n) {
    const bool average = rng.Range(0, 1) != 0;
    const int32_t rowBytes = 4 * rng.Range(1, 90);
    const int rows = rng.Range(0, 7);
    const uint32_t offset = uint32_t(rng.Range(0, 3) ? 4 * rng.Range(0, 3) : rng.Range(0, 15));
    const std::string what = std::string(average ? "2x2 mean" : "pair mean") + ", random " + std::to_string(n) +
                             " (rowBytes " + std::to_string(rowBytes) + ", rows " + std::to_string(rows) +
                             ", base +" + std::to_string(offset) + "): ";
    ASSERT_TRUE(CheckArgb(rng, average, rowBytes / 4, rows, rowBytes, offset, random(rowBytes, rows), what));
  }
}

// A source moved off its 16-byte boundary gives the same samples.
TEST_F(VectorTwins, ArgbSourceAtAnyOffsetGivesTheSameSamples) {
  quortest::Rng rng(RunSettings().seed + 473);
  const int32_t rowBytes = 4 * 40;
  std::vector<uint8_t> pixels(size_t(rowBytes) * 4);
  for (uint8_t& b : pixels) b = uint8_t(rng.Next());
  for (InputFn fn : {&ARGB8PackedToYUV420_AV, &ARGB8PackedToYUV420_AV_original}) {
    std::vector<uint8_t> want[3];
    for (const uint32_t offset : {0u, 4u, 8u, 12u}) {
      SCOPED_TRACE("base +" + std::to_string(offset));
      Source source;
      uint8_t* base = source.Place(rowBytes, 4, offset);
      std::memcpy(base, pixels.data(), pixels.size());
      quortest::Rng same(1);
      const EncoderPlanes planes(same, 40, 4);
      const PixMapDesc d{base, rowBytes, 40, 0, 4, 0};
      fn(&d, planes[0], planes[1], planes[2]);
      for (int i = 0; i < 3; ++i) {
        if (offset == 0) want[i] = planes.Copy(i);
        EXPECT_EQ(planes.Copy(i), want[i]) << "plane " << i;
      }
    }
  }
}

// ---- Packed 4:2:2 ----

struct Packed422 {
  const char* name;
  InputFn vector, portable;
  int y0, u, y1, v;  // byte offsets in a pixel pair
};
const Packed422 kUyvy{"UYVY", &UYVY422PackedToYUV420Planar_AV, &UYVY422PackedToYUV420Planar, 1, 0, 3, 2};
const Packed422 kYuyv{"YUYV", &YUYV422PackedToYUV420Planar_AV, &YUYV422PackedToYUV420Planar, 0, 1, 2, 3};

enum class Path { kHandedOver, kRoundedUp, kTailRoundedDown };

// The path the converters take: a source on 16-byte boundaries hands some
// layouts to the portable converter, and the UYVY form converts the last
// width mod 32 pixels of an aligned source one by one, rounding down.
Path PathOf(const Packed422& f, const uint8_t* base, int32_t rowBytes, int chromaStride) {
  const bool aligned = (reinterpret_cast<uintptr_t>(base) & 15) == 0 && rowBytes % 16 == 0;
  if (!aligned) return Path::kRoundedUp;
  const int r = int(uint32_t(rowBytes) & 48);
  const bool takes = chromaStride % 16 ? (r == 16 || r == 32) : (r == 0 || r == 48);
  if (!takes) return Path::kHandedOver;
  return &f == &kUyvy ? Path::kTailRoundedDown : Path::kRoundedUp;
}

// One conversion of width x bottom (left 0): checked against the portable
// converter (luma, and chroma where the path rounds down), the rounded-up
// means, and what else may change.
bool CheckPacked(quortest::Rng& rng, const Packed422& f, int width, int bottom, int32_t rowBytes, uint32_t offset,
                 const std::string& what) {
  Source source;
  uint8_t* base = source.Place(rowBytes, bottom, offset);
  if (!base) return false;
  for (size_t b = 0; b < size_t(rowBytes) * size_t(std::max(bottom, 1)); ++b) base[b] = uint8_t(rng.Next());
  const EncoderPlanes planes(rng, width, bottom);
  const EncoderPlanes portable(planes);
  const std::vector<uint8_t> before[3] = {planes.Copy(0), planes.Copy(1), planes.Copy(2)};
  const PixMapDesc d{base, rowBytes, width, 0, bottom, 0};
  f.vector(&d, planes[0], planes[1], planes[2]);
  f.portable(&d, portable[0], portable[1], portable[2]);
  const Path path = PathOf(f, base, rowBytes, int(planes[1]->width));
  if (path == Path::kHandedOver) {
    for (int i = 0; i < 3; ++i)
      if (planes.Copy(i) != portable.Copy(i)) {
        ADD_FAILURE() << what << "handed over, but plane " << i << " differs from the portable converter's";
        return false;
      }
    return true;
  }
  const int pairs = width / 2, rows = bottom / 2 * 2;
  const int roundedUp = path == Path::kRoundedUp ? pairs : pairs / 16 * 16;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 2 * pairs; ++x)
      if (planes.At(0, x, y) != portable.At(0, x, y)) {
        ADD_FAILURE() << what << "Y at " << x << "," << y;
        return false;
      }
  for (int k = 0; k < rows / 2; ++k)
    for (int j = 0; j < pairs; ++j)
      for (const int c : {1, 2}) {
        const uint8_t* upper = base + ptrdiff_t(2 * k) * rowBytes + 4 * j;
        const int offsetInPair = c == 1 ? f.u : f.v;
        const int sum = upper[offsetInPair] + upper[rowBytes + offsetInPair];
        const int want = j < roundedUp ? (sum + 1) >> 1 : sum >> 1;
        if (planes.At(c, j, k) != want || (sum % 2 == 0 && want != portable.At(c, j, k))) {
          ADD_FAILURE() << what << (c == 1 ? "U" : "V") << " at " << j << "," << k << ": "
                        << int(planes.At(c, j, k)) << ", expected " << want;
          return false;
        }
      }
  // A partial step converted as a whole one may fill columns up to the next
  // multiple of 32 pixels.
  const int lumaColumns = path == Path::kTailRoundedDown ? 2 * pairs : (pairs + 15) / 16 * 32;
  return OnlyAreaChanged(planes, before[0], 0, lumaColumns, rows, what) &&
         OnlyAreaChanged(planes, before[1], 1, lumaColumns / 2, rows / 2, what) &&
         OnlyAreaChanged(planes, before[2], 2, lumaColumns / 2, rows / 2, what);
}

TEST_F(VectorTwins, Packed422InputsFollowTheirPath) {
  quortest::Rng rng(RunSettings().seed + 474);
  struct Fixed {
    int width, bottom;
    int32_t rowBytes;
    uint32_t offset;
  };
  const Fixed fixed[] = {
      {352, 288, 704, 0},  // chroma stride 192: vector, every sample rounded up
      {176, 144, 352, 0},  // chroma stride 104: vector, the UYVY form rounds the last 8 down
      {64, 8, 144, 0},     // chroma stride 48, rowBytes mod 64 = 16: handed over
      {64, 8, 176, 0},     // rowBytes mod 64 = 48: vector
      {176, 6, 352, 4},    // unaligned: every sample rounded up
      {56, 6, 144, 4},     // every one of the 56 columns
      {80, 15, 160, 0},    // the last row of an odd height stays
      {64, 0, 128, 0},     {64, 1, 128, 0},  // nothing to convert
      {720, 4, 1440, 0},   // chroma stride 376
      {30, 4, 60, 2},      {2, 2, 4, 0},
  };
  int i = 0;
  for (const Packed422* f : {&kUyvy, &kYuyv}) {
    for (const Fixed& c : fixed) {
      const std::string what = std::string(f->name) + " case " + std::to_string(i++) + " (" + std::to_string(c.width) +
                               "x" + std::to_string(c.bottom) + ", rowBytes " + std::to_string(c.rowBytes) +
                               ", base +" + std::to_string(c.offset) + "): ";
      ASSERT_TRUE(CheckPacked(rng, *f, c.width, c.bottom, c.rowBytes, c.offset, what));
    }
    const int cases = std::max(20, RunSettings().iterations / 10);
    for (int n = 0; n < cases; ++n) {
      const int width = 2 * rng.Range(1, 110), bottom = rng.Range(0, 9);
      const int32_t rowBytes = rng.Range(0, 1) ? (2 * width + 15) / 16 * 16 + 16 * rng.Range(0, 3)
                                               : 2 * width + 2 * rng.Range(0, 12);
      const uint32_t offset = rng.Range(0, 1) ? 0 : uint32_t(rng.Range(1, 15));
      const std::string what = std::string(f->name) + " random " + std::to_string(n) + " (" + std::to_string(width) +
                               "x" + std::to_string(bottom) + ", rowBytes " + std::to_string(rowBytes) + ", base +" +
                               std::to_string(offset) + "): ";
      ASSERT_TRUE(CheckPacked(rng, *f, width, bottom, rowBytes, offset, what));
    }
  }
}

// left narrows the picture without moving it; top is not read. The portable
// converters take the rectangle from (left, top).
TEST_F(VectorTwins, Packed422InputsTakeTheRectangleFromBase) {
  quortest::Rng rng(RunSettings().seed + 475);
  std::vector<uint8_t> storage(160 * 10 + 16);
  uint8_t* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16 + 4;
  for (int b = 0; b < 160 * 8; ++b) base[b] = uint8_t(rng.Next());
  for (const Packed422* f : {&kUyvy, &kYuyv}) {
    const EncoderPlanes moved(rng, 64, 8), plain(moved);
    const PixMapDesc narrowed{base, 160, 72, 8, 8, 2}, whole{base, 160, 64, 0, 8, 0};
    f->vector(&narrowed, moved[0], moved[1], moved[2]);
    f->vector(&whole, plain[0], plain[1], plain[2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(moved.Copy(i), plain.Copy(i)) << f->name << " plane " << i;
  }
}

}  // namespace
}  // namespace vectortest
#endif
