/*
 * Converts pictures between the codec's bordered 4:2:0 planes and packed or planar caller buffers,
 * in both directions. The public functions are mostly thin wrappers that pick a template and fix
 * its byte offsets and chroma rule as template arguments. Outputs first cut the requested size to
 * what the planes hold, while inputs take their size from the caller's rectangle. RGB paths share
 * the fixed-point matrices and IClampTable, which has to be built before they run. Planar inputs
 * only work out plane addresses, then go through a hook slot to the common copy, which moves rows
 * through another hook.
 */
#include "kernels/pixel_format.h"

#include <algorithm>
#include <cstddef>

#include "core/block.h"
#include "core/hook_registry.h"
#include "core/hooks.h"

// The factors are scaled by 65536, so 76309 stands for about 1.164. PutRgb adds the luma and
// chroma products before one shift by 16.
constexpr int32_t YUV2RGBMATRIX[3][3] = {
    {76309, 0, 104597},
    {76309, -25674, -53279},
    {76309, 132201, 0},
};
constexpr int32_t YUVOFFSET[3] = {16, 128, 128};
// Each chroma row sums to zero, for example -9714 - 19070 + 28784, so a grey pixel gives exactly
// 128 for both chroma values.
constexpr int32_t RGB2YUVMATRIX[3][3] = {
    {16829, 33038, 6415},
    {-9714, -19070, 28784},
    {28784, -24103, -4681},
};

