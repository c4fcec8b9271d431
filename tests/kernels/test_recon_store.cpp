#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "common/hook_tables.h"
#include "common/test_util.h"
#include "core/context.h"
#include "core/hooks.h"
#include "kernels/recon_store.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

// A destination area of rows x cols samples at a signed stride inside a
// buffer of exactly the bytes it spans plus a guard margin on each side; the
// whole buffer is compared, so a byte written between rows or beside the
// area shows up, and ASan catches anything beyond the buffer.
struct Area {
  Area(int32_t stride, int rows, int cols) : stride(stride) {
    const int span = std::abs(stride) * (rows - 1) + cols;
    buf.assign(size_t(span + 2 * kMargin), kGuard);
    first = kMargin + (stride < 0 ? -stride * (rows - 1) : 0);
  }
  uint8_t* dst() { return buf.data() + first; }
  // The model's store: sample (x, y) of the area.
  uint8_t& at(int x, int y) { return buf[size_t(first + ptrdiff_t(y) * stride + x)]; }

  static constexpr int kMargin = 24;
  int32_t stride;
  ptrdiff_t first;
  std::vector<uint8_t> buf;
};

int32_t ClampModel(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int32_t(v); }

// Puts one 8x8 block of values, clamped, at (x0, y0) of the area.
void ModelPut(Area& a, int x0, int y0, const int32_t (&v)[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) a.at(x0 + x, y0 + y) = uint8_t(ClampModel(v[8 * y + x]));
}

// Block i of a six-block array goes to: Y0..Y3 at (0,0) (8,0) (0,8) (8,8) of
// luma, Cb and Cr at (0,0) of their areas.
void ModelSixBlock(Area& y, Area& cb, Area& cr, const int32_t (&v)[6][64]) {
  ModelPut(y, 0, 0, v[0]);
  ModelPut(y, 8, 0, v[1]);
  ModelPut(y, 0, 8, v[2]);
  ModelPut(y, 8, 8, v[3]);
  ModelPut(cb, 0, 0, v[4]);
  ModelPut(cr, 0, 0, v[5]);
}

// Residuals mostly of transform size, some far outside the clamp table.
int16_t RandomResidual(quortest::Rng& rng) {
  switch (rng.Range(0, 7)) {
    case 0: return int16_t(rng.Range(-32768, 32767));
    case 1: return int16_t(rng.Range(-2100, 2100));
    default: return int16_t(rng.Range(-300, 300));
  }
}
int16_t RandomPrediction16(quortest::Rng& rng) {
  return rng.Range(0, 9) == 0 ? int16_t(rng.Range(-32768, 32767)) : int16_t(rng.Range(-40, 300));
}

struct Strides {
  int32_t luma, chroma;
};
// Tight, wide, odd, and upward (negative) row strides, luma and chroma unrelated.
constexpr Strides kStrides[] = {{16, 8}, {48, 24}, {33, 17}, {-40, 20}, {20, -9}};

// The portable stores through their slots. These areas have any alignment
// and stride, which the vector stores' contract does not allow: those are
// proven against these under their contract in the vector tests.
class ReconStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitZunikex(), kCoreOK);
    portable_.emplace(nullptr);
  }
  void TearDown() override {
    portable_.reset();
    TerminateZunikex();
  }

 private:
  std::optional<quortest::ScopedHookTable> portable_;
};

TEST_F(ReconStoreTest, SixBlockTablesMatchGenericStoreForEveryMask) {
  // The named stores are the portable table's entries, which vector kernels
  // may replace in gHooks.
  std::vector<HookEntry> portable(kHookSlotCount);
  StorePortableHooks(portable.data());
  EXPECT_EQ(HookAs<BlitSet6BlockFn>(portable[kHook_BlitSet6Block_SSSSSS]), &BlitSet6Block_SSSSSS);
  EXPECT_EQ(HookAs<BlitSet6Block8Fn>(portable[kHook_BlitSet6Block8_SSSSSS]), &BlitSet6Block8_SSSSSS);
  EXPECT_EQ(HookAs<BlitSet6Block8Fn>(portable[kHook_BlitSet6Block8_AAAAAA]), &BlitSet6Block8_AAAAAA);

  quortest::Rng rng(105);
  // The primary tables and the copies that the decoder and encoder index.
  for (int table : {int(kHook_BlitSet6Block8_SSSSSS), int(kHookTable_BlitSet6Block8Copy),
                    int(kHook_BlitSet6Block_SSSSSS), int(kHookTable_BlitSet6BlockCopy)}) {
    const bool eightBit =
        table == kHook_BlitSet6Block8_SSSSSS || table == kHookTable_BlitSet6Block8Copy;
    for (int mask = 0; mask < 64; ++mask) {
      for (const Strides s : kStrides) {
        SCOPED_TRACE(testing::Message() << "table " << table << " mask " << mask << " strides "
                                        << s.luma << "/" << s.chroma);
        SixBlock8 pred8;
        SixBlock16 pred16, resid;
        int32_t expect[6][64];
        for (int b = 0; b < 6; ++b) {
          const bool add = mask & (1 << b);
          for (int i = 0; i < 64; ++i) {
            pred8.b[b].v[i] = uint8_t(rng.Next());
            pred16.b[b].v[i] = RandomPrediction16(rng);
            resid.b[b].v[i] = RandomResidual(rng);
            const int32_t p = eightBit ? pred8.b[b].v[i] : pred16.b[b].v[i];
            expect[b][i] = add ? p + resid.b[b].v[i] : p;
          }
        }
        Area y(s.luma, 16, 16), cb(s.chroma, 8, 8), cr(s.chroma, 8, 8);
        Area my = y, mcb = cb, mcr = cr;
        ModelSixBlock(my, mcb, mcr, expect);
        // Mask 0 stores read no residual: callers of the intra store pass null.
        const SixBlock16* r = mask ? &resid : nullptr;
        if (eightBit)
          HookAs<BlitSet6Block8Fn>(gHooks[table + mask])(y.dst(), cb.dst(), cr.dst(), s.luma,
                                                         s.chroma, &pred8, r);
        else
          HookAs<BlitSet6BlockFn>(gHooks[table + mask])(y.dst(), cb.dst(), cr.dst(), s.luma,
                                                        s.chroma, &pred16, r);
        ASSERT_EQ(y.buf, my.buf);
        ASSERT_EQ(cb.buf, mcb.buf);
        ASSERT_EQ(cr.buf, mcr.buf);
      }
    }
  }
}

