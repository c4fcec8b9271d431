// Stands in for the decompression side of the Image Compression Manager:
// the decompress parameter block an image codec's PreDecompress and
// BandDecompress selectors take, TransformRect, the image-description
// extensions, ICMDecompressComplete, and the decompression sequence by which
// a host (a player, the movie exporter) drives a decompressor.
//
// Choices of this stand-in:
// - ICMDecompressComplete records each call (sequence, result, flags, the
//   calling thread) before it calls the host's completion procedure, so that
//   tests see every completion the codec made, on which thread.
// - A sequence opens the decompressor it is given, or else tries the 'imdc'
//   components of the description's codec type in order: one whose
//   PreDecompress answers codecConditionErr hands the stream to the next.
// - A frame goes to BandDecompress once, as one band. When the codec answers
//   codecCantQueueErr, the sequence waits until the codec completes some
//   frame (a blit has run) and offers the frame again; after 10 seconds
//   without a completion it gives up with that error.
// - The sequence numbers the frames it is given from 1 (the frame number the
//   codec sees), and converts nothing: the destination is handed to the
//   codec as the host gives it.
#pragma once

#include <thread>
#include <vector>

#include "platform/image_codec.h"

// Flags of a completion.
enum : int16_t {
  codecCompletionSource = 1,
  codecCompletionDest = 2,
};

using ICMDataUPP = OSErr (*)(Ptr* dataP, int32_t bytesNeeded, intptr_t refCon);
struct ICMDataProcRecord {
  ICMDataUPP dataProc;
  intptr_t dataRefCon;
};

// When a frame is to be shown: its display time on a time base.
struct ICMFrameTimeRecord {
  wide value;
  TimeScale scale;
  TimeBase base;
  int32_t duration;
};

struct CodecDecompressParams {
  ImageSequence sequenceID;
  ImageDescriptionHandle imageDescription;
  Ptr data;  // the whole frame
  int32_t bufferSize;
  int32_t frameNumber;
  int32_t conditionFlags;
  CodecCapabilities* capabilities;
  ICMCompletionProcRecord completionProcRecord;
  ICMDataProcRecord dataProcRecord;  // a procedure that loads the data piecewise, or none
  PixMap dstPixMap;
  Rect srcRect;
  MatrixRecord* matrix;  // null: identity
  ICMFrameTimeRecord* frameTime;  // null: show the frame at once
  TimeRecord* syncFrameTime;      // time of the last sync frame at or before this one; null: not known
  Rect dstRect;
  OSType** wantedDestinationPixelTypes;  // zero-terminated, set by the codec at PreDecompress
  Fixed bufferGammaLevel;
};

// Maps the rectangle through the matrix in place. False (the rectangle
// unchanged) when the matrix does not map it onto an upright rectangle:
// rotation, skew or perspective. A null matrix is the identity.
Boolean TransformRect(const MatrixRecord* m, Rect* r, void* points);
void SetIdentityMatrix(MatrixRecord* m);

// Reports a frame done to the host: records the call, then calls the
// completion procedure of the record (when it has one) with the result and
// flags.
void ICMDecompressComplete(ImageSequence seq, OSErr err, int16_t flag, const ICMCompletionProcRecord* completionRtn);

// ---- Decompression sequences ---------------------------------------------

// Opens the decompressor (or the first willing one for the description's
// codec type) and runs its PreDecompress for the destination. The
// description stays the host's and must live as long as the sequence.
OSErr DecompressSequenceBegin(ImageSequence* seqID, ImageDescriptionHandle desc, const PixMap* dst,
                              const Rect* dstRect, const MatrixRecord* matrix, Component decompressor);
// Another destination for the frames that follow.
OSErr SetDSequenceDestination(ImageSequence seqID, const PixMap* dst, const Rect* dstRect);
// One frame, shown at its time (or at once without one); syncFrameTime may
// be null.
OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, int32_t dataSize, int32_t conditionFlags,
                                  const ICMCompletionProcRecord* asyncCompletionProc,
                                  const ICMFrameTimeRecord* frameTime, const TimeRecord* syncFrameTime);
OSErr SetDSequenceTimeBase(ImageSequence seqID, TimeBase base);
OSErr CDSequenceFlush(ImageSequence seqID);
// Ends a decompression sequence, closing its decompressor, or a compression
// sequence (platform/compression.h).
OSErr CDSequenceEnd(ImageSequence seqID);
// The decompressor instance of a sequence, or null.
ComponentInstance DecompressSequence_Codec(ImageSequence seqID);

// ---- For hosts and tests --------------------------------------------------

struct DecompressCompletion {
  ImageSequence sequence;
  OSErr result;
  int16_t flags;
  std::thread::id thread;
  ICMCompletionUPP proc;
  intptr_t refCon;
};
// Every completion since the last clear, in order.
std::vector<DecompressCompletion> ICM_Completions();
void ICM_ClearCompletions();
long ICM_CompletionCount();
