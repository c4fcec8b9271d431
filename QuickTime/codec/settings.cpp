// The settings selectors: the instance's settings are one preference record
// of the library, handed out and taken back as a handle.
#include "QuickTime/codec/file_utils.h"
#include "QuickTime/codec/handlers.h"
#include "QuickTime/codec/settings_dialog.h"
#include "platform/resources.h"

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

ComponentResult ZunikXCDRequestSettings(ZunikXCDGlobals* storage, Handle settings, Rect*, ModalFilterUPP filterProc) {
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  // A handle that cannot be locked or resized is written nothing.
  HLock(settings);
  if (OSErr e = MemError()) return e;
  if (GetHandleSize(settings) == 0) {
    HUnlock(settings);
    SetHandleSize(settings, Size(lib.Prefs_Size()));
    if (OSErr e = MemError()) return e;
    HLock(settings);
    myPrefs_Reset(reinterpret_cast<Prefs*>(*settings));
  }
  // Only the handle's bytes are read: a short handle is an older record of
  // its own length.
  Prefs edited;
  lib.Prefs_UpgradeCopyBytes(*settings, size_t(GetHandleSize(settings)), &edited);

  const int16_t savedResFile = CurResFile();
  GrafPtr savedPort = nullptr;
  GetPort(&savedPort);
  ComponentResult result = memFullErr;  // -108: no resource file, so no dialog
  const int16_t resFile = OpenComponentResFile(storage->self);
  if (resFile > 0) {
    UseResFile(resFile);
    Prefs scratch;
    lib.Prefs_UpgradeCopy(&edited, &scratch);
    if (HandleTestSettingDialog_Mac(filterProc, resFile, &scratch) == noErr) lib.Prefs_UpgradeCopy(&scratch, &edited);
    // After a cancel the handle receives the normalised settings it came with.
    HUnlock(settings);
    SetHandleSize(settings, Size(lib.Prefs_Size()));
    result = MemError();
    if (result == noErr) {
      HLock(settings);
      lib.Prefs_UpgradeCopy(&edited, reinterpret_cast<Prefs*>(*settings));
    }
  }
  SetPort(savedPort);
  UseResFile(savedResFile);
  if (resFile > 0) CloseComponentResFile(resFile);
  HUnlock(settings);
  return result;
}

OSErr HandleSettingDialog(Prefs* prefs, ModalFilterUPP filterProc, int16_t resFile) {
  const ZunikXCDLibrary& lib = ZunikXCDBindLibrary();
  Prefs copy;
  lib.Prefs_UpgradeCopy(prefs, &copy);
  const OSErr result = HandleTestSettingDialog_Mac(filterProc, resFile, &copy);
  if (result == noErr) lib.Prefs_UpgradeCopy(&copy, prefs);
  return result;
}
