// Quantisation: the encoder's quantisers, the dequantisers of the decoders and
// of the encoder's reconstruction, the DC scalers, the quantiser-matrix
// objects and the per-quantiser tables of the older format. The quantisers,
// dequantisers and matrix-object operations are kernels reached only through
// gHooks; the DC scalers and Quant_Init/Quant_Terminate are called directly.
//
// Coefficient blocks are Block16 in raster order (index 8 row + column, index
// 0 the DC coefficient). qp is 1..31 at every kernel call: guarding it is the
// caller's duty (the kernels divide by 2 qp and the older-format tables have
// rows 0..31 only).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/hooks.h"
#include "core/types.h"

// A quantiser-matrix object. The portable form is an exact copy of the 64
// raster-order weights last given to its update operation; vector builds use
// an object of their own layout, so callers never look inside one.
struct MpegMatrixTable;

// Quantisers return, for intra blocks, the bitwise OR of the 63 AC levels
// (non-zero exactly when some AC level is); for inter blocks the sum of the
// absolute values of the 64 levels. Every level lies in -2047..2047 (the
// coefficient code has no -2048); intra DC levels lie in 1..254. The H.263
// forms take a matrix object too, unread, so that a caller can hold either
// method behind one kernel type.
typedef int32_t (*QuantizerIntraFn)(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                                    const MpegMatrixTable* matrix);
typedef int32_t (*QuantizerInterFn)(const Block16* src, Block16* dst, int32_t qp,
                                    const MpegMatrixTable* matrix);
// Standard dequantisers; every reconstructed coefficient saturates to
// -2048..2047. The intra forms scale the DC by the luma scaler for block
// indices 0..3, the chroma scaler otherwise. The H.263 forms do not read the
// matrix object (pass null).
typedef void (*DeQuantizerInPlaceIntraFn)(Block16* block, int32_t qp, int32_t blockIndex,
                                          int32_t lumaScaler, int32_t chromaScaler,
                                          const MpegMatrixTable* matrix);
typedef void (*DeQuantizerInPlaceInterFn)(Block16* block, int32_t qp, const MpegMatrixTable* matrix);
typedef void (*DeQuantizerCopyIntraFn)(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                       int32_t lumaScaler, int32_t chromaScaler,
                                       const MpegMatrixTable* matrix);
typedef void (*DeQuantizerCopyInterFn)(const Block16* src, Block16* dst, int32_t qp,
                                       const MpegMatrixTable* matrix);
// The older format's table-driven dequantisers (default matrices, results
// kept as their low 16 bits, no saturation, no mismatch control).
typedef void (*DeQuantizerOlderIntraFn)(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex);
typedef void (*DeQuantizerOlderInterFn)(const Block16* src, Block16* dst, int32_t qp);

typedef MpegMatrixTable* (*NewMpegTableFn)();
typedef void (*UpdateMpegTableFn)(const uint32_t* matrix, MpegMatrixTable* table);
typedef void (*DisposeMpegTableFn)(MpegMatrixTable* table);

// One coefficient's reconstruction, as the dequantisers below compute it;
// also for the decoders that reconstruct each level where they place it
// (levels never placed are zero, and zero reconstructs to zero). The result
// saturates to -2048..2047.
// H.263: (2|x| + 1) qp, one less for even qp, with the sign of x.
inline int16_t H263Reconstruct(int32_t x, int32_t qp) {
  const int32_t odd = (qp - 1) | 1;
  return int16_t(std::clamp(x * 2 * qp + (x > 0 ? odd : 0) - (x < 0 ? odd : 0), -2048, 2047));
}
// MPEG non-intra: ((2|x| + 1) w qp) / 16 with the sign of x; w the weight of
// the coefficient's position. Mismatch control is the caller's (see
// DeQuantizer_InPlace_MPEG_Inter).
inline int16_t MpegInterReconstruct(int32_t x, int32_t w, int32_t qp) {
  const int32_t m = ((2 * (x < 0 ? -x : x) + 1) * w * qp) >> 4;
  return int16_t(std::clamp(x < 0 ? -m : x > 0 ? m : 0, -2048, 2047));
}

// H263Reconstruct of n levels at once, in 16-bit lanes: a level beyond
// k = 2048 / (2 qp) + 1 saturates as k does, and from k down the product and
// the odd term fit 16 bits.
inline void H263ReconstructRun(const int16_t* in, int16_t* __restrict out, int n, int32_t qp) {
  const int16_t step = int16_t(2 * qp), odd = int16_t((qp - 1) | 1), k = int16_t(2048 / (2 * qp) + 1);
  for (int i = 0; i < n; ++i) {
    const int16_t x = std::min<int16_t>(std::max<int16_t>(in[i], int16_t(-k)), k);
    const int16_t sign = int16_t((x > 0) - (x < 0));
    const int16_t v = int16_t(x * step + sign * odd);
    out[i] = std::min<int16_t>(std::max<int16_t>(v, -2048), 2047);
  }
}

