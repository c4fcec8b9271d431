// Stands in for the outside multiplexing library the movie exporter writes
// its files with, as a thin layer over libavformat's muxers: a file written
// through the caller's callbacks, tracks made from their configuration
// bytes, frames added with times, and a close that finishes the file.
//
// Containers and tracks:
//   container 1 (MP4, libavformat's "mp4"): MPEG-4 video, AAC;
//   container 100 (AVI-type, "avi"): MPEG-4 video, PCM (codec 5, signed
//   16-bit little-endian), mu-law (codec 0x201).
// Every other pair is refused when the track is made (null): the "mp4"
// muxer takes neither PCM form, a "mov" file would carry them under an MP4
// name, and AAC in AVI reads back without a channel layout.
//
// Choices of this layer:
// - The header is written at the first zmux_track_add_frame; a track made
//   after it is refused.
// - Video (track type 2): the configuration is an 'esds' payload (version,
//   flags, ES descriptor); its decoder-specific information, the stream's
//   headers, becomes the track's codec data, and the VOL in it gives the
//   width, the height and whether B-VOPs can occur (low_delay 0). A frame
//   without a VOP start code (the one-byte placeholder a compressor gives
//   for a held picture) is not stored; the key frames are the I-VOPs.
//   The times given are display slots, one per call, placeholders
//   included; a call with a negative time (a VOP drained at the end) takes
//   none. The k-th stored VOP in coding order is decoded at slot k (in MP4
//   two slots earlier when B-VOPs can occur, which the muxer's edit list
//   absorbs) and, in MP4, shown by the MPEG rule: a B-VOP takes the next
//   display slot when it arrives; an anchor (I, P or S) takes it when the
//   next anchor, or the end, arrives, and is written then, followed by the
//   B-VOPs that came after it. In AVI, whose chunks carry no times, the time
//   base is the first frame's duration over the file's time scale, reduced,
//   and VOP k is chunk (slot k's time / that duration).
// - Audio frames come with time and duration 0: the layer counts samples
//   (PCM bytes over the bytes of one sample frame; 1024 for each AAC
//   packet). AAC tracks declare the 1024 samples of priming that libavcodec's
//   encoder puts first, so that readers start at the first source sample;
//   their rate and channels come from the AudioSpecificConfig given as
//   configuration (type 4). Empty frames are not stored.
// - zmux_track_add_frame answers non-zero on any libavformat failure, a
//   failed write through the callbacks included (the write callback
//   answers the bytes done or a negative value); zmux_file_close writes the
//   trailer, frees everything and answers its status.
// - A test seam makes the next open or track creation fail
//   (Zmux_FailNext).
// - The file configuration's time scale (units of the video times) must be
//   above 0; its second and third words, the PCM record's second word and
//   its channel mode are not used. libavformat's log reaches standard error
//   at error level only.
#pragma once

#include <cstdint>

extern "C" {

struct zmux_io {
  void* context;
  // Bytes done, or a negative value on failure.
  int32_t (*write)(void* context, const void* bytes, int32_t count);
  int32_t (*read)(void* context, void* bytes, int32_t count);
  // Sets the absolute position; 0, or a negative value on failure.
  int32_t (*seek)(void* context, int64_t position);
  int64_t (*tell)(void* context);
};

struct zmux_file_config {
  uint32_t container;  // kZmuxContainerMP4 or kZmuxContainerAVI
  uint32_t reserved1;  // 0x100000 as the exporter gives it; not used
  uint32_t reserved2;  // 10; not used
  uint32_t time_scale;  // units per second of the video times
  uint32_t reserved3;
};

// The PCM track configuration: 32 bytes in the host's byte order, the rate
// at offset 12 (4-byte packing, as the exporter lays it out).
#pragma pack(push, 4)
struct zmux_pcm_config {
  uint32_t size;  // 32
  uint32_t reserved;  // 1; not used
  uint32_t codec;  // kZmuxCodecPCM or kZmuxCodecMuLaw
  double sample_rate;
  uint32_t channels;
  uint32_t channel_mode;  // not used
  uint32_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(zmux_pcm_config) == 32, "the PCM configuration is 32 bytes");
static_assert(__builtin_offsetof(zmux_pcm_config, sample_rate) == 12, "the PCM rate is at offset 12");

enum : uint32_t {
  kZmuxContainerMP4 = 1,
  kZmuxContainerAVI = 100,
};

enum : int32_t {
  kZmuxTrackPCM = 1,
  kZmuxTrackMPEG4Video = 2,
  kZmuxTrackAAC = 4,
};

enum : uint32_t {
  kZmuxCodecPCM = 5,
  kZmuxCodecMuLaw = 0x201,
};

struct zmux_file;
struct zmux_track;

// Null for an unknown container, a time scale of 0, missing callbacks or
// when libavformat cannot set the file up. Nothing is written before the
// first frame.
zmux_file* zmux_file_open(const zmux_io* io, const zmux_file_config* config);
// Null for a refused pair (above), a configuration that cannot be read, or
// a file whose header is written.
zmux_track* zmux_file_create_track_from_config(zmux_file* file, int32_t type, const void* config, int32_t length);
// 0 when stored (or skipped: a placeholder, an empty frame); non-zero on
// failure, also for every frame after a failed header.
int32_t zmux_track_add_frame(zmux_track* track, const void* data, int32_t size, int64_t time, int64_t duration);
// Writes what is held and the trailer and frees the file and its tracks; 0
// or the first failure. A null file answers non-zero.
int32_t zmux_file_close(zmux_file* file);

}  // extern "C"

// For tests: the next zmux_file_open, or the next track creation, answers
// null as when libavformat cannot set it up (once each).
enum class ZmuxFault { kOpen, kCreateTrack };
void Zmux_FailNext(ZmuxFault fault);
