// The component bound to libquorenc as built, without the shim.
#include <gtest/gtest.h>

#include "QuickTime/codec/handlers.h"
#include "platform/image_codec.h"
#include "tests/qtcodec/host.h"

namespace {

// Opens the compressor against the real library, checks that no function it binds is missing and
// that GetSettings grows an empty handle to 2664 bytes, then closes it and expects the count of
// live blocks to be unchanged.
TEST(BuiltLibrary, OpensWithEveryFunctionTheComponentCalls) {
  const long live = Mem_LiveBlocks();
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenAComponent(quortest::Compressor(), &ci), noErr);
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  ASSERT_TRUE(lib.Present());
  EXPECT_EQ(ZunikXCDFirstMissingFunction(lib), nullptr);
  Handle h = NewHandle(0);
  EXPECT_EQ(ImageCodecGetSettings(ci, h), 0);
  EXPECT_EQ(GetHandleSize(h), 2664);
  DisposeHandle(h);
  EXPECT_EQ(CloseComponent(ci), noErr);
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

}  // namespace
