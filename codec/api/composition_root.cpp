// The composition root of the codec library: the one place that assembles a
// codec context from every layer. A context embeds core records and points at
// kernel state (the resizer's tables), encoder state (the frame lists) and
// decoder state (the frame pool and its queues); only a file that may see all
// of those layers can make and free it, so the constructor and destructor
// declared with the record in core/context.h are defined here, above the
// decoder and the encoder. Core keeps the library's initialisation, and the
// lock that guards the global tables, behind ZunikexInitialised and
// ZunikexBuildFamilyTables.
#include <cstring>

#include "core/context.h"
#include "core/encoder_state.h"
#include "core/hooks.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pixmap.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/vop.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/pqueue.h"
#include "encoder/frame_queue.h"
#include "kernels/resize.h"

namespace {

// The two upper bounds keep the products computed from these sizes small: NewZunikParamsPtr
// multiplies width, height and 4 in 32 bits, which relies on this test having passed.
bool SizeAcceptable(uint32_t w, uint32_t h) {
  return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

// An allocation kept whole and as a view rounded up to 16 bytes.
bool AllocateAligned(AlignedArray* a, size_t size) {
  // Rounding up can skip as many as 15 bytes at the front, so a caller asks for 16 more than it
  // needs. Only allocation may be freed; view may point inside the block.
  a->allocation = static_cast<uint8_t*>(Core_Calloc(size));
  if (!a->allocation) return false;
  a->view = Core_AlignUp16(a->allocation);
  return true;
}

// Gives the arrays an index, so that the constructor and the destructor walk the same list. The
// order must match the sizes table in NewZunikParamsPtr, and the length must equal
// kEncoderArrayCount.
AlignedArray* EncoderArrays(RateControlState* rc, int i) {
  AlignedArray* arrays[] = {&rc->anchorVectors, &rc->anchorModes,  &rc->forwardVectors,
                            &rc->backwardVectors, &rc->mbPrediction, &rc->mbResidual,
                            &rc->mbLevels,      &rc->mbRecon,      &rc->mbModes,
                            &rc->mbMotion,      &rc->prePassStats, &rc->undoRecords};
  return arrays[i];
}
constexpr int kEncoderArrayCount = 12;

// Hands a half-built context to the ordinary destructor, which works because members not yet
// reached are still zero. Returns null so that callers can write it as their return value.
ZunikParams* FailConstruction(ZunikParams* context) {
  DisposeZunikParamsPtr(context);
  CallCoreCleanup();
  return nullptr;
}
}  // namespace

ZunikParams* NewZunikParamsPtr(ZunikCodecMode mode, int32_t poolHint, uint32_t inWidth,
                               uint32_t inHeight, uint32_t codedWidth, uint32_t codedHeight) {
  // These first two tests return directly, since nothing has been allocated yet; later failures go
  // through FailConstruction.
  if (!SizeAcceptable(inWidth, inHeight) || !SizeAcceptable(codedWidth, codedHeight))
    return nullptr;
  if (!ZunikexInitialised()) return nullptr;
  auto* c = static_cast<ZunikParams*>(Core_Calloc(sizeof(ZunikParams)));
  if (!c) return FailConstruction(nullptr);

  const uint32_t scratchSize = codedWidth * codedHeight * 4;  // at most 2^28
  c->scratch = static_cast<uint8_t*>(Core_Calloc(scratchSize));
  if (!c->scratch) return FailConstruction(c);
  // data only borrows scratch, which stays the owner: the destructor frees scratch and leaves data
  // alone.
  c->data = c->scratch;
  c->dataSize = scratchSize;

  ZunikCodecModeFamilyRole(mode, &c->family, &c->role);
  if (ZunikexBuildFamilyTables(c->role, c->family) != kCoreOK) return FailConstruction(c);

  c->pixMap = static_cast<PixMapDesc*>(Core_Calloc(sizeof(PixMapDesc)));
  if (!c->pixMap) return FailConstruction(c);
  c->pixMap->right = int32_t(inWidth);
  c->pixMap->bottom = int32_t(inHeight);

  // The resizer exists only when input and coded sizes differ; otherwise these members stay null.
  // The planes follow the input size, rounded up to 16 plus 32 for borders: 180x100 gives luma of
  // 224x144 and chroma of 112x72.
  if (inWidth != codedWidth || inHeight != codedHeight) {
    const uint32_t w = ((inWidth + 15) & ~15u) + 32, h = ((inHeight + 15) & ~15u) + 32;
    c->resizePlanes[0] = NewPlanePtr(w, h, kPlaneLuma);
    c->resizePlanes[1] = NewPlanePtr(w / 2, h / 2, kPlaneChroma);
    c->resizePlanes[2] = NewPlanePtr(w / 2, h / 2, kPlaneChroma);
    c->resizeState = NewResizeStatePtr(int32_t(codedWidth));
    // Tested together after all four attempts, as the destructor releases whichever succeeded.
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

  // The context keeps its own copy of the weights. The copies must be filled before the Update
  // hooks below, which derive the matrix objects from them.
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
    // Two entries per macroblock in each direction plus a border of two: 11 by 9 macroblocks take
    // 24 * 20 = 480 bytes.
    c->div3Buffer = static_cast<uint8_t*>(Core_Calloc(size_t(2 * v->mbCols + 2) * (2 * v->mbRows + 2)));
    if (!c->div3Buffer) return FailConstruction(c);
  }
  if (c->family == kFamilyOlder && c->role == kRoleDecoder) {
    // The older format predicts DC levels from 128 at the borders.
    uint16_t* grid = v->dcRow - v->dcStride - 6;
    // The grid begins one row and 6 entries before dcRow, so the fill covers the border row as
    // well as the mbRows rows below it.
    for (size_t i = 0; i < size_t(v->mbRows + 1) * size_t(v->dcStride); ++i) grid[i] = 128;
  }

  Prefs_Reset(&c->prefs);
  // Has to come before the encoder block, whose encoderArrays flag and arrays it would otherwise
  // wipe.
  std::memset(&c->rateControl, 0, sizeof c->rateControl);

  if (encoder) {
    RateControlState* rc = &c->rateControl;
    // Set before the first allocation, so that a failure part-way through the loop still makes the
    // destructor free the arrays already made.
    rc->encoderArrays = 1;
    v->timeResolution = 25;
    const size_t n = v->mbCount;
    // Bytes for n macroblocks, in the order of EncoderArrays, each with 16 spare for the
    // alignment. 384 is six blocks of 64 bytes, 768 the same in 16-bit values; with n = 99,
    // mbPrediction gets 38032 bytes.
    const size_t sizes[kEncoderArrayCount] = {16 * n + 16,  16 * n + 16,  16 * n + 16, 16 * n + 16,
                                              384 * n + 16, 768 * n + 16, 768 * n + 16, 768 * n + 16,
                                              16 * n + 16,  28 * n + 16,  28 * n + 16, kUndoRecordBytes * n + 16};
    for (int i = 0; i < kEncoderArrayCount; ++i)
      if (!AllocateAligned(EncoderArrays(rc, i), sizes[i])) return FailConstruction(c);
    // Every node starts out free. The queue receives pointers into the Vop's own nodes, so it must
    // not outlive the Vop.
    for (int32_t i = 0; i < v->nodeCount; ++i) appendFrameToQueue(&rc->freeNodes, &v->nodes[i]);
    rc->rcMode = 5;
  }

  // The hint's value does not size the pool: any non-zero hint starts it with 4 frames. The padded
  // sizes come from the Vop, which must exist by now.
  if (poolHint != 0) c->framePool = fmCreatePool(v->paddedWidth, v->paddedHeight, 4, v->mbCount, c);
  v->owner = c;
  c->fqMgr = fq_mgr_malloc(c->framePool);
  if (!c->fqMgr) return FailConstruction(c);
  c->outputQueue = pq_create();
  if (!c->outputQueue) return FailConstruction(c);

  c->bSeen = 0;
  // Reordering on and B-VOP delay off are the defaults that qz_decoder_poke documents for its
  // selectors 6 and 7.
  c->reorderMode = 1;
  c->bDelay = 0;
  CallCoreCleanup();
  return c;
}

// Also serves contexts whose construction failed, so a member may be null here. A null context
// still runs the core cleanup.
void DisposeZunikParamsPtr(ZunikParams* c) {
  if (!c) {
    CallCoreCleanup();
    return;
  }
  // Goes through the hook table, like the creation, so the context must be disposed while the
  // library is still initialised.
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
  // Only encoder contexts set this flag. secondPassData is freed under it too, so it must not be
  // allocated in a context without the flag.
  if (c->rateControl.encoderArrays) {
    for (int i = 0; i < kEncoderArrayCount; ++i) Core_Free(EncoderArrays(&c->rateControl, i)->allocation);
    Core_Free(c->rateControl.secondPassData);
  }
  Core_Free(c->div3Buffer);
  // The record goes last, because every step above reads its members.
  Core_Free(c);
  CallCoreCleanup();
}
