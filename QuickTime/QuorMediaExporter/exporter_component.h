// The movie exporter component: its entry point, its selector table and the
// selectors other than DoUserDialog (user_dialog.h) and the three export
// selectors (export_loop.h).
#pragma once

#include "QuickTime/QuorMediaExporter/exporter_globals.h"
#include "platform/atoms.h"

// By the Component Manager's convention the upper 16 bits are the interface version and the lower
// 16 the implementation version, here 1 and 1.
constexpr ComponentResult kZunikQTExportVersion = 0x00010001;
// The component's own string list; item 1 is the short file type string.
constexpr int16_t kZunikQTExportStringList = 1025;

// The host's single way in; the handlers below are reached through it. It returns
// badComponentSelector for a selector without a handler.
extern "C" ComponentResult ZunikQTExportComponentDispatch(ComponentParameters* params, Handle storage);

// The table's entry for a selector, or null when it is refused.
const ComponentFunction* ZunikQTExportHandlerFor(int16_t selector);

// The dispatch tables are built from these functions themselves, so the parameter types and their
// order are part of the calling contract: change one only together with what the host passes. Open
// ignores its storage argument, as it creates the storage.
ComponentResult ZunikQTExportOpen(ZunikQTExportGlobals* storage, ComponentInstance self);
// Accepts null storage and always returns noErr.
ComponentResult ZunikQTExportClose(ZunikQTExportGlobals* storage, ComponentInstance self);
ComponentResult ZunikQTExportCanDo(ZunikQTExportGlobals* storage, int16_t selector);
ComponentResult ZunikQTExportVersion(ZunikQTExportGlobals* storage);
ComponentResult ZunikQTExportSetProgressProc(ZunikQTExportGlobals* storage, MovieProgressUPP proc,
                                             intptr_t refcon);
// trackID may be null; the two procedures may not, and scale must be above 0.
ComponentResult ZunikQTExportAddDataSource(ZunikQTExportGlobals* storage, OSType trackType, TimeScale scale,
                                           int32_t* trackID, MovieExportGetPropertyUPP getPropertyProc,
                                           MovieExportGetDataUPP getDataProc, void* refCon);
// On an error from the system exporter, *valid is not adjusted to the options.
ComponentResult ZunikQTExportValidate(ZunikQTExportGlobals* storage, Movie theMovie, Track onlyThisTrack,
                                      Boolean* valid);
// On success the caller owns *settings; on failure with a non-null argument it is set to null.
ComponentResult ZunikQTExportGetSettingsAsAtomContainer(ZunikQTExportGlobals* storage, QTAtomContainer* settings);
// Any failure leaves the instance's present options untouched.
ComponentResult ZunikQTExportSetSettingsFromAtomContainer(ZunikQTExportGlobals* storage, QTAtomContainer settings);
ComponentResult ZunikQTExportGetFileNameExtension(ZunikQTExportGlobals* storage, OSType* extension);
ComponentResult ZunikQTExportGetShortFileTypeString(ZunikQTExportGlobals* storage, StringPtr typeString);
ComponentResult ZunikQTExportGetSourceMediaType(ZunikQTExportGlobals* storage, OSType* mediaType);
// What this hands out must be given back through ZunikQTExportDisposeGetDataAndPropertiesProcs on
// the same instance, before it is closed.
ComponentResult ZunikQTExportNewGetDataAndPropertiesProcs(ZunikQTExportGlobals* storage, OSType trackType,
                                                          TimeScale* scale, Movie theMovie, Track theTrack,
                                                          TimeValue startTime, TimeValue duration,
                                                          MovieExportGetPropertyUPP* getPropertyProc,
                                                          MovieExportGetDataUPP* getDataProc, void** refCon);
ComponentResult ZunikQTExportDisposeGetDataAndPropertiesProcs(ZunikQTExportGlobals* storage,
                                                              MovieExportGetPropertyUPP getPropertyProc,
                                                              MovieExportGetDataUPP getDataProc, void* refCon);
