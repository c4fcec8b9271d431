// The decompression side of the image codec interface: TransformRect, the
// description's extensions, completions and the decompression sequence.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/decompression.h"

namespace {

// SetIdentityMatrix runs first because the six assignments leave the third column alone. Entries
// are 16.16 fixed point, so 0x10000 is 1.0, and the translation sits in the third row.
MatrixRecord Matrix(Fixed a, Fixed b, Fixed c, Fixed d, Fixed tx, Fixed ty) {
  MatrixRecord m;
  SetIdentityMatrix(&m);
  m.matrix[0][0] = a, m.matrix[0][1] = b, m.matrix[1][0] = c, m.matrix[1][1] = d;
  m.matrix[2][0] = tx, m.matrix[2][1] = ty;
  return m;
}

// Doubled and moved: right is 174 * 2 + 10 = 358 and bottom is 98 * 2 + 5 = 201. Mirroring swaps
// left and right, and the shift by 174 brings the same rectangle back. A refused matrix must leave
// the rectangle untouched.
TEST(TransformRect, UprightMatricesMapTheRectangleOthersRefuse) {
  const struct {
    const char* what;
    MatrixRecord m;
    Boolean upright;
    Rect out;  // top, left, bottom, right
  } cases[] = {
      {"identity", Matrix(0x10000, 0, 0, 0x10000, 0, 0), true, {0, 0, 98, 174}},
      {"doubled and moved", Matrix(0x20000, 0, 0, 0x20000, 10 << 16, 5 << 16), true, {5, 10, 201, 358}},
      {"mirrored", Matrix(-0x10000, 0, 0, 0x10000, 174 << 16, 0), true, {0, 0, 98, 174}},
      {"rotated a quarter", Matrix(0, 0x10000, -0x10000, 0, 0, 0), false, {0, 0, 98, 174}},
      {"skewed", Matrix(0x10000, 0x1000, 0, 0x10000, 0, 0), false, {0, 0, 98, 174}},
  };
  for (const auto& c : cases) {
    Rect r{0, 0, 98, 174};
    EXPECT_EQ(TransformRect(&c.m, &r, nullptr), c.upright) << c.what;
    EXPECT_EQ(std::memcmp(&r, &c.out, sizeof r), 0) << c.what;
  }
  // A null matrix acts as the identity: the call succeeds and the rectangle stays.
  Rect r{1, 2, 3, 4};
  EXPECT_TRUE(TransformRect(nullptr, &r, nullptr));
  EXPECT_EQ(r.right, 4);
}

// The handle holds just the fixed part, zero-filled, so extension atoms are appended directly
// behind it. clutID must be -1 here: with 0 the extension lookups fail, as the end of the
// extensions test shows.
ImageDescriptionHandle NewDescription() {
  auto h = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(kImageDescriptionFixedSize));
  (*h)->idSize = kImageDescriptionFixedSize;
  (*h)->clutID = -1;
  return h;
}

// Copies the text without its terminating zero, so an empty text gives a handle of size 0. The
// caller disposes of the handle.
Handle Bytes(const char* text) {
  Handle h = nullptr;
  PtrToHand(text, &h, Size(std::strlen(text)));
  return h;
}

