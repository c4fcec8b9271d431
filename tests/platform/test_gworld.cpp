// Offscreen worlds and RectMatrix.
#include <gtest/gtest.h>

#include "platform/decompression.h"
#include "platform/gworld.h"

namespace {

// Rect fields run top, left, bottom, right, so {0, 0, 3, 5} is 3 rows of 5 pixels. Asking for 16
// or 24 bits must still give 32-bit ARGB.
TEST(GWorld, IsThirtyTwoBitOpaqueBlackWhateverIsAskedFor) {
  for (OSType format : {OSType(16), OSType(24), OSType(32)}) {
    SCOPED_TRACE(format);
    const Rect bounds{0, 0, 3, 5};
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, format, &bounds, nullptr, nullptr, 0x1000), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    ASSERT_TRUE(LockPixels(pm));
    EXPECT_EQ((*pm)->pixelSize, 32);
    EXPECT_EQ((*pm)->pixelFormat, k32ARGBPixelFormat);
    // 5 pixels of 4 bytes make 20 with no padding, which is why the loop below can walk all 15
    // pixels as one run.
    EXPECT_EQ(QTGetPixMapPtrRowBytes(*pm), 20);
    const auto* bytes = reinterpret_cast<const uint8_t*>((*pm)->baseAddr);
    for (int i = 0; i < 15; ++i) {
      // Alpha is the first byte in memory, so opaque black reads FF 00 00 00.
      EXPECT_EQ(bytes[i * 4], 0xFF);
      EXPECT_EQ(bytes[i * 4 + 1] | bytes[i * 4 + 2] | bytes[i * 4 + 3], 0);
    }
    // The guards belong to the world's buffer, so they are checked before the world is disposed.
    EXPECT_TRUE(OffscreenBuffer_GuardsIntact(GWorld_Buffer(world)));
    DisposeGWorld(world);
  }
}

TEST(GWorld, RowsWiderThanThePixelMapsShortFieldKeepTheirRowBytes) {
  // A junk non-null pointer shows that the failed call resets it to null.
  GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
  const Rect empty{0, 0, 0, 10};
  EXPECT_EQ(QTNewGWorld(&world, 32, &empty, nullptr, nullptr, 0), cDepthErr);
  EXPECT_EQ(world, nullptr);
  EXPECT_EQ(QTNewGWorld(&world, 32, nullptr, nullptr, nullptr, 0), paramErr);
  DisposeGWorld(nullptr);
  // Up to 4095 pixels the row bytes are in the 14-bit field; wider rows in
  // the long form, the short field holding only the pixel-map flag.
  const struct {
    // A row takes width * 4 bytes: 4095 gives 16380, which fits below 0x4000, while 4096 gives
    // 16384 and needs the long form.
    int16_t width;
    uint16_t shortField;
  } cases[] = {{4095, 0x8000 | 16380}, {4096, 0x8000}, {8192, 0x8000}, {32767, 0x8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const Rect bounds{0, 0, 2, c.width};
    ASSERT_EQ(QTNewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    EXPECT_EQ(QTGetPixMapPtrRowBytes(*pm), c.width * 4);
    EXPECT_EQ(uint16_t((*pm)->rowBytes), c.shortField);
    // The last pixel of the last row is inside the world.
    auto* bytes = reinterpret_cast<uint8_t*>((*pm)->baseAddr);
    EXPECT_EQ(bytes[size_t(QTGetPixMapPtrRowBytes(*pm)) + size_t(c.width - 1) * 4], 0xFF);
    // Writes the final byte of the second row; for width 4095 that is offset 16380 + 16380 - 1 =
    // 32759. An allocation that was too small would show up in the guard check that follows.
    bytes[size_t(QTGetPixMapPtrRowBytes(*pm)) + size_t(c.width) * 4 - 1] = 1;
    EXPECT_TRUE(OffscreenBuffer_GuardsIntact(GWorld_Buffer(world)));
    DisposeGWorld(world);
  }
  // Setting row bytes moves between the two forms and keeps the flags.
  PixMap pm{};
  // 0xC000 sets the two bits above the 14-bit field. 40000 exceeds 16383, so the field becomes
  // zero and only the flags stay; 64 fits and goes back into it.
  pm.rowBytes = int16_t(uint16_t(0xC000));
  EXPECT_EQ(QTSetPixMapPtrRowBytes(&pm, 40000), noErr);
  EXPECT_EQ(QTGetPixMapPtrRowBytes(&pm), 40000);
  EXPECT_EQ(uint16_t(pm.rowBytes), 0xC000);
  EXPECT_EQ(QTSetPixMapPtrRowBytes(&pm, 64), noErr);
  EXPECT_EQ(QTGetPixMapPtrRowBytes(&pm), 64);
  EXPECT_EQ(uint16_t(pm.rowBytes), 0xC000 | 64);
  EXPECT_EQ(QTSetPixMapPtrRowBytes(&pm, 0), paramErr);
  EXPECT_EQ(QTSetPixMapPtrRowBytes(nullptr, 64), paramErr);
}

TEST(RectMatrix, MapsTheSourceRectangleOntoTheDestination) {
  struct Case {
    Rect src, dst;
  };
  // The third case has a source starting at x = 240, so the translation must cancel the scaled
  // offset: 240 * 640 / 1440 is about 106.7. The fourth has ratios that 16.16 can't hold exactly.
  const Case cases[] = {
      {{0, 0, 480, 640}, {0, 0, 480, 640}},
      {{0, 0, 1080, 1920}, {60, 0, 420, 640}},
      {{0, 240, 1080, 1680}, {0, 0, 480, 640}},
      {{0, 0, 481, 641}, {0, 0, 480, 638}},
      {{0, 0, 120, 160}, {0, 0, 240, 320}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src.left << "," << c.src.top << " " << c.dst.left << "," << c.dst.top);
    MatrixRecord m;
    RectMatrix(&m, &c.src, &c.dst);
    // The skew and perspective terms are OR-ed together, so one comparison proves that all four
    // are zero.
    EXPECT_EQ(m.matrix[0][1] | m.matrix[1][0] | m.matrix[0][2] | m.matrix[1][2], 0);
    // The last column is 2.30 fixed point, where 0x40000000 is 1.0.
    EXPECT_EQ(m.matrix[2][2], 0x40000000);
    // Within a pixel at every corner (the scale is truncated to 16.16).
    auto x = [&](int v) { return (int64_t(v) * m.matrix[0][0] + m.matrix[2][0]) / 65536.0; };
    auto y = [&](int v) { return (int64_t(v) * m.matrix[1][1] + m.matrix[2][1]) / 65536.0; };
    EXPECT_NEAR(x(c.src.left), c.dst.left, 1.0);
    EXPECT_NEAR(x(c.src.right), c.dst.right, 1.0);
    EXPECT_NEAR(y(c.src.top), c.dst.top, 1.0);
    EXPECT_NEAR(y(c.src.bottom), c.dst.bottom, 1.0);
  }
}

}  // namespace
