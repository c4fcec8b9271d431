#include <algorithm>
#include <cstring>

#include "encoder/encoder_harness.h"

namespace {

using enctest::CoderCall;
using enctest::EncoderTest;
using enctest::ListRecords;

// Where every record is: the lists, head to tail, by display number.
std::string Lists(const ZunikParams* c) {
  std::string out;
  const RateControlState& rc = c->rateControl;
  for (const FrameList* list : {&rc.heldB, &rc.readyNodes}) {
    out += "[";
    for (const FrameNode* n : ListRecords(*list)) out += std::to_string(n->frameNumber) + " ";
    out += "]";
  }
  return out + " free " + std::to_string(ListRecords(rc.freeNodes).size());
}

// A call that cannot run changes nothing, so that the caller may repeat it.
TEST_F(EncoderTest, RefusedCallsChangeNothing) {
  Open(32, 32, kOptionBVops);
  Picture();
  ASSERT_EQ(Call(), kCoreOK);
  script_.proposal = kVopB;
  ASSERT_EQ(Call(), kCoreOK);
  const std::string lists = Lists(c_);
  // A first pass whose log cannot be made: the scratch folder is in its place.
  std::strcpy(c_->prefs.passLogPath, QUOR_TEST_WORK_DIR);
  for (int32_t mode : {kRcFirstPass, kRcSecondPass, kRcNone}) {
    c_->rateControl.rcMode = mode;
    for (bool picture : {true, false}) {
      if (picture) Picture();
      else NoPicture();
      const int asked = script_.preMotionCalls;
      EXPECT_EQ(Call(), kCoreCodingError) << "mode " << mode;
      EXPECT_EQ(c_->frameNumber, 2);
      EXPECT_EQ(c_->dataUsed, 0u);
      EXPECT_EQ(script_.preMotionCalls, asked);
      EXPECT_EQ(Coded(), nullptr);
      EXPECT_EQ(Lists(c_), lists);
    }
  }
  c_->rateControl.rcMode = kRcFixedQuant;
  Picture();
  ASSERT_EQ(Call(), kCoreOK);
  EXPECT_EQ(c_->frameNumber, 3);
}

// A VOP that does not fit is undone: nothing is reported or written past the
// capacity, and the next call codes the same record with the same references
// and clock. The picture of the failing call stays taken with its time stamp.
TEST_F(EncoderTest, VopThatDoesNotFitIsCodedByTheNextCall) {
  Open(32, 32, kOptionBVops);
  script_.libraryCoder = true;  // keeps the VOP clock; no VOP of it fits in 4 bytes
  Picture();
  ASSERT_EQ(Call(), kCoreOK);
  script_.proposal = kVopB;
  ASSERT_EQ(Call(), kCoreOK);
  ASSERT_EQ(Call(), kCoreOK);
  script_.proposal = kVopP;
  std::fill(output_.begin(), output_.end(), 0xEE);
  const uint8_t rounding = c_->lastRounding;
  ASSERT_EQ(Call(4), kCoreCodingError);  // P3, one byte too small
  const CoderCall failed = script_.calls.back();
  EXPECT_EQ(CodedName(failed), "P3");
  EXPECT_EQ(c_->dataUsed, 0u);
  EXPECT_TRUE(std::all_of(output_.begin() + 4, output_.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(c_->frameNumber, 4);
  EXPECT_EQ(c_->lastRounding, rounding);
  EXPECT_EQ(c_->vop->anchorTime, 0);
  EXPECT_EQ(Lists(c_), "[][3 1 2 ] free 1");

  // The last free record is taken by a call that fails again; then a picture
  // cannot be taken in, but a call without one still codes.
  Picture();
  ASSERT_EQ(Call(0), kCoreCodingError);
  EXPECT_EQ(Lists(c_), "[4 ][3 1 2 ] free 0");
  EXPECT_EQ(c_->frameNumber, 5);
  EXPECT_EQ(Call(), kCoreCodingError);
  EXPECT_EQ(c_->frameNumber, 5);
  EXPECT_EQ(Lists(c_), "[4 ][3 1 2 ] free 0");

  NoPicture();
  ASSERT_EQ(Call(), kCoreOK);
  const CoderCall retried = script_.calls.back();
  EXPECT_EQ(retried.record, failed.record);
  EXPECT_EQ(CodedName(retried), "P3");
  EXPECT_EQ(retried.rounding, failed.rounding);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(retried.current[i], failed.current[i]);
    EXPECT_EQ(retried.refOld[i], failed.refOld[i]);
  }
  EXPECT_EQ(retried.anchorVectors, failed.anchorVectors);
  EXPECT_EQ(retried.forwardVectors, failed.forwardVectors);
  EXPECT_GT(c_->dataUsed, 4u);
  EXPECT_EQ(c_->vop->trd, 3);

  // A B-VOP undone and coded again takes its anchor's vectors once.
  ASSERT_EQ(Call(4), kCoreCodingError);
  const CoderCall bFailed = script_.calls.back();
  EXPECT_EQ(CodedName(bFailed), "B1");
  ASSERT_EQ(Call(), kCoreOK);
  const CoderCall b1 = script_.calls.back();
  EXPECT_EQ(CodedName(b1), "B1");
  EXPECT_EQ(b1.anchorVectors, retried.forwardVectors);
  EXPECT_EQ(b1.anchorModes, retried.mbModes);
  EXPECT_EQ(c_->vop->trb, 1);
  std::string rest;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Call(), kCoreOK);
    rest += CodedName() + " ";
  }
  EXPECT_EQ(rest, "B2 P4 . . ");  // B4 became P when no later anchor could come
  EXPECT_EQ(Lists(c_), "[][] free 4");
}

