/*
 * Turns 64-coefficient blocks into quantised levels and back, by the H.263 rule or by the MPEG
 * rule with a weight matrix. The exported quantisers and dequantisers are thin wrappers that pick
 * a Method for shared templates; the in-place and copy forms run the same template, which builds
 * its result in a local block first. The MPEG forms read a matrix object that must have been
 * created and then updated before use. DeQuantizerIntra and DeQuantizerInter stand apart: they
 * read global step tables, so Quant_Init has to succeed before them and Quant_Terminate must come
 * after. StoreHooks_Quant puts the kernels into the hook table, through which callers such as
 * Prefs_Params_Set reach them.
 */
#include "core/quant.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/hook_registry.h"
#include "core/memory.h"

// Intra and inter objects share this layout; only the matrix copied in tells them apart.
struct MpegMatrixTable {
  uint32_t weights[64];
};
static_assert(sizeof(MpegMatrixTable) == 256);

namespace {
// Weight 0 is 8, the value Prefs_Check demands of a custom intra matrix. It has no effect on the
// result here, because the DC coefficient is scaled by the DC scaler instead.
constexpr uint32_t kDefaultIntra[64] = {
    8,  17, 18, 19, 21, 23, 25, 27,
    17, 18, 19, 21, 23, 25, 27, 28,
    20, 21, 22, 23, 24, 26, 28, 30,
    21, 22, 23, 24, 26, 28, 30, 32,
    22, 23, 24, 26, 28, 30, 32, 35,
    23, 24, 26, 28, 30, 32, 35, 38,
    25, 26, 28, 30, 32, 35, 38, 41,
    27, 28, 30, 32, 35, 38, 41, 45,
};
constexpr uint32_t kDefaultInter[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,
    17, 18, 19, 20, 21, 22, 23, 24,
    18, 19, 20, 21, 22, 23, 24, 25,
    19, 20, 21, 22, 23, 24, 26, 27,
    20, 21, 22, 23, 25, 26, 27, 28,
    21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31,
    23, 24, 25, 27, 28, 30, 31, 33,
};

// The pieces meet without a jump: qp 8 gives 16, 9 gives 17, 24 gives 32 and 25 gives 34. A qp
// outside 5..31, zero included, falls back to 8, so the result is never zero and can be divided
// by.
constexpr uint32_t DcScalerY(uint32_t qp) {
  if (qp < 5 || qp > 31) return 8;
  if (qp <= 8) return 2 * qp;
  if (qp <= 24) return qp + 8;
  return 2 * qp - 16;
}
// Integer division makes pairs of qp share a scaler: 5 and 6 both give 9. The upper piece carries
// on from 18 at qp 24 to 19 at qp 25.
constexpr uint32_t DcScalerUV(uint32_t qp) {
  if (qp < 5 || qp > 31) return 8;
  if (qp <= 24) return (qp + 13) / 2;
  return qp - 6;
}

// One row of eight bytes per qp, read as [8 * qp + blockIndex]: entries 0..3 serve the luma blocks
// and 4..7 the chroma blocks, the same split that DequantizeIntra makes at index 3.
constexpr std::array<uint8_t, 32 * 8> kDcScalerRows = [] {
  std::array<uint8_t, 32 * 8> t{};
  for (uint32_t q = 0; q < 32; ++q)
    for (int b = 0; b < 8; ++b) t[8 * q + b] = uint8_t(b < 4 ? DcScalerY(q) : DcScalerUV(q));
  return t;
}();
static_assert(kDcScalerRows[8 * 4] == 8 && kDcScalerRows[8 * 5] == 10 && kDcScalerRows[8 * 5 + 4] == 9);
static_assert(kDcScalerRows[8 * 31] == 46 && kDcScalerRows[8 * 31 + 7] == 25);

// Reciprocals scaled by 65536, so that (t * m) >> 17 stands in for t / (2 q). The added 1 makes up
// for the truncated division: with q 3 and t 6, 6 * 21846 = 131076 shifts down to 1, while 21845
// would give 131070 and so 0. Entry 0 stays 0, as there is no reciprocal for it.
constexpr std::array<uint32_t, 32> kMultipliers = [] {
  std::array<uint32_t, 32> m{};
  for (uint32_t q = 1; q < 32; ++q) m[q] = 65536 / q + 1;
  return m;
}();
static_assert(kMultipliers[1] == 65537 && kMultipliers[3] == 21846 && kMultipliers[31] == 2115);

// Quantised levels stay inside what the coefficient code can carry.
constexpr int32_t kMaxLevel = 2047;
constexpr int32_t ClipLevel(int32_t v) { return std::clamp(v, -kMaxLevel, kMaxLevel); }
constexpr int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }
constexpr int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Reconstructed coefficients saturate to the 12-bit range of the transform input.
constexpr int16_t Saturate(int32_t v) { return int16_t(std::clamp(v, -2048, 2047)); }

