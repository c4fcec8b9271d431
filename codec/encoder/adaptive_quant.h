// Adaptive quantisation by luminance masking: dark and bright macroblocks,
// where the eye sees coding noise least, get coarser quantisers.
#pragma once

#include <cstdint>

struct MacroBlockStats;
struct MacroBlockRecord;
struct RateControlState;

extern "C" {
// Sets every record's quant from its macroblock's luma mean in stats, within
// lowest..highest, neighbours in raster order at most 2 apart; *vopQuant
// becomes the first macroblock's (the VOP header carries it, so the first
// macroblock never needs a DQUANT). A picture whose mean brightness is
// extreme while enough macroblocks lie in the middle range keeps *vopQuant
// everywhere and records it as the rate control's avgQuant.
void AdaptiveQuantizeH263FullFrame_G2(uint8_t* vopQuant, int32_t lowest, int32_t highest,
                                      const MacroBlockStats* stats, MacroBlockRecord* records,
                                      uint32_t mbCount, uint32_t alignedWidth, uint32_t alignedHeight,
                                      RateControlState* rc);
}
