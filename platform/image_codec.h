// Stands in for the image codec interface of the Image Compression Manager:
// the records an image codec component's selectors take and the glue calls
// (ImageCodec...) by which hosts call those selectors. The glue packs one
// slot per parameter (platform/components.h).
//
// The records of the compress and decompress sequences are named here and
// defined with the modules that use them; time bases are platform/timebase.h.
#pragma once

#include "platform/components.h"
#include "platform/timebase.h"

struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

using CodecQ = uint32_t;

// Result codes of image codecs.
enum : OSErr {
  codecErr = -8960,
  codecSpoolErr = -8966,
  codecConditionErr = -8972,  // also: hand the stream to another decompressor
  codecCantQueueErr = -8975,  // nothing free to queue the frame in now; offer it again
};
using ImageSequence = int32_t;
constexpr CodecQ codecMaxQuality = 0x3FF;
constexpr CodecQ codecNormalQuality = 0x200;

// The codec information record ('cdci' resource), 72 bytes; numbers in the
// machine's byte order.
struct CodecInfo {
  unsigned char typeName[32];  // length-prefixed
  int16_t version;
  int16_t revisionLevel;
  uint32_t vendor;
  uint32_t decompressFlags;
  uint32_t compressFlags;
  uint32_t formatFlags;
  uint8_t compressionAccuracy;
  uint8_t decompressionAccuracy;
  uint16_t compressionSpeed;
  uint16_t decompressionSpeed;
  uint8_t compressionLevel;
  uint8_t resvd;
  int16_t minimumHeight;
  int16_t minimumWidth;
  int16_t decompressPipelineLatency;
  int16_t compressPipelineLatency;
  uint32_t privateData;
};
static_assert(sizeof(CodecInfo) == 72, "the codec information record is 72 bytes");