const uint32_t* Weights(const MpegMatrixTable* t) { return t->weights; }

// Rounds half away from zero, then keeps the DC level inside 1..254.
int16_t QuantizeIntraDC(int32_t x, int32_t s) {
  // With x 100 and s 8, 104 / 8 gives 13. Any x at or below zero ends as 1 after the clamp. s must
  // not be zero.
  const int32_t d = x >= 0 ? (x + s / 2) / s : (x - s / 2) / s;
  return int16_t(std::clamp(d, 1, 254));
}

enum class Method { kH263, kMpeg };

// Returns the OR of the AC levels: nonzero exactly when some AC level is nonzero. The DC level is
// left out, and the value can be negative, so compare it with zero only. qp must be at least 1,
// because both methods divide by 2 * qp.
template <Method M>
int32_t QuantizeIntra(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                      const MpegMatrixTable* matrix) {
  const int32_t step = 2 * qp;
  // Rounding offset of the MPEG rule only, about three eighths of a step. With qp 4 the step is 8
  // and k is 3, so a weighted value of 5 becomes level 1 and 4 becomes 0.
  const int32_t k = (3 * qp + 2) / 4;
  int32_t any = 0;
  dst->v[0] = QuantizeIntraDC(src->v[0], dcScaler);
  for (int i = 1; i < 64; ++i) {
    const int32_t x = src->v[i];
    int32_t level;
    if constexpr (M == Method::kH263) {
      // Plain truncation toward zero: with qp 5, x -29 gives -(29 / 10) = -2, and magnitudes below
      // 10 vanish.
      level = Sign(x) * (Abs(x) / step);
    } else {
      const int32_t w = int32_t(Weights(matrix)[i]);
      // Divides by the weight at 16 times scale, rounded to nearest. For x 100, w 17 and qp 4:
      // 1608 / 17 = 94, then (94 + 3) / 8 = level 12. The weight must not be zero.
      int32_t t = x == 0 ? 0 : Sign(x) * ((16 * Abs(x) + w / 2) / w);
      t = std::clamp(t, -2048, 2047);
      level = (t + Sign(t) * k) / step;
    }
    // Matters for the H.263 rule, where x 32767 at qp 1 would give 16383. The MPEG value was
    // already clamped before the division and stays within 1024 in magnitude.
    level = ClipLevel(level);
    dst->v[i] = int16_t(level);
    any |= level;
  }
  return any;
}

// floor(n / (2 qp)) for 0 <= n < 2^17 as a single-precision product with the
// reciprocal rounded up: exact, since the product's error (below 2^-7) stays
// under the 1/62 by which any quotient's fraction misses the next integer, and
// unlike an integer division it vectorises.
struct StepReciprocal {
  // The next float above 1 / (2 qp): for a positive float, the next bit pattern.
  explicit StepReciprocal(int32_t qp) : r(std::bit_cast<float>(std::bit_cast<uint32_t>(1.0f / float(2 * qp)) + 1)) {}
  // The conversion truncates toward zero, which equals the floor only for n at or above zero; the
  // caller clamps its argument for this reason.
  int32_t operator()(int32_t n) const { return int32_t(float(n) * r); }
  float r;
};

