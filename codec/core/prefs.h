// The encoder preference record: 2664 bytes of 32-bit fields in the host's
// byte order, led by the magic, the version and the size.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPrefsMagic = 0x514F5232;  // 'QOR2'
inline constexpr uint32_t kPrefsVersion = 0x04050201;
inline constexpr uint32_t kPrefsSize = 2664;

struct Prefs {
  uint32_t magic;
  uint32_t version;
  uint32_t size;
  uint8_t body[kPrefsSize - 12];
};
static_assert(sizeof(Prefs) == kPrefsSize);

extern "C" {
// Writes the defaults: all 2664 bytes zero, then the default of every field.
void Prefs_Reset(Prefs* prefs);
}
