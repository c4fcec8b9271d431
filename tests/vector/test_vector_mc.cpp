// The prediction fetch and averaging kernels against their portable twins.
// Sources lie in planes of NewPlanePtr's layouts (luma rows start on a line,
// chroma rows 8 bytes past one) whose first line follows, or whose last line
// precedes, a page that cannot be touched; every case reads at one of the 16
// offsets in a line, up to the plane's corners. Outputs sit between canaries.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "core/plane.h"
#include "kernels/mc_kernels.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

enum class Out { kBlock8, kFourBlock8, kBlock16 };

// One slot's shape: the output, the half-sample parity, whether it averages
// into a prediction.
struct McKernel {
  int slot;
  Out out;
  int px, py;
  bool averager;
};

constexpr McKernel kMcKernels[] = {
    {kHook_GetPlaneBlock16EvenEvenRound, Out::kBlock16, 0, 0, false},
    {kHook_GetPlaneBlock16EvenOddRound0, Out::kBlock16, 0, 1, false},
    {kHook_GetPlaneBlock16OddEvenRound0, Out::kBlock16, 1, 0, false},
    {kHook_GetPlaneBlock16OddOddRound0, Out::kBlock16, 1, 1, false},
    {kHook_GetPlaneBlock16EvenOddRound1, Out::kBlock16, 0, 1, false},
    {kHook_GetPlaneBlock16OddEvenRound1, Out::kBlock16, 1, 0, false},
    {kHook_GetPlaneBlock16OddOddRound1, Out::kBlock16, 1, 1, false},
    {kHook_GetPlaneBlock8EvenEvenRound, Out::kBlock8, 0, 0, false},
    {kHook_GetPlane4Block8EvenEvenRound, Out::kFourBlock8, 0, 0, false},
    {kHook_AverageBlock8EvenEvenRound0, Out::kBlock8, 0, 0, true},
    {kHook_Average4Block8EvenEvenRound0, Out::kFourBlock8, 0, 0, true},
    {kHook_GetPlaneBlock8EvenOddRound0, Out::kBlock8, 0, 1, false},
    {kHook_GetPlaneBlock8OddEvenRound0, Out::kBlock8, 1, 0, false},
    {kHook_GetPlaneBlock8OddOddRound0, Out::kBlock8, 1, 1, false},
    {kHook_GetPlaneBlock8EvenOddRound1, Out::kBlock8, 0, 1, false},
    {kHook_GetPlaneBlock8OddEvenRound1, Out::kBlock8, 1, 0, false},
    {kHook_GetPlaneBlock8OddOddRound1, Out::kBlock8, 1, 1, false},
    {kHook_GetPlane4Block8EvenOddRound0, Out::kFourBlock8, 0, 1, false},
    {kHook_GetPlane4Block8OddEvenRound0, Out::kFourBlock8, 1, 0, false},
    {kHook_GetPlane4Block8OddOddRound0, Out::kFourBlock8, 1, 1, false},
    {kHook_GetPlane4Block8EvenOddRound1, Out::kFourBlock8, 0, 1, false},
    {kHook_GetPlane4Block8OddEvenRound1, Out::kFourBlock8, 1, 0, false},
    {kHook_GetPlane4Block8OddOddRound1, Out::kFourBlock8, 1, 1, false},
    {kHook_AverageBlock8EvenOddRound0, Out::kBlock8, 0, 1, true},
    {kHook_AverageBlock8OddEvenRound0, Out::kBlock8, 1, 0, true},
    {kHook_AverageBlock8OddOddRound0, Out::kBlock8, 1, 1, true},
    {kHook_Average4Block8EvenOddRound0, Out::kFourBlock8, 0, 1, true},
    {kHook_Average4Block8OddEvenRound0, Out::kFourBlock8, 1, 0, true},
    {kHook_Average4Block8OddOddRound0, Out::kFourBlock8, 1, 1, true},
};

const McKernel& KernelOf(int slot) {
  for (const McKernel& k : kMcKernels)
    if (k.slot == slot) return k;
  ADD_FAILURE() << "no shape for slot " << slot;
  return kMcKernels[0];
}

int Side(Out out) { return out == Out::kFourBlock8 ? 16 : 8; }
size_t OutputBytes(Out out) { return out == Out::kBlock8 ? 64 : out == Out::kFourBlock8 ? 256 : 128; }

