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
  static constexpr uint32_t DcOnly(uint32_t b0) { return b0 * 8; }
};
struct ColumnPass {
  static constexpr uint32_t kScale = 256, kBias = 8192, kRound = 4;
  static constexpr int kShift = 3, kOutShift = 14;
};

template <class P>
void Idct1D(int16_t* p, int s) {
  if ((p[s] | p[2 * s] | p[3 * s] | p[4 * s] | p[5 * s] | p[6 * s] | p[7 * s]) == 0) {
    const int16_t v = Store(P::DcOnly(U(p[0])));
    for (int k = 0; k < 8; ++k) p[k * s] = v;
    return;
  }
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

// The column pass runs over all eight columns at once: its loop vectorizes.
// Without the single-column shortcut it gives the same values (the shortcut is
// the full flow graph with zero inputs).
void Columns(int16_t* p) {
  for (int c = 0; c < 8; ++c) {
    using P = ColumnPass;
    const uint32_t b0 = U(p[c]), b1 = U(p[8 + c]), b2 = U(p[16 + c]), b3 = U(p[24 + c]);
    const uint32_t b4 = U(p[32 + c]), b5 = U(p[40 + c]), b6 = U(p[48 + c]), b7 = U(p[56 + c]);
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
    p[c] = Store(Sar(s7 + o1, P::kOutShift));
    p[8 + c] = Store(Sar(s3 + q2, P::kOutShift));
    p[16 + c] = Store(Sar(s0 + q4, P::kOutShift));
    p[24 + c] = Store(Sar(s8 + o6, P::kOutShift));
    p[32 + c] = Store(Sar(s8 - o6, P::kOutShift));
    p[40 + c] = Store(Sar(s0 - q4, P::kOutShift));
    p[48 + c] = Store(Sar(s3 - q2, P::kOutShift));
    p[56 + c] = Store(Sar(s7 - o1, P::kOutShift));
  }
}
}  // namespace

// The row pass keeps its results as 16-bit values: that is where very large
// coefficient blocks wrap.
void IDCT_Fast(Block16* block) {
  for (int r = 0; r < 8; ++r) Idct1D<RowPass>(block->v + 8 * r, 1);
  Columns(block->v);
}
