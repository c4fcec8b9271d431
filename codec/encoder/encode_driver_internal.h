// Steps of the encode driver shared between its files.
#pragma once

#include <cstdint>

#include "core/prefs.h"
#include "encoder/encode_driver.h"

struct FrameList;
struct FrameNode;
struct StreamSettings;
struct ZunikParams;

// The stages installed by EncodeDriver_SetStages, or the library's own.
CompressFrameFn EncodeDriver_CompressFrame();
PreMotionFn EncodeDriver_PreMotion();

// PreCompressPixMap and VopModeDecision that also name the list the record
// handed out was taken from (null when none was), so that a failed VOP can
// put it back.
FrameNode* PreCompressPixMapFrom(ZunikParams* context, FrameList** from);
FrameNode* VopModeDecisionFrom(ZunikParams* context, FrameNode* record, FrameList** from);

// Frame lists beyond appending: removal from the head and a return to it.
FrameNode* TakeFrameFromHead(FrameList* list);
void ReturnFrameToHead(FrameList* list, FrameNode* node);

// Settings that may change only at an I-VOP (StreamSettings).
// At a picture taken in: the first picture takes the current settings; a
// later one does too, and must be an I-VOP (true), when they differ from the
// settings the last such picture took.
bool Settings_NotePicture(ZunikParams* context, FrameNode* record, bool first);
// The settings record is to be coded with (null: the current ones), and
// whether it must carry the header block whatever 0x200 says.
const StreamSettings* Settings_ForRecord(const ZunikParams* context, const FrameNode* record,
                                         int32_t* headerBlock);
// After record was coded: the settings it took are in force.
void Settings_Coded(ZunikParams* context, const FrameNode* record);

// While it lives, the context's option flags, keyInterval and matrices are
// those of use (null: nothing changes) where the current ones differ; the
// destructor puts the current ones back. Nothing is allocated.
class SettingsScope {
 public:
  SettingsScope(ZunikParams* context, const StreamSettings* use);
  ~SettingsScope();
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;

 private:
  ZunikParams* context_;
  bool active_ = false;
  bool matrices_ = false;
  OptionFlags flags_ = 0;
  int32_t keyInterval_ = 0;
  int32_t matrixType_ = 0;
  uint32_t intra_[64];
  uint32_t inter_[64];
};
