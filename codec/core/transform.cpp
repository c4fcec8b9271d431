#include "core/transform.h"

#include <cmath>

#include "core/hook_registry.h"

namespace {
// AAN scale factors: 1, then cos(k pi / 16) sqrt(2) for k = 1..7, as stored.
constexpr double kAanScaleFactor[8] = {
    1.0, 1.3870398453221475, 1.3065629648763766, 1.1758756024193586,
    1.0, 0.7856949583871021, 0.541196100146197,  0.275899379282943,
};

constexpr double kC4 = 0.7071067811865476;
constexpr double kC6 = 0.3826834323650898;
constexpr double kC2MinusC6 = 0.541196100146197;
constexpr double kC2PlusC6 = 1.3065629648763766;

// One 8-point AAN pass over the values at in[0], in[stride], ... in[7 stride],
// written back at the same places. The encoder's results are fixed to the
// bit, so the order of operations is part of the result: only the two odd-part
// products named here are fused (the build forbids any other contraction).
void Aan1D(double* in, int stride) {
  double x[8];
  for (int k = 0; k < 8; ++k) x[k] = in[k * stride];

  const double tmp0 = x[0] + x[7], tmp7 = x[0] - x[7];
  const double tmp1 = x[1] + x[6], tmp6 = x[1] - x[6];
  const double tmp2 = x[2] + x[5], tmp5 = x[2] - x[5];
  const double tmp3 = x[3] + x[4], tmp4 = x[3] - x[4];

  double out[8];
  const double e10 = tmp0 + tmp3, e13 = tmp0 - tmp3;
  const double e11 = tmp1 + tmp2, e12 = tmp1 - tmp2;
  out[0] = e10 + e11;
  out[4] = e10 - e11;
  const double z1 = (e13 + e12) * kC4;
  out[2] = e13 + z1;
  out[6] = e13 - z1;

  const double o10 = tmp4 + tmp5, o11 = tmp5 + tmp6, o12 = tmp6 + tmp7;
  const double z5 = (o10 - o12) * kC6;
  const double z2 = std::fma(o10, kC2MinusC6, z5);
  const double z4 = std::fma(o12, kC2PlusC6, z5);
  const double z3 = o11 * kC4;
  const double z11 = tmp7 + z3, z13 = tmp7 - z3;
  out[5] = z13 + z2;
  out[3] = z13 - z2;
  out[1] = z11 + z4;
  out[7] = z11 - z4;

  for (int k = 0; k < 8; ++k) in[k * stride] = out[k];
}
}  // namespace

// The scales are the library's one copy: a build of these kernels for
// another processor level (QUOR_KERNEL_LEVEL) reads these.
#if !defined(QUOR_KERNEL_LEVEL)
double aanscales[64];

void init_fdctdaan() {
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) aanscales[8 * v + u] = 1.0 / ((kAanScaleFactor[v] * kAanScaleFactor[u]) * 8.0);
}
#endif

void fdctdaan(Block16* block) {
  CallCoreCleanup();
  // Sums and differences of two 16-bit values are exact in double, so
  // converting the samples first equals forming them as integers.
  double work[64];
  for (int i = 0; i < 64; ++i) work[i] = block->v[i];
  for (int r = 0; r < 8; ++r) Aan1D(work + 8 * r, 1);
  for (int c = 0; c < 8; ++c) Aan1D(work + c, 8);
  // Halves round toward plus infinity (-2.5 becomes -2).
  for (int i = 0; i < 64; ++i)
    block->v[i] = int16_t(int32_t(std::floor(std::fma(work[i], aanscales[i], 0.5))));
}

void StoreHooks_Transform(HookEntry* t) {
  // Every fill of a table prepares the scales before fdctdaan can be reached.
  init_fdctdaan();
  SetHook(t, kHook_fdctdaan, &fdctdaan);
  SetHook(t, kHook_IDCT_Fast, &IDCT_Fast);
  SetHook(t, kHook_IDCT_Fast_6block, &IDCT_Fast_6block);
  SetHook(t, kHook_IDCT_Fast_Alt, &IDCT_Fast);
}
