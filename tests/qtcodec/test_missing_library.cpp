// The component bound to a library path where nothing is installed.
#include <gtest/gtest.h>

#include "QuickTime/codec/handlers.h"
#include "tests/qtcodec/host.h"

namespace {

TEST(MissingLibrary, OpenFailsAndReportsOncePerProcessCloseEveryTime) {
  const std::string message = "Unable to find quor library!\n";
  ASSERT_EQ(message.size(), 29u);
  const long live = Mem_LiveBlocks();
  Component codec = quortest::Compressor();
  ASSERT_NE(codec, nullptr) << "the module loads without the library";
  // After each failed Open the manager calls Close, which reports the
  // missing library every time; Open reports it only the first time.
  for (const std::string& expected : {message + message, message, message}) {
    testing::internal::CaptureStderr();
    ComponentInstance ci = nullptr;
    EXPECT_EQ(OpenAComponent(codec, &ci), fnfErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(ci, nullptr);
  }
  EXPECT_EQ(Mem_LiveBlocks(), live);
  EXPECT_EQ(TestLibquorPresence(), fnfErr);
}

}  // namespace
