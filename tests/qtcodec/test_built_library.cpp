// The component bound to libquorenc as built, without the shim.
#include <gtest/gtest.h>

#include <cstring>

#include "QuickTime/codec/handlers.h"
#include "platform/image_codec.h"
#include "tests/qtcodec/host.h"

namespace {

TEST(BuiltLibrary, OpensWhenTheLibraryHasEveryFunction) {
  const long live = Mem_LiveBlocks();
  ComponentInstance ci = nullptr;
  const OSErr result = OpenAComponent(quortest::Compressor(), &ci);
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  ASSERT_TRUE(lib.Present());
  if (const char* missing = ZunikXCDFirstMissingFunction(lib)) {
    // Only the encoder calls may still be missing from the library.
    EXPECT_EQ(std::strncmp(missing, "qz_encoder_", 11), 0) << missing;
    EXPECT_EQ(result, -876);
  } else {
    ASSERT_EQ(result, noErr);
    Handle h = NewHandle(0);
    EXPECT_EQ(ImageCodecGetSettings(ci, h), 0);
    EXPECT_EQ(GetHandleSize(h), 2664);
    DisposeHandle(h);
    EXPECT_EQ(CloseComponent(ci), noErr);
  }
  EXPECT_EQ(Mem_LiveBlocks(), live);
}

}  // namespace
