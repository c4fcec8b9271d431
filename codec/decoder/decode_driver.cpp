// Stand-in for the decode driver until the VOP header readers and the VOP
// decoders exist: it takes the frame, sets up the references, runs the
// VOP-level stage (the seam) and files the frame in the anchor and display
// queues. Every chunk decodes as a not-coded VOP (a copy of the newer
// reference); there is no carry-over of packed VOPs, no deblocking and no
// conversion into the caller's picture yet.
#include "decoder/decode_driver.h"

#include "core/context.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/output_queue.h"
#include "decoder/pqueue.h"

namespace {

CoreStatus NotCodedStage(ZunikParams* context, BitStream* /*stream*/) {
  Vop* v = context->vop;
  v->vopType = kVopNotCoded;
  for (int i = 0; i < 3; ++i) CopyPlane(v->refNew[i], v->current[i]);
  return kCoreOK;
}

CoreStatus NoConversion(ZunikParams* /*context*/, PoolFrame* /*frame*/) { return kCoreOK; }

DecodeDriverSeam gSeam{};

DecodeStageFn DecodeStage() { return gSeam.decode ? gSeam.decode : NotCodedStage; }
ConvertStageFn ConvertStage() { return gSeam.convert ? gSeam.convert : NoConversion; }

void SetReferences(ZunikParams* context) {
  Vop* v = context->vop;
  PQueue* anchors = context->fqMgr->anchors;
  PQueueLock lock(anchors);
  // The head goes back before the tail is checked out: with a single anchor
  // they are the same element.
  if (auto* newer = static_cast<PoolFrame*>(pq_get_head(anchors))) {
    for (int i = 0; i < 3; ++i) v->refNew[i] = newer->planes[i];
    v->refModes = newer->mbModes;
    v->refVectors = newer->mbVectors;
    pq_return(anchors, newer);
  }
  if (auto* older = static_cast<PoolFrame*>(pq_get_tail(anchors))) {
    for (int i = 0; i < 3; ++i) v->refOld[i] = older->planes[i];
    pq_return(anchors, older);
  }
}

void FileFrame(ZunikParams* context, PoolFrame* frame) {
  FqMgr* m = context->fqMgr;
  PQueueLock anchorsLock(m->anchors);
  PQueueLock displayLock(m->display);
  if (frame->vopType == kVopB) {
    auto* removed = static_cast<PoolFrame*>(pq_remove_head(m->display));
    if (!removed) {
      pq_insert_head(m->display, frame, 0);
    } else if (removed->vopType == kVopB) {
      pq_insert_head(m->display, removed, 0);
      pq_insert_head(m->display, frame, 0);
    } else {
      pq_insert_head(m->display, frame, 0);
      pq_insert_head(m->display, removed, 0);
    }
    context->bRun += 1;
    if (context->bRun > context->maxBRun) context->maxBRun = context->bRun;
    ic_dec_retireframe(frame);  // a B-frame is never a reference
    return;
  }
  if (context->maxBRun == 0) {
    if (auto* head = static_cast<PoolFrame*>(pq_get_head(m->anchors))) {
      pq_return(m->anchors, head);
      pq_insert_head(m->display, head, 0);
    }
  }
  pq_insert_head(m->anchors, frame, 0);
  if (pq_get_count(m->anchors) > 2) {
    auto* oldest = static_cast<PoolFrame*>(pq_remove_tail(m->anchors));
    ic_dec_retireframe(oldest);
    if (context->maxBRun > 0) pq_insert_head(m->display, oldest, 0);
  }
  context->bRun = 0;
}

void DropDisplay(ZunikParams* context) {
  PQueueLock lock(context->fqMgr->display);
  while (pq_remove_head(context->fqMgr->display)) {
  }
}

}  // namespace

DecodeDriverSeam DecodeDriver_SetSeam(DecodeDriverSeam seam) {
  const DecodeDriverSeam previous = gSeam;
  gSeam = seam;
  return previous;
}

CoreStatus DecompressFrame(ZunikParams* context, FrameHandle* handle, uint32_t /*level*/) {
  context->decodeCount += 1;
  PoolFrame* frame = fmGetFrame(context->framePool);
  if (!frame) return kCoreNoFreeFrame;
  context->currentFrame = frame;
  handle->frame = frame;
  BitStream_InitReader(&context->bitStream, context->data, context->dataSize);
  context->dataUsed = 0;

  Vop* v = context->vop;
  for (int i = 0; i < 3; ++i) v->current[i] = frame->planes[i];
  v->mbModes = frame->mbModes;
  v->mbVectors = frame->mbVectors;
  SetReferences(context);

  const CoreStatus status = DecodeStage()(context, &context->bitStream);
  CallCoreCleanup();

  frame->quant = v->quant;
  frame->refCount += 1;  // the handle's; nobody else can see the frame yet
  frame->vopType = v->vopType;
  FileFrame(context, frame);
  DropDisplay(context);
  return status;
}

CoreStatus BlitFrame(PoolFrame* frame) {
  frame->shown = 1;
  ZunikParams* owner = frame->owner;
  if (owner->pixMap && owner->pixMap->base) ConvertStage()(owner, frame);
  CallCoreCleanup();
  return kCoreOK;
}
