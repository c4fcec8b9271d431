// 16-bit lane helpers of the transform, quantiser and dequantiser kernels: a
// Block16 row is one vector of eight signed 16-bit coefficients.
#pragma once

#include "vector/altivec_util.h"

namespace av {

typedef __vector signed short S16;
typedef __vector unsigned short U16;
typedef __vector __bool short B16;
typedef __vector float F32;

// A scalar in every lane (through an aligned stack slot: the unit has no
// move from a general register).
inline S16 SplatS16(int32_t value) {
  alignas(16) int16_t lane[8] = {int16_t(value)};
  return vec_splat(vec_ld(0, lane), 0);
}
inline U32 SplatU32(uint32_t value) {
  alignas(16) uint32_t lane[4] = {value};
  return vec_splat(vec_ld(0, lane), 0);
}
inline F32 SplatF32(float value) {
  alignas(16) float lane[4] = {value};
  return vec_splat(vec_ld(0, lane), 0);
}

inline S16 Row(const int16_t* block, int r) { return vec_ld(16 * r, block); }
inline void StoreRow(S16 v, int16_t* block, int r) { vec_st(v, 16 * r, block); }

inline S16 ZeroS16() { return vec_splat_s16(0); }

// Every lane: the OR (or XOR) of all eight lanes of v.
inline S16 OrAcross(S16 v) {
  v = vec_or(v, vec_sld(v, v, 8));
  v = vec_or(v, vec_sld(v, v, 4));
  return vec_or(v, vec_sld(v, v, 2));
}
inline S16 XorAcross(S16 v) {
  v = vec_xor(v, vec_sld(v, v, 8));
  v = vec_xor(v, vec_sld(v, v, 4));
  return vec_xor(v, vec_sld(v, v, 2));
}

// The low halves of the 32-bit lanes of even and odd, back in lane order:
// even holds lanes 0, 2, 4, 6 and odd lanes 1, 3, 5, 7, as vec_mule and
// vec_mulo give them.
inline U16 LowHalves(U32 even, U32 odd) {
  const U8 select = {2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31};
  return U16(vec_perm(U8(even), U8(odd), select));
}

// Lanes 1..7 of v moved to 0..6, lane 7 zero: a row 0 without its DC.
inline S16 WithoutFirst(S16 v) { return vec_sld(v, ZeroS16(), 2); }

}  // namespace av
