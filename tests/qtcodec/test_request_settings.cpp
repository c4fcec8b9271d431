// The RequestSettings selector end to end, as a host calls it through the
// Component Manager: the dialog runs on a copy of the handle's settings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "QuickTime/codec/handlers.h"
#include "platform/image_codec.h"
#include "platform/resources.h"
#include "tests/qtcodec/dialog_host.h"
#include "tests/qtcodec/host.h"

namespace {

using namespace quortest;

// Runs ImageCodecRequestSettings on an opened compressor and checks what it leaves in the handle,
// the instance and the host's state. The call runs the dialog to its end before it returns, so
// each test queues its clicks, keys and checks first and then calls Request. SetUp makes an
// unrelated resource file and port current, and Request expects both back after each call.
// HandleOf builds the input, while InHandle and Instance copy out the record held by the handle
// and by the compressor.
struct RequestSettings : DialogTest {
  ComponentInstance ci = nullptr;
  int16_t hostFile = -1;
  GrafPtr hostPort = Dialog_NewHostPort();
  void SetUp() override {
    DialogTest::SetUp();
    // The selector opens the component's resource file itself.
    CloseResFile(resFile);
    // The number no longer names an open file; -1 stands for none, as in hostFile.
    resFile = -1;
    ci = OpenComponent(Compressor());
    ASSERT_NE(ci, nullptr);
    // The host's own resource file and port, to be found again afterwards.
    hostFile = OpenResFilePath(QUOR_QTCODEC_FIXTURES "/no_cdci.rsrc");
    ASSERT_GT(hostFile, 0);
    SetPort(hostPort);
  }
  void TearDown() override {
    CloseComponent(ci);
    CloseResFile(hostFile);
    DialogTest::TearDown();
  }
  Prefs Instance() {
    Handle h = NewHandle(0);
    EXPECT_EQ(ImageCodecGetSettings(ci, h), noErr);
    Prefs p;
    std::memcpy(&p, *h, sizeof p);
    DisposeHandle(h);
    return p;
  }
  ComponentResult Request(Handle h) {
    const ComponentResult r = ImageCodecRequestSettings(ci, h, nullptr, nullptr);
    GrafPtr port = nullptr;
    GetPort(&port);
    EXPECT_EQ(port, hostPort) << "the port restored";
    EXPECT_EQ(CurResFile(), hostFile) << "the resource file restored";
    // One test passes a null handle, which has no lock state to check.
    if (h) {
      EXPECT_FALSE(Mem_IsLocked(h));
    }
    return r;
  }
};

Handle HandleOf(const void* bytes, Size size) {
  Handle h = nullptr;
  EXPECT_EQ(PtrToHand(bytes, &h, size), noErr);
  return h;
}

Prefs InHandle(Handle h) {
  EXPECT_EQ(GetHandleSize(h), 2664);
  Prefs p;
  std::memcpy(&p, *h, sizeof p);
  return p;
}

TEST_F(RequestSettings, OKWritesTheEditsIntoTheHandleAndNotTheInstance) {
  const Prefs instance = Instance();
  Prefs start = DefaultSettings();
  start.rateControlMode = 0;
  start.fixedQP = 7;
  Handle h = HandleOf(&start, sizeof start);
  Check([](DialogRef d) { EXPECT_EQ(Text(d, 17), "7"); });
  // The slider runs against the value: its position is 31 minus fixedQP, so dragging to 19 stores
  // 12.
  Dialog_QueueDrag(15, {31 - 12});
  Tab(2);
  Dialog_QueueClick(13);
  OK();
  EXPECT_EQ(Request(h), noErr);
  Prefs expected = start;
  expected.fixedQP = 12;
  // Item 13 of tab 2 toggles this bit, so XOR gives the right expectation whichever way the
  // default has it.
  expected.flags ^= 0x40;
  EXPECT_TRUE(Same(InHandle(h), expected));
  EXPECT_TRUE(Same(Instance(), instance));
  DisposeHandle(h);
}

// Cancel is not an error to the host: the edits are dropped, but the handle still comes back as a
// full, current record. Item 3 restores the defaults within the dialog, so keeping 9 and 11 as
// fixedQP shows that the edited copy was discarded.
TEST_F(RequestSettings, CancelReturnsZeroWithTheSettingsNormalised) {
  const Prefs instance = Instance();
  Prefs old = DefaultSettings();
  old.formatVersion = 0x04000000;
  old.recordSize = 2000;
  old.fixedQP = 9;
  Prefs valid = DefaultSettings();
  valid.fixedQP = 11;
  const struct {
    const char* what;
    Handle handle;
    int32_t fixedQP;
  } cases[] = {
      {"an older record", HandleOf(&old, sizeof old), 9},
      // Read no further than the handle: an older record of its length.
      {"a handle shorter than a record", HandleOf(&valid, 100), 11},
      {"a record of another kind", HandleOf("not a record", 12), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tab(2);
    Dialog_QueueClick(13);
    Dialog_QueueClick(3);
    Cancel();
    EXPECT_EQ(Request(c.handle), noErr);
    const Prefs p = InHandle(c.handle);
    EXPECT_TRUE(Valid(p));
    EXPECT_EQ(p.formatVersion, 0x04050201u);
    EXPECT_EQ(p.fixedQP, c.fixedQP);
    EXPECT_EQ(p.flags, valid.flags);
    EXPECT_TRUE(Same(Instance(), instance));
    DisposeHandle(c.handle);
  }
}

// Pop-up item 2 with pane 201 is how the default mode is shown. Matching the whole record
// afterwards shows that OK without edits changes nothing.
TEST_F(RequestSettings, AnEmptyHandleStartsFromTheDefaults) {
  Handle h = NewHandle(0);
  Check([](DialogRef d) {
    EXPECT_EQ(Value(d, 9), 2);
    EXPECT_EQ(ShownPane(d), 201);
  });
  OK();
  EXPECT_EQ(Request(h), noErr);
  EXPECT_TRUE(Same(InHandle(h), DefaultSettings()));
  DisposeHandle(h);
}

TEST_F(RequestSettings, WithoutTheResourceFileMinus108AndAnEmptyHandleStillGetsTheDefaults) {
  const std::string resources = RegisterCopy("NoDialogResources", QUOR_QTCODEC_FIXTURES "/no_resfile.rsrc");
  ComponentInstance other = OpenComponent(FindCodec(FourCharCode("imco"), FourCharCode("NRES")));
  ASSERT_NE(other, nullptr);
  // Removed only after the component is open, so it is the selector's own attempt to open the file
  // that fails.
  std::filesystem::remove(resources);
  Handle empty = NewHandle(0);
  EXPECT_EQ(ImageCodecRequestSettings(other, empty, nullptr, nullptr), -108);
  EXPECT_TRUE(Same(InHandle(empty), DefaultSettings()));
  Prefs start = DefaultSettings();
  // Differs from the default, so the match below shows that the settings were kept and not reset.
  start.keyInterval = 1;
  Handle full = HandleOf(&start, sizeof start);
  EXPECT_EQ(ImageCodecRequestSettings(other, full, nullptr, nullptr), -108);
  EXPECT_TRUE(Same(InHandle(full), start));
  GrafPtr port = nullptr;
  GetPort(&port);
  EXPECT_EQ(port, hostPort);
  EXPECT_EQ(CurResFile(), hostFile);
  DisposeHandle(empty);
  DisposeHandle(full);
  CloseComponent(other);
}

TEST_F(RequestSettings, AHandleThatCannotBeResizedIsWrittenNothing) {
  EXPECT_EQ(Request(nullptr), nilHandleErr);

  Handle empty = NewHandle(0);
  // Makes the next allocation fail, here the one for growing the empty handle; 0 disarms it again.
  Mem_FailNthAllocation(1);
  EXPECT_EQ(Request(empty), memFullErr);
  Mem_FailNthAllocation(0);
  EXPECT_EQ(GetHandleSize(empty), 0);
  DisposeHandle(empty);

  // The last resize, after the dialog.
  Prefs valid = DefaultSettings();
  valid.fixedQP = 11;
  Handle shortHandle = HandleOf(&valid, 100);
  Tab(2);
  Dialog_QueueClick(13);
  // Armed from inside the dialog's script, so that everything allocated up to then succeeds and
  // only the resize that follows OK fails.
  Check([](DialogRef) { Mem_FailNthAllocation(1); });
  OK();
  EXPECT_EQ(Request(shortHandle), memFullErr);
  // Shows that the armed failure was really used up by the call.
  EXPECT_FALSE(Mem_FailurePending());
  Mem_FailNthAllocation(0);
  EXPECT_EQ(GetHandleSize(shortHandle), 100);
  EXPECT_EQ(std::memcmp(*shortHandle, &valid, 100), 0);
  DisposeHandle(shortHandle);
}

// Below the selector, a cancel is reported as -128 and the caller's record stays untouched; the
// selector turns that into noErr for the host.
TEST_F(RequestSettings, HandleSettingDialogCopiesBackOnlyAfterOK) {
  const int16_t file = OpenResFilePath(QUOR_CODEC_RESOURCES);
  ASSERT_GT(file, 0);
  Prefs p = DefaultSettings();
  const Prefs before = p;
  Tab(2);
  Dialog_QueueClick(13);
  Cancel();
  EXPECT_EQ(HandleSettingDialog(&p, nullptr, file), -128);
  EXPECT_TRUE(Same(p, before));
  Tab(2);
  Dialog_QueueClick(13);
  OK();
  EXPECT_EQ(HandleSettingDialog(&p, nullptr, file), noErr);
  EXPECT_EQ(p.flags, before.flags ^ 0x40);
  CloseResFile(file);
  UseResFile(hostFile);
}

}  // namespace
