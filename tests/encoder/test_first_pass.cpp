#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "encoder/rate_coder.h"

namespace {

using enctest::RateCall;
using enctest::RateTest;

using Record = std::vector<uint8_t>;

std::vector<Record> ReadRecords(const std::string& path) {
  const std::vector<uint8_t> bytes = quortest::ReadFile(path);
  EXPECT_EQ(bytes.size() % 20, 0u) << path;
  std::vector<Record> out;
  for (size_t i = 0; i + 20 <= bytes.size(); i += 20) out.emplace_back(bytes.begin() + long(i), bytes.begin() + long(i) + 20);
  return out;
}

void Put32(Record* r, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) r->push_back(uint8_t(v >> shift));
}

// The record the log must hold for a VOP the rate coder wrote.
Record Expected(const RateCall& k) {
  Record r;
  const bool coded = k.type != kVopNotCoded;
  const int32_t bits = int32_t(k.bytes * 8);
  Put32(&r, coded ? uint32_t(bits / 8) : 0);
  Put32(&r, coded ? uint32_t((bits - k.textureBits) / 8) : 0);
  Put32(&r, coded ? uint32_t(k.overheadBits / 8) : 0);
  Put32(&r, coded ? uint32_t(k.textureBits / 8) : 0);
  r.push_back(coded ? uint8_t(k.type) : uint8_t(kVopP));
  r.push_back(k.fcodeForward);
  r.push_back(0);
  r.push_back(0);
  return r;
}

class FirstPassTest : public RateTest {
 protected:
  void OpenFirstPass(int32_t w, int32_t h, OptionFlags addFlags = 0, const std::string& path = "") {
    log_ = path.empty() ? quortest::WorkPath("first-pass.log") : path;
    OpenMode(w, h, kRcFirstPass, 1000, addFlags, [&](Prefs* p) {
      std::memset(p->passLogPath, 0, sizeof p->passLogPath);
      std::strncpy(p->passLogPath, log_.c_str(), sizeof p->passLogPath - 1);
    });
    Picture();
  }
  void TearDown() override {
    unlink(quortest::WorkPath("first-pass.log").c_str());
    RateTest::TearDown();
  }
  void ApplyPreferencesAgain() {
    Prefs p;
    ASSERT_EQ(Prefs_Params_Get(&p, c_), 0);
    ASSERT_EQ(Prefs_Params_Set(&p, c_), 0);
  }
  std::string log_;
};

// Fixed quantisers 2 (4 for B-VOPs); one record per VOP in coding order, from
// the first VOP on, carrying the VOP's bit counts, its type (a P-VOP with
// nothing to code as an empty P) and the f_code it was coded with.
TEST_F(FirstPassTest, RecordsInCodingOrder) {
  const struct {
    const char* name;
    bool bVops;
    std::vector<int32_t> nothingCoded;
    std::string order;  // types in coding order
  } kCases[] = {
      {"without B-VOPs", false, {3}, "I0 P1 P2 N3 P4 P5 P6 "},
      {"with B-VOPs", true, {6}, "I0 P3 B1 B2 N6 B4 B5 "},
  };
  for (const auto& tc : kCases) {
    OpenFirstPass(320, 32, tc.bVops ? OptionFlags(kOptionBVops) : 0);
    rate_.nothingCoded = tc.nothingCoded;
    // Long vectors in one VOP raise the f_code of the next.
    rate_.vectors = [](int32_t frame) { return frame == 1 ? std::pair{100000, 10} : std::pair{0, 0}; };
    script_.proposal = tc.bVops ? kVopB : kVopP;
    for (int i = 0; i < 7; ++i) {
      if (tc.bVops && (i == 3 || i == 6)) script_.proposal = kVopP;
      else if (tc.bVops) script_.proposal = kVopB;
      ASSERT_EQ(Encode(), kCoreOK) << tc.name;
      EXPECT_NE(c_->vop->vopType, kVopNotCoded) << tc.name;  // no skip request
    }
    NoPicture();
    while (rate_.calls.size() < 7) ASSERT_EQ(Encode(), kCoreOK) << tc.name;

    std::string order;
    bool fcodeRose = false;
    const std::vector<Record> records = ReadRecords(log_);
    ASSERT_EQ(records.size(), rate_.calls.size()) << tc.name;
    for (size_t i = 0; i < records.size(); ++i) {
      const RateCall& k = rate_.calls[i];
      order += std::string(1, "NIPBS"[k.type]) + std::to_string(k.frameNumber) + " ";
      EXPECT_EQ(k.quantBefore, k.type == kVopB ? 4 : 2) << tc.name << " " << i;
      EXPECT_EQ(k.quantAfter, k.quantBefore) << tc.name << " " << i;
      EXPECT_EQ(records[i], Expected(k)) << tc.name << " record " << i;
      fcodeRose = fcodeRose || k.fcodeForward > 2;
    }
    EXPECT_EQ(order, tc.order) << tc.name;
    EXPECT_TRUE(fcodeRose) << tc.name;
    EXPECT_EQ(c_->rateControl.passFrame, 7u) << tc.name;
    Close();
  }
}

