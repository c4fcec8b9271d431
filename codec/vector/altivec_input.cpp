// The vector input converters: packed 4:2:2 and 32-bit ARGB pictures into
// the encoder's planar 4:2:0 planes. No code of the library calls them (the
// encoder's input slots keep the portable converters); the library exports
// them for hosts.
//
// Loads read only the 16-byte lines that hold bytes of the picture's rows:
// the last, partial step of a row is converted from a local copy of what
// remains of it. Stores are whole aligned lines inside the rows of the
// planes: luma and chroma columns up to the next step boundary may take
// values of no use, the bytes before a chroma row that starts 8 bytes past a
// boundary and those after its last line keep theirs.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include <algorithm>
#include <cstring>

#include "api/quor_altivec.h"
#include "kernels/pixel_format.h"
#include "vector/altivec_util.h"

namespace {

using av::U8;
typedef __vector signed short S16;
typedef __vector unsigned short U16;

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

inline U8 Constant(const uint8_t (&bytes)[16]) { return vec_ld(0, bytes); }

alignas(16) constexpr uint8_t kEvenBytes[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
alignas(16) constexpr uint8_t kFirstHalves[16] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
alignas(16) constexpr uint8_t kFirstThenSecondHalf[16] = {0,  1,  2,  3,  4,  5,  6,  7,
                                                          24, 25, 26, 27, 28, 29, 30, 31};

// The planes as the encoder makes them, from which the converters take their
// addresses: the luma stride S, chroma stride S / 2, borders 16 and 8, and how
// far the planes reach.
struct EncoderPlanes {
  uint8_t* luma;
  uint8_t* cb;
  uint8_t* cr;
  ptrdiff_t lumaStride, chromaStride;
  int64_t width;       // visible luma columns
  int64_t rows;        // visible luma rows
  int64_t chromaRows;  // visible rows of both chroma planes
};

bool FindEncoderPlanes(const Plane* y, const Plane* u, const Plane* v, EncoderPlanes* out) {
  const ptrdiff_t s = ptrdiff_t(y->width), t = s / 2;
  if (s % 16 != 0 || s < 48 || !Aligned16(y->pixels)) return false;
  if (ptrdiff_t(u->width) != t || ptrdiff_t(v->width) != t) return false;
  uint8_t* luma = y->pixels + 16 * s + 16;
  uint8_t* cb = u->pixels + 8 * t + 8;
  uint8_t* cr = v->pixels + 8 * t + 8;
  if (y->origin != luma || u->origin != cb || v->origin != cr || !Aligned16(cb) || !Aligned16(cr)) return false;
  *out = {luma, cb, cr, s, t, int64_t(s) - 32, int64_t(y->height) - 32,
          std::min(int64_t(u->height), int64_t(v->height)) - 16};
  return true;
}

// The stores of one chroma row, 8 or 16 samples at a time, as whole aligned
// lines. A row that starts 8 bytes past a boundary begins with the line
// before it, whose first 8 bytes keep their values; after the last samples
// the rest of their line keeps its values too.
class ChromaRow {
 public:
  explicit ChromaRow(uint8_t* start) : hold_(vec_splat_u8(0)) {
    held_ = !Aligned16(start);
    line_ = held_ ? start - 8 : start;
    if (held_) hold_ = vec_ld(0, line_);
  }
  // Samples in bytes 0..7.
  void Put8(U8 samples) {
    if (!held_) {
      hold_ = samples;
      held_ = true;
      return;
    }
    vec_st(vec_perm(hold_, samples, Constant(kFirstHalves)), 0, line_);
    line_ += 16;
    held_ = false;
  }
  void Put16(U8 samples) {
    if (!held_) {
      vec_st(samples, 0, line_);
    } else {
      vec_st(vec_perm(hold_, samples, Constant(kFirstHalves)), 0, line_);
      hold_ = vec_sld(samples, samples, 8);
    }
    line_ += 16;
  }
  void Finish() {
    if (held_) vec_st(vec_perm(hold_, vec_ld(0, line_), Constant(kFirstThenSecondHalf)), 0, line_);
    held_ = false;
  }

 private:
  uint8_t* line_;
  U8 hold_;
  bool held_;
};

// 64 bytes from p: with aligned loads, or from the five lines that hold them
// realigned by `control` (vec_lvsl of p, or of any address 16k bytes from it).
inline void Load64(const uint8_t* p, bool aligned, U8 control, U8 (&out)[4]) {
  if (aligned) {
    for (int i = 0; i < 4; ++i) out[i] = vec_ld(16 * i, p);
    return;
  }
  const U8 l0 = vec_ld(0, p), l1 = vec_ld(16, p), l2 = vec_ld(32, p), l3 = vec_ld(48, p), l4 = vec_ld(63, p);
  out[0] = vec_perm(l0, l1, control);
  out[1] = vec_perm(l1, l2, control);
  out[2] = vec_perm(l2, l3, control);
  out[3] = vec_perm(l3, l4, control);
}

// ---- Packed 4:2:2 ----

// One step of 32 pixels of a row pair: luma into both rows, the rounded-up
// mean of the two rows' chroma into the chroma rows.
template <bool kUyvy>
inline void Packed422Step(const U8 (&upper)[4], const U8 (&lower)[4], uint8_t* y0, uint8_t* y1, ChromaRow& u,
                          ChromaRow& v) {
  const U8 even = Constant(kEvenBytes);
  auto luma = [&](U8 a, U8 b) { return kUyvy ? vec_pack(U16(a), U16(b)) : vec_perm(a, b, even); };
  auto chroma = [&](U8 a, U8 b) { return kUyvy ? vec_perm(a, b, even) : vec_pack(U16(a), U16(b)); };
  vec_st(luma(upper[0], upper[1]), 0, y0);
  vec_st(luma(upper[2], upper[3]), 16, y0);
  vec_st(luma(lower[0], lower[1]), 0, y1);
  vec_st(luma(lower[2], lower[3]), 16, y1);
  // U0 V0 U1 V1 ... of pixel pairs 0..7 and 8..15.
  const U8 first = vec_avg(chroma(upper[0], upper[1]), chroma(lower[0], lower[1]));
  const U8 second = vec_avg(chroma(upper[2], upper[3]), chroma(lower[2], lower[3]));
  u.Put16(vec_perm(first, second, even));
  v.Put16(vec_pack(U16(first), U16(second)));
}

template <bool kUyvy>
void Packed422ToPlanes(const PixMapDesc* d, Plane* yp, Plane* up, Plane* vp, PixMapToPlanesFn portable) {
  EncoderPlanes p;
  if (!FindEncoderPlanes(yp, up, vp, &p)) return portable(d, yp, up, vp);
  const bool aligned = Aligned16(d->base) && (uint32_t(d->rowBytes) & 15) == 0;
  if (aligned) {
    // The layouts of an aligned source that the vector path takes.
    const uint32_t r = uint32_t(d->rowBytes) & 48;
    const bool offsetRows = p.chromaStride % 16 != 0;
    if (offsetRows ? (r == 0 || r == 48) : (r == 16 || r == 32)) return portable(d, yp, up, vp);
  }
  const int64_t pairs = std::min((int64_t(d->right) - d->left) / 2, p.width / 2);
  const int64_t rowPairs = std::min({int64_t(d->bottom) / 2, p.rows / 2, p.chromaRows});
  if (pairs <= 0 || rowPairs <= 0) return;
  const int64_t steps = pairs / 16, tail = pairs % 16;
  // With an aligned UYVY source the last pairs of a row go one by one, their
  // chroma rounded down.
  const bool scalarTail = kUyvy && aligned;
  const ptrdiff_t rb = d->rowBytes;
  for (int64_t k = 0; k < rowPairs; ++k) {
    const uint8_t* s0 = d->base + 2 * k * rb;
    const uint8_t* s1 = s0 + rb;
    uint8_t* y0 = p.luma + 2 * k * p.lumaStride;
    uint8_t* y1 = y0 + p.lumaStride;
    uint8_t* cb = p.cb + k * p.chromaStride;
    uint8_t* cr = p.cr + k * p.chromaStride;
    ChromaRow u(cb), v(cr);
    const U8 control0 = vec_lvsl(0, s0), control1 = vec_lvsl(0, s1);
    U8 upper[4], lower[4];
    for (int64_t s = 0; s < steps; ++s) {
      Load64(s0 + 64 * s, aligned, control0, upper);
      Load64(s1 + 64 * s, aligned, control1, lower);
      Packed422Step<kUyvy>(upper, lower, y0 + 32 * s, y1 + 32 * s, u, v);
    }
    if (tail && !scalarTail) {
      alignas(16) uint8_t rest[2][64] = {};
      std::memcpy(rest[0], s0 + 64 * steps, size_t(4 * tail));
      std::memcpy(rest[1], s1 + 64 * steps, size_t(4 * tail));
      Load64(rest[0], true, control0, upper);
      Load64(rest[1], true, control1, lower);
      Packed422Step<kUyvy>(upper, lower, y0 + 32 * steps, y1 + 32 * steps, u, v);
    }
    u.Finish();
    v.Finish();
    if (!scalarTail) continue;
    for (int64_t j = 16 * steps; j < pairs; ++j) {
      const uint8_t* a = s0 + 4 * j;
      const uint8_t* b = s1 + 4 * j;
      y0[2 * j] = a[1];
      y0[2 * j + 1] = a[3];
      y1[2 * j] = b[1];
      y1[2 * j + 1] = b[3];
      cb[j] = uint8_t((a[0] + b[0]) >> 1);
      cr[j] = uint8_t((a[2] + b[2]) >> 1);
    }
  }
}

// ---- 32-bit ARGB ----

// The colour arithmetic: per channel the rounded high half of the 1.15
// product, added in the order R, G, B, then the offset.
struct Coefficients {
  S16 y[3], cb[3], cr[3];
  S16 lumaOffset, chromaOffset, two;
  U16 shift2;
  Coefficients() {
    auto splat = [](int16_t c) {
      alignas(16) int16_t lanes[8];
      std::fill(lanes, lanes + 8, c);
      return vec_ld(0, lanes);
    };
    const int16_t m[3][3] = {{8432, 16425, 3176}, {-4818, -9527, 14345}, {14345, -12045, -2300}};
    for (int c = 0; c < 3; ++c) {
      y[c] = splat(m[0][c]);
      cb[c] = splat(m[1][c]);
      cr[c] = splat(m[2][c]);
    }
    lumaOffset = vec_splat_s16(8);
    lumaOffset = vec_add(lumaOffset, lumaOffset);
    chromaOffset = splat(128);
    two = vec_splat_s16(2);
    shift2 = vec_splat_u16(2);
  }
};

inline S16 Mix(const S16 (&c)[3], S16 r, S16 g, S16 b, S16 offset) {
  const S16 zero = vec_splat_s16(0);
  return vec_adds(vec_mradds(b, c[2], vec_mradds(g, c[1], vec_mradds(r, c[0], zero))), offset);
}

// One group of 16 pixels of a row: its luma stored, its chroma as 16-bit
// samples, pixels 0..7 in [0] and 8..15 in [1].
struct GroupChroma {
  S16 cb[2], cr[2];
};

inline GroupChroma ArgbGroup(const U8 (&px)[4], uint8_t* luma, const Coefficients& k) {
  alignas(16) static constexpr uint8_t kRedGreen[16] = {1, 5, 9, 13, 17, 21, 25, 29, 2, 6, 10, 14, 18, 22, 26, 30};
  alignas(16) static constexpr uint8_t kBlue[16] = {3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31};
  const U8 zero = vec_splat_u8(0);
  GroupChroma out;
  S16 y[2];
  for (int h = 0; h < 2; ++h) {
    const U8 rg = vec_perm(px[2 * h], px[2 * h + 1], Constant(kRedGreen));
    const U8 bb = vec_perm(px[2 * h], px[2 * h + 1], Constant(kBlue));
    const S16 r = S16(vec_mergeh(zero, rg)), g = S16(vec_mergel(zero, rg)), b = S16(vec_mergeh(zero, bb));
    y[h] = Mix(k.y, r, g, b, k.lumaOffset);
    out.cb[h] = Mix(k.cb, r, g, b, k.chromaOffset);
    out.cr[h] = Mix(k.cr, r, g, b, k.chromaOffset);
  }
  vec_st(vec_packsu(y[0], y[1]), 0, luma);
  return out;
}

// The even and the odd pixels' samples of a group.
inline void Split(const S16 (&c)[2], S16* even, S16* odd) {
  alignas(16) static constexpr uint8_t kEven[16] = {0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29};
  alignas(16) static constexpr uint8_t kOdd[16] = {2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31};
  *even = vec_perm(c[0], c[1], Constant(kEven));
  *odd = vec_perm(c[0], c[1], Constant(kOdd));
}

inline U8 AsBytes(S16 v) { return vec_packsu(v, v); }

// The pixels of group g of a row: in place, or (the last, partial group) from
// a copy of what remains of the row, its last pixel repeated.
class ArgbRow {
 public:
  ArgbRow(const uint8_t* row, int64_t width, bool aligned)
      : row_(row), width_(width), aligned_(aligned), control_(vec_lvsl(0, row)) {}
  void Group(int64_t g, U8 (&px)[4]) {
    const int64_t left = width_ - 16 * g;
    if (left >= 16) return Load64(row_ + 64 * g, aligned_, control_, px);
    alignas(16) uint8_t rest[64];
    std::memcpy(rest, row_ + 64 * g, size_t(4 * left));
    for (int64_t i = left; i < 16; ++i) std::memcpy(rest + 4 * i, rest + 4 * (left - 1), 4);
    Load64(rest, true, control_, px);
  }

 private:
  const uint8_t* row_;
  int64_t width_;
  bool aligned_;
  U8 control_;
};

// kAverage: chroma the mean of each 2x2 block; else of each pixel pair of the
// second row of a row pair.
template <bool kAverage>
void ArgbToPlanes(const PixMapDesc* d, Plane* yp, Plane* up, Plane* vp) {
  EncoderPlanes p;
  if (!FindEncoderPlanes(yp, up, vp, &p) || d->rowBytes <= 0) return;
  const int64_t width = std::min(int64_t(d->rowBytes / 4), p.width);
  const int64_t rows = std::min({int64_t(d->bottom), p.rows, 2 * p.chromaRows + 1});
  if (width <= 0 || rows <= 0) return;
  const int64_t groups = (width + 15) / 16;
  const bool aligned = Aligned16(d->base) && d->rowBytes % 16 == 0;
  const Coefficients k;
  const ptrdiff_t rb = d->rowBytes;
  auto lumaOnly = [&](int64_t r) {
    ArgbRow row(d->base + r * rb, width, aligned);
    U8 px[4];
    for (int64_t g = 0; g < groups; ++g) {
      row.Group(g, px);
      ArgbGroup(px, p.luma + r * p.lumaStride + 16 * g, k);
    }
  };
  for (int64_t c = 0; c < rows / 2; ++c) {
    const int64_t r0 = 2 * c, r1 = r0 + 1;
    if (!kAverage) lumaOnly(r0);
    ArgbRow top(d->base + r0 * rb, width, aligned), bottom(d->base + r1 * rb, width, aligned);
    ChromaRow u(p.cb + c * p.chromaStride), v(p.cr + c * p.chromaStride);
    U8 px[4];
    for (int64_t g = 0; g < groups; ++g) {
      bottom.Group(g, px);
      const GroupChroma b = ArgbGroup(px, p.luma + r1 * p.lumaStride + 16 * g, k);
      S16 cbEven, cbOdd, crEven, crOdd;
      Split(b.cb, &cbEven, &cbOdd);
      Split(b.cr, &crEven, &crOdd);
      if (!kAverage) {
        u.Put8(AsBytes(vec_avg(cbEven, cbOdd)));
        v.Put8(AsBytes(vec_avg(crEven, crOdd)));
        continue;
      }
      top.Group(g, px);
      const GroupChroma t = ArgbGroup(px, p.luma + r0 * p.lumaStride + 16 * g, k);
      S16 tcbEven, tcbOdd, tcrEven, tcrOdd;
      Split(t.cb, &tcbEven, &tcbOdd);
      Split(t.cr, &tcrEven, &tcrOdd);
      auto mean4 = [&](S16 a, S16 b2, S16 c2, S16 e) {
        return vec_sra(vec_add(vec_add(vec_add(a, b2), vec_add(c2, e)), k.two), k.shift2);
      };
      u.Put8(AsBytes(mean4(tcbEven, tcbOdd, cbEven, cbOdd)));
      v.Put8(AsBytes(mean4(tcrEven, tcrOdd, crEven, crOdd)));
    }
    u.Finish();
    v.Finish();
  }
  if (rows & 1) lumaOnly(rows - 1);
}

}  // namespace

extern "C" {

void UYVY422PackedToYUV420Planar_AV(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  Packed422ToPlanes<true>(d, y, u, v, &UYVY422PackedToYUV420Planar);
}

void YUYV422PackedToYUV420Planar_AV(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  Packed422ToPlanes<false>(d, y, u, v, &YUYV422PackedToYUV420Planar);
}

void ARGB8PackedToYUV420_AV_original(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  ArgbToPlanes<false>(d, y, u, v);
}

void ARGB8PackedToYUV420_AV(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) { ArgbToPlanes<true>(d, y, u, v); }

}  // extern "C"
#endif
