// Helpers shared by the tests: scratch files, the ffmpeg peer, the library's
// initialisation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/sandbox.h"  // Run, ReadFile, WriteFile

namespace quortest {

// Holds the library (and so its tables) for the length of a test.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A path in the build tree's scratch folder, unique to this process.
std::string WorkPath(const std::string& name);

// True when ffmpeg can be run; tests that need the peer skip without it.
bool HaveFfmpeg();

// Deterministic pseudo-random numbers for test inputs.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform in lo..hi inclusive.
  int32_t Range(int32_t lo, int32_t hi) { return lo + int32_t(Next() % uint32_t(hi - lo + 1)); }

 private:
  uint32_t state_;
};

}  // namespace quortest
