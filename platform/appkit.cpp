/*
 * Plays a script of user actions against in-memory controls and windows and records the results as
 * text dumps. Script text becomes steps in one shared state object; the modal loop takes them one
 * at a time, usually finds a named view in the modal window and changes it, and the control's
 * action or delegate runs before the next step is read. Steps have to be available when a run asks
 * for them, since a run that finds none presses the Escape button and ends. Nested runs draw on
 * the same queue, and windows register themselves in the shared state by raw pointer.
 */
#include "platform/appkit.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "platform/dialogs.h"

namespace {

// One parsed or queued action. Which fields count depends on kind: a dump uses none of them, while
// a check uses only its function.
struct Step {
  enum class Kind { kSelect, kType, kToggle, kClick, kDump, kCheck, kDialogClick } kind;
  std::string view;
  NSInteger tag = 0;  // a dialog click's item
  std::string text;
  std::function<void(NSWindow*)> check;
  // Empty when the script gave no value, which stays distinct from a value of 0.
  std::optional<int32_t> value;  // a dialog click's value
};

struct AppState {
  std::vector<Step> steps;  // front first
  // Index of the next step to play. Played steps stay in the vector, so next moves up to
  // steps.size() and not beyond it.
  size_t next = 0;
  bool fromTerminal = false;
  bool printDumps = false;
  long overruns = 0;
  std::vector<std::string> errors;
  std::vector<std::string> dumps;
  // Not owned. A window enters when ordered front and is removed by close or by its destructor, so
  // no entry outlives its window.
  std::vector<NSWindow*> windows;  // live, back to front
  NSWindow* key = nullptr;
};

// The local static is built on first use, so windows and queue calls can reach it whatever order
// static objects are initialised in.
AppState& State() {
  static AppState state;
  return state;
}

// Records and prints the error but does not stop anything; the caller decides what to skip.
void ScriptError(const std::string& message) {
  State().errors.push_back(message);
  std::fprintf(stderr, "modal run: %s\n", message.c_str());
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Turns a script word into a 32-bit tag, trying the quoted code, then WxH, then a plain number.
// The quoted form has to come first because a code such as 'xvid' contains an x.
std::optional<NSInteger> ParseTag(const std::string& word) {
  if (word.size() == 6 && word.front() == '\'' && word.back() == '\'') {
    uint32_t code = 0;
    // The first character ends in the highest byte: 'mp4v' gives 0x6D703476.
    for (int i = 1; i <= 4; ++i) code = (code << 8) | uint8_t(word[i]);
    return NSInteger(code);
  }
  const size_t x = word.find('x');
  char* end = nullptr;
  if (x != std::string::npos) {
    const unsigned long w = std::strtoul(word.c_str(), &end, 10);
    // The width must end exactly at the x. With "x240" nothing is converted and end also equals
    // the x position, so x == 0 is tested separately.
    if (end != word.c_str() + x || x == 0) return std::nullopt;
    const char* h = word.c_str() + x + 1;
    const unsigned long hv = std::strtoul(h, &end, 10);
    if (*h == '\0' || *end != '\0' || w > 0xFFFF || hv > 0xFFFF) return std::nullopt;
    // 320x240 becomes 320 * 65536 + 240 = 20971760. A word like 0x10 is also read as a size, width
    // 0 and height 10, and not as hexadecimal.
    return NSInteger((uint32_t(w) << 16) + uint32_t(hv));
  }
  const long long v = std::strtoll(word.c_str(), &end, 10);
  // An empty word would leave *end at the terminator and pass as 0, hence the empty test. The
  // range admits signed and unsigned spellings, so -1 and 4294967295 give the same tag.
  if (word.empty() || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) return std::nullopt;
  return NSInteger(uint32_t(v));
}

// One line of a script; nullopt for a blank line or a comment, an error text
// in *error for a line that does not parse.
std::optional<Step> ParseLine(std::string line, std::string* error) {
  // Lines split on the newline keep the carriage return of a CRLF file, which would otherwise end
  // up in typed text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] == '#') return std::nullopt;
  std::istringstream in(line.substr(start));
  std::string command, view;
  in >> command;
  Step step{};
  if (command == "dump") {
    step.kind = Step::Kind::kDump;
    return step;
  }
  if (command == "dialog") {
    std::string verb, item, value;
    in >> verb >> item >> value;
    char* end = nullptr;
    const long i = std::strtol(item.c_str(), &end, 10);
    // itemOk has to be settled before the next strtoll call, which overwrites end.
    const bool itemOk = !item.empty() && *end == '\0' && i > 0 && i <= INT16_MAX;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    const bool valueOk = value.empty() || (*end == '\0' && v >= INT32_MIN && v <= INT32_MAX);
    if (verb != "click" || !itemOk || !valueOk) {
      *error = "no dialog click in \"" + line + "\"";
      return std::nullopt;
    }
    step.kind = Step::Kind::kDialogClick;
    step.tag = NSInteger(i);
    if (!value.empty()) step.value = int32_t(v);
    return step;
  }
  if (!(in >> view)) {
    *error = "no view in \"" + line + "\"";
    return std::nullopt;
  }
  step.view = view;
  if (command == "select") {
    std::string word;
    in >> word;
    const auto tag = ParseTag(word);
    if (!tag) {
      *error = "no tag in \"" + line + "\"";
      return std::nullopt;
    }
    step.kind = Step::Kind::kSelect;
    step.tag = *tag;
  } else if (command == "type") {
    step.kind = Step::Kind::kType;
    std::string rest;
    std::getline(in, rest);
    // Drops only the one blank that separates the view from the text; further blanks are typed.
    // With two blanks before 12 the field receives " 12", and with no text at all the field is
    // cleared.
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    step.text = rest;
  } else if (command == "toggle") {
    step.kind = Step::Kind::kToggle;
  } else if (command == "click") {
    step.kind = Step::Kind::kClick;
  } else {
    *error = "unknown command in \"" + line + "\"";
    return std::nullopt;
  }
  return step;
}

void Queue(Step step) { State().steps.push_back(std::move(step)); }

void RecordDump(NSWindow* window) {
  const std::string dump = window ? window->Dump() : std::string("no window\n");
  State().dumps.push_back(dump);
  if (State().printDumps) {
    std::fputs(dump.c_str(), stdout);
    std::fflush(stdout);
  }
}

// The next step, or nullopt when the script has run out.
std::optional<Step> NextStep(NSWindow* window) {
  AppState& s = State();
  // Only a terminal session loops here. Each pass shows the window before the prompt, and a blank,
  // comment or faulty line leads to another pass instead of ending the run.
  while (s.next >= s.steps.size() && s.fromTerminal) {
    RecordDump(window);
    std::fputs("> ", stdout);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) {
      // End of input turns terminal reading off for later runs too, so they do not prompt again.
      s.fromTerminal = false;
      break;
    }
    std::string error;
    if (auto step = ParseLine(line, &error)) {
      s.steps.push_back(std::move(*step));
    } else if (!error.empty()) {
      ScriptError(error);
    }
  }
  if (s.next >= s.steps.size()) return std::nullopt;
  // Returns a copy, because an action or check run by this step may queue more steps and make the
  // vector reallocate.
  return s.steps[s.next++];
}

// Looks up the step's view and checks its type. Null means a script error has already been
// recorded, so callers just skip the step.
template <class T>
T* Find(NSWindow* window, const Step& step, const char* kind) {
  NSView* view = window ? window->ViewNamed(step.view) : nullptr;
  if (!view) {
    ScriptError("no view " + step.view);
    return nullptr;
  }
  T* typed = dynamic_cast<T*>(view);
  if (!typed) ScriptError(step.view + " is not a " + kind);
  return typed;
}

void Play(NSWindow* window, const Step& step) {
  switch (step.kind) {
    case Step::Kind::kDump:
      RecordDump(window);
      return;
    case Step::Kind::kCheck:
      step.check(window);
      return;
    case Step::Kind::kDialogClick:
      // Only queues the click. The line has to come before the step whose action shows the dialog,
      // because the next script line is not read until that action returns.
      Dialog_QueueClick(DialogItemIndex(step.tag), step.value);
      return;
    // Does not use Find, since either of two control types is accepted. An unknown tag is a script
    // error, while a disabled item or unreachable control is passed over silently.
    case Step::Kind::kSelect: {
      NSView* view = window ? window->ViewNamed(step.view) : nullptr;
      if (auto* popup = dynamic_cast<NSPopUpButton*>(view)) {
        const NSInteger index = popup->indexOfItemWithTag(step.tag);
        if (index < 0) {
          ScriptError(step.view + " has no item tagged " + std::to_string(step.tag));
        } else if (popup->Reachable() && popup->ItemEnabled(index)) {
          // The selection changes before the action is sent, so the handler reads the new choice.
          popup->selectItemAtIndex(index);
          popup->sendAction();
        }
      } else if (auto* matrix = dynamic_cast<NSMatrix*>(view)) {
        NSCell* cell = matrix->cellWithTag(step.tag);
        if (!cell) {
          ScriptError(step.view + " has no cell tagged " + std::to_string(step.tag));
        } else if (matrix->Reachable() && cell->enabled) {
          matrix->selectCellWithTag(step.tag);
          matrix->sendAction();
        }
      } else {
        ScriptError(view ? step.view + " is not a pop-up or matrix" : "no view " + step.view);
      }
      return;
    }
    case Step::Kind::kType:
      if (auto* field = Find<NSTextField>(window, step, "text field")) {
        if (!field->isEditable()) {
          ScriptError(step.view + " is not editable");
        } else if (field->Reachable()) {
          field->Type(step.text);
        }
      }
      return;
    case Step::Kind::kToggle:
      if (auto* button = Find<NSButton>(window, step, "button")) {
        // Toggle insists on a check box, whereas click below takes either kind of button.
        if (button->kind() != NSButton::Kind::kCheckBox) {
          ScriptError(step.view + " is not a check box");
        } else if (button->Reachable()) {
          button->performClick();
        }
      }
      return;
    case Step::Kind::kClick:
      if (auto* button = Find<NSButton>(window, step, "button")) {
        if (button->Reachable()) button->performClick();
      }
      return;
  }
}

// " selected <tag> "<title>" items <tag> "<title>", ..." of a pop-up's items
// or a matrix's cells, each marked when it cannot be chosen.
template <class Choice, class Enabled>
std::string Choices(const std::vector<std::unique_ptr<Choice>>& choices, NSInteger selected, const char* noun,
                    Enabled enabled) {
  // selected must be -1 or a valid index, which the selecting methods of both controls maintain.
  // With items 1 "Fast" and 2 "Best", the first selected and the second disabled, the result is:
  // selected 1 "Fast" items 1 "Fast", 2 "Best" (disabled).
  const Choice* sel = selected >= 0 ? choices[size_t(selected)].get() : nullptr;
  std::string s = sel ? " selected " + std::to_string(sel->tagValue) + " " + Quoted(sel->title) : " selected none";
  s += noun;
  for (size_t i = 0; i < choices.size(); ++i) {
    s += (i ? ", " : " ") + std::to_string(choices[i]->tagValue) + " " + Quoted(choices[i]->title) +
         (enabled(i) ? "" : " (disabled)");
  }
  return s;
}

}  // namespace

