/*
 * Writes macroblock headers and coefficients, reads the older format's headers, and predicts
 * vectors, DC and AC values. The coefficient writer and the bit counter are one template, so a
 * cost measured here equals the bits written later. On the encoder side
 * MacroBlock_ACPred_Decide_Brute compares both ways of coding an intra macroblock and leaves the
 * levels as they were; MacroBlock_ACPred_MakeResidual then applies the prediction and
 * MacroBlock_ACPred_ApplyResidual undoes it. Those three work in place on a frame-wide array and
 * read the left and above macroblocks, which must hold plain levels. The functions keep no state
 * of their own, but the coefficient tables must be built first.
 */
#include "core/macroblock.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <iterator>

#include "core/block.h"
#include "core/hooks.h"
#include "core/quant.h"
#include "core/vlc.h"

namespace {
// Library cbpc: Cb in bit 0, Cr in bit 1 (mode bits 4 and 5).
uint32_t ChromaPattern(MacroBlockMode mode) { return (mode >> 4) & 3; }

void WriteCode(BitStream* bs, const VlcCode8& c) { BitStream_WriteBits(bs, c.code, c.length); }

// One pass over a block's events; writes them when Write is set and returns
// their bits either way, so that the writer and the counter cannot disagree.
template <bool Write>
int32_t CodeBlock(BitStream* bs, const uint8_t* scan, const Block16* block, MacroBlockMode mode) {
  const bool intra = (mode & kMbIntra) != 0;
  const CoeffVlcEntry* table = intra ? gVLCIntraTable_G2 : gVLCInterTable_G2;
  assert(table && "the encoder's coefficient tables are not built");
  const int32_t first = intra ? 1 : 0;  // the intra DC has a writer of its own
  // The last non-zero position is found first because the final event takes a different code from
  // the others. With no such position last stays -1, the loop below does not run and an empty
  // block costs 0 bits.
  int32_t last = -1;
  for (int32_t p = 63; p >= first; --p) {
    if (block->v[scan[p]] != 0) {
      last = p;
      break;
    }
  }
  int32_t bits = 0, run = 0;
  for (int32_t p = first; p <= last; ++p) {
    int32_t level = block->v[scan[p]];
    if (level == 0) {
      ++run;
      continue;
    }
    assert(level >= -2047 && level <= 2047 && "a level outside the coefficient code");
    // -2048 has no code; keep the lookup inside the table whatever a caller passes.
    level = std::clamp(level, -2047, 2047);
    // An event is a non-zero level with the count of zeros before it. Levels 0 0 5 0 -1 from the
    // first position give run 2 level 5 (not last), then run 1 level -1 (last); zeros after that
    // are not coded.
    const CoeffVlcEntry& e = table[CoeffVlcIndex(p == last ? 1 : 0, run, level)];
    if constexpr (Write) BitStream_WriteBits(bs, e.code, e.length);
    bits += e.length;
    run = 0;
  }
  return bits;
}

// The three ways a neighbour's coefficient is rescaled from its quantizer to the current one;
// AcAmount holds the arithmetic of each.
enum class AcForm { kOlder, kMpeg4, kDivX3 };

// The amount that a neighbour's value p adds to the predicted coefficient.
// Inside the macroblock the neighbour shares qp.
template <AcForm F>
int32_t AcAmount(int32_t p, int32_t qp, int32_t neighbourQp, bool inside) {
  if constexpr (F == AcForm::kDivX3) {
    return p;
  } else if constexpr (F == AcForm::kOlder) {
    // Truncating division: a negative value loses one even at qpN = qp.
    return (p * neighbourQp + qp / 2) / qp;
  } else {
    // With equal quantizers the scaling would give p back, so the division is skipped.
    if (inside || neighbourQp == qp) return p;
    const int32_t scaled = p * neighbourQp;
    // Rounds to nearest with halves away from zero, alike for both signs: p = -3, neighbourQp = 5,
    // qp = 4 gives (-15 - 2) / 4 = -4, where the older form gives (-15 + 2) / 4 = -3.
    return scaled > 0 ? (scaled + qp / 2) / qp : (scaled - qp / 2) / qp;
  }
}

// Direction 2 predicts from the left, any other value from above. Luma blocks 0..3 lie in two rows
// of two, so 1 and 3 have their left neighbour inside and 2 and 3 their upper one; chroma blocks 4
// and 5 have none inside.
bool NeighbourInside(int32_t block, int32_t direction) {
  return direction == 2 ? (block == 1 || block == 3) : (block == 2 || block == 3);
}

template <AcForm F>
void ApplyACPred(int32_t block, int32_t direction, Block16* c, int32_t qp, int32_t leftQp, int32_t aboveQp,
                 const int16_t* aboveRow, const int16_t* leftColumn) {
  const bool fromLeft = direction == 2;
  const bool inside = NeighbourInside(block, direction);
  const int32_t neighbourQp = inside ? qp : (fromLeft ? leftQp : aboveQp);
  // A quantizer of 0 marks a neighbour that cannot be used, and the block keeps its coefficients.
  // An inside neighbour took qp above and so does not depend on leftQp or aboveQp.
  if (neighbourQp == 0) return;
  const int16_t* p = fromLeft ? leftColumn : aboveRow;
  // Prediction from the left changes the first column, from above the first row. The neighbour's
  // values are eight consecutive entries in both cases, and entry 0, the DC, is not used.
  const int32_t step = fromLeft ? 8 : 1;
  for (int32_t k = 1; k < 8; ++k)
    c->v[k * step] = int16_t(c->v[k * step] + AcAmount<F>(p[k], qp, neighbourQp, inside));
}

// The neighbour block that predicts block k of a macroblock of the frame
// coefficient array, or null when it is outside and not available.
const Block16* EncoderNeighbour(const SixBlock16* mb, int32_t mbCols, int32_t k, int32_t direction,
                                int32_t leftQp, int32_t aboveQp, int32_t* neighbourQp, bool* inside) {
  // Neighbour block index and whether it lies in this macroblock, per block.
  struct Source {
    int8_t block;
    bool inside;
  };
  // Indexed by the block to predict: block 2 looks up to block 0 of its own macroblock, block 0 to
  // block 2 of the macroblock above. Chroma blocks look to the same plane next door.
  static constexpr Source kAbove[6] = {{2, false}, {3, false}, {0, true}, {1, true}, {4, false}, {5, false}};
  static constexpr Source kLeft[6] = {{1, false}, {0, true}, {3, false}, {2, true}, {4, false}, {5, false}};
  const bool fromLeft = direction == 2;
  const Source s = fromLeft ? kLeft[k] : kAbove[k];
  *inside = s.inside;
  // neighbourQp is left untouched here, so the caller must have preset it to qp.
  if (s.inside) return &mb->b[s.block];
  *neighbourQp = fromLeft ? leftQp : aboveQp;
  // This test comes before the pointer arithmetic below: at the left or top edge of the array the
  // caller passes 0, or mb - 1 and mb - mbCols would point at a wrong macroblock or before the
  // array.
  if (*neighbourQp == 0) return nullptr;
  return fromLeft ? &(mb - 1)->b[s.block] : &(mb - mbCols)->b[s.block];
}

// Subtracts (sign -1) or adds (+1) block k's AC prediction; false when a
// resulting level leaves the coefficient code's range.
bool PredictEncoderBlock(SixBlock16* mb, int32_t mbCols, int32_t k, int32_t direction, int32_t qp,
                         int32_t leftQp, int32_t aboveQp, int32_t sign) {
  // Stays qp when the neighbour is inside the macroblock, because EncoderNeighbour sets it only
  // for outside ones.
  int32_t neighbourQp = qp;
  bool inside = false;
  const Block16* n = EncoderNeighbour(mb, mbCols, k, direction, leftQp, aboveQp, &neighbourQp, &inside);
  // Without a neighbour the prediction is zero, which changes nothing and is therefore in range.
  if (!n) return true;
  const int32_t step = direction == 2 ? 8 : 1;
  bool inRange = true;
  for (int32_t i = 1; i < 8; ++i) {
    const int32_t value =
        mb->b[k].v[i * step] + sign * AcAmount<AcForm::kMpeg4>(n->v[i * step], qp, neighbourQp, inside);
    inRange = inRange && value >= -2047 && value <= 2047;
    // Stored even when out of range: the value wraps to 16 bits, and a later call with the
    // opposite sign and the same neighbour wraps it back to the exact level.
    mb->b[k].v[i * step] = int16_t(value);
  }
  return inRange;
}

bool MakeResidual(SixBlock16* mb, int32_t mbCols, const uint8_t* directions, int32_t qp, int32_t leftQp,
                  int32_t aboveQp) {
  // From Cr back to Y0, so that the neighbours inside the macroblock still
  // hold their levels.
  bool inRange = true;
  // The call stands left of && so that it runs for every block, even after one has failed;
  // otherwise MacroBlock_ACPred_ApplyResidual would add predictions that were never subtracted.
  for (int32_t k = 5; k >= 0; --k)
    inRange = PredictEncoderBlock(mb, mbCols, k, directions[k], qp, leftQp, aboveQp, -1) && inRange;
  return inRange;
}

// Counts AC bits only, since kMbIntra makes CodeBlock start after the DC. Blocks the hook reports
// as empty are skipped, and the null stream is never touched because the counting form does not
// write.
int32_t IntraCost(const SixBlock16* mb, const uint8_t* const scans[6]) {
  const auto allZero = Hook<BlockAll0Fn>(kHook_BlockAll0ExceptFirst);
  int32_t bits = 0;
  for (int32_t k = 0; k < 6; ++k)
    if (!allZero(&mb->b[k])) bits += CodeBlock<false>(nullptr, scans[k], &mb->b[k], kMbIntra);
  return bits;
}

// The sum less the largest and the smallest leaves the middle one: for 3, -1, 7 that is 9 - 7 + 1
// = 3.
int32_t Median3(int32_t a, int32_t b, int32_t c) {
  return a + b + c - std::max({a, b, c}) - std::min({a, b, c});
}

void PredictVector(int32_t leftX, int32_t leftY, int32_t aboveX, int32_t aboveY,
                   int32_t aboveRightX, int32_t aboveRightY, int32_t available, int32_t* x, int32_t* y) {
  // Without the row above, all three candidates become the left vector, so the median is the left
  // vector itself.
  if (!available) {
    aboveX = aboveRightX = leftX;
    aboveY = aboveRightY = leftY;
  }
  *x = Median3(leftX, aboveX, aboveRightX);
  *y = Median3(leftY, aboveY, aboveRightY);
}

// Brings a component back to -32..31 with a single step of 64, which is enough for -96..95: a
// prediction of 20 plus a differential of 15 gives 35, which becomes -29.
int32_t WrapVectorComponent(int32_t v) {
  if (v < -32) return v + 64;
  if (v > 31) return v - 64;
  return v;
}

// The mcbpc codes of I- and P-VOPs as the older format reads them.
struct McbpcRow {
  // The code's bits, right-aligned; length says how many count, leading zeros included.
  uint16_t code;
  uint8_t length;
  uint8_t type;    // 1 intra, 3 inter, 5 four vectors
  uint8_t dquant;  // 9 when a dquant field follows
  // 1 when that chroma block has coded coefficients.
  uint8_t cb, cr;
};
// No code in either list is the beginning of another in the same list, so the order of the rows
// does not affect which one matches. A new row must keep this.
constexpr McbpcRow kMcbpcRowsI[] = {
    {0b1, 1, 1, 0, 0, 0},      {0b001, 3, 1, 0, 0, 1},    {0b010, 3, 1, 0, 1, 0},    {0b011, 3, 1, 0, 1, 1},
    {0b0001, 4, 1, 9, 0, 0},   {0b000001, 6, 1, 9, 0, 1}, {0b000010, 6, 1, 9, 1, 0}, {0b000011, 6, 1, 9, 1, 1},
};
constexpr McbpcRow kMcbpcRowsP[] = {
    {0b1, 1, 3, 0, 0, 0},         {0b0011, 4, 3, 0, 0, 1},      {0b0010, 4, 3, 0, 1, 0},
    {0b000101, 6, 3, 0, 1, 1},    {0b011, 3, 3, 9, 0, 0},       {0b0000111, 7, 3, 9, 0, 1},
    {0b0000110, 7, 3, 9, 1, 0},   {0b000000101, 9, 3, 9, 1, 1}, {0b010, 3, 5, 0, 0, 0},
    {0b0000101, 7, 5, 0, 0, 1},   {0b0000100, 7, 5, 0, 1, 0},   {0b00000101, 8, 5, 0, 1, 1},
    {0b00011, 5, 1, 0, 0, 0},     {0b00000100, 8, 1, 0, 0, 1},  {0b00000011, 8, 1, 0, 1, 0},
    {0b0000011, 7, 1, 0, 1, 1},   {0b000100, 6, 1, 9, 0, 0},    {0b000000100, 9, 1, 9, 0, 1},
    {0b000000011, 9, 1, 9, 1, 0}, {0b000000010, 9, 1, 9, 1, 1},
};
}  // namespace

