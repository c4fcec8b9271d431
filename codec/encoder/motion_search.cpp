/*
 * Assigns zero motion to the macroblocks whose coded bit is set and leaves the entries of the
 * others untouched. For a P-VOP it also clears their cost records and returns their summed luma
 * deviation as the frame cost; for a B-VOP it clears only the first of each macroblock's four
 * forward vectors.
 */
#include "encoder/motion_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/context.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "core/frame_node.h"
#include "encoder/macroblock_records.h"
#include "encoder/macroblock_stats.h"
#include "core/encoder_state.h"

int32_t MotionFullFrame_PMV(Vop* v, const Plane* /*refY*/, const Plane* /*sourceY*/, uint32_t /*alignedWidth*/,
                            uint32_t /*alignedHeight*/, int32_t /*rounding*/, MacroBlockRecord* modes,
                            const MotionVector* /*previousVectors*/, MotionVector* currentVectors,
                            MotionRecord* motion, OptionFlags /*flags*/) {
  const FrameNode* node = v->owner ? v->owner->rateControl.currentNode : nullptr;
  // Without an owner or a current node there are no statistics, and the cost returned is 0.
  const auto* stats = node ? reinterpret_cast<const MacroBlockStats*>(node->mbStats) : nullptr;
  // Summed in 64 bits so that the clamp at the end sees the true total, not a wrapped one.
  int64_t cost = 0;
  for (uint32_t i = 0; i < v->mbCount; ++i) {
    if (!(modes[i].mode & kMbCoded)) continue;
    std::memset(currentVectors + 4 * size_t(i), 0, 4 * sizeof(MotionVector));
    motion[i] = MotionRecord{};
    if (stats) cost += stats[i].lumaDeviation;
  }
  v->fcodeForward = fcode_table[2048];  // the f_code of a zero vector
  return int32_t(std::min<int64_t>(cost, INT32_MAX));  // very large noisy pictures saturate
}

int32_t MotionFullFrame_BVOP(Vop* v, RateControlState* rc) {
  const auto* anchors = reinterpret_cast<const MacroBlockRecord*>(rc->anchorModes.view);
  auto* forward = reinterpret_cast<MotionVector*>(rc->forwardVectors.view);
  for (uint32_t i = 0; i < v->mbCount; ++i)
    if (anchors[i].mode & kMbCoded) forward[4 * size_t(i)] = MotionVector{0, 0};
  return 0;
}
