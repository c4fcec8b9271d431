// Rate control's steps around each VOP: before it is coded (quantiser and
// f_code), after motion estimation, and after it is written.
#pragma once

#include <cstdint>

#include "core/prefs.h"

struct ZunikParams;

// The rate-control modes (rcMode).
enum : int32_t {
  kRcFixedQuant = 0,   // fixedQP for every VOP
  kRcOnePass = 1,      // towards bytesPerFrame over periods of 300 VOPs
  kRcFirstPass = 2,    // fixed quantisers, and a log of the VOP sizes
  kRcSecondPass = 3,   // quantisers from the first pass's log
  kRcShortPeriod = 4,  // as 1 over periods of 5 VOPs, skipping pictures when over
  kRcNone = 5,         // preferences not applied yet
};

// The largest f_code (its search range and penalty row are the last there
// are), and the ratio that stands for no adaptation yet.
inline constexpr int32_t kLargestFCode = 7;
inline constexpr float kNoFCodeRatio = 100000.0f;

extern "C" {
// Whether the context's rate-control mode can code a VOP now: 0, or 1 when it
// cannot start. Tested before a picture is taken, so that a refusal changes
// nothing. The first pass creates (truncates) its log here on its first call,
// and refuses every call once a record could not be written, until
// preferences are applied again. The second pass reads its log here on its
// first call, and refuses each call until it could. A context whose
// preferences were never applied (mode 5, no quantiser) is refused.
int32_t StartPassSettings(ZunikParams* context);
// Before the VOP: the quantiser and the f_code. 0, or 1 when the mode cannot
// code the VOP (the second pass not set up and its log unusable).
int32_t InitializePassSettings(ZunikParams* context);
// After motion estimation, when the VOP's motion cost is known.
void UpdatePassSettings(ZunikParams* context);
// After the VOP is written and its size is known. Mode 4 may leave a skip
// request: the Vop's vopType not coded.
void FinalizePassSettings(ZunikParams* context);
// The first pass's record of the VOP just coded, appended to the log before
// the VOP is delivered. 0 (also in the other modes), or 1 when it cannot be
// written: the log is then incomplete, and the pass refuses to go on.
int32_t WritePassLogRecord(ZunikParams* context);
// The f_code between VOPs from the vector statistics of the last VOP, or from
// the picture size when it wrote no vectors.
void SetAutoFCode(ZunikParams* context);
}

// The option flags in force while one VOP is coded in the given mode: the
// first pass drops adaptive quantisation, quarter-pel and the bit-count
// decision (and, when fast, four vectors and half-pel), the second pass
// adaptive quantisation. The header block describes VOPs with these flags.
OptionFlags RateControl_VopFlags(int32_t rcMode, OptionFlags flags);

// What the rate-control steps and the VOP coder change in the rate-control
// state for one VOP, so that a VOP that is undone leaves it as it was.
struct PassSettingsUndo {
  int32_t onePassReady, onePassOrigin, periodFrames, periodLeft, quantVotes;
  int64_t bitsPerFrame, targetBits, vopBits, lastVopBits, frameCost, periodBits, bucket, intraCost;
  int32_t rcQuant, lastQuant, mbOverheadBits, lastOverheadBits, mbTextureBits;
  double modelX1, prevModelX1, modelX2, avgQuant;
  uint32_t passFrame;
  uint32_t pastEndQP;  // the second pass's, set when first needed
  bool operator==(const PassSettingsUndo&) const = default;
};
PassSettingsUndo PassSettings_Save(const ZunikParams* context);
void PassSettings_Restore(ZunikParams* context, const PassSettingsUndo& saved);

// The B-VOP quantiser derived from an anchor quantiser.
inline int32_t RateControl_BQuant(int32_t q) {
  const int32_t b = (3 * q) / 2 + 1;
  return b < 31 ? b : 31;
}