// ---------------------------------------------------------------------------
// Writers.

void MacroBlock_WriteMCBPC_G2(BitStream* bs, VopType vopType, MacroBlockMode mode) {
  const uint32_t cbpc = ChromaPattern(mode);
  const bool dquant = (mode & kMbDquant) != 0;
  if (vopType == kVopI) {
    WriteCode(bs, mcbpc_intra_table_G2[(dquant ? 4 : 0) + cbpc]);
    return;
  }
  const bool intra = (mode & kMbIntra) != 0, four = (mode & kMbFourVectors) != 0;
  assert(!(four && intra) && "no four-vector code for an intra macroblock");
  assert(!(four && dquant) && "dquant is not coded with four vectors");
  // The index adds one offset per property: an intra macroblock with dquant and only Cr coded
  // takes 16 + 8 + 2 = 26. The asserts above keep the four-vector offset from being combined with
  // the other two.
  WriteCode(bs, mcbpc_inter_table_G2[(intra ? 16 : 0) + (dquant ? 8 : 0) + (four ? 4 : 0) + cbpc]);
}

void MacroBlock_WriteACPRED_G2(BitStream* bs, int32_t flag) { BitStream_WriteBits(bs, flag ? 1 : 0, 1); }

void MacroBlock_WriteCBPY_G2(BitStream* bs, MacroBlockMode mode) {
  const uint32_t flags = mode & 15;
  // Inter macroblocks use the same table with the four luma flags inverted, so only flag 0 set (1)
  // looks up entry 14. MacroBlock_ReadCBPY_G1 inverts in the same way.
  WriteCode(bs, vlcCBPY_4321[(mode & kMbIntra) ? flags : flags ^ 15]);
}

