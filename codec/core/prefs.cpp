#include "core/prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "core/hooks.h"
#include "core/memory.h"
#include "core/quant.h"

namespace {

// magic, formatVersion and recordSize: the least a source must hold to be
// judged at all.
constexpr size_t kHeaderBytes = 12;

struct PresetBits {
  OptionFlags set, clear;
};
// Rows for presets -1..4; any other value behaves as preset 3.
constexpr std::array<PresetBits, 6> kPresets = {{
    {0x0000, 0x0000},
    {0x1000, 0x4803},
    {0x4000, 0x1803},
    {0x4002, 0x1801},
    {0x4003, 0x1800},
    {0x4803, 0x1000},
}};
constexpr int32_t kDefaultPreset = 3;

OptionFlags ApplyPreset(OptionFlags flags, int32_t preset) {
  if (preset < -1 || preset > 4) preset = kDefaultPreset;
  const PresetBits& bits = kPresets[size_t(preset + 1)];
  return (flags & ~bits.clear) | bits.set;
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

int32_t ResetAndFail(Prefs* destination) {
  Prefs_Reset(destination);
  return -1;
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= size_t(n);
  }
  return true;
}

// For what cannot be replaced by renaming (a device, a dangling link).
bool WriteInPlace(const char* path, const uint8_t* data, size_t count) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data, count);
  return close(fd) == 0 && written;
}

// Writes a sibling file and renames it over target, so that a failed write
// leaves whatever target held before. existing, when given, is target's
// status: the new file takes over its permissions.
bool WriteReplacing(const char* target, const struct stat* existing, const uint8_t* data, size_t count) {
  static std::atomic<uint32_t> serial{0};
  const size_t capacity = std::strlen(target) + 48;
  char* temp = static_cast<char*>(Core_Malloc(capacity));
  if (!temp) return false;
  bool done = false;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::snprintf(temp, capacity, "%s.tmp%ld-%u", target, long(getpid()), unsigned(serial++));
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (existing) (void)fchmod(fd, existing->st_mode & 07777);
    const bool written = WriteAll(fd, data, count);
    const bool closed = close(fd) == 0;
    done = written && closed && rename(temp, target) == 0;
    if (!done) unlink(temp);
    break;
  }
  Core_Free(temp);
  return done;
}

bool WriteFileSafely(const char* path, const uint8_t* data, size_t count) {
  struct stat st;
  if (stat(path, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return WriteInPlace(path, data, count);
    // Replace the file a link points at, not the link.
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return false;
    return WriteReplacing(resolved, &st, data, count);
  }
  if (errno != ENOENT) return false;
  if (lstat(path, &st) == 0) return WriteInPlace(path, data, count);  // dangling link
  return WriteReplacing(path, nullptr, data, count);
}

}  // namespace

uint32_t Prefs_Size() { return kPrefsSize; }

void Prefs_Reset(Prefs* p) {
  std::memset(p, 0, sizeof(Prefs));
  p->magic = kPrefsMagic;
  p->formatVersion = kPrefsVersion;
  p->recordSize = kPrefsSize;
  p->rateControlMode = 1;
  p->fixedQP = 3;
  p->reserved20 = 4;
  p->bytesPerFrame = 6144;
  p->keyInterval = 300;
  p->secondPassFreeQP = 0;
  p->flags = kDefaultOptionFlags;
  std::memcpy(p->passLogPath, "quor2pass.log", sizeof "quor2pass.log");
  std::memcpy(p->mvFilePath, "quor2pass.mv", sizeof "quor2pass.mv");
  p->bytesPerSecond = 150;
  p->minQP = 2;
  p->maxQP = 22;
  p->secondPassParam = 0;
  p->secondPassWeight = 0.2f;
  p->aspectCode = 1;
  p->parWidth = 1;
  p->parHeight = 1;
  p->preset = kDefaultPreset;
  p->matrixType = kMatrixH263;
  Prefs_Reset_CustomMatrix(p);
}

Prefs* Prefs_New() {
  Prefs* p = static_cast<Prefs*>(Core_Malloc(sizeof(Prefs)));
  if (p) Prefs_Reset(p);
  return p;
}

void Prefs_Dispose(Prefs* p) {
  if (p) Core_Free(p);
}

