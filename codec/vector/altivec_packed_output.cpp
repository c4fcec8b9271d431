// Planar 4:2:0 to packed 4:2:2 on the vector unit: 32 pixels of two rows
// per step, one chroma load serving both rows, whole aligned 16-byte stores;
// the columns after the last full step are written a pixel pair at a time.
// The picture is the portable converter's (right x bottom limited to the
// frame, an odd width made even by the same rule), so the bytes written are
// the portable converter's. A destination that does not allow aligned stores
// of rows of at least 128 bytes, and planes without the decoder's layout, go
// to the portable converter.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include <cstdio>
#include <cstring>

#include "api/quor_altivec.h"
#include "core/memory.h"
#include "kernels/pixel_format.h"
#include "vector/altivec_util.h"

#if !defined(QZ_HAVE_ALTIVEC_CONVERTERS)
#error "the public header must declare the vector converters on every build that has them"
#endif

namespace {

using av::U8;

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// The vector path's needs: aligned stores into rows of 128 bytes or more
// (rowBytes compared as a signed value: a bottom-up picture goes to the
// portable converter), aligned luma rows, chroma rows 0 or 8 bytes past a
// boundary and both chroma planes alike.
bool VectorPathFits(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) {
  if (!Aligned16(d->base) || d->rowBytes % 16 != 0 || d->rowBytes <= 127) return false;
  if (!Aligned16(y->origin) || y->width % 16 != 0) return false;
  if (!Aligned16(u->origin) || !Aligned16(v->origin) || u->width % 8 != 0 || v->width != u->width) return false;
  return true;
}

// Byte order of a pixel pair: UYVY puts chroma first, YUYV luma first.
template <bool kChromaFirst>
inline U8 Interleave(U8 chroma, U8 luma, bool high) {
  if (kChromaFirst) return high ? vec_mergeh(chroma, luma) : vec_mergel(chroma, luma);
  return high ? vec_mergeh(luma, chroma) : vec_mergel(luma, chroma);
}

// 32 pixels of one output row from 32 luma samples and 16 interleaved chroma
// pairs (U0 V0 U1 V1 ...), chroma of pixels 0..15 in `first`, 16..31 in
// `second`.
template <bool kChromaFirst>
inline void StoreStep(uint8_t* out, const uint8_t* luma, U8 first, U8 second) {
  const U8 a = vec_ld(0, luma), b = vec_ld(16, luma);
  vec_st(Interleave<kChromaFirst>(first, a, true), 0, out);
  vec_st(Interleave<kChromaFirst>(first, a, false), 16, out);
  vec_st(Interleave<kChromaFirst>(second, b, true), 32, out);
  vec_st(Interleave<kChromaFirst>(second, b, false), 48, out);
}

template <bool kChromaFirst>
inline void StorePair(uint8_t* out, uint8_t y0, uint8_t u, uint8_t y1, uint8_t v) {
  const uint32_t word = kChromaFirst ? uint32_t(u) << 24 | uint32_t(y0) << 16 | uint32_t(v) << 8 | y1
                                     : uint32_t(y0) << 24 | uint32_t(u) << 16 | uint32_t(y1) << 8 | v;
  std::memcpy(out, &word, 4);  // big-endian: the bytes in that order
}

template <bool kChromaFirst>
void PlanesToPacked422(const Plane* yp, const Plane* up, const Plane* vp, const PixMapDesc* d) {
  int32_t w, h;
  if (!Packed422OutputSize(yp, up, vp, d, &w, &h)) return;
  const ptrdiff_t ys = ptrdiff_t(yp->width), cs = ptrdiff_t(up->width), rb = d->rowBytes;
  const int32_t steps = w / 32;
  for (int32_t row = 0; row < h; row += 2) {
    const bool pair = row + 1 < h;
    const uint8_t* y0 = yp->origin + row * ys;
    const uint8_t* y1 = y0 + ys;
    const uint8_t* u = up->origin + (row >> 1) * cs;
    const uint8_t* v = vp->origin + (row >> 1) * cs;
    uint8_t* out0 = d->base + row * rb;
    uint8_t* out1 = out0 + rb;
    // A chroma row 8 bytes past a boundary: each 16 samples from the two
    // lines that hold them; the second reaches at most 8 bytes past them,
    // inside the row and its right border.
    const U8 control = vec_lvsl(0, u);
    for (int32_t s = 0; s < steps; ++s) {
      const uint8_t* us = u + 16 * s;
      const uint8_t* vs = v + 16 * s;
      const U8 uu = vec_perm(vec_ld(0, us), vec_ld(15, us), control);
      const U8 vv = vec_perm(vec_ld(0, vs), vec_ld(15, vs), control);
      const U8 first = vec_mergeh(uu, vv), second = vec_mergel(uu, vv);
      StoreStep<kChromaFirst>(out0 + 64 * s, y0 + 32 * s, first, second);
      if (pair) StoreStep<kChromaFirst>(out1 + 64 * s, y1 + 32 * s, first, second);
    }
    for (int32_t j = 16 * steps; j < w / 2; ++j) {
      StorePair<kChromaFirst>(out0 + 4 * j, y0[2 * j], u[j], y0[2 * j + 1], v[j]);
      if (pair) StorePair<kChromaFirst>(out1 + 4 * j, y1[2 * j], u[j], y1[2 * j + 1], v[j]);
    }
  }
}

}  // namespace

extern "C" void YUV420_to_UYVY_Packed_AV(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) {
  if (!VectorPathFits(y, u, v, d)) return YUV420_to_UYVY_Packed(y, u, v, d);
  PlanesToPacked422<true>(y, u, v, d);
}

extern "C" void YUV420_to_YUYV_Packed_AV(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) {
  if (!VectorPathFits(y, u, v, d)) return YUV420_to_YUYV_Packed(y, u, v, d);
  PlanesToPacked422<false>(y, u, v, d);
}

extern "C" void YUV420_to_YUYV_Packed_AV_Check(const Plane*, const Plane*, const Plane*, const PixMapDesc*) {
  static const char kLine[] = "YUV420_to_YUYV_Packed\n";
  std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
}

extern "C" void YUV420_to_UYVY_Packed_AV_Check(const Plane* y, const Plane* u, const Plane* v,
                                               const PixMapDesc* d) {
  // The bytes the portable converter writes: its rows from base (upwards for
  // a negative rowBytes), each 2w long.
  int32_t w = 0, h = 0;
  const bool writes = Packed422OutputSize(y, u, v, d, &w, &h);
  const ptrdiff_t rb = d->rowBytes;
  const ptrdiff_t low = writes && rb < 0 ? (h - 1) * rb : 0;
  const size_t bytes = writes ? size_t((h - 1) * (rb < 0 ? -rb : rb) + 2 * ptrdiff_t(w)) : 0;
  uint8_t* scratch = bytes ? static_cast<uint8_t*>(Core_Malloc(bytes)) : nullptr;
  if (scratch) std::memcpy(scratch, d->base + low, bytes);
  YUV420_to_UYVY_Packed_AV(y, u, v, d);
  if (!scratch) return;
  // The caller's descriptor stays as it was: the second run writes through a
  // copy of it whose base is the scratch buffer.
  PixMapDesc copy = *d;
  copy.base = scratch - low;
  YUV420_to_UYVY_Packed(y, u, v, &copy);
  Core_Free(scratch);
}
#endif