// Returns the sum of the level magnitudes, not an OR as QuantizeIntra does, so zero means an empty
// block. Coefficient 0 counts here, since inter blocks have no separate DC rule. The sum is at
// most 64 * 2047 and fits easily.
template <Method M>
int32_t QuantizeInter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* matrix) {
  // Used by the H.263 rule only. With qp 5 it is 2 and the step is 10, so a magnitude of 11 gives
  // level 0 and 12 gives level 1.
  const int32_t deadZone = qp / 2;
  int32_t sum = 0;
  if constexpr (M == Method::kH263) {
    // Through a local block and without branches, so that the loop vectorises.
    const StepReciprocal divide(qp);
    alignas(16) int16_t out[64];
    for (int i = 0; i < 64; ++i) {
      const int32_t x = src->v[i];
      // Taking the maximum with 0 keeps the reciprocal's argument in its valid range for
      // magnitudes inside the dead zone.
      const int32_t magnitude = std::min(divide(std::max(Abs(x) - deadZone, 0)), kMaxLevel);
      out[i] = int16_t(x < 0 ? -magnitude : magnitude);
      sum += magnitude;
    }
    std::memcpy(dst->v, out, sizeof out);
    return sum;
  }
  for (int i = 0; i < 64; ++i) {
    const int32_t x = src->v[i];
    int32_t magnitude = 0;
    if (x != 0) {
      const uint32_t w = Weights(matrix)[i];
      // Unlike the intra rule, no offset is added before the step division. For x 50, w 20 and qp
      // 5: 810 / 20 = 40, then 40 * 13108 >> 17 = level 4. The weight must not be zero.
      const uint32_t t = (16 * uint32_t(Abs(x)) + w / 2) / w;
      // Stands for t / (2 qp); where the two differ the product's level is the one kept.
      magnitude = int32_t((t * kMultipliers[qp]) >> 17);
    }
    magnitude = std::min(magnitude, kMaxLevel);
    dst->v[i] = int16_t(Sign(x) * magnitude);
    sum += magnitude;
  }
  return sum;
}

// The dequantisers compute in 32 bits: with qp in 1..31 and weights below 256,
// the largest product of a 16-bit level, (2 * 32768 + 1) * 255 * 31, is below
// 2^29. They write through a local block, so that src and dst may be the same
// block and the loops vectorize without overlap tests.
//
// H.263 reconstruction of all 64 levels (H263Reconstruct), in 16-bit lanes.
void H263Coefficients(const Block16* src, int32_t qp, int16_t* __restrict out) {
  // out is declared free of overlap, so callers pass their local block and not dst, which may be
  // src itself.
  H263ReconstructRun(src->v, out, 64, qp);
}

template <Method M>
void DequantizeIntra(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                     int32_t chromaScaler, const MpegMatrixTable* matrix) {
  const int32_t scaler = blockIndex <= 3 ? lumaScaler : chromaScaler;
  alignas(16) int16_t out[64];
  if constexpr (M == Method::kH263) {
    H263Coefficients(src, qp, out);
  } else {
    const uint32_t* w = Weights(matrix);
    const int32_t step = 2 * qp;
    // With level -3, weight 17 and qp 5, -510 / 16 gives -31.
    for (int i = 0; i < 64; ++i) out[i] = Saturate(src->v[i] * int32_t(w[i]) * step / 16);  // toward zero
  }
  // Replaces the value the AC rule has just put in out[0]. It must come before the mismatch
  // control, whose sum includes the DC coefficient.
  out[0] = Saturate(src->v[0] * scaler);
  if constexpr (M == Method::kMpeg) {
    // Mismatch control: an even, non-empty block gets an odd sum through F[63].
    int32_t sum = 0, any = 0;
    for (int16_t f : out) {
      sum += f;
      any |= f;
    }
    // The odd case steps down and the even case up, so 2047 becomes 2046 and -2048 becomes -2047,
    // both still in range. An all-zero block is left alone, unlike in DequantizeInter.
    if (any != 0 && (sum & 1) == 0) out[63] = int16_t(out[63] + ((out[63] & 1) ? -1 : 1));
  }
  std::memcpy(dst->v, out, sizeof out);
}

