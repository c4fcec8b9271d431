/*
 * Makes, copies, frees and presets the options record, and reads the video profile out of its
 * codec settings. Creating and copying give each record two buffers of its own, and a half-built
 * record is freed again when memory runs out. The defaults write the plain settings first and then
 * fetch the codec component's settings into the video extra data; a template later overwrites part
 * of the result. The bytes of a codec preference record are read or changed only after
 * HoldsUsablePrefs has accepted them.
 */
#include "QuickTime/QuorMediaExporter/export_options.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuickTime/QuorMediaExporter/options_memory.h"
#include "QuickTime/QuorMediaExporter/prefs_bytes.h"
#include "platform/components.h"
#include "platform/image_codec.h"

namespace {

[[noreturn]] void AssertionFailed(const char* file, unsigned line, const char* expression) {
  std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, expression);
  std::fflush(stderr);
  std::abort();
}

// Does not depend on NDEBUG, so the checks stay active in every build. The message carries the
// text of the condition.
#define OPTIONS_ASSERT(e) ((e) ? (void)0 : AssertionFailed(__FILE_NAME__, __LINE__, #e))

// Settings the export always wants of the codec: skipped pictures written as
// not-coded VOPs, and the best-quality preset.
constexpr uint32_t kNotCodedSkips = 0x400;
constexpr int32_t kBestQualityPreset = 4;

// Whether the video extra data is a codec preference record this code can
// read and change (only then are its fields touched, all of them inside
// extra_data_size).
bool HoldsUsablePrefs(const ZunikQTExportOptions* options) {
  return PrefsBytesUsable(options->video.extra_data_buffer, options->video.extra_data_size);
}

// Copies exactly four characters and no terminator: the text must have at least four, and the code
// must not be used as a C string.
void SetCodeFromText(char (&code)[4], const char* text) { std::memcpy(code, text, 4); }

// The codec component's current settings into the video extra data; left
// empty when there is no component, it refuses or gives nothing, or memory
// runs out.
void FetchCodecSettings(ZunikQTExportOptions* options) {
  // Starts empty; the codec component fills it and its size is read back afterwards.
  Handle settings = NewHandle(0);
  if (!settings) return;
  ComponentInstance codec = nullptr;
  if (OpenADefaultComponent(FourCharCode("imco"), FourCharCode("QOR2"), &codec) == noErr && codec) {
    if (ImageCodecGetSettings(codec, settings) == noErr) {
      const Size size = GetHandleSize(settings);
      // The record keeps the size in 32 bits, so a larger block is refused, as is an empty one.
      if (size > 0 && uint64_t(size) <= UINT32_MAX) {
        // If this fails, the old block is still valid and still the record's, so the pointer is
        // replaced only on success. The size is written last and so never promises bytes that were
        // not copied.
        if (void* grown = OptionsRealloc(options->video.extra_data_buffer, size_t(size))) {
          options->video.extra_data_buffer = static_cast<uint8_t*>(grown);
          std::memcpy(grown, *settings, size_t(size));
          options->video.extra_data_size = uint32_t(size);
        }
      }
    }
    CloseComponent(codec);
  }
  DisposeHandle(settings);
}

// Frees a record and whichever buffers it has.
void FreeRecord(ZunikQTExportOptions* options) {
  // Creating and copying come here with one or both buffers null, so OptionsFree has to accept
  // null.
  OptionsFree(options->video.extra_data_buffer);
  OptionsFree(options->audio.extra_data_buffer);
  OptionsFree(options);
}

}  // namespace

ZunikQTExportOptions* ZunikQTExportOptionsCreate() {
  auto* options = static_cast<ZunikQTExportOptions*>(OptionsAlloc(sizeof(ZunikQTExportOptions)));
  if (!options) return nullptr;
  // SetDefaults does not write every byte, so the record starts from zero.
  std::memset(options, 0, sizeof *options);
  // The size and version have to be in place before SetDefaults, which aborts on any other values.
  options->size = sizeof(ZunikQTExportOptions);
  options->version = 0;
  options->video.extra_data_buffer = static_cast<uint8_t*>(OptionsExtraDataAlloc(0));
  options->audio.extra_data_buffer = static_cast<uint8_t*>(OptionsExtraDataAlloc(0));
  if (!options->video.extra_data_buffer || !options->audio.extra_data_buffer) {
    FreeRecord(options);
    return nullptr;
  }
  ZunikQTExportOptionsSetDefaults(options);
  return options;
}

ZunikQTExportOptions* ZunikQTExportOptionsCopy(const ZunikQTExportOptions* source) {
  auto* copy = static_cast<ZunikQTExportOptions*>(OptionsAlloc(sizeof(ZunikQTExportOptions)));
  if (!copy) return nullptr;
  // This also copies the source's two buffer pointers. Both are replaced before the failure check
  // below; otherwise FreeRecord would free buffers that belong to the source.
  std::memcpy(copy, source, sizeof *copy);
  copy->video.extra_data_buffer = static_cast<uint8_t*>(OptionsExtraDataAlloc(source->video.extra_data_size));
  copy->audio.extra_data_buffer = static_cast<uint8_t*>(OptionsExtraDataAlloc(source->audio.extra_data_size));
  if (!copy->video.extra_data_buffer || !copy->audio.extra_data_buffer) {
    FreeRecord(copy);
    return nullptr;
  }
  // An empty buffer's block has no meaningful bytes, so there is nothing to copy.
  if (source->video.extra_data_size)
    std::memcpy(copy->video.extra_data_buffer, source->video.extra_data_buffer, source->video.extra_data_size);
  if (source->audio.extra_data_size)
    std::memcpy(copy->audio.extra_data_buffer, source->audio.extra_data_buffer, source->audio.extra_data_size);
  return copy;
}

