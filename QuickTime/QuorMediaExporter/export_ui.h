// The owner of the settings window's nib: it holds the movie facts and the
// record the window edits (not owned), hands them to the controller once
// the nib has loaded, and owns the nib's window and controller.
#pragma once

#include <cstdint>
#include <memory>

#include "QuickTime/QuorMediaExporter/export_controller.h"

class ZunikQTExportUI {
 public:
  // Stores the six values; the record pointer stays the caller's.
  ZunikQTExportUI(ZunikQTExportOptions* options, double duration, bool videoEnabled, bool audioEnabled,
                  uint32_t width, uint32_t height);
  // Releases the window, then the controller.
  ~ZunikQTExportUI();
  ZunikQTExportUI(const ZunikQTExportUI&) = delete;
  ZunikQTExportUI& operator=(const ZunikQTExportUI&) = delete;

  // Hands everything to the controller and refreshes the window.
  void awakeFromNib();
  // The controller's window, or null without a controller.
  NSWindow* window() const;
  ZunikQTExportController* controller() const { return controller_.get(); }

 private:
  friend bool loadNibNamed(const char* name, ZunikQTExportUI* owner);
  std::unique_ptr<ZunikQTExportController> controller_;
  std::unique_ptr<NSWindow> nibWindow_;
  double duration_;
  ZunikQTExportOptions* options_;
  uint32_t width_;
  uint32_t height_;
  bool videoEnabled_;
  bool audioEnabled_;
};

// Builds the window of the nib "ZunikQTExport" and its controller, with every
// outlet, action, tag and delegate, for the owner, then wakes the controller
// and the owner. False for another name, or a nib loaded for the owner already.
bool loadNibNamed(const char* name, ZunikQTExportUI* owner);
