// Makes and reads options exchange files for the settings application's
// tests, which run the application as a program (under the emulator in a
// cross build):
//   quor_options_tool make PATH [FIELD=VALUE ...]   the defaults, changed
//   quor_options_tool set PATH FIELD=VALUE ...      the file's options, changed
//   quor_options_tool show PATH                     one "FIELD VALUE" a line
//                                                   (the video extra data as
//                                                   its size and a digest)
// FIELD is one of those listed in kFields. Status 0, or 1 with a message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QuickTime/QuorMediaExporter/options_file.h"

namespace {

struct Field {
  const char* name;
  int32_t ZunikQTExportOptions::*top;
  int32_t ZunikQTExportAudioOptions::*audio;
  int32_t ZunikQTExportVideoOptions::*video;
};

const Field kFields[] = {
    {"time_scale", &ZunikQTExportOptions::time_scale, nullptr, nullptr},
    {"duration", &ZunikQTExportOptions::duration, nullptr, nullptr},
    {"output_template", &ZunikQTExportOptions::output_template, nullptr, nullptr},
    {"audio.enabled", nullptr, &ZunikQTExportAudioOptions::enabled, nullptr},
    {"audio.format", nullptr, &ZunikQTExportAudioOptions::format, nullptr},
    {"video.enabled", nullptr, nullptr, &ZunikQTExportVideoOptions::enabled},
    {"video.frame_duration_change_enabled", nullptr, nullptr,
     &ZunikQTExportVideoOptions::frame_duration_change_enabled},
};

int32_t* Slot(ZunikQTExportOptions* o, const Field& f) {
  if (f.top) return &(o->*f.top);
  if (f.audio) return &(o->audio.*f.audio);
  return &(o->video.*f.video);
}

// FNV-1a of the bytes: enough to tell whether they changed.
uint32_t Digest(const uint8_t* bytes, uint32_t size) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// Replaces *o by the file's options; false with a message when it cannot.
bool Read(const char* path, ZunikQTExportOptions** o) {
  ZunikQTExportOptions* const made = *o;
  ReadOptions(path, o, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (*o == made) std::fprintf(stderr, "cannot read %s\n", path);
  return *o != made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s make|show PATH [FIELD=VALUE ...]\n", argv[0]);
    return 1;
  }
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  const bool make = std::strcmp(argv[1], "make") == 0;
  if (make || std::strcmp(argv[1], "set") == 0) {
    if (!make && !Read(argv[2], &o)) return 1;
    for (int i = 3; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      const Field* found = nullptr;
      for (const Field& f : kFields) {
        if (eq && std::string(static_cast<const char*>(argv[i]), eq) == f.name) found = &f;
      }
      if (!found) {
        std::fprintf(stderr, "unknown field in %s\n", argv[i]);
        return 1;
      }
      *Slot(o, *found) = int32_t(std::strtol(eq + 1, nullptr, 10));
    }
    if (WriteOptions(argv[2], o) != 0) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
  } else {
    if (!Read(argv[2], &o)) return 1;
    for (const Field& f : kFields) std::printf("%s %d\n", f.name, int(*Slot(o, f)));
    std::printf("file.format %d\nvideo.data_rate %u\n", int(o->file.format), unsigned(o->video.data_rate));
    std::printf("video.extra_data_size %u\nvideo.extra_data %08x\n", unsigned(o->video.extra_data_size),
                unsigned(Digest(o->video.extra_data_buffer, o->video.extra_data_size)));
  }
  ZunikQTExportOptionsDestroy(o);
  return 0;
}
