// Open and Close of the codec component: the library binding, the instance
// record, the base decompressor it delegates to, and the component-wide
// codec-information block.
#include <cstdio>
#include <cstring>
#include <map>

#include "QuickTime/codec/blit_queue.h"
#include "QuickTime/codec/file_utils.h"
#include "QuickTime/codec/handlers.h"
#include "QuickTime/codec/tracked_memory.h"
#include "platform/resources.h"
#include "platform/system.h"

namespace {

// How many times Open found the library missing; it reports only the first.
int32_t presenceCount = 0;

// Open instances of each component, counted under the component's lock.
// The Component Manager's own count (CountComponentInstances) includes
// instances still waiting for the lock in their Open or Close, so with
// instances opened and closed on several threads no Close might see itself
// as the last one, and the codec information would never be released.
std::map<Component, int32_t> gOpenInstances;

void WriteMissingLibraryMessage() {
  std::fwrite(kMissingLibraryMessage, 1, sizeof kMissingLibraryMessage - 1, stderr);
  std::fflush(stderr);
}

// MemError after a failed allocation, which is never success.
OSErr AllocationError() {
  const OSErr e = MemError();
  return e ? e : OSErr(memFullErr);
}

void DestroyMutexes(ZunikXCDGlobals* g) {
  for (BlitQEntry& e : g->ring) {
    mutx_destroy(e.mutex);
    e.mutex = nullptr;
  }
  mutx_destroy(g->outputLock);
  g->outputLock = nullptr;
}

// Takes the component-wide block from the refcon, or makes it; the
// codec-information resource is read into it when it holds none yet (the
// first open instance).
OSErr InitSharedTables(ZunikXCDGlobals* g, ComponentInstance self) {
  auto* block = reinterpret_cast<Handle*>(GetComponentRefcon(self));
  const bool made = !block;
  if (made && !(block = reinterpret_cast<Handle*>(NewPtrClear(sizeof(Handle))))) return AllocationError();
  auto fail = [&](OSErr e) {
    SetComponentRefcon(self, 0);
    if (made) DisposePtr(reinterpret_cast<Ptr>(block));
    return e;
  };
  if (!*block) {
    const int16_t file = OpenComponentResFile(self);
    if (file <= 0) return fail(memFullErr);
    Handle info = Get1Resource(kCodecInfoResourceType, kCodecInfoResourceID);
    OSErr e = info ? OSErr(noErr) : ResError();
    if (info) {
      LoadResource(info);
      e = ResError();
    }
    if (!info || e) {
      CloseComponentResFile(file);
      return fail(e ? e : OSErr(resNotFound));
    }
    DetachResource(info);
    CloseComponentResFile(file);
    HNoPurge(info);
    *block = info;
  }
  g->codecInfoBlock = block;
  SetComponentRefcon(self, reinterpret_cast<intptr_t>(block));
  return noErr;
}

}  // namespace

