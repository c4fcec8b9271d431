/*
 * Supplies the inputs for the coefficient kernel checks: weight matrices, DC scalers and random
 * levels, plus text naming a failing case. TwinMatrices passes one set of weights to two matrix
 * objects, each made, updated and disposed through its own hook table, so that portable and vector
 * kernels can be compared on equal terms.
 */
#include "vector/coeff_cases.h"

#include <algorithm>

namespace vectortest {

std::vector<Weights> WeightSets(quortest::Rng& rng, bool intra, uint32_t minWeight) {
  std::vector<Weights> sets;
  Weights w;
  std::copy(intra ? kCoefficientIntra : kCoefficientInter, (intra ? kCoefficientIntra : kCoefficientInter) + 64,
            w.begin());
  sets.push_back(w);
  for (uint32_t flat : {1u, 255u, 16u, 17u, 38u, 40u, 159u}) {
    w.fill(flat);
    sets.push_back(w);
  }
  for (uint32_t& x : w) x = uint32_t(rng.Range(int32_t(minWeight), 255));
  sets.push_back(w);
  // A VOL whose first matrix value is 0 leaves all 64 weights 0.
  if (minWeight == 0) sets.push_back(Weights{});
  return sets;
}

TwinMatrices::TwinMatrices(const Twins& twins, bool intra) : twins_(twins), intra_(intra) {
  const int slot = intra ? kHook_New_Mpeg_Table_Intra : kHook_New_Mpeg_Table_Inter;
  portable_ = twins_.RunPortable<NewMpegTableFn>(slot);
  vector_ = twins_.RunVector<NewMpegTableFn>(slot);
  EXPECT_NE(portable_, nullptr);
  EXPECT_NE(vector_, nullptr);
}

TwinMatrices::~TwinMatrices() {
  const int slot = intra_ ? kHook_Dispose_Mpeg_Table_Intra : kHook_Dispose_Mpeg_Table_Inter;
  // Each object goes back through the table that made it, as the two sets may lay out or allocate
  // their matrices differently.
  twins_.RunPortable<DisposeMpegTableFn>(slot, portable_);
  twins_.RunVector<DisposeMpegTableFn>(slot, vector_);
}

void TwinMatrices::Set(const Weights& w) {
  weights_ = w;
  const int slot = intra_ ? kHook_Update_Mpeg_Table_Intra : kHook_Update_Mpeg_Table_Inter;
  twins_.RunPortable<UpdateMpegTableFn>(slot, w.data(), portable_);
  twins_.RunVector<UpdateMpegTableFn>(slot, w.data(), vector_);
}

DcScalers ScalersFor(int32_t qp, bool divx3) {
  if (!divx3) return {int32_t(Quantizer_DCScalerY(uint32_t(qp))), int32_t(Quantizer_DCScalerUV(uint32_t(qp)))};
  if (qp <= 4) return {8, 8};
  // Luma is 2 * qp up to 8 and qp + 8 above: qp 6 gives {12, 9}, qp 8 {16, 10} and qp 10 {18, 11}.
  return {qp <= 8 ? 2 * qp : qp + 8, (qp + 13) >> 1};
}

int16_t RandomLevel(quortest::Rng& rng) {
  static constexpr int16_t kEdges[] = {0,     1,     2,     1023,  1024,  1025,   2046,   2047,  2048,   2049,
                                       4095,  4096,  8191,  16383, 16384, 16385,  32766,  32767, -1,     -2,
                                       -1024, -2047, -2048, -2049, -16384, -16385, -32767, -32768};
  // Three draws in eight give small levels, two wide ones, one any 16-bit value and two an edge
  // value. Within the small case two draws in three are 0 outright, which leaves the blocks
  // sparse.
  switch (rng.Range(0, 7)) {
    case 0:
    case 1:
    case 2: return int16_t(rng.Range(0, 2) ? 0 : rng.Range(-3, 3));
    case 3:
    case 4: return int16_t(rng.Range(-4096, 4096));
    case 5: return int16_t(rng.Next());
    default: return kEdges[rng.Range(0, int32_t(std::size(kEdges)) - 1)];
  }
}

std::string Describe(int32_t qp, const Weights& w) {
  // Only a flat matrix can be named by one number: qp 3 with every weight 16 reads "qp 3 weights
  // all 16: ".
  const bool flat = std::all_of(w.begin(), w.end(), [&](uint32_t x) { return x == w[0]; });
  return "qp " + std::to_string(qp) + (flat ? " weights all " + std::to_string(w[0]) : " weights mixed") + ": ";
}

}  // namespace vectortest
