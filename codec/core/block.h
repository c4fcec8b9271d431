// Block comparison, test and arithmetic kernels, and the clamp table that
// every pixel store uses to turn a sum into a sample value.
#pragma once

#include <cstdint>

#include "core/types.h"

extern "C" {
// Entry i (i in -2048..2047) is min(max(i, 0), 255); entries below index 0
// lie before the pointer. Null while the table is not built.
extern const uint16_t* IClampTable;
extern uint16_t* IClampTableStorage;

// Bounded sums of absolute differences: when the full SAD is at most bound the
// result is exactly the SAD; otherwise some v with bound < v <= SAD.
int32_t PlaneCompare_16x16(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound);
int32_t PlaneCompare_8x8(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound);
int32_t Block8Compare_8x8(const Block8* a, const Block8* b, int32_t bound);
int32_t Block8Compare_16x16(const uint8_t* a, const uint8_t* b, int32_t bound);
// Stores the floor of the mean in *mean; returns the sum of |sample - mean|.
int32_t PlaneDev_16x16(const uint8_t* p, int32_t stride, int32_t* mean);
int32_t BlockAll0(const Block16* block);
int32_t BlockAll0ExceptFirst(const Block16* block);
void BlockClamp(Block16* block, int32_t lo, int32_t hi);
// out may be a or b.
void BlockAdd(const Block16* a, const Block16* b, Block16* out);
void BlockSub(const Block16* a, const Block16* b, Block16* out);
void BlockSubPlane8(const uint8_t* source, const Block8* prediction, Block16* out, int32_t stride);

int32_t Clamp_Init();
int32_t BuildClampTables();
void Clamp_Terminate();
}

typedef int32_t (*PlaneCompareFn)(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound);
typedef int32_t (*Block8Compare8Fn)(const Block8* a, const Block8* b, int32_t bound);
typedef int32_t (*Block8Compare16Fn)(const uint8_t* a, const uint8_t* b, int32_t bound);
typedef int32_t (*PlaneDevFn)(const uint8_t* p, int32_t stride, int32_t* mean);
typedef int32_t (*BlockAll0Fn)(const Block16* block);
typedef void (*BlockClampFn)(Block16* block, int32_t lo, int32_t hi);
typedef void (*BlockAddFn)(const Block16* a, const Block16* b, Block16* out);
typedef void (*BlockSubPlane8Fn)(const uint8_t* source, const Block8* prediction, Block16* out,
                                 int32_t stride);
