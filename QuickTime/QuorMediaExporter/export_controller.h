// The settings window's controller: every control's action writes into the
// options record at once and rebuilds the whole window from the record, so
// the window never holds a setting the record does not. OK and Cancel end
// the window's modal run; what becomes of the record is the caller's
// business. Its companions: selecting pop-up items by tag, a text view that
// shows the pointing hand, and the filter handed to the codec's dialog.
#pragma once

#include <cstdint>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "platform/appkit.h"
#include "platform/dialogs.h"

// Pop-up items by tag. A tag no item carries: selectItemWithTag answers NO
// and keeps the selection, itemWithTag gives null. A null pop-up (an outlet
// not connected) answers NO and null.
bool selectItemWithTag(NSPopUpButton* popup, NSInteger tag);
NSMenuItem* itemWithTag(NSPopUpButton* popup, NSInteger tag);

// A text view that shows the pointing hand while the pointer is over it.
class ClickableTextView : public NSTextView {
 public:
  using NSTextView::NSTextView;
  void mouseEntered() override;
  void mouseExited() override;
};

// The codec settings dialog's filter: it handles no event.
Boolean MyModalFilterProc(DialogRef dialog, void* event, DialogItemIndex* itemHit);

class ZunikQTExportController : public NSControlTextEditingDelegate {
 public:
  // Outlets, connected by the nib.
  NSMatrix* audioChannelCount = nullptr;
  NSPopUpButton* audioFormat = nullptr;
  NSPopUpButton* audioSampleRate = nullptr;
  NSMatrix* audioSampleSize = nullptr;
  NSButton* audioOptions = nullptr;
  NSPopUpButton* fileFormat = nullptr;
  NSPopUpButton* fileTemplate = nullptr;
  NSTextField* summaryAudio = nullptr;
  NSTextField* summaryConformance = nullptr;
  NSTextField* summaryDataRate = nullptr;
  NSTextField* summaryFileSize = nullptr;
  NSTextField* summaryVideo = nullptr;
  NSPopUpButton* videoFormat = nullptr;
  NSButton* videoAspectRatioPreserveToggle = nullptr;
  NSPopUpButton* videoAspectRatioPreserveType = nullptr;
  NSTextField* videoDataRate = nullptr;
  NSPopUpButton* videoDataRateType = nullptr;
  NSTextField* videoFrameRate = nullptr;
  NSButton* videoFrameRatePreserveToggle = nullptr;
  NSButton* videoOptions = nullptr;
  NSPopUpButton* videoProfile = nullptr;
  NSTextField* videoSizeHeight = nullptr;
  NSTextField* videoSizeHeightLabel = nullptr;
  NSPopUpButton* videoSizeType = nullptr;
  NSTextField* videoSizeMiddleLabel = nullptr;
  NSTextField* videoSizeWidth = nullptr;
  NSTextField* videoSizeWidthLabel = nullptr;
  NSTextField* emptyOutputWarning = nullptr;
  NSPopUpButton* videoVariant = nullptr;
  NSWindow* window_ = nullptr;
  NSButton* okButton = nullptr;

  void awakeFromNib();

  ZunikQTExportOptions* exportOptions() const { return options_; }
  // Stores the record (not owned) and refreshes the window.
  void setExportOptions(ZunikQTExportOptions* options);
  NSWindow* window() const { return window_; }
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  bool videoEnabled() const { return videoEnabled_; }
  void setVideoEnabled(bool on) { videoEnabled_ = on; }
  bool audioEnabled() const { return audioEnabled_; }
  void setAudioEnabled(bool on) { audioEnabled_ = on; }
  uint32_t inputWidth() const { return inputWidth_; }
  void setInputWidth(uint32_t width) { inputWidth_ = width; }
  uint32_t inputHeight() const { return inputHeight_; }
  void setInputHeight(uint32_t height) { inputHeight_ = height; }

  // Rebuilds every control and summary from the record; writes nothing.
  void updateInterfaceFromOptions();
  // Shows or hides the size fields for the size pop-up's selection and
  // stores what it means in the record.
  void updateVideoSizeFieldHidden();

  // Actions; each but logoPushed does nothing without a record.
  void audioFormatPushed(NSControl* sender);
  void audioChannelCountPushed(NSControl* sender);
  void audioSampleRatePushed(NSControl* sender);
  void audioSampleSizePushed(NSControl* sender);
  void fileFormatPushed(NSControl* sender);
  void fileTemplatePushed(NSControl* sender);
  void videoFormatPushed(NSControl* sender);
  void videoDataRateTypePushed(NSControl* sender);
  void videoPreserveAspectRatioTypePushed(NSControl* sender);
  void videoPreserveAspectRatioTogglePushed(NSControl* sender);
  void videoFrameRatePreserveTogglePushed(NSControl* sender);
  void videoDataRatePushed(NSControl* sender);
  void videoFrameRatePushed(NSControl* sender);
  void videoWidthPushed(NSControl* sender);
  void videoHeightPushed(NSControl* sender);
  void videoSizeTypePushed(NSControl* sender);
  void videoVariantPushed(NSControl* sender);
  void videoProfilePushed(NSControl* sender);
  void videoOptionsPushed(NSControl* sender);
  void audioOptionsPushed(NSControl* sender);
  void revertToDefaultsPushed(NSControl* sender);
  void okPushed(NSControl* sender);
  void cancelPushed(NSControl* sender);
  void logoPushed(NSControl* sender);

  // The numeric fields keep only digits and points.
  void controlTextDidChange(const NSNotification& notification) override;

 private:
  ZunikQTExportOptions* options_ = nullptr;
  bool videoEnabled_ = false;
  bool audioEnabled_ = false;
  uint32_t inputWidth_ = 0;
  uint32_t inputHeight_ = 0;
  double duration_ = 0.0;
};

// The web page the logo opens.
extern const char* const kQuorExportWebPage;
