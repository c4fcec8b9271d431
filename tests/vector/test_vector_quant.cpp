// The matrix objects, the quantisers and the six-block quantisers and zero
// tests. The vector quantisers differ from the portable ones by bounded steps
// (a multiply-high in place of the division by 2 qp, single-precision
// reciprocals of the weights), so the checkers hold them to those bounds:
//   H.263 intra and inter  vector magnitude = portable or one more; equal
//                          at qp 1-12, 17, 22, 24, 27 and 29 for |x| <= 2048
//   MPEG inter             portable or one more; equal at qp 1, 11 and 22
//   MPEG intra             portable or one less (the reciprocal's product
//                          just below an exact quotient)
// for transform outputs (|x| <= 2040; the H.263 forms for any 16-bit x).
// Intra DC levels are always equal, every level lies in -2047..2047, and the
// results follow the vector levels themselves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "vector/altivec_kernels.h"
#include "vector/coeff_cases.h"

namespace vectortest {
namespace {

// ---- Matrix objects ----

const MpegTableAV* Layout(const MpegMatrixTable* t) { return reinterpret_cast<const MpegTableAV*>(t); }

// New gives a zeroed object on a 64-byte boundary inside its allocation,
// wherever the allocator puts that; dispose frees it; a failed allocation
// gives null and leaks nothing.
void CheckNew(const Twins& twins, quortest::Rng& rng, const std::string& where, int newSlot, int disposeSlot) {
  const long live = Core_LiveAllocations();
  for (int i = 0; i < std::max(1, RunSettings().iterations / 10); ++i) {
    // Allocations of other sizes around it move the allocator's addresses.
    void* before = Core_Malloc(size_t(rng.Range(1, 200)));
    MpegMatrixTable* object = twins.RunVector<NewMpegTableFn>(newSlot);
    ASSERT_NE(object, nullptr) << where;
    const MpegTableAV* t = Layout(object);
    const auto at = reinterpret_cast<uintptr_t>(t), raw = reinterpret_cast<uintptr_t>(t->raw);
    EXPECT_EQ(at % 64, 0u) << where << "case " << i;
    EXPECT_TRUE(raw <= at && at - raw < 64) << where << "case " << i;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t);
    EXPECT_TRUE(std::all_of(bytes, bytes + offsetof(MpegTableAV, raw), [](uint8_t b) { return b == 0; }))
        << where << "a fresh object reads as zeros";
    Core_Free(before);
    twins.RunVector<DisposeMpegTableFn>(disposeSlot, object);
    ASSERT_EQ(Core_LiveAllocations(), live) << where << "case " << i;
  }
  Core_FailAllocationAfter(1);
  EXPECT_EQ(twins.RunVector<NewMpegTableFn>(newSlot), nullptr) << where;
  Core_FailAllocationAfter(0);
  EXPECT_EQ(Core_LiveAllocations(), live) << where;
}

// Weight k to entry k, truncated to 16 bits, and its reciprocal rounded once
// to single precision (+inf for a weight of 0); every update rewrites all of
// them.
void CheckUpdate(const Twins& twins, quortest::Rng& rng, const std::string& where, bool intra) {
  const int newSlot = intra ? kHook_New_Mpeg_Table_Intra : kHook_New_Mpeg_Table_Inter;
  const int updateSlot = intra ? kHook_Update_Mpeg_Table_Intra : kHook_Update_Mpeg_Table_Inter;
  const int disposeSlot = intra ? kHook_Dispose_Mpeg_Table_Intra : kHook_Dispose_Mpeg_Table_Inter;
  MpegMatrixTable* object = twins.RunVector<NewMpegTableFn>(newSlot);
  ASSERT_NE(object, nullptr);
  for (int i = 0; i < RunSettings().iterations; ++i) {
    Weights w;
    const bool wide = i % 4 == 3;  // beyond 8 bits: the low 16 bits, the reciprocal of the whole
    for (uint32_t& x : w) x = wide ? rng.Next() % 300000 : uint32_t(rng.Range(0, 255));
    twins.RunVector<UpdateMpegTableFn>(updateSlot, w.data(), object);
    const MpegTableAV* t = Layout(object);
    for (int k = 0; k < 64; ++k) {
      const float expected = 1.0f / float(w[size_t(k)]);
      if (t->weight[k] == uint16_t(w[size_t(k)]) && std::memcmp(&t->reciprocal[k], &expected, 4) == 0) continue;
      ADD_FAILURE() << where << "case " << i << " entry " << k << " weight " << w[size_t(k)] << ": " << t->weight[k]
                    << ", reciprocal " << t->reciprocal[k];
      break;
    }
  }
  twins.RunVector<DisposeMpegTableFn>(disposeSlot, object);
}

void CheckDispose(const Twins& twins, const std::string& where, int newSlot, int disposeSlot) {
  const long live = Core_LiveAllocations();
  twins.RunVector<DisposeMpegTableFn>(disposeSlot, nullptr);
  EXPECT_EQ(Core_LiveAllocations(), live) << where << "null is ignored";
  MpegMatrixTable* object = twins.RunVector<NewMpegTableFn>(newSlot);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Core_LiveAllocations(), live + 1) << where;
  twins.RunVector<DisposeMpegTableFn>(disposeSlot, object);
  EXPECT_EQ(Core_LiveAllocations(), live) << where << "dispose frees the allocation";
}

