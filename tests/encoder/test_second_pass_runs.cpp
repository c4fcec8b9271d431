// The second pass through the encode driver, with the scripted rate coder:
// the log read before the first picture (and refused, with nothing changed,
// when it is not one a first pass writes), each VOP's quantiser from its own
// entry, the VOPs after the usable entries and after the log, and the
// bookkeeping after each VOP.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/memory.h"
#include "encoder/rate_coder.h"
#include "encoder/second_pass.h"

namespace {

using enctest::RateCall;
using enctest::RateTest;

struct Rec {
  uint32_t bytes, texture;
  uint8_t type, fcode;
};

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

std::vector<uint8_t> LogBytes(const std::vector<Rec>& records) {
  std::vector<uint8_t> out;
  for (const Rec& r : records) {
    Put32(&out, r.bytes);
    Put32(&out, r.bytes - r.texture);
    Put32(&out, (r.bytes - r.texture) / 2);
    Put32(&out, r.texture);
    out.push_back(r.type);
    out.push_back(r.fcode);
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

// n records of an I-VOP and then P-VOPs of bytes each, half of it texture.
std::vector<Rec> PLog(size_t n, uint32_t bytes, uint32_t intraBytes = 40000) {
  std::vector<Rec> out(n, Rec{bytes, bytes / 2, uint8_t(kVopP), 1});
  out[0] = Rec{intraBytes, intraBytes * 3 / 4, uint8_t(kVopI), 1};
  return out;
}

class SecondPassTest : public RateTest {
 protected:
  // A second pass over the log; key frames only where asked.
  void OpenSecondPass(const std::vector<uint8_t>& log, int32_t bytesPerFrame, OptionFlags addFlags = 0,
                      const std::function<void(Prefs*)>& edit = {}) {
    log_ = quortest::WorkPath("second-pass.log");
    unlink(log_.c_str());
    ASSERT_TRUE(quortest::WriteFile(log_, log));
    OpenMode(32, 32, kRcSecondPass, bytesPerFrame, addFlags, [&](Prefs* p) {
      p->keyInterval = 100000;
      std::memset(p->passLogPath, 0, sizeof p->passLogPath);
      std::strncpy(p->passLogPath, log_.c_str(), sizeof p->passLogPath - 1);
      if (edit) edit(p);
    });
    Picture();
  }
  void TearDown() override {
    unlink(quortest::WorkPath("second-pass.log").c_str());
    RateTest::TearDown();
  }
  const SecondPassState& Pass() const { return c_->rateControl.secondPass; }
  std::vector<uint8_t> Quants() const {
    std::vector<uint8_t> q;
    for (const RateCall& k : rate_.calls) q.push_back(k.quantAfter);
    return q;
  }
  std::string log_;
};

// Each VOP's quantiser from its own entry: the target scaled by what was
// produced so far, through the size curve as it stands before the VOP; held
// within 1 of the last one unless the quantiser is free, and for an I-VOP
// after P-VOPs lowered towards the finer quantiser I-VOPs take.
TEST_F(SecondPassTest, QuantiserFromEachEntry) {
  std::vector<Rec> records = PLog(30, 0);
  quortest::Rng rng(3);
  for (size_t i = 1; i < records.size(); ++i) {
    const uint32_t bytes = 200 + rng.Next() % 20000;
    records[i] = Rec{bytes, bytes / 3, uint8_t(i % 10 == 0 ? kVopI : kVopP), uint8_t(1 + rng.Next() % 3)};
  }
  for (int32_t freeQP : {0, 1}) {
    OpenSecondPass(LogBytes(records), 1500, 0, [&](Prefs* p) { p->secondPassFreeQP = freeQP; });
    ASSERT_EQ(SetUpSecondPass(c_), 0);
    std::vector<int32_t> jumps;
    int32_t last = 2;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].type == kVopI) {
        c_->forceKey = 1;
        c_->vop->vopType = kVopI;
      }
      const SecondPassState before = Pass();
      ASSERT_EQ(Encode(), kCoreOK);
      c_->forceKey = 0;
      ASSERT_EQ(rate_.calls.size(), i + 1);
      const RateCall& k = rate_.calls.back();
      ASSERT_EQ(k.type, VopType(records[i].type)) << i;
      const PassLogEntry& e = before.entries[i];
      const uint32_t target = uint32_t(std::trunc(double(e.target) * before.scale));
      int32_t q = SetSecondPassQP(e.firstPassBytes, target, before.qpRatios);
      if (!freeQP) q = std::clamp(q, last - 1, last + 1);
      EXPECT_EQ(k.quantBefore, q) << freeQP << " VOP " << i;
      int32_t after = q;
      if (!freeQP && k.type == kVopI) after = std::min(q, std::clamp(last - (last >> 3) - 1, 2, 22));
      EXPECT_EQ(k.quantAfter, after) << freeQP << " VOP " << i;
      if (k.type != kVopI) jumps.push_back(std::abs(after - last));
      last = k.quantAfter;
      if (freeQP) {
        EXPECT_EQ(e.target, std::min<uint32_t>(1500, e.firstPassBytes)) << i;
      }
    }
    EXPECT_EQ(*std::max_element(jumps.begin(), jumps.end()) > 1, freeQP == 1) << freeQP;
    // Bytes produced, targets so far, and the window's sum.
    uint64_t bytes = 0, targets = 0;
    for (const RateCall& k : rate_.calls) bytes += k.bytes;
    for (size_t i = 0; i < records.size(); ++i) targets += Pass().entries[i].target;
    EXPECT_EQ(Pass().bytesWritten, bytes);
    EXPECT_EQ(Pass().targetSoFar, targets);
    int64_t window = 0;
    for (int64_t w : Pass().window) window += w;
    EXPECT_EQ(Pass().windowSum, window);
    EXPECT_EQ(Pass().qpCount, records.size());
    Close();
  }
}

