/*
 * Tests the library's set-up and shutdown, the mapping from FourCC to codec mode, and the creation
 * and disposal of codec contexts. The library counts its initialisations and a context can only be
 * made while that count is above zero, so the fixture brackets each of its tests with one matching
 * pair of calls. Several tests expect the count to start at 0 and therefore depend on the others
 * leaving it balanced. Failure tests make a chosen allocation fail and compare the number of live
 * allocations before and after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/block.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/vop.h"

namespace {

// The first character goes into the top byte. Casting to uint8_t before widening keeps a negative
// char from spreading ones over the other bytes, and the array size of 5 includes the terminator.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

bool TablesBuilt() { return IClampTable && QuantTableIntra && QuantTableInter; }

TEST(LibraryInit, NestingKeepsTablesUntilLastTermination) {
  ASSERT_EQ(gZunikexInitCount, 0);
  ASSERT_EQ(InitZunikex(), kCoreOK);
  ASSERT_EQ(InitZunikex(), kCoreOK);
  EXPECT_EQ(gZunikexInitCount, 2);
  TerminateZunikex();
  EXPECT_EQ(gZunikexInitCount, 1);
  EXPECT_TRUE(TablesBuilt());
  TerminateZunikex();
  EXPECT_EQ(gZunikexInitCount, 0);
  EXPECT_FALSE(IClampTable);
  EXPECT_FALSE(QuantTableIntra);
  TerminateZunikex();  // one too many: nothing happens
  EXPECT_EQ(gZunikexInitCount, 0);
}

TEST(LibraryInit, AllocationFailureAtEveryStepLeavesNothing) {
  const long live = Core_LiveAllocations();
  int failures = 0;
  // Moves the failure one allocation further each round until the initialisation gets through
  // without meeting it.
  for (long step = 1;; ++step) {
    Core_FailAllocationAfter(step);
    const CoreStatus status = InitZunikex();
    // Switched off before anything else runs, so that the checks and the later rounds are not hit
    // by a failure still pending.
    Core_FailAllocationAfter(0);
    if (status == kCoreOK) break;
    ++failures;
    EXPECT_EQ(status, kCoreOutOfMemory) << "step " << step;
    EXPECT_EQ(gZunikexInitCount, 0) << "step " << step;
    EXPECT_FALSE(IClampTable || QuantTableIntra || QuantTableInter) << "step " << step;
    EXPECT_EQ(Core_LiveAllocations(), live) << "step " << step;
  }
  // Without this the test would pass even if the injected failures had no effect.
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(TablesBuilt());
  TerminateZunikex();
  EXPECT_EQ(Core_LiveAllocations(), live);
}

TEST(FourCC, AcceptanceTable) {
  // The mask enables groups of codes by bit: DIV3 needs bit 1, DIVX bit 2, dx50 bit 4, XviD bit 8
  // and H264 bit 16. Codes listed as accepted with mask 0 need none. Letter case counts, as XviD
  // is accepted and xViD refused under the same mask.
  struct Case {
    uint32_t fourcc;
    uint32_t mask;
    CoreStatus status;
    uint8_t mode;
  } const cases[] = {
      {FourCC("DIV3"), 15, kCoreOK, 7},       {FourCC("DIV3"), 14, kCoreNotSupported, 0},
      {FourCC("XviD"), 8, kCoreOK, 6},        {FourCC("xViD"), 8, kCoreNotSupported, 0},
      {4, 0, kCoreOK, 6},                     {4, 0xFFFFFFFF, kCoreOK, 6},
      {FourCC("H264"), 15, kCoreNotSupported, 0}, {FourCC("H264"), 16, kCoreOK, 8},
      {FourCC("QOR1"), 0, kCoreOK, 5},        {FourCC("qor2"), 0, kCoreOK, 6},
      {FourCC("MP43"), 0, kCoreOK, 7},        {FourCC("nAVI"), 0, kCoreOK, 7},
      {FourCC("NAVI"), 15, kCoreNotSupported, 0}, {FourCC("DIVX"), 2, kCoreOK, 6},
      {FourCC("DIVX"), 13, kCoreNotSupported, 0}, {FourCC("dx50"), 4, kCoreOK, 6},
      {FourCC("DX45"), 3, kCoreNotSupported, 0},  {FourCC("MP42"), 16, kCoreOK, 9},
      {FourCC("MP42"), 15, kCoreNotSupported, 0}, {FourCC("mpg4"), 16, kCoreOK, 10},
      {FourCC("avc1"), 16, kCoreOK, 8},       {FourCC("mp4v"), 0, kCoreOK, 6},
      {FourCC("XVIX"), 0, kCoreOK, 6},        {FourCC("div6"), 1, kCoreOK, 7},
      {0, 15, kCoreNotSupported, 0},          {FourCC("abcd"), 0xFFFFFFFF, kCoreNotSupported, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, which shows that a refusal writes 0 and does not just
    // leave the mode untouched.
    uint8_t mode = 99;
    EXPECT_EQ(FourCCtoZunikCodecMode(c.fourcc, &mode, c.mask), c.status)
        << std::hex << c.fourcc << " mask " << c.mask;
    EXPECT_EQ(mode, c.mode) << std::hex << c.fourcc << " mask " << c.mask;
  }
}

// Each test gets its own initialisation, and the teardown returns the count to what it was.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

TEST_F(ContextTest, FamilyAndRoleOfEveryMode) {
  // Modes 1 and 2 take role 1 and the others listed take role 3. The unlisted mode 77 ends up with
  // family 2 and role 3 and is not refused.
  struct Case {
    ZunikCodecMode mode;
    int32_t family, role;
  } const cases[] = {{0, 2, 3}, {1, 2, 1}, {2, 2, 1}, {3, 1, 3}, {4, 2, 3}, {5, 1, 3},
                     {6, 2, 3}, {7, 3, 3}, {8, 4, 3}, {9, 2, 3}, {10, 2, 3}, {77, 2, 3}};
  for (const Case& c : cases) {
    ZunikParams* ctx = NewZunikParamsPtr(c.mode, 3, 64, 48, 64, 48);
    ASSERT_TRUE(ctx) << "mode " << c.mode;
    EXPECT_EQ(ctx->family, c.family) << "mode " << c.mode;
    EXPECT_EQ(ctx->role, c.role) << "mode " << c.mode;
    // The extra buffer exists for family 3 and for no other family in the table.
    EXPECT_EQ(ctx->div3Buffer != nullptr, c.family == 3) << "mode " << c.mode;
    DisposeZunikParamsPtr(ctx);
  }
}

TEST_F(ContextTest, DecoderInitialState) {
  ZunikParams* c = NewZunikParamsPtr(6, 3, 176, 144, 176, 144);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->data, c->scratch);
  EXPECT_EQ(c->dataSize, 176u * 144 * 4);
  EXPECT_EQ(c->pixMap->right, 176);
  EXPECT_EQ(c->pixMap->bottom, 144);
  EXPECT_EQ(c->pixMap->left, 0);
  // Input and coded size are equal here, so there is nothing to resize and no plane is made.
  EXPECT_FALSE(c->resizePlanes[0]);
  EXPECT_EQ(c->vop->owner, c);
  // Each padded dimension is the picture's plus 32: 176 gives 208 and 144 gives 176.
  EXPECT_EQ(c->vop->paddedWidth, 208u);
  EXPECT_EQ(c->vop->paddedHeight, 176u);
  EXPECT_EQ(c->vop->dcRow[0], 1024);
  EXPECT_TRUE(c->framePool && c->fqMgr && c->outputQueue);
  EXPECT_EQ(c->pixelFormat, 1);
  EXPECT_EQ(c->lastVopType, 1);
  EXPECT_EQ(c->lastRounding, 1);
  EXPECT_EQ(c->resyncMarkerDisable, 1);
  EXPECT_EQ(c->timeIncrementBits, 1);
  EXPECT_EQ(c->reorderMode, 1);
  EXPECT_EQ(c->prefs.magic, kPrefsMagic);
  EXPECT_EQ(c->intraMatrix[0], 8u);
  EXPECT_EQ(c->interMatrix[0], 16u);
  // 256 bytes are the 64 coefficients of 4 bytes each.
  EXPECT_EQ(std::memcmp(c->intraMatrix, kCoefficientIntra, 256), 0);
  EXPECT_EQ(c->rateControl.encoderArrays, 0);
  DisposeZunikParamsPtr(c);
}

// A decoder's scratch reads as zeros even where the memory of a closed
// context, all of whose scratch was written, is given out again.
TEST_F(ContextTest, ReopenedDecoderHasZeroScratch) {
  const size_t size = 176u * 144 * 4;
  ZunikParams* first = NewZunikParamsPtr(6, 3, 176, 144, 176, 144);
  ASSERT_TRUE(first);
  std::memset(first->scratch, 0xA5, size);
  DisposeZunikParamsPtr(first);
  ZunikParams* c = NewZunikParamsPtr(6, 3, 176, 144, 176, 144);
  ASSERT_TRUE(c);
  const std::vector<uint8_t> zeros(size, 0);
  EXPECT_EQ(std::memcmp(c->scratch, zeros.data(), size), 0);
  DisposeZunikParamsPtr(c);
}

TEST_F(ContextTest, EncoderWithResizePlanes) {
  ZunikParams* c = NewZunikParamsPtr(2, 1, 320, 240, 352, 288);
  ASSERT_TRUE(c);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->resizePlanes[i]);
  EXPECT_TRUE(c->resizeState);
  // The resize planes follow the input size plus 32, so 320x240 gives 352x272, and the chroma
  // planes are half that. The VOP below follows the coded size, 352x288.
  EXPECT_EQ(c->resizePlanes[0]->width, 352u);
  EXPECT_EQ(c->resizePlanes[0]->height, 272u);
  EXPECT_EQ(c->resizePlanes[1]->width, 176u);
  EXPECT_EQ(c->resizePlanes[2]->height, 136u);
  EXPECT_EQ(c->vop->alignedWidth, 352u);
  EXPECT_EQ(c->vop->alignedHeight, 288u);
  EXPECT_EQ(c->vop->timeResolution, 25);
  int nodes = 0;
  // The free list must link the VOP's own nodes in array order. Counting them as well catches an
  // empty or shortened list, for which the check inside the loop would pass.
  for (FrameNode* n = c->rateControl.freeNodes.head; n; n = n->newer) {
    EXPECT_EQ(n, &c->vop->nodes[nodes]);
    ++nodes;
  }
  EXPECT_EQ(nodes, 4);
  EXPECT_EQ(c->rateControl.freeNodes.tail, &c->vop->nodes[3]);
  EXPECT_EQ(c->rateControl.rcMode, 5);
  EXPECT_EQ(c->rateControl.encoderArrays, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c->rateControl.mbResidual.view) % 16, 0u);
  EXPECT_EQ(c->maxBRun, 0);
  DisposeZunikParamsPtr(c);
}

TEST_F(ContextTest, FamilySpecificState) {
  ZunikParams* divx = NewZunikParamsPtr(7, 3, 176, 144, 176, 144);
  ASSERT_TRUE(divx && divx->div3Buffer);
  // (2 x 11 + 2) x (2 x 9 + 2) zero bytes.
  for (int i = 0; i < 24 * 20; ++i) ASSERT_EQ(divx->div3Buffer[i], 0);
  DisposeZunikParamsPtr(divx);

  ZunikParams* older = NewZunikParamsPtr(5, 3, 176, 144, 176, 144);
  ASSERT_TRUE(older);
  const Vop* v = older->vop;
  // dcRow points inside its grid, past one border row and 6 border entries. Stepping back gives
  // the start of the grid, so the loop covers the border too. This mode fills it with 128, where
  // the mode 6 decoder above starts at 1024.
  const uint16_t* grid = v->dcRow - v->dcStride - 6;
  for (uint32_t i = 0; i < (v->mbRows + 1) * uint32_t(v->dcStride); ++i) ASSERT_EQ(grid[i], 128);
  DisposeZunikParamsPtr(older);
}

TEST_F(ContextTest, RefusedArguments) {
  EXPECT_FALSE(NewZunikParamsPtr(6, 0, 320, 240, 320, 240));  // no pool, no reference manager
  struct Size {
    // Zero in each position, then 8193 as one more than the 8192 that stands beside it, then
    // values for which 32-bit size arithmetic would wrap: 0x80000000 squared is 0 in 32 bits.
    uint32_t inW, inH, codedW, codedH;
  } const sizes[] = {{0, 240, 320, 240},     {320, 0, 320, 240},        {320, 240, 0, 240},
                     {320, 240, 320, 0},     {8193, 240, 8192, 240},    {320, 240, 320, 8193},
                     {0xFFFFFFFF, 2, 2, 2},  {2, 2, 0x80000000u, 0x80000000u}};
  for (const Size& s : sizes)
    EXPECT_FALSE(NewZunikParamsPtr(6, 3, s.inW, s.inH, s.codedW, s.codedH))
        << s.inW << "x" << s.inH << " " << s.codedW << "x" << s.codedH;
  DisposeZunikParamsPtr(nullptr);
}

// Uses a suite of its own without the fixture, whose SetUp would initialise the library;
// GoogleTest does not let TEST and TEST_F share a suite name.
TEST(ContextWithoutLibrary, RefusedWhileNotInitialised) {
  ASSERT_EQ(gZunikexInitCount, 0);
  EXPECT_FALSE(NewZunikParamsPtr(6, 3, 64, 64, 64, 64));
}

TEST_F(ContextTest, AllocationFailureAtEveryConstructionStep) {
  // One encoder and then a decoder from each of families 1, 2 and 3, so that the family-specific
  // allocations get their turn to fail.
  const ZunikCodecMode modes[] = {2, 5, 6, 7};
  for (ZunikCodecMode mode : modes) {
    // The family's code tables live until the last termination: build them first.
    DisposeZunikParamsPtr(NewZunikParamsPtr(mode, 3, 96, 64, 112, 80));
    // Taken after the first context is gone, so the tables that stay behind count as part of the
    // baseline and not as a leak.
    const long live = Core_LiveAllocations();
    int failures = 0;
    for (long step = 1;; ++step) {
      Core_FailAllocationAfter(step);
      // Input and coded sizes differ, so the encoder's resize planes are among the allocations
      // that can fail.
      ZunikParams* c = NewZunikParamsPtr(mode, 3, 96, 64, 112, 80);
      Core_FailAllocationAfter(0);
      if (c) {
        DisposeZunikParamsPtr(c);
        break;
      }
      ++failures;
      ASSERT_EQ(Core_LiveAllocations(), live) << "mode " << mode << " step " << step;
    }
    // Asks for more than ten failing steps, since a context that made only a few allocations would
    // leave most of the clean-up untried.
    EXPECT_GT(failures, 10) << "mode " << mode;
    EXPECT_EQ(Core_LiveAllocations(), live) << "mode " << mode;
  }
}

}  // namespace
