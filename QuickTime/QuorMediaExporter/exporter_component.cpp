// The exporter component's entry point, its selector table, Open and Close
// and the small selectors.
#include "QuickTime/QuorMediaExporter/exporter_component.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QuickTime/QuorMediaExporter/debug_log.h"
#include "QuickTime/QuorMediaExporter/export_loop.h"
#include "QuickTime/QuorMediaExporter/run_dialog.h"
#include "QuickTime/QuorMediaExporter/source_tracks.h"
#include "QuickTime/QuorMediaExporter/user_dialog.h"
#include "platform/foundation.h"

namespace {

// Three ranges of the table: -15 to -1, 0x80 to 0x91 and 0x100 to 0x101;
// 0x00 to 0x7F are all refused.
constexpr int16_t kFirstNegative = -15;
// The range ends before kFirstExport + kExportCount, 0x80 + 0x12 = 0x92. A handler for a selector
// beyond 0x91 needs a larger count first; without it the table's constexpr constructor would write
// out of bounds, which does not compile.
constexpr int16_t kFirstExport = 0x80;
constexpr int16_t kExportCount = 0x12;
constexpr int16_t kFirstProcs = 0x100;
constexpr int16_t kProcsCount = 2;
// A ceiling for the third range. With two entries that range already ends at 0x101, so at present
// the count decides and not this limit.
constexpr int16_t kLastSelector = 0x17F;

// Fills the table places that have no handler. Its null thunk is what ZunikQTExportHandlerFor
// tests.
constexpr ComponentFunction kNone{nullptr, 0};

// The index is the selector minus -15: -15 lands at 0 and -1 at 14. The table is built at compile
// time, so it is complete before any call can arrive.
struct NegativeSelectors {
  ComponentFunction entries[-kFirstNegative];
  constexpr NegativeSelectors() : entries{} {
    for (auto& e : entries) e = kNone;
    entries[kComponentOpenSelect - kFirstNegative] = ComponentFunctionOf<ZunikQTExportOpen>();
    entries[kComponentCloseSelect - kFirstNegative] = ComponentFunctionOf<ZunikQTExportClose>();
    entries[kComponentCanDoSelect - kFirstNegative] = ComponentFunctionOf<ZunikQTExportCanDo>();
    entries[kComponentVersionSelect - kFirstNegative] = ComponentFunctionOf<ZunikQTExportVersion>();
  }
};
constexpr NegativeSelectors kNegativeSelectors;

// Same scheme with 0x80 as base, so 0x80 is at index 0 and 0x91 at 17. Selectors not assigned here
// keep kNone and are refused.
struct ExportSelectors {
  ComponentFunction entries[kExportCount];
  constexpr ExportSelectors() : entries{} {
    for (auto& e : entries) e = kNone;
    // Returns a reference, so that assigning to at(...) writes into the table itself.
    auto at = [this](int16_t selector) -> ComponentFunction& { return entries[selector - kFirstExport]; };
    at(kMovieExportToFileSelect) = ComponentFunctionOf<ZunikQTExportToFile>();
    at(kMovieExportSetProgressProcSelect) = ComponentFunctionOf<ZunikQTExportSetProgressProc>();
    at(kMovieExportDoUserDialogSelect) = ComponentFunctionOf<ZunikQTExportDoUserDialog>();
    at(kMovieExportToDataRefSelect) = ComponentFunctionOf<ZunikQTExportToDataRef>();
    at(kMovieExportFromProceduresToDataRefSelect) = ComponentFunctionOf<ZunikQTExportFromProceduresToDataRef>();
    at(kMovieExportAddDataSourceSelect) = ComponentFunctionOf<ZunikQTExportAddDataSource>();
    at(kMovieExportValidateSelect) = ComponentFunctionOf<ZunikQTExportValidate>();
    at(kMovieExportGetSettingsAsAtomContainerSelect) =
        ComponentFunctionOf<ZunikQTExportGetSettingsAsAtomContainer>();
    at(kMovieExportSetSettingsFromAtomContainerSelect) =
        ComponentFunctionOf<ZunikQTExportSetSettingsFromAtomContainer>();
    at(kMovieExportGetFileNameExtensionSelect) = ComponentFunctionOf<ZunikQTExportGetFileNameExtension>();
    at(kMovieExportGetShortFileTypeStringSelect) = ComponentFunctionOf<ZunikQTExportGetShortFileTypeString>();
    at(kMovieExportGetSourceMediaTypeSelect) = ComponentFunctionOf<ZunikQTExportGetSourceMediaType>();
  }
};
constexpr ExportSelectors kExportSelectors;

// Here the position alone gives the selector: the first entry answers 0x100 and the second 0x101.
// Swapping them would send each call to the other's handler.
constexpr ComponentFunction kProcsSelectors[kProcsCount] = {
    ComponentFunctionOf<ZunikQTExportNewGetDataAndPropertiesProcs>(),
    ComponentFunctionOf<ZunikQTExportDisposeGetDataAndPropertiesProcs>(),
};

// The type, subtype and manufacturer under which Open looks for the codec component; all three
// have to match its registration.
constexpr OSType kCodecType = FourCharCode("imco");
constexpr OSType kCodecSubType = FourCharCode("QOR2");
constexpr OSType kCodecManufacturer = FourCharCode("QUOR");
// Open's result when the codec component is not registered.
constexpr ComponentResult kCodecComponentMissing = -318;

// Shared by the video and sound sources; slot refers to the pointer in the instance's globals. The
// record is cleared memory that no constructor has run on, so a Track type must be usable from
// all-zero bytes. ZunikQTExportClose frees it with DisposePtr, which matches NewPtrClear.
template <class Track>
ComponentResult AddSource(Track*& slot, int32_t id, TimeScale scale, int32_t* trackID,
                          MovieExportGetPropertyUPP getPropertyProc, MovieExportGetDataUPP getDataProc,
                          void* refCon) {
  // The first source stays in place, and *trackID is not written in this case.
  if (slot) return noErr;  // a second source of a kind is ignored
  auto* track = reinterpret_cast<Track*>(NewPtrClear(sizeof(Track)));
  if (!track) {
    // memFullErr stands in when MemError reports nothing, so a failed allocation cannot come back
    // as noErr.
    const OSErr err = MemError() ? MemError() : OSErr(memFullErr);
    ZUNIK_QT_EXPORT_LOG_ERROR(err);
    return err;
  }
  track->trackID = id;
  track->getPropertyProc = getPropertyProc;
  track->getDataProc = getDataProc;
  track->refCon = refCon;
  track->sourceTimeScale = scale;
  // The slot is set once the record is filled, so the globals do not point at a half-made source.
  slot = track;
  if (trackID) *trackID = id;
  return noErr;
}

// The exporter's bundle folder lies beside the module it was loaded from,
// named after it: <folder>/QuorMediaExporter.so has
// <folder>/QuorMediaExporter.bundle, where the settings application is. The
// loader's name of the module is made absolute while the module loads (the
// working folder is then the one the loader resolved a relative name in), so
// a module loaded from anywhere finds its own bundle. Empty when the loader
// cannot say.
std::string BundleFolderOfThisModule() {
  // dladdr finds the module that contains a given address, and returns 0 when it finds none.
  Dl_info info{};
  // A function of this file's own, which no other image can stand in for.
  if (!dladdr(reinterpret_cast<void*>(&BundleFolderOfThisModule), &info) || !info.dli_fname || !*info.dli_fname)
    return {};
  // The overload with an error code reports a failed lookup without throwing; this runs while the
  // module's globals are initialised, where no caller here could catch an exception.
  std::error_code error;
  std::filesystem::path module = std::filesystem::absolute(info.dli_fname, error);
  if (error) return {};
  std::string name = module.filename().string();
  // Drops the ending only when something stands before it: "QuorMediaExporter.so" becomes
  // "QuorMediaExporter", while a name such as "x.so.1" is kept whole and gives "x.so.1.bundle".
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
  if (name.empty()) return {};
  // Cleans the path as text, without looking at the disk: /opt/a/../b/x.bundle becomes
  // /opt/b/x.bundle. Symbolic links are not resolved.
  return (module.parent_path() / (name + ".bundle")).lexically_normal().string();
}
// Computed once and constant afterwards, so the instances of this module can share it. Empty means
// the folder is unknown.
const std::string gBundleFolder = BundleFolderOfThisModule();

// Registers the bundle folder under the exporter's identifier, so that the
// run dialog finds the settings application; at every Open, so that it is
// in place whatever happened to the registrations since the module loaded
// (the latest Open's module wins).
void RegisterBundle() {
  // An unknown folder is reported but does not stop Open, which goes on to its other steps.
  if (gBundleFolder.empty()) {
    std::fprintf(stderr, "%s: the exporter's bundle folder cannot be found\n", __func__);
    return;
  }
  Bundle_Register(kQuorExporterBundleIdentifier, gBundleFolder);
}

}  // namespace

