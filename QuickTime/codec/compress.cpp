/*
 * Runs the library's encoder for one sequence at a time. Preparation checks the source format and
 * depth, states the capabilities, opens an encoder with the instance's preferences, sizes the
 * output buffer and puts the stream descriptor into the image description. Each later call encodes
 * one whole picture into that buffer and copies the result to the caller. Encoder and buffer stay
 * in the instance record between calls, so preparation has to come first; a frame without an
 * encoder is refused.
 */
#include "QuickTime/codec/compress.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "QuickTime/codec/file_utils.h"
#include "platform/system.h"

namespace {

constexpr OSType kEsds = FourCharCode("esds");
constexpr OSType kMp4v = FourCharCode("mp4v");

// With pixelFormat 0 the depth stands in for the format: a 32-bit map gives 32, which has a core
// code, while a 16-bit one gives 16, which has none and is refused.
OSType SourceFormat(const PixMap& pm) { return pm.pixelFormat ? pm.pixelFormat : OSType(pm.pixelSize); }

OSErr AllocationError() {
  const OSErr e = MemError();
  return e ? e : OSErr(memFullErr);
}

// Settings keep the log path in POSIX form once converted; only a path in
// HFS form (no leading '/') is converted, and a conversion that fails leaves
// it as it was.
void ConvertLogPath(Prefs* prefs) {
  char* path = prefs->passLogPath;
  if (path[0] == '\0' || path[0] == '/') return;
  // As large as the preference field itself, so a converted path that fits here also fits when
  // copied back.
  char converted[sizeof prefs->passLogPath];
  if (!ConvertPathHFStoPosix(converted, path)) return;
  // Clears the whole field first, so no tail of a longer old path stays behind the new terminator.
  std::memset(path, 0, sizeof prefs->passLogPath);
  std::memcpy(path, converted, std::strlen(converted) + 1);
}

// Used after a failed open to choose the error. A width of 8191 is rounded up to 8192, past the
// limit of 8190, and so counts as the caller's condition and not as a shortage of memory.
bool EncodableSide(int32_t side) { return side > 0 && side <= kLargestEncodedSide; }

}  // namespace

int32_t ZunikXCDSourceCoreFormat(OSType format) {
  switch (format) {
    case 32: return 4;
    case FourCharCode("BGRA"): return 6;
    case FourCharCode("2vuy"): return 14;
    case FourCharCode("yuvs"): return 16;
    case FourCharCode("yuv2"):
    case FourCharCode("yuvu"): return 17;
    case FourCharCode("I420"):
    case FourCharCode("IYUV"): return 18;
    case FourCharCode("QORb"): return 19;
    case FourCharCode("y420"): return 20;
    case FourCharCode("YV12"): return 21;
    default: return -1;
  }
}

// At 100,000 bytes per second and a frame duration of 40 ms there are 25 frames per second, so the
// budget is 4000 bytes. Above version 0x07007FFF the divisor is 24.4140625 and the budget 4096.
uint32_t ZunikXCDFrameBudget(const DataRateParams* dataRate, int32_t qtVersion) {
  if (!dataRate || dataRate->dataRate == 0) return 6144;
  const double bytesPerSecond = dataRate->dataRate;
  const double framesPerSecond = 1000.0 / double(dataRate->frameDuration);
  double budget = qtVersion > 0x07007FFF ? bytesPerSecond / (framesPerSecond * 0.9765625)
                                         : bytesPerSecond / framesPerSecond;
  // Converting a quotient beyond the integer range is undefined, and the
  // encoder takes at most 0x7FFFFFFF (0xFFFFFFFF would keep the old budget).
  budget = std::trunc(budget);
  // Written as a negation so that a NaN would also end here. A frame duration of 0 makes the frame
  // rate infinite and the budget 0.
  if (!(budget >= 0.0)) return 0;
  if (budget > double(0x7FFFFFFF)) return 0x7FFFFFFF;
  return uint32_t(budget);
}

