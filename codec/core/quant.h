// Quantisation: the quantiser-matrix objects, the default matrices, the DC
// scalers and the per-quantiser tables of the older format. The quantisers
// and dequantisers themselves are kernels reached through gHooks.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "core/types.h"

// A quantiser-matrix object. The portable form is an exact copy of the 64
// raster-order weights last given to its update operation; vector builds use
// an object of their own layout, so callers never look inside one.
struct MpegMatrixTable;

extern "C" {
// The default intra and non-intra matrices of ISO/IEC 14496-2, raster order.
extern const uint32_t* const kCoefficientIntra;
extern const uint32_t* const kCoefficientInter;

// Older-format dequantisation multipliers [qp][i], qp 0..31, default matrices
// only: 2 q W_intra[i] and q W_inter[i]. 16-byte aligned inside the _Raw
// allocations; null while not built.
extern uint16_t* QuantTableIntra;
extern uint16_t* QuantTableInter;
extern uint8_t* QuantTableIntra_Raw;
extern uint8_t* QuantTableInter_Raw;

int32_t Quant_Init();
int32_t BuildQuantTables();
void Quant_Terminate();

MpegMatrixTable* New_Mpeg_Table_Intra();
MpegMatrixTable* New_Mpeg_Table_Inter();
void Update_Mpeg_Table_Intra(const uint32_t* matrix, MpegMatrixTable* table);
void Update_Mpeg_Table_Inter(const uint32_t* matrix, MpegMatrixTable* table);
void Dispose_Mpeg_Table_Intra(MpegMatrixTable* table);
void Dispose_Mpeg_Table_Inter(MpegMatrixTable* table);
}

typedef MpegMatrixTable* (*NewMpegTableFn)();
typedef void (*UpdateMpegTableFn)(const uint32_t* matrix, MpegMatrixTable* table);
typedef void (*DisposeMpegTableFn)(MpegMatrixTable* table);
