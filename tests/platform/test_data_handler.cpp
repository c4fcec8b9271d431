/*
 * Drives the file data handler through its component calls: create, open for writing, write and
 * read at 64-bit positions, and resize. The fixture opens a handler on a sandbox path, and the
 * tests read the file back with a plain stream, independently of the handler. Order matters, since
 * opening for writing needs an existing file and a write needs that open. Two further tests cover
 * finding a handler by reference type and turning a file specification into a path.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/sandbox.h"
#include "platform/data_handler.h"

namespace {

struct DataHandlerTest : ::testing::Test {
  // Must stay declared before path, which is built from it, as members are initialised in
  // declaration order.
  quortest::Sandbox box{"datahandler"};
  std::string path = box / "out.mp4";
  DataHandler dh = nullptr;

  void SetUp() override { dh = Open(path); }
  void TearDown() override {
    if (dh) CloseComponent(dh);
    // The limit is not tied to one handler, so it is lifted here even when a test stops early.
    DataHandler_FailWritesAfter(-1);
  }

  // The extra byte keeps the terminating zero, so the handle holds a complete C string. The caller
  // disposes it.
  static Handle Ref(const std::string& p) {
    Handle h = nullptr;
    EXPECT_EQ(PtrToHand(p.c_str(), &h, Size(p.size() + 1)), noErr);
    return h;
  }
  // The file need not exist yet. The reference is disposed before returning, so the handler has to
  // work without the caller's handle.
  static DataHandler Open(const std::string& p) {
    Handle ref = Ref(p);
    Component c = GetDataHandler(ref, rAliasType, kDataHCanWrite);
    EXPECT_NE(c, nullptr);
    DataHandler h = nullptr;
    EXPECT_EQ(OpenAComponent(c, &h), noErr);
    EXPECT_EQ(DataHSetDataRef(h, ref), noErr);
    DisposeHandle(ref);
    return h;
  }
  static std::string Text(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  OSErr Write(int64_t at, const std::string& bytes) {
    const wide offset = Int64ToWide(at);
    return OSErr(DataHWrite64(dh, const_cast<char*>(bytes.data()), &offset, int32_t(bytes.size()), nullptr, 0));
  }
};

TEST_F(DataHandlerTest, CreatesKeepsOrEmptiesTheFile) {
  struct Case {
    const char* what;
    const char* before;  // null: no file
    Boolean deleteExisting;
    const char* after;
  } cases[] = {
      {"a new file", nullptr, false, ""},
      {"an existing file is kept", "kept bytes", false, "kept bytes"},
      {"an existing file is emptied when deleted", "old bytes", true, ""},
  };
  for (const Case& c : cases) {
    // Clears the previous case's file, so that a null before really means no file.
    std::filesystem::remove(path);
    if (c.before) std::ofstream(path) << c.before;
    EXPECT_EQ(DataHCreateFile(dh, FourCharCode("TVOD"), c.deleteExisting), noErr) << c.what;
    EXPECT_EQ(Text(path), c.after) << c.what;
  }
  // Replaces the type alone; the creator given at creation stays.
  EXPECT_EQ(DataHSetMacOSFileType(dh, FourCharCode("mp4v")), noErr);
  OSType type = 0, creator = 0;
  ASSERT_TRUE(DataHandler_RecordedFileInfo(path.c_str(), &type, &creator));
  EXPECT_EQ(type, FourCharCode("mp4v"));
  EXPECT_EQ(creator, FourCharCode("TVOD"));
}

TEST_F(DataHandlerTest, WritesAndReadsAtPositions) {
  EXPECT_EQ(Write(0, "x"), notOpenErr) << "not open for writing";
  EXPECT_EQ(DataHOpenForWrite(dh), fnfErr) << "no file yet";
  ASSERT_EQ(DataHCreateFile(dh, 0, true), noErr);
  ASSERT_EQ(DataHOpenForWrite(dh), noErr);
  ASSERT_EQ(Write(0, "header"), noErr);
  ASSERT_EQ(Write(10, "tail"), noErr) << "past the end: the gap reads as zeros";
  ASSERT_EQ(Write(2, "AD"), noErr) << "back over what was written";
  // The length is explicit because a C string would end at the first zero. "header" fills bytes 0
  // to 5, the gap is 6 to 9, and "tail" ends at 14.
  EXPECT_EQ(Text(path), std::string("heADer\0\0\0\0tail", 14));

  wide size{};
  ASSERT_EQ(DataHGetFileSize64(dh, &size), noErr);
  EXPECT_EQ(WideToInt64(size), 14);
  char buffer[8] = {};
  wide at = Int64ToWide(10);
  EXPECT_EQ(DataHScheduleData64(dh, buffer, &at, 4, 0, nullptr, nullptr), noErr);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  // Four bytes from 12 would reach 16, two beyond the end.
  at = Int64ToWide(12);
  EXPECT_EQ(DataHScheduleData64(dh, buffer, &at, 4, 0, nullptr, nullptr), eofErr) << "past the end";

  const wide shorter = Int64ToWide(6);
  ASSERT_EQ(DataHSetFileSize64(dh, &shorter), noErr);
  EXPECT_EQ(Text(path), "heADer");
  const wide negative = Int64ToWide(-1);
  EXPECT_EQ(DataHSetFileSize64(dh, &negative), paramErr);
}

TEST_F(DataHandlerTest, AWriteFailsAsOnAFullDiskAfterTheGivenBytes) {
  ASSERT_EQ(DataHCreateFile(dh, 0, true), noErr);
  ASSERT_EQ(DataHOpenForWrite(dh), noErr);
  // The count runs across writes: "abc" uses three of the five bytes, "defg" gets only "de" in,
  // and "h" finds no room left.
  DataHandler_FailWritesAfter(5);
  EXPECT_EQ(Write(0, "abc"), noErr);
  EXPECT_EQ(Write(3, "defg"), dskFulErr) << "crosses the count: what fits is written";
  EXPECT_EQ(Write(7, "h"), dskFulErr);
  EXPECT_EQ(Text(path), "abcde");
  DataHandler_FailWritesAfter(-1);
  EXPECT_EQ(Write(5, "fg"), noErr);
}

TEST_F(DataHandlerTest, PosixErrorsBecomeMacOSCodes) {
  const struct {
    int error;
    OSErr code;
  } table[] = {{ENOSPC, dskFulErr}, {EACCES, permErr}, {EPERM, permErr}, {ENOENT, fnfErr}, {EIO, ioErr}, {EISDIR, ioErr}};
  for (const auto& e : table) EXPECT_EQ(DataHandler_ErrorFromErrno(e.error), e.code) << e.error;

  DataHandler missing = Open(box / "no/such/folder/out.avi");
  EXPECT_EQ(DataHCreateFile(missing, 0, false), fnfErr);
  CloseComponent(missing);
  DataHandler folder = Open(box.path());
  EXPECT_EQ(DataHCreateFile(folder, 0, false), ioErr) << "a directory";
  CloseComponent(folder);
}

TEST(DataHandlerLookup, FindsTheFileHandlerForAliasReferencesOnly) {
  Handle ref = nullptr;
  // Six characters and the terminating zero.
  ASSERT_EQ(PtrToHand("/tmp/x", &ref, 7), noErr);
  EXPECT_NE(GetDataHandler(ref, rAliasType, kDataHCanWrite), nullptr);
  EXPECT_NE(GetDataHandler(ref, rAliasType, kDataHCanRead | kDataHCanWrite), nullptr);
  EXPECT_EQ(GetDataHandler(ref, FourCharCode("url "), kDataHCanWrite), nullptr);
  EXPECT_EQ(GetDataHandler(nullptr, rAliasType, kDataHCanWrite), nullptr);
  DisposeHandle(ref);
}

TEST(DataHandlerAlias, ResolvesAFileSpecIntoItsPath) {
  quortest::Sandbox box("alias");
  // Mounted volumes are shared by the process, so they are cleared before and after the test.
  Files_UnmountAll();
  std::filesystem::create_directories(box / "disk/Movies");
  int16_t vRefNum = 0;
  ASSERT_EQ(Files_MountVolume("Disk", (box / "disk").c_str(), true, &vRefNum), noErr);
  // The resolved paths have symbolic links removed, so the expected ones are made canonical too.
  const std::string folder = std::filesystem::canonical(box / "disk/Movies").string();
  FSSpec movies{};
  // The escape ends at M, which is no hex digit, so byte 0 is the Pascal length 6.
  ASSERT_EQ(FSMakeFSSpec(vRefNum, fsRtDirID, reinterpret_cast<const unsigned char*>("\x06Movies"), &movies), noErr);
  int32_t dirID = 0;
  ASSERT_EQ(FSpGetDirectoryID(&movies, &dirID, nullptr), noErr);

  auto spec = [&](int32_t parent, const std::string& name) {
    FSSpec s{};
    s.vRefNum = vRefNum;
    s.parID = parent;
    s.name[0] = uint8_t(name.size());
    std::memcpy(s.name + 1, name.data(), name.size());
    return s;
  };
  // In Mac OS names a slash is an ordinary character and a colon separates folders, the reverse of
  // POSIX. "a/b.avi" therefore becomes "a:b.avi" on disk, while "x:y" is refused.
  struct Case {
    const char* what;
    FSSpec spec;
    OSErr result;
    std::string path;
  } cases[] = {
      {"a file to be made", spec(dirID, "out.m4v"), noErr, folder + "/out.m4v"},
      {"a slash in the name", spec(dirID, "a/b.avi"), noErr, folder + "/a:b.avi"},
      {"at the volume's root", spec(fsRtDirID, "top.avi"), noErr, std::filesystem::canonical(box / "disk").string() + "/top.avi"},
      {"an empty name", spec(dirID, ""), bdNamErr, ""},
      {"a partial path", spec(dirID, "x:y"), bdNamErr, ""},
      {"dot-dot", spec(dirID, ".."), bdNamErr, ""},
      {"an unknown folder", spec(99999, "out.avi"), dirNFErr, ""},
  };
  for (const Case& c : cases) {
    // Starting from a non-null value shows that a failure writes null.
    AliasHandle alias = reinterpret_cast<AliasHandle>(1);
    const OSErr e = QTNewAlias(&c.spec, &alias, true);
    EXPECT_EQ(e, c.result) << c.what;
    if (e == noErr) {
      ASSERT_NE(alias, nullptr);
      EXPECT_EQ(std::string(*alias), c.path) << c.what;
      DisposeHandle(alias);
    } else {
      EXPECT_EQ(alias, nullptr) << c.what;
    }
  }
  Files_UnmountAll();
}

}  // namespace
