#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/test_util.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/memory.h"
#include "core/quant.h"

namespace {

// A matrix object of one weight everywhere, made and freed through the
// library's own operations.
class Matrix {
 public:
  explicit Matrix(uint32_t w) : m_(New_Mpeg_Table_Inter()) { Set(w); }
  ~Matrix() { Dispose_Mpeg_Table_Inter(m_); }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  void Set(uint32_t w) {
    uint32_t weights[64];
    std::fill(weights, weights + 64, w);
    Update_Mpeg_Table_Inter(weights, m_);
  }
  const MpegMatrixTable* get() const { return m_; }

 private:
  MpegMatrixTable* m_;
};

class Quant : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

TEST(QuantTables, DcScalersAndMultipliers) {
  struct Case {
    uint32_t qp, luma, chroma;
  };
  const Case cases[] = {{0, 8, 8},   {4, 8, 8},   {5, 10, 9},  {8, 16, 10},  {9, 17, 11},
                        {24, 32, 18}, {25, 34, 19}, {31, 46, 25}, {32, 8, 8}, {1000, 8, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(Quantizer_DCScalerY(c.qp), c.luma) << c.qp;
    EXPECT_EQ(Quantizer_DCScalerUV(c.qp), c.chroma) << c.qp;
  }
  for (uint32_t q = 0; q < 32; ++q)
    for (uint32_t b = 0; b < 8; ++b)
      EXPECT_EQ(DCScalerTable[8 * q + b], b < 4 ? Quantizer_DCScalerY(q) : Quantizer_DCScalerUV(q)) << q;

  EXPECT_EQ(multipliers[0], 0u);
  const uint32_t firstFour[] = {65537, 32769, 21846, 16385};
  for (int q = 1; q <= 4; ++q) EXPECT_EQ(multipliers[q], firstFour[q - 1]);
  EXPECT_EQ(multipliers[31], 2115u);
  for (uint32_t q = 1; q < 32; ++q) EXPECT_EQ(multipliers[q], 65536 / q + 1);
}

TEST(QuantTables, DefaultMatricesAndOlderFormatSteps) {
  const uint32_t intraHead[] = {8, 17, 18, 19, 21, 23, 25, 27};
  const uint32_t interHead[] = {16, 17, 18, 19, 20, 21, 22, 23};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kCoefficientIntra[i], intraHead[i]);
    EXPECT_EQ(kCoefficientInter[i], interHead[i]);
  }
  EXPECT_EQ(kCoefficientIntra[63], 45u);
  EXPECT_EQ(kCoefficientInter[63], 33u);

  ASSERT_EQ(Quant_Init(), 0);
  for (auto [table, raw] : {std::pair{QuantTableIntra, QuantTableIntra_Raw}, {QuantTableInter, QuantTableInter_Raw}}) {
    ASSERT_TRUE(table && raw);
    const auto* at = reinterpret_cast<const uint8_t*>(table);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 16, 0u);
    EXPECT_GE(at, raw);
    EXPECT_LT(at, raw + 16);
  }
  for (int q = 0; q < 32; ++q)
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(QuantTableIntra[64 * q + i], 2 * q * kCoefficientIntra[i]);
      EXPECT_EQ(QuantTableInter[64 * q + i], q * kCoefficientInter[i]);
    }
  EXPECT_EQ(*std::max_element(QuantTableIntra, QuantTableIntra + 2048), 2790);
  EXPECT_EQ(*std::max_element(QuantTableInter, QuantTableInter + 2048), 1023);

  // A second build keeps the tables it finds.
  uint16_t* intra = QuantTableIntra;
  uint16_t* inter = QuantTableInter;
  EXPECT_EQ(Quant_Init(), 0);
  EXPECT_EQ(QuantTableIntra, intra);
  EXPECT_EQ(QuantTableInter, inter);
  Quant_Terminate();
  EXPECT_FALSE(QuantTableIntra || QuantTableInter || QuantTableIntra_Raw || QuantTableInter_Raw);
}

