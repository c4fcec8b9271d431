/*
 * Serialises the encoder's stream headers and the MP4 descriptor that wraps them, field by field
 * through a BitStream. WriteBits_VOSH turns the context's flags, size and preferences into
 * arguments for WriteBits_VOL, which writes the sequence and object headers through WriteBits_VOS,
 * the aspect field through WriteBits_PAR, and then the remaining layer fields. The CountBits_
 * functions repeat the writers' branching without a stream, so a field added to a writer must also
 * be added to its counter. Field order and widths are the format itself: one bit too many or too
 * few shifts everything a decoder reads afterwards.
 */
#include "core/header_writer.h"

#include <algorithm>
#include <numeric>

#include "core/context.h"
#include "core/macroblock.h"
#include "core/prefs.h"

namespace {
constexpr uint32_t kVisualObjectSequenceStartCode = 0x000001B0;
constexpr uint32_t kVisualObjectStartCode = 0x000001B5;
constexpr uint32_t kVideoObjectStartCode = 0x00000100;
// Followed by the 4-bit id 0, these 28 bits make the start code 0x00000120.
constexpr uint32_t kVolStartCodePrefix = 0x0000012;  // 28 bits; video_object_layer_id follows
constexpr uint32_t kUserDataStartCode = 0x000001B2;

// The stream's time base: 25 ticks per second, one tick per VOP, whatever the
// real frame rate (the encoder counts VOP time in frames).
constexpr uint32_t kTimeResolution = 25;
// Increments run from 0 to 24, which needs five bits. VOP headers must use this same width, so
// WriteBits_VOL hands it back to its caller.
constexpr uint8_t kTimeIncrementBits = 5;  // Log2(25 - 1) + 1

// The one aspect code that is followed by two 8-bit terms, which is why both the writer and the
// counter test for it.
constexpr uint32_t kAspectExtended = 15;

// The fixed ratios of aspect codes 6..9, which have no code of their own in
// the stream and go out as extended ratios.
struct Ratio {
  int32_t w, h;
};
// Indexed by aspect code minus 6. ReduceRatio finds no short code for any of them: 20:11 passes
// the multiple-of-ten test, but 20 / 10 = 2 differs from 11 / 11 = 1.
constexpr Ratio kFixedRatios[4] = {{59, 36}, {15, 11}, {59, 27}, {20, 11}};

// The aspect_ratio_info and ratio that an aspect code is written as.
struct AspectChoice {
  // The terms w and h are written for kAspectExtended alone; with the other codes they are ignored
  // and may be 0.
  uint32_t code;
  int32_t w, h;
};

// Finds the short code whose ratio equals w:h, also for unreduced terms, by requiring the same
// whole multiple on both sides. 24:22 gives 24 / 12 = 2 and 22 / 11 = 2, hence code 2; 80:66 is
// twice 40:33, hence code 5. Both terms must be positive, which ChooseAspect ensures.
uint32_t ReduceRatio(int32_t w, int32_t h) {
  if (w == h) return 1;
  if (w % 40 == 0 && h % 33 == 0 && w / 40 == h / 33) return 5;
  if (h % 11 != 0) return kAspectExtended;
  if (w % 12 == 0 && w / 12 == h / 11) return 2;
  if (w % 10 == 0 && w / 10 == h / 11) return 3;
  if (w % 16 == 0 && w / 16 == h / 11) return 4;
  return kAspectExtended;
}

// Maps a preference to what the stream can carry. Codes 2 to 5 pass through, 6 to 9 become fixed
// ratios, and 15 uses the caller's terms if both are at least 1. Everything else, including 0 and
// 1, becomes square pixels, code 1.
AspectChoice ChooseAspect(int32_t aspectCode, int32_t parWidth, int32_t parHeight) {
  if (aspectCode >= 2 && aspectCode <= 5) return {uint32_t(aspectCode), 0, 0};
  Ratio ratio{1, 1};
  if (aspectCode >= 6 && aspectCode <= 9) {
    ratio = kFixedRatios[aspectCode - 6];
  } else if (aspectCode == 15 && parWidth >= 1 && parHeight >= 1) {
    // The preference record allows terms up to 256, the stream only 255.
    int32_t w = parWidth, h = parHeight;
    // Reduction happens only when a term is too large, so 200:100 is written as it stands. 256:128
    // is divided by 128 and goes out as 2:1, while 256:255 has no common divisor and keeps the
    // initial 1:1.
    if (w > 255 || h > 255) {
      const int32_t g = std::gcd(w, h);
      w /= g;
      h /= g;
    }
    if (w <= 255 && h <= 255) ratio = {w, h};
  } else {
    return {1, 0, 0};
  }
  // A custom ratio may still turn out to have a short code, which saves the 16 bits of its terms.
  return {ReduceRatio(ratio.w, ratio.h), ratio.w, ratio.h};
}

// Any of quarter-pel, MPEG quantisation or B-VOPs needs Advanced Simple.
bool ProfileIsAdvanced(int32_t mpegQuant, int32_t quarterSample, int32_t bVops) {
  return mpegQuant || quarterSample || bVops;
}

// Emits 513 bits: the load flag and 64 bytes. DeZZTable[k] gives the raster position of the k-th
// weight in coding order. The clamp keeps a weight from being 0, which would end the list early,
// or from exceeding its eight bits.
void WriteMatrix(BitStream* bs, const uint32_t* matrix) {
  BitStream_WriteBits(bs, 1, 1);  // load_*_quant_mat
  // All 64 weights, so that no early end marker (a 0 weight) is needed.
  for (int k = 0; k < 64; ++k)
    BitStream_WriteBits(bs, std::clamp<uint32_t>(matrix[DeZZTable[k]], 1, 255), 8);
}
}  // namespace

