// Stands in for the part of the Cocoa toolkit a settings window uses, with
// nobody at a screen: pop-up buttons with tagged items, matrices of tagged
// cells, text fields with a text-change delegate, check boxes and push
// buttons, text views that follow the mouse, windows, and the application's
// modal run, which plays a script of the steps a user would make.
//
// Choices of this stand-in:
// - Everything runs on one thread, the host's; actions and delegate calls run
//   from inside the modal run, as Cocoa sends them.
// - A window owns its views; a view is named by the outlet it fills, so that
//   a script and a dump can refer to it.
// - Tags are 32-bit, as on the 32-bit platform the controls were made for.
// - A pop-up that enables its items automatically (the default) shows every
//   item enabled whatever setEnabled said of it; with automatic enabling off,
//   each item's own flag holds.
// - floatValue and doubleValue read the number the text begins with (blanks,
//   a sign, digits, a point, digits, an exponent); 0 when it begins with none.
// - Drawing is not done; the window's state is what a dump prints.
//
// The script, one step per line in a file (# starts a comment):
//   select <view> <tag>   choose the item or cell with that tag, then the action
//   type <view> <text>    replace the field's text key by key (the delegate
//                         hears each change), then the field's action
//   toggle <view>         flip a check box, then its action
//   click <view>          press a button (a check box flips), then its action
//   dump                  print the window: every view's state, one a line
//   dialog click <item> [<value>]
//                         queue a click for the modal dialogs that the
//                         window's actions show (platform/dialogs.h), played
//                         by the next dialog that runs
// A tag is a number, a four-character code in single quotes ('mp4v') or a
// size WxH ((W << 16) + H). A step on a hidden or disabled view, or on a
// disabled item, does nothing, as a click on a greyed control. A step on a
// view the window lacks, of the wrong kind, or a line that does not parse is
// a script error: recorded, written to standard error, and skipped. When the
// script runs out, the window's cancel button (key equivalent Escape) is
// pressed; a run it did not end ends with NSModalResponseCancel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSWindow;
class NSControl;
class NSTextField;

using NSInteger = int32_t;
constexpr NSInteger NSModalResponseCancel = 0;
constexpr NSInteger NSModalResponseOK = 1;

// Loads the toolkit into a host that did not start with it; true.
bool NSApplicationLoad();

class NSView {
 public:
  explicit NSView(std::string name) : name_(std::move(name)) {}
  virtual ~NSView() = default;
  NSView(const NSView&) = delete;
  NSView& operator=(const NSView&) = delete;

  const std::string& name() const { return name_; }
  NSWindow* window() const { return window_; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // The view's line of a dump, without its name.
  virtual std::string Describe() const = 0;

 private:
  friend class NSWindow;
  std::string name_;
  NSWindow* window_ = nullptr;
  bool hidden_ = false;
};

class NSControl : public NSView {
 public:
  using Action = std::function<void(NSControl* sender)>;
  using NSView::NSView;
  NSInteger tag() const { return tag_; }
  void setTag(NSInteger tag) { tag_ = tag; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  void setAction(Action action) { action_ = std::move(action); }
  // Sends the action to its target, as a user's click does; nothing without one.
  void sendAction();
  // Whether a user can reach the control: shown and enabled.
  bool Reachable() const { return enabled_ && !isHidden(); }

 protected:
  std::string State() const;  // "", " disabled", " hidden", ...

 private:
  NSInteger tag_ = 0;
  bool enabled_ = true;
  Action action_;
};

struct NSMenuItem {
  std::string title;
  NSInteger tagValue;
  bool enabled = true;
  NSInteger tag() const { return tagValue; }
  bool isEnabled() const { return enabled; }
  void setEnabled(bool e) { enabled = e; }
};

class NSPopUpButton : public NSControl {
 public:
  using NSControl::NSControl;
  NSMenuItem* addItem(const std::string& title, NSInteger tag);
  NSInteger numberOfItems() const { return NSInteger(items_.size()); }
  // null outside 0 .. numberOfItems - 1.
  NSMenuItem* itemAtIndex(NSInteger index);
  NSInteger indexOfItemWithTag(NSInteger tag) const;  // -1 when no item has it
  // -1 selects nothing; another index outside the items changes nothing.
  void selectItemAtIndex(NSInteger index);
  NSInteger indexOfSelectedItem() const { return selected_; }
  NSMenuItem* selectedItem() { return itemAtIndex(selected_); }
  bool autoenablesItems() const { return autoenables_; }
  void setAutoenablesItems(bool on) { autoenables_ = on; }
  // Whether a user can choose the item: every item while items are enabled
  // automatically, else the item's own flag.
  bool ItemEnabled(NSInteger index) const;
  std::string Describe() const override;

 private:
  std::vector<std::unique_ptr<NSMenuItem>> items_;
  NSInteger selected_ = -1;
  bool autoenables_ = true;
};

struct NSCell {
  std::string title;
  NSInteger tagValue;
  bool enabled = true;
  NSInteger tag() const { return tagValue; }
};

// A matrix of radio cells: one selected at a time.
class NSMatrix : public NSControl {
 public:
  using NSControl::NSControl;
  NSCell* addCell(const std::string& title, NSInteger tag);
  NSCell* selectedCell();
  NSCell* cellWithTag(NSInteger tag);
  // NO, the selection unchanged, when no cell has the tag.
  bool selectCellWithTag(NSInteger tag);
  std::string Describe() const override;

