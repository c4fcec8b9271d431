// The decompressor's selectors as the Image Compression Manager calls them:
// PreDecompress over descriptions of every kind, BandDecompress's refusals
// and immediate blits, the backward-seek rule and the helpers nothing calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "QuickTime/codec/blit_queue.h"
#include "QuickTime/codec/decompress.h"
#include "platform/base_decompressor.h"
#include "tests/qtcodec/decompress_host.h"
#include "tests/qtcodec/host.h"

namespace {

using namespace quortest;

// Calls the decompressor component as its host would and judges it by return codes, by its own
// globals and by what the recording shim saw of the decoder library. The fixture opens a fresh
// component for each test; PreDecompress then chooses and sets up the decoder, and BandDecompress
// feeds it chunks. Streams come from ffmpeg, and tests that need one are skipped without it.
// Openings reads the shim's record, and Band pairs one decompress call with the destination it
// draws into. The seek rule and the remaining helpers are called directly.
constexpr OSType kQOR2 = FourCharCode("QOR2");

// The shim's decoder opens since the last reset: how, and with what.
struct Opening {
  int count = 0;
  OSType fourcc = 0;
  int32_t width = 0, height = 0;
  Bytes headers;
};
// Goes through the whole record: count adds up the openings, while the other fields are those of
// the last one. A decoder that was opened and then given up still counts. The header bytes are
// copied, so they outlive the shim's next Reset.
Opening Openings() {
  Opening o;
  for (int32_t i = 0; i < TheShim().EventCount(); ++i) {
    QuorShimEvent e;
    TheShim().Event(i, &e);
    if (e.kind != kShimOpen) continue;
    o.count += 1;
    o.fourcc = OSType(e.value), o.width = e.right, o.height = e.bottom;
    o.headers.assign(e.data, e.data + e.length);
  }
  return o;
}

// Gives each test a new component with no opt-in stored. The shim is reset before the component
// opens, so the record holds nothing from an earlier one. The descriptions test calls TearDown and
// SetUp itself to get the same start for each case.
struct Decompress : ::testing::Test {
  ComponentInstance ci = nullptr;
  void SetUp() override {
    TheShim().Reset();
    BaseDecompressor_Reset();
    WriteOptIn(nullptr);
    ci = OpenComponent(FindCodec(FourCharCode("imdc"), FourCharCode("mp4v")));
    ASSERT_NE(ci, nullptr);
  }
  void TearDown() override {
    if (ci) CloseComponent(ci);
    WriteOptIn(nullptr);
  }
  // A PreDecompress; the text written to standard error.
  ComponentResult Pre(DecompressCall& call, std::string* message = nullptr) {
    ::testing::internal::CaptureStderr();
    const ComponentResult r = ImageCodecPreDecompress(ci, &call.p);
    // Ends the capture whatever the result was, since only one can be open at a time.
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (message) *message = text;
    return r;
  }
};

// Encoded without B-frames. The cases below treat its headers as Simple Profile, refused unless an
// opt-in is stored.
const PeerStream& SimpleStream() {
  return Peer("simple", "testsrc", 176, 144, 6, "-c:v mpeg4 -bf 0 -g 3 -q:v 4");
}
const PeerStream& AdvancedStream() {
  return Peer("advanced", "testsrc2", 176, 144, 8, "-c:v mpeg4 -bf 2 -q:v 4");
}

TEST_F(Decompress, PreDecompressOverDescriptionsOfEveryKind) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Bytes simple = LeadingHeaders(SimpleStream().file), advanced = LeadingHeaders(AdvancedStream().file);
  ASSERT_FALSE(simple.empty());
  ASSERT_FALSE(advanced.empty());
  // The 'SMI ' atom holds the headers as they are and the 'esds' atom holds them wrapped, so the
  // bytes the decoder was opened with tell which atom was used.
  const Bytes esds = EsdsPayload(advanced), smi = simple;
  int32_t one = 1;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
  CFStringRef text = CFStringCreateWithCString(nullptr, "1", kCFStringEncodingUTF8);
  // Holds a 1, but as data: neither a number, a string nor a boolean, so it must count as no
  // opt-in.
  const uint8_t raw[] = {1};
  CFDataRef data = CFDataCreate(nullptr, raw, 1);
  MatrixRecord rotated;
  SetIdentityMatrix(&rotated);
  rotated.matrix[0][0] = rotated.matrix[1][1] = 0;
  rotated.matrix[0][1] = 0x10000, rotated.matrix[1][0] = -0x10000;
  Bytes truncated = Atom(FourCharCode("esds"), esds);
  // Byte 3 is the low byte of the atom's big-endian size. The cast drops a carry, so the size
  // grows by 40 only while that byte is below 216.
  truncated[3] = uint8_t(truncated[3] + 40);  // ends past the description