void WriteBits_VOS(BitStream* bs, uint32_t profileAndLevel, uint32_t isVisualObjectIdentifier,
                   uint32_t verid, uint32_t priority, uint32_t visualObjectType, uint32_t videoSignalType) {
  BitStream_WriteBits(bs, kVisualObjectSequenceStartCode, 32);
  BitStream_WriteBits(bs, profileAndLevel, 8);
  BitStream_WriteBits(bs, kVisualObjectStartCode, 32);
  // The flag can be 0 only for verid 1, the value a reader assumes when the field is absent. Any
  // other verid has to be written out, whatever the caller asked for.
  const uint32_t identifier = verid == 1 ? (isVisualObjectIdentifier ? 1 : 0) : 1;
  BitStream_WriteBits(bs, identifier, 1);
  if (identifier) {
    BitStream_WriteBits(bs, verid, 4);
    // The field has three bits and priority 0 is not a valid value, so 0 becomes 1 and larger
    // values stop at 7.
    BitStream_WriteBits(bs, priority == 0 ? 1 : std::min<uint32_t>(priority, 7), 3);
  }
  BitStream_WriteBits(bs, visualObjectType, 4);
  if (visualObjectType == 1 || visualObjectType == 2) BitStream_WriteBits(bs, videoSignalType ? 1 : 0, 1);
  // A start code must begin on a byte boundary. This stuffing is written even at an aligned
  // position, where it adds a whole byte.
  BitStream_WriteAlignBitsForStartCode(bs);
  if (visualObjectType == 1) BitStream_WriteBits(bs, kVideoObjectStartCode, 32);
}

// Profile and priority are unnamed because their widths are fixed and their values cannot change
// the count.
int32_t CountBits_VOS(uint32_t, uint32_t isVisualObjectIdentifier, uint32_t verid, uint32_t,
                      uint32_t visualObjectType) {
  // 73 is 32 + 8 + 32 + 1: two start codes, the profile byte and the identifier flag. With an
  // identifier and object type 1 the sum is 73 + 7 + 4 + 1 = 85, stuffing raises it to 88, and the
  // video object start code makes it 120.
  int32_t bits = 73;
  if (verid != 1 || isVisualObjectIdentifier) bits += 7;
  bits += 4;
  if (visualObjectType == 1 || visualObjectType == 2) bits += 1;
  bits = (bits & ~7) + 8;  // the stuffing always takes 1..8 bits
  if (visualObjectType == 1) bits += 32;
  return bits;
}

void WriteBits_PAR(BitStream* bs, int32_t aspectCode, int32_t parWidth, int32_t parHeight) {
  const AspectChoice a = ChooseAspect(aspectCode, parWidth, parHeight);
  BitStream_WriteBits(bs, a.code, 4);
  if (a.code == kAspectExtended) {
    BitStream_WriteBits(bs, uint32_t(a.w), 8);
    BitStream_WriteBits(bs, uint32_t(a.h), 8);
  }
}

// Asks the same ChooseAspect as the writer, so the two agree on when the terms follow: 4 bits, or
// 4 + 8 + 8 = 20.
int32_t CountBits_PAR(int32_t aspectCode, int32_t parWidth, int32_t parHeight) {
  return ChooseAspect(aspectCode, parWidth, parHeight).code == kAspectExtended ? 20 : 4;
}

