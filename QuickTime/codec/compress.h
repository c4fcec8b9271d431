// The compressor side of the component: PreCompress opens the library's
// encoder for a sequence and writes the stream's ES descriptor into the image
// description; BandCompress encodes one whole frame within the caller's byte
// budget.
#pragma once

#include "QuickTime/codec/globals.h"
#include "platform/compression.h"

ComponentResult ZunikXCDPreCompress(ZunikXCDGlobals* storage, CodecCompressParams* params);
ComponentResult ZunikXCDBandCompress(ZunikXCDGlobals* storage, CodecCompressParams* params);

// The library's core pixel-format code of a source format (a pixel map's
// pixelFormat, or its pixelSize when that is 0), or -1 when the compressor
// does not take it.
int32_t ZunikXCDSourceCoreFormat(OSType sourceFormat);
// The frame's byte budget for the caller's data rate (null: none) under a
// QuickTime version: 6144 without a rate, else bytes per second over frames
// per second (from QuickTime 7 on, per 1.024 times the frames), truncated
// and held within 0..0x7FFFFFFF.
uint32_t ZunikXCDFrameBudget(const DataRateParams* dataRate, int32_t qtVersion);

// The one byte of a frame the encoder holds back (B-VOP reordering): a
// decoder takes a chunk under five bytes as a picture not coded.
constexpr uint8_t kHeldFrameByte = 0x7F;
constexpr Fixed kPredictedSimilarity = 0x00FE0000;  // 254.0
constexpr int32_t kEsdsCapacity = 1000;
// The widest even side a stream's VOL describes (13 bits).
constexpr int32_t kLargestEncodedSide = 8190;
