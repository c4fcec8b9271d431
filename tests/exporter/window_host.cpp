/*
 * Runs the settings window from a queued script and reads back the dumps it made, with the toolkit
 * reset before and after each test. RunWindow queues its steps first, because the modal run
 * returns only when the window is done; LastDump, LineOf and ExpectLines then check what was
 * shown. Environment changes a variable for its own lifetime.
 */
#include "tests/exporter/window_host.h"

#include <cstdlib>
#include <sstream>

#include "platform/dialogs.h"
#include "platform/foundation.h"

namespace quortest {

void WindowTest::SetUp() {
  App_Reset();
  Workspace_Reset();
  Dialog_Reset();
}

void WindowTest::TearDown() {
  // Checked before the resets, which could hide what is left.
  EXPECT_EQ(App_PendingSteps(), 0u) << "steps left over";
  EXPECT_TRUE(App_ScriptErrors().empty()) << App_ScriptErrors().front();
  EXPECT_EQ(Dialog_PendingSteps(), 0u);
  App_Reset();
  Dialog_Reset();
  Bundle_Reset();
}

NSInteger RunWindow(ZunikQTExportOptions* options, const Facts& f, const std::string& script) {
  ZunikQTExportUI owner(options, f.seconds, f.video, f.audio, f.width, f.height);
  EXPECT_TRUE(loadNibNamed("ZunikQTExport", &owner));
  EXPECT_TRUE(App_QueueScript(script));
  return NSApp()->runModalForWindow(owner.window());
}

std::string LineOf(const std::string& dump, const std::string& view) {
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    // The space is compared too, so a longer name with the same beginning does not match.
    if (line.compare(0, view.size() + 1, view + " ") == 0) return line.substr(view.size() + 1);
  }
  return "";
}

std::string LastDump() {
  const auto dumps = App_Dumps();
  return dumps.empty() ? std::string() : dumps.back();
}

void ExpectLines(const std::string& dump, const std::vector<std::pair<std::string, std::string>>& lines) {
  for (const auto& [view, begins] : lines) {
    const std::string line = LineOf(dump, view);
    EXPECT_EQ(line.substr(0, begins.size()), begins) << view << ": " << line;
  }
}

Environment::Environment(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Tells an unset variable from an empty one, so the destructor can restore either.
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

Environment::~Environment() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace quortest
