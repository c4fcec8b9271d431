#include "decoder/decode_header_scan.h"

#include <algorithm>
#include <cstring>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/header_writer.h"
#include "core/quant.h"
#include "core/vol_reader.h"

namespace {

constexpr uint32_t kVopStartCodeByte = 0xB6;

// Where the header's VOS/VO part comes from when the bytes carry none: the
// writer's arguments after the profile.
constexpr uint32_t kVosIdentified = 1, kVosVerid = 1, kVosPriority = 1, kVosVideo = 1, kVosSignal = 0;

int32_t WrittenVosBytes(int32_t profileAndLevel) {
  return CountBits_VOS(uint32_t(profileAndLevel), kVosIdentified, kVosVerid, kVosPriority, kVosVideo) / 8;
}

// Runs the VOL reader on a context of its own, so that a query changes no
// decoder. The context lives on the stack and has no Vop: the reader then
// keeps the time resolution to itself, and needs nothing else of one.
void ScanInto(const uint8_t* bytes, uint32_t length, HeaderInfo* info) {
  ZunikParams scan{};
  scan.profileAndLevel = 1;
  scan.aspectRatioInfo = 1;
  scan.volParWidth = 1;
  scan.volParHeight = 1;
  scan.codedWidth = info->width;
  scan.codedHeight = info->height;
  scan.timeIncrementBits = info->timeIncrementBits;
  std::memcpy(scan.intraMatrix, kCoefficientIntra, sizeof scan.intraMatrix);
  std::memcpy(scan.interMatrix, kCoefficientInter, sizeof scan.interMatrix);
  BitStream bs;
  BitStream_InitReader(&bs, bytes, length);
  ReadBits_VOL(&scan, &bs);
  info->vosStart = scan.vosOffset;
  info->voEnd = scan.voEndOffset;
  info->volStart = scan.volOffset;
  info->headerEnd = scan.headerEndOffset;
  info->vopStart = scan.firstVopOffset;
  info->parBitStart = scan.aspectBitPos;
  info->parBitEnd = scan.aspectEndBitPos;
  info->profileAndLevel = scan.profileAndLevel;
  info->objectType = scan.objectTypeIndication;
  info->verid = scan.volVerid;
  info->priority = scan.volPriority;
  info->aspectRatio = scan.aspectRatioInfo;
  info->parWidth = scan.volParWidth;
  info->parHeight = scan.volParHeight;
  info->width = scan.codedWidth;
  info->height = scan.codedHeight;
  info->timeIncrementBits = scan.timeIncrementBits;
  info->dataPartitioned = uint8_t(scan.dataPartitioned != 0);
}

}  // namespace

int32_t Decompress_ScanForVop(const uint8_t* bytes, uint32_t length, uint32_t timeBits, VopType* type) {
  if (!bytes) return -1;
  for (uint32_t p = 0; uint64_t(p) + 3 < length; ++p) {
    if (bytes[p] != 0 || bytes[p + 1] != 0 || bytes[p + 2] != 1 || bytes[p + 3] != kVopStartCodeByte) continue;
    BitStream bs;
    BitStream_InitReader(&bs, bytes + p + 4, length - p - 4);
    const uint32_t codingType = BitStream_ReadBits(&bs, 2);
    while (BitStream_ReadBits(&bs, 1) == 1 && !bs.overrun) {
    }
    if (BitStream_ReadBits(&bs, 1) != 1) continue;
    BitStream_SkipBits(&bs, timeBits);
    if (BitStream_ReadBits(&bs, 1) != 1) continue;
    const uint32_t coded = BitStream_ReadBits(&bs, 1);
    if (bs.overrun) continue;  // a header cut off by the end of the bytes
    if (type) *type = coded ? VopType(codingType + 1) : kVopNotCoded;
    return int32_t(p);
  }
  return -1;
}

int32_t Decompress_ScanHeader_Magic(const uint8_t* bytes, uint32_t length, HeaderInfo* info, uint8_t* buffer) {
  HeaderInfo temporary{};
  if (!info) info = &temporary;
  if (!bytes || length == 0) return 0;
  ScanInto(bytes, length, info);
  // The reader keeps every offset inside the bytes; a VOL cut off after an
  // earlier one leaves volStart past the end of the one it read.
  const int32_t headerEnd = std::min(info->headerEnd, int32_t(std::min<uint32_t>(length, INT32_MAX)));
  if (headerEnd <= 0) return -1;
  if (info->voEnd != 0) {
    if (buffer) std::memcpy(buffer, bytes, size_t(headerEnd));
    return headerEnd;
  }
  if (info->volStart < 0 || info->volStart >= headerEnd) return -1;
  const int32_t volBytes = headerEnd - info->volStart;
  const int32_t vosBytes = WrittenVosBytes(info->profileAndLevel);
  if (!buffer) return vosBytes + volBytes;
  BitStream bs;
  BitStream_InitWriter(&bs, buffer, uint32_t(vosBytes));
  WriteBits_VOS(&bs, uint32_t(info->profileAndLevel), kVosIdentified, kVosVerid, kVosPriority, kVosVideo,
                kVosSignal);
  const uint32_t written = BitStream_Flush(&bs);
  std::memcpy(buffer + written, bytes + info->volStart, size_t(volBytes));
  return int32_t(written) + volBytes;
}

int32_t VOSH_Rewrite_PAR(const uint8_t* bytes, uint32_t length, uint8_t* out, int32_t aspectCode,
                         int32_t parWidth, int32_t parHeight) {
  HeaderInfo info{};
  const int32_t scanned = Decompress_ScanHeader_Magic(bytes, length, &info, nullptr);
  if (scanned <= 0 || info.parBitStart == info.parBitEnd) return -1;
  // Without VOS/VO headers the scan counts a VOS that is not in the bytes:
  // the rewrite then covers the bytes present, up to the end of the VOL.
  const int32_t source = info.voEnd != 0 ? scanned : info.headerEnd;
  const int32_t oldBits = info.parBitEnd - info.parBitStart;
  const int32_t newLength = source + (CountBits_PAR(aspectCode, parWidth, parHeight) - oldBits) / 8;
  if (!out) return newLength;
  BitStream src, dst;
  BitStream_InitReader(&src, bytes, uint32_t(source));
  BitStream_InitWriter(&dst, out, uint32_t(newLength));
  BitStream_CopyBits(&src, &dst, uint32_t(info.parBitStart));
  WriteBits_PAR(&dst, aspectCode, parWidth, parHeight);
  BitStream_SkipBits(&src, uint32_t(oldBits));
  BitStream_CopyBits(&src, &dst, uint32_t(source) * 8 - uint32_t(info.parBitEnd));
  BitStream_Flush(&dst);
  return newLength;
}

CoreStatus Decompress_LoadHeader(ZunikParams* c, const uint8_t* bytes, uint32_t length) {
  BitStream bs;
  BitStream_InitReader(&bs, bytes, bytes ? length : 0);
  ReadBits_VOL(c, &bs);
  if (c->dataPartitioned != 0 || c->volUnsupported != 0) return kCoreNotSupported;
  c->volAccepted = 1;
  return kCoreOK;
}