// A log of 30 records is used whole; of 31 the last 20 VOPs take one above
// the mean quantiser of the VOPs before, of 601 the last 300; with a tail
// every record is used. VOPs after the log keep the last quantiser.
TEST_F(SecondPassTest, UsableEntriesAndPastTheLog) {
  const struct {
    size_t records;
    int32_t tail;
    uint32_t usable;
  } kCases[] = {{30, 0, 30}, {31, 0, 11}, {601, 0, 301}, {31, 5, 31}, {31, 31, 11}};
  for (const auto& tc : kCases) {
    // All texture: the budget leaves the P-VOPs a few bytes each.
    std::vector<Rec> records = PLog(tc.records, 20000);
    for (size_t i = 1; i < records.size(); ++i) records[i].texture = records[i].bytes;
    OpenSecondPass(LogBytes(records), 500, 0, [&](Prefs* p) { p->secondPassParam = tc.tail; });
    for (size_t i = 0; i < tc.records + 3; ++i) ASSERT_EQ(Encode(), kCoreOK);
    ASSERT_EQ(c_->rateControl.logEntries, tc.records);
    EXPECT_EQ(Pass().usableEntries, tc.usable) << tc.records;
    EXPECT_EQ(Pass().tailFrames, tc.tail < int32_t(tc.records) ? uint32_t(tc.tail) : 0u);
    const std::vector<uint8_t> q = Quants();
    uint32_t sum = 0;
    for (size_t i = 0; i < tc.usable; ++i) sum += q[i];
    const uint8_t pastEnd = uint8_t(std::min<uint32_t>(sum / tc.usable + 1, 22));
    for (size_t i = tc.usable; i < tc.records; ++i) ASSERT_EQ(q[i], pastEnd) << tc.records << " VOP " << i;
    if (tc.usable < tc.records) {
      EXPECT_NE(q[tc.usable - 1], pastEnd) << tc.records;
    }
    for (size_t i = tc.records; i < q.size(); ++i) EXPECT_EQ(q[i], q[tc.records - 1]) << tc.records << " VOP " << i;
    // The quantiser climbs by one per VOP towards a budget far below the
    // first pass.
    for (size_t i = 1; i < std::min<size_t>(tc.usable, 15); ++i) EXPECT_EQ(q[i], q[i - 1] + 1) << i;
    EXPECT_EQ(c_->rateControl.passFrame, tc.records + 3);
    Close();
  }
}

