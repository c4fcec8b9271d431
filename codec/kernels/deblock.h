// Deblocking post-filter: smooths the 8x8 block edges of a decoded picture in
// place, with the frame's quantiser. Each edge is crossed by lines of ten
// samples; a line in a flat area gets a nine-tap DC-offset smoothing of its
// middle eight samples, any other line a correction of the two samples next to
// the edge.
//
// The plane filters read the plane's stride (width), its rows (height) and
// pixels; border is the plane's border width (16 luma, 8 chroma). The filtered
// area is the visible one, (width - 2 border) x (height - 2 border). The
// right and bottom picture edges are filtered against the border samples
// (which change with them); the left and top edges are not filtered. A QP of 0
// or less changes nothing.
#pragma once

#include <cstdint>

#include "core/plane.h"

typedef void (*DeblockPlaneFn)(int32_t qp, Plane* plane, int32_t border);
typedef void (*DeblockLevelFn)(uint8_t qp, Plane* y, Plane* u, Plane* v);

extern "C" {
// Vertical edges (between horizontally adjacent blocks) at x = 8, 16, ... up to
// the width. Every edge of a row is filtered from the row as it was before
// the row was filtered (slot 441).
void Deblock_Plane_Vertical2(int32_t qp, Plane* plane, int32_t border);
// Horizontal edges at y = 8, 16, ... up to the height, top to bottom, each
// reading the plane as the edge above left it (slot 442).
void Deblock_Plane_Horizontal2(int32_t qp, Plane* plane, int32_t border);

// The post-filter levels, through slots 441 and 442. Vertical edges of every
// plane a level names are filtered before any horizontal edge, so the
// horizontal pass sees the vertically filtered picture.
void Deblock_Level1(uint8_t qp, Plane* y, Plane* u, Plane* v);  // vertical: Y
void Deblock_Level2(uint8_t qp, Plane* y, Plane* u, Plane* v);  // vertical: Y, U, V
void Deblock_Level3(uint8_t qp, Plane* y, Plane* u, Plane* v);  // as 2; horizontal: Y
void Deblock_Level4(uint8_t qp, Plane* y, Plane* u, Plane* v);  // as 2; horizontal: Y, U, V
}

// The frame filter's choice of level function: null for level 0 (nothing to
// filter), levels 1 to 3 their own, every other value (negative ones too)
// level 4.
DeblockLevelFn Deblock_SelectLevel(int32_t level);
