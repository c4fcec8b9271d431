// The encoder's quantisers, a block in eight rows with no branch per
// coefficient. The H.263 forms replace the division by 2 qp by a multiply-high
// with floor(16384 / qp) + 1, which is just above 16384 / qp: a magnitude is
// the portable one or one more. The MPEG forms multiply by the matrix
// object's single-precision reciprocals, whose product can fall just below an
// exact integer quotient: the intra form's magnitude is the portable one or
// one less; the inter form keeps the fraction that the portable integer
// division drops, so its magnitude is the portable one or one more. Every
// level is limited to -2047..2047, the range of the coefficient code; intra
// DC levels are the portable ones.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include <algorithm>
#include <array>

#include "api/quor_altivec.h"
#include "vector/altivec_coeff.h"

namespace {

using av::F32;
using av::S16;
using av::S32;
using av::U16;
using av::U32;

constexpr int16_t kMaxLevel = 2047;

// Per-quantiser constants, so that no kernel divides by qp (row 0 is unused).
struct QpConstants {
  int16_t m;           // floor(16384 / qp) + 1
  int16_t m6;          // (qp + 32768) / (2 qp), the six-block kernels' multiplier
  int16_t deadZone;    // qp >> 1
  int16_t k1;          // (3 qp + 2) >> 2
  // u / (2 qp) for every u in 0..2072 as (u divisor) >> divisorShift: the
  // divisor rounded up from 2^shift / (2 qp) errs by e < 2 qp, and u e < 2^shift.
  uint16_t divisor;
  uint16_t divisorShift;
  float interScale;    // (floor(65536 / qp) + 1) 2^-17, exact in single precision
};
constexpr std::array<QpConstants, 32> kQp = [] {
  std::array<QpConstants, 32> t{};
  for (int q = 1; q < 32; ++q) {
    const int shift = q == 1 ? 16 : 17;
    t[size_t(q)] = {int16_t(16384 / q + 1), int16_t((q + 32768) / (2 * q)), int16_t(q >> 1), int16_t((3 * q + 2) >> 2),
                    uint16_t(((1 << shift) + 2 * q - 1) / (2 * q)), uint16_t(shift), float(65536 / q + 1) / 131072.0f};
  }
  return t;
}();
static_assert(kQp[1].m == 16385 && kQp[31].m == 529 && kQp[1].m6 == 16384 && kQp[3].m6 == 5461);
static_assert(kQp[31].m6 == 529 && kQp[1].divisor == 32768 && kQp[3].divisor == 21846 && kQp[31].divisor == 2115);
constexpr bool DividesExactly() {
  for (int q = 1; q < 32; ++q)
    for (uint32_t u = 0; u <= 2072; ++u)
      if ((u * kQp[size_t(q)].divisor) >> kQp[size_t(q)].divisorShift != u / uint32_t(2 * q)) return false;
  return true;
}
static_assert(DividesExactly());

inline const QpConstants& ForQp(int32_t qp) { return kQp[size_t(qp & 31)]; }

// Rounds half away from zero, then keeps the DC level inside 1..254: the
// portable rule, in scalar arithmetic.
inline int16_t IntraDc(int32_t x, int32_t s) {
  const int32_t d = x >= 0 ? (x + (s >> 1)) / s : (x - (s >> 1)) / s;
  return int16_t(std::clamp(d, 1, 254));
}

inline S16 WithSignOf(S16 magnitude, S16 x) {
  return vec_sel(magnitude, vec_sub(av::ZeroS16(), magnitude), vec_cmplt(x, av::ZeroS16()));
}

// The H.263 magnitude of every lane: (|x| m) >> 15, |x| saturated (so
// -32768 counts as 32767), less the dead zone first for inter blocks.
template <bool kInter>
inline S16 H263Magnitude(S16 x, S16 m, U16 deadZone, S16 maxLevel) {
  S16 a = vec_abss(x);
  if constexpr (kInter) a = S16(vec_subs(U16(a), deadZone));
  return vec_min(vec_madds(a, m, av::ZeroS16()), maxLevel);
}

// One H.263 block: levels to dst; the OR of the AC levels (intra) or the sum
// of the magnitudes (inter) back. The intra DC is left to the caller.
template <bool kInter>
inline S32 QuantizeH263Block(const int16_t* src, int16_t* dst, S16 m, U16 deadZone, S16* ac) {
  const S16 maxLevel = av::SplatS16(kMaxLevel);
  S32 sum = vec_splat_s32(0);
  S16 any = av::ZeroS16();
  for (int r = 0; r < 8; ++r) {
    const S16 x = av::Row(src, r);
    const S16 magnitude = H263Magnitude<kInter>(x, m, deadZone, maxLevel);
    const S16 level = WithSignOf(magnitude, x);
    if constexpr (kInter)
      sum = vec_sum4s(magnitude, sum);
    else
      any = vec_or(any, r == 0 ? av::WithoutFirst(level) : level);
    av::StoreRow(level, dst, r);
  }
  if (ac) *ac = any;
  return sum;
}

inline int32_t Total(S32 partial) { return av::Last(vec_sums(partial, vec_splat_s32(0))); }

inline int32_t AnyNonZero(S16 v) { return vec_any_ne(v, av::ZeroS16()) ? 1 : 0; }

}  // namespace