VECTOR_CHECKER(New_Mpeg_Table_Intra) {
  CheckNew(twins, rng, where, kHook_New_Mpeg_Table_Intra, kHook_Dispose_Mpeg_Table_Intra);
}
VECTOR_CHECKER(New_Mpeg_Table_Inter) {
  CheckNew(twins, rng, where, kHook_New_Mpeg_Table_Inter, kHook_Dispose_Mpeg_Table_Inter);
}
VECTOR_CHECKER(Update_Mpeg_Table_Intra) { CheckUpdate(twins, rng, where, true); }
VECTOR_CHECKER(Update_Mpeg_Table_Inter) { CheckUpdate(twins, rng, where, false); }
VECTOR_CHECKER(Dispose_Mpeg_Table_Intra) {
  (void)rng;
  CheckDispose(twins, where, kHook_New_Mpeg_Table_Intra, kHook_Dispose_Mpeg_Table_Intra);
}
VECTOR_CHECKER(Dispose_Mpeg_Table_Inter) {
  (void)rng;
  CheckDispose(twins, where, kHook_New_Mpeg_Table_Inter, kHook_Dispose_Mpeg_Table_Inter);
}

TEST_F(VectorTwins, MatrixObjectReciprocals) {
  TwinMatrices m(twins(), false);
  Weights w;
  w.fill(7);
  w[0] = 1, w[1] = 16, w[2] = 3, w[3] = 255, w[4] = 0;
  m.Set(w);
  const MpegTableAV* t = Layout(m.vector());
  EXPECT_EQ(t->reciprocal[0], 1.0f);
  EXPECT_EQ(t->reciprocal[1], 0.0625f);
  EXPECT_EQ(t->reciprocal[2], 0x1.555556p-2f);  // the single nearest to 1/3
  EXPECT_EQ(t->reciprocal[3], 1.0f / 255.0f);
  EXPECT_TRUE(std::isinf(t->reciprocal[4]) && t->reciprocal[4] > 0);
  EXPECT_EQ(t->weight[3], 255);
  EXPECT_EQ(t->weight[63], 7);
}

// ---- Quantisers ----

struct Quantizer {
  int slot;
  bool intra, mpeg;
};
constexpr Quantizer kQuantizers[] = {
    {kHook_Quantizer_H263_Inter, false, false},
    {kHook_Quantizer_H263_Intra, true, false},
    {kHook_Quantizer_MPEG_Inter, false, true},
    {kHook_Quantizer_MPEG_Intra, true, true},
};
const Quantizer& FindQuantizer(int slot) {
  for (const Quantizer& q : kQuantizers)
    if (q.slot == slot) return q;
  ADD_FAILURE() << "no quantiser in slot " << slot;
  return kQuantizers[0];
}

