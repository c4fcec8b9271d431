#include "core/prefs.h"

#include <cstring>

void Prefs_Reset(Prefs* prefs) {
  std::memset(prefs, 0, sizeof(Prefs));
  prefs->magic = kPrefsMagic;
  prefs->version = kPrefsVersion;
  prefs->size = kPrefsSize;
}
