#include "encoder/vop_coder_g2.h"

#include <utility>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/plane.h"
#include "core/vop.h"
#include "encoder/frame_queue.h"

namespace {

// The VOP clock in frames: anchors move it on, a B-VOP measures its distance
// from the older anchor.
void AdvanceClock(Vop* v, const FrameNode* record) {
  v->vopTime = record->frameNumber;
  if (v->vopType == kVopB) {
    v->trb = uint16_t(v->trd - (v->anchorTime - v->vopTime));
    return;
  }
  v->prevSeconds = v->seconds;
  v->seconds = v->timeResolution > 0 ? v->vopTime / v->timeResolution : 0;
  v->trd = uint16_t(v->vopTime - v->anchorTime);
  v->anchorTime = v->vopTime;
}

}  // namespace

CoreStatus CompressFrame_G2(ZunikParams* c, BitStream* writer, FrameNode* record) {
  Vop* v = c->vop;
  const uint32_t start = writer->bitPos;
  AdvanceClock(v, record);
  BitStream_WriteAlignBits(writer);
  Vop_WriteSTARTCODE(v, writer);
  Vop_WriteCODINGTYPE(v, writer);
  BitStream_WriteAlignBitsForStartCode(writer);
  c->textureBits = 0;
  c->macroblockBits = 0;
  c->totalBits = int32_t(writer->bitPos - start);
  BitStream_Flush(writer);
  // A VOP that is not coded leaves the reference as it was.
  if (v->vopType == kVopNotCoded)
    for (int i = 0; i < 3; ++i) std::swap(v->current[i], v->refOld[i]);
  return kCoreOK;
}
