// libFuzzer target: the DivX 3 and older-format VOP decoders fed outside
// bytes directly, as the decode driver would call them: each chunk into a new
// frame, the frames padded and kept as the two references.
//
// Input: byte 0 picks the decoder (bit 0) and the picture size (bits 1-2);
// then chunks, each a 16-bit big-endian length and that many bytes (the last
// one takes what is left). An older-format chunk's first byte gives its VOP
// type modulo 5 (what the driver reads from the VOP header; 0 when it finds
// the chunk too short), the rest is the VOP from vop_coded on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/bitstream.h"
#include "fuzz_chunks.h"
#include "core/context.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/vop_div3.h"
#include "decoder/vop_g1.h"

namespace {

struct Frames {
  Plane* planes[3][3] = {};
  ~Frames() {
    for (auto& set : planes)
      for (Plane* p : set) DisposePlanePtr(p);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = InitZunikex() == kCoreOK;
  if (!initialised || size < 1) return 0;
  const bool div3 = data[0] & 1;
  static const uint32_t sizes[4][2] = {{16, 16}, {48, 32}, {40, 24}, {174, 98}};
  const uint32_t w = sizes[(data[0] >> 1) & 3][0], h = sizes[(data[0] >> 1) & 3][1];
  ZunikParams* c = NewZunikParamsPtr(div3 ? kModeDivX3 : kModeOlderFormat, 1, w, h, w, h);
  if (!c) return 0;
  Vop* v = c->vop;
  Frames frames;
  for (auto& set : frames.planes) {
    set[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
    set[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    set[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    if (!set[0] || !set[1] || !set[2]) {
      DisposeZunikParamsPtr(c);
      return 0;
    }
  }
  int newest = 0, older = 0, next = 1;
  size_t at = 1;
  for (int calls = 0; at < size && calls < 32; ++calls) {
    size_t n = 0;
    std::unique_ptr<uint8_t[]> chunk = NextFuzzChunk(data, size, &at, &n);
    for (int i = 0; i < 3; ++i) {
      v->current[i] = frames.planes[next][i];
      v->refNew[i] = frames.planes[newest][i];
      v->refOld[i] = frames.planes[older][i];
    }
    BitStream bs;
    bool decoded;
    if (div3) {
      BitStream_InitReader(&bs, chunk.get(), uint32_t(n));
      decoded = ReadVopHeaderDIV3(c, &bs) == 0 && DecodeVOP_DIV3(v, &bs) == 0;
    } else {
      v->vopType = n ? VopType(chunk[0] % 5) : kVopNotCoded;
      BitStream_InitReader(&bs, chunk.get() + (n ? 1 : 0), uint32_t(n ? n - 1 : 0));
      decoded = DecodeVOP_G1(v, &bs) == 0;
    }
    if (decoded) Vop_Pad(v->current[0], v->current[1], v->current[2], int32_t(v->alignedWidth), int32_t(v->alignedHeight));
    older = newest;
    newest = next;
    next = 0;
    while (next == newest || next == older) ++next;
  }
  DisposeZunikParamsPtr(c);
  return 0;
}