// Without real output every VOP after the stream's first reports one byte
// (calls that code nothing report 0); the first reports its real size, also
// when calls without a picture came first. With 0x100 every size is real.
TEST_F(FirstPassTest, ReportsOneByteAfterTheFirstVop) {
  const struct {
    const char* name;
    OptionFlags flags;
    int emptyCalls;
  } kCases[] = {
      {"one byte", 0, 0},
      {"one byte after calls without a picture", 0, 2},
      {"real output", kOptionRealFirstPass, 0},
      {"one byte with B-VOPs", kOptionBVops, 0},
  };
  for (const auto& tc : kCases) {
    OpenFirstPass(32, 32, tc.flags);
    script_.proposal = (tc.flags & kOptionBVops) ? kVopB : kVopP;
    std::vector<uint32_t> reported;
    NoPicture();
    for (int i = 0; i < tc.emptyCalls; ++i) {
      ASSERT_EQ(Encode(), kCoreOK);
      reported.push_back(c_->dataUsed);
    }
    Picture();
    for (int i = 0; i < 8; ++i) {
      const size_t before = rate_.calls.size();
      ASSERT_EQ(Encode(), kCoreOK);
      const bool coded = rate_.calls.size() > before;
      const bool first = coded && rate_.calls.size() == 1;
      const uint32_t real = coded ? rate_.calls.back().bytes : 0;
      const uint32_t expected = !coded ? 0 : (first || (tc.flags & kOptionRealFirstPass)) ? real : 1;
      EXPECT_EQ(c_->dataUsed, expected) << tc.name << " call " << i;
    }
    for (uint32_t r : reported) EXPECT_EQ(r, 0u) << tc.name;
    Close();
  }
}

// The log is made (an older, longer log cut to nothing) by the pass's first
// call, before any VOP: a pass of one VOP leaves one record, a first call
// that codes nothing an empty log.
TEST_F(FirstPassTest, LogStartsWithTheFirstCall) {
  for (bool picture : {true, false}) {
    const std::string path = quortest::WorkPath("first-pass.log");
    ASSERT_TRUE(quortest::WriteFile(path, std::vector<uint8_t>(100, 0xEE)));
    OpenFirstPass(32, 32);
    if (!picture) NoPicture();
    ASSERT_EQ(Encode(), kCoreOK);
    const std::vector<uint8_t> log = quortest::ReadFile(path);
    ASSERT_EQ(log.size(), picture ? 20u : 0u);
    if (picture) {
      EXPECT_EQ(Record(log.begin(), log.end()), Expected(rate_.calls[0]));
    }
    Close();
  }
}

