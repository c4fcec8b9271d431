// The encoder preference record: a fixed 2664-byte image of 32-bit fields in
// the host's byte order (no conversion when stored or exchanged), led by the
// magic, the version and the size. The codec component keeps it as its
// settings and the movie exporter as codec extra data, so its layout is fixed
// to the byte; records of other versions are upgraded by laying their bytes
// over a default record.
//
// The 128-byte quantiser-matrix file: bytes 0..63 the intra matrix (byte 0
// always 8), bytes 64..127 the non-intra matrix, raster order, one unsigned
// byte per weight (1..255), no header; bytes after 127 are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZunikParams;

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

struct Prefs {
  uint32_t magic;  // 'QOR2'
  uint32_t formatVersion;
  uint32_t recordSize;
  uint32_t rateControlMode;  // 0..4
  int32_t fixedQP;           // quantiser of mode 0
  int32_t reserved20;        // copied by Prefs_Params_Safe_Set, read by nothing
  int32_t bytesPerFrame;     // per-frame target of the one-pass modes
  int32_t keyInterval;       // most VOPs between I-VOPs; 0: all I-VOPs
  int32_t secondPassFreeQP;
  OptionFlags flags;
  char passLogPath[kPrefsPathSize];  // NUL-terminated, zero-filled
  char mvFilePath[kPrefsPathSize];   // carried, unused
  int32_t bytesPerSecond;            // carried, unused
  int32_t minQP;
  int32_t maxQP;
  int32_t secondPassParam;
  float secondPassWeight;
  uint32_t reserved2108[6];
  int32_t aspectCode;  // aspect_ratio_info of the VOL
  int32_t parWidth;
  int32_t parHeight;
  int32_t preset;      // -1..4: a speed/quality preset applied to flags
  int32_t matrixType;  // kMatrixH263, kMatrixDefault or kMatrixCustom
  uint32_t customIntraMatrix[64];  // raster order
  uint32_t customInterMatrix[64];
};
static_assert(sizeof(Prefs) == kPrefsSize);
static_assert(sizeof(float) == 4);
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

// Results are 0 for success and -1 for failure unless stated. "Valid" means
// that Prefs_Check returns 0.
extern "C" {
uint32_t Prefs_Size();
// Writes the defaults: all 2664 bytes zero, then the default of every field.
void Prefs_Reset(Prefs* prefs);
// A new heap record with the defaults, or null when memory runs out.
Prefs* Prefs_New();
// Frees a record made by Prefs_New; null is ignored.
void Prefs_Dispose(Prefs* prefs);
// 0 when every checked field is in its range. A NaN secondPassWeight is out
// of range.
int32_t Prefs_Check(const Prefs* prefs);
// Sets only the two custom matrices to the default matrices.
void Prefs_Reset_CustomMatrix(Prefs* prefs);

// Always leaves a valid current record in destination: an exact copy of a
// valid current source (0); an older 4.x source, or a current one with a bad
// field, laid over the defaults for min(its recordSize, 2664) bytes when that
// gives a valid record (0); the defaults otherwise (-1).
int32_t Prefs_UpgradeCopy(const Prefs* source, Prefs* destination);
// The same for a source of which only sourceBytes bytes exist (a settings
// handle from outside, say): nothing past them is read. A source shorter than
// a whole record is upgraded as an old one whatever its version; one too short
// to hold magic, version and size gives the defaults (-1). source need not be
// aligned.
int32_t Prefs_UpgradeCopyBytes(const void* source, size_t sourceBytes, Prefs* destination);
int32_t Prefs_UpgradeInPlace(Prefs* prefs);

// Prefs_UpgradeCopy of the context's record into destination.
int32_t Prefs_Params_Get(Prefs* destination, const ZunikParams* context);
// Upgrades prefs into the context's record (the defaults when it is invalid)
// and applies it: preset, MPEG-quantisation flag and matrices, matrix
// objects, the B-VOP run limit and the rate-control copies. Returns the
// upgrade's result.
int32_t Prefs_Params_Set(const Prefs* prefs, ZunikParams* context);
// Prefs_Params_Set of a default record.
int32_t Prefs_Params_Reset(ZunikParams* context);
// Merges into the record in force the settings that may change within a
// stream (fixedQP, reserved20, bytesPerFrame, keyInterval, bytesPerSecond,
// minQP, maxQP, preset and the flags of kSafeOptionFlags), writes the merged
// record back into prefs and applies it.
int32_t Prefs_Params_Safe_Set(Prefs* prefs, ZunikParams* context);

// Writes the matrix file of a valid record; reserved must be 0. -1 when the
// file cannot be created, written or closed; an existing regular file is
// replaced only once the new contents are complete.
int32_t Prefs_Export_MatrixFile(const Prefs* prefs, int32_t reserved, const char* path);
// 128, after writing the matrix bytes into buffer (or at once when buffer is
// null); -1 for an invalid record or a non-zero reserved.
int32_t Prefs_Export_MatrixBuffer(const Prefs* prefs, int32_t reserved, uint8_t* buffer);
// Reads the first 128 bytes of a matrix file into the custom matrices
// (intra entry 0 keeps its value). -1, the record unchanged, when the file
// cannot be opened, sought or read, or its contents are rejected.
int32_t Prefs_Import_MatrixFile(Prefs* prefs, const char* path);
// The same from size bytes of memory: -1 when size < 128, byte 0 is not 8 or
// any weight is 0.
int32_t Prefs_Import_MatrixBuffer(Prefs* prefs, const uint8_t* bytes, size_t size);
}
