// The headless toolkit and the Foundation services: what a settings window
// and its host rely on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/sandbox.h"
#include "platform/appkit.h"
#include "platform/dialogs.h"
#include "platform/foundation.h"
#include "platform/mac_types.h"

namespace {

// The queued steps, the script errors and the count of overruns live outside the windows and
// outlast them. Resetting before and after a test keeps leftovers, such as a click that no run
// reached, out of the next one.
struct Toolkit : ::testing::Test {
  void SetUp() override { App_Reset(); }
  void TearDown() override { App_Reset(); }
};

TEST_F(Toolkit, PopUpFindsItemsByTagAndEnablesThemAutomaticallyUnlessTurnedOff) {
  NSWindow window("w");
  auto* p = window.Add<NSPopUpButton>("p");
  p->addItem("a", 5);
  p->addItem("b", -1);
  NSMenuItem* c = p->addItem("c", 7);
  // -1 is both a legal tag and the answer for "not found". The item tagged -1 sits at index 1, so
  // a result of 1 here and -1 below tells the two apart.
  EXPECT_EQ(p->indexOfItemWithTag(-1), 1);
  EXPECT_EQ(p->indexOfItemWithTag(6), -1);
  EXPECT_EQ(p->itemAtIndex(3), nullptr);
  EXPECT_EQ(p->selectedItem()->tag(), 5) << "the first item is selected at first";
  p->selectItemAtIndex(9);
  EXPECT_EQ(p->indexOfSelectedItem(), 0) << "an index outside the items changes nothing";

  c->setEnabled(false);
  EXPECT_TRUE(p->ItemEnabled(2)) << "automatic enabling overrides the item's flag";
  p->setAutoenablesItems(false);
  EXPECT_FALSE(p->ItemEnabled(2));

  int actions = 0;
  p->setAction([&](NSControl* sender) {
    EXPECT_EQ(sender, p);
    ++actions;
  });
  // Queued steps wait until the modal run below plays them in order. Tag 7 belongs to the disabled
  // item and is passed over silently, while 42 matches no item and is recorded, so three steps
  // give one action and one error.
  App_QueueSelect("p", 7);   // a disabled item: nothing
  App_QueueSelect("p", -1);  // chosen, then the action
  App_QueueSelect("p", 42);  // no such item: a script error
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(p->selectedItem()->tag(), -1);
  EXPECT_EQ(actions, 1);
  ASSERT_EQ(App_ScriptErrors().size(), 1u);
  EXPECT_NE(App_ScriptErrors()[0].find("no item tagged 42"), std::string::npos);

  // Now the control itself is off, so tag 5 is refused although its item was never disabled. The
  // selection and the action count must keep the values of the run before.
  p->setEnabled(false);
  App_QueueSelect("p", 5);
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(p->selectedItem()->tag(), -1) << "a disabled pop-up takes no choice";
  EXPECT_EQ(actions, 1);
}

TEST_F(Toolkit, MatrixSelectsCellsByTagAndKeepsTheSelectionForAnUnknownTag) {
  NSWindow window("w");
  auto* m = window.Add<NSMatrix>("m");
  m->addCell("zero", 0);
  m->addCell("two", 2);
  EXPECT_TRUE(m->selectCellWithTag(2));
  EXPECT_FALSE(m->selectCellWithTag(3));
  EXPECT_EQ(m->selectedCell()->tag(), 2);
  // The action is attached after the direct selections above, so the count of 1 covers the queued
  // choice alone.
  int actions = 0;
  m->setAction([&](NSControl*) { ++actions; });
  App_QueueSelect("m", 0);
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(m->selectedCell()->tag(), 0);
  EXPECT_EQ(actions, 1);
}

TEST_F(Toolkit, TextFieldsReadTheNumberTheTextBeginsWith) {
  // Reading stops at the first character that cannot continue a decimal number: "3.4.5" gives 3.4,
  // "2e" gives 2 because no exponent digits follow, and "0x1A" gives the 0 before the x. strtod
  // would accept the hexadecimal, "inf" and "nan" forms, so it cannot stand in for this parser
  // unaided.
  const struct {
    const char* text;
    double value;
  } cases[] = {{"12.5abc", 12.5}, {"abc", 0}, {"", 0},       {"  7", 7},     {"-2.5", -2.5}, {".5", 0.5},
               {"1e3", 1000},     {"2e", 2},  {"0x1A", 0},   {"inf", 0},     {"nan", 0},     {"+.", 0},
               {"29.97", 29.97},  {"12.", 12}, {"3.4.5", 3.4}};
  NSTextField field("f", true);
  for (const auto& c : cases) {
    field.setStringValue(c.text);
    EXPECT_DOUBLE_EQ(field.doubleValue(), c.value) << c.text;
    EXPECT_FLOAT_EQ(field.floatValue(), float(c.value)) << c.text;
  }
  field.setIntValue(-16);
  EXPECT_EQ(field.stringValue(), "-16");
}

// Reads the text back from the sender during the notification, so the list shows what the field
// held at each change. The cast requires that this delegate is attached to text fields only.
struct Recorder : NSControlTextEditingDelegate {
  std::vector<std::string> seen;
  void controlTextDidChange(const NSNotification& n) override {
    seen.push_back(static_cast<NSTextField*>(n.object)->stringValue());
  }
};

TEST_F(Toolkit, TypingTellsTheDelegateOfEachChangeAndThenSendsTheAction) {
  NSWindow window("w");
  auto* f = window.Add<NSTextField>("f", true);
  auto* label = window.Add<NSTextField>("label", false);
  Recorder r;
  f->setDelegate(&r);
  // The delegate is already attached, yet "old" must not show up in its list: setting the text
  // from code sends no notification. Typing then replaces "old" instead of adding to it.
  f->setStringValue("old");
  std::string atAction;
  f->setAction([&](NSControl*) { atAction = f->stringValue(); });
  // The text arrives one character at a time, giving "1", "1a" and "1a2". The action follows the
  // last change, which is why atAction holds the whole text.
  App_QueueType("f", "1a2");
  App_QueueType("label", "x");  // not editable: a script error
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"1", "1a", "1a2"}));
  EXPECT_EQ(atAction, "1a2");
  EXPECT_EQ(label->stringValue(), "");
  EXPECT_EQ(App_ScriptErrors().size(), 1u);

  r.seen.clear();
  App_QueueType("f", "");
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(r.seen, (std::vector<std::string>{""})) << "clearing the field is one change";
  f->setHidden(true);
  App_QueueType("f", "9");
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(f->stringValue(), "") << "a hidden field takes no typing";
}