// A not coded VOP keeps the reference; undone, it leaves the references as
// they were, although the coder already exchanged its planes back.
TEST_F(EncoderTest, NotCodedVopUndoneKeepsReferences) {
  Open(32, 32, 0);
  script_.libraryCoder = true;
  Picture();
  ASSERT_EQ(Call(), kCoreOK);
  Plane* const current = c_->vop->current[0];
  Plane* const refOld = c_->vop->refOld[0];
  c_->vop->vopType = kVopNotCoded;  // the skip request rate control may leave
  ASSERT_EQ(Call(2), kCoreCodingError);
  // The picture the call took keeps the request; no later picture is skipped
  // for it too.
  EXPECT_EQ(c_->vop->vopType, kVopP);
  EXPECT_EQ(c_->vop->current[0], current);
  EXPECT_EQ(c_->vop->refOld[0], refOld);
  NoPicture();
  ASSERT_EQ(Call(), kCoreOK);
  EXPECT_EQ(CodedName(), "N1");
  EXPECT_EQ(c_->vop->current[0], current);
  EXPECT_EQ(c_->vop->refOld[0], refOld);
  EXPECT_EQ(c_->vop->vopType, kVopP);
}

// The allocation counter and a repeated call show that nothing is allocated
// per call.
TEST_F(EncoderTest, NothingAllocatedPerCall) {
  Open(48, 32, kOptionBVops | kOptionQuarterPel);
  const long live = Core_LiveAllocations();
  for (int i = 0; i < 40; ++i) {
    if (i % 7 == 6) NoPicture();
    else Picture();
    script_.proposal = i % 3 ? kVopB : kVopP;
    c_->forceKey = i % 11 == 10;
    const CoreStatus status = Call(i % 5 == 4 ? 3 : 4096);
    ASSERT_TRUE(status == kCoreOK || status == kCoreCodingError);
    EXPECT_EQ(Core_LiveAllocations(), live);
  }
}

// The settings a VOL carries, and keyInterval 0 against non-zero, change
// only at an I-VOP: the next picture taken after a change, which carries the
// header block. What is coded before it keeps the settings in force.
struct ChangeCase {
  const char* name;
  OptionFlags flags;
  int32_t keyInterval;
  int32_t matrixType;
  bool safeSet;
  void (*change)(Prefs* p);
  bool switches;
};

const ChangeCase kChangeCases[] = {
    {"QuarterPelAndBVopsOffWhileRunning", kOptionBVops | kOptionQuarterPel, 300, kMatrixH263, true,
     [](Prefs*) {}, true},
    {"BVopsOn", kOptionQuarterPel, 300, kMatrixH263, false, [](Prefs* p) { p->flags |= kOptionBVops; },
     true},
    {"MpegQuantisationOn", kOptionBVops, 300, kMatrixH263, false,
     [](Prefs* p) { p->matrixType = kMatrixDefault; }, true},
    {"CustomMatrixChanged", kOptionBVops, 300, kMatrixCustom, false,
     [](Prefs* p) { p->customIntraMatrix[1] = 99; }, true},
    {"KeyIntervalZeroToNonZero", kOptionBVops, 0, kMatrixH263, false, [](Prefs* p) { p->keyInterval = 10; },
     true},
    {"KeyIntervalNonZeroToZero", kOptionBVops, 300, kMatrixH263, false, [](Prefs* p) { p->keyInterval = 0; },
     true},
    {"AdaptiveQuantisationIsNoSwitch", kOptionBVops, 300, kMatrixH263, false,
     [](Prefs* p) { p->flags ^= kOptionAdaptiveQuant; }, false},
    {"KeyIntervalWithinNonZeroIsNoSwitch", kOptionBVops, 300, kMatrixH263, false,
     [](Prefs* p) { p->keyInterval = 10; }, false},
};