// A picture in memory. rowBytes carries flag bits in its top two bits
// (0x8000 marks a pixel map); QTGetPixMapPtrRowBytes strips them. A
// pixelFormat of 0 means the classic format of pixelSize.
struct PixMap {
  Ptr baseAddr;
  int16_t rowBytes;
  Rect bounds;
  int16_t pixelSize;
  OSType pixelFormat;
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

// The row bytes of a pixel map without its flag bits.
inline int32_t QTGetPixMapPtrRowBytes(const PixMap* pm) { return pm ? int32_t(uint16_t(pm->rowBytes) & 0x3FFF) : 0; }

// The image description: a fixed part of 86 bytes (two-byte alignment, as
// the format lays it out), numbers in the machine's byte order, then, when
// clutID is -1, extension atoms up to idSize: each a big-endian 32-bit size
// (header included, at least 8) and type, then its payload.
#pragma pack(push, 2)
struct ImageDescription {
  int32_t idSize;
  OSType cType;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revisionLevel;
  uint32_t vendor;
  CodecQ temporalQuality;
  CodecQ spatialQuality;
  int16_t width;
  int16_t height;
  Fixed hRes;
  Fixed vRes;
  int32_t dataSize;
  int16_t frameCount;
  unsigned char name[32];  // length-prefixed
  int16_t depth;
  int16_t clutID;
};
#pragma pack(pop)
static_assert(sizeof(ImageDescription) == 86, "the fixed part of an image description is 86 bytes");
using ImageDescriptionHandle = ImageDescription**;
constexpr int32_t kImageDescriptionFixedSize = 86;

// A 3 x 3 transformation: Fixed 16.16 in the first two columns, the third
// (perspective) column in 2.30.
struct MatrixRecord {
  Fixed matrix[3][3];
};

struct CodecCompressParams;
struct CodecDecompressParams;
struct DialogRecord;
using ModalFilterUPP = Boolean (*)(DialogRecord* dialog, void* event, int16_t* itemHit);
using ICMCompletionUPP = void (*)(OSErr result, int16_t flags, intptr_t refcon);
struct ICMCompletionProcRecord {
  ICMCompletionUPP completionProc;
  intptr_t completionRefCon;
};

enum : int16_t {
  kImageCodecGetCodecInfoSelect = 0x00,
  kImageCodecGetCompressionTimeSelect = 0x01,
  kImageCodecGetMaxCompressionSizeSelect = 0x02,
  kImageCodecPreCompressSelect = 0x03,
  kImageCodecBandCompressSelect = 0x04,
  kImageCodecPreDecompressSelect = 0x05,
  kImageCodecBandDecompressSelect = 0x06,
  kImageCodecBusySelect = 0x07,
  kImageCodecRequestSettingsSelect = 0x0B,
  kImageCodecGetSettingsSelect = 0x0C,
  kImageCodecSetSettingsSelect = 0x0D,
  kImageCodecFlushSelect = 0x0E,
  kImageCodecIsImageDescriptionEquivalentSelect = 0x10,
  kImageCodecSetTimeBaseSelect = 0x17,
  kImageCodecRequestGammaLevelSelect = 0x28,
  kImageCodecGetSourceDataGammaLevelSelect = 0x29,
};

inline ComponentResult ImageCodecGetCodecInfo(ComponentInstance ci, CodecInfo* info) {
  return CallComponentSelector(ci, kImageCodecGetCodecInfoSelect, info);
}
inline ComponentResult ImageCodecGetCompressionTime(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                                    int16_t depth, CodecQ* spatialQuality, CodecQ* temporalQuality,
                                                    uint32_t* time) {
  return CallComponentSelector(ci, kImageCodecGetCompressionTimeSelect, src, srcRect, depth, spatialQuality,
                               temporalQuality, time);
}
inline ComponentResult ImageCodecGetMaxCompressionSize(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                                       int16_t depth, CodecQ quality, int32_t* size) {
  return CallComponentSelector(ci, kImageCodecGetMaxCompressionSizeSelect, src, srcRect, depth, quality, size);
}
inline ComponentResult ImageCodecPreCompress(ComponentInstance ci, CodecCompressParams* params) {
  return CallComponentSelector(ci, kImageCodecPreCompressSelect, params);
}
inline ComponentResult ImageCodecBandCompress(ComponentInstance ci, CodecCompressParams* params) {
  return CallComponentSelector(ci, kImageCodecBandCompressSelect, params);
}
inline ComponentResult ImageCodecPreDecompress(ComponentInstance ci, CodecDecompressParams* params) {
  return CallComponentSelector(ci, kImageCodecPreDecompressSelect, params);
}
inline ComponentResult ImageCodecBandDecompress(ComponentInstance ci, CodecDecompressParams* params) {
  return CallComponentSelector(ci, kImageCodecBandDecompressSelect, params);
}
inline ComponentResult ImageCodecBusy(ComponentInstance ci, ImageSequence seq) {
  return CallComponentSelector(ci, kImageCodecBusySelect, seq);
}
inline ComponentResult ImageCodecRequestSettings(ComponentInstance ci, Handle settings, Rect* rp,
                                                 ModalFilterUPP filterProc) {
  return CallComponentSelector(ci, kImageCodecRequestSettingsSelect, settings, rp, filterProc);
}
inline ComponentResult ImageCodecGetSettings(ComponentInstance ci, Handle settings) {
  return CallComponentSelector(ci, kImageCodecGetSettingsSelect, settings);
}
inline ComponentResult ImageCodecSetSettings(ComponentInstance ci, Handle settings) {
  return CallComponentSelector(ci, kImageCodecSetSettingsSelect, settings);
}
inline ComponentResult ImageCodecFlush(ComponentInstance ci) {
  return CallComponentSelector(ci, kImageCodecFlushSelect);
}
inline ComponentResult ImageCodecIsImageDescriptionEquivalent(ComponentInstance ci, ImageDescriptionHandle newDesc,
                                                              Boolean* equivalent) {
  return CallComponentSelector(ci, kImageCodecIsImageDescriptionEquivalentSelect, newDesc, equivalent);
}
inline ComponentResult ImageCodecSetTimeBase(ComponentInstance ci, TimeBase base) {
  return CallComponentSelector(ci, kImageCodecSetTimeBaseSelect, base);
}
inline ComponentResult ImageCodecRequestGammaLevel(ComponentInstance ci, Fixed srcGammaLevel, Fixed dstGammaLevel,
                                                   int32_t* codecCanMatch) {
  return CallComponentSelector(ci, kImageCodecRequestGammaLevelSelect, srcGammaLevel, dstGammaLevel, codecCanMatch);
}
inline ComponentResult ImageCodecGetSourceDataGammaLevel(ComponentInstance ci, Fixed* sourceDataGammaLevel) {
  return CallComponentSelector(ci, kImageCodecGetSourceDataGammaLevelSelect, sourceDataGammaLevel);
}
