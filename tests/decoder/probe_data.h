// The byte blobs ffprobe prints with -show_data (packet data, extradata).
#pragma once

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace probetest {

// Every "data=" / "extradata=" blob of ffprobe's default output, in order.
// Dump lines are "oooooooo: " then eight fixed-width groups of four hex digits.
inline std::vector<std::vector<uint8_t>> Blobs(const std::string& text, const std::string& key) {
  std::vector<std::vector<uint8_t>> blobs;
  std::istringstream lines(text);
  std::string line;
  bool inBlob = false;
  while (std::getline(lines, line)) {
    if (line == key + "=") {
      blobs.emplace_back();
      inBlob = true;
      continue;
    }
    if (!inBlob || line.size() < 10 || line[8] != ':') {
      inBlob = false;
      continue;
    }
    const std::string hex = line.substr(10, 40);
    std::string digits;
    for (char ch : hex)
      if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
      else if (ch != ' ') break;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
      blobs.back().push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return blobs;
}

}  // namespace probetest
