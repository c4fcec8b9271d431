#include "core/context.h"

#include <cstring>
#include <mutex>

#include "core/block.h"
#include "core/hooks.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/pqueue.h"
#include "kernels/resize.h"

int32_t gZunikexInitCount = 0;

namespace {
// Serialises initialisation, termination and the per-family table builds, so
// that two host threads opening contexts at once cannot race over the tables.
std::mutex gLibraryLock;

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

struct FourCCRule {
  uint32_t fourcc;
  uint8_t mode;
  uint32_t maskBit;  // 0: accepted always
};

constexpr FourCCRule kFourCCRules[] = {
    {FourCC("QOR1"), 5, 0}, {FourCC("qor1"), 5, 0},
    {FourCC("QOR2"), 6, 0}, {FourCC("qor2"), 6, 0}, {4, 6, 0},
    {FourCC("BLZ0"), 6, 0}, {FourCC("blz0"), 6, 0}, {FourCC("DM4V"), 6, 0}, {FourCC("dm4v"), 6, 0},
    {FourCC("DMK2"), 6, 0}, {FourCC("dmk2"), 6, 0}, {FourCC("FVFW"), 6, 0}, {FourCC("fvfw"), 6, 0},
    {FourCC("M4S2"), 6, 0}, {FourCC("m4s2"), 6, 0}, {FourCC("MP4S"), 6, 0}, {FourCC("mp4s"), 6, 0},
    {FourCC("MP4V"), 6, 0}, {FourCC("mp4v"), 6, 0}, {FourCC("NDIG"), 6, 0}, {FourCC("ndig"), 6, 0},
    {FourCC("RMP4"), 6, 0}, {FourCC("rmp4"), 6, 0}, {FourCC("SEDG"), 6, 0}, {FourCC("sedg"), 6, 0},
    {FourCC("UMP4"), 6, 0}, {FourCC("ump4"), 6, 0}, {FourCC("XVIX"), 6, 0}, {FourCC("xvix"), 6, 0},
    {FourCC("DIVX"), 6, 0x2}, {FourCC("divx"), 6, 0x2},
    {FourCC("DX50"), 6, 0x4}, {FourCC("dx50"), 6, 0x4}, {FourCC("DX45"), 6, 0x4}, {FourCC("dx45"), 6, 0x4},
    {FourCC("XVID"), 6, 0x8}, {FourCC("xvid"), 6, 0x8}, {FourCC("XviD"), 6, 0x8},
    {FourCC("QORD"), 7, 0}, {FourCC("qord"), 7, 0}, {FourCC("QVID"), 7, 0}, {FourCC("qvid"), 7, 0},
    {FourCC("AP41"), 7, 0}, {FourCC("ap41"), 7, 0}, {FourCC("COL0"), 7, 0}, {FourCC("COL1"), 7, 0},
    {FourCC("col0"), 7, 0}, {FourCC("col1"), 7, 0}, {FourCC("MP43"), 7, 0}, {FourCC("mp43"), 7, 0},
    {FourCC("MPG3"), 7, 0}, {FourCC("mpg3"), 7, 0}, {FourCC("SAN3"), 7, 0}, {FourCC("san3"), 7, 0},
    {FourCC("nAVI"), 7, 0}, {FourCC("navi"), 7, 0},
    {FourCC("DIV3"), 7, 0x1}, {FourCC("DIV4"), 7, 0x1}, {FourCC("DIV5"), 7, 0x1}, {FourCC("DIV6"), 7, 0x1},
    {FourCC("div3"), 7, 0x1}, {FourCC("div4"), 7, 0x1}, {FourCC("div5"), 7, 0x1}, {FourCC("div6"), 7, 0x1},
    {FourCC("H264"), 8, 0x10}, {FourCC("h264"), 8, 0x10}, {FourCC("x264"), 8, 0x10},
    {FourCC("Jvt2"), 8, 0x10}, {FourCC("avc1"), 8, 0x10},
    {FourCC("DIV2"), 9, 0x10}, {FourCC("div2"), 9, 0x10}, {FourCC("MP42"), 9, 0x10}, {FourCC("mp42"), 9, 0x10},
    {FourCC("DIV1"), 10, 0x10}, {FourCC("div1"), 10, 0x10}, {FourCC("MP41"), 10, 0x10},
    {FourCC("mp41"), 10, 0x10}, {FourCC("MPG4"), 10, 0x10}, {FourCC("mpg4"), 10, 0x10},
};

// Frees the global tables; the caller holds gLibraryLock.
void FreeGlobalTables() {
  VLC_Terminate();
  Clamp_Terminate();
  Quant_Terminate();
}

bool SizeAcceptable(uint32_t w, uint32_t h) {
  return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

// An allocation kept whole and as a view rounded up to 16 bytes.
bool AllocateAligned(AlignedArray* a, size_t size) {
  a->allocation = static_cast<uint8_t*>(Core_Calloc(size));
  if (!a->allocation) return false;
  a->view = Core_AlignUp16(a->allocation);
  return true;
}

AlignedArray* EncoderArrays(RateControlState* rc, int i) {
  AlignedArray* arrays[] = {&rc->anchorVectors, &rc->anchorModes,  &rc->forwardVectors,
                            &rc->backwardVectors, &rc->mbPrediction, &rc->mbResidual,
                            &rc->mbLevels,      &rc->mbRecon,      &rc->mbModes,
                            &rc->mbMotion,      &rc->prePassStats};
  return arrays[i];
}
constexpr int kEncoderArrayCount = 11;

ZunikParams* FailConstruction(ZunikParams* context) {
  DisposeZunikParamsPtr(context);
  CallCoreCleanup();
  return nullptr;
}
}  // namespace

CoreStatus InitZunikex() {
  std::lock_guard<std::mutex> lock(gLibraryLock);
  gZunikexInitCount += 1;
  if (gZunikexInitCount > 1) {
    CallCoreCleanup();
    return kCoreOK;
  }
  InitHooks(gHooks);
  CoreStatus status = Clamp_Init();
  if (status == kCoreOK) status = Quant_Init();
  CallCoreCleanup();
  if (status == kCoreOK) return kCoreOK;
  gZunikexInitCount -= 1;
  FreeGlobalTables();
  return kCoreOutOfMemory;
}

void TerminateZunikex() {
  std::lock_guard<std::mutex> lock(gLibraryLock);
  if (gZunikexInitCount <= 0) return;
  gZunikexInitCount -= 1;
  if (gZunikexInitCount == 0) FreeGlobalTables();
}

CoreStatus FourCCtoZunikCodecMode(uint32_t fourcc, uint8_t* mode, uint32_t familyMask) {
  *mode = kModeNone;
  for (const FourCCRule& rule : kFourCCRules) {
    if (rule.fourcc != fourcc) continue;
    if (rule.maskBit == 0 || (familyMask & rule.maskBit)) {
      *mode = rule.mode;
      return kCoreOK;
    }
    break;
  }
  return kCoreNotSupported;
}

void ZunikCodecModeFamilyRole(ZunikCodecMode mode, int32_t* family, int32_t* role) {
  *role = kRoleDecoder;
  switch (mode) {
    case kModeEncoder1:
    case kModeEncoder:
      *family = kFamilyMpeg4;
      *role = kRoleEncoder;
      break;
    case kModeOlderFormat3:
    case kModeOlderFormat:
      *family = kFamilyOlder;
      break;
    case kModeDivX3:
      *family = kFamilyDivX3;
      break;
    case kModeH264:
      *family = kFamilyNone;
      break;
    default:
      *family = kFamilyMpeg4;
      break;
  }
}

ZunikParams* NewZunikParamsPtr(ZunikCodecMode mode, int32_t poolHint, uint32_t inWidth,
                               uint32_t inHeight, uint32_t codedWidth, uint32_t codedHeight) {
  if (!SizeAcceptable(inWidth, inHeight) || !SizeAcceptable(codedWidth, codedHeight))
    return nullptr;
  {
    std::lock_guard<std::mutex> lock(gLibraryLock);
    if (gZunikexInitCount <= 0) return nullptr;
  }
  auto* c = static_cast<ZunikParams*>(Core_Calloc(sizeof(ZunikParams)));
  if (!c) return FailConstruction(nullptr);

  const uint32_t scratchSize = codedWidth * codedHeight * 4;  // at most 2^28
  c->scratch = static_cast<uint8_t*>(Core_Calloc(scratchSize));
  if (!c->scratch) return FailConstruction(c);
  c->data = c->scratch;
  c->dataSize = scratchSize;

  ZunikCodecModeFamilyRole(mode, &c->family, &c->role);
  {
    std::lock_guard<std::mutex> lock(gLibraryLock);
    if (VLC_Init(c->role, c->family) != kCoreOK) return FailConstruction(c);
  }

  c->pixMap = static_cast<PixMapDesc*>(Core_Calloc(sizeof(PixMapDesc)));
  if (!c->pixMap) return FailConstruction(c);
  c->pixMap->right = int32_t(inWidth);
  c->pixMap->bottom = int32_t(inHeight);

  if (inWidth != codedWidth || inHeight != codedHeight) {
    const uint32_t w = ((inWidth + 15) & ~15u) + 32, h = ((inHeight + 15) & ~15u) + 32;
    c->resizePlanes[0] = NewPlanePtr(w, h, kPlaneLuma);
    c->resizePlanes[1] = NewPlanePtr(w / 2, h / 2, kPlaneChroma);
    c->resizePlanes[2] = NewPlanePtr(w / 2, h / 2, kPlaneChroma);
    c->resizeState = NewResizeStatePtr(int32_t(codedWidth));
    if (!c->resizePlanes[0] || !c->resizePlanes[1] || !c->resizePlanes[2] || !c->resizeState)
      return FailConstruction(c);
  }

  c->poolHint = poolHint;
  c->codedWidth = int32_t(codedWidth);
  c->codedHeight = int32_t(codedHeight);
  c->lastVopType = kVopI;
  c->lastRounding = 1;
  c->lastAnchorType = kVopI;
  c->profileAndLevel = 1;
  c->objectTypeIndication = 1;
  c->volVerid = 1;
  c->volPriority = 1;
  c->aspectRatioInfo = 1;
  c->volParWidth = 1;
  c->volParHeight = 1;
  c->timeIncrementBits = 1;
  c->resyncMarkerDisable = 1;

  std::memcpy(c->intraMatrix, kCoefficientIntra, sizeof c->intraMatrix);
  std::memcpy(c->interMatrix, kCoefficientInter, sizeof c->interMatrix);
  c->intraMatrixTable = Hook<NewMpegTableFn>(kHook_New_Mpeg_Table_Intra)();
  c->interMatrixTable = Hook<NewMpegTableFn>(kHook_New_Mpeg_Table_Inter)();
  if (!c->intraMatrixTable || !c->interMatrixTable) return FailConstruction(c);
  Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Intra)(c->intraMatrix, c->intraMatrixTable);
  Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Inter)(c->interMatrix, c->interMatrixTable);

  c->pixelFormat = kCorePixelFormatNone;

  const bool encoder = c->role == kRoleEncoder;
  c->vop = encoder ? Vop_New(codedWidth, codedHeight, 1, 1, 2) : Vop_New(codedWidth, codedHeight, 1, 0, 0);
  if (!c->vop) return FailConstruction(c);
  Vop* v = c->vop;

  if (c->family == kFamilyDivX3) {
    c->div3Buffer = static_cast<uint8_t*>(Core_Calloc(size_t(2 * v->mbCols + 2) * (2 * v->mbRows + 2)));
    if (!c->div3Buffer) return FailConstruction(c);
  }
  if (c->family == kFamilyOlder && c->role == kRoleDecoder) {
    // The older format predicts DC levels from 128 at the borders.
    uint16_t* grid = v->dcRow - v->dcStride - 6;
    for (size_t i = 0; i < size_t(v->mbRows + 1) * size_t(v->dcStride); ++i) grid[i] = 128;
  }

  Prefs_Reset(&c->prefs);
  std::memset(&c->rateControl, 0, sizeof c->rateControl);

  if (encoder) {
    RateControlState* rc = &c->rateControl;
    rc->encoderArrays = 1;
    v->timeResolution = 25;
    const size_t n = v->mbCount;
    const size_t sizes[kEncoderArrayCount] = {16 * n + 16,  16 * n + 16,  16 * n + 16, 16 * n + 16,
                                              384 * n + 16, 768 * n + 16, 768 * n + 16, 768 * n + 16,
                                              16 * n + 16,  28 * n + 16,  28 * n + 16};
    for (int i = 0; i < kEncoderArrayCount; ++i)
      if (!AllocateAligned(EncoderArrays(rc, i), sizes[i])) return FailConstruction(c);
    for (int32_t i = 0; i < v->nodeCount; ++i) appendFrameToQueue(&rc->freeNodes, &v->nodes[i]);
    rc->rcMode = 5;
  }

  if (poolHint != 0) c->framePool = fmCreatePool(v->paddedWidth, v->paddedHeight, 4, v->mbCount, c);
  v->owner = c;
  c->fqMgr = fq_mgr_malloc(c->framePool);
  if (!c->fqMgr) return FailConstruction(c);
  c->outputQueue = pq_create();
  if (!c->outputQueue) return FailConstruction(c);

  c->bSeen = 0;
  c->reorderMode = 1;
  c->bDelay = 0;
  CallCoreCleanup();
  return c;
}

void DisposeZunikParamsPtr(ZunikParams* c) {
  if (!c) {
    CallCoreCleanup();
    return;
  }
  Hook<DisposeMpegTableFn>(kHook_Dispose_Mpeg_Table_Intra)(c->intraMatrixTable);
  Hook<DisposeMpegTableFn>(kHook_Dispose_Mpeg_Table_Inter)(c->interMatrixTable);
  Core_Free(c->pixMap);
  for (Plane* p : c->resizePlanes) DisposePlanePtr(p);
  DisposeResizeStatePtr(c->resizeState);
  Core_Free(c->scratch);
  Core_Free(c->carryOver);
  Core_Free(c->decodeBuffer);
  Vop_Dispose(c->vop);
  fmDestroyPool(c->framePool);
  fq_mgr_free(c->fqMgr);
  if (c->outputQueue) pq_destroy(c->outputQueue);
  if (c->rateControl.encoderArrays) {
    for (int i = 0; i < kEncoderArrayCount; ++i) Core_Free(EncoderArrays(&c->rateControl, i)->allocation);
    Core_Free(c->rateControl.secondPassData);
  }
  Core_Free(c->div3Buffer);
  Core_Free(c);
  CallCoreCleanup();
}
