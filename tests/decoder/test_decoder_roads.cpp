// The decoders do the work of some runs of slots their own way (levels
// reconstructed as they are read, each block transformed into the picture as
// it is stored, DivX 3 on the 8-bit prediction) only while those slots hold
// their portable kernels. With another kernel in one of the slots (here the
// portable kernel behind a counting wrapper, as an installer's kernel would
// stand there), that slot is called, and the pictures are the same.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/avi_chunks.h"
#include "common/test_util.h"
#include "common/vop_harness.h"
#include "core/hooks.h"
#include "core/quant.h"
#include "core/transform.h"
#include "kernels/mc_kernels.h"
#include "kernels/recon_store.h"

namespace {

using quortest::Picture;
using quortest::VopHarness;

// Calls of the wrapped slots, and the kernels they held.
std::array<int, kHookSlotCount> gCalls;
std::array<HookProc, kHookSlotCount> gHeld;

template <class Fn>
Fn HeldAs(int slot) {
  return reinterpret_cast<Fn>(gHeld[size_t(slot)]);
}

template <int Slot>
void WrapTransform(Block16* b) {
  ++gCalls[Slot];
  HeldAs<InverseDctFn>(Slot)(b);
}
template <int Slot>
void WrapDequantInter(Block16* b, int32_t qp, const MpegMatrixTable* m) {
  ++gCalls[Slot];
  HeldAs<DeQuantizerInPlaceInterFn>(Slot)(b, qp, m);
}
template <int Slot>
void WrapDequantIntra(Block16* b, int32_t qp, int32_t index, int32_t luma, int32_t chroma,
                      const MpegMatrixTable* m) {
  ++gCalls[Slot];
  HeldAs<DeQuantizerInPlaceIntraFn>(Slot)(b, qp, index, luma, chroma, m);
}
template <int Slot>
void WrapStore8(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t sy, int32_t sc, const SixBlock8* p, const SixBlock16* r) {
  ++gCalls[Slot];
  HeldAs<BlitSet6Block8Fn>(Slot)(y, cb, cr, sy, sc, p, r);
}
template <int Slot>
void WrapStore16(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t sy, int32_t sc, const SixBlock16* p,
                 const SixBlock16* r) {
  ++gCalls[Slot];
  HeldAs<BlitSet6BlockFn>(Slot)(y, cb, cr, sy, sc, p, r);
}
template <int Slot>
void WrapFetch16(const uint8_t* src, Block16* dst, int32_t stride) {
  ++gCalls[Slot];
  HeldAs<McFetch16Fn>(Slot)(src, dst, stride);
}
template <int Slot>
void WrapSetBlock(uint8_t* dst, int32_t stride, const Block16* pred) {
  ++gCalls[Slot];
  HeldAs<BlitSetBlockFn>(Slot)(dst, stride, pred);
}
template <int Slot>
void WrapAddBlock(uint8_t* dst, int32_t stride, const Block16* pred, const Block16* resid) {
  ++gCalls[Slot];
  HeldAs<BlitSet1BlockAddFn>(Slot)(dst, stride, pred, resid);
}

// Puts the wrapper in the slot, in front of the kernel the slot holds.
template <int Slot, class Fn>
void Wrap(Fn wrapper) {
  gHeld[Slot] = gHooks[Slot].fn;
  gCalls[Slot] = 0;
  SetHook(gHooks, Slot, wrapper);
}

template <int... M>
void WrapResidualStores(std::integer_sequence<int, M...>) {
  (Wrap<kHookTable_BlitSet6Block8Copy + M>(&WrapStore8<kHookTable_BlitSet6Block8Copy + M>), ...);
}
int ResidualStoreCalls() {
  int n = 0;
  for (int m = 0; m < 64; ++m) n += gCalls[size_t(kHookTable_BlitSet6Block8Copy + m)];
  return n;
}

class DecoderRoads : public quortest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    std::memcpy(saved_, gHooks, sizeof saved_);
  }
  void TearDown() override {
    std::memcpy(gHooks, saved_, sizeof saved_);
    LibraryTest::TearDown();
  }
  HookEntry saved_[kHookSlotCount];
};

std::vector<uint8_t> Make(const std::string& name, const std::string& options, const std::string& format) {
  const std::string out = quortest::WorkPath("roads-" + name + "." + format);
  if (quortest::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 " +
                    options + " -f " + format + " " + out) != 0)
    return {};
  return quortest::ReadFile(out);
}

bool SamePictures(const std::vector<Picture>& a, const std::vector<Picture>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].y != b[i].y || a[i].u != b[i].u || a[i].v != b[i].v) return false;
  return true;
}

std::vector<Picture> DecodeMpeg4(const std::vector<uint8_t>& stream) {
  VopHarness h(kModeMpeg4Decoder, 176, 144);
  EXPECT_TRUE(h.ok());
  return h.DecodeStream(stream);
}