bool NSApplicationLoad() { return true; }

// ---- Controls -------------------------------------------------------------------

void NSControl::sendAction() {
  // Calling an empty std::function would throw, so a control without an action is tested for.
  if (action_) action_(this);
}

// Within NSControl and its subclasses, State() means this member and not the file's shared-state
// accessor.
std::string NSControl::State() const {
  std::string s;
  if (!enabled_) s += " disabled";
  if (isHidden()) s += " hidden";
  return s;
}

NSMenuItem* NSPopUpButton::addItem(const std::string& title, NSInteger tag) {
  // Each item is allocated on its own, so pointers handed out earlier stay valid when the vector
  // grows.
  items_.push_back(std::make_unique<NSMenuItem>(NSMenuItem{title, tag}));
  // The first item added becomes the selection. Adding an item after selecting -1 therefore
  // selects item 0 again.
  if (selected_ < 0) selected_ = 0;
  return items_.back().get();
}

NSMenuItem* NSPopUpButton::itemAtIndex(NSInteger index) {
  return index >= 0 && index < numberOfItems() ? items_[size_t(index)].get() : nullptr;
}

// With duplicate tags the first item wins, so a script cannot select the later ones.
NSInteger NSPopUpButton::indexOfItemWithTag(NSInteger tag) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->tagValue == tag) return NSInteger(i);
  }
  return -1;
}

