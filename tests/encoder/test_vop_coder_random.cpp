// Random pictures, sizes, settings, VOP types, modes and vectors: every VOP
// is coded, its bits add up, our decoder's pictures equal the coder's
// reconstructions, and ffmpeg decodes the stream strictly. Run under the
// sanitizers, this is the coder's robustness test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/coder_harness.h"

namespace {

using namespace codertest;

#ifdef __powerpc__
constexpr int kRuns = 12;
#else
constexpr int kRuns = 40;
#endif

// Style is drawn once, so all three planes share it, while the flat value is drawn again for each
// plane. Style 3 falls back to flat when there is no previous picture; otherwise previous must
// have the same size, because its planes are indexed sample for sample.
Picture RandomPicture(quortest::Rng& rng, int w, int h, const Picture* previous) {
  Picture p;
  p.w = w, p.h = h;
  const uint32_t style = rng.Next() % 4;
  auto fill = [&](std::vector<uint8_t>& plane, size_t n, const std::vector<uint8_t>* prev) {
    plane.resize(n);
    const uint8_t flat = uint8_t(rng.Next());
    for (size_t i = 0; i < n; ++i) {
      switch (style) {
        case 0: plane[i] = uint8_t(rng.Next()); break;                       // noise
        case 1: plane[i] = (rng.Next() & 1) ? 255 : 0; break;                 // extremes
        case 2: plane[i] = flat; break;                                       // flat
        default:                                                              // the last picture, nudged
          // The nudge runs from -3 to 3 and is clamped: 254 + 3 = 257 becomes 255 instead of
          // wrapping to 1.
          plane[i] = prev ? uint8_t(std::clamp<int>((*prev)[i] + int(rng.Next() % 7) - 3, 0, 255)) : flat;
      }
    }
  };
  fill(p.y, size_t(w) * h, previous ? &previous->y : nullptr);
  fill(p.u, size_t(p.cw()) * p.ch(), previous ? &previous->u : nullptr);
  fill(p.v, size_t(p.cw()) * p.ch(), previous ? &previous->v : nullptr);
  return p;
}

TEST(CoderRandom, EveryVopDecodesToItsReconstruction) {
  ASSERT_EQ(InitZunikex(), kCoreOK);
  // One fixed-seed generator feeds all runs in turn, so adding or removing a draw changes every
  // later case.
  quortest::Rng rng(2024);
  const OptionFlags optional[] = {kOptionFourMV, kOptionQuarterPel, kOptionBVops, kOptionAdaptiveQuant,
                                  kOptionNoVolHeader, kOptionCodedSkips, kOptionAcPrediction};
  for (int run = 0; run < kRuns; ++run) {
    const int w = rng.Range(1, 90), h = rng.Range(1, 70);
    Prefs p = FixedQuantPrefs(rng.Range(1, 31));
    // The loop below can only set flags, so these are cleared first; a default left on would stay
    // on in every run.
    p.flags &= ~(kOptionFourMV | kOptionCodedSkips | kOptionAcPrediction);
    for (OptionFlags f : optional)
      if (rng.Next() & 1) p.flags |= f;
    p.matrixType = rng.Range(0, 2);
    for (int i = 0; i < 64; ++i) {
      // MPEG-4 requires the first intra matrix value to be 8, so only the other 63 are random.
      p.customIntraMatrix[i] = i == 0 ? 8 : uint32_t(rng.Range(1, 255));
      p.customInterMatrix[i] = uint32_t(rng.Range(1, 255));
    }
    p.keyInterval = rng.Next() % 5 == 0 ? 0 : 300;
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(w) + "x" + std::to_string(h) + " qp " +
                 std::to_string(p.fixedQP) + " flags " + std::to_string(p.flags) + " matrix " +
                 std::to_string(p.matrixType));
    const int frames = rng.Range(2, 8);
    std::string pattern = "I";
    for (int i = 1; i < frames; ++i) pattern += "PPBBBI"[rng.Next() % 6];
    DriverEncoder enc(w, h, p, pattern);
    ASSERT_TRUE(enc.ok());
    std::vector<Picture> pictures;
    // RandomPicture finishes reading the last picture before push_back can reallocate the vector,
    // so the pointer stays valid.
    for (int i = 0; i < frames; ++i) pictures.push_back(RandomPicture(rng, w, h, i ? &pictures.back() : nullptr));
    {
      const ScriptedSearchScope scripted(rng.Next() % 3 ? rng.Range(1, 7) : 0, rng.Next());
      enc.EncodeAll(pictures);
    }
    // A failed ASSERT inside a helper only leaves that helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(int(enc.vops.size()), frames);
    const NotCodedForms forms = CheckBits(enc.vops, enc.stream, enc.ctx()->vop->mbCount);
    std::vector<uint8_t> stream = enc.stream;
    // Only the copy gets the header block in front; CheckBits above needs enc.stream as it was
    // coded, since the VOP offsets refer to it.
    if (p.flags & kOptionNoVolHeader) {
      const std::vector<uint8_t> hb = enc.HeaderBlock();
      stream.insert(stream.begin(), hb.begin(), hb.end());
    }
    const std::vector<DecodedVop> ours = DecodeCodingOrder(stream, w, h);
    ASSERT_EQ(ours.size(), enc.vops.size());
    if (quortest::HaveFfmpeg()) {
      const PeerDecode peer = FfmpegDecode(stream, w, h, "random", true);
      EXPECT_EQ(peer.status, 0);
      EXPECT_EQ(peer.errors, "");
      // lastShown is a zero-based picture number: 5 means six pictures.
      EXPECT_EQ(int(peer.frames.size()), forms.lastShown + 1);
    }
    // Without a key interval no reconstruction is made, so only the checks above apply.
    if (p.keyInterval == 0) continue;
    const Picture* reference = nullptr;
    for (size_t i = 0; i < ours.size(); ++i) {
      const CodedVop& cv = enc.vops[i];
      // B-VOPs must not become the reference that a later not coded VOP is compared with.
      if (cv.type == kVopB) continue;
      if (cv.type == kVopNotCoded) {
        // A not coded VOP repeats the last anchor, so one with no anchor before it fails.
        ASSERT_TRUE(reference && ours[i].picture == *reference) << "VOP " << i;
        continue;
      }
      ASSERT_TRUE(ours[i].picture == cv.recon) << "VOP " << i << " type " << cv.type;
      reference = &cv.recon;
    }
  }
  TerminateZunikex();
}

}  // namespace