int32_t Prefs_Check(const Prefs* p) {
  if (p->magic != kPrefsMagic || p->formatVersion != kPrefsVersion || p->recordSize != kPrefsSize) return -1;
  if (!InRange(p->minQP, 1, 31) || !InRange(p->maxQP, 1, 31) || p->minQP > p->maxQP) return -1;
  if (p->rateControlMode > 4 || !InRange(p->fixedQP, 1, 31) || p->keyInterval < 0) return -1;
  if (!InRange(p->secondPassFreeQP, 0, 1) || p->secondPassParam < 0) return -1;
  // The path must end inside its field; a field without a NUL is invalid.
  if (p->passLogPath[0] == 0 || !std::memchr(p->passLogPath, 0, kPrefsPathSize)) return -1;
  // Written so that a NaN fails too.
  if (!(p->secondPassWeight >= 0.0f && p->secondPassWeight <= 1.0f)) return -1;
  if (!InRange(p->aspectCode, 1, 15) || !InRange(p->parWidth, 1, 256) || !InRange(p->parHeight, 1, 256))
    return -1;
  if (!InRange(p->preset, -1, 4) || !InRange(p->matrixType, 0, 2)) return -1;
  if (p->customIntraMatrix[0] != 8) return -1;
  for (size_t i = 0; i < 64; ++i) {
    if ((i > 0 && (p->customIntraMatrix[i] - 1) > 254u) || (p->customInterMatrix[i] - 1) > 254u) return -1;
  }
  return 0;
}

void Prefs_Reset_CustomMatrix(Prefs* p) {
  std::memcpy(p->customIntraMatrix, kCoefficientIntra, sizeof p->customIntraMatrix);
  std::memcpy(p->customInterMatrix, kCoefficientInter, sizeof p->customInterMatrix);
}

int32_t Prefs_UpgradeCopyBytes(const void* source, size_t sourceBytes, Prefs* destination) {
  const auto* src = static_cast<const uint8_t*>(source);
  if (sourceBytes < kHeaderBytes) return ResetAndFail(destination);
  uint32_t magic, version, size;
  std::memcpy(&magic, src + offsetof(Prefs, magic), 4);
  std::memcpy(&version, src + offsetof(Prefs, formatVersion), 4);
  std::memcpy(&size, src + offsetof(Prefs, recordSize), 4);
  if (magic != kPrefsMagic) return ResetAndFail(destination);

  // Built aside, so that nothing of the destination changes before the
  // source has been read in full.
  Prefs record;
  if (version == kPrefsVersion && sourceBytes >= kPrefsSize) {
    std::memcpy(&record, src, kPrefsSize);
    if (Prefs_Check(&record) == 0) {
      std::memcpy(destination, &record, kPrefsSize);
      return 0;
    }
  }
  if (int32_t(version) <= 0x03FFFFFF) return ResetAndFail(destination);

  // An old record (or a current one with a bad field, or cut short): its
  // bytes over the defaults, so that fields it lacks get their defaults.
  size_t n = int32_t(size) < 0 ? 0 : std::min<size_t>(size, kPrefsSize);
  n = std::min(n, sourceBytes);
  Prefs_Reset(&record);
  std::memcpy(&record, src, n);
  record.formatVersion = kPrefsVersion;
  record.recordSize = kPrefsSize;
  if (Prefs_Check(&record) != 0) return ResetAndFail(destination);
  std::memcpy(destination, &record, kPrefsSize);
  return 0;
}

int32_t Prefs_UpgradeCopy(const Prefs* source, Prefs* destination) {
  return Prefs_UpgradeCopyBytes(source, kPrefsSize, destination);
}

int32_t Prefs_UpgradeInPlace(Prefs* p) {
  Prefs temporary;
  const int32_t result = Prefs_UpgradeCopy(p, &temporary);
  Prefs_UpgradeCopy(&temporary, p);
  return result;
}

int32_t Prefs_Params_Get(Prefs* destination, const ZunikParams* context) {
  return Prefs_UpgradeCopy(&context->prefs, destination);
}

