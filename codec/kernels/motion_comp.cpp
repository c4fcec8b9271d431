#include "kernels/motion_comp.h"

#include <algorithm>
#include <cstring>

#include "core/context.h"
#include "kernels/mc_kernels.h"
#include "kernels/mc_layout.h"

namespace {

// Quarter-sample luma to half-sample chroma rounding of one encoder family
// (compatFlags bit 0x4), indexed by the low three bits of the component.
constexpr int kRtab[8] = {0, 0, 1, 1, 0, 0, 0, 1};
// Chroma rounding of the sum of four luma vectors (sixteenths of a sample).
constexpr int kChromaRoundTab[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};

inline int VectorX(uint32_t word) { return int16_t(uint16_t(word >> 16)); }
inline int VectorY(uint32_t word) { return int16_t(uint16_t(word)); }

// Clamps one coordinate into the padded plane. At or past the maximum the
// sub-sample phase is dropped: the interpolated fetch reads one sample more,
// which would leave the border. Below 0 the phase stays.
inline void ClampKeepingPhase(int& pos, int max, int& phase, int phaseMask) {
  if (pos >= max) {
    pos = max;
    phase &= ~phaseMask;
  } else if (pos < 0) {
    pos = 0;
  }
}

inline McFetchFn Entry(const HookEntry* table, int index) { return HookAs<McFetchFn>(table[index]); }

struct Frame {
  int x, y, maxX, maxY;
  const uint8_t *refY, *refU, *refV;
  int32_t strideY, strideC;
  const McTableSet* tables;
  SixBlock8* pred;
};

// One luma fetch of a frame vector: the 8x8 block at offset (ox, oy), or the
// whole 16x16 area (tableBase 16).
[[gnu::always_inline]] inline void FrameLuma(const Frame& f, uint32_t mv, int ox, int oy, int shift, int tableBase,
                                             uint8_t* dst) {
  const int vx = VectorX(mv), vy = VectorY(mv);
  int X = f.x + ox + (vx >> shift), Y = f.y + oy + (vy >> shift);
  int index = ((vy & 3) << 2) | (vx & 3);
  ClampKeepingPhase(X, f.maxX, index, 3);
  ClampKeepingPhase(Y, f.maxY, index, 12);
  Entry(f.tables->lumaTable, tableBase + index)(f.refY + ptrdiff_t(Y) * f.strideY + X, dst, f.strideY);
}

// Chroma vector of a one-vector macroblock, from a half-sample luma component.
inline int ChromaOfHalf(int v) { return (v >> 1) | (v & 1); }

// A quarter-sample luma component as half samples, by the rule of the
// encoder that made the stream.
inline int QuarterToHalf(int w, int32_t compatFlags) {
  if (compatFlags & 0x4) return (w >> 1) + kRtab[w & 7];
  if (compatFlags & 0x2) return (w >> 1) | (w & 1);
  return w / 2;
}

// Chroma vector from the sum of the four luma components of a four-vector macroblock.
inline int ChromaOfSum(int s) {
  if (s >= 0) return kChromaRoundTab[s & 15] + ((s >> 3) & ~1);
  const int a = -s;
  return -(kChromaRoundTab[a & 15] + ((a >> 3) & ~1));
}

void FrameChroma(const Frame& f, int cvx, int cvy) {
  int CX = (f.x >> 1) + (cvx >> 1), CY = (f.y >> 1) + (cvy >> 1);
  int index = ((cvx & 1) << 1) | (cvy & 1);
  ClampKeepingPhase(CX, f.maxX >> 1, index, 2);
  ClampKeepingPhase(CY, f.maxY >> 1, index, 1);
  const McFetchFn fetch = Entry(f.tables->chromaTable, index);
  const ptrdiff_t at = ptrdiff_t(CY) * f.strideC + CX;
  fetch(f.refU + at, f.pred->b[4].v, f.strideC);
  fetch(f.refV + at, f.pred->b[5].v, f.strideC);
}

void FramePrediction(const Frame& f, const uint32_t mv[4], bool fourVectors, int quarterSample,
                     int32_t compatFlags) {
  const int shift = 1 + quarterSample;
  int cvx, cvy;
  if (!fourVectors) {
    FrameLuma(f, mv[0], 0, 0, shift, 16, f.pred->b[0].v);
    int vx = VectorX(mv[0]), vy = VectorY(mv[0]);
    if (quarterSample) {
      vx = QuarterToHalf(vx, compatFlags);
      vy = QuarterToHalf(vy, compatFlags);
    }
    cvx = ChromaOfHalf(vx);
    cvy = ChromaOfHalf(vy);
  } else {
    int sx = 0, sy = 0;
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
      FrameLuma(f, mv[b], 8 * (b & 1), 8 * (b >> 1), shift, 0, f.pred->b[b].v);
      const int vx = VectorX(mv[b]), vy = VectorY(mv[b]);
      sx += quarterSample ? vx / 2 : vx;
      sy += quarterSample ? vy / 2 : vy;
    }
    cvx = ChromaOfSum(sx);
    cvy = ChromaOfSum(sy);
  }
  FrameChroma(f, cvx, cvy);
}

