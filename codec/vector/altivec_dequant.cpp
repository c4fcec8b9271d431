// The dequantisers of the decoders and of the encoder's reconstruction, a
// block in eight rows with lane masks in place of per-coefficient branches.
// Their results are the portable kernels' for every 16-bit level: products
// that leave 16 bits are formed in 32-bit lanes (or the level is first
// limited to where the product saturates anyway), every reconstructed
// coefficient is limited to -2048..2047 before the MPEG mismatch control, and
// the older format keeps the low 16 bits of its shifted 32-bit products.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include <algorithm>
#include <array>

#include "vector/altivec_coeff.h"

namespace {

using av::S16;
using av::S32;
using av::U16;
using av::U32;

struct QpConstants {
  int16_t step;   // 2 qp
  int16_t odd;    // (qp - 1) | 1
  int16_t limit;  // 2048 / (2 qp) + 1: any larger |level| saturates the H.263 result
};
constexpr std::array<QpConstants, 32> kQp = [] {
  std::array<QpConstants, 32> t{};
  for (int q = 1; q < 32; ++q) t[size_t(q)] = {int16_t(2 * q), int16_t((q - 1) | 1), int16_t(2048 / (2 * q) + 1)};
  return t;
}();
// The largest H.263 value formed, limit step + odd, fits 16 bits.
static_assert(kQp[1].limit * kQp[1].step + kQp[1].odd < 32768 && kQp[31].limit * kQp[31].step + 31 < 32768);

inline const QpConstants& ForQp(int32_t qp) { return kQp[size_t(qp & 31)]; }

inline S16 Saturate(S16 v) { return vec_min(vec_max(v, av::SplatS16(-2048)), av::SplatS16(2047)); }

// min(((a f) >> 4), 2048) of every lane, in 32 bits.
inline S16 ProductOver16(U16 a, U16 f) {
  const U32 four = vec_splat_u32(4);
  const U32 cap = vec_sl(vec_splat_u32(1), vec_splat_u32(11));
  return S16(av::LowHalves(vec_min(vec_sr(vec_mule(a, f), four), cap), vec_min(vec_sr(vec_mulo(a, f), four), cap)));
}

// 2 qp x + sign(x) odd, saturated. |x| is first limited to where the result
// saturates in any case, so that the 16-bit multiply-add is exact.
struct H263 {
  S16 step, odd, minusOdd, limit, minusLimit;
  explicit H263(int32_t qp) {
    const QpConstants& c = ForQp(qp);
    step = av::SplatS16(c.step);
    odd = av::SplatS16(c.odd);
    minusOdd = vec_sub(av::ZeroS16(), odd);
    limit = av::SplatS16(c.limit);
    minusLimit = vec_sub(av::ZeroS16(), limit);
  }
  S16 operator()(S16 x, int /*row*/) const {
    const S16 zero = av::ZeroS16();
    const S16 offset = vec_sel(vec_and(odd, S16(vec_cmpgt(x, zero))), minusOdd, vec_cmplt(x, zero));
    return Saturate(vec_mladd(vec_min(vec_max(x, minusLimit), limit), step, offset));
  }
};

// x w 2 qp / 16 truncated toward zero, saturated: on the saturated magnitude
// (-32768 gives 32767, which saturates as well wherever w is not 0).
struct MpegIntra {
  const uint16_t* weight;
  U16 twoQp;
  MpegIntra(int32_t qp, const MpegMatrixTable* table)
      : weight(reinterpret_cast<const MpegTableAV*>(table)->weight), twoQp(U16(av::SplatS16(2 * (qp & 31)))) {}
  S16 operator()(S16 x, int row) const {
    const S16 zero = av::ZeroS16();
    const U16 f = vec_mladd(vec_ld(16 * row, weight), twoQp, U16(zero));
    const S16 m = ProductOver16(U16(vec_abss(x)), f);
    return vec_sel(vec_min(m, av::SplatS16(2047)), vec_sub(zero, m), vec_cmplt(x, zero));
  }
};

// ((2 |x| + 1) w qp) >> 4 with the sign of x, saturated; 0 for x = 0. |x| is
// limited to 16384 first, where the result saturates for any w qp >= 1.
struct MpegInter {
  const uint16_t* weight;
  U16 qpLanes;
  MpegInter(int32_t qp, const MpegMatrixTable* table)
      : weight(reinterpret_cast<const MpegTableAV*>(table)->weight), qpLanes(U16(av::SplatS16(qp & 31))) {}
  S16 operator()(S16 x, int row) const {
    const S16 zero = av::ZeroS16();
    const U16 g = vec_mladd(vec_ld(16 * row, weight), qpLanes, U16(zero));
    const U16 a = vec_min(U16(vec_abss(x)), vec_sl(vec_splat_u16(1), vec_splat_u16(14)));
    const S16 m = ProductOver16(vec_add(vec_add(a, a), vec_splat_u16(1)), g);
    const S16 positive = vec_and(vec_min(m, av::SplatS16(2047)), S16(vec_cmpgt(x, zero)));
    return vec_sel(positive, vec_sub(zero, m), vec_cmplt(x, zero));
  }
};

// The mismatch control: when the sum of the 64 coefficients is even, the low
// bit of coefficient 63 is inverted (odd values move down, even ones up, so
// the saturated range is kept). The intra form leaves an all-zero block.
template <bool kIntra>
inline void MismatchControl(S16 (&f)[8]) {
  S16 parity = f[0], any = f[0];
  for (int r = 1; r < 8; ++r) {
    parity = vec_xor(parity, f[r]);
    if constexpr (kIntra) any = vec_or(any, f[r]);
  }
  const S16 lastLane = {0, 0, 0, 0, 0, 0, 0, 1};
  S16 toggle = vec_andc(lastLane, av::XorAcross(parity));
  if constexpr (kIntra) toggle = vec_andc(toggle, S16(vec_cmpeq(av::OrAcross(any), av::ZeroS16())));
  f[7] = vec_xor(f[7], toggle);
}

inline int16_t IntraDc(int16_t level, int32_t blockIndex, int32_t lumaScaler, int32_t chromaScaler) {
  return int16_t(std::clamp(level * (blockIndex <= 3 ? lumaScaler : chromaScaler), -2048, 2047));
}

inline S16 WithFirst(S16 row, int16_t first) {
  const U16 firstLane = {0xFFFF, 0, 0, 0, 0, 0, 0, 0};
  return vec_sel(row, av::SplatS16(first), firstLane);
}

template <class Rule, bool kMismatch>
inline void DequantizeIntra(const Rule& rule, const int16_t* src, int16_t* dst, int32_t blockIndex,
                            int32_t lumaScaler, int32_t chromaScaler) {
  const int16_t dc = IntraDc(src[0], blockIndex, lumaScaler, chromaScaler);
  S16 f[8];
  for (int r = 0; r < 8; ++r) f[r] = rule(av::Row(src, r), r);
  f[0] = WithFirst(f[0], dc);
  if constexpr (kMismatch) MismatchControl<true>(f);
  for (int r = 0; r < 8; ++r) av::StoreRow(f[r], dst, r);
}

template <class Rule, bool kMismatch>
inline void DequantizeInter(const Rule& rule, const int16_t* src, int16_t* dst) {
  S16 f[8];
  for (int r = 0; r < 8; ++r) f[r] = rule(av::Row(src, r), r);
  if constexpr (kMismatch) MismatchControl<false>(f);
  for (int r = 0; r < 8; ++r) av::StoreRow(f[r], dst, r);
}

}  // namespace