TEST(QuantTables, FailedBuildLeavesNothing) {
  const long live = Core_LiveAllocations();
  for (long failing : {1, 2}) {
    Core_FailAllocationAfter(failing);
    EXPECT_EQ(Quant_Init(), 1) << failing;
    Core_FailAllocationAfter(0);
    EXPECT_FALSE(QuantTableIntra || QuantTableInter || QuantTableIntra_Raw || QuantTableInter_Raw) << failing;
    EXPECT_EQ(Core_LiveAllocations(), live) << failing;
  }
  Core_FailAllocationAfter(1);
  EXPECT_EQ(New_Mpeg_Table_Intra(), nullptr);
  Core_FailAllocationAfter(0);
  Dispose_Mpeg_Table_Intra(nullptr);
  Dispose_Mpeg_Table_Inter(nullptr);
  EXPECT_EQ(Core_LiveAllocations(), live);
}

TEST(QuantTables, PortableKernelsInTheirSlots) {
  HookEntry t[kHookSlotCount] = {};
  StorePortableHooks(t);
  struct Case {
    int slot;
    HookProc fn;
  };
  const Case cases[] = {
      {425, reinterpret_cast<HookProc>(&DeQuantizerInter)},
      {426, reinterpret_cast<HookProc>(&DeQuantizerIntra)},
      {427, reinterpret_cast<HookProc>(&DeQuantizer_InPlace_H263_Intra)},
      {428, reinterpret_cast<HookProc>(&DeQuantizer_InPlace_H263_Inter)},
      {429, reinterpret_cast<HookProc>(&DeQuantizer_InPlace_MPEG_Intra)},
      {430, reinterpret_cast<HookProc>(&DeQuantizer_InPlace_MPEG_Inter)},
      {431, reinterpret_cast<HookProc>(&DeQuantizer_Copy_H263_Intra)},
      {432, reinterpret_cast<HookProc>(&DeQuantizer_Copy_H263_Inter)},
      {433, reinterpret_cast<HookProc>(&DeQuantizer_Copy_MPEG_Intra)},
      {434, reinterpret_cast<HookProc>(&DeQuantizer_Copy_MPEG_Inter)},
      {435, reinterpret_cast<HookProc>(&New_Mpeg_Table_Intra)},
      {440, reinterpret_cast<HookProc>(&Dispose_Mpeg_Table_Inter)},
      {474, reinterpret_cast<HookProc>(&Quantizer_H263_Inter)},
      {475, reinterpret_cast<HookProc>(&Quantizer_H263_Intra)},
      {476, reinterpret_cast<HookProc>(&Quantizer_MPEG_Inter)},
      {477, reinterpret_cast<HookProc>(&Quantizer_MPEG_Intra)},
  };
  for (const Case& c : cases) EXPECT_EQ(t[c.slot].fn, c.fn) << c.slot;
}

enum Kind { kH263Intra, kH263Inter, kMpegIntra, kMpegInter };

// Runs one quantiser on a block whose only non-zero coefficient (besides an
// intra DC of 0) is x at position i, and checks its return value.
int16_t QuantizeOne(Kind kind, int qp, const Matrix& m, int i, int16_t x) {
  Block16 src{}, dst{};
  src.v[i] = x;
  int32_t result = 0;
  switch (kind) {
    case kH263Intra: result = Quantizer_H263_Intra(&src, &dst, qp, 8, nullptr); break;
    case kH263Inter: result = Quantizer_H263_Inter(&src, &dst, qp, nullptr); break;
    case kMpegIntra: result = Quantizer_MPEG_Intra(&src, &dst, qp, 8, m.get()); break;
    case kMpegInter: result = Quantizer_MPEG_Inter(&src, &dst, qp, m.get()); break;
  }
  const int16_t level = dst.v[i];
  if (kind == kH263Inter || kind == kMpegInter)
    EXPECT_EQ(result, std::abs(level));
  else
    EXPECT_EQ(result != 0, level != 0);
  return level;
}

