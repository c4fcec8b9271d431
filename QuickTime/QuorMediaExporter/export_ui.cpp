/*
 * Builds the settings window in code, under the name of a nib, and ties its controls to methods of
 * the controller. loadNibNamed makes the window and the controller, and Build fills the window and
 * stores each needed control in an outlet of the controller. The controller is then woken before
 * the owner, whose awakeFromNib passes on the movie facts and the options record and refreshes the
 * window. The controls call the controller through a plain pointer, so the controller has to
 * outlive them.
 */
#include "QuickTime/QuorMediaExporter/export_ui.h"

#include <cstring>
#include <string>

// The two owning pointers start out null, which is how loadNibNamed can tell that nothing is
// loaded yet. The options record is neither checked nor copied here; its address goes on to the
// controller, so the caller has to keep the record alive as long as the window is in use.
ZunikQTExportUI::ZunikQTExportUI(ZunikQTExportOptions* options, double duration, bool videoEnabled, bool audioEnabled,
                                 uint32_t width, uint32_t height)
    : duration_(duration),
      options_(options),
      width_(width),
      height_(height),
      videoEnabled_(videoEnabled),
      audioEnabled_(audioEnabled) {}

// Window first: the actions and delegates set by Build hold the bare controller pointer and must
// not be left pointing at a destroyed controller. The declaration order in the class leads to the
// same sequence, as members are destroyed last declared first, so keep nibWindow_ after
// controller_ there.
ZunikQTExportUI::~ZunikQTExportUI() {
  if (controller_) {
    nibWindow_.reset();
    controller_.reset();
  }
}

// Called by loadNibNamed once Build has set the outlets. All six values are handed over before the
// two update calls, so that the refresh runs with the whole set in place; a setter moved below
// them would leave the window showing a state without its value.
void ZunikQTExportUI::awakeFromNib() {
  ZunikQTExportController* c = controller_.get();
  // Before a nib is loaded there is nobody to hand the values to, and the call does nothing.
  if (!c) return;
  c->setDuration(duration_);
  c->setExportOptions(options_);
  c->setVideoEnabled(videoEnabled_);
  c->setAudioEnabled(audioEnabled_);
  c->setInputWidth(width_);
  c->setInputHeight(height_);
  c->updateInterfaceFromOptions();
  c->updateVideoSizeFieldHidden();
}

NSWindow* ZunikQTExportUI::window() const { return controller_ ? controller_->window() : nullptr; }

namespace {

using Controller = ZunikQTExportController;
using Method = void (Controller::*)(NSControl*);

// The lambda copies both the controller pointer and the method pointer, because the parameters are
// gone once Connect returns. The control passes itself as sender, which lets one method serve
// several controls. The copy does not keep the controller alive.
void Connect(NSControl* control, Controller* c, Method method) {
  control->setAction([c, method](NSControl* sender) { (c->*method)(sender); });
}

// Items are shown in the order of the list. The action is attached after the last item, so filling
// the pop-up cannot reach the controller while its later outlets are still unset. A null method
// leaves the pop-up without an action.
NSPopUpButton* PopUp(NSWindow* w, const char* name, Controller* c, Method method,
                     std::initializer_list<std::pair<const char*, NSInteger>> items) {
  auto* p = w->Add<NSPopUpButton>(name);
  for (const auto& [title, tag] : items) p->addItem(title, tag);
  if (method) Connect(p, c, method);
  return p;
}

// Works as PopUp does, with cells for items, but connects without testing the method, so a null
// one must not be passed.
NSMatrix* Matrix(NSWindow* w, const char* name, Controller* c, Method method,
                 std::initializer_list<std::pair<const char*, NSInteger>> cells) {
  auto* m = w->Add<NSMatrix>(name);
  for (const auto& [title, tag] : cells) m->addCell(title, tag);
  Connect(m, c, method);
  return m;
}

// The returned pointer is for callers that keep an outlet or set a key equivalent; others may drop
// it, as Build does for the logo button.
NSButton* Button(NSWindow* w, const char* name, NSButton::Kind kind, const char* title, Controller* c, Method method) {
  auto* b = w->Add<NSButton>(name, kind, title);
  Connect(b, c, method);
  return b;
}

// The controller becomes the field's delegate as well as the receiver of its action, so the field
// depends on it in two ways. The flag passed to Add is what sets such a field apart from a Label.
NSTextField* NumberField(NSWindow* w, const char* name, Controller* c, Method method) {
  auto* f = w->Add<NSTextField>(name, true);
  f->setDelegate(c);
  Connect(f, c, method);
  return f;
}

// Has neither action nor delegate. An empty text is fine: the summary labels start that way and
// are reached later through their outlets.
NSTextField* Label(NSWindow* w, const char* name, const char* text) {
  auto* f = w->Add<NSTextField>(name, false);
  f->setStringValue(text);
  return f;
}

// Packs a size into one tag, width in the upper 16 bits and height in the lower: 320 x 240 gives
// 320 * 65536 + 240 = 20971760. Both must stay below 65536, or the height would spill into the
// width. The sizes listed below all give tags above 0, so they cannot clash with 0 for the source
// size or -1 for a custom one.
constexpr NSInteger Size(uint32_t width, uint32_t height) { return NSInteger((width << 16) + height); }
// The array type accepts just four-character literals plus their terminator. The first character
// becomes the highest byte, so "mp4v" gives 0x6D703476. Going through uint8_t keeps a character
// above 0x7F from being sign-extended over the other bytes.
constexpr NSInteger Code(const char (&text)[5]) {
  return NSInteger((uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
                   (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3])));
}

