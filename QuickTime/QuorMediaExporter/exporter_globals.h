// The exporter component's instance storage, allocated cleared at Open and
// freed at Close: the instance itself, its connection to the system's movie
// exporter, the host's progress procedure, the two source records and the
// options record the instance owns.
#pragma once

#include <cstdint>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "platform/components.h"
#include "platform/movie_export.h"
#include "platform/movies.h"

struct OutputVideoTrack;
struct OutputSoundTrack;

struct ZunikQTExportGlobals {
  ComponentInstance self;
  ComponentInstance systemExporter;
  MovieProgressUPP progressProc;  // null: no progress calls
  intptr_t progressRefcon;
  OutputSoundTrack* soundSource;
  OutputVideoTrack* videoSource;
  // Replaced whole by SetSettingsFromAtomContainer and the settings window.
  ZunikQTExportOptions* options;
};
