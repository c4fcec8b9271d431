// The QuickTime host the codec component's tests play: the component file
// registered with the Component Manager, the library bound from the path the
// test program names, and a startup volume in a sandbox.
#pragma once

#include <string>

#include "QuickTime/codec/globals.h"
#include "platform/components.h"
#include "tests/qtcodec/shim_control.h"

namespace quortest {

// The startup volume's folder (canonical) and the default log path in it.
std::string StartupFolder();
std::string DefaultLogPath();
// A scratch folder for one test, inside the sandbox.
std::string ScratchFolder(const std::string& name);

// The first registered component of a type, subtype and manufacturer.
Component FindCodec(OSType type, OSType subType);
inline Component Compressor() { return FindCodec(FourCharCode("imco"), FourCharCode("QOR2")); }
// Registers the module again under another name, with one of the test's
// resource files beside it; the POSIX path of that resource file.
std::string RegisterCopy(const std::string& name, const std::string& resources);

inline ZunikXCDGlobals* Globals(ComponentInstance ci) {
  return reinterpret_cast<ZunikXCDGlobals*>(GetComponentInstanceStorage(ci));
}

// The recording shim's controls, when the program binds it.
struct Shim {
  void (*FakeVersion)(uint32_t);
  void (*FailInit)(int);
  void (*FailEncoderOpen)(int);
  int32_t (*InitCount)();
  int32_t (*Calls)(const char*);
  void (*Reset)();
  int32_t (*EventCount)();
  void (*Event)(int32_t, QuorShimEvent*);
  void (*FrameStats)(int32_t*, int32_t*, int32_t*);
  int32_t (*TakeLastBlit)();
  void (*SetHooks)(const QuorShimHooks*);
};
const Shim& TheShim();

}  // namespace quortest
