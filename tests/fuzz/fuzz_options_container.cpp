// libFuzzer target: arbitrary bytes as a stored options container, read as
// a host hands them to the exporter's SetSettingsFromAtomContainer. A record
// that reads must write and read back to itself, and a child inserted into
// the container must leave it readable to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuickTime/QuorMediaExporter/export_options.h"

namespace {

bool Same(const ZunikQTExportOptions& a, const ZunikQTExportOptions& b) {
  // Every field but the buffers' addresses, then the extra data.
  ZunikQTExportOptions x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  x.audio.extra_data_buffer = y.audio.extra_data_buffer = nullptr;
  x.video.extra_data_buffer = y.video.extra_data_buffer = nullptr;
  return std::memcmp(&x, &y, sizeof x) == 0 &&
         std::memcmp(a.audio.extra_data_buffer, b.audio.extra_data_buffer, a.audio.extra_data_size) == 0 &&
         std::memcmp(a.video.extra_data_buffer, b.video.extra_data_buffer, a.video.extra_data_size) == 0;
}

ZunikQTExportOptions* ReadBack(QTAtomContainer c) {
  ZunikQTExportOptions* o = nullptr;
  return ZunikQTExportOptionsCreateFromAtomContainer(c, &o) == noErr ? o : nullptr;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_options_container: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Handle h = nullptr;
  if (PtrToHand(data, &h, Size(size)) != noErr) return 0;
  // The reader's messages would drown the fuzzer's output.
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  std::FILE* const saved = stderr;
  if (sink) stderr = sink;
  ZunikQTExportOptions* o = nullptr;
  const OSErr e = ZunikQTExportOptionsCreateFromAtomContainer(h, &o);
  stderr = saved;
  Check((e == noErr) == (o != nullptr), "a record exactly when the read succeeds");
  if (o) {
    QTAtomContainer written = ZunikQTExportOptionsGetAsAtomContainer(o);
    Check(written != nullptr, "a record read is written");
    ZunikQTExportOptions* again = ReadBack(written);
    Check(again && Same(*o, *again), "a record written reads back to itself");
    ZunikQTExportOptionsDestroy(again);
    QTDisposeAtomContainer(written);
  }
  // An atom the reader does not know changes nothing it reads.
  const uint8_t extra[3] = {1, 2, 3};
  if (QTInsertChild(h, kParentAtomIsContainer, FourCharCode("zzzz"), 1, 0, 3, extra, nullptr) == noErr && o) {
    if (sink) stderr = sink;
    ZunikQTExportOptions* after = ReadBack(h);
    stderr = saved;
    Check(after && Same(*o, *after), "an unknown atom is ignored");
    ZunikQTExportOptionsDestroy(after);
  }
  ZunikQTExportOptionsDestroy(o);
  DisposeHandle(h);
  return 0;
}
