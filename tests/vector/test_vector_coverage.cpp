// What the installer stores, and what every word of the two tables holds:
// nothing is installed untested, every copy of a replaced slot holds the
// vector kernel, every other word the portable one.
#include <map>
#include <set>

#include "vector/altivec_install.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

// The slots the vector set may replace: 72 over portable kernels and the
// three (53-55) that only it fills.
std::set<int> ReplaceableSlots() {
  std::set<int> s = {48, 49, 53, 54, 55, 60, 61, 288, 291, 292, 293, 294, 295, 296, 423, 452, 460, 461, 462, 463,
                     468, 469, 470, 471, 474, 475, 476, 477};
  for (int slot = 66; slot <= 94; ++slot) s.insert(slot);
  for (int slot = 425; slot <= 442; ++slot) s.insert(slot);
  return s;
}

// The installer's (slot, kernel) stores; empty where this build has none.
std::vector<VectorHookStore> InstallerStores() {
#if defined(QUOR_HAVE_ALTIVEC)
  const auto stores = AltiVecHookStores();
  return {stores.begin(), stores.end()};
#else
  return {};
#endif
}

TEST_F(VectorTest, ReplaceableSlotsAreTheSeventyFive) { EXPECT_EQ(ReplaceableSlots().size(), 75u); }

TEST_F(VectorTest, InstalledSlotsAreTheCheckedSlots) {
  std::set<int> installed, checked;
  for (const VectorHookStore& s : InstallerStores()) {
    EXPECT_TRUE(installed.insert(s.slot).second) << "slot " << s.slot << " stored twice";
    EXPECT_NE(s.kernel, nullptr) << s.slot;
  }
  for (const Checker& c : Checkers()) EXPECT_TRUE(checked.insert(c.slot).second) << "two checkers of " << c.slot;
  EXPECT_FALSE(installed.empty());
  EXPECT_EQ(installed, checked) << "every installed slot needs its checker, and every checker its kernel";
  for (int slot : installed) EXPECT_TRUE(ReplaceableSlots().count(slot)) << slot << " " << HookSlotName(slot);
}

// Run on a table of distinct words, twice: the installer changes exactly its
// slots, the same way whatever they held, and a second run changes nothing.
TEST_F(VectorTest, InstallerWritesOnlyItsSlots) {
#if defined(QUOR_HAVE_ALTIVEC)
  std::vector<HookEntry> table(kHookSlotCount), before;
  for (int s = 0; s < kHookSlotCount; ++s) table[size_t(s)].fn = HookStubFor(kHookPrimaryFirst + s % 400);
  before = table;
  InitHooks_AltiVec(table.data());
  std::map<int, HookProc> stored;
  for (const VectorHookStore& s : InstallerStores()) stored[s.slot] = s.kernel;
  for (int s = 0; s < kHookSlotCount; ++s) {
    const auto it = stored.find(s);
    EXPECT_EQ(table[size_t(s)].fn, it == stored.end() ? before[size_t(s)].fn : it->second) << s;
  }
  std::vector<HookEntry> again = table;
  InitHooks_AltiVec(again.data());
  for (int s = 0; s < kHookSlotCount; ++s) EXPECT_EQ(again[size_t(s)].fn, table[size_t(s)].fn) << s;
  std::vector<HookEntry> zeros(kHookSlotCount);
  InitHooks_AltiVec(zeros.data());
  for (const auto& [slot, kernel] : stored) EXPECT_EQ(zeros[size_t(slot)].fn, kernel) << slot;
#endif
}

// Which primary slot each derived word copies, found by building the derived
// words over a table whose primary slots are all different; -1 for words
// that copy no primary slot.
std::vector<int> DerivedSources() {
  std::vector<HookEntry> t(kHookSlotCount);
  std::map<HookProc, int> slotOf;
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s) {
    t[size_t(s)].fn = HookStubFor(s);
    slotOf[t[size_t(s)].fn] = s;
  }
  BuildDerivedHooks(t.data());
  std::vector<int> source(kHookSlotCount, -1);
  for (int w = kHookDerivedFirst; w < kHookSlotCount; ++w) {
    const auto it = slotOf.find(t[size_t(w)].fn);
    if (it != slotOf.end()) source[size_t(w)] = it->second;
  }
  return source;
}

