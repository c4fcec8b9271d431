// The instance record of the codec component and its blit-queue entries.
#pragma once

#include <cstdint>

#include "QuickTime/codec/decode_pacing.h"
#include "QuickTime/codec/library_binding.h"
#include "QuickTime/codec/mutex.h"
#include "platform/components.h"
#include "platform/image_codec.h"
#include "platform/memory.h"

struct ZunikXCDGlobals;

constexpr int32_t kBlitQueueCount = 80;

// Where an entry's frame is drawn: the destination of its own BandDecompress,
// so that a blit never draws into a later frame's buffer.
struct BlitDestination {
  qz_pixel_format format;
  void* base;  // for planar 4:2:0, the planar header
  int32_t rowBytes;
  int32_t width;
  int32_t height;
};

struct BlitQEntry {
  FrameRef frame;
  ZunikParams* params;
  mutx mutex;
  uint8_t inUse;
  QTCallBack callBack;
  ImageSequence sequence;
  ICMCompletionProcRecord completion;
  ZunikXCDGlobals* owner;
  uint8_t decoded;
  BlitQEntry* next;
  BlitDestination destination;
};

struct ZunikXCDGlobals {
  Handle* codecInfoBlock;  // the component-wide block holding the 'cdci' handle
  Prefs prefs;
  ZunikParams* scratchParams;
  ComponentInstance self;
  ComponentInstance delegate;
  ComponentInstance target;
  int32_t catchUpFrame;
  int32_t imageWidth;
  int32_t imageHeight;
  QTCallBack rateCallBacks[2];
  QTCallBackUPP rateProcs[2];  // StopProc, StartProc
  QTCallBackUPP blitProc;
  QTCallBack jumpCallBack;
  QTCallBackUPP jumpProc;
  Handle wantedPixelTypes;
  uint8_t playing;
  BlitQEntry* currentEntry;
  int32_t blitQueueCount;
  BlitQEntry* blitQueue;
  PacingState pacing;  // milliseconds
  int32_t processorCount;
  DecoderHandle decoder;
  EncoderHandle encoder;
  Ptr outputBuffer;
  int32_t outputBufferSize;
  int32_t resyncPending;
  // The last sync-frame time: high word signed, low word unsigned, as one
  // 64-bit number, read and written whole (the time-jump callback resets it).
  int64_t lastSyncTime;
  int32_t lastSyncFrame;
  int32_t decodeCount;  // the decoder's decode calls, as read after the last decode
  // Held by every blit while it names the decoder's output and converts the
  // frame into it: the output exists once per decoder.
  mutx outputLock;
  BlitQEntry ring[kBlitQueueCount];
};

// The component's codec-information resource.
constexpr ResType kCodecInfoResourceType = FourCharCode("cdci");
constexpr int16_t kCodecInfoResourceID = 128;
constexpr uint32_t kCodecInfoSize = 72;

// The lowest library version the component works with.
constexpr uint32_t kLowestLibraryVersion = 0x05000000;
constexpr ComponentResult kZunikXCDVersion = 0x00035055;

// Destination pixel types offered to the decompression sequence, each list
// ending with 0 (counts include it).
constexpr OSType gDecompressWantedPixelTypes_QT4[] = {FourCharCode("yuvs"), FourCharCode("2vuy"), 0};
constexpr int32_t gDecompressWantedPixelTypesCount_QT4 = 3;
constexpr OSType gDecompressWantedPixelTypes_QT5[] = {FourCharCode("y420"), 0};
constexpr int32_t gDecompressWantedPixelTypesCount_QT5 = 2;

// The message for a missing library, written to standard error.
constexpr const char kMissingLibraryMessage[] = "Unable to find quor library!\n";
