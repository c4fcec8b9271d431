// The decompression path: PreDecompress, BandDecompress,
// IsImageDescriptionEquivalent, the image-description extension lookup, the
// opt-in preference and the backward-seek detection.
#include "QuickTime/codec/decompress.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "QuickTime/codec/blit_queue.h"
#include "platform/corefoundation.h"

namespace {

constexpr OSType kEsds = FourCharCode("esds");
constexpr OSType kSmi = FourCharCode("SMI ");
constexpr Fixed kGamma22 = 0x23333;
// The decoder holds as many frames beyond its own as the ring has entries.
constexpr int32_t kExtraFrames = kBlitQueueCount;

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The bytes of the description the lookup may read: idSize, but never past
// the handle; -1 when the handle cannot even hold the fixed part.
int64_t DescriptionBytes(ImageDescriptionHandle desc) {
  const Size handle = GetHandleSize(reinterpret_cast<Handle>(desc));
  if (handle < kImageDescriptionFixedSize) return -1;
  return std::min<int64_t>((*desc)->idSize, handle);
}

// Counts the atoms of a type; paramErr at a malformed atom, with the count
// so far left in place.
OSErr CountAtoms(ImageDescriptionHandle desc, OSType type, int32_t* count) {
  *count = 0;
  const int64_t size = DescriptionBytes(desc);
  if (size < kImageDescriptionFixedSize) return paramErr;
  if (size == kImageDescriptionFixedSize) return noErr;
  if ((*desc)->clutID != -1) return paramErr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(*desc);
  for (int64_t at = kImageDescriptionFixedSize; at + 8 < size;) {
    const int64_t atomSize = BigEndian32(bytes + at);
    if (atomSize < 8 || atomSize > size - at) return paramErr;
    if (BigEndian32(bytes + at + 4) == type) *count += 1;
    at += atomSize;
  }
  return noErr;
}

// The stream headers of the description: the first 'esds' extension, or
// else the first 'SMI ' one. The lookup's result, with the fetched handle
// (or null) in *extension.
OSErr LookupExtension(ImageDescriptionHandle desc, Handle* extension) {
  *extension = nullptr;
  const int64_t size = DescriptionBytes(desc);
  if (size < kImageDescriptionFixedSize) return paramErr;
  if (size == kImageDescriptionFixedSize) return noErr;
  if ((*desc)->clutID != -1) return paramErr;
  int32_t count = 0;
  CountAtoms(desc, kEsds, &count);  // a malformed atom only ends the count
  if (count > 0) return GetImageDescriptionExtension(desc, extension, kEsds, 1);
  const OSErr counted = CountAtoms(desc, kSmi, &count);
  if (count > 0) return GetImageDescriptionExtension(desc, extension, kSmi, 1);
  return counted;
}

CFStringRef OptInDomain() { return __CFStringMakeConstantString(kOptInDomain); }
CFStringRef OptInKey() { return __CFStringMakeConstantString(kOptInKey); }

bool DepthAccepted(int16_t depth) {
  switch (uint16_t(depth)) {
    case 0: case 12: case 16: case 24: case 32: return true;
    default: return false;
  }
}

void WriteMessage(const char* text, size_t length) {
  std::fwrite(text, 1, length, stderr);
  std::fflush(stderr);
}

// The destination of a frame: the output format and the rectangle within the
// pixel map, clipped to its bounds. codecConditionErr for a pixel type the
// component does not draw, paramErr for a planar destination whose rectangle
// does not start at the pixel map's origin (its base is the planar header).
OSErr Destination(const CodecDecompressParams* p, BlitDestination* out) {
  const PixMap& pm = p->dstPixMap;
  const OSType type = pm.pixelFormat ? pm.pixelFormat : OSType(pm.pixelSize);
  int32_t core;
  switch (type) {
    case FourCharCode("y420"): core = 20; break;
    case FourCharCode("yuvs"): core = 16; break;
    case FourCharCode("2vuy"): core = 14; break;
    default: return codecConditionErr;
  }
  const Rect& b = pm.bounds;
  const int32_t left = std::max<int32_t>(p->dstRect.left, b.left), top = std::max<int32_t>(p->dstRect.top, b.top);
  const int32_t right = std::max(left, std::min<int32_t>(p->dstRect.right, b.right));
  const int32_t bottom = std::max(top, std::min<int32_t>(p->dstRect.bottom, b.bottom));
  const int32_t rowBytes = QTGetPixMapPtrRowBytes(&pm);
  out->format = ZunikXCDBindLibrary().qz_map_core_to_libquor_pixel_fmt(core);
  out->rowBytes = rowBytes;
  out->width = right - left;
  out->height = bottom - top;
  if (core == 20) {
    if (p->dstRect.left != b.left || p->dstRect.top != b.top) return paramErr;
    out->base = pm.baseAddr;
  } else {
    out->base = pm.baseAddr + ptrdiff_t(left - b.left) * (pm.pixelSize >> 3) + ptrdiff_t(rowBytes) * (top - b.top);
  }
  return noErr;
}

// The backward-seek detection of one frame.
void DetectBackwardSeek(ZunikXCDGlobals* g, const CodecDecompressParams* p) {
  if (!p->syncFrameTime || BlitQ_ResyncPending(g) != 0) return;
  const int64_t s = WideToInt64(p->syncFrameTime->value);
  if (s == 0) BlitQ_SetLastSyncTime(g, kNoSyncTime);
  if (IsBackwardSeek(s, BlitQ_LastSyncTime(g), p->frameNumber, g->lastSyncFrame)) {
    BlitQ_SetResyncPending(g, 1);
    // From here on each decode shows its own frame at once.
    const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
    lib.qz_decoder_poke(g->decoder, QZ_POKE_REORDER, 0);
    lib.qz_decoder_poke(g->decoder, QZ_POKE_B_DELAY, 0);
  }
  BlitQ_SetLastSyncTime(g, s);
  g->lastSyncFrame = p->frameNumber;
}

}  // namespace

