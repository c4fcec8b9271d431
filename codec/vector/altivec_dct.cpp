// Forward DCT in 16-bit fixed point: a tangent-based factorisation whose
// multiplies are the unit's rounding multiply-high-add (vec_mradds), run on
// eight columns at once, then, after a transpose in registers, on eight rows
// at once; one rounding multiply per row applies the output scale. For
// inputs -256..255 no step saturates and every coefficient is within 1 of
// the double-precision fdctdaan.
#include "vector/altivec_kernels.h"

// floor(4096 S(u) S(v)) with S(0) = 1 and S(k) = sqrt(2) cos(k pi / 16), but
// 4095 at (0, 0). Columns 4..7 repeat 0, 3, 2, 1, as output rows 4..7 take
// rows 0, 3, 2, 1. Rows are loaded as whole vectors.
extern "C" alignas(16) const int16_t PostScale_AV[4][8] = {
    {4095, 5681, 5351, 4816, 4095, 4816, 5351, 5681},
    {5681, 7880, 7422, 6680, 5681, 6680, 7422, 7880},
    {5351, 7422, 6992, 6292, 5351, 6292, 6992, 7422},
    {4816, 6680, 6292, 5663, 4816, 5663, 6292, 6680},
};

#if defined(QUOR_HAVE_ALTIVEC)
#include "vector/altivec_coeff.h"

namespace {

using av::S16;

// Q15: cos(pi/4), tan(pi/16), tan(pi/8), tan(3 pi/16).
constexpr int16_t kC4 = 23170, kT1 = 6518, kT2 = 13573, kT3 = 21895;

struct Constants {
  S16 c4, minusC4, t1, t2, t3, minusT3, zero;
  S16 scale[8];
};

inline Constants MakeConstants() {
  Constants k;
  k.c4 = S16{kC4, kC4, kC4, kC4, kC4, kC4, kC4, kC4};
  k.minusC4 = vec_sub(av::ZeroS16(), k.c4);
  k.t1 = S16{kT1, kT1, kT1, kT1, kT1, kT1, kT1, kT1};
  k.t2 = S16{kT2, kT2, kT2, kT2, kT2, kT2, kT2, kT2};
  k.t3 = S16{kT3, kT3, kT3, kT3, kT3, kT3, kT3, kT3};
  k.minusT3 = vec_sub(av::ZeroS16(), k.t3);
  k.zero = av::ZeroS16();
  static constexpr int kScaleRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  for (int u = 0; u < 8; ++u) k.scale[u] = vec_ld(0, PostScale_AV[kScaleRow[u]]);
  return k;
}

// The eight-point transform on every lane of z[0..7] at once.
inline void Transform8(const Constants& k, S16 (&z)[8]) {
  const S16 s07 = vec_adds(z[0], z[7]), d07 = vec_subs(z[0], z[7]);
  const S16 s16 = vec_adds(z[1], z[6]), d16 = vec_subs(z[1], z[6]);
  const S16 s25 = vec_adds(z[2], z[5]), d25 = vec_subs(z[2], z[5]);
  const S16 s34 = vec_adds(z[3], z[4]), d34 = vec_subs(z[3], z[4]);

  const S16 e0 = vec_adds(s07, s34), e3 = vec_subs(s07, s34);
  const S16 e1 = vec_adds(s16, s25), e2 = vec_subs(s16, s25);
  z[0] = vec_adds(e0, e1);
  z[4] = vec_subs(e0, e1);
  z[2] = vec_mradds(e2, k.t2, e3);
  z[6] = vec_subs(vec_mradds(e3, k.t2, k.zero), e2);

  const S16 o1 = vec_adds(d16, d25), o2 = vec_subs(d16, d25);
  const S16 p1 = vec_mradds(o2, k.c4, d34), p2 = vec_mradds(o2, k.minusC4, d34);
  const S16 q1 = vec_mradds(o1, k.c4, d07), q2 = vec_mradds(o1, k.minusC4, d07);
  z[1] = vec_mradds(p1, k.t1, q1);
  z[7] = vec_subs(vec_mradds(q1, k.t1, k.zero), p1);
  z[5] = vec_mradds(q2, k.t3, p2);
  z[3] = vec_mradds(p2, k.minusT3, q2);
}

// 8x8 transpose in three rounds of halfword merges.
inline void Transpose(S16 (&r)[8]) {
  const S16 a0 = vec_mergeh(r[0], r[4]), a1 = vec_mergel(r[0], r[4]);
  const S16 a2 = vec_mergeh(r[1], r[5]), a3 = vec_mergel(r[1], r[5]);
  const S16 a4 = vec_mergeh(r[2], r[6]), a5 = vec_mergel(r[2], r[6]);
  const S16 a6 = vec_mergeh(r[3], r[7]), a7 = vec_mergel(r[3], r[7]);
  const S16 b0 = vec_mergeh(a0, a4), b1 = vec_mergel(a0, a4);
  const S16 b2 = vec_mergeh(a1, a5), b3 = vec_mergel(a1, a5);
  const S16 b4 = vec_mergeh(a2, a6), b5 = vec_mergel(a2, a6);
  const S16 b6 = vec_mergeh(a3, a7), b7 = vec_mergel(a3, a7);
  r[0] = vec_mergeh(b0, b4);
  r[1] = vec_mergel(b0, b4);
  r[2] = vec_mergeh(b1, b5);
  r[3] = vec_mergel(b1, b5);
  r[4] = vec_mergeh(b2, b6);
  r[5] = vec_mergel(b2, b6);
  r[6] = vec_mergeh(b3, b7);
  r[7] = vec_mergel(b3, b7);
}

inline void Dct(const Constants& k, int16_t* block) {
  S16 r[8];
  for (int u = 0; u < 8; ++u) r[u] = av::Row(block, u);
  Transform8(k, r);  // columns
  Transpose(r);
  Transform8(k, r);  // rows
  Transpose(r);
  for (int u = 0; u < 8; ++u) av::StoreRow(vec_mradds(k.scale[u], r[u], k.zero), block, u);
}

}  // namespace

extern "C" void DCT_AV(Block16* block) { Dct(MakeConstants(), block->v); }

extern "C" void DCTFullFrame_AV(int32_t count, const void* records, SixBlock16* coefficients) {
  constexpr size_t kRecordBytes = 16;
  const Constants k = MakeConstants();
  const auto* record = static_cast<const uint8_t*>(records);
  for (int32_t i = 0; i < count; ++i, record += kRecordBytes, ++coefficients) {
    MacroBlockMode mode;
    __builtin_memcpy(&mode, record, sizeof mode);
    if (!(mode & kMbCoded)) continue;
    for (Block16& b : coefficients->b) Dct(k, b.v);
  }
}
#endif
