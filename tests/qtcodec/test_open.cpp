// The codec component opened as a host opens it: Open's outcomes, the
// registrations, and the component-wide codec information.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "QuickTime/codec/handlers.h"
#include "platform/base_decompressor.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "tests/qtcodec/host.h"

namespace {

using quortest::Compressor;
using quortest::FindCodec;
using quortest::Globals;
using quortest::TheShim;

// Opens and closes component instances as a host would, then checks result codes, live memory
// blocks, the shim's qz_init balance and the component's refcon to see that each path gives back
// what it took. The shim, the base decompressor and the 'qtim' Gestalt value outlive a single
// test, so SetUp restores them and a test may change them freely. Most checks compare against a
// count taken at the start of the test or case, not against zero.
struct Open : ::testing::Test {
  void SetUp() override {
    TheShim().Reset();
    BaseDecompressor_Reset();
    System_SetGestalt(FourCharCode("qtim"), 0x07008000);
  }
};

TEST_F(Open, EveryRegistrationOpensAndCloses) {
  const long live = Mem_LiveBlocks();
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  ComponentInstance ci = OpenComponent(Compressor());
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(CloseComponent(ci), noErr);

  // One decompressor for every stream code the library decodes.
  const ComponentDescription decompressors{FourCharCode("imdc"), 0, FourCharCode("QUOR"), 0, 0};
  std::set<OSType> subtypes;
  // Zero fields in the search description match anything, so this walks each 'imdc' of
  // manufacturer 'QUOR' whatever its subtype.
  for (Component c = FindNextComponent(nullptr, &decompressors); c; c = FindNextComponent(c, &decompressors)) {
    ComponentDescription d;
    GetComponentInfo(c, &d, nullptr, nullptr, nullptr);
    EXPECT_NE(lib.qz_can_decode_fourcc(d.componentSubType), 0u) << std::hex << d.componentSubType;
    // The insert reports false for a code already in the set, so two registrations of one subtype
    // fail here.
    EXPECT_TRUE(subtypes.insert(d.componentSubType).second);
    ComponentInstance i = OpenComponent(c);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(CloseComponent(i), noErr);
  }
  EXPECT_EQ(subtypes.size(), 64u);
  EXPECT_TRUE(subtypes.count(4) && subtypes.count(FourCharCode("QOR1")) && subtypes.count(FourCharCode("DIV3")));
  // Refused codes are checked on both sides: the library declines them and no decompressor is
  // registered for them.
  for (OSType refused : {FourCharCode("H264"), FourCharCode("MPG4"), FourCharCode("DIV2")}) {
    EXPECT_EQ(lib.qz_can_decode_fourcc(refused), 0u);
    EXPECT_EQ(subtypes.count(refused), 0u);
  }
  EXPECT_EQ(Mem_LiveBlocks(), live);
  EXPECT_EQ(TheShim().InitCount(), 0);
}

TEST_F(Open, FailuresReturnTheirCodeAndLeaveNothingBehind) {
  const std::string noResources =
      quortest::RegisterCopy("NoResourceFile", QUOR_QTCODEC_FIXTURES "/no_resfile.rsrc");
  // The file goes after registration, so the component can still be found but its resource file
  // cannot be opened.
  std::filesystem::remove(noResources);
  quortest::RegisterCopy("NoCodecInfo", QUOR_QTCODEC_FIXTURES "/no_cdci.rsrc");
  // The two call counts show how far Open got: 0/0 stopped before qz_init, 1/0 had qz_init itself
  // fail and so owes no qz_terminate, and 1/1 failed later and had to undo it.
  const struct Case {
    const char* what;
    std::function<void()> arrange;
    OSType subType;
    ComponentResult result;
    int32_t initCalls;
    int32_t terminateCalls;
  } cases[] = {
      {"version one below 0x05000000", [] { TheShim().FakeVersion(0x04FFFFFF); }, FourCharCode("QOR2"), -876, 0, 0},
      {"qz_init fails", [] { TheShim().FailInit(1); }, FourCharCode("QOR2"), -108, 1, 0},
      {"no base decompressor", [] { UnregisterComponent(BaseDecompressor_Component()); }, FourCharCode("QOR2"),
       invalidComponentID, 0, 0},
      {"the base decompressor fails to open", [] { BaseDecompressor_SetOpenResult(-2000); }, FourCharCode("QOR2"),
       -2000, 0, 0},
      {"no resource file", [] {}, FourCharCode("NRES"), -108, 1, 1},
      {"no 'cdci' 128", [] {}, FourCharCode("NCDI"), resNotFound, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TheShim().Reset();
    BaseDecompressor_Reset();
    const long live = Mem_LiveBlocks();
    Component codec = FindCodec(FourCharCode("imco"), c.subType);
    ASSERT_NE(codec, nullptr);
    // Runs after the resets above, which would otherwise wipe out the fault it sets up.
    c.arrange();
    ComponentInstance ci = nullptr;
    EXPECT_EQ(OpenAComponent(codec, &ci), c.result);
    EXPECT_EQ(ci, nullptr);
    EXPECT_EQ(Mem_LiveBlocks(), live);
    EXPECT_EQ(TheShim().InitCount(), 0);
    EXPECT_EQ(TheShim().Calls("qz_init"), c.initCalls);
    EXPECT_EQ(TheShim().Calls("qz_terminate"), c.terminateCalls);
    EXPECT_EQ(GetComponentRefcon(codec), 0);
    EXPECT_EQ(CountComponentInstances(codec), 0);
  }
  BaseDecompressor_Reset();
}

TEST_F(Open, EachAllocationFailingInTurn) {
  const long live = Mem_LiveBlocks();
  int failures = 0, successes = 0;
  // Has no upper bound: n grows until Open makes fewer than n allocations. If Open made 85, passes
  // 1 to 85 would each fail one and pass 86 would end the loop.
  for (long n = 1;; ++n) {
    Mem_FailNthAllocation(n);
    ComponentInstance ci = nullptr;
    const OSErr result = OpenAComponent(Compressor(), &ci);
    // A failure still pending means the nth allocation was never reached. This must be read before
    // the next line disarms it.
    const bool hit = !Mem_FailurePending();
    Mem_FailNthAllocation(0);
    if (!hit) {
      ASSERT_EQ(result, noErr);
      CloseComponent(ci);
      break;
    }
    if (result == noErr) {
      // Only the wanted pixel types may be missing from an open instance.
      EXPECT_EQ(Globals(ci)->wantedPixelTypes, nullptr) << n;
      CloseComponent(ci);
      successes += 1;
    } else {
      EXPECT_EQ(result, memFullErr) << n;
      failures += 1;
    }
    if (Mem_LiveBlocks() == live + 1) {
      // The record's block failed after its node in the tracked list was
      // made: the node stays free for the next record, and goes with it.
      ComponentInstance next = OpenComponent(Compressor());
      CloseComponent(next);
    }
    EXPECT_EQ(Mem_LiveBlocks(), live) << n;
    EXPECT_EQ(TheShim().InitCount(), 0) << n;
  }
  // Exactly one allocation, the wanted pixel types, is optional; failing any other must fail Open.
  EXPECT_EQ(successes, 1);
  EXPECT_GT(failures, 80) << "the record, 80 mutexes, the shared block, the resource";
}

TEST_F(Open, TheQuickTimeVersionChoosesTheWantedPixelTypes) {
  const std::vector<OSType> qt4 = {FourCharCode("yuvs"), FourCharCode("2vuy"), 0};
  const std::vector<OSType> qt5 = {FourCharCode("y420"), 0};
  // The versions sit on both sides of each boundary: 'y420' is wanted from 0x05008000 up to
  // 0x07007FFF, the packed types below and above that range.
  const struct {
    int32_t version;
    std::vector<OSType> types;
  } cases[] = {{0x05007FFF, qt4}, {0x05008000, qt5}, {0x07007FFF, qt5}, {0x07008000, qt4}};
  for (const auto& c : cases) {
    System_SetGestalt(FourCharCode("qtim"), c.version);
    ComponentInstance ci = OpenComponent(Compressor());
    ASSERT_NE(ci, nullptr);
    Handle h = Globals(ci)->wantedPixelTypes;
    ASSERT_NE(h, nullptr);
    const auto* types = reinterpret_cast<const OSType*>(*h);
    // The handle's size gives the entry count with the closing 0 included, 12 bytes for three
    // entries, so a missing terminator or an extra type fails too.
    EXPECT_EQ(std::vector<OSType>(types, types + GetHandleSize(h) / 4), c.types) << std::hex << c.version;
    CloseComponent(ci);
  }
}

TEST_F(Open, TheCodecInformationIsReadOncePerRunOfInstances) {
  const long live = Mem_LiveBlocks();
  // Counted relative to here, since earlier opens in the same process also read the file.
  const long read = Res_FilesOpened();
  ComponentInstance a = OpenComponent(Compressor());
  ComponentInstance b = OpenComponent(Compressor());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Res_FilesOpened(), read + 1) << "the second instance does not read the resource";
  EXPECT_EQ(Globals(a)->codecInfoBlock, Globals(b)->codecInfoBlock);
  EXPECT_EQ(GetComponentRefcon(Compressor()), reinterpret_cast<intptr_t>(Globals(a)->codecInfoBlock));
  // Instances share this block through the refcon, so it must not be purged while one is open.
  EXPECT_FALSE(Mem_IsPurgeable(*Globals(a)->codecInfoBlock));
  // The instance that read the resource closes first, and the block must survive for the other.
  CloseComponent(a);
  EXPECT_NE(GetComponentRefcon(Compressor()), 0);
  CloseComponent(b);
  EXPECT_EQ(GetComponentRefcon(Compressor()), 0);
  EXPECT_EQ(Mem_LiveBlocks(), live) << "the last Close disposes the codec information";
  ComponentInstance c = OpenComponent(Compressor());
  EXPECT_EQ(Res_FilesOpened(), read + 2) << "the next first instance reads it again";
  CloseComponent(c);
}

}  // namespace
