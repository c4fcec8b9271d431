// The speed of exporting a movie file through the movie exporter component:
// a 720 x 576, 25 fps, 10-second movie with stereo sound (made by ffmpeg at
// start: MPEG-4 Part 2 at quantiser 2 with 48 kHz PCM in an AVI-type file)
// exported to an MP4 file with AAC sound, beside ffmpeg's own transcode of
// the same file (-c:v mpeg4 -c:a aac at the same bit rates, one thread), in
// the same run. Prints each side's frames per second from its processor
// time (best of three), the ratio, and the PSNR and bit rates both reached.
//
//   bench_export                 the comparison
//   bench_export --allocations   the heap blocks allocated per frame during
//                                our export, by the object that asked for
//                                them and its caller (from the difference
//                                between a 2-second and a 10-second export)
//
// The allocation count replaces malloc and its family in this program, so it
// is not built with the sanitizers, which replace them themselves.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "platform/binding.h"
#include "platform/data_handler.h"
#include "platform/movie_export.h"
#include "platform/movies.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUOR_COUNT_ALLOCATIONS 1
#endif

namespace {

constexpr int kFrames = 250;             // 10 s at 25 fps
constexpr uint32_t kVideoBytes = 250000;  // 2000 kbit/s
constexpr int kRuns = 3;
const std::string kWork = QUOR_BENCH_WORK;
const std::string kSource = kWork + "/export-720x576.avi";

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildrenSeconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

bool MakeSource() {
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
      "'aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000' -t 10 -c:v mpeg4 -q:v 2 -c:a pcm_s16le '" +
      kSource + "'";
  return std::system(cmd.c_str()) == 0;
}

ComponentInstance OpenExporter() {
  const ComponentDescription d{MovieExportType, FourCharCode("QMP4"), FourCharCode("QUOR"), 0, 0};
  ComponentInstance ci = nullptr;
  if (OpenAComponent(FindNextComponent(nullptr, &d), &ci) != noErr) return nullptr;
  QTAtomContainer settings = nullptr;
  ZunikQTExportOptions* o = nullptr;
  if (MovieExportGetSettingsAsAtomContainer(ci, &settings) == noErr &&
      ZunikQTExportOptionsCreateFromAtomContainer(settings, &o) == noErr) {
    o->file.format = 2;
    o->audio.enabled = 1;
    o->audio.format = 3;  // AAC at its 64 kbit/s a channel
    o->video.enabled = 1;
    o->video.size_scale_enabled = 0;
    o->video.data_rate = kVideoBytes;
    QTDisposeAtomContainer(settings);
    settings = ZunikQTExportOptionsGetAsAtomContainer(o);
    MovieExportSetSettingsFromAtomContainer(ci, settings);
    ZunikQTExportOptionsDestroy(o);
  }
  if (settings) QTDisposeAtomContainer(settings);
  return ci;
}

// One export of the movie's first `duration` (movie time scale); the
// processor seconds it took, or -1.
double Export(Movie movie, TimeValue duration, const std::string& path) {
  ComponentInstance ci = OpenExporter();
  if (!ci) return -1;
  Handle ref = nullptr;
  PtrToHand(path.c_str(), &ref, Size(path.size() + 1));
  const double start = ProcessSeconds();
  const ComponentResult e = MovieExportToDataRef(ci, ref, rAliasType, movie, nullptr, 0, duration);
  const double seconds = ProcessSeconds() - start;
  DisposeHandle(ref);
  CloseComponent(ci);
  if (e != noErr) std::fprintf(stderr, "bench_export: our export failed with %d\n", int(e));
  return e == noErr ? seconds : -1;
}

double Ffmpeg(const std::string& path) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -i '" + kSource +
                          "' -c:v mpeg4 -b:v 2000k -threads 1 -c:a aac -b:a 128k '" + path + "'";
  const double start = ChildrenSeconds();
  if (std::system(cmd.c_str()) != 0) return -1;
  return ChildrenSeconds() - start;
}

std::string Streams(const std::string& path) {
  return Output("ffprobe -v error -show_entries stream=codec_name,bit_rate,nb_frames -of csv=p=0 '" + path +
                "' | tr '\\n' ' '");
}

// The video's PSNR against the source, as ffmpeg's psnr filter gives it.
std::string Psnr(const std::string& path) {
  return Output("ffmpeg -nostdin -hide_banner -i '" + path + "' -i '" + kSource +
                "' -lavfi '[0:v][1:v]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
}

}  // namespace

// ---- Allocation count ------------------------------------------------------------

#ifdef QUOR_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

constexpr int kMaxObjects = 512;  // libav alone brings in a few hundred
struct Object {
  uintptr_t start, end;
  char name[64];
  bool allocator;  // an allocator or a wrapper of one: the caller is counted
};
Object gObjects[kMaxObjects];
int gObjectCount = 0;
std::atomic<bool> gCounting{false};
thread_local bool tInside = false;
// Allocations by the asking object and its caller (kMaxObjects: none).
std::atomic<long> gCounts[kMaxObjects + 1][kMaxObjects + 1];

int AddObject(dl_phdr_info* info, size_t, void*) {
  if (gObjectCount >= kMaxObjects) return 1;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    lo = std::min<uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (lo >= hi) return 0;
  Object& o = gObjects[gObjectCount++];
  o.start = lo;
  o.end = hi;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  std::snprintf(o.name, sizeof o.name, "%s", !*info->dlpi_name ? "bench_export" : slash ? slash + 1 : info->dlpi_name);
  for (const char* a : {"libc.so", "libstdc++", "libgcc_s", "bench_export", "libavutil", "ld-linux"})
    if (std::strstr(o.name, a)) o.allocator = true;
  return 0;
}

