/*
 * Runs pairs of kernel tables against each other, slot by slot, and supplies the settings, guarded
 * memory and crash report for those runs. Checkers add themselves to one shared list, and
 * RunChecker finds a slot's entry there and calls it with both tables and a seeded generator. The
 * fixture builds the tables once per suite, after InitZunikex has succeeded, and puts gHooks back
 * after each test that saved it.
 */
#include "vector/twin_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "vector/altivec_install.h"

namespace vectortest {

namespace {
// Enough random cases to cover every alignment and size many times over while
// the whole program stays well under a minute under the emulator.
constexpr int kDefaultIterations = 1000;
constexpr uint32_t kDefaultSeed = 0x5EED;

// Base 0 lets the prefix choose the radix: 0x10 gives 16 and 010 gives 8. Text with trailing
// characters, such as 12abc, yields the fallback.
uint32_t FromEnvironment(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  return end && *end == 0 ? uint32_t(value) : fallback;
}
// A kernel that touches a guard page ends the program; the handler names the
// checker that ran and its seed first, so that the run can be replayed.
char gRunning[160];

// Uses write rather than stdio, which must not be called from a signal handler. Restoring the
// default action before raising again lets the same signal end the process.
void ReportCrash(int signal) {
  const char prefix[] = "\ncrashed while checking ";
  if (write(2, prefix, sizeof prefix - 1) < 0 || write(2, gRunning, std::strlen(gRunning)) < 0) {
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
}  // namespace

const Settings& RunSettings() {
  static const Settings settings = [] {
    Settings s;
    s.seed = FromEnvironment("QUOR_VECTOR_SEED", kDefaultSeed);
    s.iterations = int(FromEnvironment("QUOR_VECTOR_ITERATIONS", kDefaultIterations));
    return s;
  }();
  return settings;
}

GuardedBuffer::GuardedBuffer(size_t capacity) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, a capacity of 5000 gives 8192 usable bytes and
  // a 12288-byte mapping.
  const size_t usable = (capacity + page - 1) / page * page;
  mappingSize_ = usable + page;
  void* m = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    ADD_FAILURE() << "mmap of " << mappingSize_ << " bytes failed";
    mappingSize_ = 0;
    return;
  }
  mapping_ = static_cast<uint8_t*>(m);
  guard_ = mapping_ + usable;
  if (mprotect(guard_, page, PROT_NONE) != 0) ADD_FAILURE() << "mprotect failed";
  capacity_ = usable;
}

GuardedBuffer::~GuardedBuffer() {
  if (mapping_) munmap(mapping_, mappingSize_);
}

uint8_t* GuardedBuffer::AreaEndingAtGuard(size_t size, uint32_t offset) {
  // For size 20 and offset 5 the span is 32, so the area starts 27 bytes before the guard and ends
  // 7 before it. The guard is page-aligned, which keeps the offset relative to a 16-byte boundary.
  const size_t span = (offset + size + 15) / 16 * 16;
  if (span > capacity_) {
    ADD_FAILURE() << "an area of " << size << " bytes does not fit in " << capacity_;
    return nullptr;
  }
  return guard_ - span + offset;
}

Twins::Twins() : portable_(nullptr), vector_(VectorInstallerForHost()) {}

// A local static exists from the first call, so registrations from other source files work in
// whatever order their initialisers run.
std::vector<Checker>& Checkers() {
  static std::vector<Checker> checkers;
  return checkers;
}

CheckerRegistration::CheckerRegistration(int slot, CheckerFn run) { Checkers().push_back({slot, run}); }

void ExpectSameFrames(const std::vector<std::vector<uint8_t>>& portable,
                      const std::vector<std::vector<uint8_t>>& vector, const std::string& name) {
  ASSERT_EQ(portable.size(), vector.size()) << name;
  // Two empty decodes would otherwise compare equal and pass.
  EXPECT_FALSE(portable.empty()) << name;
  for (size_t i = 0; i < portable.size(); ++i) {
    ASSERT_EQ(portable[i].size(), vector[i].size()) << name << " frame " << i;
    for (size_t k = 0; k < portable[i].size(); ++k)
      ASSERT_EQ(portable[i][k], vector[i][k]) << name << " frame " << i << " byte " << k << " of "
                                              << portable[i].size();
  }
}

Twins* VectorTest::twins_ = nullptr;

void VectorTest::SetUpTestSuite() {
  ASSERT_EQ(InitZunikex(), kCoreOK);
  if (VectorInstallerForHost()) twins_ = new Twins;
}

void VectorTest::TearDownTestSuite() {
  delete twins_;
  twins_ = nullptr;
  TerminateZunikex();
}

void VectorTest::SetUp() {
  if (!VectorInstallerForHost()) GTEST_SKIP() << "this processor has no vector unit: nothing is installed";
  // Running a kernel loads its table into gHooks. A skipped test leaves this copy empty, which
  // TearDown checks before restoring.
  saved_.assign(gHooks, gHooks + kHookSlotCount);
}

void VectorTest::TearDown() {
  if (!saved_.empty()) std::copy(saved_.begin(), saved_.end(), gHooks);
}

void VectorTest::RunChecker(int slot) {
  const Checker* found = nullptr;
  for (const Checker& c : Checkers())
    if (c.slot == slot) found = &c;
  ASSERT_NE(found, nullptr) << "no checker for slot " << slot;
  const uint32_t seed = RunSettings().seed;
  // Each slot has its own stream, so that a failure replays alone.
  quortest::Rng rng(seed * 2654435761u + uint32_t(slot));
  const std::string where = "slot " + std::to_string(slot) + " (" + HookSlotName(slot) + ") seed " +
                            std::to_string(seed) + ": ";
  // Filled before the handlers are installed, since ReportCrash reads it.
  std::snprintf(gRunning, sizeof gRunning, "%s(QUOR_VECTOR_SEED=%u replays it)\n", where.c_str(), unsigned(seed));
  void (*previousSegv)(int) = std::signal(SIGSEGV, ReportCrash);
  void (*previousBus)(int) = std::signal(SIGBUS, ReportCrash);
  found->run(twins(), rng, where);
  std::signal(SIGSEGV, previousSegv);
  std::signal(SIGBUS, previousBus);
}

}  // namespace vectortest