TEST_F(ReconStoreTest, SingleBlockAndHalfMacroblockStoresMatchGenericStore) {
  // slot, stores a 16x8 pair, left / right take the residual.
  struct Case {
    int slot;
    bool pair, addL, addR;
  };
  constexpr Case kCases[] = {
      {kHook_BlitSetBlock, false, false, false},      {kHook_BlitSet1BlockSet, false, false, false},
      {kHook_BlitSet1BlockAdd, false, true, false},   {kHook_BlitSet2Block, true, false, false},
      {kHook_BlitSetBlockSetSet, true, false, false}, {kHook_BlitSetBlockSetAdd, true, false, true},
      {kHook_BlitSetBlockAddSet, true, true, false},  {kHook_BlitSetBlockAddAdd, true, true, true},
  };
  quortest::Rng rng(288);
  for (const Case& c : kCases) {
    for (const Strides s : kStrides) {
      SCOPED_TRACE(testing::Message() << "slot " << c.slot << " stride " << s.luma);
      Block16 predL, residL, predR, residR;
      int32_t expectL[64], expectR[64];
      for (int i = 0; i < 64; ++i) {
        predL.v[i] = RandomPrediction16(rng);
        predR.v[i] = RandomPrediction16(rng);
        residL.v[i] = RandomResidual(rng);
        residR.v[i] = RandomResidual(rng);
        expectL[i] = predL.v[i] + (c.addL ? residL.v[i] : 0);
        expectR[i] = predR.v[i] + (c.addR ? residR.v[i] : 0);
      }
      Area a(s.luma, 8, c.pair ? 16 : 8);
      Area model = a;
      ModelPut(model, 0, 0, expectL);
      if (c.pair) ModelPut(model, 8, 0, expectR);
      const HookEntry e = gHooks[c.slot];
      if (!c.pair && !c.addL) {
        HookAs<BlitSetBlockFn>(e)(a.dst(), s.luma, &predL);
      } else if (!c.pair) {
        HookAs<BlitSet1BlockAddFn>(e)(a.dst(), s.luma, &predL, &residL);
      } else if (c.slot == kHook_BlitSet2Block) {
        HookAs<BlitSet2BlockFn>(e)(a.dst(), s.luma, &predL, &predR);
      } else {
        // A Set half never reads its residual: hand it null.
        HookAs<BlitSetHalfFn>(e)(a.dst(), s.luma, &predL, c.addL ? &residL : nullptr, &predR,
                                 c.addR ? &residR : nullptr);
      }
      ASSERT_EQ(a.buf, model.buf);
    }
  }
}

// Checks every sample of the six stored blocks against expect(block, index).
template <class Expect>
void ExpectSixBlock(Area& y, Area& cb, Area& cr, Expect expect) {
  for (int i = 0; i < 64; ++i) {
    const int x = i & 7, r = i >> 3;
    EXPECT_EQ(y.at(x, r), expect(0, i)) << i;
    EXPECT_EQ(y.at(8 + x, r), expect(1, i)) << i;
    EXPECT_EQ(y.at(x, 8 + r), expect(2, i)) << i;
    EXPECT_EQ(y.at(8 + x, 8 + r), expect(3, i)) << i;
    EXPECT_EQ(cb.at(x, r), expect(4, i)) << i;
    EXPECT_EQ(cr.at(x, r), expect(5, i)) << i;
  }
}

