/*
 * Keeps the export settings window and one options record in step. The action of a setting reads
 * its control, stores the value in the record, clears output_template when the settings change,
 * and then calls updateInterfaceFromOptions, which sets the controls, the summaries and the OK
 * button from the record. The record belongs to the caller and is edited in place, so
 * setExportOptions must supply it first; the actions that need it return at once without it. The
 * two options buttons run a component's own dialog and store the settings it gives back as opaque
 * bytes.
 */
#include "QuickTime/QuorMediaExporter/export_controller.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/options_memory.h"
#include "platform/foundation.h"
#include "platform/image_codec.h"
#include "platform/standard_compression.h"

#ifndef QUOR_WEB_PAGE
// A build can define QUOR_WEB_PAGE itself to send the logo button to another page.
#define QUOR_WEB_PAGE "https://quor.example.org/"
#endif
const char* const kQuorExportWebPage = QUOR_WEB_PAGE;

// ---- Companions ------------------------------------------------------------------

bool selectItemWithTag(NSPopUpButton* popup, NSInteger tag) {
  // When no item has the tag the selection stays as it was, and the false result lets the caller
  // fall back to another item, as the refresh does for a size that is not in the menu.
  if (!popup) return false;
  const NSInteger index = popup->indexOfItemWithTag(tag);
  if (index == -1) return false;
  popup->selectItemAtIndex(index);
  return true;
}

NSMenuItem* itemWithTag(NSPopUpButton* popup, NSInteger tag) {
  if (!popup) return nullptr;
  const NSInteger index = popup->indexOfItemWithTag(tag);
  // The result is null when no item has the tag; EnableItem accepts that.
  return index == -1 ? nullptr : popup->itemAtIndex(index);
}

// The push on entering is paired with the pop on leaving, which brings back the cursor that was
// there before.
void ClickableTextView::mouseEntered() { NSCursor::pointingHandCursor()->push(); }
void ClickableTextView::mouseExited() { NSCursor::pop(); }

// Claims no event, so the codec's settings dialog handles them itself.
Boolean MyModalFilterProc(DialogRef, void*, DialogItemIndex*) { return false; }

namespace {

// Messages to an outlet that is not connected do nothing, as messages to nil.
template <class Control>
void Enable(Control* control, bool on) {
  if (control) control->setEnabled(on);
}
void Hide(NSView* view, bool hidden) {
  if (view) view->setHidden(hidden);
}
void SetText(NSTextField* field, const std::string& text) {
  if (field) field->setStringValue(text);
}
void EnableItem(NSMenuItem* item, bool on) {
  if (item) item->setEnabled(on);
}

// A missing control or an empty selection reads as 0, the tag that the actions take as "none" or
// "as in the source".
NSInteger SelectedTag(NSPopUpButton* popup) {
  NSMenuItem* item = popup ? popup->selectedItem() : nullptr;
  return item ? item->tag() : 0;
}
NSInteger SelectedTag(NSMatrix* matrix) {
  NSCell* cell = matrix ? matrix->selectedCell() : nullptr;
  return cell ? cell->tag() : 0;
}
void SelectCell(NSMatrix* matrix, NSInteger tag) {
  if (matrix) matrix->selectCellWithTag(tag);
}
NSInteger State(NSButton* button) { return button ? button->state() : 0; }
void SetState(NSButton* button, NSInteger state) {
  if (button) button->setState(state);
}

std::string L(const char* key) { return NSLocalizedString(key); }

// printf-style formatting of a (localised) format.
std::string Format(const std::string& format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format.c_str(), args);
  va_end(args);
  return text;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string s;
  // The separator goes before each part but the first, so an empty list gives an empty string.
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? separator : "") + parts[i];
  return s;
}

// The codec code's four characters as a big-endian tag, in unsigned 32-bit
// arithmetic.
NSInteger CodeTag(const char code[4]) {
  // Each character passes through uint8_t first, so that one above 0x7F is not sign-extended into
  // the bytes above it. The code "ABCD" gives 0x41424344.
  return NSInteger((uint32_t(uint8_t(code[0])) << 24) + (uint32_t(uint8_t(code[1])) << 16) +
                   (uint32_t(uint8_t(code[2])) << 8) + uint32_t(uint8_t(code[3])));
}

// A size's tag, (width << 16) + height, in unsigned 32-bit arithmetic.
NSInteger SizeTag(uint32_t width, uint32_t height) { return NSInteger((width << 16) + height); }

