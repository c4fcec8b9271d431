// A small allocator that records every block it hands out in one list, so
// that a block can be released by its address alone whatever its kind.
// Process-wide and unlocked: used only from Open and Close, which hold the
// component's lock.
#pragma once

#include <cstdint>

#include "platform/memory.h"

struct ZunikMemRecord {
  void* block;    // 0: the node is free
  int32_t kind;   // 0 a pointer block, 1 a handle block
  Handle handle;  // for kind 1
};

struct ZunikMemNode {
  ZunikMemNode* previous;
  ZunikMemNode* next;
  ZunikMemRecord record;
};

extern ZunikMemNode* gMemAllocTable;

// A cleared block recorded in the list; null when the block or its node
// cannot be allocated.
void* ZunikMem_NewPtr(Size size);
// Releases a block of the list and removes its node, removing on the way
// every free node it passes: 0, or 1 when the block is not in the list (it
// is then not released). A null block matches the first free node.
int32_t ZunikMem_DisposePtr(void* block);

// Fills a standalone record (one kept by its caller, not in the list) with
// a new cleared pointer block of size bytes, kind 0; returns the block, or
// null (the record then names no block).
void* ZunikMem_AllocateMemory(ZunikMemRecord* record, Size size);
// Releases a standalone record's block by its kind and clears the record.
void ZunikMem_ReleaseMemory(ZunikMemRecord* record);
