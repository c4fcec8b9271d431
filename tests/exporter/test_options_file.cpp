// The options exchange file: where it is made, writing and reading it, and
// every kind of file that must leave the record as it was.
#include "QuickTime/QuorMediaExporter/options_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/exporter/host.h"

namespace {

using quortest::Bytes;
namespace fs = std::filesystem;

// Sets an environment variable (null: unsets it) for a scope.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once setenv or unsetenv runs on the same name.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // An empty old_ means the variable was not set before, so it is unset again; one that was set to
  // an empty string gets that empty string back.
  ~Environment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The path's folder and whether the name follows the template.
void ExpectMadeIn(const char* path, const std::string& folder) {
  ASSERT_NE(path, nullptr);
  const fs::path p(path);
  EXPECT_EQ(p.parent_path().string(), folder);
  // The 15 fixed characters and six varying ones make the 21 checked on the next line.
  EXPECT_EQ(p.filename().string().substr(0, 15), "QuorExportPanel");
  EXPECT_EQ(p.filename().string().size(), 21u);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // Read and write for the owner only, with no bits for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ExchangeFile, WhereItIsMade) {
  const std::string temporary = quortest::ScratchFolder("temporary");
  const std::string second = quortest::ScratchFolder("second");
  const std::string home = quortest::ScratchFolder("home");
  // A folder whose path leaves no room for the name in 512 bytes.
  std::string deep = quortest::ScratchFolder("deep");
  while (deep.size() < 495) deep += "/" + std::string(std::min<size_t>(60, 495 - deep.size()), 'd');
  // The loop above stops at 495 or 496 characters, since each pass adds a slash and at most 60
  // letters. Another slash and the 21-character file name bring the path to at least 517, which
  // cannot fit in 512 bytes.
  fs::create_directories(deep);
  // The folder's own path still fits with its terminator, so it is the added file name that makes
  // this candidate fail.
  ASSERT_LE(deep.size(), 511u);
  const char* missing = "/nonexistent-quor-folder";

  const struct {
    const char* what;
    const char* tmpdir;
    const char* secondFolder;
    const char* home;
    // No value means that every candidate fails and the call must return null.
    std::optional<std::string> madeIn;
  } cases[] = {
      {"the temporary folder first", temporary.c_str(), second.c_str(), home.c_str(), temporary},
      {"a temporary folder too deep for the name", deep.c_str(), second.c_str(), home.c_str(), second},
      {"no temporary folder", missing, second.c_str(), home.c_str(), second},
      {"then the home folder", missing, missing, home.c_str(), home},
      {"an empty home", missing, missing, "", std::nullopt},
      {"no home", missing, missing, nullptr, std::nullopt},
      {"all three fail", missing, missing, missing, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both variables get their old values back at the end of each pass, also when the pass leaves
    // early through continue. A null home unsets HOME, which is a different case from an empty
    // one.
    Environment tmpdir("TMPDIR", c.tmpdir), homeVariable("HOME", c.home);
    char* path = CreateTempFileWithFallback(c.secondFolder);
    if (!c.madeIn) {
      EXPECT_EQ(path, nullptr);
      continue;
    }
    ExpectMadeIn(path, *c.madeIn);
    // A candidate that works ends the search.
    if (*c.madeIn == temporary) {
      EXPECT_TRUE(fs::is_empty(second));
    }
    // Each time a new name.
    char* again = CreateTempFileWithFallback(c.secondFolder);
    // The first file still exists here, so the second call has to find a name that is not taken.
    ASSERT_NE(again, nullptr);
    EXPECT_STRNE(again, path);
    DeleteTempFile(again);
    // The name is copied first, so that the check after the deletion does not read through a
    // pointer that has been given back.
    const std::string made = path;
    DeleteTempFile(path);
    EXPECT_FALSE(fs::exists(made));
  }
  // The real second candidate is /tmp.
  Environment tmpdir("TMPDIR", temporary.c_str());
  char* path = CreateTempFile();
  ExpectMadeIn(path, temporary);
  DeleteTempFile(path);
  // Null must be accepted, because that is what the creating calls return when they fail.
  DeleteTempFile(nullptr);
}

struct ExchangeFiles : ::testing::Test {
  std::string folder;
  ZunikQTExportOptions* record = nullptr;
  void SetUp() override {
    // The folder is named after the running test, which keeps the tests' files apart.
    folder = quortest::ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    record = quortest::DistinctRecord(quortest::Pattern(2664, 7), quortest::Pattern(10, 8));
    ASSERT_NE(record, nullptr);
  }
  // The fixture destroys the record, so a test may pass it to ReadOptions only where the read is
  // expected to fail; a successful read would destroy it first.
  void TearDown() override { ZunikQTExportOptionsDestroy(record); }
};

TEST_F(ExchangeFiles, WrittenThenReadBack) {
  const std::string path = folder + "/options";
  WriteBytes(path, Bytes(5000, 0xEE));  // replaced whole
  ASSERT_EQ(WriteOptions(path.c_str(), record), 0);
  // The expected bytes come straight from the record's atom container, which the test owns and has
  // to dispose of.
  QTAtomContainer c = ZunikQTExportOptionsGetAsAtomContainer(record);
  EXPECT_TRUE(ReadBytes(path) == quortest::BytesOf(c));
  QTDisposeAtomContainer(c);

  record->time_scale = 600;
  record->duration = 1800;
  record->video.enabled = 0;
  record->video.width = 321;
  record->video.height = 123;
  ASSERT_EQ(WriteOptions(path.c_str(), record), 0);
  ZunikQTExportOptions* handedIn = ZunikQTExportOptionsCreate();
  // Counted while handedIn is alive. If ReadOptions left the old record behind, the count
  // afterwards would be higher by that record's blocks.
  const long live = ZunikQTExportOptions_LiveBlocks();
  // Each starting value differs from the expected result, so an output that ReadOptions fails to
  // set shows up below.
  double seconds = -1;
  bool video = true, audio = false;
  uint32_t width = 0, height = 0;
  ReadOptions(path.c_str(), &handedIn, &seconds, &video, &audio, &width, &height);
  quortest::ExpectSameRecord(*handedIn, *record);
  // The record handed in was destroyed: the new one took its blocks' place.
  EXPECT_EQ(ZunikQTExportOptions_LiveBlocks(), live);
  // The duration of 1800 units divided by the time scale of 600 gives 3 seconds.
  EXPECT_EQ(seconds, 3.0);
  EXPECT_FALSE(video);
  EXPECT_TRUE(audio);
  EXPECT_EQ(width, 321u);
  EXPECT_EQ(height, 123u);

  // Without a time scale, no seconds; a null record is simply filled.
  record->time_scale = 0;
  ASSERT_EQ(WriteOptions(path.c_str(), record), 0);
  // seconds still holds 3.0 from the read before, so the 0.0 below must have been written by this
  // call. The null pointers show that each of the other outputs may be left out.
  ReadOptions(path.c_str(), &handedIn, &seconds, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(seconds, 0.0);
  ZunikQTExportOptionsDestroy(handedIn);
  ZunikQTExportOptions* none = nullptr;
  ReadOptions(path.c_str(), &none, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(none, nullptr);
  quortest::ExpectSameRecord(*none, *record);
  ZunikQTExportOptionsDestroy(none);
}

TEST_F(ExchangeFiles, FilesThatLeaveTheRecordAsItWas) {
  const std::string good = folder + "/good";
  ASSERT_EQ(WriteOptions(good.c_str(), record), 0);
  const Bytes container = ReadBytes(good);
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool message;  // the reader's message
  } cases[] = {
      {"a missing file", [](const std::string&) {}, false},
      {"0 bytes", [](const std::string& p) { WriteBytes(p, {}); }, true},
      {"foreign bytes", [](const std::string& p) { WriteBytes(p, Bytes{'h', 'e', 'l', 'l', 'o', '\n'}); }, true},
      {"a truncated container",
       [&](const std::string& p) { WriteBytes(p, Bytes(container.begin(), container.end() - 100)); }, true},
      {"a symbolic link to an options file", [&](const std::string& p) { fs::create_symlink(good, p); }, false},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, false},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
      {"2 MiB beginning with an options container",
       [&](const std::string& p) {
         Bytes b = container;
         // 2 << 20 is 2097152 bytes. The valid container at the front means that the size, not the
         // first bytes, has to get the file refused.
         b.resize(2 << 20, 0);
         WriteBytes(p, b);
       },
       false},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own path, since the link, folder or FIFO of an earlier case would be in
    // the way.
    const std::string path = folder + "/case" + std::to_string(serial++);
    c.make(path);
    ZunikQTExportOptions* held = record;
    // These values must survive the call: a failed read may not touch any output.
    double seconds = -1;
    bool video = false, audio = false;
    uint32_t width = 7, height = 9;
    ::testing::internal::CaptureStderr();
    // The FIFO has no writer, so a reader that waited for one would hang here.
    ReadOptions(path.c_str(), &held, &seconds, &video, &audio, &width, &height);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(held, record);
    EXPECT_EQ(seconds, -1);
    EXPECT_FALSE(video);
    EXPECT_FALSE(audio);
    EXPECT_EQ(width, 7u);
    EXPECT_EQ(height, 9u);
    EXPECT_EQ(!message.empty(), c.message) << message;
  }
  // The record itself is intact.
  ZunikQTExportOptions* same = quortest::DistinctRecord(quortest::Pattern(2664, 7), quortest::Pattern(10, 8));
  // The same patterns as in SetUp rebuild the record for comparison, which catches a change made
  // in place that the pointer check in the loop cannot see.
  quortest::ExpectSameRecord(*record, *same);
  ZunikQTExportOptionsDestroy(same);
}

TEST_F(ExchangeFiles, WritesThatFail) {
  const std::string target = folder + "/target";
  WriteBytes(target, Bytes{1, 2, 3});
  const std::string link = folder + "/link";
  fs::create_symlink(target, link);
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = folder + "/no such folder/options";
  // Writes to /dev/full fail with a full-disk error after a successful open. The FIFO has no
  // reader, so the call must also fail without waiting for one.
  for (const std::string& path : {missing, std::string("/dev/full"), link, folder, fifo}) {
    EXPECT_NE(WriteOptions(path.c_str(), record), 0) << path;
  }
  // The link was not followed.
  EXPECT_TRUE(ReadBytes(target) == (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ExchangeFiles, AWriteCutShortFails) {
  // A file-size limit below the container's size: the write stops early.
  const std::string path = folder + "/limited";
  // Runs in the child process of EXPECT_EXIT, so the limit and the ignored signal do not reach the
  // other tests.
  auto limitedWrite = [&] {
    // By default SIGXFSZ would kill the process at the limit; when it is ignored, the write
    // returns an error instead.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The status is turned round: 0 means that WriteOptions reported the failure.
    _exit(WriteOptions(path.c_str(), record) != 0 ? 0 : 1);
  };
  EXPECT_EXIT(limitedWrite(), ::testing::ExitedWithCode(0), "");
  // Exactly 1000 bytes show that the write had begun and was cut at the limit, not refused at the
  // open.
  EXPECT_EQ(fs::file_size(path), 1000u);
}

TEST_F(ExchangeFiles, RunningOutOfMemory) {
  // With no usable temporary folder, the last loop below makes its files in the test's folder,
  // where leftovers can be counted.
  Environment tmpdir("TMPDIR", "/nonexistent-quor-folder");
  const std::string path = folder + "/options";
  ASSERT_EQ(WriteOptions(path.c_str(), record), 0);
  const Bytes whole = ReadBytes(path);
  const std::string written = folder + "/written";
  quortest::ForEachAllocationFailure([&] {
    // Written anew on each pass, because a pass in which WriteOptions succeeds replaces the
    // contents.
    WriteBytes(written, {1, 2, 3});
    const int result = WriteOptions(written.c_str(), record);
    EXPECT_EQ(result != 0, quortest::FailureFired());
    if (result != 0) {
      // This holds only if everything that can run out of memory is done before the file is
      // emptied.
      EXPECT_TRUE(ReadBytes(written) == (Bytes{1, 2, 3})) << "left as it was";
    }
  });
  quortest::ForEachAllocationFailure([&] {
    ZunikQTExportOptions* held = ZunikQTExportOptionsCopy(record);
    ZunikQTExportOptions* before = held;
    ::testing::internal::CaptureStderr();
    ReadOptions(path.c_str(), &held, nullptr, nullptr, nullptr, nullptr, nullptr);
    ::testing::internal::GetCapturedStderr();
    // before is null when the copy itself met the failure; there is then no old record to compare
    // with.
    if (before && quortest::FailureFired()) {
      EXPECT_EQ(held, before);
    }
    ZunikQTExportOptionsDestroy(held);
  });
  quortest::ForEachAllocationFailure([&] {
    char* made = CreateTempFileWithFallback(folder.c_str());
    EXPECT_EQ(made == nullptr, quortest::FailureFired());
    DeleteTempFile(made);
  });
  // The two entries are options and written. A creation that fails after making its file must
  // therefore remove it again.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "no file left behind";
}

}  // namespace
