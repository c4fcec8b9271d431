// The AVI files the tests and benchmarks get from ffmpeg: the video chunks of
// stream 0, and a copy of a file with other video chunks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quortest {

// Where the video frames of stream 0 of an AVI file lie: {data offset, size}
// of each "00dc" or "00db" chunk of the movi list, in file order.
struct AviChunkRef {
  size_t offset, size;
};
inline uint32_t AviU32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
inline std::vector<AviChunkRef> AviVideoChunkRefs(const std::vector<uint8_t>& file) {
  std::vector<AviChunkRef> refs;
  auto walk = [&](auto&& self, size_t at, size_t end, bool inMovi) -> void {
    while (at + 8 <= end) {
      const std::string id(reinterpret_cast<const char*>(&file[at]), 4);
      const size_t size = AviU32(file, at + 4), body = at + 8;
      if (body + size > end) return;
      if ((id == "RIFF" || id == "LIST") && size >= 4) {
        const std::string type(reinterpret_cast<const char*>(&file[body]), 4);
        self(self, body + 4, body + size, inMovi || type == "movi");
      } else if (inMovi && (id == "00dc" || id == "00db")) {
        refs.push_back({body, size});
      }
      at = body + size + (size & 1);
    }
  };
  walk(walk, 0, file.size(), false);
  return refs;
}

inline std::vector<std::vector<uint8_t>> AviVideoChunks(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  for (const AviChunkRef& r : AviVideoChunkRefs(file))
    frames.emplace_back(file.begin() + ptrdiff_t(r.offset), file.begin() + ptrdiff_t(r.offset + r.size));
  return frames;
}

// The AVI file with its movi list and index replaced by the given video
// frames (one stream; key frames as flagged). The headers stay as they were.
inline std::vector<uint8_t> AviWithFrames(const std::vector<uint8_t>& file,
                                          const std::vector<std::vector<uint8_t>>& frames,
                                          const std::vector<bool>& key) {
  auto put32 = [](std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
  };
  auto put4cc = [](std::vector<uint8_t>& o, const char* id) { o.insert(o.end(), id, id + 4); };
  std::vector<uint8_t> out(file.begin(), file.begin() + 12);
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string id(reinterpret_cast<const char*>(&file[at]), 4);
    const size_t size = AviU32(file, at + 4), next = at + 8 + size + (size & 1);
    const bool movi = id == "LIST" && at + 12 <= file.size() && std::memcmp(&file[at + 8], "movi", 4) == 0;
    if (movi) {
      std::vector<uint8_t> list, index;
      put4cc(list, "movi");
      for (size_t i = 0; i < frames.size(); ++i) {
        put4cc(index, "00dc");
        put32(index, key[i] ? 0x10 : 0);
        put32(index, uint32_t(list.size()));
        put32(index, uint32_t(frames[i].size()));
        put4cc(list, "00dc");
        put32(list, uint32_t(frames[i].size()));
        list.insert(list.end(), frames[i].begin(), frames[i].end());
        if (frames[i].size() & 1) list.push_back(0);
      }
      put4cc(out, "LIST");
      put32(out, uint32_t(list.size()));
      out.insert(out.end(), list.begin(), list.end());
      put4cc(out, "idx1");
      put32(out, uint32_t(index.size()));
      out.insert(out.end(), index.begin(), index.end());
    } else if (id != "idx1") {
      out.insert(out.end(), file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(std::min(next, file.size())));
    }
    at = next;
  }
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
  return out;
}

}  // namespace quortest
