// The forward DCT: the vector kernel computes, bit for bit, the fixed-point
// steps modelled here in scalar code, for every 16-bit input (saturating
// steps included); for inputs -256..255 those steps stay within 1 of the
// double-precision fdctdaan and of the exactly computed DCT.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/context.h"
#include "core/transform.h"
#include "encoder/mb_coding_g2.h"
#include "vector/altivec_kernels.h"
#include "vector/coeff_cases.h"

namespace vectortest {
namespace {

// ---- The scalar model of the fixed-point steps ----

int16_t Sat(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }
int16_t Add(int16_t a, int16_t b) { return Sat(a + b); }
int16_t Sub(int16_t a, int16_t b) { return Sat(a - b); }
// The rounding multiply-high-add: sat(((a k + 2^14) >> 15) + t).
int16_t M(int16_t a, int16_t k, int16_t t) { return Sat(((int32_t(a) * k + 16384) >> 15) + t); }

constexpr int16_t kC4 = 23170, kT1 = 6518, kT2 = 13573, kT3 = 21895;

void Transform8(int16_t* z, int stride) {
  int16_t x[8];
  for (int k = 0; k < 8; ++k) x[k] = z[k * stride];
  const int16_t s07 = Add(x[0], x[7]), d07 = Sub(x[0], x[7]), s16 = Add(x[1], x[6]), d16 = Sub(x[1], x[6]);
  const int16_t s25 = Add(x[2], x[5]), d25 = Sub(x[2], x[5]), s34 = Add(x[3], x[4]), d34 = Sub(x[3], x[4]);
  const int16_t e0 = Add(s07, s34), e3 = Sub(s07, s34), e1 = Add(s16, s25), e2 = Sub(s16, s25);
  const int16_t o1 = Add(d16, d25), o2 = Sub(d16, d25);
  const int16_t p1 = M(o2, kC4, d34), p2 = M(o2, -kC4, d34), q1 = M(o1, kC4, d07), q2 = M(o1, -kC4, d07);
  const int16_t y[8] = {Add(e0, e1),     M(p1, kT1, q1), M(e2, kT2, e3),          M(p2, -kT3, q2),
                        Sub(e0, e1),     M(q2, kT3, p2), Sub(M(e3, kT2, 0), e2), Sub(M(q1, kT1, 0), p1)};
  for (int k = 0; k < 8; ++k) z[k * stride] = y[k];
}

// floor(4096 S(u) S(v)), S(0) = 1, S(k) = sqrt(2) cos(k pi / 16), but 4095
// at (0, 0); rows 4..7 and columns 4..7 take 0, 3, 2, 1.
int16_t Scale(int u, int v) {
  static constexpr double kS[4] = {1.0, 1.3870398453221475, 1.3065629648763766, 1.1758756024193586};
  static constexpr int kFold[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  const int a = kFold[u], b = kFold[v];
  return a == 0 && b == 0 ? int16_t(4095) : int16_t(4096.0 * kS[a] * kS[b]);
}

void ModelDct(Block16* b) {
  for (int j = 0; j < 8; ++j) Transform8(b->v + j, 8);
  for (int u = 0; u < 8; ++u) Transform8(b->v + 8 * u, 1);
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) b->v[8 * u + v] = M(Scale(u, v), b->v[8 * u + v], 0);
}

// The DCT computed exactly (in double precision, with cosines from a table:
// the emulated build's libm trigonometry is not usable).
double Cos16(int k) {  // cos(k pi / 16)
  static constexpr double kFirst[9] = {1.0,
                                       0.98078528040323044913,
                                       0.92387953251128675613,
                                       0.83146961230254523708,
                                       0.70710678118654752440,
                                       0.55557023301960222474,
                                       0.38268343236508977173,
                                       0.19509032201612826785,
                                       0.0};
  k %= 32;
  if (k > 16) k = 32 - k;
  return k > 8 ? -kFirst[16 - k] : kFirst[k];
}
void ExactDct(const Block16& in, double* out) {
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += in.v[8 * y + x] * Cos16((2 * y + 1) * u) * Cos16((2 * x + 1) * v);
      const double cu = u ? 1.0 : 0.70710678118654752440, cv = v ? 1.0 : 0.70710678118654752440;
      out[8 * u + v] = sum * cu * cv / 4;
    }
}

enum class Input { kRandom, kResidual, kExtremes, kCheckerboard, kFlat, kAny16 };

Block16 MakeBlock(quortest::Rng& rng, Input kind) {
  Block16 b;
  const int16_t flat = int16_t(rng.Range(-256, 255));
  const bool phase = rng.Range(0, 1);
  for (int i = 0; i < 64; ++i) {
    const bool odd = ((i >> 3) + i) & 1;
    switch (kind) {
      case Input::kRandom: b.v[i] = int16_t(rng.Range(-256, 255)); break;
      case Input::kResidual: b.v[i] = int16_t(rng.Range(-12, 12)); break;
      case Input::kExtremes: b.v[i] = int16_t(rng.Range(0, 1) ? 255 : -256); break;
      case Input::kCheckerboard: b.v[i] = int16_t(odd != phase ? 255 : -256); break;
      case Input::kFlat: b.v[i] = flat; break;
      case Input::kAny16: b.v[i] = int16_t(rng.Next()); break;
    }
  }
  return b;
}

int MaxDifference(const Block16& a, const Block16& b) {
  int d = 0;
  for (int i = 0; i < 64; ++i) d = std::max(d, std::abs(a.v[i] - b.v[i]));
  return d;
}

// The model itself: on every processor, over many blocks of the encoder's
// range, within 1 of fdctdaan and within 1 of the rounded exact DCT.
TEST(VectorDctModel, FixedPointStepsStayWithinOneOfTheDoubleTransform) {
  ASSERT_EQ(InitZunikex(), kCoreOK);
  quortest::Rng rng(RunSettings().seed);
  for (int i = 0; i < 20 * RunSettings().iterations; ++i) {
    const Block16 input = MakeBlock(rng, Input(i % 5));
    Block16 model = input, portable = input;
    ModelDct(&model);
    fdctdaan(&portable);
    ASSERT_LE(MaxDifference(model, portable), 1) << "block " << i;
    if (i % 16) continue;
    double exact[64];
    ExactDct(input, exact);
    for (int k = 0; k < 64; ++k)
      ASSERT_LE(std::abs(model.v[k] - std::floor(exact[k] + 0.5)), 1.0) << "block " << i << " coefficient " << k;
  }
  TerminateZunikex();
}

TEST(VectorDctModel, ScalesAreTheExportedTable) {
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 8; ++v) EXPECT_EQ(PostScale_AV[u][v], Scale(u, v)) << u << " " << v;
}

