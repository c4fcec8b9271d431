// Result codes of the core functions.
#pragma once

#include <cstdint>

typedef int32_t CoreStatus;

enum : CoreStatus {
  kCoreOK = 0,
  kCoreOutOfMemory = 1,   // for the decoder also: no frame produced
  kCoreBadArgument = 2,
  kCoreCodingError = 3,   // rate control or VOP coding could not run
  kCoreNotSupported = 4,  // FourCC not accepted, unsupported VOL, no VOP start code
  kCoreNoFreeFrame = 5,
  kCoreNotFound = -1,     // offset scans: header or start code not found
};