// Codes 0..3 stand for -1, -2, 1, 2, the order of kDquant in MacroBlock_ReadDQUANT. Any other
// value, 0 included, writes nothing, so the header must not announce a dquant field then.
void MacroBlock_WriteDQUANT_G2(BitStream* bs, int32_t dquant) {
  switch (dquant) {
    case -1: BitStream_WriteBits(bs, 0, 2); break;
    case -2: BitStream_WriteBits(bs, 1, 2); break;
    case 1: BitStream_WriteBits(bs, 2, 2); break;
    case 2: BitStream_WriteBits(bs, 3, 2); break;
    default: break;
  }
}

void Block_WriteINTRADC_G2(BitStream* bs, int32_t block, int32_t dc) {
  const uint32_t magnitude = uint32_t(std::abs(dc));
  assert(magnitude < 4096 && "an intra DC differential beyond 12 bits");
  // The size is the number of bits in the magnitude, 0 for a zero differential. For dc = -5 it is
  // 3 and the bits sent are -5 + 7 = 2 (010), the complement of 101; a leading 0 thus tells the
  // reader the value is negative.
  const uint32_t size = magnitude ? Log2(magnitude) + 1 : 0;
  WriteCode(bs, block <= 3 ? DC_luma_table[size] : DC_chroma_table[size]);
  if (size == 0) return;
  // A negative differential goes out as the complement of its magnitude.
  BitStream_WriteBits(bs, dc > 0 ? uint32_t(dc) : uint32_t(dc + int32_t((1u << size) - 1)), size);
  // A marker bit of 1 follows differentials longer than 8 bits, as MPEG-4 video requires.
  if (size > 8) BitStream_WriteBits(bs, 1, 1);
}

