// Offscreen worlds and RectMatrix.
#include <gtest/gtest.h>

#include "platform/decompression.h"
#include "platform/gworld.h"

namespace {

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
    EXPECT_EQ(QTGetPixMapPtrRowBytes(*pm), 20);
    const auto* bytes = reinterpret_cast<const uint8_t*>((*pm)->baseAddr);
    for (int i = 0; i < 15; ++i) {
      EXPECT_EQ(bytes[i * 4], 0xFF);
      EXPECT_EQ(bytes[i * 4 + 1] | bytes[i * 4 + 2] | bytes[i * 4 + 3], 0);
    }
    EXPECT_TRUE(OffscreenBuffer_GuardsIntact(GWorld_Buffer(world)));
    DisposeGWorld(world);
  }
}

TEST(GWorld, RefusesWhatAPixelMapCannotDescribe) {
  GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
  const Rect empty{0, 0, 0, 10}, wide{0, 0, 2, 4096}, widest{0, 0, 2, 4095};
  EXPECT_EQ(QTNewGWorld(&world, 32, &empty, nullptr, nullptr, 0), cDepthErr);
  EXPECT_EQ(world, nullptr);
  EXPECT_EQ(QTNewGWorld(&world, 32, &wide, nullptr, nullptr, 0), cDepthErr);
  EXPECT_EQ(QTNewGWorld(&world, 32, nullptr, nullptr, nullptr, 0), paramErr);
  ASSERT_EQ(QTNewGWorld(&world, 32, &widest, nullptr, nullptr, 0), noErr);
  DisposeGWorld(world);
  DisposeGWorld(nullptr);
}

TEST(RectMatrix, MapsTheSourceRectangleOntoTheDestination) {
  struct Case {
    Rect src, dst;
  };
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
    EXPECT_EQ(m.matrix[0][1] | m.matrix[1][0] | m.matrix[0][2] | m.matrix[1][2], 0);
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