// The tag t != 0 sets the value and imposes it; 0 keeps the source's. True
// when either field changed.
template <class Value>
bool SetImposed(NSInteger t, Value& value, int32_t& imposed) {
  // Both old values are taken before the change. Tag 0 leaves the value itself alone and clears
  // only the flag, and picking the value already imposed reports no change, so the caller keeps
  // its template.
  const Value oldValue = value;
  const int32_t oldImposed = imposed;
  if (t != 0) {
    value = Value(t);
    imposed = 1;
  } else {
    imposed = 0;
  }
  return value != oldValue || imposed != oldImposed;
}

// Replaces an extra-data buffer with the handle's bytes; false when they are
// the same already or the buffer cannot grow.
bool StoreExtraData(uint8_t*& buffer, uint32_t& size, Handle h) {
  // The sizes are compared first, so memcmp only runs over two blocks of the same length.
  const Size bytes = GetHandleSize(h);
  if (Size(size) == bytes && std::memcmp(buffer, *h, size_t(bytes)) == 0) return false;
  void* grown = OptionsRealloc(buffer, size_t(bytes));
  if (!grown) return false;
  // The block may have moved, so the record's pointer is replaced before the copy. Pointer and
  // size are written only after the allocation succeeded; a failed one leaves both fields as they
  // were.
  buffer = static_cast<uint8_t*>(grown);
  std::memcpy(buffer, *h, size_t(bytes));
  size = uint32_t(bytes);
  return true;
}

// The line comes from the caller, because __LINE__ in here would name this function instead of the
// failed call.
void LogFailure(const char* method, int line, ComponentResult result, const char* call) {
  std::fprintf(stderr, "[DEBUG] %s at %s:%d: Got error %d from %s\n", method, __FILE__, line, int(result), call);
}

}  // namespace

// ---- Set-up and accessors ------------------------------------------------------------

void ZunikQTExportController::awakeFromNib() {
  // With automatic enabling on, the menu would decide by itself which items can be chosen and
  // override the enabling that the refresh does for each file format.
  if (audioFormat) audioFormat->setAutoenablesItems(false);
}

// Keeps the pointer, not a copy: edits land in the caller's record, which must stay alive while
// the window is in use.
void ZunikQTExportController::setExportOptions(ZunikQTExportOptions* options) {
  options_ = options;
  updateInterfaceFromOptions();
}

// ---- The refresh -------------------------------------------------------------------------

