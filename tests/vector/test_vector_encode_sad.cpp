// The encoder's streams with the vector sums of absolute differences: they
// ignore the bound that the portable kernels stop at, and the searches take
// a candidate only when it is cheaper than the bound, so with only the four
// vector compare kernels installed over the portable table the streams are
// the portable table's byte for byte. (The whole vector table also
// transforms differently, within the transform's tolerance.)
#include <algorithm>
#include <string>
#include <vector>

#include "common/hook_tables.h"
#include "encoder/coder_harness.h"
#include "vector/altivec_install.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

#if defined(QUOR_HAVE_ALTIVEC)
void InstallVectorCompares(HookEntry* t) {
  for (const VectorHookStore& s : AltiVecHookStores())
    if (s.slot >= kHook_Block8Compare_8x8 && s.slot <= kHook_PlaneCompare_8x8) t[s.slot].fn = s.kernel;
}

std::vector<uint8_t> Encode(const std::vector<codertest::Picture>& pictures, int w, int h, OptionFlags flags) {
  codertest::DriverEncoder enc(w, h, codertest::FixedQuantPrefs(4, flags), "");
  EXPECT_TRUE(enc.ok());
  if (!enc.ok()) return {};
  enc.UseLibraryPrePass();
  enc.EncodeAll(pictures);
  return enc.stream;
}
#endif

TEST_F(VectorTest, EncoderStreamsAlikeWithVectorCompares) {
#if defined(QUOR_HAVE_ALTIVEC)
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const int w = 96, h = 64;
  const std::vector<codertest::Picture> pictures =
      codertest::LavfiFrames("testsrc2", w, h, 5, "scroll=h=0.021:v=0.013");
  ASSERT_EQ(pictures.size(), 5u);
  const OptionFlags flags[] = {
      kOptionBVops | kOptionQuarterPel | kOptionBitCountDecision,
      kOptionBVops,
  };
  for (OptionFlags f : flags) {
    SCOPED_TRACE(f);
    twins().portable().Load();
    const std::vector<uint8_t> portable = Encode(pictures, w, h, f);
    ASSERT_FALSE(portable.empty());
    std::vector<uint8_t> compares;
    {
      const quortest::ScopedHookTable table(&InstallVectorCompares);
      for (int slot = kHook_Block8Compare_8x8; slot <= kHook_PlaneCompare_8x8; ++slot)
        ASSERT_NE(gHooks[slot].fn, twins().portable()[slot].fn) << "slot " << slot;
      compares = Encode(pictures, w, h, f);
    }
    EXPECT_TRUE(compares == portable) << "only the vector compare kernels installed";
  }
#else
  GTEST_SKIP() << "no vector kernels in this build";
#endif
}

}  // namespace
}  // namespace vectortest
