// The reconstruction stores against their portable twins: destinations at
// every alignment and stride their contract allows, inside random canary
// bytes on all sides, with the guard page right after the last line a store
// may touch or after more rows; block records ending at a guard page; values
// over the whole 16-bit range and in the ranges the codec produces. Nothing
// outside the blocks may change, so the vector side must equal the portable
// side over the whole area, canaries included.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "core/transform.h"
#include "kernels/recon_store.h"
#include "vector/altivec_kernels.h"
#include "vector/twin_harness.h"

#if defined(QUOR_HAVE_ALTIVEC)
// Members of the family that no slot holds, by their names.
extern "C" {
#define QUOR_MEMBER(word)                                                                                         \
  void BlitSet6Block_##word##_AV(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t strideY, int32_t strideC, \
                                 const SixBlock16* pred, const SixBlock16* resid);
QUOR_MEMBER(ASSSSS)
QUOR_MEMBER(SSASSS)
QUOR_MEMBER(AAAAAS)
QUOR_MEMBER(SAAAAA)
QUOR_MEMBER(AAAAAA)
#undef QUOR_MEMBER
}

namespace vectortest {
namespace {

using quortest::Rng;

// Kinds of inputs: anything a 16-bit lane holds; predictions of pixels with
// residuals of an inverse transform, wide and narrow; and the values where
// clamping, saturation or a wrap would show.
enum class Values { kFull, kPixelsWide, kPixelsNarrow, kEdges, kCount };
constexpr int16_t kEdgeValues[] = {-32768, -32767, -2049, -2048, -1, 0, 1, 254, 255, 256, 2047, 2048, 32766, 32767};

int16_t Edge(Rng& rng) { return kEdgeValues[rng.Range(0, int32_t(std::size(kEdgeValues)) - 1)]; }

int16_t Prediction16(Rng& rng, Values kind) {
  switch (kind) {
    case Values::kFull: return int16_t(rng.Next());
    case Values::kEdges: return Edge(rng);
    default: return int16_t(rng.Range(0, 255));
  }
}
uint8_t Prediction8(Rng& rng, Values kind) {
  constexpr uint8_t kEdges[] = {0, 1, 254, 255};
  return kind == Values::kEdges ? kEdges[rng.Range(0, 3)] : uint8_t(rng.Next() >> 7);
}
int16_t Residual(Rng& rng, Values kind) {
  switch (kind) {
    case Values::kFull: return int16_t(rng.Next());
    case Values::kPixelsWide: return int16_t(rng.Range(-1200, 1199));
    case Values::kPixelsNarrow: return int16_t(rng.Range(-600, 600));
    default: return Edge(rng);
  }
}
Values PickValues(Rng& rng) { return Values(rng.Range(0, int32_t(Values::kCount) - 1)); }

// Coefficients for the inverse-transform stores: any 16-bit values, a few
// coefficients of dequantised size, or a DC alone.
void Coefficients(Rng& rng, Block16& b) {
  const int kind = rng.Range(0, 2);
  for (int16_t& c : b.v) c = kind == 0 ? int16_t(rng.Next()) : 0;
  if (kind == 1)
    for (int n = rng.Range(1, 8); n > 0; --n) b.v[rng.Range(0, 63)] = int16_t(rng.Range(-2048, 2047));
  if (kind == 2) b.v[0] = int16_t(rng.Range(-2048, 2047));
}

// A record that ends where a guard page starts.
template <class T>
class Guarded {
 public:
  Guarded() : buffer_(sizeof(T)), record_(reinterpret_cast<T*>(buffer_.AreaEndingAtGuard(sizeof(T), 0))) {}
  T* get() const { return record_; }
  T& operator*() const { return *record_; }
  T* operator->() const { return record_; }

 private:
  GuardedBuffer buffer_;
  T* record_;
};

// One destination of a store, laid out alike on the portable and the vector
// side: `rows` rows of `width` bytes `stride` bytes apart, the first `offset`
// bytes past a 16-byte boundary. Random canaries fill the 16 bytes before
// the first row, up to 2 whole rows above it, the bytes between and beside
// the rows, and either up to 2 rows below the last one or nothing past its
// 16-byte line, where the guard page starts.
class TwinArea {
 public:
  explicit TwinArea(size_t capacity) : portable_(capacity), vector_(capacity) {}