void ZunikQTExportController::updateInterfaceFromOptions() {
  // Works from the record to the controls. Sound comes first because its byte rate goes into the
  // total of the video part; the file format and the OK button follow.
  ZunikQTExportOptions* o = options_;
  if (!o) return;
  selectItemWithTag(fileTemplate, o->output_template);

  // Sound.
  Enable(audioFormat, audioEnabled_);
  uint32_t soundRate = 0;
  // audioEnabled_ also governs the format pop-up itself, while the record's flag only governs the
  // controls below it. With sound switched off in the record, the pop-up therefore stays usable
  // and can switch it on again.
  if (audioEnabled_ && o->audio.enabled != 0) {
    std::vector<std::string> parts;
    selectItemWithTag(audioFormat, o->audio.format);
    switch (o->audio.format) {
      case 1:
        parts.push_back(L("Linear PCM"));
        break;
      case 2:
        parts.push_back(L("mu-law"));
        break;
      case 3:
        parts.push_back(L("AAC"));
        break;
    }
    if (o->audio.format == 1 || o->audio.format == 2) Enable(audioOptions, false);
    // The button goes with AAC, the one format for which audioOptionsPushed opens a dialog.
    if (o->audio.format == 3) Enable(audioOptions, true);
    Enable(audioChannelCount, true);
    // A value that is not imposed shows as tag 0 and stays out of the summary, though the record
    // still holds a number. The sample rate and sample size below follow the same rule.
    if (o->audio.channel_count_enabled) {
      SelectCell(audioChannelCount, NSInteger(o->audio.channel_count));
      if (o->audio.channel_count == 1) {
        parts.push_back(L("Mono"));
      } else if (o->audio.channel_count == 2) {
        parts.push_back(L("Stereo"));
      } else {
        parts.push_back(Format(L("%d channels"), int(o->audio.channel_count)));
      }
    } else {
      SelectCell(audioChannelCount, 0);
    }
    Enable(audioSampleRate, true);
    if (o->audio.sample_rate_enabled) {
      selectItemWithTag(audioSampleRate, NSInteger(o->audio.sample_rate));
      parts.push_back(Format(L("%d Hz"), int(o->audio.sample_rate)));
    } else {
      selectItemWithTag(audioSampleRate, 0);
    }
    Enable(audioSampleSize, true);
    if (o->audio.sample_size_enabled) {
      SelectCell(audioSampleSize, NSInteger(o->audio.sample_size));
      parts.push_back(Format(L("%d bits/sample"), int(o->audio.sample_size)));
    } else {
      SelectCell(audioSampleSize, 0);
    }
    SetText(summaryAudio, Joined(parts, ", "));
    // Bytes a second: the shift by 3 divides the bits by 8. With 44100 Hz, 16 bits and 2 channels,
    // 1411200 bits become 176400 bytes. The three fields count whether or not they are imposed.
    soundRate = (o->audio.sample_rate * o->audio.sample_size * o->audio.channel_count) >> 3;
  } else {
    selectItemWithTag(audioFormat, 0);
    Enable(audioChannelCount, false);
    Enable(audioSampleRate, false);
    Enable(audioSampleSize, false);
    SetText(summaryAudio, L("No Audio"));
  }

  // Video.
  Enable(videoFormat, videoEnabled_);
  // Also in bytes a second, and set in both branches: sound plus video here, sound alone in the
  // other.
  uint32_t totalRate;
  // Pass-through video takes the other branch, where the encoding controls are disabled.
  if (videoEnabled_ && o->video.enabled != 0 && o->video.pass_through_enabled == 0) {
    std::vector<std::string> parts;
    selectItemWithTag(videoFormat, o->video.format);
    selectItemWithTag(videoDataRateType, o->video.data_rate_type);
    const float r = float(o->video.data_rate);
    // The record holds bytes a second and the type only picks the unit shown. For 100000, type 1
    // gives 97.7 kbytes and type 2 gives 800.0 kbits, as 125 bytes make 1000 bits.
    float shown = r;
    if (o->video.data_rate_type == 1) {
      shown = r * (1.0f / 1024.0f);
      parts.push_back(Format(L("%.1f kbytes/sec"), double(shown)));
    } else if (o->video.data_rate_type == 2) {
      shown = r / 125.0f;
      parts.push_back(Format(L("%.1f kbits/sec"), double(shown)));
    }
    SetText(videoDataRate, Format("%.2f", double(shown)));
    Enable(videoDataRate, true);
    Enable(videoDataRateType, true);

    Enable(videoFrameRatePreserveToggle, true);
    if (o->video.frame_duration_change_enabled) {
      SetState(videoFrameRatePreserveToggle, NSControlStateValueOff);
      // A frame's duration counts ticks of 1/120000 second, the export's time scale: 4800 ticks
      // show as 25.000 and 4004 as 29.970.
      const double fps = 120000.0 / double(o->video.frame_duration);
      Enable(videoFrameRate, true);
      SetText(videoFrameRate, Format("%.3f", fps));
      parts.push_back(Format(L("%.3f frames/sec"), fps));
    } else {
      SetState(videoFrameRatePreserveToggle, NSControlStateValueOn);
      Enable(videoFrameRate, false);
      SetText(videoFrameRate, "--");
    }
    Enable(videoOptions, true);
    Enable(videoSizeType, true);

    if (o->video.size_scale_enabled) {
      Enable(videoSizeHeight, true);
      // Shown rounded down to an even number, so 853 reads as 852. The refresh does not change the
      // record; the even value reaches it when the field is read back, which okPushed does too.
      if (videoSizeHeight) videoSizeHeight->setIntValue(int(o->video.height & ~1u));
      Enable(videoSizeWidth, true);
      if (videoSizeWidth) videoSizeWidth->setIntValue(int(o->video.width & ~1u));
      // A size of 640 by 480 has the tag 640 * 65536 + 480 = 41943520. A size without such an item
      // selects the -1 item and reveals the two fields, so that its numbers can be seen and
      // edited.
      const NSInteger tag = SizeTag(o->video.width, o->video.height);
      if (!videoSizeType || videoSizeType->indexOfItemWithTag(tag) == -1) {
        selectItemWithTag(videoSizeType, -1);
        for (NSView* v : std::initializer_list<NSView*>{videoSizeWidth, videoSizeHeight, videoSizeWidthLabel,
                                                        videoSizeMiddleLabel, videoSizeHeightLabel}) {
          Hide(v, false);
        }
      } else {
        // The fields keep the visibility they have; hiding them is left to
        // updateVideoSizeFieldHidden.
        selectItemWithTag(videoSizeType, tag);
      }
      Enable(videoAspectRatioPreserveToggle, true);
      // The type is selected even while the toggle is off, so the control shows the stored choice
      // although it is disabled.
      selectItemWithTag(videoAspectRatioPreserveType, o->video.aspect_ratio_preserve_type);
      if (o->video.aspect_ratio_preserve_enabled) {
        SetState(videoAspectRatioPreserveToggle, NSControlStateValueOn);
        Enable(videoAspectRatioPreserveType, true);
      } else {
        SetState(videoAspectRatioPreserveToggle, NSControlStateValueOff);
        Enable(videoAspectRatioPreserveType, false);
      }
      parts.push_back(Format("%dx%d", int(o->video.width), int(o->video.height)));
    } else {
      selectItemWithTag(videoSizeType, 0);
      Enable(videoSizeWidth, false);
      Enable(videoSizeHeight, false);
      Enable(videoAspectRatioPreserveToggle, false);
      Enable(videoAspectRatioPreserveType, false);
      // Without scaling the picture keeps the source's size. A zero in either dimension leaves the
      // size out of the summary.
      if (inputWidth_ != 0 && inputHeight_ != 0) {
        parts.push_back(Format("%dx%d", int(inputWidth_), int(inputHeight_)));
      }
    }
    selectItemWithTag(videoVariant, CodeTag(o->video.codec_code));
    // Only AVI-type files take another variant (as fileFormatPushed: says).
    Enable(videoVariant, o->file.format == 1);
    SetText(summaryVideo, Joined(parts, ", "));
    totalRate = soundRate + o->video.data_rate;
    switch (ZunikQTExportOptionsGetVideoProfile(o)) {
      case 1:
        SetText(summaryConformance, L("MPEG-4 Simple Profile"));
        break;
      case 2:
        SetText(summaryConformance, L("MPEG-4 Advanced Simple Profile"));
        break;
      default:
        SetText(summaryConformance, L("Unknown video profile"));
        break;
    }
  } else {
    Enable(videoDataRate, false);
    Enable(videoDataRateType, false);
    Enable(videoAspectRatioPreserveToggle, false);
    Enable(videoAspectRatioPreserveType, false);
    Enable(videoFrameRatePreserveToggle, false);
    Enable(videoFrameRate, false);
    SetText(videoFrameRate, "--");
    Enable(videoOptions, false);
    Enable(videoProfile, false);
    Enable(videoSizeType, false);
    Enable(videoSizeHeight, false);
    Enable(videoSizeWidth, false);
    Enable(videoVariant, false);
    // The -1 item stands for pass-through, matching videoFormatPushed, which takes a negative tag
    // that way.
    selectItemWithTag(videoFormat, o->video.pass_through_enabled ? -1 : 0);
    // The size pop-up still shows the record's size: updateVideoSizeFieldHidden
    // reads it back into the record, and a pass-through export is scaled too.
    if (!o->video.size_scale_enabled) {
      selectItemWithTag(videoSizeType, 0);
    } else if (!selectItemWithTag(videoSizeType, SizeTag(o->video.width, o->video.height))) {
      // For a size that is not in the menu, -1 is the tag that leaves the stored width and height
      // alone when it is read back.
      selectItemWithTag(videoSizeType, -1);
    }
    SetText(summaryConformance, L("No Video"));
    SetText(summaryVideo, "");
    totalRate = soundRate;
  }

  // Dividing by 125 turns bytes into kilobits: 176400 bytes a second show as 1411.20.
  SetText(summaryDataRate, Format(L("%.2f kbits/sec"), double(totalRate) / 125.0));
  // The estimate adds a tenth to the plain data: 100000 bytes a second over 60 seconds give
  // 6600000 bytes, shown as 6.29 MB. A duration of 0.1 second or less, 0 included, counts as not
  // known.
  if (duration_ > 0.1) {
    SetText(summaryFileSize, Format(L("%.2f MB"), double(totalRate) * duration_ * 1.1 / 1048576.0));
  } else {
    SetText(summaryFileSize, L("Unknown"));
  }

  Enable(fileFormat, true);
  selectItemWithTag(fileFormat, o->file.format);
  // The same pairing as in fileFormatPushed: format 1 goes with PCM and mu-law, format 2 with AAC.
  // Only the menu items change here; the record's sound format is adjusted in that action.
  if (o->file.format == 1) {
    EnableItem(itemWithTag(audioFormat, 1), true);
    EnableItem(itemWithTag(audioFormat, 2), true);
    EnableItem(itemWithTag(audioFormat, 3), false);
  } else if (o->file.format == 2) {
    EnableItem(itemWithTag(audioFormat, 1), false);
    EnableItem(itemWithTag(audioFormat, 2), false);
    EnableItem(itemWithTag(audioFormat, 3), true);
  }

  // At least one stream must be both available and switched on before OK can be pressed.
  // Pass-through video counts, since videoFormatPushed leaves enabled at 1 for it.
  const bool exported = (videoEnabled_ && o->video.enabled != 0) || (audioEnabled_ && o->audio.enabled != 0);
  Enable(okButton, exported);
  Hide(emptyOutputWarning, exported);
}

