// libFuzzer target: a decoder of each stream family fed outside bytes as a
// run of chunks, through the output queue, the blit and the release, as a
// host drives it.
//
// Input: byte 0 picks the family and the deblocking level; then chunks, each
// a 16-bit big-endian length and that many bytes (the last one takes what is
// left). A first chunk that starts with a VOL of at most 720x576 sets the
// picture size, so that a real stream decodes at its own size; else the
// decoder is 48x32.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/context.h"
#include "fuzz_chunks.h"
#include "decoder/decode_header_scan.h"
#include "decoder/output_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = InitZunikex() == kCoreOK;
  if (!initialised || size < 1) return 0;
  const ZunikCodecMode modes[] = {kModeMpeg4Decoder, kModeOlderFormat, kModeDivX3};
  const ZunikCodecMode mode = modes[data[0] % 3];
  const uint32_t level = (data[0] >> 2) % 6;
  uint32_t w = 48, h = 32;
  {
    size_t first = 1, n = 0;
    std::unique_ptr<uint8_t[]> chunk = NextFuzzChunk(data, size, &first, &n);
    HeaderInfo info{};
    if (Decompress_ScanHeader_Magic(chunk.get(), uint32_t(n), &info, nullptr) > 0 && info.width >= 1 &&
        info.height >= 1 && info.width <= 720 && info.height <= 576)
      w = uint32_t(info.width), h = uint32_t(info.height);
  }
  ZunikParams* c = NewZunikParamsPtr(mode, 1, w, h, w, h);
  if (!c) return 0;
  c->reorderMode = (data[0] >> 5) & 1;
  c->bDelay = (data[0] >> 6) & 1;
  std::vector<uint8_t> picture(size_t(w) * h * 4);
  c->pixMap->base = picture.data();
  c->pixMap->rowBytes = int32_t(w * 4);
  c->pixelFormat = kCorePixelFormatARGB8888;
  size_t at = 1;
  FrameHandle* previous = nullptr;
  for (int calls = 0; at < size && calls < 64; ++calls) {
    size_t n = 0;
    std::unique_ptr<uint8_t[]> chunk = NextFuzzChunk(data, size, &at, &n);
    c->data = chunk.get();
    c->dataSize = uint32_t(n);
    FrameHandle* h = nullptr;
    if (coredec_decode(c, &h, level) == kCoreOK) {
      if (previous) {
        coredec_blit(previous);
        coredec_release(previous);
      }
      previous = h;
    }
    c->data = nullptr;
    c->dataSize = 0;
  }
  if (previous) coredec_release(previous);
  coredec_close(c);
  DisposeZunikParamsPtr(c);
  return 0;
}