void WriteBits_VOL(BitStream* bs, uint32_t width, uint32_t height, int32_t mpegQuant, uint8_t* timeBitsOut,
                   int32_t quarterSample, int32_t bVops, int32_t aspectCode, int32_t parWidth,
                   int32_t parHeight, const uint32_t* intraMatrix, const uint32_t* interMatrix) {
  // This one decision sets profile, object type and verid together. Verid 2 also changes the
  // layout below: sprite_enable grows to two bits, and the quarter-sample, newpred and
  // reduced-resolution flags appear.
  const bool advanced = ProfileIsAdvanced(mpegQuant, quarterSample, bVops);
  const uint32_t profileAndLevel = advanced ? 0xF1 : 0x01;  // Advanced Simple / Simple, level 1
  const uint32_t objectType = advanced ? 17 : 1;
  const uint32_t verid = advanced ? 2 : 1;

  // WriteBits_VOS starts with a start code and expects a byte-aligned position.
  BitStream_WriteAlignBits(bs);
  WriteBits_VOS(bs, profileAndLevel, 1, verid, 1, 1, 0);

  BitStream_WriteBits(bs, kVolStartCodePrefix, 28);
  BitStream_WriteBits(bs, 0, 4);  // video_object_layer_id
  BitStream_WriteBits(bs, 0, 1);  // random_accessible_vol
  BitStream_WriteBits(bs, objectType, 8);
  BitStream_WriteBits(bs, 1, 1);  // is_object_layer_identifier
  BitStream_WriteBits(bs, verid, 4);
  BitStream_WriteBits(bs, 1, 3);  // video_object_layer_priority
  WriteBits_PAR(bs, aspectCode, parWidth, parHeight);
  // Only streams with B-VOPs spend bits on this block, because they need low_delay 0 to tell the
  // decoder that pictures arrive out of display order.
  BitStream_WriteBits(bs, bVops ? 1 : 0, 1);  // vol_control_parameters
  if (bVops) {
    BitStream_WriteBits(bs, 1, 2);  // chroma_format 4:2:0
    BitStream_WriteBits(bs, 0, 1);  // low_delay: B-VOPs reorder
    BitStream_WriteBits(bs, 0, 1);  // vbv_parameters
  }
  BitStream_WriteBits(bs, 0, 2);  // video_object_layer_shape: rectangular
  // A marker bit, like the other uncommented single 1 bits around the time and size fields; they
  // break up long runs of zeros that could look like a start code.
  BitStream_WriteBits(bs, 1, 1);
  BitStream_WriteBits(bs, kTimeResolution, 16);
  BitStream_WriteBits(bs, 1, 1);
  BitStream_WriteBits(bs, 1, 1);  // fixed_vop_rate
  // The fixed increment: one tick of the 25 per second for each VOP.
  BitStream_WriteBits(bs, 1, kTimeIncrementBits);
  *timeBitsOut = kTimeIncrementBits;
  BitStream_WriteBits(bs, 1, 1);
  BitStream_WriteBits(bs, width, 13);
  BitStream_WriteBits(bs, 1, 1);
  BitStream_WriteBits(bs, height, 13);
  BitStream_WriteBits(bs, 1, 1);
  BitStream_WriteBits(bs, 0, 1);                // interlaced
  BitStream_WriteBits(bs, 1, 1);                // obmc_disable
  BitStream_WriteBits(bs, 0, verid == 1 ? 1 : 2);  // sprite_enable
  BitStream_WriteBits(bs, 0, 1);                // not_8_bit
  BitStream_WriteBits(bs, mpegQuant ? 1 : 0, 1);  // quant_type
  // The matrix flags exist in the syntax only when quant_type is 1. A 0 flag leaves the decoder on
  // its default weights for that matrix.
  if (mpegQuant) {
    if (intraMatrix) WriteMatrix(bs, intraMatrix);
    else BitStream_WriteBits(bs, 0, 1);
    if (interMatrix) WriteMatrix(bs, interMatrix);
    else BitStream_WriteBits(bs, 0, 1);
  }
  // A verid 1 layer has no place for this flag. Nothing is lost, since quarterSample itself forces
  // verid 2.
  if (verid != 1) BitStream_WriteBits(bs, quarterSample ? 1 : 0, 1);
  BitStream_WriteBits(bs, 1, 1);  // complexity_estimation_disable
  BitStream_WriteBits(bs, 1, 1);  // resync_marker_disable
  BitStream_WriteBits(bs, 0, 1);  // data_partitioned
  if (verid != 1) {
    BitStream_WriteBits(bs, 0, 1);  // newpred_enable
    BitStream_WriteBits(bs, 0, 1);  // reduced_resolution_vop_enable
  }
  BitStream_WriteBits(bs, 0, 1);  // scalability
}

