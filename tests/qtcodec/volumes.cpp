/*
 * Gives the file tests two volumes, each set up once by the static initialiser in its accessor and
 * shared from then on, and helpers that turn HFS names into specs and write or inspect files.
 */
#include "tests/qtcodec/volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/qtcodec/host.h"

namespace quortest {

const Volume& StartupVolume() {
  static const Volume volume = [] {
    const std::string tmp = StartupFolder() + "/tmp";
    std::filesystem::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    Volume v{0, StartupFolder()};
    EXPECT_EQ(HGetVInfo(kOnSystemDisk, nullptr, &v.vRefNum), noErr);
    return v;
  }();
  return volume;
}

const Volume& SecondVolume() {
  static const Volume volume = [] {
    // The startup volume comes first, so TMPDIR is already set when the scratch folder is asked
    // for.
    StartupVolume();
    Volume v{0, std::filesystem::canonical(ScratchFolder("second")).string()};
    EXPECT_EQ(Files_MountVolume("Second Disk", v.folder.c_str(), false, &v.vRefNum), noErr);
    return v;
  }();
  return volume;
}

std::string Pascal(const std::string& text) { return std::string(1, char(text.size())) + text; }

FSSpec SpecOf(int16_t vRefNum, const std::vector<std::string>& names) {
  int32_t dir = fsRtDirID;
  // Each id found becomes the parent of the next lookup: for {"a", "b", "c"}, a and b are looked
  // up and c is left to FSMakeFSSpec. The list must hold at least one name.
  for (size_t i = 0; i + 1 < names.size(); ++i)
    EXPECT_EQ(GetDirectoryID(vRefNum, dir, P(Pascal(names[i])), &dir, nullptr), noErr) << names[i];
  FSSpec spec{};
  const OSErr e = FSMakeFSSpec(vRefNum, dir, P(Pascal(names.back())), &spec);
  EXPECT_TRUE(e == noErr || e == fnfErr) << e;
  return spec;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

FInfo InfoOf(const FSSpec& spec) {
  FInfo info{};
  EXPECT_EQ(FSpGetFInfo(&spec, &info), noErr);
  return info;
}

}  // namespace quortest