// The slot's kernel from one table, on a source in a plane and an output
// block (or prediction) at `out`.
void RunSlot(const Twins& twins, bool vector, const McKernel& k, const uint8_t* src, int32_t stride, uint8_t* out) {
  if (k.out == Out::kBlock16) {
    Block16* block = reinterpret_cast<Block16*>(out);
    vector ? twins.RunVector<McFetch16Fn>(k.slot, src, block, stride)
           : twins.RunPortable<McFetch16Fn>(k.slot, src, block, stride);
  } else {
    vector ? twins.RunVector<McFetchFn>(k.slot, src, out, stride) : twins.RunPortable<McFetchFn>(k.slot, src, out, stride);
  }
}

// Pages that cannot be touched on both sides of the usable bytes.
class FencedArea {
 public:
  explicit FencedArea(size_t capacity) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    usable_ = (capacity + page_ - 1) / page_ * page_;
    void* m = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      ADD_FAILURE() << "mmap failed";
      return;
    }
    mapping_ = static_cast<uint8_t*>(m);
    if (mprotect(mapping_, page_, PROT_NONE) != 0 || mprotect(mapping_ + page_ + usable_, page_, PROT_NONE) != 0)
      ADD_FAILURE() << "mprotect failed";
  }
  ~FencedArea() {
    if (mapping_) munmap(mapping_, usable_ + 2 * page_);
  }
  FencedArea(const FencedArea&) = delete;
  FencedArea& operator=(const FencedArea&) = delete;
  uint8_t* begin() const { return mapping_ + page_; }
  uint8_t* end() const { return mapping_ + page_ + usable_; }
  size_t capacity() const { return usable_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t page_ = 0, usable_ = 0;
};

// A plane as NewPlanePtr lays it out: luma rows of 16 * columns + 32 bytes
// from a line start, chroma rows of 8 * columns + 16 bytes from 8 bytes past
// one. Kept twice with the same bytes: once right after a fence (its first
// line is the area's first), once right before one (its last line is the
// area's last).
struct Geometry {
  bool chroma;
  int mbCols, mbRows;
  uint32_t Width() const { return chroma ? uint32_t(8 * mbCols + 16) : uint32_t(16 * mbCols + 32); }
  uint32_t Height() const { return chroma ? uint32_t(8 * mbRows + 16) : uint32_t(16 * mbRows + 32); }
};

class FencedPlanes {
 public:
  explicit FencedPlanes(size_t capacity) : front_(capacity + 16), back_(capacity + 16) {}

  // New plane bytes: random, or (one plane in four) only extremes and their
  // neighbours, where rounding and saturation are decided.
  void Make(const Geometry& g, quortest::Rng& rng) {
    geometry_ = g;
    const size_t size = size_t(g.Width()) * g.Height();
    if (size + 16 > front_.capacity()) {
      ADD_FAILURE() << "plane of " << size << " bytes does not fit";
      return;
    }
    std::vector<uint8_t> bytes(size);
    const bool extremes = rng.Range(0, 3) == 0;
    static constexpr uint8_t kExtremes[] = {0, 1, 2, 127, 128, 253, 254, 255};
    for (size_t i = 0; i < size; i += 4) {
      const uint32_t r = rng.Next();
      for (size_t b = 0; b < 4 && i + b < size; ++b)
        bytes[i + b] = extremes ? kExtremes[(r >> (8 * b)) & 7] : uint8_t(r >> (8 * b));
    }
    const size_t spare = g.chroma ? 8 : 0;
    for (auto [area, pixels] : {std::pair{&front_, &frontPixels_}, std::pair{&back_, &backPixels_}}) {
      *pixels = area == &front_ ? area->begin() + spare : area->end() - spare - size;
      std::memcpy(*pixels, bytes.data(), size);
    }
  }
  const Geometry& geometry() const { return geometry_; }
  // The copy whose nearer edge is fenced: the front one for the upper half.
  uint8_t* PixelsFor(uint32_t row) const { return row < geometry_.Height() / 2 ? frontPixels_ : backPixels_; }
  Plane PlaneFor(uint32_t row) const {
    Plane p{};
    p.width = geometry_.Width();
    p.height = geometry_.Height();
    p.pixels = PixelsFor(row);
    p.origin = p.pixels + (geometry_.chroma ? 8 : 16) * (p.width + 1);
    return p;
  }

