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

// Eight 8-point AAN passes at once: lane j of x[0..7] is one pass, its
// results go back to the same lane. The encoder's results are fixed to the
// bit, so the order of operations is part of the result: only the two
// odd-part products named here are fused (the build forbids any other
// contraction). Lanes are independent, so the loops vectorise without
// changing any result.
typedef double Lanes[8][8];

inline void Aan8(Lanes& x) {
  for (int j = 0; j < 8; ++j) {
    const double tmp0 = x[0][j] + x[7][j], tmp7 = x[0][j] - x[7][j];
    const double tmp1 = x[1][j] + x[6][j], tmp6 = x[1][j] - x[6][j];
    const double tmp2 = x[2][j] + x[5][j], tmp5 = x[2][j] - x[5][j];
    const double tmp3 = x[3][j] + x[4][j], tmp4 = x[3][j] - x[4][j];

    const double e10 = tmp0 + tmp3, e13 = tmp0 - tmp3;
    const double e11 = tmp1 + tmp2, e12 = tmp1 - tmp2;
    x[0][j] = e10 + e11;
    x[4][j] = e10 - e11;
    const double z1 = (e13 + e12) * kC4;
    x[2][j] = e13 + z1;
    x[6][j] = e13 - z1;

    const double o10 = tmp4 + tmp5, o11 = tmp5 + tmp6, o12 = tmp6 + tmp7;
    const double z5 = (o10 - o12) * kC6;
    const double z2 = std::fma(o10, kC2MinusC6, z5);
    const double z4 = std::fma(o12, kC2PlusC6, z5);
    const double z3 = o11 * kC4;
    const double z11 = tmp7 + z3, z13 = tmp7 - z3;
    x[5][j] = z13 + z2;
    x[3][j] = z13 - z2;
    x[1][j] = z11 + z4;
    x[7][j] = z11 - z4;
  }
}

inline void Transpose(const Lanes& in, Lanes& out) {
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) out[a][b] = in[b][a];
}

// The transform proper. Compiled twice on x86-64: plainly, and for
// processors with fused multiply-add, where each fma is an instruction
// instead of a library call (the results are the same: both round once).
[[gnu::always_inline]] inline void ForwardDct(Block16* block) {
  // Sums and differences of two 16-bit values are exact in double, so
  // converting the samples first equals forming them as integers.
  Lanes rows, work;
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) rows[k][r] = block->v[8 * r + k];
  Aan8(rows);  // lane r: row r
  Transpose(rows, work);
  Aan8(work);  // lane u: column u
  // Halves round toward plus infinity (-2.5 becomes -2).
  const double* w = &work[0][0];
  for (int i = 0; i < 64; ++i) block->v[i] = int16_t(int32_t(std::floor(std::fma(w[i], aanscales[i], 0.5))));
}

void ForwardDctPlain(Block16* block) { ForwardDct(block); }
// A build for a processor level keeps the plain form, built for that level
// (with fused multiply-add from x86-64-v3 on).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUOR_KERNEL_LEVEL)
__attribute__((target("fma"))) void ForwardDctFused(Block16* block) { ForwardDct(block); }
#endif

// Chosen once, when the tables are filled.
void (*gForwardDct)(Block16*) = &ForwardDctPlain;
}  // namespace

// The scales are the library's one copy: a build of these kernels for
// another processor level (QUOR_KERNEL_LEVEL) reads these.
#if !defined(QUOR_KERNEL_LEVEL)
double aanscales[64];

void init_fdctdaan() {
#if defined(__x86_64__) && defined(__GNUC__)
  gForwardDct = __builtin_cpu_supports("fma") ? &ForwardDctFused : &ForwardDctPlain;
#endif
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) aanscales[8 * v + u] = 1.0 / ((kAanScaleFactor[v] * kAanScaleFactor[u]) * 8.0);
}
#endif

void fdctdaan(Block16* block) {
  CallCoreCleanup();
  gForwardDct(block);
}

void StoreHooks_Transform(HookEntry* t) {
  // Every fill of a table prepares the scales before fdctdaan can be reached.
  init_fdctdaan();
  SetHook(t, kHook_fdctdaan, &fdctdaan);
  SetHook(t, kHook_IDCT_Fast, &IDCT_Fast);
  SetHook(t, kHook_IDCT_Fast_6block, &IDCT_Fast_6block);
  SetHook(t, kHook_IDCT_Fast_Alt, &IDCT_Fast);
}
