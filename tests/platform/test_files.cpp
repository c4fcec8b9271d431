/*
 * Tests the file layer that presents host directories as HFS volumes. The fixture mounts two
 * sandbox folders as a startup and a second volume; the tests go from names and directory ids to
 * an FSSpec, from there to an FSRef or a full HFS path, and back to a POSIX path that is compared
 * with the real file. The mount table is global, so it is emptied before and after each test.
 * Separators swap roles on the way: a slash in an HFS name is a colon on the host. Locked volumes,
 * temporary folders and running without a mount are covered as well.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sandbox.h"
#include "platform/files.h"

namespace {

struct Volumes : ::testing::Test {
  quortest::Sandbox box{"volumes"};
  std::string boot = box / "boot";
  std::string other = box / "other";
  int16_t bootRef = 0, otherRef = 0;

  void SetUp() override {
    // Drops whatever is mounted before the fixture's own volumes go in, since a volume name can be
    // mounted just once.
    Files_UnmountAll();
    std::filesystem::create_directories(boot);
    std::filesystem::create_directories(other);
    ASSERT_EQ(Files_MountVolume("Macintosh Boot", boot.c_str(), true, &bootRef), noErr);
    // The slash in the name is deliberate: it is an ordinary character in HFS names, where the
    // colon separates.
    ASSERT_EQ(Files_MountVolume("Other/Disk", other.c_str(), false, &otherRef), noErr);
  }
  void TearDown() override { Files_UnmountAll(); }

  // Canonical because the file layer answers with resolved paths, and the sandbox may be reached
  // through a symbolic link.
  std::string Boot(const std::string& rest) { return std::filesystem::canonical(boot).string() + rest; }
  std::string Other(const std::string& rest) { return std::filesystem::canonical(other).string() + rest; }

  static void Touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }
  // Puts the length byte in front of the text, which may have at most 255 characters.
  static std::string Pascal(const std::string& text) { return std::string(1, char(text.size())) + text; }
  // The pointer leads into the string passed in. With a temporary it holds until the end of the
  // full expression, which is enough for an argument.
  static const unsigned char* P(const std::string& pascal) {
    return reinterpret_cast<const unsigned char*>(pascal.data());
  }
  // The spec of a path of HFS names on a volume, the folders found through
  // their ids; the last name may be empty (the folder itself).
  static FSSpec Spec(int16_t vRefNum, const std::vector<std::string>& names) {
    // Walks down from the root, replacing dir by the id of each named folder in turn. {"Users",
    // "me", "x"} looks up two folders and leaves x for the spec.
    int32_t dir = fsRtDirID;
    for (size_t i = 0; i + 1 < names.size(); ++i)
      EXPECT_EQ(GetDirectoryID(vRefNum, dir, P(Pascal(names[i])), &dir, nullptr), noErr) << names[i];
    FSSpec spec{};
    // The result is not checked because a last name that does not exist yet is allowed: the spec
    // is filled in even when the call answers fnfErr.
    FSMakeFSSpec(vRefNum, dir, P(Pascal(names.back())), &spec);
    return spec;
  }
  static std::string FullPath(const FSSpec& spec, OSErr* status = nullptr) {
    // Starts as a non-null dummy, so a failing call must set it to null for the empty string to be
    // returned.
    Handle h = reinterpret_cast<Handle>(1);
    const OSErr e = FSpGetFullPath(&spec, &h);
    if (status) *status = e;
    if (!h) return "";
    std::string path(*h, size_t(GetHandleSize(h)));
    DisposeHandle(h);
    return path;
  }
  static std::string Posix(const FSRef& ref) {
    uint8_t path[1024];
    // An empty string stands for failure.
    return FSRefMakePath(&ref, path, sizeof path) == noErr ? reinterpret_cast<char*>(path) : "";
  }
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so it must outlive the object, as string literals do. The
  // old value is copied before setenv can overwrite it.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  // had_ tells a variable that was unset from one that was empty, so the former is removed again.
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  // Not owned.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A leading colon makes a path relative, and every further colon in a row goes up one folder:
// "::up" gives "../up". Text that starts with a slash counts as POSIX already, and a name without
// colons is returned as it is.
TEST_F(Volumes, HfsPathsBecomePosixPaths) {
  // With a capacity of 254, 250 characters fit, but 254 do not, as the terminator needs one more
  // byte.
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
    // The fill shows whether a refused path wrote anything, and the zero in the last byte, outside
    // the capacity given, keeps the buffer a valid string.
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
  // The folder does not exist yet, and without leave to create it the search fails.
  EXPECT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &v, &dir), fnfErr);
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &v, &dir), noErr);
  EXPECT_EQ(v, bootRef);
  EXPECT_TRUE(std::filesystem::is_directory(boot + "/Library/Preferences"));
  EXPECT_EQ(FindFolder(otherRef, FourCharCode("????"), kCreateFolder, &v, &dir), fnfErr);

  FSSpec spec;
  // The length is a literal of its own because the a after it is a hex digit and would become part
  // of the escape.
  const unsigned char name[] = "\x09" "a/b c.log";
  // fnfErr still fills in the spec, and FSpCreate below depends on that.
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
  // A capacity equal to the path's length is one too small, since the terminating zero counts.
  EXPECT_EQ(FSRefMakePath(&ref, path, uint32_t(want.size())), pathTooLongErr);
  ASSERT_EQ(FSRefMakePath(&ref, path, uint32_t(want.size() + 1)), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), want);

  FSSpec folder;
  // An empty name stands for the directory itself, so the spec gets the folder's own name.
  EXPECT_EQ(FSMakeFSSpec(bootRef, dir, reinterpret_cast<const unsigned char*>(""), &folder), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(folder.name + 1), folder.name[0]), "Preferences");
  // A name with a colon is a partial path, and just single names are accepted here.
  const unsigned char partial[] = "\x03" "a:b";
  EXPECT_EQ(FSMakeFSSpec(bootRef, dir, partial, &spec), bdNamErr);
  EXPECT_EQ(FSMakeFSSpec(bootRef, 9999, name, &spec), dirNFErr);
  EXPECT_EQ(FSMakeFSSpec(-1, fsRtDirID, name, &spec), nsvErr);
}

TEST_F(Volumes, AFolderThatCannotBeMadeIsReported) {
  // A plain file in the place of the Library folder keeps the folders below it from being created.
  FILE* f = std::fopen((other + "/Library").c_str(), "w");
  std::fclose(f);
  int16_t v;
  int32_t dir;
  EXPECT_EQ(FindFolder(otherRef, kPreferencesFolderType, kCreateFolder, &v, &dir), dirNFErr);
  // The name is mounted already. The next two fail on a colon in the name and on a host folder
  // that does not exist.
  EXPECT_EQ(Files_MountVolume("Other/Disk", other.c_str(), false, nullptr), bdNamErr);
  EXPECT_EQ(Files_MountVolume("No:Colons", other.c_str(), false, nullptr), bdNamErr);
  EXPECT_EQ(Files_MountVolume("Gone", (box / "gone").c_str(), false, nullptr), nsvErr);
}

TEST_F(Volumes, FullPathsComeFromTheCatalogueAndLeadBackToTheFile) {
  std::filesystem::create_directories(boot + "/Users/me");
  // This host name reads x/y on the HFS side.
  std::filesystem::create_directories(other + "/x:y");
  Touch(boot + "/Users/me/quor2pass.log");
  Touch(other + "/x:y/a:b c.log");
  const struct {
    FSSpec spec;
    std::string hfs;
    std::string posix;
  } cases[] = {
      {Spec(bootRef, {"Users", "me", "quor2pass.log"}), "Macintosh Boot:Users:me:quor2pass.log",
       Boot("/Users/me/quor2pass.log")},
      {Spec(otherRef, {"x/y", "a/b c.log"}), "Other/Disk:x/y:a/b c.log", Other("/x:y/a:b c.log")},
      {Spec(bootRef, {"Users", "me"}), "Macintosh Boot:Users:me:", Boot("/Users/me")},
      {Spec(otherRef, {""}), "Other/Disk:", Other("")},
  };
  for (const auto& c : cases) {
    OSErr status;
    // A folder's full path ends in a colon, a file's does not. The POSIX path made from it has no
    // trailing slash either way.
    const std::string hfs = FullPath(c.spec, &status);
    EXPECT_EQ(status, noErr) << c.hfs;
    EXPECT_EQ(hfs, c.hfs);
    char posix[1024];
    ASSERT_EQ(HFSPathToPOSIX(hfs.c_str(), posix, sizeof posix), noErr) << hfs;
    EXPECT_EQ(std::string(posix), c.posix);
    FSRef ref;
    ASSERT_EQ(FSpMakeFSRef(&c.spec, &ref), noErr) << c.hfs;
    EXPECT_EQ(Posix(ref), c.posix);
  }
  OSErr status;
  EXPECT_EQ(FullPath(Spec(bootRef, {"Users", "me", "missing"}), &status), "");
  EXPECT_EQ(status, fnfErr) << "no handle for a file that is not there";

  FSSpec spec;
  // The host would take the first two as directory links and end the third at its zero byte. The
  // explicit length keeps that zero in the string.
  for (const std::string& name : {std::string("."), std::string(".."), std::string("a\0b", 3)})
    EXPECT_EQ(FSMakeFSSpec(bootRef, fsRtDirID, P(Pascal(name)), &spec), bdNamErr)
        << "names the host cannot hold are refused";
}

TEST_F(Volumes, IdsSizesInfoAndDeletion) {
  std::filesystem::create_directories(boot + "/dir/full");
  Touch(boot + "/dir/file", "12345");
  Touch(boot + "/dir/full/inside");
  const FSSpec dir = Spec(bootRef, {"dir"}), file = Spec(bootRef, {"dir", "file"});
  int32_t dirID, fileID, again;
  Boolean isDirectory;
  ASSERT_EQ(FSpGetDirectoryID(&dir, &dirID, &isDirectory), noErr);
  EXPECT_TRUE(isDirectory);
  ASSERT_EQ(FSpGetDirectoryID(&file, &fileID, &isDirectory), noErr);
  EXPECT_FALSE(isDirectory);
  // A spec holds the id of the folder the item is in, the same one that the folder itself reports.
  EXPECT_EQ(int32_t(file.parID), dirID);
  EXPECT_EQ(GetDirectoryID(bootRef, dirID, reinterpret_cast<const unsigned char*>(""), &again, nullptr), noErr);
  EXPECT_EQ(again, dirID) << "an empty name is the directory itself";
  // The root is looked up as an item of the special parent id, under the volume's name.
  EXPECT_EQ(GetDirectoryID(bootRef, fsRtParID, P(Pascal("Macintosh Boot")), &again, nullptr), noErr);
  EXPECT_EQ(again, fsRtDirID);

  FSRef ref;
  ASSERT_EQ(FSMakeFSRef(bootRef, dirID, P(Pascal("file")), &ref), noErr);
  int16_t v;
  int32_t node;
  EXPECT_EQ(FSGetVRefNum(&ref, &v), noErr);
  EXPECT_EQ(v, bootRef);
  ASSERT_EQ(FSGetNodeID(&ref, &node, &isDirectory), noErr);
  EXPECT_EQ(node, fileID);
  EXPECT_FALSE(isDirectory);
  EXPECT_EQ(FSMakeFSRef(bootRef, dirID, P(Pascal("none")), &ref), fnfErr);

  // rsrc starts at 9 so that the expected 0 must have been written.
  uint64_t data = 0, rsrc = 9;
  EXPECT_EQ(GetFileSize(bootRef, dirID, P(Pascal("file")), &data, &rsrc), noErr);
  EXPECT_EQ(data, 5u);
  EXPECT_EQ(rsrc, 0u);
  // A directory has no file size. The null in the last place shows that the resource size may be
  // left out.
  EXPECT_EQ(GetFileSize(bootRef, dirID, reinterpret_cast<const unsigned char*>(""), &data, nullptr), notAFileErr);

  const FInfo set{FourCharCode("TEXT"), FourCharCode("ttxt"), 0};
  FInfo info;
  ASSERT_EQ(FSpSetFInfo(&file, &set), noErr);
  ASSERT_EQ(FSpGetFInfo(&file, &info), noErr);
  EXPECT_EQ(info.fdType, set.fdType);
  EXPECT_EQ(info.fdCreator, set.fdCreator);

  Str255 name;
  EXPECT_EQ(HGetVInfo(otherRef, name, &v), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Other/Disk");
  // The constant for the startup volume comes back as that volume's real reference number.
  EXPECT_EQ(HGetVInfo(kOnSystemDisk, name, &v), noErr);
  EXPECT_EQ(v, bootRef);
  EXPECT_EQ(HGetVInfo(-1, name, &v), nsvErr);

  EXPECT_EQ(FSpDelete(&file), noErr);
  EXPECT_FALSE(std::filesystem::exists(boot + "/dir/file"));
  EXPECT_EQ(FSpDelete(&file), fnfErr);
  // ref was made while the file existed. It names the file by id, and the lookup fails once the
  // file is gone.
  EXPECT_EQ(FSGetNodeID(&ref, &node, nullptr), fnfErr) << "the FSRef of a deleted file names nothing";
  // The spec outlives the file and can create it again; the new file then gets the old id.
  EXPECT_EQ(FSpCreate(&file, 0, 0, smSystemScript), noErr);
  ASSERT_EQ(FSpGetDirectoryID(&file, &again, nullptr), noErr);
  EXPECT_EQ(again, fileID) << "ids stay with the path";
  const FSSpec full = Spec(bootRef, {"dir", "full"});
  // The directory still holds a file. It can be deleted further down, once that file is gone.
  EXPECT_EQ(FSpDelete(&full), fBsyErr);
  const FSSpec root = Spec(bootRef, {""});
  EXPECT_EQ(FSpDelete(&root), fBsyErr) << "a volume's root stays";
  EXPECT_TRUE(std::filesystem::is_directory(boot));
  const FSSpec inside = Spec(bootRef, {"dir", "full", "inside"});
  EXPECT_EQ(FSpDelete(&inside), noErr);
  EXPECT_EQ(FSpDelete(&full), noErr) << "an empty directory goes";
}

TEST_F(Volumes, ALockedVolumeRefusesEveryChange) {
  std::filesystem::create_directories(other + "/dir");
  Touch(other + "/dir/file");
  // fresh names a file that does not exist, so creating it would work but for the lock.
  const FSSpec file = Spec(otherRef, {"dir", "file"}), fresh = Spec(otherRef, {"dir", "fresh"});
  ASSERT_EQ(Files_LockVolume(otherRef, true), noErr);
  const FInfo set{FourCharCode("TEXT"), FourCharCode("ttxt"), 0};
  int16_t v;
  int32_t dir;
  EXPECT_EQ(FSpCreate(&fresh, 0, 0, smSystemScript), vLckdErr);
  EXPECT_EQ(FSpDelete(&file), vLckdErr);
  EXPECT_EQ(FSpSetFInfo(&file, &set), vLckdErr);
  // The folder is missing on this volume, so the search would have to create it and meets the
  // lock.
  EXPECT_EQ(FindFolder(otherRef, kTemporaryFolderType, kCreateFolder, &v, &dir), vLckdErr);
  EXPECT_FALSE(std::filesystem::exists(other + "/dir/fresh"));
  EXPECT_TRUE(std::filesystem::exists(other + "/dir/file"));
  FInfo info;
  EXPECT_EQ(FSpGetFInfo(&file, &info), noErr) << "reading still works";
  EXPECT_EQ(FSpCreate(&fresh, 0, 0, smSystemScript), vLckdErr);
  ASSERT_EQ(Files_LockVolume(otherRef, false), noErr);
  // The same call as before succeeds after unlocking, so the lock alone was the reason for the
  // refusals.
  EXPECT_EQ(FSpCreate(&fresh, 0, 0, smSystemScript), noErr);
  EXPECT_EQ(Files_LockVolume(-1, true), nsvErr);
}

// TMPDIR counts for the startup volume when it lies on it. When it points to another volume, or
// another volume is asked for, the folder is Temporary Items at the root of the volume asked for.
TEST_F(Volumes, TemporaryFolders) {
  const struct {
    const char* tmpdir;
    int16_t volume;
    std::string folder;
  } cases[] = {
      {"/boot/tmp/quor", kOnSystemDisk, Boot("/tmp/quor")},
      {"/other", kOnSystemDisk, Boot("/Temporary Items")},
      {"/boot/tmp/quor", otherRef, Other("/Temporary Items")},
  };
  // Just the parent is made; quor itself must be missing for the first search to fail.
  std::filesystem::create_directories(boot + "/tmp");
  for (const auto& c : cases) {
    // Set anew for each case and restored at the end of each pass.
    const ScopedEnv tmpdir("TMPDIR", box.path() + c.tmpdir);
    int16_t v;
    int32_t dir;
    EXPECT_EQ(FindFolder(c.volume, kTemporaryFolderType, kDontCreateFolder, &v, &dir), fnfErr) << c.folder;
    FSRef ref;
    ASSERT_EQ(FSFindFolder(c.volume, kTemporaryFolderType, kCreateFolder, &ref), noErr) << c.folder;
    EXPECT_EQ(Posix(ref), c.folder);
    ASSERT_EQ(FindFolder(c.volume, kTemporaryFolderType, kDontCreateFolder, &v, &dir), noErr);
    EXPECT_EQ(v, c.volume == kOnSystemDisk ? bootRef : c.volume);
    // The directory id and the node of the FSRef are the same number.
    EXPECT_EQ(uint32_t(dir), ref.node);
    // Removes the folder just created, so that each case starts without it.
    std::filesystem::remove(c.folder);
  }
}

TEST_F(Volumes, WithoutAMountTheStartupVolumeIsTheRootWithTheUsersFolders) {
  const std::string home = box / "home", tmp = box / "tmp";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(tmp);
  // The trailing slash is deliberate; the path expected below has none.
  const ScopedEnv h("HOME", home), t("TMPDIR", tmp + "/");
  // Takes away the fixture's volumes, so the next call has to fall back to the host's root as the
  // startup volume.
  Files_UnmountAll();
  const std::string root = std::filesystem::canonical(box.path()).string();
  int16_t v;
  int32_t dir;
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &v, &dir), noErr);
  FSSpec prefs;
  ASSERT_EQ(FSMakeFSSpec(v, dir, reinterpret_cast<const unsigned char*>(""), &prefs), noErr);
  const std::string hfs = FullPath(prefs);
  // rfind with position 0 looks at the start alone, so this asks whether the path begins with the
  // volume name.
  EXPECT_EQ(hfs.rfind("Startup Disk:", 0), 0u) << hfs;
  char posix[1024];
  ASSERT_EQ(HFSPathToPOSIX(hfs.c_str(), posix, sizeof posix), noErr);
  EXPECT_EQ(std::string(posix), root + "/home/Library/Preferences");
  FSRef ref;
  // Succeeds without leave to create, because the folder named by TMPDIR exists already.
  ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &ref), noErr);
  EXPECT_EQ(Posix(ref), root + "/tmp");
  Str255 name;
  ASSERT_EQ(HGetVInfo(kOnSystemDisk, name, nullptr), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Startup Disk");
}

}  // namespace