namespace {

// These borders are used only where RgbToPlanes works out the origins itself; other code reads
// them from the plane.
constexpr int32_t kLumaBorder = 16;
constexpr int32_t kChromaBorder = 8;

// A plane's width counts the border columns too, so it doubles as the step between rows. The wide
// type keeps later row products out of 32-bit arithmetic.
ptrdiff_t Stride(const Plane* p) { return ptrdiff_t(p->width); }

uint8_t* Row(uint8_t* origin, ptrdiff_t stride, int32_t row) { return origin + stride * row; }

// The visible area of a plane, from where its origin sits inside the bordered
// rows: the border is as wide as it is high.
void VisibleSize(const Plane* p, int32_t* w, int32_t* h) {
  // The origin lies by full rows plus bx columns past the first pixel, so remainder and quotient
  // by the stride give the two borders. With stride 208, height 176 and offset 3344, both are 16
  // and the visible area is 176 x 144.
  const ptrdiff_t off = p->origin - p->pixels;
  const ptrdiff_t stride = Stride(p);
  const ptrdiff_t bx = off % stride, by = off / stride;
  *w = int32_t(stride - 2 * bx);
  *h = int32_t(ptrdiff_t(p->height) - 2 * by);
}

// The output rectangle limited to the frame: the interface passes the caller's
// right and bottom on untested, and a larger rectangle must not make the
// converter read past the planes.
bool OutputSize(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d, int32_t* w,
                int32_t* h) {
  // Chroma sizes are doubled to luma units before the minimum is taken, so the smallest of the
  // three planes sets the limit.
  int32_t yw, yh, uw, uh, vw, vh;
  VisibleSize(y, &yw, &yh);
  VisibleSize(u, &uw, &uh);
  VisibleSize(v, &vw, &vh);
  *w = std::min({d->right, yw, 2 * uw, 2 * vw});
  *h = std::min({d->bottom, yh, 2 * uh, 2 * vh});
  // A zero or negative right or bottom passes through the minimum and ends here as false; callers
  // then return without writing a pixel.
  return *w > 0 && *h > 0;
}

// The index may be negative, so the pointer must have valid entries on both sides. The RGB output
// sums reach from -277 to 534 after the shift, both for blue.
uint8_t Clamp(const uint16_t* clamp, int32_t v) { return uint8_t(clamp[v]); }

// ---- YUV to RGB ----

// The chroma terms of one chroma sample pair, shared by the pixels that use it.
struct ChromaTerms {
  // These stay in 16.16 scale. Shifting them early would truncate twice, once here and once for
  // the luma term.
  int32_t r, g, b;
};
ChromaTerms TermsOf(int32_t u, int32_t v) {
  // Red has no U term and blue no V term, because those matrix entries are zero; only green needs
  // both differences.
  const int32_t du = u - YUVOFFSET[1], dv = v - YUVOFFSET[2];
  return {YUV2RGBMATRIX[0][2] * dv, YUV2RGBMATRIX[1][1] * du + YUV2RGBMATRIX[1][2] * dv,
          YUV2RGBMATRIX[2][1] * du};
}

template <class Px>
inline void PutRgb(uint8_t* p, const uint16_t* clamp, int32_t luma, const ChromaTerms& c) {
  // For luma 235 and neutral chroma this is 219 * 76309 = 16711671, which is 9 short of 255 *
  // 65536, so the shift gives 254.
  const int32_t l = YUV2RGBMATRIX[0][0] * (luma - YUVOFFSET[0]);
  Px::Put(p, Clamp(clamp, (l + c.r) >> 16), Clamp(clamp, (l + c.g) >> 16),
          Clamp(clamp, (l + c.b) >> 16));
}

// Byte layouts of one RGB output pixel.
template <int kR, int kG, int kB, int kZero>
struct RgbBytes {
  // A negative kZero means there is no fourth byte. Zero is a real position, the first byte, so
  // the tests compare with 0 and not for truth.
  static constexpr int kBytes = kZero < 0 ? 3 : 4;
  static void Put(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
    p[kR] = r;
    p[kG] = g;
    p[kB] = b;
    if constexpr (kZero >= 0) p[kZero] = 0;
  }
};
template <int kRShift, int kGBits>
struct Rgb16Bytes {
  static constexpr int kBytes = 2;
  static void Put(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
    // Shifts bind tighter than the ors. With red shift 11 and six green bits, (255, 128, 8)
    // becomes 31 << 11 | 32 << 5 | 1 = 0xFC01, stored as FC then 01.
    const uint32_t word = uint32_t(r >> 3) << kRShift | uint32_t(g >> (8 - kGBits)) << 5 | b >> 3;
    p[0] = uint8_t(word >> 8);
    p[1] = uint8_t(word);
  }
};

// Walks the output rectangle row by row: the output row, the luma row and
// the chroma rows that serve it, and the width.
template <class RowFn>
void ForEachOutputRow(const Plane* yp, const Plane* up, const Plane* vp, const PixMapDesc* d, RowFn rowFn) {
  int32_t w, h;
  // An empty rectangle returns before rowFn is called, so the row functions can rely on w being at
  // least 1.
  if (!OutputSize(yp, up, vp, d, &w, &h)) return;
  // Output rows 2j and 2j + 1 get the same chroma row j. The row offset is formed in ptrdiff_t,
  // and a negative rowBytes simply walks the picture backwards from base.
  for (int32_t row = 0; row < h; ++row)
    rowFn(d->base + ptrdiff_t(row) * d->rowBytes, Row(yp->origin, Stride(yp), row),
           Row(up->origin, Stride(up), row >> 1), Row(vp->origin, Stride(vp), row >> 1), w);
}

// The RGB outputs whose pixel pairs share one chroma sample pair.
template <class Px>
void YuvToRgbShared(const Plane* yp, const Plane* up, const Plane* vp, const PixMapDesc* d) {
  const uint16_t* clamp = IClampTable;
  ForEachOutputRow(yp, up, vp, d, [clamp](uint8_t* out, const uint8_t* ys, const uint8_t* us, const uint8_t* vs,
                                          int32_t w) {
    int32_t x = 0;
    // Testing x + 1 keeps the loop to whole pairs, so an odd width never writes a pixel too many.
    for (; x + 1 < w; x += 2) {
      const ChromaTerms c = TermsOf(us[x >> 1], vs[x >> 1]);
      PutRgb<Px>(out + x * Px::kBytes, clamp, ys[x], c);
      PutRgb<Px>(out + (x + 1) * Px::kBytes, clamp, ys[x + 1], c);
    }
    // The last pixel of an odd width has no partner. With w = 5 the loop covers columns 0 to 3,
    // and column 4 is written here from chroma sample 2.
    if (x < w) PutRgb<Px>(out + x * Px::kBytes, clamp, ys[x], TermsOf(us[x >> 1], vs[x >> 1]));
  });
}

// The RGB output that interpolates chroma horizontally at odd pixels.
template <class Px>
void YuvToRgbInterpolated(const Plane* yp, const Plane* up, const Plane* vp, const PixMapDesc* d) {
  const uint16_t* clamp = IClampTable;
  ForEachOutputRow(yp, up, vp, d, [clamp](uint8_t* out, const uint8_t* ys, const uint8_t* us, const uint8_t* vs,
                                          int32_t w) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t k = x >> 1;
      // Even pixels sit on a chroma sample; odd ones lie between two. At x = 5 samples 2 and 3 are
      // averaged, so 100 and 103 give 102. At the last visible odd column k + 1 is a border
      // sample, so the border must already hold sensible values.
      const int32_t u = (x & 1) ? (us[k] + us[k + 1] + 1) >> 1 : us[k];
      const int32_t v = (x & 1) ? (vs[k] + vs[k + 1] + 1) >> 1 : vs[k];
      PutRgb<Px>(out + x * Px::kBytes, clamp, ys[x], TermsOf(u, v));
    }
  });
}

