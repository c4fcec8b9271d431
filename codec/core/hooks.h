// The kernel hook table. Every signal-processing kernel is called through a
// slot of gHooks, loaded at the moment of the call, so that a faster kernel
// can replace the portable one slot by slot without any caller changing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hook_slots.h"
#include "core/types.h"

typedef void (*HookProc)();

// One word of the table: a kernel, or (slots 0..47) the first entry of a
// derived sub-table.
union HookEntry {
  HookProc fn;
  HookEntry* table;
};
static_assert(sizeof(HookEntry) == sizeof(void*));

extern "C" HookEntry gHooks[kHookSlotCount];

// The prediction tables of one sub-pel mode and rounding type: motion
// compensation indexes them by the vector's fractional bits.
struct McTableSet {
  HookEntry* chromaTable;       // 4 entries: ((x & 1) << 1) | (y & 1)
  HookEntry* lumaTable;         // 32 entries: 0..15 Block8, 16..31 FourBlock8; (phaseY << 2) | phaseX
  HookEntry* fieldLumaTable;    // 16 entries, 16x8 field kernels
  HookEntry* fieldChromaTable;  // 4 entries
};
struct McTableGroup {
  McTableSet predictSet;
  McTableSet averageSet;
};

// Group g = 2 * mode + rounding; mode 0 half-pel, 1 quarter-pel, 2 legacy quarter-pel.
McTableGroup LoadMcTableGroup(const HookEntry* table, int group);

template <class Fn>
inline Fn HookAs(const HookEntry& e) {
  return reinterpret_cast<Fn>(e.fn);
}
template <class Fn>
inline Fn Hook(int slot) {
  return reinterpret_cast<Fn>(gHooks[slot].fn);
}
template <class Fn>
inline void SetHook(HookEntry* table, int slot, Fn fn) {
  table[slot].fn = reinterpret_cast<HookProc>(fn);
}

typedef void (*HookInstaller)(HookEntry* table);

// Stores the portable kernels, lets the vector installer of this host (if
// any; on x86-64 the build of the portable kernels for the processor's level)
// overwrite its slots, then builds the derived sub-tables and groups.
void InitHooks(HookEntry* table);
// The same with an explicit installer (null: none); for tests.
void InitHooksWith(HookEntry* table, HookInstaller installer);
// The tables as the portable modules alone fill them, in their baseline build
// and in the build for the processor's level (the same as the first without
// one); made with gHooks by InitHooks, for HookHoldsPortable.
extern HookEntry gPortableHooks[kHookSlotCount];
extern HookEntry gLevelHooks[kHookSlotCount];

// True while gHooks[slot] holds the kernel the portable modules store there
// (after InitHooks; for a derived slot, the copy of the portable kernel). A
// caller that does the work of a run of slots in its own way, faster, does
// so only while every slot of the run holds its portable kernel: a kernel
// installed over one of them is always called.
inline bool HookHoldsPortable(int slot) {
  const HookProc held = gHooks[slot].fn;
  return held && (held == gPortableHooks[slot].fn || held == gLevelHooks[slot].fn);
}
// Steps of InitHooks, exposed for tests.
void StorePortableHooks(HookEntry* table);
void BuildDerivedHooks(HookEntry* table);
// The kernel stored in a primary slot whose kernel is not built yet: it
// reports the slot's number and name and aborts.
HookProc HookStubFor(int slot);

// Kernel signatures of the slots this module owns.
typedef void (*BlockMoveDataFn)(const void* source, void* destination, uint32_t count);
typedef void (*BlockFill0Fn)(Block16* block);
typedef void (*CoreCleanupFn)();

extern "C" {
// Copies count bytes; the areas must not overlap (slot 424).
void BlockMoveData(const void* source, void* destination, uint32_t count);
// Clears the 128 bytes of a Block16 (slot 465).
void BlockFill0(Block16* block);
// Hook point called after every encode, decode, blit and deblocking step; does nothing (slot 464).
void CoreCleanup();
}

// Calls slot 464, as every step of the library does when it ends.
inline void CallCoreCleanup() { Hook<CoreCleanupFn>(kHook_CoreCleanup)(); }