// With B-VOPs the calls run ahead of the VOPs by the start delay; the VOPs
// still take their own entries up to the log's last.
TEST_F(SecondPassTest, EachVopTakesItsOwnEntry) {
  // The first pass's log of the same pictures gives the types in coding
  // order.
  const std::string first = quortest::WorkPath("second-pass-first.log");
  OpenMode(32, 32, kRcFirstPass, 0, kOptionBVops, [&](Prefs* p) {
    p->keyInterval = 100000;
    std::strcpy(p->passLogPath, first.c_str());
  });
  Picture();
  auto propose = [&](int i) { script_.proposal = (i % 3 == 0) ? kVopP : kVopB; };
  for (int i = 0; i < 30; ++i) {
    propose(i);
    ASSERT_EQ(Encode(), kCoreOK);
  }
  NoPicture();
  while (c_->rateControl.heldB.head || c_->rateControl.readyNodes.head) ASSERT_EQ(Encode(), kCoreOK);
  std::vector<uint8_t> log = quortest::ReadFile(first);
  Close();
  unlink(first.c_str());
  ASSERT_EQ(log.size(), 600u);
  // Large VOPs but for the last anchors, which had nothing to code.
  std::vector<size_t> empty;
  for (size_t i = 0; i < 30; ++i) {
    uint8_t* r = &log[20 * i];
    const bool last = i >= 26 && r[16] != kVopB;
    if (last) empty.push_back(i);
    const uint32_t bytes = last ? 0 : 50000;
    for (int f = 0; f < 4; ++f) {
      const uint32_t v = f == 0 ? bytes : bytes / 2;
      for (int b = 0; b < 4; ++b) r[4 * f + b] = uint8_t(v >> (24 - 8 * b));
    }
  }
  ASSERT_GE(empty.size(), 2u);

  OpenSecondPass(log, 100, kOptionBVops, [](Prefs* p) { p->secondPassFreeQP = 1; });
  for (int i = 0; i < 30; ++i) {
    propose(i);
    ASSERT_EQ(Encode(), kCoreOK);
  }
  NoPicture();
  while (c_->rateControl.heldB.head || c_->rateControl.readyNodes.head) ASSERT_EQ(Encode(), kCoreOK);
  ASSERT_EQ(rate_.calls.size(), 30u);
  for (size_t i = 1; i < 30; ++i) {
    const RateCall& k = rate_.calls[i];
    ASSERT_EQ(uint8_t(k.type), log[20 * i + 16]) << i;
    if (k.type == kVopB) continue;
    const bool own = std::count(empty.begin(), empty.end(), i) > 0;
    EXPECT_EQ(k.quantAfter, own ? 2 : 23) << "VOP " << i;
  }
}

// A VOP of another type than its entry (a key frame forced in this pass
// only) keeps the last quantiser and teaches the size curve nothing.
TEST_F(SecondPassTest, EntryOfAnotherTypeIsNotUsed) {
  // A budget far below the first pass: the quantiser climbs by one per VOP,
  // and would go on climbing at the forced I-VOP if its entry were used.
  std::vector<Rec> records = PLog(40, 9000);
  for (Rec& r : records) r.texture = r.bytes;
  records[10] = Rec{50, 25, uint8_t(kVopP), 1};
  OpenSecondPass(LogBytes(records), 300);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Encode(), kCoreOK);
  const uint8_t last = rate_.calls.back().quantAfter;
  ASSERT_GE(last, 8);
  std::vector<double> ratios(Pass().qpRatios, Pass().qpRatios + 32);
  ASSERT_NE(ratios, std::vector<double>(original_qp_reduction_table, original_qp_reduction_table + 32));
  c_->forceKey = 1;
  c_->vop->vopType = kVopI;
  ASSERT_EQ(Encode(), kCoreOK);
  c_->forceKey = 0;
  const RateCall& k = rate_.calls.back();
  EXPECT_EQ(k.type, kVopI);
  EXPECT_EQ(k.quantBefore, last);
  EXPECT_EQ(std::vector<double>(Pass().qpRatios, Pass().qpRatios + 32), ratios);
  EXPECT_EQ(Pass().qpCount, 11u);  // its quantiser still counts
  // The next VOP is a P-VOP again, as its entry.
  ASSERT_EQ(Encode(), kCoreOK);
  EXPECT_EQ(rate_.calls.back().type, kVopP);
}

