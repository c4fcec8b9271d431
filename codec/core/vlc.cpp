/*
 * Turns built-in lists of variable-length codes into lookup tables for the MPEG-4 Part 2 and DivX
 * 3 decoders, and starts and frees the tables of all stream families. VLC_Init picks the family.
 * Its init function passes each list through InitVLCTables to the recursive BuildVLCTable, which
 * appends sub-tables to one pair of arrays. Run-level tables also get run and level limits from
 * InitRLTable. The tables and guard flags are globals. A failed build of either family goes
 * through that family's terminate function, which clears the guard so that a later call can start
 * again.
 */
#include "core/vlc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks.h"
#include "core/memory.h"

// Zero-initialised at program start, so the terminate functions also work on tables that were
// never built or were left out by a failed build.
VlcTable intra_MCBPC_vlc, inter_MCBPC_vlc, mv_vlc, dc_luma_vlc, dc_chroma_vlc, mb_type_b_vlc,
    sprite_trajectory_vlc;

// The empty braces stand for indexRun, maxLevel, maxRun and vlc, which InitRLTable fills and
// Terminate_RL releases; the other members point to constant data and survive a rebuild.
RunLevelTable rl_inter_table = {kRlInterCount, kRlInterLastStart, kRlInterCodes, kRlInterRuns,
                                kRlInterLevels, {}, {}, {}, {}, kCoeffInter};
RunLevelTable rl_intra_table_G2 = {kRlIntraCount, kRlIntraLastStart, kRlIntraCodes, kRlIntraRuns,
                                   kRlIntraLevels, {}, {}, {}, {}, kCoeffIntra};

// Entries 2 and 5 read the same source lists as the two MPEG-4 tables above but own separate
// derived arrays, so either family can be freed while the other stays in use.
RunLevelTable rl_table[6] = {
    {kRlDiv3_0Count, kRlDiv3_0LastStart, kRlDiv3_0Codes, kRlDiv3_0Runs, kRlDiv3_0Levels, {}, {}, {}, {}, kCoeffDiv3_0},
    {kRlDiv3_1Count, kRlDiv3_1LastStart, kRlDiv3_1Codes, kRlDiv3_1Runs, kRlDiv3_1Levels, {}, {}, {}, {}, kCoeffDiv3_1},
    {kRlIntraCount, kRlIntraLastStart, kRlIntraCodes, kRlIntraRuns, kRlIntraLevels, {}, {}, {}, {}, kCoeffIntra},
    {kRlDiv3_3Count, kRlDiv3_3LastStart, kRlDiv3_3Codes, kRlDiv3_3Runs, kRlDiv3_3Levels, {}, {}, {}, {}, kCoeffDiv3_3},
    {kRlDiv3_4Count, kRlDiv3_4LastStart, kRlDiv3_4Codes, kRlDiv3_4Runs, kRlDiv3_4Levels, {}, {}, {}, {}, kCoeffDiv3_4},
    {kRlInterCount, kRlInterLastStart, kRlInterCodes, kRlInterRuns, kRlInterLevels, {}, {}, {}, {}, kCoeffInter},
};
MVTable mv_tables[2] = {
    {1099, kDiv3MvCodes0, kDiv3MvLengths0, kDiv3MvX0, kDiv3MvY0, {}},
    {1099, kDiv3MvCodes1, kDiv3MvLengths1, kDiv3MvX1, kDiv3MvY1, {}},
};
VlcTable dc_lum_vlc[2], dc_chroma_vlc_DIV3[2], mb_intra_vlc, mb_non_intra_vlc;

int32_t gVLCGuard_G1, gVLCGuard_G2, gVLCGuard_G2_Enc, gVLCGuard_DIV3;

