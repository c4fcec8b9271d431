// The settings selectors: the instance's settings are one preference record
// of the library, handed out and taken back as a handle.
#include "QuickTime/codec/file_utils.h"
#include "QuickTime/codec/handlers.h"

OSErr myPrefs_Reset(Prefs* prefs) {
  ZunikXCDBindLibrary().Prefs_Reset(prefs);
  return FUMakePrefCPath("quor2pass.log", prefs->passLogPath, sizeof prefs->passLogPath);
}

ComponentResult ZunikXCDGetSettings(ZunikXCDGlobals* storage, Handle settings) {
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  SetHandleSize(settings, Size(lib.Prefs_Size()));
  if (OSErr e = MemError()) return e;
  lib.Prefs_UpgradeCopy(&storage->prefs, reinterpret_cast<Prefs*>(*settings));
  return 0;
}

ComponentResult ZunikXCDSetSettings(ZunikXCDGlobals* storage, Handle settings) {
  const Size size = settings && *settings ? GetHandleSize(settings) : 0;
  // Only the handle's bytes are read: a short handle is an older record
  // of its own length (or too short to be one).
  if (size > 0)
    ZunikXCDBindLibrary().Prefs_UpgradeCopyBytes(*settings, size_t(size), &storage->prefs);
  else
    myPrefs_Reset(&storage->prefs);
  return 0;
}
