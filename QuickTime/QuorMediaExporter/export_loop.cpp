#include "QuickTime/QuorMediaExporter/export_loop.h"

namespace {
constexpr ComponentResult kNotBuilt = -4;  // unimpErr
}

ComponentResult ZunikQTExportToFile(ZunikQTExportGlobals*, const FSSpec*, Movie, Track, TimeValue, TimeValue) {
  return kNotBuilt;
}

ComponentResult ZunikQTExportToDataRef(ZunikQTExportGlobals*, Handle, OSType, Movie, Track, TimeValue, TimeValue) {
  return kNotBuilt;
}

ComponentResult ZunikQTExportFromProceduresToDataRef(ZunikQTExportGlobals*, Handle, OSType) { return kNotBuilt; }