// Logs that no first pass writes, or that cannot be read as a regular file,
// refuse the pass's first call with nothing changed; a good log in their
// place is read by the next call. Odd but well-formed logs run.
TEST_F(SecondPassTest, MalformedLogs) {
  const std::string dir = quortest::WorkPath("second-pass-dir");
  const std::vector<uint8_t> good = LogBytes(PLog(12, 3000));
  auto with = [&](std::function<void(std::vector<Rec>*)> edit) {
    std::vector<Rec> r = PLog(12, 3000);
    edit(&r);
    return LogBytes(r);
  };
  std::vector<uint8_t> oneAndAByte = LogBytes(PLog(1, 0));
  oneAndAByte.push_back(7);
  std::vector<uint8_t> reserved = good;
  reserved[20 * 3 + 18] = 0xFF;  // reserved bytes are not read
  const uint32_t kHuge = 0xFFFFFFF0u;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t tail;
    bool runs;
    uint32_t entries;
  } kCases[] = {
      {"empty", {}, 0, false, 0},
      {"19 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 19), 0, false, 0},
      {"21 bytes", oneAndAByte, 0, true, 1},
      {"texture above the total", with([](auto* r) { (*r)[5].texture = (*r)[5].bytes + 1; }), 0, false, 0},
      {"type 0", with([](auto* r) { (*r)[3].type = 0; }), 0, false, 0},
      {"type 4", with([](auto* r) { (*r)[11].type = 4; }), 0, false, 0},
      {"fcode 0", with([](auto* r) { (*r)[0].fcode = 0; }), 0, false, 0},
      {"fcode 8", with([](auto* r) { (*r)[7].fcode = 8; }), 0, false, 0},
      {"all-zero records", std::vector<uint8_t>(100, 0), 0, false, 0},
      {"no bytes at all", with([](auto* r) { for (Rec& x : *r) x.bytes = x.texture = 0; }), 0, false, 0},
      {"a tail as long as the log", good, 12, true, 12},
      {"a tail longer than the log", good, 1000, true, 12},
      {"values near 2^32", with([&](auto* r) { for (Rec& x : *r) x = Rec{kHuge, kHuge - 5, x.type, 7}; }), 0, true, 12},
      {"reserved bytes set", reserved, 0, true, 12},
      {"shorter than the stream", LogBytes(PLog(3, 3000)), 0, true, 3},
  };
  for (const auto& tc : kCases) {
    OpenSecondPass(tc.bytes, 1000, 0, [&](Prefs* p) { p->secondPassParam = tc.tail; });
    if (!tc.runs) {
      EXPECT_EQ(Encode(), kCoreCodingError) << tc.name;
      EXPECT_EQ(c_->frameNumber, 0) << tc.name;
      EXPECT_TRUE(rate_.calls.empty()) << tc.name;
      EXPECT_EQ(enctest::ListRecords(c_->rateControl.freeNodes).size(), 4u) << tc.name;
      EXPECT_EQ(Pass().setUpDone, 0) << tc.name;
      EXPECT_EQ(Pass().entries, nullptr) << tc.name;
      ASSERT_TRUE(quortest::WriteFile(log_, good));
    }
    for (int i = 0; i < 16; ++i) ASSERT_EQ(Encode(), kCoreOK) << tc.name << " " << i;
    EXPECT_EQ(rate_.calls.size(), 16u) << tc.name;
    EXPECT_EQ(c_->rateControl.logEntries, tc.runs ? tc.entries : 12u) << tc.name;
    EXPECT_EQ(Pass().tailFrames, 0u) << tc.name;
    for (const RateCall& k : rate_.calls) {
      EXPECT_GE(k.quantAfter, 2) << tc.name;
      EXPECT_LE(k.quantAfter, 31) << tc.name;
    }
    if (std::string(tc.name) == "values near 2^32") {
      EXPECT_EQ(Pass().totalTextureBytes, 12ull * (kHuge - 5));
    }
    Close();
  }

  // Not a regular file, or reached through a symbolic link: refused without
  // waiting, and nothing read through the link.
  const struct {
    const char* name;
    std::function<std::string()> make;
  } kPlaces[] = {
      {"missing", [&] { return dir + "/none.log"; }},
      {"a FIFO", [&] { EXPECT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0); return dir + "/fifo"; }},
      {"a symbolic link to a good log",
       [&] {
         EXPECT_TRUE(quortest::WriteFile(dir + "/good.log", good));
         EXPECT_EQ(symlink((dir + "/good.log").c_str(), (dir + "/link").c_str()), 0);
         return dir + "/link";
       }},
      {"a folder", [&] { return dir; }},
      {"a device", [] { return std::string("/dev/zero"); }},
  };
  for (const auto& tc : kPlaces) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << tc.name;
    OpenSecondPass(good, 1000);
    std::strcpy(c_->prefs.passLogPath, tc.make().c_str());
    EXPECT_EQ(Encode(), kCoreCodingError) << tc.name;
    EXPECT_EQ(c_->frameNumber, 0) << tc.name;
    EXPECT_EQ(Pass().setUpDone, 0) << tc.name;
    std::strcpy(c_->prefs.passLogPath, log_.c_str());
    ASSERT_EQ(Encode(), kCoreOK) << tc.name;
    EXPECT_EQ(c_->rateControl.logEntries, 12u) << tc.name;
    Close();
    ASSERT_EQ(quortest::Run("rm -rf '" + dir + "'"), 0);
  }

  // A free-quantiser flag that is neither 0 nor 1, and entries that cannot
  // be allocated.
  OpenSecondPass(good, 1000);
  c_->rateControl.rcFreeQP = 2;
  EXPECT_EQ(Encode(), kCoreCodingError);
  EXPECT_EQ(Pass().setUpDone, 0);
  c_->rateControl.rcFreeQP = 0;
  const long live = Core_LiveAllocations();
  Core_FailAllocationAfter(1);
  EXPECT_EQ(Encode(), kCoreCodingError);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(Core_LiveAllocations(), live);
  EXPECT_EQ(c_->frameNumber, 0);
  EXPECT_EQ(Encode(), kCoreOK);
  EXPECT_EQ(Pass().setUpDone, 1);
}