void ZunikQTExportOptionsDestroy(ZunikQTExportOptions* options) {
  if (options) FreeRecord(options);
}

void ZunikQTExportOptionsSetDefaults(ZunikQTExportOptions* options) {
  OPTIONS_ASSERT(options != NULL);
  OPTIONS_ASSERT(options->version == 0);
  OPTIONS_ASSERT(options->size == sizeof(ZunikQTExportOptions));

  options->time_scale = 0;
  options->duration = 0;
  options->output_template = 0;

  options->file.format = 1;

  ZunikQTExportAudioOptions& a = options->audio;
  a.enabled = 1;
  a.format = 1;
  a.channel_count_enabled = 0;
  a.channel_count = 2;
  a.sample_rate_enabled = 0;
  a.sample_rate = 44100;
  a.sample_size_enabled = 0;
  a.sample_size = 16;
  // Only the size is reset; the block stays with the record.
  a.extra_data_size = 0;

  ZunikQTExportVideoOptions& v = options->video;
  v.enabled = 1;
  v.format = 1;
  v.pass_through_enabled = 0;
  v.aspect_ratio_preserve_enabled = 1;
  v.aspect_ratio_preserve_type = 3;
  v.data_rate = 153600;
  v.data_rate_type = 1;
  v.frame_duration_change_enabled = 0;
  // 4800 / 120000 is 1/25 second. The value has no effect until the flag above it is set, and the
  // same goes for the width and height below.
  v.frame_duration = 4800;
  v.size_scale_enabled = 0;
  v.width = 640;
  v.height = 480;
  SetCodeFromText(v.codec_code, "mp4v");
  // Has to come before the fetch, which leaves the size alone when it fails. An old size would
  // make the previous settings pass for the current ones.
  v.extra_data_size = 0;

  FetchCodecSettings(options);
  if (HoldsUsablePrefs(options)) {
    uint8_t* prefs = options->video.extra_data_buffer;
    // Adds the one flag and keeps the others the codec component had set.
    PrefsBytesSetFlags(prefs, PrefsBytesFlags(prefs) | kNotCodedSkips);
    PrefsBytesSetPreset(prefs, kBestQualityPreset);
  }
}

// Looks the id up in a table and writes that row over the file, audio and video settings. The
// extra data stays, apart from the codec preset.
void ZunikQTExportOptionsSetOutputTemplate(ZunikQTExportOptions* options, uint32_t templateId) {
  struct Template {
    uint32_t id;
    int32_t fileFormat, audioFormat;
    uint32_t width, height, dataRate;
    const char* codec;
    uint32_t channels, sampleRate;
  };
  // Templates 4 to 6 repeat 1 to 3 with another codec code. 101 to 103 have the same picture sizes
  // and data rates but write MP4 with AAC, in stereo at 44100 even for the smallest picture, where
  // 1 and 4 use one channel at 22050.
  static constexpr Template kTemplates[] = {
      {1, 1, 1, 160, 120, 51200, "mp4v", 1, 22050},    {2, 1, 1, 320, 240, 76800, "mp4v", 2, 44100},
      {3, 1, 1, 640, 480, 204800, "mp4v", 2, 44100},   {4, 1, 1, 160, 120, 51200, "SEDG", 1, 22050},
      {5, 1, 1, 320, 240, 76800, "SEDG", 2, 44100},    {6, 1, 1, 640, 480, 204800, "SEDG", 2, 44100},
      {101, 2, 3, 160, 120, 51200, "mp4v", 2, 44100},  {102, 2, 3, 320, 240, 76800, "mp4v", 2, 44100},
      {103, 2, 3, 640, 480, 204800, "mp4v", 2, 44100},
  };
  for (const Template& t : kTemplates) {
    if (t.id != templateId) continue;
    options->file.format = t.fileFormat;
    options->audio.format = t.audioFormat;
    ZunikQTExportVideoOptions& v = options->video;
    v.enabled = 1;
    v.format = 1;
    v.pass_through_enabled = 0;
    v.aspect_ratio_preserve_enabled = 1;
    v.aspect_ratio_preserve_type = 3;
    v.size_scale_enabled = 1;
    v.frame_duration_change_enabled = 0;
    v.frame_duration = 4800;
    v.width = t.width;
    v.height = t.height;
    v.data_rate = t.dataRate;
    SetCodeFromText(v.codec_code, t.codec);
    ZunikQTExportAudioOptions& a = options->audio;
    a.enabled = 1;
    a.sample_size_enabled = 1;
    a.sample_size = 16;
    a.channel_count_enabled = 1;
    a.channel_count = t.channels;
    a.sample_rate_enabled = 1;
    a.sample_rate = t.sampleRate;
    break;
  }
  // Outside the loop, so it also runs for an id that is not in the table.
  if (HoldsUsablePrefs(options)) PrefsBytesSetPreset(options->video.extra_data_buffer, kBestQualityPreset);
  options->output_template = int32_t(templateId);
}

int32_t ZunikQTExportOptionsGetVideoProfile(const ZunikQTExportOptions* options) {
  constexpr uint32_t kQuarterPel = 0x4, kBVops = 0x10;
  // Without readable codec settings the answer is Simple Profile.
  if (!HoldsUsablePrefs(options)) return 1;
  const uint8_t* prefs = options->video.extra_data_buffer;
  // The conditional applies to the whole "or" expression. Flags 0x410 contain 0x10 and give 2;
  // flags 0x400 with matrix type 0 give 1.
  return (PrefsBytesFlags(prefs) & (kQuarterPel | kBVops)) || PrefsBytesMatrixType(prefs) != 0 ? 2 : 1;
}
