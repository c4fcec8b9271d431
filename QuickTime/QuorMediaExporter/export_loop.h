// The three export selectors: a movie to a file or a data reference, and
// the sources added by AddDataSource to a data reference.
#pragma once

#include "QuickTime/QuorMediaExporter/exporter_globals.h"

ComponentResult ZunikQTExportToFile(ZunikQTExportGlobals* storage, const FSSpec* theFile, Movie theMovie,
                                    Track onlyThisTrack, TimeValue startTime, TimeValue duration);
ComponentResult ZunikQTExportToDataRef(ZunikQTExportGlobals* storage, Handle dataRef, OSType dataRefType,
                                       Movie theMovie, Track onlyThisTrack, TimeValue startTime,
                                       TimeValue duration);
ComponentResult ZunikQTExportFromProceduresToDataRef(ZunikQTExportGlobals* storage, Handle dataRef,
                                                     OSType dataRefType);