// For an intra macroblock the DC is left out and has to go through Block_WriteINTRADC_G2. An
// all-zero block writes nothing, so its coded flag must be clear.
void Block_WriteTCOEFF_G2(BitStream* bs, const uint8_t* scan, const Block16* block, MacroBlockMode mode) {
  CodeBlock<true>(bs, scan, block, mode);
}

int32_t Block_WriteTCOEFF_Dummy_G2(const uint8_t* scan, const Block16* block, MacroBlockMode mode) {
  return CodeBlock<false>(nullptr, scan, block, mode);
}

// ---------------------------------------------------------------------------
// Older-format readers and the dquant reader.

int32_t MacroBlock_ReadMCBPC_G1(BitStream* bs, VopType vopType, uint8_t* dquant, uint8_t* coded) {
  *dquant = 0;
  // Nine bits cover the longest code; each row is compared with as many leading bits as its own
  // length, and only those are then consumed.
  const uint32_t next = BitStream_PeekBits(bs, 9);
  const bool intraVop = vopType == kVopI;
  const McbpcRow* rows = intraVop ? kMcbpcRowsI : kMcbpcRowsP;
  const size_t count = intraVop ? std::size(kMcbpcRowsI) : std::size(kMcbpcRowsP);
  for (size_t i = 0; i < count; ++i) {
    const McbpcRow& r = rows[i];
    if ((next >> (9 - r.length)) != r.code) continue;
    BitStream_SkipBits(bs, r.length);
    *dquant = r.dquant;
    coded[4] = r.cb;
    coded[5] = r.cr;
    return r.type;
  }
  // Type 0 tells the caller that no macroblock type was read; coded[4] and coded[5] keep their old
  // values.
  BitStream_SkipBits(bs, 9);  // stuffing, or no code
  return 0;
}

