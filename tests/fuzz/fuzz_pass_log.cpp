// libFuzzer target: the second pass of two-pass coding over a log made of
// the input's bytes, as a host runs it: the log file named in the
// preferences, then pictures through CompressPixMap with the library's
// coder, then calls without a picture until nothing waits. Every call must
// succeed, or fail with status 3; a refused first call must leave the
// encoder as it was, and the next call must be refused alike.
//
// Input: byte 0 the options (bit 0 the free quantiser, bit 1 B-VOPs, bit 2
// quarter-pel, bits 3-4 the tail 0, 1, 7 or 1000 VOPs, bits 5-6 the bytes per
// frame 0, 60, 3000 or 2^31 - 1, bit 7 the tail's weight 0.2 or 1.0); byte 1
// the number of pictures (modulo 64, plus 1); the rest is the log.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/pixmap.h"
#include "core/prefs.h"
#include "encoder/encode_driver.h"
#include "encoder/pass_settings.h"

namespace {

constexpr int kSize = 32;

bool WriteLog(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = InitZunikex() == kCoreOK;
  static const std::string path = "/tmp/quor-fuzz-pass-log-" + std::to_string(getpid()) + ".log";
  if (!initialised || size < 2 || !WriteLog(path, data + 2, size - 2)) return 0;
  const uint8_t options = data[0];
  const int pictures = data[1] % 64 + 1;

  ZunikParams* c = NewZunikParamsPtr(kModeEncoder, 1, kSize, kSize, kSize, kSize);
  if (!c) return 0;
  Prefs p;
  Prefs_Reset(&p);
  p.rateControlMode = kRcSecondPass;
  p.secondPassFreeQP = options & 1;
  if (options & 2) p.flags |= kOptionBVops;
  if (options & 4) p.flags |= kOptionQuarterPel;
  static const int32_t kTails[4] = {0, 1, 7, 1000};
  static const int32_t kBytesPerFrame[4] = {0, 60, 3000, INT32_MAX};
  p.secondPassParam = kTails[(options >> 3) & 3];
  p.bytesPerFrame = kBytesPerFrame[(options >> 5) & 3];
  p.secondPassWeight = (options & 0x80) ? 1.0f : 0.2f;
  std::snprintf(p.passLogPath, sizeof p.passLogPath, "%s", path.c_str());
  if (Prefs_Params_Set(&p, c) != 0) std::abort();

  std::vector<uint8_t> picture(size_t(kSize) * kSize * 3 / 2), out(64 * 1024);
  for (int i = 0; i < pictures + 4; ++i) {
    const bool take = i < pictures;
    // A pattern that moves, so that VOPs have something to code.
    for (size_t k = 0; k < picture.size(); ++k) picture[k] = uint8_t((k * 7 + size_t(i) * 13) ^ (k >> 5));
    *c->pixMap = PixMapDesc{take ? picture.data() : nullptr, kSize, kSize, 0, kSize, 0};
    c->pixelFormat = kCorePixelFormatYUV420Planar;
    c->data = out.data();
    c->dataSize = uint32_t(out.size());
    const int32_t before = c->frameNumber;
    const CoreStatus status = CompressPixMap(c);
    if (status == kCoreOK) continue;
    if (status != kCoreCodingError) std::abort();
    // Only the log can refuse a call here, and only the first: nothing
    // taken, nothing coded, and the next call refused alike.
    if (i != 0 || c->frameNumber != before || c->dataUsed != 0 || c->rateControl.secondPass.setUpDone) std::abort();
    if (CompressPixMap(c) != kCoreCodingError || c->frameNumber != before) std::abort();
    break;
  }
  DisposeZunikParamsPtr(c);
  return 0;
}
