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
// (0x8000 marks a pixel map) and row bytes up to 0x3FFF in the others;
// wider rows (a 32-bit picture of more than 4095 pixels) keep their row
// bytes in longRowBytes, the 14-bit field then holding only the flags. Read
// and set them through QTGetPixMapPtrRowBytes and QTSetPixMapPtrRowBytes. A
// pixelFormat of 0 means the classic format of pixelSize.
struct PixMap {
  Ptr baseAddr;
  int16_t rowBytes;
  Rect bounds;
  int16_t pixelSize;
  OSType pixelFormat;
  int32_t longRowBytes;  // 0: the row bytes are those of rowBytes
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

constexpr int32_t kPixMapShortRowBytesLimit = 0x3FFF;

// The row bytes of a pixel map without its flag bits.
inline int32_t QTGetPixMapPtrRowBytes(const PixMap* pm) {
  if (!pm) return 0;
  return pm->longRowBytes > 0 ? pm->longRowBytes : int32_t(uint16_t(pm->rowBytes) & kPixMapShortRowBytesLimit);
}
// Sets the row bytes (1 or more), keeping the flag bits; paramErr for a
// null pixel map or row bytes below 1.
inline OSErr QTSetPixMapPtrRowBytes(PixMap* pm, int32_t rowBytes) {
  if (!pm || rowBytes < 1) return paramErr;
  const uint16_t flags = uint16_t(pm->rowBytes) & uint16_t(~kPixMapShortRowBytesLimit);
  const bool fits = rowBytes <= kPixMapShortRowBytesLimit;
  pm->rowBytes = int16_t(uint16_t(flags | (fits ? uint16_t(rowBytes) : 0)));
  pm->longRowBytes = fits ? 0 : rowBytes;
  return noErr;
}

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
static_assert(offsetof(ImageDescription, idSize) == 0 && offsetof(ImageDescription, cType) == 4 &&
                  offsetof(ImageDescription, width) == 32 && offsetof(ImageDescription, height) == 34 &&
                  offsetof(ImageDescription, dataSize) == 44 && offsetof(ImageDescription, depth) == 82 &&
                  offsetof(ImageDescription, clutID) == 84,
              "the fields of an image description lie where the format puts them");
using ImageDescriptionHandle = ImageDescription**;
constexpr int32_t kImageDescriptionFixedSize = 86;

// The bytes of a description that may be read: idSize, but never past the
// handle; -1 when the handle cannot hold the fixed part.
int64_t ImageDescription_ReadableBytes(ImageDescriptionHandle desc);

// Extension atoms. Each walks the atoms within the smaller of idSize and
// the handle's size; a malformed atom (a size below 8 or past that end) ends
// the walk with paramErr.
//
// The index-th (from 1) extension of a type, copied into a new handle;
// paramErr when there is none or the atoms before it are malformed, or the
// description is not one.
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, OSType idType, int32_t index);
// Appends an extension atom holding the handle's bytes, growing idSize; the
// description's own error (MemError) when it cannot grow.
OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, OSType idType);
// How many extensions of the type the description holds (0 for a malformed
// walk's remainder: the atoms before the fault are counted).
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, OSType idType, int32_t* count);
// Removes the index-th (from 1) extension of the type, shrinking idSize and
// the handle; paramErr when there is none.
OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, OSType idType, int32_t index);

// A number for a new compression or decompression sequence, unique in the
// process.
ImageSequence ICM_NewSequenceID();


struct CodecCapabilities {
  int32_t flags;
  int16_t wantedPixelSize;
  int16_t extendWidth;
  int16_t extendHeight;
  int16_t bandMin;
  int16_t bandInc;
  int16_t pad;
  uint32_t time;
  int32_t flags2;
};

enum : int32_t {
  codecCanAsync = 0x2000,
  codecCanAsyncWhen = 0x10000,
  codecSupportsOutOfOrderDisplayTimes = 0x100,  // in flags2
};

// Condition flags of a frame.
enum : int32_t {
  codecConditionFirstBand = 0x1,
  codecConditionLastBand = 0x2,
  codecConditionCatchUpDiff = 0x4000,  // the frame is late: decode it fast
};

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