int32_t RunQuantizer(const Twins& twins, bool vectorSide, const Quantizer& q, const Block16* src, Block16* dst,
                     int32_t qp, int32_t dcScaler, const MpegMatrixTable* matrix) {
  if (q.intra)
    return vectorSide ? twins.RunVector<QuantizerIntraFn>(q.slot, src, dst, qp, dcScaler, matrix)
                      : twins.RunPortable<QuantizerIntraFn>(q.slot, src, dst, qp, dcScaler, matrix);
  return vectorSide ? twins.RunVector<QuantizerInterFn>(q.slot, src, dst, qp, matrix)
                    : twins.RunPortable<QuantizerInterFn>(q.slot, src, dst, qp, matrix);
}

bool H263EqualAt(int32_t qp) { return qp <= 12 || qp == 17 || qp == 22 || qp == 24 || qp == 27 || qp == 29; }

// The MPEG intra quantiser's first step, (16 |x| + (w >> 1)) / w, as the
// vector form takes it: times the single-precision reciprocal, truncated.
int32_t ReciprocalQuotient(int32_t x, uint32_t w) {
  const int32_t n = 16 * std::abs(x) + int32_t(w >> 1);
  return std::min(int32_t(float(n) * (1.0f / float(w))), 2047);
}

// The bound of one level: "" when it holds, else what broke.
std::string LevelBound(const Quantizer& q, int i, int32_t x, int32_t v, int32_t p, int32_t qp, uint32_t w) {
  if (q.intra && i == 0) return v == p ? "" : "the DC levels differ";
  if (v < -2047 || v > 2047) return "level outside -2047..2047";
  if (v != 0 && (v > 0) != (x > 0)) return "level against the sign of the coefficient";
  const int32_t d = std::abs(v) - std::abs(p);
  if (!q.mpeg) {
    if (d < 0 || d > 1) return "not the portable magnitude or one more";
    if (d != 0 && std::abs(x) <= 2048 && H263EqualAt(qp)) return "differs at a quantiser where both agree";
  } else if (!q.intra) {
    if (d < 0 || d > 1) return "not the portable magnitude or one more";
    if (d != 0 && (qp == 1 || qp == 11 || qp == 22)) return "differs at a quantiser where both agree";
  } else if (d > 0 || d < -1) {
    return "not the portable magnitude or one less";
  } else if (d != 0 && ReciprocalQuotient(x, w) == std::min((16 * std::abs(x) + int32_t(w >> 1)) / int32_t(w), 2047)) {
    return "one less where the reciprocal's quotient is exact";
  }
  return "";
}

class QuantizerComparison {
 public:
  QuantizerComparison(const Twins& twins, const Quantizer& q) : twins_(twins), q_(q), matrices_(twins, q.intra) {}
  TwinMatrices& matrices() { return matrices_; }

  bool Check(const Block16& input, int32_t qp, int32_t dcScaler, const std::string& what) {
    Block16 levels[2];
    int32_t result[2];
    for (int side = 0; side < 2; ++side) {
      src_[side].Fill(input, 0x3C);
      Block16 garbage;
      for (int i = 0; i < 64; ++i) garbage.v[i] = int16_t(0x7A5A + 3 * i);
      dst_[side].Fill(garbage, 0xC3);
      result[side] = RunQuantizer(twins_, side == 1, q_, src_[side].get(), dst_[side].get(), qp, dcScaler,
                                  side ? matrices_.vector() : matrices_.portable());
      levels[side] = *dst_[side].get();
      if (!src_[side].CanariesIntact() || !dst_[side].CanariesIntact() ||
          std::memcmp(src_[side].get(), &input, sizeof input) != 0) {
        ADD_FAILURE() << what << (side ? "vector" : "portable") << " kernel wrote outside its levels";
        return false;
      }
    }
    int32_t any = 0, sum = 0;
    for (int i = 0; i < 64; ++i) {
      const int32_t v = levels[1].v[i], p = levels[0].v[i];
      if (!q_.intra || i > 0) any |= v != 0, sum += std::abs(v);
      const std::string broke = LevelBound(q_, i, input.v[i], v, p, qp, matrices_.weights()[size_t(i)]);
      if (broke.empty()) continue;
      ADD_FAILURE() << what << "index " << i << " x " << input.v[i] << " weight " << matrices_.weights()[size_t(i)]
                    << ": vector " << v << ", portable " << p << ": " << broke;
      return false;
    }
    const int32_t expected = q_.intra ? any : sum;
    if (result[1] != expected) {
      ADD_FAILURE() << what << "vector result " << result[1] << ", its levels give " << expected;
      return false;
    }
    return true;
  }

