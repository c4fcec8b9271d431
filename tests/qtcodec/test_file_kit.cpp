// The component's file kit, one case per utility, over the host's startup
// volume and a second volume. Reached through the static twin.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "QuickTime/codec/file_kit.h"
#include "platform/navigation.h"
#include "platform/system.h"
#include "tests/qtcodec/volumes.h"

namespace {

using namespace quortest;
namespace fs = std::filesystem;

const Volume& Second() { return SecondVolume(); }
const Volume& Startup() { return StartupVolume(); }

// Second Disk:Movies:clip.mov (3 bytes) and an empty folder Second Disk:Empty.
void MakeMovies() {
  fs::create_directories(Second().folder + "/Movies");
  fs::create_directories(Second().folder + "/Empty");
  WriteFile(Second().folder + "/Movies/clip.mov", "abc");
}

// A failed lookup is reported here and gives 0, so the caller goes on with an ID that matches no
// folder it expects.
int32_t DirID(const FSSpec& spec) {
  int32_t id = 0;
  EXPECT_EQ(FSpGetDirectoryID(&spec, &id, nullptr), noErr);
  return id;
}

// Gives an empty string on failure, so a bad ref shows up as a plain mismatch in the caller's
// comparison.
std::string Posix(const FSRef& ref) {
  uint8_t path[1024];
  return FSRefMakePath(&ref, path, sizeof path) == noErr ? reinterpret_cast<char*>(path) : "";
}

// Names are compared as text, not as raw memory, because the bytes of a Pascal string past its
// length carry no meaning.
bool SameSpec(const FSSpec& a, const FSSpec& b) {
  return a.vRefNum == b.vRefNum && a.parID == b.parID && Text(a.name) == Text(b.name);
}

// A folder path on the second volume longer than 255 characters.
FSSpec DeepFile() {
  // Five folders of 60 characters give an HFS path of 12 + 5 * 61 + 1 = 318 characters, too long
  // for a Str255.
  const std::string name(60, 'd');
  fs::create_directories(Second().folder + "/" + name + "/" + name + "/" + name + "/" + name + "/" + name);
  WriteFile(Second().folder + "/" + name + "/" + name + "/" + name + "/" + name + "/" + name + "/f", "");
  return SpecOf(Second().vRefNum, {name, name, name, name, name, "f"});
}

// One named check. The lambdas capture nothing, so they convert to a plain function pointer, and a
// fatal assertion inside one returns from that lambda alone; cleaning up is left to the fixture's
// TearDown.
struct KitCase {
  const char* utility;
  void (*run)();
};
// googletest finds this by the argument's type and prints the utility's name for a parameter
// instead of its raw bytes.
void PrintTo(const KitCase& c, std::ostream* os) { *os << c.utility; }

const KitCase kCases[] = {
    {"FUSpIsDirectory",
     [] {
       MakeMovies();
       // An empty last name stands for the volume's root, which counts as a directory.
       const struct {
         FSSpec spec;
         OSErr status;
         bool isDirectory;
       } cases[] = {
           {SpecOf(Second().vRefNum, {"Movies"}), noErr, true},
           {SpecOf(Second().vRefNum, {"Movies", "clip.mov"}), noErr, false},
           {SpecOf(Second().vRefNum, {""}), noErr, true},
           {SpecOf(Second().vRefNum, {"Movies", "none"}), fnfErr, false},
       };
       for (const auto& c : cases) {
         // Starts as the opposite of the expected answer, so a call that returns noErr without
         // writing the result fails.
         Boolean isDirectory = !c.isDirectory;
         EXPECT_EQ(FUSpIsDirectory(&c.spec, &isDirectory), c.status) << Text(c.spec.name);
         if (c.status == noErr) {
           EXPECT_EQ(bool(isDirectory), c.isDirectory) << Text(c.spec.name);
         }
       }
     }},
    {"FUSpGetDataSize",
     [] {
       MakeMovies();
       // Sparse, so it takes no room: above 4 GiB, where a 32-bit length
       // would wrap and a sign-widened one turn negative.
       const std::string big = Second().folder + "/Movies/big.mov";
       const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
       ASSERT_GE(fd, 0);
       // 5 GiB + 7 bytes: the low 32 bits alone would read as 1 GiB + 7. The seven odd bytes show
       // that the length is not rounded either.
       ASSERT_EQ(ftruncate(fd, (off_t(5) << 30) + 7), 0);
       close(fd);
       int64_t size = 0;
       const FSSpec bigSpec = SpecOf(Second().vRefNum, {"Movies", "big.mov"});
       EXPECT_EQ(FUSpGetDataSize(&bigSpec, &size), noErr);
       EXPECT_EQ(size, (int64_t(5) << 30) + 7);
       fs::remove(big);
       const FSSpec clip = SpecOf(Second().vRefNum, {"Movies", "clip.mov"});
       EXPECT_EQ(FUSpGetDataSize(&clip, &size), noErr);
       EXPECT_EQ(size, 3);
       const FSSpec folder = SpecOf(Second().vRefNum, {"Movies"});
       // A folder has no data fork to measure, so it is refused and not reported as empty.
       EXPECT_EQ(FUSpGetDataSize(&folder, &size), notAFileErr);
     }},
    {"FUGetDirRef",
     [] {
       MakeMovies();
       FSRef ref;
       ASSERT_EQ(FUGetDirRef(Second().vRefNum, DirID(SpecOf(Second().vRefNum, {"Movies"})), &ref), noErr);
       EXPECT_EQ(Posix(ref), Second().folder + "/Movies");
       // fsRtDirID is the fixed ID of a volume's root folder, so the path ends at the volume's own
       // host folder.
       ASSERT_EQ(FUGetDirRef(Second().vRefNum, fsRtDirID, &ref), noErr);
       EXPECT_EQ(Posix(ref), Second().folder);
       EXPECT_EQ(FUGetDirRef(Second().vRefNum, 99999, &ref), dirNFErr);
     }},
    {"FUGetDirSpec",
     [] {
       MakeMovies();
       FSSpec spec;
       ASSERT_EQ(FUGetDirSpec(Second().vRefNum, DirID(SpecOf(Second().vRefNum, {"Movies"})), &spec), noErr);
       EXPECT_EQ(int32_t(spec.parID), fsRtDirID);
       EXPECT_EQ(Text(spec.name), "Movies");
       // The root has no real parent: its spec carries fsRtParID and the volume's name.
       ASSERT_EQ(FUGetDirSpec(Second().vRefNum, fsRtDirID, &spec), noErr);
       EXPECT_EQ(int32_t(spec.parID), fsRtParID);
       EXPECT_EQ(Text(spec.name), "Second Disk");
     }},
    {"FUCheckDirLock",
     [] {
       MakeMovies();
       // A file of the test's name is lost: the test deletes it first.
       WriteFile(Second().folder + "/Empty/FUCheckLock_testfile", "the user's");
       FSRef empty, file;
       const FSSpec emptySpec = SpecOf(Second().vRefNum, {"Empty"});
       const FSSpec clip = SpecOf(Second().vRefNum, {"Movies", "clip.mov"});
       ASSERT_EQ(FSpMakeFSRef(&emptySpec, &empty), noErr);
       // The check tries a write by creating a file in the folder and deleting it again, so its
       // status is that of a real attempt.
       EXPECT_EQ(FUCheckDirLock(&empty), noErr);
       EXPECT_TRUE(fs::is_empty(Second().folder + "/Empty")) << "the test file is gone, and the one before it";
       ASSERT_EQ(FSpMakeFSRef(&clip, &file), noErr);
       EXPECT_EQ(FUCheckDirLock(&file), dirNFErr) << "a file is no directory to create in";
       // The lock stays on when the case ends; Reset in the fixture's TearDown takes it off.
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, true), noErr);
       EXPECT_EQ(FUCheckDirLock(&empty), vLckdErr);
       // A ref with a node number that belongs to nothing, which gives another error than the ref
       // to an existing file above.
       FSRef stale{99999, Second().vRefNum};
       EXPECT_EQ(FUCheckDirLock(&stale), fnfErr);
     }},
    {"FUSpCheckDirLock",
     [] {
       MakeMovies();
       const FSSpec empty = SpecOf(Second().vRefNum, {"Empty"});
       const FSSpec clip = SpecOf(Second().vRefNum, {"Movies", "clip.mov"});
       const FSSpec missing = SpecOf(Second().vRefNum, {"Movies", "none"});
       EXPECT_EQ(FUSpCheckDirLock(&empty), noErr);
       EXPECT_TRUE(fs::is_empty(Second().folder + "/Empty"));
       // Given a spec, a file is turned down with paramErr, where the check that takes an FSRef
       // reports dirNFErr.
       EXPECT_EQ(FUSpCheckDirLock(&clip), paramErr) << "not a directory";
       EXPECT_EQ(FUSpCheckDirLock(&missing), fnfErr);
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, true), noErr);
       EXPECT_EQ(FUSpCheckDirLock(&empty), vLckdErr);
     }},
    {"FUChooseFolder",
     [] {
       MakeMovies();
       Nav_QueueChoice(SpecOf(Second().vRefNum, {"Movies"}));
       FSRef ref{};
       ASSERT_EQ(FUChooseFolder(&ref), noErr);
       EXPECT_EQ(Posix(ref), Second().folder + "/Movies");
       Nav_QueueCancel();
       // The ref still holds Movies from the first choice; the cancelled call must not touch it.
       const FSRef before = ref;
       EXPECT_EQ(FUChooseFolder(&ref), userCanceledErr);
       EXPECT_EQ(ref.node, before.node);
       const auto shown = Nav_DialogsShown();
       ASSERT_EQ(shown.size(), 2u);
       EXPECT_EQ(shown[0].kind, NavDialogKind::kChooseFolder);
       EXPECT_EQ(shown[0].clientName, "QuorVideoCodec");
       EXPECT_EQ(shown[0].flags, kNavNoTypePopup | kNavDontAutoTranslate);
     }},
    {"FUSpChooseFile",
     [] {
       MakeMovies();
       const FSSpec clip = SpecOf(Second().vRefNum, {"Movies", "clip.mov"});
       Nav_QueueChoice(clip, NavReplyForm::kFileSpec);
       FSSpec spec{};
       ASSERT_EQ(FUSpChooseFile(&spec), noErr);
       EXPECT_TRUE(SameSpec(spec, clip));
       // Here the failure comes after the dialog, while the items of the reply are counted, and
       // its status is passed on as it is.
       Nav_QueueFailure(NavStep::kCount, errAEWrongDataType, clip);
       EXPECT_EQ(FUSpChooseFile(&spec), errAEWrongDataType);
       const auto shown = Nav_DialogsShown();
       ASSERT_EQ(shown.size(), 2u);
       EXPECT_EQ(shown[0].kind, NavDialogKind::kChooseFile);
       EXPECT_EQ(shown[0].clientName, "quor MPEG-4 5.0.5");
       EXPECT_EQ(shown[0].flags, kNavNoTypePopup | kNavDontAutoTranslate);
     }},
    {"FUSpChooseFolder",
     [] {
       MakeMovies();
       // The reply's spec is rebuilt: a folder named by its volume's root
       // comes back as the same spec, a vanished one as fnfErr.
       const FSSpec movies = SpecOf(Second().vRefNum, {"Movies"});
       Nav_QueueChoice(movies);
       FSSpec spec{};
       ASSERT_EQ(FUSpChooseFolder(&spec), noErr);
       EXPECT_TRUE(SameSpec(spec, movies));
       FSSpec gone = SpecOf(Second().vRefNum, {"Gone"});
       // The scripted reply succeeds although the folder does not exist, so fnfErr comes from
       // rebuilding the spec.
       Nav_QueueChoice(gone);
       EXPECT_EQ(FUSpChooseFolder(&spec), fnfErr);
       EXPECT_EQ(Nav_DialogsShown()[0].clientName, "QuorVideoCodec");
     }},
    {"FUSpChooseVolume",
     [] {
       const FSSpec volume = SpecOf(Second().vRefNum, {""});
       Nav_QueueChoice(volume);
       FSSpec spec{};
       ASSERT_EQ(FUSpChooseVolume(&spec), noErr);
       // The empty name used to build the spec has become the volume's name, as for the root in
       // FUGetDirSpec.
       EXPECT_TRUE(SameSpec(spec, volume));
       EXPECT_EQ(Text(spec.name), "Second Disk");
       const auto shown = Nav_DialogsShown();
       ASSERT_EQ(shown.size(), 1u);
       EXPECT_EQ(shown[0].kind, NavDialogKind::kChooseVolume);
       EXPECT_EQ(shown[0].clientName, "QuorVideoCodec");
       EXPECT_EQ(shown[0].flags, kNavNoTypePopup) << "automatic translation, previews and multiple items all off";
     }},
    {"DisplayPaths",
     [] {
       MakeMovies();
       const FSSpec clip = SpecOf(Second().vRefNum, {"Movies", "clip.mov"});
       const FSSpec missing = SpecOf(Second().vRefNum, {"Movies", "none"});
       const FSSpec deep = DeepFile();
       // The volume prefix "Second Disk:" is 12 characters long, so substr(12) below leaves one
       // folder name with its colon. The five folders make 73 + 4 * 61 = 317 characters, cut to
       // the 255 that a Str255 can hold.
       const std::string deepHfs = "Second Disk:" + std::string(60, 'd') + ":";
       // The two forms treat a long path differently: OS9 cuts it and returns noErr, while OSX
       // returns pathTooLongErr with the fallback text. A missing file gives fnfErr and the
       // fallback in both.
       const struct {
         const char* utility;
         OSErr (*call)(const FSSpec*, StringPtr);
         FSSpec spec;
         OSErr status;
         std::string text;
       } cases[] = {
           {"OS9", FUSpToDisplayPath_OS9, clip, noErr, "Second Disk:Movies:clip.mov"},
           {"OS9", FUSpToDisplayPath_OS9, missing, fnfErr, "::: bad folder :::"},
           {"OS9", FUSpToDisplayPath_OS9, deep, noErr,
            (deepHfs + deepHfs.substr(12) + deepHfs.substr(12) + deepHfs.substr(12) + deepHfs.substr(12))
                .substr(0, 255)},
           {"OSX", FUSpToDisplayPath_OSX, clip, noErr, Second().folder + "/Movies/clip.mov"},
           {"OSX", FUSpToDisplayPath_OSX, missing, fnfErr, "/// bad folder ///"},
           {"OSX", FUSpToDisplayPath_OSX, deep, pathTooLongErr, "/// bad folder ///"},
       };
       for (const auto& c : cases) {
         Str255 text;
         EXPECT_EQ(c.call(&c.spec, text), c.status) << c.utility << " " << c.text;
         EXPECT_EQ(Text(text), c.text) << c.utility;
       }
       // "/Movies/clip.mov" is 16 characters, so the folder's length plus 17 is the smallest size
       // that holds the path and its terminator. One byte less gives the fallback, which is itself
       // cut to fit: size 10 leaves nine characters. Size 0 writes nothing.
       const struct {
         int32_t size;
         OSErr status;
         std::string text;
       } sized[] = {
           {1024, noErr, Second().folder + "/Movies/clip.mov"},
           {int32_t(Second().folder.size() + 17), noErr, Second().folder + "/Movies/clip.mov"},
           {int32_t(Second().folder.size() + 16), pathTooLongErr, "/// bad folder ///"},
           {10, pathTooLongErr, "/// bad f"},
           {0, pathTooLongErr, "untouched"},
       };
       for (const auto& c : sized) {
         // Refilled for each row, so that the row of size 0 can show that the buffer was left
         // alone.
         char buffer[1024] = "untouched";
         EXPECT_EQ(FUSpToDisplayPathCStr_OSX(&clip, buffer, c.size), c.status) << c.size;
         EXPECT_EQ(std::string(buffer), c.text) << c.size;
       }
       char buffer[32] = "untouched";
       EXPECT_EQ(FUSpToDisplayPathCStr_OSX(&missing, buffer, sizeof buffer), fnfErr);
       EXPECT_STREQ(buffer, "/// bad folder ///");
     }},
    {"FUSpToDisplayPath",
     [] {
       MakeMovies();
       const FSSpec clip = SpecOf(Second().vRefNum, {"Movies", "clip.mov"});
       const std::string hfs = "Second Disk:Movies:clip.mov", posix = Second().folder + "/Movies/clip.mov";
       // The system version picks the form: 0x1000 and above give the POSIX path, below that the
       // HFS path. With no version to be had the HFS form is used as well.
       const struct {
         bool defined;
         int32_t version;
         std::string text;
       } cases[] = {{true, 0x0FFF, hfs}, {true, 0x1000, posix}, {true, 0x1049, posix}, {false, 0, hfs}};
       for (const auto& c : cases) {
         if (c.defined)
           System_SetGestalt(FourCharCode("sysv"), c.version);
         else
           System_RemoveGestalt(FourCharCode("sysv"));
         Str255 text;
         EXPECT_EQ(FUSpToDisplayPath(&clip, text), noErr);
         EXPECT_EQ(Text(text), c.text) << std::hex << c.version;
       }
       // The last row removed the selector, so it is put back for the tests that run after this
       // one.
       System_SetGestalt(FourCharCode("sysv"), 0x1049);
     }},
    {"FUSpSetFileType",
     [] {
       MakeMovies();
       const FSSpec clip = SpecOf(Second().vRefNum, {"Movies", "clip.mov"});
       const FInfo set{FourCharCode("MooV"), FourCharCode("TVOD"), 0};
       ASSERT_EQ(FSpSetFInfo(&clip, &set), noErr);
       // The lock shows whether a write is attempted.
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, true), noErr);
       // Succeeds on a locked volume, so the type was compared first and no write was tried; the
       // next call, with another type, runs into the lock.
       EXPECT_EQ(FUSpSetFileType(&clip, FourCharCode("MooV")), noErr) << "the same type: nothing written";
       EXPECT_EQ(FUSpSetFileType(&clip, FourCharCode("MPG4")), vLckdErr);
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, false), noErr);
       EXPECT_EQ(FUSpSetFileType(&clip, FourCharCode("MPG4")), noErr);
       EXPECT_EQ(InfoOf(clip).fdType, FourCharCode("MPG4"));
       // The type changes and the creator stays, so the Finder info is read, altered and written
       // back as a whole.
       EXPECT_EQ(InfoOf(clip).fdCreator, FourCharCode("TVOD"));
       const FSSpec missing = SpecOf(Second().vRefNum, {"Movies", "none"});
       EXPECT_EQ(FUSpSetFileType(&missing, FourCharCode("MPG4")), fnfErr);
     }},
    {"TemporaryAndPreferenceSpecs",
     [] {
       FSSpec spec;
       // As with FSMakeFSSpec, fnfErr still leaves a usable spec when just the last name is
       // missing; FSpCreate below relies on that.
       EXPECT_EQ(FUMakeTempFSSpec(P(Pascal("opts.tmp")), &spec), fnfErr) << "no such file yet, the spec made";
       EXPECT_EQ(spec.vRefNum, Startup().vRefNum);
       EXPECT_EQ(int32_t(spec.parID), DirID(SpecOf(Startup().vRefNum, {"tmp", ""})));
       ASSERT_EQ(FSpCreate(&spec, 0, 0, smSystemScript), noErr);
       EXPECT_TRUE(fs::exists(Startup().folder + "/tmp/opts.tmp"));
       FSpDelete(&spec);
       // With a temporary volume chosen, the spec moves from the startup volume's tmp folder to
       // "Temporary Items" on that volume, a folder made if it is missing.
       ASSERT_EQ(FUSetTempVolume(Second().vRefNum), noErr);
       EXPECT_EQ(FUMakeTempFSSpec(P(Pascal("opts.tmp")), &spec), fnfErr);
       EXPECT_EQ(spec.vRefNum, Second().vRefNum);
       EXPECT_TRUE(fs::is_directory(Second().folder + "/Temporary Items"));
       EXPECT_EQ(int32_t(spec.parID), DirID(SpecOf(Second().vRefNum, {"Temporary Items", ""})));
       // The temporary volume is still the second one here, but the preference file goes to the
       // startup volume regardless.
       EXPECT_EQ(FUMakePrefFSSpec(P(Pascal("prefs.test")), &spec), fnfErr);
       ASSERT_EQ(FSpCreate(&spec, 0, 0, smSystemScript), noErr);
       FSRef ref;
       ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
       EXPECT_EQ(Posix(ref), Startup().folder + "/Library/Preferences/prefs.test");
       EXPECT_EQ(FUMakePrefFSSpec(P(Pascal("prefs.test")), &spec), noErr);
       // TearDown empties just the second volume, so what a case creates on the startup volume it
       // has to delete itself.
       FSpDelete(&spec);
     }},
    {"FUGetVolDisplayName",
     [] {
       // kOnSystemDisk gives the general name "Startup Disk", while the same volume's own
       // reference number gives its real name.
       const struct {
         int16_t volume;
         OSErr status;
         std::string name;
       } cases[] = {
           {kOnSystemDisk, noErr, "Startup Disk"},
           {Startup().vRefNum, noErr, "Quor Test"},
           {Second().vRefNum, noErr, "Second Disk"},
           {-1, nsvErr, "untouched"},
       };
       for (const auto& c : cases) {
         Str255 name;
         // A Pascal string by hand: the length byte 9 and nine letters, ten bytes in all. An
         // unknown volume must leave it as it is.
         std::memcpy(name, "\x09untouched", 10);
         EXPECT_EQ(FUGetVolDisplayName(c.volume, name), c.status) << c.volume;
         EXPECT_EQ(Text(name), c.name);
       }
     }},
    {"TemporaryVolume",
     [] {
       // Holds because Reset set the global before the case ran.
       EXPECT_EQ(FUGetTempVolume(), kOnSystemDisk);
       EXPECT_EQ(FUSetTempVolume(Second().vRefNum), noErr);
       EXPECT_EQ(FUGetTempVolume(), Second().vRefNum);
       EXPECT_EQ(gTempVolRefNum, Second().vRefNum);
       EXPECT_TRUE(fs::is_empty(Second().folder + "/Temporary Items")) << "the writability test cleaned up";
       // Locked with its folder there: found, but not writable.
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, true), noErr);
       EXPECT_EQ(FUSetTempVolume(Second().vRefNum), vLckdErr);
       // A failed set does not keep the volume chosen before: it falls back to the system disk.
       EXPECT_EQ(FUGetTempVolume(), kOnSystemDisk);
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, false), noErr);
       // Locked without it: the folder cannot be made.
       fs::remove(Second().folder + "/Temporary Items");
       // Chooses the second volume again, so that the fallback below is a real change. This call
       // also makes the folder anew, which is why it is removed once more before the volume is
       // locked.
       ASSERT_EQ(FUSetTempVolume(Second().vRefNum), noErr);
       fs::remove(Second().folder + "/Temporary Items");
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, true), noErr);
       EXPECT_EQ(FUSetTempVolume(Second().vRefNum), vLckdErr);
       EXPECT_EQ(FUGetTempVolume(), kOnSystemDisk);
       ASSERT_EQ(Files_LockVolume(Second().vRefNum, false), noErr);
       EXPECT_EQ(FUSetTempVolume(-1), nsvErr);
       EXPECT_EQ(FUGetTempVolume(), kOnSystemDisk);
       ASSERT_EQ(FUSetTempVolume(Second().vRefNum), noErr);
       EXPECT_EQ(FUSetDefaultTempVolume(), noErr);
       EXPECT_EQ(FUGetTempVolume(), kOnSystemDisk);
     }},
    {"FUChooseTempVolume",
     [] {
       // The call returns the temporary volume in force afterwards, not a status, so cancel and
       // failure show up only as an unchanged number.
       Nav_QueueChoice(SpecOf(Second().vRefNum, {""}));
       EXPECT_EQ(FUChooseTempVolume(), Second().vRefNum) << "confirmed";
       Nav_QueueCancel();
       EXPECT_EQ(FUChooseTempVolume(), Second().vRefNum) << "cancelled: unchanged";
       Nav_QueueFailure(NavStep::kItem, errAEIllegalIndex, SpecOf(Second().vRefNum, {""}));
       EXPECT_EQ(FUChooseTempVolume(), Second().vRefNum) << "failed: unchanged";
       Nav_QueueChoice(SpecOf(Startup().vRefNum, {""}));
       // Choosing the startup volume stores its own reference number, not kOnSystemDisk.
       EXPECT_EQ(FUChooseTempVolume(), Startup().vRefNum);
       EXPECT_EQ(Nav_DialogsShown().size(), 4u);
     }},
};

// The cases share process-wide state: the volume lock, the temporary volume and the scripted
// replies. It is reset before and after each case, so a case that stopped at a fatal assertion
// does not affect the next.
struct FileKit : ::testing::TestWithParam<KitCase> {
  void SetUp() override {
    Second();
    Reset();
  }
  void TearDown() override {
    Reset();
    fs::remove_all(Second().folder);
    // The folder is made again at once because the second volume still refers to it in later
    // cases.
    fs::create_directories(Second().folder);
  }
  static void Reset() {
    Files_LockVolume(Second().vRefNum, false);
    // Written directly, since FUSetTempVolume would test the volume and could create a folder on
    // it.
    gTempVolRefNum = kOnSystemDisk;
    Nav_Reset();
  }
};

TEST_P(FileKit, Utility) { GetParam().run(); }

// The utility's name becomes part of the test's name, so each entry in the table needs a distinct
// one made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kit, FileKit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KitCase>& info) { return info.param.utility; });

}  // namespace
