/*
 * Gives the MPEG-4 VOP decoder its C-linkage entry point, passing every argument unchanged to
 * DecodeVOP_G2_Impl and returning its status.
 */
#include "decoder/vop_g2.h"

#include "decoder/vop_g2_internal.h"

CoreStatus DecodeVOP_G2(Vop* vop, BitStream* stream, int32_t quantType, int32_t spriteEnable,
                        int32_t quarterSample, int32_t resyncMarkerDisable) {
  return DecodeVOP_G2_Impl(vop, stream, quantType, spriteEnable, quarterSample, resyncMarkerDisable);
}