 private:
  FencedArea front_, back_;
  Geometry geometry_{};
  uint8_t* frontPixels_ = nullptr;
  uint8_t* backPixels_ = nullptr;
};

// Output block (or prediction) with canaries on both sides, the same on the
// portable and the vector side.
class TwinOutputs {
 public:
  static constexpr size_t kCanary = 48;
  void Fill(quortest::Rng& rng, size_t bytes) {
    bytes_ = bytes;
    for (size_t i = 0; i < sizeof portable_; i += 4) {
      const uint32_t r = rng.Next();
      std::memcpy(portable_ + i, &r, 4);
    }
    std::memcpy(vector_, portable_, sizeof portable_);
    std::memcpy(original_, portable_, sizeof portable_);
  }
  uint8_t* portable() { return portable_ + kCanary; }
  uint8_t* vector() { return vector_ + kCanary; }
  // False after reporting the first difference.
  bool Expect(const std::string& what, int side, bool sixteenBit) const {
    for (size_t i = 0; i < sizeof portable_; ++i) {
      const bool inside = i >= kCanary && i < kCanary + bytes_;
      if (!inside && (portable_[i] != original_[i] || vector_[i] != original_[i])) {
        ADD_FAILURE() << what << "a byte " << (i < kCanary ? "before" : "after") << " the block changed ("
                      << (vector_[i] != original_[i] ? "vector" : "portable") << " side)";
        return false;
      }
      if (inside && portable_[i] != vector_[i]) {
        const size_t at = (i - kCanary) / (sixteenBit ? 2 : 1);
        ADD_FAILURE() << what << "output element " << at << " (of " << side * side << "): vector " << int(vector_[i])
                      << ", portable " << int(portable_[i]);
        return false;
      }
    }
    return true;
  }

 private:
  size_t bytes_ = 0;
  alignas(16) uint8_t portable_[256 + 2 * kCanary];
  alignas(16) uint8_t vector_[256 + 2 * kCanary];
  uint8_t original_[256 + 2 * kCanary];
};

// A position (x, y) in the plane whose address lies `offset` bytes into its
// line, with the read area inside the plane: at the first or the last such
// column and row (the corners a clamped vector reaches), or at random.
struct Position {
  uint32_t x, y;
};
Position PickPosition(quortest::Rng& rng, const Geometry& g, uint32_t readW, uint32_t readH, uint32_t offset,
                      int kind) {
  const uint32_t maxX = g.Width() - readW, maxY = g.Height() - readH;
  uint32_t y = kind == 0 ? 0 : kind == 1 ? maxY : uint32_t(rng.Range(0, int32_t(maxY)));
  // The row's start lies (8 if chroma) + y * stride bytes past a line.
  const uint32_t rowOffset = ((g.chroma ? 8 : 0) + y * g.Width()) & 15;
  const uint32_t first = (offset - rowOffset) & 15;
  const uint32_t count = (maxX - first) / 16 + 1;  // maxX >= 15 in every geometry
  const uint32_t step = kind == 0 ? 0 : kind == 1 ? count - 1 : uint32_t(rng.Range(0, int32_t(count) - 1));
  return {first + 16 * step, y};
}

std::string Case(const Geometry& g, uint32_t offset, Position p) {
  return std::string(g.chroma ? "chroma" : "luma") + " plane of " + std::to_string(g.mbCols) + "x" +
         std::to_string(g.mbRows) + " macroblocks (stride " + std::to_string(g.Width()) + "), offset " +
         std::to_string(offset) + ", at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + "): ";
}

// The planes a slot's sources come from: 8-column kernels from luma and
// chroma planes of 1 to 13 macroblock columns (strides 48 .. 240 and
// 24 .. 120, among them 48, 64, 96 and 40, 56, 72); 16-column kernels from
// luma planes only (their stride must be a multiple of 16), also 720 wide.
std::vector<Geometry> GeometriesFor(Out out) {
  std::vector<Geometry> list;
  for (int cols = 1; cols <= 13; ++cols) {
    list.push_back({false, cols, 1 + cols % 2});
    if (out != Out::kFourBlock8) list.push_back({true, cols, 1 + cols % 2});
  }
  if (out == Out::kFourBlock8) list.push_back({false, 45, 1});
  return list;
}

