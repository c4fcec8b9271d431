#include "decoder/decode_driver.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/context.h"
#include "core/hooks.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/vol_reader.h"
#include "core/vop.h"
#include "decoder/blit.h"
#include "decoder/decode_header_scan.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/output_queue.h"
#include "decoder/pqueue.h"
#include "decoder/vop_div3.h"
#include "decoder/vop_g1.h"
#include "decoder/vop_g2.h"
#include "kernels/deblock.h"

namespace {

DecodeDriverSeam gSeam{};
VopDecoders gDecoders{};

DecodeStageFn DecodeStage() { return gSeam.decode ? gSeam.decode : Decompress_Stage1; }

VopDecoderG2Fn DecoderG2() { return gDecoders.g2 ? gDecoders.g2 : DecodeVOP_G2; }
VopDecoderFn DecoderG1() { return gDecoders.g1 ? gDecoders.g1 : DecodeVOP_G1; }
VopDecoderFn DecoderDIV3() { return gDecoders.div3 ? gDecoders.div3 : DecodeVOP_DIV3; }
VopHeaderDIV3Fn HeaderDIV3() { return gDecoders.div3Header ? gDecoders.div3Header : ReadVopHeaderDIV3; }

uint32_t BufferLength(const BitStream* bs) { return bs->bitLength / 8; }

// The picture of a chunk that holds no VOP the decoder can read: the newer
// reference unchanged, without coded macroblocks for a B-VOP's direct mode,
// so that pool pixels from an earlier use never become the newest anchor.
void NotCodedPicture(ZunikParams* c) {
  Vop* v = c->vop;
  v->vopType = kVopNotCoded;
  for (int i = 0; i < 3; ++i) CopyPlane(v->refNew[i], v->current[i]);
  std::memset(v->mbModes, 0, sizeof(MacroBlockMode) * size_t(v->mbCount));
  std::memset(v->mbVectors, 0, 4 * sizeof(MotionVector) * size_t(v->mbCount));
}

// An MPEG-4 Part 2 VOL whose VOP syntax the decoder does not parse, or the
// VOPs of a stream of another picture size: decoding them as ordinary syntax
// would show garbage as success.
bool VolRefused(const ZunikParams* c) {
  return c->family == kFamilyMpeg4 && (c->dataPartitioned != 0 || c->volUnsupported != 0);
}

// What an in-band VOL may change. The frames, their macroblock arrays and the
// prediction rows are made for the decoder's macroblock grid, so a VOL of
// another grid is dropped, and the VOPs after it are refused until a VOL of
// the decoder's own grid comes (a stream is not decoded on a grid that is
// not its own). A VOL whose syntax the decoder cannot parse (a corrupted
// copy, say) is dropped when an earlier VOL is in force, which stays so; a
// decoder that never had a usable VOL takes it, and so refuses what follows.
bool TakeVol(ZunikParams* c, const VolFacts* vol) {
  if (c->family != kFamilyMpeg4) return true;
  const Vop* v = c->vop;
  const auto macroblocks = [](int32_t side) { return (int64_t(side) + 15) / 16; };
  if (macroblocks(vol->width) != int64_t(v->mbCols) || macroblocks(vol->height) != int64_t(v->mbRows)) {
    c->volUnsupported |= kVolUnsupported_OtherSize;
    return false;
  }
  const bool refused = vol->dataPartitioned != 0 || vol->volUnsupported != 0;
  if (refused && c->volAccepted) return false;
  if (!refused) c->volAccepted = 1;
  return true;
}

// Makes room for need bytes in a buffer, keeping its first keep bytes.
bool Reserve(uint8_t** buffer, uint32_t* capacity, uint64_t need, uint32_t keep) {
  if (need <= *capacity) return true;
  if (need > UINT32_MAX) return false;
  const uint32_t grownCapacity = std::max(uint32_t(need), kCarryOverCapacity);
  auto* grown = static_cast<uint8_t*>(Core_Calloc(grownCapacity));
  if (!grown) return false;
  if (keep) std::memcpy(grown, *buffer, keep);
  Core_Free(*buffer);
  *buffer = grown;
  *capacity = grownCapacity;
  return true;
}

// Makes room for need pending bytes, keeping those already pending.
bool ReserveCarryOver(ZunikParams* c, uint64_t need) {
  return Reserve(&c->carryOver, &c->carryOverCapacity, need, c->carryOverLength);
}

bool IsVopStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6; }

