#include "encoder/encode_driver.h"

#include <cstring>
#include <utility>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/header_writer.h"
#include "core/hooks.h"
#include "core/vop.h"
#include "encoder/encode_driver_internal.h"
#include "encoder/frame_queue.h"
#include "encoder/macroblock_records.h"
#include "encoder/motion_pmv.h"
#include "encoder/pass_settings.h"
#include "encoder/vop_coder_g2.h"

namespace {

EncoderStages gStages;

// What preparing and coding one VOP may change before it turns out not to
// fit, so that the VOP can be undone and coded again by the next call: the
// exchanges of references, vectors and modes (restored as they were, whatever
// the coder exchanged back), the clock, the f_code and rate-control state,
// and what the next search reads of the VOP's work arrays: the motion costs
// and the zeroRun counters of the modes it codes.
struct VopUndo {
  explicit VopUndo(const ZunikParams* c)
      : vop(*c->vop),
        anchorVectors(c->rateControl.anchorVectors),
        forwardVectors(c->rateControl.forwardVectors),
        anchorModes(c->rateControl.anchorModes),
        mbModes(c->rateControl.mbModes),
        currentNode(c->rateControl.currentNode),
        mvdSquares(c->rateControl.mvdSquares),
        mvdCount(c->rateControl.mvdCount),
        fcodeRatio(c->rateControl.fcodeRatio),
        quarterSample(c->quarterSample),
        textureBits(c->textureBits),
        macroblockBits(c->macroblockBits),
        totalBits(c->totalBits),
        pass(PassSettings_Save(c)) {}

  // After the exchanges: the arrays the VOP is coded with.
  void KeepWork(const ZunikParams* c) {
    const RateControlState* rc = &c->rateControl;
    const uint32_t n = c->vop->mbCount;
    workModes = reinterpret_cast<MacroBlockRecord*>(rc->mbModes.view);
    workMotion = reinterpret_cast<MotionRecord*>(rc->mbMotion.view);
    kept = rc->undoRecords.view;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* at = kept + kUndoRecordBytes * i;
      std::memcpy(at, &workMotion[i], sizeof(MotionRecord));
      std::memcpy(at + sizeof(MotionRecord), &workModes[i].zeroRun, sizeof(uint16_t));
    }
  }

  void Restore(ZunikParams* c) const {
    Vop* v = c->vop;
    if (kept) {
      for (uint32_t i = 0; i < v->mbCount; ++i) {
        const uint8_t* at = kept + kUndoRecordBytes * i;
        std::memcpy(&workMotion[i], at, sizeof(MotionRecord));
        std::memcpy(&workModes[i].zeroRun, at + sizeof(MotionRecord), sizeof(uint16_t));
      }
    }
    for (int i = 0; i < 3; ++i) {
      v->source[i] = vop.source[i];
      v->current[i] = vop.current[i];
      v->refOld[i] = vop.refOld[i];
    }
    v->vopType = vop.vopType;
    v->rounding = vop.rounding;
    v->quant = vop.quant;
    v->fcodeForward = vop.fcodeForward;
    v->fcodeBackward = vop.fcodeBackward;
    v->prevSeconds = vop.prevSeconds;
    v->seconds = vop.seconds;
    v->vopTime = vop.vopTime;
    v->anchorTime = vop.anchorTime;
    v->trd = vop.trd;
    v->trb = vop.trb;
    v->bOutsideAnchors = vop.bOutsideAnchors;
    RateControlState* rc = &c->rateControl;
    rc->anchorVectors = anchorVectors;
    rc->forwardVectors = forwardVectors;
    rc->anchorModes = anchorModes;
    rc->mbModes = mbModes;
    rc->currentNode = currentNode;
    rc->mvdSquares = mvdSquares;
    rc->mvdCount = mvdCount;
    rc->fcodeRatio = fcodeRatio;
    c->quarterSample = quarterSample;
    c->textureBits = textureBits;
    c->macroblockBits = macroblockBits;
    c->totalBits = totalBits;
    PassSettings_Restore(c, pass);
  }

