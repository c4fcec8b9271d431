// Shows the settings window on an options record: in the host's process, or
// for the one host that needs it in the settings application QuorExportPanel,
// started from the exporter's bundle with an options exchange file.
#pragma once

#include <cstdint>

#include "QuickTime/QuorMediaExporter/export_options.h"

// The exporter's bundle identifier, under which it registers its bundle
// folder, and the settings application's executable inside that folder.
constexpr const char* kQuorExporterBundleIdentifier = "org.quor.QuorMediaExporter";
constexpr const char* kQuorExportPanelExecutable =
    "/Contents/Resources/QuorExportPanel.app/Contents/MacOS/QuorExportPanel";

// On OK the edited record replaces *options (the old one destroyed); on
// Cancel pointer and contents stay. Out of process, a settings application
// that cannot be found or started is logged and leaves the record as it was;
// the exchange file is deleted whatever happens.
void ZunikQTExportRunDialog_Cocoa(ZunikQTExportOptions** options, double seconds, bool videoPresent,
                                  bool audioPresent, uint32_t width, uint32_t height);

// Whether the host application (the main bundle's display name and version)
// needs the window in a process of its own.
bool ZunikQTExportHostNeedsSeparateProcess();