// Coefficient 0 is rebuilt like the other 63, so neither a block index nor DC scalers are needed.
template <Method M>
void DequantizeInter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* matrix) {
  alignas(16) int16_t out[64];
  if constexpr (M == Method::kH263) {
    H263Coefficients(src, qp, out);
  } else {
    const uint32_t* w = Weights(matrix);
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i) {
      const int16_t f = MpegInterReconstruct(src->v[i], int32_t(w[i]), qp);
      out[i] = f;
      sum += f;
    }
    // Mismatch control: flipping the low bit of F[63] moves odd values down and
    // even ones up, so the saturated range is kept; an empty block gets F[63] = 1.
    if ((sum & 1) == 0) out[63] = int16_t(out[63] ^ 1);
  }
  std::memcpy(dst->v, out, sizeof out);
}

#if !defined(QUOR_KERNEL_LEVEL)
uint16_t* AlignedTable(uint8_t* raw) {
  return reinterpret_cast<uint16_t*>(Core_AlignUp16(raw));
}

constexpr size_t kQuantTableBytes = 32 * 64 * sizeof(uint16_t);

// A non-null raw counts as already built, which makes repeated calls harmless. raw is the pointer
// to free; table points inside the same allocation, and the 16 extra bytes leave room for its
// aligned start. After a failed allocation raw is null, so a later call tries again.
bool BuildOne(uint8_t*& raw, uint16_t*& table, const uint32_t* matrix, uint32_t scale) {
  if (raw) return true;
  raw = static_cast<uint8_t*>(Core_Calloc(kQuantTableBytes + 16));
  if (!raw) return false;
  table = AlignedTable(raw);
  // Row q starts at 64 * q, and row 0 is all zero. The largest entries, 2 * 31 * 45 = 2790 for
  // intra and 31 * 33 = 1023 for inter, fit in 16 bits.
  for (uint32_t q = 0; q < 32; ++q)
    for (int i = 0; i < 64; ++i) table[64 * q + i] = uint16_t(scale * q * matrix[i]);
  return true;
}
#endif

// The object has no usable weights until an update copies a matrix in; the MPEG quantisers divide
// by them, so the update must come first.
MpegMatrixTable* NewMatrixObject() { return static_cast<MpegMatrixTable*>(Core_Calloc(sizeof(MpegMatrixTable))); }

// Stores a copy, so later changes to the caller's matrix have no effect until this runs again.
// Prefs_Params_Set therefore updates after it has settled the context's matrices.
void UpdateMatrixObject(const uint32_t* matrix, MpegMatrixTable* table) {
  std::memcpy(table->weights, matrix, sizeof table->weights);
}
}  // namespace

// Points at 64 entries; Prefs_Reset_CustomMatrix copies that many from here into a record.
const uint32_t* const kCoefficientIntra = kDefaultIntra;
const uint32_t* const kCoefficientInter = kDefaultInter;
const uint8_t* const DCScalerTable = kDcScalerRows.data();
const uint32_t* const multipliers = kMultipliers.data();

// The tables are the library's one copy: a build of these kernels for another
// processor level (QUOR_KERNEL_LEVEL) reads these.
#if !defined(QUOR_KERNEL_LEVEL)
uint16_t* QuantTableIntra = nullptr;
uint16_t* QuantTableInter = nullptr;
// The raw pointers own the memory; the two pointers above only refer into it and must not be
// freed.
uint8_t* QuantTableIntra_Raw = nullptr;
uint8_t* QuantTableInter_Raw = nullptr;

// Returns 0 on success and 1 on failure. A failure releases whichever table was built, so the two
// exist together or not at all. The scale is 2 for intra but 1 for inter, because DeQuantizerInter
// already doubles the level in its 2x + 1 term.
int32_t BuildQuantTables() {
  if (!BuildOne(QuantTableIntra_Raw, QuantTableIntra, kDefaultIntra, 2) ||
      !BuildOne(QuantTableInter_Raw, QuantTableInter, kDefaultInter, 1)) {
    Quant_Terminate();
    return 1;
  }
  return 0;
}