  void Layout(Rng& rng, int32_t stride, int rows, int width, uint32_t offset) {
    stride_ = stride;
    const int above = rng.Range(0, 2), below = rng.Range(0, 1) ? 0 : rng.Range(1, 2);
    lead_ = 16 + size_t(above) * size_t(stride);
    const size_t size = lead_ + size_t(rows - 1 + below) * size_t(stride) + size_t(width);
    uint8_t* start = portable_.AreaEndingAtGuard(size, uint32_t(offset - lead_) & 15);
    from_ = size_t(start - portable_.begin());
    bytes_ = size_t(portable_.end() - start);
    original_.resize(bytes_);
    for (uint8_t& b : original_) b = uint8_t(rng.Next() >> 11);
    std::memcpy(portable_.begin() + from_, original_.data(), bytes_);
    std::memcpy(vector_.begin() + from_, original_.data(), bytes_);
  }
  uint8_t* portable() const { return portable_.begin() + from_ + lead_; }
  uint8_t* vector() const { return vector_.begin() + from_ + lead_; }

  // The vector side equals the portable side everywhere; false after
  // reporting the first difference, by its place from the first row.
  bool Expect(const std::string& what) const {
    const uint8_t* p = portable_.begin() + from_;
    const uint8_t* v = vector_.begin() + from_;
    for (size_t i = 0; i < bytes_; ++i)
      if (p[i] != v[i]) {
        const ptrdiff_t at = ptrdiff_t(i) - ptrdiff_t(lead_);
        const ptrdiff_t row = at >= 0 ? at / stride_ : -((-at + stride_ - 1) / stride_);
        ADD_FAILURE() << what << "row " << row << " column " << at - row * stride_ << ": vector " << int(v[i])
                      << ", portable " << int(p[i]) << ", before " << int(original_[i]);
        return false;
      }
    return true;
  }

 private:
  GuardedBuffer portable_, vector_;
  std::vector<uint8_t> original_;
  ptrdiff_t stride_ = 0;
  size_t lead_ = 0, from_ = 0, bytes_ = 0;
};

int32_t Pick(Rng& rng, std::initializer_list<int32_t> listed, int32_t unit, int32_t most) {
  if (rng.Range(0, 1)) return listed.begin()[rng.Range(0, int32_t(listed.size()) - 1)];
  return unit * rng.Range(1, most / unit);
}
// Luma strides: multiples of 16, those of the codec's planes among them
// (176 and 736 pixels wide give 208 and 752).
int32_t LumaStride(Rng& rng) { return Pick(rng, {64, 96, 208, 752}, 16, 1024); }
// Chroma strides: multiples of 16 and 8 more, down to rows that share lines.
int32_t ChromaStride(Rng& rng) { return Pick(rng, {40, 48, 104, 192}, 8, 400); }

constexpr size_t kAreaCapacity = 24 * 1024 + 4096;

std::string Case(int i, int32_t strideY, int32_t strideC, const uint8_t* cb, const uint8_t* cr) {
  return "case " + std::to_string(i) + " (strides " + std::to_string(strideY) + "/" + std::to_string(strideC) +
         ", Cb +" + std::to_string(reinterpret_cast<uintptr_t>(cb) & 15) + ", Cr +" +
         std::to_string(reinterpret_cast<uintptr_t>(cr) & 15) + "): ";
}

// ---- Single-block and half-macroblock stores ----

VECTOR_CHECKER(BlitSetBlock) {
  TwinArea area(kAreaCapacity);
  Guarded<Block16> pred;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const Values kind = PickValues(rng);
    for (int16_t& v : pred->v) v = Prediction16(rng, kind);
    const int32_t stride = Pick(rng, {40, 48, 56, 64}, 8, 400);
    const uint32_t offset = 8 * uint32_t(rng.Range(0, 1));
    area.Layout(rng, stride, 8, 8, offset);
    twins.RunPortable<BlitSetBlockFn>(kHook_BlitSetBlock, area.portable(), stride, pred.get());
    twins.RunVector<BlitSetBlockFn>(kHook_BlitSetBlock, area.vector(), stride, pred.get());
    if (!area.Expect(where + "case " + std::to_string(i) + " (stride " + std::to_string(stride) + ", +" +
                     std::to_string(offset) + "): "))
      return;
  }
}

// The 16x8 stores. A Set half's residual is filled with values that would
// change its pixels, or is null.
void CheckPair(const Twins& twins, Rng& rng, const std::string& where, int slot, bool addL, bool addR) {
  TwinArea area(kAreaCapacity);
  Guarded<Block16> predL, residL, predR, residR;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const Values kind = PickValues(rng);
    for (int k = 0; k < 64; ++k) {
      predL->v[k] = Prediction16(rng, kind);
      predR->v[k] = Prediction16(rng, kind);
      residL->v[k] = Residual(rng, addL ? kind : Values::kFull);
      residR->v[k] = Residual(rng, addR ? kind : Values::kFull);
    }
    const Block16* rl = addL || rng.Range(0, 1) ? residL.get() : nullptr;
    const Block16* rr = addR || rng.Range(0, 1) ? residR.get() : nullptr;
    const int32_t stride = Pick(rng, {48, 64, 752}, 16, 1024);
    area.Layout(rng, stride, 8, 16, 0);
    if (slot == kHook_BlitSet2Block) {
      twins.RunPortable<BlitSet2BlockFn>(slot, area.portable(), stride, predL.get(), predR.get());
      twins.RunVector<BlitSet2BlockFn>(slot, area.vector(), stride, predL.get(), predR.get());
    } else {
      twins.RunPortable<BlitSetHalfFn>(slot, area.portable(), stride, predL.get(), rl, predR.get(), rr);
      twins.RunVector<BlitSetHalfFn>(slot, area.vector(), stride, predL.get(), rl, predR.get(), rr);
    }
    if (!area.Expect(where + "case " + std::to_string(i) + " (stride " + std::to_string(stride) + "): ")) return;
  }
}