// ---- The kernel ----

VECTOR_CHECKER(fdctdaan) {
  GuardedBlock block[2];
  for (int i = 0; i < RunSettings().iterations; ++i) {
    const Input kind = Input(i % 6);
    const Block16 input = MakeBlock(rng, kind);
    Block16 model = input;
    ModelDct(&model);
    block[0].Fill(input, 0x11);
    block[1].Fill(input, 0x22);
    twins.RunPortable<ForwardDctFn>(kHook_fdctdaan, block[0].get());
    twins.RunVector<ForwardDctFn>(kHook_fdctdaan, block[1].get());
    const std::string what = where + "block " + std::to_string(i) + ": ";
    ASSERT_TRUE(block[1].CanariesIntact()) << what << "wrote before the block";
    for (int k = 0; k < 64; ++k)
      ASSERT_EQ(block[1].get()->v[k], model.v[k]) << what << "coefficient " << k << " input " << input.v[k];
    if (kind != Input::kAny16) {
      ASSERT_LE(MaxDifference(*block[1].get(), *block[0].get()), 1) << what;
    }
  }
}

TEST_F(VectorTwins, DctOfFlatBlocksAndCheckerboards) {
  for (auto [value, dc] : {std::pair{255, 2040}, std::pair{-256, -2047}, std::pair{1, 8}, std::pair{0, 0}}) {
    alignas(16) Block16 b;
    std::fill(std::begin(b.v), std::end(b.v), int16_t(value));
    twins().RunVector<ForwardDctFn>(kHook_fdctdaan, &b);
    EXPECT_EQ(b.v[0], dc) << value;
    EXPECT_TRUE(std::all_of(b.v + 1, b.v + 64, [](int16_t c) { return c == 0; })) << value;
  }
  for (bool phase : {false, true}) {
    alignas(16) Block16 v, p;
    for (int i = 0; i < 64; ++i) v.v[i] = int16_t((((i >> 3) + i) & 1) != phase ? 255 : -256);
    p = v;
    twins().RunVector<ForwardDctFn>(kHook_fdctdaan, &v);
    twins().RunPortable<ForwardDctFn>(kHook_fdctdaan, &p);
    EXPECT_LE(MaxDifference(v, p), 1) << phase;
  }
}

