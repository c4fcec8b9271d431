// The encoder's code tables: the complete bit string of every coefficient
// event (escapes precomputed, so that the macroblock writer needs one lookup
// and one write per coefficient), the vector cost table and the f_code table.
#include <cstdlib>

#include "core/memory.h"
#include "core/vlc.h"

CoeffVlcEntry* gVLCIntraTable_G2;
CoeffVlcEntry* gVLCInterTable_G2;
uint16_t mv_penalty_table[8][4097];
uint8_t fcode_table[4096];

namespace {

struct CoeffVlcLists {
  VlcCode16 v[2][2][64][28];
};

constexpr CoeffVlcLists BuildCoeffVlc() {
  CoeffVlcLists l{};
  const VlcCode16* codes[2] = {kRlIntraCodes, kRlInterCodes};
  const uint8_t* runs[2] = {kRlIntraRuns, kRlInterRuns};
  const uint8_t* levels[2] = {kRlIntraLevels, kRlInterLevels};
  const int32_t lastStart[2] = {kRlIntraLastStart, kRlInterLastStart};
  for (int t = 0; t < 2; ++t)
    for (int32_t i = 0; i < 102; ++i) l.v[t][i >= lastStart[t]][runs[t][i]][levels[t][i]] = codes[t][i];
  return l;
}

constexpr CoeffVlcLists kCoeffVlc = BuildCoeffVlc();

// Escape prefixes: the escape code 0000011 and the mode bits.
constexpr uint32_t kEscapeLevelOffset = 0x06, kEscapeLevelOffsetBits = 8;  // 0000011 0
constexpr uint32_t kEscapeRunOffset = 0x0E, kEscapeRunOffsetBits = 9;      // 0000011 10
constexpr uint32_t kFixedLengthBits = 30;

void FillCoeffTable(CoeffVlcEntry* table, int t) {
  const auto lmax = [t](int32_t last, int32_t run) { return run < 64 ? int32_t(max_level[t][last][run]) : 0; };
  const auto rmax = [t](int32_t last, int32_t level) { return level < 256 ? int32_t(max_run[t][last][level]) : 0; };
  const auto hasCode = [&](int32_t last, int32_t run, int32_t level) {
    const int32_t a = std::abs(level);
    return a >= 1 && a <= lmax(last, run) && run <= rmax(last, a);
  };
  // The code of (last, run, level) and its sign bit after a prefix.
  const auto append = [t](CoeffVlcEntry* e, uint32_t prefix, uint32_t prefixBits, int32_t last, int32_t run,
                          int32_t level) {
    const VlcCode16 c = kCoeffVlc.v[t][last][run][std::abs(level)];
    e->code = (prefix << (c.length + 1)) | (uint32_t(c.code) << 1) | (level < 0 ? 1u : 0u);
    e->length = uint8_t(prefixBits + c.length + 1);
  };
  for (int32_t last = 0; last < 2; ++last) {
    for (int32_t level = -2047; level <= 2047; ++level) {
      if (level == 0) continue;  // never coded
      const int32_t a = std::abs(level);
      for (int32_t run = 0; run < 64; ++run) {
        CoeffVlcEntry* e = &table[CoeffVlcIndex(last, run, level)];
        if (hasCode(last, run, level)) {
          append(e, 0, 0, last, run, level);
          continue;
        }
        const int32_t level1 = level > 0 ? level - lmax(last, run) : level + lmax(last, run);
        if (hasCode(last, run, level1)) {
          append(e, kEscapeLevelOffset, kEscapeLevelOffsetBits, last, run, level1);
          continue;
        }
        if (run > rmax(last, a)) {
          const int32_t run2 = run - rmax(last, a) - 1;
          if (hasCode(last, run2, level)) {
            append(e, kEscapeRunOffset, kEscapeRunOffsetBits, last, run2, level);
            continue;
          }
        }
        // 0000011 11, last, run (6), marker, level (12, two's complement), marker.
        e->code = uint32_t(30 + last) << 20 | uint32_t(run) << 14 | 1u << 13 | (uint32_t(level) & 0xFFF) << 1 | 1u;
        e->length = kFixedLengthBits;
      }
    }
  }
}

}  // namespace

const VlcCode16 (&coeff_vlc)[2][2][64][28] = kCoeffVlc.v;

int32_t VLC_BuildEncodingTables_G2() {
  constexpr size_t kBytes = size_t(kCoeffTableEntries) * sizeof(CoeffVlcEntry);
  if (!gVLCIntraTable_G2) gVLCIntraTable_G2 = static_cast<CoeffVlcEntry*>(Core_Calloc(kBytes));
  if (!gVLCInterTable_G2) gVLCInterTable_G2 = static_cast<CoeffVlcEntry*>(Core_Calloc(kBytes));
  if (!gVLCIntraTable_G2 || !gVLCInterTable_G2) {
    VLC_DisposeEncodingTables_G2();
    return 1;
  }
  FillCoeffTable(gVLCIntraTable_G2, 0);
  FillCoeffTable(gVLCInterTable_G2, 1);
  return 0;
}

void VLC_DisposeEncodingTables_G2() {
  Core_Free(gVLCIntraTable_G2);
  Core_Free(gVLCInterTable_G2);
  gVLCIntraTable_G2 = gVLCInterTable_G2 = nullptr;
}

int32_t Init_VLC_G2_Enc() {
  if (gVLCGuard_G2_Enc) return 0;
  gVLCGuard_G2_Enc = 1;
  for (int32_t f = 1; f <= 7; ++f) {
    for (int32_t d = -2048; d <= 2048; ++d) {
      uint32_t bits = mvtab[0].length;
      if (d != 0) {
        // The magnitude code, its sign and f - 1 residual bits; a difference
        // beyond the code's range costs one bit more than the longest code.
        const int32_t m = ((std::abs(d) - 1) >> (f - 1)) + 1;
        bits = (m <= 32 ? mvtab[m].length : 13u) + uint32_t(f);
      }
      mv_penalty_table[f][d + 2048] = uint16_t(bits);
    }
  }
  // Larger f_codes first, so that the smallest one that holds d wins.
  for (int32_t f = 7; f >= 1; --f)
    for (int32_t d = -(16 << f); d <= (16 << f) - 1; ++d) fcode_table[d + 2048] = uint8_t(f);
  if (VLC_BuildEncodingTables_G2() == 0) return 0;
  gVLCGuard_G2_Enc = 0;
  return 1;
}

void Terminate_VLC_G2_Enc() {
  VLC_DisposeEncodingTables_G2();
  gVLCGuard_G2_Enc = 0;
}
