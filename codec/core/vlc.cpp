#include "core/vlc.h"

namespace {
// Families whose tables are built, by family code.
bool gFamilyBuilt[5];
}  // namespace

CoreStatus VLC_Init(int32_t /*role*/, int32_t family) {
  if (family >= 1 && family <= 4) gFamilyBuilt[family] = true;
  return kCoreOK;
}

void VLC_Terminate() {
  for (bool& built : gFamilyBuilt) built = false;
}
