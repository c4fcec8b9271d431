/*
 * Ties the library's start and stop to each test and probes for ffmpeg through the shell.
 */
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
  // The static runs the probe once per process; later calls reuse its answer.
  static const bool have = Run("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
  return have;
}

}  // namespace quortest