// Geometry-major: 16 offsets at each plane, the two far corners first, then
// random positions, until the run's number of cases (at least two per plane
// and offset) is done.
void CheckFetch(const Twins& twins, quortest::Rng& rng, const std::string& where, int slot) {
  const McKernel& k = KernelOf(slot);
  const std::vector<Geometry> geometries = GeometriesFor(k.out);
  const int combos = int(geometries.size()) * 16;
  const int cases = std::max(RunSettings().iterations, 2 * combos);
  const uint32_t side = uint32_t(Side(k.out));
  FencedPlanes planes(size_t(16 * 45 + 32) * 48);
  TwinOutputs outputs;
  for (int i = 0; i < cases; ++i) {
    const Geometry& g = geometries[size_t(i / 16 % int(geometries.size()))];
    if (i % 16 == 0) planes.Make(g, rng);
    const uint32_t offset = uint32_t(i % 16);
    const Position p = PickPosition(rng, g, side + uint32_t(k.px), side + uint32_t(k.py), offset, i / combos);
    const uint8_t* src = planes.PixelsFor(p.y) + size_t(p.y) * g.Width() + p.x;
    outputs.Fill(rng, OutputBytes(k.out));
    RunSlot(twins, false, k, src, int32_t(g.Width()), outputs.portable());
    RunSlot(twins, true, k, src, int32_t(g.Width()), outputs.vector());
    if (!outputs.Expect(where + "case " + std::to_string(i) + ", " + Case(g, offset, p), int(side),
                        k.out == Out::kBlock16))
      return;
  }
}

