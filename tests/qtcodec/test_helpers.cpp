// The component's helpers that no selector reaches, through the static twin
// of its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "QuickTime/codec/file_utils.h"
#include "QuickTime/codec/mutex.h"
#include "QuickTime/codec/tracked_memory.h"
#include "platform/files.h"
#include "tests/qtcodec/host.h"

namespace {

// Walks the nodes in list order. A free node shows up as nullptr, so the tests can check which
// nodes exist and where they stand as well as which blocks are live.
std::vector<void*> ListBlocks() {
  std::vector<void*> blocks;
  for (ZunikMemNode* n = gMemAllocTable; n; n = n->next) blocks.push_back(n->record.block);
  return blocks;
}

// Expects an empty list on entry, since the first comparison names every node. Releasing b must
// join a to c, or the walk would lose c.
TEST(TrackedMemory, ReleasingAMiddleBlockRemovesItsNode) {
  void* a = ZunikMem_NewPtr(8);
  void* b = ZunikMem_NewPtr(16);
  void* c = ZunikMem_NewPtr(0);
  EXPECT_EQ(ListBlocks(), (std::vector<void*>{a, b, c}));
  EXPECT_EQ(GetPtrSize(static_cast<Ptr>(b)), 16);
  EXPECT_EQ(ZunikMem_DisposePtr(b), 0);
  EXPECT_EQ(ListBlocks(), (std::vector<void*>{a, c}));
  void* d = ZunikMem_NewPtr(4);
  EXPECT_EQ(ListBlocks(), (std::vector<void*>{a, c, d})) << "the next block gets a new node at the end";
  // Released in list order, so each call removes the head node and the last one leaves
  // gMemAllocTable null.
  for (void* p : {a, c, d}) EXPECT_EQ(ZunikMem_DisposePtr(p), 0);
  EXPECT_EQ(gMemAllocTable, nullptr);
}

TEST(TrackedMemory, ForeignBlocksAreNotReleasedAndFreeNodesAreSwept) {
  // Taken before the first allocation so that the last check also catches a node left behind, not
  // just a block.
  const long live = Mem_LiveBlocks();
  void* a = ZunikMem_NewPtr(8);
  Mem_FailNthAllocation(2);  // the node is made, its block is not
  EXPECT_EQ(ZunikMem_NewPtr(8), nullptr);
  EXPECT_EQ(ListBlocks(), (std::vector<void*>{a, nullptr})) << "the node stays, free";
  // Comes straight from NewPtr, so no node records it. The search for it runs the whole list,
  // returns 1 and drops the free node on its way.
  Ptr foreign = NewPtr(4);
  EXPECT_EQ(ZunikMem_DisposePtr(foreign), 1);
  EXPECT_EQ(GetPtrSize(foreign), 4) << "not released";
  EXPECT_EQ(ListBlocks(), (std::vector<void*>{a})) << "the free node it passed is gone";
  // Leaves a free node after a once more. The next successful call fills that node, so the list is
  // {a, c} with no third entry.
  Mem_FailNthAllocation(2);
  EXPECT_EQ(ZunikMem_NewPtr(8), nullptr);
  void* c = ZunikMem_NewPtr(8);
  EXPECT_EQ(ListBlocks(), (std::vector<void*>{a, c})) << "a free node is taken before a new one is made";
  Mem_FailNthAllocation(2);
  EXPECT_EQ(ZunikMem_NewPtr(8), nullptr);
  EXPECT_EQ(ZunikMem_DisposePtr(nullptr), 0) << "null matches the first free node";
  EXPECT_EQ(ListBlocks(), (std::vector<void*>{a, c}));
  // The call before removed the only free node, so null now matches nothing and gets the same 1 as
  // a foreign block.
  EXPECT_EQ(ZunikMem_DisposePtr(nullptr), 1);
  // The tracked release refuses this block, so it has to go back through DisposePtr for the live
  // count to balance.
  DisposePtr(foreign);
  for (void* p : {a, c}) ZunikMem_DisposePtr(p);
  EXPECT_EQ(gMemAllocTable, nullptr);
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

TEST(TrackedMemory, AStandaloneRecordRoundTrips) {
  const long live = Mem_LiveBlocks();
  ZunikMemNode* const list = gMemAllocTable;
  // All three fields start with values the allocation must overwrite. The pointers made from 1 are
  // only markers and must never be followed.
  ZunikMemRecord record{reinterpret_cast<void*>(1), 7, reinterpret_cast<Handle>(1)};
  auto* block = static_cast<unsigned char*>(ZunikMem_AllocateMemory(&record, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(record.block, block);
  EXPECT_EQ(record.kind, 0);
  EXPECT_EQ(record.handle, nullptr);
  EXPECT_EQ(GetPtrSize(reinterpret_cast<Ptr>(block)), 64);
  EXPECT_EQ(std::count(block, block + 64, 0), 64) << "cleared";
  EXPECT_EQ(gMemAllocTable, list) << "not recorded in the list";
  ZunikMem_ReleaseMemory(&record);
  EXPECT_EQ(record.block, nullptr);
  EXPECT_EQ(record.kind, 0);
  EXPECT_EQ(record.handle, nullptr);
  EXPECT_EQ(Mem_LiveBlocks(), live);

  // A handle record is released as a handle.
  record = ZunikMemRecord{nullptr, 1, NewHandle(8)};
  // For kind 1 the block is the handle's own storage, not a second allocation. The live count
  // returns to its start only if the handle itself is disposed of.
  record.block = *record.handle;
  HLock(record.handle);
  ZunikMem_ReleaseMemory(&record);
  EXPECT_EQ(Mem_LiveBlocks(), live);
  // A standalone record needs no node, so the block is the first allocation here, not the second
  // as with ZunikMem_NewPtr.
  Mem_FailNthAllocation(1);
  EXPECT_EQ(ZunikMem_AllocateMemory(&record, 8), nullptr);
  EXPECT_EQ(record.block, nullptr);
}

// The conversion is done in place: a length byte, the text, then a zero byte. A size of 5
// therefore leaves room for 3 characters of "abcdef", and a size of 1 leaves the buffer as it was.
// The length byte caps the text at 255 however large the buffer is.
TEST(Strings, MacGUIStringNeverWritesPastItsBuffer) {
  // The literals are split after \x03 because a, b and c are hex digits and would be read as part
  // of the escape.
  const struct {
    std::string text;
    size_t size;
    std::string bytes;
  } cases[] = {
      {"abc", 256, std::string("\x03" "abc\0", 5)},
      {"", 256, std::string("\0\0", 2)},
      {"abcdef", 5, std::string("\x03" "abc\0", 5)},
      {"abc", 1, std::string("a", 1)},
      {std::string(300, 'x'), 301, std::string(1, char(255)) + std::string(255, 'x') + std::string(1, '\0')},
      {std::string(300, 'y'), 256, std::string(1, char(254)) + std::string(254, 'y') + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.size);
    // When the text is longer than the buffer, no terminating zero is copied: "abcdef" in 5 bytes
    // arrives as "abcde". The function has to rely on the size it is given.
    std::memcpy(buffer.data(), c.text.c_str(), std::min(c.size, c.text.size() + 1));
    unsigned char* s = MacGUIString(buffer.data(), buffer.size());
    EXPECT_EQ(reinterpret_cast<char*>(s), buffer.data());
    EXPECT_EQ(std::string(buffer.data(), std::min(buffer.size(), c.bytes.size())), c.bytes) << c.text.size();
  }
}

TEST(Strings, ConvertPathHFStoPosix) {
  const std::string root = quortest::StartupFolder();
  // The two sides of the length limit: 253 characters are accepted and 254 are refused.
  const std::string fits(253, 'f'), tooLong(254, 'f');
  const struct {
    std::string source;
    bool ok;
    std::string result;
  } cases[] = {
      {"Quor Test:Library:a/b", true, root + "/Library/a:b"},
      {"/posix/path", true, "/posix/path"},
      {fits, true, fits},
      {tooLong, false, tooLong},
      {"Nowhere:x", false, "Nowhere:x"},
  };
  for (const auto& c : cases) {
    char buffer[1024] = {};
    std::strcpy(buffer, c.source.c_str());
    EXPECT_EQ(ConvertPathHFStoPosix(buffer, buffer), c.ok) << c.source;
    EXPECT_EQ(std::string(buffer), c.result) << "in place";
    char other[255];
    // The fill makes a refused conversion visible: the destination must still hold its 254 marks.
    std::memset(other, '#', sizeof other);
    other[254] = 0;
    EXPECT_EQ(ConvertPathHFStoPosix(other, c.source.c_str()), c.ok);
    EXPECT_EQ(std::string(other), c.ok ? c.result : std::string(254, '#'));
  }
}

TEST(PreferenceFile, MadeOnceInThePreferencesFolderThenReused) {
  const std::string log = quortest::DefaultLogPath();
  // Makes the first call create the file; the second then has to find it and give the same path.
  std::filesystem::remove(log);
  for (int call = 0; call < 2; ++call) {
    char path[1024] = "quor2pass.log";
    EXPECT_EQ(FUMakePrefCPath("quor2pass.log", path, sizeof path), noErr);
    EXPECT_EQ(std::string(path), log);
    EXPECT_TRUE(std::filesystem::is_regular_file(log));
  }
  int16_t v;
  int32_t dir;
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &v, &dir), noErr);
  FSSpec spec;
  // A Pascal string: \x0d is the length, 13, of the name after it.
  ASSERT_EQ(FSMakeFSSpec(v, dir, reinterpret_cast<const unsigned char*>("\x0dquor2pass.log"), &spec), noErr);
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  EXPECT_EQ(info.fdType, FourCharCode("QoLG"));
  EXPECT_EQ(info.fdCreator, FourCharCode("QUOR"));

  // Ten bytes hold nine characters and the zero. Even with an error result the destination is
  // overwritten, so a caller can't expect its old text here.
  char small[10] = "untouched";
  EXPECT_EQ(FUMakePrefCPath("quor2pass.log", small, sizeof small), pathTooLongErr);
  EXPECT_STREQ(small, "/// bad f") << "the fallback, cut to the buffer";
}

TEST(PreferenceFile, AMissingFolderIsReportedAndTheDestinationKept) {
  const std::string dir = quortest::ScratchFolder("no-preferences");
  // A plain file takes the name Library, so no preferences folder can be found or made beneath it.
  FILE* f = std::fopen((dir + "/Library").c_str(), "w");
  std::fclose(f);
  ASSERT_EQ(Files_MountVolume("No Preferences", dir.c_str(), true, nullptr), noErr);
  char path[1024] = "quor2pass.log";
  EXPECT_EQ(FUMakePrefCPath("quor2pass.log", path, sizeof path), dirNFErr);
  EXPECT_STREQ(path, "quor2pass.log");
  // Puts the usual startup folder back for later tests. The checks above it are EXPECTs, so a
  // failing one still reaches this line.
  Files_MountVolume("Back", quortest::StartupFolder().c_str(), true, nullptr);
}

TEST(Mutex, NullArgumentsAndTheTryLock) {
  // Null gives 3 from create, lock, trylock and unlock, but destroy accepts it and returns 0.
  EXPECT_EQ(mutx_create(nullptr), 3);
  for (int (*call)(mutx) : {&mutx_lock, &mutx_trylock, &mutx_unlock}) EXPECT_EQ(call(nullptr), 3);
  EXPECT_EQ(mutx_destroy(nullptr), 0);
  mutx m = nullptr;
  ASSERT_EQ(mutx_create(&m), 0);
  EXPECT_EQ(GetPtrSize(reinterpret_cast<Ptr>(m)), 4);
  EXPECT_EQ(mutx_trylock(m), 0);
  EXPECT_NE(mutx_trylock(m) & 0xFFFF, 0);
  EXPECT_EQ(mutx_unlock(m), 0);
  // Would not return if the unlock before it had left the mutex held.
  EXPECT_EQ(mutx_lock(m), 0);
  EXPECT_EQ(mutx_unlock(m), 0);
  EXPECT_EQ(mutx_destroy(m), 0);
  Mem_FailNthAllocation(1);
  // A value other than null, so the check below proves that a failed create clears the caller's
  // variable.
  m = reinterpret_cast<mutx>(1);
  EXPECT_EQ(mutx_create(&m), 1);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(mutx_map_err(-29296), -29296);
}

}  // namespace
