/*
 * Fills one process-wide table of library functions by name and reports which are absent.
 * QUOR_LIBRARY_SLOTS drives both jobs: QUOR_BIND resolves each listed name and QUOR_MISSING tests
 * it. A slot added to the struct must join that list too, or it stays null and is not reported.
 */
#include "QuickTime/codec/library_binding.h"

#include <atomic>
#include <type_traits>

#include "platform/binding.h"

namespace {

ZunikXCDLibrary gLibrary{};
std::atomic<bool> gBound{false};

template <class F>
void Bind(void* library, const char* name, F** slot) {
  static_assert(std::is_function_v<F>, "a slot holds a function");
  // dlsym yields an object address; the name's C signature is the slot's.
  *slot = reinterpret_cast<F*>(Binding_Resolve(library, name));
}

// Every slot by its exported name.
#define QUOR_LIBRARY_SLOTS(X)                                                                              \
  X(qz_version) X(qz_init) X(qz_terminate) X(qz_can_decode_fourcc) X(qz_map_core_to_libquor_pixel_fmt)   \
  X(qz_decoder_open) X(qz_decoder_open_by_vosh) X(qz_decoder_close) X(qz_decoder_setoutput)               \
  X(qz_frame_decode) X(qz_frame_blit) X(qz_frame_release) X(qz_decoder_peek) X(qz_decoder_poke)           \
  X(qz_encoder_open_with_prefs) X(qz_encoder_close) X(qz_encoder_encode) X(qz_encoder_get_esds)           \
  X(NewZunikParamsPtr) X(DisposeZunikParamsPtr)                                                            \
  X(Prefs_Size) X(Prefs_Reset) X(Prefs_UpgradeCopy) X(Prefs_UpgradeCopyBytes) X(Prefs_Reset_CustomMatrix) \
  X(Prefs_Import_MatrixFile) X(Prefs_Export_MatrixFile)

}  // namespace

std::mutex& ZunikXCDLock() {
  static std::mutex lock;
  return lock;
}

const ZunikXCDLibrary& ZunikXCDBindLibrary() {
  if (!gBound.load(std::memory_order_acquire)) {
    void* library = Binding_Bind("libquorenc", QUOR_LIBQUORENC_PATH);
    // Without a library the zero-initialised slots stay null, and Present() is false.
    if (library) {
#define QUOR_BIND(name) Bind(library, #name, &gLibrary.name);
      QUOR_LIBRARY_SLOTS(QUOR_BIND)
#undef QUOR_BIND
    }
    // Set whether or not the library was found, so a failed bind is not tried again. The release
    // store comes after the slots are written; a thread whose acquire load sees true also sees the
    // filled table.
    gBound.store(true, std::memory_order_release);
  }
  return gLibrary;
}

// Tests in list order, so later slots may be null as well.
const char* ZunikXCDFirstMissingFunction(const ZunikXCDLibrary& library) {
#define QUOR_MISSING(name) \
  if (!library.name) return #name;
  QUOR_LIBRARY_SLOTS(QUOR_MISSING)
#undef QUOR_MISSING
  return nullptr;
}

bool ZunikXCDLibrary::Complete() const { return ZunikXCDFirstMissingFunction(*this) == nullptr; }
