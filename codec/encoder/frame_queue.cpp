/*
 * Appends records to a doubly linked list, head oldest and tail newest.
 */
#include "encoder/frame_queue.h"

void appendFrameToQueue(FrameList* list, FrameNode* node) {
  if (!node) return;
  node->newer = nullptr;
  node->older = list->tail;
  if (list->tail) list->tail->newer = node;
  list->tail = node;
  if (!list->head) list->head = node;
}