TEST_F(Toolkit, TheModalRunEndsWithTheCodeGivenOrAsCancelWhenTheScriptRunsOut) {
  NSWindow window("w");
  auto* ok = window.Add<NSButton>("ok", NSButton::Kind::kPush, "OK");
  auto* cancel = window.Add<NSButton>("cancel", NSButton::Kind::kPush, "Cancel");
  auto* box = window.Add<NSButton>("box", NSButton::Kind::kCheckBox, "Box");
  // This is the Escape character, the customary key equivalent of a cancel button.
  cancel->setKeyEquivalent("\x1b");
  int cancels = 0;
  ok->setAction([](NSControl*) { NSApp()->stopModalWithCode(NSModalResponseOK); });
  cancel->setAction([&](NSControl*) {
    ++cancels;
    NSApp()->stopModalWithCode(NSModalResponseCancel);
  });

  App_QueueToggle("box");
  // The check is a step like the others, so it runs inside the modal loop, the one place where the
  // window's key and front state during a run can be seen.
  App_QueueCheck([&](NSWindow* w) {
    EXPECT_EQ(w, &window);
    EXPECT_TRUE(w->isKeyWindow());
    EXPECT_TRUE(w->IsFront());
  });
  App_QueueClick("ok");
  App_QueueClick("box");  // after the end: left for the next run
  EXPECT_EQ(NSApp()->runModalForWindow(&window), NSModalResponseOK);
  EXPECT_EQ(box->state(), NSControlStateValueOn);
  EXPECT_EQ(App_PendingSteps(), 1u);
  // The second run first plays the click left over, turning the box from on to off. The queue is
  // then empty with nothing having stopped the run, so the cancel button is pressed and one
  // overrun is counted.
  EXPECT_EQ(NSApp()->runModalForWindow(&window), NSModalResponseCancel);
  EXPECT_EQ(box->state(), NSControlStateValueOff) << "a click flips a check box";
  EXPECT_EQ(cancels, 1) << "running out presses the cancel button";
  EXPECT_EQ(App_Overruns(), 1);

  // A disabled button cannot be pressed, so its action does not run and cancels stays at 1. The
  // run must still end with the cancel code instead of waiting forever.
  cancel->setEnabled(false);
  EXPECT_EQ(NSApp()->runModalForWindow(&window), NSModalResponseCancel) << "without a cancel button to press";
  EXPECT_EQ(cancels, 1);
  NSApp()->stopModalWithCode(5);  // outside a run: nothing
  EXPECT_EQ(NSApp()->modalWindow(), nullptr);
}

