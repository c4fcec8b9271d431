// Stands in for the Foundation and workspace services a settings window and
// its host use: bundles (the main bundle's information and strings, bundles
// found by identifier), the system log, window levels, the user's browser,
// the cursor stack, and tasks, programs started and waited for.
//
// Choices of this stand-in:
// - The main bundle's information dictionary holds what the host program
//   set (Bundle_SetMainInfo); a key it did not set is missing.
// - A bundle is found by identifier once a program has registered its folder
//   (Bundle_Register): this system keeps no bundle database.
// - Localisation looks the key up in the translations the host set for the
//   main bundle's default table; a key without one comes back unchanged
//   (the value, when one is given and not empty, stands in for it).
// - NSLog writes "<program>[<pid>] <message>" and a line end to standard
//   error.
// - openURL: opens nothing; each address is recorded and the call answers
//   YES. The cursor stack records its pushes and pops.
// - A task starts its launch path itself, with posix_spawn: no shell, no
//   search of PATH, the arguments as given, this process's environment and
//   standard streams and no other descriptor. launch answers false (Cocoa
//   raises) with the system's error when the program cannot be started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit.h"

class NSBundle {
 public:
  static NSBundle* mainBundle();
  // null when no program registered a bundle of that identifier.
  static NSBundle* bundleWithIdentifier(const std::string& identifier);
  const std::string& bundleIdentifier() const { return identifier_; }
  const std::string& bundlePath() const { return path_; }
  const std::map<std::string, std::string>& infoDictionary() const { return info_; }
  std::string localizedStringForKey(const std::string& key, const std::string& value, const char* table) const;

 private:
  friend NSBundle* BundleNamed(const std::string&, const std::string&);
  friend void Bundle_SetMainInfo(const std::string&, std::optional<std::string>);
  friend void Bundle_Reset();
  std::string identifier_;
  std::string path_;
  std::map<std::string, std::string> info_;
};

// The main bundle's string for a key of its default table.
inline std::string NSLocalizedString(const std::string& key) {
  return NSBundle::mainBundle()->localizedStringForKey(key, "", nullptr);
}

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Window levels by key; 0 (the normal level) for a key not listed.
using CGWindowLevel = int32_t;
using CGWindowLevelKey = int32_t;
enum : CGWindowLevelKey {
  kCGNormalWindowLevelKey = 4,
  kCGFloatingWindowLevelKey = 5,
  kCGModalPanelWindowLevelKey = 10,
};
CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key);

class NSWorkspace {
 public:
  static NSWorkspace* sharedWorkspace();
  // YES; the address is recorded.
  bool openURL(const std::string& url);
};

class NSCursor {
 public:
  static NSCursor* pointingHandCursor();
  static NSCursor* arrowCursor();
  const std::string& name() const { return name_; }
  void push();
  // Pops the top of the stack; nothing when it is empty.
  static void pop();

 private:
  explicit NSCursor(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

class NSTask {
 public:
  NSTask() = default;
  NSTask(const NSTask&) = delete;
  NSTask& operator=(const NSTask&) = delete;
  // A task still running is not waited for.
  ~NSTask() = default;

  void setLaunchPath(std::string path) { launchPath_ = std::move(path); }
  void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // Starts the program; false, with the error in launchError, when it cannot
  // be started or was started already.
  bool launch();
  int launchError() const { return error_; }
  // Waits for the program to end (waitpid); at once when it was not started.
  void waitUntilExit();
  bool isRunning() const { return pid_ > 0 && !ended_; }
  pid_t processIdentifier() const { return pid_; }
  // The exit status, or 128 + the signal that ended the program.
  int terminationStatus() const { return status_; }

 private:
  std::string launchPath_;
  std::vector<std::string> arguments_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  int error_ = 0;
};

// ---- For hosts and tests --------------------------------------------------

// Sets (nullopt: removes) a key of the main bundle's information dictionary,
// as the host program's Info.plist would.
void Bundle_SetMainInfo(const std::string& key, std::optional<std::string> value);
// Registers (or moves) a bundle's folder under its identifier.
void Bundle_Register(const std::string& identifier, const std::string& path);
void Bundle_Unregister(const std::string& identifier);
// A translation in the main bundle's default strings table.
void Bundle_SetTranslation(const std::string& key, const std::string& text);
// Forgets the information, the registrations and the translations.
void Bundle_Reset();

std::vector<std::string> Workspace_OpenedURLs();
// The cursor stack, bottom first, by cursor name; and every push and pop
// ("push pointingHand", "pop") in order.
std::vector<std::string> Cursor_Stack();
std::vector<std::string> Cursor_Events();
void Workspace_Reset();
