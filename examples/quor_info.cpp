// Initialises the library, opens and disposes a codec context of each family
// and prints what it made.
#include <cstdio>

#include "core/context.h"
#include "core/vop.h"

int main() {
  // A non-zero exit here happens before any context is opened, so there is nothing to dispose.
  if (InitZunikex() != kCoreOK) {
    std::fprintf(stderr, "quor: library initialisation failed\n");
    return 1;
  }
  std::printf("quor library initialised (nesting count %d)\n", gZunikexInitCount);
  struct {
    const char* name;
    ZunikCodecMode mode;
    int32_t poolHint;
  } const kinds[] = {{"MPEG-4 Part 2 encoder", kModeEncoder, 1},
                     {"MPEG-4 Part 2 decoder", kModeMpeg4Decoder, 3},
                     {"older-format decoder", kModeOlderFormat, 3},
                     {"DivX 3 decoder", kModeDivX3, 3}};
  int failures = 0;
  for (const auto& k : kinds) {
    ZunikParams* c = NewZunikParamsPtr(k.mode, k.poolHint, 320, 240, 320, 240);
    // A family that fails to open is counted and skipped, so the remaining ones are still tried.
    if (!c) {
      std::printf("%-24s could not be opened\n", k.name);
      ++failures;
      continue;
    }
    std::printf("%-24s family %d role %d, %ux%u macroblocks, padded planes %ux%u\n", k.name,
                c->family, c->role, c->vop->mbCols, c->vop->mbRows, c->vop->paddedWidth,
                c->vop->paddedHeight);
    // Disposed after the last read through c->vop and before the next pass, so no context from
    // this loop is still open at TerminateZunikex.
    DisposeZunikParamsPtr(c);
  }
  TerminateZunikex();
  std::printf("quor library terminated (nesting count %d)\n", gZunikexInitCount);
  // One failure out of four is enough for exit status 1.
  return failures ? 1 : 0;
}
