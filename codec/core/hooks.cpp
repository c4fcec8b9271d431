#include "core/hooks.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/hook_registry.h"
#include "kernels/mc_kernels.h"
#include "vector/altivec_install.h"

HookEntry gHooks[kHookSlotCount];

namespace {

template <int Slot>
void AbortingStub() {
  std::fprintf(stderr, "quor: kernel slot %d (%s) has no kernel in this build\n", Slot,
               HookSlotName(Slot));
  std::abort();
}

template <int... I>
constexpr std::array<HookProc, sizeof...(I)> MakeStubs(std::integer_sequence<int, I...>) {
  return {&AbortingStub<kHookPrimaryFirst + I>...};
}

constexpr auto kStubs =
    MakeStubs(std::make_integer_sequence<int, kHookPrimaryEnd - kHookPrimaryFirst>());

// Slots that the portable table leaves empty: 53-55 belong to the vector
// installer alone, 62-65 are never set.
bool PortableLeavesEmpty(int slot) {
  return (slot >= 53 && slot <= 55) || (slot >= 62 && slot <= 65);
}

void Copy(HookEntry* t, int dst, int src) { t[dst].fn = t[src].fn; }

void CopyList(HookEntry* t, int dst, std::initializer_list<int> slots) {
  for (int s : slots) Copy(t, dst++, s);
}

// 16 entries indexed (phaseY << 2) | phaseX that repeat by half-pel parity:
// entry e uses horizontal parity e & 1 and vertical parity (e >> 2) & 1.
void FillByParity(HookEntry* t, int dst, int even, int oddX, int oddY, int oddBoth) {
  for (int e = 0; e < 16; ++e) {
    const bool px = e & 1, py = (e >> 2) & 1;
    Copy(t, dst + e, px ? (py ? oddBoth : oddX) : (py ? oddY : even));
  }
}

// Offset of position "XY" (X horizontal phase, Y vertical) in the 21-slot
// quarter-pel getter runs; legacy picks the _old variant where one exists.
int QpelRunOffset(int x, int y, bool legacy) {
  static constexpr int kOrder[21][3] = {
      {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 0},
      {3, 1, 0}, {3, 1, 1}, {0, 2, 0}, {1, 2, 0}, {1, 2, 1}, {2, 2, 0}, {3, 2, 0},
      {3, 2, 1}, {0, 3, 0}, {1, 3, 0}, {1, 3, 1}, {2, 3, 0}, {3, 3, 0}, {3, 3, 1}};
  int plain = -1;
  for (int i = 0; i < 21; ++i) {
    if (kOrder[i][0] != x || kOrder[i][1] != y) continue;
    if (kOrder[i][2] == 0) plain = i;
    if (kOrder[i][2] == 1 && legacy) return i;
  }
  return plain;
}

// Offset of position "XY" in the 15-slot runs (01, 02, 03, 10, ... 33).
int Qpel15Offset(int x, int y) { return x * 4 + y - 1; }

void FillQpel(HookEntry* t, int dst, int entry0, int runBase, bool legacy) {
  Copy(t, dst, entry0);
  for (int e = 1; e < 16; ++e) Copy(t, dst + e, runBase + QpelRunOffset(e & 3, e >> 2, legacy));
}

void FillQpel15(HookEntry* t, int dst, int entry0, int runBase) {
  Copy(t, dst, entry0);
  for (int e = 1; e < 16; ++e) Copy(t, dst + e, runBase + Qpel15Offset(e & 3, e >> 2));
}

// The quarter-pel frame averagers: entry 0 copies the full-sample averager,
// the other entries hold the averager of their phase.
void FillQpelFrameAverage(HookEntry* t, int dst, int entry0, HookProc (*averager)(int entry)) {
  Copy(t, dst, entry0);
  for (int e = 1; e < 16; ++e) t[dst + e].fn = averager(e);
}

void SetGroup(HookEntry* t, int group, std::array<int, 8> firstSlots) {
  for (int i = 0; i < 8; ++i) t[8 * group + i].table = &t[firstSlots[i]];
}

}  // namespace

HookProc HookStubFor(int slot) {
  if (slot < kHookPrimaryFirst || slot >= kHookPrimaryEnd) return nullptr;
  return kStubs[slot - kHookPrimaryFirst];
}

void StorePortableHooks(HookEntry* t) {
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s)
    if (!PortableLeavesEmpty(s)) t[s].fn = HookStubFor(s);
  SetHook(t, kHook_BlockMoveData, &BlockMoveData);
  SetHook(t, kHook_CoreCleanup, &CoreCleanup);
  SetHook(t, kHook_BlockFill0, &BlockFill0);
  // Each module stores its own kernels over the stubs.
  for (HookInstaller store : kPortableHookModules) store(t);
}