TEST_F(Quant, QuantiserLevels) {
  struct Case {
    Kind kind;
    int qp;
    uint32_t weight;
    int16_t x;
    int16_t level;
  };
  const Case cases[] = {
      // Dead zone of qp / 2 = 4 and step 16.
      {kH263Inter, 8, 16, 19, 0},
      {kH263Inter, 8, 16, 20, 1},
      {kH263Inter, 8, 16, -20, -1},
      {kH263Inter, 8, 16, -35, -1},
      {kH263Inter, 8, 16, -36, -2},
      // Intra AC truncates with no rounding offset.
      {kH263Intra, 8, 16, 15, 0},
      {kH263Intra, 8, 16, -16, -1},
      {kH263Intra, 8, 16, 47, 2},
      {kMpegInter, 3, 16, 5, 0},
      {kMpegInter, 3, 16, 6, 1},
      {kMpegInter, 3, 16, -96, -16},
      // t = 2293: the multiplier gives 37 where 2293 / 62 gives 36.
      {kMpegInter, 31, 16, 2293, 37},
      // Rounding term k = 3 at qp 4.
      {kMpegIntra, 4, 16, 4, 0},
      {kMpegIntra, 4, 16, 5, 1},
      {kMpegIntra, 4, 16, -5, -1},
      // Levels the coefficient code cannot carry are pulled in to +-2047.
      {kMpegInter, 1, 1, 2040, 2047},
      {kMpegInter, 1, 1, -2040, -2047},
      {kMpegIntra, 1, 1, -2048, -1024},
      {kH263Intra, 1, 16, -4096, -2047},
      {kH263Inter, 1, 16, -4097, -2047},
  };
  for (const Case& c : cases) {
    Matrix m(c.weight);
    EXPECT_EQ(QuantizeOne(c.kind, c.qp, m, 9, c.x), c.level)
        << "kind " << c.kind << " qp " << c.qp << " x " << c.x;
  }
}

TEST_F(Quant, IntraDcLevels) {
  struct Case {
    int16_t x;
    int32_t scaler;
    int16_t level;
  };
  // Half away from zero, then 1..254.
  const Case cases[] = {{20, 8, 3},  {19, 8, 2},   {12, 8, 2},     {11, 8, 1},   {0, 8, 1},
                        {-100, 8, 1}, {2040, 8, 254}, {2036, 8, 254}, {2027, 8, 253}, {600, 46, 13}};
  Matrix m(16);
  for (const Case& c : cases) {
    Block16 src{}, a{}, b{};
    src.v[0] = c.x;
    EXPECT_EQ(Quantizer_H263_Intra(&src, &a, 1, c.scaler, nullptr), 0);
    EXPECT_EQ(Quantizer_MPEG_Intra(&src, &b, 1, c.scaler, m.get()), 0);
    EXPECT_EQ(a.v[0], c.level) << c.x << " / " << c.scaler;
    EXPECT_EQ(b.v[0], c.level) << c.x << " / " << c.scaler;
  }
}

