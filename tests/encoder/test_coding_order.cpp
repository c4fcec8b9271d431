#include <sstream>

#include "encoder/encoder_harness.h"

namespace {

using enctest::CoderCall;
using enctest::EncoderTest;

std::vector<std::string> Tokens(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

struct OrderCase {
  const char* name;
  OptionFlags flags;
  int32_t keyInterval;
  // Per call: I, P or B a picture with that pre-pass proposal, K a picture
  // with a forced key, - no picture.
  const char* inputs;
  // Per call: the VOP coded (type and display number), or . for nothing.
  const char* coded;
};

const OrderCase kOrderCases[] = {
    {"AnchorsBeforeTheirBRun", kOptionBVops, 300, "I B B P B B P - -", "I0 . . P3 B1 B2 P6 B4 B5"},
    {"RunEndsAlsoWithPictures", kOptionBVops, 300, "I B B P B B P P B", "I0 . . P3 B1 B2 P6 B4 B5"},
    {"ThirdBProposalBecomesP", kOptionBVops, 300, "I B B B B B B", "I0 . . P3 B1 B2 P6"},
    {"KeyIntervalTurnsWaitingBIntoP", kOptionBVops, 2, "I B B B B B - - -",
     "I0 . . P1 P2 I3 P4 P5 ."},
    {"ForcedKeyTurnsWaitingBIntoP", kOptionBVops, 300, "I B B K B B - - -", "I0 . . P1 P2 I3 P4 P5 ."},
    {"SceneChangeTurnsWaitingBIntoP", kOptionBVops, 300, "I B B I B B - - -",
     "I0 . . P1 P2 I3 P4 P5 ."},
    {"KeyIntervalZeroOnlyIVops", kOptionBVops, 0, "P B P B - - -", "I0 . . I1 I2 I3 ."},
    {"KeyIntervalZeroWithoutB", 0, 0, "P B P B", "I0 I1 I2 I3"},
    {"ForcedKeyOnAHeldPicture", kOptionBVops, 300, "I K B P - - -", "I0 . . I1 P3 B2 ."},
    {"OpenedWithoutPictures", kOptionBVops, 300, "- - P B B P - -", ". . I2 . . P5 B3 B4"},
    {"NoPictureAfterBRunCodesAnchors", kOptionBVops, 300, "I B B - - -", "I0 . . P1 P2 ."},
    {"WithoutBVopsEveryProposalIsP", 0, 300, "I B B - P", "I0 P1 P2 . P4"},
    {"NoPictureAfterAnchorsCodesThem", kOptionBVops, 300, "I P P - - -", "I0 . . P1 P2 ."},
    // A call without a picture does not wait out the start delay: when it
    // codes nothing, nothing waits.
    {"NoPictureWithinTheStartDelay", kOptionBVops, 300, "I B - -", "I0 . P1 ."},
    {"NoPictureBeforeTheSecondPicture", kOptionBVops, 300, "I - B -", "I0 . . P2"},
};

void PrintTo(const OrderCase& tc, std::ostream* os) { *os << tc.name; }

class CodingOrder : public EncoderTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CodingOrder, CallByCall) {
  const OrderCase& tc = GetParam();
  Open(32, 32, tc.flags, tc.keyInterval);
  const auto inputs = Tokens(tc.inputs), expected = Tokens(tc.coded);
  ASSERT_EQ(inputs.size(), expected.size());
  VopType lastAnchor = kVopI;
  uint8_t lastRounding = 1;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    if (in == "-") {
      NoPicture();
    } else {
      Picture();
      script_.proposal = in == "I" ? kVopI : in == "B" ? kVopB : kVopP;
    }
    c_->forceKey = in == "K" ? 1 : 0;
    const int32_t keyFrameBefore = c_->keyFrame;
    ASSERT_EQ(Call(), kCoreOK) << "call " << i;
    EXPECT_EQ(CodedName(), expected[i]) << tc.name << ", call " << i;
    EXPECT_EQ(c_->frameNumber, int32_t(i + 1));
    const CoderCall* call = Coded();
    if (!call) {
      EXPECT_EQ(c_->dataUsed, 0u);
      EXPECT_EQ(c_->keyFrame, keyFrameBefore);
      continue;
    }
    EXPECT_EQ(c_->dataUsed, script_.vopBytes);
    EXPECT_EQ(c_->keyFrame, call->type == kVopI ? 1 : 0);
    // P-VOPs alternate 0, 1, 0, ... after every I-VOP; B-VOPs round with 0.
    if (call->type == kVopI) {
      EXPECT_EQ(call->rounding, 1);
    } else if (call->type == kVopP) {
      EXPECT_EQ(call->rounding, lastAnchor == kVopI ? 0 : 1 - lastRounding) << "call " << i;
    } else {
      EXPECT_EQ(call->rounding, 0);
    }
    if (call->type != kVopB) {
      lastAnchor = call->type;
      lastRounding = call->rounding;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EncodeDriver, CodingOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run limit lowered while a run is open still ends the run at once.
TEST_F(EncoderTest, RunLimitLoweredInARunEndsIt) {
  Open(32, 32, kOptionBVops);
  Picture();
  script_.proposal = kVopB;
  std::string coded;
  for (int i = 0; i < 4; ++i) {
    if (i == 3) c_->maxBRun = 1;
    ASSERT_EQ(Call(), kCoreOK);
    coded += CodedName() + " ";
  }
  EXPECT_EQ(coded, "I0 . . P3 ");
}

// The planes, vectors and modes each VOP is coded with: an anchor predicts
// from the last reconstruction and reconstructs into the older buffers; the
// first B-VOP of a run takes its later anchor's vectors and modes.
TEST_F(EncoderTest, ReferencesExchangedPerVop) {
  Open(32, 32, kOptionBVops);
  const char* proposals = "IBBPBBP";
  for (const char* p = proposals; *p; ++p) {
    Picture();
    script_.proposal = *p == 'B' ? kVopB : kVopP;
    ASSERT_EQ(Call(), kCoreOK);
  }
  const auto& k = script_.calls;
  ASSERT_EQ(k.size(), 5u);
  const CoderCall &i0 = k[0], &p3 = k[1], &b1 = k[2], &b2 = k[3], &p6 = k[4];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p3.refOld[i], i0.current[i]);
    EXPECT_EQ(p3.current[i], i0.refOld[i]);
    EXPECT_EQ(b1.refOld[i], p3.refOld[i]);  // forward from I0
    EXPECT_EQ(b1.current[i], p3.current[i]);  // backward from P3
    EXPECT_EQ(b2.current[i], b1.current[i]);
    EXPECT_EQ(b2.refOld[i], b1.refOld[i]);
    EXPECT_EQ(p6.refOld[i], p3.current[i]);
    EXPECT_EQ(p6.current[i], p3.refOld[i]);
  }
  EXPECT_EQ(p3.anchorVectors, i0.forwardVectors);
  EXPECT_EQ(p3.forwardVectors, i0.anchorVectors);
  EXPECT_EQ(b1.anchorVectors, p3.forwardVectors);
  EXPECT_EQ(b1.forwardVectors, p3.anchorVectors);
  EXPECT_EQ(b1.anchorModes, p3.mbModes);
  EXPECT_EQ(b1.mbModes, p3.anchorModes);
  EXPECT_EQ(b2.anchorVectors, b1.anchorVectors);  // a further B exchanges nothing
  EXPECT_EQ(b2.anchorModes, b1.anchorModes);
  EXPECT_EQ(p6.anchorVectors, b2.forwardVectors);  // the last B-VOP's vectors
  EXPECT_EQ(p6.forwardVectors, b2.anchorVectors);
  EXPECT_EQ(p6.mbModes, b2.mbModes);
  for (const CoderCall& call : k) EXPECT_EQ(call.source[0], call.record->picture[0]);
}

// The pre-pass proposes the type only where nothing else decides it, and is
// told how many B-pictures wait.
TEST_F(EncoderTest, PrePassAskedOnlyForOpenDecisions) {
  Open(32, 32, kOptionBVops);
  Picture();
  ASSERT_EQ(Call(), kCoreOK);  // the first picture is I without asking
  EXPECT_EQ(script_.preMotionCalls, 0);
  script_.proposal = kVopB;
  for (int32_t waiting = 0; waiting < 2; ++waiting) {
    ASSERT_EQ(Call(), kCoreOK);
    EXPECT_EQ(script_.preMotionCalls, waiting + 1);
    EXPECT_EQ(script_.lastHeldBCount, waiting);
  }
  c_->forceKey = 1;
  ASSERT_EQ(Call(), kCoreOK);
  c_->forceKey = 0;
  // The skip request rate control may leave: a not coded VOP.
  c_->vop->vopType = kVopNotCoded;
  ASSERT_EQ(Call(), kCoreOK);
  EXPECT_EQ(script_.preMotionCalls, 2);
  std::string coded;
  for (const CoderCall& call : script_.calls) coded += CodedName(call) + " ";
  NoPicture();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Call(), kCoreOK);
    coded += CodedName() + " ";
  }
  EXPECT_EQ(coded, "I0 P1 P2 I3 N4 . ");
  EXPECT_EQ(script_.calls.back().rounding, 0);
  EXPECT_EQ(c_->vop->vopType, kVopP);  // a fixed quantiser leaves no skip request
}

}  // namespace