void NSPopUpButton::selectItemAtIndex(NSInteger index) {
  if (index >= -1 && index < numberOfItems()) selected_ = index;
}

bool NSPopUpButton::ItemEnabled(NSInteger index) const {
  if (index < 0 || index >= numberOfItems()) return false;
  return autoenables_ || items_[size_t(index)]->enabled;
}

std::string NSPopUpButton::Describe() const {
  return "pop-up" + State() + Choices(items_, selected_, " items", [this](size_t i) { return ItemEnabled(NSInteger(i)); });
}

NSCell* NSMatrix::addCell(const std::string& title, NSInteger tag) {
  cells_.push_back(std::make_unique<NSCell>(NSCell{title, tag}));
  if (selected_ < 0) selected_ = 0;
  return cells_.back().get();
}

NSCell* NSMatrix::selectedCell() { return selected_ >= 0 ? cells_[size_t(selected_)].get() : nullptr; }

// Finds the first match, as selectCellWithTag does, so the cell whose enabled flag Play checks is
// the one that gets selected.
NSCell* NSMatrix::cellWithTag(NSInteger tag) {
  for (auto& cell : cells_) {
    if (cell->tagValue == tag) return cell.get();
  }
  return nullptr;
}

bool NSMatrix::selectCellWithTag(NSInteger tag) {
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (cells_[i]->tagValue == tag) {
      selected_ = NSInteger(i);
      return true;
    }
  }
  return false;
}

