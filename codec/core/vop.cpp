#include "core/vop.h"

#include <cstring>

#include "core/memory.h"
#include "core/plane.h"
#include "core/limits.h"
#include "encoder/frame_node.h"

namespace {
uint8_t* AlignUp16(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

bool NewPlaneSet(Plane* set[3], uint32_t paddedWidth, uint32_t paddedHeight) {
  set[0] = NewPlanePtr(paddedWidth, paddedHeight, kPlaneLuma);
  set[1] = set[0] ? NewPlanePtr(paddedWidth / 2, paddedHeight / 2, kPlaneChroma) : nullptr;
  set[2] = set[1] ? NewPlanePtr(paddedWidth / 2, paddedHeight / 2, kPlaneChroma) : nullptr;
  return set[2] != nullptr;
}

void DisposePlaneSet(Plane* set[3]) {
  for (int i = 0; i < 3; ++i) {
    DisposePlanePtr(set[i]);
    set[i] = nullptr;
  }
}

// Neighbour offsets in the DC grid and AC store rows for blocks Y0..Cr, with
// S the grid stride (six entries per macroblock, one extra column and row).
void SetNeighbourTables(Vop* v) {
  const int32_t S = v->dcStride;
  const int32_t left[6] = {-5, 0, -3, 2, -2, -1};
  const int32_t top[6] = {2 - S, 3 - S, 0, 1, 4 - S, 5 - S};
  const int32_t topLeft[6] = {-S - 3, 2 - S, -5, 0, -S - 2, -S - 1};
  const int acTopRow[6] = {2, 3, 0, 1, 4, 5};
  const int acLeftEntry[6] = {1, 0, 3, 2, 4, 5};
  for (int k = 0; k < 6; ++k) {
    v->dcLeft[k] = left[k];
    v->dcTop[k] = top[k];
    v->dcTopLeft[k] = topLeft[k];
    v->acTopRows[k] = v->acTopStore + 8 * v->mbCols * k;
    v->acLeftRows[k] = v->acLeftStore[k];
  }
  for (int k = 0; k < 6; ++k) {
    v->acTopFor[k] = v->acTopRows[acTopRow[k]];
    v->acLeftFor[k] = v->acLeftRows[acLeftEntry[k]];
  }
}
}  // namespace

Vop* Vop_New(uint32_t width, uint32_t height, int32_t ownRecon, int32_t withNodes,
             int32_t extraNodes) {
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
    return nullptr;
  if (withNodes && (extraNodes < 0 || extraNodes > 64)) return nullptr;
  auto* v = static_cast<Vop*>(Core_Calloc(sizeof(Vop)));
  if (!v) return nullptr;
  v->alignedWidth = (width + 15) & ~15u;
  v->alignedHeight = (height + 15) & ~15u;
  v->mbCols = v->alignedWidth / 16;
  v->mbRows = v->alignedHeight / 16;
  v->mbCount = v->mbCols * v->mbRows;
  v->paddedWidth = v->alignedWidth + 32;
  v->paddedHeight = v->alignedHeight + 32;
  const uint32_t pw = v->paddedWidth, ph = v->paddedHeight;

  auto fail = [v]() -> Vop* {
    Vop_Dispose(v);
    return nullptr;
  };

  if (ownRecon) {
    v->hasReconPlanes = 1;
    if (!NewPlaneSet(v->reconPlanes, pw, ph)) return fail();
    for (int i = 0; i < 3; ++i) v->current[i] = v->reconPlanes[i];
  }
  if (withNodes) {
    v->hasNodes = 1;
    v->nodes = static_cast<FrameNode*>(Core_Calloc(sizeof(FrameNode) * size_t(extraNodes + 2)));
    if (!v->nodes) return fail();
    v->nodeCount = extraNodes + 2;
    for (int32_t n = 0; n < v->nodeCount; ++n) {
      FrameNode& node = v->nodes[n];
      if (!NewPlaneSet(node.picture, pw, ph)) return fail();
      node.mbVectorsAllocation = static_cast<uint8_t*>(Core_Calloc(16 * size_t(v->mbCount) + 16));
      if (!node.mbVectorsAllocation) return fail();
      node.mbStatsAllocation = static_cast<uint8_t*>(Core_Calloc(16 * size_t(v->mbCount) + 16));
      if (!node.mbStatsAllocation) return fail();
      node.mbVectors = AlignUp16(node.mbVectorsAllocation);
      node.mbStats = AlignUp16(node.mbStatsAllocation);
    }
    for (int i = 0; i < 3; ++i) v->source[i] = v->nodes[0].picture[i];
    if (!NewPlaneSet(v->extraPlanes, pw, ph)) return fail();
    for (int i = 0; i < 3; ++i) v->refNew[i] = v->extraPlanes[i];
  }
  if (!NewPlaneSet(v->refPlanes, pw, ph)) return fail();
  for (int i = 0; i < 3; ++i) v->refOld[i] = v->refPlanes[i];

  v->quant = 1;
  v->acTopStore = static_cast<int16_t*>(Core_Calloc(96 * size_t(v->mbCols)));
  if (!v->acTopStore) return fail();
  v->mvRow = static_cast<MotionVector*>(Core_Calloc(8 * size_t(v->mbCols) + 16));
  if (!v->mvRow) return fail();
  v->dcStride = int32_t(6 * v->mbCols + 6);
  const size_t gridEntries = size_t(v->mbRows + 1) * size_t(v->dcStride);
  v->dcGrid = static_cast<uint16_t*>(Core_Malloc(gridEntries * sizeof(uint16_t)));
  if (!v->dcGrid) return fail();
  for (size_t i = 0; i < gridEntries; ++i) v->dcGrid[i] = 1024;
  v->dcRow = v->dcGrid + v->dcStride + 6;
  SetNeighbourTables(v);
  v->acQuantAllocation = static_cast<uint8_t*>(Core_Calloc(v->mbCols + 1));
  if (!v->acQuantAllocation) return fail();
  v->acQuantRow = v->acQuantAllocation + 1;
  v->bOutsideAnchors = 0;
  v->fcodeForward = 1;
  v->vopType = kVopI;
  return v;
}

void Vop_Dispose(Vop* v) {
  if (!v) return;
  Core_Free(v->acTopStore);
  Core_Free(v->mvRow);
  Core_Free(v->dcGrid);
  Core_Free(v->acQuantAllocation);
  if (v->hasReconPlanes) DisposePlaneSet(v->reconPlanes);
  if (v->hasNodes && v->nodes) {
    for (int32_t n = 0; n < v->nodeCount; ++n) {
      DisposePlaneSet(v->nodes[n].picture);
      Core_Free(v->nodes[n].mbVectorsAllocation);
      Core_Free(v->nodes[n].mbStatsAllocation);
    }
    Core_Free(v->nodes);
  }
  DisposePlaneSet(v->refPlanes);
  DisposePlaneSet(v->extraPlanes);
  Core_Free(v);
}
