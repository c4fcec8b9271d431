// The integer fast inverse DCT (Chen-Wang flow graph, 11-bit coefficients).
#include <cstdint>

#include "core/transform.h"

namespace {
// Decoded streams can carry any 16-bit coefficients, whose products overflow
// 32 bits. The transform's results are those of 32-bit wrapping arithmetic,
// so it runs on unsigned values (which wrap by definition) and shifts them as
// signed ones (arithmetic shifts, toward minus infinity).
constexpr uint32_t U(int32_t v) { return uint32_t(v); }
constexpr uint32_t Sar(uint32_t v, int n) { return uint32_t(int32_t(v) >> n); }
constexpr int16_t Store(uint32_t v) { return int16_t(int32_t(v)); }

// The two passes differ only in their scaling and rounding.
struct RowPass {
  static constexpr uint32_t kScale = 2048, kBias = 128, kRound = 0;
  static constexpr int kShift = 0, kOutShift = 8;
};
struct ColumnPass {
  static constexpr uint32_t kScale = 256, kBias = 8192, kRound = 4;
  static constexpr int kShift = 3, kOutShift = 14;
};

// The flow graph on p[0], p[s], ..., p[7s].
template <class P>
inline void Flow(int16_t* p, int s) {
  const uint32_t b0 = U(p[0]), b1 = U(p[s]), b2 = U(p[2 * s]), b3 = U(p[3 * s]);
  const uint32_t b4 = U(p[4 * s]), b5 = U(p[5 * s]), b6 = U(p[6 * s]), b7 = U(p[7 * s]);

  const uint32_t a0 = b0 * P::kScale + P::kBias, a1 = b4 * P::kScale;

  uint32_t t = 565u * (b1 + b7) + P::kRound;
  const uint32_t p4 = Sar(t + 2276u * b1, P::kShift);
  const uint32_t p5 = Sar(t - 3406u * b7, P::kShift);
  t = 2408u * (b5 + b3) + P::kRound;
  const uint32_t p6 = Sar(t - 799u * b5, P::kShift);
  const uint32_t p7 = Sar(t - 4017u * b3, P::kShift);

  const uint32_t e8 = a0 + a1, e0 = a0 - a1;
  t = 1108u * (b2 + b6) + P::kRound;
  const uint32_t e2 = Sar(t - 3784u * b6, P::kShift);
  const uint32_t e3 = Sar(t + 1568u * b2, P::kShift);
  const uint32_t o1 = p4 + p6, o4 = p4 - p6, o6 = p5 + p7, o5 = p5 - p7;

  const uint32_t s7 = e8 + e3, s8 = e8 - e3, s3 = e0 + e2, s0 = e0 - e2;
  const uint32_t q2 = Sar(181u * (o4 + o5) + 128, 8);
  const uint32_t q4 = Sar(181u * (o4 - o5) + 128, 8);

  p[0] = Store(Sar(s7 + o1, P::kOutShift));
  p[s] = Store(Sar(s3 + q2, P::kOutShift));
  p[2 * s] = Store(Sar(s0 + q4, P::kOutShift));
  p[3 * s] = Store(Sar(s8 + o6, P::kOutShift));
  p[4 * s] = Store(Sar(s8 - o6, P::kOutShift));
  p[5 * s] = Store(Sar(s0 - q4, P::kOutShift));
  p[6 * s] = Store(Sar(s3 - q2, P::kOutShift));
  p[7 * s] = Store(Sar(s7 - o1, P::kOutShift));
}

// A row whose AC coefficients are all zero has one value throughout: the
// flow graph with zero inputs, computed directly.
void Row(int16_t* p) {
  if ((p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0) {
    const int16_t v = Store(U(p[0]) * 8);
    for (int k = 0; k < 8; ++k) p[k] = v;
    return;
  }
  Flow<RowPass>(p, 1);
}

// The column pass runs over all eight columns at once, without a shortcut,
// so that its loop vectorizes.
void Columns(int16_t* p) {
  for (int c = 0; c < 8; ++c) Flow<ColumnPass>(p + c, 8);
}
}  // namespace

// The row pass keeps its results as 16-bit values: that is where very large
// coefficient blocks wrap.
void IDCT_Fast(Block16* block) {
  for (int r = 0; r < 8; ++r) Row(block->v + 8 * r);
  Columns(block->v);
}
