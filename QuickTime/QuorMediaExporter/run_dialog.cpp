/*
 * Lets the user edit an options record, blocking the caller until the window or the child process
 * is done. The host's bundle name and version decide the route. In process, a modal window works
 * on a copy that is swapped in on OK; out of process, the record goes through a temporary file and
 * is read back once the child has exited.
 */
#include "QuickTime/QuorMediaExporter/run_dialog.h"

#include <cstring>
#include <string>

#include "QuickTime/QuorMediaExporter/export_ui.h"
#include "QuickTime/QuorMediaExporter/options_file.h"
#include "platform/foundation.h"

namespace {

const std::string* InfoValue(const char* key) {
  const auto& info = NSBundle::mainBundle()->infoDictionary();
  auto it = info.find(key);
  return it == info.end() ? nullptr : &it->second;
}

void RunInProcess(ZunikQTExportOptions** options, double seconds, bool videoPresent, bool audioPresent,
                  uint32_t width, uint32_t height) {
  ZunikQTExportOptions* copy = ZunikQTExportOptionsCopy(*options);
  if (!copy) return;
  // Starting from Cancel makes a nib that fails to load end like a cancelled window: the copy is
  // destroyed.
  NSInteger code = NSModalResponseCancel;
  {
    // The inner block ends the owner's life before the copy it was given is destroyed or handed to
    // the caller.
    ZunikQTExportUI owner(copy, seconds, videoPresent, audioPresent, width, height);
    if (loadNibNamed("ZunikQTExport", &owner)) code = NSApp()->runModalForWindow(owner.window());
  }
  if (code == NSModalResponseOK) {
    ZunikQTExportOptionsDestroy(*options);
    *options = copy;
  } else {
    ZunikQTExportOptionsDestroy(copy);
  }
}

void RunOutOfProcess(ZunikQTExportOptions** options) {
  char* path = CreateTempFile();
  if (!path) {
    NSLog("Couldn't create a unique filename !\n");
    return;
  }
  WriteOptions(path, *options);
  NSBundle* bundle = NSBundle::bundleWithIdentifier(kQuorExporterBundleIdentifier);
  if (!bundle) {
    NSLog("The settings application cannot be found: no bundle %s\n", kQuorExporterBundleIdentifier);
  } else {
    NSTask task;
    task.setLaunchPath(bundle->bundlePath() + kQuorExportPanelExecutable);
    task.setArguments({path});
    if (!task.launch()) {
      NSLog("The settings application %s%s cannot be started: %s\n", bundle->bundlePath().c_str(),
            kQuorExportPanelExecutable, std::strerror(task.launchError()));
    } else {
      // The child must be finished with the file before it is read back and deleted.
      task.waitUntilExit();
      ReadOptions(path, options, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  DeleteTempFile(path);
}

}  // namespace

bool ZunikQTExportHostNeedsSeparateProcess() {
  const std::string* version = InfoValue("CFBundleVersion");
  const std::string* name = InfoValue("CFBundleDisplayName");
  // Tests a name prefix and the version's first character: "3.0.1" passes, "10.3" does not.
  return name && name->compare(0, 6, "iMovie") == 0 && name->size() >= 6 && version && !version->empty() &&
         (*version)[0] == '3';
}

void ZunikQTExportRunDialog_Cocoa(ZunikQTExportOptions** options, double seconds, bool videoPresent,
                                  bool audioPresent, uint32_t width, uint32_t height) {
  if (!options || !*options) return;
  // Readies Cocoa in a host that is not itself a Cocoa application.
  NSApplicationLoad();
  if (ZunikQTExportHostNeedsSeparateProcess()) {
    RunOutOfProcess(options);
  } else {
    RunInProcess(options, seconds, videoPresent, audioPresent, width, height);
  }
}
