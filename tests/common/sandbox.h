// A scratch folder of the test, removed with everything in it at the end.
#pragma once

#include <string>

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

}  // namespace quortest