  const struct Case {
    const char* what;
    OSType cType;
    int16_t width, height, depth;
    Bytes atoms;
    CFPropertyListRef optIn;
    const MatrixRecord* matrix;
    ComponentResult result;
    int opens;        // decoder opens
    bool byHeaders;   // opened from an extension's bytes
    Bytes headers;    // ... these
    OSType fourcc;    // or by this code
    bool keeps;       // the decoder stays
    const char* message;
    // Not always the first result again: with a malformed atom the first call opens by code and
    // succeeds, and the second returns paramErr.
    ComponentResult second;  // a second PreDecompress
  } cases[] = {
      {"'MPG4' decodes as 'QOR2'", FourCharCode("MPG4"), 176, 144, 24, {}, nullptr, nullptr, 0, 1, false, {}, kQOR2,
       true, "", 0},
      {"odd size, exactly 86 bytes: opened by code", kQOR2, 175, 97, 24, {}, nullptr, nullptr, 0, 1, false, {}, kQOR2,
       true, "", 0},
      {"'esds' before 'SMI '", kQOR2, 176, 144, 24,
       [&] {
         // 'SMI ' stands first in the description, so the choice of 'esds' cannot come from the
         // order of the atoms.
         Bytes a = Atom(FourCharCode("SMI "), smi), b = Atom(FourCharCode("esds"), esds);
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       nullptr, nullptr, 0, 1, true, esds, 0, true, "", 0},
      {"'SMI ' alone, Simple Profile, opted in by a number", kQOR2, 176, 144, 24, Atom(FourCharCode("SMI "), smi),
       number, nullptr, 0, 1, true, smi, 0, true, "", 0},
      {"Simple Profile opted in by the string \"1\"", kQOR2, 176, 144, 24, Atom(FourCharCode("esds"), EsdsPayload(simple)),
       text, nullptr, 0, 1, true, EsdsPayload(simple), 0, true, "", 0},
      {"Simple Profile opted in by true", kQOR2, 176, 144, 24, Atom(FourCharCode("SMI "), smi), kCFBooleanTrue,
       nullptr, 0, 1, true, smi, 0, true, "", 0},
      {"Simple Profile, opt-in of another type", kQOR2, 176, 144, 24, Atom(FourCharCode("SMI "), smi), data, nullptr,
       codecConditionErr, 1, true, smi, 0, false, kSimpleProfileMessage, codecConditionErr},
      {"Simple Profile without opt-in: handed over, and stays so", kQOR2, 176, 144, 24,
       Atom(FourCharCode("SMI "), smi), nullptr, nullptr, codecConditionErr, 1, true, smi, 0, false,
       kSimpleProfileMessage, codecConditionErr},
      {"a malformed atom: opened by code, the lookup fails later", kQOR2, 176, 144, 24,
       Bytes{0, 0, 0, 4, 'e', 's', 'd', 's', 0, 0, 0, 0}, nullptr, nullptr, 0, 1, false, {}, kQOR2, true, "", paramErr},
      {"an atom ending past the description", kQOR2, 176, 144, 24, truncated, nullptr, nullptr, 0, 1, false, {}, kQOR2,
       true, "", paramErr},
      {"headers without a VOL", kQOR2, 176, 144, 24, Atom(FourCharCode("esds"), Bytes(40, 0x11)), nullptr, nullptr,
       codecConditionErr, 1, true, Bytes(40, 0x11), 0, false, kCannotDecodeMessage, codecConditionErr},
      {"not a code the library decodes", FourCharCode("H264"), 176, 144, 24, {}, nullptr, nullptr, codecConditionErr,
       0, false, {}, 0, false, "", codecConditionErr},
      {"depth 8", kQOR2, 176, 144, 8, {}, nullptr, nullptr, codecConditionErr, 0, false, {}, 0, false, "",
       codecConditionErr},
      {"depth 40", kQOR2, 176, 144, 40, {}, nullptr, nullptr, codecConditionErr, 0, false, {}, 0, false, "",
       codecConditionErr},
      {"a rotated matrix", kQOR2, 176, 144, 24, {}, nullptr, &rotated, codecConditionErr, 0, false, {}, 0, false, "",
       codecConditionErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteOptIn(c.optIn);
    ImageDescriptionHandle desc = NewDescription(c.cType, c.width, c.height, c.depth, c.atoms);
    DecompressCall call(desc);
    if (c.matrix) call.matrix = *c.matrix;
    std::string message;
    EXPECT_EQ(Pre(call, &message), c.result);
    EXPECT_EQ(message, c.message);
    const Opening o = Openings();
    EXPECT_EQ(o.count, c.opens);
    if (c.opens && c.byHeaders) {
      EXPECT_EQ(o.headers, c.headers);
    }
    if (c.opens && !c.byHeaders) {
      EXPECT_EQ(o.fourcc, c.fourcc);
      // Odd sizes are rounded up to even for the library: 175 by 97 opens as 176 by 98.
      EXPECT_EQ(o.width, c.width + (c.width & 1));
      EXPECT_EQ(o.height, c.height + (c.height & 1));
    }
    // A refused stream may have been opened to look at its headers, so opens can be 1 while no
    // decoder remains.
    EXPECT_EQ(Globals(ci)->decoder != nullptr, c.keeps);
    // Depth and matrix are refused before the capabilities are filled in. A code the library does
    // not decode is refused with them already filled, so the 'H264' case takes the first branch.
    const bool checksPassed = c.depth != 8 && c.depth != 40 && !c.matrix;
    if (checksPassed) {
      EXPECT_EQ(call.caps.extendWidth, c.width & 1);
      EXPECT_EQ(call.caps.extendHeight, c.height & 1);
      EXPECT_EQ(call.caps.bandMin, c.height);
      EXPECT_EQ(call.caps.flags & 0x12000, 0x12000);
      EXPECT_EQ(call.caps.flags2 & 0x100, 0x100);
      EXPECT_EQ(call.p.bufferGammaLevel, 0x23333);
      EXPECT_EQ(reinterpret_cast<Handle>(call.p.wantedDestinationPixelTypes), Globals(ci)->wantedPixelTypes);
    } else {
      EXPECT_EQ(call.caps.bandMin, 0) << "nothing changed";
    }
    if (c.keeps) {
      int32_t pokes = 0;
      for (int32_t i = 0; i < TheShim().EventCount(); ++i) {
        QuorShimEvent e;
        TheShim().Event(i, &e);
        if (e.kind == kShimPoke && e.selector == QZ_POKE_B_DELAY && e.value == 1) pokes += 1;
      }
      EXPECT_EQ(pokes, 1) << "the B-VOP delay is on";
    }
    std::string again;
    DecompressCall second(desc);
    if (c.matrix) second.matrix = *c.matrix;
    // The same description on the same component. The shim is not reset in between, so the
    // unchanged count below shows that neither a kept decoder nor a refusal leads to another
    // opening.
    EXPECT_EQ(Pre(second, &again), c.second);
    EXPECT_EQ(again, "") << "the decoder is set up once";
    EXPECT_EQ(Openings().count, c.opens);
    DisposeDescription(desc);
  }
  for (CFTypeRef v : {CFTypeRef(number), CFTypeRef(text), CFTypeRef(data)}) CFRelease(v);
}

TEST_F(Decompress, DescriptionsShorterThanTheirSizeSays) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // idSize claims more than the handle holds: the atoms are looked for only
  // within the handle.
  const Bytes headers = LeadingHeaders(AdvancedStream().file);
  ImageDescriptionHandle desc = NewDescription(kQOR2, 176, 144, 24, Atom(FourCharCode("esds"), EsdsPayload(headers)));
  (*desc)->idSize += 4096;
  DecompressCall call(desc);
  EXPECT_EQ(Pre(call), 0);
  EXPECT_EQ(Openings().headers, EsdsPayload(headers));
  // A handle that cannot hold the fixed part is no description.
  SetHandleSize(reinterpret_cast<Handle>(desc), 40);
  EXPECT_EQ(Pre(call), paramErr);
  DisposeDescription(desc);
}

// One frame, decoded and drawn at once (no frame time).
struct Band {
  // The destination takes its size from the description. A test may change call after this, since
  // Decode sets only the data, its size and the completion record.
  explicit Band(ImageDescriptionHandle desc, OSType type = FourCharCode("yuvs"))
      : call(desc), dst(type, (*desc)->width, (*desc)->height) {
    call.p.dstPixMap = dst.pixmap;
    call.p.dstRect = dst.dstRect;
  }
  ComponentResult Decode(ComponentInstance ci, Bytes& chunk) {
    call.p.data = reinterpret_cast<Ptr>(chunk.data());
    call.p.bufferSize = int32_t(chunk.size());
    call.p.completionProcRecord = {nullptr, 0};
    return ImageCodecBandDecompress(ci, &call.p);
  }
  DecompressCall call;
  Destination dst;
};

TEST_F(Decompress, BandDecompressRefusalsFreeTheEntry) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<Bytes> chunks = SplitVops(AdvancedStream().file);
  ASSERT_GE(chunks.size(), 4u);
  ImageDescriptionHandle desc = NewDescription(kQOR2, 176, 144);