void BuildDerivedHooks(HookEntry* t) {
  CopyList(t, kHookTable_ChromaPredictRound0, {73, 77, 78, 79});
  CopyList(t, kHookTable_ChromaPredictRound1, {73, 80, 81, 82});
  CopyList(t, kHookTable_ChromaAverage, {75, 89, 90, 91});
  CopyList(t, kHookTable_FieldChromaPredictRound0, {122, 123, 124, 125});
  CopyList(t, kHookTable_FieldChromaPredictRound1, {122, 126, 127, 128});
  CopyList(t, kHookTable_Field16x8HalfRound0, {129, 130, 131, 132});
  CopyList(t, kHookTable_Field16x8HalfRound1, {129, 133, 134, 135});

  FillQpel(t, kHookTable_QpelLuma8x8Round0, 73, 204, false);
  FillQpel(t, kHookTable_QpelLuma16x16Round0, 74, 246, false);
  FillQpel(t, kHookTable_QpelLuma8x8Round1, 73, 225, false);
  FillQpel(t, kHookTable_QpelLuma16x16Round1, 74, 267, false);
  FillQpel(t, kHookTable_LegacyQpelLuma8x8Round0, 73, 204, true);
  FillQpel(t, kHookTable_LegacyQpelLuma16x16Round0, 74, 246, true);
  FillQpel(t, kHookTable_LegacyQpelLuma8x8Round1, 73, 225, true);
  FillQpel(t, kHookTable_LegacyQpelLuma16x16Round1, 74, 267, true);

  FillByParity(t, kHookTable_HalfLuma8x8Round0, 73, 78, 77, 79);
  FillByParity(t, kHookTable_HalfLuma16x16Round0, 74, 84, 83, 85);
  FillByParity(t, kHookTable_HalfLuma8x8Round1, 73, 81, 80, 82);
  FillByParity(t, kHookTable_HalfLuma16x16Round1, 74, 87, 86, 88);
  // The parity tables below are filled from the short tables just made, which
  // gives the same kernels as copying the primary slots.
  const int ca = kHookTable_ChromaAverage;
  FillByParity(t, kHookTable_LumaAverage8x8, ca + 0, ca + 2, ca + 1, ca + 3);
  FillByParity(t, kHookTable_LumaAverage16x16, 76, 93, 92, 94);

  CopyList(t, kHookTable_Field16x8HalfAverage, {103, 104, 105, 106});
  CopyList(t, kHookTable_FieldChromaAverage, {99, 100, 101, 102});
  const int fa = kHookTable_Field16x8HalfAverage;
  FillByParity(t, kHookTable_FieldLumaAverageHalf, fa + 0, fa + 2, fa + 1, fa + 3);
  FillQpel15(t, kHookTable_FieldLumaAverageQpel, 103, 107);
  const int f0 = kHookTable_Field16x8HalfRound0, f1 = kHookTable_Field16x8HalfRound1;
  FillByParity(t, kHookTable_FieldLumaPredictHalfRound0, f0 + 0, f0 + 2, f0 + 1, f0 + 3);
  FillByParity(t, kHookTable_FieldLumaPredictHalfRound1, f1 + 0, f1 + 2, f1 + 1, f1 + 3);
  FillQpel15(t, kHookTable_FieldLumaPredictQpelRound0, 129, 174);
  FillQpel15(t, kHookTable_FieldLumaPredictQpelRound1, 129, 189);

  // A bidirectional frame macroblock of a quarter-pel VOP takes its second
  // prediction at its own quarter-pel phase, as a field macroblock does.
  FillQpelFrameAverage(t, kHookTable_QpelLumaAverage8x8, 75, &QpelFrameAverager8x8);
  FillQpelFrameAverage(t, kHookTable_QpelLumaAverage16x16, 76, &QpelFrameAverager16x16);

  CopyList(t, kHookTable_HalfMacroblockStores, {292, 293, 294, 295});
  for (int m = 0; m < 64; ++m) {
    Copy(t, kHookTable_BlitSet6BlockCopy + m, kHook_BlitSet6Block_SSSSSS + m);
    Copy(t, kHookTable_BlitSet6Block8Copy + m, kHook_BlitSet6Block8_SSSSSS + m);
  }

  // predictSet chroma, luma, fieldLuma, fieldChroma; averageSet likewise. All
  // averagers are rounding-type 0 kernels.
  SetGroup(t, 0, {478, 634, 770, 490, 486, 698, 738, 734});
  SetGroup(t, 1, {482, 666, 786, 494, 486, 698, 738, 734});
  SetGroup(t, 2, {478, 506, 802, 490, 486, 966, 754, 734});
  SetGroup(t, 3, {482, 538, 818, 494, 486, 966, 754, 734});
  SetGroup(t, 4, {478, 570, 802, 490, 486, 966, 754, 734});
  SetGroup(t, 5, {482, 602, 818, 494, 486, 966, 754, 734});
}

McTableGroup LoadMcTableGroup(const HookEntry* t, int group) {
  const HookEntry* g = t + 8 * group;
  return {{g[0].table, g[1].table, g[2].table, g[3].table},
          {g[4].table, g[5].table, g[6].table, g[7].table}};
}

void InitHooksWith(HookEntry* table, HookInstaller installer) {
  HookModulesPrepare();
  StorePortableHooks(table);
  if (installer) installer(table);
  BuildDerivedHooks(table);
}

void InitHooks(HookEntry* table) { InitHooksWith(table, VectorInstallerForHost()); }

extern "C" void BlockMoveData(const void* source, void* destination, uint32_t count) {
  if (count) std::memcpy(destination, source, count);
}

extern "C" void BlockFill0(Block16* block) { std::memset(block, 0, sizeof(Block16)); }

extern "C" void CoreCleanup() {}
