// The component's entry point, its selector table and the small selectors.
#include <algorithm>
#include <cstring>

#include "QuickTime/codec/blit_queue.h"
#include "QuickTime/codec/compress.h"
#include "QuickTime/codec/decompress.h"
#include "QuickTime/codec/handlers.h"
#include "platform/system.h"

namespace {

// Three ranges of the table: selectors -6 to -1, 0x00 to 0x3C and 0x200 to
// 0x209. An empty entry is delegated to the base decompressor.
constexpr int16_t kFirstNegative = -6;
// Slots 0x00 to 0x3C, so the index is the selector itself. The table is built as a constant, so a
// selector constant beyond the last slot would stop the build instead of writing past the array.
constexpr int16_t kMainCount = 0x3D;
constexpr int16_t kFirstHigh = 0x200;
constexpr int16_t kHighCount = 10;

constexpr ComponentFunction kNone{nullptr, 0};

// Position is meaning here: the lookup subtracts -6 from the selector, so -6 reads entry 0 and -1
// reads entry 5. An entry inserted or left out in the middle would shift the handlers after it to
// the wrong selectors.
constexpr ComponentFunction kNegativeSelectors[] = {
    ComponentFunctionOf<ZunikXCDTarget>(),   // -6
    ComponentFunctionOf<ZunikXCDRegister>(), // -5
    ComponentFunctionOf<ZunikXCDVersion>(),  // -4
    ComponentFunctionOf<ZunikXCDCanDo>(),    // -3
    ComponentFunctionOf<ZunikXCDClose>(),    // -2
    ComponentFunctionOf<ZunikXCDOpen>(),     // -1
};

// Filled by selector constant instead of by position, so the order of the assignments does not
// matter. A slot that is not assigned keeps kNone and its selector goes to the base decompressor.
struct MainSelectors {
  ComponentFunction entries[kMainCount];
  constexpr MainSelectors() : entries{} {
    for (auto& e : entries) e = kNone;
    entries[kImageCodecGetCodecInfoSelect] = ComponentFunctionOf<ZunikXCDGetCodecInfo>();
    entries[kImageCodecGetCompressionTimeSelect] = ComponentFunctionOf<ZunikXCDGetCompressionTime>();
    entries[kImageCodecGetMaxCompressionSizeSelect] = ComponentFunctionOf<ZunikXCDGetMaxCompressionSize>();
    entries[kImageCodecPreCompressSelect] = ComponentFunctionOf<ZunikXCDPreCompress>();
    entries[kImageCodecBandCompressSelect] = ComponentFunctionOf<ZunikXCDBandCompress>();
    entries[kImageCodecPreDecompressSelect] = ComponentFunctionOf<ZunikXCDPreDecompress>();
    entries[kImageCodecBandDecompressSelect] = ComponentFunctionOf<ZunikXCDBandDecompress>();
    entries[kImageCodecBusySelect] = ComponentFunctionOf<ZunikXCDBusy>();
    entries[kImageCodecRequestSettingsSelect] = ComponentFunctionOf<ZunikXCDRequestSettings>();
    entries[kImageCodecGetSettingsSelect] = ComponentFunctionOf<ZunikXCDGetSettings>();
    entries[kImageCodecSetSettingsSelect] = ComponentFunctionOf<ZunikXCDSetSettings>();
    entries[kImageCodecFlushSelect] = ComponentFunctionOf<ZunikXCDFlush>();
    entries[kImageCodecIsImageDescriptionEquivalentSelect] =
        ComponentFunctionOf<ZunikXCDIsImageDescriptionEquivalent>();
    entries[kImageCodecSetTimeBaseSelect] = ComponentFunctionOf<ZunikXCDSetTimeBase>();
    entries[kImageCodecRequestGammaLevelSelect] = ComponentFunctionOf<ZunikXCDRequestGammaLevel>();
    entries[kImageCodecGetSourceDataGammaLevelSelect] = ComponentFunctionOf<ZunikXCDGetSourceDataGammaLevel>();
  }
};
constexpr MainSelectors kMainSelectors;

// Zero-initialised, so each thunk is null and all ten selectors are delegated. The range holds a
// place for handlers; an entry filled in here would be picked up by the lookup without further
// change.
constexpr ComponentFunction kHighSelectors[kHighCount] = {};

}  // namespace

// Gives null both for a selector outside the three ranges and for an empty slot, so callers need a
// single test. Selector -3 reads index 3, the CanDo handler; 0x3D falls between the ranges and
// 0x205 finds an empty entry, and both give null.
const ComponentFunction* ZunikXCDHandlerFor(int16_t selector) {
  const ComponentFunction* entry = nullptr;
  if (selector >= kFirstNegative && selector < 0)
    entry = &kNegativeSelectors[selector - kFirstNegative];
  else if (selector >= 0 && selector < kMainCount)
    entry = &kMainSelectors.entries[selector];
  else if (selector >= kFirstHigh && selector < kFirstHigh + kHighCount)
    entry = &kHighSelectors[selector - kFirstHigh];
  return entry && entry->thunk ? entry : nullptr;
}