// The 16x8 quarter-sample luma of one field as ffmpeg's encoder forms it: two
// 8x8 blocks through the 8x8 kernels of the table (each filter mirrored at its
// own 8-sample edge), moved into and out of the field rows of the blocks, so
// that an averaging table averages with what they hold.
void FieldLumaAsTwo8x8(const Frame& f, const uint8_t* src, int index, int row) {
  using L = mc::Field16x8Layout;
  for (int half = 0; half < 2; ++half) {
    alignas(16) uint8_t block[64];
    uint8_t* field = f.pred->b[0].v + row;
    for (int y = 0; y < 8; ++y) std::memcpy(block + 8 * y, field + L::Off(8 * half, y), 8);
    Entry(f.tables->lumaTable, index)(src + 8 * half, block, 2 * f.strideY);
    for (int y = 0; y < 8; ++y) std::memcpy(field + L::Off(8 * half, y), block + 8 * y, 8);
  }
}

// One field of an interlaced macroblock: luma rows of that field, then Cb and
// Cr. `row` is 0 for the top field and 8 for the bottom field of the blocks.
void FieldPrediction(const Frame& f, uint32_t mv, int select, int row, int quarterSample, int32_t compatFlags) {
  const int shift = 1 + quarterSample;
  const int vx = VectorX(mv);
  const int fy = VectorY(mv) / 2;  // stored doubled by the callers
  int X = f.x + (vx >> shift), Yf = (f.y >> 1) + (fy >> shift);
  int index = ((fy & 3) << 2) | (vx & 3);
  ClampKeepingPhase(X, f.maxX, index, 3);
  ClampKeepingPhase(Yf, f.maxY >> 1, index, 12);
  const uint8_t* src = f.refY + X + ptrdiff_t(2 * Yf + select) * f.strideY;
  if (quarterSample && (compatFlags & kCompatLavcInterlaced))
    FieldLumaAsTwo8x8(f, src, index, row);
  else
    Entry(f.tables->fieldLumaTable, index)(src, f.pred->b[0].v + row, 2 * f.strideY);

  // The horizontal chroma component by the frame vectors' rule (halved toward
  // zero); the vertical one of a field vector is halved down.
  const int ux = quarterSample ? QuarterToHalf(vx, compatFlags) : vx, uy = fy >> quarterSample;
  int CX = (f.x >> 1) + (ux >> 2), CYf = (f.y >> 2) + (uy >> 2);
  int chromaIndex = ((ux & 3) != 0 ? 2 : 0) | ((uy & 3) != 0 ? 1 : 0);
  ClampKeepingPhase(CX, f.maxX >> 1, chromaIndex, 2);
  ClampKeepingPhase(CYf, f.maxY >> 2, chromaIndex, 1);
  const McFetchFn fetch = Entry(f.tables->fieldChromaTable, chromaIndex);
  const ptrdiff_t at = CX + ptrdiff_t(2 * CYf + select) * f.strideC;
  fetch(f.refU + at, f.pred->b[4].v + row, 2 * f.strideC);
  fetch(f.refV + at, f.pred->b[5].v + row, 2 * f.strideC);
}

// GMC translation of one 8x8 block with weights in sixteenths. A zero
// fraction gives its neighbour weight 0; the neighbour is then not read, since
// at the maximum position it lies outside the plane.
template <bool FX, bool FY>
void TranslateBlock(const uint8_t* src, int32_t stride, int fx, int fy, int rounding, uint8_t* dst) {
  const int w00 = (16 - fx) * (16 - fy), w10 = fx * (16 - fy), w01 = (16 - fx) * fy, w11 = fx * fy;
  for (int j = 0; j < 8; ++j) {
    const uint8_t* a = src + ptrdiff_t(j) * stride;
    const uint8_t* a2 = a + stride;
    uint8_t run[8];  // local, so that the loop vectorizes without overlap tests
    for (int i = 0; i < 8; ++i) {
      int v = a[i] * w00;
      if constexpr (FX) v += a[i + 1] * w10;
      if constexpr (FY) v += a2[i] * w01;
      if constexpr (FX && FY) v += a2[i + 1] * w11;
      run[i] = uint8_t((v + 128 - rounding) >> 8);
    }
    std::memcpy(dst + 8 * j, run, sizeof run);
  }
}