  Band early(desc);
  EXPECT_EQ(early.Decode(ci, chunks[0]), codecConditionErr) << "no decoder before PreDecompress";
  DecompressCall pre(desc);
  ASSERT_EQ(Pre(pre), 0);

  ICMDataProcRecord loader{[](Ptr*, int32_t, intptr_t) -> OSErr { return 0; }, 0};
  MatrixRecord rotated;
  SetIdentityMatrix(&rotated);
  // One off-diagonal term is enough here, with the identity's diagonal kept. BandDecompress
  // answers paramErr, where PreDecompress gives codecConditionErr.
  rotated.matrix[0][1] = 0x10000;
  // Headers alone, announcing 320 by 240 to a decoder set up for 176 by 144.
  Bytes otherSize = LeadingHeaders(Peer("other-size", "testsrc", 320, 240, 2, "-c:v mpeg4").file);
  const struct {
    const char* what;
    std::function<void(Band&)> arrange;
    Bytes* chunk;
    ComponentResult result;
  } refusals[] = {
      {"a rotated matrix", [&](Band& b) { b.call.matrix = rotated; }, &chunks[0], paramErr},
      {"a data-loading procedure", [&](Band& b) { b.call.p.dataProcRecord = loader; }, &chunks[0], codecSpoolErr},
      {"a pixel type the component does not draw", [](Band& b) { b.call.p.dstPixMap.pixelFormat = FourCharCode("BGRA"); },
       &chunks[0], codecConditionErr},
      {"planar 4:2:0 away from the origin", [](Band& b) { b.call.p.dstRect.left += 2; }, &chunks[0], paramErr},
      {"a VOL of another size", [](Band&) {}, &otherSize, codecErr},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    // The row's text picks the destination: one with "planar" in it gets 'y420', the others
    // 'yuvs'. Rewording a row can thus change what it tests.
    Band b(desc, std::string(r.what).find("planar") != std::string::npos ? FourCharCode("y420") : FourCharCode("yuvs"));
    r.arrange(b);
    BlitQEntry* before = Globals(ci)->currentEntry;
    ICM_ClearCompletions();
    EXPECT_EQ(b.Decode(ci, *r.chunk), r.result);
    EXPECT_TRUE(ICM_Completions().empty());
    // A call moves on to the entry after the one that was current. A refusal leaves that new entry
    // current, with inUse 0 and no frame, so nothing waits to be drawn from it.
    EXPECT_EQ(Globals(ci)->currentEntry, before->next) << "the entry stays current";
    EXPECT_EQ(Globals(ci)->currentEntry->inUse, 0) << "and free";
    EXPECT_EQ(Globals(ci)->currentEntry->frame, nullptr);
    EXPECT_TRUE(b.dst.GuardsIntact());
  }

