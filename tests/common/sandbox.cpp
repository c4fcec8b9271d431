#include "common/sandbox.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quortest {

Sandbox::Sandbox(const std::string& name) {
  static std::atomic<int> serial{0};
  path_ = std::string(QUOR_TEST_WORK_DIR) + "/" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" +
          name;
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code e;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, e);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quortest
