// The options container: its bytes, round trips, the reader's answers to
// missing, odd and broken atoms, and running out of memory.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/exporter/host.h"

namespace {

using quortest::Atom;
using quortest::Bytes;

// Puts the first character in the highest byte, so "Vhgt" becomes 0x56686774. The text must have
// at least four characters. The casts through uint8_t keep a character above 0x7F from spreading
// its sign into the other bytes.
OSType Code(const char* text) {
  return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
         OSType(uint8_t(text[3]));
}

// The data of each leaf of a container's root, by type, read straight from
// the bytes.
std::map<std::string, Bytes> Leaves(const Bytes& c) {
  std::map<std::string, Bytes> leaves;
  // The first leaf is at 32, after a 12-byte header and the root's own 20-byte atom header. A leaf
  // has the same 20 bytes in front of its data, with the size at 0 and the type at 4.
  for (size_t at = 32; at + 20 <= c.size();) {
    const uint32_t size = (uint32_t(c[at]) << 24) | (uint32_t(c[at + 1]) << 16) | (c[at + 2] << 8) | c[at + 3];
    // The size includes the header, so less than 20 is impossible, and a size of 0 would keep the
    // walk on the spot. The walk stops there and returns what it has, which makes the caller's
    // count of leaves fail.
    if (size < 20 || at + size > c.size()) break;
    leaves[std::string(c.begin() + long(at) + 4, c.begin() + long(at) + 8)] =
        Bytes(c.begin() + long(at) + 20, c.begin() + long(at + size));
    at += size;
  }
  return leaves;
}

Bytes Written(const ZunikQTExportOptions* o) {
  QTAtomContainer c = ZunikQTExportOptionsGetAsAtomContainer(o);
  EXPECT_NE(c, nullptr);
  // The failure has been recorded already. The empty result lets the caller go on to its own
  // comparison without touching a null handle.
  if (!c) return {};
  Bytes b = quortest::BytesOf(c);
  EXPECT_EQ(QTDisposeAtomContainer(c), noErr);
  return b;
}

// Reads a container's bytes; the record (or null), the code and what was
// written to standard error.
struct Read {
  // The caller destroys the options when they are not null. On failure they are null and the
  // message says why.
  OSErr code;
  ZunikQTExportOptions* options;
  std::string message;
};
Read ReadBytes(const Bytes& bytes) {
  Handle h = quortest::HandleOf(bytes);
  // The out argument starts as an address that is not null and is no record, and the code as 1.
  // The reader must therefore overwrite both: with a record and noErr, or with null and an error.
  // These checks run for each container the tests read.
  auto* sentinel = reinterpret_cast<ZunikQTExportOptions*>(&h);
  Read r{1, sentinel, ""};
  ::testing::internal::CaptureStderr();
  r.code = ZunikQTExportOptionsCreateFromAtomContainer(h, &r.options);
  r.message = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(quortest::BytesOf(h) == bytes) << "the container is only read";
  DisposeHandle(h);
  EXPECT_EQ(r.code == noErr, r.options != nullptr);
  EXPECT_NE(r.options, sentinel);
  return r;
}

struct Records : ::testing::Test {
  ZunikQTExportOptions* golden = nullptr;  // a 2664-byte pattern as its video extra data, no sound extra data
  void SetUp() override {
    // A new record for each test, so a test may change it freely. The pattern makes a shifted or
    // shortened copy of the extra data visible.
    golden = quortest::DistinctRecord(quortest::Pattern(2664, 0x11), {});
    ASSERT_NE(golden, nullptr);
  }
  void TearDown() override { ZunikQTExportOptionsDestroy(golden); }
};

TEST_F(Records, TheGoldenContainer) {
  // 27 leaves hold 4 bytes of data and take 24 each, the empty sound extra data takes 20, and the
  // video extra data takes 20 + 2664. The root's size leaves out the 12-byte header: 3384 - 12 =
  // 3372, which is the 0x0D2C expected below.
  const Bytes written = Written(golden);
  EXPECT_EQ(written.size(), 3384u);  // 12 + 20 + 27 x 24 + 20 + 2684
  EXPECT_TRUE(written == quortest::ContainerBytes(quortest::AtomsOf(*golden)));
  // The root: 'sean' ID 1 with 29 children.
  EXPECT_TRUE(Bytes(written.begin() + 12, written.begin() + 32) ==
              (Bytes{0, 0, 0x0D, 0x2C, 's', 'e', 'a', 'n', 0, 0, 0, 1, 0, 0, 0, 29, 0, 0, 0, 0}));

  const std::map<std::string, Bytes> leaves = Leaves(written);
  EXPECT_EQ(leaves.size(), 29u);
  const struct {
    const char* type;
    Bytes data;
  } examples[] = {
      {"Tfmt", {0x00, 0x00, 0x02, 0x58}},  // 600
      {"Dfmt", {0x00, 0x00, 0x17, 0x70}},  // 6000
      {"Vcdc", {0x53, 0x45, 0x44, 0x47}},  // "SEDG"
      {"A on", {0, 0, 0, 1}},
      {"V on", {0, 0, 0, 1}},
      {"Vdrt", {0x00, 0x01, 0xE2, 0x40}},  // 123456
  };
  // Numbers are pinned as big-endian bytes, whatever the order of the machine: 600 is 0x0258.
  // Comparing only with the helper's container would miss a mistake that the helper shares.
  for (const auto& e : examples) {
    ASSERT_TRUE(leaves.count(e.type)) << e.type;
    EXPECT_TRUE(leaves.at(e.type) == e.data) << e.type;
  }
  // The codec code is four characters and not a number, so its bytes must come out in the order
  // they have in memory.
  std::memcpy(golden->video.codec_code, "mp4v", 4);
  EXPECT_TRUE(Leaves(Written(golden)).at("Vcdc") == (Bytes{0x6D, 0x70, 0x34, 0x76}));
}

TEST_F(Records, RoundTrips) {
  // A size of 0 is included for both kinds of extra data, because an atom without data is still
  // written and must read back as none.
  for (size_t video : {0, 2664}) {
    for (size_t audio : {0, 10}) {
      SCOPED_TRACE(std::to_string(video) + " and " + std::to_string(audio) + " bytes of extra data");
      ZunikQTExportOptions* o = quortest::DistinctRecord(quortest::Pattern(video, 5), quortest::Pattern(audio, 6));
      Read r = ReadBytes(Written(o));
      ASSERT_EQ(r.code, noErr);
      EXPECT_EQ(r.message, "");
      quortest::ExpectSameRecord(*r.options, *o);
      ZunikQTExportOptionsDestroy(r.options);
      ZunikQTExportOptionsDestroy(o);
    }
  }
  ZunikQTExportOptions* fresh = ZunikQTExportOptionsCreate();
  Read r = ReadBytes(Written(fresh));
  ASSERT_EQ(r.code, noErr);
  quortest::ExpectSameRecord(*r.options, *fresh, "a new record");
  EXPECT_EQ(r.options->time_scale, 0);
  EXPECT_EQ(r.options->duration, 0);
  ZunikQTExportOptionsDestroy(r.options);
  ZunikQTExportOptionsDestroy(fresh);
}

TEST_F(Records, OrderAndAtomsOfOtherTypesDoNotMatter) {
  // The leaves are shuffled, so a reader that relied on their stored positions would fail.
  std::vector<Atom> atoms = quortest::AtomsOf(*golden);
  std::reverse(atoms.begin(), atoms.end());
  std::rotate(atoms.begin(), atoms.begin() + 11, atoms.end());
  atoms.insert(atoms.begin() + 3, Atom{FourCharCode("zzzz"), quortest::Pattern(7, 1)});
  // The last two atoms have known types but IDs 2 and 3, so a search by type alone could pick them
  // up. The height would then be 99, and the 2-byte Ffmt would be refused with -50.
  atoms.push_back(Atom{FourCharCode("Vhgt"), quortest::BigEndian(99), 2});  // another ID
  atoms.push_back(Atom{FourCharCode("Ffmt"), {1, 2}, 3});
  Read r = ReadBytes(quortest::ContainerBytes(atoms));
  ASSERT_EQ(r.code, noErr);
  quortest::ExpectSameRecord(*r.options, *golden);
  ZunikQTExportOptionsDestroy(r.options);
}

// The committed container was made from the published layout by
// fixtures/make_options_container.py, independently of this code.
TEST_F(Records, TheCommittedContainerReadsBackInEveryBuild) {
  std::ifstream in(QUOR_EXPORTER_FIXTURES "/options.container", std::ios::binary);
  const Bytes fixture{std::istreambuf_iterator<char>(in), {}};
  // Ten bytes more than the golden container's 3384, for the ten bytes of sound extra data this
  // record has.
  ASSERT_EQ(fixture.size(), 3394u);
  ZunikQTExportOptions* expected = quortest::DistinctRecord(quortest::Pattern(2664, 0x11), quortest::Pattern(10, 0xA0));
  Read r = ReadBytes(fixture);
  ASSERT_EQ(r.code, noErr);
  quortest::ExpectSameRecord(*r.options, *expected);
  // Also checked in the other direction: writing the same record must give the fixture byte for
  // byte.
  EXPECT_TRUE(Written(expected) == fixture);
  ZunikQTExportOptionsDestroy(r.options);
  ZunikQTExportOptionsDestroy(expected);
}

TEST_F(Records, TheReadersAnswers) {
  const std::vector<Atom> all = quortest::AtomsOf(*golden);
  // What removing each atom gives, in the stored order.
  const OSErr kFlag = -2101, kValue = -50;
  // Entry i belongs to atom i of AtomsOf, so the two orders must be kept in step. A 0 marks an
  // atom that may be missing; there are four, Tfmt, Dfmt, enso and envi. The others give one of
  // two codes, and the message must carry the same one.
  const OSErr removed[29] = {0,     0,     kValue, kFlag, 0,     kValue, kFlag,  kValue, kFlag,  kValue,
                             kFlag, kValue, kFlag, kFlag, 0,     kValue, kFlag,  kFlag,  kValue, kValue,
                             kValue, kFlag, kValue, kFlag, kValue, kValue, kFlag, kValue, kFlag};
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string type(reinterpret_cast<const char*>(quortest::BigEndian(all[i].type).data()), 4);
    SCOPED_TRACE("without " + type);
    std::vector<Atom> atoms = all;
    atoms.erase(atoms.begin() + long(i));
    Read r = ReadBytes(quortest::ContainerBytes(atoms));
    EXPECT_EQ(r.code, removed[i]);
    if (removed[i]) {
      EXPECT_EQ(r.message, quortest::ParseMessage(removed[i]));
      // Nothing to free here: ReadBytes has checked that a failing read leaves no record.
      continue;
    }
    ASSERT_EQ(r.code, noErr);
    // A missing time scale or duration reads as 0. The other two optional atoms leave no trace in
    // the record, so the golden copy is expected unchanged.
    ZunikQTExportOptions* expected = ZunikQTExportOptionsCopy(golden);
    if (type == "Tfmt") expected->time_scale = 0;
    if (type == "Dfmt") expected->duration = 0;
    quortest::ExpectSameRecord(*r.options, *expected);
    ZunikQTExportOptionsDestroy(expected);
    ZunikQTExportOptionsDestroy(r.options);
  }

