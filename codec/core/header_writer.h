// The encoder's header block (visual object sequence, visual object, video
// object, VOL and the user-data version tag) and the ES descriptor that
// carries it in MP4 files, bit-exact, plus the bit counts the decode driver
// needs to rewrite headers.
//
// None of the writers flushes: the caller flushes its BitStream and takes
// (bitPos + 7) / 8 as the byte count.
#pragma once

#include <cstdint>

#include "core/bitstream.h"

struct ZunikParams;

// The header block is 42 to 46 bytes long, 128 more when it carries custom
// quantiser matrices; the ES descriptor is 38 bytes longer than its
// specific information.
inline constexpr uint32_t kHeaderBlockMaxBytes = 46 + 128;
inline constexpr uint32_t kEsDescriptorOverhead = 38;
inline constexpr uint32_t kEsDescriptorMaxBytes = kHeaderBlockMaxBytes + kEsDescriptorOverhead;

extern "C" {
// Visual object sequence and visual object headers from a byte-aligned
// position, their stuffing, and the video object start code when
// visualObjectType is 1. videoSignalType is written as the flag only.
void WriteBits_VOS(BitStream* bs, uint32_t profileAndLevel, uint32_t isVisualObjectIdentifier,
                   uint32_t verid, uint32_t priority, uint32_t visualObjectType, uint32_t videoSignalType);
// The bits WriteBits_VOS writes for the same values.
int32_t CountBits_VOS(uint32_t profileAndLevel, uint32_t isVisualObjectIdentifier, uint32_t verid,
                      uint32_t priority, uint32_t visualObjectType);

// aspect_ratio_info, and par_width / par_height for the extended form. Code
// 15 takes parWidth:parHeight; a ratio outside 1..255 is first reduced by
// the greatest common divisor of its terms and becomes 1:1 only when it
// still does not fit.
void WriteBits_PAR(BitStream* bs, int32_t aspectCode, int32_t parWidth, int32_t parHeight);
// 4 or 20: the bits WriteBits_PAR writes.
int32_t CountBits_PAR(int32_t aspectCode, int32_t parWidth, int32_t parHeight);

// The VOS, visual object and video object headers followed by the VOL,
// without stuffing. mpegQuant, quarterSample and bVops are 0 or 1; the width
// of vop_time_increment (5) is stored at timeBitsOut. With mpegQuant, a
// non-null intraMatrix / interMatrix (64 raster-order weights, 1..255) is
// carried in the VOL (load flag 1, zigzag order); null loads no matrix, so
// that a decoder uses the default one.
void WriteBits_VOL(BitStream* bs, uint32_t width, uint32_t height, int32_t mpegQuant, uint8_t* timeBitsOut,
                   int32_t quarterSample, int32_t bVops, int32_t aspectCode, int32_t parWidth,
                   int32_t parHeight, const uint32_t* intraMatrix, const uint32_t* interMatrix);

// The whole header block from the context's size, working option flags and
// preference record; byte-aligned at the end. Sets the context's
// quarterSample and timeIncrementBits. The custom matrices travel in the VOL
// when MPEG quantisation uses them (matrixType 2).
void WriteBits_VOSH(BitStream* bs, ZunikParams* ctx);

// The ES descriptor payload of an 'esds' atom around length bytes of
// specificInfo, from a byte-aligned position.
void WriteBits_DecoderConfigDescriptor(BitStream* bs, const uint8_t* specificInfo, uint32_t length,
                                       uint32_t version, uint32_t flags, uint32_t esId,
                                       uint32_t objectTypeIndication, uint32_t streamType,
                                       uint32_t bufferSizeDB, uint32_t maxBitrate, uint32_t avgBitrate);
}