ComponentResult ZunikXCDOpen(ZunikXCDGlobals*, ComponentInstance self) {
  std::lock_guard<std::mutex> lock(ZunikXCDLock());
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  if (!lib.Present()) {
    if (presenceCount == 0) WriteMissingLibraryMessage();
    presenceCount += 1;
    return fnfErr;
  }

  auto* g = static_cast<ZunikXCDGlobals*>(ZunikMem_NewPtr(sizeof(ZunikXCDGlobals)));
  if (!g) return AllocationError();

  g->blitQueueCount = kBlitQueueCount;
  g->blitQueue = &g->ring[0];
  g->processorCount = int32_t(MPProcessors());
  for (int32_t i = 0; i < kBlitQueueCount; ++i) {
    BlitQEntry& e = g->ring[i];
    if (mutx_create(&e.mutex) != 0) {
      // An entry without its mutex could not be guarded.
      DestroyMutexes(g);
      ZunikMem_DisposePtr(g);
      return memFullErr;
    }
    e.next = &g->ring[(i + 1) % kBlitQueueCount];
    e.callBack = nullptr;
    e.inUse = 0;
    e.owner = g;
  }
  if (mutx_create(&g->outputLock) != 0) {
    DestroyMutexes(g);
    ZunikMem_DisposePtr(g);
    return memFullErr;
  }
  g->currentEntry = &g->ring[0];
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
  g->scratchParams = nullptr;
  g->self = self;
  g->target = self;
  g->decoder = nullptr;
  g->encoder = nullptr;
  g->outputBuffer = nullptr;
  g->outputBufferSize = 0;

  bool initialised = false;
  auto fail = [&](ComponentResult result) {
    if (g->wantedPixelTypes) DisposeHandle(g->wantedPixelTypes);
    if (initialised) lib.qz_terminate();
    if (g->delegate) CloseComponent(g->delegate);
    DestroyMutexes(g);
    SetComponentInstanceStorage(self, nullptr);
    ZunikMem_DisposePtr(g);
    return result;
  };

  if (OSErr e = OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &g->delegate)) {
    g->delegate = nullptr;
    return fail(e);
  }
  ComponentSetTarget(g->delegate, self);

  // A library lacking a function the component calls is as unusable as an
  // old one.
  if (!lib.Complete() || lib.qz_version() < kLowestLibraryVersion) return fail(-876);
  // The library's own status is not a result code of the platform.
  if (lib.qz_init() != QZ_OK) return fail(memFullErr);
  initialised = true;

  g->blitProc = ZunikBlitVop;
  g->jumpProc = ZunikJump;
  g->rateProcs[0] = StopProc;
  g->rateProcs[1] = StartProc;
  g->rateCallBacks[0] = g->rateCallBacks[1] = nullptr;
  g->jumpCallBack = nullptr;
  g->wantedPixelTypes = nullptr;
  const int32_t qt = GetQTVersion();
  const bool qt5 = qt >= 0x05008000 && qt <= 0x07007FFF;
  const OSType* types = qt5 ? gDecompressWantedPixelTypes_QT5 : gDecompressWantedPixelTypes_QT4;
  const int32_t count = qt5 ? gDecompressWantedPixelTypesCount_QT5 : gDecompressWantedPixelTypesCount_QT4;
  Handle wanted = nullptr;
  if (PtrToHand(types, &wanted, Size(count) * Size(sizeof(OSType))) == noErr) g->wantedPixelTypes = wanted;

  if (OSErr e = InitSharedTables(g, self)) return fail(e);
  gOpenInstances[ComponentOfInstance(self)] += 1;

  myPrefs_Reset(&g->prefs);
  return 0;
}

ComponentResult ZunikXCDClose(ZunikXCDGlobals* g, ComponentInstance self) {
  std::lock_guard<std::mutex> lock(ZunikXCDLock());
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  if (!lib.Present()) {
    WriteMissingLibraryMessage();
    return 0;
  }
  if (!g) return 0;

  BlitQ_Flush(g, true);

  int32_t& open = gOpenInstances[ComponentOfInstance(self)];
  open -= 1;
  if (open <= 0 && g->codecInfoBlock) {
    // Disposed, not only made purgeable: nothing would ever purge it, and
    // the next first instance reads the resource again.
    Handle info = *g->codecInfoBlock;
    *g->codecInfoBlock = nullptr;
    if (info) DisposeHandle(info);
    DisposePtr(reinterpret_cast<Ptr>(g->codecInfoBlock));
    g->codecInfoBlock = nullptr;
    SetComponentRefcon(self, 0);
  }

  if (g->scratchParams) lib.DisposeZunikParamsPtr(g->scratchParams);
  g->scratchParams = nullptr;
  if (g->wantedPixelTypes) DisposeHandle(g->wantedPixelTypes);
  g->wantedPixelTypes = nullptr;

  // Every callback goes, each after its running invocation has returned,
  // before the mutexes they take and the record they point into.
  BlitQ_DisposeCallBacks(g);
  DestroyMutexes(g);
  if (g->delegate) CloseComponent(g->delegate);
  g->delegate = nullptr;
  if (g->outputBuffer) DisposePtr(g->outputBuffer);
  g->outputBuffer = nullptr;
  if (g->decoder) lib.qz_decoder_close(g->decoder);
  g->decoder = nullptr;
  if (g->encoder) lib.qz_encoder_close(g->encoder);
  g->encoder = nullptr;

  lib.qz_terminate();
  ZunikMem_DisposePtr(g);
  return 0;
}
