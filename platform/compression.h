// Stands in for the compression side of the Image Compression Manager: the
// compress parameter block an image codec's PreCompress and BandCompress
// selectors take, offscreen pixel buffers, and the compression sequence by
// which a host (an application, the movie exporter) drives a compressor.
//
// Choices of this stand-in:
// - A sequence asks the compressor for its largest sample
//   (GetMaxCompressionSize), runs PreCompress once, then one BandCompress
//   per frame with both band flags: whole frames only.
// - The host supplies each source in the pixel type the compressor asked
//   for (CompressSequence_WantedSourcePixelType); the stand-in converts
//   nothing. When the compressor asks for extended sources (odd sizes), each
//   source is copied into a larger buffer whose last column and row repeat
//   the source's; packed formats of 16 and 32 bits a pixel only.
// - A frame without a source base address is passed on as one, which a
//   compressor that holds frames back answers with the next held one (the
//   end of a stream).
// - Offscreen buffers have guard bytes before and after them, so that tests
//   see a write or read outside the picture.
#pragma once

#include <vector>

#include "platform/image_codec.h"

// The caller's data rate: bytes per second and the frame's duration in
// milliseconds.
struct DataRateParams {
  int32_t dataRate;
  int32_t dataOverrun;
  int32_t frameDuration;
  int32_t keyFrameRate;
  CodecQ minSpatialQuality;
  CodecQ minTemporalQuality;
};
using DataRateParamsPtr = DataRateParams*;

// Similarity of a compressed frame to the one before, 16.16: 0 for a key
// frame.
struct CodecCompressParams {
  ImageSequence sequenceID;
  ImageDescriptionHandle imageDescription;
  Ptr data;            // where the compressed frame goes
  int32_t bufferSize;  // in: the room at data (0: enough); out: the bytes written
  int32_t frameNumber;
  int32_t conditionFlags;
  CodecCapabilities* capabilities;
  PixMap srcPixMap;
  Fixed similarity;
  DataRateParamsPtr dataRateParams;  // null: none
  OSType wantedSourcePixelType;      // set by PreCompress
};

// ---- Offscreen buffers ----------------------------------------------------

// A pixel buffer of a given byte size behind a pixel map, guarded on both
// sides. rowBytes goes into the pixel map with the pixel-map flag (0x8000)
// set, as hosts set it (QTSetPixMapPtrRowBytes: wide rows too).
struct OffscreenBuffer {
  PixMap pixmap;
  std::vector<uint8_t> storage;  // guard, the picture's bytes, guard
};
constexpr size_t kOffscreenGuardBytes = 64;
constexpr uint8_t kOffscreenGuardByte = 0xA5;
// Null for row bytes below 1 or a negative size.
OffscreenBuffer* NewOffscreenBuffer(OSType pixelFormat, int16_t pixelSize, const Rect& bounds, int32_t rowBytes,
                                    Size bytes);
void DisposeOffscreenBuffer(OffscreenBuffer* buffer);
// True when no guard byte changed.
bool OffscreenBuffer_GuardsIntact(const OffscreenBuffer* buffer);
// The picture's bytes.
inline uint8_t* OffscreenBuffer_Bytes(OffscreenBuffer* buffer) {
  return reinterpret_cast<uint8_t*>(buffer->pixmap.baseAddr);
}

// ---- Compression sequences -------------------------------------------------

// Begins compressing frames like src (its format, size and bounds) with the
// given compressor instance, or else with the first 'imco' component of
// cType (opened here and closed by CDSequenceEnd). desc is the host's
// handle: it becomes the sequence's image description (cType, the bounds'
// size, depth) and PreCompress rewrites it. dataRate may be null.
OSErr CompressSequenceBegin(ImageSequence* seqID, const PixMap* src, OSType cType, int16_t depth,
                            ComponentInstance compressor, ImageDescriptionHandle desc,
                            const DataRateParams* dataRate);
// Compresses one frame: src null or with a null base address asks for a
// held frame. data receives the sample (at most *dataSize bytes; on return
// *dataSize is its length) and similarity its 16.16 similarity (may be
// null).
OSErr CompressSequenceFrame(ImageSequence seqID, const PixMap* src, Ptr data, int32_t* dataSize,
                            Fixed* similarity);
// What the compressor asked for at PreCompress.
OSType CompressSequence_WantedSourcePixelType(ImageSequence seqID);
const CodecCapabilities* CompressSequence_Capabilities(ImageSequence seqID);
// The largest sample the compressor announced.
int32_t CompressSequence_MaxCompressionSize(ImageSequence seqID);
ComponentInstance CompressSequence_Codec(ImageSequence seqID);
// Ends a compression sequence (CDSequenceEnd ends either kind); closes the
// compressor when the sequence opened it. paramErr when there is none.
OSErr CompressSequence_End(ImageSequence seqID);