 private:
  const Twins& twins_;
  const Quantizer& q_;
  TwinMatrices matrices_;
  GuardedBlock src_[2], dst_[2];
};

void CheckQuantizer(const Twins& twins, quortest::Rng& rng, const std::string& where, int slot) {
  const Quantizer& q = FindQuantizer(slot);
  QuantizerComparison cmp(twins, q);
  const std::vector<Weights> sets = WeightSets(rng, q.intra, 1);
  auto scaler = [&](int32_t qp) { return int32_t(rng.Range(0, 1) ? Quantizer_DCScalerY(uint32_t(qp))
                                                                 : Quantizer_DCScalerUV(uint32_t(qp))); };

  // Every transform output at every quantiser, 64 to a block, with each
  // weight set in turn.
  for (int32_t qp = 1; qp <= 31; ++qp) {
    cmp.matrices().Set(sets[size_t(qp) % sets.size()]);
    const std::string what = where + "every output, " + Describe(qp, cmp.matrices().weights());
    for (int32_t first = -2040; first <= 2040; first += 64) {
      Block16 b;
      for (int i = 0; i < 64; ++i) b.v[i] = int16_t(std::min(first + ((i * 37 + first) & 63), 2040));
      if (!cmp.Check(b, qp, scaler(qp), what)) return;
    }
  }

  // Random blocks: residual-like, uniform, the extremes of the range; the
  // H.263 forms also meet any 16-bit value.
  Weights random;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const int32_t qp = rng.Range(1, 31);
    if (i % 8 == 0) {
      for (uint32_t& w : random) w = uint32_t(rng.Range(1, 255));
      cmp.matrices().Set(rng.Range(0, 1) ? random : sets[size_t(rng.Range(0, int32_t(sets.size()) - 1))]);
    }
    const int kind = rng.Range(0, q.mpeg ? 3 : 4);
    Block16 b{};
    for (int16_t& x : b.v) {
      switch (kind) {
        case 0: x = int16_t(rng.Range(0, 3) ? 0 : rng.Range(-40, 40)); break;
        case 1: x = int16_t(rng.Range(-2040, 2040)); break;
        case 2: x = int16_t(rng.Range(0, 2) == 0 ? 0 : rng.Range(0, 1) ? 2040 : -2040); break;
        case 3: x = int16_t(rng.Range(-300, 300)); break;
        default: x = int16_t(rng.Next()); break;
      }
    }
    if (!cmp.Check(b, qp, scaler(qp), where + "case " + std::to_string(i) + ", " +
                                          Describe(qp, cmp.matrices().weights())))
      return;
  }
}

VECTOR_CHECKER(Quantizer_H263_Inter) { CheckQuantizer(twins, rng, where, kHook_Quantizer_H263_Inter); }
VECTOR_CHECKER(Quantizer_H263_Intra) { CheckQuantizer(twins, rng, where, kHook_Quantizer_H263_Intra); }
VECTOR_CHECKER(Quantizer_MPEG_Inter) { CheckQuantizer(twins, rng, where, kHook_Quantizer_MPEG_Inter); }
VECTOR_CHECKER(Quantizer_MPEG_Intra) { CheckQuantizer(twins, rng, where, kHook_Quantizer_MPEG_Intra); }

