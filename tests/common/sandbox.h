// A scratch folder of the test, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quortest {

class Sandbox {
 public:
  // A new empty folder under the build tree's scratch folder.
  explicit Sandbox(const std::string& name);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool CopyFile(const std::string& from, const std::string& to);
std::string ReadText(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// Runs a shell command, returns its exit status and (when out is given) its
// standard output.
int Run(const std::string& command, std::string* out = nullptr);

}  // namespace quortest