// Budgets past 4 GB are summed in 64 bits.
TEST_F(SecondPassTest, BudgetsBeyond32Bits) {
  OpenSecondPass(LogBytes(PLog(1000, 5000000, 6000000)), 8000000);
  ASSERT_EQ(SetUpSecondPass(c_), 0);
  uint64_t targets = 0;
  for (size_t i = 1; i < 1000; ++i) targets += Pass().entries[i].target;
  // A budget above the first pass keeps the first-pass sizes.
  EXPECT_EQ(Pass().totalTarget, 999ull * 5000000);
  EXPECT_EQ(targets, Pass().totalTarget);
  EXPECT_EQ(Pass().windowTarget, 6000000ull + 999 * 5000000ull);
  EXPECT_EQ(Pass().totalTextureBytes, 4500000ull + 999 * 2500000ull);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Encode(), kCoreOK);
  EXPECT_EQ(Pass().targetSoFar, 16000000u);
}

// A VOP that does not fit is undone with the second pass's state, and coded
// again with the same quantiser.
TEST_F(SecondPassTest, UndoneVopLeavesThePassAsItWas) {
  OpenSecondPass(LogBytes(PLog(40, 9000)), 2000);
  // The first VOP after the usable entries, which sets their quantiser.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Encode(), kCoreOK);
  ASSERT_EQ(Pass().pastEndQP, 0u);
  const SecondPassState before = Pass();
  const PassSettingsUndo saved = PassSettings_Save(c_);
  ASSERT_EQ(Call(2), kCoreCodingError);
  EXPECT_EQ(std::memcmp(&Pass(), &before, sizeof before), 0);
  EXPECT_TRUE(PassSettings_Save(c_) == saved);
  const RateCall failed = rate_.calls.back();
  ASSERT_EQ(Encode(), kCoreOK);
  EXPECT_EQ(rate_.calls.back().frameNumber, failed.frameNumber);
  EXPECT_EQ(rate_.calls.back().quantAfter, failed.quantAfter);
  EXPECT_EQ(c_->rateControl.passFrame, 21u);
  EXPECT_NE(Pass().pastEndQP, 0u);
}

}  // namespace
