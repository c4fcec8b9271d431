// A scripted VOP coder that meets rate control as the library's coder does:
// it reports a motion cost, calls UpdatePassSettings after "motion
// estimation", may find nothing to code in a P-VOP (which becomes not coded),
// writes a VOP whose size follows its quantiser, and leaves the bit counts of
// the VOP. Each call is recorded.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encoder/encoder_harness.h"

namespace enctest {

struct RateCall {
  int32_t frameNumber;
  VopType type;          // as coded (not coded when the coder found nothing)
  uint8_t quantBefore;   // the quantiser InitializePassSettings chose
  uint8_t quantAfter;    // after UpdatePassSettings
  uint8_t fcodeForward;  // during the VOP
  int32_t rcQuant;
  int32_t periodLeft;
  int64_t bucket, periodBits, targetBits;
  uint32_t bytes;
  int32_t textureBits, overheadBits;
};

struct RateScript {
  std::vector<RateCall> calls;
  int64_t pCost = 200000, bCost = 100000;  // motion costs of P- and B-VOPs
  // Bytes of a coded VOP from its type and quantiser.
  std::function<uint32_t(VopType, int32_t)> bytes = [](VopType t, int32_t q) {
    const uint32_t k = t == kVopI ? 40000 : t == kVopB ? 6000 : 12000;
    return k / uint32_t(q);
  };
  // Frame numbers whose P-VOP turns out to have nothing to code.
  std::vector<int32_t> nothingCoded;
  // Vector statistics the VOP leaves for the next f_code.
  std::function<std::pair<int32_t, int32_t>(int32_t frameNumber)> vectors;
  uint32_t notCodedBytes = 3;  // a VOP of not coded macroblocks
};

inline RateScript* gRate = nullptr;

inline CoreStatus RateCoder(ZunikParams* c, BitStream* w, FrameNode* record) {
  Vop* v = c->vop;
  RateControlState* rc = &c->rateControl;
  RateCall call{};
  call.frameNumber = record->frameNumber;
  call.quantBefore = v->quant;
  call.fcodeForward = v->fcodeForward;
  uint32_t n;
  if (v->vopType == kVopNotCoded) {
    n = gRate->notCodedBytes;
    // The references stay as they were, as the library's coder leaves them.
    for (int i = 0; i < 3; ++i) std::swap(v->current[i], v->refOld[i]);
    rc->mbOverheadBits = int32_t(v->mbCount);
    rc->mbTextureBits = 0;
  } else {
    rc->frameCost = v->vopType == kVopI ? rc->intraCost : v->vopType == kVopB ? gRate->bCost : gRate->pCost;
    UpdatePassSettings(c);
    const bool empty = v->vopType == kVopP && std::count(gRate->nothingCoded.begin(), gRate->nothingCoded.end(),
                                                         record->frameNumber) > 0;
    if (empty) {
      v->vopType = kVopNotCoded;
      n = gRate->notCodedBytes;
      rc->mbOverheadBits = int32_t(v->mbCount);
      rc->mbTextureBits = 0;
    } else {
      n = std::max<uint32_t>(gRate->bytes(v->vopType, v->quant), 8);
      // Odd counts, so that the log's divisions by 8 show.
      rc->mbTextureBits = int32_t(n * 8 * 3 / 4 + 5);
      rc->mbOverheadBits = int32_t(n * 8 / 8 + 3);
    }
  }
  call.quantAfter = v->quant;
  call.type = v->vopType;
  for (uint32_t i = 0; i < n; ++i) BitStream_WriteBits(w, 0x5A, 8);
  BitStream_Flush(w);
  c->totalBits = int32_t(n * 8);
  c->textureBits = rc->mbTextureBits;
  c->macroblockBits = rc->mbOverheadBits;
  rc->vopBits = c->totalBits;
  if (gRate->vectors) {
    const auto [squares, count] = gRate->vectors(record->frameNumber);
    rc->mvdSquares = squares;
    rc->mvdCount = count;
  }
  call.rcQuant = rc->rcQuant;
  call.periodLeft = rc->periodLeft;
  call.bucket = rc->bucket;
  call.periodBits = rc->periodBits;
  call.targetBits = rc->targetBits;
  call.bytes = n;
  call.textureBits = rc->mbTextureBits;
  call.overheadBits = rc->mbOverheadBits;
  gRate->calls.push_back(call);
  return kCoreOK;
}

// An encoder driven with the rate coder, in a given rate-control mode.
class RateTest : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    EncodeDriver_SetStages({&RateCoder, &ScriptedPreMotion});
    gRate = &rate_;
  }
  void TearDown() override {
    gRate = nullptr;
    EncoderTest::TearDown();
  }

  // Opens w x h in mode; edit changes the preferences further.
  void OpenMode(int32_t w, int32_t h, int32_t mode, int32_t bytesPerFrame, OptionFlags addFlags = 0,
                const std::function<void(Prefs*)>& edit = {}) {
    Open(w, h, addFlags);
    Prefs p;
    ASSERT_EQ(Prefs_Params_Get(&p, c_), 0);
    p.rateControlMode = uint32_t(mode);
    p.bytesPerFrame = bytesPerFrame;
    if (edit) edit(&p);
    ASSERT_EQ(Prefs_Params_Set(&p, c_), 0);
    output_.assign(1 << 18, 0);
  }
  CoreStatus Encode() { return Call(uint32_t(output_.size())); }
  void Close() {
    DisposeZunikParamsPtr(c_);
    c_ = nullptr;
    rate_.calls.clear();
    script_.calls.clear();
  }

  RateScript rate_;
};

}  // namespace enctest