TEST_F(Toolkit, ScriptsParseTagsAsNumbersCodesAndSizesAndRefuseABrokenLine) {
  NSWindow window("w");
  auto* p = window.Add<NSPopUpButton>("p");
  p->addItem("none", 0);
  p->addItem("code", NSInteger(FourCharCode("SEDG")));
  // A size is packed into one tag with the width in the upper 16 bits and the height in the lower:
  // 320x240 becomes 320 * 65536 + 240 = 20971760.
  p->addItem("size", NSInteger((320u << 16) + 240));
  p->addItem("minus", -1);
  std::vector<NSInteger> chosen;
  p->setAction([&](NSControl*) { chosen.push_back(p->selectedItem()->tag()); });
  // Besides the three tag forms, this script has a comment, an empty line, a CRLF line end and
  // leading blanks, all of which must be accepted. The dump comes last, so it shows the selection
  // made by the third select.
  EXPECT_TRUE(App_QueueScript("# a comment\n\nselect p 'SEDG'\r\nselect p 320x240\n  select p -1\ndump\n"));
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(chosen, (std::vector<NSInteger>{NSInteger(FourCharCode("SEDG")), NSInteger((320u << 16) + 240), -1}));
  ASSERT_EQ(App_Dumps().size(), 1u);
  EXPECT_NE(App_Dumps()[0].find("p pop-up selected -1 \"minus\""), std::string::npos) << App_Dumps()[0];

  // Clicks for the dialogs the window's actions show reach the dialog
  // manager's script when the run comes to them.
  App_Reset();
  EXPECT_TRUE(App_QueueScript("dialog click 3 2\ndialog click 1\n"));
  // Queueing the script leaves the dialog manager untouched. The two lines become two dialog steps
  // only once the run plays them.
  EXPECT_EQ(Dialog_PendingSteps(), 0u);
  NSApp()->runModalForWindow(&window);
  EXPECT_EQ(Dialog_PendingSteps(), 2u);
  Dialog_Reset();

  // The lines fail for different reasons: a missing argument, trailing characters, an unknown
  // verb, a dialog item of 0. In "70000x1" the width does not fit the 16 bits a packed size gives
  // it, where 65535 is the largest value.
  for (const char* broken : {"select p", "select p 12q", "wave p", "click", "select p 70000x1", "dialog click",
                             "dialog press 1", "dialog click 0", "dialog click 3 2x"}) {
    SCOPED_TRACE(broken);
    App_Reset();
    // A valid line goes first, so a parser that queued lines as it read them would leave one step
    // pending. The script has to be checked to its end before anything is queued.
    EXPECT_FALSE(App_QueueScript(std::string("click p\n") + broken + "\n"));
    EXPECT_EQ(App_PendingSteps(), 0u) << "nothing of a broken script is queued";
    EXPECT_EQ(App_ScriptErrors().size(), 1u);
  }
}

