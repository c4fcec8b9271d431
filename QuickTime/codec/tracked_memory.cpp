/*
 * Memory Manager blocks are tracked in a doubly linked list headed by gMemAllocTable. An
 * allocation walks from the head to the first node without a block, appending a node only when all
 * are taken; a release frees the block and unlinks its node. The standalone pair leaves the list
 * alone and shares only the release by kind.
 */
#include "QuickTime/codec/tracked_memory.h"

ZunikMemNode* gMemAllocTable = nullptr;

namespace {

ZunikMemNode* NewNode(ZunikMemNode* previous) {
  auto* node = reinterpret_cast<ZunikMemNode*>(NewPtrClear(sizeof(ZunikMemNode)));
  if (node) node->previous = previous;
  return node;
}

void Release(const ZunikMemRecord& record) {
  switch (record.kind) {
    case 0: DisposePtr(static_cast<Ptr>(record.block)); break;
    case 1:
      HUnlock(record.handle);
      DisposeHandle(record.handle);
      break;
    default: break;
  }
}

// Unlinks a node and frees it; returns the node that followed it.
ZunikMemNode* Remove(ZunikMemNode* node) {
  ZunikMemNode* next = node->next;
  if (node->previous) node->previous->next = next;
  if (next) next->previous = node->previous;
  // When the head itself goes, the table must move on, or the next walk would start in freed
  // memory.
  if (gMemAllocTable == node) gMemAllocTable = next;
  DisposePtr(reinterpret_cast<Ptr>(node));
  return next;
}

}  // namespace

void* ZunikMem_NewPtr(Size size) {
  if (!gMemAllocTable && !(gMemAllocTable = NewNode(nullptr))) return nullptr;
  ZunikMemNode* node = gMemAllocTable;
  while (node->record.block) {
    if (!node->next && !(node->next = NewNode(node))) return nullptr;
    node = node->next;
  }
  Ptr block = NewPtrClear(size);
  // If the block allocation failed, the node stays in the list as free, and a later call can fill
  // it.
  if (block) node->record = ZunikMemRecord{block, 0, nullptr};
  return block;
}

int32_t ZunikMem_DisposePtr(void* block) {
  for (ZunikMemNode* node = gMemAllocTable; node;) {
    if (node->record.block == block) {
      Release(node->record);
      node->record = ZunikMemRecord{};
      Remove(node);
      return 0;
    }
    // Remove returns the follower because the node's own next field is gone once it is freed.
    node = node->record.block ? node->next : Remove(node);
  }
  return 1;
}

void* ZunikMem_AllocateMemory(ZunikMemRecord* record, Size size) {
  if (!record) return nullptr;
  Ptr block = NewPtrClear(size);
  *record = ZunikMemRecord{block, 0, nullptr};
  return block;
}

void ZunikMem_ReleaseMemory(ZunikMemRecord* record) {
  if (!record) return;
  Release(*record);
  *record = ZunikMemRecord{};
}
