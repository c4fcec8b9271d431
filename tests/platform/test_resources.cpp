/*
 * Opens compiled resource files and checks lookup, handle ownership, the search order over several
 * open files and the refusal of damaged input. Opening a file makes it current; calls with a 1 in
 * the name look in that file alone, while GetResource goes on to the files opened before it.
 * Handles from a lookup belong to their file until detached, so closing the file disposes them.
 * The current file is shared state, so the tests close the files they open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/sandbox.h"
#include "platform/resources.h"

namespace {

const std::string kSample = QUOR_PLATFORM_FIXTURES "/sample.rsrc";
const std::string kLower = QUOR_PLATFORM_FIXTURES "/lower.rsrc";

std::vector<char> Bytes(Handle h) { return std::vector<char>(*h, *h + GetHandleSize(h)); }

TEST(Resources, CompiledFieldsReadBackInTheMachinesOrder) {
  const int16_t file = OpenResFilePath(kSample.c_str());
  ASSERT_GT(file, 0);
  EXPECT_EQ(CurResFile(), file);
  Handle h = Get1Resource(FourCharCode("TEST"), 128);
  ASSERT_NE(h, nullptr);
  // The expected bytes are 4 for the counted string, 2 + 4 + 4 for the numbers and 5 single
  // characters, packed without padding: 19 in all, the size other tests check.
  std::vector<char> want = {3, 'a', 'b', 'c'};
  const int16_t i16 = -2;
  const int32_t i32 = 0x01020304;
  const uint32_t code = FourCharCode("QUOR");
  // The integers are copied as they lie in memory, so the expectation follows the byte order of
  // the machine running the test.
  for (auto [p, n] : {std::pair<const void*, size_t>{&i16, 2}, {&i32, 4}, {&code, 4}})
    want.insert(want.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
  for (char c : {'x', 'A', '"', '\0', char(255)}) want.push_back(c);
  EXPECT_EQ(Bytes(h), want);
  EXPECT_EQ(Get1Resource(FourCharCode("TEST"), 128), h) << "a second request gives the same handle";
  EXPECT_EQ(GetHandleSize(Get1Resource(FourCharCode("TEST"), 129)), 3);
  // Negative IDs are valid, and an empty resource still gives a handle, of size 0.
  EXPECT_EQ(GetHandleSize(Get1Resource(FourCharCode("EMPT"), -1)), 0);
  EXPECT_EQ(Count1Resources(FourCharCode("TEST")), 2);
  int16_t id;
  ResType type;
  // Indexes count from 1, so index 2 is the second TEST resource, ID 129.
  GetResInfo(Get1IndResource(FourCharCode("TEST"), 2), &id, &type, nullptr);
  EXPECT_EQ(id, 129);
  EXPECT_EQ(type, FourCharCode("TEST"));
  CloseResFile(file);
}

TEST(Resources, MissingResourcesAndHandlesThatAreNotResources) {
  const int16_t file = OpenResFilePath(kSample.c_str());
  EXPECT_EQ(Get1Resource(FourCharCode("TEST"), 130), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  EXPECT_EQ(Get1IndResource(FourCharCode("TEST"), 3), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  Handle plain = NewHandle(1);
  // A refused handle is left alone, so the test still owns it and disposes it below.
  for (void (*call)(Handle) : {&LoadResource, &DetachResource, &ReleaseResource}) {
    call(plain);
    EXPECT_EQ(ResError(), resNotFound);
  }
  DisposeHandle(plain);
  CloseResFile(file);
}

TEST(Resources, ClosingDisposesAllButDetachedHandles) {
  const long live = Mem_LiveBlocks();
  const int16_t file = OpenResFilePath(kSample.c_str());
  Handle kept = Get1Resource(FourCharCode("TEST"), 128);
  Get1Resource(FourCharCode("TEST"), 129);
  LoadResource(kept);
  EXPECT_EQ(ResError(), noErr);
  DetachResource(kept);
  EXPECT_EQ(ResError(), noErr);
  // Detaching frees nothing: both handles are still live. Closing the file then disposes the one
  // for ID 129, and the detached one becomes the caller's to dispose.
  EXPECT_EQ(Mem_LiveBlocks(), live + 2);
  CloseResFile(file);
  EXPECT_EQ(Mem_LiveBlocks(), live + 1);
  EXPECT_EQ(GetHandleSize(kept), 19);
  DisposeHandle(kept);
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

TEST(Resources, TheChainSearchesDownFromTheCurrentFile) {
  // The order matters: the file opened last is current and is searched first, so the lower file
  // must be opened before the sample.
  const int16_t lower = OpenResFilePath(kLower.c_str());
  const int16_t upper = OpenResFilePath(kSample.c_str());
  EXPECT_EQ(Get1Resource(FourCharCode("LOWR"), 7), nullptr);
  ASSERT_NE(GetResource(FourCharCode("LOWR"), 7), nullptr);
  // Both files have a TEST 128, of 19 bytes in the sample and 1 byte in the lower file, so the
  // size tells which one answered.
  EXPECT_EQ(GetHandleSize(GetResource(FourCharCode("TEST"), 128)), 19) << "the current file comes first";
  UseResFile(lower);
  EXPECT_EQ(GetResource(FourCharCode("TEST"), 129), nullptr) << "files above the current one are not searched";
  EXPECT_EQ(GetHandleSize(Get1Resource(FourCharCode("TEST"), 128)), 1);
  UseResFile(upper);
  CloseResFile(upper);
  // With the current file closed, the one below it becomes current.
  EXPECT_EQ(CurResFile(), lower);
  CloseResFile(lower);
}

TEST(Resources, UnreadableAndMalformedFilesAreRefused) {
  quortest::Sandbox box("resources");
  const std::string text = quortest::ReadText(kSample);
  const std::vector<char> good(text.begin(), text.end());
  // Each case overwrites the same file name, so the file must be opened before the next write. An
  // empty vector still creates a file, of length zero.
  auto write = [&](const std::string& name, std::vector<char> bytes) {
    FILE* f = std::fopen((box / name).c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return box / name;
  };
  std::vector<char> otherOrder = good;
  // Reverses the four bytes at offset 8, as a machine of the other byte order would have written
  // them.
  std::swap(otherOrder[8], otherOrder[11]);
  std::swap(otherOrder[9], otherOrder[10]);
  std::vector<char> longer = good;
  longer.push_back(0);
  std::vector<char> hugeSize = good;
  // Sets the four bytes at offset 24 to 0x7F. The value reads 0x7F7F7F7F, about 2.1 billion, in
  // either byte order, far more than the file holds.
  std::memset(hugeSize.data() + 16 + 8, 0x7F, 4);
  const struct {
    const char* what;
    std::vector<char> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", std::vector<char>(good.begin(), good.end() - 5)},
      {"other byte order", otherOrder},
      {"trailing bytes", longer},
      {"size past the end", hugeSize},
      {"no magic", std::vector<char>(good.size(), 'Q')},
  };
  const long opened = Res_FilesOpened();
  for (const auto& c : cases) {
    // A file that exists but can't be parsed gives mapReadErr, while a missing one gives fnfErr;
    // callers can tell the two apart. Neither raises the count of opened files.
    EXPECT_EQ(OpenResFilePath(write("f.rsrc", c.bytes).c_str()), -1) << c.what;
    EXPECT_EQ(ResError(), mapReadErr) << c.what;
  }
  EXPECT_EQ(OpenResFilePath((box / "missing.rsrc").c_str()), -1);
  EXPECT_EQ(ResError(), fnfErr);
  EXPECT_EQ(Res_FilesOpened(), opened);
}

}  // namespace