 private:
  std::vector<std::unique_ptr<NSCell>> cells_;
  NSInteger selected_ = -1;
};

constexpr NSInteger NSControlStateValueOff = 0;
constexpr NSInteger NSControlStateValueOn = 1;

class NSButton : public NSControl {
 public:
  enum class Kind { kPush, kCheckBox };
  NSButton(std::string name, Kind kind, std::string title)
      : NSControl(std::move(name)), kind_(kind), title_(std::move(title)) {}
  Kind kind() const { return kind_; }
  const std::string& title() const { return title_; }
  NSInteger state() const { return state_; }
  void setState(NSInteger state) { state_ = state; }
  // "\x1b" makes the button the one Escape presses.
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  // A user's click: a check box flips, then the action.
  void performClick();
  std::string Describe() const override;

 private:
  Kind kind_;
  std::string title_;
  NSInteger state_ = NSControlStateValueOff;
  std::string keyEquivalent_;
};

struct NSNotification {
  NSControl* object;
};

// The delegate of text fields hears every change a user makes to the text.
class NSControlTextEditingDelegate {
 public:
  virtual void controlTextDidChange(const NSNotification& notification) = 0;

 protected:
  ~NSControlTextEditingDelegate() = default;
};

class NSTextField : public NSControl {
 public:
  // An editable field takes typing; a label does not.
  NSTextField(std::string name, bool editable) : NSControl(std::move(name)), editable_(editable) {}
  bool isEditable() const { return editable_; }
  const std::string& stringValue() const { return text_; }
  void setStringValue(std::string text) { text_ = std::move(text); }
  void setIntValue(int value) { text_ = std::to_string(value); }
  float floatValue() const { return float(doubleValue()); }
  double doubleValue() const;
  void setDelegate(NSControlTextEditingDelegate* delegate) { delegate_ = delegate; }
  NSControlTextEditingDelegate* delegate() const { return delegate_; }
  // A user's typing: the text replaced, one key at a time, the delegate told
  // after each change (once for an empty text), then the action.
  void Type(const std::string& text);
  std::string Describe() const override;

 private:
  bool editable_;
  std::string text_;
  NSControlTextEditingDelegate* delegate_ = nullptr;
};

class NSTextView : public NSView {
 public:
  NSTextView(std::string name, std::string text) : NSView(std::move(name)), text_(std::move(text)) {}
  const std::string& string() const { return text_; }
  // Mouse tracking: the pointer entered or left the view.
  virtual void mouseEntered() {}
  virtual void mouseExited() {}
  std::string Describe() const override;

 private:
  std::string text_;
};

class NSWindow {
 public:
  explicit NSWindow(std::string title) : title_(std::move(title)) {}
  ~NSWindow();
  NSWindow(const NSWindow&) = delete;
  NSWindow& operator=(const NSWindow&) = delete;

  // Adds a view the window then owns.
  template <class View, class... Args>
  View* Add(Args&&... args) {
    auto view = std::make_unique<View>(std::forward<Args>(args)...);
    View* raw = view.get();
    Adopt(std::move(view));
    return raw;
  }
  NSView* ViewNamed(const std::string& name) const;
  const std::vector<std::unique_ptr<NSView>>& views() const { return views_; }

  const std::string& title() const { return title_; }
  void makeKeyAndOrderFront(void* sender);
  void orderFrontRegardless();
  void close();
  void setLevel(NSInteger level) { level_ = level; }
  NSInteger level() const { return level_; }
  bool isVisible() const { return visible_; }
  bool isKeyWindow() const;
  // The front window of the application is the one last ordered front.
  bool IsFront() const;
  // Times the window was brought to the front.
  long FrontCount() const { return fronts_; }
  // Every view's state, one line each: "<name> <state>".
  std::string Dump() const;

 private:
  void Adopt(std::unique_ptr<NSView> view);
  std::string title_;
  std::vector<std::unique_ptr<NSView>> views_;
  bool visible_ = false;
  NSInteger level_ = 0;
  long fronts_ = 0;
};

class NSApplication {
 public:
  // Makes the window key and front and plays the script's steps until
  // stopModalWithCode: ends the run; answers that code.
  NSInteger runModalForWindow(NSWindow* window);
  // Ends the innermost modal run with the code; nothing outside a run.
  void stopModalWithCode(NSInteger code);
  NSWindow* modalWindow() const { return modal_.empty() ? nullptr : modal_.back(); }

 private:
  std::vector<NSWindow*> modal_;
  std::vector<std::pair<bool, NSInteger>> stops_;
};
NSApplication* NSApp();

// ---- For hosts and tests --------------------------------------------------

// One step of the modal run's script (see above), queued in process.
void App_QueueSelect(const std::string& view, NSInteger tag);
void App_QueueType(const std::string& view, const std::string& text);
void App_QueueToggle(const std::string& view);
void App_QueueClick(const std::string& view);
void App_QueueDump();
// Runs the test's check on the modal window; no user action.
void App_QueueCheck(std::function<void(NSWindow* window)> check);
// Queues the steps of a script's text; false, queueing nothing, when a line
// does not parse (the errors are recorded).
bool App_QueueScript(const std::string& text);
// The script of the file named by QUOR_MODAL_SCRIPT; without that variable,
// when standard input is a terminal, the steps are read from it as the run
// asks for them, and the window is printed before each. Every dump is then
// also written to standard output. False when the named file cannot be read
// or does not parse.
bool App_TakeScriptFromEnvironment();
constexpr const char* kAppScriptVariable = "QUOR_MODAL_SCRIPT";
size_t App_PendingSteps();
// Runs that ran out of script.
long App_Overruns();
std::vector<std::string> App_ScriptErrors();
// Every dump made, in order.
std::vector<std::string> App_Dumps();
// Windows on screen: ordered front and neither closed nor destroyed.
long App_WindowsOnScreen();
// Forgets the script, the errors, the overruns and the dumps.
void App_Reset();