  // Frames without a time are drawn and completed before the call returns,
  // on the caller's thread; every FrameRef is released.
  for (size_t i = 0; i < 3; ++i) {
    // One pixel type a frame: 'yuvs', '2vuy', then 'y420'. The chunks go in stream order, since
    // later frames are decoded from earlier ones.
    Band b(desc, i == 1 ? FourCharCode("2vuy") : i == 2 ? FourCharCode("y420") : FourCharCode("yuvs"));
    ICM_ClearCompletions();
    ASSERT_EQ(b.Decode(ci, chunks[i]), 0);
    const auto done = ICM_Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].result, noErr);
    EXPECT_EQ(done[0].flags, 3);
    EXPECT_EQ(done[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(b.dst.GuardsIntact());
    if (i == 2 && sizeof(void*) > 4 && !b.dst.HeaderWritten()) continue;  // planes out of a 32-bit offset's reach
    const Bytes picture = b.dst.Picture();
    ASSERT_FALSE(picture.empty());
    // Asks only that some byte is not zero: it shows that something was drawn, not that the
    // picture is right.
    EXPECT_NE(std::count(picture.begin(), picture.end(), 0), ptrdiff_t(picture.size())) << "drawn";
  }
  int32_t made, released, bad;
  TheShim().FrameStats(&made, &released, &bad);
  EXPECT_EQ(made, released);
  EXPECT_EQ(bad, 0);
  DisposeDescription(desc);
}