int32_t Quant_Init() { return BuildQuantTables(); }

void Quant_Terminate() {
  Core_Free(QuantTableIntra_Raw);
  Core_Free(QuantTableInter_Raw);
  // Clearing these lets a later Quant_Init build again; a stale raw pointer would make BuildOne
  // take freed memory for a finished table.
  QuantTableIntra_Raw = QuantTableInter_Raw = nullptr;
  QuantTableIntra = QuantTableInter = nullptr;
}
#endif

uint32_t Quantizer_DCScalerY(uint32_t qp) { return DcScalerY(qp); }
uint32_t Quantizer_DCScalerUV(uint32_t qp) { return DcScalerUV(qp); }

MpegMatrixTable* New_Mpeg_Table_Intra() { return NewMatrixObject(); }
MpegMatrixTable* New_Mpeg_Table_Inter() { return NewMatrixObject(); }
void Update_Mpeg_Table_Intra(const uint32_t* matrix, MpegMatrixTable* table) { UpdateMatrixObject(matrix, table); }
void Update_Mpeg_Table_Inter(const uint32_t* matrix, MpegMatrixTable* table) { UpdateMatrixObject(matrix, table); }
void Dispose_Mpeg_Table_Intra(MpegMatrixTable* table) { Core_Free(table); }
void Dispose_Mpeg_Table_Inter(MpegMatrixTable* table) { Core_Free(table); }
const uint32_t* MpegMatrixWeights(const MpegMatrixTable* table) { return Weights(table); }

// The matrix parameter keeps the signature equal to the MPEG form's. The H.263 rule never reads
// it, so any value will do, null included.
int32_t Quantizer_H263_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                             const MpegMatrixTable* unused) {
  return QuantizeIntra<Method::kH263>(src, dst, qp, dcScaler, unused);
}
int32_t Quantizer_H263_Inter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* unused) {
  return QuantizeInter<Method::kH263>(src, dst, qp, unused);
}
int32_t Quantizer_MPEG_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                             const MpegMatrixTable* intraMatrix) {
  return QuantizeIntra<Method::kMpeg>(src, dst, qp, dcScaler, intraMatrix);
}
int32_t Quantizer_MPEG_Inter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* interMatrix) {
  return QuantizeInter<Method::kMpeg>(src, dst, qp, interMatrix);
}

void DeQuantizer_InPlace_H263_Intra(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                    int32_t chromaScaler, const MpegMatrixTable* unused) {
  DequantizeIntra<Method::kH263>(block, block, qp, blockIndex, lumaScaler, chromaScaler, unused);
}
void DeQuantizer_InPlace_H263_Inter(Block16* block, int32_t qp, const MpegMatrixTable* unused) {
  DequantizeInter<Method::kH263>(block, block, qp, unused);
}
void DeQuantizer_InPlace_MPEG_Intra(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                    int32_t chromaScaler, const MpegMatrixTable* intraMatrix) {
  DequantizeIntra<Method::kMpeg>(block, block, qp, blockIndex, lumaScaler, chromaScaler, intraMatrix);
}
void DeQuantizer_InPlace_MPEG_Inter(Block16* block, int32_t qp, const MpegMatrixTable* interMatrix) {
  DequantizeInter<Method::kMpeg>(block, block, qp, interMatrix);
}
void DeQuantizer_Copy_H263_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                 int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* unused) {
  DequantizeIntra<Method::kH263>(src, dst, qp, blockIndex, lumaScaler, chromaScaler, unused);
}
void DeQuantizer_Copy_H263_Inter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* unused) {
  DequantizeInter<Method::kH263>(src, dst, qp, unused);
}
void DeQuantizer_Copy_MPEG_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                 int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* intraMatrix) {
  DequantizeIntra<Method::kMpeg>(src, dst, qp, blockIndex, lumaScaler, chromaScaler, intraMatrix);
}
void DeQuantizer_Copy_MPEG_Inter(const Block16* src, Block16* dst, int32_t qp,
                                 const MpegMatrixTable* interMatrix) {
  DequantizeInter<Method::kMpeg>(src, dst, qp, interMatrix);
}