VECTOR_CHECKER(BlitSet2Block) { CheckPair(twins, rng, where, kHook_BlitSet2Block, false, false); }
VECTOR_CHECKER(BlitSetBlockSetSet) { CheckPair(twins, rng, where, kHook_BlitSetBlockSetSet, false, false); }
VECTOR_CHECKER(BlitSetBlockSetAdd) { CheckPair(twins, rng, where, kHook_BlitSetBlockSetAdd, false, true); }
VECTOR_CHECKER(BlitSetBlockAddSet) { CheckPair(twins, rng, where, kHook_BlitSetBlockAddSet, true, false); }
VECTOR_CHECKER(BlitSetBlockAddAdd) { CheckPair(twins, rng, where, kHook_BlitSetBlockAddAdd, true, true); }

// ---- Six-block stores ----

// One macroblock's destinations on both sides, and its inputs: a 16-bit and
// an 8-bit prediction and a residual, each ending at a guard page.
struct Macroblock {
  TwinArea y{kAreaCapacity}, cb{kAreaCapacity / 2}, cr{kAreaCapacity / 2};
  Guarded<SixBlock16> pred16, resid;
  Guarded<SixBlock8> pred8;
  int32_t strideY = 0, strideC = 0;

  // Fresh inputs, where the residual of a block whose bit is clear in
  // `mask` holds values that would change its pixels; then the places: luma
  // at a line start, Cb and Cr each at a line start or 8 bytes past one.
  // The stores without a chroma stride of their own take half the luma one.
  void Fill(Rng& rng, uint32_t mask, bool halfChromaStride = false) {
    const Values kind = PickValues(rng);
    for (int b = 0; b < 6; ++b)
      for (int k = 0; k < 64; ++k) {
        pred16->b[b].v[k] = Prediction16(rng, kind);
        pred8->b[b].v[k] = Prediction8(rng, kind);
        resid->b[b].v[k] = Residual(rng, mask >> b & 1 ? kind : Values::kFull);
      }
    strideY = LumaStride(rng);
    strideC = halfChromaStride ? strideY >> 1 : ChromaStride(rng);
    y.Layout(rng, strideY, 16, 16, 0);
    cb.Layout(rng, strideC, 8, 8, 8 * uint32_t(rng.Range(0, 1)));
    cr.Layout(rng, strideC, 8, 8, 8 * uint32_t(rng.Range(0, 1)));
  }
  bool Expect(const std::string& what) const {
    const std::string at = what + Case(0, strideY, strideC, cb.vector(), cr.vector());
    return y.Expect(at + "Y ") && cb.Expect(at + "Cb ") && cr.Expect(at + "Cr ");
  }
};

