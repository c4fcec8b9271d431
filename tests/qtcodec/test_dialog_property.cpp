// Seeded random walks through the settings dialog: clicks, drags, page
// clicks and keys on whatever the front dialog shows, over every tab and
// pane and into the matrix editor, ended with OK. Every walk must leave a
// valid record, which the copy into the settings handle then keeps as it is.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QuickTime/codec/library_binding.h"
#include "platform/image_codec.h"
#include "tests/qtcodec/dialog_host.h"
#include "tests/qtcodec/host.h"

namespace {

using namespace quortest;

// Chooses the next step from what the front dialog shows, queues it and
// itself after it, until its budget is spent; then leaves the editor, if it
// is open, and ends the settings dialog with OK.
struct Walk {
  explicit Walk(uint32_t seed, int steps) : rng(seed), budget(steps) {}
  std::mt19937 rng;
  int budget;
  std::set<int> panes, tabs;
  bool editor = false;

  int Pick(int n) { return int(rng() % uint32_t(n)); }
  int32_t Between(int32_t lo, int32_t hi) { return lo + Pick(hi - lo + 1); }

  void Queue() {
    Dialog_QueueCheck([this](DialogRef d) { Next(d); });
  }

  void Next(DialogRef d) {
    const bool inEditor = Dialog_ResourceID(d) == kMatrixEditorDialogID;
    if (inEditor) editor = true;
    else {
      tabs.insert(Value(d, 8));
      if (Value(d, 8) == 1) panes.insert(ShownPane(d));
    }
    if (--budget < 0) {
      if (inEditor) {
        Dialog_QueueClick(DialogItemIndex(Pick(2) ? 1 : 2));
        Queue();
      } else {
        Dialog_QueueClick(1);
      }
      return;
    }
    if (!inEditor && Pick(4) == 0) {
      // The tabs and the rate-control pop-up often, so that every pane comes up.
      if (Pick(2) || Value(d, 8) != 1)
        Dialog_QueueClick(8, Between(1, 3));
      else
        Dialog_QueueClick(9, Between(1, 6));
      Queue();
      return;
    }
    std::vector<DialogItemIndex> candidates;
    for (DialogItemIndex i = 3; i <= CountDITL(d); ++i) {
      ControlRef c = Item(d, i);
      if (!Dialog_ItemEnabled(c) || !IsControlActive(c)) continue;
      // Defaults would undo the walk: seldom.
      if (i == 3 && !inEditor && Pick(8) != 0) continue;
      candidates.push_back(i);
    }
    const DialogItemIndex item = candidates[size_t(Pick(int(candidates.size())))];
    ControlRef c = Item(d, item);
    const OSType kind = Dialog_ControlKind(c);
    const int32_t lo = GetControl32BitMinimum(c), hi = GetControl32BitMaximum(c);
    if (kind == kControlKindPopupButton || kind == kControlKindTabs) {
      int32_t v = Between(lo, hi);
      if (item == 9 && v == 4) v = 5;  // the separator cannot be chosen
      Dialog_QueueClick(item, v);
    } else if (kind == kControlKindSlider) {
      switch (Pick(3)) {
        case 0: {
          std::vector<int32_t> positions(size_t(Between(1, 4)));
          for (int32_t& p : positions) p = Between(lo - 2, hi + 2);
          Dialog_QueueDrag(item, positions);
          break;
        }
        case 1: Dialog_QueuePage(item, Between(lo, hi)); break;
        default: Dialog_QueueClick(item); break;
      }
    } else if (kind == kControlKindEditText) {
      static const char keys[] = "0123456789012345\b\x1c\x1d-x";
      std::string typed(size_t(Between(1, 4)), ' ');
      for (char& k : typed) k = keys[Pick(int(sizeof keys - 1))];
      if (Pick(2))
        Dialog_QueueKeys(item, typed, DialogSelection{0, kSelectAll});
      else
        Dialog_QueueKeys(item, typed);
    } else {
      Dialog_QueueClick(item);
    }
    Queue();
  }
};

// A valid starting record of the seed's own.
Prefs StartOf(uint32_t seed) {
  std::mt19937 rng(seed * 7919u + 1u);
  auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  Prefs p = DefaultSettings();
  p.rateControlMode = uint32_t(pick(0, 4));
  p.fixedQP = pick(1, 31);
  p.minQP = pick(1, 31);
  p.maxQP = pick(p.minQP, 31);
  p.matrixType = pick(0, 2);
  p.preset = pick(-1, 4);
  p.secondPassFreeQP = pick(0, 1);
  p.secondPassParam = pick(0, 3) * 100;
  p.secondPassWeight = float(pick(1, 10)) / 10.0f;
  p.keyInterval = pick(0, 500);
  p.flags ^= uint32_t(pick(0, 0xFFFF)) & 0x265Cu;
  return p;
}

struct DialogProperty : DialogTest {};

TEST_F(DialogProperty, RandomWalksEndedWithOKLeaveAValidRecord) {
  std::set<int> panes, tabs;
  int editors = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    prefs = StartOf(seed);
    ASSERT_TRUE(Valid(prefs));
    const long made = Dialog_UPPsMade(), disposed = Dialog_UPPsDisposed();
    Walk walk(seed, 80);
    walk.Queue();
    EXPECT_EQ(RunSettings(), noErr);
    EXPECT_EQ(Prefs_Check(&prefs), 0);
    Prefs copied;
    ZunikXCDBindLibrary().Prefs_UpgradeCopy(&prefs, &copied);
    EXPECT_TRUE(Same(copied, prefs)) << "the copy keeps the record, never the defaults";
    EXPECT_EQ(Dialog_UPPsMade() - made, Dialog_UPPsDisposed() - disposed);
    panes.insert(walk.panes.begin(), walk.panes.end());
    tabs.insert(walk.tabs.begin(), walk.tabs.end());
    editors += walk.editor;
    if (HasFailure()) break;
  }
  for (int pane : {200, 201, 202, 203, 204}) EXPECT_EQ(panes.count(pane), 1u) << "pane " << pane << " visited";
  EXPECT_EQ(tabs, (std::set<int>{1, 2, 3}));
  EXPECT_GT(editors, 0) << "the matrix editor opened";
}

TEST_F(DialogProperty, TheHandleReceivesExactlyTheDialogsRecord) {
  ComponentInstance ci = OpenComponent(Compressor());
  ASSERT_NE(ci, nullptr);
  for (uint32_t seed = 101; seed <= 106; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Prefs start = StartOf(seed);
    prefs = start;
    Walk direct(seed, 60);
    direct.Queue();
    ASSERT_EQ(RunSettings(), noErr);
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(&start, &h, sizeof start), noErr);
    Walk throughHost(seed, 60);
    throughHost.Queue();
    EXPECT_EQ(ImageCodecRequestSettings(ci, h, nullptr, nullptr), noErr);
    ASSERT_EQ(GetHandleSize(h), 2664);
    EXPECT_EQ(std::memcmp(*h, &prefs, sizeof prefs), 0) << "the same walk, the same record";
    EXPECT_TRUE(Valid(prefs));
    DisposeHandle(h);
  }
  CloseComponent(ci);
}

}  // namespace
