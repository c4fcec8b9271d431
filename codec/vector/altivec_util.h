// Vector types and loads shared by the AltiVec kernels. Only for sources in
// this folder, which alone are compiled for the vector unit.
#pragma once

#include <altivec.h>

#include <cstdint>

namespace av {

typedef __vector unsigned char U8;
typedef __vector unsigned int U32;
typedef __vector signed int S32;

// The 16 bytes from p, whatever its alignment: the two aligned lines that
// hold its first and its last byte, realigned. Reads nothing outside them.
inline U8 LoadAny(const uint8_t* p) { return vec_perm(vec_ld(0, p), vec_ld(15, p), vec_lvsl(0, p)); }

// Element 3 of a vector as a scalar, through an aligned stack slot.
inline int32_t Last(S32 v) {
  alignas(16) int32_t out[4];
  vec_st(v, 0, out);
  return out[3];
}

}  // namespace av