// The storage is the record's own address cast to a Handle, as Open stored it, so it is cast back
// and not dereferenced as a handle. It may be null, hence the test before the delegate is read.
extern "C" ComponentResult ZunikXCDComponentDispatch(ComponentParameters* params, Handle storage) {
  if (const ComponentFunction* handler = ZunikXCDHandlerFor(params->what))
    return CallComponentFunctionWithStorageProcInfo(storage, params, *handler, handler->layout);
  auto* globals = reinterpret_cast<ZunikXCDGlobals*>(storage);
  return DelegateComponentCall(params, globals ? globals->delegate : nullptr);
}

// Asks the same lookup as the dispatcher, so the answer cannot drift from what is really handled.
// A selector without a handler here is passed on to the base decompressor, and without one the
// answer is 0.
ComponentResult ZunikXCDCanDo(ZunikXCDGlobals* storage, int16_t selector) {
  if (ZunikXCDHandlerFor(selector)) return 1;
  return storage && storage->delegate ? CallComponentCanDo(storage->delegate, selector) : 0;
}

// Replaces the target that Open set to the instance itself.
ComponentResult ZunikXCDTarget(ZunikXCDGlobals* storage, ComponentInstance target) {
  storage->target = target;
  return 0;
}

ComponentResult ZunikXCDRegister(ZunikXCDGlobals*) { return 0; }

ComponentResult ZunikXCDVersion(ZunikXCDGlobals*) { return kZunikXCDVersion; }

// A missing block or resource is no error: the caller then gets a record of zeros and a result of
// 0.
ComponentResult ZunikXCDGetCodecInfo(ZunikXCDGlobals* storage, CodecInfo* info) {
  if (!info) return paramErr;
  // The resource is the component's own; still, a short one is not read
  // past its end.
  Handle h = storage->codecInfoBlock ? *storage->codecInfoBlock : nullptr;
  // A negative size is raised to 0 before the conversion, which would otherwise turn it into a
  // huge unsigned count.
  const size_t available = h ? size_t(std::max<Size>(GetHandleSize(h), 0)) : 0;
  const size_t n = std::min<size_t>(available, kCodecInfoSize);
  auto* out = reinterpret_cast<char*>(info);
  if (n) std::memcpy(out, *h, n);
  // Clears whatever the resource did not fill, so the caller never sees old bytes of its own
  // buffer.
  std::memset(out + n, 0, kCodecInfoSize - n);
  return 0;
}

// Each output is optional. The qualities passed in are not looked at but overwritten with fixed
// ones.
ComponentResult ZunikXCDGetCompressionTime(ZunikXCDGlobals*, PixMapHandle, const Rect*, int16_t,
                                           CodecQ* spatialQuality, CodecQ* temporalQuality, uint32_t* time) {
  if (time) *time = 0;
  if (spatialQuality) *spatialQuality = codecMaxQuality;
  if (temporalQuality) *temporalQuality = codecNormalQuality;
  return 0;
}

// For 640 by 480 the result is 1,228,800 bytes. A 32767 by 32767 rectangle would need
// 4,294,705,156, beyond INT32_MAX, and is refused with the size left unwritten.
ComponentResult ZunikXCDGetMaxCompressionSize(ZunikXCDGlobals*, PixMapHandle, const Rect* srcRect, int16_t,
                                              CodecQ, int32_t* size) {
  if (!srcRect || !size) return paramErr;
  // Four bytes a pixel of the rectangle; two 16-bit sides times 4 may not
  // fit 32 bits, and a size that does not fit is refused.
  const int64_t width = int16_t(srcRect->right - srcRect->left);
  const int64_t height = int16_t(srcRect->bottom - srcRect->top);
  const int64_t bytes = width * height * 4;
  if (bytes < 0 || bytes > INT32_MAX) return paramErr;
  *size = int32_t(bytes);
  return 0;
}

ComponentResult ZunikXCDBusy(ZunikXCDGlobals*, ImageSequence) { return 0; }

ComponentResult ZunikXCDRequestGammaLevel(ZunikXCDGlobals*, Fixed, Fixed, int32_t*) { return 0; }

ComponentResult ZunikXCDGetSourceDataGammaLevel(ZunikXCDGlobals*, Fixed* sourceDataGammaLevel) {
  if (!sourceDataGammaLevel) return paramErr;
  *sourceDataGammaLevel = 0x00023333;  // 2.2
  return 0;
}

// Returns 0 when Gestalt fails. Open then finds the version below its QuickTime 5 range and takes
// the QT4 pixel-type list.
int32_t GetQTVersion() {
  int32_t version = 0;
  return Gestalt(FourCharCode("qtim"), &version) == noErr ? version : 0;
}

// Binds under the same lock as Open and Close, so it must not be called with that lock held.
// Success means only that the library is present: Open still refuses one that is incomplete or too
// old.
ComponentResult TestLibquorPresence() {
  std::lock_guard<std::mutex> lock(ZunikXCDLock());
  return ZunikXCDBindLibrary().Present() ? 0 : fnfErr;
}
