// The twin harness: every kernel the vector installer puts into a slot is run
// beside the portable kernel of the same slot on identical inputs, each side
// with gHooks holding its own table, and the results compared by the slot's
// rule. Inputs end just before a page that cannot be touched, placed after the
// last 16-byte line the kernel may read; the bytes around every area a kernel
// may write are canaries that must come back unchanged.
//
// QUOR_VECTOR_SEED sets the seed (a failure prints it, with the slot and the
// case), QUOR_VECTOR_ITERATIONS the number of random cases per checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/hook_tables.h"
#include "common/test_util.h"
#include "core/hooks.h"

namespace vectortest {

struct Settings {
  uint32_t seed;
  int iterations;
};
// From the environment, or the defaults.
const Settings& RunSettings();

// Memory whose usable bytes end at a page that cannot be read or written.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // An area of `size` bytes starting `offset` bytes past a 16-byte boundary,
  // placed so that the 16-byte line holding its last byte ends at the guard.
  uint8_t* AreaEndingAtGuard(size_t size, uint32_t offset);
  uint8_t* begin() const { return guard_ - capacity_; }
  uint8_t* end() const { return guard_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t* guard_ = nullptr;
  size_t capacity_ = 0;
};

// The portable and the vector table, and what a checker needs to run a slot
// on both. Built only where the processor has the vector unit.
class Twins {
 public:
  Twins();
  const quortest::HookTableImage& portable() const { return portable_; }
  const quortest::HookTableImage& vector() const { return vector_; }

  // The kernel of `slot` from one table, run with that table in gHooks.
  template <class Fn, class... Args>
  auto RunPortable(int slot, Args... args) const {
    portable_.Load();
    return HookAs<Fn>(portable_[slot])(args...);
  }
  template <class Fn, class... Args>
  auto RunVector(int slot, Args... args) const {
    vector_.Load();
    return HookAs<Fn>(vector_[slot])(args...);
  }

 private:
  quortest::HookTableImage portable_;
  quortest::HookTableImage vector_;
};

// One checker per installed slot: it generates the cases the slot's contract
// allows and compares both sides by the slot's rule. `where` starts every
// failure message: the slot and the seed.
typedef void (*CheckerFn)(const Twins& twins, quortest::Rng& rng, const std::string& where);
struct Checker {
  int slot;
  CheckerFn run;
};
std::vector<Checker>& Checkers();
struct CheckerRegistration {
  CheckerRegistration(int slot, CheckerFn run);
};

// Every frame of two decodes alike, byte for byte.
void ExpectSameFrames(const std::vector<std::vector<uint8_t>>& portable,
                      const std::vector<std::vector<uint8_t>>& vector, const std::string& name);

// The library initialised, the host's table back in gHooks after each test,
// and every test skipped without the vector unit.
class VectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;
  // Runs the checker registered for the slot.
  void RunChecker(int slot);
  const Twins& twins() { return *twins_; }

 private:
  static Twins* twins_;
  std::vector<HookEntry> saved_;
};

class VectorTwins : public VectorTest {};

}  // namespace vectortest

// Defines the checker of kHook_<Slot> with the body that follows, and the
// test that runs it.
#define VECTOR_CHECKER(Slot)                                                                       \
  void Check_##Slot(const ::vectortest::Twins& twins, ::quortest::Rng& rng, const std::string& where); \
  const ::vectortest::CheckerRegistration kRegistration_##Slot(kHook_##Slot, &Check_##Slot);        \
  TEST_F(VectorTwins, Slot) { RunChecker(kHook_##Slot); }                                            \
  void Check_##Slot(const ::vectortest::Twins& twins, ::quortest::Rng& rng, const std::string& where)