TEST_F(Decompress, IsImageDescriptionEquivalentComparesTheSizeOnly) {
  ImageDescriptionHandle desc = NewDescription(kQOR2, 176, 144);
  DecompressCall call(desc);
  ASSERT_EQ(Pre(call), 0);
  // Differs in code, depth and atoms but has the same 176 by 144, so it is expected to match until
  // its height becomes 146.
  ImageDescriptionHandle other = NewDescription(FourCharCode("mp4v"), 176, 144, 32, Atom(FourCharCode("esds"), {1}));
  Boolean equivalent = 0;
  EXPECT_EQ(ImageCodecIsImageDescriptionEquivalent(ci, other, &equivalent), 0);
  EXPECT_EQ(equivalent, 1);
  (*other)->height = 146;
  EXPECT_EQ(ImageCodecIsImageDescriptionEquivalent(ci, other, &equivalent), 0);
  EXPECT_EQ(equivalent, 0);
  DisposeDescription(desc);
  DisposeDescription(other);
}

TEST(BackwardSeek, SignedHighWordsUnsignedLowWords) {
  // Joins the words through unsigned types, so that a negative high word is not shifted as a
  // signed number: t(-1, 5) is -4294967291.
  auto t = [](int32_t high, uint32_t low) { return int64_t(uint64_t(uint32_t(high)) << 32 | low); };
  const struct {
    int64_t s, last;
    // The last case rules out a 32-bit subtraction: INT32_MIN - INT32_MAX would wrap to 1, look
    // like a later frame and make a seek.
    int32_t frame, lastFrame;
    bool seek;
  } cases[] = {
      {t(0, 100), t(0, 200), 5, 4, true},             // lower, a later frame
      {t(0, 100), t(0, 200), 4, 4, false},            // lower, the same frame
      {t(0, 100), t(0, 200), 3, 4, false},            // lower, an earlier frame
      {t(0, 300), t(0, 200), 5, 4, false},            // later
      {t(0, 100), t(1, 0), 1, 9, true},               // a lower high word always is
      {t(-1, 5), t(0, 0), 1, 9, true},
      {t(0, 0x80000000u), t(0, 0x7FFFFFF0u), 5, 4, false},  // crossing 0x80000000 moves forward
      {t(0, 0x7FFFFFF0u), t(0, 0x80000000u), 5, 4, true},
      {t(0, 0), kNoSyncTime, 5, 4, false},            // nothing seen yet
      {t(0, 10), t(0, 20), INT32_MIN, INT32_MAX, false},  // the frame difference does not wrap
  };
  for (const auto& c : cases) EXPECT_EQ(IsBackwardSeek(c.s, c.last, c.frame, c.lastFrame), c.seek) << c.s;
}

TEST_F(Decompress, ABackwardSeekTurnsReorderingOffUntilThePreDecompress) {
  ImageDescriptionHandle desc = NewDescription(kQOR2, 176, 144);
  DecompressCall pre(desc);
  ASSERT_EQ(Pre(pre), 0);
  ZunikXCDGlobals* g = Globals(ci);
  EXPECT_EQ(g->lastSyncTime, kNoSyncTime);
  Band b(desc);
  TimeRecord sync{};
  b.call.p.syncFrameTime = &sync;
  Bytes chunk(4, 0);  // not coded
  // Counts over the whole record, so the expected numbers are running totals. The B-VOP delay that
  // PreDecompress turns on is poked with 1 and is not counted.
  auto pokesOff = [] {
    int n = 0;
    for (int32_t i = 0; i < TheShim().EventCount(); ++i) {
      QuorShimEvent e;
      TheShim().Event(i, &e);
      n += e.kind == kShimPoke && (e.selector == QZ_POKE_REORDER || e.selector == QZ_POKE_B_DELAY) && e.value == 0;
    }
    return n;
  };
  const struct {
    int64_t sync;
    int32_t frame;
    int offPokes;
  } frames[] = {{600, 1, 0}, {1200, 2, 0}, {0x80000100, 3, 0}, {600, 4, 2}, {300, 5, 2}};
  // The times rise to 0x80000100, which counts as above 1200 because low words are unsigned. Then
  // 600 at frame 4 is lower on a later frame: a seek, with two pokes of value 0. 300 at frame 5 is
  // lower again, but the resync is already pending, so the total stays 2 and lastSyncTime stays
  // 600.
  for (const auto& f : frames) {
    sync.value = Int64ToWide(f.sync);
    b.call.p.frameNumber = f.frame;
    ASSERT_EQ(b.Decode(ci, chunk), 0);
    EXPECT_EQ(pokesOff(), f.offPokes) << f.sync;
  }
  EXPECT_EQ(g->resyncPending, 1);
  EXPECT_EQ(g->lastSyncTime, 600) << "not updated once a resync is pending";
  // Another PreDecompress on the same component ends the resync and forgets the last time and
  // frame, so the next sync time cannot be taken for a seek.
  ASSERT_EQ(Pre(pre), 0);
  EXPECT_EQ(g->resyncPending, 0);
  EXPECT_EQ(g->lastSyncTime, kNoSyncTime);
  EXPECT_EQ(g->lastSyncFrame, 0);
  DisposeDescription(desc);
}