// A log that cannot be made as a regular file refuses the call with nothing
// changed: no picture taken, nothing coded, the thing in the log's place
// left as it was (a FIFO is not waited on). The next call tries again.
TEST_F(FirstPassTest, LogThatCannotBeMadeRefusesTheCall) {
  const std::string dir = quortest::WorkPath("first-pass-dir");
  const std::string path = dir + "/pass.log";
  const std::string target = dir + "/target";
  const struct {
    const char* name;
    std::function<std::string()> make;  // the log path to try
  } kCases[] = {
      {"a folder that cannot be written",
       [&] {
         // Permissions do not hold for the superuser; the process file
         // system takes no new files from anyone.
         if (geteuid() == 0) return std::string("/proc/quor-first-pass.log");
         chmod(dir.c_str(), 0500);
         return path;
       }},
      {"a FIFO", [&] { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); return path; }},
      {"a symbolic link to a file", [&] { EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0); return path; }},
      {"a dangling symbolic link",
       [&] { EXPECT_EQ(symlink((dir + "/nowhere").c_str(), path.c_str()), 0); return path; }},
      {"a folder", [&] { EXPECT_EQ(mkdir(path.c_str(), 0700), 0); return path; }},
      {"a device", [&] { return std::string("/dev/full"); }},
  };
  for (const auto& tc : kCases) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << tc.name;
    ASSERT_TRUE(quortest::WriteFile(target, {1, 2, 3}));
    const std::string tried = tc.make();
    OpenFirstPass(32, 32, 0, tried);
    EXPECT_EQ(Encode(), kCoreCodingError) << tc.name;
    EXPECT_EQ(c_->frameNumber, 0) << tc.name;
    EXPECT_EQ(c_->dataUsed, 0u) << tc.name;
    EXPECT_TRUE(rate_.calls.empty()) << tc.name;
    EXPECT_EQ(enctest::ListRecords(c_->rateControl.freeNodes).size(), 4u) << tc.name;
    EXPECT_EQ(quortest::ReadFile(target), (std::vector<uint8_t>{1, 2, 3})) << tc.name;
    struct stat st;
    EXPECT_NE(stat((dir + "/nowhere").c_str(), &st), 0) << tc.name;
    if (std::string(tc.name) == "a FIFO") {
      EXPECT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << tc.name;
    }
    // Another path: the next call makes the log and codes.
    const std::string good = quortest::WorkPath("first-pass.log");
    std::strcpy(c_->prefs.passLogPath, good.c_str());
    ASSERT_EQ(Encode(), kCoreOK) << tc.name;
    EXPECT_EQ(rate_.calls.size(), 1u) << tc.name;
    EXPECT_EQ(quortest::ReadFile(good).size(), 20u) << tc.name;
    Close();
    chmod(dir.c_str(), 0700);
    ASSERT_EQ(quortest::Run("rm -rf '" + dir + "'"), 0);
  }
}