// ---- 4:2:2 outputs ----

// Byte offsets of Y0, U, Y1, V inside one pixel pair. The width is even
// (Packed422OutputSize), so every pair is written whole.
template <int kY0, int kU, int kY1, int kV>
void YuvToPacked422(const Plane* yp, const Plane* up, const Plane* vp, const PixMapDesc* d) {
  int32_t w, h;
  // Uses the even-width rule rather than OutputSize alone, because the loop below can write only
  // whole 4-byte groups.
  if (!Packed422OutputSize(yp, up, vp, d, &w, &h)) return;
  for (int32_t row = 0; row < h; ++row) {
    uint8_t* out = d->base + ptrdiff_t(row) * d->rowBytes;
    const uint8_t* ys = Row(yp->origin, Stride(yp), row);
    // Reading the same chroma row for two output rows is what turns 4:2:0 into 4:2:2; nothing is
    // interpolated vertically.
    const uint8_t* us = Row(up->origin, Stride(up), row >> 1);
    const uint8_t* vs = Row(vp->origin, Stride(vp), row >> 1);
    for (int32_t k = 0; k < (w >> 1); ++k, out += 4) {
      out[kY0] = ys[2 * k];
      out[kU] = us[k];
      out[kY1] = ys[2 * k + 1];
      out[kV] = vs[k];
    }
  }
}

// ---- Planar outputs ----

void MoveRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
              int32_t rows, int32_t bytes) {
  // A picture one pixel wide has w >> 1 = 0 chroma bytes. A negative count must stop here as well,
  // since the cast to uint32_t below would make it huge.
  if (bytes <= 0) return;
  // The hook is looked up once per plane, then used for each of its rows.
  const auto move = Hook<BlockMoveDataFn>(kHook_BlockMoveData);
  for (int32_t r = 0; r < rows; ++r)
    move(src + srcStride * r, dst + dstStride * r, uint32_t(bytes));
}

// The order of first and second decides which chroma plane comes first in the picture; the caller
// swaps them for the V-first layout.
void PlanesToPlanar(const Plane* yp, const Plane* first, const Plane* second, const PixMapDesc* d) {
  int32_t w, h;
  if (!OutputSize(yp, first, second, d, &w, &h)) return;
  const ptrdiff_t rb = d->rowBytes;
  const ptrdiff_t cs = d->rowBytes / 2;
  // Chroma follows the h rows actually written, not d->bottom. With h = 144 and rowBytes 176 it
  // starts at byte 25344, and the second chroma plane at 25344 + 72 * 88 = 31680.
  uint8_t* chroma1 = d->base + h * rb;
  uint8_t* chroma2 = chroma1 + (h >> 1) * cs;
  MoveRows(yp->origin, Stride(yp), d->base, rb, h, w);
  // Halving rounds down, so an odd last row or column has luma but no chroma of its own.
  MoveRows(first->origin, Stride(first), chroma1, cs, h >> 1, w >> 1);
  MoveRows(second->origin, Stride(second), chroma2, cs, h >> 1, w >> 1);
}