TEST_F(Decompress, TheHelpersNothingCalls) {
  CFPreferences_Reset();
  EXPECT_TRUE(saveOptIn(7));
  // Read without getOptIn, so that saveOptIn is checked on its own; the result is released below.
  CFPropertyListRef stored = CFPreferences_ReadOutside(kOptInDomain, kOptInKey);
  int32_t v = 0;
  ASSERT_EQ(CFGetTypeID(stored), CFNumberGetTypeID());
  CFNumberGetValue(static_cast<CFNumberRef>(stored), kCFNumberSInt32Type, &v);
  EXPECT_EQ(v, 7);
  CFRelease(stored);
  EXPECT_EQ(getOptIn(), 7);
  WriteOptIn(nullptr);

  // Components registered for the purpose: one to unregister, two of the
  // system's maker to capture.
  ComponentRoutine none = [](ComponentParameters*, Handle) -> ComponentResult { return 0; };
  const ComponentDescription gone{FourCharCode("imdc"), FourCharCode("tstA"), FourCharCode("qtst"), 0, 0};
  const ComponentDescription sys1{FourCharCode("imdc"), FourCharCode("mp4v"), kSystemDecompressorManufacturer, 0, 0};
  const ComponentDescription sys2{FourCharCode("imdc"), FourCharCode("jpeg"), kSystemDecompressorManufacturer, 0, 0};
  RegisterComponent(&gone, none, 0, nullptr, nullptr, nullptr);
  Component s1 = RegisterComponent(&sys1, none, 0, nullptr, nullptr, nullptr);
  Component s2 = RegisterComponent(&sys2, none, 0, nullptr, nullptr, nullptr);
  DisableComponent(FourCharCode("imdc"), FourCharCode("tstA"), FourCharCode("qtst"));
  EXPECT_EQ(CountComponents(&gone), 0);
  DisableUnwantedComponents(Globals(ci));
  // Zero fields match anything in a component search, so this description covers both
  // registrations; captured components are left out of the count.
  const ComponentDescription anySystem{FourCharCode("imdc"), 0, kSystemDecompressorManufacturer, 0, 0};
  EXPECT_EQ(CountComponents(&anySystem), 0) << "captured";
  EXPECT_EQ(UncaptureComponent(s1), noErr);
  EXPECT_EQ(UncaptureComponent(s2), noErr);
  UnregisterComponent(s1);
  UnregisterComponent(s2);

  const UnsignedWide a{}, b{};
  UnsignedWide start = a, end = b, out;
  // From 4294967295 to 4294967296: the low word goes down, so the difference of 1 needs a borrow
  // from the high word.
  start.lo = 4294967295u, start.hi = 0;
  end.lo = 0, end.hi = 1;
  EXPECT_EQ(MicrosecondDelta(&start, &end, &out), 1);
  EXPECT_EQ(out.lo, 1u);
  EXPECT_EQ(out.hi, 0u);
  UnsignedWide w;
  w.hi = 2, w.lo = 5;
  // 2 * 4294967296 + 5 = 8589934597, which a double holds exactly.
  EXPECT_EQ(MicrosecondToDouble(&w), 2.0 * 4294967296.0 + 5);
  EXPECT_EQ(mutx_map_err(-29296), -29296);
  EXPECT_EQ(mutx_create(nullptr), 3);
  EXPECT_EQ(mutx_unlock(nullptr), 3);
  EXPECT_EQ(mutx_destroy(nullptr), 0);
}

}  // namespace
