// The MPEG-4 Part 2 VOP decoder: the rest of the VOP header, the macroblock
// and block layers, and the reconstruction of every macroblock through the
// hook table, in one pass over the bit stream.
//
// Reading path: DecodeVOP_G2 at the end of the file runs the VOP's steps
// (SetUpVop_G2, SelectReferences_G2, DecodeMacroBlocks_G2, FinishVop_G2);
// DecodeMacroBlock_G2 runs one macroblock's (header, vectors, blocks,
// reconstruction), and ResyncVideoPacket_G2 follows each macroblock. The
// helpers above them read vectors and coefficients.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/block.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/macroblock.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/transform.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "decoder/vop_g2.h"
#include "decoder/vop_g2_internal.h"
#include "kernels/motion_comp.h"
#include "kernels/recon_store.h"

namespace {

enum Kind : int32_t {
  kKindIntra = 1,
  kKindInter = 3,
  kKindGmc = 6,
  kKindDirect = 7,
  kKindInterpolated = 8,
  kKindBackward = 9,
  kKindForward = 10,
  kKindSkippedB = 11,
};

constexpr MotionVector kZeroMv{0, 0};

int32_t Median3(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Rounds v / 2^a with halves away from zero.
int32_t RoundShift(int32_t v, int32_t a) {
  if (a <= 0) return v;
  const int32_t half = int32_t(1) << (a - 1);
  return v > 0 ? (v + half) >> a : (v + half - 1) >> a;
}

// What changes from macroblock to macroblock of one VOP: the quantiser, the
// vector predictors and the current macroblock's kind and vectors; with the
// reader and the kernels the VOP uses.
struct VopDecodeState {
  Vop* vop;
  ZunikParams* ctx;
  BitStream* bs;
  int32_t quarterSample;
  bool interlaced;
  int32_t q;
  int32_t scalerY, scalerC;
  int32_t packetBound;
  int32_t intraDcThreshold;  // intra_dc_vlc_thr of the VOP header
  MotionVector mv[4];        // forward slots (keep the previous macroblock's values)
  MotionVector bmv[4];
  MotionVector forwardPred[2], backwardPred[2];
  int32_t kind;
  bool fourVectors;
  bool fieldPrediction;
  int32_t fieldSelect[2];      // forward top, bottom
  int32_t backFieldSelect[2];  // backward top, bottom
  McTableGroup group;
  DeQuantizerInPlaceIntraFn dequantIntra;
  DeQuantizerInPlaceInterFn dequantInter;
  const MpegMatrixTable* intraMatrix;
  const MpegMatrixTable* interMatrix;
  // While the inter dequantiser's slot holds its portable kernel, the reader
  // reconstructs each inter level where it places it (kPlaceH263, kPlaceMpeg
  // with the matrix weights); else it places the levels as read.
  int32_t placeInter;
  const uint32_t* interWeights;
  // While the transform, the stores and the block fill hold their portable
  // kernels, each block is transformed into the picture as it is stored and
  // left zero for the next macroblock; else the slots are called.
  bool fusedRecon;
  // The intra dequantiser is the portable one: zero levels stay zero; for
  // H.263 the decoder reconstructs only the rows that hold levels.
  bool intraMaskExact;
  bool intraRows;
  // A B-VOP's trd (when at least 1), which direct mode divides by.
  TruncatingDivider trdDivider;
  bool trdDivides;
};

// The B-VOP vector predictors at the start of a video packet. The standard
// resets all four; ffmpeg's encoder resets only the frame (top-field) ones
// and keeps the bottom-field ones, and its streams are decoded its way.
void ResetPacketPredictorsB(VopDecodeState& s) {
  s.forwardPred[0] = s.backwardPred[0] = kZeroMv;
  if (!(s.ctx && (s.ctx->compatFlags & kCompatLavcInterlaced))) s.forwardPred[1] = s.backwardPred[1] = kZeroMv;
}

// What the VOP header fixes for all of its macroblocks. Kept apart from the
// state above, which the out-of-line helpers see, so that the compiler can
// hold these in registers across the macroblock loop.
struct VopConstants {
  int32_t cols, rows, mbCount;
  int32_t strideY, strideC;
  bool isB;     // a B-VOP
  bool gmcVop;  // an S-VOP with GMC
  bool packets;  // a video packet may start after any macroblock
  int32_t markerBits;        // resync marker length
  int32_t mbNumberBits;      // macroblock_number length
  uint32_t minPacketHeader;  // bits a video packet header needs at least
  BlitSet6BlockFn intraStore;
};

// Where one macroblock sits and what its header said.
struct Macroblock {
  int32_t k;             // number in the VOP
  int32_t row, column;
  int32_t x, y;          // luma position of its top-left sample, the 16-sample border included
  uint32_t cbp;          // blocks Y0..Cr with a residual, Y0 in bit 0
  bool skipped;          // not_coded, or a B macroblock over a skipped anchor macroblock
  bool acPred;           // ac_pred_flag
  bool dctField;         // dct_type: field DCT
  MacroBlockMode modeWord;  // what an anchor records for later direct mode
};

void SetQuant(VopDecodeState& s, int32_t q) {
  s.q = std::clamp(q, 1, 31);
  s.scalerY = int32_t(Quantizer_DCScalerY(uint32_t(s.q)));
  s.scalerC = int32_t(Quantizer_DCScalerUV(uint32_t(s.q)));
}

// The median predictor of vector `block` of the current macroblock, with
// ISO/IEC 14496-2's rules for candidates outside the video packet.
MotionVector PredictVector(const VopDecodeState& s, const MotionVector* slots, int32_t block, int32_t k,
                           int32_t column) {
  const Vop* v = s.vop;
  const MotionVector* above = v->mvRow + 2 * (column + 1);  // entry of this column (two vectors)
  const MotionVector* aboveRight = above + 2;
  const bool lastColumn = column == int32_t(v->mbCols) - 1;
  const bool aboveAvailable = k > s.packetBound;
  const bool aboveRightAvailable = k > s.packetBound || (k == s.packetBound && !lastColumn);
  const bool leftAvailable = column > 0 && k - 1 >= s.packetBound - int32_t(v->mbCols) + 1;
  MotionVector a, b, c;
  bool ha, hb, hc;
  switch (block) {
    case 0:
      a = slots[1], ha = leftAvailable;
      b = above[0], hb = aboveAvailable;
      c = aboveRight[0], hc = aboveRightAvailable;
      break;
    case 1:
      a = slots[0], ha = true;
      b = above[1], hb = aboveAvailable;
      c = aboveRight[0], hc = aboveRightAvailable;
      break;
    case 2:
      a = slots[3], ha = leftAvailable;
      b = slots[0], hb = true;
      c = slots[1], hc = true;
      break;
    default:
      a = slots[2], ha = true;
      b = slots[0], hb = true;
      c = slots[1], hc = true;
      break;
  }
  const int available = int(ha) + int(hb) + int(hc);
  if (available == 0) return kZeroMv;
  if (available == 1) return ha ? a : hb ? b : c;
  if (!ha) a = kZeroMv;
  if (!hb) b = kZeroMv;
  if (!hc) c = kZeroMv;
  return MotionVector{int16_t(Median3(a.x, b.x, c.x)), int16_t(Median3(a.y, b.y, c.y))};
}

MotionVector ReadVector(BitStream* bs, int32_t fcode, MotionVector pred) {
  const int32_t x = DecodeMotion_G2(bs, fcode, pred.x);
  const int32_t y = DecodeMotion_G2(bs, fcode, pred.y);
  return MotionVector{int16_t(x), int16_t(y)};
}

// Two field vectors against pred (top) and pred2 (bottom): y halved for the
// field and stored doubled.
void ReadFieldVectors(BitStream* bs, int32_t fcode, MotionVector predTop, MotionVector predBottom,
                      MotionVector* out) {
  const MotionVector preds[2] = {predTop, predBottom};
  for (int i = 0; i < 2; ++i) {
    const int32_t x = DecodeMotion_G2(bs, fcode, preds[i].x);
    const int32_t y = DecodeMotion_G2(bs, fcode, preds[i].y / 2);
    out[i] = MotionVector{int16_t(x), int16_t(uint32_t(y) * 2u)};
  }
}

MotionVector FieldAverage(MotionVector a, MotionVector b) {
  const int32_t sx = a.x + b.x, sy = a.y + b.y;
  return MotionVector{int16_t((sx >> 1) | (sx & 1)), int16_t((sy >> 1) | (sy & 1))};
}

MotionVector GmcVector(const VopDecodeState& s, int32_t x, int32_t y) {
  const ZunikParams* c = s.ctx;
  const int32_t a = c->spriteWarpingAccuracy, Q = s.quarterSample;
  const bool divx413 = c->divxVersion >= 500 && c->divxBuild >= 413;
  const int32_t fcode = s.vop->fcodeForward;
  if (c->warpPointsInEffect <= 1) {
    return MotionVector{int16_t(G2_GmcTranslation(c->warpOffset[0][0], a, Q, fcode, divx413)),
                        int16_t(G2_GmcTranslation(c->warpOffset[0][1], a, Q, fcode, divx413))};
  }
  // Affine: the mean warp displacement over the macroblock's luma samples,
  // in wrapping 32-bit arithmetic.
  const int32_t sh = c->warpShift[0];
  const uint32_t D = uint32_t(1) << std::clamp(a + sh + 1, 0, 31);
  const int32_t X0 = x - 16, Y0 = y - 16;
  uint32_t sumX = 0, sumY = 0;
  for (int32_t j = 0; j < 16; ++j) {
    for (int32_t i = 0; i < 16; ++i) {
      const uint32_t px = uint32_t(c->warpOffset[0][0]) + uint32_t(c->warpMatrix[0][1]) * uint32_t(Y0 + j) +
                          (uint32_t(c->warpMatrix[0][0]) - D) * uint32_t(X0 + i);
      const uint32_t py = uint32_t(c->warpOffset[0][1]) + uint32_t(c->warpMatrix[1][0]) * uint32_t(X0 + i) +
                          (uint32_t(c->warpMatrix[1][1]) - D) * uint32_t(Y0 + j);
      sumX += uint32_t(int32_t(px) >> std::clamp(sh, 0, 31));
      sumY += uint32_t(int32_t(py) >> std::clamp(sh, 0, 31));
    }
  }
  const int32_t R = int32_t(1) << (fcode + 4);
  const int32_t div = std::clamp(a - Q + 8, 0, 31);
  const int32_t vx = std::clamp(RoundShift(int32_t(sumX), div), -R, R - 1);
  const int32_t vy = std::clamp(RoundShift(int32_t(sumY), div), -R, R - 1);
  return MotionVector{int16_t(vx), int16_t(vy)};
}

enum Place : int32_t { kPlaceLevel, kPlaceH263, kPlaceMpeg };

// Where a coefficient reader puts a level: as read, or reconstructed (the
// MPEG form also sums the results for the mismatch control).
template <int32_t P>
struct Placer {
  int32_t qp;
  const uint32_t* weights;
  int32_t sum;
  void Put(int16_t* v, int32_t raster, int32_t level) {
    if constexpr (P == kPlaceLevel) {
      v[raster] = int16_t(level);
    } else if constexpr (P == kPlaceH263) {
      v[raster] = H263Reconstruct(level, qp);
    } else {
      const int16_t f = MpegInterReconstruct(level, int32_t(weights[raster]), qp);
      v[raster] = f;
      sum += f;
    }
  }
  // A level of a code of the table: never zero, at most kCoeffMaxLevel in
  // magnitude, so that the H.263 form, at most 27 x 62 + 61, needs no
  // saturation.
  void PutCoded(int16_t* v, int32_t raster, int32_t level) {
    if constexpr (P == kPlaceH263) {
      const int32_t sign = level >> 31;  // 0 or -1
      v[raster] = int16_t(level * 2 * qp + ((sign ^ ((qp - 1) | 1)) - sign));
    } else {
      Put(v, raster, level);
    }
  }
};

// One coefficient event, every bit read through the bounded reader; false
// on an invalid code (the bits of the levels passed consumed).
bool ReadEvent(BitStream* bs, const RunLevelTable& t, int32_t* lastOut, int32_t* runOut, int32_t* levelOut) {
  int32_t e = VlcTable_Decode(&t.vlc, bs);
  if (e < 0) return false;
  int32_t last, run, level;
  if (e == t.count) {
    if (BitStream_ReadBits(bs, 1) == 0) {
      e = VlcTable_Decode(&t.vlc, bs);
      if (e < 0 || e == t.count) return false;
      last = e >= t.lastStart;
      run = t.runs[e];
      level = t.levels[e] + t.maxLevel[last][run];
      if (BitStream_ReadBits(bs, 1)) level = -level;
    } else if (BitStream_ReadBits(bs, 1) == 0) {
      e = VlcTable_Decode(&t.vlc, bs);
      if (e < 0 || e == t.count) return false;
      last = e >= t.lastStart;
      level = t.levels[e];
      run = t.runs[e] + t.maxRun[last][level] + 1;
      if (BitStream_ReadBits(bs, 1)) level = -level;
    } else {
      last = int32_t(BitStream_ReadBits(bs, 1));
      run = int32_t(BitStream_ReadBits(bs, 6));
      BitStream_SkipBits(bs, 1);
      level = int32_t(BitStream_ReadBits(bs, 12));
      if (level & 0x800) level -= 0x1000;
      BitStream_SkipBits(bs, 1);
    }
  } else {
    last = e >= t.lastStart;
    run = t.runs[e];
    level = t.levels[e];
    if (BitStream_ReadBits(bs, 1)) level = -level;
  }
  *lastOut = last;
  *runOut = run;
  *levelOut = level;
  return true;
}

// An escaped event from the window w at the escape code: the level beyond
// the largest coded for its run ("0"), the run beyond the longest coded for
// its level ("10"), or the fixed-length event ("11"). False (nothing
// consumed) for anything else: another code than the escape, or an escape
// whose inner code is no event.
inline bool ReadEscape(const RunLevelTable& t, CoeffCode e, uint64_t w, uint32_t* p, int32_t* last, int32_t* run,
                       int32_t* level) {
  if ((e.info >> kCoeffKindShift) != kCoeffEscape) return false;
  const int32_t length = e.info & kCoeffBitsMask;
  w <<= length;
  if ((w >> 62) == 3) {
    // last (1), run (6), marker, level (12, two's complement), marker.
    *last = int32_t(w >> 61) & 1;
    *run = int32_t(w >> 55) & 63;
    int32_t l = int32_t(w >> 42) & 0xFFF;
    if (l & 0x800) l -= 0x1000;
    *level = l;
    *p += uint32_t(length) + 2 + 1 + 6 + 1 + 12 + 1;
    return true;
  }
  const int32_t mode = (w >> 63) ? 2 : 1;
  const uint64_t inner = w << mode;
  CoeffCode f = t.packed[inner >> (64 - kCoeffRootBits)];
  if ((f.info >> kCoeffKindShift) == kCoeffLink) f = t.packed[f.level + ((inner << kCoeffRootBits) >> (64 - f.run))];
  if ((f.info >> kCoeffKindShift) != kCoeffEvent) return false;
  const int32_t l = f.info & kCoeffLastFlag ? 1 : 0;
  const int32_t magnitude = f.level < 0 ? -f.level : f.level;
  if (mode == 1) {
    const int32_t m = magnitude + t.maxLevel[l][f.run];
    *level = f.level < 0 ? -m : m;
    *run = f.run;
  } else {
    *level = f.level;
    *run = f.run + t.maxRun[l][magnitude] + 1;
  }
  *last = l;
  *p += uint32_t(length + mode + (f.info & kCoeffBitsMask));
  return true;
}

// The bits a block's events can take at most: 65 events (the 65th is beyond
// position 63) of at most 30 bits (the fixed-length escape), and the 64-bit
// window of the last one.
constexpr uint32_t kBlockBits = 65 * 30 + 64;

// Coefficient events of one block into raster positions by scan, from scan
// position `first`, each placed by the placer and its position added to
// *mask; false on an invalid code or a position beyond 63. Every event is
// one lookup in the packed table by a window of the stream, with one bounds
// test for the whole block; escapes and invalid codes take the bounded
// reader, with the same result. The reader must hold kBlockBits from its
// position; the overrun flag is the caller's.
template <int32_t P>
bool ReadCoefficientsInside(BitStream* bs, const RunLevelTable& t, Block16* block, const uint8_t* scan, int32_t first,
                            Placer<P>& placer, uint64_t* mask) {
  int32_t pos = first;
  uint64_t placed = *mask;
  const uint8_t* const data = bs->buffer;
  const CoeffCode* const table = t.packed;
  int16_t* const v = block->v;
  // The placer in locals, which the stores into the block cannot change.
  Placer<P> put = placer;
  // The stream from p in a register, `avail` bits of it the data's: an event
  // shifts it on, and it is loaded again when fewer bits are left than an
  // escape needs.
  uint32_t p = bs->bitPos;
  uint64_t cache = 0;
  uint32_t avail = 0;
  for (;;) {
    if (avail < 32) {
      cache = BitStream_Load64(data + (p >> 3)) << (p & 7);
      avail = 64 - (p & 7);
    }
    const CoeffCode e = LookUpCoeffCode(table, cache);
    int32_t last, run, level;
    if ((e.info >> kCoeffKindShift) == kCoeffEvent) {
      const uint32_t bits = e.info & kCoeffBitsMask;
      p += bits;
      cache <<= bits;
      avail -= bits;
      pos += e.run;
      if (pos > 63) break;
      const int32_t raster = scan[pos];
      put.PutCoded(v, raster, e.level);
      placed |= uint64_t(1) << raster;
      ++pos;
      if (e.info & kCoeffLastFlag) {
        bs->bitPos = p;
        placer = put;
        *mask = placed;
        return true;
      }
      continue;
    }
    if (!ReadEscape(t, e, cache, &p, &last, &run, &level)) {
      bs->bitPos = p;
      if (!ReadEvent(bs, t, &last, &run, &level)) return false;
      p = bs->bitPos;
    }
    avail = 0;
    pos += run;
    if (pos > 63) break;
    const int32_t raster = scan[pos];
    put.Put(v, raster, level);
    placed |= uint64_t(1) << raster;
    ++pos;
    if (last) {
      bs->bitPos = p;
      placer = put;
      *mask = placed;
      return true;
    }
  }
  bs->bitPos = p;
  return false;
}

// The same for any reader: near the end of the data, on a zero-padded copy of
// what is left, which reads as the bounded reader does. True at the last
// event if no bit past the data was consumed.
template <int32_t P>
bool ReadCoefficients(BitStream* bs, const RunLevelTable& t, Block16* block, const uint8_t* scan, int32_t first,
                      Placer<P>& placer, uint64_t* mask) {
  if (uint64_t(bs->bitPos) + kBlockBits <= bs->bitLength)
    return ReadCoefficientsInside(bs, t, block, scan, first, placer, mask) && !bs->overrun;
  BitStreamTail<kBlockBits / 8 + 1> tail(bs);
  const bool read = ReadCoefficientsInside(&tail.reader, t, block, scan, first, placer, mask);
  tail.Finish(bs);
  return read && !bs->overrun;
}

// The intra DC differential (its marker bit included); false for an invalid
// size code.
bool ReadIntraDc(BitStream* bs, int32_t b, int32_t* dc) {
  const int32_t d = BitStream_ReadIntraDC_G2(bs, b);
  if (d == kBitStreamInvalid) return false;
  *dc = d;
  return true;
}

// A Size x Size area between two planes of the same layout.
template <int Size>
void CopyArea(const uint8_t* src, uint8_t* dst, int32_t stride) {
#pragma GCC unroll 16
  for (int y = 0; y < Size; ++y) std::memcpy(dst + ptrdiff_t(y) * stride, src + ptrdiff_t(y) * stride, Size);
}

struct MacroblockData {
  alignas(16) SixBlock16 blocks;
  alignas(16) SixBlock8 pred;
  // With fused reconstruction: where each coded block's coefficients may be
  // non-zero (the blocks are zero between macroblocks).
  uint64_t mask[6];
};

// Positions AC prediction adds to: row 0 or column 0.
constexpr uint64_t kAcPredictedPositions = 0x01010101010101FFull;

// Whether the macroblock is transformed as it is stored (fused
// reconstruction, but for a field-DCT macroblock, whose blocks are
// rearranged after the transform).
bool FusesRecon(const VopDecodeState& s, const Macroblock& mb) {
  return s.fusedRecon && !(s.interlaced && mb.dctField);
}

// Decodes the six blocks of an intra macroblock; false when the VOP must end.
bool DecodeIntraBlocks(VopDecodeState& s, MacroblockData& m, const Macroblock& mb) {
  Vop* v = s.vop;
  const auto fill0 = Hook<BlockFill0Fn>(kHook_BlockFill0);
  const auto idct = Hook<InverseDctFn>(kHook_IDCT_Fast);
  const bool fuse = FusesRecon(s, mb);
  const int32_t column = mb.column;
  const uint32_t cbp = mb.cbp;
  const bool acPred = mb.acPred;
  uint16_t* dc = v->dcRow + ptrdiff_t(mb.row) * v->dcStride + 6 * column;
  // intra_dc_vlc_thr 0 keeps the DC size codes; 1..6 switch to the AC codes
  // from quantiser 13, 15, ..., 23 on; 7 always uses them.
  const int32_t thr = s.intraDcThreshold;
  const bool dcInAc = thr != 0 && s.q >= (thr == 7 ? 0 : 11 + 2 * thr);
  for (int32_t b = 0; b < 6; ++b) {
    Block16* blk = &m.blocks.b[b];
    if (!fuse) fill0(blk);
    int32_t diff = 0;
    if (!dcInAc && !ReadIntraDc(s.bs, b, &diff)) return false;
    const int32_t S = b < 4 ? s.scalerY : s.scalerC;
    const int32_t A = dc[v->dcLeft[b]], B = dc[v->dcTopLeft[b]], C = dc[v->dcTop[b]];
    int32_t direction, F;
    if (std::abs(A - B) < std::abs(B - C)) {
      direction = 1, F = C;
    } else {
      direction = 2, F = A;
    }
    const int32_t predictor = DivideByScaler(uint32_t(F + S / 2), S);
    const uint8_t* scan;
    if (s.interlaced && v->alternateVerticalScan) {
      scan = DeZZAltVertTable;
    } else if (acPred) {
      scan = direction == 1 ? DeZZAltHorizTable : DeZZAltVertTable;
    } else {
      scan = DeZZTable;
    }
    uint64_t mask = 1;
    if (cbp & (1u << b)) {
      Placer<kPlaceLevel> placer{};
      if (!ReadCoefficients(s.bs, rl_intra_table_G2, blk, scan, dcInAc ? 0 : 1, placer, &mask)) return false;
    }
    if (dcInAc) diff = blk->v[0];
    const int32_t level = diff + predictor;
    blk->v[0] = int16_t(level);
    dc[b] = uint16_t(std::clamp(level * S, -2048, 2047));
    int16_t* topRow = v->acTopRows[b] + 8 * column;
    int16_t* leftCol = v->acLeftRows[b];
    if (acPred) {
      Block_ApplyACPred_G2(b, direction, blk, s.q, v->acQuantRow[column - 1], v->acQuantRow[column],
                           v->acTopFor[b] + 8 * column, v->acLeftFor[b]);
      mask |= kAcPredictedPositions;
    }
#pragma GCC unroll 7
    for (int i = 1; i < 8; ++i) topRow[i] = blk->v[i];
#pragma GCC unroll 7
    for (int i = 1; i < 8; ++i) leftCol[i] = blk->v[8 * i];
    if (fuse && s.intraRows) {
      DequantizeH263IntraRows(blk, s.q, S, mask);
    } else {
      s.dequantIntra(blk, s.q, b, s.scalerY, s.scalerC, s.intraMatrix);
    }
    if (fuse) {
      // The mismatch control of the MPEG form may make F[63] odd.
      m.mask[b] = s.intraMaskExact ? mask | (uint64_t(blk->v[63] != 0) << 63) : ~uint64_t(0);
    } else {
      idct(blk);
    }
  }
  return true;
}

// The coded blocks of a predicted macroblock, their levels placed by P.
template <int32_t P>
bool DecodeInterBlocksAs(VopDecodeState& s, MacroblockData& m, const Macroblock& mb) {
  const Vop* v = s.vop;
  const auto fill0 = Hook<BlockFill0Fn>(kHook_BlockFill0);
  const auto idct = Hook<InverseDctFn>(kHook_IDCT_Fast);
  const bool fuse = FusesRecon(s, mb);
  const uint8_t* scan = s.interlaced && v->alternateVerticalScan ? DeZZAltVertTable : DeZZTable;
  for (int32_t b = 0; b < 6; ++b) {
    if (!(mb.cbp & (1u << b))) continue;
    Block16* blk = &m.blocks.b[b];
    if (!fuse) fill0(blk);
    Placer<P> placer{s.q, s.interWeights, 0};
    uint64_t mask = 0;
    if (!ReadCoefficients(s.bs, rl_inter_table, blk, scan, 0, placer, &mask)) return false;
    if constexpr (P == kPlaceLevel) {
      s.dequantInter(blk, s.q, s.interMatrix);
      mask = ~uint64_t(0);  // whatever kernel the slot holds
    } else if constexpr (P == kPlaceMpeg) {
      // Mismatch control: an even sum makes F[63] odd, or moves it by one.
      if ((placer.sum & 1) == 0) {
        blk->v[63] = int16_t(blk->v[63] ^ 1);
        mask |= uint64_t(1) << 63;
      }
    }
    if (fuse) {
      m.mask[b] = mask;
    } else {
      idct(blk);
    }
  }
  return true;
}

bool DecodeInterBlocks(VopDecodeState& s, MacroblockData& m, const Macroblock& mb) {
  switch (s.placeInter) {
    case kPlaceH263:
      return DecodeInterBlocksAs<kPlaceH263>(s, m, mb);
    case kPlaceMpeg:
      return DecodeInterBlocksAs<kPlaceMpeg>(s, m, mb);
    default:
      return DecodeInterBlocksAs<kPlaceLevel>(s, m, mb);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t DecodeMotion_G2(BitStream* bs, int32_t fcode, int32_t predictor) {
  const uint32_t p = bs->bitPos;
  if (BitStream_WellInside(bs, p)) {
    // Away from the end of the data: the code (at most two levels of the
    // table), its sign and residual from one window of the stream.
    const uint64_t w = BitStream_Load64(bs->buffer + (p >> 3)) << (p & 7);
    const VlcTable& t = mv_vlc;
    const uint32_t root = uint32_t(t.bits);
    uint32_t e = uint32_t(w >> (64 - root)), used = 0;
    int32_t length = t.lengths[e];
    if (length < 0) {
      used = root;
      e = t.codes[e] + uint32_t((w << root) >> (64 + length));
      length = t.lengths[e];
    }
    if (length > 0) {
      used += uint32_t(length);
      const int32_t magnitude = t.codes[e];
      if (magnitude == 0) {
        bs->bitPos = p + used;
        return predictor;
      }
      const bool negative = ((w << used) >> 63) != 0;
      const int32_t r = std::clamp(fcode, 1, 7) - 1;
      const int32_t residual = r > 0 ? int32_t((w << (used + 1)) >> (64 - r)) : 0;
      bs->bitPos = p + used + 1 + uint32_t(r);
      const int32_t diff = ((magnitude - 1) << r) + residual + 1;
      const int32_t value = predictor + (negative ? -diff : diff);
      const int32_t h = 32 << r;
      if (value < -h) return value + 2 * h;
      if (value >= h) return value - 2 * h;
      return value;
    }
    // No code, or a third level: as below.
  }
  const int32_t magnitude = VlcTable_Decode(&mv_vlc, bs);
  if (magnitude < 0) return 65535;
  if (magnitude == 0) return predictor;
  const bool negative = BitStream_ReadBits(bs, 1) != 0;
  const int32_t r = std::clamp(fcode, 1, 7) - 1;
  int32_t residual = 0;
  if (r > 0) residual = int32_t(BitStream_ReadBits(bs, uint32_t(r)));
  const int32_t diff = ((magnitude - 1) << r) + residual + 1;
  const int32_t value = predictor + (negative ? -diff : diff);
  const int32_t h = 32 << r;
  if (value < -h) return value + 2 * h;
  if (value >= h) return value - 2 * h;
  return value;
}

int32_t ReadBits_VideoPacketHeader(BitStream* bs, int32_t markerBits, int32_t mbNumberBits,
                                   int32_t timeIncrementBits, int32_t* quant) {
  if (BitStream_ReadBits(bs, uint32_t(markerBits)) != 1) return -1;
  const int32_t mb = int32_t(BitStream_ReadBits(bs, uint32_t(mbNumberBits)));
  const int32_t q = int32_t(BitStream_ReadBits(bs, 5));
  if (q < 1 || q > 31) return -1;
  *quant = q;
  if (BitStream_ReadBits(bs, 1)) {
    while (BitStream_ReadBits(bs, 1) && !bs->overrun) {
    }
    BitStream_SkipBits(bs, 1);
    BitStream_SkipBits(bs, uint32_t(timeIncrementBits));
    BitStream_SkipBits(bs, 1);
    const uint32_t type = BitStream_ReadBits(bs, 2);
    BitStream_SkipBits(bs, 3);
    if (type != 0) BitStream_SkipBits(bs, 3);
    if (type == 2) BitStream_SkipBits(bs, 3);
  }
  return bs->overrun ? -1 : mb;
}

int32_t G2_ResyncMarkerLength(VopType type, int32_t fcodeForward, int32_t fcodeBackward) {
  if (type == kVopI) return 17;
  if (type == kVopB) return std::max(16 + std::max(fcodeForward, fcodeBackward), 18);
  return 16 + fcodeForward;
}

void G2_DirectVector(MotionVector m, MotionVector d, int32_t trd, int32_t trb, MotionVector* forward,
                     MotionVector* backward) {
  const int32_t fx = d.x + trb * m.x / trd, fy = d.y + trb * m.y / trd;
  forward->x = int16_t(fx);
  forward->y = int16_t(fy);
  backward->x = int16_t(d.x == 0 ? (trb - trd) * m.x / trd : fx - m.x);
  backward->y = int16_t(d.y == 0 ? (trb - trd) * m.y / trd : fy - m.y);
}

int32_t G2_GmcTranslation(int32_t o, int32_t a, int32_t Q, int32_t fcode, bool divx413) {
  int32_t R = int32_t(1) << (std::clamp(fcode, 1, 7) + 4);
  int32_t value;
  if (divx413) {
    R <<= Q;
    // An accuracy below the vector precision scales up instead.
    value = a >= Q ? o / (int32_t(1) << (a - Q)) : int32_t(uint32_t(o) << (Q - a));
  } else {
    value = RoundShift(int32_t(uint32_t(o) << Q), a);
  }
  return std::clamp(value, -R, R - 1);
}


// ---------------------------------------------------------------------------
// The VOP, step by step: set-up, references, then per macroblock its header,
// vectors, blocks and reconstruction, and after it the video packet test.

namespace {

// VOP set-up: the vector row's border entries and the column quantisers, the
// rest of the VOP header (one that cannot be decoded makes the VOP not
// coded), and the tables and hooks every macroblock uses.
void SetUpVop_G2(VopDecodeState& s, Vop* v, BitStream* bs, int32_t quantType, int32_t spriteEnable,
                 int32_t quarterSample) {
  ZunikParams* ctx = v->owner;
  const int32_t cols = int32_t(v->mbCols);
  std::memset(v->mvRow, 0, 2 * sizeof(MotionVector));
  std::memset(v->mvRow + 2 * (cols + 1), 0, 2 * sizeof(MotionVector));
  std::memset(v->acQuantRow, 0, size_t(cols));

  if (Vop_ReadHEADER(v, bs, spriteEnable) != kCoreOK) v->vopType = kVopNotCoded;

  s.vop = v;
  s.ctx = ctx;
  s.bs = bs;
  s.quarterSample = quarterSample;
  s.interlaced = ctx && ctx->interlaced;
  s.intraDcThreshold = v->intraDcVlcThr;
  const int32_t mode = quarterSample ? ((ctx && (ctx->compatFlags & 1)) ? 2 : 1) : 0;
  s.group = LoadMcTableGroup(gHooks, 2 * mode + v->rounding);
  const int intraSlot = quantType == 0 ? kHook_DeQuantizer_InPlace_H263_Intra : kHook_DeQuantizer_InPlace_MPEG_Intra;
  const int interSlot = quantType == 0 ? kHook_DeQuantizer_InPlace_H263_Inter : kHook_DeQuantizer_InPlace_MPEG_Inter;
  s.dequantIntra = Hook<DeQuantizerInPlaceIntraFn>(intraSlot);
  s.dequantInter = Hook<DeQuantizerInPlaceInterFn>(interSlot);
  if (quantType != 0) {
    s.intraMatrix = ctx ? ctx->intraMatrixTable : nullptr;
    s.interMatrix = ctx ? ctx->interMatrixTable : nullptr;
  }
  s.intraMaskExact = HookHoldsPortable(intraSlot);
  s.intraRows = s.intraMaskExact && quantType == 0;
  s.placeInter = kPlaceLevel;
  if (HookHoldsPortable(interSlot)) {
    if (quantType == 0) {
      s.placeInter = kPlaceH263;
    } else if (s.interMatrix && HookHoldsPortable(kHook_New_Mpeg_Table_Inter) &&
               HookHoldsPortable(kHook_Update_Mpeg_Table_Inter)) {
      // The matrix object is the portable one: its weights are readable.
      s.placeInter = kPlaceMpeg;
      s.interWeights = MpegMatrixWeights(s.interMatrix);
    }
  }
  s.trdDivides = v->trd >= 1;
  if (s.trdDivides) s.trdDivider = TruncatingDivider(v->trd);
  s.fusedRecon = HookHoldsPortable(kHook_IDCT_Fast) && HookHoldsPortable(kHook_BlockFill0) &&
                 HookHoldsPortable(kHook_BlitSet6Block_SSSSSS);
  for (int mask = 0; mask < 64 && s.fusedRecon; ++mask)
    s.fusedRecon = HookHoldsPortable(kHookTable_BlitSet6Block8Copy + mask);
}

// The anchors the VOP predicts from. A B-VOP that follows no decoded anchor,
// or whose time falls outside its anchors, is not decoded; one with trd 0 is
// shown as a copy of the older anchor (true). Any VOP but a B-VOP makes the
// newer anchor the older one.
bool SelectReferences_G2(const VopDecodeState& s) {
  Vop* v = s.vop;
  const int32_t lastAnchor = s.ctx ? s.ctx->lastAnchorType : 1;
  if (v->vopType == kVopB && lastAnchor != kVopI && lastAnchor != kVopP && lastAnchor != kVopS)
    v->bOutsideAnchors = 1;
  if (v->bOutsideAnchors) {
    v->bOutsideAnchors = 0;
    v->vopType = kVopNotCoded;
  }
  const bool bCopy = v->vopType == kVopB && v->trd == 0;
  if (v->vopType != kVopB) {
    for (int i = 0; i < 3; ++i) v->refOld[i] = v->refNew[i];
  }
  return bCopy;
}

// A picture that is not decoded: the older anchor for bCopy, else the newer
// anchor, whose macroblocks then read as skipped, with the last quantiser.
void CopyReferencePicture_G2(VopDecodeState& s, bool bCopy) {
  Vop* v = s.vop;
  Plane* const* from = bCopy ? v->refOld : v->refNew;
  for (int i = 0; i < 3; ++i) CopyPlane(from[i], v->current[i]);
  if (bCopy) return;
  if (s.ctx) v->quant = uint8_t(std::clamp(s.ctx->lastQuant, 0, 255));
  std::memset(v->mbModes, 0, sizeof(MacroBlockMode) * v->mbCount);
  std::memset(v->mbVectors, 0, 4 * sizeof(MotionVector) * v->mbCount);
}

// The prediction state a macroblock starts from: the left vectors are cleared
// at the start of a row (and a B-VOP's predictors with them).
Macroblock BeginMacroBlock_G2(VopDecodeState& s, const VopConstants& vc, int32_t k, int32_t row, int32_t column) {
  Macroblock mb{};
  mb.k = k;
  mb.row = row;
  mb.column = column;
  mb.x = 16 + 16 * column;
  mb.y = 16 + 16 * row;
  mb.modeWord = kMbCoded;
  if (column == 0) {
    s.mv[1] = s.mv[3] = s.bmv[1] = s.bmv[3] = kZeroMv;
    if (vc.isB) s.forwardPred[0] = s.forwardPred[1] = s.backwardPred[0] = s.backwardPred[1] = kZeroMv;
  }
  s.kind = kKindInter;
  s.fourVectors = false;
  s.fieldPrediction = false;
  s.fieldSelect[0] = 0, s.fieldSelect[1] = 1;
  s.backFieldSelect[0] = 0, s.backFieldSelect[1] = 1;
  return mb;
}

// The header of a coded macroblock of an I-, P- or S-VOP: mcbpc (stuffing
// skipped), ac_pred_flag, cbpy, dquant and the interlaced fields; false on an
// invalid code.
bool ReadAnchorMacroBlockHeader_G2(VopDecodeState& s, const VopConstants& vc, Macroblock& mb) {
  BitStream* bs = s.bs;
  int32_t symbol;
  if (s.vop->vopType == kVopI) {
    do {
      if (BitStream_PeekBits(bs, 9) == 1) {
        BitStream_SkipBits(bs, 9);
        symbol = -2;
      } else {
        symbol = VlcTable_Decode(&intra_MCBPC_vlc, bs);
      }
    } while (symbol == -2 && !bs->overrun);
    if (symbol < 0) return false;
    s.kind = kKindIntra;
    mb.cbp = ((symbol & 2) ? 0x10u : 0u) | ((symbol & 1) ? 0x20u : 0u);
    if (symbol & 4) mb.modeWord |= kMbDquant;
  } else {
    do symbol = VlcTable_Decode(&inter_MCBPC_vlc, bs);
    while (symbol == 20 && !bs->overrun);  // stuffing
    if (symbol < 0 || symbol > 19) return false;
    mb.cbp = ((symbol & 2) ? 0x10u : 0u) | ((symbol & 1) ? 0x20u : 0u);
    if (symbol & 8) mb.modeWord |= kMbDquant;
    if (symbol & 4) {
      s.kind = kKindIntra;
    } else {
      s.fourVectors = (symbol & 16) != 0;
      if (vc.gmcVop && !s.fourVectors && BitStream_ReadBits(bs, 1)) s.kind = kKindGmc;
    }
  }
  if (s.kind == kKindIntra) mb.acPred = BitStream_ReadBits(bs, 1) != 0;
  const IvlcEntry& cy = ivlcCBPY[BitStream_PeekBits(bs, 6)];
  if (cy.value == kBitStreamInvalid) return false;
  BitStream_SkipBits(bs, uint32_t(cy.length));
  uint32_t bits = uint32_t(cy.value) & 15u;
  if (s.kind != kKindIntra) bits ^= 15u;
  mb.cbp |= bits;
  if (mb.modeWord & kMbDquant) {
    int32_t q = s.q;
    MacroBlock_ReadDQUANT(bs, &q);
    SetQuant(s, q);
  }
  if (s.interlaced) {
    if (s.kind == kKindIntra || mb.cbp) mb.dctField = BitStream_ReadBits(bs, 1) != 0;
    if (s.kind == kKindInter && !s.fourVectors) {
      s.fieldPrediction = BitStream_ReadBits(bs, 1) != 0;
      if (s.fieldPrediction) {
        // For the direct mode of later B-VOPs: field prediction and the two
        // reference-field selects.
        mb.modeWord |= kMbDirect;
        s.fieldSelect[0] = int32_t(BitStream_ReadBits(bs, 1));
        s.fieldSelect[1] = int32_t(BitStream_ReadBits(bs, 1));
        if (s.fieldSelect[0]) mb.modeWord |= kMbBackward;
        if (s.fieldSelect[1]) mb.modeWord |= kMbForward;
      }
    }
  }
  return true;
}

// The header of a B macroblock whose co-located anchor macroblock is coded:
// modb, mb_type, cbpb, dbquant and the interlaced fields; false on an
// invalid mb_type.
bool ReadBMacroBlockHeader_G2(VopDecodeState& s, Macroblock& mb) {
  BitStream* bs = s.bs;
  if (BitStream_ReadBits(bs, 1)) {
    s.kind = kKindSkippedB;
    return true;
  }
  const bool noCbp = BitStream_ReadBits(bs, 1) != 0;
  const int32_t type = VlcTable_Decode(&mb_type_b_vlc, bs);
  if (type < 0 || type > 3) return false;
  s.kind = type + kKindDirect;
  uint32_t cbp = 0;
  if (!noCbp) cbp = BitStream_ReadBits(bs, 6);
  // cbpb's first bit is Y0.
  mb.cbp = ((cbp >> 5) & 1) | ((cbp >> 3) & 2) | ((cbp >> 1) & 4) | ((cbp << 1) & 8) | ((cbp << 3) & 16) |
           ((cbp << 5) & 32);
  if (s.kind != kKindDirect && mb.cbp) {
    if (BitStream_ReadBits(bs, 1)) SetQuant(s, s.q + (BitStream_ReadBits(bs, 1) ? 2 : -2));
  }
  if (s.interlaced) {
    if (mb.cbp) mb.dctField = BitStream_ReadBits(bs, 1) != 0;
    if (s.kind != kKindDirect) {
      s.fieldPrediction = BitStream_ReadBits(bs, 1) != 0;
      if (s.fieldPrediction) {
        if (s.kind != kKindBackward) {
          s.fieldSelect[0] = int32_t(BitStream_ReadBits(bs, 1));
          s.fieldSelect[1] = int32_t(BitStream_ReadBits(bs, 1));
        }
        if (s.kind != kKindForward) {
          s.backFieldSelect[0] = int32_t(BitStream_ReadBits(bs, 1));
          s.backFieldSelect[1] = int32_t(BitStream_ReadBits(bs, 1));
        }
      }
    }
  }
  return true;
}

// The macroblock header: whether the macroblock is skipped (a skipped
// macroblock of a GMC S-VOP is predicted by the warp, any other one is the
// forward reference's), else its coded header; false when the VOP must end.
bool ReadMacroBlockHeader_G2(VopDecodeState& s, const VopConstants& vc, Macroblock& mb) {
  const Vop* v = s.vop;
  BitStream* bs = s.bs;
  if (v->vopType == kVopP || v->vopType == kVopS) {
    mb.skipped = BitStream_ReadBits(bs, 1) != 0;
  } else if (vc.isB) {
    mb.skipped = !(v->refModes[mb.k] & kMbCoded);
  }
  bool ok = true;
  if (mb.skipped) {
    if (vc.gmcVop) {
      s.kind = kKindGmc;
      const MotionVector g = GmcVector(s, mb.x, mb.y);
      for (MotionVector& e : s.mv) e = g;
      mb.modeWord = kMbCoded;
    } else {
      s.kind = kKindInter;
      for (MotionVector& e : s.mv) e = kZeroMv;
      mb.modeWord = 0;
    }
  } else if (!vc.isB) {
    ok = ReadAnchorMacroBlockHeader_G2(s, vc, mb);
  } else {
    ok = ReadBMacroBlockHeader_G2(s, mb);
  }
  return ok && !bs->overrun;
}

// The forward vectors of a P or S macroblock against their median
// predictors: two field vectors (the lower entries their average), four
// vectors, or one in every entry.
void ReadInterVectors_G2(VopDecodeState& s, const Macroblock& mb) {
  BitStream* bs = s.bs;
  const int32_t fcode = s.vop->fcodeForward;
  if (s.fieldPrediction) {
    const MotionVector p = PredictVector(s, s.mv, 0, mb.k, mb.column);
    MotionVector f[2];
    ReadFieldVectors(bs, fcode, p, p, f);
    const MotionVector avg = FieldAverage(f[0], f[1]);
    s.mv[0] = f[0], s.mv[1] = f[1], s.mv[2] = s.mv[3] = avg;
  } else if (s.fourVectors) {
    for (int32_t b = 0; b < 4; ++b) s.mv[b] = ReadVector(bs, fcode, PredictVector(s, s.mv, b, mb.k, mb.column));
  } else {
    const MotionVector mv = ReadVector(bs, fcode, PredictVector(s, s.mv, 0, mb.k, mb.column));
    for (MotionVector& e : s.mv) e = mv;
  }
}

// Direct-mode vectors (the delta read for a direct macroblock, zero for a
// skipped one) from the co-located anchor macroblock's.
void DirectVectors_G2(VopDecodeState& s, const Macroblock& mb) {
  const Vop* v = s.vop;
  const int32_t trd = v->trd, trbIso = int32_t(v->trd) - int32_t(v->trb);
  MotionVector d = kZeroMv;
  if (s.kind == kKindDirect) d = ReadVector(s.bs, 1, kZeroMv);
  const MotionVector* co = v->refVectors + 4 * mb.k;
  const MacroBlockMode coMode = v->refModes[mb.k];
  if (s.interlaced && (coMode & kMbDirect)) {
    // The co-located macroblock was field predicted: each field scales its
    // own vector by field-period distances, corrected for the field it
    // referred to.
    s.fieldPrediction = true;
    const int32_t frameTicks = std::max(1, std::min(trbIso, trd - trbIso));
    const int32_t pp = 2 * trd / frameTicks, pb = 2 * trbIso / frameTicks;
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t select = (coMode & (i ? kMbForward : kMbBackward)) ? 1 : 0;
      const int32_t tpp = v->topFieldFirst ? pp - select + i : pp + select - i;
      const int32_t tpb = v->topFieldFirst ? pb - select + i : pb + select - i;
      s.fieldSelect[i] = select;
      s.backFieldSelect[i] = i;
      MotionVector f, b;
      if (tpp <= 0) {
        f = b = kZeroMv;
      } else {
        G2_DirectVector(MotionVector{co[i].x, int16_t(co[i].y / 2)}, d, tpp, tpb, &f, &b);
      }
      s.mv[i] = MotionVector{f.x, int16_t(uint32_t(f.y) * 2u)};
      s.bmv[i] = MotionVector{b.x, int16_t(uint32_t(b.y) * 2u)};
    }
    s.mv[2] = s.mv[3] = FieldAverage(s.mv[0], s.mv[1]);
    s.bmv[2] = s.bmv[3] = FieldAverage(s.bmv[0], s.bmv[1]);
  } else if (s.trdDivides) {
    // G2_DirectVector with its divisions by trd as multiplications.
    const TruncatingDivider& div = s.trdDivider;
    for (int32_t b = 0; b < 4; ++b) {
      const MotionVector m = co[b];
      const int32_t fx = d.x + div.Divide(trbIso * m.x), fy = d.y + div.Divide(trbIso * m.y);
      s.mv[b] = MotionVector{int16_t(fx), int16_t(fy)};
      s.bmv[b] = MotionVector{int16_t(d.x == 0 ? div.Divide((trbIso - trd) * m.x) : fx - m.x),
                              int16_t(d.y == 0 ? div.Divide((trbIso - trd) * m.y) : fy - m.y)};
    }
  } else {
    for (int32_t b = 0; b < 4; ++b) G2_DirectVector(co[b], d, trd, trbIso, &s.mv[b], &s.bmv[b]);
  }
}

// One direction's vectors of a B macroblock against that direction's
// predictors: two field vectors (the other entries their average) or one
// frame vector in every entry.
inline void ReadBDirectionVectors_G2(VopDecodeState& s, int32_t fcode, MotionVector* pred, MotionVector* out) {
  if (s.fieldPrediction) {
    MotionVector f[2];
    ReadFieldVectors(s.bs, fcode, pred[0], pred[1], f);
    pred[0] = f[0], pred[1] = f[1];
    out[0] = f[0], out[1] = f[1], out[2] = out[3] = FieldAverage(f[0], f[1]);
  } else {
    const MotionVector mv = ReadVector(s.bs, fcode, pred[0]);
    pred[0] = pred[1] = mv;
    for (int i = 0; i < 4; ++i) out[i] = mv;
  }
}

// The vectors of a macroblock that is not skipped, by its kind.
void ReadVectors_G2(VopDecodeState& s, const Macroblock& mb) {
  const Vop* v = s.vop;
  switch (s.kind) {
    case kKindIntra:
      for (MotionVector& e : s.mv) e = kZeroMv;
      break;
    case kKindGmc: {
      const MotionVector g = GmcVector(s, mb.x, mb.y);
      for (MotionVector& e : s.mv) e = g;
      break;
    }
    case kKindInter:
      ReadInterVectors_G2(s, mb);
      break;
    case kKindDirect:
    case kKindSkippedB:
      DirectVectors_G2(s, mb);
      break;
    default:  // interpolated, backward, forward
      if (s.kind != kKindBackward) ReadBDirectionVectors_G2(s, v->fcodeForward, s.forwardPred, s.mv);
      if (s.kind != kKindForward) ReadBDirectionVectors_G2(s, v->fcodeBackward, s.backwardPred, s.bmv);
      break;
  }
}

// The blocks: an intra macroblock's six, or the coded blocks of a predicted
// one (whose DC predictors are reset); false when the VOP must end.
bool DecodeBlocks_G2(VopDecodeState& s, MacroblockData& m, Macroblock& mb) {
  bool ok = true;
  if (s.kind == kKindIntra) {
    ok = DecodeIntraBlocks(s, m, mb);
  } else {
    const Vop* v = s.vop;
    uint16_t* dc = v->dcRow + ptrdiff_t(mb.row) * v->dcStride + 6 * mb.column;
    for (int b = 0; b < 6; ++b) dc[b] = 1024;
    if (!mb.skipped && s.kind != kKindSkippedB) ok = DecodeInterBlocks(s, m, mb);
    else mb.cbp = 0;
  }
  return ok && !s.bs->overrun;
}

// Motion compensation: the forward prediction (unless backward only), then
// the backward one (averaged into it when both are used), into m.pred.
void PredictMacroBlock_G2(const VopDecodeState& s, const VopConstants& vc, MacroblockData& m, const Macroblock& mb,
                          bool four, bool field) {
  const Vop* v = s.vop;
  const int32_t maxX = 16 * vc.cols + 16, maxY = 16 * vc.rows + 16;
  if (s.kind != kKindBackward) {
    Plane* const* fwd = v->refOld;
    MotionCompensate_4block(MotionVectorWord(s.mv[0]), MotionVectorWord(s.mv[1]), MotionVectorWord(s.mv[2]),
                            MotionVectorWord(s.mv[3]), mb.x, mb.y, maxX, maxY, fwd[0]->pixels, fwd[1]->pixels,
                            fwd[2]->pixels, vc.strideY, 8 * vc.strideY, vc.strideC, &s.group.predictSet, &m.pred,
                            four, s.quarterSample, s.kind == kKindGmc, field, s.fieldSelect[0], s.fieldSelect[1],
                            s.ctx, v->rounding);
  }
  if (s.kind >= kKindDirect && s.kind != kKindForward) {
    Plane* const* bwd = v->refNew;
    const McTableSet* set = s.kind == kKindBackward ? &s.group.predictSet : &s.group.averageSet;
    MotionCompensate_4block(MotionVectorWord(s.bmv[0]), MotionVectorWord(s.bmv[1]), MotionVectorWord(s.bmv[2]),
                            MotionVectorWord(s.bmv[3]), mb.x, mb.y, maxX, maxY, bwd[0]->pixels, bwd[1]->pixels,
                            bwd[2]->pixels, vc.strideY, 8 * vc.strideY, vc.strideC, set, &m.pred, four,
                            s.quarterSample, 0, field, s.backFieldSelect[0], s.backFieldSelect[1], s.ctx,
                            v->rounding);
  }
}

// Where block b of a macroblock lies in the picture.
inline uint8_t* BlockDestination(int32_t b, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t strideY) {
  if (b >= 4) return b == 4 ? dstU : dstV;
  return dstY + 8 * (b & 1) + ptrdiff_t(8 * (b >> 1)) * strideY;
}

// The fused stores: each block transformed into the picture (added to its
// prediction for a predicted macroblock, whose uncoded blocks are the
// prediction), as the slots' transform and stores would store it.
void StoreIntraFused(MacroblockData& m, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t strideY,
                     int32_t strideC) {
  for (int32_t b = 0; b < 6; ++b)
    gTransformForms->putClear(&m.blocks.b[b], m.mask[b], BlockDestination(b, dstY, dstU, dstV, strideY), b < 4 ? strideY : strideC);
}

void StoreInterFused(MacroblockData& m, uint32_t cbp, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t strideY,
                     int32_t strideC) {
  for (int32_t b = 0; b < 6; ++b) {
    uint8_t* dst = BlockDestination(b, dstY, dstU, dstV, strideY);
    const int32_t stride = b < 4 ? strideY : strideC;
    const uint8_t* pred = m.pred.b[b].v;
    if (cbp & (1u << b)) {
      gTransformForms->addClear(&m.blocks.b[b], m.mask[b], pred, dst, stride);
    } else {
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) std::memcpy(dst + ptrdiff_t(r) * stride, pred + 8 * r, 8);
    }
  }
}

// Reconstruction into the current picture: an anchor records the
// macroblock's mode and vectors for direct mode; an intra macroblock is
// stored, a skipped one (but under GMC) copied from the forward reference,
// any other one predicted with its residual added. The vector row keeps the
// lower vectors for the next row's predictors.
void ReconstructMacroBlock_G2(VopDecodeState& s, const VopConstants& vc, MacroblockData& m, Macroblock& mb) {
  Vop* v = s.vop;
  const int32_t strideY = vc.strideY, strideC = vc.strideC;
  uint8_t* dstY = v->current[0]->origin + ptrdiff_t(16 * mb.row) * strideY + 16 * mb.column;
  uint8_t* dstU = v->current[1]->origin + ptrdiff_t(8 * mb.row) * strideC + 8 * mb.column;
  uint8_t* dstV = v->current[2]->origin + ptrdiff_t(8 * mb.row) * strideC + 8 * mb.column;
  if (!vc.isB) {
    v->mbModes[mb.k] = mb.modeWord & (kMbCoded | kMbDirect | kMbBidirectional);
    std::memcpy(v->mbVectors + 4 * mb.k, s.mv, sizeof(s.mv));
  }
  const bool fuse = FusesRecon(s, mb);
  if (s.kind == kKindIntra) {
    v->acQuantRow[mb.column] = uint8_t(s.q);
    if (fuse) {
      StoreIntraFused(m, dstY, dstU, dstV, strideY, strideC);
    } else {
      if (s.interlaced && mb.dctField) MacroBlock_Frame_To_Field(&m.blocks);
      vc.intraStore(dstY, dstU, dstV, strideY, strideC, &m.blocks, nullptr);
    }
  } else if (mb.skipped && s.kind == kKindInter) {
    // A skipped macroblock is the reference's, unchanged: copied in place
    // rather than predicted into a block and stored back.
    v->acQuantRow[mb.column] = 0;
    Plane* const* fwd = v->refOld;
    const ptrdiff_t atY = dstY - v->current[0]->pixels, atC = dstU - v->current[1]->pixels;
    CopyArea<16>(fwd[0]->pixels + atY, dstY, strideY);
    CopyArea<8>(fwd[1]->pixels + atC, dstU, strideC);
    CopyArea<8>(fwd[2]->pixels + atC, dstV, strideC);
  } else {
    v->acQuantRow[mb.column] = 0;
    uint32_t cbp = mb.cbp;
    if (s.interlaced && mb.dctField) {
      const auto fill0 = Hook<BlockFill0Fn>(kHook_BlockFill0);
      for (int b = 0; b < 4; ++b)
        if (!(cbp & (1u << b))) fill0(&m.blocks.b[b]);
      cbp |= 15u;
      MacroBlock_Frame_To_Field(&m.blocks);
    }
    const bool four = !s.fieldPrediction && (s.kind == kKindDirect || s.kind == kKindSkippedB || s.fourVectors);
    const bool field = s.interlaced && s.fieldPrediction;
    PredictMacroBlock_G2(s, vc, m, mb, four, field);
    if (fuse) {
      StoreInterFused(m, cbp, dstY, dstU, dstV, strideY, strideC);
    } else {
      const auto store = HookAs<BlitSet6Block8Fn>(gHooks[kHookTable_BlitSet6Block8Copy + (cbp & 63u)]);
      store(dstY, dstU, dstV, strideY, strideC, &m.pred, &m.blocks);
    }
    // A field macroblock's neighbours see the average vector; the anchor
    // keeps the field vectors for direct mode.
    if (field) s.mv[0] = s.mv[1] = s.mv[2];
  }
  v->mvRow[2 * (mb.column + 1)] = s.mv[2];
  v->mvRow[2 * (mb.column + 1) + 1] = s.mv[3];
  // A macroblock stored through the slots leaves its transformed blocks behind.
  if (s.fusedRecon && !fuse) std::memset(&m.blocks, 0, sizeof m.blocks);
}

// One macroblock, from its header to its pixels; false when the VOP must end
// (an invalid code or the end of the data).
bool DecodeMacroBlock_G2(VopDecodeState& s, const VopConstants& vc, MacroblockData& m, Macroblock& mb) {
  if (!ReadMacroBlockHeader_G2(s, vc, mb)) return false;
  if (!mb.skipped) ReadVectors_G2(s, mb);
  if (!DecodeBlocks_G2(s, m, mb)) return false;
  ReconstructMacroBlock_G2(s, vc, m, mb);
  return true;
}

// Video packet resynchronisation after macroblock mb: a video packet header
// at the next byte boundary that names the next macroblock starts a new
// packet (its quantiser, the prediction state of a picture edge); anything
// else is left for the next macroblock to read.
void ResyncVideoPacket_G2(VopDecodeState& s, const VopConstants& vc, const Macroblock& mb) {
  Vop* v = s.vop;
  BitStream* bs = s.bs;
  const int32_t cols = vc.cols;
  const uint32_t after = bs->bitPos;
  BitStream probe = *bs;
  const uint32_t byteAt = probe.bitPos >> 3;
  BitStream two = probe;
  two.bitPos = (byteAt + 1) * 8;
  if (BitStream_PeekBits(&two, 16) != 0 || (byteAt + 3) * 8 > bs->bitLength) return;
  BitStream_AlignBitsForStartCode(&probe);
  int32_t q = 0;
  if (BitStream_BitsLeft(&probe) >= vc.minPacketHeader &&
      ReadBits_VideoPacketHeader(&probe, vc.markerBits, vc.mbNumberBits, s.ctx ? s.ctx->timeIncrementBits : 0, &q) ==
          mb.k + 1) {
    bs->bitPos = probe.bitPos;
    SetQuant(s, q);
    const int32_t nextColumn = (mb.k + 1) % cols;
    const int32_t slots = cols + nextColumn + 1;
    // The grid's border column counts as one macroblock slot per row.
    const ptrdiff_t end = (v->dcRow - v->dcGrid) + ptrdiff_t(mb.row) * v->dcStride + 6 * mb.column + 6;
    for (ptrdiff_t e = std::max<ptrdiff_t>(0, end - 6 * ptrdiff_t(slots)); e < end; ++e) v->dcGrid[e] = 1024;
    std::memset(v->acQuantRow, s.q, size_t(cols));
    std::memset(v->acTopStore, 0, 96 * size_t(cols));
    std::memset(v->acLeftStore, 0, sizeof(v->acLeftStore));
    for (MotionVector& e : s.mv) e = kZeroMv;
    ResetPacketPredictorsB(s);
    s.packetBound = mb.k + 1 + cols - 1;
  } else {
    bs->bitPos = after;
  }
}

// Asks the memory system early for the references' luma samples around
// macroblock (row, column) (the next one: its prediction most often reads
// there), so that they have arrived when its prediction or copy reads them.
// Inlined: a call of a function whose only effect is a prefetch is dropped as
// having none.
[[gnu::always_inline]] inline void PrefetchReferences_G2(const VopDecodeState& s, const VopConstants& vc, int32_t row,
                                                         int32_t column) {
  if (column >= vc.cols) return;
  const Vop* v = s.vop;
  const int32_t strideY = vc.strideY;
  const ptrdiff_t atY = ptrdiff_t(16 * row + 16) * strideY + 16 * column + 16;
  // Luma alone: asking for the chroma rows too costs more than it saves.
  for (const Plane* luma : {v->refOld[0], vc.isB ? v->refNew[0] : nullptr}) {
    if (!luma) continue;
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) __builtin_prefetch(luma->pixels + atY + ptrdiff_t(r) * strideY);
  }
}

// The macroblocks in raster order, each followed by the test for a video
// packet header; the first that cannot be decoded ends the VOP, leaving the
// rest of the picture as it was.
void DecodeMacroBlocks_G2(VopDecodeState& s, int32_t spriteEnable, int32_t resyncMarkerDisable) {
  const Vop* v = s.vop;
  VopConstants vc;
  vc.cols = int32_t(v->mbCols);
  vc.rows = int32_t(v->mbRows);
  vc.mbCount = int32_t(v->mbCount);
  vc.strideY = int32_t(v->current[0]->width);
  vc.strideC = int32_t(v->current[1]->width);
  vc.isB = v->vopType == kVopB;
  vc.gmcVop = v->vopType == kVopS && spriteEnable == 2;
  vc.packets = !resyncMarkerDisable;
  vc.mbNumberBits = int32_t(Log2(v->mbCount - 1) + 1);
  vc.markerBits = G2_ResyncMarkerLength(v->vopType, v->fcodeForward, v->fcodeBackward);
  vc.minPacketHeader = uint32_t(vc.markerBits + vc.mbNumberBits + 6);
  vc.intraStore = Hook<BlitSet6BlockFn>(kHook_BlitSet6Block_SSSSSS);
  SetQuant(s, v->quant);
  s.packetBound = vc.cols - 1;
  MacroblockData m{};
  for (int32_t row = 0, k = 0; row < vc.rows; ++row) {
    for (int32_t column = 0; column < vc.cols; ++column, ++k) {
      PrefetchReferences_G2(s, vc, row, column + 1);
      Macroblock mb = BeginMacroBlock_G2(s, vc, k, row, column);
      if (!DecodeMacroBlock_G2(s, vc, m, mb)) return;
      if (vc.packets && k + 1 < vc.mbCount) ResyncVideoPacket_G2(s, vc, mb);
    }
  }
}

// End of VOP: a decoded anchor becomes the newer anchor, with its modes and
// vectors; the context remembers the VOP's type and quantiser.
void FinishVop_G2(const VopDecodeState& s, bool bCopy) {
  Vop* v = s.vop;
  ZunikParams* ctx = s.ctx;
  if (ctx) ctx->lastQuant = v->quant;
  if (v->vopType != kVopB) {
    for (int i = 0; i < 3; ++i) v->refNew[i] = v->current[i];
    v->refModes = v->mbModes;
    v->refVectors = v->mbVectors;
    if (ctx) ctx->lastAnchorType = v->vopType;
  }
  if (ctx) ctx->lastVopType = bCopy ? kVopB : v->vopType;
}

}  // namespace

CoreStatus DecodeVOP_G2(Vop* v, BitStream* bs, int32_t quantType, int32_t spriteEnable, int32_t quarterSample,
                        int32_t resyncMarkerDisable) {
  VopDecodeState s{};
  SetUpVop_G2(s, v, bs, quantType, spriteEnable, quarterSample);
  const bool bCopy = SelectReferences_G2(s);
  if (v->vopType == kVopNotCoded || bCopy) CopyReferencePicture_G2(s, bCopy);
  else DecodeMacroBlocks_G2(s, spriteEnable, resyncMarkerDisable);
  FinishVop_G2(s, bCopy);
  return kCoreOK;
}