  Vop vop;  // a copy of the fields one VOP changes
  AlignedArray anchorVectors, forwardVectors, anchorModes, mbModes;
  FrameNode* currentNode;
  int64_t mvdSquares;
  int32_t mvdCount;
  float fcodeRatio;
  int32_t quarterSample, textureBits, macroblockBits, totalBits;
  PassSettingsUndo pass;
  MacroBlockRecord* workModes = nullptr;
  MotionRecord* workMotion = nullptr;
  uint8_t* kept = nullptr;
};

bool IsAnchor(VopType t) { return t == kVopI || t == kVopP || t == kVopS; }

// P-VOPs alternate their rounding type 0, 1, 0, ... after every I-VOP. An
// I-VOP is given 1; the VOP coder codes it with 0.
uint8_t RoundingFor(const ZunikParams* c, VopType type) {
  switch (type) {
    case kVopI: return 1;
    case kVopP:
    case kVopS: return c->lastAnchorType == kVopI ? 0 : uint8_t(1 - c->lastRounding);
    default: return 0;
  }
}

// The last reconstruction becomes the reference of an anchor, the older
// buffers receive the new one; the first B-VOP after an anchor takes that
// anchor's vectors and modes for direct mode.
void ExchangeReferences(ZunikParams* c, VopType type) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  if (type == kVopB) {
    if (c->lastVopType != kVopB) {
      std::swap(rc->anchorVectors, rc->forwardVectors);
      std::swap(rc->anchorModes, rc->mbModes);
    }
    return;
  }
  for (int i = 0; i < 3; ++i) std::swap(v->current[i], v->refOld[i]);
  if (type != kVopNotCoded) std::swap(rc->anchorVectors, rc->forwardVectors);
}

// The header block as the VOP coder writes it for the current mode, so that
// the host's copy describes the VOPs that follow it.
void WriteHeaderBlock(ZunikParams* c, BitStream* bs) {
  RateControlState* rc = &c->rateControl;
  const OptionFlags flags = rc->rcFlags;
  rc->rcFlags = RateControl_VopFlags(rc->rcMode, flags);
  WriteBits_VOSH(bs, c);
  rc->rcFlags = flags;
}

CoreStatus Refuse() {
  CallCoreCleanup();
  return kCoreCodingError;
}

}  // namespace

EncoderStages EncodeDriver_SetStages(EncoderStages stages) {
  const EncoderStages previous = gStages;
  gStages = stages;
  return previous;
}

CompressFrameFn EncodeDriver_CompressFrame() {
  return gStages.compressFrame ? gStages.compressFrame : &CompressFrame_G2;
}

PreMotionFn EncodeDriver_PreMotion() {
  return gStages.preMotion ? gStages.preMotion : &PreMotionFullFrame_PMV;
}

FrameNode* PreCompressPixMapFrom(ZunikParams* c, FrameList** from) {
  FrameNode* record = nullptr;
  if (c->pixMap && c->pixMap->base) {
    record = TakeFrameFromHead(&c->rateControl.freeNodes);
    if (!record) {
      *from = nullptr;
      return nullptr;  // the picture cannot be taken in
    }
    Vop* v = c->vop;
    record->frameNumber = c->frameNumber;
    for (int i = 0; i < 3; ++i) v->source[i] = record->picture[i];
    PixMapToPlanes(c);
    Vop_Pad(v->source[0], v->source[1], v->source[2], c->codedWidth, c->codedHeight);
    MadMeanFullFrame(record, v->mbCount, v->alignedWidth, v->alignedHeight);
  }
  return VopModeDecisionFrom(c, record, from);
}

FrameNode* PreCompressPixMap(ZunikParams* c) {
  FrameList* from = nullptr;
  return PreCompressPixMapFrom(c, &from);
}

