#include "decoder/vop_g1.h"

#include <algorithm>
#include <cstring>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/macroblock.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/transform.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "kernels/mc_kernels.h"
#include "kernels/recon_store.h"

namespace {

constexpr int16_t kBorderDc = 128;
constexpr int32_t kEscapeLevelBits = 12;
constexpr uint32_t kStuffing = 1;  // 000000001
constexpr int32_t kTypeIntra = 1, kTypeInter = 3;

// The left neighbour of each block index, as named by the neighbour table.
constexpr int32_t kLeftOf[6] = {1, 0, 3, 2, 4, 5};

// The format's chroma vector: half the luma component truncated, plus one
// whenever the component is not a multiple of 4 (so -1 gives +1).
int32_t ChromaComponent(int32_t v) { return v / 2 + ((v & 3) != 0 ? 1 : 0); }

struct G1Vop {
  Vop* vop;
  BitStream* bs;
  int32_t qp;
  MotionVector* vectors;     // entry -1 .. mbCols
  int16_t leftStore[6][8];  // first column of each block index's latest intra block in the row
  Block16 residual[6];
  Block16 prediction[6];
};

// The six predictions of an inter or not-coded macroblock from refOld.
void Predict(G1Vop& g, int32_t i, int32_t j, MotionVector mv) {
  const Vop* vop = g.vop;
  const auto fetch = Hook<GetPlaneBlock16HalfFn>(kHook_GetPlaneBlock16Half_G1);
  const int32_t r = vop->rounding;
  const int32_t px = 2 * (16 + 16 * j) + mv.x, py = 2 * (16 + 16 * i) + mv.y;
  for (int32_t b = 0; b < 4; ++b) fetch(vop->refOld[0], px + 16 * (b & 1), py + 16 * (b >> 1), &g.prediction[b], r);
  const int32_t cx = 16 + 16 * j + ChromaComponent(mv.x), cy = 16 + 16 * i + ChromaComponent(mv.y);
  fetch(vop->refOld[1], cx, cy, &g.prediction[4], r);
  fetch(vop->refOld[2], cx, cy, &g.prediction[5], r);
}

// The macroblock header up to its vector: the type (intra or inter), or 0
// when the VOP ends here. Stuffing is skipped; four-vector macroblocks and
// invalid codes (mcbpc, cbpy, motion) have no decoding and end the VOP.
int32_t ReadHeader(G1Vop& g, int32_t i, int32_t j, uint8_t (&coded)[6], bool* acPred, MotionVector* mv) {
  BitStream* bs = g.bs;
  // Past the end of the data the bits read as 0, which is no stuffing.
  while (BitStream_PeekBits(bs, 9) == kStuffing) BitStream_SkipBits(bs, 9);
  uint8_t dquant = 0;
  const int32_t type = MacroBlock_ReadMCBPC_G1(bs, g.vop->vopType, &dquant, coded);
  if (type != kTypeIntra && type != kTypeInter) return 0;
  *acPred = type == kTypeIntra && BitStream_ReadBits(bs, 1);
  if (MacroBlock_ReadCBPY_G1(bs, type, coded) < 0) return 0;
  if (dquant) {
    MacroBlock_ReadDQUANT(bs, &g.qp);
    g.qp = std::clamp(g.qp, 1, 31);
  }
  *mv = MotionVector{0, 0};
  if (type == kTypeInter) {
    const MotionVector* v = g.vectors;
    MacroBlock_ReadMVD_G1(bs, mv, v[j - 1].x, v[j - 1].y, v[j].x, v[j].y, v[j + 1].x, v[j + 1].y, i > 0);
    // Valid codes always wrap into -32..31; the value an invalid motion code
    // reads as lies far outside, and a fetch with it would leave the plane.
    auto valid = [](int32_t c) { return c >= -32 && c <= 31; };
    if (!valid(mv->x) || !valid(mv->y)) return 0;
  }
  return type;
}

// Decodes macroblock (i, j) into current; false when the VOP ends at it.
bool DecodeMacroBlock(G1Vop& g, int32_t i, int32_t j) {
  Vop* vop = g.vop;
  BitStream* bs = g.bs;
  uint8_t coded[6] = {};
  bool acPred = false;
  MotionVector mv = {0, 0};
  int32_t type = 0;  // 0: not coded
  if (vop->vopType == kVopI || !BitStream_ReadBits(bs, 1)) {
    type = ReadHeader(g, i, j, coded, &acPred, &mv);
    if (type == 0) return false;
  }
  g.vectors[j] = mv;
  const bool intra = type == kTypeIntra;

  int16_t* dc = reinterpret_cast<int16_t*>(vop->dcRow) + ptrdiff_t(i) * vop->dcStride + 6 * j;
  const auto fill0 = Hook<BlockFill0Fn>(kHook_BlockFill0);
  const auto idct = Hook<InverseDctFn>(kHook_IDCT_Fast_Alt);
  Block16 coefficients;
  for (int32_t b = 0; b < 6; ++b) {
    if (!intra) {
      dc[b] = kBorderDc;
      if (!coded[b]) continue;
      fill0(&coefficients);
      const int32_t n = VLCDecodeInterZZ(bs->buffer, bs->bitLength, coefficients.v, DeZZTable, bs->bitPos, 0,
                                         kEscapeLevelBits);
      if (n <= 0) return false;
      BitStream_SkipBits(bs, uint32_t(n));
      Hook<DeQuantizerOlderInterFn>(kHook_DeQuantizerInter)(&coefficients, &g.residual[b], g.qp);
      idct(&g.residual[b]);
      continue;
    }
    const int32_t differential = BitStream_ReadIntraDC_G1(bs, b);
    uint8_t direction = 0;
    const int32_t predicted = Block_PredictIntraDC_G1(dc[vop->dcLeft[b]], dc[vop->dcTop[b]], dc[vop->dcTopLeft[b]],
                                                      &direction);
    const int16_t level = int16_t(differential + predicted);
    dc[b] = level;
    fill0(&coefficients);
    coefficients.v[0] = level;
    if (coded[b]) {
      const uint8_t* scan = !acPred ? DeZZTable : direction == 1 ? DeZZAltHorizTable : DeZZAltVertTable;
      // The chroma blocks of intra macroblocks take the inter code table.
      const auto decode = b <= 3 ? &VLCDecodeIntraZZ : &VLCDecodeInterZZ;
      const int32_t n = decode(bs->buffer, bs->bitLength, coefficients.v, scan, bs->bitPos, 1, kEscapeLevelBits);
      if (n <= 0) return false;
      BitStream_SkipBits(bs, uint32_t(n));
    }
    if (acPred)
      Block_ApplyACPred_G1(b, direction, &coefficients, g.qp, vop->acQuantRow[j - 1], vop->acQuantRow[j],
                           vop->acTopFor[b] + 8 * j, g.leftStore[kLeftOf[b]]);
    Hook<DeQuantizerOlderIntraFn>(kHook_DeQuantizerIntra)(&coefficients, &g.residual[b], g.qp, b);
    int16_t* top = vop->acTopRows[b] + 8 * j;
    for (int32_t k = 1; k < 8; ++k) {
      top[k] = coefficients.v[k];
      g.leftStore[b][k] = coefficients.v[8 * k];
    }
    idct(&g.residual[b]);
  }
  vop->acQuantRow[j] = intra ? uint8_t(g.qp) : 0;

  Plane* const* cur = vop->current;
  const int32_t strideY = int32_t(cur[0]->width), strideC = int32_t(cur[1]->width);
  uint8_t* y = cur[0]->origin + ptrdiff_t(16 * i) * strideY + 16 * j;
  uint8_t* lower = y + ptrdiff_t(8) * strideY;
  uint8_t* u = cur[1]->origin + ptrdiff_t(8 * i) * strideC + 8 * j;
  uint8_t* v = cur[2]->origin + ptrdiff_t(8 * i) * strideC + 8 * j;
  const auto set = Hook<BlitSetBlockFn>(kHook_BlitSetBlock);
  const auto set2 = Hook<BlitSet2BlockFn>(kHook_BlitSet2Block);
  const Block16* r = g.residual;
  if (intra) {
    set2(y, strideY, &r[0], &r[1]);
    set2(lower, strideY, &r[2], &r[3]);
    set(u, strideC, &r[4]);
    set(v, strideC, &r[5]);
    return true;
  }
  Predict(g, i, j, mv);
  const Block16* p = g.prediction;
  if (type == 0) {
    set2(y, strideY, &p[0], &p[1]);
    set2(lower, strideY, &p[2], &p[3]);
    set(u, strideC, &p[4]);
    set(v, strideC, &p[5]);
    return true;
  }
  const BlitSetHalfFn half[4] = {
      Hook<BlitSetHalfFn>(kHook_BlitSetBlockSetSet), Hook<BlitSetHalfFn>(kHook_BlitSetBlockSetAdd),
      Hook<BlitSetHalfFn>(kHook_BlitSetBlockAddSet), Hook<BlitSetHalfFn>(kHook_BlitSetBlockAddAdd)};
  half[coded[0] * 2 + coded[1]](y, strideY, &p[0], &r[0], &p[1], &r[1]);
  half[coded[2] * 2 + coded[3]](lower, strideY, &p[2], &r[2], &p[3], &r[3]);
  const auto add = Hook<BlitSet1BlockAddFn>(kHook_BlitSet1BlockAdd);
  if (coded[4])
    add(u, strideC, &p[4], &r[4]);
  else
    set(u, strideC, &p[4]);
  if (coded[5])
    add(v, strideC, &p[5], &r[5]);
  else
    set(v, strideC, &p[5]);
  return true;
}

}  // namespace

