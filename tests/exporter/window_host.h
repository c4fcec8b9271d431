// What the settings window's tests share: the window run on a record with a
// script, the lines of its dumps, and a clean toolkit around every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_ui.h"
#include "platform/appkit.h"

namespace quortest {

// The movie facts the window is given.
struct Facts {
  double seconds = 0.0;
  bool video = true;
  bool audio = true;
  uint32_t width = 320;
  uint32_t height = 240;
};

struct WindowTest : ::testing::Test {
  void SetUp() override;
  void TearDown() override;
};

// Loads the window on the record, queues the script and runs it; the code
// the run ended with.
NSInteger RunWindow(ZunikQTExportOptions* options, const Facts& facts, const std::string& script);

// The line of a dump that describes the view, without the name; "" when
// there is none.
std::string LineOf(const std::string& dump, const std::string& view);
// The last dump made.
std::string LastDump();
// Each view's line begins with the text given.
void ExpectLines(const std::string& dump, const std::vector<std::pair<std::string, std::string>>& lines);

// A temporary environment variable.
class Environment {
 public:
  Environment(const char* name, const char* value);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

}  // namespace quortest
