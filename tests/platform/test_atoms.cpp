// Atom containers: the published layout byte for byte, where inserts go,
// what the data calls accept, and containers whose sizes or counts lie.
#include "platform/atoms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Packs the first character into the top byte, so "leaf" becomes 0x6C656166. The text must have at
// least four characters. The casts to uint8_t keep a character above 127 from spreading its sign
// into the higher bytes.
OSType Code(const char* text) {
  return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
         OSType(uint8_t(text[3]));
}

// Returns a copy, so a snapshot taken before a call stays as it was even if the call changes or
// moves the handle's block.
Bytes BytesOf(QTAtomContainer c) {
  const auto* p = reinterpret_cast<const uint8_t*>(*c);
  return Bytes(p, p + GetHandleSize(c));
}

// An atom header: size, type, ID, reserved, child count, reserved.
Bytes Header(uint32_t size, const char* type, uint32_t id, uint16_t children) {
  // Numbers are stored with the high byte first, so a size of 106 is written 00 00 00 6A. The size
  // counts these 20 bytes plus all data or children after them. The reserved bytes, 12 to 13 and
  // 16 to 19, stay zero.
  Bytes b(20, 0);
  for (int i = 0; i < 4; ++i) {
    b[size_t(i)] = uint8_t(size >> (24 - 8 * i));
    b[size_t(4 + i)] = uint8_t(type[i]);
    b[size_t(8 + i)] = uint8_t(id >> (24 - 8 * i));
  }
  b[14] = uint8_t(children >> 8);
  b[15] = uint8_t(children);
  return b;
}
// The left operand is taken by value, so joining parts onto an existing array leaves that array
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives each test a fresh container and requires that it can still be disposed of afterwards, even
// when the test made calls that were refused.
struct Container : ::testing::Test {
  QTAtomContainer c = nullptr;
  void SetUp() override { ASSERT_EQ(QTNewAtomContainer(&c), noErr); }
  void TearDown() override { EXPECT_EQ(QTDisposeAtomContainer(c), noErr); }
  // An index of 0 asks for the place after the last atom of that type, and other positions count
  // from 1. The atom handed back is a byte offset into the container, so an insert in front of it
  // makes it stale.
  OSErr Insert(QTAtom parent, const char* type, QTAtomID id, int16_t index, const Bytes& data, QTAtom* atom = nullptr) {
    return QTInsertChild(c, parent, Code(type), id, index,
                         int32_t(data.size()), data.data(), atom);
  }
  QTAtom Find(QTAtom parent, const char* type, QTAtomID id, int16_t* index = nullptr) {
    return QTFindChildByID(c, parent, Code(type), id, index);
  }
};

TEST_F(Container, TheLayoutByteForByte) {
  // A new container is 32 bytes long: 12 zero bytes and a root atom without children.
  EXPECT_TRUE(BytesOf(c) == Bytes(12) + Header(20, "sean", 1, 0));
  QTAtom parent = 0;
  ASSERT_EQ(Insert(kParentAtomIsContainer, "leaf", 2, 0, {1, 2, 3, 4}), noErr);
  ASSERT_EQ(Insert(kParentAtomIsContainer, "prnt", 1, 0, {}, &parent), noErr);
  // The offset in parent still holds here, because nothing has been inserted before 'prnt' since
  // it was returned. The next insert puts a 20-byte leaf in front of it and moves it from 56 to
  // 76, so it is looked up again below.
  ASSERT_EQ(Insert(parent, "chld", 5, 0, {'a', 'b'}), noErr);
  ASSERT_EQ(Insert(kParentAtomIsContainer, "leaf", 1, 0, {}), noErr);
  // Each ancestor's size grows with what is inserted under it; a new atom of
  // a type already there goes after the last one of that type.
  const Bytes expected = Bytes(12) + Header(20 + 24 + 20 + 42, "sean", 1, 3) + Header(24, "leaf", 2, 0) +
                         Bytes{1, 2, 3, 4} + Header(20, "leaf", 1, 0) + Header(42, "prnt", 1, 1) +
                         Header(22, "chld", 5, 0) + Bytes{'a', 'b'};
  EXPECT_TRUE(BytesOf(c) == expected);

  int16_t index = -1;
  EXPECT_EQ(Find(kParentAtomIsContainer, "leaf", 1, &index), 12 + 20 + 24);
  // The index counts atoms of the same type under one parent, starting at 1, and follows position
  // rather than ID: leaf 1 was added after leaf 2.
  EXPECT_EQ(index, 2);
  const QTAtom prnt = Find(kParentAtomIsContainer, "prnt", 1);
  EXPECT_EQ(prnt, 12 + 20 + 24 + 20);
  EXPECT_EQ(Find(prnt, "chld", 5, &index), prnt + 20);
  EXPECT_EQ(index, 1);
  // The search does not descend into 'prnt', where 'chld' 5 lives. A miss returns 0 and also sets
  // the index to 0, overwriting the 1 from the call before.
  EXPECT_EQ(Find(kParentAtomIsContainer, "chld", 5, &index), 0) << "only children of the parent";
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Find(kParentAtomIsContainer, "leaf", 3), 0);
}

