// The component bound to a library that lacks one of the functions it calls.
#include <gtest/gtest.h>

#include "QuickTime/codec/handlers.h"
#include "tests/qtcodec/host.h"

namespace {

TEST(IncompleteLibrary, OpenFailsAsWithAnOldLibrary) {
  const long live = Mem_LiveBlocks();
  quortest::TheShim().Reset();
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenAComponent(quortest::Compressor(), &ci), -876);
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(quortest::TheShim().Calls("qz_init"), 0);
  EXPECT_EQ(quortest::TheShim().Calls("qz_terminate"), 0);
  EXPECT_EQ(Mem_LiveBlocks(), live);
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  EXPECT_TRUE(lib.Present());
  EXPECT_STREQ(ZunikXCDFirstMissingFunction(lib), "qz_frame_blit");
  EXPECT_EQ(TestLibquorPresence(), 0);
}

}  // namespace