// The older format keeps the low 16 bits of its products, as its streams were
// made with; the arithmetic shift rounds negative values toward minus infinity.
void DeQuantizerIntra(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex) {
  // Needs the tables from Quant_Init and a qp in 0..31, the rows that exist.
  const uint16_t* step = QuantTableIntra + 64 * qp;
  dst->v[0] = int16_t(int32_t(src->v[0]) * DCScalerTable[8 * qp + blockIndex]);
  for (int i = 1; i < 64; ++i) {
    const int32_t x = src->v[i];
    // With level -3, weight 17 and qp 5 the step is 170, and -510 >> 4 gives -32 where
    // DequantizeIntra gives -31.
    dst->v[i] = x == 0 ? int16_t(0) : int16_t((x * int32_t(step[i])) >> 4);
  }
}

void DeQuantizerInter(const Block16* src, Block16* dst, int32_t qp) {
  const uint16_t* step = QuantTableInter + 64 * qp;
  for (int i = 0; i < 64; ++i) {
    const int32_t x = src->v[i];
    // The formula yields -1 for x 0, hence the separate zero case in the next statement. For level
    // 2, weight 16 and qp 5: 5 * 80 >> 4 = 25.
    const int32_t odd = x > 0 ? 2 * x + 1 : 2 * x - 1;
    dst->v[i] = x == 0 ? int16_t(0) : int16_t((odd * int32_t(step[i])) >> 4);
  }
}

// Callers fetch a slot under a function type of their own choosing, as Prefs_Params_Set does with
// UpdateMpegTableFn, so a changed signature here must be matched there.
void StoreHooks_Quant(HookEntry* t) {
  SetHook(t, kHook_DeQuantizerInter, &DeQuantizerInter);
  SetHook(t, kHook_DeQuantizerIntra, &DeQuantizerIntra);
  SetHook(t, kHook_DeQuantizer_InPlace_H263_Intra, &DeQuantizer_InPlace_H263_Intra);
  SetHook(t, kHook_DeQuantizer_InPlace_H263_Inter, &DeQuantizer_InPlace_H263_Inter);
  SetHook(t, kHook_DeQuantizer_InPlace_MPEG_Intra, &DeQuantizer_InPlace_MPEG_Intra);
  SetHook(t, kHook_DeQuantizer_InPlace_MPEG_Inter, &DeQuantizer_InPlace_MPEG_Inter);
  SetHook(t, kHook_DeQuantizer_Copy_H263_Intra, &DeQuantizer_Copy_H263_Intra);
  SetHook(t, kHook_DeQuantizer_Copy_H263_Inter, &DeQuantizer_Copy_H263_Inter);
  SetHook(t, kHook_DeQuantizer_Copy_MPEG_Intra, &DeQuantizer_Copy_MPEG_Intra);
  SetHook(t, kHook_DeQuantizer_Copy_MPEG_Inter, &DeQuantizer_Copy_MPEG_Inter);
  SetHook(t, kHook_New_Mpeg_Table_Intra, &New_Mpeg_Table_Intra);
  SetHook(t, kHook_New_Mpeg_Table_Inter, &New_Mpeg_Table_Inter);
  SetHook(t, kHook_Update_Mpeg_Table_Intra, &Update_Mpeg_Table_Intra);
  SetHook(t, kHook_Update_Mpeg_Table_Inter, &Update_Mpeg_Table_Inter);
  SetHook(t, kHook_Dispose_Mpeg_Table_Intra, &Dispose_Mpeg_Table_Intra);
  SetHook(t, kHook_Dispose_Mpeg_Table_Inter, &Dispose_Mpeg_Table_Inter);
  SetHook(t, kHook_Quantizer_H263_Inter, &Quantizer_H263_Inter);
  SetHook(t, kHook_Quantizer_H263_Intra, &Quantizer_H263_Intra);
  SetHook(t, kHook_Quantizer_MPEG_Inter, &Quantizer_MPEG_Inter);
  SetHook(t, kHook_Quantizer_MPEG_Intra, &Quantizer_MPEG_Intra);
}
