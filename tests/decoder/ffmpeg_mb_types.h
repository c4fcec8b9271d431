// Which macroblocks ffmpeg's decoder shows in field direct mode, read from
// its "-debug mb_type" listing ("D-=" cells), per B-VOP in decoding order.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace quortest {

inline std::vector<std::vector<bool>> FieldDirectMacroblocks(const std::string& debug, int cols, int rows) {
  std::vector<std::vector<bool>> out;
  size_t at = 0;
  bool inB = false;
  int row = 0;
  while (at < debug.size()) {
    const size_t end = std::min(debug.find('\n', at), debug.size());
    const std::string line = debug.substr(at, end - at);
    at = end + 1;
    const size_t bracket = line.find("] ");
    if (bracket == std::string::npos) continue;
    const std::string body = line.substr(bracket + 2);
    if (body.rfind("New frame, type: ", 0) == 0) {
      inB = body.find("type: B") != std::string::npos;
      if (inB) out.emplace_back(size_t(cols * rows), false);
      row = 0;
    } else if (inB && row < rows && body.size() >= size_t(3 * cols)) {
      for (int col = 0; col < cols; ++col)
        if (body.compare(size_t(3 * col), 3, "D-=") == 0) out.back()[size_t(row * cols + col)] = true;
      ++row;
    }
  }
  return out;
}

}  // namespace quortest
