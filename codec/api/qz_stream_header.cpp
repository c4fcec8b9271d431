// Opening a decoder from a stream's leading headers, and the header
// utilities for programs that read streams without decoding them.
#include "api/quor.h"
#include "api/qz_decoder.h"
#include "core/context.h"
#include "core/limits.h"
#include "core/status.h"
#include "core/types.h"
#include "decoder/decode_header_scan.h"

namespace {

// Reads a stream's leading headers, either to open a decoder of the right size or to report
// dimensions, frame type and profile without decoding. Those functions go through Scan, which
// fills a HeaderInfo; qz_decoder_open_by_vosh then loads the same bytes into the new decoder's
// context. The remaining utilities test their input and forward to the core scanners.
constexpr uint32_t kFourCC_mp4v = 0x6D703476;  // 'mp4v'

// The sizes start at -1 so that one the scan does not fill in reads as unknown rather than 0.
HeaderInfo PresetInfo() {
  HeaderInfo info{};
  info.width = info.height = info.parWidth = info.parHeight = -1;
  return info;
}

// A complete VOL was found.
bool Scan(const uint8_t* header, int32_t length, HeaderInfo* info) {
  // Callers test that the length is at least 1 before this cast to unsigned.
  return Decompress_ScanHeader_Magic(header, uint32_t(length), info, nullptr) != -1;
}

template <typename T>
void Store(T* p, T v) {
  // Null outputs are skipped, so a caller may ask for just some of the values.
  if (p) *p = v;
}

}  // namespace

extern "C" {

DecoderHandle qz_decoder_open_by_vosh(const uint8_t* header, int32_t length, int32_t extraFrames) {
  if (!header || length < 1) return nullptr;
  HeaderInfo info = PresetInfo();
  if (!Scan(header, length, &info)) return nullptr;
  // A scan can succeed and still leave the preset -1 in place, which is no size to open with.
  if (info.width < 1 || info.height < 1) return nullptr;
  DecoderHandle d = qz_decoder_open(kFourCC_mp4v, info.width, info.height, extraFrames);
  if (!d) return nullptr;
  if (Decompress_LoadHeader(d->ctx, header, uint32_t(length)) != kCoreOK) {
    // The caller gets no handle on failure, so the decoder just opened is closed here.
    qz_decoder_close(d);
    return nullptr;
  }
  return d;
}

qz_status qz_vosh_getdimensions(const uint8_t* header, int32_t length, int32_t* width, int32_t* height,
                                int32_t* parWidth, int32_t* parHeight) {
  HeaderInfo info = PresetInfo();
  qz_status result = QZ_OK;
  if (!header || length < 1)
    result = QZ_ERR_BAD_ARGUMENT;
  else if (!Scan(header, length, &info))
    result = QZ_ERR_NOT_SUPPORTED;
  // A failed scan may have filled some fields; presetting again makes all four outputs -1.
  if (result != QZ_OK) info = PresetInfo();
  Store(width, info.width);
  Store(height, info.height);
  Store(parWidth, info.parWidth);
  Store(parHeight, info.parHeight);
  return result;
}

qz_status qz_vosh_stream_getframetype(const uint8_t* header, int32_t headerLength, const uint8_t* frame,
                                      int32_t frameLength, int32_t* type) {
  Store(type, -1);
  if (!header || !frame || headerLength < 1 || frameLength < 1) return QZ_ERR_BAD_ARGUMENT;
  HeaderInfo info{};
  if (!Scan(header, headerLength, &info)) return QZ_ERR_NOT_SUPPORTED;
  // The offset found in the header is applied to the frame buffer: with vopStart 40 and a
  // frameLength of 100, the last 60 bytes are searched.
  const int32_t skip = info.vopStart;
  if (frameLength - skip <= 0) return QZ_ERR_NOT_SUPPORTED;
  VopType vt = 0;
  if (Decompress_ScanForVop(frame + skip, uint32_t(frameLength - skip), info.timeIncrementBits, &vt) == -1)
    return QZ_ERR_NOT_SUPPORTED;
  // Types above 4 are reported as -1, though the call succeeds.
  Store(type, vt <= 4 ? int32_t(vt) : -1);
  return QZ_OK;
}

qz_status qz_vosh_getprofile_and_level_indication(const uint8_t* header, int32_t length,
                                                  int32_t* profileAndLevel) {
  // Stored before any test, so every failing return leaves -1 behind.
  Store(profileAndLevel, -1);
  if (!header || length < 1) return QZ_ERR_BAD_ARGUMENT;
  HeaderInfo info{};
  if (!Scan(header, length, &info)) return QZ_ERR_NOT_SUPPORTED;
  Store(profileAndLevel, info.profileAndLevel);
  return QZ_OK;
}

int32_t qz_decompress_scan_header_magic(const uint8_t* bytes, int32_t length, HeaderInfo* record,
                                        uint8_t* rewriteBuffer) {
  if (!bytes || length < 1) return -1;
  return Decompress_ScanHeader_Magic(bytes, uint32_t(length), record, rewriteBuffer);
}

int32_t qz_vosh_rewrite_par(const uint8_t* header, int32_t length, uint8_t* out, int32_t aspectCode,
                            int32_t parWidth, int32_t parHeight) {
  if (!header || length < 1) return -1;
  return VOSH_Rewrite_PAR(header, uint32_t(length), out, aspectCode, parWidth, parHeight);
}

int32_t qz_decompress_scan_for_vop(const uint8_t* data, int32_t length, int32_t timeIncrementBits,
                                   int32_t* vopType) {
  if (vopType) *vopType = -1;
  if (!data || length < 1 || timeIncrementBits < 0) return -1;
  VopType vt = 0;
  const int32_t at = Decompress_ScanForVop(data, uint32_t(length), uint32_t(timeIncrementBits), &vt);
  // The type is stored only when a position was found, and unlike qz_vosh_stream_getframetype it
  // is passed on without a limit of 4.
  if (at >= 0 && vopType) *vopType = int32_t(vt);
  return at;
}

}  // extern "C"