typedef void (*TranslateFn)(const uint8_t*, int32_t, int, int, int, uint8_t*);
constexpr TranslateFn kTranslate[4] = {&TranslateBlock<false, false>, &TranslateBlock<true, false>,
                                       &TranslateBlock<false, true>, &TranslateBlock<true, true>};

// Integer position and sixteenths of a translation offset in 1/2^n samples.
inline void TranslationOffset(int base, int32_t offset, int n, int max, int& pos, int& frac) {
  pos = base + (offset >> n);
  frac = int(uint32_t(offset) << (4 - n)) & 15;
  ClampKeepingPhase(pos, max, frac, 15);
}

void GmcTranslation(const Frame& f, int32_t rowStep8, const ZunikParams& ctx, int rounding) {
  const int n = (ctx.spriteWarpingAccuracy & 3) + 1;
  int X, Y, fx, fy;
  TranslationOffset(f.x, ctx.warpOffset[0][0], n, f.maxX, X, fx);
  TranslationOffset(f.y, ctx.warpOffset[0][1], n, f.maxY, Y, fy);
  const TranslateFn luma = kTranslate[(fx ? 1 : 0) | (fy ? 2 : 0)];
  const uint8_t* src = f.refY + ptrdiff_t(Y) * f.strideY + X;
  for (int b = 0; b < 4; ++b)
    luma(src + 8 * (b & 1) + (b >> 1) * ptrdiff_t(rowStep8), f.strideY, fx, fy, rounding, f.pred->b[b].v);

  int CX, CY, cfx, cfy;
  TranslationOffset(f.x >> 1, ctx.warpOffset[1][0], n, f.maxX >> 1, CX, cfx);
  TranslationOffset(f.y >> 1, ctx.warpOffset[1][1], n, f.maxY >> 1, CY, cfy);
  const TranslateFn chroma = kTranslate[(cfx ? 1 : 0) | (cfy ? 2 : 0)];
  const ptrdiff_t at = ptrdiff_t(CY) * f.strideC + CX;
  chroma(f.refU + at, f.strideC, cfx, cfy, rounding, f.pred->b[4].v);
  chroma(f.refV + at, f.strideC, cfx, cfy, rounding, f.pred->b[5].v);
}

// The affine warp's positions are 16.16 fixed point in 1/2^n samples and
// wrap as 32-bit two's-complement values (unsigned here: signed overflow is
// undefined).
struct Warp {
  uint32_t dxx, dxy, dyx, dyy;
  int n, m, rounder;
};

// One 8x8 block from the visible origin `p` of a plane; W and H are the
// largest column and row an interpolation may start below.
void WarpBlock(const Warp& w, const uint8_t* p, int32_t stride, int W, int H, uint32_t X0, uint32_t Y0,
               uint8_t* dst) {
  const int n2 = 2 * w.n, mask = w.m - 1, m = w.m;
  auto P = [&](int i, int j) -> int { return p[ptrdiff_t(j) * stride + i]; };
  uint32_t rowX = X0, rowY = Y0;
  for (int j = 0; j < 8; ++j, rowX += w.dxy, rowY += w.dyy) {
    uint32_t X = rowX, Y = rowY;
    for (int i = 0; i < 8; ++i, X += w.dxx, Y += w.dyx) {
      const int sx = int32_t(X) >> 16, sy = int32_t(Y) >> 16;
      const int rx = sx & mask, ry = sy & mask;
      const int ix = sx >> w.n, iy = sy >> w.n;
      const bool inX = ix >= 0 && ix < W, inY = iy >= 0 && iy < H;
      int v;
      if (inX && inY) {
        v = ((P(ix, iy) * (m - rx) + P(ix + 1, iy) * rx) * (m - ry) +
             (P(ix, iy + 1) * (m - rx) + P(ix + 1, iy + 1) * rx) * ry + w.rounder) >> n2;
      } else if (inX) {
        const int cy = std::clamp(iy, 0, H);
        v = ((P(ix, cy) * (m - rx) + P(ix + 1, cy) * rx) * m + w.rounder) >> n2;
      } else if (inY) {
        const int cx = std::clamp(ix, 0, W);
        v = ((P(cx, iy) * (m - ry) + P(cx, iy + 1) * ry) * m + w.rounder) >> n2;
      } else {
        v = P(std::clamp(ix, 0, W), std::clamp(iy, 0, H));
      }
      dst[8 * j + i] = uint8_t(v);
    }
  }
}

