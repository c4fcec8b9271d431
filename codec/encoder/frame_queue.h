// The encoder's operations on its frame lists.
#pragma once

#include "core/frame_node.h"

// Appends at the tail; a null record does nothing.
void appendFrameToQueue(FrameList* list, FrameNode* node);