// Each range is tested before its index is formed, so a stray selector cannot read outside a
// table: 0x85 gives index 5 of the export table, while -16, 0x92 and 0x102 match no range and give
// null. The result points into a constant table and is never to be freed.
const ComponentFunction* ZunikQTExportHandlerFor(int16_t selector) {
  const ComponentFunction* entry = nullptr;
  if (selector >= kFirstNegative && selector < 0)
    entry = &kNegativeSelectors.entries[selector - kFirstNegative];
  else if (selector >= kFirstExport && selector < kFirstExport + kExportCount)
    entry = &kExportSelectors.entries[selector - kFirstExport];
  else if (selector >= kFirstProcs && selector < kFirstProcs + kProcsCount && selector <= kLastSelector)
    entry = &kProcsSelectors[selector - kFirstProcs];
  // An entry without a handler is refused. (A layout word of 0 is that of a
  // handler without parameters, such as Close.)
  return entry && entry->thunk ? entry : nullptr;
}

// Every component call enters here, with the selector in params->what. C linkage and default
// visibility keep the name plain and exported, so that it can be looked up in the module. Null
// params are answered like an unknown selector.
extern "C" __attribute__((visibility("default"))) ComponentResult ZunikQTExportComponentDispatch(
    ComponentParameters* params, Handle storage) {
  const ComponentFunction* handler = params ? ZunikQTExportHandlerFor(params->what) : nullptr;
  if (!handler) return badComponentSelector;
  return CallComponentFunctionWithStorageProcInfo(storage, params, *handler, handler->layout);
}

