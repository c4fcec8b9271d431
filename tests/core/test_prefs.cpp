/*
 * Pins down the preferences record as an exchanged binary format and as the source of an encoder
 * context's settings. Helpers build default, garbage-filled and deliberately unusual records, and
 * most tests compare whole records byte by byte, so a field changed by mistake shows up as well as
 * a wrong result. The tests go from the raw layout and the range checks through upgrading old or
 * truncated records to applying a record to a context, in full or in mid-stream. The last group
 * moves the custom matrices through 128-byte files and buffers, failing writes included.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/memory.h"
#include "core/prefs.h"
#include "core/quant.h"

namespace {

using Mutation = std::function<void(Prefs&)>;

Prefs Defaults() {
  Prefs p;
  Prefs_Reset(&p);
  return p;
}

// Filling with 0xA5 makes a byte that the tested function forgets to write differ from the
// expected record; fresh memory might hold the right value by chance.
Prefs Garbage() {
  Prefs p;
  std::memset(&p, 0xA5, sizeof p);
  return p;
}

// Compares the raw storage, so reserved words and the bytes behind a path's NUL count too.
bool SameBytes(const Prefs& a, const Prefs& b) { return std::memcmp(&a, &b, sizeof(Prefs)) == 0; }

// Uses memcpy because the image is a plain byte vector; the word is stored in the machine's own
// byte order, as the struct stores it.
void PutWord(std::vector<uint8_t>& image, size_t offset, uint32_t v) { std::memcpy(&image[offset], &v, 4); }

// A record whose every field differs from the defaults and is still valid,
// reserved bytes and the unused path included.
Prefs Unusual() {
  // Starting from the defaults keeps magic, formatVersion and recordSize valid; the tests that
  // need a foreign or old header change those themselves.
  Prefs p = Defaults();
  p.rateControlMode = 3;
  p.fixedQP = 7;
  p.reserved20 = -9;
  p.bytesPerFrame = 1234;
  p.keyInterval = 25;
  p.secondPassFreeQP = 1;
  p.flags = 0x0015;
  std::strcpy(p.passLogPath, "/tmp/some.log");
  std::memset(p.mvFilePath, 'm', sizeof p.mvFilePath);  // not checked, so no NUL needed
  p.bytesPerSecond = -1;
  p.minQP = 4;
  p.maxQP = 30;
  p.secondPassParam = 5;
  p.secondPassWeight = 0.75f;
  for (uint32_t& w : p.reserved2108) w = 0xDEADBEEF;
  p.aspectCode = 15;
  p.parWidth = 256;
  p.parHeight = 3;
  p.preset = 4;
  p.matrixType = kMatrixCustom;
  for (int i = 0; i < 64; ++i) {
    // Intra entry 0 must be 8 for Prefs_Check to pass. The others run from 130 to 254, and the
    // inter entries from 255 down to 192, all within 1..255.
    p.customIntraMatrix[i] = i == 0 ? 8 : uint32_t(128 + 2 * i);
    p.customInterMatrix[i] = uint32_t(255 - i);
  }
  return p;
}

TEST(Prefs, ResetWritesTheDefaultImage) {
  // The layout is an exchanged format: build it from raw offsets.
  std::vector<uint8_t> image(2664, 0);
  // Pairs of byte offset and value. The gaps are filled below: paths at 40 and 1064, the weight at
  // 2104, matrices at 2152 and 2408. The reserved words at 2108 stay zero. The explicit zeros
  // change nothing in the image but record that a field lives there.
  const std::pair<size_t, uint32_t> words[] = {
      {0, 0x514F5232}, {4, 0x04050201}, {8, 2664}, {12, 1},    {16, 3},    {20, 4},    {24, 6144},
      {28, 300},       {32, 0},         {36, 0x6403}, {2088, 150}, {2092, 2}, {2096, 22}, {2100, 0},
      {2132, 1},       {2136, 1},       {2140, 1},    {2144, 3},   {2148, 0},
  };
  for (auto [offset, value] : words) PutWord(image, offset, value);
  const float weight = 0.2f;
  std::memcpy(&image[2104], &weight, 4);
  // The lengths leave out the terminating NUL, which the zeroed image supplies, as it does the
  // rest of each 1024-byte path.
  std::memcpy(&image[40], "quor2pass.log", 13);
  std::memcpy(&image[1064], "quor2pass.mv", 12);
  for (size_t i = 0; i < 64; ++i) {
    PutWord(image, 2152 + 4 * i, kCoefficientIntra[i]);
    // The last word ends at 2408 + 4 * 64 = 2664, exactly the record size.
    PutWord(image, 2408 + 4 * i, kCoefficientInter[i]);
  }
  EXPECT_EQ(kCoefficientIntra[0], 8u);
  EXPECT_EQ(kCoefficientInter[63], 33u);

  EXPECT_EQ(Prefs_Size(), 2664u);
  Prefs p = Garbage();
  Prefs_Reset(&p);
  // Since p held garbage before the reset, equality also proves that the reset writes all 2664
  // bytes.
  EXPECT_EQ(std::memcmp(&p, image.data(), image.size()), 0);
  EXPECT_EQ(Prefs_Check(&p), 0);

  Prefs q = Unusual();
  // Must touch the two matrices alone; every other unusual value, matrixType included, has to
  // survive.
  Prefs_Reset_CustomMatrix(&q);
  Prefs expected = Unusual();
  std::memcpy(expected.customIntraMatrix, p.customIntraMatrix, 256);
  std::memcpy(expected.customInterMatrix, p.customInterMatrix, 256);
  EXPECT_TRUE(SameBytes(q, expected));
}

TEST(Prefs, NewAndDispose) {
  const long live = Core_LiveAllocations();
  Prefs* p = Prefs_New();
  ASSERT_TRUE(p);
  EXPECT_TRUE(SameBytes(*p, Defaults()));
  Prefs_Dispose(p);
  Prefs_Dispose(nullptr);
  // Makes the allocation inside Prefs_New fail, which must come back as nullptr. The 0 afterwards
  // switches the failure off again; left on, it could hit a later test in the same process.
  Core_FailAllocationAfter(1);
  EXPECT_EQ(Prefs_New(), nullptr);
  Core_FailAllocationAfter(0);
  // An unchanged count shows that neither the disposed record nor the failed attempt left anything
  // allocated.
  EXPECT_EQ(Core_LiveAllocations(), live);
}

TEST(Prefs, CheckRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each case alters a fresh default record, so a refusal can come only from the change named. The
  // matrix cases run with matrixType 0 and are still refused, so the custom matrices must be valid
  // even when they are not in use. NaN has its own case because it compares false with everything:
  // a test for below 0 or above 1 would let it through.
  const struct {
    const char* what;
    Mutation change;
    int32_t expected;
  } cases[] = {
      {"unusual but valid", [](Prefs& p) { p = Unusual(); }, 0},
      {"magic", [](Prefs& p) { p.magic = 0x514F5231; }, -1},
      {"version", [](Prefs& p) { p.formatVersion = 0x04050200; }, -1},
      {"size", [](Prefs& p) { p.recordSize = 2668; }, -1},
      {"rate control 4", [](Prefs& p) { p.rateControlMode = 4; }, 0},
      {"rate control 5", [](Prefs& p) { p.rateControlMode = 5; }, -1},
      {"rate control -1", [](Prefs& p) { p.rateControlMode = 0xFFFFFFFF; }, -1},
      {"fixedQP 0", [](Prefs& p) { p.fixedQP = 0; }, -1},
      {"fixedQP 32", [](Prefs& p) { p.fixedQP = 32; }, -1},
      {"keyInterval 0", [](Prefs& p) { p.keyInterval = 0; }, 0},
      {"keyInterval -1", [](Prefs& p) { p.keyInterval = -1; }, -1},
      {"free QP 2", [](Prefs& p) { p.secondPassFreeQP = 2; }, -1},
      {"empty log path", [](Prefs& p) { p.passLogPath[0] = 0; }, -1},
      {"log path of 1023",
       [](Prefs& p) {
         // 1023 characters and the NUL fill the 1024-byte array exactly; this is the longest path
         // accepted.
         std::memset(p.passLogPath, 'a', 1023);
         p.passLogPath[1023] = 0;
       },
       0},
      {"log path without NUL", [](Prefs& p) { std::memset(p.passLogPath, 'a', 1024); }, -1},
      {"minQP above maxQP",
       [](Prefs& p) {
         // Both values lie within 1..31, so only their order can cause the refusal.
         p.minQP = 10;
         p.maxQP = 9;
       },
       -1},
      {"minQP equal maxQP",
       [](Prefs& p) {
         // 31 is the highest QP accepted, and a range of a single value is allowed.
         p.minQP = 31;
         p.maxQP = 31;
       },
       0},
      {"minQP 0", [](Prefs& p) { p.minQP = 0; }, -1},
      {"maxQP 32", [](Prefs& p) { p.maxQP = 32; }, -1},
      {"second pass param -1", [](Prefs& p) { p.secondPassParam = -1; }, -1},
      {"weight 0", [](Prefs& p) { p.secondPassWeight = 0.0f; }, 0},
      {"weight 1", [](Prefs& p) { p.secondPassWeight = 1.0f; }, 0},
      {"weight below 0", [](Prefs& p) { p.secondPassWeight = -0.01f; }, -1},
      {"weight above 1", [](Prefs& p) { p.secondPassWeight = 1.01f; }, -1},
      {"weight NaN", [nan](Prefs& p) { p.secondPassWeight = nan; }, -1},
      {"aspect 0", [](Prefs& p) { p.aspectCode = 0; }, -1},
      {"aspect 16", [](Prefs& p) { p.aspectCode = 16; }, -1},
      {"par width 257", [](Prefs& p) { p.parWidth = 257; }, -1},
      {"par height 0", [](Prefs& p) { p.parHeight = 0; }, -1},
      {"preset -1", [](Prefs& p) { p.preset = -1; }, 0},
      {"preset -2", [](Prefs& p) { p.preset = -2; }, -1},
      {"preset 5", [](Prefs& p) { p.preset = 5; }, -1},
      {"matrix type 3", [](Prefs& p) { p.matrixType = 3; }, -1},
      {"matrix type -1", [](Prefs& p) { p.matrixType = -1; }, -1},
      {"intra 0 not 8", [](Prefs& p) { p.customIntraMatrix[0] = 16; }, -1},
      {"intra entry 0", [](Prefs& p) { p.customIntraMatrix[5] = 0; }, -1},
      {"intra entry 256", [](Prefs& p) { p.customIntraMatrix[63] = 256; }, -1},
      {"inter entry 0", [](Prefs& p) { p.customInterMatrix[0] = 0; }, -1},
      {"inter entry 255", [](Prefs& p) { p.customInterMatrix[63] = 255; }, 0},
      {"inter entry -1", [](Prefs& p) { p.customInterMatrix[9] = 0xFFFFFFFF; }, -1},
      {"reserved bytes", [](Prefs& p) { std::memset(p.reserved2108, 0xFF, sizeof p.reserved2108); }, 0},
  };
  for (const auto& c : cases) {
    Prefs p = Defaults();
    c.change(p);
    EXPECT_EQ(Prefs_Check(&p), c.expected) << c.what;
  }
}

// The defaults with the first n bytes of source laid over them, then made
// current.
Prefs Overlay(const Prefs& source, size_t n) {
  Prefs p = Defaults();
  // The n bytes may include the source's version and size, so both are stamped again afterwards.
  // With n = 0 the result is simply the defaults.
  std::memcpy(&p, &source, n);
  p.formatVersion = 0x04050201;
  p.recordSize = 2664;
  return p;
}

TEST(Prefs, UpgradeRule) {
  // kCopy stands for a current, valid record taken byte for byte. kOverlay is the defaults with
  // the leading part of the source laid over them. kDefaults goes with result -1: the destination
  // is still filled, with a usable record.
  enum Outcome { kCopy, kOverlay, kDefaults };
  const struct {
    const char* what;
    Mutation source;
    int32_t result;
    Outcome outcome;
    size_t overlay;
  } cases[] = {
      {"current and valid", [](Prefs&) {}, 0, kCopy, 0},
      {"old, short size",
       [](Prefs& p) {
         p.formatVersion = 0x04040000;
         // preset is the word at 2144, so a size of 2148 ends just behind it and matrixType at
         // 2148 is the first field left out.
         p.recordSize = 2148;  // up to and including preset
         p.matrixType = 7;     // beyond the old record: must not be taken
       },
       0, kOverlay, 2148},
      {"old, longer than current",
       [](Prefs& p) {
         // The lowest version in the table that is still upgraded. The claimed 99999 bytes are cut
         // to 2664, as there is no more record to read.
         p.formatVersion = 0x04000000;
         p.recordSize = 99999;
       },
       0, kOverlay, 2664},
      {"newer version",
       [](Prefs& p) {
         // A newer version is not refused. With 2152 bytes matrixType is still taken, so the
         // result says custom matrices while the matrices themselves, which start at 2152, are the
         // defaults.
         p.formatVersion = 0x05000000;
         p.recordSize = 2152;
       },
       0, kOverlay, 2152},
      {"old, negative size",
       [](Prefs& p) {
         // Read as signed, the size is negative and nothing is taken, yet the upgrade succeeds.
         // Read as unsigned, it would be cut to 2664 and the whole record taken.
         p.formatVersion = 0x04040000;
         p.recordSize = 0x80000000;
       },
       0, kOverlay, 0},
      {"current, bad field inside its size", [](Prefs& p) { p.fixedQP = 99; }, -1, kDefaults, 0},
      {"current, bad field past its own size",
       [](Prefs& p) {
         // As it stands this current record fails the check because of its size, but the bad field
         // lies beyond the 2148 bytes taken, so the overlay is valid.
         p.recordSize = 2148;
         p.matrixType = 7;
       },
       0, kOverlay, 2148},
      {"old with a bad field",
       [](Prefs& p) {
         // minQP at 2092 lies inside the 2148 bytes, so the bad value reaches the merged record
         // and spoils it.
         p.formatVersion = 0x04040000;
         p.recordSize = 2148;
         p.minQP = 0;
       },
       -1, kDefaults, 0},
      {"too old", [](Prefs& p) { p.formatVersion = 0x03FFFFFF; }, -1, kDefaults, 0},
      {"top bit set", [](Prefs& p) { p.formatVersion = 0x84050201; }, -1, kDefaults, 0},
      {"wrong magic", [](Prefs& p) { p.magic = 0x32524F51; }, -1, kDefaults, 0},
  };
  for (const auto& c : cases) {
    Prefs source = Unusual();
    c.source(source);
    // Worked out before the calls and from the source alone, so the same expectation serves both
    // the copying and the in-place form.
    const Prefs expected = c.outcome == kCopy      ? source
                           : c.outcome == kOverlay ? Overlay(source, c.overlay)
                                                   : Defaults();
    Prefs destination = Garbage();
    EXPECT_EQ(Prefs_UpgradeCopy(&source, &destination), c.result) << c.what;
    EXPECT_TRUE(SameBytes(destination, expected)) << c.what;
    // Whatever went in, the destination must pass the check, even when the result is -1.
    EXPECT_EQ(Prefs_Check(&destination), 0) << c.what;

    // Here source and destination are the same storage: the old values have to be read before the
    // defaults overwrite them.
    Prefs inPlace = source;
    EXPECT_EQ(Prefs_UpgradeInPlace(&inPlace), c.result) << c.what;
    EXPECT_TRUE(SameBytes(inPlace, expected)) << c.what;
  }
}

TEST(Prefs, UpgradeReadsNoFurtherThanTheSourceBytes) {
  const Prefs unusual = Unusual();
  Prefs old = unusual;
  old.formatVersion = 0x04040000;
  old.recordSize = 2148;
  // The bytes taken are the smallest of the length given, the record's own size and 2664. A cut
  // may fall inside a field: 2001 bytes end 937 characters into mvFilePath, and the rest of that
  // path comes from the defaults. The 12 bytes of magic, version and size are the least that is
  // accepted; with 11 the result is -1 and the defaults.
  const struct {
    const char* what;
    const Prefs* record;
    size_t bytes;
    int32_t result;
    size_t overlay;  // 2664 with a current record: the exact copy
  } cases[] = {
      {"whole current record", &unusual, 2664, 0, 2664},
      {"current record cut short", &unusual, 2148, 0, 2148},
      {"current record, odd length", &unusual, 2001, 0, 2001},
      {"old record, more bytes than its size", &old, 2664, 0, 2148},
      {"old record, fewer bytes than its size", &old, 1000, 0, 1000},
      {"header only", &unusual, 12, 0, 12},
      {"no whole header", &unusual, 11, -1, 0},
      {"empty", &unusual, 0, -1, 0},
  };
  for (const auto& c : cases) {
    // Exactly the given bytes on the heap, one byte off alignment, so that a
    // read past them is caught by the address sanitiser.
    std::vector<uint8_t> held(c.bytes + 1);
    // For the empty case the pointer is one past the end of a one-byte buffer, which is valid as
    // long as nothing is read through it.
    std::memcpy(held.data() + 1, c.record, c.bytes);
    const Prefs expected = c.result != 0 ? Defaults() : Overlay(*c.record, c.overlay);
    Prefs destination = Garbage();
    EXPECT_EQ(Prefs_UpgradeCopyBytes(held.data() + 1, c.bytes, &destination), c.result) << c.what;
    EXPECT_TRUE(SameBytes(destination, expected)) << c.what;
  }
}

// Gives each test a fresh encoder context. TearDown disposes of it before the core is shut down,
// the reverse of the order in SetUp.
class PrefsContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitZunikex(), kCoreOK);
    context = NewZunikParamsPtr(kModeEncoder, 1, 64, 48, 64, 48);
    ASSERT_TRUE(context);
  }
  void TearDown() override {
    DisposeZunikParamsPtr(context);
    TerminateZunikex();
  }
  // Starts as null because GoogleTest runs TearDown even when SetUp fails, possibly before the
  // context was assigned.
  ZunikParams* context = nullptr;
};

TEST_F(PrefsContext, DefaultsApplied) {
  // 5 lies just outside the modes 0..4 that the check accepts, so a mode of 1 below can only come
  // from the preferences.
  EXPECT_EQ(context->rateControl.rcMode, 5);  // unset until preferences are applied
  // A stale value, so that the 0 expected below proves the field was written.
  context->maxBRun = 7;
  EXPECT_EQ(Prefs_Params_Reset(context), 0);
  EXPECT_EQ(context->prefs.flags, 0x6403u);
  EXPECT_EQ(context->rateControl.rcFlags, 0x6403u);
  EXPECT_EQ(context->rateControl.rcMode, 1);
  EXPECT_EQ(context->rateControl.rcFreeQP, 0);
  EXPECT_EQ(context->maxBRun, 0);

  // A foreign record still leaves a working context, with the defaults.
  Prefs foreign = Unusual();
  foreign.magic = 0;
  // The -1 only reports the refusal; the defaults have been applied to the context all the same.
  EXPECT_EQ(Prefs_Params_Set(&foreign, context), -1);
  EXPECT_TRUE(SameBytes(context->prefs, Defaults()));
  EXPECT_EQ(context->rateControl.rcMode, 1);

  Prefs out = Garbage();
  EXPECT_EQ(Prefs_Params_Get(&out, context), 0);
  EXPECT_TRUE(SameBytes(out, context->prefs));
}

TEST_F(PrefsContext, PresetsSetAndClearFlags) {
  // The expected flags follow from one rule: presets 0 to 4 own the bits 0x5803, set their own
  // choice of them and clear the others. Preset 0 turns 0x7F7F into 0x277C by clearing, then into
  // 0x377C by adding 0x1000. Preset -1 leaves the flags as they are.
  const struct {
    int32_t preset;
    OptionFlags fromNone, fromMost;
  } cases[] = {
      {-1, 0x0000, 0x7F7F}, {0, 0x1000, 0x377C}, {1, 0x4000, 0x677C},
      {2, 0x4002, 0x677E},  {3, 0x4003, 0x677F}, {4, 0x4803, 0x6F7F},
  };
  for (const auto& c : cases) {
    for (const bool most : {false, true}) {
      Prefs p = Defaults();
      p.preset = c.preset;
      p.flags = most ? 0x7F7F : 0;  // everything but the derived MPEG bit
      p.rateControlMode = 2;
      p.secondPassFreeQP = 1;
      ASSERT_EQ(Prefs_Params_Set(&p, context), 0);
      const OptionFlags expected = most ? c.fromMost : c.fromNone;
      EXPECT_EQ(context->prefs.flags, expected) << c.preset;
      EXPECT_EQ(context->rateControl.rcFlags, expected) << c.preset;
      // The run length follows the flags the caller gave and is the same for all presets.
      EXPECT_EQ(context->maxBRun, most ? 2 : 0) << c.preset;
      EXPECT_EQ(context->rateControl.rcMode, 2);
      EXPECT_EQ(context->rateControl.rcFreeQP, 1);
    }
  }
}

// Stands in for the two table-building hooks, counting calls and noting the matrix received before
// passing it on, so the tables are still built. Everything is static because a hook is a plain
// function pointer and cannot carry an object.
struct MatrixSpy {
  static inline int intraCalls, interCalls;
  static inline uint32_t intraSeen, interSeen;
  static inline UpdateMpegTableFn intraReal, interReal;
  static void Intra(const uint32_t* m, MpegMatrixTable* t) {
    ++intraCalls;
    // Entry 1 is noted rather than entry 0, which is 8 in every valid intra matrix and would tell
    // nothing apart.
    intraSeen = m[1];
    intraReal(m, t);
  }
  static void Inter(const uint32_t* m, MpegMatrixTable* t) {
    ++interCalls;
    interSeen = m[1];
    interReal(m, t);
  }
};

TEST_F(PrefsContext, MatrixTypeChoosesQuantisationAndMatrices) {
  // The real functions must be fetched before the spies go in, because the spies call through
  // these pointers.
  MatrixSpy::intraReal = Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Intra);
  MatrixSpy::interReal = Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Inter);
  SetHook(gHooks, kHook_Update_Mpeg_Table_Intra, &MatrixSpy::Intra);
  SetHook(gHooks, kHook_Update_Mpeg_Table_Inter, &MatrixSpy::Inter);

  const struct {
    int32_t matrixType;
    bool mpeg;
    uint32_t intra1, inter1;  // the context's matrices afterwards, entry 1
  } cases[] = {
      {0, false, 77, 77},  // H.263: the context's matrices are left alone
      {1, true, kCoefficientIntra[1], kCoefficientInter[1]},
      {2, true, 200, 200},
  };
  for (const auto& c : cases) {
    // 77 appears in none of the matrices offered below, so finding it afterwards means the matrix
    // was not touched.
    std::fill(std::begin(context->intraMatrix), std::end(context->intraMatrix), 77u);
    std::fill(std::begin(context->interMatrix), std::end(context->interMatrix), 77u);
    MatrixSpy::intraCalls = MatrixSpy::interCalls = 0;
    Prefs p = Defaults();
    p.flags |= 0x80;  // the stored bit counts for nothing
    p.matrixType = c.matrixType;
    // Begins at entry 1, since a value other than 8 in entry 0 would make the record invalid and
    // apply the defaults instead.
    std::fill(std::begin(p.customIntraMatrix) + 1, std::end(p.customIntraMatrix), 200u);
    std::fill(std::begin(p.customInterMatrix), std::end(p.customInterMatrix), 200u);
    ASSERT_EQ(Prefs_Params_Set(&p, context), 0);
    // With type 0 the bit must be clear even though the caller set it: it is derived from
    // matrixType alone.
    EXPECT_EQ((context->rateControl.rcFlags & 0x80) != 0, c.mpeg) << c.matrixType;
    EXPECT_EQ(context->intraMatrix[1], c.intra1) << c.matrixType;
    EXPECT_EQ(context->interMatrix[1], c.inter1) << c.matrixType;
    EXPECT_EQ(MatrixSpy::intraCalls, c.mpeg ? 1 : 0) << c.matrixType;
    EXPECT_EQ(MatrixSpy::interCalls, c.mpeg ? 1 : 0) << c.matrixType;
    if (c.mpeg) {
      EXPECT_EQ(MatrixSpy::intraSeen, c.intra1);
      EXPECT_EQ(MatrixSpy::interSeen, c.inter1);
    }
  }
  // The hook table is global and outlives this test, so the real functions go back in.
  SetHook(gHooks, kHook_Update_Mpeg_Table_Intra, MatrixSpy::intraReal);
  SetHook(gHooks, kHook_Update_Mpeg_Table_Inter, MatrixSpy::interReal);
}

TEST_F(PrefsContext, SafeSetTakesOnlyWhatMayChangeMidStream) {
  Prefs inForce = Unusual();  // matrix type 2, rate control 3, B-VOPs
  // Preset 4 turns 0x0115 into 0x4917: clearing 0x5803 leaves 0x0114, and 0x4803 is added. Matrix
  // type 2 then contributes 0x80.
  inForce.flags = 0x0115;
  ASSERT_EQ(Prefs_Params_Set(&inForce, context), 0);
  // Without this starting value of 2, the 0 expected after the safe set would prove nothing.
  ASSERT_EQ(context->maxBRun, 2);
  const Prefs before = context->prefs;

  Prefs p = Defaults();
  p.flags = 0xFFFF;
  // With preset -1 no preset rewrites the flags, so the result shows just what the safe set lets
  // through.
  p.preset = -1;
  p.fixedQP = 9;
  p.reserved20 = 11;
  p.bytesPerFrame = 1000;
  p.keyInterval = 50;
  p.bytesPerSecond = 77;
  p.minQP = 5;
  p.maxQP = 20;
  p.rateControlMode = 0;  // these are not taken
  p.aspectCode = 2;
  p.matrixType = 0;
  std::strcpy(p.passLogPath, "other.log");
  EXPECT_EQ(Prefs_Params_Safe_Set(&p, context), 0);

  Prefs expected = before;
  expected.fixedQP = 9;
  expected.reserved20 = 11;
  expected.bytesPerFrame = 1000;
  expected.keyInterval = 50;
  expected.bytesPerSecond = 77;
  expected.minQP = 5;
  expected.maxQP = 20;
  expected.preset = -1;
  // Of the 0xFFFF asked for, only 0x7E43 is let through. The bits 0x0114, which were in force, are
  // dropped as well and not kept from the old record.
  expected.flags = 0x7E43;
  EXPECT_TRUE(SameBytes(p, expected));  // the merged record, written back
  // matrixType stays 2 from the record in force, so 0x80 joins 0x7E43 in the context. The caller's
  // copy does not show this bit.
  expected.flags = 0x7EC3;              // MPEG quantisation derived again
  EXPECT_TRUE(SameBytes(context->prefs, expected));
  EXPECT_EQ(context->rateControl.rcFlags & 0x0114, 0u);
  EXPECT_EQ(context->maxBRun, 0);
  EXPECT_EQ(context->rateControl.rcMode, 3);

  // A merged record that is not valid falls back to the defaults everywhere.
  p.maxQP = 40;
  EXPECT_EQ(Prefs_Params_Safe_Set(&p, context), -1);
  EXPECT_TRUE(SameBytes(p, Defaults()));
  EXPECT_TRUE(SameBytes(context->prefs, Defaults()));
}

// A record whose custom matrices use every value 128..255.
Prefs HighMatrices() {
  Prefs p = Defaults();
  for (int i = 0; i < 64; ++i) {
    // Entry 0 has to stay 8. Values above 127 catch a reader that treats the file's bytes as
    // signed: 200 would come back as -56.
    p.customIntraMatrix[i] = i == 0 ? 8 : uint32_t(128 + i);
    p.customInterMatrix[i] = uint32_t(192 + i);
  }
  return p;
}

// The exchange format: one byte per entry, intra at 0..63 and inter at 64..127. Narrowing loses
// nothing because valid entries lie within 1..255.
std::vector<uint8_t> MatrixBytes(const Prefs& p) {
  std::vector<uint8_t> b(128);
  for (int i = 0; i < 64; ++i) {
    b[size_t(i)] = uint8_t(p.customIntraMatrix[i]);
    b[size_t(64 + i)] = uint8_t(p.customInterMatrix[i]);
  }
  return b;
}

TEST(PrefsMatrixFile, ExportImportRoundTrip) {
  const Prefs high = HighMatrices();
  const std::string path = quortest::WorkPath("matrix.bin");
  ASSERT_EQ(Prefs_Export_MatrixFile(&high, 0, path.c_str()), 0);
  EXPECT_EQ(quortest::ReadFile(path), MatrixBytes(high));

  Prefs back = Defaults();
  // Equality with the complete source record works because HighMatrices differs from the defaults
  // in the matrices alone.
  ASSERT_EQ(Prefs_Import_MatrixFile(&back, path.c_str()), 0);
  EXPECT_TRUE(SameBytes(back, high));

  // Two bytes longer than needed, so that the 0xEE at index 128 reveals a write past the end.
  uint8_t buffer[130];
  std::memset(buffer, 0xEE, sizeof buffer);
  // A null buffer asks only for the size needed.
  EXPECT_EQ(Prefs_Export_MatrixBuffer(&high, 0, nullptr), 128);
  EXPECT_EQ(Prefs_Export_MatrixBuffer(&high, 0, buffer), 128);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 128), MatrixBytes(high));
  EXPECT_EQ(buffer[128], 0xEE);

  // Refusals write nothing.
  Prefs invalid = high;
  // The matrices are still fine here; the export checks the whole record and refuses it for an
  // unrelated field.
  invalid.fixedQP = 0;
  const std::string none = quortest::WorkPath("matrix-none.bin");
  EXPECT_EQ(Prefs_Export_MatrixFile(&invalid, 0, none.c_str()), -1);
  EXPECT_EQ(Prefs_Export_MatrixFile(&high, 1, none.c_str()), -1);
  EXPECT_EQ(Prefs_Export_MatrixBuffer(&invalid, 0, buffer), -1);
  EXPECT_EQ(Prefs_Export_MatrixBuffer(&high, 1, nullptr), -1);
  // The refusal must come before the file is opened for writing, otherwise an empty file would be
  // left.
  EXPECT_NE(access(none.c_str(), F_OK), 0);
  std::remove(path.c_str());
}

TEST(PrefsMatrixFile, ImportCases) {
  const std::vector<uint8_t> good = MatrixBytes(HighMatrices());
  // Changes one byte of a good image. Byte 70 is inter entry 6 and byte 1 is intra entry 1, so a
  // zero is tried in both matrices.
  auto with = [&good](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  std::vector<uint8_t> longer = good;
  // Zeros would be refused as matrix entries, so success shows that nothing beyond byte 127 is
  // examined.
  longer.resize(200, 0);  // bytes 128..199 are ignored, zeros included
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    int32_t result;
  } cases[] = {
      {"exact", good, 0},
      {"200 bytes", longer, 0},
      {"zero at byte 70", with(70, 0), -1},
      {"zero at byte 1", with(1, 0), -1},
      {"byte 0 not 8", with(0, 16), -1},
      {"127 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1), -1},
      {"empty", {}, -1},
  };
  const std::string path = quortest::WorkPath("matrix-in.bin");
  for (const auto& c : cases) {
    ASSERT_TRUE(quortest::WriteFile(path, c.file));
    // Its matrices differ from those in the file, so both a successful import and a partly applied
    // failed one are visible.
    Prefs p = Unusual();
    p.customIntraMatrix[0] = 8;
    const Prefs before = p;
    EXPECT_EQ(Prefs_Import_MatrixFile(&p, path.c_str()), c.result) << c.what;
    Prefs expected = before;  // only the matrices may change
    if (c.result == 0) {
      std::memcpy(expected.customIntraMatrix, HighMatrices().customIntraMatrix, 256);
      std::memcpy(expected.customInterMatrix, HighMatrices().customInterMatrix, 256);
    }
    EXPECT_TRUE(SameBytes(p, expected)) << c.what;
    // The same from memory.
    Prefs q = before;
    // For the empty case data() may be null, with a size of 0.
    EXPECT_EQ(Prefs_Import_MatrixBuffer(&q, c.file.data(), c.file.size()), c.result) << c.what;
    EXPECT_TRUE(SameBytes(q, p)) << c.what;
  }
  std::remove(path.c_str());
  Prefs p = Defaults();
  EXPECT_EQ(Prefs_Import_MatrixFile(&p, path.c_str()), -1);  // missing
  // Opens without trouble but yields no bytes, unlike the missing file before it.
  EXPECT_EQ(Prefs_Import_MatrixFile(&p, "/dev/null"), -1);
  EXPECT_TRUE(SameBytes(p, Defaults()));
}

TEST(PrefsMatrixFile, FailedWritesAreReportedAndKeepTheOldFile) {
  const Prefs high = HighMatrices();
  // Linux lets this device be opened but fails writes with no space left. With buffered output the
  // error may appear only on flush or close, so those results count too.
  EXPECT_EQ(Prefs_Export_MatrixFile(&high, 0, "/dev/full"), -1);

  namespace fs = std::filesystem;
  const fs::path dir = quortest::WorkPath("matrix-dir");
  // Clears what an interrupted earlier run may have left, since the entries are counted at the
  // end.
  fs::remove_all(dir);
  fs::create_directory(dir);
  const std::string file = (dir / "matrix.bin").string();
  const std::string link = (dir / "link.bin").string();
  const Prefs defaults = Defaults();
  ASSERT_EQ(Prefs_Export_MatrixFile(&defaults, 0, file.c_str()), 0);
  // chmod is not subject to the umask, so the mode compared at the end is known exactly.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // The target is relative and resolves against the link's own directory, not the working
  // directory.
  fs::create_symlink("matrix.bin", link);

  // A file-size limit below 128 bytes makes the write fail part way.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tight = saved;
  // Only the soft limit is lowered; an unprivileged process could not raise the hard limit again.
  tight.rlim_cur = 64;
  // The default action of SIGXFSZ ends the process. Ignored, the write past the limit fails with
  // an error the export can report.
  auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const int32_t limited = Prefs_Export_MatrixFile(&high, 0, file.c_str());
  // The limit and handler are restored before any result is checked, because the limit applies to
  // every file the test process writes. That is why the result waits in limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(limited, -1);
  EXPECT_EQ(quortest::ReadFile(file), MatrixBytes(defaults));

  // Through a link: the file it names gets the new contents, the link stays.
  EXPECT_EQ(Prefs_Export_MatrixFile(&high, 0, link.c_str()), 0);
  // An export that renamed a finished scratch file over the link's own path would replace the link
  // with a regular file, and the target would keep its old contents.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(quortest::ReadFile(file), MatrixBytes(high));
  // Mode 0640 must survive the replacement; a newly created file would otherwise get its mode from
  // the creation call and the umask.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // No scratch file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  fs::remove_all(dir);
}

}  // namespace