// The first VOP start code at or after from, or length when there is none.
// Every chunk is scanned whole, so the scan looks for the code's 0x01 byte,
// rare in coded data, with memchr, and tests the bytes around each one.
uint32_t FindVopStartCode(const uint8_t* buffer, uint32_t from, uint32_t length) {
  if (uint64_t(from) + 4 > length) return length;
  // A code at s has its 0x01 at s + 2 and ends at s + 4 <= length.
  const uint8_t* end = buffer + length - 1;
  for (const uint8_t* p = buffer + from + 2; p < end; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(end - p)));
    if (!p) break;
    if (IsVopStartCode(p - 2)) return uint32_t(p - 2 - buffer);
  }
  return length;
}

// The bytes hold a VOP start code behind the first: decoding them may leave
// a remainder to carry over.
bool HoldsSecondVop(const uint8_t* buffer, uint32_t length) {
  const uint32_t first = FindVopStartCode(buffer, 0, length);
  return first != length && FindVopStartCode(buffer, first + 4, length) != length;
}

enum class CarryOutcome { kNone, kChunkDeferred, kNoMemory };

// A VOP is pending from an earlier chunk. A not-coded placeholder gives its
// call to the pending VOP; a coded VOP waits while the pending one is decoded
// (the two buffers change roles, so nothing but the new chunk is copied). The
// room for the chunk is made first: without it nothing changes, the pending
// VOP stays pending and the call is refused.
CarryOutcome TakeCarryOver(ZunikParams* c) {
  if (c->carryOverLength == 0) return CarryOutcome::kNone;
  VopType type = kVopNotCoded;
  if (Decompress_ScanForVop(c->data, c->dataSize, c->timeIncrementBits, &type) < 0) return CarryOutcome::kNone;
  BitStream* bs = &c->bitStream;
  if (type == kVopNotCoded) {
    BitStream_InitReader(bs, c->carryOver, c->carryOverLength);
    c->carryOverLength = 0;
    return CarryOutcome::kNone;
  }
  // The buffer the chunk moves into also takes, ahead of it, what may remain
  // of the pending bytes once their first VOP is decoded.
  const uint32_t pending = c->carryOverLength;
  const uint64_t need = uint64_t(c->dataSize) + (HoldsSecondVop(c->carryOver, pending) ? pending : 0);
  if (!Reserve(&c->decodeBuffer, &c->decodeBufferCapacity, need, 0)) return CarryOutcome::kNoMemory;
  std::swap(c->carryOver, c->decodeBuffer);
  std::swap(c->carryOverCapacity, c->decodeBufferCapacity);
  if (c->dataSize) Hook<BlockMoveDataFn>(kHook_BlockMoveData)(c->data, c->carryOver, c->dataSize);
  c->carryOverLength = c->dataSize;
  BitStream_InitReader(bs, c->decodeBuffer, pending);
  return CarryOutcome::kChunkDeferred;
}

// Room for what CarryRemainder may keep of a chunk decoded where it lies (at
// most all of it, behind what is pending), made before the decode when the
// chunk holds a second VOP start code: so that a lack of memory refuses the
// call before anything changed instead of losing the VOP behind.
bool ReserveForRemainder(ZunikParams* c) {
  const BitStream* bs = &c->bitStream;
  // A placeholder's call decodes the pending bytes in place, where their
  // remainder stays.
  if (c->family != kFamilyMpeg4 || bs->buffer == c->carryOver) return true;
  const uint32_t length = BufferLength(bs);
  return !HoldsSecondVop(bs->buffer, length) || ReserveCarryOver(c, uint64_t(c->carryOverLength) + length);
}