struct Settings {
  OptionFlags volFlags;
  bool keyIntervalZero;
  int32_t matrixType;
  uint32_t intraMatrix1;
  int16_t intraDequant1;
  bool operator==(const Settings&) const = default;
};
Settings Of(const CoderCall& k) {
  return {k.rcFlags & 0x94, k.keyInterval == 0, k.rcFlags & kOptionMpegQuant ? k.matrixType : 0,
          k.rcFlags & kOptionMpegQuant ? k.intraMatrix1 : 0,
          int16_t(k.rcFlags & kOptionMpegQuant ? k.intraDequant1 : 0)};
}
Settings Of(const ZunikParams* c) {
  const OptionFlags f = c->rateControl.rcFlags;
  return {f & 0x94, c->prefs.keyInterval == 0, f & kOptionMpegQuant ? c->prefs.matrixType : 0,
          f & kOptionMpegQuant ? c->intraMatrix[1] : 0,
          int16_t(f & kOptionMpegQuant ? enctest::IntraDequant1(c) : 0)};
}

void PrintTo(const ChangeCase& tc, std::ostream* os) { *os << tc.name; }

class SettingsChange : public EncoderTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SettingsChange, TakesForceAtTheNextPicture) {
  const ChangeCase& tc = GetParam();
  Open(32, 32, tc.flags | kOptionNoVolHeader, tc.keyInterval);
  Prefs p;
  Prefs_Params_Get(&p, c_);
  p.matrixType = tc.matrixType;
  ASSERT_EQ(Prefs_Params_Set(&p, c_), 0);
  script_.proposal = kVopB;
  Picture();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(), kCoreOK);
  const Settings before = Of(c_);
  Prefs_Params_Get(&p, c_);
  tc.change(&p);
  ASSERT_EQ(tc.safeSet ? Prefs_Params_Safe_Set(&p, c_) : Prefs_Params_Set(&p, c_), 0);
  const Settings after = Of(c_);
  ASSERT_EQ(before == after, !tc.switches);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(), kCoreOK);
  NoPicture();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Call(), kCoreOK);
  bool switched = false;
  for (const CoderCall& k : script_.calls) {
    const bool isSwitch = tc.switches && k.frameNumber == 3;
    EXPECT_EQ(k.headerBlockDue, isSwitch ? 1 : 0) << CodedName(k);
    if (isSwitch) {
      EXPECT_EQ(k.type, kVopI);
    }
    switched |= isSwitch;
    if (!tc.switches && k.frameNumber > 0) {
      EXPECT_NE(k.type, kVopI) << CodedName(k);
    }
    // Without a switch the new settings hold from the next VOP on.
    const bool newSettings = tc.switches ? switched : &k - script_.calls.data() >= 1;
    EXPECT_TRUE(Of(k) == (newSettings ? after : before)) << CodedName(k);
  }
  EXPECT_EQ(switched, tc.switches);
  EXPECT_EQ(Lists(c_), "[][] free 4");
  EXPECT_TRUE(Of(c_) == after);  // the current settings are back after each VOP
}

INSTANTIATE_TEST_SUITE_P(EncodeDriver, SettingsChange, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A change while the I-VOP of an earlier change still waits (here because it
// did not fit) makes its own I-VOP; the VOPs between the two keep the
// settings of the first, B-VOPs decided under it included.
TEST_F(EncoderTest, ChangeWhileASwitchWaitsKeepsEachVopsSettings) {
  Open(32, 32, kOptionBVops);
  auto change = [&](void (*f)(Prefs*)) {
    Prefs p;
    Prefs_Params_Get(&p, c_);
    f(&p);
    EXPECT_EQ(Prefs_Params_Set(&p, c_), 0);
    return Of(c_);
  };
  const Settings s0 = Of(c_);
  Picture();
  script_.proposal = kVopB;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(), kCoreOK);
  const Settings s1 = change([](Prefs* p) { p->matrixType = kMatrixDefault; });
  ASSERT_EQ(Call(), kCoreOK);  // I3, the first switch; P1 coded
  ASSERT_EQ(Call(), kCoreOK);  // B4; P2 coded
  script_.proposal = kVopP;
  ASSERT_EQ(Call(0), kCoreCodingError);  // P5 closes B4's run; I3 does not fit
  const Settings s2 = change([](Prefs* p) { p->flags &= ~kOptionBVops; });
  NoPicture();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(), kCoreOK);
  Picture();
  script_.proposal = kVopB;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Call(), kCoreOK);
  std::string coded;
  for (const CoderCall& k : script_.calls) {
    if (&k == &script_.calls[3]) continue;  // the VOP that did not fit
    coded += CodedName(k) + (k.headerBlockDue ? "h " : " ");
    const Settings expected = k.frameNumber == 0 || k.frameNumber == 1 || k.frameNumber == 2 ? s0
                              : k.frameNumber < 9                                            ? s1
                                                                                             : s2;
    EXPECT_TRUE(Of(k) == expected) << CodedName(k);
  }
  EXPECT_EQ(coded, "I0 P1 P2 I3h P5 B4 I9h P10 ");
}

}  // namespace