// The whole-frame transform against its twin, macroblock by macroblock: the
// blocks of a macroblock with the coded bit take DCT_AV's coefficients
// (within 1 of the twin's for inputs -256..255), the others stay as they
// were; nothing past the count is touched, and only the records' first
// field is read.
VECTOR_CHECKER(DCTFullFrame_G2) {
  constexpr int kMaxCount = 12;
  GuardedBuffer portableArea(kMaxCount * sizeof(SixBlock16)), vectorArea(kMaxCount * sizeof(SixBlock16));
  for (int i = 0; i < std::max(1, RunSettings().iterations / 10); ++i) {
    const int32_t count = i == 0 ? 0 : i == 1 ? -3 : rng.Range(1, kMaxCount);
    const int32_t blocks = std::max(count, 0) + rng.Range(0, 1);  // one more past the count, now and then
    auto* portable = reinterpret_cast<SixBlock16*>(portableArea.AreaEndingAtGuard(blocks * sizeof(SixBlock16), 0));
    auto* vector = reinterpret_cast<SixBlock16*>(vectorArea.AreaEndingAtGuard(blocks * sizeof(SixBlock16), 0));
    std::vector<SixBlock16> input(static_cast<size_t>(blocks));
    std::vector<uint8_t> records(16 * size_t(std::max(blocks, 1)));
    for (uint8_t& b : records) b = uint8_t(rng.Next());
    const bool wide = i % 4 == 3;
    for (int m = 0; m < blocks; ++m) {
      for (Block16& b : input[size_t(m)].b) b = MakeBlock(rng, wide ? Input::kAny16 : Input(rng.Range(0, 4)));
      portable[m] = vector[m] = input[size_t(m)];
    }
    twins.RunPortable<DCTFullFrameFn>(kHook_DCTFullFrame_G2, count, records.data(), portable);
    twins.RunVector<DCTFullFrameFn>(kHook_DCTFullFrame_G2, count, records.data(), vector);
    for (int m = 0; m < blocks; ++m) {
      MacroBlockMode mode;
      std::memcpy(&mode, &records[16 * size_t(m)], sizeof mode);
      const bool transformed = m < count && (mode & kMbCoded);
      for (int k = 0; k < 6; ++k) {
        Block16 expected = input[size_t(m)].b[k];
        if (transformed) ModelDct(&expected);
        const std::string what = where + "case " + std::to_string(i) + " macroblock " + std::to_string(m) + " of " +
                                 std::to_string(count) + " block " + std::to_string(k) + ": ";
        ASSERT_EQ(std::memcmp(&vector[m].b[k], &expected, sizeof expected), 0)
            << what << (transformed ? "not the transform" : "changed");
        if (!wide) {
          ASSERT_LE(MaxDifference(vector[m].b[k], portable[m].b[k]), 1) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vectortest
