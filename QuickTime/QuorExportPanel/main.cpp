// QuorExportPanel: the exporter's settings window in a process of its own.
// It reads the options from the exchange file named on its command line,
// shows the window, and on OK writes the edited options back.
//
// Exit status: 1 the user confirmed and the file holds the edits; 0 the user
// cancelled (the file untouched) or the arguments were not acceptable (no
// window shown); 2 the user confirmed but the file could not be written.
//
// Components are registered per process here, so the program registers the
// image codecs installed beside its exporter bundle itself: the window's
// defaults and its codec settings button need the codec component.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "QuickTime/QuorMediaExporter/export_ui.h"
#include "QuickTime/QuorMediaExporter/options_file.h"
#include "platform/binding.h"
#include "platform/components.h"
#include "platform/foundation.h"

namespace {

namespace fs = std::filesystem;

// The components folder holding the exporter bundle this program lies in:
// <folder>/<bundle>/Contents/Resources/QuorExportPanel.app/Contents/MacOS/
// QuorExportPanel. Empty when the program runs from anywhere else.
fs::path InstalledComponentsFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return {};
  fs::path at = program.parent_path();
  for (const char* expected : {"MacOS", "Contents", "QuorExportPanel.app", "Resources", "Contents"}) {
    if (at.filename() != expected) return {};
    at = at.parent_path();
  }
  if (at.extension() != ".bundle") return {};
  return at.parent_path();
}

void RegisterInstalledCodecs() {
  const fs::path folder = InstalledComponentsFolder();
  if (folder.empty()) {
    NSLog("Not inside an exporter bundle; no codec component registered");
    return;
  }
  // The codec component binds its library where the install puts it, two
  // folders above the components folder; bind that one, so that a
  // components folder laid out elsewhere (a staged install) uses its own.
  const fs::path library = folder.parent_path().parent_path() / QUOR_LIBQUORENC_FILE;
  std::error_code error;
  if (fs::exists(library, error)) Binding_SetPath("libquorenc", library.c_str());
  int32_t files = 0;
  if (RegisterComponentFolder(folder.c_str(), FourCharCode("imco"), 0, &files) != noErr || files == 0) {
    NSLog("No codec component in %s", folder.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (argv[1][0] != '/' && argv[1][0] != '~')) return 0;
  const char* path = argv[1];
  NSApplicationLoad();
  RegisterInstalledCodecs();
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