// For every weight the encoder accepts and every qp, no level leaves
// -2047..2047 (intra DC 1..254), the results report the levels, and the MPEG
// inter multiplier gives the exact quotient or one more.
TEST_F(Quant, LevelsStayInRangeForEveryWeightAndQuantiser) {
  Block16 src;
  const int16_t extremes[] = {-32768, -32767, -4096, -2049, -2048, -2047, -1, 0, 1, 2047, 2048, 2049, 4095, 32767};
  quortest::Rng rng(11);
  Matrix m(1);
  for (uint32_t w = 1; w <= 255; ++w) {
    m.Set(w);
    for (int qp = 1; qp <= 31; ++qp) {
      for (int i = 0; i < 64; ++i)
        src.v[i] = i < 14 ? extremes[i] : int16_t(rng.Range(i < 40 ? -2048 : -32768, i < 40 ? 2047 : 32767));
      Block16 l[4];
      const int32_t orH = Quantizer_H263_Intra(&src, &l[0], qp, 8, nullptr);
      const int32_t sumH = Quantizer_H263_Inter(&src, &l[1], qp, nullptr);
      const int32_t orM = Quantizer_MPEG_Intra(&src, &l[2], qp, 8, m.get());
      const int32_t sumM = Quantizer_MPEG_Inter(&src, &l[3], qp, m.get());
      int32_t expectOr[2] = {0, 0}, expectSum[2] = {0, 0};
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 64; ++i) {
          const int32_t v = l[k].v[i];
          if (k % 2 == 0 && i == 0) {
            ASSERT_TRUE(v >= 1 && v <= 254) << "w " << w << " qp " << qp;
            continue;
          }
          ASSERT_TRUE(v >= -2047 && v <= 2047) << "kind " << k << " w " << w << " qp " << qp << " i " << i;
          ASSERT_TRUE(v == 0 || (v < 0) == (src.v[i] < 0));
          if (k % 2 == 0)
            expectOr[k / 2] |= v;
          else
            expectSum[k / 2] += std::abs(v);
        }
      EXPECT_EQ(orH != 0, expectOr[0] != 0);
      EXPECT_EQ(orM != 0, expectOr[1] != 0);
      ASSERT_EQ(sumH, expectSum[0]);
      ASSERT_EQ(sumM, expectSum[1]);
      // Within the transform's output range the product never wraps.
      for (int i = 0; i < 64; ++i) {
        const int32_t x = std::abs(int32_t(src.v[i]));
        if (x > 2048) continue;
        const int32_t exact = int32_t((16 * x + w / 2) / w) / (2 * qp);
        const int32_t got = std::abs(int32_t(l[3].v[i]));
        if (exact >= 2047) continue;
        ASSERT_TRUE(got == exact || got == exact + 1) << x << " w " << w << " qp " << qp;
      }
    }
  }
}

enum DequantKind { kDqH263Intra, kDqH263Inter, kDqMpegIntra, kDqMpegInter, kDqOlderIntra, kDqOlderInter };

// Dequantises a block whose only non-zero level is `level` at position i with
// both the in-place and the copying form (they must agree, and the copying
// form must leave its source alone); returns the coefficient at i.
int16_t DequantizeOne(DequantKind kind, int qp, int blockIndex, const Matrix& m, int i, int16_t level) {
  Block16 src{}, copy{}, inPlace{};
  src.v[i] = level;
  inPlace = src;
  const Block16 before = src;
  switch (kind) {
    case kDqH263Intra:
      DeQuantizer_Copy_H263_Intra(&src, &copy, qp, blockIndex, 10, 9, nullptr);
      DeQuantizer_InPlace_H263_Intra(&inPlace, qp, blockIndex, 10, 9, nullptr);
      break;
    case kDqH263Inter:
      DeQuantizer_Copy_H263_Inter(&src, &copy, qp, nullptr);
      DeQuantizer_InPlace_H263_Inter(&inPlace, qp, nullptr);
      break;
    case kDqMpegIntra:
      DeQuantizer_Copy_MPEG_Intra(&src, &copy, qp, blockIndex, 10, 9, m.get());
      DeQuantizer_InPlace_MPEG_Intra(&inPlace, qp, blockIndex, 10, 9, m.get());
      break;
    case kDqMpegInter:
      DeQuantizer_Copy_MPEG_Inter(&src, &copy, qp, m.get());
      DeQuantizer_InPlace_MPEG_Inter(&inPlace, qp, m.get());
      break;
    case kDqOlderIntra:
      DeQuantizerIntra(&src, &copy, qp, blockIndex);
      DeQuantizerIntra(&src, &inPlace, qp, blockIndex);
      break;
    case kDqOlderInter:
      DeQuantizerInter(&src, &copy, qp);
      DeQuantizerInter(&src, &inPlace, qp);
      break;
  }
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(copy.v[k], inPlace.v[k]) << k;
    EXPECT_EQ(src.v[k], before.v[k]) << k;
  }
  return copy.v[i];
}

