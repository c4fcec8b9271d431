// The few fields of a codec preference record the options touch, read and
// written in the bytes of an extra-data buffer. The record is the codec's
// stored settings in the byte order of the machine that made it; only the
// layout is taken from the library's header, the library itself is never
// called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quor.h"

constexpr uint32_t kPrefsBytesMagic = 0x514F5232;  // 'QOR2'
constexpr uint32_t kPrefsBytesVersion = 0x04050201;
constexpr uint32_t kPrefsBytesSize = sizeof(Prefs);
static_assert(kPrefsBytesSize == 2664, "the codec's preference record is 2664 bytes");

template <class T>
T PrefsBytesGet(const uint8_t* prefs, size_t offset) {
  T value;
  std::memcpy(&value, prefs + offset, sizeof value);
  return value;
}
template <class T>
void PrefsBytesPut(uint8_t* prefs, size_t offset, T value) {
  std::memcpy(prefs + offset, &value, sizeof value);
}

// At least a whole record, with this machine's magic and version and a size
// word of at least a whole record: every field below lies inside the bytes.
inline bool PrefsBytesUsable(const uint8_t* prefs, uint32_t size) {
  return size >= kPrefsBytesSize && PrefsBytesGet<uint32_t>(prefs, offsetof(Prefs, magic)) == kPrefsBytesMagic &&
         PrefsBytesGet<uint32_t>(prefs, offsetof(Prefs, formatVersion)) == kPrefsBytesVersion &&
         PrefsBytesGet<uint32_t>(prefs, offsetof(Prefs, recordSize)) >= kPrefsBytesSize;
}

inline uint32_t PrefsBytesFlags(const uint8_t* prefs) { return PrefsBytesGet<uint32_t>(prefs, offsetof(Prefs, flags)); }
inline void PrefsBytesSetFlags(uint8_t* prefs, uint32_t flags) { PrefsBytesPut(prefs, offsetof(Prefs, flags), flags); }
inline void PrefsBytesSetPreset(uint8_t* prefs, int32_t preset) {
  PrefsBytesPut(prefs, offsetof(Prefs, preset), preset);
}
inline int32_t PrefsBytesMatrixType(const uint8_t* prefs) {
  return PrefsBytesGet<int32_t>(prefs, offsetof(Prefs, matrixType));
}
