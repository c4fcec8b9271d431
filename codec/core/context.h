// Library initialisation and the codec context that every encoder and
// decoder instance lives in.
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/encoder_state.h"
#include "core/pixmap.h"
#include "core/prefs.h"
#include "core/status.h"

struct Plane;
struct Vop;
struct PoolFrame;
struct FramePool;
struct FqMgr;
struct PQueue;
struct MpegMatrixTable;
struct ResizeState;

// The codec mode chosen from a FourCC.
typedef uint32_t ZunikCodecMode;
enum : ZunikCodecMode {
  kModeNone = 0,
  kModeEncoder1 = 1,
  kModeEncoder = 2,
  kModeOlderFormat3 = 3,
  kModeUnmapped4 = 4,
  kModeOlderFormat = 5,
  kModeMpeg4Decoder = 6,
  kModeDivX3 = 7,
  kModeH264 = 8,
  kModeMsMpeg4v2 = 9,
  kModeMsMpeg4v1 = 10,
};

enum : int32_t {
  kFamilyOlder = 1,  // the _G1 functions
  kFamilyMpeg4 = 2,  // the _G2 functions
  kFamilyDivX3 = 3,  // the _DIV3 functions
  kFamilyNone = 4,
};
enum : int32_t {
  kRoleEncoder = 1,
  kRoleDecoder = 3,
};

// FourCC family mask bits: the optional families a caller accepts.
enum : uint32_t {
  kFourCCMaskDivX3Variants = 0x1,  // DIV3..DIV6
  kFourCCMaskDivX = 0x2,
  kFourCCMaskDivX5 = 0x4,
  kFourCCMaskXviD = 0x8,
  kFourCCMaskOther = 0x10,  // H.264 and MS-MPEG4 v1/v2
};

// DivX 3 picture-header state: the code-table choices and slice layout that
// the picture headers signal, kept from picture to picture.
struct Div3PictureState {
  int32_t mvTableIndex;        // 0 or 1: the vector table of P-pictures
  int32_t rlTableIndex;        // 0..2: intra luma and inter coefficient tables
  int32_t rlChromaTableIndex;  // 0..2: intra chroma coefficient table
  int32_t dcTableIndex;        // 0 or 1: DC table set
  int32_t useSkipCode;         // 1: P-picture macroblocks carry a skip bit
  int32_t sliceHeight;         // macroblock rows per slice (set by I-pictures)
  int32_t sliceStart;          // 1 while decoding the first macroblock row of a slice
  int32_t dcScaleLuma, dcScaleChroma;
  int32_t frameRateCode, bitRate, flipFlopRounding;  // the extension after an I-picture
};

// compatFlags bit: the stream names ffmpeg's encoder in its user data
// ("Lavc" and a version). That encoder and its decoder agree on two
// interlaced rules of their own, which its streams are decoded by: a 16x8
// quarter-sample field prediction formed as two 8x8 blocks, and B-VOP video
// packets that keep the bottom-field vector predictors.
inline constexpr int32_t kCompatLavcInterlaced = 0x8;

struct ZunikParams {
  uint8_t* data;  // the current chunk: decoder input, encoder output
  uint32_t dataSize;
  uint32_t dataUsed;
  uint8_t* carryOver;
  uint32_t carryOverCapacity;
  uint32_t carryOverLength;
  PixMapDesc* pixMap;
  Plane* resizePlanes[3];
  ResizeState* resizeState;  // the resizer's tables, made with the resize planes
  uint8_t* scratch;
  Vop* vop;
  PoolFrame* currentFrame;
  Prefs prefs;
  CorePixelFormat pixelFormat;
  int32_t frameNumber;
  int32_t framesSinceKey;
  int32_t decodeCount;
  int32_t poolHint;
  int32_t keyFrame;
  int32_t forceKey;
  int32_t lastVopType;
  uint8_t lastRounding;
  int32_t lastAnchorType;
  int32_t lastQuant;
  int32_t bRun;
  int32_t maxBRun;
  BitStream bitStream;
  Div3PictureState div3Picture;
  uint8_t* div3Buffer;
  RateControlState rateControl;
  int32_t family;
  int32_t role;
  int32_t vosOffset;
  int32_t voEndOffset;
  int32_t volOffset;
  int32_t headerEndOffset;
  int32_t firstVopOffset;
  int32_t aspectBitPos;
  int32_t aspectEndBitPos;
  int32_t profileAndLevel;
  int32_t objectTypeIndication;
  int32_t volVerid;
  int32_t volPriority;
  int32_t aspectRatioInfo;
  int32_t volParWidth, volParHeight;
  uint8_t timeIncrementBits;
  int32_t codedWidth, codedHeight;
  int32_t quantType;
  int32_t spriteEnable;
  int32_t quarterSample;
  int32_t resyncMarkerDisable;
  int32_t dataPartitioned;
  int32_t volUnsupported;  // kVolUnsupported_ bits of VOL features the decoder cannot honour
  int32_t volAccepted;     // a decoder has read a VOL it decodes by
  int32_t padFromCodedSize;
  int32_t lowDelay;
  int32_t interlaced;
  int32_t spriteWarpingPoints;
  int32_t spriteWarpingAccuracy;
  int32_t warpPointsInEffect;
  int32_t warpOffset[2][2];
  int32_t warpMatrix[2][2];
  int32_t warpShift[2];
  uint32_t intraMatrix[64];
  uint32_t interMatrix[64];
  MpegMatrixTable* intraMatrixTable;
  MpegMatrixTable* interMatrixTable;
  int32_t sourceEncoder;
  int32_t divxVersion, divxBuild;
  int32_t compatFlags;  // kCompat_ bits and the rounding rules of other encoders' quarter samples
  int32_t textureBits, macroblockBits, totalBits;
  FramePool* framePool;
  uint8_t* decodeBuffer;
  uint32_t decodeBufferCapacity;
  FqMgr* fqMgr;
  PQueue* outputQueue;
  int32_t reorderMode;
  int32_t bDelay;
  int32_t bSeen;
};

extern "C" {
extern int32_t gZunikexInitCount;

// Counts a nesting level; the first builds the global tables. 0, or 1 when a
// table could not be allocated (the count and tables then stay as they were).
CoreStatus InitZunikex();
// Undoes one level; the last frees the global tables. Extra calls do nothing.
void TerminateZunikex();
// 0 with the mode set, or 4 with mode 0 (unknown FourCC, or mask bit missing).
CoreStatus FourCCtoZunikCodecMode(uint32_t fourcc, uint8_t* mode, uint32_t familyMask);
// The context's constructor and destructor are defined by the composition
// root (api/composition_root.cpp), the one file that sees every layer whose
// state a context holds.
// A complete context, or null: library not initialised, a size outside
// 1..8192, poolHint 0, or out of memory (nothing is left allocated).
ZunikParams* NewZunikParamsPtr(ZunikCodecMode mode, int32_t poolHint, uint32_t inWidth,
                               uint32_t inHeight, uint32_t codedWidth, uint32_t codedHeight);
void DisposeZunikParamsPtr(ZunikParams* context);
}

// The stream family and role of a mode.
void ZunikCodecModeFamilyRole(ZunikCodecMode mode, int32_t* family, int32_t* role);

// For the composition root, under the lock that serialises initialisation,
// termination and the per-family table builds: whether the library is
// initialised, and VLC_Init of a family.
bool ZunikexInitialised();
CoreStatus ZunikexBuildFamilyTables(int32_t role, int32_t family);