std::string NSMatrix::Describe() const {
  return "matrix" + State() + Choices(cells_, selected_, " cells", [this](size_t i) { return cells_[i]->enabled; });
}

void NSButton::performClick() {
  // Flips before sending the action so the handler sees the new state. Any state other than on
  // becomes on.
  if (kind_ == Kind::kCheckBox) state_ = state_ == NSControlStateValueOn ? NSControlStateValueOff : NSControlStateValueOn;
  sendAction();
}

std::string NSButton::Describe() const {
  if (kind_ == Kind::kCheckBox) return "check box" + State() + (state_ == NSControlStateValueOn ? " on" : " off");
  return "button" + State() + " " + Quoted(title_);
}

// Copies the longest leading decimal number into a separate string and converts only that.
// "12.5kbps" gives 12.5, and "0x10" gives 0 because the digits stop at the x.
double NSTextField::doubleValue() const {
  const char* p = text_.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // Only a decimal number: no hexadecimal, infinity or not-a-number words.
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  // A digit, or a point followed by a digit, is required after the sign: "-.5" passes, while "-",
  // "." and "inf" give 0.
  if (!std::isdigit(uint8_t(q[0])) && !(q[0] == '.' && std::isdigit(uint8_t(q[1])))) return 0.0;
  std::string number;
  number.assign(p, q);
  while (std::isdigit(uint8_t(*q))) number += *q++;
  if (*q == '.') {
    number += *q++;
    while (std::isdigit(uint8_t(*q))) number += *q++;
  }
  // The exponent is taken only when digits follow it, so "2e+" reads as 2 and "2e+3" as 2000.
  if ((*q == 'e' || *q == 'E') &&
      (std::isdigit(uint8_t(q[1])) || ((q[1] == '+' || q[1] == '-') && std::isdigit(uint8_t(q[2]))))) {
    number += *q++;
    if (*q == '+' || *q == '-') number += *q++;
    while (std::isdigit(uint8_t(*q))) number += *q++;
  }
  return std::strtod(number.c_str(), nullptr);
}

