// The compression side of the image codec interface: counting and removing
// the description's extensions, offscreen buffers, and the compression
// sequence as it drives a compressor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/compression.h"
#include "platform/decompression.h"

namespace {

ImageDescriptionHandle DescriptionWith(const std::vector<std::pair<const char*, std::string>>& atoms) {
  auto d = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(kImageDescriptionFixedSize));
  (*d)->idSize = kImageDescriptionFixedSize;
  (*d)->clutID = -1;
  for (const auto& [type, payload] : atoms) {
    Handle h = nullptr;
    PtrToHand(payload.data(), &h, Size(payload.size()));
    const char* t = type;
    EXPECT_EQ(AddImageDescriptionExtension(d, h, OSType(uint8_t(t[0])) << 24 | OSType(uint8_t(t[1])) << 16 |
                                                     OSType(uint8_t(t[2])) << 8 | OSType(uint8_t(t[3]))),
              noErr);
    DisposeHandle(h);
  }
  return d;
}

int32_t Count(ImageDescriptionHandle d, OSType type) {
  int32_t n = -1;
  EXPECT_EQ(CountImageDescriptionExtensionType(d, type, &n), noErr);
  return n;
}

TEST(ImageDescriptionExtensions, CountAndRemoveWithinTheDescription) {
  constexpr OSType esds = FourCharCode("esds"), smi = FourCharCode("SMI ");
  ImageDescriptionHandle d = DescriptionWith({{"esds", "old"}, {"SMI ", "headers"}, {"esds", "new"}});
  EXPECT_EQ(Count(d, esds), 2);
  EXPECT_EQ(Count(d, smi), 1);
  EXPECT_EQ(Count(d, FourCharCode("none")), 0);

  ASSERT_EQ(RemoveImageDescriptionExtension(d, esds, 1), noErr);
  EXPECT_EQ((*d)->idSize, 86 + 15 + 11);
  EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(d)), 86 + 15 + 11);
  Handle got = nullptr;
  ASSERT_EQ(GetImageDescriptionExtension(d, &got, esds, 1), noErr);
  EXPECT_EQ(std::string(*got, size_t(GetHandleSize(got))), "new");
  DisposeHandle(got);
  EXPECT_EQ(RemoveImageDescriptionExtension(d, esds, 2), paramErr);
  EXPECT_EQ(RemoveImageDescriptionExtension(d, esds, 0), paramErr);
  EXPECT_EQ(Count(d, esds), 1);

  // idSize past the handle: only the handle's atoms; a cut atom ends the walk.
  (*d)->idSize = 1 << 20;
  EXPECT_EQ(Count(d, esds), 1);
  SetHandleSize(reinterpret_cast<Handle>(d), 86 + 15 + 5);
  EXPECT_EQ(Count(d, esds), 0);
  EXPECT_EQ(Count(d, smi), 1);
  EXPECT_EQ(RemoveImageDescriptionExtension(d, esds, 1), paramErr);
  // An idSize inside the fixed part, a handle too small, a null handle.
  (*d)->idSize = 40;
  int32_t n = 7;
  EXPECT_EQ(CountImageDescriptionExtensionType(d, smi, &n), paramErr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CountImageDescriptionExtensionType(nullptr, smi, &n), paramErr);
  DisposeHandle(reinterpret_cast<Handle>(d));

  // An atom whose size is below its own header.
  d = DescriptionWith({{"SMI ", "x"}, {"esds", "y"}});
  reinterpret_cast<uint8_t*>(*d)[86 + 3] = 4;
  EXPECT_EQ(Count(d, esds), 0);
  EXPECT_EQ(RemoveImageDescriptionExtension(d, esds, 1), paramErr);
  DisposeHandle(reinterpret_cast<Handle>(d));
}

