// Stands in for Internet Config as the components use it: opening a
// session, launching a URL in the user's browser, closing the session.
//
// Choices of this stand-in:
// - Nothing is launched: every call is recorded with what it was given, and
//   returns the status a host or test has set (0 by default).
// - ICStart with a failing status gives no instance; a session that was never
//   stopped stays counted in IC_LiveInstances.
#pragma once

#include <string>
#include <vector>

#include "platform/mac_types.h"

struct ICInstanceRecord;
using ICInstance = ICInstanceRecord*;

OSStatus ICStart(ICInstance* inst, OSType signature);
// hint is a length-prefixed string; the URL is len bytes at data, and
// selStart and selEnd the part of it to launch.
OSStatus ICLaunchURL(ICInstance inst, ConstStringPtr hint, const void* data, int32_t len, int32_t* selStart,
                     int32_t* selEnd);
// paramErr for an instance that is not open.
OSStatus ICStop(ICInstance inst);

// ---- For hosts and tests --------------------------------------------------

enum class ICCallKind { kStart, kLaunchURL, kStop };
struct ICCall {
  ICCallKind kind;
  OSType signature;  // ICStart's
  std::string hint;  // ICLaunchURL's
  std::string url;   // the whole data ICLaunchURL was given
  int32_t selStart, selEnd;
  bool openInstance;  // the instance named was open
  OSStatus result;
};
// The status the next calls of a kind return (ICStop always succeeds on an
// open instance).
void IC_SetStartStatus(OSStatus status);
void IC_SetLaunchStatus(OSStatus status);
std::vector<ICCall> IC_Calls();
// Forgets the calls and sets both statuses back to 0.
void IC_Reset();
long IC_LiveInstances();
