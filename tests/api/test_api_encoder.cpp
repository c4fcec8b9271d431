// The encoder interface's contract: the parameter record and the preference
// record it builds, the argument tests of encode, the output fields, the
// header buffers, peek and the preference wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/quor.h"
#include "api/qz_encoder.h"
#include "common/test_util.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/prefs.h"

namespace {

// Both sides are multiples of 16, so a picture is 4 by 3 whole macroblocks and no test here
// depends on edge padding.
constexpr int32_t kW = 64, kH = 48;

// Shared fixture: a test stores its encoder in encoder_, and TearDown closes it even when an
// ASSERT ends the test early. Picture and Output refill the two member buffers, and Input and
// EncodeOutput carry only pointers into them, so a record built earlier sees the new content or,
// after a reallocation, a stale address. Build the records afresh for each encode call.
class ApiEncoder : public quortest::LibraryTest {
 protected:
  // The encoder goes first, while whatever the base class set up still exists. A test that opened
  // none leaves encoder_ null, which close accepts.
  void TearDown() override {
    qz_encoder_close(encoder_);
    quortest::LibraryTest::TearDown();
  }

  static EncoderHandle Open(const EncoderParameters& p) { return qz_encoder_open(&p); }
  // The reset leaves width and height at 0, which open refuses, so the size has to be written
  // after it. The result is the smallest record that opens, and tests change single fields from
  // there.
  static EncoderParameters Parameters(int32_t w = kW, int32_t h = kH) {
    EncoderParameters p;
    qz_encoder_parameters_reset(&p);
    p.width = w;
    p.height = h;
    return p;
  }

  // A moving picture of the open size, I420 in one buffer.
  const std::vector<uint8_t>& Picture(int n) {
    // 64 * 48 * 3 / 2 = 4608 bytes: 3072 of luma, then two chroma planes of 768 each.
    picture_.resize(size_t(kW) * kH * 3 / 2);
    // The luma depends on n, so successive pictures differ and there is something to code between
    // them. Values wrap at 8 bits; for x = 1, y = 1, n = 0 the sample is (5 + 3) ^ 16 = 24.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) picture_[size_t(y) * kW + x] = uint8_t((x * 5 + y * 3 + n * 4) ^ (y * 16));
    // Both chroma planes are filled in one run, repeating every 37 bytes; at n = 0 the values run
    // from 100 to 136.
    for (size_t i = size_t(kW) * kH; i < picture_.size(); ++i) picture_[i] = uint8_t(100 + (i % 37) + n);
    return picture_;
  }
  // The zeroed fields matter: left and top stay 0, so the rectangle is exactly the open size, and
  // quantizer 0 and forceKeyFrame 0 ask for no change. With a null base the same record drains the
  // pictures the encoder still holds.
  EncodeInput Input(const void* base, qz_pixel_format format = QZ_PIXFMT_YUV420_PLANAR) const {
    EncodeInput in{};
    in.pixelFormat = format;
    in.baseAddress = base;
    in.rowBytes = kW;
    in.right = kW;
    in.bottom = kH;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    return in;
  }
  // Allocates 64 bytes more than the capacity it reports and fills everything with 0xEE, so a
  // write past the capacity shows up as a changed guard byte. Output(10), for example, gives a
  // 74-byte buffer of which the encoder may use 10.
  EncodeOutput Output(int32_t capacity = 65536) {
    buffer_.assign(size_t(capacity) + 64, 0xEE);
    EncodeOutput out{};
    out.buffer = buffer_.data();
    out.capacity = capacity;
    return out;
  }
  // Encodes picture n into a large buffer.
  qz_status EncodePicture(int n, EncodeOutput* out) {
    // The input points straight into picture_, so it is good for this one call; the next Picture
    // call overwrites the samples in place.
    const EncodeInput in = Input(Picture(n).data());
    *out = Output();
    return qz_encoder_encode(encoder_, &in, out);
  }

