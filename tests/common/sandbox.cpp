/*
 * Gives each test its own directory, named from the process id, a counter and the caller's label,
 * so that parallel processes and repeated labels do not collide. The free functions move whole
 * files as raw bytes and run shell commands through a pipe.
 */
#include "common/sandbox.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quortest {

Sandbox::Sandbox(const std::string& name) {
  static std::atomic<int> serial{0};
  path_ = std::string(QUOR_TEST_WORK_DIR) + "/" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" +
          name;
  // A finished process with the same id may have left this folder behind.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

Sandbox::~Sandbox() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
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

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// A file that cannot be opened reads as empty.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int Run(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Reads to the end even without out, so the command never blocks on a full pipe.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  const int status = pclose(p);
  // A command killed by a signal gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quortest