// The window and its controls; what the pop-ups offer is ours to choose, the
// tags are what the controller reads.
void Build(NSWindow* w, Controller* c) {
  // The controller only borrows the window; the owner's nibWindow_ is what frees it.
  c->window_ = w;
  // Tags do not follow the item positions: the AVI templates have 1 to 6, while the first MP4
  // template is the eighth item and has 101. Look an item up by tag, not by index.
  c->fileTemplate = PopUp(w, "fileTemplate", c, &Controller::fileTemplatePushed,
                          {{"Custom", 0},
                           {"AVI, MPEG-4, 160x120", 1},
                           {"AVI, MPEG-4, 320x240", 2},
                           {"AVI, MPEG-4, 640x480", 3},
                           {"AVI, SEDG, 160x120", 4},
                           {"AVI, SEDG, 320x240", 5},
                           {"AVI, SEDG, 640x480", 6},
                           {"MP4, MPEG-4 and AAC, 160x120", 101},
                           {"MP4, MPEG-4 and AAC, 320x240", 102},
                           {"MP4, MPEG-4 and AAC, 640x480", 103}});
  c->fileFormat = PopUp(w, "fileFormat", c, &Controller::fileFormatPushed, {{"AVI", 1}, {"MP4", 2}});

  c->audioFormat = PopUp(w, "audioFormat", c, &Controller::audioFormatPushed,
                         {{"No sound", 0}, {"Linear PCM", 1}, {"mu-law", 2}, {"AAC", 3}});
  c->audioOptions = Button(w, "audioOptions", NSButton::Kind::kPush, "AAC Settings...", c, &Controller::audioOptionsPushed);
  // Here and in the sample rate and sample size lists the tag is the quantity itself, with 0 for
  // the source's own; 5.1 is therefore tagged 6, its number of channels.
  c->audioChannelCount = Matrix(w, "audioChannelCount", c, &Controller::audioChannelCountPushed,
                                {{"Source", 0}, {"Mono", 1}, {"Stereo", 2}, {"5.1", 6}});
  c->audioSampleRate = PopUp(w, "audioSampleRate", c, &Controller::audioSampleRatePushed,
                             {{"Source", 0},
                              {"8000 Hz", 8000},
                              {"11025 Hz", 11025},
                              {"16000 Hz", 16000},
                              {"22050 Hz", 22050},
                              {"32000 Hz", 32000},
                              {"44100 Hz", 44100},
                              {"48000 Hz", 48000}});
  c->audioSampleSize = Matrix(w, "audioSampleSize", c, &Controller::audioSampleSizePushed,
                              {{"Source", 0}, {"8 bits", 8}, {"16 bits", 16}, {"24 bits", 24}});

  // 0 and -1 are the two choices that encode nothing; MPEG-4 is the one item here with a tag above
  // 0.
  c->videoFormat = PopUp(w, "videoFormat", c, &Controller::videoFormatPushed,
                         {{"No video", 0}, {"MPEG-4", 1}, {"Pass through", -1}});
  c->videoVariant = PopUp(w, "videoVariant", c, &Controller::videoVariantPushed,
                          {{"MPEG-4 (mp4v)", Code("mp4v")}, {"SEDG", Code("SEDG")}});
  c->videoProfile = PopUp(w, "videoProfile", c, &Controller::videoProfilePushed,
                          {{"Simple Profile", 1}, {"Advanced Simple Profile", 2}});
  c->videoOptions = Button(w, "videoOptions", NSButton::Kind::kPush, "Codec Settings...", c, &Controller::videoOptionsPushed);
  c->videoDataRate = NumberField(w, "videoDataRate", c, &Controller::videoDataRatePushed);
  c->videoDataRateType = PopUp(w, "videoDataRateType", c, &Controller::videoDataRateTypePushed,
                               {{"kbytes/sec", 1}, {"kbits/sec", 2}});
  c->videoFrameRatePreserveToggle = Button(w, "videoFrameRatePreserveToggle", NSButton::Kind::kCheckBox,
                                           "Keep the source's frame rate", c,
                                           &Controller::videoFrameRatePreserveTogglePushed);
  c->videoFrameRate = NumberField(w, "videoFrameRate", c, &Controller::videoFrameRatePushed);
  c->videoSizeType = PopUp(w, "videoSizeType", c, &Controller::videoSizeTypePushed,
                           {{"Source size", 0},
                            {"160 x 120", Size(160, 120)},
                            {"176 x 144", Size(176, 144)},
                            {"320 x 240", Size(320, 240)},
                            {"352 x 288", Size(352, 288)},
                            {"640 x 480", Size(640, 480)},
                            {"720 x 480", Size(720, 480)},
                            {"720 x 576", Size(720, 576)},
                            {"Custom", -1}});
  c->videoSizeWidthLabel = Label(w, "videoSizeWidthLabel", "Width:");
  c->videoSizeWidth = NumberField(w, "videoSizeWidth", c, &Controller::videoWidthPushed);
  c->videoSizeMiddleLabel = Label(w, "videoSizeMiddleLabel", "x");
  c->videoSizeHeightLabel = Label(w, "videoSizeHeightLabel", "Height:");
  c->videoSizeHeight = NumberField(w, "videoSizeHeight", c, &Controller::videoHeightPushed);
  c->videoAspectRatioPreserveToggle = Button(w, "videoAspectRatioPreserveToggle", NSButton::Kind::kCheckBox,
                                             "Preserve the aspect ratio", c,
                                             &Controller::videoPreserveAspectRatioTogglePushed);
  c->videoAspectRatioPreserveType = PopUp(w, "videoAspectRatioPreserveType", c,
                                          &Controller::videoPreserveAspectRatioTypePushed,
                                          {{"Crop", 1}, {"Letterbox", 2}, {"Adjust the size", 3}});

  c->summaryVideo = Label(w, "summaryVideo", "");
  c->summaryAudio = Label(w, "summaryAudio", "");
  c->summaryConformance = Label(w, "summaryConformance", "");
  c->summaryDataRate = Label(w, "summaryDataRate", "");
  c->summaryFileSize = Label(w, "summaryFileSize", "");
  c->emptyOutputWarning = Label(w, "emptyOutputWarning", "Nothing would be exported.");

  Button(w, "logo", NSButton::Kind::kPush, "Quor", c, &Controller::logoPushed);
  w->Add<ClickableTextView>("webPage", kQuorExportWebPage);
  Button(w, "revertToDefaults", NSButton::Kind::kPush, "Defaults", c, &Controller::revertToDefaultsPushed);
  // Cancel needs no outlet, just a local pointer to give it the Escape character as its key.
  NSButton* cancel = Button(w, "cancelButton", NSButton::Kind::kPush, "Cancel", c, &Controller::cancelPushed);
  cancel->setKeyEquivalent("\x1b");
  // The OK button is kept in an outlet, unlike Cancel, and answers to the Return key.
  c->okButton = Button(w, "okButton", NSButton::Kind::kPush, "OK", c, &Controller::okPushed);
  c->okButton->setKeyEquivalent("\r");
}

}  // namespace

bool loadNibNamed(const char* name, ZunikQTExportUI* owner) {
  // The tests run left to right, so the name is known to be non-null before strcmp and the owner
  // before its controller_ is read. A refusal changes nothing in the owner, and a set controller_
  // is the mark of a nib loaded earlier.
  if (!name || std::strcmp(name, "ZunikQTExport") != 0 || !owner || owner->controller_) return false;
  owner->nibWindow_ = std::make_unique<NSWindow>("Quor Export Settings");
  owner->controller_ = std::make_unique<ZunikQTExportController>();
  Build(owner->nibWindow_.get(), owner->controller_.get());
  // The order matters: the controller wakes with its outlets set but without movie facts or
  // options, which the owner's awakeFromNib supplies right after. That call finds controller_
  // already set; otherwise it would return without doing anything.
  owner->controller_->awakeFromNib();
  owner->awakeFromNib();
  return true;
}