TEST_F(Quant, DequantisedCoefficients) {
  struct Case {
    DequantKind kind;
    int qp, blockIndex;
    uint32_t weight;
    int i;
    int16_t level, expected;
  };
  const Case cases[] = {
      // H.263: (2|x| + 1) qp, one less for even qp; saturation both ways.
      {kDqH263Inter, 5, 0, 16, 0, -2, -25},
      {kDqH263Inter, 4, 0, 16, 7, 1, 11},
      {kDqH263Intra, 31, 0, 16, 1, 2047, 2047},
      {kDqH263Intra, 31, 0, 16, 1, -2047, -2048},
      {kDqH263Inter, 31, 0, 16, 0, -2047, -2048},
      // Intra DC: luma scaler for blocks 0..3, chroma for 4 and 5, saturated.
      {kDqH263Intra, 7, 3, 16, 0, 12, 120},
      {kDqH263Intra, 7, 4, 16, 0, 12, 108},
      {kDqH263Intra, 7, 5, 16, 0, -300, -2048},
      {kDqMpegIntra, 7, 0, 16, 0, 300, 2047},
      // MPEG intra truncates toward zero; inter shifts the magnitude.
      {kDqMpegIntra, 1, 0, 17, 9, 1, 2},
      {kDqMpegIntra, 1, 0, 17, 9, -1, -2},
      {kDqMpegIntra, 31, 0, 255, 9, 100, 2047},
      {kDqMpegInter, 1, 0, 16, 9, 1, 3},
      {kDqMpegInter, 1, 0, 16, 9, -1, -3},
      {kDqMpegInter, 3, 0, 17, 9, -2, -15},
      {kDqMpegInter, 31, 0, 255, 9, -2047, -2048},
      // The widest 16-bit levels (AC prediction can leave any) at the largest products.
      {kDqH263Inter, 31, 0, 16, 5, -32768, -2048},
      {kDqH263Intra, 31, 0, 16, 5, 32767, 2047},
      {kDqMpegIntra, 31, 0, 255, 9, -32768, -2048},
      {kDqMpegInter, 31, 0, 255, 9, 32767, 2047},
      {kDqMpegInter, 1, 0, 1, 9, -32768, -2048},
      {kDqMpegInter, 1, 0, 1, 9, 300, 37},
      // Older format: table steps, arithmetic shift (toward minus infinity), low 16 bits kept.
      {kDqOlderInter, 1, 0, 0, 0, -1, -3},
      {kDqOlderInter, 1, 0, 0, 0, 1, 3},
      {kDqOlderIntra, 1, 0, 0, 1, 1, 2},
      {kDqOlderIntra, 1, 0, 0, 1, -1, -3},
      {kDqOlderIntra, 10, 0, 0, 0, 3, 54},
      {kDqOlderIntra, 10, 4, 0, 0, 3, 33},
      {kDqOlderIntra, 31, 0, 0, 63, 2047, int16_t((2047 * 2790) >> 4)},
  };
  for (const Case& c : cases) {
    Matrix m(c.weight);
    EXPECT_EQ(DequantizeOne(c.kind, c.qp, c.blockIndex, m, c.i, c.level), c.expected)
        << "kind " << c.kind << " qp " << c.qp << " level " << c.level;
  }
}