ComponentResult ZunikXCDPreCompress(ZunikXCDGlobals* g, CodecCompressParams* p) {
  if (!p || !p->imageDescription || !*p->imageDescription || !p->capabilities) return paramErr;
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  const OSType format = SourceFormat(p->srcPixMap);
  if (ZunikXCDSourceCoreFormat(format) < 0) return codecConditionErr;
  p->wantedSourcePixelType = format;

  ImageDescriptionHandle desc = p->imageDescription;
  const int16_t depth = (*desc)->depth;
  // The depth is set to 24 below, which this test accepts, so the same description can be prepared
  // again.
  if (depth != 16 && depth != 24 && depth != 32) return codecConditionErr;
  const int32_t width = (*desc)->width, height = (*desc)->height;
  CodecCapabilities& caps = *p->capabilities;
  caps.flags = 0;
  caps.wantedPixelSize = 32;
  // The encoder is opened with even sides: a width of 321 asks for one extra column and is encoded
  // as 322.
  caps.extendWidth = int16_t(width & 1);
  caps.extendHeight = int16_t(height & 1);
  // The smallest band is the full height, which matches BandCompress taking nothing but whole
  // pictures.
  caps.bandMin = int16_t(height);
  caps.bandInc = 2;
  caps.time = 0;
  (*desc)->depth = 24;

  const int32_t evenWidth = width + (width & 1), evenHeight = height + (height & 1);
  ConvertLogPath(&g->prefs);

  {
    // Opening and closing an encoder shares the lock of the component's Open and Close. The old
    // encoder goes first, and a failed open leaves null in its place, not a closed encoder.
    std::lock_guard<std::mutex> lock(ZunikXCDLock());
    if (g->encoder) lib.qz_encoder_close(g->encoder);
    g->encoder = lib.qz_encoder_open_with_prefs(evenWidth, evenHeight, &g->prefs);
  }
  // No sequence goes on without an encoder: a size the library does not
  // code is the caller's condition, anything else a shortage.
  if (!g->encoder)
    return EncodableSide(evenWidth) && EncodableSide(evenHeight) ? ComponentResult(memFullErr)
                                                                 : ComponentResult(codecConditionErr);

  const int64_t need = int64_t(evenWidth) * evenHeight * 4;
  // The buffer only grows: a smaller sequence reuses it. The size is set to 0 before the new
  // allocation, so a failure leaves a null buffer with a matching size.
  if (!g->outputBuffer || g->outputBufferSize < need) {
    if (g->outputBuffer) DisposePtr(g->outputBuffer);
    g->outputBufferSize = 0;
    g->outputBuffer = NewPtr(Size(need));
    if (!g->outputBuffer) return AllocationError();
    g->outputBufferSize = int32_t(need);
  }

  Handle esds = NewHandle(kEsdsCapacity);
  if (!esds) return AllocationError();
  const int32_t length = lib.qz_encoder_get_esds(g->encoder, reinterpret_cast<uint8_t*>(*esds), kEsdsCapacity);
  if (length <= 0) {
    DisposeHandle(esds);
    return codecErr;
  }
  // A cut that failed would leave the whole buffer to be stored.
  SetHandleSize(esds, length);
  if (OSErr e = MemError()) {
    DisposeHandle(esds);
    return e;
  }
  // A description compressed before carries the old sequence's descriptor,
  // which every reader would take, being the first.
  int32_t old = 0;
  // A failed removal ends the loop too, so a descriptor that cannot be removed does not keep it
  // running forever.
  while (CountImageDescriptionExtensionType(desc, kEsds, &old) == noErr && old > 0 &&
         RemoveImageDescriptionExtension(desc, kEsds, 1) == noErr) {
  }
  const OSErr added = AddImageDescriptionExtension(desc, esds, kEsds);
  DisposeHandle(esds);
  (*desc)->cType = kMp4v;
  return added;
}

ComponentResult ZunikXCDBandCompress(ZunikXCDGlobals* g, CodecCompressParams* p) {
  if (!p) return paramErr;
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  int32_t qtVersion = 0;
  if (Gestalt(FourCharCode("qtim"), &qtVersion) != noErr) qtVersion = 0;
  const PixMap& src = p->srcPixMap;
  const int32_t core = ZunikXCDSourceCoreFormat(SourceFormat(src));
  if (core < 0) return codecConditionErr;
  // Both flags must be set, which means that the one band is the whole picture.
  if ((p->conditionFlags & (codecConditionFirstBand | codecConditionLastBand)) !=
      (codecConditionFirstBand | codecConditionLastBand))
    return codecErr;
  if (!g->encoder) return codecErr;

  EncodeInput in{};
  in.pixelFormat = lib.qz_map_core_to_libquor_pixel_fmt(core);
  // A null base takes no picture: the encoder hands back what it holds.
  in.baseAddress = src.baseAddr;
  in.rowBytes = QTGetPixMapPtrRowBytes(&src);
  in.forceKeyFrame = 0;
  in.quantizer = 0;
  in.left = src.bounds.left;
  in.top = src.bounds.top;
  in.right = src.bounds.right;
  in.bottom = src.bounds.bottom;
  // Worked out anew for each frame, so a changed data rate takes effect with the next picture.
  in.frameBytes = ZunikXCDFrameBudget(p->dataRateParams, qtVersion);
  EncodeOutput out{};
  out.buffer = reinterpret_cast<uint8_t*>(g->outputBuffer);
  out.capacity = g->outputBufferSize;
  if (lib.qz_encoder_encode(g->encoder, &in, &out) != QZ_OK) return codecErr;

  const bool draining = !src.baseAddr;
  int32_t bytes = out.bytes;
  // No bytes for a real picture means that the encoder is holding it, and the caller still gets a
  // one-byte chunk. While draining, 0 stays 0 and says that nothing is left to hand out.
  if (bytes == 0 && !draining) bytes = 1;
  // On entry bufferSize is the caller's room, where 0 skips the check; on success it becomes the
  // bytes written. The encoder has already taken the picture when this refuses it.
  if (p->bufferSize != 0 && p->bufferSize < bytes) return codecSpoolErr;
  if (bytes > 0 && !p->data) return paramErr;
  if (out.bytes > 0) std::memcpy(p->data, g->outputBuffer, size_t(out.bytes));
  else if (bytes == 1) p->data[0] = char(kHeldFrameByte);
  p->bufferSize = bytes;
  if (p->imageDescription && *p->imageDescription) (*p->imageDescription)->dataSize = bytes;
  p->similarity = out.keyFrame && out.bytes > 0 ? 0 : kPredictedSimilarity;
  return 0;
}
