// Writes older-format VOPs from vop_coded on, for tests that make their own
// streams of the format (nothing outside writes it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/bit_writer.h"
#include "core/bitstream.h"
#include "core/macroblock.h"
#include "core/vlc.h"

namespace quortest {

// The older format's syntax from vop_coded on.
class G1Writer {
 public:
  void Header(VopType type, int quant, int rounding = 0) {
    w_.Put(1, 1);  // vop_coded
    if (type == kVopP) w_.Put(uint32_t(rounding), 1);
    w_.Put(0, 3);  // intra_dc_vlc_thr
    w_.Put(uint32_t(quant), 5);
    if (type != kVopI) w_.Put(1, 3);  // vop_fcode_forward
  }
  void NotCodedVop() { w_.Put(0, 1); }
  void NotCoded() { w_.Put(1, 1); }
  void Coded() { w_.Put(0, 1); }
  // mcbpc, ac_pred_flag, cbpy and dquant; mask bit i: block i has coefficients.
  void Macroblock(VopType type, bool intra, uint32_t mask, int dquant = 0, bool acPred = false) {
    const MacroBlockMode mode = MacroBlockMode(mask | (intra ? kMbIntra : 0) | (dquant ? kMbDquant : 0));
    MacroBlock_WriteMCBPC_G2(w_.stream(), type, mode);
    if (intra) w_.Put(acPred, 1);
    MacroBlock_WriteCBPY_G2(w_.stream(), mode);
    if (dquant) MacroBlock_WriteDQUANT_G2(w_.stream(), dquant);
  }
  void Mvd(int d) {
    if (d == 0) return w_.Put(1, 1);
    w_.Put(mvtab[std::abs(d)].code, mvtab[std::abs(d)].length);
    w_.Put(d < 0, 1);
  }
  void Vector(int dx, int dy) {
    Mvd(dx);
    Mvd(dy);
  }
  // The older DC differential: the size code, then the magnitude's low bits
  // with its top bit as the sign (1 positive).
  void Dc(int block, int v) {
    const uint32_t m = uint32_t(std::abs(v)), size = m ? Log2(m) + 1 : 0;
    const VlcCode8& c = block <= 3 ? DC_luma_table[size] : DC_chroma_table[size];
    w_.Put(c.code, c.length);
    if (size) w_.Put(v > 0 ? m : m - (1u << (size - 1)), size);
  }
  // One coefficient event with the intra (MPEG-4 intra) or inter code words.
  void Event(bool intraCodes, bool last, int run, int level) {
    const VlcCode16& c = coeff_vlc[intraCodes ? 0 : 1][last][run][std::abs(level)];
    ASSERT_GT(c.length, 0) << last << " " << run << " " << level;
    w_.Put(c.code, c.length);
    w_.Put(level < 0, 1);
  }
  void Bits(uint32_t v, uint32_t n) { w_.Put(v, n); }
  std::vector<uint8_t> Bytes() {
    w_.Put(0, 32);  // as if more data followed
    return w_.Bytes();
  }

 private:
  BitWriter w_;
};

}  // namespace quortest
