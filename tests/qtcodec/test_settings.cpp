// The settings selectors: the settings handle holds one preference record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QuickTime/codec/handlers.h"
#include "platform/image_codec.h"
#include "tests/qtcodec/host.h"

namespace {

using quortest::Compressor;
using quortest::Globals;

// Puts settings into a compressor with ImageCodecSetSettings and reads them back with
// ImageCodecGetSettings, comparing whole records byte for byte. Defaults builds the expected
// record from the library's reset plus the preferences log path, and Current fetches the
// instance's record through an empty handle that the selector has to grow. Every test starts with
// a newly opened instance.
struct Settings : ::testing::Test {
  ComponentInstance ci = nullptr;
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  void SetUp() override {
    ci = OpenComponent(Compressor());
    ASSERT_NE(ci, nullptr);
  }
  void TearDown() override { CloseComponent(ci); }

  Prefs Defaults() {
    Prefs p;
    lib.Prefs_Reset(&p);
    // Same compares all bytes, so whatever the reset left behind the new path's terminator must be
    // cleared first.
    std::memset(p.passLogPath, 0, sizeof p.passLogPath);
    std::strcpy(p.passLogPath, quortest::DefaultLogPath().c_str());
    return p;
  }
  Prefs Current() {
    Handle h = NewHandle(0);
    EXPECT_EQ(ImageCodecGetSettings(ci, h), 0);
    EXPECT_EQ(GetHandleSize(h), 2664);
    Prefs p;
    std::memcpy(&p, *h, sizeof p);
    DisposeHandle(h);
    return p;
  }
  Handle HandleOf(const void* bytes, Size size) {
    Handle h = nullptr;
    EXPECT_EQ(PtrToHand(bytes, &h, size), noErr);
    return h;
  }
};

// Compares padding and the unused tail of the path as well, so expected records must be built by
// copying or by a full reset, not field by field.
bool Same(const Prefs& a, const Prefs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Settings, AFreshInstanceHasTheDefaultsWithThePreferencesLog) {
  static_assert(sizeof(Prefs) == 2664);
  EXPECT_TRUE(Same(Current(), Defaults()));
  EXPECT_STREQ(Current().passLogPath, quortest::DefaultLogPath().c_str());
}

TEST_F(Settings, SetSettingsCases) {
  Prefs valid = Defaults();
  valid.fixedQP = 7;
  valid.keyInterval = 12;
  std::strcpy(valid.passLogPath, "/tmp/elsewhere.log");
  Prefs old = valid;
  old.formatVersion = 0x04000000;
  // The record claims 2000 bytes although its handle holds 2664; the claim decides how much is
  // taken over.
  old.recordSize = 2000;
  Prefs upgraded = valid;  // the first 2000 bytes over the defaults
  {
    Prefs d = Defaults();
    lib.Prefs_Reset(&d);
    std::memcpy(&upgraded, &old, 2000);
    // The last 664 bytes, 2000 to 2663, come from the library's plain reset.
    std::memcpy(reinterpret_cast<char*>(&upgraded) + 2000, reinterpret_cast<char*>(&d) + 2000, 664);
    // The copy above brought in the old version and size, so the current ones are set after it.
    upgraded.formatVersion = 0x04050201;
    upgraded.recordSize = 2664;
  }
  Prefs garbage = valid;
  garbage.magic = 0;
  Prefs bareDefaults;
  // A record with the wrong magic yields the library's plain defaults, without the preferences log
  // path that null and empty handles get.
  lib.Prefs_Reset(&bareDefaults);
  const struct {
    const char* what;
    Handle handle;
    Prefs expected;
  } cases[] = {
      {"null", nullptr, Defaults()},
      {"empty", NewHandle(0), Defaults()},
      {"valid", HandleOf(&valid, sizeof valid), valid},
      {"version 0x04000000, size 2000", HandleOf(&old, sizeof old), upgraded},
      {"not a record", HandleOf(&garbage, sizeof garbage), bareDefaults},
  };
  for (const auto& c : cases) {
    Prefs scrambled = valid;
    // Each case starts from settings that match no expected record, so a call that changed nothing
    // would fail.
    scrambled.fixedQP = 30;
    Handle s = HandleOf(&scrambled, sizeof scrambled);
    ImageCodecSetSettings(ci, s);
    DisposeHandle(s);
    EXPECT_EQ(ImageCodecSetSettings(ci, c.handle), 0) << c.what;
    EXPECT_TRUE(Same(Current(), c.expected)) << c.what;
    if (c.handle) DisposeHandle(c.handle);
  }
}

TEST_F(Settings, ShortHandlesAreReadNoFurtherThanTheirEnd) {
  Prefs valid = Defaults();
  valid.fixedQP = 9;
  for (Size size = 0; size < 2664; ++size) {
    // Blocks are exactly their size: AddressSanitizer sees any read past it.
    Handle h = NewHandle(size);
    // A record cut off at every possible length; the instance must still end up with a complete
    // one.
    std::memcpy(*h, &valid, size_t(size));
    EXPECT_EQ(ImageCodecSetSettings(ci, h), 0);
    DisposeHandle(h);
    const Prefs p = Current();
    EXPECT_EQ(p.magic, valid.magic);
    EXPECT_EQ(p.recordSize, 2664u);
    // The value is checked from 21 bytes up; for shorter handles only the magic and the size are.
    if (size > 20 && size < 2664) {
      EXPECT_EQ(p.fixedQP, 9) << size;
    }
  }
}

TEST_F(Settings, AHandleThatCannotBeResizedIsLeftAsItWas) {
  Handle h = HandleOf("abc", 3);
  // Growing 3 bytes to 2664 needs an allocation, which is made to fail; the handle must keep its
  // old size and contents.
  Mem_FailNthAllocation(1);
  EXPECT_EQ(ImageCodecGetSettings(ci, h), memFullErr);
  Mem_FailNthAllocation(0);
  EXPECT_EQ(GetHandleSize(h), 3);
  EXPECT_EQ(std::memcmp(*h, "abc", 3), 0);
  DisposeHandle(h);
  EXPECT_EQ(ImageCodecGetSettings(ci, nullptr), nilHandleErr);
}

}  // namespace