int32_t MacroBlock_ReadCBPY_G1(BitStream* bs, int32_t mbType, uint8_t* coded) {
  const IvlcEntry& e = ivlcCBPY[BitStream_PeekBits(bs, 6)];
  // An invalid code consumes no bits and leaves coded unchanged.
  if (e.value == kBitStreamInvalid) return -1;
  BitStream_SkipBits(bs, uint32_t(e.length));
  // Types 3 to 6 count as inter, whose flags are stored inverted. Bit i of the result belongs to
  // luma block i.
  const int32_t flags = (mbType >= 3 && mbType <= 6) ? e.value ^ 15 : e.value;
  for (int32_t i = 0; i < 4; ++i) coded[i] = uint8_t((flags >> i) & 1);
  return 0;
}

void MacroBlock_ReadMVD_G1(BitStream* bs, MotionVector* mv, int32_t leftX, int32_t leftY, int32_t aboveX,
                           int32_t aboveY, int32_t aboveRightX, int32_t aboveRightY, int32_t available) {
  int32_t x, y;
  PredictVector(leftX, leftY, aboveX, aboveY, aboveRightX, aboveRightY, available, &x, &y);
  // The horizontal differential comes first in the stream, so these two reads cannot be swapped.
  x += BitStream_ReadMV(bs);
  y += BitStream_ReadMV(bs);
  mv->x = int16_t(WrapVectorComponent(x));
  mv->y = int16_t(WrapVectorComponent(y));
}

void MacroBlock_ReadDQUANT(BitStream* bs, int32_t* qp) {
  static constexpr int32_t kDquant[4] = {-1, -2, 1, 2};
  *qp += kDquant[BitStream_ReadBits(bs, 2)];
}

// ---------------------------------------------------------------------------
// DC and AC prediction.

int32_t Block_PredictIntraDC_G1(int32_t left, int32_t above, int32_t aboveLeft, uint8_t* direction) {
  // A small step from aboveLeft down to left means the picture changes little vertically, so above
  // is the better guess. With left 100, aboveLeft 102 and above 140, 2 < 38 picks 140. A tie picks
  // left.
  if (std::abs(left - aboveLeft) < std::abs(aboveLeft - above)) {
    *direction = 1;
    return above;
  }
  *direction = 2;
  return left;
}

int32_t Block_PredictIntraDC2_G2(int32_t left, int32_t above, int32_t aboveLeft, uint8_t* direction,
                                 int32_t block, int32_t qp) {
  const int32_t p = Block_PredictIntraDC_G1(left, above, aboveLeft, direction);
  const int32_t s = int32_t(block <= 3 ? Quantizer_DCScalerY(uint32_t(qp)) : Quantizer_DCScalerUV(uint32_t(qp)));
  // Turns the predicted DC into a quantized level, rounded to nearest for p >= 0: p = 1024 with s
  // = 10 gives 1029 / 10 = 102.
  return (p + s / 2) / s;
}

void Block_ApplyACPred_G1(int32_t block, int32_t direction, Block16* c, int32_t qp, int32_t leftQp,
                          int32_t aboveQp, const int16_t* aboveRow, const int16_t* leftColumn) {
  ApplyACPred<AcForm::kOlder>(block, direction, c, qp, leftQp, aboveQp, aboveRow, leftColumn);
}

void Block_ApplyACPred_G2(int32_t block, int32_t direction, Block16* c, int32_t qp, int32_t leftQp,
                          int32_t aboveQp, const int16_t* aboveRow, const int16_t* leftColumn) {
  ApplyACPred<AcForm::kMpeg4>(block, direction, c, qp, leftQp, aboveQp, aboveRow, leftColumn);
}