// The words that differ between the portable table and one whose given
// slots hold other kernels, once the derived words are built over both.
int WordsChangedBy(const std::set<int>& slots) {
  std::vector<HookEntry> portable(kHookSlotCount);
  StorePortableHooks(portable.data());
  std::vector<HookEntry> replaced = portable;
  // Words that hold nothing of the portable table (never called).
  static char marks[kHookSlotCount];
  for (int s : slots) replaced[size_t(s)].fn = reinterpret_cast<HookProc>(&marks[s]);
  BuildDerivedHooks(portable.data());
  BuildDerivedHooks(replaced.data());
  int changed = 0;
  for (int w = kHookPrimaryFirst; w < kHookSlotCount; ++w) changed += replaced[size_t(w)].fn != portable[size_t(w)].fn;
  return changed;
}

// With all 75 slots replaced the derived build changes 199 words: the 75
// slots, their 106 direct copies, 16 copies of copies (the 8x8 luma average
// table is filled from the chroma average table) and entry 0 of the two
// quarter-pel frame-averager sub-tables (words 966 and 982).
TEST_F(VectorTest, TheSeventyFiveSlotsChangeOneHundredAndNinetyNineWords) {
  EXPECT_EQ(WordsChangedBy(ReplaceableSlots()), 199);
  const std::vector<int> source = DerivedSources();
  EXPECT_EQ(source[966], 75);
  EXPECT_EQ(source[982], 76);
}

// The installed table differs from the portable one in exactly the words
// its slots change; with the whole installer in place that is the 75 slots
// and their 199 words.
TEST_F(VectorTest, InstalledTableChangesTheWordsOfItsSlots) {
  std::set<int> installed;
  for (const VectorHookStore& s : InstallerStores()) installed.insert(s.slot);
  const quortest::HookTableImage& p = twins().portable();
  const quortest::HookTableImage& v = twins().vector();
  int changed = 0;
  for (int w = kHookPrimaryFirst; w < kHookSlotCount; ++w) changed += v[w].fn != p[w].fn;
  EXPECT_EQ(changed, WordsChangedBy(installed));
  if (installed.size() < ReplaceableSlots().size())
    GTEST_SKIP() << "the installer stores " << installed.size() << " of the 75 slots so far";
  EXPECT_EQ(installed, ReplaceableSlots());
  EXPECT_EQ(changed, 199);
}

TEST_F(VectorTest, EveryWordFollowsTheInstaller) {
  const quortest::HookTableImage& p = twins().portable();
  const quortest::HookTableImage& v = twins().vector();
  std::map<int, HookProc> stored;
  for (const VectorHookStore& s : InstallerStores()) stored[s.slot] = s.kernel;
  for (int g = 0; g < kHookPrimaryFirst; ++g) EXPECT_EQ(v[g].table, p[g].table) << "group word " << g;
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s) {
    const auto it = stored.find(s);
    if (it != stored.end())
      EXPECT_EQ(v[s].fn, it->second) << "slot " << s << " " << HookSlotName(s);
    else
      EXPECT_EQ(v[s].fn, p[s].fn) << "slot " << s << " " << HookSlotName(s) << " should keep its portable kernel";
  }
  const std::vector<int> source = DerivedSources();
  for (int w = kHookDerivedFirst; w < kHookSlotCount; ++w) {
    const int s = source[size_t(w)];
    if (s < 0) {
      EXPECT_EQ(v[w].fn, p[w].fn) << "derived word " << w;
      continue;
    }
    EXPECT_EQ(p[w].fn, p[s].fn) << "derived word " << w << " copies slot " << s;
    EXPECT_EQ(v[w].fn, v[s].fn) << "derived word " << w << " copies slot " << s << " " << HookSlotName(s);
  }
}

}  // namespace
}  // namespace vectortest
