// Border fill of the planes. The vertical pads load each 16-byte group of an
// edge row once and store it into every border row; the horizontal pads are
// the portable kernel's, which they call.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include "vector/altivec_util.h"

namespace {

using av::U8;

constexpr uint32_t kLumaBorder = 16;
constexpr uint32_t kChromaBorder = 8;

uint8_t* AlignDown16(uint8_t* p) { return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(15)); }

// The luma rows [begin, end) take the columns kLumaBorder .. stride -
// kLumaBorder - 1 of row `edge`, in whole aligned groups; the border columns
// are left to the horizontal pad that Vop_Pad runs next.
void CopyLumaGroups(Plane* p, uint32_t edge, uint32_t begin, uint32_t end) {
  const uint32_t stride = p->width;
  if (stride < 2 * kLumaBorder) return;
  const uint8_t* source = p->pixels + size_t(edge) * stride;
  for (uint32_t c = kLumaBorder; c + 16 <= stride - kLumaBorder; c += 16) {
    const U8 group = vec_ld(0, source + c);
    uint8_t* out = p->pixels + size_t(begin) * stride + c;
    for (uint32_t r = begin; r < end; ++r, out += stride) vec_st(group, 0, out);
  }
}

// Makes every byte of [begin, end) the byte of row `source` (stride bytes
// long) at the same distance from a row start, storing whole aligned lines:
// from the line that holds begin to the line that holds end - 1. Bytes of
// those lines outside the range get the same rule, so a line shared with the
// source row, or with another row of the range, is stored as a merge of the
// end of one row copy and the start of the next. Line j and line j + period
// have the same contents: each is loaded or merged once and stored into
// every line of its kind.
void FillFromRow(const uint8_t* source, uint32_t stride, uint8_t* begin, uint8_t* end) {
  uint8_t* const first = AlignDown16(begin);
  const size_t lines = size_t(AlignDown16(end - 1) - first) / 16 + 1;
  uint32_t period = stride;  // lines: lcm(stride, 16) / 16 = stride / gcd(stride, 16)
  for (uint32_t g = 16; g > 1; g /= 2)
    if (stride % g == 0) {
      period = stride / g;
      break;
    }
  // The row's last 16 bytes and its first 16, for the merged lines.
  const U8 tail = av::LoadAny(source + stride - 16);
  const U8 head = av::LoadAny(source);
  const ptrdiff_t toFirst = first - source;
  for (size_t j = 0; j < lines && j < period; ++j) {
    // Offset in the row of the line's first byte.
    const uint32_t o = uint32_t(((toFirst + ptrdiff_t(16 * j)) % ptrdiff_t(stride) + ptrdiff_t(stride)) %
                                ptrdiff_t(stride));
    U8 line;
    if (o + 16 <= stride) {
      line = av::LoadAny(source + o);
    } else {
      // Bytes o .. stride - 1 of the row, then its first bytes: from the
      // tail at (o + 16 - stride) on, continued into head.
      line = vec_perm(tail, head, vec_lvsl(int(o + 16 - stride), first));
    }
    for (size_t k = j; k < lines; k += period) vec_st(line, 0, first + 16 * k);
  }
}

}  // namespace

extern "C" void Plane_PadUpY_AV(Plane* p, uint32_t /*first*/, uint32_t /*last*/) {
  CopyLumaGroups(p, kLumaBorder, 0, kLumaBorder);
}

extern "C" void Plane_PadDownY_AV(Plane* p, uint32_t last) {
  if (last >= p->height || last + 1 >= p->height) return;
  CopyLumaGroups(p, last, last + 1, p->height);
}

extern "C" void Plane_PadVerticalY_AV(Plane* p, uint32_t first, uint32_t last) {
  Plane_PadUpY_AV(p, first, last);
  Plane_PadDownY_AV(p, last);
}

extern "C" void Plane_PadUpUV_AV(Plane* p, uint32_t /*first*/, uint32_t /*last*/) {
  const uint32_t stride = p->width;
  if (stride < 16) return Plane_PadVertical(p, kChromaBorder, p->height);
  const uint8_t* source = p->pixels + size_t(kChromaBorder) * stride;
  FillFromRow(source, stride, p->pixels, p->pixels + size_t(kChromaBorder) * stride);
}

extern "C" void Plane_PadDownUV_AV(Plane* p, uint32_t last) {
  if (last >= p->height || last + 1 >= p->height) return;
  const uint32_t stride = p->width;
  if (stride < 16) return Plane_PadVertical(p, 0, last);
  const uint8_t* source = p->pixels + size_t(last) * stride;
  FillFromRow(source, stride, p->pixels + size_t(last + 1) * stride, p->pixels + size_t(p->height) * stride);
}

extern "C" void Plane_PadVerticalUV_AV(Plane* p, uint32_t first, uint32_t last) {
  Plane_PadUpUV_AV(p, first, last);
  Plane_PadDownUV_AV(p, last);
}

extern "C" void Plane_PadHorizontalY_AV(Plane* p, uint32_t first, uint32_t last) {
  Plane_PadHorizontal(p, first, last);
}

extern "C" void Plane_PadHorizontalUV_AV(Plane* p, uint32_t first, uint32_t last) {
  Plane_PadHorizontal(p, first, last);
}

#endif
