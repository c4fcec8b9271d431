// A stand-in for libquorenc: it exports every function the codec component
// binds, forwards each to the real library (opened by its build path),
// counts the calls, records the decoder calls in order, calls the test's
// hooks around decodes and blits, and can fake an old version, a failing
// qz_init or a failing encoder open. Built
// with QUOR_SHIM_INCOMPLETE it lacks qz_frame_blit, as an incomplete library.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quor.h"
#include "tests/qtcodec/shim_control.h"

namespace {

// Guards the shared state below; tLastBlit needs no lock, being per thread. The mutex is not
// recursive, so hooks and calls into the real library run without it, and a hook may use the
// shim's controls.
std::mutex gLock;
// Calls by function name. Counting comes first in each function, so calls that are made to fail
// are included.
std::map<std::string, int32_t> gCalls;
// 0 means that the real library's version is reported.
uint32_t gFakeVersion = 0;
bool gFailInit = false;
bool gFailEncoderOpen = false;
// Successful qz_init calls less the qz_terminate calls.
int32_t gInitCount = 0;

std::vector<QuorShimEvent> gEvents;
// Owns the bytes that the events' data pointers refer to, until QuorShim_Reset clears it.
// Appending to a deque does not move the earlier elements.
std::deque<std::vector<uint8_t>> gCopies;
// Decodes are numbered here on entry and counted in gDecodesDone once the library has returned, so
// the two differ while a decode is running.
int32_t gDecodeCalls = 0;
int32_t gDecodesDone = 0;
// Bad calls are blits and releases of a FrameRef with no live reference.
int32_t gFramesMade = 0, gFramesReleased = 0, gBadCalls = 0;
// The live references of each FrameRef, by the decodes that made them: a
// decode may hand out the FrameRef of an earlier one again (the B-VOP delay),
// with a reference of its own.
std::map<FrameRef, std::deque<int32_t>> gLiveFrames;
QuorShimHooks gHooks{};
// Per thread, so a blit on another thread does not change what this one takes.
thread_local int32_t tLastBlit = 0;

// Records an event under the lock; the caller fills in what it knows.
void Log(QuorShimEvent e, const uint8_t* data = nullptr, int32_t length = 0) {
  // The data is copied because the caller may reuse or free its buffer long before a test reads
  // the event.
  if (data && length > 0) {
    gCopies.emplace_back(data, data + length);
    e.data = gCopies.back().data();
    e.length = length;
  }
  e.decodes = gDecodesDone;
  gEvents.push_back(e);
}

// Returns a copy, so the hooks can be called with the lock released, and one decode uses the same
// set before and after even if a test changes the hooks meanwhile.
QuorShimHooks Hooks() {
  std::lock_guard<std::mutex> lock(gLock);
  return gHooks;
}

void Count(const char* name) {
  std::lock_guard<std::mutex> lock(gLock);
  gCalls[name] += 1;
}

void* RealLibrary() {
  // A local static is initialised once even when threads race to it. RTLD_LOCAL keeps the
  // library's functions out of the global scope, where their names would meet the shim's own
  // exports.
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
  // Looking the name up through the library's handle finds its own function and not the shim's of
  // the same name, which would call itself without end. F comes from the declaration in quor.h, so
  // the signature follows the header.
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
void QuorShim_FailEncoderOpen(int fail) {
  std::lock_guard<std::mutex> lock(gLock);
  gFailEncoderOpen = fail != 0;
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
// Clears the counts, events, fakes and hooks between tests, but leaves gInitCount, as the library
// may still be initialised. Data pointers from earlier events become invalid, and frames still
// live are forgotten: releasing one afterwards counts as a bad call and is not passed on.
void QuorShim_Reset(void) {
  std::lock_guard<std::mutex> lock(gLock);
  gCalls.clear();
  gFakeVersion = 0;
  gFailInit = false;
  gFailEncoderOpen = false;
  gEvents.clear();
  gCopies.clear();
  gDecodeCalls = gDecodesDone = 0;
  gFramesMade = gFramesReleased = gBadCalls = 0;
  gLiveFrames.clear();
  gHooks = QuorShimHooks{};
}
int32_t QuorShim_EventCount(void) {
  std::lock_guard<std::mutex> lock(gLock);
  return int32_t(gEvents.size());
}
// An index out of range gives a zeroed event. The data pointer in the result still refers to the
// shim's copy.
void QuorShim_Event(int32_t index, QuorShimEvent* out) {
  std::lock_guard<std::mutex> lock(gLock);
  *out = index >= 0 && size_t(index) < gEvents.size() ? gEvents[size_t(index)] : QuorShimEvent{};
}
void QuorShim_FrameStats(int32_t* made, int32_t* released, int32_t* bad) {
  std::lock_guard<std::mutex> lock(gLock);
  *made = gFramesMade;
  *released = gFramesReleased;
  *bad = gBadCalls;
}
// Reading clears the value, so a blit is reported once; 0 means none on this thread since the last
// call, or one of an unknown frame.
int32_t QuorShim_TakeLastBlit(void) {
  const int32_t f = tLastBlit;
  tLastBlit = 0;
  return f;
}
void QuorShim_SetHooks(const QuorShimHooks* hooks) {
  std::lock_guard<std::mutex> lock(gLock);
  gHooks = hooks ? *hooks : QuorShimHooks{};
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
    // Returns before the library is reached, so gInitCount does not change.
    if (gFailInit) return QZ_ERR_NO_MEMORY;
  }
  static auto* real = Real<decltype(qz_init)>("qz_init");
  const qz_status s = real();
  std::lock_guard<std::mutex> lock(gLock);
  // Only a success counts, so a failed start leaves the balance with qz_terminate as it was.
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

// Each function that uses the macro has its own static pointer, so the symbol is looked up on the
// first call only. The macro's return also serves void functions, since C++ lets them return a
// void expression.
uint32_t qz_can_decode_fourcc(uint32_t fourcc) { QUOR_FORWARD(qz_can_decode_fourcc, fourcc); }
qz_pixel_format qz_map_core_to_libquor_pixel_fmt(int32_t f) { QUOR_FORWARD(qz_map_core_to_libquor_pixel_fmt, f); }
DecoderHandle qz_decoder_open(uint32_t fourcc, int32_t w, int32_t h, int32_t extra) {
  Count("qz_decoder_open");
  static auto* real = Real<decltype(qz_decoder_open)>("qz_decoder_open");
  // The library is called before the lock is taken, so open events stand in the order the calls
  // finished, not the order they began.
  DecoderHandle d = real(fourcc, w, h, extra);
  std::lock_guard<std::mutex> lock(gLock);
  QuorShimEvent e{};
  e.kind = kShimOpen, e.value = int32_t(fourcc), e.right = w, e.bottom = h, e.status = d ? 0 : 1;
  Log(e);
  return d;
}
DecoderHandle qz_decoder_open_by_vosh(const uint8_t* header, int32_t length, int32_t extra) {
  Count("qz_decoder_open_by_vosh");
  static auto* real = Real<decltype(qz_decoder_open_by_vosh)>("qz_decoder_open_by_vosh");
  DecoderHandle d = real(header, length, extra);
  std::lock_guard<std::mutex> lock(gLock);
  QuorShimEvent e{};
  e.kind = kShimOpen, e.status = d ? 0 : 1;
  // Keeps a copy of the header bytes, so a test can compare what the decoder was opened with.
  Log(e, header, length);
  return d;
}
void qz_decoder_close(DecoderHandle d) {
  Count("qz_decoder_close");
  static auto* real = Real<decltype(qz_decoder_close)>("qz_decoder_close");
  real(d);
  std::lock_guard<std::mutex> lock(gLock);
  QuorShimEvent e{};
  e.kind = kShimClose;
  Log(e);
}
qz_status qz_decoder_setoutput(DecoderHandle d, qz_pixel_format f, void* base, int32_t rowBytes, int32_t l,
                               int32_t t, int32_t r, int32_t b) {
  Count("qz_decoder_setoutput");
  static auto* real = Real<decltype(qz_decoder_setoutput)>("qz_decoder_setoutput");
  const qz_status s = real(d, f, base, rowBytes, l, t, r, b);
  std::lock_guard<std::mutex> lock(gLock);
  QuorShimEvent e{};
  // Only the right and bottom edges are recorded; left and top are passed on but do not appear in
  // the event.
  e.kind = kShimSetOutput, e.format = int32_t(f), e.base = base, e.rowBytes = rowBytes, e.right = r, e.bottom = b;
  e.status = s;
  Log(e);
  return s;
}
qz_status qz_frame_decode(DecoderHandle d, FrameRef* out, const uint8_t* data, int32_t length, int32_t level) {
  Count("qz_frame_decode");
  int32_t call;
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Call numbers and frame numbers can drift apart: if decode 1 gives no frame and decode 2
    // does, the hooks get 2 while the event's frame is 1.
    call = ++gDecodeCalls;
  }
  const QuorShimHooks hooks = Hooks();
  if (hooks.beforeDecode) hooks.beforeDecode(call);
  static auto* real = Real<decltype(qz_frame_decode)>("qz_frame_decode");
  const qz_status s = real(d, out, data, length, level);
  {
    std::lock_guard<std::mutex> lock(gLock);
    QuorShimEvent e{};
    e.kind = kShimDecode, e.level = level, e.status = s;
    if (s == QZ_OK && out && *out) {
      e.frame = ++gFramesMade;
      // The same FrameRef may come back while still live. If decodes make frames 1 and 2 with one
      // FrameRef, its list is {1, 2}: a blit reports 2, the newest, and the first release takes 1,
      // leaving {2}.
      gLiveFrames[*out].push_back(e.frame);
    }
    // Raised before the event is logged, so a decode's own event includes it in its count.
    gDecodesDone += 1;
    Log(e, data, length);
  }
  // Runs after the event is stored and the lock released, so the hook can already read this
  // decode's event.
  if (hooks.afterDecode) hooks.afterDecode(call);
  return s;
}
#ifndef QUOR_SHIM_INCOMPLETE
qz_status qz_frame_blit(FrameRef frame) {
  Count("qz_frame_blit");
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gLiveFrames.find(frame);
    if (it == gLiveFrames.end()) gBadCalls += 1;
    else id = it->second.back();
    // Logged before the blit runs, so the event carries no status, and beforeBlit already finds it
    // in the list.
    QuorShimEvent e{};
    e.kind = kShimBlit, e.frame = id;
    Log(e);
  }
  const QuorShimHooks hooks = Hooks();
  if (hooks.beforeBlit) hooks.beforeBlit(id);
  static auto* real = Real<decltype(qz_frame_blit)>("qz_frame_blit");
  const qz_status s = real(frame);
  // Set before afterBlit, so the hook can already take it on this thread.
  tLastBlit = id;
  if (hooks.afterBlit) hooks.afterBlit(id);
  return s;
}
#endif
qz_status qz_frame_release(FrameRef frame) {
  Count("qz_frame_release");
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gLiveFrames.find(frame);
    if (it == gLiveFrames.end()) {
      // Released twice, or never made: not passed on, as it would free a
      // freed record.
      gBadCalls += 1;
      return QZ_ERR_BAD_ARGUMENT;
    }
    id = it->second.front();
    // The reference is dropped before the library is called. Once released, the address may be
    // handed out again by a decode on another thread, and dropping it later could remove the new
    // frame's entry.
    it->second.pop_front();
    // No empty list stays in the map, which lets a found entry count as live and its front and
    // back be read unchecked.
    if (it->second.empty()) gLiveFrames.erase(it);
    gFramesReleased += 1;
  }
  static auto* real = Real<decltype(qz_frame_release)>("qz_frame_release");
  const qz_status s = real(frame);
  std::lock_guard<std::mutex> lock(gLock);
  QuorShimEvent e{};
  e.kind = kShimRelease, e.frame = id, e.status = s;
  Log(e);
  return s;
}
// Peeks are counted but leave no event, while pokes are logged with their selector and value.
qz_status qz_decoder_peek(DecoderHandle d, int32_t s, int32_t* v) { QUOR_FORWARD(qz_decoder_peek, d, s, v); }
qz_status qz_decoder_poke(DecoderHandle d, int32_t sel, int32_t v) {
  Count("qz_decoder_poke");
  static auto* real = Real<decltype(qz_decoder_poke)>("qz_decoder_poke");
  const qz_status s = real(d, sel, v);
  std::lock_guard<std::mutex> lock(gLock);
  QuorShimEvent e{};
  e.kind = kShimPoke, e.selector = sel, e.value = v, e.status = s;
  Log(e);
  return s;
}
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

// The encoder calls forward too; an open may be made to fail, as when the
// library runs out of memory.
EncoderHandle qz_encoder_open_with_prefs(int32_t w, int32_t h, const Prefs* p) {
  Count("qz_encoder_open_with_prefs");
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Gives the caller a null handle without reaching the library; the attempt has already been
    // counted.
    if (gFailEncoderOpen) return nullptr;
  }
  static auto* real = Real<decltype(qz_encoder_open_with_prefs)>("qz_encoder_open_with_prefs");
  return real(w, h, p);
}
void qz_encoder_close(EncoderHandle e) { QUOR_FORWARD(qz_encoder_close, e); }
// Encoder calls appear only in the call counts, not among the events.
qz_status qz_encoder_encode(EncoderHandle e, const EncodeInput* in, EncodeOutput* out) {
  QUOR_FORWARD(qz_encoder_encode, e, in, out);
}
int32_t qz_encoder_get_esds(EncoderHandle e, uint8_t* b, int32_t n) { QUOR_FORWARD(qz_encoder_get_esds, e, b, n); }

}  // extern "C"
