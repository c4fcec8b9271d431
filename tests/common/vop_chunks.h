// An MPEG-4 Part 2 elementary stream cut into the chunks a player hands the
// decoder, with the library's own scans (the public interface alone).
#pragma once

#include <cstdint>
#include <vector>

#include "api/quor.h"

namespace quortest {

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

}  // namespace quortest