// A 16-bit six-block store of `mask` from each side.
void CheckSix16(const Twins& twins, Rng& rng, const std::string& where, BlitSet6BlockFn portable,
                BlitSet6BlockFn vector, uint32_t mask, int cases) {
  Macroblock mb;
  for (int i = 0; i < cases; ++i) {
    mb.Fill(rng, mask);
    // The intra store reads no residual: its callers pass null.
    const SixBlock16* r = mask || rng.Range(0, 1) ? mb.resid.get() : nullptr;
    twins.portable().Load();
    portable(mb.y.portable(), mb.cb.portable(), mb.cr.portable(), mb.strideY, mb.strideC, mb.pred16.get(), r);
    twins.vector().Load();
    vector(mb.y.vector(), mb.cb.vector(), mb.cr.vector(), mb.strideY, mb.strideC, mb.pred16.get(), r);
    if (!mb.Expect(where + "mask " + std::to_string(mask) + " case " + std::to_string(i) + ": ")) return;
  }
}

VECTOR_CHECKER(BlitSet6Block_SSSSSS) {
  CheckSix16(twins, rng, where, HookAs<BlitSet6BlockFn>(twins.portable()[kHook_BlitSet6Block_SSSSSS]),
             HookAs<BlitSet6BlockFn>(twins.vector()[kHook_BlitSet6Block_SSSSSS]), 0, RunSettings().iterations);
}

VECTOR_CHECKER(BlitSet6Block8_AAAAAA) {
  Macroblock mb;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    mb.Fill(rng, 63);
    twins.RunPortable<BlitSet6Block8Fn>(kHook_BlitSet6Block8_AAAAAA, mb.y.portable(), mb.cb.portable(),
                                        mb.cr.portable(), mb.strideY, mb.strideC, mb.pred8.get(), mb.resid.get());
    twins.RunVector<BlitSet6Block8Fn>(kHook_BlitSet6Block8_AAAAAA, mb.y.vector(), mb.cb.vector(), mb.cr.vector(),
                                      mb.strideY, mb.strideC, mb.pred8.get(), mb.resid.get());
    if (!mb.Expect(where + "case " + std::to_string(i) + ": ")) return;
  }
}

// Slots 53-55 have no portable kernel: the vector kernel is compared with
// IDCT_Fast on the blocks it transforms followed by the portable store. Their
// chroma stride is half the luma one.
VECTOR_CHECKER(BlitSet6Block8SwitchHook) {
  Macroblock mb;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const uint32_t mask = uint32_t(rng.Range(0, 63));
    mb.Fill(rng, mask, true);
    Blit_Set6Block8_SWITCH(mask, mb.y.portable(), mb.cb.portable(), mb.cr.portable(), mb.strideY, mb.pred8.get(),
                           mb.resid.get());
    twins.RunVector<BlitSet6Block8SwitchFn>(kHook_BlitSet6Block8SwitchHook, mask, mb.y.vector(), mb.cb.vector(),
                                            mb.cr.vector(), mb.strideY, mb.pred8.get(), mb.resid.get());
    if (!mb.Expect(where + "mask " + std::to_string(mask) + " case " + std::to_string(i) + ": ")) return;
  }
}

VECTOR_CHECKER(IDCTSet6Block8SwitchHook) {
  Macroblock mb;
  Guarded<SixBlock16> coefficients;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const uint32_t mask = uint32_t(rng.Range(0, 63));
    mb.Fill(rng, mask, true);
    for (Block16& b : coefficients->b) Coefficients(rng, b);
    SixBlock16 transformed = *coefficients;
    for (int b = 0; b < 6; ++b)
      if (mask >> b & 1) IDCT_Fast(&transformed.b[b]);
    Blit_Set6Block8_SWITCH(mask, mb.y.portable(), mb.cb.portable(), mb.cr.portable(), mb.strideY, mb.pred8.get(),
                           &transformed);
    twins.RunVector<IDCTSet6Block8SwitchFn>(kHook_IDCTSet6Block8SwitchHook, mask, mb.y.vector(), mb.cb.vector(),
                                            mb.cr.vector(), mb.strideY, mb.pred8.get(), coefficients.get());
    if (!mb.Expect(where + "mask " + std::to_string(mask) + " case " + std::to_string(i) + ": ")) return;
  }
}