// ---- RGB to YUV ----

inline int32_t LumaOf(const uint16_t* clamp, int32_t r, int32_t g, int32_t b) {
  // White gives 255 * 56282 = 14351910, which shifts down to 218, and adding 16 makes 234.
  const auto& m = RGB2YUVMATRIX;
  return Clamp(clamp, ((m[0][0] * r + m[0][1] * g + m[0][2] * b) >> 16) + 16);
}
inline int32_t CbOf(const uint16_t* clamp, int32_t r, int32_t g, int32_t b) {
  const auto& m = RGB2YUVMATRIX;
  // The sum can be negative and the shift rounds it down. Pure red gives -2477070, which becomes
  // -38, so Cb is 90.
  return Clamp(clamp, ((m[1][0] * r + m[1][1] * g + m[1][2] * b) >> 16) + 128);
}
inline int32_t CrOf(const uint16_t* clamp, int32_t r, int32_t g, int32_t b) {
  const auto& m = RGB2YUVMATRIX;
  // Pure red gives 7339920, which shifts to 111, so Cr is 239.
  return Clamp(clamp, ((m[2][0] * r + m[2][1] * g + m[2][2] * b) >> 16) + 128);
}

// Which source pixels give the chroma of the RGB inputs.
enum class ChromaPick {
  kPairMeanOddRow,         // odd rectangle rows: mean of the column pair
  kOddPixelOddRow,         // odd rectangle rows: the pixel at the odd column
  kOddPixelOddPictureRow,  // odd picture rows (from row 0): the pixel at the odd column
};

// Writes luma for each rectangle pixel and chroma on the rows kPick selects. kR, kG and kB are
// byte offsets inside a pixel of kBytes.
template <int kR, int kG, int kB, int kBytes, ChromaPick kPick, bool kOriginsFromPixels>
void RgbToPlanes(const PixMapDesc* d, Plane* yp, Plane* up, Plane* vp) {
  const int32_t w = d->right - d->left, h = d->bottom - d->top;
  if (w <= 0 || h <= 0) return;
  const uint16_t* clamp = IClampTable;
  // The chroma step comes from the luma stride, not from the U or V plane, so those planes must be
  // laid out with exactly half the luma stride.
  const ptrdiff_t ys = Stride(yp), cs = Stride(yp) >> 1;
  // The first form ignores the origin field. With luma stride 208 it starts at byte 16 * 208 + 16
  // = 3344, and chroma at 8 * 104 + 8 = 840.
  uint8_t* yo = kOriginsFromPixels ? yp->pixels + kLumaBorder * ys + kLumaBorder : yp->origin;
  uint8_t* uo = kOriginsFromPixels ? up->pixels + kChromaBorder * cs + kChromaBorder : up->origin;
  uint8_t* vo = kOriginsFromPixels ? vp->pixels + kChromaBorder * cs + kChromaBorder : vp->origin;
  const int32_t chromaRows = h >> 1;
  // Counts chroma rows written, because under the picture-row rule an odd top moves the chosen
  // rows to even values of row, although row >> 1 would still fit the other rules.
  int32_t chromaRow = 0;
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* src =
        d->base + ptrdiff_t(d->top + row) * d->rowBytes + ptrdiff_t(d->left) * kBytes;
    uint8_t* yd = Row(yo, ys, row);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = src + x * kBytes;
      yd[x] = uint8_t(LumaOf(clamp, p[kR], p[kG], p[kB]));
    }
    // The bound matters for an odd top: top = 1 and h = 3 cover picture rows 1, 2 and 3, two of
    // them odd, but only h >> 1 = 1 chroma row may be written.
    const bool chromaHere = kPick == ChromaPick::kOddPixelOddPictureRow
                                ? ((d->top + row) & 1) != 0 && chromaRow < chromaRows
                                : (row & 1) != 0;
    if (!chromaHere) continue;
    // The counter moves only after the row has been accepted above, so chroma rows are filled
    // without gaps.
    const int32_t c = kPick == ChromaPick::kOddPixelOddPictureRow ? chromaRow++ : row >> 1;
    uint8_t* ud = Row(uo, cs, c);
    uint8_t* vd = Row(vo, cs, c);
    for (int32_t k = 0; k < (w >> 1); ++k) {
      const uint8_t* b = src + (2 * k + 1) * kBytes;
      if constexpr (kPick == ChromaPick::kPairMeanOddRow) {
        const uint8_t* a = b - kBytes;
        // Both pixels are converted and clamped before averaging, and the mean rounds down: 90 and
        // 91 give 90.
        ud[k] = uint8_t((CbOf(clamp, a[kR], a[kG], a[kB]) + CbOf(clamp, b[kR], b[kG], b[kB])) >> 1);
        vd[k] = uint8_t((CrOf(clamp, a[kR], a[kG], a[kB]) + CrOf(clamp, b[kR], b[kG], b[kB])) >> 1);
      } else {
        ud[k] = uint8_t(CbOf(clamp, b[kR], b[kG], b[kB]));
        vd[k] = uint8_t(CrOf(clamp, b[kR], b[kG], b[kB]));
      }
    }
  }
}

