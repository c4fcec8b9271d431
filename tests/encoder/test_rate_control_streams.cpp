// Rate control with the library's VOP coder: one-pass streams whose
// quantiser moves decode to the coder's reconstructions (the macroblocks
// follow each new VOP quantiser, also through the adaptive quantiser), the
// short-period mode's skipped pictures as decoders see them, and the first
// pass's records against the bit counts the coder reports.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "encoder/coder_harness.h"
#include "encoder/motion_search.h"

namespace {

using namespace codertest;

class RateStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

Prefs RatePrefs(int32_t mode, int32_t bytesPerFrame, OptionFlags add, OptionFlags clear = 0) {
  Prefs p = FixedQuantPrefs(4, add, clear);
  p.rateControlMode = uint32_t(mode);
  p.bytesPerFrame = bytesPerFrame;
  return p;
}

// Our decoder's anchors equal the coder's reconstructions; ffmpeg decodes the
// stream strictly.
void ExpectDecodersAgree(DriverEncoder& enc, int w, int h, const std::string& name) {
  const std::vector<DecodedVop> ours = DecodeCodingOrder(enc.stream, w, h);
  ASSERT_EQ(ours.size(), enc.vops.size()) << name;
  for (size_t i = 0; i < ours.size(); ++i) {
    const CodedVop& cv = enc.vops[i];
    if (cv.type != kVopI && cv.type != kVopP) continue;
    EXPECT_EQ(ours[i].type, cv.type) << name << " VOP " << i;
    EXPECT_TRUE(ours[i].picture == cv.recon) << name << ": VOP " << i << " differs from the reconstruction";
  }
  std::string file = name;
  for (char& ch : file)
    if (ch == ' ') ch = '-';
  const PeerDecode peer = FfmpegDecode(enc.stream, w, h, file);
  EXPECT_EQ(peer.status, 0) << name;
  EXPECT_EQ(peer.errors, "") << name;
}

// Budgets that move the quantiser up and down; with and without the adaptive
// quantiser and B-VOPs.
TEST_F(RateStreamTest, OnePassStreamsDecodeToTheirReconstructions) {
  const struct {
    const char* name;
    int32_t mode;
    const char* pattern;
    OptionFlags add, clear;
    int32_t bytesPerFrame;
  } kCases[] = {
      {"mode 1 low", kRcOnePass, "IPPP", 0, kOptionAdaptiveQuant, 150},
      {"mode 1 high", kRcOnePass, "IPPP", 0, kOptionAdaptiveQuant, 6000},
      {"mode 1 adaptive", kRcOnePass, "IPPP", kOptionAdaptiveQuant, 0, 150},
      {"mode 1 B-VOPs adaptive", kRcOnePass, "IPBB", kOptionBVops | kOptionAdaptiveQuant, 0, 300},
      {"mode 4 adaptive", kRcShortPeriod, "IPPP", kOptionAdaptiveQuant, 0, 150},
      {"mode 4 B-VOPs", kRcShortPeriod, "IPBB", kOptionBVops, kOptionAdaptiveQuant, 300},
  };
  constexpr int w = 96, h = 64, frames = 40;
  const std::vector<Picture> pictures = LavfiFrames("testsrc2", w, h, frames);
  ASSERT_EQ(int(pictures.size()), frames);
  for (const auto& tc : kCases) {
    std::string pattern;
    while (int(pattern.size()) < frames) pattern += tc.pattern;
    pattern[0] = 'I';
    for (size_t i = 1; i < pattern.size(); ++i)
      if (pattern[i] == 'I') pattern[i] = 'P';
    DriverEncoder enc(w, h, RatePrefs(tc.mode, tc.bytesPerFrame, tc.add, tc.clear), pattern);
    ASSERT_TRUE(enc.ok());
    enc.EncodeAll(pictures);
    std::set<int> quants;
    for (const CodedVop& cv : enc.vops) {
      if (cv.type == kVopNotCoded) continue;
      EXPECT_GE(cv.quant, 2) << tc.name;
      EXPECT_LE(cv.quant, 22) << tc.name;
      quants.insert(cv.quant);
    }
    EXPECT_GE(quants.size(), 3u) << tc.name << ": the quantiser should move";
    ExpectDecodersAgree(enc, w, h, tc.name);
  }
}

// Mode 4 with a budget far too small: after the I-VOP the bucket is over 0.8
// of a period, so pictures are coded as not coded VOPs, each request raising
// the quantiser by 1 up to maxQP. With 0x400 they are vop_coded 0 VOPs, which
// ffprobe does not list and our decoder reads as not coded; without it
// P-VOPs of not coded macroblocks, which show the reference unchanged.
TEST_F(RateStreamTest, ShortPeriodSkipsAsDecodersSeeThem) {
  constexpr int w = 64, h = 48, frames = 24;
  const std::vector<Picture> pictures = LavfiFrames("testsrc2", w, h, frames);
  ASSERT_EQ(int(pictures.size()), frames);
  for (bool codedSkips : {true, false}) {
    const std::string name = codedSkips ? "vop_coded 0" : "not coded macroblocks";
    const OptionFlags skipForm = kOptionCodedSkips;
    DriverEncoder enc(w, h, RatePrefs(kRcShortPeriod, 20, codedSkips ? skipForm : 0, codedSkips ? 0 : skipForm),
                      std::string(frames, 'P'));
    ASSERT_TRUE(enc.ok());
    std::vector<int32_t> rcQuant;
    for (const Picture& p : pictures) {
      ASSERT_EQ(enc.Feed(&p), kCoreOK);
      rcQuant.push_back(enc.ctx()->rateControl.rcQuant);
    }
    ASSERT_EQ(int(enc.vops.size()), frames);
    EXPECT_EQ(enc.vops[0].type, kVopI);
    int skipped = 0;
    for (int i = 1; i < frames; ++i) {
      // Every picture after the first is skipped, and each raises rcQuant.
      EXPECT_EQ(enc.vops[size_t(i)].type, kVopNotCoded) << name << " " << i;
      skipped += enc.vops[size_t(i)].type == kVopNotCoded;
      EXPECT_EQ(rcQuant[size_t(i)], std::min(rcQuant[size_t(i - 1)] + 1, 22)) << name << " " << i;
    }
    EXPECT_EQ(rcQuant.back(), 22) << name;

    const std::vector<DecodedVop> ours = DecodeCodingOrder(enc.stream, w, h);
    ASSERT_EQ(ours.size(), enc.vops.size()) << name;
    for (int i = 1; i < frames; ++i) {
      EXPECT_EQ(ours[size_t(i)].type, codedSkips ? kVopNotCoded : kVopP) << name << " " << i;
      EXPECT_TRUE(ours[size_t(i)].picture == enc.vops[0].recon) << name << " " << i;
    }
    EXPECT_EQ(FfprobeTypes(enc.stream, "skips"), codedSkips ? "I" : "I" + std::string(size_t(skipped), 'P'))
        << name;
    const PeerDecode peer = FfmpegDecode(enc.stream, w, h, "skips");
    EXPECT_EQ(peer.status, 0) << name;
    EXPECT_EQ(peer.errors, "") << name;
  }
}

// The flags the P-VOP search is given.
OptionFlags gSearchFlags;
int32_t RecordingSearch(Vop* v, const Plane* refY, const Plane* sourceY, uint32_t w, uint32_t h, int32_t rounding,
                        MacroBlockRecord* modes, const MotionVector* previous, MotionVector* vectors,
                        MotionRecord* motion, OptionFlags flags) {
  gSearchFlags |= flags;
  return MotionFullFrame_PMV(v, refY, sourceY, w, h, rounding, modes, previous, vectors, motion, flags);
}

// The first pass with the library's coder: quantisers 2 and 4, the search
// without four vectors, half-pel or quarter-pel when fast, and each record
// the VOP's sizes as the coder reports them.
TEST_F(RateStreamTest, FirstPassRecordsTheCodersBitCounts) {
  constexpr int w = 64, h = 48, frames = 16;
  const std::vector<Picture> pictures = LavfiFrames("testsrc2", w, h, frames);
  ASSERT_EQ(int(pictures.size()), frames);
  for (bool fast : {true, false}) {
    const std::string log = quortest::WorkPath("first-pass-streams.log");
    Prefs p = RatePrefs(kRcFirstPass, 0,
                        kOptionRealFirstPass | kOptionBVops | kOptionQuarterPel | kOptionFourMV | kOptionHalfPel,
                        fast ? 0 : OptionFlags(kOptionFastFirstPass));
    if (fast) p.flags |= kOptionFastFirstPass;
    std::strcpy(p.passLogPath, log.c_str());
    DriverEncoder enc(w, h, p, "IPBBPBBPBBPBBPBB");
    ASSERT_TRUE(enc.ok());
    gSearchFlags = 0;
    const MotionSearches previous = VopCoder_SetSearches({&RecordingSearch, nullptr});
    enc.EncodeAll(pictures);
    VopCoder_SetSearches(previous);
    const OptionFlags never = fast ? (kOptionFourMV | kOptionHalfPel | kOptionQuarterPel) : kOptionQuarterPel;
    EXPECT_EQ(gSearchFlags & never, 0u) << fast;
    if (!fast) {
      EXPECT_EQ(gSearchFlags & (kOptionFourMV | kOptionHalfPel), kOptionFourMV | kOptionHalfPel);
    }

    const std::vector<uint8_t> bytes = quortest::ReadFile(log);
    ASSERT_EQ(bytes.size(), 20 * enc.vops.size());
    for (size_t i = 0; i < enc.vops.size(); ++i) {
      const CodedVop& cv = enc.vops[i];
      const uint8_t* r = &bytes[20 * i];
      auto field = [&](int at) {
        return int32_t(uint32_t(r[at]) << 24 | uint32_t(r[at + 1]) << 16 | uint32_t(r[at + 2]) << 8 | r[at + 3]);
      };
      const bool coded = cv.type != kVopNotCoded;
      EXPECT_EQ(cv.quant, cv.type == kVopB ? 4 : 2) << i;
      EXPECT_EQ(field(0), coded ? cv.totalBits / 8 : 0) << i;
      EXPECT_EQ(field(4), coded ? (cv.totalBits - cv.textureBits) / 8 : 0) << i;
      EXPECT_EQ(field(8), coded ? cv.macroblockBits / 8 : 0) << i;
      EXPECT_EQ(field(12), coded ? cv.textureBits / 8 : 0) << i;
      EXPECT_EQ(r[16], coded ? uint8_t(cv.type) : uint8_t(kVopP)) << i;
      EXPECT_EQ(r[17], 1) << i;  // the f_code of a picture this small
      EXPECT_EQ(r[18] | r[19], 0) << i;
    }
    ExpectDecodersAgree(enc, w, h, fast ? "fast first pass" : "first pass");
    std::remove(log.c_str());
  }
}

// Two-pass coding with the library's coder: the second pass over the first
// pass's log spends close to its budget, its quantisers follow the log, and
// its stream decodes to the coder's reconstructions in our decoder and
// cleanly in ffmpeg.
TEST_F(RateStreamTest, SecondPassMeetsItsBudget) {
  constexpr int w = 96, h = 64, frames = 100;
  const std::vector<Picture> pictures = LavfiFrames("testsrc2", w, h, frames);
  ASSERT_EQ(int(pictures.size()), frames);
  const std::string log = quortest::WorkPath("two-pass-streams.log");
  // B-VOPs, and a key frame mid-way.
  std::string pattern;
  for (int i = 0; i < frames; ++i) pattern += i % 50 == 0 ? 'I' : i % 3 == 0 ? 'P' : 'B';
  const OptionFlags flags = kOptionBVops | kOptionQuarterPel;
  Prefs first = RatePrefs(kRcFirstPass, 0, flags | kOptionRealFirstPass);
  std::strcpy(first.passLogPath, log.c_str());
  DriverEncoder firstPass(w, h, first, pattern);
  ASSERT_TRUE(firstPass.ok());
  firstPass.EncodeAll(pictures);
  const double firstBytes = double(firstPass.stream.size()) / frames;
  for (double share : {0.3, 0.6}) {
    const int32_t perFrame = int32_t(firstBytes * share);
    Prefs second = RatePrefs(kRcSecondPass, perFrame, flags);
    std::strcpy(second.passLogPath, log.c_str());
    DriverEncoder enc(w, h, second, pattern);
    ASSERT_TRUE(enc.ok());
    enc.EncodeAll(pictures);
    ASSERT_EQ(enc.vops.size(), firstPass.vops.size());
    const double ratio = double(enc.stream.size()) / (double(perFrame) * frames);
    EXPECT_NEAR(ratio, 1.0, 0.1) << share;
    std::set<int> quants;
    int bVops = 0;
    for (size_t i = 0; i < enc.vops.size(); ++i) {
      EXPECT_EQ(enc.vops[i].type == kVopB, firstPass.vops[i].type == kVopB) << i;
      quants.insert(enc.vops[i].quant);
      bVops += enc.vops[i].type == kVopB;
    }
    EXPECT_GE(bVops, 50) << share;
    EXPECT_GE(quants.size(), 3u) << share;
    ExpectDecodersAgree(enc, w, h, "second pass");
  }
  std::remove(log.c_str());
}

}  // namespace