void GmcAffine(const Frame& f, const ZunikParams& ctx, int rounding) {
  Warp w;
  w.n = (ctx.spriteWarpingAccuracy & 3) + 1;
  w.m = 1 << w.n;
  w.rounder = (1 << (2 * w.n - 1)) - rounding;
  w.dxx = uint32_t(ctx.warpMatrix[0][0]);
  w.dxy = uint32_t(ctx.warpMatrix[0][1]);
  w.dyx = uint32_t(ctx.warpMatrix[1][0]);
  w.dyy = uint32_t(ctx.warpMatrix[1][1]);

  // Positions count from the visible picture: 16 samples into the padded luma
  // plane, 8 into the chroma planes.
  const int mx = f.x - 16, my = f.y - 16;
  const uint32_t X0 = uint32_t(ctx.warpOffset[0][0]) + uint32_t(mx) * w.dxx + uint32_t(my) * w.dxy;
  const uint32_t Y0 = uint32_t(ctx.warpOffset[0][1]) + uint32_t(mx) * w.dyx + uint32_t(my) * w.dyy;
  const uint8_t* lumaOrigin = f.refY + 16 * ptrdiff_t(f.strideY) + 16;
  for (int b = 0; b < 4; ++b) {
    const uint32_t bx = 8u * uint32_t(b & 1), by = 8u * uint32_t(b >> 1);
    WarpBlock(w, lumaOrigin, f.strideY, f.maxX - 1, f.maxY - 1, X0 + bx * w.dxx + by * w.dxy,
              Y0 + bx * w.dyx + by * w.dyy, f.pred->b[b].v);
  }

  const int mcx = mx >> 1, mcy = my >> 1;
  const uint32_t Xc = uint32_t(ctx.warpOffset[1][0]) + uint32_t(mcx) * w.dxx + uint32_t(mcy) * w.dxy;
  const uint32_t Yc = uint32_t(ctx.warpOffset[1][1]) + uint32_t(mcx) * w.dyx + uint32_t(mcy) * w.dyy;
  const ptrdiff_t chromaOrigin = 8 * ptrdiff_t(f.strideC) + 8;
  const int W = (f.maxX >> 1) - 1, H = (f.maxY >> 1) - 1;
  WarpBlock(w, f.refU + chromaOrigin, f.strideC, W, H, Xc, Yc, f.pred->b[4].v);
  WarpBlock(w, f.refV + chromaOrigin, f.strideC, W, H, Xc, Yc, f.pred->b[5].v);
}

}  // namespace

extern "C" void MotionCompensate_4block(uint32_t mv0, uint32_t mv1, uint32_t mv2, uint32_t mv3, int32_t x,
                                        int32_t y, int32_t maxX, int32_t maxY, const uint8_t* refY,
                                        const uint8_t* refU, const uint8_t* refV, int32_t strideY,
                                        int32_t rowStep8, int32_t strideC, const McTableSet* tables,
                                        SixBlock8* pred, uint8_t fourVectors, int32_t quarterSample,
                                        int32_t gmc, int32_t fieldPrediction, int32_t topFieldSelect,
                                        int32_t bottomFieldSelect, const ZunikParams* ctx,
                                        int32_t rounding) {
  const Frame f{x, y, maxX, maxY, refY, refU, refV, strideY, strideC, tables, pred};
  const int qs = quarterSample ? 1 : 0;
  if (gmc) {
    if (ctx->warpPointsInEffect == 1)
      GmcTranslation(f, rowStep8, *ctx, rounding);
    else
      GmcAffine(f, *ctx, rounding);
  } else if (fieldPrediction) {
    const int32_t compatFlags = ctx ? ctx->compatFlags : 0;
    FieldPrediction(f, mv0, topFieldSelect ? 1 : 0, 0, qs, compatFlags);
    FieldPrediction(f, mv1, bottomFieldSelect ? 1 : 0, 8, qs, compatFlags);
  } else {
    const uint32_t mv[4] = {mv0, mv1, mv2, mv3};
    FramePrediction(f, mv, fourVectors != 0, qs, ctx ? ctx->compatFlags : 0);
  }
}