// A record that cannot be written mid-pass fails the call and undoes its VOP;
// every later call of the pass is refused with nothing changed, until
// preferences are applied again: then a new log starts with the VOP that
// failed, which is coded first.
TEST_F(FirstPassTest, RecordThatCannotBeWrittenStopsThePass) {
  const std::string other = quortest::WorkPath("first-pass-other");
  struct rlimit limit {};
  const struct {
    const char* name;
    std::function<bool(const std::string&)> spoil;  // false: cannot be set up here
    std::function<void(const std::string&)> mend;
  } kCases[] = {
      {"the log removed", [](const std::string& p) { return unlink(p.c_str()) == 0; }, [](const std::string&) {}},
      {"a FIFO in its place",
       [](const std::string& p) { return unlink(p.c_str()) == 0 && mkfifo(p.c_str(), 0600) == 0; },
       [](const std::string& p) { unlink(p.c_str()); }},
      {"a symbolic link in its place",
       [&](const std::string& p) {
         quortest::WriteFile(other, {7});
         return unlink(p.c_str()) == 0 && symlink(other.c_str(), p.c_str()) == 0;
       },
       [](const std::string& p) { unlink(p.c_str()); }},
      {"a folder in its place", [](const std::string& p) { return unlink(p.c_str()) == 0 && mkdir(p.c_str(), 0700) == 0; },
       [](const std::string& p) { rmdir(p.c_str()); }},
      {"a write that fails",
       [&](const std::string& p) {
         // Room for half a record more: the write stops part way.
         struct stat st;
         if (stat(p.c_str(), &st) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
         std::signal(SIGXFSZ, SIG_IGN);
         struct rlimit small = limit;
         small.rlim_cur = rlim_t(st.st_size) + 10;
         return setrlimit(RLIMIT_FSIZE, &small) == 0;
       },
       [&](const std::string&) {
         setrlimit(RLIMIT_FSIZE, &limit);
         std::signal(SIGXFSZ, SIG_DFL);
       }},
  };
  for (const auto& tc : kCases) {
    OpenFirstPass(32, 32);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Encode(), kCoreOK) << tc.name;
    const std::vector<uint8_t> before = quortest::ReadFile(log_);
    ASSERT_EQ(before.size(), 60u);
    if (!tc.spoil(log_)) {
      ADD_FAILURE() << tc.name << ": cannot be set up";
      Close();
      continue;
    }
    EXPECT_EQ(Encode(), kCoreCodingError) << tc.name;  // P3 is coded, then undone
    tc.mend(log_);
    // Nothing of the record is left behind, nothing written through a link.
    if (std::string(tc.name) == "a write that fails") {
      EXPECT_EQ(quortest::ReadFile(log_), before);
    }
    if (std::string(tc.name) == "a symbolic link in its place") {
      EXPECT_EQ(quortest::ReadFile(other), (std::vector<uint8_t>{7}));
    }
    ASSERT_EQ(rate_.calls.size(), 4u) << tc.name;
    EXPECT_EQ(rate_.calls.back().frameNumber, 3) << tc.name;
    EXPECT_EQ(c_->dataUsed, 0u) << tc.name;
    EXPECT_EQ(c_->frameNumber, 4) << tc.name;  // its picture stays taken
    EXPECT_EQ(c_->rateControl.passFrame, 3u) << tc.name;

    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Encode(), kCoreCodingError) << tc.name;
      EXPECT_EQ(c_->frameNumber, 4) << tc.name;
      EXPECT_EQ(rate_.calls.size(), 4u) << tc.name;
    }

    ApplyPreferencesAgain();
    ASSERT_EQ(Encode(), kCoreOK) << tc.name;
    ASSERT_EQ(rate_.calls.size(), 5u) << tc.name;
    const RateCall& again = rate_.calls.back();
    EXPECT_EQ(again.frameNumber, 3) << tc.name;
    EXPECT_EQ(c_->dataUsed, 1u) << tc.name;
    const std::vector<Record> records = ReadRecords(log_);
    ASSERT_EQ(records.size(), 1u) << tc.name;
    EXPECT_EQ(records[0], Expected(again)) << tc.name;
    Close();
    unlink(other.c_str());
  }
}

// The option bits each mode codes its VOPs with: the passes drop adaptive
// quantisation; the first pass quarter-pel and the bit-count decision, and
// when fast also four vectors and half-pel.
TEST(RateControlFlags, VopFlagsPerMode) {
  constexpr OptionFlags kAll = 0x7FFF;
  const struct {
    int32_t mode;
    OptionFlags in, out;
  } kCases[] = {
      {kRcFixedQuant, kAll, kAll},
      {kRcOnePass, kAll, kAll},
      {kRcShortPeriod, kAll, kAll},
      {kRcSecondPass, kAll, kAll & ~0x40u},
      {kRcFirstPass, kAll & ~0x2000u, kAll & ~0x2000u & ~0x844u},
      {kRcFirstPass, kAll, kAll & ~0x847u},
  };
  for (const auto& tc : kCases) EXPECT_EQ(RateControl_VopFlags(tc.mode, tc.in), tc.out) << tc.mode;
}

}  // namespace