// ---- 4:2:2 inputs ----

template <int kY0, int kU, int kY1, int kV, bool kSignedChroma>
void Packed422ToPlanes(const PixMapDesc* d, Plane* yp, Plane* up, Plane* vp) {
  // Only whole pairs are converted; a width of 7 gives 3 pairs. An odd last row or column leaves
  // its place in the planes unchanged.
  const int32_t pairs = (d->right - d->left) / 2, rowPairs = (d->bottom - d->top) / 2;
  if (pairs <= 0 || rowPairs <= 0) return;
  // Both chroma planes step by the U plane's stride, so V must have the same one.
  const ptrdiff_t ys = Stride(yp), cs = Stride(up);
  // Signed chroma bytes become offset-128 values before they are averaged.
  constexpr uint8_t kFlip = kSignedChroma ? 0x80 : 0x00;
  for (int32_t j = 0; j < rowPairs; ++j) {
    // Pixels take two bytes but chroma is shared by a 4-byte group, so left should be even: 4
    // gives byte 8, the start of a group.
    const uint8_t* s0 = d->base + ptrdiff_t(d->top + 2 * j) * d->rowBytes + ptrdiff_t(d->left) * 2;
    const uint8_t* s1 = s0 + d->rowBytes;
    uint8_t* y0 = Row(yp->origin, ys, 2 * j);
    uint8_t* y1 = y0 + ys;
    uint8_t* ud = Row(up->origin, cs, j);
    uint8_t* vd = Row(vp->origin, cs, j);
    for (int32_t k = 0; k < pairs; ++k, s0 += 4, s1 += 4) {
      y0[2 * k] = s0[kY0];
      y0[2 * k + 1] = s0[kY1];
      y1[2 * k] = s1[kY0];
      y1[2 * k + 1] = s1[kY1];
      // Flipping the top bit adds 128 to a signed byte: -2 and -4 become 126 and 124, with mean
      // 125. Averaging the raw bytes 254 and 252 would give 253.
      ud[k] = uint8_t(((s0[kU] ^ kFlip) + (s1[kU] ^ kFlip)) >> 1);
      vd[k] = uint8_t(((s0[kV] ^ kFlip) + (s1[kV] ^ kFlip)) >> 1);
    }
  }
}

// Address arithmetic on the host's word: on a 32-bit host a distance wraps
// modulo 2^32 exactly as base + offset does.
uint8_t* AtOffset(const void* base, int32_t offset) {
  // The offset is widened while still signed, so a negative one keeps pointing backwards on a
  // 64-bit host.
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                    uintptr_t(intptr_t(offset)));
}

}  // namespace