// Known levels of the vector kernels, and the portable ones where they differ.
struct QuantExample {
  const char* name;
  int slot;
  int32_t qp, dcScaler;
  uint32_t weight;  // all 64 weights
  std::vector<std::pair<int, int16_t>> inputs;
  std::vector<std::pair<int, int16_t>> vector;  // and the portable ones, unless listed below
  int32_t result;
  std::vector<std::pair<int, int16_t>> portable;
};

TEST_F(VectorTwins, QuantizersGiveTheKnownLevels) {
  const int kH263Intra = kHook_Quantizer_H263_Intra, kH263Inter = kHook_Quantizer_H263_Inter;
  const int kMpegIntra = kHook_Quantizer_MPEG_Intra, kMpegInter = kHook_Quantizer_MPEG_Inter;
  const std::vector<QuantExample> examples = {
      {"H.263 intra, all zero", kH263Intra, 4, 8, 16, {}, {{0, 1}, {1, 0}, {63, 0}}, 0, {}},
      {"MPEG intra, all zero", kMpegIntra, 4, 8, 16, {}, {{0, 1}, {1, 0}, {63, 0}}, 0, {}},
      {"H.263 inter, all zero", kH263Inter, 4, 8, 16, {}, {{0, 0}, {63, 0}}, 0, {}},
      {"MPEG inter, all zero", kMpegInter, 4, 8, 16, {}, {{0, 0}, {63, 0}}, 0, {}},
      {"DC 2040, scaler 8", kH263Intra, 4, 8, 16, {{0, 2040}}, {{0, 254}}, 0, {}},
      {"DC 3, scaler 8", kMpegIntra, 4, 8, 16, {{0, 3}}, {{0, 1}}, 0, {}},
      {"DC 4, scaler 8", kH263Intra, 4, 8, 16, {{0, 4}}, {{0, 1}}, 0, {}},
      {"DC -300, scaler 8", kMpegIntra, 4, 8, 16, {{0, -300}}, {{0, 1}}, 0, {}},
      {"H.263 intra, qp 1", kH263Intra, 1, 8, 16, {{1, 2047}, {2, -2047}, {3, -32768}, {4, 32767}},
       {{1, 1023}, {2, -1023}, {3, -2047}, {4, 2047}}, 1, {}},
      {"H.263 intra, a lone negative AC level", kH263Intra, 2, 8, 16, {{0, 800}, {9, -4}}, {{0, 100}, {9, -1}}, 1,
       {}},
      {"H.263 inter, qp 5, dead zone", kH263Inter, 5, 8, 16, {{0, 11}, {1, -11}, {2, 12}, {3, -12}},
       {{0, 0}, {1, 0}, {2, 1}, {3, -1}}, 2, {}},
      {"H.263 inter, qp 1, any 16 bits", kH263Inter, 1, 8, 16, {{0, -32768}, {1, 32767}},
       {{0, -2047}, {1, 2047}}, 4094, {}},
      {"MPEG inter, +12 and -12", kMpegInter, 1, 8, 16, {{5, 24}, {40, -24}}, {{5, 12}, {40, -12}}, 24, {}},
      {"MPEG inter, limited to 2047", kMpegInter, 1, 8, 1, {{0, 2040}, {1, -2040}}, {{0, 2047}, {1, -2047}}, 4094,
       {}},
      // Where the two forms differ by their stated step.
      {"H.263 intra, qp 30, x 659", kH263Intra, 30, 8, 16, {{1, 659}, {2, -659}}, {{1, 11}, {2, -11}}, 1,
       {{1, 10}, {2, -10}}},
      {"H.263 inter, qp 30, x 674", kH263Inter, 30, 8, 16, {{1, 674}, {2, 673}}, {{1, 11}, {2, 10}}, 21,
       {{1, 10}, {2, 10}}},
      {"MPEG inter, qp 31, weight 38, x 146", kMpegInter, 31, 8, 38, {{1, 146}}, {{1, 1}}, 1, {{1, 0}}},
      // (4 16 + 8) / 16 = 4, (4 + 2) / 6 = 1: the division by 2 qp is exact.
      {"MPEG intra, qp 3, weight 16, x 4", kMpegIntra, 3, 8, 16, {{1, 4}, {2, -4}}, {{1, 1}, {2, -1}}, 1, {}},
      {"MPEG intra, qp 1, weight 159, x 5", kMpegIntra, 1, 8, 159, {{1, 5}}, {{1, 0}}, 0, {{1, 1}}},
  };
  for (const QuantExample& e : examples) {
    const Quantizer& q = FindQuantizer(e.slot);
    TwinMatrices matrices(twins(), q.intra);
    Weights w;
    w.fill(e.weight);
    matrices.Set(w);
    Block16 input{};
    for (auto [i, x] : e.inputs) input.v[i] = x;
    for (bool vectorSide : {false, true}) {
      SCOPED_TRACE(std::string(e.name) + (vectorSide ? ", vector" : ", portable"));
      Block16 levels;
      const int32_t result = RunQuantizer(twins(), vectorSide, q, &input, &levels, e.qp, e.dcScaler,
                                          vectorSide ? matrices.vector() : matrices.portable());
      std::vector<std::pair<int, int16_t>> expected = e.vector;
      if (!vectorSide)
        for (auto [i, level] : e.portable)
          for (auto& x : expected)
            if (x.first == i) x.second = level;
      for (auto [i, level] : expected) EXPECT_EQ(levels.v[i], level) << "index " << i;
      if (vectorSide) {
        EXPECT_EQ(result, e.result);
      }
    }
  }
  // MPEG intra: x = 0 gives 0 for every weight.
  TwinMatrices matrices(twins(), true);
  for (uint32_t weight = 1; weight <= 255; ++weight) {
    Weights w;
    w.fill(weight);
    matrices.Set(w);
    Block16 zero{}, levels;
    EXPECT_EQ(twins().RunVector<QuantizerIntraFn>(kHook_Quantizer_MPEG_Intra, &zero, &levels, 7, 14,
                                                  matrices.vector()),
              0)
        << weight;
    for (int i = 1; i < 64; ++i) ASSERT_EQ(levels.v[i], 0) << "weight " << weight << " index " << i;
  }
}