// Uses the same lookup as the dispatcher, so the answer and what is really accepted cannot drift
// apart. The result is 1 or 0, not an error code.
ComponentResult ZunikQTExportCanDo(ZunikQTExportGlobals*, int16_t selector) {
  return ZunikQTExportHandlerFor(selector) ? 1 : 0;
}

ComponentResult ZunikQTExportVersion(ZunikQTExportGlobals*) { return kZunikQTExportVersion; }

// The codec is looked for before anything is allocated, so its absence leaves nothing to free.
// Once the storage is attached to the instance, a later failure returns its error and leaves the
// cleanup to ZunikQTExportClose.
ComponentResult ZunikQTExportOpen(ZunikQTExportGlobals*, ComponentInstance self) {
  RegisterBundle();
  // With flags and mask both 0, the search compares the three codes and ignores the component's
  // flags.
  const ComponentDescription codec{kCodecType, kCodecSubType, kCodecManufacturer, 0, 0};
  if (!FindNextComponent(nullptr, &codec)) {
    std::fprintf(stderr, "%s: could not find quor!\n", __func__);
    return kCodecComponentMissing;
  }
  auto* g = reinterpret_cast<ZunikQTExportGlobals*>(NewPtrClear(sizeof(ZunikQTExportGlobals)));
  // Nothing is attached to the instance yet, so returning here leaves Close with no storage.
  if (!g) return MemError() ? MemError() : OSErr(memFullErr);
  g->self = self;
  // Attached before the steps that can still fail, so that Close gets the record and can release
  // whatever was reached.
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
  // The same two bits as flags and as mask: a system exporter matches only if it has both set.
  const ComponentDescription system{MovieExportType, MovieFileType, kAppleManufacturer,
                                    canMovieExportFromProcedures | movieExportMustGetSourceMediaType,
                                    canMovieExportFromProcedures | movieExportMustGetSourceMediaType};
  const OSErr err = OpenAComponent(FindNextComponent(nullptr, &system), &g->systemExporter);
  // Close uses a non-null systemExporter as the sign of an open connection, so a failed open must
  // leave null here.
  if (err) g->systemExporter = nullptr;
  // The options exist whatever the system exporter gave; Close frees them.
  g->options = ZunikQTExportOptionsCreate();
  // An error from the system exporter takes precedence; missing options are reported only when
  // there was none.
  if (!err && !g->options) return memFullErr;
  return err;
}