// The H.263 dequantisers, which work in 16-bit lanes, give the 32-bit
// reconstruction (H263Reconstruct, which the decoders also use level by
// level) for every 16-bit level at every quantiser.
TEST_F(Quant, H263DequantisersMatchTheWideFormulaForEveryLevel) {
  for (int32_t qp = 1; qp <= 31; ++qp) {
    for (int32_t base = -32768; base < 32768; base += 64) {
      Block16 inter, intra;
      for (int i = 0; i < 64; ++i) inter.v[i] = intra.v[i] = int16_t(base + i);
      DeQuantizer_InPlace_H263_Inter(&inter, qp, nullptr);
      DeQuantizer_InPlace_H263_Intra(&intra, qp, 0, 8, 8, nullptr);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(inter.v[i], H263Reconstruct(base + i, qp)) << "qp " << qp << " level " << base + i;
        if (i > 0) {
          ASSERT_EQ(intra.v[i], H263Reconstruct(base + i, qp)) << "qp " << qp << " level " << base + i;
        }
      }
    }
  }
  // The formula itself at the edges of saturation.
  EXPECT_EQ(H263Reconstruct(33, 31), 2047);
  EXPECT_EQ(H263Reconstruct(32, 31), 2015);
  EXPECT_EQ(H263Reconstruct(-32, 31), -2015);
  EXPECT_EQ(H263Reconstruct(-34, 30), -2048);
  EXPECT_EQ(H263Reconstruct(1024, 1), 2047);
  EXPECT_EQ(H263Reconstruct(-1024, 1), -2048);
  EXPECT_EQ(H263Reconstruct(0, 7), 0);
}

TEST_F(Quant, MismatchControl) {
  Matrix m(16);
  struct Case {
    bool intra;
    int blockIndex;
    int16_t dcLevel, level63;
    int16_t expected63;
  };
  // qp 31, weight 16, DC scalers 10 (luma) and 9 (chroma).
  const Case cases[] = {
      {false, 0, 0, 0, 1},          // an empty inter block leaves with F[63] = 1
      {true, 0, 0, 0, 0},           // an empty intra block stays empty
      {true, 0, 1, 0, 1},           // DC 10: even sum, even F[63] moves up
      {true, 4, 1, 2047, 2046},     // 9 + 2047 (saturated): even sum, odd F[63] moves down
      {true, 0, 1, 2047, 2047},     // 10 + 2047 is odd: kept
      {false, 0, 0, 1, 93},         // (3 16 31) >> 4 = 93, odd: kept
      {false, 0, 0, -2047, -2047},  // saturated -2048 is even: up, still in range
      {false, 0, 1, 1, 92},         // 93 + 93 is even: 93 moves down
  };
  for (const Case& c : cases) {
    Block16 b{};
    b.v[0] = c.dcLevel;
    b.v[63] = c.level63;
    if (c.intra)
      DeQuantizer_InPlace_MPEG_Intra(&b, 31, c.blockIndex, 10, 9, m.get());
    else
      DeQuantizer_InPlace_MPEG_Inter(&b, 31, m.get());
    EXPECT_EQ(b.v[63], c.expected63) << "intra " << c.intra << " dc " << c.dcLevel << " level " << c.level63;
    int32_t sum = 0;
    for (int16_t f : b.v) sum += f;
    if (c.intra && c.dcLevel == 0 && c.level63 == 0)
      EXPECT_EQ(sum, 0);
    else
      EXPECT_NE(sum & 1, 0);
  }
}

TEST_F(Quant, MatrixObjectsCarryTheirWeights) {
  MpegMatrixTable* t = New_Mpeg_Table_Intra();
  ASSERT_NE(t, nullptr);
  Block16 levels{}, out{};
  for (int i = 0; i < 64; ++i) levels.v[i] = 1;
  // A fresh object is zero-filled: every MPEG intra AC coefficient is 0.
  DeQuantizer_Copy_MPEG_Intra(&levels, &out, 1, 0, 8, 8, t);
  for (int i = 1; i < 63; ++i) EXPECT_EQ(out.v[i], 0) << i;
  uint32_t weights[64];
  for (int i = 0; i < 64; ++i) weights[i] = uint32_t(8 * (i + 1));
  Update_Mpeg_Table_Intra(weights, t);
  DeQuantizer_Copy_MPEG_Intra(&levels, &out, 1, 0, 8, 8, t);
  for (int i = 1; i < 63; ++i) EXPECT_EQ(out.v[i], i + 1) << i;  // 8 (i + 1) 2 / 16
  Dispose_Mpeg_Table_Intra(t);
}

}  // namespace
