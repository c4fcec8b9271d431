// QuorExportPanel: the exporter's settings window in a process of its own.
// It reads the options from the exchange file named on its command line,
// shows the window, and on OK writes the edited options back.
//
// Exit status: 1 the user confirmed and the file holds the edits; 0 the user
// cancelled (the file untouched) or the arguments were not acceptable (no
// window shown); 2 the user confirmed but the file could not be written.
#include <cstdint>

#include "QuickTime/QuorMediaExporter/export_ui.h"
#include "QuickTime/QuorMediaExporter/options_file.h"
#include "platform/foundation.h"

int main(int argc, char** argv) {
  if (argc != 2 || (argv[1][0] != '/' && argv[1][0] != '~')) return 0;
  const char* path = argv[1];
  NSApplicationLoad();
  // The user's steps: a script named by the environment, or the terminal.
  App_TakeScriptFromEnvironment();

  ZunikQTExportOptions* options = ZunikQTExportOptionsCreate();
  if (!options) return 0;
  double seconds = 0.0;
  bool videoPresent = true;
  bool audioPresent = true;
  uint32_t width = 0;
  uint32_t height = 0;
  ReadOptions(path, &options, &seconds, &videoPresent, &audioPresent, &width, &height);

  int status = 0;
  {
    ZunikQTExportUI owner(options, seconds, videoPresent, audioPresent, width, height);
    if (loadNibNamed("ZunikQTExport", &owner)) {
      NSWindow* window = owner.window();
      window->makeKeyAndOrderFront(nullptr);
      window->orderFrontRegardless();
      window->setLevel(CGWindowLevelForKey(kCGModalPanelWindowLevelKey));
      if (NSApp()->runModalForWindow(window) == NSModalResponseOK) {
        status = WriteOptions(path, options) == 0 ? 1 : 2;
      }
    }
  }
  ZunikQTExportOptionsDestroy(options);
  return status;
}