// What the portable H.263 intra dequantiser (slot 427) makes of a block whose
// levels are zero outside mask (bit i for raster position i), row by row of
// the mask: zero reconstructs to zero.
inline void DequantizeH263IntraRows(Block16* block, int32_t qp, int32_t dcScaler, uint64_t mask) {
  const int32_t dc = block->v[0];
  for (int r = 0; r < 8; ++r) {
    if (!((mask >> (8 * r)) & 0xFF)) continue;
    int16_t row[8];
    H263ReconstructRun(block->v + 8 * r, row, 8, qp);
    for (int c = 0; c < 8; ++c) block->v[8 * r + c] = row[c];
  }
  block->v[0] = int16_t(std::clamp(dc * dcScaler, -2048, 2047));
}

extern "C" {
// The default intra and non-intra matrices of ISO/IEC 14496-2, raster order.
extern const uint32_t* const kCoefficientIntra;
extern const uint32_t* const kCoefficientInter;

// 32 rows of 8 bytes, entry 8 qp + block index: bytes 0..3 the luma DC scaler
// of qp, bytes 4..7 the chroma one.
extern const uint8_t* const DCScalerTable;

// 32 entries: entry q = floor(65536 / q) + 1 (entry 0 is 0): the MPEG inter quantiser
// multiplies by it and shifts by 17 in place of dividing by 2 q.
extern const uint32_t* const multipliers;

// Older-format dequantisation multipliers [qp][i], qp 0..31 (row 0 zero),
// default matrices only: 2 q W_intra[i] and q W_inter[i]. 16-byte aligned
// inside the zeroed 4112-byte _Raw allocations; null while not built.
extern uint16_t* QuantTableIntra;
extern uint16_t* QuantTableInter;
extern uint8_t* QuantTableIntra_Raw;
extern uint8_t* QuantTableInter_Raw;

// 0, or 1 when memory is exhausted (then no table is left allocated). Tables
// that already exist are kept as they are.
int32_t Quant_Init();
int32_t BuildQuantTables();
void Quant_Terminate();

// The DC scalers of ISO/IEC 14496-2 (8 for qp 0..4 and from 32 on).
uint32_t Quantizer_DCScalerY(uint32_t qp);
uint32_t Quantizer_DCScalerUV(uint32_t qp);

// Matrix objects (slots 435-440): new gives a zero-filled object or null when
// memory is exhausted; update copies 64 raster-order weights into a non-null
// object; dispose ignores null.
MpegMatrixTable* New_Mpeg_Table_Intra();
MpegMatrixTable* New_Mpeg_Table_Inter();
void Update_Mpeg_Table_Intra(const uint32_t* matrix, MpegMatrixTable* table);
void Update_Mpeg_Table_Inter(const uint32_t* matrix, MpegMatrixTable* table);
void Dispose_Mpeg_Table_Intra(MpegMatrixTable* table);
void Dispose_Mpeg_Table_Inter(MpegMatrixTable* table);
// The 64 raster-order weights of a matrix object made and updated by the
// portable kernels of slots 435-438 (a vector build's object has a layout of
// its own: callers test the slots first).
const uint32_t* MpegMatrixWeights(const MpegMatrixTable* table);

// Quantisers (slots 474-477). src is the forward-DCT output; the MPEG forms
// divide by the object's weights, which must be 1..255.
int32_t Quantizer_H263_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                             const MpegMatrixTable* unused);
int32_t Quantizer_H263_Inter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* unused);
int32_t Quantizer_MPEG_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t dcScaler,
                             const MpegMatrixTable* intraMatrix);
int32_t Quantizer_MPEG_Inter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* interMatrix);

// Dequantisers (slots 425-434).
void DeQuantizer_InPlace_H263_Intra(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                    int32_t chromaScaler, const MpegMatrixTable* unused);
void DeQuantizer_InPlace_H263_Inter(Block16* block, int32_t qp, const MpegMatrixTable* unused);
void DeQuantizer_InPlace_MPEG_Intra(Block16* block, int32_t qp, int32_t blockIndex, int32_t lumaScaler,
                                    int32_t chromaScaler, const MpegMatrixTable* intraMatrix);
void DeQuantizer_InPlace_MPEG_Inter(Block16* block, int32_t qp, const MpegMatrixTable* interMatrix);
void DeQuantizer_Copy_H263_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                 int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* unused);
void DeQuantizer_Copy_H263_Inter(const Block16* src, Block16* dst, int32_t qp, const MpegMatrixTable* unused);
void DeQuantizer_Copy_MPEG_Intra(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex,
                                 int32_t lumaScaler, int32_t chromaScaler, const MpegMatrixTable* intraMatrix);
void DeQuantizer_Copy_MPEG_Inter(const Block16* src, Block16* dst, int32_t qp,
                                 const MpegMatrixTable* interMatrix);
void DeQuantizerIntra(const Block16* src, Block16* dst, int32_t qp, int32_t blockIndex);
void DeQuantizerInter(const Block16* src, Block16* dst, int32_t qp);
}