#define MC_CHECKER(Slot) \
  VECTOR_CHECKER(Slot) { CheckFetch(twins, rng, where, kHook_##Slot); }
MC_CHECKER(GetPlaneBlock16EvenEvenRound)
MC_CHECKER(GetPlaneBlock16EvenOddRound0)
MC_CHECKER(GetPlaneBlock16OddEvenRound0)
MC_CHECKER(GetPlaneBlock16OddOddRound0)
MC_CHECKER(GetPlaneBlock16EvenOddRound1)
MC_CHECKER(GetPlaneBlock16OddEvenRound1)
MC_CHECKER(GetPlaneBlock16OddOddRound1)
MC_CHECKER(GetPlaneBlock8EvenEvenRound)
MC_CHECKER(GetPlane4Block8EvenEvenRound)
MC_CHECKER(AverageBlock8EvenEvenRound0)
MC_CHECKER(Average4Block8EvenEvenRound0)
MC_CHECKER(GetPlaneBlock8EvenOddRound0)
MC_CHECKER(GetPlaneBlock8OddEvenRound0)
MC_CHECKER(GetPlaneBlock8OddOddRound0)
MC_CHECKER(GetPlaneBlock8EvenOddRound1)
MC_CHECKER(GetPlaneBlock8OddEvenRound1)
MC_CHECKER(GetPlaneBlock8OddOddRound1)
MC_CHECKER(GetPlane4Block8EvenOddRound0)
MC_CHECKER(GetPlane4Block8OddEvenRound0)
MC_CHECKER(GetPlane4Block8OddOddRound0)
MC_CHECKER(GetPlane4Block8EvenOddRound1)
MC_CHECKER(GetPlane4Block8OddEvenRound1)
MC_CHECKER(GetPlane4Block8OddOddRound1)
MC_CHECKER(AverageBlock8EvenOddRound0)
MC_CHECKER(AverageBlock8OddEvenRound0)
MC_CHECKER(AverageBlock8OddOddRound0)
MC_CHECKER(Average4Block8EvenOddRound0)
MC_CHECKER(Average4Block8OddEvenRound0)
MC_CHECKER(Average4Block8OddOddRound0)
#undef MC_CHECKER

// The plane-addressed fetches run over every position of small planes: a
// luma plane of one macroblock (stride 48) and chroma planes of one and three
// (strides 24 and 40).
constexpr Geometry kWholePlanes[] = {{false, 1, 1}, {true, 1, 1}, {true, 3, 1}};

VECTOR_CHECKER(GetPlaneBlock16) {
  FencedPlanes planes(size_t(48) * 48);
  TwinOutputs outputs;
  for (const Geometry& g : kWholePlanes) {
    planes.Make(g, rng);
    for (uint32_t y = 0; y + 8 <= g.Height(); ++y)
      for (uint32_t x = 0; x + 8 <= g.Width(); ++x) {
        const Plane plane = planes.PlaneFor(y);
        outputs.Fill(rng, 128);
        auto* p = reinterpret_cast<Block16*>(outputs.portable());
        auto* v = reinterpret_cast<Block16*>(outputs.vector());
        twins.RunPortable<GetPlaneBlock16Fn>(kHook_GetPlaneBlock16, &plane, int32_t(x), int32_t(y), p);
        twins.RunVector<GetPlaneBlock16Fn>(kHook_GetPlaneBlock16, &plane, int32_t(x), int32_t(y), v);
        if (!outputs.Expect(where + Case(g, uint32_t(uintptr_t(plane.pixels + y * g.Width() + x) & 15), {x, y}), 8,
                            true))
          return;
      }
  }
}

// Half-sample positions: every parity, both rounding types. With both halves
// odd the kernels read 9 columns and 2 rows at (x >> 1, y >> 1); otherwise an
// 8x8 block there.
VECTOR_CHECKER(GetPlaneBlock16Half_G1) {
  FencedPlanes planes(size_t(48) * 48);
  TwinOutputs outputs;
  for (const Geometry& g : kWholePlanes) {
    planes.Make(g, rng);
    for (uint32_t y = 0; y < 2 * (g.Height() - 7); ++y)
      for (uint32_t x = 0; x < 2 * (g.Width() - 8); ++x)
        for (int32_t rounding : {0, 1}) {
          const Plane plane = planes.PlaneFor(y / 2);
          outputs.Fill(rng, 128);
          auto* p = reinterpret_cast<Block16*>(outputs.portable());
          auto* v = reinterpret_cast<Block16*>(outputs.vector());
          twins.RunPortable<GetPlaneBlock16HalfFn>(kHook_GetPlaneBlock16Half_G1, &plane, int32_t(x), int32_t(y), p,
                                                   rounding);
          twins.RunVector<GetPlaneBlock16HalfFn>(kHook_GetPlaneBlock16Half_G1, &plane, int32_t(x), int32_t(y), v,
                                                 rounding);
          if (!outputs.Expect(where + Case(g, 0, {x, y}) + "rounding " + std::to_string(rounding) + ": ", 8, true))
            return;
        }
  }
}

class VectorMc : public VectorTest {
 protected:
  // Every output sample of the slot from one table, on a source plane whose
  // samples repeat `pattern` by row and column parity: (even, even),
  // (even, odd), (odd, even), (odd, odd). Averagers start from a prediction
  // of `pred` everywhere.
  std::vector<int> Samples(bool vector, int slot, const std::array<uint8_t, 4>& pattern, int column, int pred) {
    constexpr int32_t kStride = 64;
    alignas(16) uint8_t plane[kStride * 24];
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < kStride; ++c) plane[r * kStride + c] = pattern[size_t(2 * (r & 1) + (c & 1))];
    alignas(16) uint8_t out[256];
    std::memset(out, pred, sizeof out);
    const McKernel& k = KernelOf(slot);
    RunSlot(twins(), vector, k, plane + 2 * kStride + column, kStride, out);
    std::vector<int> samples;
    const int16_t* wide = reinterpret_cast<const int16_t*>(out);
    for (size_t i = 0; i < OutputBytes(k.out) / (k.out == Out::kBlock16 ? 2 : 1); ++i)
      samples.push_back(k.out == Out::kBlock16 ? wide[i] : out[i]);
    return samples;
  }
};

// The rounding cases, on both tables, at offsets where each row lies in one
// line and where rows straddle two.
TEST_F(VectorMc, RoundingSampleCases) {
  const std::vector<int> round1TwoTap = {kHook_GetPlaneBlock8EvenOddRound1,  kHook_GetPlaneBlock8OddEvenRound1,
                                         kHook_GetPlane4Block8EvenOddRound1, kHook_GetPlane4Block8OddEvenRound1,
                                         kHook_GetPlaneBlock16EvenOddRound1, kHook_GetPlaneBlock16OddEvenRound1};
  const std::vector<int> diagonal0 = {kHook_GetPlaneBlock8OddOddRound0, kHook_GetPlane4Block8OddOddRound0,
                                      kHook_GetPlaneBlock16OddOddRound0};
  const std::vector<int> diagonal1 = {kHook_GetPlaneBlock8OddOddRound1, kHook_GetPlane4Block8OddOddRound1,
                                      kHook_GetPlaneBlock16OddOddRound1};
  const std::vector<int> averagers = {kHook_AverageBlock8EvenEvenRound0,  kHook_AverageBlock8EvenOddRound0,
                                      kHook_AverageBlock8OddEvenRound0,   kHook_AverageBlock8OddOddRound0,
                                      kHook_Average4Block8EvenEvenRound0, kHook_Average4Block8EvenOddRound0,
                                      kHook_Average4Block8OddEvenRound0,  kHook_Average4Block8OddOddRound0};
  // A two-tap pattern {a, b}: alternating columns and rows, so that both
  // directions see a and b.
  auto pair = [](uint8_t a, uint8_t b) { return std::array<uint8_t, 4>{a, b, b, a}; };
  auto flat = [](uint8_t v) { return std::array<uint8_t, 4>{v, v, v, v}; };
  struct Sample {
    const char* what;
    const std::vector<int>* slots;
    std::array<uint8_t, 4> pattern;
    int pred;  // the averagers' prediction before the call
    int want;
  } const kSamples[] = {
      {"Round1 two-tap, a = b", &round1TwoTap, pair(77, 77), 0, 77},
      {"Round1 two-tap, a = 0", &round1TwoTap, pair(0, 201), 0, 100},
      {"Round1 two-tap, b = 0", &round1TwoTap, pair(201, 0), 0, 100},
      {"Round1 two-tap, both 0", &round1TwoTap, pair(0, 0), 0, 0},
      {"Round1 two-tap, both 255", &round1TwoTap, pair(255, 255), 0, 255},
      {"four 255s, Round0", &diagonal0, flat(255), 0, 255},
      {"four 255s, Round1", &diagonal1, flat(255), 0, 255},
      {"0, 0, 1, 1, Round0", &diagonal0, {0, 0, 1, 1}, 0, 1},
      {"0, 0, 1, 1, Round1", &diagonal1, {0, 0, 1, 1}, 0, 0},
      {"0, 1, 1, 1, Round0", &diagonal0, {0, 1, 1, 1}, 0, 1},
      {"0, 1, 1, 1, Round1", &diagonal1, {0, 1, 1, 1}, 0, 1},
      {"fetched block equals the prediction", &averagers, flat(93), 93, 93},
      {"odd difference up", &averagers, flat(13), 10, 12},
      {"odd difference down", &averagers, flat(10), 13, 12},
      {"0 and 255", &averagers, flat(255), 0, 128},
      {"254 and 255", &averagers, flat(255), 254, 255},
  };
  for (const Sample& s : kSamples)
    for (int slot : *s.slots)
      for (int column : {1, 12})
        for (bool vector : {false, true}) {
          const std::vector<int> samples = Samples(vector, slot, s.pattern, column, s.pred);
          for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], s.want) << s.what << ": " << HookSlotName(slot) << (vector ? " vector" : " portable")
                                          << " at column " << column << ", sample " << i;
        }
}

