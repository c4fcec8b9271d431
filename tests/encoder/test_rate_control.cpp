#include <cmath>

#include "encoder/encoder_harness.h"

namespace {

using enctest::CoderCall;
using enctest::EncoderTest;

// The fixed quantiser for anchors, the derived one (at most 31) for B-VOPs;
// the f_code from the picture size while no vectors were written; no skip
// request is ever left.
TEST_F(EncoderTest, FixedQuantiserPerVopType) {
  for (const auto& [fixedQP, bQuant] : {std::pair{20, 31}, std::pair{31, 31}, std::pair{4, 7}}) {
    Open(32, 32, kOptionBVops, 300, fixedQP);
    script_.calls.clear();
    Picture();
    script_.proposal = kVopB;
    for (int i = 0; i < 4; ++i) {
      if (i == 3) script_.proposal = kVopP;
      ASSERT_EQ(Call(), kCoreOK);
      EXPECT_EQ(c_->vop->vopType, kVopP);
    }
    NoPicture();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Call(), kCoreOK);
    std::string coded;
    for (const CoderCall& k : script_.calls) {
      coded += CodedName(k) + " ";
      EXPECT_EQ(k.quant, k.type == kVopB ? bQuant : fixedQP) << CodedName(k);
      EXPECT_EQ(k.fcodeForward, 1);
    }
    EXPECT_EQ(coded, "I0 P3 B1 B2 ");
    DisposeZunikParamsPtr(c_);
    c_ = nullptr;
  }
}

// From the picture size: the larger aligned side over 160, 1 to 7.
TEST_F(EncoderTest, FCodeFromThePictureSize) {
  const struct {
    int32_t w, h;
    uint8_t fcode;
  } kCases[] = {{16, 16, 1},   {304, 240, 1}, {320, 240, 2},  {240, 320, 2},    {464, 16, 2},
                {480, 16, 3},  {16, 480, 3},  {1104, 16, 6},  {1120, 16, 7},    {4000, 16, 7}};
  for (const auto& tc : kCases) {
    Open(tc.w, tc.h, 0);
    RateControlState& rc = c_->rateControl;
    c_->vop->fcodeForward = 4;
    rc.fcodeRatio = 3.0f;
    rc.mvdSquares = 0;
    rc.mvdCount = 12;
    SetAutoFCode(c_);
    EXPECT_EQ(c_->vop->fcodeForward, tc.fcode) << tc.w << "x" << tc.h;
    EXPECT_EQ(c_->vop->fcodeBackward, tc.fcode);
    EXPECT_EQ(rc.fcodeRatio, kNoFCodeRatio);
    EXPECT_EQ(rc.mvdCount, 0);
    DisposeZunikParamsPtr(c_);
    c_ = nullptr;
  }
}

// From the vector statistics of the last VOP: up when their root mean square
// passes a third of the range (within the size's limit, never above 7), down
// when it and the previous one are under a sixth.
TEST_F(EncoderTest, FCodeStepsWithTheVectors) {
  const struct {
    int32_t w;
    uint8_t fcode;
    float ratio;
    int64_t squares;
    int32_t count;
    uint8_t expected;
  } kCases[] = {
      {320, 1, 9.0f, 36, 1, 2},        // r 6 above 16 / 3
      {320, 1, 9.0f, 25, 1, 1},        // r 5 not above 5
      {320, 2, 9.0f, 242, 2, 3},       // r 11 above 32 / 3
      {320, 3, 9.0f, 2000, 2, 3},      // the size allows 3 at most
      {2000, 7, 9.0f, 1 << 24, 1, 7},  // never above 7
      {320, 2, 4.0f, 16, 1, 1},        // r 4 and the last ratio under 32 / 6
      {320, 2, kNoFCodeRatio, 16, 1, 2},  // no earlier ratio (after an I-VOP)
      {320, 1, 1.0f, 1, 1, 1},         // never below 1
      {320, 3, 9.0f, 81, 1, 2},        // r 9 and the last 9 under 64 / 6
      {320, 3, 9.0f, 100, 1, 3},       // r 10 not under 10
      {2000, 3, 9.0f, int64_t(1) << 34, 4, 4},  // a sum past 32 bits: r 65536
  };
  for (const auto& tc : kCases) {
    Open(tc.w, 16, 0);
    RateControlState& rc = c_->rateControl;
    c_->vop->fcodeForward = tc.fcode;
    c_->vop->fcodeBackward = 5;
    rc.fcodeRatio = tc.ratio;
    rc.mvdSquares = tc.squares;
    rc.mvdCount = tc.count;
    SetAutoFCode(c_);
    EXPECT_EQ(c_->vop->fcodeForward, tc.expected) << tc.fcode << " " << tc.squares << "/" << tc.count;
    EXPECT_EQ(c_->vop->fcodeBackward, 5);
    EXPECT_FLOAT_EQ(rc.fcodeRatio, std::sqrt(float(tc.squares) / float(tc.count)));
    EXPECT_EQ(rc.mvdSquares, 0);
    EXPECT_EQ(rc.mvdCount, 0);
    DisposeZunikParamsPtr(c_);
    c_ = nullptr;
  }
}

}  // namespace
