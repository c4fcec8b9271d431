// What the checkers of the transform, quantiser and dequantiser slots share:
// blocks that end at a guard page behind canary bytes, a matrix object of
// each kernel set holding the same weights, the weight sets and DC scalers
// the callers use.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/quant.h"
#include "vector/twin_harness.h"

namespace vectortest {

// One Block16 whose last line ends at a guard page, with 64 canary bytes
// before it.
class GuardedBlock {
 public:
  GuardedBlock() : buffer_(4096) {
    block_ = reinterpret_cast<Block16*>(buffer_.AreaEndingAtGuard(sizeof(Block16), 0));
  }
  Block16* get() const { return block_; }
  // The block takes `contents`, the canaries `canary`.
  void Fill(const Block16& contents, uint8_t canary) {
    std::memset(Canaries(), canary, kCanaryBytes);
    *block_ = contents;
    canary_ = canary;
  }
  bool CanariesIntact() const {
    for (size_t i = 0; i < kCanaryBytes; ++i)
      if (Canaries()[i] != canary_) return false;
    return true;
  }

 private:
  static constexpr size_t kCanaryBytes = 64;
  uint8_t* Canaries() const { return reinterpret_cast<uint8_t*>(block_) - kCanaryBytes; }
  GuardedBuffer buffer_;
  Block16* block_ = nullptr;
  uint8_t canary_ = 0;
};

typedef std::array<uint32_t, 64> Weights;

// The weights the kernels meet: the default matrix of the kind, flat
// matrices of 1, 255 and of 16, 17, 38, 40 and 159, random weights in
// minWeight..255, and all 0 when minWeight is 0.
std::vector<Weights> WeightSets(quortest::Rng& rng, bool intra, uint32_t minWeight);

// A matrix object made, filled and disposed through the slots of the
// portable table and one through those of the vector table, each for its
// own set's kernels.
class TwinMatrices {
 public:
  TwinMatrices(const Twins& twins, bool intra);
  ~TwinMatrices();
  TwinMatrices(const TwinMatrices&) = delete;
  TwinMatrices& operator=(const TwinMatrices&) = delete;
  void Set(const Weights& w);
  const Weights& weights() const { return weights_; }
  const MpegMatrixTable* portable() const { return portable_; }
  const MpegMatrixTable* vector() const { return vector_; }

 private:
  const Twins& twins_;
  bool intra_;
  MpegMatrixTable* portable_ = nullptr;
  MpegMatrixTable* vector_ = nullptr;
  Weights weights_{};
};

// The DC scalers of a quantiser: the MPEG-4 ones or, when divx3, those a
// DivX 3 picture header gives.
struct DcScalers {
  int32_t luma, chroma;
};
DcScalers ScalersFor(int32_t qp, bool divx3);

// A random 16-bit level: small (-3..3, mostly 0), wide (-4096..4096), any,
// or one near the edges of the 16-bit and 12-bit ranges.
int16_t RandomLevel(quortest::Rng& rng);

// "qp 3 weight 16 " and the like, for failure messages.
std::string Describe(int32_t qp, const Weights& w);

}  // namespace vectortest
