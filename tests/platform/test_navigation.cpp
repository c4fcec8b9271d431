/*
 * Drives the file dialogs from a queue of scripted replies instead of a user, then reads the
 * results back through the descriptor calls. Each dialog call takes the next queued outcome and,
 * once the queue is empty, behaves as if the user had cancelled. The script and the record of
 * dialogs are shared state, so the fixture resets them around each test and checks that no
 * descriptor or event callback is left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/descriptors.h"
#include "platform/navigation.h"

namespace {

// Builds the name as a Pascal string: a length byte, then the characters with no terminator. The
// name must fit in spec.name after that byte.
FSSpec Item(const char* name) {
  FSSpec spec{-101, 77, {}};
  spec.name[0] = uint8_t(std::strlen(name));
  std::memcpy(spec.name + 1, name, spec.name[0]);
  return spec;
}

std::string Name(const FSSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

int gEvents[8];
// The address of gEvents doubles as the user data, so the check shows that the dialog hands the
// caller's pointer through. Messages outside the array's range are not counted.
void CountEvents(NavEventCallbackMessage message, NavCBRecPtr, void* ud) {
  EXPECT_EQ(ud, &gEvents);
  if (message >= 0 && message < 8) ++gEvents[message];
}

struct Navigation : ::testing::Test {
  // Set when the fixture is constructed, before the test body runs, so it is the baseline for the
  // check in TearDown.
  long descs = AE_LiveDescs();
  void SetUp() override { Nav_Reset(); }
  void TearDown() override {
    EXPECT_EQ(AE_LiveDescs(), descs) << "every descriptor disposed";
    EXPECT_EQ(Nav_LiveEventUPPs(), 0);
    Nav_Reset();
  }
};

TEST_F(Navigation, RepliesFollowTheScript) {
  Nav_QueueChoice(Item("as a spec"), NavReplyForm::kFileSpec);
  Nav_QueueChoice(Item("in a list"), NavReplyForm::kList);
  Nav_QueueCancel();
  Nav_QueueFailure(NavStep::kDialog, -50);
  // Four outcomes are queued but five calls are made; the fifth finds the queue empty and must
  // return userCanceledErr.
  const struct {
    OSErr status;
    DescType selection;
    OSErr toFileSpec;
    const char* name;
  } cases[] = {
      {noErr, typeFSS, noErr, "as a spec"}, {noErr, typeAEList, errAECoercionFail, "in a list"},
      {userCanceledErr, typeNull, 0, ""},   {-50, typeNull, 0, ""},
      {userCanceledErr, typeNull, 0, ""},  // the script has run out
  };
  NavEventUPP events = NewNavEventUPP(CountEvents);
  for (const auto& c : cases) {
    NavReplyRecord reply;
    // The counters are global, so they are cleared before each call to count that call's events
    // alone.
    std::memset(gEvents, 0, sizeof gEvents);
    EXPECT_EQ(NavChooseFile(nullptr, &reply, nullptr, events, nullptr, nullptr, nullptr, &gEvents), c.status);
    // Start and terminate each arrive once, even when the dialog is cancelled or fails.
    EXPECT_EQ(gEvents[kNavCBStart], 1);
    EXPECT_EQ(gEvents[kNavCBTerminate], 1);
    EXPECT_EQ(reply.selection.descriptorType, c.selection) << c.name;
    EXPECT_EQ(bool(reply.validRecord), c.status == noErr);
    // Without a valid reply the selection is a null descriptor, so there is nothing to read or
    // dispose.
    if (c.status != noErr) continue;
    AEDesc coerced;
    // A list can't be coerced to a file spec as a whole, but AEGetNthPtr below gets the spec out
    // of either form. Callers that must accept both should use the item call.
    EXPECT_EQ(AECoerceDesc(&reply.selection, typeFSS, &coerced), c.toFileSpec);
    AEDisposeDesc(&coerced);
    int32_t count = 0;
    ASSERT_EQ(AECountItems(&reply.selection, &count), noErr);
    EXPECT_EQ(count, 1);
    FSSpec spec{};
    AEKeyword keyword;
    DescType type;
    Size size;
    ASSERT_EQ(AEGetNthPtr(&reply.selection, 1, typeFSS, &keyword, &type, &spec, sizeof spec, &size), noErr);
    EXPECT_EQ(type, typeFSS);
    EXPECT_EQ(size, Size(sizeof(FSSpec)));
    EXPECT_EQ(Name(spec), c.name);
    EXPECT_EQ(int32_t(spec.parID), 77);
    // Items count from 1 and both forms hold one, so index 2 is out of range.
    EXPECT_EQ(AEGetNthPtr(&reply.selection, 2, typeFSS, nullptr, nullptr, &spec, sizeof spec, nullptr),
              errAEIllegalIndex);
    EXPECT_EQ(AEGetNthPtr(&reply.selection, 1, typeAEList, nullptr, nullptr, &spec, sizeof spec, nullptr),
              errAECoercionFail);
    // Disposing the reply also resets its selection to a null descriptor.
    EXPECT_EQ(NavDisposeReply(&reply), noErr);
    EXPECT_EQ(reply.selection.descriptorType, typeNull);
  }
  DisposeNavEventUPP(events);
  EXPECT_EQ(Nav_PendingReplies(), 0u);
}

TEST_F(Navigation, EachDialogIsRecordedWithItsOptions) {
  NavDialogOptions options;
  ASSERT_EQ(NavGetDefaultDialogOptions(&options), noErr);
  EXPECT_EQ(options.dialogOptionFlags, kNavAllowPreviews | kNavAllowMultipleFiles);
  EXPECT_EQ(options.clientName[0], 0);
  options.dialogOptionFlags = kNavNoTypePopup;
  // The literal is split because \x06 followed directly by "c" would be read as one longer hex
  // escape. The 7 bytes are the length byte and six characters.
  std::memcpy(options.clientName,
              "\x06"
              "client",
              7);
  std::memcpy(options.savedFileName,
              "\x08"
              "name.log",
              9);
  NavReplyRecord reply;
  AEDesc location;
  // One byte is no real file spec; the record only notes that a location was given.
  AECreateDesc(typeFSS, "x", 1, &location);
  // Nothing is queued, so all three dialogs come back cancelled, yet each is still recorded with
  // its options.
  EXPECT_EQ(NavPutFile(&location, &reply, &options, nullptr, FourCharCode("QoLG"), FourCharCode("QUOR"), nullptr),
            userCanceledErr);
  EXPECT_EQ(NavChooseFolder(nullptr, &reply, &options, nullptr, nullptr, nullptr), userCanceledErr);
  EXPECT_EQ(NavChooseVolume(nullptr, &reply, nullptr, nullptr, nullptr, nullptr), userCanceledErr);
  AEDisposeDesc(&location);
  const auto shown = Nav_DialogsShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].kind, NavDialogKind::kPutFile);
  EXPECT_EQ(shown[0].flags, kNavNoTypePopup);
  EXPECT_EQ(shown[0].clientName, "client");
  EXPECT_EQ(shown[0].savedFileName, "name.log");
  EXPECT_EQ(shown[0].fileType, FourCharCode("QoLG"));
  EXPECT_EQ(shown[0].fileCreator, FourCharCode("QUOR"));
  EXPECT_TRUE(shown[0].defaultLocation);
  EXPECT_FALSE(shown[0].eventProc);
  EXPECT_EQ(shown[1].kind, NavDialogKind::kChooseFolder);
  // The folder dialog takes no file type, so the record holds zero.
  EXPECT_EQ(shown[1].fileType, 0u);
  EXPECT_EQ(shown[2].kind, NavDialogKind::kChooseVolume);
  EXPECT_EQ(shown[2].flags, kNavAllowPreviews | kNavAllowMultipleFiles) << "no options: the defaults";
}

TEST_F(Navigation, AFailureAtALaterStepHitsOnlyItsCallAndEndsWithTheReply) {
  // A failed coercion leaves a null descriptor, which later calls refuse.
  const struct {
    // Each row fails one step and lists what the three calls must then return. With kCoerce the
    // copy stays null, so count and item report errAEWrongDataType; with kCount or kItem the other
    // two calls succeed.
    NavStep step;
    OSErr status;
    OSErr coerce, count, item;
  } cases[] = {
      {NavStep::kCoerce, -1701, -1701, errAEWrongDataType, errAEWrongDataType},
      {NavStep::kCount, -1702, noErr, -1702, noErr},
      {NavStep::kItem, -1704, noErr, noErr, -1704},
  };
  for (const auto& c : cases) {
    Nav_QueueFailure(c.step, c.status, Item("f"), NavReplyForm::kFileSpec);
    NavReplyRecord reply;
    ASSERT_EQ(NavChooseFile(nullptr, &reply, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), noErr);
    AEDesc copy;
    int32_t count;
    FSSpec spec;
    // The three calls run in this order because the later two read the copy made by the first.
    const OSErr coerce = AECoerceDesc(&reply.selection, typeFSS, &copy);
    const OSErr counted = AECountItems(&copy, &count);
    const OSErr item = AEGetNthPtr(&copy, 1, typeFSS, nullptr, nullptr, &spec, sizeof spec, nullptr);
    EXPECT_EQ(coerce, c.coerce);
    EXPECT_EQ(counted, c.count);
    EXPECT_EQ(item, c.item);
    // The selection itself is intact and the fault is spent: a count that failed with -1702 on the
    // copy now succeeds here.
    EXPECT_EQ(AECountItems(&reply.selection, &count), noErr) << "one call only";
    AEDisposeDesc(&copy);
    NavDisposeReply(&reply);
  }
  // A fault not reached before the reply goes is cancelled with it.
  Nav_QueueFailure(NavStep::kItem, -1704, Item("f"), NavReplyForm::kFileSpec);
  NavReplyRecord reply;
  ASSERT_EQ(NavChooseFile(nullptr, &reply, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), noErr);
  NavDisposeReply(&reply);
  AEDesc desc;
  AECreateDesc(typeFSS, "abc", 3, &desc);
  char bytes[2];
  Size size;
  // A leftover kItem fault would make this call return -1704. The wildcard accepts the
  // descriptor's own type without coercion.
  EXPECT_EQ(AEGetNthPtr(&desc, 1, typeWildCard, nullptr, nullptr, bytes, sizeof bytes, &size), noErr);
  EXPECT_EQ(size, 3) << "the whole size, though only 2 bytes were copied";
  EXPECT_EQ(std::string(bytes, 2), "ab");
  EXPECT_EQ(AEDisposeDesc(&desc), noErr);
  EXPECT_EQ(AEDisposeDesc(&desc), noErr) << "a null descriptor may go again";
}

}  // namespace
