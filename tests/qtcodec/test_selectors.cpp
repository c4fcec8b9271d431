// The small selectors, called through the Component Manager as a host calls
// them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "QuickTime/codec/handlers.h"
#include "platform/base_decompressor.h"
#include "platform/image_codec.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "tests/qtcodec/host.h"

namespace {

using quortest::Compressor;
using quortest::Globals;

// Calls the compressor's small selectors through the Component Manager and checks either their
// results or what reached the base decompressor, which records its calls. SetUp resets that record
// before opening the instance, so calls made during the open can be examined too. Tests that count
// forwarded calls clear the record just before making them. The last test needs no instance and
// calls the module's entry point directly.
struct Selectors : ::testing::Test {
  ComponentInstance ci = nullptr;
  void SetUp() override {
    BaseDecompressor_Reset();
    ci = OpenComponent(Compressor());
    ASSERT_NE(ci, nullptr);
  }
  void TearDown() override { CloseComponent(ci); }
};

TEST_F(Selectors, ComponentSelectors) {
  ComponentInstance other = reinterpret_cast<ComponentInstance>(0x1234);
  EXPECT_EQ(Globals(ci)->target, ci);
  EXPECT_EQ(ComponentSetTarget(ci, other), 0);
  EXPECT_EQ(Globals(ci)->target, other);
  EXPECT_EQ(CallComponentRegister(ci), 0);
  EXPECT_EQ(CallComponentVersion(ci), 0x00035055);

  // The delegate was opened and aimed at this instance.
  ComponentInstance delegate = Globals(ci)->delegate;
  ASSERT_NE(delegate, nullptr);
  // The record reaches back to the open in SetUp. The match must carry ci and not the later
  // target, and it may stand at any position among the recorded calls.
  bool targeted = false;
  for (const BaseDecompressorCall& call : BaseDecompressor_Calls())
    targeted |= call.what == kComponentTargetSelect && call.params == std::vector<intptr_t>{intptr_t(ci)};
  EXPECT_TRUE(targeted);
}

TEST_F(Selectors, CanDoAnswersForTheTableAndAsksTheBaseForTheRest) {
  for (int16_t handled : {-6, -5, -4, -3, -2, -1, 0x00, 0x01, 0x02, 0x07, 0x0B, 0x0C, 0x0D, 0x28, 0x29})
    EXPECT_EQ(CallComponentCanDo(ci, handled), 1) << handled;
  BaseDecompressor_SetCanDo(0x200, 1);
  // The handled selectors were asked above; from here on, each recorded call must match one row of
  // the table below.
  BaseDecompressor_ClearCalls();
  const struct {
    int16_t selector;
    ComponentResult answer;
  } asked[] = {{0x0F, 0}, {0x3D, 0}, {0x200, 1}, {-7, 0}};
  for (const auto& a : asked) EXPECT_EQ(CallComponentCanDo(ci, a.selector), a.answer) << a.selector;
  const std::vector<BaseDecompressorCall> calls = BaseDecompressor_Calls();
  // Fatal on a mismatch, because the loop indexes the table by the number of recorded calls.
  ASSERT_EQ(calls.size(), std::size(asked));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].what, kComponentCanDoSelect);
    EXPECT_EQ(calls[i].params, std::vector<intptr_t>{asked[i].selector});
  }
}

TEST_F(Selectors, UnhandledSelectorsGoToTheBase) {
  // An arbitrary result, which shows that the base's answer is passed back unchanged.
  BaseDecompressor_SetResult(0x5150);
  for (int16_t selector : {0x0F, 0x3D, 0x100, 0x209, 0x20A, -7}) {
    BaseDecompressor_ClearCalls();
    EXPECT_EQ(CallComponentSelector(ci, selector, intptr_t(77)), 0x5150) << selector;
    const std::vector<BaseDecompressorCall> calls = BaseDecompressor_Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, selector);
    EXPECT_EQ(calls[0].params, std::vector<intptr_t>{77});
  }
}

TEST_F(Selectors, CodecInformationIsTheResource) {
  const int16_t file = OpenResFilePath(QUOR_CODEC_RESOURCES);
  Handle resource = Get1Resource(FourCharCode("cdci"), 128);
  ASSERT_NE(resource, nullptr);
  ASSERT_EQ(GetHandleSize(resource), 72);
  CodecInfo info;
  // A filler pattern, so that bytes the selector fails to write show up in the comparison.
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(ImageCodecGetCodecInfo(ci, &info), 0);
  EXPECT_EQ(std::memcmp(&info, *resource, 72), 0);
  EXPECT_EQ(info.vendor, FourCharCode("QUOR"));
  // Closing the file also releases the resource's handle, so the comparison has to come before it.
  CloseResFile(file);
  EXPECT_EQ(ImageCodecGetCodecInfo(ci, nullptr), paramErr);
}