// Typing 128 lets the delegate see "1", "12" and "128", with one action at the end. Keys are
// appended to the live text, so if the delegate replaces the text midway, the next key follows the
// replacement.
void NSTextField::Type(const std::string& text) {
  text_.clear();
  if (text.empty() && delegate_) delegate_->controlTextDidChange(NSNotification{this});
  for (char c : text) {
    text_ += c;
    if (delegate_) delegate_->controlTextDidChange(NSNotification{this});
  }
  sendAction();
}

std::string NSTextField::Describe() const {
  return std::string(editable_ ? "field" : "text") + State() + " " + Quoted(text_);
}

std::string NSTextView::Describe() const { return std::string("text view") + (isHidden() ? " hidden" : "") + " " + Quoted(text_); }

// ---- Windows -----------------------------------------------------------------------

NSWindow::~NSWindow() {
  auto& w = State().windows;
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
  if (State().key == this) State().key = nullptr;
}

void NSWindow::Adopt(std::unique_ptr<NSView> view) {
  view->window_ = this;
  views_.push_back(std::move(view));
}

NSView* NSWindow::ViewNamed(const std::string& name) const {
  for (const auto& v : views_) {
    if (v->name() == name) return v.get();
  }
  return nullptr;
}

void NSWindow::orderFrontRegardless() {
  auto& w = State().windows;
  // Removing first keeps one entry per window: with A, B listed back to front, ordering A front
  // gives B, A.
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
  w.push_back(this);
  visible_ = true;
  fronts_ += 1;
}

void NSWindow::makeKeyAndOrderFront(void*) {
  orderFrontRegardless();
  State().key = this;
}

// Takes the window off the screen without destroying it or its views, so it can be ordered front
// again. No other window becomes key in its place.
void NSWindow::close() {
  visible_ = false;
  auto& w = State().windows;
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
  if (State().key == this) State().key = nullptr;
}

bool NSWindow::isKeyWindow() const { return State().key == this; }

bool NSWindow::IsFront() const { return !State().windows.empty() && State().windows.back() == this; }

std::string NSWindow::Dump() const {
  std::string s = "window " + Quoted(title_) + (visible_ ? " visible" : " closed") + (isKeyWindow() ? " key" : "") +
                  " level " + std::to_string(level_) + "\n";
  for (const auto& v : views_) s += v->name() + " " + v->Describe() + "\n";
  return s;
}

// ---- The application ------------------------------------------------------------------

NSApplication* NSApp() {
  static NSApplication app;
  return &app;
}