// A further VOP behind the one just decoded, in the buffer that was decoded,
// is kept for the next call: ahead of a chunk that now waits (it came first
// in the stream), after a VOP still pending, or alone. Any size is kept: the
// room was made by ReserveForRemainder.
void CarryRemainder(ZunikParams* c, bool chunkDeferred) {
  const BitStream* bs = &c->bitStream;
  const uint8_t* buffer = bs->buffer;
  const uint32_t length = BufferLength(bs);
  const uint32_t used = std::min(c->dataUsed, length);
  const uint32_t left = length - used;
  if (left < kCarryOverMinimum) return;
  if (FindVopStartCode(buffer, used, length) == length) return;
  const uint32_t pending = c->carryOverLength;
  if (!ReserveCarryOver(c, uint64_t(pending) + left)) return;
  const auto move = Hook<BlockMoveDataFn>(kHook_BlockMoveData);
  if (buffer == c->carryOver) {
    // The placeholder case: the remainder moves to the front of its own buffer.
    std::memmove(c->carryOver, c->carryOver + used, left);
  } else if (chunkDeferred) {
    std::memmove(c->carryOver + left, c->carryOver, pending);
    move(buffer + used, c->carryOver, left);
  } else {
    move(buffer + used, c->carryOver + pending, left);
  }
  c->carryOverLength = pending + left;
  c->dataUsed += left;
}

// The new frame's planes and arrays, and the references from the anchors:
// head newest, tail older (the same frame while there is one). The head's
// macroblock arrays are taken on every call, so that a B-VOP first in a
// stream or after a reset never reads through stale or null arrays.
void AttachFrame(ZunikParams* c, PoolFrame* frame) {
  Vop* v = c->vop;
  for (int i = 0; i < 3; ++i) v->current[i] = frame->planes[i];
  v->mbModes = frame->mbModes;
  v->mbVectors = frame->mbVectors;
  PQueue* anchors = c->fqMgr->anchors;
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

void AddHandleCount(PoolFrame* frame) {
  PQueueLock lock(frame->pool->freeFrames);  // where the release threads change it
  frame->refCount += 1;
}

// B-VOP reordering of the display queue and the anchors' turnover.
void FileFrame(ZunikParams* c, PoolFrame* frame) {
  FqMgr* m = c->fqMgr;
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
    c->bRun += 1;
    c->maxBRun = std::max(c->maxBRun, c->bRun);
    ic_dec_retireframe(frame);  // a B-frame is never a reference
    return;
  }
  if (c->maxBRun == 0) {
    if (auto* head = static_cast<PoolFrame*>(pq_get_head(m->anchors))) {
      pq_return(m->anchors, head);
      pq_insert_head(m->display, head, 0);
    }
  }
  pq_insert_head(m->anchors, frame, 0);
  if (pq_get_count(m->anchors) > 2) {
    auto* oldest = static_cast<PoolFrame*>(pq_remove_tail(m->anchors));
    ic_dec_retireframe(oldest);
    if (c->maxBRun > 0) pq_insert_head(m->display, oldest, 0);
  }
  c->bRun = 0;
}

// An anchor stays a reference after it is shown, so the caller is given a
// deblocked copy of it instead. False (the anchor itself is shown, unfiltered)
// when the pool yields no frame.
bool ShowFilteredCopy(ZunikParams* c, FrameHandle* handle, PoolFrame* anchor, uint32_t level) {
  PoolFrame* copy = fq_mgr_get_frame(c->fqMgr, c->framePool);
  if (!copy) return false;
  for (int i = 0; i < 3; ++i) CopyPlane(anchor->planes[i], copy->planes[i]);
  copy->quant = anchor->quant;
  copy->vopType = anchor->vopType;
  AddHandleCount(copy);
  ic_dec_retireframe(copy);  // never a reference: it goes back once released
  FilterFrame(copy, level);
  handle->frame = copy;
  ic_dec_releaseframe(anchor);  // the anchors keep it
  return true;
}