VECTOR_CHECKER(IDCTSet6Block16Hook) {
  Macroblock mb;
  Guarded<SixBlock16> coefficients;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    mb.Fill(rng, 0, true);
    for (Block16& b : coefficients->b) Coefficients(rng, b);
    SixBlock16 transformed = *coefficients;
    for (Block16& b : transformed.b) IDCT_Fast(&b);
    BlitSet6Block_SSSSSS(mb.y.portable(), mb.cb.portable(), mb.cr.portable(), mb.strideY, mb.strideY >> 1,
                         &transformed, nullptr);
    twins.RunVector<IDCTSet6Block16Fn>(kHook_IDCTSet6Block16Hook, mb.y.vector(), mb.cb.vector(), mb.cr.vector(),
                                       mb.strideY, coefficients.get());
    if (!mb.Expect(where + "case " + std::to_string(i) + ": ")) return;
  }
}

// Every member of the generated family, as Init_AV6Block_Array files them,
// against the portable store of the same mask.
TEST_F(VectorTwins, SixBlockFamilyMatchesThePortableStoresByMask) {
  twins().vector().Load();
  Init_AV6Block_Array(gHooks);
  EXPECT_EQ(Blit6BlockFuncs_AV[0], &BlitSet6Block_SSSSSS_AV);
  Rng rng(RunSettings().seed * 2654435761u + 0xF00);
  const int cases = std::max(4, RunSettings().iterations / 16);
  for (uint32_t m = 0; m < 64; ++m) {
    ASSERT_NE(Blit6BlockFuncs_AV[m], nullptr) << m;
    CheckSix16(twins(), rng, "seed " + std::to_string(RunSettings().seed) + ": ",
               HookAs<BlitSet6BlockFn>(twins().portable()[kHook_BlitSet6Block_SSSSSS + int(m)]), Blit6BlockFuncs_AV[m],
               m, cases);
    if (HasFailure()) return;
  }
}

// ---- The values the clamp gives, as tables ----

struct Sample {
  int16_t pred, resid;
  uint8_t set, add;  // the pixel of a Set and of an Add block
};
// Sums are clamped at full width: 30000 + 10000 gives 255, -32768 - 1 gives 0.
constexpr Sample kSamples[] = {
    {-1, 0, 0, 0},         {0, 0, 0, 0},          {255, 0, 255, 255},     {256, 0, 255, 255},
    {-2048, 0, 0, 0},      {2047, 0, 255, 255},   {-32768, 0, 0, 0},      {-2049, 0, 0, 0},
    {1, 0, 1, 1},          {254, 0, 254, 254},    {2048, 0, 255, 255},    {32767, 0, 255, 255},
    {200, 100, 200, 255},  {10, -50, 10, 0},      {100, 50, 100, 150},    {10, -300, 10, 0},
    {250, 300, 250, 255},  {255, 1792, 255, 255}, {0, -2048, 0, 0},       {255, 1793, 255, 255},
    {-2000, 4000, 0, 255}, {30000, 2767, 255, 255}, {30000, 2768, 255, 255}, {30000, 10000, 255, 255},
    {-32768, -1, 0, 0},    {-32768, -32768, 0, 0}, {32767, 32767, 255, 255},
};