int ObjectOf(void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address) - 1;
  for (int i = 0; i < gObjectCount; ++i)
    if (a >= gObjects[i].start && a < gObjects[i].end) return i;
  return kMaxObjects;
}

void Count() {
  if (!gCounting.load(std::memory_order_relaxed) || tInside) return;
  tInside = true;
  void* frames[24];
  const int n = backtrace(frames, 24);
  int asker = kMaxObjects, caller = kMaxObjects;
  for (int i = 1; i < n; ++i) {
    const int o = ObjectOf(frames[i]);
    if (o < kMaxObjects && gObjects[o].allocator) continue;
    if (asker == kMaxObjects) {
      asker = o;
    } else if (o != asker) {
      caller = o;
      break;
    }
  }
  gCounts[asker][caller].fetch_add(1, std::memory_order_relaxed);
  tInside = false;
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  Count();
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  Count();
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
}

namespace {

struct Tally {
  long counts[kMaxObjects + 1][kMaxObjects + 1];
};

Tally Counted(Movie movie, TimeValue duration, const std::string& path) {
  for (auto& row : gCounts)
    for (auto& c : row) c.store(0);
  gCounting = true;
  Export(movie, duration, path);
  gCounting = false;
  Tally t{};
  for (int a = 0; a <= kMaxObjects; ++a)
    for (int c = 0; c <= kMaxObjects; ++c) t.counts[a][c] = gCounts[a][c].load();
  return t;
}

int Allocations(Movie movie) {
  void* warm[4];
  backtrace(warm, 4);  // loads the unwinder before counting
  const std::string path = kWork + "/export-allocations.mp4";
  Export(movie, 1200, path);  // every library loaded, every one-time table made
  dl_iterate_phdr(AddObject, nullptr);
  const Tally shorter = Counted(movie, 1200, path), longer = Counted(movie, 6000, path);
  auto name = [](int o) { return o == kMaxObjects ? "(unknown)" : gObjects[o].name; };
  std::printf("heap blocks per frame of a 720x576 export to MP4 + AAC (10 s less 2 s, over 200 frames),\n"
              "by the object that asked and its caller; and the blocks of the 2-second export:\n");
  long exporterPerExport = 0;
  double exporterPerFrame = 0;
  for (int a = 0; a <= kMaxObjects; ++a)
    for (int c = 0; c <= kMaxObjects; ++c) {
      const long s = shorter.counts[a][c], l = longer.counts[a][c];
      if (!s && !l) continue;
      const double perFrame = double(l - s) / 200.0;
      if (a < kMaxObjects && std::strstr(gObjects[a].name, "QuorMediaExporter")) {
        exporterPerExport += s;
        exporterPerFrame += perFrame;
      }
      std::printf("  %-28s from %-28s %8.2f a frame %8ld in 2 s\n", name(a), name(c), perFrame, s);
    }
  std::printf("the exporter's own code: %.2f blocks a frame, %ld in a 2-second export\n", exporterPerFrame,
              exporterPerExport);
  return 0;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  const bool allocations = argc > 1 && std::strcmp(argv[1], "--allocations") == 0;
  if (!MakeSource()) {
    std::fprintf(stderr, "bench_export: ffmpeg could not make %s\n", kSource.c_str());
    return 1;
  }
  Binding_SetPath("libquorenc", QUOR_LIBRARY);
  if (RegisterComponentFile(QUOR_CODEC_MODULE, 0) != noErr || RegisterComponentFile(QUOR_EXPORTER_MODULE, 0) != noErr) {
    std::fprintf(stderr, "bench_export: cannot register the components\n");
    return 1;
  }
  Movie movie = nullptr;
  if (Movies_NewMovieFromPath(kSource.c_str(), &movie) != noErr) {
    std::fprintf(stderr, "bench_export: cannot open %s\n", kSource.c_str());
    return 1;
  }
  if (allocations) {
#ifdef QUOR_COUNT_ALLOCATIONS
    const int status = Allocations(movie);
#else
    std::fprintf(stderr, "bench_export: no allocation count in a sanitizer build\n");
    const int status = 1;
#endif
    DisposeMovie(movie);
    return status;
  }
  const std::string ours = kWork + "/export-ours.mp4", theirs = kWork + "/export-ffmpeg.mp4";
  double ourSeconds = 1e30, ffmpegSeconds = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const double a = Export(movie, GetMovieDuration(movie), ours);
    const double b = Ffmpeg(theirs);
    if (a < 0 || b < 0) return 1;
    ourSeconds = std::min(ourSeconds, a);
    ffmpegSeconds = std::min(ffmpegSeconds, b);
  }
  DisposeMovie(movie);
  const double fps = kFrames / ourSeconds, ffmpegFps = kFrames / ffmpegSeconds;
  std::printf("export 720x576 25 fps 10 s, stereo 48 kHz -> MP4, mpeg4 2000 kbit/s + AAC 128 kbit/s "
              "(processor time, best of %d)\n",
              kRuns);
  std::printf("  ours   %7.1f fps  (%.2f s)  PSNR %s  %s\n", fps, ourSeconds, Psnr(ours).c_str(),
              Streams(ours).c_str());
  std::printf("  ffmpeg %7.1f fps  (%.2f s)  PSNR %s  %s\n", ffmpegFps, ffmpegSeconds, Psnr(theirs).c_str(),
              Streams(theirs).c_str());
  std::printf("  ratio  %7.2f  (ours / ffmpeg)\n", fps / ffmpegFps);
  return 0;
}
