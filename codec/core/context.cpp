/*
 * Controls the lifetime of the codec's global tables and maps stream identifiers to codec modes.
 * InitZunikex and TerminateZunikex keep a count under one lock: the first initialisation sets up
 * the hooks, clamp and quantiser tables, and the last termination frees them.
 * ZunikexBuildFamilyTables adds the VLC tables for a role and family under the same lock. The mode
 * functions touch no shared state: one turns a FourCC into a mode, the other turns a mode into the
 * family and role.
 */
#include "core/context.h"

#include <mutex>

#include "core/block.h"
#include "core/hooks.h"
#include "core/quant.h"
#include "core/vlc.h"

// Number of successful initialisations not yet matched by a termination. The functions here read
// and change it with gLibraryLock held.
int32_t gZunikexInitCount = 0;

namespace {
// Serialises initialisation, termination and the per-family table builds, so
// that two host threads opening contexts at once cannot race over the tables.
std::mutex gLibraryLock;

// Puts the first character in the top byte, so "QOR1" becomes 0x514F5231. The array reference
// accepts only literals of exactly four characters.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// Ties one identifier to a mode and, when maskBit is not 0, to a bit that the caller's familyMask
// must contain.
struct FourCCRule {
  uint32_t fourcc;
  uint8_t mode;
  uint32_t maskBit;  // 0: accepted always
};

// Matching is exact, so each accepted upper or lower case spelling needs its own entry. The first
// entry with a given value decides, and a later duplicate would never be reached.
constexpr FourCCRule kFourCCRules[] = {
    {FourCC("QOR1"), 5, 0}, {FourCC("qor1"), 5, 0},
    {FourCC("QOR2"), 6, 0}, {FourCC("qor2"), 6, 0}, {4, 6, 0},
    {FourCC("BLZ0"), 6, 0}, {FourCC("blz0"), 6, 0}, {FourCC("DM4V"), 6, 0}, {FourCC("dm4v"), 6, 0},
    {FourCC("DMK2"), 6, 0}, {FourCC("dmk2"), 6, 0}, {FourCC("FVFW"), 6, 0}, {FourCC("fvfw"), 6, 0},
    {FourCC("M4S2"), 6, 0}, {FourCC("m4s2"), 6, 0}, {FourCC("MP4S"), 6, 0}, {FourCC("mp4s"), 6, 0},
    {FourCC("MP4V"), 6, 0}, {FourCC("mp4v"), 6, 0}, {FourCC("NDIG"), 6, 0}, {FourCC("ndig"), 6, 0},
    {FourCC("RMP4"), 6, 0}, {FourCC("rmp4"), 6, 0}, {FourCC("SEDG"), 6, 0}, {FourCC("sedg"), 6, 0},
    {FourCC("UMP4"), 6, 0}, {FourCC("ump4"), 6, 0}, {FourCC("XVIX"), 6, 0}, {FourCC("xvix"), 6, 0},
    {FourCC("DIVX"), 6, 0x2}, {FourCC("divx"), 6, 0x2},
    {FourCC("DX50"), 6, 0x4}, {FourCC("dx50"), 6, 0x4}, {FourCC("DX45"), 6, 0x4}, {FourCC("dx45"), 6, 0x4},
    {FourCC("XVID"), 6, 0x8}, {FourCC("xvid"), 6, 0x8}, {FourCC("XviD"), 6, 0x8},
    {FourCC("QORD"), 7, 0}, {FourCC("qord"), 7, 0}, {FourCC("QVID"), 7, 0}, {FourCC("qvid"), 7, 0},
    {FourCC("AP41"), 7, 0}, {FourCC("ap41"), 7, 0}, {FourCC("COL0"), 7, 0}, {FourCC("COL1"), 7, 0},
    {FourCC("col0"), 7, 0}, {FourCC("col1"), 7, 0}, {FourCC("MP43"), 7, 0}, {FourCC("mp43"), 7, 0},
    {FourCC("MPG3"), 7, 0}, {FourCC("mpg3"), 7, 0}, {FourCC("SAN3"), 7, 0}, {FourCC("san3"), 7, 0},
    {FourCC("nAVI"), 7, 0}, {FourCC("navi"), 7, 0},
    {FourCC("DIV3"), 7, 0x1}, {FourCC("DIV4"), 7, 0x1}, {FourCC("DIV5"), 7, 0x1}, {FourCC("DIV6"), 7, 0x1},
    {FourCC("div3"), 7, 0x1}, {FourCC("div4"), 7, 0x1}, {FourCC("div5"), 7, 0x1}, {FourCC("div6"), 7, 0x1},
    {FourCC("H264"), 8, 0x10}, {FourCC("h264"), 8, 0x10}, {FourCC("x264"), 8, 0x10},
    {FourCC("Jvt2"), 8, 0x10}, {FourCC("avc1"), 8, 0x10},
    {FourCC("DIV2"), 9, 0x10}, {FourCC("div2"), 9, 0x10}, {FourCC("MP42"), 9, 0x10}, {FourCC("mp42"), 9, 0x10},
    {FourCC("DIV1"), 10, 0x10}, {FourCC("div1"), 10, 0x10}, {FourCC("MP41"), 10, 0x10},
    {FourCC("mp41"), 10, 0x10}, {FourCC("MPG4"), 10, 0x10}, {FourCC("mpg4"), 10, 0x10},
};

// Frees the global tables; the caller holds gLibraryLock.
void FreeGlobalTables() {
  // The VLC tables are built per family on request but are released here together with the others.
  VLC_Terminate();
  Clamp_Terminate();
  Quant_Terminate();
}

}  // namespace