TEST_F(Toolkit, TheScriptComesFromTheFileTheEnvironmentNames) {
  quortest::Sandbox box("appkit");
  const std::string path = box / "script";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the script is read.
  std::ofstream(path) << "toggle box\n";
  setenv(kAppScriptVariable, path.c_str(), 1);
  EXPECT_TRUE(App_TakeScriptFromEnvironment());
  EXPECT_EQ(App_PendingSteps(), 1u);
  setenv(kAppScriptVariable, (box / "missing").c_str(), 1);
  EXPECT_FALSE(App_TakeScriptFromEnvironment());
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // follow.
  unsetenv(kAppScriptVariable);
}

TEST_F(Toolkit, WindowsComeToTheFrontAndClose) {
  NSWindow a("a");
  {
    NSWindow b("b");
    a.makeKeyAndOrderFront(nullptr);
    // Being in front and being key are separate: b moves ahead of a on screen while a stays the
    // key window.
    b.orderFrontRegardless();
    EXPECT_TRUE(a.isKeyWindow());
    EXPECT_TRUE(b.IsFront());
    EXPECT_EQ(App_WindowsOnScreen(), 2);
  }
  EXPECT_TRUE(a.IsFront()) << "a destroyed window leaves the screen";
  a.setLevel(CGWindowLevelForKey(kCGModalPanelWindowLevelKey));
  EXPECT_EQ(a.level(), 8);
  a.close();
  EXPECT_FALSE(a.isVisible());
  EXPECT_FALSE(a.isKeyWindow());
  EXPECT_EQ(App_WindowsOnScreen(), 0);
  // The count covers the one explicit call above. Coming to the front because b was destroyed does
  // not add to it, nor does closing.
  EXPECT_EQ(a.FrontCount(), 1);
}

TEST(Foundation, BundlesStringsLogWorkspaceAndCursors) {
  // This test has no fixture, so it clears the shared bundle and workspace state itself, here and
  // again at the end.
  Bundle_Reset();
  Workspace_Reset();
  EXPECT_EQ(NSLocalizedString("Linear PCM"), "Linear PCM") << "a key without a translation comes back unchanged";
  Bundle_SetTranslation("Linear PCM", "PCM linéaire");
  EXPECT_EQ(NSLocalizedString("Linear PCM"), "PCM linéaire");
  EXPECT_EQ(NSBundle::mainBundle()->infoDictionary().count("CFBundleVersion"), 0u);
  Bundle_SetMainInfo("CFBundleVersion", "3.0");
  EXPECT_EQ(NSBundle::mainBundle()->infoDictionary().at("CFBundleVersion"), "3.0");

  EXPECT_EQ(NSBundle::bundleWithIdentifier("org.example.x"), nullptr);
  Bundle_Register("org.example.x", "/some/where.bundle");
  ASSERT_NE(NSBundle::bundleWithIdentifier("org.example.x"), nullptr);
  EXPECT_EQ(NSBundle::bundleWithIdentifier("org.example.x")->bundlePath(), "/some/where.bundle");
  EXPECT_EQ(NSBundle::bundleWithIdentifier("org.example.x")->localizedStringForKey("Linear PCM", "", nullptr),
            "Linear PCM") << "translations belong to the main bundle";
  // One reset drops both the registered bundles and the translations, as the next two checks show.
  Bundle_Reset();
  EXPECT_EQ(NSBundle::bundleWithIdentifier("org.example.x"), nullptr);
  EXPECT_EQ(NSLocalizedString("Linear PCM"), "Linear PCM");

  ::testing::internal::CaptureStderr();
  NSLog("Couldn't create a unique filename !\n");
  // This format has no newline, yet the log line must end with one. The "] " looked for below
  // closes the prefix in front of the message.
  NSLog("%d left", 3);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("] Couldn't create a unique filename !\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 3 left\n"), std::string::npos) << log;

  EXPECT_TRUE(NSWorkspace::sharedWorkspace()->openURL("https://quor.example.org/"));
  EXPECT_EQ(Workspace_OpenedURLs(), (std::vector<std::string>{"https://quor.example.org/"}));
  NSCursor::pointingHandCursor()->push();
  EXPECT_EQ(Cursor_Stack(), (std::vector<std::string>{"pointingHand"}));
  NSCursor::pop();
  NSCursor::pop();  // an empty stack stays empty
  EXPECT_TRUE(Cursor_Stack().empty());
  // The second pop finds nothing to remove but is still recorded as an event, so the event list
  // and the stack can differ.
  EXPECT_EQ(Cursor_Events(), (std::vector<std::string>{"push pointingHand", "pop", "pop"}));
  EXPECT_EQ(CGWindowLevelForKey(kCGNormalWindowLevelKey), 0);
  Workspace_Reset();
}

