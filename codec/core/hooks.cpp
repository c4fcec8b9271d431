/*
 * Builds the tables of function pointers through which the codec reaches its kernels. Each build
 * runs in three steps: StorePortableHooks fills the primary slots, an optional installer replaces
 * some of them, and BuildDerivedHooks copies the result into lookup tables indexed by motion phase
 * and links those into groups. The derived tables hold copies, so a primary slot changed later
 * does not reach them until they are built again. InitHooks chooses the installer for the host
 * and, when given gHooks, also refreshes the two companion tables and gTransformForms.
 */
#include "core/hooks.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/hook_registry.h"
#include "core/transform.h"
#include "vector/altivec_install.h"
#include "vector/x86_64_install.h"

// The table that InitHooks recognises by address as the main one. The two below are rebuilt along
// with it: one without any installer, the other with the kernels of the processor level, or purely
// portable when no level was chosen.
HookEntry gHooks[kHookSlotCount];
HookEntry gPortableHooks[kHookSlotCount];
HookEntry gLevelHooks[kHookSlotCount];

namespace {


// The slot number is a template argument, so every slot has its own function and the message can
// name the slot although the call passes no such information.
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

// Slots that the portable table leaves empty: three belong to the vector
// installer alone, four are never set.
bool PortableLeavesEmpty(int slot) {
  // Both ranges include their last slot. These slots hold null instead of an aborting stub.
  return (slot >= kHook_IDCTSet6Block16Hook && slot <= kHook_BlitSet6Block8SwitchHook) ||
         (slot >= kHook_Unused62 && slot <= kHook_Unused65);
}

// Copies the pointer as it is now. This is why installers must have run before any derived table
// is filled.
void Copy(HookEntry* t, int dst, int src) { t[dst].fn = t[src].fn; }

// The list fills consecutive slots from dst on, so its order defines the index of each kernel in
// the derived table.
void CopyList(HookEntry* t, int dst, std::initializer_list<int> slots) {
  for (int s : slots) Copy(t, dst++, s);
}

// 16 entries indexed (phaseY << 2) | phaseX that repeat by half-pel parity:
// entry e uses horizontal parity e & 1 and vertical parity (e >> 2) & 1.
void FillByParity(HookEntry* t, int dst, int even, int oddX, int oddY, int oddBoth) {
  for (int e = 0; e < 16; ++e) {
    // Only the lowest bit of each phase counts. Entry 6 has X phase 2 and Y phase 1, so it takes
    // oddY; entry 5 has 1 and 1 and takes oddBoth.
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
  // The plain row is remembered and the search goes on, because a legacy row for the same position
  // comes after it.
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

// Entry e has X phase e & 3 and Y phase e >> 2. Entry 0 needs no interpolation and is supplied by
// the caller; entry 9 (X 1, Y 2) comes from runBase + 10, or + 11 for legacy.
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
  // Stored directly instead of copied from primary slots; these functions look up their getters
  // and averaging kernel in the hook slots themselves.
  for (int e = 1; e < 16; ++e) t[dst + e].fn = averager(e);
}

// The first slots of a McTableSet's four sub-tables, in its field order.
typedef std::array<int, 4> McTableSlots;

// A group takes eight slots, four prediction pointers and then four averaging ones, so group 2
// lies in slots 16 to 23. The pointers refer to this same table: a byte copy of it would still
// lead into the original, so each table has to be built in place.
void SetGroup(HookEntry* t, int group, const McTableSlots& predict, const McTableSlots& average) {
  for (int i = 0; i < 4; ++i) {
    t[8 * group + i].table = &t[predict[i]];
    t[8 * group + 4 + i].table = &t[average[i]];
  }
}

}  // namespace

// Null for a slot outside the primary range, which has no stub.
HookProc HookStubFor(int slot) {
  if (slot < kHookPrimaryFirst || slot >= kHookPrimaryEnd) return nullptr;
  return kStubs[slot - kHookPrimaryFirst];
}

// Writes the primary slots only. The stubs must go in first, since they would overwrite kernels
// stored before them; a slot that no module fills then stops with a message when called.
void StorePortableHooks(HookEntry* t) {
  // The empty slots are cleared too: a table rebuilt without the installer
  // must not keep the vector kernels an earlier build stored there.
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s)
    t[s].fn = PortableLeavesEmpty(s) ? nullptr : HookStubFor(s);
  SetHook(t, kHook_BlockMoveData, &BlockMoveData);
  SetHook(t, kHook_CoreCleanup, &CoreCleanup);
  SetHook(t, kHook_BlockFill0, &BlockFill0);
  // Each module stores its own kernels over the stubs.
  for (HookInstaller store : kPortableHookModules) store(t);
}