  // Replaces an atom's data and builds the container anew, so the sizes and the child count fit
  // again. Only the atom's content is odd, unlike in the tests of broken containers.
  auto with = [&](const char* type, Bytes data) {
    std::vector<Atom> atoms = all;
    for (Atom& a : atoms)
      if (a.type == Code(type)) a.data = data;
    return quortest::ContainerBytes(atoms);
  };
  auto without = [&](std::initializer_list<const char*> types) {
    std::vector<Atom> atoms;
    for (const Atom& a : all)
      if (std::none_of(types.begin(), types.end(),
                       [&](const char* t) { return a.type == Code(t); }))
        atoms.push_back(a);
    return quortest::ContainerBytes(atoms);
  };
  ZunikQTExportOptions* noFacts = ZunikQTExportOptionsCopy(golden);
  noFacts->time_scale = noFacts->duration = 0;
  ZunikQTExportOptions* noVideoExtra = ZunikQTExportOptionsCopy(golden);
  noVideoExtra->video.extra_data_size = 0;
  // The wrong length is treated by what the atom is for. Dfmt may be missing, so 5 bytes of it
  // succeed and give a duration of 0. Ffmt, Vcdc and Vhgt are required, so a wrong length gives
  // -50. A null record means that only the duration is checked.
  const struct {
    const char* what;
    Bytes container;
    OSErr code;
    const ZunikQTExportOptions* record;
  } cases[] = {
      {"enso changed", with("enso", quortest::BigEndian(0)), 0, golden},
      {"envi changed", with("envi", quortest::BigEndian(7)), 0, golden},
      {"no enso or envi", without({"enso", "envi"}), 0, golden},
      {"no Tfmt or Dfmt", without({"Tfmt", "Dfmt"}), 0, noFacts},
      {"Dfmt of 5 bytes", with("Dfmt", {1, 2, 3, 4, 5}), 0, nullptr},
      {"an empty Vxdt", with("Vxdt", {}), 0, noVideoExtra},
      {"Ffmt of 2 bytes", with("Ffmt", {0, 2}), -50, nullptr},
      {"Vcdc of 5 bytes", with("Vcdc", {'m', 'p', '4', 'v', 0}), -50, nullptr},
      {"an empty Vhgt", with("Vhgt", {}), -50, nullptr},
      {"only the root", quortest::ContainerBytes({}), -50, nullptr},
      {"no bytes at all", {}, -50, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ReadBytes(c.container);
    EXPECT_EQ(r.code, c.code);
    if (c.code) {
      EXPECT_EQ(r.message, quortest::ParseMessage(c.code));
    } else if (r.options) {
      EXPECT_EQ(r.message, "");
      if (c.record) quortest::ExpectSameRecord(*r.options, *c.record);
      if (!c.record) {
        EXPECT_EQ(r.options->duration, 0);
      }
      ZunikQTExportOptionsDestroy(r.options);
    }
  }
  ZunikQTExportOptionsDestroy(noFacts);
  ZunikQTExportOptionsDestroy(noVideoExtra);

  // No container: -50, no message, the out argument untouched.
  ZunikQTExportOptions* untouched = golden;
  ::testing::internal::CaptureStderr();
  // Differs from a handle that cannot be read: there ReadBytes expects the out argument to be set
  // to null, here it keeps its old value.
  EXPECT_EQ(ZunikQTExportOptionsCreateFromAtomContainer(nullptr, &untouched), -50);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(untouched, golden);
}

TEST_F(Records, BrokenContainersReadAsHoldingNoAtoms) {
  const Bytes whole = quortest::ContainerBytes(quortest::AtomsOf(*golden));
  // Cut anywhere: the root no longer fits.
  for (size_t length = 0; length < whole.size(); ++length) {
    // The root still claims 3372 bytes from offset 12, so even a cut of one byte leaves it too
    // large for the handle.
    Read r = ReadBytes(Bytes(whole.begin(), whole.begin() + long(length)));
    ASSERT_EQ(r.code, -50) << length;
  }
  // Both helpers take the bytes by value and return the changed copy, so the whole container stays
  // intact for the next row.
  auto put32 = [](Bytes b, size_t at, uint32_t v) {
    const Bytes be = quortest::BigEndian(v);
    std::copy(be.begin(), be.end(), b.begin() + long(at));
    return b;
  };
  auto put16 = [](Bytes b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
    return b;
  };
  // The last child is the video extra data, 20 + 2664 bytes, so it starts at 3384 - 2684 = 700. An
  // atom's child count is the 16-bit number at offset 14 of its header.
  const size_t root = 12, firstChild = 32, lastChild = whole.size() - 2684;
  // Most rows miss the right value by one. The root's children have 3372 - 20 = 3352 bytes, so a
  // first child of 3353 cannot fit. With a count of 28 the last leaf is not seen, and the answer
  // is the one for that atom missing. A last child one byte short still fits and is read.
  const struct {
    const char* what;
    Bytes container;
    OSErr code;
  } cases[] = {
      {"root larger than the handle", put32(whole, root, 3373), -50},
      {"root smaller than its children", put32(whole, root, 3371), -50},
      {"root size 0", put32(whole, root, 0), -50},
      {"root size 19", put32(whole, root, 19), -50},
      {"root size past 2 GiB", put32(whole, root, 0xFFFFFFF0), -50},
      {"root without children", put16(whole, root + 14, 0), -50},
      {"root with 28 children", put16(whole, root + 14, 28), -2101},
      {"root with 30 children", put16(whole, root + 14, 30), -50},
      {"root with 65535 children", put16(whole, root + 14, 0xFFFF), -50},
      {"a leaf with a child", put16(whole, firstChild + 14, 1), -50},
      {"first child size 0", put32(whole, firstChild, 0), -50},
      {"first child size 19", put32(whole, firstChild, 19), -50},
      {"first child past the root", put32(whole, firstChild, 3353), -50},
      {"first child size 0xFFFFFFFF", put32(whole, firstChild, 0xFFFFFFFF), -50},
      {"last child one byte long", put32(whole, lastChild, 2685), -50},
      {"last child one byte short", put32(whole, lastChild, 2683), 0},
      {"bytes after the root", [&] {
         Bytes b = whole;
         b.resize(b.size() + 100, 0xFF);
         return b;
       }(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ReadBytes(c.container);
    EXPECT_EQ(r.code, c.code);
    if (c.code) {
      EXPECT_EQ(r.message, quortest::ParseMessage(c.code));
    }
    // Also called for the rows that failed, where the options are null, so it relies on the
    // destroy function accepting null.
    ZunikQTExportOptionsDestroy(r.options);
  }
  // Every size and child count replaced by a few odd values: whatever the
  // answer, nothing is read outside the handle (the sanitizers watch).
  std::vector<size_t> atoms{root};
  // Only the low 16 bits of each size are read, which is enough because the largest child is 2684
  // bytes. The 30 offsets are the root and its 29 children.
  for (size_t at = firstChild; at < whole.size(); at += size_t(whole[at + 2] << 8 | whole[at + 3])) atoms.push_back(at);
  ASSERT_EQ(atoms.size(), 30u);
  for (size_t at : atoms) {
    for (uint32_t v : {0u, 1u, 20u, 21u, 24u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      Read r = ReadBytes(put32(whole, at, v));
      ZunikQTExportOptionsDestroy(r.options);
      // The cast keeps the low 16 bits, so both of the largest values become a count of 65535.
      r = ReadBytes(put16(whole, at + 14, uint16_t(v)));
      ZunikQTExportOptionsDestroy(r.options);
    }
  }
}

TEST_F(Records, RunningOutOfMemory) {
  // The bytes are written before failures are forced, so the reading half below starts from a
  // complete container.
  const Bytes whole = Written(golden);
  quortest::ForEachAllocationFailure([this] {
    QTAtomContainer c = ZunikQTExportOptionsGetAsAtomContainer(golden);
    // Null must come back exactly when an allocation failed: no half-built container, and no
    // failure without a cause.
    EXPECT_EQ(c == nullptr, quortest::FailureFired());
    if (c) QTDisposeAtomContainer(c);
  });
  // Made outside the loop, so the forced failures hit only what the reader allocates, not the
  // input.
  Handle h = quortest::HandleOf(whole);
  quortest::ForEachAllocationFailure([h] {
    ZunikQTExportOptions* o = nullptr;
    ::testing::internal::CaptureStderr();
    const OSErr code = ZunikQTExportOptionsCreateFromAtomContainer(h, &o);
    const std::string message = ::testing::internal::GetCapturedStderr();
    // Running out of memory has a code of its own, -108, so it cannot be mistaken for a container
    // that is missing an atom. The record built so far must not reach the caller.
    if (quortest::FailureFired()) {
      EXPECT_EQ(code, -108);
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(message, quortest::ParseMessage(-108));
    } else {
      EXPECT_EQ(code, noErr);
      ZunikQTExportOptionsDestroy(o);
    }
  });
  DisposeHandle(h);
}

}  // namespace