TEST_F(ReconStoreTest, ClampExamples) {
  // prediction + residual -> stored sample, sums far outside -2048..2047
  // included. The first ten have a sample-valued prediction (8-bit family).
  struct Sum {
    int16_t pred, resid;
    uint8_t expect;
  };
  constexpr Sum kSums[] = {
      {250, 10, 255},     {3, -10, 0},         {255, 2000, 255}, {0, -3000, 0},
      {100, 32767, 255},  {200, -32768, 0},    {128, 0, 128},    {255, -255, 0},
      {17, 3, 20},        {0, 255, 255},       {2047, 1, 255},   {-2048, 2100, 52},
      {-5, 10, 5},        {32767, 32767, 255}, {-32768, -32768, 0}, {300, -46, 254},
  };
  constexpr int kSampleCases = 10;
  // Case of sample i of block b, spread so every block sees every case.
  auto caseOf = [](int b, int i, int n) { return (i + 5 * b) % n; };

  for (bool eightBit : {false, true}) {
    const int n = eightBit ? kSampleCases : int(std::size(kSums));
    SixBlock8 pred8;
    SixBlock16 pred16, resid;
    for (int b = 0; b < 6; ++b)
      for (int i = 0; i < 64; ++i) {
        const Sum& c = kSums[caseOf(b, i, n)];
        pred8.b[b].v[i] = uint8_t(c.pred);
        pred16.b[b].v[i] = c.pred;
        resid.b[b].v[i] = c.resid;
      }
    Area y(16, 16, 16), cb(8, 8, 8), cr(8, 8, 8);
    if (eightBit)
      BlitSet6Block8_AAAAAA(y.dst(), cb.dst(), cr.dst(), 16, 8, &pred8, &resid);
    else
      Hook<BlitSet6BlockFn>(kHook_BlitSet6Block_AAAAAA)(y.dst(), cb.dst(), cr.dst(), 16, 8,
                                                         &pred16, &resid);
    ExpectSixBlock(y, cb, cr, [&](int b, int i) { return kSums[caseOf(b, i, n)].expect; });
    if (!eightBit) {
      Area one(8, 8, 8);
      BlitSet1BlockAdd(one.dst(), 8, &pred16.b[2], &resid.b[2]);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(one.at(i & 7, i >> 3), kSums[caseOf(2, i, n)].expect);
    }
  }

  // The intra store of inverse-transform values, with a null residual.
  constexpr std::pair<int16_t, uint8_t> kIntra[] = {{-5, 0},      {0, 0},      {255, 255},
                                                    {300, 255},   {2048, 255}, {-2049, 0},
                                                    {32767, 255}, {-32768, 0}, {77, 77}};
  constexpr int kIntraCases = int(std::size(kIntra));
  SixBlock16 intra;
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 64; ++i) intra.b[b].v[i] = kIntra[caseOf(b, i, kIntraCases)].first;
  Area y(16, 16, 16), cb(8, 8, 8), cr(8, 8, 8);
  BlitSet6Block_SSSSSS(y.dst(), cb.dst(), cr.dst(), 16, 8, &intra, nullptr);
  ExpectSixBlock(y, cb, cr, [&](int b, int i) { return kIntra[caseOf(b, i, kIntraCases)].second; });

  // No residual bits copy the prediction; all bits with a zero residual too.
  quortest::Rng rng(2548);
  SixBlock8 pred;
  for (auto& block : pred.b)
    for (auto& v : block.v) v = uint8_t(rng.Next());
  const SixBlock16 zero{};
  for (int mask : {0, 63}) {
    Area sy(16, 16, 16), scb(8, 8, 8), scr(8, 8, 8);
    HookAs<BlitSet6Block8Fn>(gHooks[kHookTable_BlitSet6Block8Copy + mask])(
        sy.dst(), scb.dst(), scr.dst(), 16, 8, &pred, &zero);
    ExpectSixBlock(sy, scb, scr, [&](int b, int i) { return pred.b[b].v[i]; });
  }
}

TEST_F(ReconStoreTest, SwitchStoreFollowsItsMaskWithHalfLumaStride) {
  quortest::Rng rng(3697);
  for (int32_t strideY : {16, 32, 35, -48}) {
    const int32_t strideC = strideY >> 1;
    for (uint32_t mask = 0; mask < 64; ++mask) {
      SCOPED_TRACE(testing::Message() << "stride " << strideY << " mask " << mask);
      SixBlock8 pred;
      SixBlock16 resid;
      int32_t expect[6][64];
      for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i) {
          pred.b[b].v[i] = uint8_t(rng.Next());
          resid.b[b].v[i] = RandomResidual(rng);
          expect[b][i] = pred.b[b].v[i] + ((mask >> b) & 1 ? resid.b[b].v[i] : 0);
        }
      Area y(strideY, 16, 16), cb(strideC, 8, 8), cr(strideC, 8, 8);
      Area my = y, mcb = cb, mcr = cr;
      ModelSixBlock(my, mcb, mcr, expect);
      Blit_Set6Block8_SWITCH(mask, y.dst(), cb.dst(), cr.dst(), strideY, &pred, &resid);
      ASSERT_EQ(y.buf, my.buf);
      ASSERT_EQ(cb.buf, mcb.buf);
      ASSERT_EQ(cr.buf, mcr.buf);
    }
  }
}

}  // namespace
