// The exporter's DoUserDialog selector: the settings window on the
// instance's options, for a movie or for none.
#pragma once

#include "QuickTime/QuorMediaExporter/exporter_globals.h"

// Describes the movie to the window (its length in seconds, 0 without a
// movie or a time scale; whether it has video and sound, both without a
// movie; its box's size when it has video) and stores its duration and time
// scale in the options. When nothing enabled would be exported, turns on
// video if the movie has it, else sound. The window may replace the options
// record. *canceled is false in every case (cancelling discards the edits
// only); 0.
ComponentResult ZunikQTExportDoUserDialog(ZunikQTExportGlobals* storage, Movie theMovie, Track onlyThisTrack,
                                          TimeValue startTime, TimeValue duration, Boolean* canceled);