// Deblocks the first frame waiting for display that is no longer a
// reference, not yet shown and still held by a handle; other frames leave the
// queue. The test and the filter run under the output queue's lock, which the
// blit holds while it reads a frame and the release holds while it gives a
// frame back, so no frame is filtered while it is shown or after it returned
// to the pool. The output queue is never held with display: each frame is
// taken from display first. With mayFilter false, the first such frame stays
// at the head for a later call.
void DeblockNextForDisplay(ZunikParams* c, uint32_t level, bool mayFilter) {
  PQueue* display = c->fqMgr->display;
  int32_t budget;
  {
    PQueueLock lock(display);
    budget = pq_get_count(display);
  }
  for (; budget > 0; --budget) {
    PoolFrame* frame;
    {
      PQueueLock lock(display);
      frame = static_cast<PoolFrame*>(pq_remove_head(display));
    }
    if (!frame) return;
    bool waiting;
    {
      PQueueLock outputLock(c->outputQueue);
      {
        PQueueLock freeLock(frame->pool->freeFrames);
        waiting = frame->retired && !frame->shown && frame->refCount != 0;
      }
      if (waiting && mayFilter) {
        FilterFrame(frame, level);
        return;
      }
    }
    if (waiting) {
      PQueueLock lock(display);
      pq_insert_head(display, frame, 0);
      return;
    }
  }
}

}  // namespace

DecodeDriverSeam DecodeDriver_SetSeam(DecodeDriverSeam seam) {
  const DecodeDriverSeam previous = gSeam;
  gSeam = seam;
  return previous;
}

VopDecoders DecodeDriver_SetVopDecoders(VopDecoders decoders) {
  const VopDecoders previous = gDecoders;
  gDecoders = decoders;
  return previous;
}

CoreStatus ReadVopHeader(ZunikParams* c, BitStream* bs) {
  Vop* v = c->vop;
  Vop_Reset(v);
  if (BitStream_BitsLeft(bs) < 40) {
    v->vopType = kVopNotCoded;
    return kCoreOK;
  }
  if (ReadBits_VOL(c, bs, TakeVol) == kCoreNotSupported || VolRefused(c)) return kCoreNotSupported;
  if (Vop_ReadSTARTCODE(v, bs) != kCoreOK) return kCoreBadArgument;
  Vop_ReadCODINGTYPE(v, bs);
  Vop_ReadTIMEBASE(v, bs);
  BitStream_SkipBits(bs, 1);
  Vop_ReadTIMEINCREMENT(v, bs, c->timeIncrementBits);
  BitStream_SkipBits(bs, 1);
  // A header cut off by the end of the chunk is no VOP.
  return bs->overrun ? kCoreBadArgument : kCoreOK;
}

CoreStatus StreamToPlane(ZunikParams* c, BitStream* bs) {
  Vop* v = c->vop;
  CoreStatus result;
  if (c->family == kFamilyDivX3) {
    result = DecoderDIV3()(v, bs);
  } else if (c->family == kFamilyOlder) {
    result = DecoderG1()(v, bs);
  } else {
    result = DecoderG2()(v, bs, c->quantType, c->spriteEnable, c->quarterSample, c->resyncMarkerDisable);
  }
  BitStream_AlignBitsForStartCode(bs);
  c->dataUsed = std::min(bs->bitPos / 8, BufferLength(bs));
  return result;
}