// The storage is null when Open gave up before attaching it. The members are tested one by one,
// since Open may have stopped halfway and either source may never have been added. The storage
// goes last, because everything else is reached through it.
ComponentResult ZunikQTExportClose(ZunikQTExportGlobals* storage, ComponentInstance) {
  if (!storage) return noErr;
  if (storage->options) ZunikQTExportOptionsDestroy(storage->options);
  if (storage->systemExporter) CloseComponent(storage->systemExporter);
  if (storage->videoSource) {
    // Two steps: the first call releases what the track holds, the second the record that
    // AddSource allocated.
    OutputVideoTrackDispose(storage->videoSource);
    DisposePtr(reinterpret_cast<Ptr>(storage->videoSource));
  }
  if (storage->soundSource) {
    OutputSoundTrackDispose(storage->soundSource);
    DisposePtr(reinterpret_cast<Ptr>(storage->soundSource));
  }
  DisposePtr(reinterpret_cast<Ptr>(storage));
  return noErr;
}

// Replaces the earlier pair as a whole; the procedure is not called here.
ComponentResult ZunikQTExportSetProgressProc(ZunikQTExportGlobals* storage, MovieProgressUPP proc,
                                             intptr_t refcon) {
  storage->progressProc = proc;
  storage->progressRefcon = refcon;
  return noErr;
}

// Track IDs are fixed by kind, 1 for video and 2 for sound, whatever the order in which the
// sources arrive.
ComponentResult ZunikQTExportAddDataSource(ZunikQTExportGlobals* storage, OSType trackType, TimeScale scale,
                                           int32_t* trackID, MovieExportGetPropertyUPP getPropertyProc,
                                           MovieExportGetDataUPP getDataProc, void* refCon) {
  // A time scale below 0 is as unusable as 0: every time of the source is
  // divided by it.
  if (scale <= 0 || !trackType || !getDataProc || !getPropertyProc) return paramErr;
  if (trackType == VideoMediaType)
    return AddSource(storage->videoSource, 1, scale, trackID, getPropertyProc, getDataProc, refCon);
  if (trackType == SoundMediaType)
    return AddSource(storage->soundSource, 2, scale, trackID, getPropertyProc, getDataProc, refCon);
  // Other track types are accepted without being recorded, so a host offering them does not see an
  // error; *trackID stays as it was.
  return noErr;
}

