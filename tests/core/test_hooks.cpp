/*
 * Checks the hook table: fixed slot names, the entries derived from primary slots, the quarter-pel
 * averagers and the six table groups. Most table tests give each primary slot its own stub, run
 * BuildDerivedHooks on a local table and compare function pointers, so a wrong copy shows without
 * running a kernel. ExpectedDerived states the wanted source of each derived entry independently
 * of the builder. The installer test depends on order: replacements must be in place before the
 * derived entries are copied. One test fills the global gHooks through InitZunikex, and the last
 * one runs two simple kernels directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/hook_names.h"
#include "common/hook_tables.h"
#include "core/context.h"
#include "core/hooks.h"
#include "vector/altivec_install.h"

namespace {

using quortest::SlotNamed;

// Both coordinates are single digits from 0 to 3, so the two %d run together: prefix
// "GetPlaneBlock8QPix", x 1, y 1 and suffix "_Round0" give "GetPlaneBlock8QPix_mc11_Round0".
// SlotNamed looks up the result.
std::string Qpel(const char* prefix, int x, int y, const char* suffix) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s_mc%d%d%s", prefix, x, y, suffix);
  return buf;
}

// Expected source slot of every derived entry.
std::map<int, int> ExpectedDerived() {
  // Keys are derived slots and values are primary slots. Two ranges that overlapped would
  // overwrite each other here and make the map smaller, which the size check in the copy test
  // relies on.
  std::map<int, int> e;
  auto list = [&](int first, std::vector<int> slots) {
    for (size_t i = 0; i < slots.size(); ++i) e[first + int(i)] = slots[i];
  };
  // Half-pel tables repeat by parity: horizontal parity e & 1, vertical (e >> 2) & 1.
  auto parity = [&](int first, int even, int oddX, int oddY, int both) {
    for (int i = 0; i < 16; ++i) {
      // Bit 1 of the index is ignored, so entries 0 and 2 share a source. Entry 5 is odd in both
      // directions, as is entry 7.
      const bool px = i & 1, py = (i >> 2) & 1;
      e[first + i] = px && py ? both : px ? oddX : py ? oddY : even;
    }
  };
  // Entry i stands for x = i & 3 and y = i >> 2, so entry 5 is mc11 and entry 4 is mc01. Entry 0
  // needs no interpolation and is passed in as a plain slot number, since no mc00 name is looked
  // up.
  auto qpel = [&](int first, int entry0, const char* prefix, const char* round, bool legacy) {
    e[first] = entry0;
    for (int i = 1; i < 16; ++i) {
      const int x = i & 3, y = i >> 2;
      // Six positions have an "_old" kernel: x of 1 or 3 combined with y of 1, 2 or 3. At the
      // other positions a legacy table uses the same kernel as the current one.
      const bool hasOld = (x == 1 || x == 3) && y >= 1;
      // The temporary string behind c_str() lives until the end of the full expression, so the
      // pointer stays valid throughout the Qpel and SlotNamed calls.
      e[first + i] = SlotNamed(Qpel(prefix, x, y, legacy && hasOld ? (std::string("_old") + round).c_str() : round));
    }
  };
  list(478, {73, 77, 78, 79});
  list(482, {73, 80, 81, 82});
  list(486, {75, 89, 90, 91});
  list(490, {122, 123, 124, 125});
  list(494, {122, 126, 127, 128});
  list(498, {129, 130, 131, 132});
  list(502, {129, 133, 134, 135});
  qpel(506, 73, "GetPlaneBlock8QPix", "_Round0", false);
  qpel(522, 74, "GetPlane4Block8QPix", "_Round0", false);
  qpel(538, 73, "GetPlaneBlock8QPix", "_Round1", false);
  qpel(554, 74, "GetPlane4Block8QPix", "_Round1", false);
  qpel(570, 73, "GetPlaneBlock8QPix", "_Round0", true);
  qpel(586, 74, "GetPlane4Block8QPix", "_Round0", true);
  qpel(602, 73, "GetPlaneBlock8QPix", "_Round1", true);
  qpel(618, 74, "GetPlane4Block8QPix", "_Round1", true);
  parity(634, 73, 78, 77, 79);
  parity(650, 74, 84, 83, 85);
  parity(666, 73, 81, 80, 82);
  parity(682, 74, 87, 86, 88);
  parity(698, 75, 90, 89, 91);
  parity(714, 76, 93, 92, 94);
  list(730, {103, 104, 105, 106});
  list(734, {99, 100, 101, 102});
  parity(738, 103, 105, 104, 106);
  qpel(754, 103, "Average_Field16x8", "_Round0", false);
  parity(770, 129, 131, 130, 132);
  parity(786, 129, 134, 133, 135);
  qpel(802, 129, "GetPlaneQPixField16x8", "_Round0", false);
  qpel(818, 129, "GetPlaneQPixField16x8", "_Round1", false);
  list(834, {292, 293, 294, 295});
  for (int m = 0; m < 64; ++m) {
    e[838 + m] = 296 + m;
    e[902 + m] = 360 + m;
  }
  return e;
}

// Every primary slot holds a distinct kernel: its own stub.
void FillDistinct(HookEntry* t) {
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s) t[s].fn = HookStubFor(s);
}

TEST(HookTable, SlotNamesMatchTheFixedMap) {
  const std::pair<int, const char*> names[] = {
      {48, "DCTFullFrame_G2"},          {49, "fdctdaan"},
      {61, "GetPlaneBlock16Half_G1"},   {72, "GetPlaneBlock16OddOddRound1"},
      {107, "Average_Field16x8_mc01_Round0"}, {121, "Average_Field16x8_mc33_Round0"},
      {143, "Average2BlocksQPix16_end_Round1"}, {153, "qpel_h_lowpass16x17_Round1"},
      {173, "Average2BlocksQPix16x8_end_Round1"}, {208, "GetPlaneBlock8QPix_mc11_Round0"},
      {209, "GetPlaneBlock8QPix_mc11_old_Round0"}, {287, "GetPlane4Block8QPix_mc33_old_Round1"},
      {297, "BlitSet6Block_ASSSSS"},    {359, "BlitSet6Block_AAAAAA"},
      {423, "BlitSet6Block8_AAAAAA"},   {424, "BlockMoveData"},
      {452, "YUV420_to_UYVY_Packed"},   {459, "YUV420_GENERAL_to_YUV420"},
      {465, "BlockFill0"},              {473, "SquaredSearch16Large"},
      {477, "Quantizer_MPEG_Intra"},
  };
  for (auto [slot, name] : names) EXPECT_STREQ(HookSlotName(slot), name) << slot;
}

TEST(HookTable, EveryDerivedEntryCopiesItsPrimarySlot) {
  std::vector<HookEntry> t(kHookSlotCount);
  FillDistinct(t.data());
  BuildDerivedHooks(t.data());
  const auto expected = ExpectedDerived();
  // There are 488 derived slots here, 478 to 965. With distinct keys inside that range, the right
  // count means the expected ranges leave no gap and do not overlap.
  EXPECT_EQ(expected.size(), size_t(966 - 478));
  for (auto [slot, source] : expected)
    EXPECT_EQ(t[slot].fn, t[source].fn) << "derived slot " << slot << " should copy " << source
                                        << " (" << HookSlotName(source) << ")";
  // The Part's named examples, spelt out.
  EXPECT_EQ(t[511].fn, t[208].fn);
  // Entry 5 of the legacy table at 570 is mc11, whose legacy kernel sits in slot 209. The same
  // position in the table at 506 uses slot 208.
  EXPECT_EQ(t[575].fn, t[209].fn);
  EXPECT_EQ(t[755].fn, t[SlotNamed("Average_Field16x8_mc10_Round0")].fn);
  EXPECT_EQ(t[803].fn, t[SlotNamed("GetPlaneQPixField16x8_mc10_Round0")].fn);
  EXPECT_EQ(t[758].fn, t[SlotNamed("Average_Field16x8_mc01_Round0")].fn);
  EXPECT_EQ(t[634 + 2].fn, t[634 + 0].fn);
  EXPECT_EQ(t[634 + 5].fn, t[634 + 7].fn);
}

// The quarter-pel groups average a bidirectional frame macroblock at its own
// quarter-pel phase: tables of their own after the fixed map.
TEST(HookTable, QuarterPelFrameAveragersFollowTheFixedMap) {
  std::vector<HookEntry> t(kHookSlotCount);
  FillDistinct(t.data());
  BuildDerivedHooks(t.data());
  EXPECT_EQ(kHookTable_QpelLumaAverage8x8, 966);
  EXPECT_EQ(kHookTable_QpelLumaAverage16x16, 982);
  EXPECT_EQ(t[966].fn, t[75].fn);
  EXPECT_EQ(t[982].fn, t[76].fn);
  // Entry 0 is a plain average copied from a primary slot. The other fifteen must be kernels that
  // appear nowhere among the primary slots, and the 8x8 and 16x16 tables must not share them
  // either.
  for (int e = 1; e < 16; ++e) {
    for (int base : {966, 982}) {
      EXPECT_TRUE(t[base + e].fn) << base + e;
      for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s)
        ASSERT_NE(t[base + e].fn, t[s].fn) << "entry " << base + e << " is a copy of slot " << s;
    }
    EXPECT_NE(t[966 + e].fn, t[982 + e].fn) << e;
  }
}

TEST(HookTable, GroupCells) {
  std::vector<HookEntry> t(kHookSlotCount);
  FillDistinct(t.data());
  BuildDerivedHooks(t.data());
  // Columns follow the order of got: chroma, luma, field luma and field chroma, first for
  // prediction and then for averaging. Rows 0 and 1 are half-pel, the rest quarter-pel. Within a
  // pair of rows only the prediction tables change, and rows 4 and 5 differ from 2 and 3 in the
  // luma table alone.
  const int cells[6][8] = {{478, 634, 770, 490, 486, 698, 738, 734},
                           {482, 666, 786, 494, 486, 698, 738, 734},
                           {478, 506, 802, 490, 486, 966, 754, 734},
                           {482, 538, 818, 494, 486, 966, 754, 734},
                           {478, 570, 802, 490, 486, 966, 754, 734},
                           {482, 602, 818, 494, 486, 966, 754, 734}};
  for (int g = 0; g < 6; ++g) {
    const McTableGroup group = LoadMcTableGroup(t.data(), g);
    HookEntry* got[8] = {group.predictSet.chromaTable,  group.predictSet.lumaTable,
                         group.predictSet.fieldLumaTable, group.predictSet.fieldChromaTable,
                         group.averageSet.chromaTable,  group.averageSet.lumaTable,
                         group.averageSet.fieldLumaTable, group.averageSet.fieldChromaTable};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], &t[cells[g][i]]) << "group " << g << " cell " << i;
  }
}

// A stand-in for the vector installer: replaces a few primary slots.
const int kReplaced[] = {77, 208, 209, 129, 103, 365, 296};
void FakeInstaller(HookEntry* t) {
  // The modulo picks the stub of one of the last seven primary slots. Two replaced slots may
  // receive the same stub, which does not matter: the test needs a pointer that differs from the
  // portable kernel.
  for (int s : kReplaced) t[s].fn = HookStubFor(kHookPrimaryEnd - 1 - (s - kHookPrimaryFirst) % 7);
}

TEST(HookTable, InstallerReplacementsReachEveryCopy) {
  std::vector<HookEntry> t(kHookSlotCount);
  // If derived entries were copied before the installer ran, they would keep the portable pointers
  // and the final loop would fail. Slot 365, for example, must reach entry 907, which is 902 + 5.
  InitHooksWith(t.data(), &FakeInstaller);
  for (int s : kReplaced) {
    std::vector<HookEntry> plain(kHookSlotCount);
    StorePortableHooks(plain.data());
    EXPECT_NE(t[s].fn, plain[s].fn) << s;
  }
  for (auto [slot, source] : ExpectedDerived()) EXPECT_EQ(t[slot].fn, t[source].fn) << slot;
}

TEST(HookTable, InitFillsEverySlotButTheEmptyOnes) {
  ASSERT_EQ(InitZunikex(), kCoreOK);
  // The portable table leaves 53-55 to the vector installer and never sets
  // 62-65; a vector installer fills slots, it empties none.
  const quortest::HookTableImage portable(nullptr);
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s) {
    const bool empty = (s >= 53 && s <= 55) || (s >= 62 && s <= 65);
    // Emptiness is checked on the portable image, because in gHooks slots 53 to 55 may be filled
    // or not depending on the host. For that reason the loop makes no claim about them in gHooks.
    EXPECT_EQ(portable[s].fn == nullptr, empty) << s << " " << HookSlotName(s);
    if (!empty) {
      EXPECT_TRUE(gHooks[s].fn) << s << " " << HookSlotName(s);
    }
    if (s >= 62 && s <= 65) {
      EXPECT_FALSE(gHooks[s].fn) << s;
    }
  }
  for (int s = 0; s < 48; ++s) EXPECT_TRUE(gHooks[s].table) << s;
  for (int s = kHookDerivedFirst; s < kHookSlotCount; ++s) EXPECT_TRUE(gHooks[s].fn) << s;
  TerminateZunikex();
  EXPECT_TRUE(gHooks[kHook_BlockMoveData].fn);  // termination leaves the table filled
}

#if defined(QUOR_HAVE_ALTIVEC)
// The emulator script names the processor it runs on (QUOR_QEMU_CPU). On one
// without the vector unit (a G3) the table must hold no vector kernel, which
// would trap there.
TEST(VectorInstaller, InstallsOnlyOnAProcessorWithTheUnit) {
  const char* model = std::getenv("QUOR_QEMU_CPU");
  if (!model) GTEST_SKIP() << "not run under the emulator script";
  const std::map<std::string, bool> hasUnit = {{"g4", true},  {"7400", true}, {"7410", true}, {"7450", true},
                                               {"g3", false}, {"750", false}, {"603", false}, {"604", false}};
  const auto known = hasUnit.find(model);
  if (known == hasUnit.end()) GTEST_SKIP() << "unknown model " << model;
  EXPECT_EQ(VectorInstallerForHost() != nullptr, known->second) << model;
  // With the vector unit present the two tables are meant to differ, so the slot by slot
  // comparison applies to the other models alone.
  if (known->second) return;
  std::vector<HookEntry> installed(kHookSlotCount), portable(kHookSlotCount);
  InitHooks(installed.data());
  InitHooksWith(portable.data(), nullptr);
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s)
    EXPECT_EQ(installed[s].fn, portable[s].fn) << s << " " << HookSlotName(s);
}
#endif

TEST(HookTableDeathTest, StubReportsSlotAndAborts) {
  HookProc stub = HookStubFor(kHook_DCTFullFrame_G2);
  // EXPECT_DEATH runs the stub in a child process, so the abort does not end the test run. The
  // pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(stub(), "slot 48 \\(DCTFullFrame_G2\\)");
  EXPECT_EQ(HookStubFor(kHook_DCTFullFrame_G2), stub);
  EXPECT_NE(HookStubFor(49), stub);
}

TEST(TrivialKernels, FillAndMove) {
  // One guard byte lies on each side of the 128 bytes that 64 sixteen-bit coefficients occupy.
  // Both must keep 0xAB, which shows that the fill neither starts early nor runs over.
  unsigned char buf[130];
  std::memset(buf, 0xAB, sizeof buf);
  BlockFill0(reinterpret_cast<Block16*>(buf + 1));
  EXPECT_EQ(buf[0], 0xAB);
  for (int i = 1; i <= 128; ++i) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[129], 0xAB);

  unsigned char src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
  // A count of zero must leave the destination alone, and a count of 3 must stop before the fourth
  // byte.
  BlockMoveData(src, dst, 0);
  EXPECT_EQ(dst[0], 9);
  BlockMoveData(src, dst, 3);
  EXPECT_EQ(dst[2], 3);
  EXPECT_EQ(dst[3], 9);
}

}  // namespace
