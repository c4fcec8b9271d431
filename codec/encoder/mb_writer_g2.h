// The macroblock layer of the MPEG-4 Part 2 VOP coder: macroblock headers,
// intra DC and AC prediction, motion vector prediction and coding, and the
// coefficients, with the bit counts rate control reads; and the size of one
// macroblock as that writer would write it.
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/hooks.h"
#include "core/quant.h"
#include "core/types.h"

struct MacroBlockRecord;
struct RateControlState;
struct Vop;

extern "C" {
// One component d of a vector difference with f_code fcode (1..7): wrapped
// into the code's range -32F..32F-1 (F = 2^(fcode-1)), its square added to
// *mvdSquares, then motion_code, the sign and the fcode - 1 residual bits.
void EncodeMotion_G2(BitStream* bs, int32_t fcode, int32_t d, int64_t* mvdSquares);

// The macroblock layer of the Vop's VOP from the rate-control block's arrays,
// in raster order; the bits written. allNotCoded writes every macroblock as
// not coded (one bit each). Sets rc's mbTextureBits (intra DC and
// coefficient codes) and mbOverheadBits (vector codes; with allNotCoded the
// one bit per macroblock), accumulates mvdSquares and mvdCount, and rewrites
// the records' block, AC-prediction and DQUANT bits as written.
int32_t WriteBitstreamFullFrame_G2(BitStream* bs, Vop* vop, RateControlState* rc, int32_t allNotCoded);

// One macroblock at (row, column). *runningQuant and the two DC scalers are
// the quantiser state carried from the previous coded macroblock;
// leftVectors the left neighbour's four vectors (B-VOPs: [0] the forward,
// [1] the backward predictor), both updated for the next macroblock. mvRow
// is the Vop's row of the vectors above (entry column + 1 is this column's),
// dcSlots this macroblock's six DC predictor entries, acQuantRow the Vop's
// row of intra quantisers above (entry -1 exists). The motion and texture
// bit counters receive the vector codes and the intra DC and coefficient
// codes; acPredDecision (0x4000 of the option flags) enables AC prediction.
void WriteBitstream_MacroBlock_G2(int32_t row, int32_t column, int32_t* runningQuant, BitStream* bs,
                                  int32_t* scalerY, int32_t* scalerC, MotionVector* leftVectors,
                                  VopType vopType, int32_t fcodeForward, int32_t fcodeBackward,
                                  int32_t mbCols, int32_t mbRows, MacroBlockRecord* record,
                                  const MacroBlockRecord* anchorRecord, const MotionVector* forwardVectors,
                                  const MotionVector* backwardVectors, MotionVector* mvRow,
                                  SixBlock16* levels, uint16_t* dcSlots, const int32_t* dcLeft,
                                  const int32_t* dcTop, const int32_t* dcTopLeft, uint8_t* acQuantRow,
                                  int64_t* mvdSquares, int32_t* mvdCount, int32_t* motionBits,
                                  int32_t* textureBits, int32_t acPredDecision);

// The bits macroblock `index` at (x, y) takes in its current mode: predicted,
// transformed and quantised with the given kernels at its own quantiser,
// skipped when nothing is left to code, and written with the running
// quantiser equal to its own and the previous macroblock's forward vectors as
// its left neighbour's. Leaves the prediction, coefficients and levels in the
// rate-control block's arrays, stores the final mode, and updates mvRow,
// dcSlots and *acQuantEntry (this column's entry) as the writer would.
int32_t Sizeof_MacroBlock_G2(Vop* vop, int32_t index, int32_t x, int32_t y, uint16_t* dcSlots,
                             uint8_t* acQuantEntry, const McTableGroup* group, QuantizerIntraFn quantIntra,
                             QuantizerInterFn quantInter, DeQuantizerCopyIntraFn dequantIntra,
                             DeQuantizerCopyInterFn dequantInter);
}