// The older format's rules: with both halves odd the one interpolated row
// fills the block; a lone odd half is fetched at the full-sample position.
TEST_F(VectorMc, OlderFormatHalfSampleRules) {
  alignas(16) uint8_t bytes[48 * 24];
  quortest::Rng rng(24);
  for (uint8_t& b : bytes) b = uint8_t(rng.Next());
  Plane plane{};
  plane.width = 48;
  plane.height = 24;
  plane.pixels = bytes;
  plane.origin = bytes + 16 * 48 + 16;
  for (bool vector : {false, true}) {
    const quortest::HookTableImage& table = vector ? twins().vector() : twins().portable();
    table.Load();
    const auto half = HookAs<GetPlaneBlock16HalfFn>(table[kHook_GetPlaneBlock16Half_G1]);
    const auto full = HookAs<GetPlaneBlock16Fn>(table[kHook_GetPlaneBlock16]);
    const char* side = vector ? "vector" : "portable";
    for (int32_t rounding : {0, 1}) {
      Block16 block;
      half(&plane, 3, 5, &block, rounding);
      for (int j = 0; j < 8; ++j) {
        const uint8_t* s = bytes + 2 * 48 + 1;
        const int want = (s[j] + s[j + 1] + s[48 + j] + s[48 + j + 1] + 2 - rounding) >> 2;
        for (int i = 0; i < 8; ++i) ASSERT_EQ(block.v[8 * i + j], want) << side << " row " << i << " column " << j;
      }
      Block16 atFull;
      full(&plane, 1, 2, &atFull);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(atFull.v[i], bytes[(2 + i / 8) * 48 + 1 + i % 8]) << side;
      for (auto [x, y] : {std::pair{3, 4}, std::pair{2, 5}, std::pair{2, 4}}) {
        half(&plane, x, y, &block, rounding);
        EXPECT_EQ(std::memcmp(&block, &atFull, sizeof block), 0) << side << " at (" << x << ", " << y << ")";
      }
    }
  }
}

