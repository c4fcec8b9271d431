// The exporter's options record: every setting of one movie export, the
// operations that make, copy, free and preset it, and its stored form, an
// atom container. The exporter component and the settings application both
// build on it.
//
// Ownership: each extra-data buffer is a heap block (malloc family) owned by
// its record, never shared, never null (a record that holds no extra data
// keeps a 16-byte block); whoever stores new extra data grows or shrinks it
// with realloc. Only its first extra_data_size bytes mean anything.
#pragma once

#include <cstdint>

#include "platform/atoms.h"
#include "platform/mac_types.h"

struct ZunikQTExportFileOptions {
  int32_t format;  // 1 AVI-type file, 2 MP4 file
};

// Each ..._enabled flag: 1 imposes the value beside it on the export, 0
// keeps the source's own.
struct ZunikQTExportAudioOptions {
  int32_t enabled;  // 1: the movie's sound is exported
  int32_t format;   // 1 linear PCM, 2 mu-law, 3 AAC
  int32_t channel_count_enabled;
  uint32_t channel_count;
  int32_t sample_rate_enabled;
  uint32_t sample_rate;  // samples per second
  int32_t sample_size_enabled;
  uint32_t sample_size;  // bits per sample
  // The standard sound compression settings as a flat atom container.
  uint8_t* extra_data_buffer;
  uint32_t extra_data_size;
};

struct ZunikQTExportVideoOptions {
  int32_t enabled;  // 1: the movie's video is exported
  int32_t format;   // video format code of the settings window (1 MPEG-4)
  int32_t pass_through_enabled;
  int32_t aspect_ratio_preserve_enabled;
  int32_t aspect_ratio_preserve_type;  // 1 crop, 2 letterbox or pillarbox, 3 adjust the output size
  uint32_t data_rate;                  // bytes per second
  int32_t data_rate_type;              // shown in 1 kbytes/sec, 2 kbits/sec
  int32_t frame_duration_change_enabled;
  uint32_t frame_duration;  // in units of 1/120000 second
  int32_t size_scale_enabled;
  uint32_t width;
  uint32_t height;
  char codec_code[4];  // first character first: "mp4v", "SEDG"
  // The codec component's settings: a codec preference record in the byte
  // order of the machine that made it.
  uint8_t* extra_data_buffer;
  uint32_t extra_data_size;
};

struct ZunikQTExportOptions {
  uint32_t size;       // sizeof(ZunikQTExportOptions) of the host
  uint32_t version;    // 0
  int32_t time_scale;  // of the source movie, units per second; 0: not set
  int32_t duration;    // of the source movie, in time_scale units
  ZunikQTExportFileOptions file;
  ZunikQTExportAudioOptions audio;
  ZunikQTExportVideoOptions video;
  int32_t output_template;  // id of the template last applied; 0 custom
};
// On a 32-bit host every field is a 32-bit word; 64-bit hosts hold the two
// buffers as 8-byte pointers, so the record is larger there. Neither size is
// stored: the container carries the fields one by one.
static_assert(sizeof(void*) != 4 || sizeof(ZunikQTExportOptions) == 124, "31 words on a 32-bit host");

// A new record with the defaults (SetDefaults), or null when memory runs out.
ZunikQTExportOptions* ZunikQTExportOptionsCreate();
// A copy sharing nothing with the record, or null when memory runs out.
ZunikQTExportOptions* ZunikQTExportOptionsCopy(const ZunikQTExportOptions* options);
// Frees the two buffers and the record; null is ignored.
void ZunikQTExportOptionsDestroy(ZunikQTExportOptions* options);
// Resets every setting, the video extra data to the codec component's
// current settings (compressor 'imco' 'QOR2', tuned for export: skipped
// pictures written as not-coded VOPs, the best-quality preset), or to none
// when they cannot be had. A null record, or one of another version or
// size, is a broken invariant: a message and abort().
void ZunikQTExportOptionsSetDefaults(ZunikQTExportOptions* options);
// Applies an output template (1 to 6 AVI-type, 101 to 103 MP4); any other id
// changes only the codec preset and output_template.
void ZunikQTExportOptionsSetOutputTemplate(ZunikQTExportOptions* options, uint32_t templateId);
// 2 (Advanced Simple Profile) when the codec settings ask for quarter-pel
// motion, B-VOPs or MPEG quantisation, else 1 (Simple Profile).
int32_t ZunikQTExportOptionsGetVideoProfile(const ZunikQTExportOptions* options);

// The stored form: a new container the caller disposes of, or null.
QTAtomContainer ZunikQTExportOptionsGetAsAtomContainer(const ZunikQTExportOptions* options);
// 0 with a new record in *options (the caller's), or an error with *options
// null and a message on standard error: -2101 a missing flag, code or raw
// atom, -50 a missing value atom, the atom service's error for an atom that
// does not hold its 4 bytes, -108 out of memory. A null container gives -50,
// no message, and leaves *options untouched. Values are not range-checked.
OSErr ZunikQTExportOptionsCreateFromAtomContainer(QTAtomContainer container, ZunikQTExportOptions** options);

// ---- For tests ----------------------------------------------------------------

// Makes the n-th heap allocation of the options code from now fail (1: the
// next one), as if memory had run out; 0 cancels. Handles are made by the
// Memory Manager, whose own Mem_FailNthAllocation covers them.
void ZunikQTExportOptions_FailNthAllocation(long n);
bool ZunikQTExportOptions_FailurePending();
// Heap blocks of the options code not yet freed.
long ZunikQTExportOptions_LiveBlocks();
