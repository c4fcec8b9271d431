// Macroblock- and block-level syntax shared by the VOP decoders and the VOP
// coder: the MPEG-4 Part 2 macroblock-header, intra DC and coefficient
// writers and the coefficient bit counter, the older format's macroblock
// readers, the dquant reader, intra DC and AC prediction (older format,
// MPEG-4 Part 2, DivX 3), the encoder's AC-prediction decision, the DivX 3
// vector prediction, the coefficient scans and the field-DCT reordering.
// None of these is a gHooks kernel; callers name them directly.
//
// Coefficient blocks are Block16 of quantised levels in raster order.
// Prediction direction: 1 from the block above (first row predicted,
// alternate-horizontal scan), 2 from the block to the left (first column,
// alternate-vertical scan).
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/types.h"
#include "core/vlc_codes.h"

extern "C" {
// For each scan position 0..63 the raster index of the coefficient: zigzag,
// alternate-horizontal and alternate-vertical scans; the EnZZ tables are
// their inverses (raster index to scan position).
extern const uint8_t* const DeZZTable;
extern const uint8_t* const DeZZAltHorizTable;
extern const uint8_t* const DeZZAltVertTable;
extern const uint8_t* const EnZZTable;
extern const uint8_t* const EnZZAltHorizTable;
extern const uint8_t* const EnZZAltVertTable;

// mcbpc of I-VOPs by (dquant ? 4 : 0) + cbpc, and of other VOPs by
// (intra ? 16 : 0) + (dquant ? 8 : 0) + (four vectors ? 4 : 0) + cbpc, with
// cbpc = (Cb coded ? 1 : 0) + (Cr coded ? 2 : 0). Entries with four vectors
// and dquant or intra repeat the four-vector codes.
extern const VlcCode8 mcbpc_intra_table_G2[8];
extern const VlcCode8 mcbpc_inter_table_G2[32];
// cbpy by the library's flags of an intra macroblock (bit i = block Yi).
extern const VlcCode8 vlcCBPY_4321[16];
// cbpy decoding by the next 6 bits: {flags (bit i = block Yi, intra
// sense), length}; {0xDEAD, 0xDEAD} where no code begins (00000x).
extern const IvlcEntry ivlcCBPY[64];
// dct_dc_size_luminance and _chrominance codes, sizes 0..12.
extern const VlcCode8 DC_luma_table[13];
extern const VlcCode8 DC_chroma_table[13];

// Macroblock-header writers of MPEG-4 Part 2.
void MacroBlock_WriteMCBPC_G2(BitStream* bs, VopType vopType, MacroBlockMode mode);
void MacroBlock_WriteACPRED_G2(BitStream* bs, int32_t flag);
void MacroBlock_WriteCBPY_G2(BitStream* bs, MacroBlockMode mode);
// -2, -1, 1, 2; any other value writes nothing.
void MacroBlock_WriteDQUANT_G2(BitStream* bs, int32_t dquant);
// dct_dc_size, the differential (|dc| < 4096) and, above size 8, a marker.
void Block_WriteINTRADC_G2(BitStream* bs, int32_t block, int32_t dc);
// The block's coefficient events along scan, with the intra table (from
// position 1) when mode has kMbIntra, else the inter table (from 0). The
// encoder's coefficient tables must be built. Levels lie in -2047..2047.
void Block_WriteTCOEFF_G2(BitStream* bs, const uint8_t* scan, const Block16* block, MacroBlockMode mode);
// The bits Block_WriteTCOEFF_G2 would write.
int32_t Block_WriteTCOEFF_Dummy_G2(const uint8_t* scan, const Block16* block, MacroBlockMode mode);

// Older-format readers. coded: six flags Y0..Cr, each 0 or 1.
// 1 intra, 3 inter, 5 four vectors; 0 for stuffing or an invalid code (9
// bits consumed, chroma flags unchanged). *dquant is 9 when a dquant field
// follows, else 0.
int32_t MacroBlock_ReadMCBPC_G1(BitStream* bs, VopType vopType, uint8_t* dquant, uint8_t* coded);
// 0, or -1 for an invalid code (nothing consumed, flags unchanged). Types 3
// to 6 take the inter sense of the code.
int32_t MacroBlock_ReadCBPY_G1(BitStream* bs, int32_t mbType, uint8_t* coded);
// The median prediction plus the coded difference, wrapped into -32..31.
// Without neighbours (available 0) the left candidate stands for all three.
void MacroBlock_ReadMVD_G1(BitStream* bs, MotionVector* mv, int32_t leftX, int32_t leftY, int32_t aboveX,
                           int32_t aboveY, int32_t aboveRightX, int32_t aboveRightY, int32_t available);

// Adds the 2-bit dquant (-1, -2, +1, +2) to *qp, without clamping.
void MacroBlock_ReadDQUANT(BitStream* bs, int32_t* qp);

// Intra DC prediction by the gradient rule; *direction gets 1 (above) or 2
// (left). The older format predicts levels; _G2 works on reconstructed DC
// values (1024 for a missing neighbour) and returns the predicted level for
// the DC scaler of qp (1..31).
int32_t Block_PredictIntraDC_G1(int32_t left, int32_t above, int32_t aboveLeft, uint8_t* direction);
int32_t Block_PredictIntraDC2_G2(int32_t left, int32_t above, int32_t aboveLeft, uint8_t* direction,
                                 int32_t block, int32_t qp);

// AC prediction on decoding: adds the neighbour's first row (direction 1)
// or column (2) to the block's, element 0 unread. A neighbour qp of 0 means
// none; qp is 1..31.
void Block_ApplyACPred_G1(int32_t block, int32_t direction, Block16* coefficients, int32_t qp, int32_t leftQp,
                          int32_t aboveQp, const int16_t* aboveRow, const int16_t* leftColumn);
void Block_ApplyACPred_G2(int32_t block, int32_t direction, Block16* coefficients, int32_t qp, int32_t leftQp,
                          int32_t aboveQp, const int16_t* aboveRow, const int16_t* leftColumn);
void Block_ApplyACPred_DIV3(int32_t block, int32_t direction, Block16* coefficients, int32_t qp,
                            int32_t leftQp, int32_t aboveQp, const int16_t* aboveRow,
                            const int16_t* leftColumn);

// AC prediction on encoding, on one macroblock of the frame coefficient
// array (raster order, so that the left neighbour is mb - 1 and the upper
// one mb - mbCols; they are touched only when leftQp / aboveQp is non-zero).
void MacroBlock_ACPred_MakeResidual(SixBlock16* mb, int32_t mbCols, const uint8_t* directions, int32_t qp,
                                    int32_t leftQp, int32_t aboveQp);
void MacroBlock_ACPred_ApplyResidual(SixBlock16* mb, int32_t mbCols, const uint8_t* directions, int32_t qp,
                                     int32_t leftQp, int32_t aboveQp);
// 1 when predicting costs fewer coefficient bits than not (0 on a tie, and
// whenever a predicted level would leave -2047..2047, which has no code).
// The levels are unchanged on return; the encoder's tables must be built.
int32_t MacroBlock_ACPred_Decide_Brute(SixBlock16* mb, int32_t mbCols, const uint8_t* directions, int32_t qp,
                                       int32_t leftQp, int32_t aboveQp);

// DivX 3 vector prediction: the median of the candidates (the left one
// alone when aboveAvailable is 0); nothing read, nothing wrapped.
void MacroBlock_PredictMV_DIV3(MotionVector* mv, int32_t leftX, int32_t leftY, int32_t aboveX, int32_t aboveY,
                               int32_t aboveRightX, int32_t aboveRightY, int32_t aboveAvailable);

// Field-DCT residual to frame order: on entry Y0/Y1 hold the top field and
// Y2/Y3 the bottom field; on return the lines interleave. Chroma untouched.
void MacroBlock_Frame_To_Field(SixBlock16* residual);
}