// ---- Six-block quantisers and zero tests (no slot: called by name) ----

#if defined(QUOR_HAVE_ALTIVEC)
class VectorSixBlock : public VectorTest {};

TEST_F(VectorSixBlock, ZeroTestsSetTheCodedBits) {
  alignas(16) SixBlock16 blocks{};
  EXPECT_EQ(BlockAll0_6_AV(&blocks, 0), 0u);
  EXPECT_EQ(BlockAll0ExceptFirst6_AV(&blocks, 0xFFFFFFFF), 0xFFFFFFC0u);
  blocks.b[0].v[63] = -1;
  blocks.b[1].v[5] = 256;  // only the high byte set
  blocks.b[2].v[8] = 1;
  blocks.b[3].v[1] = -32768;
  EXPECT_EQ(BlockAll0_6_AV(&blocks, 0x1234), 0x120Fu);
  EXPECT_EQ(BlockAll0ExceptFirst6_AV(&blocks, 0x1234), 0x120Fu);
  // A block with only its entry 0 set.
  blocks.b[5].v[0] = 7;
  EXPECT_EQ(BlockAll0_6_AV(&blocks, 0), 0x2Fu);
  EXPECT_EQ(BlockAll0ExceptFirst6_AV(&blocks, 0), 0x0Fu);

  quortest::Rng rng(RunSettings().seed);
  for (int i = 0; i < RunSettings().iterations; ++i) {
    SixBlock16 random{};
    for (Block16& b : random.b)
      if (rng.Range(0, 1))
        for (int k = 0, n = rng.Range(1, 3); k < n; ++k) b.v[rng.Range(0, 63)] = int16_t(rng.Next() | 1);
    const uint32_t mode = rng.Next();
    uint32_t all = mode & ~0x3Fu, exceptFirst = all;
    for (int b = 0; b < 6; ++b)
      for (int k = 0; k < 64; ++k)
        if (random.b[b].v[k] != 0) all |= 1u << b, exceptFirst |= k ? 1u << b : 0;
    ASSERT_EQ(BlockAll0_6_AV(&random, mode), all) << i;
    ASSERT_EQ(BlockAll0ExceptFirst6_AV(&random, mode), exceptFirst) << i;
  }
}

