// Streams made by the ffmpeg peer for the interface's tests, and their split
// into chunks of one VOP through the library's own scan.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/quor.h"
#include "common/test_util.h"

namespace apitest {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

struct PeerStream {
  std::vector<uint8_t> es;   // the elementary stream
  std::vector<uint8_t> yuv;  // ffmpeg's decode, display order, yuv420p
  int width = 0, height = 0;
};

// Encodes frames of testsrc with ffmpeg's MPEG-4 Part 2 encoder and the given
// options; cached by name for the life of the test program. Empty on failure.
inline const PeerStream& MakePeerStream(const std::string& name, int width, int height, int frames,
                                        const std::string& options) {
  static std::map<std::string, PeerStream> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  PeerStream& s = cache[name];
  const std::string es = quortest::WorkPath("api-" + name + ".m4v");
  const std::string yuv = quortest::WorkPath("api-" + name + ".yuv");
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=%dx%d:rate=25 -frames:v %d "
                "-c:v mpeg4 %s -f m4v %s && ffmpeg -nostdin -loglevel error -y -i %s -fps_mode passthrough "
                "-f rawvideo -pix_fmt yuv420p %s",
                width, height, frames, options.c_str(), es.c_str(), es.c_str(), yuv.c_str());
  if (quortest::Run(cmd) != 0) return s;
  s.es = quortest::ReadFile(es);
  s.yuv = quortest::ReadFile(yuv);
  s.width = width;
  s.height = height;
  return s;
}

// The stream in chunks: the leading headers with the first VOP, then one VOP
// each, found with the library's scan for VOP start codes.
inline std::vector<std::vector<uint8_t>> SplitVops(const std::vector<uint8_t>& es) {
  std::vector<std::vector<uint8_t>> chunks;
  HeaderInfo info{};
  if (qz_decompress_scan_header_magic(es.data(), int32_t(es.size()), &info, nullptr) < 0) return chunks;
  const int32_t n = int32_t(es.size());
  int32_t start = 0, vop = qz_decompress_scan_for_vop(es.data(), n, info.timeIncrementBits, nullptr);
  while (vop >= 0) {
    const int32_t rest = n - vop - 4;
    const int32_t next = rest > 0 ? qz_decompress_scan_for_vop(es.data() + vop + 4, rest, info.timeIncrementBits,
                                                              nullptr)
                                  : -1;
    const int32_t end = next < 0 ? n : vop + 4 + next;
    chunks.emplace_back(es.begin() + start, es.begin() + end);
    start = end;
    vop = next < 0 ? -1 : end;
  }
  return chunks;
}

// The leading headers of a stream (up to its first VOP).
inline std::vector<uint8_t> LeadingHeaders(const std::vector<uint8_t>& es) {
  HeaderInfo info{};
  if (qz_decompress_scan_header_magic(es.data(), int32_t(es.size()), &info, nullptr) < 0 || info.vopStart <= 0)
    return {};
  return {es.begin(), es.begin() + info.vopStart};
}

// Library initialisation for one test.
struct LibraryScope {
  LibraryScope() { ok = qz_init() == QZ_OK; }
  ~LibraryScope() { qz_terminate(); }
  bool ok;
};

}  // namespace apitest