// Reads the primary slots and the short tables it has already made, so both the installer before
// it and the order of the fills inside it matter.
void BuildDerivedHooks(HookEntry* t) {
  // The short tables are ordered even-even, even-odd, odd-even, odd-odd, with X named first, so
  // the index is 2 * oddX + oddY. The full-sample kernel does no rounding and serves both rounding
  // types.
  CopyList(t, kHookTable_ChromaPredictRound0,
           {kHook_GetPlaneBlock8EvenEvenRound, kHook_GetPlaneBlock8EvenOddRound0,
            kHook_GetPlaneBlock8OddEvenRound0, kHook_GetPlaneBlock8OddOddRound0});
  CopyList(t, kHookTable_ChromaPredictRound1,
           {kHook_GetPlaneBlock8EvenEvenRound, kHook_GetPlaneBlock8EvenOddRound1,
            kHook_GetPlaneBlock8OddEvenRound1, kHook_GetPlaneBlock8OddOddRound1});
  CopyList(t, kHookTable_ChromaAverage,
           {kHook_AverageBlock8EvenEvenRound0, kHook_AverageBlock8EvenOddRound0,
            kHook_AverageBlock8OddEvenRound0, kHook_AverageBlock8OddOddRound0});
  CopyList(t, kHookTable_FieldChromaPredictRound0,
           {kHook_GetPlane_Field8x4_Block8EvenEvenRound,
            kHook_GetPlane_Field8x4_Block8EvenOddRound0,
            kHook_GetPlane_Field8x4_Block8OddEvenRound0,
            kHook_GetPlane_Field8x4_Block8OddOddRound0});
  CopyList(t, kHookTable_FieldChromaPredictRound1,
           {kHook_GetPlane_Field8x4_Block8EvenEvenRound,
            kHook_GetPlane_Field8x4_Block8EvenOddRound1,
            kHook_GetPlane_Field8x4_Block8OddEvenRound1,
            kHook_GetPlane_Field8x4_Block8OddOddRound1});
  CopyList(t, kHookTable_Field16x8HalfRound0,
           {kHook_GetPlane_Field16x8_Block8EvenEvenRound,
            kHook_GetPlane_Field16x8_Block8EvenOddRound0,
            kHook_GetPlane_Field16x8_Block8OddEvenRound0,
            kHook_GetPlane_Field16x8_Block8OddOddRound0});
  CopyList(t, kHookTable_Field16x8HalfRound1,
           {kHook_GetPlane_Field16x8_Block8EvenEvenRound,
            kHook_GetPlane_Field16x8_Block8EvenOddRound1,
            kHook_GetPlane_Field16x8_Block8OddEvenRound1,
            kHook_GetPlane_Field16x8_Block8OddOddRound1});

  // Entry 0 of the quarter-pel and half-pel prediction tables below: a plain fetch at the
  // full-sample position, for 8x8 and 16x16 blocks.
  const int block8 = kHook_GetPlaneBlock8EvenEvenRound;
  const int fourBlock8 = kHook_GetPlane4Block8EvenEvenRound;
  // The 21-slot quarter-pel getter runs start at position "10".
  const int qpel8Round0 = kHook_GetPlaneBlock8QPix_mc10_Round0;
  const int qpel8Round1 = kHook_GetPlaneBlock8QPix_mc10_Round1;
  const int qpel16Round0 = kHook_GetPlane4Block8QPix_mc10_Round0;
  const int qpel16Round1 = kHook_GetPlane4Block8QPix_mc10_Round1;
  FillQpel(t, kHookTable_QpelLuma8x8Round0, block8, qpel8Round0, false);
  FillQpel(t, kHookTable_QpelLuma16x16Round0, fourBlock8, qpel16Round0, false);
  FillQpel(t, kHookTable_QpelLuma8x8Round1, block8, qpel8Round1, false);
  FillQpel(t, kHookTable_QpelLuma16x16Round1, fourBlock8, qpel16Round1, false);
  // The legacy tables use the same runs and differ from the plain ones only in entries 5, 7, 9,
  // 11, 13 and 15, where X is odd and Y is not 0.
  FillQpel(t, kHookTable_LegacyQpelLuma8x8Round0, block8, qpel8Round0, true);
  FillQpel(t, kHookTable_LegacyQpelLuma16x16Round0, fourBlock8, qpel16Round0, true);
  FillQpel(t, kHookTable_LegacyQpelLuma8x8Round1, block8, qpel8Round1, true);
  FillQpel(t, kHookTable_LegacyQpelLuma16x16Round1, fourBlock8, qpel16Round1, true);

  FillByParity(t, kHookTable_HalfLuma8x8Round0, block8, kHook_GetPlaneBlock8OddEvenRound0,
               kHook_GetPlaneBlock8EvenOddRound0, kHook_GetPlaneBlock8OddOddRound0);
  FillByParity(t, kHookTable_HalfLuma16x16Round0, fourBlock8, kHook_GetPlane4Block8OddEvenRound0,
               kHook_GetPlane4Block8EvenOddRound0, kHook_GetPlane4Block8OddOddRound0);
  FillByParity(t, kHookTable_HalfLuma8x8Round1, block8, kHook_GetPlaneBlock8OddEvenRound1,
               kHook_GetPlaneBlock8EvenOddRound1, kHook_GetPlaneBlock8OddOddRound1);
  FillByParity(t, kHookTable_HalfLuma16x16Round1, fourBlock8, kHook_GetPlane4Block8OddEvenRound1,
               kHook_GetPlane4Block8EvenOddRound1, kHook_GetPlane4Block8OddOddRound1);
  // The parity tables below are filled from the short tables just made, which
  // gives the same kernels as copying the primary slots.
  const int ca = kHookTable_ChromaAverage;
  // The offsets 2 and 1 look swapped because FillByParity wants oddX before oddY, while the short
  // table keeps odd-Y at index 1 and odd-X at index 2. The fills from fa, f0 and f1 follow the
  // same pattern.
  FillByParity(t, kHookTable_LumaAverage8x8, ca + 0, ca + 2, ca + 1, ca + 3);
  FillByParity(t, kHookTable_LumaAverage16x16, kHook_Average4Block8EvenEvenRound0,
               kHook_Average4Block8OddEvenRound0, kHook_Average4Block8EvenOddRound0,
               kHook_Average4Block8OddOddRound0);

  CopyList(t, kHookTable_Field16x8HalfAverage,
           {kHook_Average_Field16x8_EvenEvenRound, kHook_Average_Field16x8_EvenOddRound0,
            kHook_Average_Field16x8_OddEvenRound0, kHook_Average_Field16x8_OddOddRound0});
  CopyList(t, kHookTable_FieldChromaAverage,
           {kHook_Average_Field8x4_EvenEvenRound, kHook_Average_Field8x4_EvenOddRound0,
            kHook_Average_Field8x4_OddEvenRound0, kHook_Average_Field8x4_OddOddRound0});
  // These short tables have to be filled before they are used as sources here.
  const int fa = kHookTable_Field16x8HalfAverage;
  FillByParity(t, kHookTable_FieldLumaAverageHalf, fa + 0, fa + 2, fa + 1, fa + 3);
  FillQpel15(t, kHookTable_FieldLumaAverageQpel, kHook_Average_Field16x8_EvenEvenRound,
             kHook_Average_Field16x8_mc01_Round0);
  const int f0 = kHookTable_Field16x8HalfRound0, f1 = kHookTable_Field16x8HalfRound1;
  FillByParity(t, kHookTable_FieldLumaPredictHalfRound0, f0 + 0, f0 + 2, f0 + 1, f0 + 3);
  FillByParity(t, kHookTable_FieldLumaPredictHalfRound1, f1 + 0, f1 + 2, f1 + 1, f1 + 3);
  FillQpel15(t, kHookTable_FieldLumaPredictQpelRound0, kHook_GetPlane_Field16x8_Block8EvenEvenRound,
             kHook_GetPlaneQPixField16x8_mc01_Round0);
  FillQpel15(t, kHookTable_FieldLumaPredictQpelRound1, kHook_GetPlane_Field16x8_Block8EvenEvenRound,
             kHook_GetPlaneQPixField16x8_mc01_Round1);

  // A bidirectional frame macroblock of a quarter-pel VOP takes its second
  // prediction at its own quarter-pel phase, as a field macroblock does.
  FillQpelFrameAverage(t, kHookTable_QpelLumaAverage8x8, kHook_AverageBlock8EvenEvenRound0,
                       &QpelFrameAverager8x8);
  FillQpelFrameAverage(t, kHookTable_QpelLumaAverage16x16, kHook_Average4Block8EvenEvenRound0,
                       &QpelFrameAverager16x16);

  CopyList(t, kHookTable_HalfMacroblockStores,
           {kHook_BlitSetBlockSetSet, kHook_BlitSetBlockSetAdd, kHook_BlitSetBlockAddSet,
            kHook_BlitSetBlockAddAdd});
  // Two choices for each of six blocks make 64 kernels. The index m is kept, so a pattern selects
  // the same kernel in the copy as in the primary run.
  for (int m = 0; m < 64; ++m) {
    Copy(t, kHookTable_BlitSet6BlockCopy + m, kHook_BlitSet6Block_SSSSSS + m);
    Copy(t, kHookTable_BlitSet6Block8Copy + m, kHook_BlitSet6Block8_SSSSSS + m);
  }

  // Each group: predictSet chroma, luma, fieldLuma, fieldChroma, then
  // averageSet likewise. All averagers are rounding-type 0 kernels. A set's
  // luma table is an 8x8 table whose 16x16 twin follows it as entries 16..31.
  const McTableSlots halfAverage = {kHookTable_ChromaAverage, kHookTable_LumaAverage8x8,
                                    kHookTable_FieldLumaAverageHalf, kHookTable_FieldChromaAverage};
  // Quarter-pel groups differ from half-pel ones in luma only; both chroma averagers are shared.
  const McTableSlots qpelAverage = {kHookTable_ChromaAverage, kHookTable_QpelLumaAverage8x8,
                                    kHookTable_FieldLumaAverageQpel, kHookTable_FieldChromaAverage};
  // Even groups hold rounding type 0 and odd groups type 1. Groups 0 and 1 are half-pel, 2 and 3
  // quarter-pel, and 4 and 5 legacy quarter-pel, which changes just the frame luma table.
  SetGroup(t, 0,
           {kHookTable_ChromaPredictRound0, kHookTable_HalfLuma8x8Round0,
            kHookTable_FieldLumaPredictHalfRound0, kHookTable_FieldChromaPredictRound0},
           halfAverage);
  SetGroup(t, 1,
           {kHookTable_ChromaPredictRound1, kHookTable_HalfLuma8x8Round1,
            kHookTable_FieldLumaPredictHalfRound1, kHookTable_FieldChromaPredictRound1},
           halfAverage);
  SetGroup(t, 2,
           {kHookTable_ChromaPredictRound0, kHookTable_QpelLuma8x8Round0,
            kHookTable_FieldLumaPredictQpelRound0, kHookTable_FieldChromaPredictRound0},
           qpelAverage);
  SetGroup(t, 3,
           {kHookTable_ChromaPredictRound1, kHookTable_QpelLuma8x8Round1,
            kHookTable_FieldLumaPredictQpelRound1, kHookTable_FieldChromaPredictRound1},
           qpelAverage);
  SetGroup(t, 4,
           {kHookTable_ChromaPredictRound0, kHookTable_LegacyQpelLuma8x8Round0,
            kHookTable_FieldLumaPredictQpelRound0, kHookTable_FieldChromaPredictRound0},
           qpelAverage);
  SetGroup(t, 5,
           {kHookTable_ChromaPredictRound1, kHookTable_LegacyQpelLuma8x8Round1,
            kHookTable_FieldLumaPredictQpelRound1, kHookTable_FieldChromaPredictRound1},
           qpelAverage);
}