extern "C" int32_t Quantizer_H263_Inter_AV(const Block16* src, Block16* dst, int32_t qp,
                                           const MpegMatrixTable* /*unused*/) {
  const QpConstants& c = ForQp(qp);
  return Total(QuantizeH263Block<true>(src->v, dst->v, av::SplatS16(c.m), U16(av::SplatS16(c.deadZone)), nullptr));
}

extern "C" int32_t Quantizer_H263_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                                           const MpegMatrixTable* /*unused*/) {
  const int16_t dc = IntraDc(src->v[0], dcScaler);
  S16 ac;
  QuantizeH263Block<false>(src->v, dst->v, av::SplatS16(ForQp(qp).m), U16(av::ZeroS16()), &ac);
  dst->v[0] = dc;
  return AnyNonZero(ac);
}

// t = 16 x + sign (w >> 1) (sign -1 for x = 0) modulo 2^16, times the
// reciprocal rounded once, truncated and limited to -2048..2047; then
// (|t| + k1) / (2 qp) exactly, with the sign of t. 16 x stays exact for
// |x| <= 2040, the range of the transform's output. (A multiply by
// floor(512 / qp) / 1024 in place of that division would fall below every
// exact multiple of 2 qp wherever qp is no power of two, and lose that level:
// more than a dB on intra pictures at qp 3.)
extern "C" int32_t Quantizer_MPEG_Intra_AV(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                                           const MpegMatrixTable* intraMatrix) {
  const auto* table = reinterpret_cast<const MpegTableAV*>(intraMatrix);
  const QpConstants& c = ForQp(qp);
  const int16_t dc = IntraDc(src->v[0], dcScaler);
  const S16 zero = av::ZeroS16(), sixteen = vec_add(vec_splat_s16(8), vec_splat_s16(8));
  const S16 k1 = av::SplatS16(c.k1);
  const U16 divisor = U16(av::SplatS16(int16_t(c.divisor)));
  const U32 shift = av::SplatU32(c.divisorShift);
  const S16 low = av::SplatS16(-2048), high = av::SplatS16(2047);
  const F32 minusZero = {-0.0f, -0.0f, -0.0f, -0.0f};
  S16 any = zero;
  for (int r = 0; r < 8; ++r) {
    const S16 x = av::Row(src->v, r);
    const S16 half = S16(vec_sr(vec_ld(16 * r, table->weight), vec_splat_u16(1)));
    const S16 n = vec_mladd(x, sixteen, vec_sel(vec_sub(zero, half), half, vec_cmpgt(x, zero)));
    const F32 productHigh = vec_madd(vec_ctf(vec_unpackh(n), 0), vec_ld(32 * r, table->reciprocal), minusZero);
    const F32 productLow = vec_madd(vec_ctf(vec_unpackl(n), 0), vec_ld(32 * r + 16, table->reciprocal), minusZero);
    S16 t = vec_packs(vec_cts(productHigh, 0), vec_cts(productLow, 0));
    t = vec_min(vec_max(t, low), high);
    // At most (2048 + 24) / 2 = 1036: no limit needed; t = 0 gives 0.
    const U16 u = U16(vec_add(vec_abs(t), k1));
    const S16 magnitude =
        S16(av::LowHalves(vec_sr(vec_mule(u, divisor), shift), vec_sr(vec_mulo(u, divisor), shift)));
    const S16 level = WithSignOf(magnitude, t);
    any = vec_or(any, r == 0 ? av::WithoutFirst(level) : level);
    av::StoreRow(level, dst->v, r);
  }
  dst->v[0] = dc;
  return AnyNonZero(any);
}