// Each store on blocks that all hold one sample's prediction and residual:
// every pixel of every block must be the Set or the Add value by its letter.
TEST_F(VectorTest, StoresClampEverySampleAsTheirLettersSay) {
  twins().vector().Load();
  Init_AV6Block_Array(gHooks);
  alignas(16) uint8_t y[16 * 32], cb[8 * 16], cr[8 * 16];
  SixBlock16 pred16, resid;
  SixBlock8 pred8;
  auto expectSix = [&](const std::string& what, const Sample& s, uint32_t mask) {
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        const int block = (r >> 3) * 2 + (c >> 3);
        const uint8_t want = mask >> block & 1 ? s.add : s.set;
        ASSERT_EQ(y[32 * r + c], want) << what << " luma " << r << "," << c;
      }
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        ASSERT_EQ(cb[16 * r + c], mask >> 4 & 1 ? s.add : s.set) << what << " Cb";
        ASSERT_EQ(cr[16 * r + c], mask >> 5 & 1 ? s.add : s.set) << what << " Cr";
      }
  };
  for (const Sample& s : kSamples) {
    const std::string what = std::to_string(s.pred) + " + " + std::to_string(s.resid) + ": ";
    for (Block16& b : pred16.b) std::fill(std::begin(b.v), std::end(b.v), s.pred);
    for (Block16& b : resid.b) std::fill(std::begin(b.v), std::end(b.v), s.resid);
    // The single-block stores: pixel (c, r) of a 16x8 area, the left block
    // adding its residual when addL, the right one when addR.
    struct Single {
      int slot;
      bool pair, addL, addR;
    };
    for (const Single& k : {Single{kHook_BlitSetBlock, false, false, false}, {kHook_BlitSet2Block, true, false, false},
                            {kHook_BlitSetBlockSetSet, true, false, false}, {kHook_BlitSetBlockSetAdd, true, false, true},
                            {kHook_BlitSetBlockAddSet, true, true, false}, {kHook_BlitSetBlockAddAdd, true, true, true}}) {
      std::fill(std::begin(y), std::end(y), 7);
      if (k.slot == kHook_BlitSetBlock)
        Hook<BlitSetBlockFn>(k.slot)(y, 32, &pred16.b[0]);
      else if (k.slot == kHook_BlitSet2Block)
        Hook<BlitSet2BlockFn>(k.slot)(y, 32, &pred16.b[0], &pred16.b[1]);
      else
        Hook<BlitSetHalfFn>(k.slot)(y, 32, &pred16.b[0], &resid.b[0], &pred16.b[1], &resid.b[1]);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < (k.pair ? 16 : 8); ++c)
          ASSERT_EQ(y[32 * r + c], (c < 8 ? k.addL : k.addR) ? s.add : s.set) << what << "slot " << k.slot;
    }
    // The six-block stores from a 16-bit prediction: the installed intra
    // store and the family members of a few masks.
    for (uint32_t mask : {0u, 1u, 2u, 21u, 42u, 62u, 63u}) {
      const BlitSet6BlockFn store = mask ? Blit6BlockFuncs_AV[mask] : Hook<BlitSet6BlockFn>(kHook_BlitSet6Block_SSSSSS);
      store(y, cb, cr, 32, 16, &pred16, &resid);
      expectSix(what + "mask " + std::to_string(mask), s, mask);
    }
    if (s.pred < 0 || s.pred > 255) continue;
    // The 8-bit stores, whose Set blocks copy the prediction bytes.
    for (Block8& b : pred8.b) std::fill(std::begin(b.v), std::end(b.v), uint8_t(s.pred));
    Hook<BlitSet6Block8Fn>(kHook_BlitSet6Block8_AAAAAA)(y, cb, cr, 32, 16, &pred8, &resid);
    expectSix(what + "8-bit store", s, 63);
    for (uint32_t mask : {0u, 5u, 63u}) {
      Hook<BlitSet6Block8SwitchFn>(kHook_BlitSet6Block8SwitchHook)(mask, y, cb, cr, 32, &pred8, &resid);
      expectSix(what + "mask-selected store, mask " + std::to_string(mask), s, mask);
    }
  }
}

// A macroblock of coefficients holding only a DC d stores clamp((8 d + 32)
// >> 6) in every pixel.
TEST_F(VectorTest, InverseTransformStoreOfADcFillsItsBlocks) {
  twins().vector().Load();
  alignas(16) uint8_t y[16 * 16], cb[8 * 8], cr[8 * 8];
  for (auto [dc, pixel] : {std::pair{100, 13}, {1000, 125}, {2040, 255}, {-5, 0}, {-2048, 0}}) {
    SixBlock16 coefficients{};
    for (Block16& b : coefficients.b) b.v[0] = int16_t(dc);
    Hook<IDCTSet6Block16Fn>(kHook_IDCTSet6Block16Hook)(y, cb, cr, 16, &coefficients);
    for (uint8_t* plane : {y, cb, cr})
      for (int i = 0; i < (plane == y ? 256 : 64); ++i) ASSERT_EQ(plane[i], pixel) << "DC " << dc;
  }
}

// The mask-selected store with mask 0 copies the prediction; with mask 63 it
// is the all-residual store with a chroma stride of half the luma one.
TEST_F(VectorTest, MaskSelectedStoreSpansCopyAndAllResidualStore) {
  twins().vector().Load();
  Rng rng(RunSettings().seed + 55);
  Macroblock mb;
  for (int i = 0; i < 40; ++i) {
    mb.Fill(rng, 63, true);
    Hook<BlitSet6Block8Fn>(kHook_BlitSet6Block8_AAAAAA)(mb.y.portable(), mb.cb.portable(), mb.cr.portable(),
                                                        mb.strideY, mb.strideY / 2, mb.pred8.get(), mb.resid.get());
    Hook<BlitSet6Block8SwitchFn>(kHook_BlitSet6Block8SwitchHook)(63, mb.y.vector(), mb.cb.vector(), mb.cr.vector(),
                                                                 mb.strideY, mb.pred8.get(), mb.resid.get());
    ASSERT_TRUE(mb.Expect("mask 63 case " + std::to_string(i) + ": "));
    Hook<BlitSet6Block8Fn>(kHook_BlitSet6Block8_SSSSSS)(mb.y.portable(), mb.cb.portable(), mb.cr.portable(),
                                                        mb.strideY, mb.strideY / 2, mb.pred8.get(), mb.resid.get());
    Hook<BlitSet6Block8SwitchFn>(kHook_BlitSet6Block8SwitchHook)(0, mb.y.vector(), mb.cb.vector(), mb.cr.vector(),
                                                                 mb.strideY, mb.pred8.get(), mb.resid.get());
    ASSERT_TRUE(mb.Expect("mask 0 case " + std::to_string(i) + ": "));
  }
}