// Gathers the eight pointers that SetGroup stored, in the same order. The group must be 0 to 5,
// the table must already be built, and the result still points into it.
McTableGroup LoadMcTableGroup(const HookEntry* t, int group) {
  const HookEntry* g = t + 8 * group;
  return {{g[0].table, g[1].table, g[2].table, g[3].table},
          {g[4].table, g[5].table, g[6].table, g[7].table}};
}

// The order is fixed: the installer overrides portable kernels, and the derived tables must copy
// what it leaves. A null installer gives a purely portable table.
void InitHooksWith(HookEntry* table, HookInstaller installer) {
  StorePortableHooks(table);
  if (installer) installer(table);
  BuildDerivedHooks(table);
}


// Null until InitHooks has run on gHooks.
const TransformForms* gTransformForms = nullptr;

// A host with vector kernels takes them over the portable ones; an x86-64
// processor takes the build of the portable kernels for its level.
void InitHooks(HookEntry* table) {
  const HookInstaller vector = VectorInstallerForHost();
  // With a vector installer the level stays null, so gLevelHooks below is built portable and the
  // transform forms are those of this build.
  const KernelLevel* level = vector ? nullptr : KernelLevelForHost();
  InitHooksWith(table, vector ? vector : level ? level->install : nullptr);
  // Any other table is complete at this point and leaves the shared globals untouched.
  if (table != gHooks) return;
  InitHooksWith(gPortableHooks, nullptr);
  InitHooksWith(gLevelHooks, level ? level->install : nullptr);
  gTransformForms = level ? level->transformForms() : TransformFormsOfThisBuild();
}

// The source comes first, unlike in memcpy. The ranges must not overlap, and the count check
// allows null pointers with a count of 0, which memcpy itself does not permit.
extern "C" void BlockMoveData(const void* source, void* destination, uint32_t count) {
  if (count) std::memcpy(destination, source, count);
}

extern "C" void BlockFill0(Block16* block) { std::memset(block, 0, sizeof(Block16)); }

// Does nothing, but it fills the slot, so that a call through it returns instead of reaching the
// aborting stub.
extern "C" void CoreCleanup() {}