bool IsBackwardSeek(int64_t s, int64_t last, int32_t frameNumber, int32_t lastSyncFrame) {
  const int32_t sHigh = int32_t(uint64_t(s) >> 32), lastHigh = int32_t(uint64_t(last) >> 32);
  if (sHigh != lastHigh) return sHigh < lastHigh;
  return uint32_t(s) < uint32_t(last) && int64_t(frameNumber) - lastSyncFrame > 0;
}

OSErr myCountImageDescriptionExtensionType(ImageDescriptionHandle desc, OSType type, int32_t* count) {
  if (!desc || !*desc || !count) return paramErr;
  return CountAtoms(desc, type, count);
}

int getOptIn() {
  CFStringRef domain = OptInDomain();
  CFPreferencesAppSynchronize(domain);
  CFPropertyListRef value = CFPreferencesCopyAppValue(OptInKey(), domain);
  if (!value) return 0;
  int32_t result = 0;
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) result = CFStringGetIntValue(static_cast<CFStringRef>(value));
  else if (type == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &result);
  else if (type == CFBooleanGetTypeID()) result = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
  CFRelease(value);
  return result;
}

Boolean saveOptIn(int value) {
  const int32_t v = value;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
  CFPreferencesSetAppValue(OptInKey(), number, OptInDomain());
  if (number) CFRelease(number);
  return CFPreferencesAppSynchronize(OptInDomain());
}

void DisableComponent(OSType type, OSType subType, OSType manufacturer) {
  const ComponentDescription d{type, subType, manufacturer, 0, 0};
  for (Component c = FindNextComponent(nullptr, &d); c; c = FindNextComponent(c, &d)) UnregisterComponent(c);
}