void Block_ApplyACPred_DIV3(int32_t block, int32_t direction, Block16* c, int32_t qp, int32_t leftQp,
                            int32_t aboveQp, const int16_t* aboveRow, const int16_t* leftColumn) {
  ApplyACPred<AcForm::kDivX3>(block, direction, c, qp, leftQp, aboveQp, aboveRow, leftColumn);
}

// The range result is not passed on, so call this only for a macroblock that
// MacroBlock_ACPred_Decide_Brute has accepted.
void MacroBlock_ACPred_MakeResidual(SixBlock16* mb, int32_t mbCols, const uint8_t* directions, int32_t qp,
                                    int32_t leftQp, int32_t aboveQp) {
  MakeResidual(mb, mbCols, directions, qp, leftQp, aboveQp);
}

// Exact inverse of MacroBlock_ACPred_MakeResidual, provided the directions, the quantizers and the
// left and above macroblocks are the same as in that call.
void MacroBlock_ACPred_ApplyResidual(SixBlock16* mb, int32_t mbCols, const uint8_t* directions, int32_t qp,
                                     int32_t leftQp, int32_t aboveQp) {
  // From Y0 on, so that each neighbour inside the macroblock is restored
  // before the block it predicts.
  for (int32_t k = 0; k < 6; ++k) PredictEncoderBlock(mb, mbCols, k, directions[k], qp, leftQp, aboveQp, +1);
}

int32_t MacroBlock_ACPred_Decide_Brute(SixBlock16* mb, int32_t mbCols, const uint8_t* directions, int32_t qp,
                                       int32_t leftQp, int32_t aboveQp) {
  const uint8_t* const plain[6] = {DeZZTable, DeZZTable, DeZZTable, DeZZTable, DeZZTable, DeZZTable};
  const uint8_t* predicted[6];
  // Each predicted block is costed with the alternate scan that belongs to its direction, whereas
  // the plain cost uses DeZZTable throughout.
  for (int32_t k = 0; k < 6; ++k) predicted[k] = directions[k] == 2 ? DeZZAltVertTable : DeZZAltHorizTable;
  const int32_t cost0 = IntraCost(mb, plain);
  // A predicted level without a code cannot be written, so such a
  // macroblock is coded without prediction.
  const bool codable = MakeResidual(mb, mbCols, directions, qp, leftQp, aboveQp);
  const int32_t cost1 = IntraCost(mb, predicted);
  // The levels are restored whatever the outcome, so a caller that gets 1 still has to make the
  // residual itself.
  MacroBlock_ACPred_ApplyResidual(mb, mbCols, directions, qp, leftQp, aboveQp);
  // On equal cost prediction stays off.
  return codable && cost0 > cost1 ? 1 : 0;
}

// Gives the median prediction alone: no differential is read and the result is not wrapped.
void MacroBlock_PredictMV_DIV3(MotionVector* mv, int32_t leftX, int32_t leftY, int32_t aboveX, int32_t aboveY,
                               int32_t aboveRightX, int32_t aboveRightY, int32_t aboveAvailable) {
  int32_t x, y;
  PredictVector(leftX, leftY, aboveX, aboveY, aboveRightX, aboveRightY, aboveAvailable, &x, &y);
  mv->x = int16_t(x);
  mv->y = int16_t(y);
}

void MacroBlock_Frame_To_Field(SixBlock16* residual) {
  // Luma as 16 lines of two 8-value halves: line L lies in Y0/Y1 row L for
  // L < 8, else in Y2/Y3 row L - 8.
  auto half = [residual](int32_t line, int32_t side) -> int16_t* {
    return residual->b[(line >= 8 ? 2 : 0) + side].v + 8 * (line & 7);
  };
  Block16 luma[4];
  std::copy(residual->b, residual->b + 4, luma);
  auto source = [&luma](int32_t line, int32_t side) -> const int16_t* {
    return luma[(line >= 8 ? 2 : 0) + side].v + 8 * (line & 7);
  };
  for (int32_t k = 0; k < 8; ++k) {
    for (int32_t side = 0; side < 2; ++side) {
      std::copy_n(source(k, side), 8, half(2 * k, side));          // top field line k
      std::copy_n(source(8 + k, side), 8, half(2 * k + 1, side));  // bottom field line k
    }
  }
}
