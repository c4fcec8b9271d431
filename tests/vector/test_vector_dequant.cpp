// The dequantisers against their portable twins: bit for bit, for every
// 16-bit level at every quantiser, block index 0..5, the DC scalers of MPEG-4
// and of DivX 3 and weights 0..255, each side with matrix objects of its own
// set. The copying forms must leave the levels as they were, and no form may
// touch a byte around its blocks.
#include <algorithm>

#include "vector/coeff_cases.h"

namespace vectortest {
namespace {

// The form fixes which argument list RunDequantizer uses and where the result lands. The in-place
// kernels overwrite the levels, and the other two forms write to a separate block. The older
// kernels take neither DC scalers nor a matrix.
enum Form { kInPlace, kCopy, kOlder };

// One row per kernel: the slot it is called through, and the two properties that together select
// its function type. `intra` also decides which kind of matrix objects TwinMatrices is built for.
struct Dequantizer {
  int slot;
  Form form;
  bool intra;
};

constexpr Dequantizer kDequantizers[] = {
    {kHook_DeQuantizerInter, kOlder, false},
    {kHook_DeQuantizerIntra, kOlder, true},
    {kHook_DeQuantizer_InPlace_H263_Intra, kInPlace, true},
    {kHook_DeQuantizer_InPlace_H263_Inter, kInPlace, false},
    {kHook_DeQuantizer_InPlace_MPEG_Intra, kInPlace, true},
    {kHook_DeQuantizer_InPlace_MPEG_Inter, kInPlace, false},
    {kHook_DeQuantizer_Copy_H263_Intra, kCopy, true},
    {kHook_DeQuantizer_Copy_H263_Inter, kCopy, false},
    {kHook_DeQuantizer_Copy_MPEG_Intra, kCopy, true},
    {kHook_DeQuantizer_Copy_MPEG_Inter, kCopy, false},
};

// The reference points into the constant table, so a Comparison may keep it. An unknown slot
// records a failure and falls back to the first row, which lets the caller carry on with a valid
// entry in a test that has already failed.
const Dequantizer& Find(int slot) {
  for (const Dequantizer& d : kDequantizers)
    if (d.slot == slot) return d;
  ADD_FAILURE() << "no dequantiser in slot " << slot;
  return kDequantizers[0];
}

// The arguments that vary from block to block. RunDequantizer hands each kernel only those that
// its signature has.
struct Call {
  int32_t qp, blockIndex;
  DcScalers scalers;
};

// The slot's kernel from one table; the coefficients come back in `out` for
// every form (the in-place forms work on `levels` and are copied over).
template <class Fn, class... Args>
void RunSide(const Twins& twins, bool vectorSide, int slot, Args... args) {
  if (vectorSide)
    twins.RunVector<Fn>(slot, args...);
  else
    twins.RunPortable<Fn>(slot, args...);
}

void RunDequantizer(const Twins& twins, bool vectorSide, const Dequantizer& d, Block16* levels, Block16* out,
                    const Call& c, const MpegMatrixTable* matrix) {
  // The intra kernels get both scalers and the block index, so choosing between luma and chroma is
  // part of what is compared.
  const int32_t qp = c.qp, index = c.blockIndex, luma = c.scalers.luma, chroma = c.scalers.chroma;
  switch (d.form) {
    case kOlder:
      if (d.intra)
        RunSide<DeQuantizerOlderIntraFn>(twins, vectorSide, d.slot, static_cast<const Block16*>(levels), out, qp,
                                         index);
      else
        RunSide<DeQuantizerOlderInterFn>(twins, vectorSide, d.slot, static_cast<const Block16*>(levels), out, qp);
      return;
    // The kernel's result is in `levels`, so it is copied to `out`. Callers can then read the
    // coefficients from one place whatever the form, but must not expect `levels` to survive.
    case kInPlace:
      if (d.intra)
        RunSide<DeQuantizerInPlaceIntraFn>(twins, vectorSide, d.slot, levels, qp, index, luma, chroma, matrix);
      else
        RunSide<DeQuantizerInPlaceInterFn>(twins, vectorSide, d.slot, levels, qp, matrix);
      *out = *levels;
      return;
    case kCopy:
      if (d.intra)
        RunSide<DeQuantizerCopyIntraFn>(twins, vectorSide, d.slot, static_cast<const Block16*>(levels), out, qp,
                                        index, luma, chroma, matrix);
      else
        RunSide<DeQuantizerCopyInterFn>(twins, vectorSide, d.slot, static_cast<const Block16*>(levels), out, qp,
                                        matrix);
      return;
  }
}

// Both sides on one block of levels; false after reporting a difference.
class Comparison {
 public:
  // Twins and the table row are held by reference and must outlive this object.
  Comparison(const Twins& twins, const Dequantizer& d) : twins_(twins), d_(d), matrices_(twins, d.intra) {}
  TwinMatrices& matrices() { return matrices_; }