// ---- Where the stores sit in the table ----

TEST_F(VectorTest, StoreCopiesHoldTheVectorKernelsOnlyWhereInstalled) {
  const quortest::HookTableImage& p = twins().portable();
  const quortest::HookTableImage& v = twins().vector();
  const std::array<HookProc, 4> halves = {
      reinterpret_cast<HookProc>(&BlitSetBlockSetSet_AV), reinterpret_cast<HookProc>(&BlitSetBlockSetAdd_AV),
      reinterpret_cast<HookProc>(&BlitSetBlockAddSet_AV), reinterpret_cast<HookProc>(&BlitSetBlockAddAdd_AV)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[kHookTable_HalfMacroblockStores + i].fn, halves[size_t(i)]) << i;
  EXPECT_EQ(HookAs<BlitSet6BlockFn>(v[kHookTable_BlitSet6BlockCopy]), &BlitSet6Block_SSSSSS_AV);
  EXPECT_EQ(HookAs<BlitSet6Block8Fn>(v[kHookTable_BlitSet6Block8Copy + 63]), &BlitSet6Block8_AAAAAA_AV);
  for (int m = 1; m < 64; ++m) EXPECT_EQ(v[kHookTable_BlitSet6BlockCopy + m].fn, p[kHookTable_BlitSet6BlockCopy + m].fn) << m;
  for (int m = 0; m < 63; ++m)
    EXPECT_EQ(v[kHookTable_BlitSet6Block8Copy + m].fn, p[kHookTable_BlitSet6Block8Copy + m].fn) << m;
  for (int slot : {kHook_IDCTSet6Block16Hook, kHook_IDCTSet6Block8SwitchHook, kHook_BlitSet6Block8SwitchHook}) {
    EXPECT_EQ(p[slot].fn, nullptr) << slot;
    EXPECT_NE(v[slot].fn, nullptr) << slot;
  }
}

// Init_AV6Block_Array puts at mask m the member whose A letters are the set
// bits of m (letter i from the left is bit i), whatever the table held.
TEST_F(VectorTest, FamilyTableHoldsTheMemberOfEveryMask) {
  std::vector<HookEntry> table(kHookSlotCount);
  for (int s = 0; s < kHookSlotCount; ++s) table[size_t(s)] = twins().vector()[s];
  Init_AV6Block_Array(table.data());
  const std::vector<BlitSet6BlockFn> first(std::begin(Blit6BlockFuncs_AV), std::end(Blit6BlockFuncs_AV));
  EXPECT_EQ(std::set<BlitSet6BlockFn>(first.begin(), first.end()).size(), 64u) << "64 different members";
  const std::pair<uint32_t, BlitSet6BlockFn> named[] = {
      {0, &BlitSet6Block_SSSSSS_AV}, {1, &BlitSet6Block_ASSSSS_AV}, {4, &BlitSet6Block_SSASSS_AV},
      {31, &BlitSet6Block_AAAAAS_AV}, {62, &BlitSet6Block_SAAAAA_AV}, {63, &BlitSet6Block_AAAAAA_AV}};
  for (auto [mask, member] : named) EXPECT_EQ(first[mask], member) << mask;
  for (int m = 0; m < 64; ++m) table[size_t(kHookTable_BlitSet6BlockCopy + m)].fn = nullptr;
  Init_AV6Block_Array(table.data());
  for (int m = 0; m < 64; ++m) EXPECT_EQ(Blit6BlockFuncs_AV[m], first[size_t(m)]) << m;
}

}  // namespace
}  // namespace vectortest
#endif
