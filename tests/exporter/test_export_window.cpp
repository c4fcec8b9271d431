// The settings window and its controller, played as a user would: every
// action writes the record and the window shows what the record holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_controller.h"
#include "QuickTime/QuorMediaExporter/export_ui.h"
#include "platform/audio_converter.h"
#include "platform/dialogs.h"
#include "platform/foundation.h"
#include "platform/standard_compression.h"
#include "tests/exporter/host.h"
#include "tests/exporter/window_host.h"

namespace {

using namespace quortest;
using Lines = std::vector<std::pair<std::string, std::string>>;

constexpr int32_t kMark = 3;  // a template id the actions set back to 0, or not

struct WindowRuns : WindowTest {};

// One row of the table below: a fresh record is prepared by setUp, the window runs the script over
// it, and the record, its template id, the last dump and the modal result are compared. setUp and
// check may be null, and an empty lines list means the script makes no dump to compare.
struct Case {
  const char* what;
  std::function<void(ZunikQTExportOptions&)> setUp;
  // What the source movie offers: duration in seconds, then whether it has video and whether it
  // has sound. Facts{0.0, true, false} is a movie without sound.
  Facts facts;
  const char* script;
  std::function<void(const ZunikQTExportOptions&)> check;
  // The template id expected in the record after the run. It is 0 after an action that changed a
  // setting, kMark where the mark must survive, or the id a template selection wrote.
  int32_t outputTemplate;
  // The expected text may stop early: text "Nothing stands for the full warning, and "pop-up
  // selected 3 " leaves the title open.
  Lines lines;  // in the last dump
  // A script that does not end the run with OK leaves the window with Cancel, so that is the
  // default.
  NSInteger code = NSModalResponseCancel;
};

void Mark(ZunikQTExportOptions& o) { o.output_template = kMark; }

TEST_F(WindowRuns, EachActionWritesTheRecordAndTheWindowFollows) {
  // The default facts describe a movie of unknown length. With scaling off, the video summary
  // gives 320x240 although the record itself holds 640x480.
  const Facts videoAndSound{};
  const Case cases[] = {
      {"new defaults for a movie with video and sound",
       nullptr,
       videoAndSound,
       "dump\n",
       [](const ZunikQTExportOptions& o) {
         // Stored in bytes per second, with 1024 to the kbyte: 150.00 * 1024 = 153600. The total
         // in kbits divides by 1000: 153600 * 8 = 1228.80 for video, plus 44100 * 2 * 16 = 1411.20
         // for sound, gives 2640.00.
         EXPECT_EQ(o.video.data_rate, 153600u);
         // Durations count units of 1/120000 second, so 4800 is 25 frames per second. The field
         // still shows "--", because the source's rate is kept until the change flag is set.
         EXPECT_EQ(o.video.frame_duration, 4800u);
       },
       0,
       {{"summaryAudio", "text \"Linear PCM\""},
        {"summaryVideo", "text \"150.0 kbytes/sec, 320x240\""},
        {"videoDataRate", "field \"150.00\""},
        {"videoFrameRate", "field disabled \"--\""},
        {"videoFrameRatePreserveToggle", "check box on"},
        {"summaryDataRate", "text \"2640.00 kbits/sec\""},
        {"summaryFileSize", "text \"Unknown\""},
        {"videoSizeType", "pop-up selected 0 "},
        {"videoSizeWidth", "field disabled hidden"},
        {"audioFormat", "pop-up selected 1 \"Linear PCM\" items 0 \"No sound\", 1 \"Linear PCM\", 2 \"mu-law\", 3 \"AAC\" (disabled)"},
        {"audioOptions", "button disabled"},
        {"okButton", "button \"OK\""},
        {"emptyOutputWarning", "text hidden"}}},
      {"typing 12a.5 leaves 12.5",
       Mark,
       videoAndSound,
       "type videoDataRate 12a.5\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.data_rate, 12800u); },
       0,
       {{"videoDataRate", "field \"12.50\""}, {"summaryVideo", "text \"12.5 kbytes/sec, 320x240\""}}},
      {"0 kbits/sec gives 0",
       [](ZunikQTExportOptions& o) { o.video.data_rate_type = 2; },
       videoAndSound,
       "type videoDataRate 0\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.data_rate, 0u); },
       0,
       {{"videoDataRate", "field \"0.00\""}, {"summaryVideo", "text \"0.0 kbits/sec, 320x240\""}}},
      {"200000 kbytes/sec is limited to 100000",
       nullptr,
       videoAndSound,
       "type videoDataRate 200000\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.data_rate, 102400000u); },
       0,
       {{"videoDataRate", "field \"100000.00\""}}},
      {"29.97 frames per second",
       [](ZunikQTExportOptions& o) {
         // Without this flag the frame rate field is disabled and shows "--". With it, 120000 /
         // 29.97 is about 4004.004 and is stored as 4004, which is shown again as 29.970.
         o.video.frame_duration_change_enabled = 1;
         Mark(o);
       },
       videoAndSound,
       "type videoFrameRate 29.97\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.frame_duration, 4004u); },
       0,
       {{"videoFrameRate", "field \"29.970\""},
        {"videoFrameRatePreserveToggle", "check box off"},
        {"summaryVideo", "text \"150.0 kbytes/sec, 29.970 frames/sec, 320x240\""}}},
      {"0 frames per second gives 1",
       [](ZunikQTExportOptions& o) { o.video.frame_duration_change_enabled = 1; },
       videoAndSound,
       "type videoFrameRate 0\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.frame_duration, 120000u); },
       0,
       {{"videoFrameRate", "field \"1.000\""}}},
      {"an empty frame rate gives 1",
       [](ZunikQTExportOptions& o) { o.video.frame_duration_change_enabled = 1; },
       videoAndSound,
       "type videoFrameRate\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.frame_duration, 120000u); },
       0,
       {}},
      {"1000 frames per second is limited to 500",
       [](ZunikQTExportOptions& o) { o.video.frame_duration_change_enabled = 1; },
       videoAndSound,
       "type videoFrameRate 1000\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.frame_duration, 240u); },
       0,
       {{"videoFrameRate", "field \"500.000\""}}},
      {"keeping the source's frame rate again",
       [](ZunikQTExportOptions& o) {
         // Starts with the flag on so that the toggle has something to turn off. The field then
         // goes back to "--".
         o.video.frame_duration_change_enabled = 1;
         Mark(o);
       },
       videoAndSound,
       "toggle videoFrameRatePreserveToggle\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.frame_duration_change_enabled, 0); },
       0,
       {{"videoFrameRate", "field disabled \"--\""}}},
      {"width 17.9 gives 17, shown as 16; a size no item has is custom",
       [](ZunikQTExportOptions& o) {
         o.video.size_scale_enabled = 1;
         // No pop-up item has 500x300, so the size starts out as custom and the width and height
         // fields can be typed in.
         o.video.width = 500;
         o.video.height = 300;
         Mark(o);
       },
       videoAndSound,
       "type videoSizeWidth 17.9\ndump\n",
       [](const ZunikQTExportOptions& o) {
         // The fraction is cut off, not rounded. The field shows 16 while the record and the
         // summary keep 17, so the field's text is not a copy of the stored width.
         EXPECT_EQ(o.video.width, 17u);
         // Typing a width leaves the height alone, even with the aspect ratio pop-up in use.
         EXPECT_EQ(o.video.height, 300u);
       },
       0,
       {{"videoSizeWidth", "field \"16\""},
        {"videoSizeHeight", "field \"300\""},
        {"videoSizeType", "pop-up selected -1 \"Custom\""},
        {"videoSizeMiddleLabel", "text \"x\""},
        {"videoAspectRatioPreserveType", "pop-up selected 3 "},
        {"summaryVideo", "text \"150.0 kbytes/sec, 17x300\""}}},
      {"a width that reaches the tag's sign bit is custom",
       [](ZunikQTExportOptions& o) {
         o.video.size_scale_enabled = 1;
         // A size item's tag is the width shifted left by 16 plus the height, in a signed 32-bit
         // number. 40000 is above 32767, so the shifted width would reach the sign bit, and the
         // item tagged -1 has to be chosen instead.
         o.video.width = 40000;
         o.video.height = 300;
       },
       videoAndSound,
       "dump\n",
       nullptr,
       0,
       {{"videoSizeType", "pop-up selected -1 "}, {"summaryVideo", "text \"150.0 kbytes/sec, 40000x300\""}}},
      {"the size tagged 320x240",
       Mark,
       videoAndSound,
       "select videoSizeType 320x240\ndump\n",
       [](const ZunikQTExportOptions& o) {
         // Choosing a size also turns scaling on. The tag holds both numbers: 320 * 65536 + 240 =
         // 20971760.
         EXPECT_EQ(o.video.size_scale_enabled, 1);
         EXPECT_EQ(o.video.width, 320u);
         EXPECT_EQ(o.video.height, 240u);
       },
       0,
       {{"videoSizeType", "pop-up selected 20971760 \"320 x 240\""},
        {"videoSizeWidth", "field hidden \"320\""},
        {"videoSizeWidthLabel", "text hidden"},
        {"videoAspectRatioPreserveToggle", "check box on"}}},
      {"custom shows the fields",
       [](ZunikQTExportOptions& o) {
         // The size is set while scaling is off. Selecting the custom item, tag -1, has to turn
         // scaling on and show these stored numbers rather than replace them.
         o.video.width = 500;
         o.video.height = 300;
       },
       videoAndSound,
       "select videoSizeType -1\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(o.video.size_scale_enabled, 1); },
       0,
       {{"videoSizeType", "pop-up selected -1 "},
        {"videoSizeWidth", "field \"500\""},
        {"videoSizeHeightLabel", "text \"Height:\""}}},
      {"MP4 turns Linear PCM into AAC and disables the variant",
       Mark,
       videoAndSound,
       "select fileFormat 2\ndump\n",
       [](const ZunikQTExportOptions& o) {
         EXPECT_EQ(o.file.format, 2);
         // File format 2 disables Linear PCM and mu-law, so a record left at audio format 1 would
         // name a disabled item. The file format action therefore changes the audio format as
         // well.
         EXPECT_EQ(o.audio.format, 3);
       },
       0,
       {{"videoVariant", "pop-up disabled"},
        {"audioFormat", "pop-up selected 3 \"AAC\" items 0 \"No sound\", 1 \"Linear PCM\" (disabled), 2 \"mu-law\" (disabled), 3 \"AAC\""},
        {"audioOptions", "button \"AAC Settings...\""},
        {"summaryAudio", "text \"AAC\""}}},
      {"and back to AVI-type turns AAC into Linear PCM",
       nullptr,
       videoAndSound,
       "select fileFormat 2\nselect fileFormat 1\ndump\n",
       [](const ZunikQTExportOptions& o) {
         // Two selections in one run: the first moves the sound to AAC, and the second has to move
         // it back, since AAC is disabled under file format 1. The variant tag 1836070006 is the
         // four characters 'mp4v' read as a big-endian number.
         EXPECT_EQ(o.file.format, 1);
         EXPECT_EQ(o.audio.format, 1);
       },
       0,
       {{"videoVariant", "pop-up selected 1836070006"}, {"audioFormat", "pop-up selected 1 "}}},
      {"pass-through",
       Mark,
       videoAndSound,
       "select videoFormat -1\ndump\n",
       [](const ZunikQTExportOptions& o) {
         // Pass-through is a flag beside enabled, not a replacement for it. Video stays enabled,
         // so OK stays available, while the data rate total counts the sound alone: 1411.20.
         EXPECT_EQ(o.video.pass_through_enabled, 1);
         EXPECT_EQ(o.video.enabled, 1);
       },
       0,
       {{"videoFormat", "pop-up selected -1 "},
        {"videoDataRate", "field disabled"},
        {"videoSizeType", "pop-up disabled"},
        {"videoVariant", "pop-up disabled"},
        {"videoOptions", "button disabled"},
        {"summaryConformance", "text \"No Video\""},
        {"summaryVideo", "text \"\""},
        {"summaryDataRate", "text \"1411.20 kbits/sec\""},
        {"okButton", "button \"OK\""}}},
      {"a source with neither kind: OK disabled, the warning shown",
       nullptr,
       Facts{0.0, false, false, 0, 0},
       "click okButton\ndump\n",
       nullptr,
       0,
       {{"okButton", "button disabled"},
        {"emptyOutputWarning", "text \"Nothing would be exported.\""},
        {"audioFormat", "pop-up disabled selected 0 "},
        {"videoFormat", "pop-up disabled"},
        {"summaryAudio", "text \"No Audio\""},
        {"summaryConformance", "text \"No Video\""}}},
      {"both kinds disabled: the same",
       [](ZunikQTExportOptions& o) {
         // Here the source does have video, so the format pop-up stays usable and shows item 0,
         // unlike the case above where the pop-up itself is disabled.
         o.video.enabled = 0;
         o.audio.enabled = 0;
       },
       videoAndSound,
       "dump\n",
       nullptr,
       0,
       {{"okButton", "button disabled"}, {"emptyOutputWarning", "text \"Nothing"}, {"videoFormat", "pop-up selected 0 "}}},
      {"re-selecting the stored variant keeps the template",
       Mark,
       videoAndSound,
       "select videoVariant 'mp4v'\n",
       nullptr,
       kMark,
       {}},
      {"SEDG over mp4v",
       Mark,
       videoAndSound,
       "select videoVariant 'SEDG'\ndump\n",
       [](const ZunikQTExportOptions& o) { EXPECT_EQ(std::string(o.video.codec_code, 4), "SEDG"); },
       0,
       {{"videoVariant", "pop-up selected 1397048391 \"SEDG\""}}},
      {"0.1 seconds: the file size is unknown", nullptr, Facts{0.1}, "dump\n", nullptr, 0,
       {{"summaryFileSize", "text \"Unknown\""}}},
      {"60 seconds at 330000 bytes per second", nullptr, Facts{60.0}, "dump\n", nullptr, 0,
       {{"summaryFileSize", "text \"20.77 MB\""}}},
      {"OK with the frame rate kept leaves 4800 and the template",
       Mark,
       videoAndSound,
       "click okButton\n",
       [](const ZunikQTExportOptions& o) {
         // The disabled field shows "--", not a number. An empty frame rate is stored as 1 frame
         // per second, 120000, so OK must not read this field while the source's rate is kept.
         EXPECT_EQ(o.video.frame_duration, 4800u);
         EXPECT_EQ(o.video.frame_duration_change_enabled, 0);
         EXPECT_EQ(o.video.data_rate, 153600u);
         // The record's own size also stays as it was, although the window shows the source's size
         // while scaling is off.
         EXPECT_EQ(o.video.width, 640u);
         EXPECT_EQ(o.video.height, 480u);
       },
       kMark,
       {},
       NSModalResponseOK},
      {"OK commits what the enabled fields show",
       [](ZunikQTExportOptions& o) {
         o.video.frame_duration_change_enabled = 1;
         o.video.frame_duration = 4004;
         // One byte more than 150 kbytes. The field shows two decimals, 150.00, and OK reads it
         // back as 150 * 1024 = 153600, so the odd byte is lost. 4004 survives the same trip
         // through "29.970".
         o.video.data_rate = 153601;
       },
       videoAndSound,
       "click okButton\n",
       [](const ZunikQTExportOptions& o) {
         EXPECT_EQ(o.video.frame_duration, 4004u);
         EXPECT_EQ(o.video.data_rate, 153600u) << "150.00 kbytes/sec";
       },
       0,
       {},
       NSModalResponseOK},
      {"OK on a scaled pass-through record keeps its size",
       [](ZunikQTExportOptions& o) {
         // Pass-through disables the size pop-up. OK must then leave the scale flag and the size
         // as stored, and the kept mark shows that this commit counts as no change.
         o.video.pass_through_enabled = 1;
         o.video.size_scale_enabled = 1;
         o.video.width = 500;  // no item has it
         o.video.height = 300;
         Mark(o);
       },
       videoAndSound,
       "click okButton\n",
       [](const ZunikQTExportOptions& o) {
         EXPECT_EQ(o.video.size_scale_enabled, 1);
         EXPECT_EQ(o.video.width, 500u);
         EXPECT_EQ(o.video.height, 300u);
       },
       kMark,
       {},
       NSModalResponseOK},
      {"OK on a scaled record without video keeps its size",
       [](ZunikQTExportOptions& o) {
         // The same rule when the source has no video at all: the stored size does not depend on
         // controls that are out of use.
         o.video.size_scale_enabled = 1;
         o.video.width = 320;
         o.video.height = 240;
       },
       Facts{0.0, false, true},
       "click okButton\n",
       [](const ZunikQTExportOptions& o) {
         EXPECT_EQ(o.video.size_scale_enabled, 1);
         EXPECT_EQ(o.video.width, 320u);
       },
       0,
       {},
       NSModalResponseOK},
      {"a template sets everything it names",
       nullptr,
       videoAndSound,
       "select fileTemplate 101\ndump\n",
       [](const ZunikQTExportOptions& o) {
         // One selection writes the file, audio and video settings together. Unlike the other
         // actions it leaves its own id, 101, in output_template instead of 0. The size tag is 160
         // * 65536 + 120 = 10485880.
         EXPECT_EQ(o.file.format, 2);
         EXPECT_EQ(o.audio.format, 3);
         EXPECT_EQ(o.video.width, 160u);
       },
       101,
       {{"fileTemplate", "pop-up selected 101 "},
        {"videoSizeType", "pop-up selected 10485880 "},
        {"summaryAudio", "text \"AAC, Stereo, 44100 Hz, 16 bits/sample\""}}},
      {"the custom template item changes nothing", Mark, videoAndSound, "select fileTemplate 0\n", nullptr, kMark, {}},
      {"no sound",
       Mark,
       videoAndSound,
       "select audioFormat 0\ndump\n",
       [](const ZunikQTExportOptions& o) {
         // "No sound" clears the enabled flag and keeps the format, so the earlier choice is still
         // in the record. The total falls to the video's 1228.80.
         EXPECT_EQ(o.audio.enabled, 0);
         EXPECT_EQ(o.audio.format, 1);
       },
       0,
       {{"summaryAudio", "text \"No Audio\""}, {"audioChannelCount", "matrix disabled"},
        {"summaryDataRate", "text \"1228.80 kbits/sec\""}}},
      {"channels, rate and size imposed",
       Mark,
       videoAndSound,
       "select audioChannelCount 1\nselect audioSampleRate 22050\nselect audioSampleSize 8\ndump\n",
       [](const ZunikQTExportOptions& o) {
         // A selection writes both the value and the flag that imposes it. Sound becomes 22050 * 1
         // * 8 = 176.40 kbits/sec, and 1228.80 + 176.40 = 1405.20.
         EXPECT_EQ(o.audio.channel_count_enabled, 1);
         EXPECT_EQ(o.audio.channel_count, 1u);
         EXPECT_EQ(o.audio.sample_rate, 22050u);
         EXPECT_EQ(o.audio.sample_size_enabled, 1);
       },
       0,
       {{"summaryAudio", "text \"Linear PCM, Mono, 22050 Hz, 8 bits/sample\""},
        {"summaryDataRate", "text \"1405.20 kbits/sec\""}}},
      {"a source without sound",
       nullptr,
       Facts{0.0, true, false},
       "dump\n",
       nullptr,
       0,
       {{"audioFormat", "pop-up disabled selected 0 "}, {"summaryAudio", "text \"No Audio\""}}},
      {"the defaults again",
       [](ZunikQTExportOptions& o) {
         Mark(o);
         // The default time scale is 0 and the default data rate 153600, so both values set here
         // must change for the revert to show.
         o.time_scale = 600;
         o.video.data_rate = 1;
       },
       videoAndSound,
       "click revertToDefaults\n",
       [](const ZunikQTExportOptions& o) {
         EXPECT_EQ(o.video.data_rate, 153600u);
         EXPECT_EQ(o.time_scale, 0);
       },
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is set up once for the whole table, so the application has to be reset here,
    // before each row queues its own script.
    App_Reset();
    ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
    ASSERT_NE(o, nullptr);
    if (c.setUp) c.setUp(*o);
    // The checks on the record come after this call has returned, because OK writes the shown
    // fields into the record as it ends the run.
    EXPECT_EQ(RunWindow(o, c.facts, c.script), c.code);
    if (c.check) c.check(*o);
    EXPECT_EQ(o->output_template, c.outputTemplate);
    if (!c.lines.empty()) {
      ExpectLines(LastDump(), c.lines);
    }
    // A click on a disabled control is not a script error: the row for a source with neither kind
    // clicks the disabled OK button, expects Cancel, and passes through here too.
    EXPECT_TRUE(App_ScriptErrors().empty());
    ZunikQTExportOptionsDestroy(o);
  }
}

TEST_F(WindowRuns, TheNumericFieldsKeepOnlyDigitsAndPointsWhileTyped) {
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  ZunikQTExportUI owner(o, 0, true, true, 0, 0);
  // Loading the nib connects the controller and creates the window, so it must succeed before
  // either is used below.
  ASSERT_TRUE(loadNibNamed("ZunikQTExport", &owner));
  NSTextField* field = owner.controller()->videoDataRate;
  std::vector<std::string> seen;
  // This action takes the place of the controller's, so it gathers what the field holds when the
  // action is sent and writes nothing to the record.
  field->setAction([&](NSControl*) { seen.push_back(field->stringValue()); });
  // The minus sign, comma, e, space and x are dropped one by one as they are typed, leaving 153.2.
  // The action is sent once, at the end, so a single string is collected.
  App_QueueType("videoDataRate", "-1,5e3 x.2");
  EXPECT_EQ(NSApp()->runModalForWindow(owner.window()), NSModalResponseCancel);
  EXPECT_EQ(seen, (std::vector<std::string>{"153.2"}));
  EXPECT_EQ(o->video.data_rate, 153600u) << "typing alone writes no record field";
  ZunikQTExportOptionsDestroy(o);
}

TEST_F(WindowRuns, PopUpItemsByTag) {
  NSPopUpButton p("p");
  p.addItem("a", 1);
  p.addItem("b", 2);
  // Starts on the second item, so that a failed search that fell back to the first item would be
  // noticed.
  p.selectItemAtIndex(1);
  EXPECT_FALSE(selectItemWithTag(&p, 9));
  EXPECT_EQ(p.indexOfSelectedItem(), 1) << "the selection stays";
  EXPECT_EQ(itemWithTag(&p, 9), nullptr);
  // Tags start at 1 and indexes at 0, so tag 1 is index 0. A mix-up of the two would select the
  // wrong item.
  EXPECT_TRUE(selectItemWithTag(&p, 1));
  EXPECT_EQ(p.indexOfSelectedItem(), 0);
  EXPECT_EQ(itemWithTag(&p, 2)->title, "b");
  // A missing pop-up is an ordinary failure: false or null comes back, and nothing is
  // dereferenced.
  EXPECT_FALSE(selectItemWithTag(nullptr, 1));
  EXPECT_EQ(itemWithTag(nullptr, 1), nullptr);
}

TEST_F(WindowRuns, TheLogoOpensThePageAndTheLinkShowsThePointingHand) {
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  ZunikQTExportUI owner(o, 0, true, true, 0, 0);
  ASSERT_TRUE(loadNibNamed("ZunikQTExport", &owner));
  App_QueueClick("logo");
  EXPECT_EQ(NSApp()->runModalForWindow(owner.window()), NSModalResponseCancel);
  EXPECT_EQ(Workspace_OpenedURLs(), (std::vector<std::string>{kQuorExportWebPage}));
  // ViewNamed gives a general view. The cast yields null if the nib built another class, and the
  // assertion stops the test before the mouse calls.
  auto* link = dynamic_cast<ClickableTextView*>(owner.window()->ViewNamed("webPage"));
  ASSERT_NE(link, nullptr);
  link->mouseEntered();
  EXPECT_EQ(Cursor_Stack(), (std::vector<std::string>{"pointingHand"}));
  // Entering pushes a cursor and leaving must pop it, or the pointing hand would stay after the
  // mouse has gone.
  link->mouseExited();
  EXPECT_TRUE(Cursor_Stack().empty());
  // False tells the dialog code to handle the event itself. The call passes null for all three
  // arguments, so the filter must not read them.
  EXPECT_FALSE(MyModalFilterProc(nullptr, nullptr, nullptr));
  EXPECT_FALSE(loadNibNamed("ZunikQTExport", &owner)) << "one nib per owner";
  ZunikQTExportUI other(o, 0, true, true, 0, 0);
  // A name the loader does not know fails and leaves the owner without a window. A fresh owner is
  // used, since the first one has already loaded its nib.
  EXPECT_FALSE(loadNibNamed("Another", &other));
  EXPECT_EQ(other.window(), nullptr);
  ZunikQTExportOptionsDestroy(o);
}

TEST_F(WindowRuns, WithoutARecordEveryActionButTheLogoIsInert) {
  ZunikQTExportUI owner(nullptr, 10.0, true, true, 320, 240);
  ASSERT_TRUE(loadNibNamed("ZunikQTExport", &owner));
  ZunikQTExportController* c = owner.controller();
  // Taken before the handlers run; the comparison below shows that none of them altered what the
  // window displays.
  const std::string before = owner.window()->Dump();
  using Method = void (ZunikQTExportController::*)(NSControl*);
  // Handlers that need a record. logoPushed is left out because it opens the page without one,
  // which the end of the test checks.
  const Method actions[] = {
      &ZunikQTExportController::audioFormatPushed,
      &ZunikQTExportController::audioChannelCountPushed,
      &ZunikQTExportController::audioSampleRatePushed,
      &ZunikQTExportController::audioSampleSizePushed,
      &ZunikQTExportController::fileFormatPushed,
      &ZunikQTExportController::fileTemplatePushed,
      &ZunikQTExportController::videoFormatPushed,
      &ZunikQTExportController::videoDataRateTypePushed,
      &ZunikQTExportController::videoPreserveAspectRatioTypePushed,
      &ZunikQTExportController::videoPreserveAspectRatioTogglePushed,
      &ZunikQTExportController::videoFrameRatePreserveTogglePushed,
      &ZunikQTExportController::videoDataRatePushed,
      &ZunikQTExportController::videoFrameRatePushed,
      &ZunikQTExportController::videoWidthPushed,
      &ZunikQTExportController::videoHeightPushed,
      &ZunikQTExportController::videoSizeTypePushed,
      &ZunikQTExportController::videoVariantPushed,
      &ZunikQTExportController::videoProfilePushed,
      &ZunikQTExportController::videoOptionsPushed,
      &ZunikQTExportController::audioOptionsPushed,
      &ZunikQTExportController::revertToDefaultsPushed,
      &ZunikQTExportController::okPushed,
      &ZunikQTExportController::cancelPushed,
  };
  // The sender is null as well, so on this path a handler must not reach for the sender's value.
  for (Method m : actions) (c->*m)(nullptr);
  c->updateInterfaceFromOptions();
  EXPECT_EQ(owner.window()->Dump(), before);
  EXPECT_EQ(Dialog_PendingSteps(), 0u);
  // The run is ended by the script running out: Cancel does nothing either.
  App_QueueClick("okButton");
  EXPECT_EQ(NSApp()->runModalForWindow(owner.window()), NSModalResponseCancel);
  // Clicking OK did not stop the modal loop either: the host ran out of queued steps once and
  // ended the run itself.
  EXPECT_EQ(App_Overruns(), 1);
  c->logoPushed(nullptr);
  EXPECT_EQ(Workspace_OpenedURLs().size(), 1u);
}

// ---- The codec's settings dialog -------------------------------------------------

struct CodecDialog : WindowTest {};

// Runs the codec's own dialog from the options button. A changed setting must swap the stored
// bytes and clear the template, while Cancel, or OK with nothing changed, must leave both as they
// were.
TEST_F(CodecDialog, AChangeReplacesTheVideoExtraDataAndNoChangeOrCancelLeavesIt) {
  const struct {
    const char* what;
    // Item 1 is OK and item 2 is Cancel. A pair such as {8, 2} passes the value 2 along with the
    // click.
    std::vector<std::pair<DialogItemIndex, int32_t>> clicks;  // value -1: a plain click
    bool changed;
  } cases[] = {
      {"a flag turned on and OK", {{8, 2}, {13, -1}, {1, -1}}, true},
      {"OK without a change", {{1, -1}}, false},
      {"a flag turned on and Cancel", {{8, 2}, {13, -1}, {2, -1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
    // A new record already carries the codec's settings. Without them, before would hold nothing
    // useful to compare against.
    ASSERT_GE(o->video.extra_data_size, 2664u) << "the codec's settings";
    o->output_template = kMark;
    const Bytes before = VideoExtra(*o);
    for (const auto& [item, value] : c.clicks) {
      if (value < 0) {
        Dialog_QueueClick(item);
      } else {
        Dialog_QueueClick(item, value);
      }
    }
    // Both queued checks hold this by reference and run later, inside RunWindow, so it must live
    // in the loop body and not inside a lambda.
    long frontsBefore = 0;
    // Steps run in the order they are queued: this one reads the count before the click, and the
    // next one runs once the dialog has closed.
    App_QueueCheck([&](NSWindow* w) {
      frontsBefore = w->FrontCount();
      EXPECT_EQ(Dialog_Front(), nullptr);
    });
    App_QueueClick("videoOptions");
    App_QueueCheck([&](NSWindow* w) {
      EXPECT_EQ(w->FrontCount(), frontsBefore + 1) << "the window comes back to the front";
      EXPECT_TRUE(w->IsFront());
      EXPECT_TRUE(w->isKeyWindow());
    });
    // The script is empty because the steps were queued beforehand. Nothing clicks OK in the
    // export window, so the result is Cancel even where the codec's dialog was accepted.
    EXPECT_EQ(RunWindow(o, Facts{}, ""), NSModalResponseCancel);
    EXPECT_EQ(Dialog_PendingSteps(), 0u) << "the codec's dialog ran";
    EXPECT_TRUE(Dialog_ScriptErrors().empty());
    EXPECT_EQ(Dialog_LiveDialogs(), 0);
    const Bytes after = VideoExtra(*o);
    if (c.changed) {
      // The new settings replace the old ones at the same length; appended data would make the
      // record grow.
      ASSERT_EQ(after.size(), before.size());
      EXPECT_NE(after, before);
      EXPECT_EQ(o->output_template, 0);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(o->output_template, kMark);
    }
    EXPECT_EQ(CountComponentInstances(CodecCompressor()), 0) << "the codec is closed";
    ZunikQTExportOptionsDestroy(o);
    Dialog_Reset();
  }
}

// ---- The AAC settings dialog, on a stand-in for the sound compression component ----

struct FakeSoundCompression {
  ComponentResult openResult = 0, propertyResult = 0, requestResult = 0, getResult = 0;
  Bytes settingsOut;  // what SCGetSettingsAsAtomContainer hands back
  // A copy of each container loaded into the component; it stays empty while the record has no
  // audio extra data.
  std::vector<Bytes> settingsIn;
  std::vector<std::pair<OSType, Bytes>> properties;
  int requests = 0;
  // Goes up on open and down on close, and must be back at 0 when a test ends.
  int open = 0;
};
// Global because the entry point is a plain function, registered with no data of its own to reach
// the state through.
FakeSoundCompression gFake;

// Plays the component: the selector in what picks the call, and the arguments lie in params in the
// order used here.
ComponentResult FakeEntry(ComponentParameters* p, Handle) {
  switch (p->what) {
    case kComponentOpenSelect:
      if (gFake.openResult == 0) ++gFake.open;
      return gFake.openResult;
    case kComponentCloseSelect:
      // The Component Manager may send a close after an open that was refused. Such an open was
      // not counted, so its close must not be counted either, or the total would drop to -1.
      if (gFake.openResult == 0) --gFake.open;
      return 0;
    case kSCSetSettingsFromAtomContainerSelect: {
      Handle h = reinterpret_cast<Handle>(p->params[0]);
      gFake.settingsIn.push_back(BytesOf(h));
      return 0;
    }
    case kQTSetComponentPropertySelect: {
      // Properties of another class are refused, so a wrong class shows up as a paramErr in the
      // controller's log.
      if (OSType(p->params[0]) != kQTPropertyClass_SCAudio) return paramErr;
      const auto* bytes = reinterpret_cast<const uint8_t*>(p->params[3]);
      // params[1] is the property id, params[2] the size in bytes and params[3] the data. The
      // bytes are copied so that the tests can compare them after the call has returned.
      gFake.properties.push_back({OSType(p->params[1]), Bytes(bytes, bytes + p->params[2])});
      return gFake.propertyResult;
    }
    case kSCRequestImageSettingsSelect:
      ++gFake.requests;
      return gFake.requestResult;
    case kSCGetSettingsAsAtomContainerSelect: {
      auto* out = reinterpret_cast<QTAtomContainer*>(p->params[0]);
      // Returns before writing to out, so after a failure the caller has no container from this
      // call.
      if (gFake.getResult != 0) return gFake.getResult;
      *out = HandleOf(gFake.settingsOut);
      return 0;
    }
    default:
      return badComponentSelector;
  }
}

// The platform's own converter, where it is built.
Component RealSoundCompression() {
  // The flags and their mask are both 0, so the search goes by type, subtype and manufacturer. The
  // result is null where no such component is registered.
  const ComponentDescription d{StandardCompressionType, StandardCompressionSubTypeAudio, FourCharCode("appl"), 0, 0};
  return FindNextComponent(nullptr, &d);
}

// Puts a fake sound compression component in the place of the platform's, so the tests can choose
// each result and read each argument.
struct AacDialog : WindowTest {
  Component fake = nullptr;
  Component real = nullptr;  // captured by the stand-in while the test runs
  void SetUp() override {
    WindowTest::SetUp();
    // The state is global and outlives a test, so it is cleared before each one.
    gFake = FakeSoundCompression{};
    real = RealSoundCompression();
    // Same type and subtype as the platform's component but another manufacturer, so
    // RealSoundCompression does not find this one.
    const ComponentDescription d{StandardCompressionType, StandardCompressionSubTypeAudio, FourCharCode("test"), 0, 0};
    fake = RegisterComponent(&d, FakeEntry, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(fake, nullptr);
    if (real) {
      // A captured component drops out of component searches, so opening the default one reaches
      // the fake.
      ASSERT_EQ(CaptureComponent(real, fake), real);
    }
  }
  void TearDown() override {
    if (real) {
      // Released before the component that captured it is unregistered, so later tests find the
      // platform's converter again.
      EXPECT_EQ(UncaptureComponent(real), noErr);
    }
    // Null when a test has already unregistered it.
    if (fake) UnregisterComponent(fake);
    EXPECT_EQ(gFake.open, 0) << "the component is closed";
    WindowTest::TearDown();
  }
  // Runs the AAC settings button on an AAC record; the standard error.
  std::string Push(ZunikQTExportOptions* o) {
    ::testing::internal::CaptureStderr();
    App_QueueClick("audioOptions");
    RunWindow(o, Facts{}, "");
    return ::testing::internal::GetCapturedStderr();
  }
  // File format 2 is set because AAC is disabled under format 1. The caller destroys the record.
  static ZunikQTExportOptions* AacRecord() {
    ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
    o->file.format = 2;
    o->audio.format = 3;
    o->output_template = kMark;
    return o;
  }
};

// The words as they lie in memory, in the machine's own byte order, which is how the controller
// passes its lists.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

TEST_F(AacDialog, OKStoresTheSettingsAsAudioExtraDataAndLimitsTheDialogToAac) {
  gFake.settingsOut = Pattern(60, 9);  // the converter's settings, a bit rate among them
  ZunikQTExportOptions* o = AacRecord();
  EXPECT_EQ(Push(o), "");
  EXPECT_EQ(AudioExtra(*o), gFake.settingsOut);
  EXPECT_EQ(o->output_template, 0);
  EXPECT_TRUE(gFake.settingsIn.empty()) << "no settings to load the first time";
  // The formats come first and the channel layouts second, and both lists end with a 0 word.
  ASSERT_EQ(gFake.properties.size(), 2u);
  EXPECT_EQ(gFake.properties[0].first, kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList);
  EXPECT_EQ(gFake.properties[0].second, Words({FourCharCode("aac "), 0}));
  EXPECT_EQ(gFake.properties[1].first, kQTSCAudioPropertyID_ClientRestrictedChannelLayoutTagList);
  // A layout tag has the layout's number in the upper 16 bits and the channel count in the lower:
  // 101 * 65536 + 2 is stereo.
  EXPECT_EQ(gFake.properties[1].second, Words({(101u << 16) + 2, 0}));

  // The same settings again: loaded into the dialog, nothing changes.
  o->output_template = kMark;
  EXPECT_EQ(Push(o), "");
  ASSERT_EQ(gFake.settingsIn.size(), 1u);
  EXPECT_EQ(gFake.settingsIn[0], gFake.settingsOut);
  // The dialog was accepted, yet it returned bytes equal to the stored ones. The template is
  // cleared when the data differs, not merely because OK was pressed.
  EXPECT_EQ(o->output_template, kMark);
  ZunikQTExportOptionsDestroy(o);
}

TEST_F(AacDialog, TheChannelLayoutsFollowTheChannelCount) {
  const struct {
    // One channel gives the mono tag and six give four 5.1 layouts. Two gives stereo, and so does
    // four, which has no list of its own.
    uint32_t channels;
    Bytes layouts;
  } cases[] = {
      {1, Words({(100u << 16) + 1, 0})},
      {6, Words({(121u << 16) + 6, (122u << 16) + 6, (123u << 16) + 6, (124u << 16) + 6, 0})},
      {2, Words({(101u << 16) + 2, 0})},
      {4, Words({(101u << 16) + 2, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    // The fake keeps adding to this log, so without clearing it index 1 would still be the first
    // row's layouts.
    gFake.properties.clear();
    ZunikQTExportOptions* o = AacRecord();
    o->audio.channel_count = c.channels;
    Push(o);
    ASSERT_EQ(gFake.properties.size(), 2u);
    EXPECT_EQ(gFake.properties[1].second, c.layouts);
    ZunikQTExportOptionsDestroy(o);
  }
}

TEST_F(AacDialog, AFailedStepLogsTheCallAndChangesNothing) {
  const struct {
    const char* call;
    // Makes one step of the sequence fail; the name in call and the number in code must both
    // appear in the log.
    std::function<void()> fail;
    int code;
  } cases[] = {
      {"SCRequestImageSettings", [] { gFake.requestResult = -128; }, -128},
      {"QTSetComponentProperty", [] { gFake.propertyResult = paramErr; }, -50},
      {"SCGetSettingsAsAtomContainer", [] { gFake.getResult = memFullErr; }, -108},
      {"OpenADefaultComponent", [] { gFake.openResult = -108; }, -108},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The reset comes before fail, or it would wipe out the error just set.
    gFake = FakeSoundCompression{};
    // Gives the component something to return, so that settings stored despite an error would show
    // up as a non-zero extra data size.
    gFake.settingsOut = Pattern(40, 1);
    c.fail();
    ZunikQTExportOptions* o = AacRecord();
    const std::string log = Push(o);
    // rfind with position 0 matches at the very start, so this tests the prefix. The text between
    // it and the error is left unchecked.
    EXPECT_EQ(log.rfind("[DEBUG] -[ZunikQTExportController audioOptionsPushed:] at ", 0), 0u) << log;
    EXPECT_NE(log.find(": Got error " + std::to_string(c.code) + " from " + c.call + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";
    EXPECT_EQ(o->audio.extra_data_size, 0u);
    EXPECT_EQ(o->output_template, kMark);
    ZunikQTExportOptionsDestroy(o);
  }
}

TEST_F(AacDialog, OnlyAnAacRecordOpensTheDialogAndNoComponentIsLogged) {
  ZunikQTExportOptions* o = AacRecord();
  o->audio.format = 1;
  EXPECT_EQ(Push(o), "");
  EXPECT_EQ(gFake.requests, 0);
  o->audio.format = 3;
  // The platform's component is still captured at this point, so nothing is left to open, and the
  // logged error is -3000.
  UnregisterComponent(fake);
  // Keeps TearDown from unregistering the component a second time.
  fake = nullptr;
  const std::string log = Push(o);
  EXPECT_NE(log.find("Got error -3000 from OpenADefaultComponent\n"), std::string::npos) << log;
  ZunikQTExportOptionsDestroy(o);
}

#if QUOR_HAVE_LIBAV
// The same button on the platform's converter: OK stores the converter's
// settings as the audio extra data; the next time the dialog starts from
// them; Cancel changes nothing.
TEST_F(WindowRuns, TheAacDialogOfTheConverterStoresItsSettingsAsAudioExtraData) {
  // This test uses the plain window fixture, so the platform's converter is not captured and its
  // own dialog runs.
  ASSERT_NE(RealSoundCompression(), nullptr);
  ZunikQTExportOptions* o = ZunikQTExportOptionsCreate();
  o->file.format = 2;
  o->audio.format = 3;
  o->audio.channel_count = 1;
  o->output_template = kMark;
  // The button opens the converter's dialog, and the two steps after it are carried out there.
  App_QueueClick("audioOptions");
  App_QueueSelect("bitRate", 96000);
  App_QueueClick("ok");
  ::testing::internal::CaptureStderr();
  RunWindow(o, Facts{}, "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  QTAtomContainer expected = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&expected), noErr);
  // Big-endian values: 0x00017700 is 96000 bits per second, and {0, 100, 0, 1} is the mono tag,
  // 100 * 65536 + 1, which follows from the single channel set above.
  const uint8_t rate[4] = {0, 1, 0x77, 0}, mono[4] = {0, 100, 0, 1};
  // The whole container is compared byte for byte, so the rate has to be inserted before the
  // layout, as the converter does.
  ASSERT_EQ(QTInsertChild(expected, kParentAtomIsContainer, kSCAudioBitRateType, 1, 0, 4, rate, nullptr), noErr);
  ASSERT_EQ(QTInsertChild(expected, kParentAtomIsContainer, kSCAudioChannelLayoutType, 1, 0, 4, mono, nullptr), noErr);
  EXPECT_EQ(AudioExtra(*o), BytesOf(expected));
  QTDisposeAtomContainer(expected);
  EXPECT_EQ(o->output_template, 0);

  const Bytes stored = AudioExtra(*o);
  o->output_template = kMark;
  App_QueueClick("audioOptions");
  // Runs while the dialog is open and before the next selection, so the 96000 seen here can only
  // come from the stored settings.
  App_QueueCheck([](NSWindow* w) {
    EXPECT_EQ(LineOf(w->Dump(), "bitRate").rfind("pop-up selected 96000 \"96 kbit/s\"", 0), 0u) << w->Dump();
  });
  // Another rate is chosen before Cancel, so that settings kept by mistake would differ from the
  // stored bytes.
  App_QueueSelect("bitRate", 256000);
  App_QueueClick("cancel");
  ::testing::internal::CaptureStderr();
  RunWindow(o, Facts{}, "");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Cancel reaches the controller as error -128 and is logged like a failure, though the record
  // stays as it was.
  EXPECT_NE(log.find("Got error -128 from SCRequestImageSettings\n"), std::string::npos) << log;
  EXPECT_EQ(AudioExtra(*o), stored);
  EXPECT_EQ(o->output_template, kMark);
  EXPECT_EQ(CountComponentInstances(RealSoundCompression()), 0) << "the converter is closed";
  ZunikQTExportOptionsDestroy(o);
}
#endif

}  // namespace
