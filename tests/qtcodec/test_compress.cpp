// Compression through the component bound to the library as built: the
// 'esds' extension byte for byte, every source layout, the settings that
// shape a stream, odd sizes, budgets, refusals and allocation failures. The
// streams are checked by ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "QuickTime/codec/compress.h"
#include "platform/system.h"
#include "tests/qtcodec/compress_host.h"
#include "tests/qtcodec/decompress_host.h"
#include "tests/qtcodec/host.h"

namespace {

using namespace quortest;

#ifdef __powerpc__
// Compresses generated clips and checks the result in two ways. CompressCall sets up the
// parameters of one frame for direct PreCompress and BandCompress calls, so a test can alter a
// field and look at the error, the description or the output buffer. CompressClip runs a whole
// clip, and ElementaryStream hands its samples to ffmpeg, whose pictures are measured against the
// source and whose key packets against the reported similarities. A test opens its own Instance
// and stores its settings with SetPrefs before PreCompress, which opens the encoder that
// BandCompress needs.
constexpr int kFrames = 6;
#else
// Sizes checked below follow from this count: with 10 frames the two-pass log must hold 20 x 10 =
// 200 bytes.
constexpr int kFrames = 10;
#endif
constexpr OSType kYuvs = FourCharCode("yuvs");

struct Instance {
  // EXPECT rather than ASSERT, because a constructor cannot use gtest's fatal checks. If opening
  // fails, ci stays null and the destructor has nothing to close.
  Instance() { EXPECT_EQ(OpenAComponent(Compressor(), &ci), noErr); }
  ~Instance() {
    if (ci) CloseComponent(ci);
  }
  ComponentInstance ci = nullptr;
};

// PreCompress and BandCompress called directly, as the Image Compression
// Manager calls them, on one frame of a source.
struct CompressCall {
  CompressCall(const SourceLayout& layout, const SourceClip& clip, int16_t depth = 24)
      : frame(NewSourceFrame(layout, clip, 0)) {
    // Starts as 'QOR2', so a later 'mp4v' shows that PreCompress got as far as rewriting the
    // description, and an unchanged type that it refused before that.
    desc = NewDescription(FourCharCode("QOR2"), int16_t(clip.width), int16_t(clip.height), depth);
    p.imageDescription = desc;
    p.capabilities = &caps;
    p.srcPixMap = frame->pixmap;
    // The one band is the whole frame, so both flags are set; BandCompress answers codecErr if
    // either is absent.
    p.conditionFlags = codecConditionFirstBand | codecConditionLastBand;
    // Four bytes a pixel, filled with 0xEE so that a test can tell bytes the component wrote from
    // bytes it left alone.
    data.assign(size_t(clip.width) * size_t(clip.height) * 4, 0xEE);
    p.data = reinterpret_cast<Ptr>(data.data());
  }
  // The call owns the description and the source frame. It must not outlive the test's use of p,
  // which points into desc, caps and data.
  ~CompressCall() {
    DisposeDescription(desc);
    DisposeOffscreenBuffer(frame);
  }
  int32_t EsdsCount() const {
    // Starts at -1, so a count that was never written is not taken for "no extension".
    int32_t n = -1;
    CountImageDescriptionExtensionType(desc, FourCharCode("esds"), &n);
    return n;
  }
  OffscreenBuffer* frame;
  ImageDescriptionHandle desc;
  CodecCapabilities caps{};
  CodecCompressParams p{};
  Bytes data;
};

const SourceClip& YuvsClip(int frames = kFrames) { return Clip(LayoutOf(kYuvs), 320, 240, frames); }

class Compress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    // A version below 0x07008000, where the budget is rate x milliseconds / 1000 without further
    // scaling; the one-pass test works out its data rates on that basis.
    System_SetGestalt(FourCharCode("qtim"), 0x06008000);
  }
};

// ---- The 'esds' extension ---------------------------------------------------

