// What the settings dialog's tests share: the component's resource file
// current as the RequestSettings selector makes it, a record to edit, the
// reading of the front dialog's items, and checks that every run leaves
// nothing behind (dialogs, procedures, script steps, navigation replies).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "QuickTime/codec/settings_dialog.h"
#include "platform/dialogs.h"

namespace quortest {

struct DialogTest : ::testing::Test {
  int16_t resFile = -1;
  long upps = 0;
  Prefs prefs{};
  void SetUp() override;
  void TearDown() override;
  // The settings dialog on prefs.
  OSErr RunSettings();
};

// The component's default settings.
Prefs DefaultSettings();
bool Valid(const Prefs& p);
bool Same(const Prefs& a, const Prefs& b);

ControlRef Item(DialogRef d, DialogItemIndex item);
std::string Text(DialogRef d, DialogItemIndex item);
int32_t Value(DialogRef d, DialogItemIndex item);
bool Active(DialogRef d, DialogItemIndex item);
// The mode pane the dialog shows: 200 to 204, or 0.
int16_t ShownPane(DialogRef d);

// Queues a check of the front dialog.
inline void Check(std::function<void(DialogRef)> check) { Dialog_QueueCheck(std::move(check)); }
// Chooses a tab, and a mode item on the Mode tab.
inline void Tab(int32_t tab) { Dialog_QueueClick(8, tab); }
inline void Mode(int32_t modeItem) { Dialog_QueueClick(9, modeItem); }
inline void OK() { Dialog_QueueClick(1); }
inline void Cancel() { Dialog_QueueClick(2); }

}  // namespace quortest
