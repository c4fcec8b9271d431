// A stand-in for libquorenc: it exports every function the codec component
// binds, forwards each to the real library (opened by its build path),
// counts the calls, and can fake an old version or a failing qz_init. Built
// with QUOR_SHIM_INCOMPLETE it lacks qz_frame_blit, as an incomplete library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "quor.h"
#include "tests/qtcodec/shim_control.h"

namespace {

std::mutex gLock;
std::map<std::string, int32_t> gCalls;
uint32_t gFakeVersion = 0;
bool gFailInit = false;
int32_t gInitCount = 0;

void Count(const char* name) {
  std::lock_guard<std::mutex> lock(gLock);
  gCalls[name] += 1;
}

void* RealLibrary() {
  static void* library = [] {
    void* l = dlopen(QUOR_REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!l) {
      std::fprintf(stderr, "recording shim: cannot open %s: %s\n", QUOR_REAL_LIBRARY, dlerror());
      std::abort();
    }
    return l;
  }();
  return library;
}

template <class F>
F* Real(const char* name) {
  void* f = dlsym(RealLibrary(), name);
  if (!f) {
    std::fprintf(stderr, "recording shim: the library has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F*>(f);
}

}  // namespace

// Forwards a call, counting it.
#define QUOR_FORWARD(name, ...)                                       \
  do {                                                                \
    Count(#name);                                                     \
    static auto* real = Real<decltype(name)>(#name);                  \
    return real(__VA_ARGS__);                                         \
  } while (0)

extern "C" {

void QuorShim_FakeVersion(uint32_t version) {
  std::lock_guard<std::mutex> lock(gLock);
  gFakeVersion = version;
}
void QuorShim_FailInit(int fail) {
  std::lock_guard<std::mutex> lock(gLock);
  gFailInit = fail != 0;
}
int32_t QuorShim_InitCount(void) {
  std::lock_guard<std::mutex> lock(gLock);
  return gInitCount;
}
int32_t QuorShim_Calls(const char* name) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gCalls.find(name);
  return it == gCalls.end() ? 0 : it->second;
}
void QuorShim_Reset(void) {
  std::lock_guard<std::mutex> lock(gLock);
  gCalls.clear();
  gFakeVersion = 0;
  gFailInit = false;
}

uint32_t qz_version(void) {
  Count("qz_version");
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gFakeVersion) return gFakeVersion;
  }
  static auto* real = Real<decltype(qz_version)>("qz_version");
  return real();
}

qz_status qz_init(void) {
  Count("qz_init");
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gFailInit) return QZ_ERR_NO_MEMORY;
  }
  static auto* real = Real<decltype(qz_init)>("qz_init");
  const qz_status s = real();
  std::lock_guard<std::mutex> lock(gLock);
  if (s == QZ_OK) gInitCount += 1;
  return s;
}

void qz_terminate(void) {
  Count("qz_terminate");
  static auto* real = Real<decltype(qz_terminate)>("qz_terminate");
  real();
  std::lock_guard<std::mutex> lock(gLock);
  gInitCount -= 1;
}

uint32_t qz_can_decode_fourcc(uint32_t fourcc) { QUOR_FORWARD(qz_can_decode_fourcc, fourcc); }
qz_pixel_format qz_map_core_to_libquor_pixel_fmt(int32_t f) { QUOR_FORWARD(qz_map_core_to_libquor_pixel_fmt, f); }
DecoderHandle qz_decoder_open(uint32_t fourcc, int32_t w, int32_t h, int32_t extra) {
  QUOR_FORWARD(qz_decoder_open, fourcc, w, h, extra);
}
DecoderHandle qz_decoder_open_by_vosh(const uint8_t* header, int32_t length, int32_t extra) {
  QUOR_FORWARD(qz_decoder_open_by_vosh, header, length, extra);
}
void qz_decoder_close(DecoderHandle d) { QUOR_FORWARD(qz_decoder_close, d); }
qz_status qz_decoder_setoutput(DecoderHandle d, qz_pixel_format f, void* base, int32_t rowBytes, int32_t l,
                               int32_t t, int32_t r, int32_t b) {
  QUOR_FORWARD(qz_decoder_setoutput, d, f, base, rowBytes, l, t, r, b);
}
qz_status qz_frame_decode(DecoderHandle d, FrameRef* out, const uint8_t* data, int32_t length, int32_t level) {
  QUOR_FORWARD(qz_frame_decode, d, out, data, length, level);
}
#ifndef QUOR_SHIM_INCOMPLETE
qz_status qz_frame_blit(FrameRef frame) { QUOR_FORWARD(qz_frame_blit, frame); }
#endif
qz_status qz_frame_release(FrameRef frame) { QUOR_FORWARD(qz_frame_release, frame); }
qz_status qz_decoder_peek(DecoderHandle d, int32_t s, int32_t* v) { QUOR_FORWARD(qz_decoder_peek, d, s, v); }
qz_status qz_decoder_poke(DecoderHandle d, int32_t s, int32_t v) { QUOR_FORWARD(qz_decoder_poke, d, s, v); }
ZunikParams* NewZunikParamsPtr(uint32_t mode, int32_t pool, uint32_t iw, uint32_t ih, uint32_t cw, uint32_t ch) {
  QUOR_FORWARD(NewZunikParamsPtr, mode, pool, iw, ih, cw, ch);
}
void DisposeZunikParamsPtr(ZunikParams* c) { QUOR_FORWARD(DisposeZunikParamsPtr, c); }
uint32_t Prefs_Size(void) { QUOR_FORWARD(Prefs_Size); }
void Prefs_Reset(Prefs* p) { QUOR_FORWARD(Prefs_Reset, p); }
int32_t Prefs_UpgradeCopy(const Prefs* s, Prefs* d) { QUOR_FORWARD(Prefs_UpgradeCopy, s, d); }
int32_t Prefs_UpgradeCopyBytes(const void* s, size_t n, Prefs* d) { QUOR_FORWARD(Prefs_UpgradeCopyBytes, s, n, d); }
void Prefs_Reset_CustomMatrix(Prefs* p) { QUOR_FORWARD(Prefs_Reset_CustomMatrix, p); }
int32_t Prefs_Import_MatrixFile(Prefs* p, const char* path) { QUOR_FORWARD(Prefs_Import_MatrixFile, p, path); }
int32_t Prefs_Export_MatrixFile(const Prefs* p, int32_t r, const char* path) {
  QUOR_FORWARD(Prefs_Export_MatrixFile, p, r, path);
}

// WAITING FOR THE ENCODER INTERFACE: libquorenc does not export the encoder
// calls yet. Until it does, these stubs stand in for them so that the
// component finds a complete library; none of them encodes. Once the
// library has them, they forward like the rest.
struct qz_encoder;
struct EncodeInput;
struct EncodeOutput;
qz_encoder* qz_encoder_open_with_prefs(int32_t, int32_t, const Prefs*) {
  Count("qz_encoder_open_with_prefs");
  return nullptr;
}
void qz_encoder_close(qz_encoder*) { Count("qz_encoder_close"); }
qz_status qz_encoder_encode(qz_encoder*, const EncodeInput*, EncodeOutput*) {
  Count("qz_encoder_encode");
  return QZ_ERR_FAILURE;
}
int32_t qz_encoder_get_esds(qz_encoder*, uint8_t*, int32_t) {
  Count("qz_encoder_get_esds");
  return 0;
}

}  // extern "C"