  // Owned by the fixture. A test that opens a second encoder must close the first itself, since
  // only the last value is closed at the end.
  EncoderHandle encoder_ = nullptr;
  std::vector<uint8_t> picture_, buffer_;
};

TEST_F(ApiEncoder, ResetWritesEveryFieldButReserved) {
  EncoderParameters p;
  // The fill value is none of the defaults tested below, so a field that the reset skipped would
  // be noticed, and the untouched reserved field can be recognised by it.
  std::memset(&p, 0x5A, sizeof p);
  qz_encoder_parameters_reset(&p);
  EXPECT_EQ(p.reserved, 0x5A5A5A5A);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
  EXPECT_EQ(p.frameRate, 25.0f);
  EXPECT_EQ(p.bitRate, 1200000);
  // In these fields -1 stands for keeping the preference default, which leaves 0 free as a real
  // setting, such as rate control code 0 or a cleared option.
  for (int32_t v : {p.rateControl, p.preset, p.matrixType, p.keyInterval, p.quarterPel, p.bVops, p.notCodedSkips,
                    p.adaptiveQuant, p.noVolPerIVop, p.acPrediction, p.parWidth, p.parHeight})
    EXPECT_EQ(v, -1);
  // Here 0 is the value that keeps the default, as 0 is no valid quantiser.
  for (int32_t v : {p.minQP, p.maxQP, p.fixedQP, p.secondPassParam, p.aspectRatio}) EXPECT_EQ(v, 0);
  EXPECT_EQ(p.secondPassWeight, -1.0f);
  EXPECT_EQ(p.passLogPath, nullptr);
  EXPECT_EQ(p.intraMatrix, nullptr);
  EXPECT_EQ(p.interMatrix, nullptr);
  qz_encoder_parameters_reset(nullptr);  // does nothing
}

// With only the size set, the defaults but the budget of 1200000 bits per
// second at 25 pictures per second; and the record in the open encoder.
TEST_F(ApiEncoder, ResetParametersGiveTheDefaultsButTheBudget) {
  // The budget is worked out from two fields: 1200000 / 8 = 150000 bytes per second, and 150000 /
  // 25 = 6000 bytes per picture.
  const EncoderParameters p = Parameters();
  Prefs built, expected;
  ASSERT_TRUE(EncoderParametersToPrefs(&p, &built));
  Prefs_Reset(&expected);
  expected.bytesPerSecond = 150000;
  expected.bytesPerFrame = 6000;
  // built starts uninitialised, so a whole-record compare passes only if the conversion writes
  // every byte, the tail of the path included. A new preference field that is left unset would
  // fail here.
  EXPECT_EQ(std::memcmp(&built, &expected, sizeof built), 0);
  encoder_ = qz_encoder_open(&p);
  ASSERT_NE(encoder_, nullptr);
  // Opening must store the same record in the context as the direct conversion gave, so a few
  // fields are read back with their literal values.
  const Prefs& in = encoder_->ctx->prefs;
  EXPECT_EQ(in.bytesPerSecond, 150000);
  EXPECT_EQ(in.bytesPerFrame, 6000);
  EXPECT_EQ(in.rateControlMode, 1u);
  EXPECT_EQ(in.fixedQP, 3);
  EXPECT_EQ(in.keyInterval, 300);
  EXPECT_STREQ(in.passLogPath, "quor2pass.log");
}

// One refusal: change spoils a record that would otherwise open, and name identifies the case when
// the expectation fails.
struct RefusedOpen {
  const char* name;
  std::function<void(EncoderParameters*)> change;
};

std::string LongPath(size_t n) { return std::string(n, 'p'); }
// The path field holds 1024 bytes with its terminator, so 1023 characters is the longest path that
// fits and 1024 the shortest that does not. They are globals because the lambdas in the tables
// capture nothing and the parameter record keeps only the pointer.
const std::string kPath1023 = LongPath(1023), kPath1024 = LongPath(1024);
// Entry 0 is not zero, because the intra matrix ignores what is given there; the first bad weight
// is entry 2, and the entries after it are zero as well. The same table therefore has to be
// refused for both matrices.
const uint32_t kZeroWeight[64] = {8, 16, 0};

// Every refused parameter gives null with nothing allocated.
TEST_F(ApiEncoder, OpenRefusesParametersOutOfRange) {
  // Limits are tried just outside their range where possible: 175 and 143 are odd, 8194 is even
  // but too large. keyInterval uses -5 because -1 would mean the default. In the last case
  // INT32_MAX / 8 is about 268 million bytes per second, and dividing by 0.1 gives about 2.7
  // billion per picture, more than an int32_t holds.
  const RefusedOpen kCases[] = {
      {"width 0", [](EncoderParameters* p) { p->width = 0; }},
      {"width 175", [](EncoderParameters* p) { p->width = 175; }},
      {"height 143", [](EncoderParameters* p) { p->height = 143; }},
      {"height -2", [](EncoderParameters* p) { p->height = -2; }},
      {"width 8194", [](EncoderParameters* p) { p->width = 8194; }},
      // A VOL's 13-bit width and height cannot describe 8192.
      {"width 8192", [](EncoderParameters* p) { p->width = 8192; }},
      {"height 8192", [](EncoderParameters* p) { p->height = 8192; }},
      {"rateControl 6", [](EncoderParameters* p) { p->rateControl = 6; }},
      {"rateControl -2", [](EncoderParameters* p) { p->rateControl = -2; }},
      {"preset 5", [](EncoderParameters* p) { p->preset = 5; }},
      {"matrixType 3", [](EncoderParameters* p) { p->matrixType = 3; }},
      {"aspectRatio 10", [](EncoderParameters* p) { p->aspectRatio = 10; }},
      {"aspectRatio -1", [](EncoderParameters* p) { p->aspectRatio = -1; }},
      // The record the fields build fails its range test.
      {"fixedQP 40", [](EncoderParameters* p) { p->fixedQP = 40; }},
      {"minQP above maxQP", [](EncoderParameters* p) { p->minQP = 20, p->maxQP = 10; }},
      {"keyInterval -5", [](EncoderParameters* p) { p->keyInterval = -5; }},
      {"secondPassParam -1", [](EncoderParameters* p) { p->secondPassParam = -1; }},
      {"parWidth 300", [](EncoderParameters* p) { p->parWidth = 300; }},
      {"parHeight 0", [](EncoderParameters* p) { p->parHeight = 0; }},
      {"empty log path", [](EncoderParameters* p) { p->passLogPath = ""; }},
      {"log path of 1024 characters", [](EncoderParameters* p) { p->passLogPath = kPath1024.c_str(); }},
      {"intra weight 0", [](EncoderParameters* p) { p->intraMatrix = kZeroWeight; }},
      {"inter weight 0", [](EncoderParameters* p) { p->interMatrix = kZeroWeight; }},
      // A budget that means nothing.
      {"frameRate 0", [](EncoderParameters* p) { p->frameRate = 0.0f; }},
      {"frameRate -25", [](EncoderParameters* p) { p->frameRate = -25.0f; }},
      {"frameRate NaN", [](EncoderParameters* p) { p->frameRate = std::numeric_limits<float>::quiet_NaN(); }},
      {"negative budget", [](EncoderParameters* p) { p->bitRate = -8; }},
      {"budget above INT32_MAX", [](EncoderParameters* p) { p->bitRate = INT32_MAX, p->frameRate = 0.1f; }},
  };
  EXPECT_EQ(qz_encoder_open(nullptr), nullptr);
  // Taken once before the loop and compared once after it, so a leak in any case fails the test,
  // though without naming the case.
  const long live = Core_LiveAllocations();
  for (const RefusedOpen& tc : kCases) {
    // Each case starts from a fresh valid record, so a refusal is due to that case's change alone.
    EncoderParameters p = Parameters();
    tc.change(&p);
    EXPECT_EQ(qz_encoder_open(&p), nullptr) << tc.name;
  }
  EXPECT_EQ(Core_LiveAllocations(), live);
}

// One accepted setting: change writes the parameter fields, and holds checks the preference record
// converted from them.
struct AcceptedField {
  const char* name;
  std::function<void(EncoderParameters*)> change;
  std::function<bool(const Prefs&)> holds;
};

TEST_F(ApiEncoder, FieldsBecomeTheRecordsSettings) {
  // Static storage lets the captureless lambdas below refer to the arrays. The two ramps differ,
  // 20 to 83 for intra and 200 down to 137 for inter, so swapped matrices or shifted entries would
  // be seen.
  static uint32_t intra[64], inter[64];
  for (int i = 0; i < 64; ++i) intra[i] = uint32_t(20 + i), inter[i] = uint32_t(200 - i);
  intra[0] = 16;  // not read: entry 0 is always 8
  // Unlike most fields, a secondPassWeight outside 0 to 1, or NaN, is not refused but leaves the
  // default 0.2. Budgets are cut, not rounded: 1000000 / 8 = 125000, and 125000 / 29.97 = 4170.8
  // becomes 4170; 7 bits per second becomes 0 bytes. Aspect code 15 is accepted, although 10 is
  // refused.
  const AcceptedField kCases[] = {
      {"quantisers", [](EncoderParameters* p) { p->fixedQP = 31, p->minQP = 5, p->maxQP = 9; },
       [](const Prefs& r) { return r.fixedQP == 31 && r.minQP == 5 && r.maxQP == 9; }},
      {"keyInterval 0", [](EncoderParameters* p) { p->keyInterval = 0; },
       [](const Prefs& r) { return r.keyInterval == 0; }},
      {"log path of 1023 characters", [](EncoderParameters* p) { p->passLogPath = kPath1023.c_str(); },
       [](const Prefs& r) { return std::strlen(r.passLogPath) == 1023 && r.passLogPath[1023] == 0; }},
      {"log path zero-filled", [](EncoderParameters* p) { p->passLogPath = "a.log"; },
       [](const Prefs& r) {
         // The bytes after the five characters must be zero up to the end of the field; otherwise
         // two records with the same path could differ in a byte compare.
         return std::strcmp(r.passLogPath, "a.log") == 0 &&
                std::all_of(r.passLogPath + 5, r.passLogPath + 1024, [](char ch) { return ch == 0; });
       }},
      {"secondPassParam", [](EncoderParameters* p) { p->secondPassParam = 77; },
       [](const Prefs& r) { return r.secondPassParam == 77; }},
      {"secondPassWeight -1.0 keeps 0.2", [](EncoderParameters* p) { p->secondPassWeight = -1.0f; },
       [](const Prefs& r) { return r.secondPassWeight == 0.2f; }},
      {"secondPassWeight 1.0 taken", [](EncoderParameters* p) { p->secondPassWeight = 1.0f; },
       [](const Prefs& r) { return r.secondPassWeight == 1.0f; }},
      {"secondPassWeight 0.0 taken", [](EncoderParameters* p) { p->secondPassWeight = 0.0f; },
       [](const Prefs& r) { return r.secondPassWeight == 0.0f; }},
      {"secondPassWeight 1.5 keeps", [](EncoderParameters* p) { p->secondPassWeight = 1.5f; },
       [](const Prefs& r) { return r.secondPassWeight == 0.2f; }},
      {"secondPassWeight NaN keeps",
       [](EncoderParameters* p) { p->secondPassWeight = std::numeric_limits<float>::quiet_NaN(); },
       [](const Prefs& r) { return r.secondPassWeight == 0.2f; }},
      {"budget truncated", [](EncoderParameters* p) { p->bitRate = 1000000, p->frameRate = 29.97f; },
       [](const Prefs& r) { return r.bytesPerSecond == 125000 && r.bytesPerFrame == 4170; }},
      {"budget below one byte", [](EncoderParameters* p) { p->bitRate = 7; },
       [](const Prefs& r) { return r.bytesPerSecond == 0 && r.bytesPerFrame == 0; }},
      {"preset 0", [](EncoderParameters* p) { p->preset = 0; }, [](const Prefs& r) { return r.preset == 0; }},
      {"matrixType 2", [](EncoderParameters* p) { p->matrixType = 2; },
       [](const Prefs& r) { return r.matrixType == 2; }},
      {"aspectRatio 15 with its ratio", [](EncoderParameters* p) { p->aspectRatio = 15, p->parWidth = 16, p->parHeight = 15; },
       [](const Prefs& r) { return r.aspectCode == 15 && r.parWidth == 16 && r.parHeight == 15; }},
      {"aspectRatio 9", [](EncoderParameters* p) { p->aspectRatio = 9; },
       [](const Prefs& r) { return r.aspectCode == 9; }},
      {"intra entry 0 of 16 gives 8", [](EncoderParameters* p) { p->intraMatrix = intra; },
       [](const Prefs& r) {
         // The given 16 is replaced by 8, while the others pass through: entry 1 is 20 + 1 = 21
         // and entry 63 is 20 + 63 = 83.
         return r.customIntraMatrix[0] == 8 && r.customIntraMatrix[1] == 21 && r.customIntraMatrix[63] == 83;
       }},
      {"inter matrix whole", [](EncoderParameters* p) { p->interMatrix = inter; },
       [](const Prefs& r) { return std::memcmp(r.customInterMatrix, inter, sizeof inter) == 0; }},
  };
  for (const AcceptedField& tc : kCases) {
    EncoderParameters p = Parameters();
    tc.change(&p);
    Prefs r;
    ASSERT_TRUE(EncoderParametersToPrefs(&p, &r)) << tc.name;
    EXPECT_TRUE(tc.holds(r)) << tc.name;
    // The conversion passing is not enough, as open has to take the same parameters. Closing right
    // away is fine even after a failed open, since close accepts null.
    EncoderHandle e = qz_encoder_open(&p);
    EXPECT_NE(e, nullptr) << tc.name;
    qz_encoder_close(e);
  }
}

TEST_F(ApiEncoder, RateControlCodesBecomeModes) {
  // The codes are not the mode numbers: code 2 becomes mode 4, 3 becomes 2 and 4 becomes 3. Code 5
  // shares mode 3 with code 4 and differs only in setting secondPassFreeQP. Code -1 gives the
  // default mode, 1, the same as code 1.
  const struct {
    int32_t code;
    uint32_t mode;
    int32_t freeQP;
  } kCases[] = {{-1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {2, 4, 0}, {3, 2, 0}, {4, 3, 0}, {5, 3, 1}};
  for (const auto& tc : kCases) {
    EncoderParameters p = Parameters();
    p.rateControl = tc.code;
    Prefs r;
    ASSERT_TRUE(EncoderParametersToPrefs(&p, &r)) << tc.code;
    EXPECT_EQ(r.rateControlMode, tc.mode) << tc.code;
    EXPECT_EQ(r.secondPassFreeQP, tc.freeQP) << tc.code;
  }
}

// -1 keeps the default bit (flags 0x6403), 0 clears it, any other value sets
// it.
TEST_F(ApiEncoder, TriStatesKeepClearOrSetTheirBit) {
  // Pointers to members let one loop test every switch. The parameter and the bit always have the
  // same sense, without inversion: notCodedSkips = 1 sets kOptionCodedSkips, whatever the names
  // suggest.
  const struct {
    const char* name;
    int32_t EncoderParameters::*field;
    OptionFlags bit;
  } kFields[] = {{"quarterPel", &EncoderParameters::quarterPel, kOptionQuarterPel},
                 {"bVops", &EncoderParameters::bVops, kOptionBVops},
                 {"notCodedSkips", &EncoderParameters::notCodedSkips, kOptionCodedSkips},
                 {"adaptiveQuant", &EncoderParameters::adaptiveQuant, kOptionAdaptiveQuant},
                 {"noVolPerIVop", &EncoderParameters::noVolPerIVop, kOptionNoVolHeader},
                 {"acPrediction", &EncoderParameters::acPrediction, kOptionAcPrediction}};
  for (const auto& f : kFields) {
    // 7 and -2 show that only -1 and 0 are special; a negative value other than -1 still switches
    // the option on.
    for (int32_t value : {-1, 0, 1, 7, -2}) {
      EncoderParameters p = Parameters();
      p.*f.field = value;
      Prefs r;
      ASSERT_TRUE(EncoderParametersToPrefs(&p, &r));
      // For -1 the expected value is whatever the defaults hold in this bit, so it may be set or
      // clear depending on the option.
      const OptionFlags expected = value == -1 ? (kDefaultOptionFlags & f.bit) : value == 0 ? 0 : f.bit;
      EXPECT_EQ(r.flags & f.bit, expected) << f.name << " " << value;
      // The other options must stay at their defaults, which catches a field wired to a wrong or
      // additional bit.
      EXPECT_EQ(r.flags & ~f.bit, kDefaultOptionFlags & ~f.bit) << f.name << " " << value;
    }
  }
}

TEST_F(ApiEncoder, OpenWithPrefsUpgradesOrFallsBackToTheDefaults) {
  Prefs p;
  Prefs_Reset(&p);
  // A null record and a bad size are refused outright, here an odd width of 65 and a height of 0.
  // Only the contents of a record are open to repair.
  EXPECT_EQ(qz_encoder_open_with_prefs(kW, kH, nullptr), nullptr);
  EXPECT_EQ(qz_encoder_open_with_prefs(kW + 1, kH, &p), nullptr);
  EXPECT_EQ(qz_encoder_open_with_prefs(kW, 0, &p), nullptr);
  // An invalid record opens with the defaults in full.
  p.fixedQP = 0;
  // A valid value beside the invalid fixedQP: it must be dropped too, so the interval read back is
  // 300 and not 12.
  p.keyInterval = 12;
  encoder_ = qz_encoder_open_with_prefs(kW, kH, &p);
  ASSERT_NE(encoder_, nullptr);
  EXPECT_EQ(encoder_->ctx->prefs.fixedQP, 3);
  EXPECT_EQ(encoder_->ctx->prefs.keyInterval, 300);
  // Closed by hand because encoder_ is about to be overwritten. Until the new open assigns it, the
  // member holds a closed handle that TearDown would close again, so nothing that can leave the
  // test may stand in between.
  qz_encoder_close(encoder_);
  // An older record is upgraded: its fields over the defaults.
  Prefs_Reset(&p);
  // An older version number alone does not make a record invalid. The interval of 12 survives this
  // time, and the stored record carries the current version.
  p.formatVersion = 0x04000000;
  p.keyInterval = 12;
  encoder_ = qz_encoder_open_with_prefs(kW, kH, &p);
  ASSERT_NE(encoder_, nullptr);
  EXPECT_EQ(encoder_->ctx->prefs.keyInterval, 12);
  EXPECT_EQ(encoder_->ctx->prefs.formatVersion, kPrefsVersion);
}

// A call refused for its arguments changes nothing and writes no output
// field.
TEST_F(ApiEncoder, EncodeArgumentTests) {
  encoder_ = Open(Parameters());
  ASSERT_NE(encoder_, nullptr);
  // A copy rather than a reference, so the samples stay put whatever later calls do to picture_.
  const std::vector<uint8_t> picture = Picture(0);
  std::vector<uint8_t> buffer(65536);
  struct Case {
    const char* name;
    std::function<void(EncodeInput*, EncodeOutput*)> change;
    qz_status status;
  };
  // The first case breaks both the size and the format, and the size error wins, which fixes the
  // order of the two tests. The negative left keeps a width of 64 (-2 to 62), so only the sign is
  // wrong. INT32_MAX - INT32_MIN does not fit in 32 bits, so the width cannot be found by a plain
  // int32_t subtraction.
  const Case kCases[] = {
      {"one pixel too wide, format 10", [](EncodeInput* in, EncodeOutput*) { in->right += 1, in->pixelFormat = 10; },
       QZ_ERR_BAD_ARGUMENT},
      {"one row short", [](EncodeInput* in, EncodeOutput*) { in->top = 1; }, QZ_ERR_BAD_ARGUMENT},
      {"negative left", [](EncodeInput* in, EncodeOutput*) { in->left = -2, in->right -= 2; }, QZ_ERR_BAD_ARGUMENT},
      {"rectangle overflowing", [](EncodeInput* in, EncodeOutput*) { in->left = INT32_MIN, in->right = INT32_MAX; },
       QZ_ERR_BAD_ARGUMENT},
      {"null buffer", [](EncodeInput*, EncodeOutput* out) { out->buffer = nullptr; }, QZ_ERR_BAD_ARGUMENT},
      {"negative capacity", [](EncodeInput*, EncodeOutput* out) { out->capacity = -1; }, QZ_ERR_BAD_ARGUMENT},
      {"frameBytes 0x80000000", [](EncodeInput* in, EncodeOutput*) { in->frameBytes = 0x80000000u; },
       QZ_ERR_BAD_ARGUMENT},
      {"frameBytes 0xFFFFFFFE", [](EncodeInput* in, EncodeOutput*) { in->frameBytes = 0xFFFFFFFEu; },
       QZ_ERR_BAD_ARGUMENT},
      {"format 8", [](EncodeInput* in, EncodeOutput*) { in->pixelFormat = 8; }, QZ_ERR_NOT_SUPPORTED},
      {"format 9", [](EncodeInput* in, EncodeOutput*) { in->pixelFormat = 9; }, QZ_ERR_NOT_SUPPORTED},
      {"format 10", [](EncodeInput* in, EncodeOutput*) { in->pixelFormat = 10; }, QZ_ERR_NOT_SUPPORTED},
      {"format 12", [](EncodeInput* in, EncodeOutput*) { in->pixelFormat = 12; }, QZ_ERR_NOT_SUPPORTED},
      {"format 13", [](EncodeInput* in, EncodeOutput*) { in->pixelFormat = 13; }, QZ_ERR_NOT_SUPPORTED},
      {"format 16", [](EncodeInput* in, EncodeOutput*) { in->pixelFormat = 16; }, QZ_ERR_NOT_SUPPORTED},
      {"format 99", [](EncodeInput* in, EncodeOutput*) { in->pixelFormat = 99; }, QZ_ERR_NOT_SUPPORTED},
  };
  // A copy of the record, not a reference, or the compare in the loop would test the preferences
  // against themselves.
  const Prefs before = encoder_->ctx->prefs;
  for (const Case& tc : kCases) {
    EncodeInput in = Input(picture.data());
    // Each of these would change the encoder if the call were accepted: fixedQP from 3 to 9, a
    // forced key, the budget from 6000 to 1234. A call that applied them before finishing its
    // argument tests would be caught below.
    in.quantizer = 9;
    in.forceKeyFrame = 1;
    in.frameBytes = 1234;
    EncodeOutput out{};
    // A nonzero pattern makes even a field cleared to 0 on failure count as written.
    std::memset(&out, 0x77, sizeof out);
    out.buffer = buffer.data();
    out.capacity = int32_t(buffer.size());
    tc.change(&in, &out);
    // Saved after the change, since some cases alter buffer or capacity themselves.
    const EncodeOutput sent = out;
    EXPECT_EQ(qz_encoder_encode(encoder_, &in, &out), tc.status) << tc.name;
    EXPECT_EQ(std::memcmp(&out, &sent, sizeof out), 0) << tc.name;
    // One encoder serves all the cases, so the count stays at 0 only if none of the refused calls
    // took its picture.
    EXPECT_EQ(encoder_->ctx->frameNumber, 0) << tc.name;
    EXPECT_EQ(encoder_->ctx->forceKey, 0) << tc.name;
    EXPECT_EQ(std::memcmp(&encoder_->ctx->prefs, &before, sizeof before), 0) << tc.name;
  }
  EncodeInput in = Input(picture.data());
  EncodeOutput out = Output();
  EXPECT_EQ(qz_encoder_encode(nullptr, &in, &out), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_encoder_encode(encoder_, nullptr, &out), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qz_encoder_encode(encoder_, &in, nullptr), QZ_ERR_BAD_ARGUMENT);
  // Format 0 is taken: the planes' previous content is coded.
  in = Input(picture.data(), QZ_PIXFMT_NULL);
  // Succeeding here also shows that the refused calls left the encoder usable: this is its first
  // picture, and so a key frame.
  EXPECT_EQ(qz_encoder_encode(encoder_, &in, &out), QZ_OK);
  EXPECT_GT(out.bytes, 0);
  EXPECT_EQ(out.keyFrame, 1);
}

// quantizer and frameBytes change the preferences from their picture on.
TEST_F(ApiEncoder, QuantiserAndBudgetOfAPicture) {
  encoder_ = Open(Parameters());
  ASSERT_NE(encoder_, nullptr);
  // A reference to the live record, so it shows the effect of each call in the loop.
  const Prefs& prefs = encoder_->ctx->prefs;
  // The rows run in order on one encoder and build on each other. Quantiser 40 is clamped to 31, 0
  // then keeps that 31, -5 is clamped to 1, and 0 keeps the 1. A frameBytes of 0 is a real budget
  // of 0, unlike a quantizer of 0; only QZ_ENCODE_KEEP_FRAME_BYTES leaves the budget alone.
  const struct {
    int32_t quantizer;
    uint32_t frameBytes;
    int32_t fixedQP, bytesPerFrame;
  } kCases[] = {{40, QZ_ENCODE_KEEP_FRAME_BYTES, 31, 6000}, {0, 0, 31, 0}, {-5, 0x7FFFFFFFu, 1, 0x7FFFFFFF},
                {0, QZ_ENCODE_KEEP_FRAME_BYTES, 1, 0x7FFFFFFF}, {17, 5000, 17, 5000}};
  for (const auto& tc : kCases) {
    EncodeInput in = Input(Picture(0).data());
    in.quantizer = tc.quantizer;
    in.frameBytes = tc.frameBytes;
    EncodeOutput out = Output();
    EXPECT_EQ(qz_encoder_encode(encoder_, &in, &out), QZ_OK);
    EXPECT_EQ(prefs.fixedQP, tc.fixedQP) << tc.quantizer;
    EXPECT_EQ(prefs.bytesPerFrame, tc.bytesPerFrame) << tc.frameBytes;
  }
}

// The fixed quantiser of a picture is the quantiser of its VOP, and the bit
// counts are those of the VOP written.
TEST_F(ApiEncoder, OutputDescribesTheVopWritten) {
  EncoderParameters p = Parameters();
  // Code 0 selects mode 0, in which the quantiser asked for is the one coded with; under another
  // mode the rate control could choose a different one.
  p.rateControl = 0;
  encoder_ = qz_encoder_open(&p);
  ASSERT_NE(encoder_, nullptr);
  for (int n = 0; n < 3; ++n) {
    EncodeInput in = Input(Picture(n).data());
    // 7, 8 and 9 in turn, so a value left over from the previous picture would not match.
    in.quantizer = 7 + n;
    EncodeOutput out = Output();
    ASSERT_EQ(qz_encoder_encode(encoder_, &in, &out), QZ_OK);
    EXPECT_EQ(out.keyFrame, n == 0 ? 1 : 0);
    EXPECT_EQ(out.quantizer, 7 + n);
    const ZunikParams* c = encoder_->ctx;
    // headerBits is filled from the context's textureBits, a pairing the names do not suggest.
    EXPECT_EQ(out.headerBits, c->textureBits);
    EXPECT_EQ(out.macroblockBits, c->macroblockBits);
    EXPECT_EQ(out.totalBits, c->totalBits);
    // A VOP ends on a byte boundary, so its bit count is exactly eight times the bytes returned.
    EXPECT_EQ(out.totalBits, 8 * out.bytes);
    EXPECT_GT(out.headerBits, 0);
    EXPECT_GT(out.macroblockBits, 0);
    // Strictly less: some bits of the VOP belong to neither of the two counts, so their sum must
    // not be used as its size.
    EXPECT_LT(out.headerBits + out.macroblockBits, out.totalBits);
    // Nothing past the VOP is written.
    EXPECT_TRUE(std::all_of(buffer_.begin() + out.bytes, buffer_.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

// With B-VOPs the second picture is held: a forced key on it reports no key
// frame; its I-VOP comes later with one.
TEST_F(ApiEncoder, ForcedKeyOnAHeldPicture) {
  EncoderParameters p = Parameters();
  p.bVops = 1;
  p.rateControl = 0;
  encoder_ = qz_encoder_open(&p);
  ASSERT_NE(encoder_, nullptr);
  EncodeOutput out;
  ASSERT_EQ(EncodePicture(0, &out), QZ_OK);
  EXPECT_GT(out.bytes, 0);
  EXPECT_EQ(out.keyFrame, 1);
  EncodeInput in = Input(Picture(1).data());
  // The request is made on the second picture, which is only stored by this call, so it has to be
  // remembered until that picture is coded.
  in.forceKeyFrame = 1;
  out = Output();
  ASSERT_EQ(qz_encoder_encode(encoder_, &in, &out), QZ_OK);
  EXPECT_EQ(out.bytes, 0);
  EXPECT_EQ(out.keyFrame, 0);
  // Only calls that return bytes are recorded. A result of exactly {1} means that the two further
  // calls produce a single VOP between them, and that it is the forced key frame.
  std::vector<int32_t> keys;
  for (int n = 2; n < 4; ++n) {
    ASSERT_EQ(EncodePicture(n, &out), QZ_OK);
    if (out.bytes) keys.push_back(out.keyFrame);
  }
  EXPECT_EQ(keys, std::vector<int32_t>({1}));
}

// A VOP that does not fit: failure with 0 bytes and nothing written past the
// capacity; the picture is taken, and the VOP is the next call's, coded
// whole. Drained, every picture has its VOP.
TEST_F(ApiEncoder, VopThatDoesNotFitComesWithTheNextCall) {
  EncoderParameters p = Parameters();
  p.bVops = 1;
  encoder_ = qz_encoder_open(&p);
  ASSERT_NE(encoder_, nullptr);
  EncodeInput in = Input(Picture(0).data());
  // Ten bytes are far too few for a first intra picture, while the guard bytes behind them show
  // whether the encoder stopped in time.
  EncodeOutput out = Output(10);
  EXPECT_EQ(qz_encoder_encode(encoder_, &in, &out), QZ_ERR_FAILURE);
  EXPECT_EQ(out.bytes, 0);
  EXPECT_EQ(out.keyFrame, 0);
  EXPECT_TRUE(std::all_of(buffer_.begin() + 10, buffer_.end(), [](uint8_t b) { return b == 0xEE; }));
  // The failed call still counted its picture, so a caller must go on with the next one; sending
  // the same picture again would code it twice.
  EXPECT_EQ(encoder_->ctx->frameNumber, 1);
  // The next picture is held (the I-VOP waits with it for the B-VOPs'
  // anchor): no VOP is due, so even capacity 0 succeeds.
  in = Input(Picture(1).data());
  out = Output(0);
  EXPECT_EQ(qz_encoder_encode(encoder_, &in, &out), QZ_OK);
  EXPECT_EQ(out.bytes, 0);
  std::vector<std::string> written;
  // Reads the VOP type from the bytes themselves rather than from an output field, and appends k
  // for a reported key frame; type 1 with the flag set gives \"Ik\". The scan needs the encoder's
  // own time increment width to read the VOP header.
  auto note = [&](const EncodeOutput& o) {
    int32_t type = -1;
    EXPECT_GE(qz_decompress_scan_for_vop(o.buffer, o.bytes, encoder_->ctx->timeIncrementBits, &type), 0);
    written.push_back(std::string(1, "NIPBS"[type]) + (o.keyFrame ? "k" : ""));
  };
  // Pictures 2 to 4 go in, but a call may return no bytes while its picture is held, so only real
  // VOPs are noted.
  for (int n = 2; n < 5; ++n) {
    ASSERT_EQ(EncodePicture(n, &out), QZ_OK) << n;
    if (out.bytes) note(out);
  }
  EXPECT_EQ(written.front(), "Ik");  // the first VOP, coded whole
  in = Input(nullptr);
  // A null base address asks for the held pictures, one VOP per call, and 0 bytes means that none
  // are left. The limit of 10 ends the loop should that never happen.
  for (int calls = 0; calls < 10; ++calls) {
    out = Output();
    ASSERT_EQ(qz_encoder_encode(encoder_, &in, &out), QZ_OK);
    if (!out.bytes) break;
    note(out);
  }
  // Five pictures, 0 to 4, went in, including the one whose call failed, and each must come out as
  // one VOP.
  EXPECT_EQ(written.size(), 5u);
}

TEST_F(ApiEncoder, HeaderBuffersHoldTheWholeResultOrNothing) {
  encoder_ = Open(Parameters());
  ASSERT_NE(encoder_, nullptr);
  uint8_t vosh[256], esds[256];
  // Fetched once into roomy buffers, to have the full length and content to compare the exact-size
  // calls with.
  const int32_t vl = qz_encoder_get_vosh(encoder_, vosh, sizeof vosh);
  const int32_t el = qz_encoder_get_esds(encoder_, esds, sizeof esds);
  ASSERT_GT(vl, 0);
  ASSERT_LT(vl, 200);
  ASSERT_GT(el, vl);
  using Getter = int32_t (*)(EncoderHandle, uint8_t*, int32_t);
  // Both getters have the same signature and rules, so one loop tests them against their own
  // reference.
  const struct {
    Getter get;
    const uint8_t* whole;
    int32_t length;
  } kGetters[] = {{&qz_encoder_get_vosh, vosh, vl}, {&qz_encoder_get_esds, esds, el}};
  for (const auto& g : kGetters) {
    // Eight spare bytes of 0xEE follow the exact length. One byte too little must return 0 and
    // leave the tail alone; the exact length must succeed and leave the byte behind it unchanged.
    std::vector<uint8_t> buffer(size_t(g.length) + 8, 0xEE);
    EXPECT_EQ(g.get(encoder_, buffer.data(), g.length - 1), 0);
    EXPECT_TRUE(std::all_of(buffer.begin() + g.length - 1, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(g.get(encoder_, buffer.data(), g.length), g.length);
    EXPECT_EQ(std::memcmp(buffer.data(), g.whole, size_t(g.length)), 0);
    EXPECT_EQ(buffer[size_t(g.length)], 0xEE);
    EXPECT_EQ(g.get(encoder_, buffer.data(), 0), 0);
    EXPECT_EQ(g.get(encoder_, buffer.data(), -1), 0);
    EXPECT_EQ(g.get(encoder_, nullptr, 100), 0);
    EXPECT_EQ(g.get(nullptr, buffer.data(), 100), 0);
  }
}

TEST_F(ApiEncoder, PeekHasNoSelector) {
  encoder_ = Open(Parameters());
  ASSERT_NE(encoder_, nullptr);
  for (int32_t selector : {0, 1, 2, 4, -1}) {
    // Starts nonzero to show that a refused selector still sets the value to 0. With a null
    // encoder, tested after the loop, the value is left as it was.
    int32_t value = 77;
    EXPECT_EQ(qz_encoder_peek(encoder_, selector, &value), QZ_ERR_BAD_ARGUMENT);
    EXPECT_EQ(value, 0);
  }
  int32_t value = 77;
  EXPECT_EQ(qz_encoder_peek(nullptr, 0, &value), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(qz_encoder_peek(encoder_, 0, nullptr), QZ_ERR_BAD_ARGUMENT);
  // This call reports success in either case, even with both arguments null, so its status says
  // nothing about the encoder.
  EXPECT_EQ(qz_encoder_get_color_space_details(encoder_, &value), QZ_OK);
  EXPECT_EQ(qz_encoder_get_color_space_details(nullptr, nullptr), QZ_OK);
}

TEST_F(ApiEncoder, PreferenceWrappers) {
  // The size is part of the interface, as callers allocate the record themselves; adding a
  // preference field changes this number.
  EXPECT_EQ(qz_encoder_get_prefs_size(), 2664u);
  Prefs a, b;
  // The reset must overwrite every byte of this pattern to match b, which holds the defaults for
  // the compares that follow.
  std::memset(&a, 0x33, sizeof a);
  qz_encoder_prefs_reset(&a);
  Prefs_Reset(&b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(qz_encoder_prefs_check(&a), 0);
  // Above the quantiser limit of 31, so the record is invalid as a whole. The check only reports
  // it, while the upgrade replaces it and still returns -1 to tell the caller that the settings
  // were lost.
  a.maxQP = 40;
  EXPECT_EQ(qz_encoder_prefs_check(&a), -1);
  EXPECT_EQ(qz_encoder_upgrade_prefs(&a), -1);  // invalid: the defaults
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // With valid contents and an older version the upgrade returns 0, keeps the interval of 50 and
  // only brings the record up to date.
  a.formatVersion = 0x04010000;
  a.keyInterval = 50;
  EXPECT_EQ(qz_encoder_upgrade_prefs(&a), 0);
  EXPECT_EQ(a.formatVersion, kPrefsVersion);
  EXPECT_EQ(a.keyInterval, 50);
  // The record is already current, so the copy has nothing to convert and the two must match byte
  // for byte.
  EXPECT_EQ(qz_encoder_prefs_upgrade_copy(&a, &b), 0);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  encoder_ = Open(Parameters());
  ASSERT_NE(encoder_, nullptr);
  Prefs_Reset(&a);
  a.fixedQP = 12;
  // Adding the option to an open encoder raises its longest run of B-VOPs to 2, so the full set
  // takes effect in the running context and not just in the stored record.
  a.flags |= kOptionBVops;
  EXPECT_EQ(qz_encoder_prefs_params_set(encoder_, &a), 0);
  EXPECT_EQ(encoder_->ctx->prefs.fixedQP, 12);
  EXPECT_EQ(encoder_->ctx->maxBRun, 2);
  // The safe set takes the quantiser but not the B-VOP switch, and writes
  // the merged record back.
  Prefs_Reset(&a);
  a.fixedQP = 20;
  EXPECT_EQ(qz_encoder_prefs_params_safe_set(encoder_, &a), 0);
  EXPECT_EQ(encoder_->ctx->prefs.fixedQP, 20);
  EXPECT_EQ(encoder_->ctx->maxBRun, 0);
  EXPECT_EQ(a.fixedQP, 20);

  // The wrappers that return a status answer -1 for either null argument. The reset returns
  // nothing and simply ignores null.
  EXPECT_EQ(qz_encoder_upgrade_prefs(nullptr), -1);
  EXPECT_EQ(qz_encoder_prefs_check(nullptr), -1);
  EXPECT_EQ(qz_encoder_prefs_upgrade_copy(nullptr, &a), -1);
  EXPECT_EQ(qz_encoder_prefs_upgrade_copy(&a, nullptr), -1);
  EXPECT_EQ(qz_encoder_prefs_params_set(nullptr, &a), -1);
  EXPECT_EQ(qz_encoder_prefs_params_set(encoder_, nullptr), -1);
  EXPECT_EQ(qz_encoder_prefs_params_safe_set(nullptr, &a), -1);
  EXPECT_EQ(qz_encoder_prefs_params_safe_set(encoder_, nullptr), -1);
  qz_encoder_prefs_reset(nullptr);
}

// Opens and closes leave nothing behind; an encoder that coded pictures too.
TEST_F(ApiEncoder, ThousandOpensLeaveTheAllocationCountUnchanged) {
  EncoderParameters p = Parameters(32, 32);
  p.bVops = 1;
  // Those tables outlive the encoder, so the baseline is taken after this pair; before it, they
  // would look like a leak.
  qz_encoder_close(qz_encoder_open(&p));  // the first builds the shared tables
  const long live = Core_LiveAllocations();
  std::vector<uint8_t> picture(32 * 32 * 3 / 2, 90), buffer(16384);
  for (int i = 0; i < 1000; ++i) {
    EncoderHandle e = qz_encoder_open(&p);
    ASSERT_NE(e, nullptr);
    // Every hundredth encoder, ten in all, codes three pictures. It is then closed without being
    // drained, so close also has to free any picture still held for B-VOPs.
    if (i % 100 == 0) {
      EncodeInput in{};
      in.pixelFormat = QZ_PIXFMT_YUV420_PLANAR;
      in.baseAddress = picture.data();
      in.rowBytes = 32;
      in.right = in.bottom = 32;
      in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
      EncodeOutput out{};
      out.buffer = buffer.data();
      out.capacity = int32_t(buffer.size());
      for (int n = 0; n < 3; ++n) EXPECT_EQ(qz_encoder_encode(e, &in, &out), QZ_OK);
    }
    qz_encoder_close(e);
  }
  EXPECT_EQ(Core_LiveAllocations(), live);
  // Closing null is allowed, which the fixture's TearDown relies on.
  qz_encoder_close(nullptr);
}

}  // namespace