// Runs the frame limit first and then settles an odd width. With w = 5, a row of 12 bytes allows 6
// pixels, while one of 10 bytes gives 4.
bool Packed422OutputSize(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d, int32_t* w,
                         int32_t* h) {
  if (!OutputSize(y, u, v, d, w, h)) return false;
  if (*w & 1) {
    // The frame's visible width is even, so an odd one rounded up still reads
    // inside it; only the caller's row may be too short for the extra pixel.
    const int64_t rowLength = d->rowBytes < 0 ? -int64_t(d->rowBytes) : int64_t(d->rowBytes);
    *w += 2 * (int64_t(*w) + 1) <= rowLength ? 1 : -1;
  }
  // Tested again because a width of 1 in a row shorter than 4 bytes has just become 0.
  return *w > 0;
}


// Red goes to bits 10 to 14 and green keeps five bits, so the top bit of each word is zero.
void YUV420ToBGR555Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) {
  YuvToRgbShared<Rgb16Bytes<10, 5>>(y, u, v, d);
}
void YUV420ToBGR565Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) {
  YuvToRgbShared<Rgb16Bytes<11, 6>>(y, u, v, d);
}
void Vop_IntraRowYUV420ToRGB8Packed(const Plane* y, const Plane* u, const Plane* v,
                                    const PixMapDesc* d) {
  YuvToRgbShared<RgbBytes<0, 1, 2, -1>>(y, u, v, d);
}
// The only output that uses the interpolating walk; the other RGB outputs share one chroma pair
// between two pixels.
void Vop_IntraRowYUV420ToBGR8Packed(const Plane* y, const Plane* u, const Plane* v,
                                    const PixMapDesc* d) {
  YuvToRgbInterpolated<RgbBytes<2, 1, 0, -1>>(y, u, v, d);
}
void YUV420_to_RGBA8888_Packed(const Plane* y, const Plane* u, const Plane* v,
                               const PixMapDesc* d) {
  YuvToRgbShared<RgbBytes<0, 1, 2, 3>>(y, u, v, d);
}
void YUV420_to_BGRA8888_Packed(const Plane* y, const Plane* u, const Plane* v,
                               const PixMapDesc* d) {
  YuvToRgbShared<RgbBytes<2, 1, 0, 3>>(y, u, v, d);
}
// The zero byte comes first here, so the colour offsets start at 1.
void YUV420_to_ARGB8888_Packed(const Plane* y, const Plane* u, const Plane* v,
                               const PixMapDesc* d) {
  YuvToRgbShared<RgbBytes<1, 2, 3, 0>>(y, u, v, d);
}
void YUV420_to_ABGR8888_Packed(const Plane* y, const Plane* u, const Plane* v,
                               const PixMapDesc* d) {
  YuvToRgbShared<RgbBytes<3, 2, 1, 0>>(y, u, v, d);
}
void YUV420_to_YUYV_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) {
  YuvToPacked422<0, 1, 2, 3>(y, u, v, d);
}
// The arguments are positions, not an order: Y0 lands in byte 1, U in 0, Y1 in 3 and V in 2.
void YUV420_to_UYVY_Packed(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) {
  YuvToPacked422<1, 0, 3, 2>(y, u, v, d);
}

void Vop_IntraRowYUV420ToYUV420Planar(const Plane* y, const Plane* u, const Plane* v,
                                      const PixMapDesc* d) {
  PlanesToPlanar(y, u, v, d);
}
// Only the chroma arguments are swapped; the copy itself is the same as for the U-first form.
void Vop_IntraRowYUV420ToYVU420Planar(const Plane* y, const Plane* u, const Plane* v,
                                      const PixMapDesc* d) {
  PlanesToPlanar(y, v, u, d);
}

// The widths stored are full strides including the border, which a reader needs for stepping rows;
// the visible size is not in the header.
void Vop_IntraYUV420ToYUV420PlanarByReference(const Plane* y, const Plane* u, const Plane* v,
                                              PlanarByRefHeader* header) {
  *header = {y->origin,         int32_t(y->width), u->origin,
             int32_t(u->width), v->origin,         int32_t(v->width)};
}