TEST(ImageDescriptionExtensions, AddedAtomsAreFoundByTypeAndIndexWithinTheDescription) {
  ImageDescriptionHandle d = NewDescription();
  Handle a = Bytes("first"), b = Bytes("second"), c = Bytes("");
  ASSERT_EQ(AddImageDescriptionExtension(d, a, FourCharCode("esds")), noErr);
  ASSERT_EQ(AddImageDescriptionExtension(d, b, FourCharCode("esds")), noErr);
  ASSERT_EQ(AddImageDescriptionExtension(d, c, FourCharCode("SMI ")), noErr);
  // An atom takes 8 bytes of header plus its data: 8 + 5, 8 + 6 and 8 + 0 behind the fixed 86
  // bytes, 121 in total.
  EXPECT_EQ((*d)->idSize, 86 + 13 + 14 + 8);
  Handle got = nullptr;
  // The index counts from 1 among atoms of the same type. A successful lookup hands out a new
  // handle, which the caller must dispose of.
  ASSERT_EQ(GetImageDescriptionExtension(d, &got, FourCharCode("esds"), 2), noErr);
  EXPECT_EQ(std::string(*got, size_t(GetHandleSize(got))), "second");
  DisposeHandle(got);
  ASSERT_EQ(GetImageDescriptionExtension(d, &got, FourCharCode("SMI "), 1), noErr);
  EXPECT_EQ(GetHandleSize(got), 0);
  DisposeHandle(got);
  // got still holds the handle disposed of above, so the null check proves that a failed lookup
  // clears it.
  EXPECT_EQ(GetImageDescriptionExtension(d, &got, FourCharCode("esds"), 3), paramErr);
  EXPECT_EQ(got, nullptr);

  // An idSize beyond the handle: the atoms are read only within the handle.
  (*d)->idSize = 1 << 20;
  EXPECT_EQ(GetImageDescriptionExtension(d, &got, FourCharCode("SMI "), 1), noErr);
  DisposeHandle(got);
  // The second atom claims 14 bytes but 10 are left. The atom before it stays readable, and the
  // cut one counts as absent.
  SetHandleSize(reinterpret_cast<Handle>(d), 86 + 13 + 10);  // the second atom cut short
  EXPECT_EQ(GetImageDescriptionExtension(d, &got, FourCharCode("esds"), 1), noErr);
  DisposeHandle(got);
  EXPECT_EQ(GetImageDescriptionExtension(d, &got, FourCharCode("esds"), 2), paramErr);
  (*d)->clutID = 0;
  EXPECT_EQ(GetImageDescriptionExtension(d, &got, FourCharCode("esds"), 1), paramErr);
  // Adding an extension did not take over a, b and c, so they are released here together with the
  // description.
  for (Handle h : {a, b, c, reinterpret_cast<Handle>(d)}) DisposeHandle(h);
}

// A decompressor of the test: PreDecompress answers what the test sets,
// BandDecompress refuses a frame once and completes frames at once.
struct FakeCodec {
  ComponentResult preResult;
  // How many more BandDecompress calls to refuse; FakeBand counts it down.
  int refusals;
  // Counts every BandDecompress call, the refused ones included.
  int bands;
};
// One state per registered component, global so that the test can set it up beforehand and read it
// afterwards.
FakeCodec gFakes[2];

ComponentResult FakeOpen(FakeCodec*, ComponentInstance) { return 0; }
ComponentResult FakeClose(FakeCodec*, ComponentInstance) { return 0; }
ComponentResult FakePre(FakeCodec* s, CodecDecompressParams*) { return s->preResult; }
// Accepted frames are completed before the call returns, on the calling thread. Passing on the
// completion record from the parameters is what lets the host's callback run.
ComponentResult FakeBand(FakeCodec* s, CodecDecompressParams* p) {
  s->bands += 1;
  if (s->refusals > 0) {
    s->refusals -= 1;
    // Something else completes meanwhile, as a blit would.
    ICMDecompressComplete(99, noErr, 3, nullptr);
    return codecCantQueueErr;
  }
  ICMDecompressComplete(p->sequenceID, noErr, 3, &p->completionProcRecord);
  return 0;
}

// A component entry point is a plain function pointer with no room for context, so the template
// argument ties each instance to its slot in gFakes.
template <int I>
ComponentResult FakeRoutine(ComponentParameters* params, Handle) {
  static constexpr ComponentFunction open = ComponentFunctionOf<FakeOpen>(), close = ComponentFunctionOf<FakeClose>(),
                                     pre = ComponentFunctionOf<FakePre>(), band = ComponentFunctionOf<FakeBand>();
  const ComponentFunction* f = params->what == kComponentOpenSelect    ? &open
                               : params->what == kComponentCloseSelect ? &close
                               : params->what == kImageCodecPreDecompressSelect ? &pre
                               : params->what == kImageCodecBandDecompressSelect ? &band
                                                                                  : nullptr;
  if (!f) return badComponentSelector;
  // The slot's address goes in as the storage handle in place of the one received, so the fake
  // functions get their FakeCodec pointer directly.
  return CallComponentFunctionWithStorageProcInfo(reinterpret_cast<Handle>(&gFakes[I]), params, *f, f->layout);
}

