#include "common/test_util.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/context.h"

namespace quortest {

void LibraryTest::SetUp() { ASSERT_EQ(InitZunikex(), kCoreOK); }
void LibraryTest::TearDown() { TerminateZunikex(); }

std::string WorkPath(const std::string& name) {
  return std::string(QUOR_TEST_WORK_DIR) + "/" + std::to_string(getpid()) + "-" + name;
}

bool HaveFfmpeg() {
  static const bool have = Run("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
  return have;
}

int Run(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace quortest
