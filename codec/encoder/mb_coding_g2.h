// The VOP coder's per-macroblock signal path: the prediction of each
// macroblock and its residual, then the forward transform, quantisation and
// the reconstruction residual of every macroblock, all through gHooks.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "core/prefs.h"
#include "core/quant.h"
#include "core/types.h"

struct MacroBlockRecord;
struct MpegMatrixTable;
struct Vop;

// The quantiser and copying dequantiser kernels of one quantisation method.
struct QuantKernels {
  QuantizerIntraFn quantIntra;
  QuantizerInterFn quantInter;
  DeQuantizerCopyIntraFn dequantIntra;
  DeQuantizerCopyInterFn dequantInter;
  const MpegMatrixTable* intraMatrix;
  const MpegMatrixTable* interMatrix;
};
// H.263, or MPEG (flags 0x80) with the given matrix objects.
QuantKernels QuantKernelsFor(OptionFlags flags, const MpegMatrixTable* intraMatrix,
                             const MpegMatrixTable* interMatrix);

// How far one macroblock's transform step goes.
struct TransformSteps {
  bool transform;    // forward DCT of the residual (false: already coefficients)
  // Dequantise and inverse-transform the coded blocks; an inter block whose
  // single +-1 reconstructs to zero is then dropped too.
  bool reconstruct;
};

// Transforms and quantises one macroblock at quant q by its mode (intra:
// all six blocks, each block's bit set when an AC level is non-zero; coded
// inter: the blocks whose bit is set, dropping those left without levels;
// otherwise the block bits, intra and four-vector bits are cleared). Returns
// the new mode; the coded bit is not yet decided.
MacroBlockMode TransformMacroBlock(MacroBlockMode mode, int32_t q, SixBlock16* residual,
                                   SixBlock16* levels, SixBlock16* recon, const QuantKernels& k,
                                   TransformSteps steps);
// The not-coded rule outside I-VOPs: an inter macroblock without a coded
// block and with zero vectors is skipped; every other is coded.
MacroBlockMode DecideCoded(MacroBlockMode mode, const MotionVector* vectors);

extern "C" {
// The prediction of one macroblock into prediction and its residual (source
// minus prediction) into residual; an intra macroblock's residual is its
// source samples. Reference and source pointers are the first samples of the
// padded planes; (x, y) the macroblock's luma position in them. P-VOP
// macroblocks and forward B macroblocks read refOld with the forward vectors,
// backward ones the Vop's current planes with the backward vectors;
// interpolated ones average both, direct ones derive both from the
// co-located anchor vectors, the VOP times and the delta in forwardVectors[0].
void Predict_MacroBlock_G2(const Vop* vop, MacroBlockMode mode, MacroBlockMode anchorMode,
                           const MotionVector* forwardVectors, const MotionVector* backwardVectors,
                           const MotionVector* anchorVectors, SixBlock16* residual,
                           SixBlock8* prediction, const McTableGroup* group, int32_t x, int32_t y,
                           int32_t maxX, int32_t maxY, const uint8_t* refY, const uint8_t* refU,
                           const uint8_t* refV, const uint8_t* sourceY, const uint8_t* sourceU,
                           const uint8_t* sourceV, int32_t strideY, int32_t strideC,
                           int32_t rowStep16, int32_t rowStep8, int32_t rounding,
                           int32_t quarterSample);

// Transform, quantisation and reconstruction residual of every macroblock.
// Quantisers follow the VOP's first macroblock (q0) and then each coded
// macroblock: a four-vector macroblock takes q0 exactly, any other its own
// within q0 +- 2, so that every change is a codable DQUANT. *coded becomes 1
// when any macroblock is coded. intraOnly skips the reconstruction residual;
// alreadyTransformed skips the forward DCT.
void DCT_Quant_DeQuant_IDCT_FullFrame_G2(VopType vopType, const MotionVector* forwardVectors,
                                         uint32_t mbCount, MacroBlockRecord* records,
                                         SixBlock16* residual, SixBlock16* levels,
                                         SixBlock16* recon, OptionFlags flags,
                                         const MpegMatrixTable* intraMatrix,
                                         const MpegMatrixTable* interMatrix, int32_t* coded,
                                         int32_t intraOnly, int32_t alreadyTransformed);

// The whole-frame forward transform of the hook table (slot 48): the six
// blocks of every macroblock whose mode (the first field of records 16
// bytes apart) has the coded bit, through slot 49.
void DCTFullFrame_G2(int32_t count, const void* records, SixBlock16* coefficients);
}

typedef void (*DCTFullFrameFn)(int32_t count, const void* records, SixBlock16* coefficients);