namespace {

// Only a marker: VlcTable_Decode tests the length first and does not read the code of an entry
// whose length is 0.
constexpr uint16_t kEmptyCode = 0xFFFF;

// The base is untyped and the stride arbitrary, so wider values are copied out with memcpy instead
// of being read through a cast pointer.
uint32_t ListValue(const void* base, int32_t index, int32_t stride, int32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(base) + size_t(index) * size_t(stride);
  if (size == 1) return *p;
  if (size == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

[[noreturn]] void BadCodes() {
  std::fputs("bad vlc codes\n", stderr);
  std::exit(1);
}

// Grows both arrays by one root width; false (table emptied) out of memory.
bool GrowTable(VlcTable* t) {
  const uint32_t allocated = t->allocated + (1u << t->bits);
  auto* codes = static_cast<uint16_t*>(Core_Calloc(allocated * sizeof(uint16_t)));
  auto* lengths = static_cast<int8_t*>(Core_Calloc(allocated));
  if (!codes || !lengths) {
    Core_Free(codes);
    Core_Free(lengths);
    DisposeVLCTable(t);
    return false;
  }
  // Links are indices, not pointers, so entries copied to the new arrays stay valid.
  if (t->allocated) {
    std::memcpy(codes, t->codes, t->allocated * sizeof(uint16_t));
    std::memcpy(lengths, t->lengths, t->allocated);
  }
  Core_Free(t->codes);
  Core_Free(t->lengths);
  t->codes = codes;
  t->lengths = lengths;
  t->allocated = allocated;
  return true;
}

// A code list in the form the builder reads.
struct CodeList {
  int32_t count;
  const void* lengths;
  int32_t lengthStride, lengthSize;
  const void* codes;
  int32_t codeStride, codeSize;
};

// Describes an array of code and length pairs without copying it: both pointers aim into the first
// pair and the stride is the pair's size. Element sizes come from the member types, so lists with
// different field widths share this one function.
template <class Pair>
CodeList PairList(const Pair* pairs, int32_t count) {
  return {count, &pairs[0].length, int32_t(sizeof(Pair)), int32_t(sizeof(pairs[0].length)),
          &pairs[0].code, int32_t(sizeof(Pair)), int32_t(sizeof(pairs[0].code))};
}

bool Build(VlcTable* t, int32_t bits, const CodeList& l) {
  return InitVLCTables(t, bits, l.count, l.lengths, l.lengthStride, l.lengthSize, l.codes, l.codeStride,
                       l.codeSize) == 0;
}

}  // namespace

void DisposeVLCTable(VlcTable* table) {
  Core_Free(table->codes);
  Core_Free(table->lengths);
  table->codes = nullptr;
  table->lengths = nullptr;
  table->bits = 0;
  table->size = 0;
  table->allocated = 0;
}

// Builds one level and then, recursively, the levels below it. Each level scans the whole list
// again and keeps the codes that begin with prefix and are longer than prefixLength. Only running
// out of memory gives -1.
int32_t BuildVLCTable(VlcTable* table, int32_t tableBits, int32_t count, const void* lengths,
                      int32_t lengthStride, int32_t lengthSize, const void* codes, int32_t codeStride,
                      int32_t codeSize, uint32_t prefix, int32_t prefixLength) {
  const int32_t n = tableBits, start = table->size, entries = 1 << n;
  table->size += entries;
  // One growth step is enough because no level is wider than the root. With a 9-bit root the first
  // call allocates 512 entries; a 3-bit sub-table then raises size to 520, and allocated becomes
  // 1024.
  if (uint32_t(table->size) > table->allocated && !GrowTable(table)) return -1;
  for (int32_t j = 0; j < entries; ++j) {
    table->lengths[start + j] = 0;
    table->codes[start + j] = kEmptyCode;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = int32_t(ListValue(lengths, i, lengthStride, lengthSize));
    const uint32_t code = ListValue(codes, i, codeStride, codeSize);
    const int32_t m = length - prefixLength;
    // Skips unused list entries, codes that already ended at an earlier level, and codes under
    // another prefix.
    if (length <= 0 || m <= 0 || (code >> m) != prefix) continue;
    if (m <= n) {
      // A code shorter than the index fills every entry that starts with it. For n = 4, a 3-bit
      // code 001 gives first = 2 and fills entries 2 and 3, so the bit after it does not matter.
      // The mask removes prefix bits already consumed.
      const int32_t first = int32_t((code << (n - m)) & uint32_t(entries - 1));
      for (int32_t k = 0; k < (1 << (n - m)); ++k) {
        const int32_t e = start + first + k;
        // An occupied entry, leaf or link, means one code is the beginning of another; the test on
        // the longer-code branch catches the same clash when the shorter code comes first.
        if (table->lengths[e] != 0) BadCodes();
        table->lengths[e] = int8_t(m);
        table->codes[e] = uint16_t(i);
      }
    } else {
      const int32_t e = start + int32_t((code >> (m - n)) & uint32_t(entries - 1));
      if (table->lengths[e] > 0) BadCodes();
      // Codes sharing this entry need one sub-table, so the link keeps the largest number of
      // remaining bits. With n = 9, codes of 11 and 12 bits leave -3.
      if (-table->lengths[e] < m - n) table->lengths[e] = int8_t(-(m - n));
    }
  }
  // Sub-tables wait until the whole list has been scanned, since only then is each link's width
  // final.
  for (int32_t j = 0; j < entries; ++j) {
    const int32_t e = start + j;
    if (table->lengths[e] >= 0) continue;
    // A sub-table is never wider than this level, so that one growth step
    // always makes room for it.
    int32_t w = -table->lengths[e];
    if (w > n) w = n;
    // The decoder takes the next peek width from here, so the limited width must be stored. With n
    // = 4 and 6 bits remaining, this link is 4 wide and the sub-table links on for the last 2.
    table->lengths[e] = int8_t(-w);
    const int32_t sub = BuildVLCTable(table, w, count, lengths, lengthStride, lengthSize, codes, codeStride,
                                      codeSize, (prefix << n) | uint32_t(j), prefixLength + n);
    if (sub < 0) return -1;
    table->codes[e] = uint16_t(sub);  // the arrays may have moved: index them afresh
  }
  return start;
}

// The table is overwritten without freeing anything, so it must own no arrays on entry.
int32_t InitVLCTables(VlcTable* table, int32_t bits, int32_t count, const void* lengths,
                      int32_t lengthStride, int32_t lengthSize, const void* codes, int32_t codeStride,
                      int32_t codeSize) {
  *table = VlcTable{};
  // Must be set before building, because GrowTable takes its step from it.
  table->bits = bits;
  if (BuildVLCTable(table, bits, count, lengths, lengthStride, lengthSize, codes, codeStride, codeSize, 0,
                    0) < 0) {
    DisposeVLCTable(table);
    return 1;
  }
  return 0;
}

// Clearing the pointers lets this run again on the same table, as happens when InitRLTable fails
// and its caller then terminates the family.
void Terminate_RL(RunLevelTable* rl) {
  for (int last = 0; last < 2; ++last) {
    Core_Free(rl->indexRun[last]);
    Core_Free(rl->maxLevel[last]);
    Core_Free(rl->maxRun[last]);
    rl->indexRun[last] = rl->maxLevel[last] = rl->maxRun[last] = nullptr;
  }
  DisposeVLCTable(&rl->vlc);
}

// Derives the limits for last = 0 and last = 1 separately, then builds the code table. If only the
// code table fails, the six arrays remain for the caller to release through Terminate_RL.
int32_t InitRLTable(RunLevelTable* rl) {
  const auto move = Hook<BlockMoveDataFn>(kHook_BlockMoveData);
  for (int last = 0; last < 2; ++last) {
    uint8_t indexRun[65], maxLevel[65] = {}, maxRun[65] = {};
    // The event count doubles as the "no such run" mark, so it has to fit in a byte.
    std::memset(indexRun, rl->count, sizeof indexRun);
    // Events are sorted by last: those before lastStart have last = 0, the rest last = 1.
    const int32_t first = last ? rl->lastStart : 0, end = last ? rl->count : rl->lastStart;
    for (int32_t i = first; i < end; ++i) {
      const uint8_t run = rl->runs[i], level = rl->levels[i];
      if (indexRun[run] == rl->count) indexRun[run] = uint8_t(i);
      if (maxLevel[run] < level) maxLevel[run] = level;
      if (maxRun[level] < run) maxRun[level] = run;
    }
    for (auto [source, target] : {std::pair{indexRun, &rl->indexRun[last]}, std::pair{maxLevel, &rl->maxLevel[last]},
                                  std::pair{maxRun, &rl->maxRun[last]}}) {
      *target = static_cast<uint8_t*>(Core_Malloc(65));
      if (!*target) {
        Terminate_RL(rl);
        return 1;
      }
      move(source, *target, 65);
    }
  }
  // The extra code is the escape, so decoding it yields the symbol count, one past the last event.
  return Build(&rl->vlc, 9, PairList(rl->vlcCodes, rl->count + 1)) ? 0 : 1;
}

// MPEG-4 Part 2 decoding family.

int32_t Init_VLC_G2() {
  if (gVLCGuard_G2) return 0;
  gVLCGuard_G2 = 1;
  // The chain stops at the first failure; the termination below then frees what was built and
  // passes over tables still empty.
  const bool ok = Build(&intra_MCBPC_vlc, 6, PairList(kCodesMcbpcIntra, 8)) &&
                  Build(&inter_MCBPC_vlc, 9, PairList(kCodesMcbpcInter, 25)) &&
                  Build(&mv_vlc, 9, PairList(mvtab, 33)) && InitRLTable(&rl_inter_table) == 0 &&
                  InitRLTable(&rl_intra_table_G2) == 0 &&
                  Build(&dc_luma_vlc, 9, PairList(kCodesDcSizeLuma, 13)) &&
                  Build(&dc_chroma_vlc, 9, PairList(kCodesDcSizeChroma, 13)) &&
                  Build(&mb_type_b_vlc, 4, PairList(kCodesBMbType, 4)) &&
                  Build(&sprite_trajectory_vlc, 9, PairList(kCodesSpriteTrajectory, 15));
  if (ok) return 0;
  Terminate_VLC_G2();
  return 1;
}

void Terminate_VLC_G2() {
  for (VlcTable* t : {&intra_MCBPC_vlc, &inter_MCBPC_vlc, &mv_vlc, &dc_luma_vlc, &dc_chroma_vlc,
                      &mb_type_b_vlc, &sprite_trajectory_vlc})
    DisposeVLCTable(t);
  Terminate_RL(&rl_inter_table);
  Terminate_RL(&rl_intra_table_G2);
  gVLCGuard_G2 = 0;
}

// DivX 3 family.

int32_t Init_VLC_DIV3() {
  if (gVLCGuard_DIV3) return 0;
  gVLCGuard_DIV3 = 1;
  bool ok = true;
  for (RunLevelTable& rl : rl_table) ok = ok && InitRLTable(&rl) == 0;
  // These lists keep lengths and codes in separate arrays of 8-bit and 16-bit values, hence the
  // direct strides of 1 and 2 instead of PairList.
  for (MVTable& mv : mv_tables)
    ok = ok && InitVLCTables(&mv.vlc, 9, mv.count + 1, mv.lengths, 1, 1, mv.codes, 2, 2) == 0;
  ok = ok && Build(&dc_lum_vlc[0], 9, PairList(table0_dc_lum, 120)) &&
       Build(&dc_lum_vlc[1], 9, PairList(table1_dc_lum, 120)) &&
       Build(&dc_chroma_vlc_DIV3[0], 9, PairList(table0_dc_chroma, 120)) &&
       Build(&dc_chroma_vlc_DIV3[1], 9, PairList(table1_dc_chroma, 120)) &&
       Build(&mb_intra_vlc, 9, PairList(table_mb_intra, 64)) &&
       Build(&mb_non_intra_vlc, 9, PairList(table_mb_non_intra, 128));
  if (ok) return 0;
  Terminate_VLC_DIV3();
  return 1;
}

void Terminate_VLC_DIV3() {
  for (RunLevelTable& rl : rl_table) Terminate_RL(&rl);
  for (MVTable& mv : mv_tables) DisposeVLCTable(&mv.vlc);
  for (VlcTable* t : {&dc_lum_vlc[0], &dc_lum_vlc[1], &dc_chroma_vlc_DIV3[0], &dc_chroma_vlc_DIV3[1], &mb_intra_vlc,
                      &mb_non_intra_vlc})
    DisposeVLCTable(t);
  gVLCGuard_DIV3 = 0;
}

// The role matters only for family 2, where an encoder needs its own tables on top of the decoding
// ones. If a decoder came first, Init_VLC_G2 returns at once and only the encoder's step remains.
CoreStatus VLC_Init(int32_t role, int32_t family) {
  switch (family) {
    case 1:
      return Init_VLC_G1() ? kCoreOutOfMemory : kCoreOK;
    case 2:
      if (Init_VLC_G2()) return kCoreOutOfMemory;
      return role == 1 && Init_VLC_G2_Enc() ? kCoreOutOfMemory : kCoreOK;
    case 3:
      return Init_VLC_DIV3() ? kCoreOutOfMemory : kCoreOK;
    default:
      return kCoreOK;
  }
}

void VLC_Terminate() {
  Terminate_VLC_G1();
  Terminate_VLC_DIV3();
  Terminate_VLC_G2();
  Terminate_VLC_G2_Enc();
}