TEST_F(Container, InsertPositionsAndRefusals) {
  ASSERT_EQ(Insert(0, "aaaa", 1, 0, {}), noErr);
  ASSERT_EQ(Insert(0, "bbbb", 1, 0, {}), noErr);
  ASSERT_EQ(Insert(0, "aaaa", 2, 0, {}), noErr);  // after aaaa 1
  ASSERT_EQ(Insert(0, "aaaa", 3, 1, {}), noErr);  // before the first aaaa
  ASSERT_EQ(Insert(0, "aaaa", 4, 4, {}), noErr);  // one past the last aaaa
  // The IDs in the order they end up: 1 and 2 are appended, 3 goes in at index 1, and 4 at index 4
  // when three exist. At 20 bytes each they start at 32, 52, 72 and 92, which pushes 'bbbb' to
  // 112.
  const int16_t expected[] = {3, 1, 2, 4};
  for (int16_t i = 0; i < 4; ++i) {
    int16_t index = 0;
    EXPECT_EQ(Find(0, "aaaa", expected[i], &index), 12 + 20 + 20 * i);
    EXPECT_EQ(index, i + 1);
  }
  EXPECT_EQ(Find(0, "bbbb", 1), 12 + 20 + 80);

  QTAtom leaf = 0;
  ASSERT_EQ(Insert(0, "data", 1, 0, {9}, &leaf), noErr);
  const Bytes withLeaf = BytesOf(c);
  // Four 'aaaa' atoms exist, so 5 is the highest index an insert may use and 6 is refused. Offset
  // 13 lies inside the root's header, not at the start of an atom. An atom holds either data or
  // children, hence the refusal for the leaf.
  const struct {
    const char* what;
    QTAtom parent;
    const char* type;
    QTAtomID id;
    int16_t index;
    OSErr result;
  } refusals[] = {
      {"the same type and ID", 0, "aaaa", 2, 0, duplicateAtomTypeAndIDErr},
      {"an index past the count", 0, "aaaa", 9, 6, atomIndexInvalidErr},
      {"a negative index", 0, "aaaa", 9, -1, paramErr},
      {"ID 0", 0, "aaaa", 0, 0, paramErr},
      {"a parent that holds data", leaf, "cccc", 1, 0, invalidAtomErr},
      {"no atom there", 13, "cccc", 1, 0, invalidAtomErr},
      {"a negative atom", -5, "cccc", 1, 0, invalidAtomErr},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(Insert(r.parent, r.type, r.id, r.index, {7}), r.result) << r.what;
    EXPECT_TRUE(BytesOf(c) == withLeaf) << r.what;
  }
  // A null pointer is refused when a size of 4 claims there is data, and so is a negative size
  // with a valid pointer.
  EXPECT_EQ(QTInsertChild(c, 0, FourCharCode("cccc"), 1, 0, 4, nullptr, nullptr), paramErr);
  EXPECT_EQ(QTInsertChild(c, 0, FourCharCode("cccc"), 1, 0, -1, "x", nullptr), paramErr);

  // Out of memory: the Memory Manager's error, the container as it was.
  Mem_FailNthAllocation(1);
  EXPECT_EQ(Insert(0, "cccc", 1, 0, {1}), memFullErr);
  EXPECT_TRUE(BytesOf(c) == withLeaf);
  Mem_FailNthAllocation(1);
  // Starting from a live handle instead of null makes the check below meaningful: a failed call
  // must clear the result. Only this copy is overwritten, so TearDown can still dispose of c.
  QTAtomContainer none = c;
  EXPECT_EQ(QTNewAtomContainer(&none), memFullErr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(QTNewAtomContainer(nullptr), paramErr);
  EXPECT_EQ(QTDisposeAtomContainer(nullptr), nilHandleErr);
}

TEST_F(Container, DataCalls) {
  QTAtom word = 0, bytes = 0, empty = 0, parent = 0;
  ASSERT_EQ(Insert(0, "word", 1, 0, {0, 0, 2, 0x58}, &word), noErr);
  ASSERT_EQ(Insert(0, "byte", 1, 0, {1, 2, 3, 4, 5, 6}, &bytes), noErr);
  ASSERT_EQ(Insert(0, "none", 1, 0, {}, &empty), noErr);
  ASSERT_EQ(Insert(0, "prnt", 1, 0, {}, &parent), noErr);
  // This child is what makes 'prnt' a parent. Without it the atom would be an empty leaf like
  // 'none', and the data calls would accept it.
  ASSERT_EQ(Insert(parent, "chld", 1, 0, {}), noErr);
  // Offsets of atoms after an insert point move; find them again.
  word = Find(0, "word", 1);
  bytes = Find(0, "byte", 1);
  empty = Find(0, "none", 1);
  parent = Find(0, "prnt", 1);

  // With sizeOrLess false the data must be exactly as long as matching; with true, matching is an
  // upper limit, so 6 bytes pass for 8 but not for 4. Nothing is cut to fit.
  const struct {
    const char* what;
    QTAtom atom;
    bool sizeOrLess;
    int32_t matching;
    OSErr result;
    int32_t actual;
  } copies[] = {
      {"exactly 4", word, false, 4, noErr, 4},
      {"4 of 6", bytes, false, 4, kQTAtomDataSizeErr, -1},
      {"6, up to 8", bytes, true, 8, noErr, 6},
      {"6, up to 4", bytes, true, 4, kQTAtomDataSizeErr, -1},
      {"4 asked of none", empty, false, 4, kQTAtomDataSizeErr, -1},
      {"none, up to 4", empty, true, 4, noErr, 0},
      {"a parent", parent, false, 4, notLeafAtomErr, -1},
      {"no atom there", word + 1, false, 4, invalidAtomErr, -1},
  };
  for (const auto& k : copies) {
    uint8_t out[8] = {};
    // Starts at a value no size can have, so the rows expecting -1 prove that a refused call
    // leaves the size untouched.
    int32_t actual = -1;
    EXPECT_EQ(QTCopyAtomDataToPtr(c, k.atom, k.sizeOrLess, k.matching, out, &actual), k.result) << k.what;
    EXPECT_EQ(actual, k.actual) << k.what;
  }
  uint8_t out[4];
  ASSERT_EQ(QTCopyAtomDataToPtr(c, word, false, 4, out, nullptr), noErr);
  EXPECT_TRUE(Bytes(out, out + 4) == (Bytes{0, 0, 2, 0x58}));

  int32_t size = -1;
  Ptr data = nullptr;
  ASSERT_EQ(QTGetAtomDataPtr(c, bytes, &size, &data), noErr);
  EXPECT_EQ(size, 6);
  // The pointer leads into the container's own block, just past the 20-byte header, and is not a
  // copy. An insert can shift or move that block, so the pointer should be used before the
  // container changes.
  EXPECT_EQ(data, *c + bytes + 20);
  ASSERT_EQ(QTGetAtomDataPtr(c, empty, &size, &data), noErr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(QTGetAtomDataPtr(c, parent, &size, &data), notLeafAtomErr);
  EXPECT_EQ(QTGetAtomDataPtr(c, word, nullptr, &data), paramErr);
}

TEST(BrokenContainers, HoldNoAtomsAndRefuseEveryCall) {
  // Root with two leaves: 'aaaa' of 4 bytes and a parent 'pppp' with one
  // empty child.
  const Bytes good = Bytes(12) + Header(20 + 24 + 40, "sean", 1, 2) + Header(24, "aaaa", 1, 0) + Bytes{1, 2, 3, 4} +
                     Header(40, "pppp", 1, 1) + Header(20, "cccc", 1, 0);
  // Patches one field in a fresh copy of the good container, so a case differs from it in a single
  // number.
  auto with32 = [&](size_t at, uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    return b;
  };
  auto with16 = [&](size_t at, uint16_t v) {
    Bytes b = good;
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
    return b;
  };
  // Offsets of the four atoms: 12 + 20 = 32, then 32 + 24 = 56, then 56 + 20 = 76. The last one
  // ends at 96, which is also the end of the root (12 + 84) and of the handle.
  const size_t root = 12, a = 32, p = 56, child = 76;
  // Several sizes miss by one byte: a root of 85, 'aaaa' of 65 and 'cccc' of 21 would each end at
  // 97 instead of 96. 0xFFFFFFEC is -20 in 32 bits, so adding it to 32 wraps round to 12, the root
  // again, where a plain comparison of ends would see nothing odd. A size of 0 would keep a walk
  // on the same atom.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"no bytes", {}},
      {"only the header", Bytes(12)},
      {"a root header cut short", Bytes(good.begin(), good.begin() + 31)},
      {"the last byte cut", Bytes(good.begin(), good.end() - 1)},
      {"root larger than the handle", with32(root, 85)},
      {"root size 19", with32(root, 19)},
      {"root size near 4 GiB", with32(root, 0xFFFFFFFF)},
      {"a child past the root", with32(a, 65)},
      {"a child of size 0", with32(a, 0)},
      {"a child size that wraps", with32(a, 0xFFFFFFEC)},
      {"root counting 3 children", with16(root + 14, 3)},
      {"a leaf counting a child", with16(a + 14, 1)},
      {"a grandchild past its parent", with32(child, 21)},
      {"a parent counting 2 children", with16(p + 14, 2)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(k.bytes.data(), &h, Size(k.bytes.size())), noErr);
    int16_t index = -1;
    // The find call has no error result, so a broken container looks like a miss: 0 with the index
    // cleared. The calls that return an OSErr name the broken container instead. This holds even
    // when the damage lies in 'pppp' and 'aaaa' is intact, so the tree is judged as a whole.
    EXPECT_EQ(QTFindChildByID(h, 0, FourCharCode("aaaa"), 1, &index), 0);
    EXPECT_EQ(index, 0);
    uint8_t out[4];
    EXPECT_EQ(QTCopyAtomDataToPtr(h, QTAtom(a), false, 4, out, nullptr), invalidAtomContainerErr);
    int32_t size;
    Ptr data;
    EXPECT_EQ(QTGetAtomDataPtr(h, QTAtom(a), &size, &data), invalidAtomContainerErr);
    EXPECT_EQ(QTInsertChild(h, 0, FourCharCode("zzzz"), 1, 0, 1, "z", nullptr), invalidAtomContainerErr);
    EXPECT_TRUE(BytesOf(h) == k.bytes);
    DisposeHandle(h);
  }
  // The good one reads, and bytes after the root are ignored.
  Bytes longer = good + Bytes(7, 0xFF);
  Handle h = nullptr;
  // The handle is 103 bytes long while the root ends at 96. Extra bytes after the root are
  // allowed, unlike a root that reaches past the handle.
  ASSERT_EQ(PtrToHand(longer.data(), &h, Size(longer.size())), noErr);
  EXPECT_EQ(QTFindChildByID(h, 0, FourCharCode("aaaa"), 1, nullptr), QTAtom(a));
  EXPECT_EQ(QTFindChildByID(h, QTAtom(p), FourCharCode("cccc"), 1, nullptr), QTAtom(child));
  EXPECT_EQ(QTFindChildByID(nullptr, 0, FourCharCode("aaaa"), 1, nullptr), 0);
  DisposeHandle(h);
}

}  // namespace
