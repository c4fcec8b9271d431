// The components the platform layer registers itself, at the Component
// Manager's first use: the base image decompressor, the 'alis' data
// handler, the sound settings component, the image standard compression
// component and, where libav is built in, the system movie exporter, the
// raw decompressor and the audio converter. Each built-in answers its selectors from a table;
// Open, Close, CanDo and Version come first in every table or are answered
// here (CanDo from the table, Version with the given number).
#pragma once

#include <cstddef>

#include "platform/components.h"

struct BuiltinSelector {
  int16_t what;
  ComponentFunction function;
};

ComponentResult Builtin_Dispatch(ComponentParameters* params, Handle storage, const BuiltinSelector* table,
                                 size_t count, ComponentResult version);

struct BuiltinComponent {
  ComponentDescription description;
  ComponentRoutine entry;
  const char* name;
};

// The built-ins after the base image decompressor, in registration order.
extern const BuiltinComponent kBuiltinComponents[];
extern const size_t kBuiltinComponentCount;