int32_t DecodeVOP_G1(Vop* vop, BitStream* bs) {
  ZunikParams* ctx = vop->owner;
  const int32_t cols = int32_t(vop->mbCols), rows = int32_t(vop->mbRows);
  G1Vop g;
  g.vop = vop;
  g.bs = bs;
  g.vectors = vop->mvRow + 1;
  g.vectors[-1] = g.vectors[cols] = MotionVector{0, 0};
  std::memset(vop->acQuantRow, 0, size_t(cols));

  if (vop->vopType != kVopNotCoded && Vop_ReadHEADER(vop, bs, 0) != kCoreOK && vop->vopType != kVopNotCoded) {
    // No quantiser to decode with (0, or cut off): nothing of the VOP is decoded.
    return 0;
  }
  for (int32_t c = 0; c < 3; ++c) vop->refOld[c] = vop->refNew[c];
  if (vop->vopType == kVopNotCoded) {
    for (int32_t c = 0; c < 3; ++c) CopyPlane(vop->refOld[c], vop->current[c]);
    vop->quant = uint8_t(ctx->lastQuant);
    return 0;
  }

  g.qp = vop->quant;
  std::memset(g.leftStore, 0, sizeof g.leftStore);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j)
      if (!DecodeMacroBlock(g, i, j)) return 0;
  ctx->lastQuant = vop->quant;
  return 0;
}