TEST(OffscreenBuffer, FlagsInTheRowBytesAndGuardsAroundThePicture) {
  OffscreenBuffer* b = NewOffscreenBuffer(FourCharCode("yuvs"), 16, Rect{0, 0, 2, 4}, 8, 16);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(uint16_t(b->pixmap.rowBytes), 0x8008);
  EXPECT_EQ(QTGetPixMapPtrRowBytes(&b->pixmap), 8);
  std::memset(OffscreenBuffer_Bytes(b), 0x11, 16);
  EXPECT_TRUE(OffscreenBuffer_GuardsIntact(b));
  OffscreenBuffer_Bytes(b)[16] = 0;
  EXPECT_FALSE(OffscreenBuffer_GuardsIntact(b));
  DisposeOffscreenBuffer(b);
  // Rows beyond the 14-bit field keep their row bytes in the long form.
  b = NewOffscreenBuffer(FourCharCode("yuvs"), 16, Rect{0, 0, 2, 8192}, 0x4000, 0x8000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(uint16_t(b->pixmap.rowBytes), 0x8000);
  EXPECT_EQ(QTGetPixMapPtrRowBytes(&b->pixmap), 0x4000);
  DisposeOffscreenBuffer(b);
  EXPECT_EQ(NewOffscreenBuffer(FourCharCode("yuvs"), 16, Rect{0, 0, 2, 4}, 0, 16), nullptr);
  EXPECT_EQ(NewOffscreenBuffer(FourCharCode("yuvs"), 16, Rect{0, 0, 2, 4}, 8, -1), nullptr);
}

// A compressor of the test: it asks for extended sources when the size is
// odd and records every source BandCompress is given.
struct Seen {
  PixMap pm;
  std::vector<uint8_t> bytes;  // the source rows, as given
  int32_t flags, bufferSize, frame;
};
struct FakeCompressor {
  std::vector<Seen> seen;
  int opens = 0, closes = 0;
} gFake;

ComponentResult FakeOpen(FakeCompressor* s, ComponentInstance) { return ++s->opens, 0; }
ComponentResult FakeClose(FakeCompressor* s, ComponentInstance) { return ++s->closes, 0; }
ComponentResult FakeMax(FakeCompressor*, PixMapHandle, const Rect*, int16_t, CodecQ, int32_t* size) {
  *size = 100;
  return 0;
}
ComponentResult FakePre(FakeCompressor*, CodecCompressParams* p) {
  const ImageDescription& d = **p->imageDescription;
  p->capabilities->extendWidth = int16_t(d.width & 1);
  p->capabilities->extendHeight = int16_t(d.height & 1);
  p->wantedSourcePixelType = p->srcPixMap.pixelFormat;
  return 0;
}
ComponentResult FakeBand(FakeCompressor* s, CodecCompressParams* p) {
  Seen seen{p->srcPixMap, {}, p->conditionFlags, p->bufferSize, p->frameNumber};
  if (p->srcPixMap.baseAddr) {
    const int32_t rows = p->srcPixMap.bounds.bottom - p->srcPixMap.bounds.top;
    const int32_t rb = QTGetPixMapPtrRowBytes(&p->srcPixMap);
    seen.bytes.assign(p->srcPixMap.baseAddr, p->srcPixMap.baseAddr + rows * rb);
  }
  s->seen.push_back(seen);
  p->data[0] = 'q';
  p->bufferSize = p->srcPixMap.baseAddr ? 1 : 0;
  p->similarity = 0x00FE0000;
  return 0;
}

ComponentResult FakeRoutine(ComponentParameters* params, Handle) {
  static constexpr ComponentFunction open = ComponentFunctionOf<FakeOpen>(), close = ComponentFunctionOf<FakeClose>(),
                                     max = ComponentFunctionOf<FakeMax>(), pre = ComponentFunctionOf<FakePre>(),
                                     band = ComponentFunctionOf<FakeBand>();
  const ComponentFunction* f = params->what == kComponentOpenSelect                     ? &open
                               : params->what == kComponentCloseSelect                  ? &close
                               : params->what == kImageCodecGetMaxCompressionSizeSelect ? &max
                               : params->what == kImageCodecPreCompressSelect           ? &pre
                               : params->what == kImageCodecBandCompressSelect          ? &band
                                                                                        : nullptr;
  if (!f) return badComponentSelector;
  return CallComponentFunctionWithStorageProcInfo(reinterpret_cast<Handle>(&gFake), params, *f, f->layout);
}

TEST(CompressionSequence, ExtendsOddSourcesByTheirLastColumnAndRowAndDrains) {
  const ComponentDescription desc{FourCharCode("imco"), FourCharCode("tstc"), FourCharCode("qa01"), 0, 0};
  Component c = RegisterComponent(&desc, &FakeRoutine, 0, nullptr, nullptr, nullptr);
  struct Case {
    OSType format;
    int16_t pixelSize;
    int32_t rowBytes;       // of a 3 x 3 source
    std::vector<uint8_t> firstRowOut;  // the extended first row's bytes in use
  };
  const Case cases[] = {
      // Pixels 1..3 of four bytes; the fourth repeats the third.
      {FourCharCode("BGRA"), 32, 12, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3}},
      // Pairs Y0 U Y1 V (U Y0 V Y1): the second pair's Y1, the column past
      // the picture, repeats its Y0; its chroma stays the host's.
      {FourCharCode("yuvs"), 16, 8, {1, 1, 2, 2, 3, 3, 3, 4}},
      {FourCharCode("2vuy"), 16, 8, {1, 1, 2, 2, 3, 3, 4, 3}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.pixelSize == 32 ? "32-bit" : std::to_string(tc.format));
    gFake = {};
    OffscreenBuffer* src = NewOffscreenBuffer(tc.format, tc.pixelSize, Rect{0, 0, 3, 3}, tc.rowBytes, tc.rowBytes * 3);
    // Every byte of row r, column group g is 1 + g + r * 10 (whole pixels, or
    // whole pairs for the 4:2:2 layouts: two bytes each).
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < tc.rowBytes; ++i)
        OffscreenBuffer_Bytes(src)[r * tc.rowBytes + i] = uint8_t(1 + i / (tc.pixelSize == 32 ? 4 : 2) + r * 10);
    auto d = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
    ImageSequence seq = 0;
    ASSERT_EQ(CompressSequenceBegin(&seq, &src->pixmap, FourCharCode("tstc"), 24, nullptr, d, nullptr), noErr);
    EXPECT_EQ((*d)->width, 3);
    EXPECT_EQ((*d)->clutID, -1);
    EXPECT_EQ(CompressSequence_MaxCompressionSize(seq), 100);
    EXPECT_EQ(CompressSequence_WantedSourcePixelType(seq), tc.format);
    char data[100];
    int32_t size = sizeof data;
    Fixed similarity = 0;
    ASSERT_EQ(CompressSequenceFrame(seq, &src->pixmap, data, &size, &similarity), noErr);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(similarity, 0x00FE0000);
    size = sizeof data;
    ASSERT_EQ(CompressSequenceFrame(seq, nullptr, data, &size, nullptr), noErr);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(gFake.seen.size(), 2u);
    const Seen& s = gFake.seen[0];
    EXPECT_EQ(s.flags, codecConditionFirstBand | codecConditionLastBand);
    EXPECT_EQ(s.bufferSize, 100);
    EXPECT_EQ(s.frame, 1);
    EXPECT_EQ(s.pm.bounds.right, 4);
    EXPECT_EQ(s.pm.bounds.bottom, 4);
    const int32_t rb = QTGetPixMapPtrRowBytes(&s.pm);
    ASSERT_GE(rb, int32_t(tc.firstRowOut.size()));
    EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + ptrdiff_t(tc.firstRowOut.size())), tc.firstRowOut);
    // The fourth row repeats the third.
    EXPECT_TRUE(std::equal(s.bytes.begin() + 3 * rb, s.bytes.begin() + 4 * rb, s.bytes.begin() + 2 * rb));
    EXPECT_EQ(s.bytes[size_t(2 * rb)], 21);
    // The drain: no base, the extended size, the next frame number.
    EXPECT_EQ(gFake.seen[1].pm.baseAddr, nullptr);
    EXPECT_EQ(gFake.seen[1].pm.bounds.right, 4);
    EXPECT_EQ(gFake.seen[1].frame, 2);
    EXPECT_TRUE(OffscreenBuffer_GuardsIntact(src));
    EXPECT_EQ(CDSequenceEnd(seq), noErr);
    EXPECT_EQ(gFake.closes, 1) << "the sequence closes the compressor it opened";
    EXPECT_EQ(CDSequenceEnd(seq), paramErr);
    DisposeHandle(reinterpret_cast<Handle>(d));
    DisposeOffscreenBuffer(src);
  }
  UnregisterComponent(c);
}

}  // namespace