CoreStatus InitZunikex() {
  std::lock_guard<std::mutex> lock(gLibraryLock);
  gZunikexInitCount += 1;
  // Later callers share the tables already built and only raise the count.
  if (gZunikexInitCount > 1) {
    CallCoreCleanup();
    return kCoreOK;
  }
  InitHooks(gHooks);
  CoreStatus status = Clamp_Init();
  if (status == kCoreOK) status = Quant_Init();
  CallCoreCleanup();
  if (status == kCoreOK) return kCoreOK;
  // Undoing the count makes the next call attempt the whole set-up again. The tables are freed
  // directly because TerminateZunikex would lock gLibraryLock a second time, and std::mutex is not
  // recursive.
  gZunikexInitCount -= 1;
  FreeGlobalTables();
  return kCoreOutOfMemory;
}

void TerminateZunikex() {
  std::lock_guard<std::mutex> lock(gLibraryLock);
  // A surplus call is ignored, so the count never drops below 0 here.
  if (gZunikexInitCount <= 0) return;
  gZunikexInitCount -= 1;
  if (gZunikexInitCount == 0) FreeGlobalTables();
}

bool ZunikexInitialised() {
  std::lock_guard<std::mutex> lock(gLibraryLock);
  // The answer holds only for the moment of the call, since another thread may change the count
  // once the lock is released.
  return gZunikexInitCount > 0;
}

CoreStatus ZunikexBuildFamilyTables(int32_t role, int32_t family) {
  std::lock_guard<std::mutex> lock(gLibraryLock);
  // The initialisation count is neither checked nor raised, so these tables last only until the
  // final TerminateZunikex.
  return VLC_Init(role, family);
}

CoreStatus FourCCtoZunikCodecMode(uint32_t fourcc, uint8_t* mode, uint32_t familyMask) {
  *mode = kModeNone;
  for (const FourCCRule& rule : kFourCCRules) {
    if (rule.fourcc != fourcc) continue;
    if (rule.maskBit == 0 || (familyMask & rule.maskBit)) {
      *mode = rule.mode;
      return kCoreOK;
    }
    // The identifier is known but its family is not enabled: "DIVX" with a mask of 0x4 lacks bit
    // 0x2 and ends as not supported, with mode left at kModeNone.
    break;
  }
  return kCoreNotSupported;
}

void ZunikCodecModeFamilyRole(ZunikCodecMode mode, int32_t* family, int32_t* role) {
  *role = kRoleDecoder;
  // The role starts as decoder and only the two encoder modes change it. A mode without a case of
  // its own counts as an MPEG-4 decoder.
  switch (mode) {
    case kModeEncoder1:
    case kModeEncoder:
      *family = kFamilyMpeg4;
      *role = kRoleEncoder;
      break;
    case kModeOlderFormat3:
    case kModeOlderFormat:
      *family = kFamilyOlder;
      break;
    case kModeDivX3:
      *family = kFamilyDivX3;
      break;
    case kModeH264:
      *family = kFamilyNone;
      break;
    default:
      *family = kFamilyMpeg4;
      break;
  }
}