void DisableUnwantedComponents(ZunikXCDGlobals* g) {
  const ComponentDescription d{FourCharCode("imdc"), 0, kSystemDecompressorManufacturer, 0, 0};
  const Component self = ComponentOfInstance(g->self);
  for (Component c = FindNextComponent(nullptr, &d); c; c = FindNextComponent(c, &d)) CaptureComponent(c, self);
}

ComponentResult ZunikXCDPreDecompress(ZunikXCDGlobals* g, CodecDecompressParams* p) {
  Rect src = p->srcRect;
  if (!TransformRect(p->matrix, &src, nullptr)) return codecConditionErr;
  ImageDescriptionHandle desc = p->imageDescription;
  // The fixed part is read below: a handle too short for it is no description.
  if (!desc || !*desc || GetHandleSize(reinterpret_cast<Handle>(desc)) < kImageDescriptionFixedSize) return paramErr;
  if (!DepthAccepted((*desc)->depth)) return codecConditionErr;

  Handle extension = nullptr;
  OSErr result = LookupExtension(desc, &extension);
  const int32_t width = (*desc)->width, height = (*desc)->height;

  if (CodecCapabilities* caps = p->capabilities) {
    caps->bandMin = int16_t(height);
    caps->bandInc = 16;
    caps->extendWidth = int16_t(width & 1);
    caps->extendHeight = int16_t(height & 1);
    caps->flags |= codecCanAsync | codecCanAsyncWhen;
    caps->flags2 |= codecSupportsOutOfOrderDisplayTimes;
    caps->time = 0;
  }
  p->bufferGammaLevel = kGamma22;
  p->wantedDestinationPixelTypes = reinterpret_cast<OSType**>(g->wantedPixelTypes);

  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  if (!g->scratchParams) {
    const OSType cType = (*desc)->cType;
    const OSType type = cType == FourCharCode("MPG4") ? FourCharCode("QOR2") : cType;
    const uint32_t mode = lib.qz_can_decode_fourcc(type);
    const int32_t w = width + (width & 1), h = height + (height & 1);
    if (mode == 0) {
      result = codecConditionErr;
    } else if (!(g->scratchParams = [&] {
                 std::lock_guard<std::mutex> lock(ZunikXCDLock());
                 return lib.NewZunikParamsPtr(mode, kExtraFrames, uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h));
               }())) {
      result = memFullErr;
    } else {
      const Size size = extension ? GetHandleSize(extension) : 0;
      {
        std::lock_guard<std::mutex> lock(ZunikXCDLock());
        if (size > 0) {
          HLock(extension);
          g->decoder = lib.qz_decoder_open_by_vosh(reinterpret_cast<const uint8_t*>(*extension),
                                                   int32_t(std::min<Size>(size, INT32_MAX)), kExtraFrames);
        } else {
          g->decoder = lib.qz_decoder_open(type, w, h, kExtraFrames);
        }
      }
      int32_t beyondSimple = 0;
      if (!g->decoder) {
        WriteMessage(kCannotDecodeMessage, sizeof kCannotDecodeMessage - 1);
        result = codecConditionErr;
      } else if (getOptIn() != 0) {
        result = noErr;
      } else if (lib.qz_decoder_peek(g->decoder, QZ_PEEK_BEYOND_SIMPLE, &beyondSimple), beyondSimple != 0) {
        result = noErr;
      } else {
        {
          std::lock_guard<std::mutex> lock(ZunikXCDLock());
          lib.qz_decoder_close(g->decoder);
        }
        g->decoder = nullptr;
        WriteMessage(kSimpleProfileMessage, sizeof kSimpleProfileMessage - 1);
        result = codecConditionErr;
      }
    }
  } else if (!g->decoder) {
    // Handed over before: this instance decodes nothing.
    result = codecConditionErr;
  }

  BlitQ_SetResyncPending(g, 0);
  BlitQ_SetLastSyncTime(g, kNoSyncTime);
  g->lastSyncFrame = 0;
  if (g->decoder) lib.qz_decoder_poke(g->decoder, QZ_POKE_B_DELAY, 1);
  g->imageWidth = width;
  g->imageHeight = height;
  Pacing_Reset(&g->pacing, GetCurrentTime());
  if (extension) {
    HUnlock(extension);
    DisposeHandle(extension);
  }
  return result;
}

