// The multiplexing library's track configurations over any bytes: the first
// byte picks the container (bit 0: AVI) and the track type (bits 1-2: PCM,
// MPEG-4 video, AAC), the rest is the configuration; a track that is made
// gets one frame of the same bytes, and the file is closed. The file goes
// to memory.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/zmux.h"

namespace {

struct Memory {
  std::vector<uint8_t> bytes;
  int64_t at = 0;
};

int32_t Write(void* context, const void* bytes, int32_t count) {
  auto* m = static_cast<Memory*>(context);
  if (m->bytes.size() < size_t(m->at + count)) m->bytes.resize(size_t(m->at + count));
  const auto* b = static_cast<const uint8_t*>(bytes);
  std::copy(b, b + count, m->bytes.begin() + m->at);
  m->at += count;
  return count;
}
int32_t Read(void*, void*, int32_t) { return -1; }
int32_t Seek(void* context, int64_t position) {
  static_cast<Memory*>(context)->at = position;
  return 0;
}
int64_t Tell(void* context) { return static_cast<Memory*>(context)->at; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr int32_t kTypes[4] = {kZmuxTrackPCM, kZmuxTrackMPEG4Video, kZmuxTrackAAC, 3};
  Memory memory;
  const zmux_io io{&memory, &Write, &Read, &Seek, &Tell};
  const zmux_file_config config{(data[0] & 1) ? kZmuxContainerAVI : kZmuxContainerMP4, 0x100000, 10, 120000, 0};
  zmux_file* file = zmux_file_open(&io, &config);
  if (!file) std::abort();
  std::vector<uint8_t> bytes(data + 1, data + size);
  zmux_track* track = zmux_file_create_track_from_config(file, kTypes[(data[0] >> 1) & 3], bytes.data(),
                                                         int32_t(bytes.size()));
  if (track) zmux_track_add_frame(track, bytes.data(), int32_t(bytes.size()), 0, 4800);
  zmux_file_close(file);
  return 0;
}
