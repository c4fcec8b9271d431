// A stand-in for the VOP decoders, through the decode driver's seam, whose
// pictures show whether the deblocking filter touched them: it also counts the
// references it finds filtered.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/decode_driver.h"

namespace quortest {

// The picture every traced VOP decodes to: 8x8 blocks alternating by 6 levels,
// so that the deblocking filter changes every block edge.
inline uint8_t Pattern(uint32_t x, uint32_t y) { return uint8_t(100 + 6 * (((x >> 3) + (y >> 3)) & 1)); }
inline bool Intact(const Plane* p) {
  for (uint32_t y = 0; y < p->height; ++y)
    for (uint32_t x = 0; x < p->width; ++x)
      if (p->pixels[y * p->width + x] != Pattern(x, y)) return false;
  return true;
}
// The start frame (black) is a reference no VOP decoded.
inline bool IntactReference(const Plane* p) { return p->origin[0] == 0 || Intact(p); }
inline int gFilteredReferences = 0;

inline CoreStatus TraceStage(ZunikParams* c, BitStream*) {
  Vop* v = c->vop;
  const char kind = char(c->data[0]);
  v->vopType = kind == 'I' ? kVopI : kind == 'B' ? kVopB : kVopP;
  v->quant = 12;
  if (kind != 'I') gFilteredReferences += !IntactReference(v->refNew[0]) + !IntactReference(v->refOld[0]);
  Plane* y = v->current[0];
  for (uint32_t r = 0; r < y->height; ++r)
    for (uint32_t x = 0; x < y->width; ++x) y->pixels[r * y->width + x] = Pattern(x, r);
  return kCoreOK;
}

}  // namespace quortest
