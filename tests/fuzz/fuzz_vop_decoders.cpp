// libFuzzer target: the DivX 3 and older-format VOP decoders fed outside
// bytes directly, as the decode driver would call them (through the tests'
// VOP harness): each chunk into a new frame, the frames padded and kept as
// the two references.
//
// Input: byte 0 picks the decoder (bit 0) and the picture size (bits 1-2);
// then chunks, each a 16-bit big-endian length and that many bytes (the last
// one takes what is left). An older-format chunk's first byte gives its VOP
// type modulo 5 (what the driver reads from the VOP header; 0 when it finds
// the chunk too short), the rest is the VOP from vop_coded on.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/vop_harness.h"
#include "core/context.h"
#include "fuzz_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = InitZunikex() == kCoreOK;
  if (!initialised || size < 1) return 0;
  const bool div3 = data[0] & 1;
  static const uint32_t sizes[4][2] = {{16, 16}, {48, 32}, {40, 24}, {174, 98}};
  const uint32_t w = sizes[(data[0] >> 1) & 3][0], h = sizes[(data[0] >> 1) & 3][1];
  quortest::VopHarness harness(div3 ? kModeDivX3 : kModeOlderFormat, w, h);
  if (!harness.ok()) return 0;
  size_t at = 1;
  for (int calls = 0; at < size && calls < 32; ++calls) {
    size_t n = 0;
    std::unique_ptr<uint8_t[]> chunk = NextFuzzChunk(data, size, &at, &n);
    if (div3)
      harness.DecodeDiv3(chunk.get(), n);
    else
      harness.DecodeG1(chunk.get() + (n ? 1 : 0), n ? n - 1 : 0, n ? VopType(chunk[0] % 5) : kVopNotCoded);
  }
  return 0;
}