  // Portable runs first, then vector, each on its own fresh copy of the input, because an in-place
  // kernel destroys its levels. Both output blocks start with the same garbage, so a coefficient
  // that only one side fails to write shows up as a difference. Callers stop at the first false,
  // which keeps one broken kernel from flooding the log.
  bool Check(const Block16& input, const Call& c, const std::string& what) {
    Block16 result[2];
    for (int side = 0; side < 2; ++side) {
      levels_[side].Fill(input, 0xA5);
      out_[side].Fill(garbage_, 0x5A);
      RunDequantizer(twins_, side == 1, d_, levels_[side].get(), out_[side].get(), c,
          side ? matrices_.vector() : matrices_.portable());
      result[side] = *out_[side].get();
      const char* name = side ? "vector" : "portable";
      if (!levels_[side].CanariesIntact() || !out_[side].CanariesIntact()) {
        ADD_FAILURE() << what << name << " kernel wrote before a block";
        return false;
      }
      // The in-place forms are exempt, since their levels are the result.
      if (d_.form != kInPlace && std::memcmp(levels_[side].get(), &input, sizeof input) != 0) {
        ADD_FAILURE() << what << name << " kernel changed the levels";
        return false;
      }
    }
    // Only the first differing coefficient is reported, with the inputs needed to work it out by
    // hand.
    for (int i = 0; i < 64; ++i) {
      if (result[0].v[i] == result[1].v[i]) continue;
      ADD_FAILURE() << what << "index " << i << " level " << input.v[i] << " weight " << matrices_.weights()[size_t(i)]
                    << " block index " << c.blockIndex << " scalers " << c.scalers.luma << "/" << c.scalers.chroma
                    << ": vector " << result[1].v[i] << ", portable " << result[0].v[i];
      return false;
    }
    return true;
  }
  // The garbage is all zero until this is called. Random values matter because a skipped store of
  // a zero coefficient would go unnoticed over zeros. The cast keeps the low 16 bits of each draw.
  void SetGarbage(quortest::Rng& rng) {
    for (int16_t& v : garbage_.v) v = int16_t(rng.Next());
  }

