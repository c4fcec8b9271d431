/*
 * Derives a quantiser per macroblock from its luma mean and the VOP's own quantiser. A first pass
 * over the means decides whether the whole picture keeps that quantiser; otherwise raised values
 * go into aqQuant, are smoothed there in place, and only the settled result is copied to quant and
 * *vopQuant.
 */
#include "encoder/adaptive_quant.h"

#include <algorithm>

#include "encoder/macroblock_records.h"
#include "encoder/macroblock_stats.h"
#include "core/encoder_state.h"

void AdaptiveQuantizeH263FullFrame_G2(uint8_t* vopQuant, int32_t lowest, int32_t highest,
                                      const MacroBlockStats* stats, MacroBlockRecord* records,
                                      uint32_t mbCount, uint32_t /*alignedWidth*/,
                                      uint32_t /*alignedHeight*/, RateControlState* rc) {
  if (mbCount == 0) return;
  const int32_t qV = *vopQuant;
  uint64_t sum = 0;
  uint32_t midRange = 0;
  for (uint32_t i = 0; i < mbCount; ++i) {
    sum += stats[i].lumaMean;
    if (stats[i].lumaMean >= 26 && stats[i].lumaMean <= 199) ++midRange;
  }
  const uint64_t mean = sum / mbCount;
  // Takes at least 20 mid-range macroblocks, so a picture with fewer in all goes on to the
  // adaptive path whatever its mean.
  if ((mean < 61 || mean > 169) && midRange > 19) {
    for (uint32_t i = 0; i < mbCount; ++i) records[i].quant = uint8_t(qV);
    rc->avgQuant = qV;
    return;
  }

  for (uint32_t i = 0; i < mbCount; ++i) {
    const int32_t m = int32_t(stats[i].lumaMean);
    int32_t q = qV;
    // In integer division a mean of 40 adds 3, 69 adds 0 and 255 adds 5.
    if (m < 70) q = qV + (70 - m) / 10;
    else if (m > 200) q = qV + (5 * m - 1000) / 55;
    records[i].aqQuant = q;
  }
  // Neighbours are brought within 2 of each other by lowering the higher one,
  // so the pass converges: after the first clamps values only fall.
  if (mbCount >= 2) {
    for (bool changed = true; changed;) {
      changed = false;
      for (uint32_t i = 0; i + 1 < mbCount; ++i) {
        int32_t& a = records[i].aqQuant;
        int32_t& b = records[i + 1].aqQuant;
        const int32_t a0 = a, b0 = b;
        // One step per sweep: a lone pair of 4 and 9 needs three sweeps to become 4 and 6.
        if (b - a >= 3) --b;
        else if (b - a <= -3) --a;
        a = std::clamp(a, lowest, highest);
        b = std::clamp(b, lowest, highest);
        changed = changed || a != a0 || b != b0;
      }
    }
  } else {
    // A single macroblock has no pair, so the loop above would not clamp it.
    records[0].aqQuant = std::clamp(records[0].aqQuant, lowest, highest);
  }
  for (uint32_t i = 0; i < mbCount; ++i) records[i].quant = uint8_t(records[i].aqQuant);
  *vopQuant = records[0].quant;
}
