// The VOP state of a codec context: plane sets, macroblock geometry, header
// fields, the prediction rows carried between macroblock rows, and the clock.
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/status.h"
#include "core/types.h"

struct Plane;
struct ZunikParams;
struct FrameNode;

struct Vop {
  ZunikParams* owner;
  Plane* current[3];  // Y, U, V being decoded or reconstructed
  Plane* refOld[3];   // the older anchor (forward reference)
  Plane* refNew[3];   // the newer anchor
  Plane* source[3];   // encoder: the input picture being coded
  FrameNode* nodes;   // encoder frame records, owned
  int32_t nodeCount;
  Plane* reconPlanes[3];
  Plane* extraPlanes[3];
  Plane* refPlanes[3];
  int16_t* acTopStore;  // 6 rows of mbCols entries of 8 values
  MotionVector* mvRow;  // mbCols + 2 entries of two vectors
  uint16_t* dcRow;      // Y0 of macroblock (0, 0) inside the DC grid
  int32_t dcStride;     // 6 mbCols + 6
  uint8_t* acQuantRow;  // entry -1 exists and is 0
  uint32_t alignedWidth, alignedHeight;
  uint32_t mbCols, mbRows;
  uint32_t paddedWidth, paddedHeight;
  uint32_t mbCount;
  uint8_t quant;
  VopType vopType;
  uint8_t rounding;
  uint8_t intraDcVlcThr;  // intra_dc_vlc_thr: from which quantiser the intra DC is an AC code
  uint8_t fcodeForward, fcodeBackward;
  uint8_t topFieldFirst, alternateVerticalScan;
  int32_t hasReconPlanes, hasNodes;
  uint16_t packetStartMb;
  int32_t dcLeft[6], dcTop[6], dcTopLeft[6];
  int16_t* acTopFor[6];
  int16_t* acTopRows[6];
  int16_t acLeftStore[6][8];
  int16_t* acLeftFor[6];
  int16_t* acLeftRows[6];
  MacroBlockMode* refModes;
  MotionVector* refVectors;
  MacroBlockMode* mbModes;
  MotionVector* mbVectors;
  int32_t prevSeconds;
  int32_t seconds;
  int32_t moduloTimeBase;
  int32_t timeResolution;
  int32_t vopTime;
  uint16_t trd;
  uint16_t trb;
  int32_t anchorTime;
  int32_t bOutsideAnchors;
  // Allocations behind the prediction rows.
  uint16_t* dcGrid;
  uint8_t* acQuantAllocation;
};

// The largest number of sprite warping points whose warp is derived; more
// (static sprites) are refused.
inline constexpr int32_t kMaxWarpingPoints = 3;

extern "C" {
// Null on a failed allocation or a size outside 1..8192, after freeing what
// was made. withNodes makes extraNodes + 2 encoder frame records.
Vop* Vop_New(uint32_t width, uint32_t height, int32_t ownRecon, int32_t withNodes,
             int32_t extraNodes);
void Vop_Dispose(Vop* vop);
// Called before every VOP header is read: no video packet has begun yet.
void Vop_Reset(Vop* vop);
// Replicates the edge samples of a picture whose visible luma size is
// width x height into the borders of its three planes (through gHooks). The
// size is limited to the planes' visible area, so a size taken from a stream
// can never reach outside them.
void Vop_Pad(Plane* y, Plane* u, Plane* v, int32_t width, int32_t height);

// Header readers. Reads are bounded by the reader's data (bits past it read
// as zero and set its overrun flag).
// 0 at a VOP start code (after at most one other word, and one byte after a
// user-data start code), else kCoreNotSupported.
CoreStatus Vop_ReadSTARTCODE(Vop* vop, BitStream* bs);
void Vop_ReadCODINGTYPE(Vop* vop, BitStream* bs);
// The run of ones stops at the end of the data.
void Vop_ReadTIMEBASE(Vop* vop, BitStream* bs);
void Vop_ReadTIMEINCREMENT(Vop* vop, BitStream* bs, uint32_t bits);
void Vop_ReadCODED(Vop* vop, BitStream* bs);
// The header from vop_coded to the f_codes, intra_dc_vlc_thr into
// intraDcVlcThr (0 for a VOP with vop_coded 0). kCoreBadArgument when the VOP
// cannot be decoded: vop_quant or an f_code of 0, a sprite trajectory that is
// refused (see Vop_ReadSpriteTrajectory), or a header cut off by the end of
// the data. A VOP with vop_coded 0 (vopType 0) is kCoreOK.
CoreStatus Vop_ReadHEADER(Vop* vop, BitStream* bs, int32_t spriteEnable);
// sprite_trajectory() and the warp it gives, stored in the owner context.
// kCoreBadArgument, with the warp left as it was, for more than
// kMaxWarpingPoints points, an invalid length code, or a warp that cannot be
// represented in the 32-bit parameters.
CoreStatus Vop_ReadSpriteTrajectory(Vop* vop, BitStream* bs);

// Header writers.
void Vop_WriteSTARTCODE(Vop* vop, BitStream* bs);
void Vop_WriteCODINGTYPE(Vop* vop, BitStream* bs);
void Vop_WriteTIMEBASE(Vop* vop, BitStream* bs);
void Vop_WriteTIMEINCREMENT(Vop* vop, BitStream* bs, uint32_t bits);
void Vop_WriteROUNDING(Vop* vop, BitStream* bs);
void Vop_WriteDCVLCTHR(Vop* vop, BitStream* bs);
void Vop_WriteQP(Vop* vop, BitStream* bs);
void Vop_WriteFCODE(BitStream* bs, uint32_t fcode);
}