// The system exporter judges first, and its refusal stands; the options can only narrow its
// approval. With audio disabled, for example, a movie that has nothing but sound becomes invalid.
ComponentResult ZunikQTExportValidate(ZunikQTExportGlobals* storage, Movie theMovie, Track onlyThisTrack,
                                      Boolean* valid) {
  if (!valid) return paramErr;
  const ComponentResult err = MovieExportValidate(storage->systemExporter, theMovie, onlyThisTrack, valid);
  if (err) {
    ZUNIK_QT_EXPORT_LOG_ERROR(err);
    return err;
  }
  if (!*valid) return noErr;
  const ZunikQTExportOptions* options = storage->options;
  // Index 1 asks for the first track with the characteristic, null if there is none; the flag
  // makes the third argument a characteristic and not a media type.
  const bool video = options->video.enabled &&
                     GetMovieIndTrackType(theMovie, 1, VisualMediaCharacteristic, movieTrackCharacteristic);
  // Sound is looked for only when video has not already settled the answer, which saves a search
  // and does not change the result.
  const bool audio = !video && options->audio.enabled &&
                     GetMovieIndTrackType(theMovie, 1, AudioMediaCharacteristic, movieTrackCharacteristic);
  *valid = video || audio;
  return noErr;
}

// The container is made anew for each call and passes to the caller, who has to dispose of it.
ComponentResult ZunikQTExportGetSettingsAsAtomContainer(ZunikQTExportGlobals* storage, QTAtomContainer* settings) {
  if (!settings) return paramErr;
  *settings = ZunikQTExportOptionsGetAsAtomContainer(storage->options);
  return *settings ? noErr : paramErr;
}

// The new record is complete before the old one is destroyed, so an unreadable container leaves
// the current settings in force. After a success, pointers to the old record are dangling; read
// storage->options afresh. The container stays the caller's.
ComponentResult ZunikQTExportSetSettingsFromAtomContainer(ZunikQTExportGlobals* storage, QTAtomContainer settings) {
  if (!settings) return paramErr;
  ZunikQTExportOptions* replacement = nullptr;
  const OSErr err = ZunikQTExportOptionsCreateFromAtomContainer(settings, &replacement);
  if (err) return err;
  ZunikQTExportOptionsDestroy(storage->options);
  storage->options = replacement;
  return noErr;
}

// The code always has four characters, hence the trailing space. Format 2 gives "m4v " and every
// other value, 0 included, "avi ".
ComponentResult ZunikQTExportGetFileNameExtension(ZunikQTExportGlobals* storage, OSType* extension) {
  if (!extension) return paramErr;
  *extension = storage->options->file.format == 2 ? FourCharCode("m4v ") : FourCharCode("avi ");
  return noErr;
}

ComponentResult ZunikQTExportGetShortFileTypeString(ZunikQTExportGlobals* storage, StringPtr typeString) {
  if (!typeString) return paramErr;
  return GetComponentIndString(storage->self, typeString, kZunikQTExportStringList, 1);
}

// Names no single media type; ZunikQTExportAddDataSource takes video and sound alike.
ComponentResult ZunikQTExportGetSourceMediaType(ZunikQTExportGlobals*, OSType* mediaType) {
  if (!mediaType) return paramErr;
  *mediaType = 0;
  return noErr;
}

// Passed on unchanged to the system exporter, which makes the procedures and their refCon. This
// relies on Open having succeeded, as systemExporter is null otherwise.
ComponentResult ZunikQTExportNewGetDataAndPropertiesProcs(ZunikQTExportGlobals* storage, OSType trackType,
                                                          TimeScale* scale, Movie theMovie, Track theTrack,
                                                          TimeValue startTime, TimeValue duration,
                                                          MovieExportGetPropertyUPP* getPropertyProc,
                                                          MovieExportGetDataUPP* getDataProc, void** refCon) {
  return MovieExportNewGetDataAndPropertiesProcs(storage->systemExporter, trackType, scale, theMovie, theTrack,
                                                 startTime, duration, getPropertyProc, getDataProc, refCon);
}

// Has to reach the same system exporter instance that made the procedures, which holds as long as
// both calls use one instance of this component.
ComponentResult ZunikQTExportDisposeGetDataAndPropertiesProcs(ZunikQTExportGlobals* storage,
                                                              MovieExportGetPropertyUPP getPropertyProc,
                                                              MovieExportGetDataUPP getDataProc, void* refCon) {
  return MovieExportDisposeGetDataAndPropertiesProcs(storage->systemExporter, getPropertyProc, getDataProc,
                                                     refCon);
}