int32_t Prefs_Params_Set(const Prefs* prefs, ZunikParams* context) {
  const int32_t result = Prefs_UpgradeCopy(prefs, &context->prefs);
  Prefs* p = &context->prefs;
  p->flags = ApplyPreset(p->flags, p->preset);
  switch (p->matrixType) {
    case kMatrixDefault:
      p->flags |= kOptionMpegQuant;
      std::memcpy(context->intraMatrix, kCoefficientIntra, sizeof context->intraMatrix);
      std::memcpy(context->interMatrix, kCoefficientInter, sizeof context->interMatrix);
      break;
    case kMatrixCustom:
      p->flags |= kOptionMpegQuant;
      std::memcpy(context->intraMatrix, p->customIntraMatrix, sizeof context->intraMatrix);
      std::memcpy(context->interMatrix, p->customInterMatrix, sizeof context->interMatrix);
      break;
    default:  // H.263 quantisation: the context's matrices stay as they are
      p->flags &= ~kOptionMpegQuant;
      break;
  }
  if (p->flags & kOptionMpegQuant) {
    Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Intra)(context->intraMatrix, context->intraMatrixTable);
    Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Inter)(context->interMatrix, context->interMatrixTable);
  }
  context->maxBRun = (p->flags & kOptionBVops) ? 2 : 0;
  context->rateControl.rcFlags = p->flags;
  context->rateControl.rcMode = int32_t(p->rateControlMode);
  context->rateControl.rcFreeQP = p->secondPassFreeQP;
  // A first pass stopped by a log it could not write starts a new log with
  // its next VOP.
  if (context->rateControl.logFailed) {
    context->rateControl.logFailed = 0;
    context->rateControl.logReady = 0;
  }
  return result;
}

int32_t Prefs_Params_Reset(ZunikParams* context) {
  Prefs defaults;
  Prefs_Reset(&defaults);
  return Prefs_Params_Set(&defaults, context);
}

int32_t Prefs_Params_Safe_Set(Prefs* prefs, ZunikParams* context) {
  Prefs merged;
  Prefs_UpgradeCopy(&context->prefs, &merged);
  merged.fixedQP = prefs->fixedQP;
  merged.reserved20 = prefs->reserved20;
  merged.bytesPerFrame = prefs->bytesPerFrame;
  merged.keyInterval = prefs->keyInterval;
  merged.bytesPerSecond = prefs->bytesPerSecond;
  merged.minQP = prefs->minQP;
  merged.maxQP = prefs->maxQP;
  merged.preset = prefs->preset;
  // B-VOPs, quarter-pel and real first-pass output change the stream's
  // structure, so they cannot be switched on mid-stream; the MPEG bit is
  // derived again from matrixType.
  merged.flags = ApplyPreset(prefs->flags & kSafeOptionFlags, merged.preset);
  Prefs_UpgradeCopy(&merged, prefs);
  return Prefs_Params_Set(&merged, context);
}

int32_t Prefs_Export_MatrixBuffer(const Prefs* prefs, int32_t reserved, uint8_t* buffer) {
  if (Prefs_Check(prefs) != 0 || reserved != 0) return -1;
  if (buffer) {
    for (size_t i = 0; i < 64; ++i) {
      buffer[i] = uint8_t(prefs->customIntraMatrix[i]);
      buffer[64 + i] = uint8_t(prefs->customInterMatrix[i]);
    }
  }
  return int32_t(kMatrixFileSize);
}

int32_t Prefs_Export_MatrixFile(const Prefs* prefs, int32_t reserved, const char* path) {
  uint8_t bytes[kMatrixFileSize];
  if (Prefs_Export_MatrixBuffer(prefs, reserved, bytes) != int32_t(kMatrixFileSize)) return -1;
  return WriteFileSafely(path, bytes, sizeof bytes) ? 0 : -1;
}

int32_t Prefs_Import_MatrixBuffer(Prefs* prefs, const uint8_t* bytes, size_t size) {
  if (size < kMatrixFileSize || bytes[0] != 8) return -1;
  for (size_t i = 1; i < kMatrixFileSize; ++i)
    if (bytes[i] == 0) return -1;
  for (size_t i = 1; i < 64; ++i) prefs->customIntraMatrix[i] = bytes[i];
  for (size_t i = 0; i < 64; ++i) prefs->customInterMatrix[i] = bytes[64 + i];
  return 0;
}

int32_t Prefs_Import_MatrixFile(Prefs* prefs, const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  uint8_t bytes[kMatrixFileSize];
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  bool read = false;
  size_t wanted = 0;
  if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    // Only the first 128 bytes matter, however long the file is.
    wanted = std::min<size_t>(size_t(size), kMatrixFileSize);
    read = std::fread(bytes, 1, wanted, f) == wanted;
  }
  std::fclose(f);
  if (!read) return -1;
  return Prefs_Import_MatrixBuffer(prefs, bytes, wanted);
}