CoreStatus Vop_IntraRowYUV420ToYUV420PlanarAppleByRef(const Plane* y, const Plane* u,
                                                      const Plane* v, PlanarOffsetHeader* header) {
  // Offsets are measured from the header's own address, so a header copied elsewhere no longer
  // leads to the planes.
  const uintptr_t at = reinterpret_cast<uintptr_t>(header);
  // All three distances are collected before the header is filled, so a failure on the last plane
  // leaves it untouched.
  int32_t offsets[3];
  const Plane* planes[3] = {y, u, v};
  for (int i = 0; i < 3; ++i) {
    // The subtraction is unsigned and then read as signed: a plane at 0x1000 and a header at
    // 0x1200 give -512.
    const intptr_t distance = intptr_t(reinterpret_cast<uintptr_t>(planes[i]->origin) - at);
    // On a 32-bit host each distance fits, so the test is left out at compile time.
    if constexpr (sizeof(intptr_t) > sizeof(int32_t)) {
      if (distance < INT32_MIN || distance > INT32_MAX) return kCoreBadArgument;
    }
    offsets[i] = int32_t(distance);
  }
  *header = {offsets[0],        int32_t(y->width), offsets[1],
             int32_t(u->width), offsets[2],        int32_t(v->width)};
  return kCoreOK;
}

// The only input that derives plane origins from the pixel buffer, so here the planes must have
// borders of 16 and 8.
void ARGBPackedToYUV420Subsampled(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  RgbToPlanes<1, 2, 3, 4, ChromaPick::kPairMeanOddRow, true>(d, y, u, v);
}
// With an even top this picks the same rows as the rectangle-row rule; the two differ only when
// top is odd.
void BGRAPackedToYUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  RgbToPlanes<2, 1, 0, 4, ChromaPick::kOddPixelOddPictureRow, false>(d, y, u, v);
}
void RGBPackedToYUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  RgbToPlanes<0, 1, 2, 3, ChromaPick::kOddPixelOddRow, false>(d, y, u, v);
}
void BGRPackedToYUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  RgbToPlanes<2, 1, 0, 3, ChromaPick::kPairMeanOddRow, false>(d, y, u, v);
}
void YUYV422PackedToYUV420Planar(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  Packed422ToPlanes<0, 1, 2, 3, false>(d, y, u, v);
}
void UYVY422PackedToYUV420Planar(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  Packed422ToPlanes<1, 0, 3, 2, false>(d, y, u, v);
}
void YUYV422PackedSignedToYUV420Planar(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  Packed422ToPlanes<0, 1, 2, 3, true>(d, y, u, v);
}

void YUV420_GENERAL_to_YUV420(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                              int32_t strideY, int32_t strideU, int32_t strideV, int32_t left,
                              int32_t top, int32_t width, int32_t height, Plane* y, Plane* u,
                              Plane* v) {
  // Stops before any address is formed, so a rectangle with swapped edges copies nothing.
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t cs = Stride(u);
  MoveRows(srcY + ptrdiff_t(top) * strideY + left, strideY, y->origin, Stride(y), height, width);
  // An odd start rounds down to the chroma sample that covers it: top = 3 starts at chroma row 1.
  const ptrdiff_t ct = top >> 1, cl = left >> 1;
  MoveRows(srcU + ct * strideU + cl, strideU, u->origin, cs, height >> 1, width >> 1);
  MoveRows(srcV + ct * strideV + cl, strideV, v->origin, cs, height >> 1, width >> 1);
}

void YUV420_to_YUV420(const PixMapDesc* d, Plane* y, Plane* p1, Plane* p2) {
  const int32_t cs = d->rowBytes >> 1;
  // The chroma planes are found from bottom, the full picture height, not from bottom - top. With
  // rowBytes 176 and bottom 144 they start at bytes 25344 and 31680 whatever top is; the copy
  // applies left and top afterwards.
  const uint8_t* first = d->base + ptrdiff_t(d->rowBytes) * d->bottom;
  const uint8_t* second = first + ptrdiff_t(cs) * (d->bottom >> 1);
  // Called through the table, so a replacement installed in this slot also serves the planar
  // inputs. The slot must be filled before they are used.
  Hook<YUV420GeneralToYUV420Fn>(kHook_YUV420_GENERAL_to_YUV420)(
      d->base, first, second, d->rowBytes, cs, cs, d->left, d->top, d->right - d->left,
      d->bottom - d->top, y, p1, p2);
}