// Writes to the record as well as the view. Tag 0 turns scaling off, a positive tag turns it on
// with the size packed in the tag, and -1 turns it on with the size already held. The fields are
// visible only for a negative tag. Because the pop-up is read back here, it must already show the
// record's state or the user's new choice.
void ZunikQTExportController::updateVideoSizeFieldHidden() {
  const NSInteger t = SelectedTag(videoSizeType);
  const bool hidden = t >= 0;
  if (options_) {
    if (t == 0) {
      options_->video.size_scale_enabled = 0;
    } else {
      options_->video.size_scale_enabled = 1;
      if (t > 0) {
        // Undoes SizeTag: 41943520 >> 16 is 640, and its low 16 bits are 480.
        options_->video.width = uint32_t(t) >> 16;
        options_->video.height = uint32_t(t) & 0xFFFF;
      }
    }
  }
  for (NSView* v : std::initializer_list<NSView*>{videoSizeWidth, videoSizeHeight, videoSizeWidthLabel,
                                                  videoSizeMiddleLabel, videoSizeHeightLabel}) {
    Hide(v, hidden);
  }
}

// ---- Actions -------------------------------------------------------------------------------

void ZunikQTExportController::audioFormatPushed(NSControl*) {
  if (!options_) return;
  auto& a = options_->audio;
  const NSInteger t = SelectedTag(audioFormat);
  const int32_t oldFormat = a.format, oldEnabled = a.enabled;
  if (t != 0) {
    a.format = t;
    a.enabled = 1;
  } else {
    // Only the flag is cleared; the record keeps the format last chosen.
    a.enabled = 0;
  }
  // A template of 0 means that the settings no longer follow one. Picking the current item again
  // changes nothing, so the template is kept.
  if (a.format != oldFormat || a.enabled != oldEnabled) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::audioChannelCountPushed(NSControl*) {
  if (!options_) return;
  auto& a = options_->audio;
  // Tag 2 stores two channels and imposes them; tag 0 only lifts the imposition, and the old count
  // remains in the record.
  if (SetImposed(SelectedTag(audioChannelCount), a.channel_count, a.channel_count_enabled)) {
    options_->output_template = 0;
  }
  updateInterfaceFromOptions();
}

void ZunikQTExportController::audioSampleRatePushed(NSControl*) {
  if (!options_) return;
  auto& a = options_->audio;
  if (SetImposed(SelectedTag(audioSampleRate), a.sample_rate, a.sample_rate_enabled)) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::audioSampleSizePushed(NSControl*) {
  if (!options_) return;
  auto& a = options_->audio;
  if (SetImposed(SelectedTag(audioSampleSize), a.sample_size, a.sample_size_enabled)) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::fileFormatPushed(NSControl*) {
  if (!options_) return;
  const NSInteger t = SelectedTag(fileFormat);
  if (t != options_->file.format) {
    options_->file.format = t;
    if (t == 1) {
      // The sound format must suit the new file format. Going to 1 replaces only AAC, by PCM;
      // going to 2 sets AAC whatever was there. Mu-law taken from 1 to 2 and back therefore ends
      // as PCM.
      if (options_->audio.format == 3) options_->audio.format = 1;
      Enable(videoVariant, true);
    } else if (t == 2) {
      options_->audio.format = 3;
      Enable(videoVariant, false);
    }
    options_->output_template = 0;
  }
  updateInterfaceFromOptions();
}

void ZunikQTExportController::fileTemplatePushed(NSControl*) {
  if (!options_) return;
  const NSInteger t = SelectedTag(fileTemplate);
  // Tag 0 is the state without a template, so there is nothing to apply and the settings stay as
  // they are.
  if (t == 0) return;
  ZunikQTExportOptionsSetOutputTemplate(options_, uint32_t(t));
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoFormatPushed(NSControl*) {
  if (!options_) return;
  auto& v = options_->video;
  const NSInteger t = SelectedTag(videoFormat);
  const int32_t oldFormat = v.format, oldEnabled = v.enabled, oldPass = v.pass_through_enabled;
  // A positive tag is a format to encode to, a negative one is pass-through and 0 is no video. The
  // last two leave v.format alone, so the record still holds the last encoding format.
  if (t > 0) {
    v.format = t;
    v.enabled = 1;
    v.pass_through_enabled = 0;
  } else if (t < 0) {
    v.enabled = 1;
    v.pass_through_enabled = 1;
  } else {
    v.enabled = 0;
    v.pass_through_enabled = 0;
  }
  if (v.format != oldFormat || v.enabled != oldEnabled || v.pass_through_enabled != oldPass) {
    options_->output_template = 0;
  }
  updateInterfaceFromOptions();
}

namespace {
// Stores a value; true when it changed.
template <class Field, class Value>
bool Store(Field& field, Value value) {
  // The comparison is made after the conversion to the field's type, so an input that converts to
  // the number already stored counts as no change.
  const Field old = field;
  field = Field(value);
  return field != old;
}
}  // namespace

void ZunikQTExportController::videoDataRateTypePushed(NSControl*) {
  if (!options_) return;
  // Only the unit changes; the stored rate stays. The refresh then shows 128000 bytes a second as
  // 125.00 in kbytes or 1024.00 in kbits.
  if (Store(options_->video.data_rate_type, SelectedTag(videoDataRateType))) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoPreserveAspectRatioTypePushed(NSControl*) {
  if (!options_) return;
  if (Store(options_->video.aspect_ratio_preserve_type, SelectedTag(videoAspectRatioPreserveType))) {
    options_->output_template = 0;
  }
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoPreserveAspectRatioTogglePushed(NSControl*) {
  if (!options_) return;
  const int32_t on = State(videoAspectRatioPreserveToggle) == NSControlStateValueOn ? 1 : 0;
  if (Store(options_->video.aspect_ratio_preserve_enabled, on)) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoFrameRatePreserveTogglePushed(NSControl*) {
  if (!options_) return;
  // The toggle says "preserve" while the field says "change", so the sense is turned round: on
  // stores 0.
  const int32_t change = State(videoFrameRatePreserveToggle) == NSControlStateValueOn ? 0 : 1;
  if (Store(options_->video.frame_duration_change_enabled, change)) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoDataRatePushed(NSControl*) {
  if (!options_) return;
  float value = videoDataRate ? videoDataRate->floatValue() : 0.0f;
  // The limits apply to the number as typed, before the unit's factor. In kbits, 800 is stored as
  // 800 * 125 = 100000 bytes a second. The largest result, 100000 * 1024 = 102400000, fits in 32
  // bits. An empty field reads as 0 and is raised to the lower limit.
  if (value < 0.001f) value = 0.001f;
  if (value > 100000.0f) value = 100000.0f;
  float factor = 1.0f;
  if (options_->video.data_rate_type == 1) factor = 1024.0f;
  if (options_->video.data_rate_type == 2) factor = 125.0f;
  if (Store(options_->video.data_rate, uint32_t(value * factor))) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoFrameRatePushed(NSControl*) {
  if (!options_) return;
  double fps = videoFrameRate ? videoFrameRate->doubleValue() : 0.0;
  // The lower limit also rules out a division by zero. The limits give durations from 240 to
  // 120000 ticks, and fractions of a tick are dropped: 29.97 gives 4004.004, stored as 4004.
  if (fps < 1.0) fps = 1.0;
  if (fps > 500.0) fps = 500.0;
  if (Store(options_->video.frame_duration, uint32_t(120000.0 / fps))) options_->output_template = 0;
  updateInterfaceFromOptions();
}

namespace {
uint32_t SizeFromField(NSTextField* field) {
  float value = field ? field->floatValue() : 0.0f;
  // An empty field reads as 0 and becomes 16. The upper limit keeps both dimensions within the 16
  // bits that SizeTag has for each, and a fraction is dropped, so 480.5 becomes 480.
  if (value < 16.0f) value = 16.0f;
  if (value > 10000.0f) value = 10000.0f;
  return uint32_t(value);
}
}  // namespace

void ZunikQTExportController::videoWidthPushed(NSControl*) {
  if (!options_) return;
  // Once width and height together match an item of the size menu, the refresh selects that item
  // in place of -1.
  if (Store(options_->video.width, SizeFromField(videoSizeWidth))) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoHeightPushed(NSControl*) {
  if (!options_) return;
  if (Store(options_->video.height, SizeFromField(videoSizeHeight))) options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoSizeTypePushed(NSControl*) {
  if (!options_) return;
  // This has to come before the refresh, which selects the pop-up's item from the record and would
  // otherwise put the previous size back.
  updateVideoSizeFieldHidden();
  // Cleared even when the same item is picked again, since the call above does not tell whether
  // anything changed.
  options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoVariantPushed(NSControl*) {
  if (!options_) return;
  const NSInteger t = SelectedTag(videoVariant);
  if (t != CodeTag(options_->video.codec_code)) {
    const uint32_t code = uint32_t(t);
    // Highest byte first, the reverse of CodeTag, so that the refresh finds the same item again.
    options_->video.codec_code[0] = char(code >> 24);
    options_->video.codec_code[1] = char(code >> 16);
    options_->video.codec_code[2] = char(code >> 8);
    options_->video.codec_code[3] = char(code);
    options_->output_template = 0;
  }
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoProfilePushed(NSControl*) {
  if (!options_) return;
  options_->output_template = 0;
  updateInterfaceFromOptions();
}

void ZunikQTExportController::videoOptionsPushed(NSControl*) {
  if (!options_) return;
  ComponentInstance codec = nullptr;
  OpenADefaultComponent(FourCharCode("imco"), FourCharCode("QOR2"), &codec);
  Handle settings = nullptr;
  // The dialog works on a copy in a handle, so the record's buffer stays unchanged until the
  // result is accepted below.
  PtrToHand(options_->video.extra_data_buffer, &settings, Size(options_->video.extra_data_size));
  const ComponentResult result = ImageCodecRequestSettings(codec, settings, nullptr, MyModalFilterProc);
  // The codec's dialog was in front, so this window is brought back whatever the outcome.
  if (window_) window_->makeKeyAndOrderFront(nullptr);
  if (codec) CloseComponent(codec);
  // The record changes only after a successful dialog that left some bytes in the handle. The
  // template is cleared only if StoreExtraData replaced the buffer, so confirming identical
  // settings keeps it.
  if (result == noErr && settings && GetHandleSize(settings) > 0 &&
      StoreExtraData(options_->video.extra_data_buffer, options_->video.extra_data_size, settings)) {
    options_->output_template = 0;
  }
  // StoreExtraData copies the bytes, so the handle is still this method's to release, stored or
  // not.
  if (settings) DisposeHandle(settings);
  updateInterfaceFromOptions();
}

void ZunikQTExportController::audioOptionsPushed(NSControl*) {
  if (!options_ || options_->audio.format != 3) return;
  static const char* const kMethod = "-[ZunikQTExportController audioOptionsPushed:]";
  // This list and the layouts below both end with a 0, and that entry is counted in the size
  // passed to the component.
  const uint32_t formats[2] = {kAudioFormatMPEG4AAC, 0};
  std::vector<AudioChannelLayoutTag> layouts;
  // The record's channel count decides which layouts the dialog may offer: mono for 1, four 5.1
  // arrangements for 6, and stereo for other counts.
  if (options_->audio.channel_count == 1) {
    layouts = {kAudioChannelLayoutTag_Mono, 0};
  } else if (options_->audio.channel_count == 6) {
    layouts = {kAudioChannelLayoutTag_MPEG_5_1_A, kAudioChannelLayoutTag_MPEG_5_1_B, kAudioChannelLayoutTag_MPEG_5_1_C,
               kAudioChannelLayoutTag_MPEG_5_1_D, 0};
  } else {
    layouts = {kAudioChannelLayoutTag_Stereo, 0};
  }

  // Once the component is open, each way out of this method has to close it.
  ComponentInstance sc = nullptr;
  ComponentResult err = OpenADefaultComponent(StandardCompressionType, StandardCompressionSubTypeAudio, &sc);
  if (err != noErr) {
    LogFailure(kMethod, __LINE__, err, "OpenADefaultComponent");
    if (sc) CloseComponent(sc);
    return;
  }
  // Earlier settings are loaded before the dialog so that it starts from them. With a size of 0
  // there are none, and the component keeps its own starting values.
  if (options_->audio.extra_data_size != 0) {
    Handle current = nullptr;
    if (PtrToHand(options_->audio.extra_data_buffer, &current, Size(options_->audio.extra_data_size)) == noErr) {
      SCSetSettingsFromAtomContainer(sc, current);
      DisposeHandle(current);
    }
  }
  err = QTSetComponentProperty(sc, kQTPropertyClass_SCAudio, kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList,
                               sizeof formats, formats);
  // The second list is set only if the first was accepted, so err still holds the first failure
  // when the shared check below logs it.
  if (err == noErr) {
    err = QTSetComponentProperty(sc, kQTPropertyClass_SCAudio, kQTSCAudioPropertyID_ClientRestrictedChannelLayoutTagList,
                                 ByteCount(layouts.size() * sizeof layouts[0]), layouts.data());
  }
  if (err != noErr) {
    LogFailure(kMethod, __LINE__, err, "QTSetComponentProperty");
    CloseComponent(sc);
    return;
  }
  err = SCRequestImageSettings(sc);
  if (window_) window_->makeKeyAndOrderFront(nullptr);
  // A cancelled dialog also ends here, because SCRequestImageSettings reports it through its
  // result. The record and its template are left alone.
  if (err != noErr) {
    LogFailure(kMethod, __LINE__, err, "SCRequestImageSettings");
    CloseComponent(sc);
    return;
  }
  QTAtomContainer settings = nullptr;
  err = SCGetSettingsAsAtomContainer(sc, &settings);
  if (err != noErr) {
    LogFailure(kMethod, __LINE__, err, "SCGetSettingsAsAtomContainer");
    if (settings) DisposeHandle(settings);
    CloseComponent(sc);
    return;
  }
  // As for video, only settings that differ from the stored bytes clear the template.
  if (settings && GetHandleSize(settings) > 0 &&
      StoreExtraData(options_->audio.extra_data_buffer, options_->audio.extra_data_size, settings)) {
    options_->output_template = 0;
  }
  if (settings) DisposeHandle(settings);
  CloseComponent(sc);
  updateInterfaceFromOptions();
}

void ZunikQTExportController::revertToDefaultsPushed(NSControl*) {
  if (!options_) return;
  // The defaults go into the same record, so the caller's pointer stays valid and the refresh
  // shows the new values.
  ZunikQTExportOptionsSetDefaults(options_);
  updateInterfaceFromOptions();
}

void ZunikQTExportController::okPushed(NSControl*) {
  if (!options_) return;
  // Only the fields that take input reach the record: a disabled field shows
  // "--" or a value the record does not impose.
  if (videoDataRate && videoDataRate->isEnabled()) videoDataRatePushed(nullptr);
  if (videoFrameRate && videoFrameRate->isEnabled()) videoFrameRatePushed(nullptr);
  if (videoSizeHeight && videoSizeHeight->isEnabled()) videoHeightPushed(nullptr);
  if (videoSizeWidth && videoSizeWidth->isEnabled()) videoWidthPushed(nullptr);
  // The code becomes the result of runModalForWindow, and the panel program writes the record to
  // its file only for this one. The fields are therefore read before the modal loop is stopped.
  NSApp()->stopModalWithCode(NSModalResponseOK);
  if (window_) window_->close();
}

void ZunikQTExportController::cancelPushed(NSControl*) {
  if (!options_) return;
  // Edits already made stay in the record; it is the cancel code that keeps the panel program from
  // writing them to the file.
  NSApp()->stopModalWithCode(NSModalResponseCancel);
  if (window_) window_->close();
}

void ZunikQTExportController::logoPushed(NSControl*) { NSWorkspace::sharedWorkspace()->openURL(kQuorExportWebPage); }

void ZunikQTExportController::controlTextDidChange(const NSNotification& notification) {
  // A notification from an object that is not a text field gives null and is ignored.
  auto* field = dynamic_cast<NSTextField*>(notification.object);
  if (!field) return;
  std::string text = field->stringValue();
  std::string kept;
  for (char c : text) {
    // Only digits and points stay: "12a.5" becomes "12.5" and "-5" becomes "5". Letters and signs
    // are gone before an action reads the number.
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  }
  // The text is set only when something was dropped, so ordinary typing is not disturbed by a
  // rewrite of the field.
  if (kept != text) field->setStringValue(kept);
}