// Runs the script loop for one window and returns its stop code. A null window returns cancel
// without using a step. The window is left open, so closing it is up to the caller or an action.
NSInteger NSApplication::runModalForWindow(NSWindow* window) {
  if (!window) return NSModalResponseCancel;
  window->makeKeyAndOrderFront(nullptr);
  modal_.push_back(window);
  stops_.push_back({false, NSModalResponseCancel});
  // The run remembers its position and not a reference, because an action may start a nested run
  // whose push_back reallocates stops_.
  const size_t depth = stops_.size();
  while (!stops_[depth - 1].first) {
    std::optional<Step> step = NextStep(window);
    if (!step) {
      // Out of script: press the first reachable Escape button, so the window's own cancel action
      // gets to run.
      State().overruns += 1;
      for (const auto& v : window->views()) {
        auto* button = dynamic_cast<NSButton*>(v.get());
        if (button && button->keyEquivalent() == "\x1b" && button->Reachable()) {
          button->performClick();
          break;
        }
      }
      // Keeps the code if the cancel action stopped the run; otherwise forces an end, since no
      // step is left that could stop it.
      if (!stops_[depth - 1].first) stops_[depth - 1] = {true, NSModalResponseCancel};
      break;
    }
    Play(window, *step);
  }
  // Nested runs have popped their entries before returning, so the back entry is this run's own.
  const NSInteger code = stops_.back().second;
  stops_.pop_back();
  modal_.pop_back();
  return code;
}

void NSApplication::stopModalWithCode(NSInteger code) {
  // Only marks the entry. The run ends when the current step returns to the loop, and a second
  // call before then replaces the code.
  if (!stops_.empty()) stops_.back() = {true, code};
}

// ---- Hosts and tests ----------------------------------------------------------------------

void App_QueueSelect(const std::string& view, NSInteger tag) {
  Queue(Step{Step::Kind::kSelect, view, tag, {}, {}, {}});
}
void App_QueueType(const std::string& view, const std::string& text) {
  Queue(Step{Step::Kind::kType, view, 0, text, {}, {}});
}
void App_QueueToggle(const std::string& view) { Queue(Step{Step::Kind::kToggle, view, 0, {}, {}, {}}); }
void App_QueueClick(const std::string& view) { Queue(Step{Step::Kind::kClick, view, 0, {}, {}, {}}); }
void App_QueueDump() { Queue(Step{Step::Kind::kDump, {}, 0, {}, {}, {}}); }
void App_QueueCheck(std::function<void(NSWindow*)> check) {
  Queue(Step{Step::Kind::kCheck, {}, 0, {}, std::move(check), {}});
}

// Parses every line before queueing any, so one pass reports all faulty lines and a bad script
// leaves the queue as it was.
bool App_QueueScript(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream in(text);
  std::string line;
  bool ok = true;
  while (std::getline(in, line)) {
    std::string error;
    if (auto step = ParseLine(line, &error)) {
      steps.push_back(std::move(*step));
    } else if (!error.empty()) {
      ScriptError(error);
      ok = false;
    }
  }
  if (!ok) return false;
  for (auto& step : steps) Queue(std::move(step));
  return true;
}

bool App_TakeScriptFromEnvironment() {
  const char* path = std::getenv(kAppScriptVariable);
  // A variable set to an empty string counts as unset. A named file takes precedence, and the
  // terminal is then not consulted.
  if (path && *path) {
    std::ifstream in(path);
    if (!in) {
      ScriptError(std::string("cannot read the script ") + path);
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    State().printDumps = true;
    return App_QueueScript(text.str());
  }
  if (isatty(STDIN_FILENO)) {
    State().fromTerminal = true;
    State().printDumps = true;
  }
  // Also reached with neither a file nor a terminal. That is not a failure: a run without queued
  // steps goes straight to its cancel path.
  return true;
}

// next never passes steps.size(), so the unsigned subtraction cannot wrap.
size_t App_PendingSteps() { return State().steps.size() - State().next; }
long App_Overruns() { return State().overruns; }
std::vector<std::string> App_ScriptErrors() { return State().errors; }
std::vector<std::string> App_Dumps() { return State().dumps; }
long App_WindowsOnScreen() { return long(State().windows.size()); }

// Clears steps and next together, as a stale index would point past the emptied queue. Registered
// windows, the key window and the terminal and printing settings are kept.
void App_Reset() {
  AppState& s = State();
  s.steps.clear();
  s.next = 0;
  s.overruns = 0;
  s.errors.clear();
  s.dumps.clear();
}