CoreStatus Decompress_Stage1(ZunikParams* c, BitStream* bs) {
  Vop* v = c->vop;
  bool readable;
  switch (c->family) {
    case kFamilyOlder:
    case kFamilyMpeg4: {
      const CoreStatus header = ReadVopHeader(c, bs);
      if (header == kCoreNotSupported) return kCoreNotSupported;
      readable = header == kCoreOK && v->vopType != kVopNotCoded;
      break;
    }
    case kFamilyDivX3:
      // A 0-byte chunk is a frame an AVI muxer dropped.
      readable = BitStream_BitsLeft(bs) > 0 && HeaderDIV3()(c, bs) == 0;
      break;
    default:
      readable = false;  // a stream the library cannot decode
      break;
  }
  if (!readable) {
    NotCodedPicture(c);
    return kCoreOK;
  }
  if (StreamToPlane(c, bs) != 0) return kCoreCodingError;
  int32_t width = int32_t(v->alignedWidth), height = int32_t(v->alignedHeight);
  if (c->padFromCodedSize) {
    height = c->codedHeight;
    if (c->sourceEncoder != 4) width = c->codedWidth;  // libxvid pads from the aligned width
  }
  // A B-VOP is never a reference: its border waits for the deblocking filter,
  // the one reader of it.
  PoolFrame* frame = c->currentFrame;
  if (v->vopType == kVopB && frame && frame->planes[0] == v->current[0]) {
    frame->padWidth = width;
    frame->padHeight = height;
    return kCoreOK;
  }
  Vop_Pad(v->current[0], v->current[1], v->current[2], width, height);
  return kCoreOK;
}

CoreStatus DecompressFrame(ZunikParams* c, FrameHandle* handle, uint32_t level) {
  c->decodeCount += 1;
  PoolFrame* frame = fq_mgr_get_frame(c->fqMgr, c->framePool);
  if (!frame) return kCoreNoFreeFrame;
  c->currentFrame = frame;
  frame->padWidth = frame->padHeight = 0;
  handle->frame = frame;
  BitStream* bs = &c->bitStream;
  BitStream_InitReader(bs, c->data, c->dataSize);
  c->dataUsed = 0;
  const CarryOutcome carry = TakeCarryOver(c);
  if (carry == CarryOutcome::kNoMemory || (carry == CarryOutcome::kNone && !ReserveForRemainder(c))) {
    handle->frame = nullptr;
    c->currentFrame = nullptr;
    ic_dec_retireframe(frame);
    return kCoreOutOfMemory;
  }
  const bool chunkDeferred = carry == CarryOutcome::kChunkDeferred;
  AttachFrame(c, frame);

  const CoreStatus status = DecodeStage()(c, bs);
  CallCoreCleanup();
  if (status != kCoreOK && status != kCoreCodingError) {
    handle->frame = nullptr;
    c->currentFrame = nullptr;
    ic_dec_retireframe(frame);  // unreferenced: straight back to the pool
    return status;
  }

  Vop* v = c->vop;
  frame->quant = v->quant;
  AddHandleCount(frame);
  frame->vopType = v->vopType;
  FileFrame(c, frame);
  if (c->family == kFamilyMpeg4) CarryRemainder(c, chunkDeferred);
  // Anchors are shown through a filtered copy; B-frames, retired at once, are
  // filtered in place from the display queue.
  const bool copyFiltered = level != 0 && frame->vopType != kVopB && ShowFilteredCopy(c, handle, frame, level);
  DeblockNextForDisplay(c, level, !copyFiltered);
  return status;
}

CoreStatus FilterFrame(PoolFrame* frame, uint32_t level) {
  if (!frame->planes[0] || !frame->planes[1] || !frame->planes[2]) return kCoreOK;
  // A reference read by a later VOP must keep the decoded pixels.
  if (!frame->retired) return kCoreCodingError;
  const DeblockLevelFn filter = Deblock_SelectLevel(level > 4 ? 4 : int32_t(level));
  if (!filter) return kCoreOK;
  if (frame->padWidth) {
    Vop_Pad(frame->planes[0], frame->planes[1], frame->planes[2], frame->padWidth, frame->padHeight);
    frame->padWidth = frame->padHeight = 0;
  }
  filter(frame->quant, frame->planes[0], frame->planes[1], frame->planes[2]);
  CallCoreCleanup();
  return kCoreOK;
}

CoreStatus BlitFrame(PoolFrame* frame) {
  frame->shown = 1;
  ZunikParams* owner = frame->owner;
  CoreStatus status = kCoreOK;
  if (owner->pixMap && owner->pixMap->base)
    status = gSeam.convert ? gSeam.convert(owner, frame) : PlanesToPixMap(owner, frame);
  CallCoreCleanup();
  return status;
}
