// Stands in for the image codec interface of the Image Compression Manager:
// the records an image codec component's selectors take and the glue calls
// (ImageCodec...) by which hosts call those selectors. The glue packs one
// slot per parameter (platform/components.h).
//
// The records of the compress and decompress sequences and of time bases
// are named here and defined with the modules that use them.
#pragma once

#include "platform/components.h"

struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

using CodecQ = uint32_t;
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

struct PixMap;
using PixMapHandle = PixMap**;
struct ImageDescription;
using ImageDescriptionHandle = ImageDescription**;
struct CodecCompressParams;
struct CodecDecompressParams;
struct TimeBaseRecord;
using TimeBase = TimeBaseRecord*;
struct QTCallBackHeader;
using QTCallBack = QTCallBackHeader*;
using QTCallBackUPP = void (*)(QTCallBack callBack, intptr_t refCon);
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