void WriteBits_VOSH(BitStream* bs, ZunikParams* ctx) {
  // The working flags decide here, while aspect and matrix type come from the preference record.
  const uint32_t flags = ctx->rateControl.rcFlags;
  ctx->quarterSample = int32_t((flags >> 2) & 1);
  const int32_t mpegQuant = (flags & kOptionMpegQuant) ? 1 : 0;
  // Without them in the stream every decoder would reconstruct with the
  // default weights.
  const bool customMatrices = mpegQuant && ctx->prefs.matrixType == kMatrixCustom;
  WriteBits_VOL(bs, uint32_t(ctx->codedWidth) & 0xFFFF, uint32_t(ctx->codedHeight) & 0xFFFF, mpegQuant,
                &ctx->timeIncrementBits, ctx->quarterSample, (flags & kOptionBVops) ? 1 : 0,
                ctx->prefs.aspectCode, ctx->prefs.parWidth, ctx->prefs.parHeight,
                customMatrices ? ctx->intraMatrix : nullptr, customMatrices ? ctx->interMatrix : nullptr);
  // WriteBits_VOL ends at an arbitrary bit, so the user-data start code needs stuffing first.
  BitStream_WriteAlignBitsForStartCode(bs);
  BitStream_WriteBits(bs, kUserDataStartCode, 32);
  BitStream_WriteQuorVersion(bs);
  // The tag ends aligned, so this is a whole 0x7F byte, which a reader sees
  // as one more user-data byte.
  BitStream_WriteAlignBitsForStartCode(bs);
}

void WriteBits_DecoderConfigDescriptor(BitStream* bs, const uint8_t* specificInfo, uint32_t length,
                                       uint32_t version, uint32_t flags, uint32_t esId,
                                       uint32_t objectTypeIndication, uint32_t streamType,
                                       uint32_t bufferSizeDB, uint32_t maxBitrate, uint32_t avgBitrate) {
  constexpr uint32_t kESDescrTag = 0x03, kDecoderConfigDescrTag = 0x04, kDecSpecificInfoTag = 0x05,
                     kSLConfigDescrTag = 0x06;
  // The descriptors nest, so each length counts everything inside it, with four bytes for every
  // inner length field. The decoder configuration holds 13 bytes of fields, a tag, a length and
  // the data: 13 + 1 + 4 + L = L + 18. The outer one adds 3 bytes of its own, that descriptor's
  // 5-byte head and the 3-byte SL descriptor: L + 29. Any field added here must be added to these
  // sums.
  const int32_t L = int32_t(length);
  BitStream_WriteBits(bs, version, 8);
  BitStream_WriteBits(bs, flags, 24);
  BitStream_WriteBits(bs, kESDescrTag, 8);
  BitStream_WriteMP4DescLen(bs, L + 29, 0);
  BitStream_WriteBits(bs, esId, 16);
  BitStream_WriteBits(bs, 0x10, 8);  // no dependence, URL or OCR stream; priority 16
  BitStream_WriteBits(bs, kDecoderConfigDescrTag, 8);
  BitStream_WriteMP4DescLen(bs, L + 18, 0);
  BitStream_WriteBits(bs, objectTypeIndication, 8);
  // Six bits of stream type, a 0 upstream flag and a reserved 1 bit; stream type 4 gives 0x11.
  BitStream_WriteBits(bs, (streamType << 2) | 1, 8);
  BitStream_WriteBits(bs, bufferSizeDB, 24);
  BitStream_WriteBits(bs, maxBitrate, 32);
  BitStream_WriteBits(bs, avgBitrate, 32);
  BitStream_WriteBits(bs, kDecSpecificInfoTag, 8);
  BitStream_WriteMP4DescLen(bs, L, 0);
  BitStream_WriteData(bs, specificInfo, length);
  BitStream_WriteBits(bs, kSLConfigDescrTag, 8);
  BitStream_WriteBits(bs, 0x01, 8);  // size, in the 1-byte form
  BitStream_WriteBits(bs, 0x02, 8);  // predefined: MP4 file
}