// Which primary slot each derived word copies, found by building the derived
// words over a table whose primary slots are all different.
std::vector<int> DerivedSources() {
  std::vector<HookEntry> t(kHookSlotCount);
  std::map<HookProc, int> slotOf;
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s) {
    t[size_t(s)].fn = HookStubFor(s);
    slotOf[t[size_t(s)].fn] = s;
  }
  BuildDerivedHooks(t.data());
  std::vector<int> source(kHookSlotCount, -1);
  for (int w = kHookDerivedFirst; w < kHookSlotCount; ++w) {
    const auto it = slotOf.find(t[size_t(w)].fn);
    if (it != slotOf.end()) source[size_t(w)] = it->second;
  }
  return source;
}

// The chroma and half-sample luma tables, entry 0 of the quarter-sample
// tables and of the quarter-sample frame averagers, and the luma average
// tables copy these slots: 118 words, each holding the vector kernel.
TEST_F(VectorMc, DerivedWordsHoldTheVectorKernels) {
  const std::map<int, int> kCopies = {
      {kHook_GetPlaneBlock8EvenEvenRound, 14},  {kHook_GetPlane4Block8EvenEvenRound, 12},
      {kHook_AverageBlock8EvenEvenRound0, 6},   {kHook_Average4Block8EvenEvenRound0, 5},
      {kHook_GetPlaneBlock8EvenOddRound0, 5},   {kHook_GetPlaneBlock8OddEvenRound0, 5},
      {kHook_GetPlaneBlock8OddOddRound0, 5},    {kHook_GetPlaneBlock8EvenOddRound1, 5},
      {kHook_GetPlaneBlock8OddEvenRound1, 5},   {kHook_GetPlaneBlock8OddOddRound1, 5},
      {kHook_GetPlane4Block8EvenOddRound0, 4},  {kHook_GetPlane4Block8OddEvenRound0, 4},
      {kHook_GetPlane4Block8OddOddRound0, 4},   {kHook_GetPlane4Block8EvenOddRound1, 4},
      {kHook_GetPlane4Block8OddEvenRound1, 4},  {kHook_GetPlane4Block8OddOddRound1, 4},
      {kHook_AverageBlock8EvenOddRound0, 5},    {kHook_AverageBlock8OddEvenRound0, 5},
      {kHook_AverageBlock8OddOddRound0, 5},     {kHook_Average4Block8EvenOddRound0, 4},
      {kHook_Average4Block8OddEvenRound0, 4},   {kHook_Average4Block8OddOddRound0, 4},
  };
  const quortest::HookTableImage& p = twins().portable();
  const quortest::HookTableImage& v = twins().vector();
  const std::vector<int> source = DerivedSources();
  std::map<int, int> copies;
  int total = 0;
  for (int w = kHookDerivedFirst; w < kHookSlotCount; ++w) {
    const int s = source[size_t(w)];
    if (s != kHook_GetPlaneBlock16 && s != kHook_GetPlaneBlock16Half_G1 &&
        (s < kHook_GetPlaneBlock16EvenEvenRound || s > kHook_Average4Block8OddOddRound0))
      continue;
    ++copies[s];
    ++total;
    EXPECT_EQ(v[w].fn, v[s].fn) << "word " << w << " copies " << HookSlotName(s);
    EXPECT_NE(v[w].fn, p[w].fn) << "word " << w << " still holds the portable " << HookSlotName(s);
  }
  EXPECT_EQ(copies, kCopies);
  EXPECT_EQ(total, 118);
}

}  // namespace
}  // namespace vectortest