TEST_F(Selectors, CompressionTimeAndSize) {
  EXPECT_EQ(ImageCodecGetCompressionTime(ci, nullptr, nullptr, 24, nullptr, nullptr, nullptr), 0);
  // Nonzero starting values make each write visible, including the zero for the time.
  CodecQ spatial = 1, temporal = 1;
  uint32_t time = 1;
  EXPECT_EQ(ImageCodecGetCompressionTime(ci, nullptr, nullptr, 24, &spatial, &temporal, &time), 0);
  EXPECT_EQ(spatial, 0x3FFu);
  EXPECT_EQ(temporal, 0x200u);
  EXPECT_EQ(time, 0u);

  const struct {
    Rect rect;
    ComponentResult result;
    int32_t size;
  } cases[] = {
      {{0, 0, 240, 320}, 0, 307200},
      {{10, 20, 11, 21}, 0, 4},
      {{0, 0, 0, 320}, 0, 0},
      {{0, 0, 32767, 32767}, paramErr, -1},  // 4 x 32767^2 does not fit 32 bits
      {{0, 0, 23170, 23170}, 0, 2147395600},
      {{0, 10, 240, 0}, paramErr, -1},       // a negative side
      {{-32768, -32768, 32767, 32767}, 0, 4}, // sides taken as 16-bit: -1 x -1
  };
  for (const auto& c : cases) {
    // Rows that expect paramErr also expect -1, so a refused call must leave the output alone.
    int32_t size = -1;
    EXPECT_EQ(ImageCodecGetMaxCompressionSize(ci, nullptr, &c.rect, 24, 0, &size), c.result) << c.rect.right;
    EXPECT_EQ(size, c.size) << c.rect.right;
  }
  const Rect r{0, 0, 240, 320};
  EXPECT_EQ(ImageCodecGetMaxCompressionSize(ci, nullptr, &r, 24, 0, nullptr), paramErr);
}

TEST_F(Selectors, BusyAndGamma) {
  EXPECT_EQ(ImageCodecBusy(ci, 5), 0);
  int32_t canMatch = 42;
  EXPECT_EQ(ImageCodecRequestGammaLevel(ci, 0x10000, 0x23333, &canMatch), 0);
  // The call succeeds without writing its answer, so the caller's value stays.
  EXPECT_EQ(canMatch, 42);
  Fixed level = 0;
  EXPECT_EQ(ImageCodecGetSourceDataGammaLevel(ci, &level), 0);
  // Fixed is 16.16, so 0x23333 is about 2.2.
  EXPECT_EQ(level, 0x23333);
}

TEST(SelectorsWithoutInstance, CloseWithNullStorageAndTheUncalledHelpers) {
  // RTLD_NOLOAD finds the module only if it is already in the process. It still takes a reference,
  // which dlclose gives back.
  void* module = dlopen(QUOR_CODEC_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto* dispatch = reinterpret_cast<ComponentRoutine>(dlsym(module, "ZunikXCDComponentDispatch"));
  ASSERT_NE(dispatch, nullptr);
  EXPECT_EQ(dlsym(module, "gMemAllocTable"), nullptr) << "only the entry point is exported";
  const long live = Mem_LiveBlocks();
  ComponentParameters close{};
  close.what = kComponentCloseSelect;
  close.paramSize = sizeof(intptr_t);
  // With null storage there is nothing to free, and the count of live blocks must come out even.
  EXPECT_EQ(dispatch(&close, nullptr), 0);
  EXPECT_EQ(Mem_LiveBlocks(), live);
  dlclose(module);

  System_SetGestalt(FourCharCode("qtim"), 0x07608000);
  EXPECT_EQ(GetQTVersion(), 0x07608000);
  System_RemoveGestalt(FourCharCode("qtim"));
  // Without the Gestalt selector the version reads as 0 and no error is passed on.
  EXPECT_EQ(GetQTVersion(), 0);
  System_SetGestalt(FourCharCode("qtim"), 0x07008000);
  EXPECT_EQ(TestLibquorPresence(), 0);
}

}  // namespace