int32_t Length4(const Bytes& b, size_t at) {
  // A descriptor length in four bytes, seven bits in each, with the top bit set on all but the
  // last. For example 80 80 81 10 reads as 1 x 128 + 16 = 144. The padding bytes are checked too,
  // since a shorter form of the same length would move everything after it.
  EXPECT_EQ(b[at] & 0x80, 0x80);
  EXPECT_EQ(b[at + 1] & 0x80, 0x80);
  EXPECT_EQ(b[at + 2] & 0x80, 0x80);
  EXPECT_EQ(b[at + 3] & 0x80, 0);
  return (b[at] & 0x7F) << 21 | (b[at + 1] & 0x7F) << 14 | (b[at + 2] & 0x7F) << 7 | (b[at + 3] & 0x7F);
}

// The descriptor of the default settings at 320 x 240, as every host writes it.
const uint8_t kDefaultEsds[] = {
#include "tests/qtcodec/fixtures/default_esds.inc"
};

TEST_F(Compress, EsdsExtensionHoldsTheStreamHeaderInTheDescriptorLayout) {
  struct Case {
    const char* name;
    bool customMatrices;
  };
  for (const Case& tc : {Case{"defaults", false}, Case{"custom matrices", true}}) {
    SCOPED_TRACE(tc.name);
    Instance in;
    Prefs prefs = GetPrefs(in.ci);
    if (tc.customMatrices) {
      prefs.matrixType = 2;
      // The entries are non-zero and fit a byte: intra reaches 9 + 189 = 198, and inter stays at
      // or below 16 + 229 = 245. They differ along the matrix, so a shifted or repeated entry
      // would change the header.
      for (int i = 0; i < 64; ++i)
        prefs.customIntraMatrix[i] = i ? uint32_t(9 + i * 3 % 200) : 8, prefs.customInterMatrix[i] = uint32_t(16 + i * 7 % 230);
      SetPrefs(in.ci, prefs);
    }
    CompressCall call(LayoutOf(kYuvs), YuvsClip());
    ASSERT_EQ(ImageCodecPreCompress(in.ci, &call.p), noErr);
    EXPECT_EQ((*call.desc)->cType, FourCharCode("mp4v"));
    EXPECT_EQ(call.EsdsCount(), 1);
    Handle h = nullptr;
    ASSERT_EQ(GetImageDescriptionExtension(call.desc, &h, FourCharCode("esds"), 1), noErr);
    // Copied out before the handle is disposed of; the checks below work on this copy.
    const Bytes esds(*h, *h + GetHandleSize(h));
    DisposeHandle(h);

    // The stream header of an encoder with the same settings.
    const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
    // RTLD_NOLOAD loads nothing: it finds the copy the component has already bound, or gives null
    // if there is none. The header to compare with therefore comes from the same library. The
    // dlclose below gives back the reference taken here.
    void* library = dlopen(QUOR_BINDING_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto* getVosh = reinterpret_cast<decltype(&qz_encoder_get_vosh)>(dlsym(library, "qz_encoder_get_vosh"));
    ASSERT_NE(getVosh, nullptr);
    // Read back after PreCompress, so the second encoder is opened with the settings as the
    // component left them.
    const Prefs current = GetPrefs(in.ci);
    EncoderHandle e = lib.qz_encoder_open_with_prefs(320, 240, &current);
    ASSERT_NE(e, nullptr);
    uint8_t header[256];
    const int32_t H = getVosh(e, header, sizeof header);
    lib.qz_encoder_close(e);
    dlclose(library);
    ASSERT_GT(H, 20);

    // 35 bytes stand before the stream header and 3 after it, hence 38. A length counts what
    // follows it: the first ends at offset 9, leaving H + 38 - 9 = H + 29; the second ends at 17
    // and stops short of the 3 closing bytes, giving H + 35 - 17 = H + 18.
    ASSERT_EQ(esds.size(), size_t(H) + 38);
    EXPECT_EQ(Bytes(esds.begin(), esds.begin() + 5), (Bytes{0, 0, 0, 0, 0x03}));
    EXPECT_EQ(Length4(esds, 5), H + 29);
    EXPECT_EQ(Bytes(esds.begin() + 9, esds.begin() + 13), (Bytes{0, 0, 0x10, 0x04}));
    EXPECT_EQ(Length4(esds, 13), H + 18);
    EXPECT_EQ(Bytes(esds.begin() + 17, esds.begin() + 31),
              (Bytes{0x20, 0x11, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x05}));
    EXPECT_EQ(Length4(esds, 31), H);
    EXPECT_EQ(Bytes(esds.begin() + 35, esds.begin() + 35 + H), Bytes(header, header + H));
    EXPECT_EQ(Bytes(esds.end() - 3, esds.end()), (Bytes{0x06, 0x01, 0x02}));
    if (!tc.customMatrices) {
      EXPECT_EQ(esds, Bytes(std::begin(kDefaultEsds), std::end(kDefaultEsds)));
    } else {
      // Two matrices of 64 one-byte entries take 128 bytes by themselves.
      EXPECT_GT(H, 128) << "both matrices are in the header";
    }
    // The atom around it: one, of the payload's size and 8.
    const auto* d = reinterpret_cast<const uint8_t*>(*call.desc);
    EXPECT_EQ((*call.desc)->idSize, kImageDescriptionFixedSize + 8 + int32_t(esds.size()));
    // The extension starts right after the 86 fixed bytes of the description, with its size stored
    // big-endian; the 8 are its own size and type fields.
    EXPECT_EQ(d[86] << 24 | d[87] << 16 | d[88] << 8 | d[89], int32_t(esds.size()) + 8);
  }
}

// ---- Source layouts ---------------------------------------------------------

// A clip through a new instance at fixed quantiser 2.
Compressed CompressAtQuantiser2(const SourceLayout& layout, const SourceClip& clip) {
  // Closed on return; the result is handed back by value and does not need the instance. A frame
  // error is recorded here, but a failed start is left to the caller, who must check c.begin
  // before using the samples.
  Instance in;
  SetPrefs(in.ci, FixedQuantiser(in.ci, 2));
  Compressed c = CompressClip(in.ci, layout, clip);
  EXPECT_EQ(c.frameError, noErr);
  return c;
}

class SourceLayouts : public Compress, public ::testing::WithParamInterface<SourceLayout> {};

TEST_P(SourceLayouts, EveryFrameDecodesCloseToTheSource) {
  const SourceLayout& layout = GetParam();
  const SourceClip& clip = Clip(layout, 320, 240, kFrames);
  ASSERT_EQ(clip.frames, kFrames);
  const Compressed c = CompressAtQuantiser2(layout, clip);
  ASSERT_EQ(c.begin, noErr);
  EXPECT_TRUE(c.guardsIntact);
  EXPECT_EQ(c.cType, FourCharCode("mp4v"));
  EXPECT_EQ(c.caps.extendWidth, 0);
  EXPECT_EQ(c.caps.extendHeight, 0);
  // Fatal, because the decoded pictures are compared with the source frames one by one from here
  // on.
  ASSERT_EQ(c.pictureSamples, size_t(kFrames));
  const PeerDecode d = DecodeWithFfmpeg(ElementaryStream(c), std::string("layout-") + layout.name, 320, 240);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.messages, "");
  // 4:2:0 output: a full luma plane and two chroma planes of a quarter each, 115200 bytes a frame.
  // The luma plane comes first, so the start of a frame is also the start of its Y samples.
  const size_t frameBytes = 320 * 240 * 3 / 2;
  ASSERT_EQ(d.yuv.size(), frameBytes * kFrames);
  double lowest = 99;
  for (int n = 0; n < kFrames; ++n) {
    const double psnr = PsnrY(&d.yuv[frameBytes * size_t(n)], clip.reference[size_t(n)].data(), 320, 240, 320, 320);
    EXPECT_GE(psnr, 35.0) << "frame " << n;
    lowest = std::min(lowest, psnr);
  }
  std::printf("source %s: lowest Y PSNR %.2f dB\n", layout.name, lowest);
  RecordProperty("lowest_psnr_y", std::to_string(lowest));
}

