#include "encoder/motion_pmv.h"

VopType PreMotionFullFrame_PMV(FrameNode*, Vop*, MotionVector*, MotionVector*, MacroBlockStats*,
                               uint8_t*, OptionFlags, int32_t, Plane*, Plane*, Plane*) {
  return kVopP;
}
