// PreCompress when the library gives no encoder for a size it codes (its
// memory ran out), played through the recording shim.
#include <gtest/gtest.h>

#include "QuickTime/codec/compress.h"
#include "tests/qtcodec/decompress_host.h"
#include "tests/qtcodec/host.h"

namespace {

using namespace quortest;

TEST(CompressOpen, NoEncoderFailsPreCompressAndEveryFrameAfterIt) {
  TheShim().Reset();
  const long live = Mem_LiveBlocks();
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenAComponent(Compressor(), &ci), noErr);
  OffscreenBuffer* frame = NewOffscreenBuffer(FourCharCode("yuvs"), 16, Rect{0, 0, 48, 64}, 128, 128 * 48);
  ImageDescriptionHandle desc = NewDescription(FourCharCode("QOR2"), 64, 48);
  CodecCapabilities caps{};
  CodecCompressParams p{};
  p.imageDescription = desc;
  p.capabilities = &caps;
  p.srcPixMap = frame->pixmap;
  p.conditionFlags = codecConditionFirstBand | codecConditionLastBand;
  uint8_t data[64];
  p.data = reinterpret_cast<Ptr>(data);
  p.bufferSize = sizeof data;

  // A first sequence, then a second whose encoder cannot be had: the first
  // encoder is closed all the same, and nothing of the second is written.
  ASSERT_EQ(ImageCodecPreCompress(ci, &p), noErr);
  (*desc)->cType = FourCharCode("QOR2");
  const int32_t size = (*desc)->idSize;
  TheShim().FailEncoderOpen(1);
  EXPECT_EQ(ImageCodecPreCompress(ci, &p), memFullErr);
  EXPECT_EQ((*desc)->cType, FourCharCode("QOR2"));
  EXPECT_EQ((*desc)->idSize, size);
  EXPECT_EQ(TheShim().Calls("qz_encoder_close"), 1);
  EXPECT_EQ(TheShim().Calls("qz_encoder_get_esds"), 1);
  EXPECT_EQ(ImageCodecBandCompress(ci, &p), codecErr);
  EXPECT_EQ(TheShim().Calls("qz_encoder_encode"), 0);
  TheShim().FailEncoderOpen(0);

  EXPECT_EQ(CloseComponent(ci), noErr);
  EXPECT_EQ(TheShim().Calls("qz_encoder_close"), 1);
  DisposeDescription(desc);
  DisposeOffscreenBuffer(frame);
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

}  // namespace