ComponentResult ZunikXCDBandDecompress(ZunikXCDGlobals* g, CodecDecompressParams* p) {
  if (!g->decoder) return codecConditionErr;
  BlitQEntry* e = g->currentEntry->next;
  if (mutx_trylock(e->mutex) & 0xFFFF) return codecCantQueueErr;
  if (e->inUse) {
    mutx_unlock(e->mutex);
    return codecCantQueueErr;
  }
  e->inUse = 1;
  g->currentEntry = e;
  auto fail = [e](ComponentResult result) {
    if (e->frame) ZunikXCDBindLibrary().qz_frame_release(e->frame);
    e->frame = nullptr;
    e->sequence = 0;
    e->inUse = 0;
    mutx_unlock(e->mutex);
    return result;
  };

  Rect src = p->srcRect;
  if (!TransformRect(p->matrix, &src, nullptr)) return fail(paramErr);
  if (p->dataProcRecord.dataProc) return fail(codecSpoolErr);
  e->sequence = p->sequenceID;
  e->completion = p->completionProcRecord;
  e->params = g->scratchParams;
  if (OSErr err = Destination(p, &e->destination)) return fail(err);
  p->bufferGammaLevel = kGamma22;
  g->catchUpFrame = p->conditionFlags & codecConditionCatchUpDiff;

  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  const double t0 = GetCurrentTime();
  const int32_t level = Pacing_ChooseLevel(&g->pacing, g->decodeCount, g->catchUpFrame != 0);
  DetectBackwardSeek(g, p);
  const qz_status decoded =
      lib.qz_frame_decode(g->decoder, &e->frame, reinterpret_cast<const uint8_t*>(p->data), p->bufferSize,
                          std::min(level, 4));
  if (decoded == QZ_ERR_NO_FREE_FRAME) return fail(codecCantQueueErr);
  // A stream the decoder refuses in band (another size, an unparsed VOL)
  // is an error, not a blank frame.
  if (decoded == QZ_ERR_NOT_SUPPORTED) return fail(codecErr);
  lib.qz_decoder_peek(g->decoder, QZ_PEEK_DECODE_COUNT, &g->decodeCount);
  Pacing_DecodeSample(&g->pacing, t0, GetCurrentTime());
  e->decoded = 1;

  bool armed = false;
  if (const ICMFrameTimeRecord* t = p->frameTime) {
    if (!e->callBack) e->callBack = NewCallBack(t->base, callBackAtTime | callBackAtInterrupt);
    // Armed while the mutex is held: a callback that fires at once waits
    // until the entry is complete.
    armed = e->callBack && CallMeWhen(e->callBack, g->blitProc, reinterpret_cast<intptr_t>(e), triggerTimeFwd,
                                      TimeValue(t->value.lo), t->scale) == noErr;
  }
  mutx_unlock(e->mutex);
  // Without a time (or a callback to wait for it) the frame is shown now.
  if (!armed) ZunikBlitVop(nullptr, reinterpret_cast<intptr_t>(e));
  return 0;
}

ComponentResult ZunikXCDIsImageDescriptionEquivalent(ZunikXCDGlobals* g, ImageDescriptionHandle newDesc,
                                                     Boolean* equivalent) {
  if (!equivalent) return paramErr;
  *equivalent = 0;
  if (!newDesc || !*newDesc || GetHandleSize(reinterpret_cast<Handle>(newDesc)) < kImageDescriptionFixedSize)
    return paramErr;
  *equivalent = (*newDesc)->width == g->imageWidth && (*newDesc)->height == g->imageHeight;
  return 0;
}
