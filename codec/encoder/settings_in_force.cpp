// A running encoder may be given new preferences between pictures. Those that
// the VOL carries (quarter-pel, B-VOPs, MPEG quantisation and its matrices) or
// that decide whether references are reconstructed (keyInterval 0) change
// only at an I-VOP, the first picture taken after the change, which carries
// its own header block. Every VOP is coded with the settings of the last such
// I-VOP before it in coding order, so that it decodes under the VOL it
// follows; a B-VOP decided before a later change keeps them too.
#include <cstring>

#include "core/context.h"
#include "core/hooks.h"
#include "core/quant.h"
#include "encoder/encode_driver_internal.h"
#include "encoder/pass_settings.h"

namespace {

constexpr OptionFlags kVolFlags = kOptionQuarterPel | kOptionBVops | kOptionMpegQuant;

void Current(const ZunikParams* c, StreamSettings* s) {
  s->volFlags = RateControl_VopFlags(c->rateControl.rcMode, c->rateControl.rcFlags) & kVolFlags;
  s->keyInterval = c->prefs.keyInterval;
  s->matrixType = c->prefs.matrixType;
  std::memcpy(s->intraMatrix, c->intraMatrix, sizeof s->intraMatrix);
  std::memcpy(s->interMatrix, c->interMatrix, sizeof s->interMatrix);
}

bool MatricesEqual(const StreamSettings& a, const StreamSettings& b) {
  return a.matrixType == b.matrixType &&
         std::memcmp(a.intraMatrix, b.intraMatrix, sizeof a.intraMatrix) == 0 &&
         std::memcmp(a.interMatrix, b.interMatrix, sizeof a.interMatrix) == 0;
}

bool Equal(const StreamSettings& a, const StreamSettings& b) {
  if (a.volFlags != b.volFlags || (a.keyInterval == 0) != (b.keyInterval == 0)) return false;
  return !(a.volFlags & kOptionMpegQuant) || MatricesEqual(a, b);
}

void UpdateMatrixTables(ZunikParams* c) {
  Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Intra)(c->intraMatrix, c->intraMatrixTable);
  Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Inter)(c->interMatrix, c->interMatrixTable);
}

}  // namespace

bool Settings_NotePicture(ZunikParams* c, FrameNode* record, bool first) {
  RateControlState& rc = c->rateControl;
  StreamSettings current;
  Current(c, &current);
  if (!first) {
    const StreamSettings& latest =
        rc.pendingCount > 0 ? rc.pendingSettings[rc.pendingCount - 1] : rc.settingsInForce;
    if (!rc.settingsValid && rc.pendingCount == 0) return false;
    if (Equal(current, latest)) return false;
  }
  // One entry per waiting record at most, so the list never fills.
  if (rc.pendingCount == kFrameRecordCount) return false;
  const int32_t i = rc.pendingCount++;
  rc.pendingSettings[i] = current;
  rc.pendingSwitch[i] = record;
  rc.pendingHeaderBlock[i] = first ? 0 : 1;
  return !first;
}

const StreamSettings* Settings_ForRecord(const ZunikParams* c, const FrameNode* record,
                                         int32_t* headerBlock) {
  const RateControlState& rc = c->rateControl;
  *headerBlock = 0;
  // Switches are I-VOPs, coded in the order they were taken.
  if (rc.pendingCount > 0 && rc.pendingSwitch[0] == record) {
    *headerBlock = rc.pendingHeaderBlock[0];
    return &rc.pendingSettings[0];
  }
  return rc.settingsValid ? &rc.settingsInForce : nullptr;
}

void Settings_Coded(ZunikParams* c, const FrameNode* record) {
  RateControlState& rc = c->rateControl;
  if (rc.pendingCount == 0 || rc.pendingSwitch[0] != record) return;
  rc.settingsInForce = rc.pendingSettings[0];
  rc.settingsValid = 1;
  for (int32_t i = 1; i < rc.pendingCount; ++i) {
    rc.pendingSettings[i - 1] = rc.pendingSettings[i];
    rc.pendingSwitch[i - 1] = rc.pendingSwitch[i];
    rc.pendingHeaderBlock[i - 1] = rc.pendingHeaderBlock[i];
  }
  rc.pendingCount -= 1;
}

SettingsScope::SettingsScope(ZunikParams* c, const StreamSettings* use) : context_(c) {
  if (!use) return;
  StreamSettings current;
  Current(c, &current);
  if (Equal(current, *use)) return;
  RateControlState& rc = c->rateControl;
  active_ = true;
  flags_ = rc.rcFlags;
  keyInterval_ = c->prefs.keyInterval;
  matrixType_ = c->prefs.matrixType;
  rc.rcFlags = (rc.rcFlags & ~kVolFlags) | use->volFlags;
  if ((current.keyInterval == 0) != (use->keyInterval == 0)) c->prefs.keyInterval = use->keyInterval;
  if ((use->volFlags & kOptionMpegQuant) && !MatricesEqual(current, *use)) {
    matrices_ = true;
    std::memcpy(intra_, c->intraMatrix, sizeof intra_);
    std::memcpy(inter_, c->interMatrix, sizeof inter_);
    std::memcpy(c->intraMatrix, use->intraMatrix, sizeof c->intraMatrix);
    std::memcpy(c->interMatrix, use->interMatrix, sizeof c->interMatrix);
    c->prefs.matrixType = use->matrixType;
    UpdateMatrixTables(c);
  }
}

SettingsScope::~SettingsScope() {
  if (!active_) return;
  ZunikParams* c = context_;
  c->rateControl.rcFlags = flags_;
  c->prefs.keyInterval = keyInterval_;
  c->prefs.matrixType = matrixType_;
  if (matrices_) {
    std::memcpy(c->intraMatrix, intra_, sizeof intra_);
    std::memcpy(c->interMatrix, inter_, sizeof inter_);
    UpdateMatrixTables(c);
  }
}
