// The built-in base image decompressor ('imdc' 'base'), the instance that
// image codec components open to delegate the selectors they do not handle.
// It answers every call from a script the host sets and records every call
// it receives, so that tests see what a component delegated.
#pragma once

#include <vector>

#include "platform/components.h"

constexpr OSType kBaseDecompressorManufacturer = FourCharCode("qplt");

struct BaseDecompressorCall {
  ComponentInstance instance;  // the base instance called
  int16_t what;
  std::vector<intptr_t> params;
};

// Every call received since the last clear, in order.
std::vector<BaseDecompressorCall> BaseDecompressor_Calls();
void BaseDecompressor_ClearCalls();
// The result of Open (default 0).
void BaseDecompressor_SetOpenResult(ComponentResult result);
// The answer of CanDo for a selector (default 0 for every selector).
void BaseDecompressor_SetCanDo(int16_t selector, ComponentResult answer);
// The result of every other selector (default 0).
void BaseDecompressor_SetResult(ComponentResult result);
// Restores the defaults and registers the base again if it was unregistered.
void BaseDecompressor_Reset();
// The registered base, or null.
Component BaseDecompressor_Component();
