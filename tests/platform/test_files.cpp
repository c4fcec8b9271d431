#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/sandbox.h"
#include "platform/files.h"

namespace {

struct Volumes : ::testing::Test {
  quortest::Sandbox box{"volumes"};
  std::string boot = box / "boot";
  std::string other = box / "other";
  int16_t bootRef = 0, otherRef = 0;

  void SetUp() override {
    Files_UnmountAll();
    std::filesystem::create_directories(boot);
    std::filesystem::create_directories(other);
    ASSERT_EQ(Files_MountVolume("Macintosh Boot", boot.c_str(), true, &bootRef), noErr);
    ASSERT_EQ(Files_MountVolume("Other/Disk", other.c_str(), false, &otherRef), noErr);
  }
  void TearDown() override { Files_UnmountAll(); }

  std::string Boot(const std::string& rest) { return std::filesystem::canonical(boot).string() + rest; }
  std::string Other(const std::string& rest) { return std::filesystem::canonical(other).string() + rest; }
};

TEST_F(Volumes, HfsPathsBecomePosixPaths) {
  const std::string longName(250, 'n');
  const struct {
    std::string hfs;
    OSErr result;
    std::string posix;
  } cases[] = {
      {"Macintosh Boot:Users:me:quor2pass.log", noErr, Boot("/Users/me/quor2pass.log")},
      {"Other/Disk:a/b:c", noErr, Other("/a:b/c")},
      {"Macintosh Boot:", noErr, Boot("")},
      {"Macintosh Boot:dir:", noErr, Boot("/dir")},
      {"Macintosh Boot:a::b", noErr, Boot("/a/../b")},
      {"quor2pass.log", noErr, "quor2pass.log"},
      {":sub:file", noErr, "sub/file"},
      {"::up", noErr, "../up"},
      {"/already/posix:path", noErr, "/already/posix:path"},
      {"Macintosh Boot:caf\x8e", noErr, Boot("/caf\x8e")},
      {"Nowhere:file", nsvErr, ""},
      {longName, noErr, longName},
      {longName + "xyzw", pathTooLongErr, ""},
  };
  for (const auto& c : cases) {
    char out[255];
    std::memset(out, '#', sizeof out);
    out[254] = 0;
    EXPECT_EQ(HFSPathToPOSIX(c.hfs.c_str(), out, 254), c.result) << c.hfs;
    if (c.result == noErr)
      EXPECT_EQ(std::string(out), c.posix) << c.hfs;
    else
      EXPECT_EQ(out[0], '#') << "nothing written for " << c.hfs;
  }
}

TEST_F(Volumes, FoldersSpecsAndPaths) {
  int16_t v;
  int32_t dir;
  EXPECT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &v, &dir), fnfErr);
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &v, &dir), noErr);
  EXPECT_EQ(v, bootRef);
  EXPECT_TRUE(std::filesystem::is_directory(boot + "/Library/Preferences"));
  EXPECT_EQ(FindFolder(otherRef, FourCharCode("????"), kCreateFolder, &v, &dir), fnfErr);

  FSSpec spec;
  const unsigned char name[] = "\x09" "a/b c.log";
  EXPECT_EQ(FSMakeFSSpec(bootRef, dir, name, &spec), fnfErr);
  EXPECT_EQ(FSpCreate(&spec, FourCharCode("QUOR"), FourCharCode("QoLG"), smSystemScript), noErr);
  EXPECT_TRUE(std::filesystem::exists(boot + "/Library/Preferences/a:b c.log"));
  EXPECT_EQ(FSpCreate(&spec, FourCharCode("QUOR"), FourCharCode("QoLG"), smSystemScript), dupFNErr);
  EXPECT_EQ(FSMakeFSSpec(bootRef, dir, name, &spec), noErr);
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  EXPECT_EQ(info.fdType, FourCharCode("QoLG"));
  EXPECT_EQ(info.fdCreator, FourCharCode("QUOR"));

  FSRef ref;
  ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
  const std::string want = Boot("/Library/Preferences/a:b c.log");
  uint8_t path[512];
  EXPECT_EQ(FSRefMakePath(&ref, path, uint32_t(want.size())), pathTooLongErr);
  ASSERT_EQ(FSRefMakePath(&ref, path, uint32_t(want.size() + 1)), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), want);

  FSSpec folder;
  EXPECT_EQ(FSMakeFSSpec(bootRef, dir, reinterpret_cast<const unsigned char*>(""), &folder), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(folder.name + 1), folder.name[0]), "Preferences");
  const unsigned char partial[] = "\x03" "a:b";
  EXPECT_EQ(FSMakeFSSpec(bootRef, dir, partial, &spec), bdNamErr);
  EXPECT_EQ(FSMakeFSSpec(bootRef, 9999, name, &spec), dirNFErr);
  EXPECT_EQ(FSMakeFSSpec(-1, fsRtDirID, name, &spec), nsvErr);
}

TEST_F(Volumes, AFolderThatCannotBeMadeIsReported) {
  FILE* f = std::fopen((other + "/Library").c_str(), "w");
  std::fclose(f);
  int16_t v;
  int32_t dir;
  EXPECT_EQ(FindFolder(otherRef, kPreferencesFolderType, kCreateFolder, &v, &dir), dirNFErr);
  EXPECT_EQ(Files_MountVolume("Other/Disk", other.c_str(), false, nullptr), bdNamErr);
  EXPECT_EQ(Files_MountVolume("No:Colons", other.c_str(), false, nullptr), bdNamErr);
  EXPECT_EQ(Files_MountVolume("Gone", (box / "gone").c_str(), false, nullptr), nsvErr);
}

}  // namespace