TEST_F(DecoderRoads, Mpeg4CallsEveryReplacedSlotAndDecodesTheSame) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  struct Case {
    const char* name;
    const char* options;
    int intraSlot, interSlot;
  };
  const Case cases[] = {
      {"h263", "-c:v mpeg4 -bf 2 -q:v 3", kHook_DeQuantizer_InPlace_H263_Intra, kHook_DeQuantizer_InPlace_H263_Inter},
      {"mpeg", "-c:v mpeg4 -bf 1 -mpeg_quant 1 -q:v 3", kHook_DeQuantizer_InPlace_MPEG_Intra,
       kHook_DeQuantizer_InPlace_MPEG_Inter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = Make(c.name, c.options, "m4v");
    ASSERT_FALSE(stream.empty());
    const std::vector<Picture> expected = DecodeMpeg4(stream);
    ASSERT_FALSE(expected.empty());

    // The inter dequantiser alone: levels placed as read and reconstructed
    // by the slot, each block still transformed as it is stored.
    if (c.interSlot == kHook_DeQuantizer_InPlace_H263_Inter)
      Wrap<kHook_DeQuantizer_InPlace_H263_Inter>(&WrapDequantInter<kHook_DeQuantizer_InPlace_H263_Inter>);
    else
      Wrap<kHook_DeQuantizer_InPlace_MPEG_Inter>(&WrapDequantInter<kHook_DeQuantizer_InPlace_MPEG_Inter>);
    EXPECT_TRUE(SamePictures(DecodeMpeg4(stream), expected));
    EXPECT_GT(gCalls[size_t(c.interSlot)], 0);

    // Then the transform, the intra dequantiser and the stores too: every
    // slot on its own road.
    Wrap<kHook_IDCT_Fast>(&WrapTransform<kHook_IDCT_Fast>);
    if (c.intraSlot == kHook_DeQuantizer_InPlace_H263_Intra)
      Wrap<kHook_DeQuantizer_InPlace_H263_Intra>(&WrapDequantIntra<kHook_DeQuantizer_InPlace_H263_Intra>);
    else
      Wrap<kHook_DeQuantizer_InPlace_MPEG_Intra>(&WrapDequantIntra<kHook_DeQuantizer_InPlace_MPEG_Intra>);
    Wrap<kHook_BlitSet6Block_SSSSSS>(&WrapStore16<kHook_BlitSet6Block_SSSSSS>);
    WrapResidualStores(std::make_integer_sequence<int, 64>());
    EXPECT_TRUE(SamePictures(DecodeMpeg4(stream), expected));
    EXPECT_GT(gCalls[kHook_IDCT_Fast], 0);
    EXPECT_GT(gCalls[size_t(c.intraSlot)], 0);
    EXPECT_GT(gCalls[kHook_BlitSet6Block_SSSSSS], 0);
    EXPECT_GT(ResidualStoreCalls(), 0);
    std::memcpy(gHooks, saved_, sizeof saved_);
  }
}

TEST_F(DecoderRoads, DivX3CallsEveryReplacedSlotAndDecodesTheSame) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const std::vector<uint8_t> avi = Make("div3", "-c:v msmpeg4 -q:v 3 -g 5", "avi");
  ASSERT_FALSE(avi.empty());
  const std::vector<std::vector<uint8_t>> chunks = quortest::AviVideoChunks(avi);
  const auto decode = [&chunks] {
    VopHarness h(kModeDivX3, 176, 144);
    EXPECT_TRUE(h.ok());
    std::vector<Picture> pictures;
    for (const std::vector<uint8_t>& c : chunks) {
      EXPECT_EQ(h.DecodeDiv3(c.data(), c.size()), 0);
      pictures.push_back({quortest::VisibleSamples(h.newest()[0], 176, 144),
                          quortest::VisibleSamples(h.newest()[1], 88, 72),
                          quortest::VisibleSamples(h.newest()[2], 88, 72)});
    }
    return pictures;
  };
  const std::vector<Picture> expected = decode();
  ASSERT_EQ(expected.size(), chunks.size());

  // One of the 16-bit getters replaced is enough for the 16-bit road.
  Wrap<kHook_GetPlaneBlock16EvenEvenRound>(&WrapFetch16<kHook_GetPlaneBlock16EvenEvenRound>);
  Wrap<kHook_BlitSetBlock>(&WrapSetBlock<kHook_BlitSetBlock>);
  Wrap<kHook_BlitSet1BlockAdd>(&WrapAddBlock<kHook_BlitSet1BlockAdd>);
  Wrap<kHook_IDCT_Fast>(&WrapTransform<kHook_IDCT_Fast>);
  Wrap<kHook_DeQuantizer_InPlace_H263_Inter>(&WrapDequantInter<kHook_DeQuantizer_InPlace_H263_Inter>);
  EXPECT_TRUE(SamePictures(decode(), expected));
  for (int slot : {kHook_GetPlaneBlock16EvenEvenRound, kHook_BlitSetBlock, kHook_BlitSet1BlockAdd, kHook_IDCT_Fast,
                   kHook_DeQuantizer_InPlace_H263_Inter})
    EXPECT_GT(gCalls[size_t(slot)], 0) << HookSlotName(slot);
}

}  // namespace
