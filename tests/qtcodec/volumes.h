// A second volume beside the host's startup volume, and specs made by HFS
// names, for the tests of the component's file utilities.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace quortest {

struct Volume {
  int16_t vRefNum;
  std::string folder;  // canonical
};
// The startup volume, and "Second Disk", mounted at first use. The startup
// volume's temporary folder is its "tmp" folder (TMPDIR points there).
const Volume& StartupVolume();
const Volume& SecondVolume();

// The spec of a path of HFS names on a volume, its folders found through
// their ids; the last name may be empty (the folder itself) or name nothing
// yet.
FSSpec SpecOf(int16_t vRefNum, const std::vector<std::string>& names);
// A length-prefixed string.
std::string Pascal(const std::string& text);
inline const unsigned char* P(const std::string& pascal) {
  return reinterpret_cast<const unsigned char*>(pascal.data());
}
inline std::string Text(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
void WriteFile(const std::string& path, const std::string& text);
FInfo InfoOf(const FSSpec& spec);

}  // namespace quortest