#ifndef QUOR_CROSS_BUILD
// Programs are started by path with their arguments as given (no shell
// reads them) and inherit only the standard streams.
TEST(Task, StartsTheProgramItselfWithOnlyTheStandardStreams) {
  const int kept = open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
  // Numbers 0 to 2 are the standard streams, which the child does inherit; a lower number would
  // make the check in the script meaningless.
  ASSERT_GE(kept, 3);
  NSTask task;
  task.setLaunchPath("/bin/sh");
  // With sh -c, the argument after the script becomes $0. If another shell read the arguments
  // first, $x would be expanded and the semicolon would split the command, so status 4 shows the
  // text arrived intact. $$ is the child's own process ID, so the script looks for the descriptor
  // in its own table.
  task.setArguments({"-c", "[ -e /proc/$$/fd/" + std::to_string(kept) + " ] && exit 9; [ \"$0\" = '$x; y' ] && exit 4",
                     "$x; y"});
  ASSERT_TRUE(task.launch());
  EXPECT_TRUE(task.isRunning());
  EXPECT_FALSE(task.launch()) << "a task starts once";
  task.waitUntilExit();
  EXPECT_FALSE(task.isRunning());
  EXPECT_EQ(task.terminationStatus(), 4) << "9: a descriptor was inherited";
  close(kept);

  NSTask missing;
  missing.setLaunchPath("/nonexistent/QuorExportPanel");
  // The failure to start the program is reported by launch itself, with the errno value kept for
  // launchError, and not as an exit status later.
  EXPECT_FALSE(missing.launch());
  EXPECT_EQ(missing.launchError(), ENOENT);
  missing.waitUntilExit();  // not started: at once

  quortest::Sandbox box("task");
  const std::string plain = box / "plain";
  std::ofstream(plain) << "not a program\n";
  // The file exists but has no execute bit, which separates EACCES here from the ENOENT of a
  // missing path.
  chmod(plain.c_str(), 0644);
  NSTask notExecutable;
  notExecutable.setLaunchPath(plain);
  EXPECT_FALSE(notExecutable.launch());
  EXPECT_EQ(notExecutable.launchError(), EACCES);

  NSTask killed;
  killed.setLaunchPath("/bin/sh");
  killed.setArguments({"-c", "kill -9 $$"});
  ASSERT_TRUE(killed.launch());
  killed.waitUntilExit();
  // A process ended by a signal has no exit code of its own, so the status follows the shell
  // convention of 128 plus the signal number, here 137.
  EXPECT_EQ(killed.terminationStatus(), 128 + 9);
}
#endif

}  // namespace