extern "C" {

void DeQuantizer_InPlace_H263_Intra_AV(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                       int32_t chromaScaler, const MpegMatrixTable* /*unused*/) {
  DequantizeIntra<H263, false>(H263(qp), block->v, block->v, blockIndex, lumaScaler, chromaScaler);
}
void DeQuantizer_InPlace_H263_Inter_AV(Block16* block, int32_t qp, const MpegMatrixTable* /*unused*/) {
  DequantizeInter<H263, false>(H263(qp), block->v, block->v);
}
void DeQuantizer_InPlace_MPEG_Intra_AV(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                       int32_t chromaScaler, const MpegMatrixTable* intraMatrix) {
  DequantizeIntra<MpegIntra, true>(MpegIntra(qp, intraMatrix), block->v, block->v, blockIndex, lumaScaler,
                                   chromaScaler);
}
void DeQuantizer_InPlace_MPEG_Inter_AV(Block16* block, int32_t qp, const MpegMatrixTable* interMatrix) {
  DequantizeInter<MpegInter, true>(MpegInter(qp, interMatrix), block->v, block->v);
}
void DeQuantizer_Copy_H263_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                    int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* /*unused*/) {
  DequantizeIntra<H263, false>(H263(qp), src->v, dst->v, blockIndex, lumaScaler, chromaScaler);
}
void DeQuantizer_Copy_H263_Inter_AV(const Block16* src, Block16* dst, int32_t qp,
                                    const MpegMatrixTable* /*unused*/) {
  DequantizeInter<H263, false>(H263(qp), src->v, dst->v);
}
void DeQuantizer_Copy_MPEG_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                    int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* intraMatrix) {
  DequantizeIntra<MpegIntra, true>(MpegIntra(qp, intraMatrix), src->v, dst->v, blockIndex, lumaScaler,
                                   chromaScaler);
}
void DeQuantizer_Copy_MPEG_Inter_AV(const Block16* src, Block16* dst, int32_t qp,
                                    const MpegMatrixTable* interMatrix) {
  DequantizeInter<MpegInter, true>(MpegInter(qp, interMatrix), src->v, dst->v);
}