void YUV420_BYREF_to_YUV420(const PixMapDesc* d, Plane* y, Plane* p1, Plane* p2) {
  // Here base points at a header, not at pixels, so rowBytes is not read; the strides come from
  // the header.
  const auto* h = reinterpret_cast<const PlanarByRefHeader*>(d->base);
  Hook<YUV420GeneralToYUV420Fn>(kHook_YUV420_GENERAL_to_YUV420)(
      h->yPlane, h->uPlane, h->vPlane, h->yRowStep, h->uRowStep, h->vRowStep, d->left, d->top,
      d->right - d->left, d->bottom - d->top, y, p1, p2);
}

// Reverses the subtraction in Vop_IntraRowYUV420ToYUV420PlanarAppleByRef by adding each offset to
// the header's address, so the header must be read where it was written.
void YUV420_BYREF_APPLE_to_YUV420(const PixMapDesc* d, Plane* y, Plane* u, Plane* v) {
  const auto* h = reinterpret_cast<const PlanarOffsetHeader*>(d->base);
  Hook<YUV420GeneralToYUV420Fn>(kHook_YUV420_GENERAL_to_YUV420)(
      AtOffset(h, h->yOffset), AtOffset(h, h->cbOffset), AtOffset(h, h->crOffset), h->yRowBytes,
      h->cbRowBytes, h->crRowBytes, d->left, d->top, d->right - d->left, d->bottom - d->top, y, u,
      v);
}


// Fills the slots for the converters reached through the table. The planar and by-reference
// functions and the signed 4:2:2 input are not stored and are called directly.
void StoreHooks_PixelFormat(HookEntry* t) {
  SetHook(t, kHook_YUV420ToBGR555Packed, &YUV420ToBGR555Packed);
  SetHook(t, kHook_YUV420ToBGR565Packed, &YUV420ToBGR565Packed);
  SetHook(t, kHook_Vop_IntraRowYUV420ToRGB8Packed, &Vop_IntraRowYUV420ToRGB8Packed);
  SetHook(t, kHook_Vop_IntraRowYUV420ToBGR8Packed, &Vop_IntraRowYUV420ToBGR8Packed);
  SetHook(t, kHook_YUV420_to_RGBA8888_Packed, &YUV420_to_RGBA8888_Packed);
  SetHook(t, kHook_YUV420_to_BGRA8888_Packed, &YUV420_to_BGRA8888_Packed);
  SetHook(t, kHook_YUV420_to_ARGB8888_Packed, &YUV420_to_ARGB8888_Packed);
  SetHook(t, kHook_YUV420_to_ABGR8888_Packed, &YUV420_to_ABGR8888_Packed);
  SetHook(t, kHook_YUV420_to_YUYV_Packed, &YUV420_to_YUYV_Packed);
  SetHook(t, kHook_YUV420_to_UYVY_Packed, &YUV420_to_UYVY_Packed);
  SetHook(t, kHook_ARGBPackedToYUV420Subsampled, &ARGBPackedToYUV420Subsampled);
  SetHook(t, kHook_BGRAPackedToYUV420, &BGRAPackedToYUV420);
  SetHook(t, kHook_RGBPackedToYUV420, &RGBPackedToYUV420);
  SetHook(t, kHook_BGRPackedToYUV420, &BGRPackedToYUV420);
  SetHook(t, kHook_YUYV422PackedToYUV420Planar, &YUYV422PackedToYUV420Planar);
  SetHook(t, kHook_UYVY422PackedToYUV420Planar, &UYVY422PackedToYUV420Planar);
  SetHook(t, kHook_YUV420_GENERAL_to_YUV420, &YUV420_GENERAL_to_YUV420);
}
