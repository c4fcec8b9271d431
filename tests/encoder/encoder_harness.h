// An encoder context driven call by call with scripted stand-ins for the VOP
// coder and the motion pre-pass, which record what the driver hands them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/bitstream.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/vop.h"
#include "encoder/encode_driver.h"
#include "encoder/frame_queue.h"
#include "encoder/pass_settings.h"
#include "encoder/vop_coder_g2.h"

namespace enctest {

// What the coder stand-in saw in one call.
struct CoderCall {
  FrameNode* record;
  int32_t frameNumber;
  VopType type;  // the Vop's
  uint8_t rounding;
  uint8_t quant;
  uint8_t fcodeForward;
  Plane* current[3];
  Plane* refOld[3];
  Plane* source[3];
  uint8_t* anchorVectors;
  uint8_t* forwardVectors;
  uint8_t* anchorModes;
  uint8_t* mbModes;
  OptionFlags rcFlags;
  int32_t keyInterval;
  int32_t matrixType;
  uint32_t intraMatrix1;  // entry 1 of the context's intra matrix
  int16_t intraDequant1;  // a level at entry 1 dequantised through the matrix object
  int32_t headerBlockDue;
};

struct Script {
  std::vector<CoderCall> calls;
  VopType proposal = kVopP;  // what the pre-pass proposes
  int preMotionCalls = 0;
  int32_t lastHeldBCount = -1;
  uint32_t vopBytes = 5;  // bytes the coder writes per VOP
  bool libraryCoder = false;  // write the library's own VOP instead
};

inline Script* gScript = nullptr;

// What the context's intra matrix object makes of level 8 at entry 1.
inline int16_t IntraDequant1(const ZunikParams* c) {
  Block16 levels{}, out{};
  levels.v[1] = 8;
  Hook<DeQuantizerCopyIntraFn>(kHook_DeQuantizer_Copy_MPEG_Intra)(&levels, &out, 2, 0, 8, 8,
                                                                  c->intraMatrixTable);
  return out.v[1];
}

inline CoreStatus ScriptedCoder(ZunikParams* c, BitStream* w, FrameNode* record) {
  Vop* v = c->vop;
  CoderCall call{};
  call.record = record;
  call.frameNumber = record->frameNumber;
  call.type = v->vopType;
  call.rounding = v->rounding;
  call.quant = v->quant;
  call.fcodeForward = v->fcodeForward;
  for (int i = 0; i < 3; ++i) {
    call.current[i] = v->current[i];
    call.refOld[i] = v->refOld[i];
    call.source[i] = v->source[i];
  }
  const RateControlState& rc = c->rateControl;
  call.anchorVectors = rc.anchorVectors.view;
  call.forwardVectors = rc.forwardVectors.view;
  call.anchorModes = rc.anchorModes.view;
  call.mbModes = rc.mbModes.view;
  call.rcFlags = rc.rcFlags;
  call.keyInterval = c->prefs.keyInterval;
  call.matrixType = c->prefs.matrixType;
  call.intraMatrix1 = c->intraMatrix[1];
  call.intraDequant1 = IntraDequant1(c);
  call.headerBlockDue = rc.headerBlockDue;
  gScript->calls.push_back(call);
  if (gScript->libraryCoder) return CompressFrame_G2(c, w, record);
  for (uint32_t i = 0; i < gScript->vopBytes; ++i) BitStream_WriteBits(w, 0xA0 + i, 8);
  BitStream_Flush(w);
  return kCoreOK;
}

inline VopType ScriptedPreMotion(FrameNode*, Vop*, MotionVector*, MotionVector*, MacroBlockStats*,
                                 uint8_t*, OptionFlags, int32_t heldBCount, Plane*, Plane*, Plane*) {
  gScript->preMotionCalls += 1;
  gScript->lastHeldBCount = heldBCount;
  return gScript->proposal;
}

// A context with the fixed quantiser, the scripted stages and one I420
// picture; Picture() and NoPicture() set up the next call.
class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitZunikex(), kCoreOK);
    previous_ = EncodeDriver_SetStages({&ScriptedCoder, &ScriptedPreMotion});
    gScript = &script_;
  }
  void TearDown() override {
    DisposeZunikParamsPtr(c_);
    EncodeDriver_SetStages(previous_);
    gScript = nullptr;
    TerminateZunikex();
  }

  // Opens the encoder for pictures of w x h; flags are added to the defaults.
  void Open(int32_t w, int32_t h, OptionFlags addFlags, int32_t keyInterval = 300, int32_t fixedQP = 4) {
    OpenResizing(w, h, w, h, addFlags, keyInterval, fixedQP);
  }
  // The same for input pictures of inW x inH, coded at w x h.
  void OpenResizing(int32_t inW, int32_t inH, int32_t w, int32_t h, OptionFlags addFlags = 0,
                    int32_t keyInterval = 300, int32_t fixedQP = 4) {
    c_ = NewZunikParamsPtr(kModeEncoder, 1, uint32_t(inW), uint32_t(inH), uint32_t(w), uint32_t(h));
    ASSERT_NE(c_, nullptr);
    Prefs p;
    Prefs_Reset(&p);
    p.rateControlMode = kRcFixedQuant;
    p.flags |= addFlags;
    p.keyInterval = keyInterval;
    p.fixedQP = fixedQP;
    ASSERT_EQ(Prefs_Params_Set(&p, c_), 0);
    picture_.assign(size_t(w) * size_t(h) * 3 / 2, 0);
    quortest::Rng rng(uint32_t(w * 7 + h));
    for (uint8_t& b : picture_) b = uint8_t(rng.Next());
    output_.assign(4096, 0);
    w_ = w;
    h_ = h;
  }

  void Picture() {
    *c_->pixMap = PixMapDesc{picture_.data(), w_, w_, 0, h_, 0};
    c_->pixelFormat = kCorePixelFormatYUV420Planar;
  }
  void NoPicture() { *c_->pixMap = PixMapDesc{nullptr, w_, w_, 0, h_, 0}; }
  // Any picture: base, rowBytes, rectangle w x h at (left, top), format.
  void Feed(const uint8_t* base, int32_t rowBytes, int32_t w, int32_t h, CorePixelFormat format,
            int32_t left = 0, int32_t top = 0) {
    *c_->pixMap = PixMapDesc{const_cast<uint8_t*>(base), rowBytes, left + w, left, top + h, top};
    c_->pixelFormat = format;
  }

  // One call into the output buffer; the coder call it produced, if any.
  CoreStatus Call(uint32_t capacity = 4096) {
    c_->data = output_.data();
    c_->dataSize = capacity;
    before_ = script_.calls.size();
    return CompressPixMap(c_);
  }
  const CoderCall* Coded() const {
    return script_.calls.size() > before_ ? &script_.calls.back() : nullptr;
  }

  // The call's result written as the test tables write it: "I0", "B12", or
  // "." when nothing was coded.
  std::string CodedName() const { return Coded() ? CodedName(*Coded()) : "."; }
  static std::string CodedName(const CoderCall& call) {
    static const char kTypes[] = "NIPBS";
    return std::string(1, kTypes[call.type]) + std::to_string(call.frameNumber);
  }

  ZunikParams* c_ = nullptr;
  Script script_;
  std::vector<uint8_t> picture_;
  std::vector<uint8_t> output_;
  int32_t w_ = 0, h_ = 0;
  size_t before_ = 0;

 private:
  EncoderStages previous_{};
};

// The records of a list from head to tail, after checking its links.
inline std::vector<FrameNode*> ListRecords(const FrameList& list) {
  std::vector<FrameNode*> out;
  const FrameNode* older = nullptr;
  for (FrameNode* n = list.head; n; n = n->newer) {
    EXPECT_EQ(n->older, older);
    out.push_back(n);
    older = n;
    if (out.size() > 64) break;
  }
  EXPECT_EQ(list.tail, older);
  return out;
}

}  // namespace enctest