 private:
  const Twins& twins_;
  const Dequantizer& d_;
  TwinMatrices matrices_;
  // Element 0 belongs to the portable side and element 1 to the vector side, as in Check.
  GuardedBlock levels_[2], out_[2];
  Block16 garbage_{};
};

// The quantiser is raised to at least 1 for the scaler lookup only. Quantiser 0 is used just with
// the older form, whose kernels take no scalers. The braces evaluate from left to right, so the
// order of the random draws is fixed and a seed repeats the same calls.
Call RandomCall(quortest::Rng& rng, int32_t qp) {
  return {qp, rng.Range(0, 5), ScalersFor(std::max(qp, 1), rng.Next() & 1)};
}

// Runs an exhaustive pass over the levels and then a random pass, both through one Comparison, and
// returns at the first difference.
void CheckDequantizer(const Twins& twins, quortest::Rng& rng, const std::string& where, int slot) {
  const Dequantizer& d = Find(slot);
  Comparison cmp(twins, d);
  cmp.SetGarbage(rng);
  const std::vector<Weights> sets = WeightSets(rng, d.intra, 0);
  // The older format has a table row for qp 0 too.
  const int32_t firstQp = d.form == kOlder ? 0 : 1;

  // Every 16-bit level at every quantiser, 64 to a block; the low bits of
  // each level's lane turn, so that every level meets many weights.
  for (int32_t qp = firstQp; qp <= 31; ++qp) {
    // The weight sets take turns by quantiser: with four sets, quantiser 5 would use set 1.
    cmp.matrices().Set(sets[size_t(qp) % sets.size()]);
    const std::string what = where + "every level, " + Describe(qp, cmp.matrices().weights());
    // 1024 blocks of 64 levels cover all 65536 values.
    for (int32_t base = 0; base < 1024; ++base) {
      Block16 b;
      // Since 37 is odd, i * 37 + base runs through all 64 remainders once per block, so no level
      // is missed or repeated. Base 0 puts level 37 in lane 1, and base 1 puts level 65 in lane 0
      // and 102 in lane 1. From base 512 on, the cast wraps to the negative half, starting at
      // -32768.
      for (int i = 0; i < 64; ++i) b.v[i] = int16_t(64 * base + ((i * 37 + base) & 63));
      if (!cmp.Check(b, RandomCall(rng, qp), what)) return;
    }
  }

  // Random blocks: sparse ones as streams have them, wide and extreme ones,
  // empty ones and lone coefficients (the mismatch control's corner cases).
  Weights random;
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const int32_t qp = rng.Range(firstQp, 31);
    // The weights change on every eighth case only. Case 0 is one of them, so `random` is filled
    // before it can be used.
    if (i % 8 == 0) {
      for (uint32_t& w : random) w = uint32_t(rng.Range(0, 255));
      cmp.matrices().Set(rng.Range(0, 1) ? random : sets[size_t(rng.Range(0, int32_t(sets.size()) - 1))]);
    }
    Block16 b{};
    // A quarter of the blocks stay empty, a quarter hold one coefficient at index 0 or 63, and
    // half are full. Index 63 is the one that the mismatch control may itself alter.
    switch (rng.Range(0, 3)) {
      case 0: break;
      case 1: b.v[rng.Range(0, 1) ? 0 : 63] = RandomLevel(rng); break;
      default:
        for (int16_t& v : b.v) v = RandomLevel(rng);
    }
    if (!cmp.Check(b, RandomCall(rng, qp), where + "case " + std::to_string(i) + ", " +
                                              Describe(qp, cmp.matrices().weights())))
      return;
  }
}

// The macro brings `twins`, `rng` and `where` into scope. The slot constant alone decides which
// kernel is checked, so it has to match the checker's name.
VECTOR_CHECKER(DeQuantizerInter) { CheckDequantizer(twins, rng, where, kHook_DeQuantizerInter); }
VECTOR_CHECKER(DeQuantizerIntra) { CheckDequantizer(twins, rng, where, kHook_DeQuantizerIntra); }
VECTOR_CHECKER(DeQuantizer_InPlace_H263_Intra) {
  CheckDequantizer(twins, rng, where, kHook_DeQuantizer_InPlace_H263_Intra);
}
VECTOR_CHECKER(DeQuantizer_InPlace_H263_Inter) {
  CheckDequantizer(twins, rng, where, kHook_DeQuantizer_InPlace_H263_Inter);
}
VECTOR_CHECKER(DeQuantizer_InPlace_MPEG_Intra) {
  CheckDequantizer(twins, rng, where, kHook_DeQuantizer_InPlace_MPEG_Intra);
}
VECTOR_CHECKER(DeQuantizer_InPlace_MPEG_Inter) {
  CheckDequantizer(twins, rng, where, kHook_DeQuantizer_InPlace_MPEG_Inter);
}
VECTOR_CHECKER(DeQuantizer_Copy_H263_Intra) { CheckDequantizer(twins, rng, where, kHook_DeQuantizer_Copy_H263_Intra); }
VECTOR_CHECKER(DeQuantizer_Copy_H263_Inter) { CheckDequantizer(twins, rng, where, kHook_DeQuantizer_Copy_H263_Inter); }
VECTOR_CHECKER(DeQuantizer_Copy_MPEG_Intra) { CheckDequantizer(twins, rng, where, kHook_DeQuantizer_Copy_MPEG_Intra); }
VECTOR_CHECKER(DeQuantizer_Copy_MPEG_Inter) { CheckDequantizer(twins, rng, where, kHook_DeQuantizer_Copy_MPEG_Inter); }

// Known values, on both sides: the rules at small levels, the mismatch
// control, and where products leave 16 bits (every result saturates, the
// older format keeps the low 16 bits of its shifted product).
enum Family { kH263Intra, kH263Inter, kMpegIntra, kMpegInter, kOlderIntra, kOlderInter };

// Levels and expected values are pairs of index and value. Levels not listed are zero, and results
// not listed are not checked, so an example must list index 63 if its mismatch control is to be
// tested.
struct Example {
  const char* name;
  Family family;
  int32_t qp, blockIndex, scaler;  // the scaler for both luma and chroma
  uint32_t weight;                 // all 64 weights
  std::vector<std::pair<int, int16_t>> levels, expected;
};

// The in-place and copying kernels of a family share one set of expected values.
std::vector<int> SlotsOf(Family f) {
  switch (f) {
    case kH263Intra: return {kHook_DeQuantizer_InPlace_H263_Intra, kHook_DeQuantizer_Copy_H263_Intra};
    case kH263Inter: return {kHook_DeQuantizer_InPlace_H263_Inter, kHook_DeQuantizer_Copy_H263_Inter};
    case kMpegIntra: return {kHook_DeQuantizer_InPlace_MPEG_Intra, kHook_DeQuantizer_Copy_MPEG_Intra};
    case kMpegInter: return {kHook_DeQuantizer_InPlace_MPEG_Inter, kHook_DeQuantizer_Copy_MPEG_Inter};
    case kOlderIntra: return {kHook_DeQuantizerIntra};
    case kOlderInter: return {kHook_DeQuantizerInter};
  }
  return {};
}

TEST_F(VectorTwins, DequantizersGiveTheKnownValues) {
  // H.263 at qp 4 turns level 2 into 2 * 4 * 2 + 3 = 19, the odd addend being qp - 1 for an even
  // qp; at qp 5 it gives 20 + 5 = 25. MPEG intra turns level 3 at qp 3 and weight 17 into 306 / 16
  // = 19, rounded toward zero. Its sum of 6 - 6 + 19 - 19 is even, so index 63 becomes 1. The DC
  // product 800 * 46 = 36800 would turn negative in 16 bits and saturate at the wrong end. The
  // older shift rounds down, hence 6 for level 1 but -7 for level -1.
  const std::vector<Example> examples = {
      {"H.263 intra AC, qp 4", kH263Intra, 4, 0, 8, 16, {{1, 1}, {2, -1}, {3, 2}}, {{1, 11}, {2, -11}, {3, 19}}},
      {"H.263 inter, qp 4", kH263Inter, 4, 0, 8, 16, {{0, 1}, {1, -1}, {2, 2}}, {{0, 11}, {1, -11}, {2, 19}}},
      {"H.263 inter, qp 5", kH263Inter, 5, 0, 8, 16, {{0, 1}, {1, -1}, {2, 2}}, {{0, 15}, {1, -15}, {2, 25}}},
      {"H.263 inter saturates, qp 31", kH263Inter, 31, 0, 8, 16,
       {{0, 200}, {1, 600}, {2, -600}, {3, 2047}, {4, -2047}, {5, -32768}},
       {{0, 2047}, {1, 2047}, {2, -2048}, {3, 2047}, {4, -2048}, {5, -2048}}},
      {"H.263 intra DC in 32 bits, scaler 46", kH263Intra, 31, 0, 46, 16, {{0, 800}}, {{0, 2047}}},
      {"H.263 intra DC 2000, scaler 46", kH263Intra, 31, 2, 46, 16, {{0, 2000}}, {{0, 2047}}},
      {"MPEG intra, qp 3, weight 17", kMpegIntra, 3, 0, 8, 17, {{1, 1}, {2, -1}, {3, 3}, {4, -3}},
       {{1, 6}, {2, -6}, {3, 19}, {4, -19}, {63, 1}}},
      {"MPEG intra lone DC", kMpegIntra, 3, 0, 8, 16, {{0, 1}}, {{0, 8}, {63, 1}}},
      {"MPEG intra all zero", kMpegIntra, 3, 5, 8, 16, {}, {{0, 0}, {63, 0}}},
      {"MPEG intra saturates, qp 10, weight 40", kMpegIntra, 10, 0, 8, 40, {{1, 100}, {2, -100}},
       {{1, 2047}, {2, -2048}}},
      {"MPEG inter all zero", kMpegInter, 4, 0, 8, 16, {}, {{0, 0}, {63, 1}}},
      {"MPEG inter, qp 4, weight 16", kMpegInter, 4, 0, 8, 16, {{0, 1}, {1, -1}, {2, 5}},
       {{0, 12}, {1, -12}, {2, 44}, {63, 1}}},
      {"MPEG inter lone 5", kMpegInter, 4, 0, 8, 16, {{2, 5}}, {{2, 44}, {63, 1}}},
      {"MPEG inter saturates, qp 16, weight 16", kMpegInter, 16, 0, 8, 16,
       {{0, 100}, {1, 2048}, {2, -2048}, {3, -32768}, {4, 32767}},
       {{0, 2047}, {1, 2047}, {2, -2048}, {3, -2048}, {4, 2047}}},
      {"older intra, qp 2", kOlderIntra, 2, 0, 0, 0, {{0, 100}, {1, 1}, {63, 12}}, {{0, 800}, {1, 4}, {63, 135}}},
      {"older intra, qp 2, negative", kOlderIntra, 2, 0, 0, 0, {{1, -1}}, {{1, -5}}},
      {"older intra, qp 31, chroma", kOlderIntra, 31, 4, 0, 0, {{0, 100}, {63, 12}}, {{0, 2500}, {63, 2092}}},
      {"older intra, qp 0", kOlderIntra, 0, 3, 0, 0, {{0, 3}, {1, 100}, {63, -7}}, {{0, 24}, {1, 0}, {63, 0}}},
      {"older inter, qp 2", kOlderInter, 2, 0, 0, 0, {{0, 1}, {1, -1}, {2, 5}}, {{0, 6}, {1, -7}, {2, 24}}},
  };
  for (const Example& e : examples) {
    for (int slot : SlotsOf(e.family)) {
      const Dequantizer& d = Find(slot);
      TwinMatrices matrices(twins(), d.intra);
      Weights w;
      // Equal weights make the expected values independent of a coefficient's position.
      w.fill(e.weight);
      matrices.Set(w);
      Block16 input{};
      for (auto [i, level] : e.levels) input.v[i] = level;
      // Neither side stops the other, so a failure shows whether one table or both miss the known
      // value.
      for (bool vectorSide : {false, true}) {
        SCOPED_TRACE(std::string(e.name) + ", " + HookSlotName(slot) + (vectorSide ? ", vector" : ", portable"));
        // Both blocks are aligned to 16 bytes, as aligned SSE loads and stores require, and are
        // made anew for each side because an in-place kernel overwrites `levels`.
        alignas(16) Block16 levels = input, out{};
        // Luma and chroma get the same scaler, so the block index cannot change the DC result of
        // the H.263 and MPEG examples. The older kernels derive theirs from the quantiser and the
        // index: 100 becomes 2500 at qp 31 in block 4.
        RunDequantizer(twins(), vectorSide, d, &levels, &out, {e.qp, e.blockIndex, {e.scaler, e.scaler}},
            vectorSide ? matrices.vector() : matrices.portable());
        for (auto [i, value] : e.expected) EXPECT_EQ(out.v[i], value) << "index " << i;
        if (d.form != kInPlace) {
          EXPECT_EQ(std::memcmp(&levels, &input, sizeof input), 0) << "levels changed";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vectortest