// The arithmetic of the six-block quantisers: a = |x| saturated to 32767,
// less qp >> 1 for inter blocks (not below 0), (a m6) >> 15 with m6 =
// (qp + 32768) / (2 qp), the sign of x, limited to -2047..2047; intra DC
// levels by the portable rule with the luma scaler for blocks 0..3, the
// chroma one for 4 and 5.
int16_t SixBlockLevel(int32_t x, int32_t qp, bool inter) {
  int32_t a = std::min(std::abs(x), 32767);
  if (inter) a = std::max(a - (qp >> 1), 0);
  const int32_t v = std::min((a * ((qp + 32768) / (2 * qp))) >> 15, 2047);
  return int16_t(x < 0 ? -v : v);
}

TEST_F(VectorSixBlock, QuantizersFollowTheirArithmetic) {
  quortest::Rng rng(RunSettings().seed + 1);
  alignas(16) SixBlock16 src, out, portable;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const int32_t qp = 1 + i % 31;
    const bool wide = i % 3 == 0;
    for (Block16& b : src.b)
      for (int16_t& x : b.v) x = int16_t(wide ? int32_t(int16_t(rng.Next())) : rng.Range(-2048, 2048));
    const int32_t luma = int32_t(Quantizer_DCScalerY(uint32_t(qp))), chroma = rng.Range(8, 25);
    for (bool inter : {true, false}) {
      if (inter)
        Quantizer_H263_Inter6_AV(&src, &out, qp);
      else
        Quantizer_H263_Intra6_AV(&src, &out, qp, luma, chroma);
      for (int b = 0; b < 6; ++b) {
        const int32_t s = b < 4 ? luma : chroma;
        for (int k = 0; k < 64; ++k) {
          const int32_t x = src.b[b].v[k];
          const int32_t dc = std::clamp(x >= 0 ? (x + s / 2) / s : (x - s / 2) / s, 1, 254);
          const int16_t expected = !inter && k == 0 ? int16_t(dc) : SixBlockLevel(x, qp, inter);
          ASSERT_EQ(out.b[b].v[k], expected) << "case " << i << (inter ? " inter" : " intra") << " qp " << qp
                                             << " block " << b << " index " << k << " x " << x;
        }
        // At qp 1, 2, 4, 8 and 16 the levels are the portable ones.
        if (wide || (qp != 1 && qp != 2 && qp != 4 && qp != 8 && qp != 16)) continue;
        if (inter)
          Quantizer_H263_Inter(&src.b[b], &portable.b[b], qp, nullptr);
        else
          Quantizer_H263_Intra(&src.b[b], &portable.b[b], qp, s, nullptr);
        ASSERT_EQ(std::memcmp(&portable.b[b], &out.b[b], sizeof(Block16)), 0) << "qp " << qp << " block " << b;
      }
    }
  }
  // Where 16384 / qp has a fraction below one half, exact multiples of 2 qp
  // lose one against the division.
  src = SixBlock16{};
  src.b[2].v[1] = 6;
  src.b[4].v[1] = -6;
  Quantizer_H263_Intra6_AV(&src, &out, 3, 8, 8);
  EXPECT_EQ(out.b[2].v[1], 0);
  EXPECT_EQ(out.b[4].v[1], 0);
  EXPECT_EQ(Quantizer_H263_Intra(&src.b[2], &portable.b[2], 3, 8, nullptr), 1);
}
#endif

}  // namespace
}  // namespace vectortest
