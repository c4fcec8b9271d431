// The encoder preference record's constants and option bits. The record and
// its functions are part of the public interface (quor.h): hosts keep
// and exchange it, so its layout is fixed to the byte and asserted here.
//
// The 128-byte quantiser-matrix file: bytes 0..63 the intra matrix (byte 0
// always 8), bytes 64..127 the non-intra matrix, raster order, one unsigned
// byte per weight (1..255), no header; bytes after 127 are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quor.h"

inline constexpr uint32_t kPrefsMagic = 0x514F5232;  // 'QOR2'
inline constexpr uint32_t kPrefsVersion = 0x04050201;
inline constexpr uint32_t kPrefsSize = 2664;
inline constexpr size_t kPrefsPathSize = 1024;
inline constexpr size_t kMatrixFileSize = 128;

// The bits of Prefs::flags. The encoder works on its copy rcFlags.
typedef uint32_t OptionFlags;
enum : OptionFlags {
  kOptionFourMV = 0x1,             // four motion vectors per macroblock allowed
  kOptionHalfPel = 0x2,            // half-pel refinement of motion vectors
  kOptionQuarterPel = 0x4,         // quarter-pel motion (quarter_sample)
  kOptionBVops = 0x10,             // B-VOPs, at most two in a row
  kOptionAdaptiveQuant = 0x40,     // adaptive quantisation
  kOptionMpegQuant = 0x80,         // MPEG quantisation; derived from matrixType
  kOptionRealFirstPass = 0x100,    // the first pass produces real output
  kOptionNoVolHeader = 0x200,      // no VOL header before I-VOPs
  kOptionCodedSkips = 0x400,       // skipped VOPs written with vop_coded 0
  kOptionBitCountDecision = 0x800, // macroblock mode by estimated bit counts
  kOptionZeroMotion = 0x1000,      // motion search keeps every vector at zero
  kOptionFastFirstPass = 0x2000,   // fast first pass
  kOptionAcPrediction = 0x4000,    // AC prediction, decided per macroblock
};
inline constexpr OptionFlags kDefaultOptionFlags = 0x6403;
// The bits a running stream may change (Prefs_Params_Safe_Set).
inline constexpr OptionFlags kSafeOptionFlags = 0x7E43;

enum : int32_t {
  kMatrixH263 = 0,     // H.263 quantisation
  kMatrixDefault = 1,  // MPEG quantisation with the default matrices
  kMatrixCustom = 2,   // MPEG quantisation with the record's matrices
};

// The record is the public one; these pin the stored layout.
static_assert(sizeof(Prefs) == kPrefsSize);
static_assert(sizeof(float) == 4);
static_assert(sizeof(Prefs::passLogPath) == kPrefsPathSize && sizeof(Prefs::mvFilePath) == kPrefsPathSize);
static_assert(sizeof(Prefs::customIntraMatrix) == 256 && sizeof(Prefs::customInterMatrix) == 256);
static_assert(offsetof(Prefs, magic) == 0);
static_assert(offsetof(Prefs, formatVersion) == 4);
static_assert(offsetof(Prefs, recordSize) == 8);
static_assert(offsetof(Prefs, rateControlMode) == 12);
static_assert(offsetof(Prefs, fixedQP) == 16);
static_assert(offsetof(Prefs, reserved20) == 20);
static_assert(offsetof(Prefs, bytesPerFrame) == 24);
static_assert(offsetof(Prefs, keyInterval) == 28);
static_assert(offsetof(Prefs, secondPassFreeQP) == 32);
static_assert(offsetof(Prefs, flags) == 36);
static_assert(offsetof(Prefs, passLogPath) == 40);
static_assert(offsetof(Prefs, mvFilePath) == 1064);
static_assert(offsetof(Prefs, bytesPerSecond) == 2088);
static_assert(offsetof(Prefs, minQP) == 2092);
static_assert(offsetof(Prefs, maxQP) == 2096);
static_assert(offsetof(Prefs, secondPassParam) == 2100);
static_assert(offsetof(Prefs, secondPassWeight) == 2104);
static_assert(offsetof(Prefs, reserved2108) == 2108);
static_assert(offsetof(Prefs, aspectCode) == 2132);
static_assert(offsetof(Prefs, parWidth) == 2136);
static_assert(offsetof(Prefs, parHeight) == 2140);
static_assert(offsetof(Prefs, preset) == 2144);
static_assert(offsetof(Prefs, matrixType) == 2148);
static_assert(offsetof(Prefs, customIntraMatrix) == 2152);
static_assert(offsetof(Prefs, customInterMatrix) == 2408);