CoreStatus CompressPixMap(ZunikParams* c) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  c->dataUsed = 0;
  // Whatever can be known to fail is tested before the picture is taken, so
  // that a refused call changes nothing and may be repeated.
  const bool picture = c->pixMap && c->pixMap->base;
  if (picture && (!rc->freeNodes.head || !InputSizeAccepted(c))) return Refuse();
  if (StartPassSettings(c) != 0) return Refuse();

  BitStream writer;
  BitStream_InitWriter(&writer, c->data, c->data ? c->dataSize : 0);
  FrameList* from = nullptr;
  FrameNode* record = PreCompressPixMapFrom(c, &from);
  if (!record) {
    c->frameNumber += 1;
    CallCoreCleanup();
    return kCoreOK;
  }

  VopUndo undo(c);
  const VopType recordType = record->vopType;
  for (int i = 0; i < 3; ++i) v->source[i] = record->picture[i];
  v->vopType = record->vopType;
  rc->currentNode = record;
  v->rounding = RoundingFor(c, v->vopType);
  ExchangeReferences(c, v->vopType);
  undo.KeepWork(c);

  int32_t headerBlock = 0;
  const StreamSettings* settings = Settings_ForRecord(c, record, &headerBlock);
  rc->headerBlockDue = headerBlock;
  CoreStatus status = InitializePassSettings(c) == 0 ? kCoreOK : kCoreCodingError;
  if (status == kCoreOK) {
    const SettingsScope scope(c, settings);
    status = EncodeDriver_CompressFrame()(c, &writer, record);
  }
  rc->headerBlockDue = 0;
  // The first pass's record is the last thing that can fail.
  if (status == kCoreOK && !writer.overflow && WritePassLogRecord(c) != 0) status = kCoreCodingError;

  if (status != kCoreOK || writer.overflow) {
    // Undone: the record is coded first by the next call. The picture this
    // call took keeps its time stamp.
    undo.Restore(c);
    record->vopType = recordType;
    ReturnFrameToHead(from, record);
    if (picture) {
      c->frameNumber += 1;
      // The picture took rate control's skip request, if there was one.
      if (v->vopType == kVopNotCoded) v->vopType = kVopP;
    }
    CallCoreCleanup();
    return kCoreCodingError;
  }

  Settings_Coded(c, record);
  BitStream_Flush(&writer);
  c->dataUsed = writer.bitPos / 8;
  c->keyFrame = v->vopType == kVopI ? 1 : 0;
  c->lastVopType = v->vopType;
  if (IsAnchor(v->vopType)) {
    c->lastAnchorType = v->vopType;
    c->lastRounding = v->rounding;
  }
  FinalizePassSettings(c);
  if (IsAnchor(c->lastVopType))
    Vop_Pad(v->current[0], v->current[1], v->current[2], int32_t(v->alignedWidth),
            int32_t(v->alignedHeight));
  // A first pass without real output reports one byte for every VOP after
  // the stream's first, which carries the header block; the VOP is still in
  // data.
  if (rc->rcMode == kRcFirstPass && !(rc->rcFlags & kOptionRealFirstPass) && rc->vopCoded)
    c->dataUsed = 1;
  rc->vopCoded = 1;
  appendFrameToQueue(&rc->freeNodes, record);
  c->frameNumber += 1;
  CallCoreCleanup();
  return kCoreOK;
}

int32_t Write_VOSH(ZunikParams* c, uint8_t* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return 0;
  BitStream bs;
  BitStream_InitWriter(&bs, buffer, uint32_t(capacity));
  WriteHeaderBlock(c, &bs);
  if (bs.overflow) return 0;
  return int32_t(BitStream_Flush(&bs));
}

int32_t Write_ESDS(ZunikParams* c, uint8_t* buffer, int32_t size) {
  uint8_t header[200];
  BitStream hb;
  BitStream_InitWriter(&hb, header, sizeof header);
  WriteHeaderBlock(c, &hb);
  if (hb.overflow || !buffer || size <= 0) return 0;
  const uint32_t length = BitStream_Flush(&hb);
  BitStream bs;
  BitStream_InitWriter(&bs, buffer, uint32_t(size));
  WriteBits_DecoderConfigDescriptor(&bs, header, length, 0, 0, 0, 32, 4, 4096, 4096, 4096);
  if (bs.overflow) return 0;
  return int32_t(BitStream_Flush(&bs));
}