TEST(DecompressionSequence, HandsOverARefusedStreamAndOffersARefusedFrameAgain) {
  // Both components share type and subtype and differ in manufacturer, so both are candidates for
  // a 'tst1' stream.
  const ComponentDescription d1{FourCharCode("imdc"), FourCharCode("tst1"), FourCharCode("qa01"), 0, 0};
  const ComponentDescription d2{FourCharCode("imdc"), FourCharCode("tst1"), FourCharCode("qa02"), 0, 0};
  Component c1 = RegisterComponent(&d1, &FakeRoutine<0>, 0, nullptr, nullptr, nullptr);
  Component c2 = RegisterComponent(&d2, &FakeRoutine<1>, 0, nullptr, nullptr, nullptr);
  // The first component answers codecConditionErr, which passes the stream on. The second accepts
  // it, then refuses one frame.
  gFakes[0] = {codecConditionErr, 0, 0};
  gFakes[1] = {0, 1, 0};
  ImageDescriptionHandle desc = NewDescription();
  (*desc)->cType = FourCharCode("tst1");
  (*desc)->width = 16, (*desc)->height = 16;
  char pixels[16 * 16 * 2];
  // The high bit of rowBytes marks a PixMap; the low part is 16 pixels * 2 bytes = 32.
  PixMap dst{pixels, int16_t(0x8000 | 32), Rect{0, 0, 16, 16}, 16, FourCharCode("yuvs"), 0};
  ImageSequence seq = 0;
  ASSERT_EQ(DecompressSequenceBegin(&seq, desc, &dst, nullptr, nullptr, nullptr), noErr);
  EXPECT_NE(seq, 0);
  EXPECT_EQ(ComponentOfInstance(DecompressSequence_Codec(seq)), c2) << "the first hands the stream over";

  ICM_ClearCompletions();
  // Static, because a lambda without captures, as a function pointer needs, can still reach it.
  static int hostCompletions = 0;
  // The callback adds its reference value, so a total of 5 means that it ran exactly once.
  const ICMCompletionProcRecord done{[](OSErr, int16_t, intptr_t r) { hostCompletions += int(r); }, 5};
  char frame[4] = {};
  EXPECT_EQ(DecompressSequenceFrameWhen(seq, frame, 4, 0, &done, nullptr, nullptr), noErr);
  EXPECT_EQ(gFakes[1].bands, 2) << "offered again after a completion";
  const auto completions = ICM_Completions();
  // The first entry is the unrelated completion for sequence 99, which released the waiting frame;
  // the second belongs to the frame itself.
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].sequence, seq);
  EXPECT_EQ(completions[1].flags, 3);
  EXPECT_EQ(completions[1].thread, std::this_thread::get_id());
  EXPECT_EQ(hostCompletions, 5);
  EXPECT_EQ(CDSequenceEnd(seq), noErr);
  EXPECT_EQ(CDSequenceEnd(seq), paramErr);

  // The first component still passes the stream on, so this error comes from the second. It is
  // returned as it is, and the sequence id is reset to 0.
  gFakes[1].preResult = -50;
  EXPECT_EQ(DecompressSequenceBegin(&seq, desc, &dst, nullptr, nullptr, nullptr), -50) << "other errors stop";
  EXPECT_EQ(seq, 0);
  UnregisterComponent(c1);
  UnregisterComponent(c2);
  DisposeHandle(reinterpret_cast<Handle>(desc));
}

}  // namespace
