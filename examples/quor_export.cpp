// Exports a movie file through the movie exporter component, as a host
// application does:
//
//   quor_export input output TEMPLATE
//   quor_export input output OPTIONS-FILE
//
// The input is any file libav reads (its first video and first sound
// stream), opened through the platform layer's movies from files. The
// exporter {'spit' 'QMP4' 'QUOR'} and the codec component it compresses with
// are registered from their modules as built; the library is bound from its
// build path. TEMPLATE is an output template of the export options (1 to 6:
// AVI-type file with linear PCM sound, 101 to 103: MP4 file with AAC sound;
// 0: the defaults, an AVI-type file at the source's size); an OPTIONS-FILE is
// the options exchange file the settings application reads and writes. The
// container is the one the options name, whatever the output's extension.
//
// The export's progress is one line on standard error, rewritten as it goes;
// at the end a line on standard output says what was written. A bad
// argument or an input that cannot be read gives a one-line message and
// exit status 2; a failed export its error and exit status 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "QuickTime/QuorMediaExporter/options_file.h"
#include "platform/binding.h"
#include "platform/data_handler.h"
#include "platform/movie_export.h"
#include "platform/movies.h"

namespace {

constexpr char kUsage[] =
    "usage: quor_export input output TEMPLATE|OPTIONS-FILE\n"
    "  TEMPLATE      0 the defaults (AVI-type file, linear PCM, the source's size)\n"
    "                1 to 3 AVI-type file, linear PCM: 160x120 mono 22050 Hz, 320x240, 640x480\n"
    "                4 to 6 as 1 to 3 (stored as the \"SEDG\" variant)\n"
    "                101 to 103 MP4 file, AAC: 160x120, 320x240, 640x480\n"
    "  OPTIONS-FILE  an options exchange file, as the settings application writes it\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "quor_export: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool IsTemplate(uint32_t id) { return id <= 6 || (id >= 101 && id <= 103); }

// The third argument as a template id; false when it is not a number.
bool ParseTemplate(const char* text, uint32_t* id) {
  if (!*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 9) return false;
  *id = uint32_t(std::strtoul(text, nullptr, 10));
  return true;
}

struct Progress {
  bool terminal = isatty(STDERR_FILENO);
  int shown = -1;  // the whole percentage last reported; -1 none
};

OSErr ShowProgress(Movie, int16_t message, int16_t, Fixed percentDone, intptr_t refcon) {
  auto* p = reinterpret_cast<Progress*>(refcon);
  if (message == movieProgressUpdatePercent) {
    const int percent = int(int64_t(percentDone) * 100 / 0x10000);
    // Off a terminal the line is written once, at the end, so that logs do
    // not fill with carriage returns.
    if (percent != p->shown && p->terminal) std::fprintf(stderr, "\rquor_export: %3d%%", percent);
    std::fflush(stderr);
    p->shown = percent;
  } else if (message == movieProgressClose && p->shown >= 0) {
    if (!p->terminal) std::fprintf(stderr, "quor_export: %3d%%", p->shown);
    std::fputc('\n', stderr);
  }
  return noErr;
}

// The instance's options, changed by the template or replaced by the file;
// false (with a message) when the file does not give a record.
bool ApplyOptions(ComponentInstance exporter, const char* choice, ZunikQTExportOptions** applied) {
  QTAtomContainer settings = nullptr;
  ZunikQTExportOptions* options = nullptr;
  if (MovieExportGetSettingsAsAtomContainer(exporter, &settings) != noErr ||
      ZunikQTExportOptionsCreateFromAtomContainer(settings, &options) != noErr) {
    std::fprintf(stderr, "quor_export: the exporter gives no options\n");
    if (settings) QTDisposeAtomContainer(settings);
    return false;
  }
  QTDisposeAtomContainer(settings);
  uint32_t id = 0;
  if (ParseTemplate(choice, &id)) {
    ZunikQTExportOptionsSetOutputTemplate(options, id);
  } else {
    ZunikQTExportOptions* const before = options;
    ReadOptions(choice, &options, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (options == before) {
      std::fprintf(stderr, "quor_export: %s is not an options exchange file\n", choice);
      ZunikQTExportOptionsDestroy(options);
      return false;
    }
  }
  settings = ZunikQTExportOptionsGetAsAtomContainer(options);
  const bool set = settings && MovieExportSetSettingsFromAtomContainer(exporter, settings) == noErr;
  if (settings) QTDisposeAtomContainer(settings);
  if (!set) {
    std::fprintf(stderr, "quor_export: the exporter refuses the options\n");
    ZunikQTExportOptionsDestroy(options);
    return false;
  }
  *applied = options;
  return true;
}

const char* SoundName(int32_t format) {
  switch (format) {
    case 1: return "linear PCM";
    case 2: return "mu-law";
    case 3: return "AAC";
    default: return "unknown";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 4) return Usage("needs an input, an output and a template or an options file");
  const char* input = argv[1];
  const std::string output = std::filesystem::absolute(argv[2]).string();
  uint32_t id = 0;
  if (ParseTemplate(argv[3], &id) && !IsTemplate(id)) return Usage(std::string("no template ") + argv[3]);
  if (!ParseTemplate(argv[3], &id) && access(argv[3], R_OK) != 0)
    return Usage(std::string("cannot read the options file ") + argv[3]);

  Binding_SetPath("libquorenc", QUOR_LIBRARY);
  if (RegisterComponentFile(QUOR_CODEC_MODULE, 0) != noErr || RegisterComponentFile(QUOR_EXPORTER_MODULE, 0) != noErr) {
    std::fprintf(stderr, "quor_export: cannot register the components %s and %s\n", QUOR_CODEC_MODULE,
                 QUOR_EXPORTER_MODULE);
    return 1;
  }

  Movie movie = nullptr;
  if (OSErr e = Movies_NewMovieFromPath(input, &movie)) {
    std::fprintf(stderr, "quor_export: %s: %s\n", input,
                 e == fnfErr ? "no such file" : "no video or sound stream that libav decodes");
    return 2;
  }
  const ComponentDescription d{MovieExportType, FourCharCode("QMP4"), FourCharCode("QUOR"), 0, 0};
  ComponentInstance exporter = nullptr;
  if (OSErr e = OpenAComponent(FindNextComponent(nullptr, &d), &exporter)) {
    std::fprintf(stderr, "quor_export: cannot open the exporter (error %d)\n", int(e));
    DisposeMovie(movie);
    return 1;
  }
  ZunikQTExportOptions* options = nullptr;
  if (!ApplyOptions(exporter, argv[3], &options)) {
    CloseComponent(exporter);
    DisposeMovie(movie);
    return 2;
  }

  Progress progress;
  MovieExportSetProgressProc(exporter, ShowProgress, reinterpret_cast<intptr_t>(&progress));
  Handle ref = nullptr;
  PtrToHand(output.c_str(), &ref, Size(output.size() + 1));
  const auto start = std::chrono::steady_clock::now();
  const ComponentResult result =
      MovieExportToDataRef(exporter, ref, rAliasType, movie, nullptr, 0, GetMovieDuration(movie));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DisposeHandle(ref);
  CloseComponent(exporter);
  const double movieSeconds = double(GetMovieDuration(movie)) / GetMovieTimeScale(movie);
  const bool video = options->video.enabled && GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
  const bool sound = options->audio.enabled && GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
  DisposeMovie(movie);

  int status = 0;
  if (result != noErr) {
    std::fprintf(stderr, "quor_export: the export of %s failed with error %d\n", input, int(result));
    status = 1;
  } else {
    std::printf("%s: %s file%s%s%s, %.2f s of movie in %.2f s\n", argv[2],
                options->file.format == 1 ? "AVI-type" : "MP4", video ? ", MPEG-4 video" : "",
                sound ? ", sound in " : "", sound ? SoundName(options->audio.format) : "", movieSeconds, seconds);
  }
  ZunikQTExportOptionsDestroy(options);
  return status;
}
