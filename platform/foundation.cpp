/*
 * Wraps one process-wide record of bundles, translations, opened addresses and cursor activity,
 * which the Cocoa-style calls fill or consult and the host functions at the end set, copy out or
 * clear. One mutex guards that record. It is not recursive, so code holding it must not call a
 * function here that takes it again. Tasks stand apart: an NSTask keeps its own state and takes no
 * lock.
 */
#include "platform/foundation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

extern char** environ;

namespace {

struct BundleState {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<NSBundle>> registered;
  std::map<std::string, std::string> translations;
  std::vector<std::string> urls;
  std::vector<std::string> cursors;
  std::vector<std::string> cursorEvents;
};

// Built on the first call, so code running before main can use it whatever the order of static
// initialisation.
BundleState& Bundles() {
  static BundleState state;
  return state;
}

}  // namespace

// The caller must hold the lock, since none is taken here. A known identifier keeps its object and
// just gets the new path, so pointers handed out earlier stay valid when a bundle moves.
NSBundle* BundleNamed(const std::string& identifier, const std::string& path) {
  auto& slot = Bundles().registered[identifier];
  if (!slot) slot.reset(new NSBundle);
  slot->identifier_ = identifier;
  slot->path_ = path;
  return slot.get();
}

NSBundle* NSBundle::mainBundle() {
  static NSBundle main;
  return &main;
}

// The registry keeps ownership: the pointer dangles once the identifier is unregistered or
// Bundle_Reset runs.
NSBundle* NSBundle::bundleWithIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  auto it = Bundles().registered.find(identifier);
  return it == Bundles().registered.end() ? nullptr : it->second.get();
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value, const char*) const {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  // A translation wins even over a given value. Any other bundle skips the table and gets the
  // value, or the key when the value is empty.
  if (this == mainBundle()) {
    auto it = Bundles().translations.find(key);
    if (it != Bundles().translations.end()) return it->second;
  }
  return value.empty() ? key : value;
}

void NSLog(const char* format, ...) {
  // Longer messages are cut to 2047 bytes and the terminating zero.
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::string line = message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fprintf(stderr, "%s[%d] %s", program_invocation_short_name, int(getpid()), line.c_str());
  std::fflush(stderr);
}

CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key) {
  switch (key) {
    case kCGFloatingWindowLevelKey:
      return 3;
    case kCGModalPanelWindowLevelKey:
      return 8;
    default:
      return 0;
  }
}

NSWorkspace* NSWorkspace::sharedWorkspace() {
  static NSWorkspace workspace;
  return &workspace;
}

bool NSWorkspace::openURL(const std::string& url) {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  Bundles().urls.push_back(url);
  return true;
}

NSCursor* NSCursor::pointingHandCursor() {
  static NSCursor cursor("pointingHand");
  return &cursor;
}

NSCursor* NSCursor::arrowCursor() {
  static NSCursor cursor("arrow");
  return &cursor;
}

void NSCursor::push() {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  Bundles().cursors.push_back(name_);
  Bundles().cursorEvents.push_back("push " + name_);
}

void NSCursor::pop() {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  // Recorded before the check, so a pop of an empty stack still shows among the events.
  Bundles().cursorEvents.push_back("pop");
  if (!Bundles().cursors.empty()) Bundles().cursors.pop_back();
}

bool NSTask::launch() {
  // pid_ keeps its number after the program ends, so one object starts one program at most. A
  // failed start leaves it at -1, and launch may be tried again.
  if (pid_ > 0) {
    error_ = EBUSY;
    return false;
  }
  // The pointers lead into the task's own strings, which must stay unchanged until posix_spawn
  // returns. The path doubles as argv[0], and the null ends the list.
  std::vector<char*> argv;
  argv.push_back(launchPath_.data());
  for (auto& a : arguments_) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if ((error_ = posix_spawn_file_actions_init(&actions)) != 0) return false;
  // Only the standard streams go to the program.
  error_ = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (error_ == 0) error_ = posix_spawn(&pid, launchPath_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error_ != 0) return false;
  pid_ = pid;
  ended_ = false;
  return true;
}

// Only this call sets ended_, so isRunning stays true after the program has died until someone
// waits for it.
void NSTask::waitUntilExit() {
  if (pid_ <= 0 || ended_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Set even when waitpid fails, so a second call returns at once and does not wait on a number
  // already collected.
  ended_ = true;
  if (r < 0) {
    status_ = -1;
  } else if (WIFEXITED(status)) {
    status_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A program killed by signal 9 gives 137.
    status_ = 128 + WTERMSIG(status);
  }
}

void Bundle_SetMainInfo(const std::string& key, std::optional<std::string> value) {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  auto& info = NSBundle::mainBundle()->info_;
  if (value) {
    info[key] = *value;
  } else {
    info.erase(key);
  }
}

void Bundle_Register(const std::string& identifier, const std::string& path) {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  BundleNamed(identifier, path);
}

void Bundle_Unregister(const std::string& identifier) {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  Bundles().registered.erase(identifier);
}

void Bundle_SetTranslation(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  Bundles().translations[key] = text;
}

// Registered bundles are destroyed, while the main bundle is static and only loses its
// information. Addresses and cursors stay until Workspace_Reset.
void Bundle_Reset() {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  Bundles().registered.clear();
  Bundles().translations.clear();
  NSBundle::mainBundle()->info_.clear();
}

std::vector<std::string> Workspace_OpenedURLs() {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  return Bundles().urls;
}

std::vector<std::string> Cursor_Stack() {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  return Bundles().cursors;
}

std::vector<std::string> Cursor_Events() {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  return Bundles().cursorEvents;
}

void Workspace_Reset() {
  std::lock_guard<std::mutex> hold(Bundles().lock);
  Bundles().urls.clear();
  Bundles().cursors.clear();
  Bundles().cursorEvents.clear();
}