INSTANTIATE_TEST_SUITE_P(Formats, SourceLayouts, ::testing::ValuesIn(kSourceLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Settings that shape the stream -----------------------------------------

// Samples longer than one byte, and the key letters of their similarities.
std::string KeysOf(const Compressed& c) {
  // A one-byte sample stands for a picture the encoder held back and has no letter. Samples of
  // 900, 1 and 40 bytes with similarities 0, non-zero and non-zero give "K_".
  std::string keys;
  for (size_t i = 0; i < c.samples.size(); ++i)
    if (c.samples[i].size() > 1) keys.push_back(c.similarity[i] == 0 ? 'K' : '_');
  return keys;
}

void ExpectPeerPlays(const Compressed& c, const std::string& name, int frames) {
  // A fatal check in a helper leaves just the helper, so the calling test goes on to its next
  // case.
  ASSERT_EQ(c.begin, noErr);
  EXPECT_EQ(c.frameError, noErr);
  const std::string keys = KeysOf(c);
  // Every picture is one VOP once the held ones are drained.
  EXPECT_EQ(keys.size(), size_t(frames));
  EXPECT_EQ(keys[0], 'K');
  const PeerDecode d = DecodeWithFfmpeg(ElementaryStream(c), name, 320, 240);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.messages, "");
  // Sized by the samples sent rather than by `frames`, so a dropped picture is told apart from one
  // that ffmpeg could not decode.
  EXPECT_EQ(d.yuv.size(), size_t(320 * 240 * 3 / 2) * keys.size());
  EXPECT_EQ(d.keys, keys) << "ffprobe's key packets against the similarities";
}

TEST_F(Compress, SettingsShapeStreamsThatThePeerPlays) {
  struct Case {
    const char* name;
    uint32_t flagsOn;
    int32_t matrixType;
    int32_t keyInterval;
  };
  const Case cases[] = {
      {"b-vops", 0x10, 0, 4},
      {"quarter-pel-b", 0x14, 0, 300},
      {"mpeg-custom-matrices", 0, 2, 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Instance in;
    Prefs p = FixedQuantiser(in.ci, 4);
    // Added to the flags already there, so that what FixedQuantiser set is kept.
    p.flags |= tc.flagsOn;
    p.matrixType = tc.matrixType;
    p.keyInterval = tc.keyInterval;
    // Filled in for all three cases, though just the last selects them, with matrixType 2; in the
    // others they must do no harm to the stream.
    for (int i = 0; i < 64; ++i)
      p.customIntraMatrix[i] = i ? uint32_t(12 + i / 3) : 8, p.customInterMatrix[i] = uint32_t(14 + i / 2);
    SetPrefs(in.ci, p);
    const Compressed c = CompressClip(in.ci, LayoutOf(kYuvs), YuvsClip());
    if (tc.flagsOn & 0x10) {
      // Held pictures come out after the last source frame, as samples beyond the pictureSamples
      // that answered the frames themselves.
      EXPECT_GT(c.samples.size(), c.pictureSamples) << "nothing drained";
    }
    ExpectPeerPlays(c, std::string("settings-") + tc.name, kFrames);
  }
}

TEST_F(Compress, TwoPassCodingWithTheLogInPosixAndHfsForm) {
  const std::string tmp = StartupFolder() + "/tmp";
  std::filesystem::create_directories(tmp);
  struct Case {
    const char* name;
    std::string given, file;
  };
  const Case cases[] = {
      {"posix", tmp + "/posix2pass.log", tmp + "/posix2pass.log"},
      {"hfs", "Quor Test:tmp:hfs2pass.log", tmp + "/hfs2pass.log"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A log left by an earlier run would otherwise satisfy the size checks below.
    std::filesystem::remove(tc.file);
    Instance in;
    Prefs p = GetPrefs(in.ci);
    p.rateControlMode = 2;  // first pass
    p.bytesPerFrame = 4000;
    // The field is cleared first because the copy brings no terminator; the zeros left after the
    // path end the string.
    std::memset(p.passLogPath, 0, sizeof p.passLogPath);
    std::memcpy(p.passLogPath, tc.given.c_str(), tc.given.size());
    SetPrefs(in.ci, p);
    const Compressed first = CompressClip(in.ci, LayoutOf(kYuvs), YuvsClip());
    ASSERT_EQ(first.begin, noErr);
    EXPECT_EQ(first.frameError, noErr);
    // The settings keep the converted path.
    EXPECT_STREQ(GetPrefs(in.ci).passLogPath, tc.file.c_str());
    ASSERT_EQ(first.pictureSamples, size_t(kFrames));
    EXPECT_GT(first.samples[0].size(), 1u);
    // The first pass gives data for the first picture alone; the others come back as one-byte
    // samples, their results going to the log.
    for (size_t i = 1; i < first.pictureSamples; ++i) EXPECT_EQ(first.samples[i].size(), 1u) << i;
    EXPECT_GT(std::filesystem::file_size(tc.file), 0u);

    // One record a VOP.
    EXPECT_EQ(std::filesystem::file_size(tc.file), 20u * kFrames);

    // Read again rather than reused, so the second pass carries the converted path to the log the
    // first one wrote.
    p = GetPrefs(in.ci);
    p.rateControlMode = 3;  // second pass, from the log
    SetPrefs(in.ci, p);
    const Compressed second = CompressClip(in.ci, LayoutOf(kYuvs), YuvsClip());
    ASSERT_EQ(second.begin, noErr);
    EXPECT_EQ(second.frameError, noErr);
    ExpectPeerPlays(second, std::string("two-pass-") + tc.name, kFrames);
  }
}

TEST_F(Compress, OnlyALogPathInHfsFormIsConverted) {
  const std::string tmp = StartupFolder() + "/tmp";
  struct Case {
    const char* name;
    std::string given, kept;
  };
  // A colon alone does not make a path HFS: one that starts with a slash is kept as it is. A path
  // whose volume is not found is kept too, and PreCompress still succeeds.
  const Case cases[] = {
      {"the default, already POSIX", "", DefaultLogPath()},
      {"HFS", "Quor Test:tmp:a.log", tmp + "/a.log"},
      {"POSIX with a colon", tmp + "/b:c.log", tmp + "/b:c.log"},
      {"HFS on no volume", "Nowhere:a.log", "Nowhere:a.log"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Instance in;
    Prefs p = FixedQuantiser(in.ci, 4);
    // The case with no path of its own leaves the instance's default in place.
    if (!tc.given.empty()) {
      std::memset(p.passLogPath, 0, sizeof p.passLogPath);
      std::memcpy(p.passLogPath, tc.given.c_str(), tc.given.size());
    }
    SetPrefs(in.ci, p);
    for (int sequence = 0; sequence < 2; ++sequence) {  // a second PreCompress converts nothing again
      CompressCall call(LayoutOf(kYuvs), YuvsClip());
      ASSERT_EQ(ImageCodecPreCompress(in.ci, &call.p), noErr);
      EXPECT_STREQ(GetPrefs(in.ci).passLogPath, tc.kept.c_str());
    }
  }
}

// ---- Odd sizes --------------------------------------------------------------

TEST_F(Compress, AnOddSizeIsExtendedToTheNextEvenSize) {
  const SourceLayout& layout = LayoutOf(32);
  const SourceClip& clip = Clip(layout, 321, 241, kFrames);
  ASSERT_EQ(clip.frames, kFrames);
  const Compressed c = CompressAtQuantiser2(layout, clip);
  ASSERT_EQ(c.begin, noErr);
  EXPECT_EQ(c.caps.extendWidth, 1);
  EXPECT_EQ(c.caps.extendHeight, 1);
  // The band is the source's height, not the extended 242.
  EXPECT_EQ(c.caps.bandMin, 241);
  const PeerDecode d = DecodeWithFfmpeg(ElementaryStream(c), "odd-size", 322, 242);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.messages, "");
  const size_t frameBytes = 322 * 242 * 3 / 2;  // the encoder's size
  ASSERT_EQ(d.yuv.size(), frameBytes * kFrames);
  // Compares the 321 x 241 pixels of the source. The decoded rows are 322 bytes apart and the
  // reference rows 321, so the added column and row are stepped over and not measured.
  for (int n = 0; n < kFrames; ++n)
    EXPECT_GE(PsnrY(&d.yuv[frameBytes * size_t(n)], clip.reference[size_t(n)].data(), 321, 241, 322, 321), 35.0)
        << "frame " << n;
}

// ---- Budgets ----------------------------------------------------------------

TEST(CompressBudget, FromTheDataRateAndTheQuickTimeVersion) {
  struct Case {
    const char* name;
    bool rate;
    int32_t bytesPerSecond, frameMilliseconds, qt;
    uint32_t budget;
  };
  // 150000 bytes a second for 40 ms are 6000 bytes; from 0x07008000 on the same input gives 6144,
  // which is 6000 x 1.024. A missing structure or a rate of 0 also gives 6144, while a duration of
  // 0 or a negative rate gives 0. Too large a result stops at 0x7FFFFFFF, and fractions are
  // dropped: 100001 x 33 / 1000 is 3300.033 and gives 3300.
  const Case cases[] = {
      {"before QuickTime 7", true, 150000, 40, 0x06008000, 6000},
      {"last before 7", true, 150000, 40, 0x07007FFF, 6000},
      {"QuickTime 7", true, 150000, 40, 0x07008000, 6144},
      {"no parameters", false, 0, 0, 0x07008000, 6144},
      {"no rate", true, 0, 40, 0x06008000, 6144},
      {"huge rate", true, INT32_MAX, 100000000, 0x07008000, 0x7FFFFFFF},
      {"negative rate", true, -150000, 40, 0x06008000, 0},
      {"no duration", true, 150000, 0, 0x06008000, 0},
      {"truncated", true, 100001, 33, 0x06008000, 3300},
  };
  for (const Case& tc : cases) {
    const DataRateParams p{tc.bytesPerSecond, 0, tc.frameMilliseconds, 0, 0, 0};
    EXPECT_EQ(ZunikXCDFrameBudget(tc.rate ? &p : nullptr, tc.qt), tc.budget) << tc.name;
  }
}

TEST_F(Compress, OnePassFramesAverageTheirBudget) {
  // Enough frames for the quantiser to settle from where rate control starts.
  constexpr int frames = 60;
  // Budgets the quantisers reach from where rate control starts.
  for (int32_t budget : {3000, 6000}) {
    SCOPED_TRACE(budget);
    Instance in;
    Prefs p = GetPrefs(in.ci);
    p.rateControlMode = 1;
    SetPrefs(in.ci, p);
    // 25 frames of 40 ms make a second, so the rate comes back as the budget: 3000 x 25 = 75000,
    // and 75000 x 40 / 1000 = 3000.
    const DataRateParams rate{budget * 25, 0, 40, 0, 0, 0};
    const Compressed c = CompressClip(in.ci, LayoutOf(kYuvs), YuvsClip(frames), &rate);
    ASSERT_EQ(c.begin, noErr);
    EXPECT_EQ(c.frameError, noErr);
    size_t bytes = 0;
    for (const Bytes& s : c.samples) bytes += s.size();
    const double average = double(bytes) / double(c.samples.size());
    std::printf("one-pass budget %d: average %.0f bytes a frame\n", budget, average);
    // Within a tenth either way: for a budget of 3000 the average must lie between 2700 and 3300
    // bytes.
    EXPECT_NEAR(average / budget, 1.0, 0.1);
  }
}

// ---- Refusals and held frames -----------------------------------------------

TEST_F(Compress, RefusalsAndHeldFrames) {
  const SourceClip& clip = YuvsClip();
  {
    SCOPED_TRACE("'ARGB' at depth 32");
    Instance in;
    CompressCall call(LayoutOf(kYuvs), clip, 32);
    // The pixels stay 'yuvs'; the format code alone brings the refusal, in both calls.
    call.p.srcPixMap.pixelFormat = FourCharCode("ARGB");
    EXPECT_EQ(ImageCodecPreCompress(in.ci, &call.p), codecConditionErr);
    EXPECT_EQ(ImageCodecBandCompress(in.ci, &call.p), codecConditionErr);
  }
  for (int16_t depth : {8, 40, 24, 16, 32}) {
    SCOPED_TRACE(depth);
    Instance in;
    CompressCall call(LayoutOf(kYuvs), clip, depth);
    const bool accepted = depth == 16 || depth == 24 || depth == 32;
    EXPECT_EQ(ImageCodecPreCompress(in.ci, &call.p), accepted ? OSErr(noErr) : OSErr(codecConditionErr));
    // A refused depth leaves the description's type alone. An accepted one, whichever of the three
    // it was, ends up as 24.
    EXPECT_EQ((*call.desc)->cType, accepted ? FourCharCode("mp4v") : FourCharCode("QOR2"));
    if (accepted) {
      EXPECT_EQ((*call.desc)->depth, 24);
    }
  }
  {
    SCOPED_TRACE("band flags, buffer, held frame, second PreCompress");
    Instance in;
    Prefs p = FixedQuantiser(in.ci, 3);
    p.flags |= 0x10;  // B-VOPs: the second picture is held
    SetPrefs(in.ci, p);
    CompressCall call(LayoutOf(kYuvs), clip);
    ASSERT_EQ(ImageCodecPreCompress(in.ci, &call.p), noErr);
    EXPECT_EQ(call.p.wantedSourcePixelType, kYuvs);
    // Neither band flag, then one without the other: a frame has to come as a single band.
    for (int32_t flags : {0, 1, 2}) {
      call.p.conditionFlags = flags;
      EXPECT_EQ(ImageCodecBandCompress(in.ci, &call.p), codecErr) << flags;
    }
    call.p.conditionFlags = codecConditionFirstBand | codecConditionLastBand;
    ASSERT_EQ(ImageCodecBandCompress(in.ci, &call.p), noErr);  // the key frame
    EXPECT_EQ(call.p.similarity, 0);
    EXPECT_GT(call.p.bufferSize, 1);
    // Both fields are given values the call must replace. A bufferSize of 0 on entry sets no
    // limit, as the key frame was taken under it as well.
    call.p.bufferSize = 0;
    call.p.similarity = -1;
    ASSERT_EQ(ImageCodecBandCompress(in.ci, &call.p), noErr);  // held back for a B-VOP
    EXPECT_EQ(call.p.bufferSize, 1);
    EXPECT_EQ((*call.desc)->dataSize, 1);
    // The one byte that stands for a held picture. The non-zero similarity keeps it from passing
    // for a key frame.
    EXPECT_EQ(call.data[0], 0x7F);
    EXPECT_EQ(call.p.similarity, 0x00FE0000);
    // The next pictures are held until an anchor comes, which a buffer of
    // one byte cannot take: nothing of it is copied.
    OSErr result = noErr;
    // The number of pictures held before an anchor comes is left open, up to three calls.
    // Refilling the buffer each time makes sure that the check after the loop sees what the
    // failing call did.
    for (int call3 = 0; call3 < 3 && result == noErr; ++call3) {
      std::fill(call.data.begin(), call.data.end(), 0xEE);
      call.p.bufferSize = 1;
      result = OSErr(ImageCodecBandCompress(in.ci, &call.p));
      if (result == noErr) {
        EXPECT_EQ(call.data[0], 0x7F);
      }
    }
    EXPECT_EQ(result, codecSpoolErr);
    EXPECT_TRUE(std::all_of(call.data.begin(), call.data.end(), [](uint8_t b) { return b == 0xEE; }));

    // The size is that of four bytes a pixel. A second PreCompress at the same size must keep this
    // buffer and replace the extension rather than add another.
    const Ptr buffer = Globals(in.ci)->outputBuffer;
    const int32_t size = Globals(in.ci)->outputBufferSize;
    EXPECT_EQ(size, 320 * 240 * 4);
    ASSERT_EQ(ImageCodecPreCompress(in.ci, &call.p), noErr);
    EXPECT_EQ(Globals(in.ci)->outputBuffer, buffer);
    EXPECT_EQ(Globals(in.ci)->outputBufferSize, size);
    EXPECT_EQ(call.EsdsCount(), 1);
    EXPECT_EQ((*call.desc)->idSize, GetHandleSize(reinterpret_cast<Handle>(call.desc)));

    // Changed after a successful PreCompress, so BandCompress has to check the format of each
    // frame for itself.
    call.p.srcPixMap.pixelFormat = FourCharCode("RGBA");
    EXPECT_EQ(ImageCodecBandCompress(in.ci, &call.p), codecConditionErr);
  }
}

TEST_F(Compress, NoEncoderForASizeTheLibraryDoesNotCode) {
  // 8191 is coded at 8192, which a VOL's 13-bit width cannot hold.
  for (int16_t width : {0, 8191, 8193}) {
    SCOPED_TRACE(width);
    Instance in;
    // Just the description's width is altered below; the source stays 320 x 240, so the refusal
    // comes from the size asked for.
    CompressCall call(LayoutOf(kYuvs), YuvsClip());
    (*call.desc)->width = width;
    EXPECT_EQ(ImageCodecPreCompress(in.ci, &call.p), codecConditionErr);
    EXPECT_EQ((*call.desc)->cType, FourCharCode("QOR2"));
    EXPECT_EQ(call.EsdsCount(), 0);
    // No encoder was opened, and that gives codecErr, unlike the codecConditionErr of PreCompress.
    EXPECT_EQ(ImageCodecBandCompress(in.ci, &call.p), codecErr);
  }
}

// ---- Allocation failures ----------------------------------------------------

TEST_F(Compress, AllocationFailuresReportTheMemoryManagersError) {
  const long live = Mem_LiveBlocks();
  // In order: the output buffer, the descriptor's handle, its cut to the
  // descriptor's length, the description's growth by the extension.
  struct Case {
    long failing;
    OSType cType;
  };
  // The type changes between the third and the fourth allocation, so a failure in the last step
  // leaves 'mp4v' without an extension.
  for (const Case& tc : {Case{1, FourCharCode("QOR2")}, Case{2, FourCharCode("QOR2")}, Case{3, FourCharCode("QOR2")},
                        Case{4, FourCharCode("mp4v")}}) {
    SCOPED_TRACE(tc.failing);
    {
      Instance in;
      CompressCall call(LayoutOf(kYuvs), YuvsClip());
      // Armed after the instance and the call have made their own allocations, so the count starts
      // with those of PreCompress.
      Mem_FailNthAllocation(tc.failing);
      EXPECT_EQ(ImageCodecPreCompress(in.ci, &call.p), memFullErr);
      // Shows that PreCompress did reach the allocation meant to fail; otherwise the case would
      // test nothing.
      EXPECT_FALSE(Mem_FailurePending());
      Mem_FailNthAllocation(0);
      EXPECT_EQ((*call.desc)->cType, tc.cType);
      EXPECT_EQ(call.EsdsCount(), 0);
      EXPECT_EQ((*call.desc)->idSize, kImageDescriptionFixedSize);
      // Nothing stays broken: the next PreCompress succeeds.
      EXPECT_EQ(ImageCodecPreCompress(in.ci, &call.p), noErr);
      EXPECT_EQ(call.EsdsCount(), 1);
    }
    // Outside the inner block, so the instance and the call are already gone and anything still
    // live was leaked.
    EXPECT_EQ(Mem_LiveBlocks(), live);
  }
}

}  // namespace