// (16 |x| + (w >> 1)) modulo 2^16, times the reciprocal and then the scale
// of 1 / (2 qp), each rounded once, truncated; the sign of x.
extern "C" int32_t Quantizer_MPEG_Inter_AV(const Block16* src, Block16* dst, int32_t qp,
                                           const MpegMatrixTable* interMatrix) {
  const auto* table = reinterpret_cast<const MpegTableAV*>(interMatrix);
  const S16 zero = av::ZeroS16(), maxLevel = av::SplatS16(kMaxLevel);
  const U16 zeroU = U16(zero), four = vec_splat_u16(4), one = vec_splat_u16(1);
  const F32 scale = av::SplatF32(ForQp(qp).interScale), minusZero = {-0.0f, -0.0f, -0.0f, -0.0f};
  S32 sum = vec_splat_s32(0);
  for (int r = 0; r < 8; ++r) {
    const S16 x = av::Row(src->v, r);
    const U16 a = U16(vec_sel(x, vec_sub(zero, x), vec_cmplt(x, zero)));
    const U16 n = vec_add(vec_sl(a, four), vec_sr(vec_ld(16 * r, table->weight), one));
    const F32 pHigh = vec_madd(vec_ctf(U32(vec_mergeh(zeroU, n)), 0), vec_ld(32 * r, table->reciprocal), minusZero);
    const F32 pLow = vec_madd(vec_ctf(U32(vec_mergel(zeroU, n)), 0), vec_ld(32 * r + 16, table->reciprocal), minusZero);
    const S16 magnitude =
        vec_min(vec_packs(vec_cts(vec_madd(pHigh, scale, minusZero), 0), vec_cts(vec_madd(pLow, scale, minusZero), 0)),
                maxLevel);
    sum = vec_sum4s(magnitude, sum);
    av::StoreRow(WithSignOf(magnitude, x), dst->v, r);
  }
  return Total(sum);
}

extern "C" uint32_t BlockAll0_6_AV(const SixBlock16* blocks, uint32_t mode) {
  uint32_t nonZero = 0;
  for (int b = 0; b < 6; ++b) {
    S16 any = av::ZeroS16();
    for (int r = 0; r < 8; ++r) any = vec_or(any, av::Row(blocks->b[b].v, r));
    nonZero |= uint32_t(AnyNonZero(any)) << b;
  }
  return (mode & ~uint32_t(0x3F)) | nonZero;
}

extern "C" uint32_t BlockAll0ExceptFirst6_AV(const SixBlock16* blocks, uint32_t mode) {
  uint32_t nonZero = 0;
  for (int b = 0; b < 6; ++b) {
    S16 any = av::WithoutFirst(av::Row(blocks->b[b].v, 0));
    for (int r = 1; r < 8; ++r) any = vec_or(any, av::Row(blocks->b[b].v, r));
    nonZero |= uint32_t(AnyNonZero(any)) << b;
  }
  return (mode & ~uint32_t(0x3F)) | nonZero;
}

extern "C" void Quantizer_H263_Inter6_AV(const SixBlock16* src, SixBlock16* dst, int32_t qp) {
  const QpConstants& c = ForQp(qp);
  const S16 m = av::SplatS16(c.m6);
  const U16 deadZone = U16(av::SplatS16(c.deadZone));
  for (int b = 0; b < 6; ++b) QuantizeH263Block<true>(src->b[b].v, dst->b[b].v, m, deadZone, nullptr);
}

extern "C" void Quantizer_H263_Intra6_AV(const SixBlock16* src, SixBlock16* dst, int32_t qp, int32_t lumaScaler,
                                         int32_t chromaScaler) {
  const S16 m = av::SplatS16(ForQp(qp).m6);
  for (int b = 0; b < 6; ++b) {
    const int16_t dc = IntraDc(src->b[b].v[0], b < 4 ? lumaScaler : chromaScaler);
    QuantizeH263Block<false>(src->b[b].v, dst->b[b].v, m, U16(av::ZeroS16()), nullptr);
    dst->b[b].v[0] = dc;
  }
}
#endif