// The older format: the low 16 bits of (level step) >> 4, step from the
// tables of Quant_Init (row qp of 0..31), no saturation, no mismatch
// control. The product reaches 27 bits: its bits 15 and up come from the
// multiply-high (exact below 2^30), bits 4 to 15 from the low product.
void DeQuantizerIntra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex) {
  const uint16_t* step = QuantTableIntra + 64 * qp;
  const int16_t dc = int16_t(int32_t(src->v[0]) * DCScalerTable[8 * qp + blockIndex]);
  const S16 zero = av::ZeroS16();
  for (int r = 0; r < 8; ++r) {
    const S16 x = av::Row(src->v, r), t = S16(vec_ld(16 * r, step));
    const S16 high = vec_madds(x, t, zero), low = vec_mladd(x, t, zero);
    S16 f = vec_or(vec_sl(high, vec_splat_u16(11)), S16(vec_sr(U16(low), vec_splat_u16(4))));
    if (r == 0) f = WithFirst(f, dc);
    av::StoreRow(f, dst->v, r);
  }
}

// (2 level + sign(level)) step in 32 bits as level (2 step) + sign step,
// one multiply-sum of interleaved pairs per half row.
void DeQuantizerInter_AV3(const Block16* src, Block16* dst, int32_t qp) {
  const uint16_t* step = QuantTableInter + 64 * qp;
  const S16 zero = av::ZeroS16();
  const S32 zero32 = vec_splat_s32(0);
  const U32 four = vec_splat_u32(4);
  for (int r = 0; r < 8; ++r) {
    const S16 x = av::Row(src->v, r), t = S16(vec_ld(16 * r, step));
    const S16 sign = vec_sub(S16(vec_cmplt(x, zero)), S16(vec_cmpgt(x, zero)));
    const S16 twice = vec_add(t, t);
    const S32 high = vec_msum(vec_mergeh(x, sign), vec_mergeh(twice, t), zero32);
    const S32 low = vec_msum(vec_mergel(x, sign), vec_mergel(twice, t), zero32);
    av::StoreRow(vec_pack(vec_sra(high, four), vec_sra(low, four)), dst->v, r);
  }
}

}  // extern "C"
#endif
