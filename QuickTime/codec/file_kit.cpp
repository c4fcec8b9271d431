/*
 * Wraps the File Manager and Navigation Services: it tests whether directories can be written to,
 * lets the user choose files, folders and volumes, makes paths for display and builds specs in the
 * temporary and preferences folders. The choosers share one helper that sets up the dialog, runs
 * it and reads the choice. The temporary volume is the one piece of shared state: FUSetTempVolume
 * tests a volume before keeping it, and FUMakeTempFSSpec finds its folder from it.
 */
#include "QuickTime/codec/file_kit.h"

#include <algorithm>
#include <cstring>

#include "QuickTime/codec/file_support.h"
#include "platform/system.h"

// May hold kOnSystemDisk, which stands for the startup disk and is not a real volume number;
// FindFolder accepts it.
int16_t gTempVolRefNum = kOnSystemDisk;

namespace {

// The literal is split because F is a hex digit: written as one string, the escape would run on
// into the name.
constexpr unsigned char kTestFileName[] = "\x14" "FUCheckLock_testfile";
static_assert(sizeof kTestFileName == 22, "length byte, 20 characters, the literal's zero");
constexpr OSType kTestFileCreator = FourCharCode("QUOR");
constexpr OSType kUnknown = FourCharCode("????");
constexpr unsigned char kEmptyName[] = "";
constexpr char kStartupDisk[] = "Startup Disk";

// The writability test in a directory given by volume and id.
OSErr CheckDirLock(int16_t vRefNum, int32_t dirID) {
  FSSpec fileSpec;
  // fnfErr is the normal case: the spec is filled in even though the file does not exist yet.
  if (OSErr e = FSMakeFSSpec(vRefNum, dirID, kTestFileName, &fileSpec); e != noErr && e != fnfErr) return e;
  // A file left by an earlier test would make the create fail with a duplicate-name error. The
  // result is ignored, because the create reports what matters.
  FSpDelete(&fileSpec);
  const OSErr created = FSpCreate(&fileSpec, kTestFileCreator, kUnknown, smSystemScript);
  if (created == noErr) FSpDelete(&fileSpec);
  return created;
}

// One byte holds the length, so a text of 300 bytes keeps its first 255.
void SetPascalBytes(StringPtr destination, const char* bytes, size_t n) {
  n = std::min(n, size_t(255));
  destination[0] = uint8_t(n);
  std::memcpy(destination + 1, bytes, n);
}

// Runs a chooser and reads its chosen item.
template <typename Run>
OSErr Choose(const char* clientName, NavDialogOptionFlags set, NavDialogOptionFlags clear, Run run, FSSpec* chosen) {
  FUDialog dialog;
  NavDialogOptions options;
  FUDialogOptions(&options, clientName);
  // clear is applied last, so a flag given in both ends up off.
  options.dialogOptionFlags = (options.dialogOptionFlags | set) & ~clear;
  OSErr status = dialog.Finish(run(dialog.reply(), &options, dialog.eventProc()));
  if (!status) status = dialog.ChosenSpec(chosen);
  return status;
}

OSErr RunChooseFolder(NavReplyRecord* reply, NavDialogOptions* options, NavEventUPP eventProc) {
  return NavChooseFolder(nullptr, reply, options, eventProc, nullptr, nullptr);
}

}  // namespace

OSErr FUSpIsDirectory(const FSSpec* fileSpec, Boolean* isDirectory) {
  if (!fileSpec || !isDirectory) return paramErr;
  int32_t id;
  return GetDirectoryID(fileSpec->vRefNum, fileSpec->parID, fileSpec->name, &id, isDirectory);
}

// On failure dataSize keeps its old value.
OSErr FUSpGetDataSize(const FSSpec* fileSpec, int64_t* dataSize) {
  if (!fileSpec || !dataSize) return paramErr;
  // 64 bits all the way: a 32-bit length would turn 2 GiB and more negative.
  uint64_t size;
  if (OSErr e = GetFileSize(fileSpec->vRefNum, fileSpec->parID, fileSpec->name, &size, nullptr)) return e;
  *dataSize = int64_t(size);
  return noErr;
}

OSErr FUGetDirRef(int16_t vRefNum, int32_t dirID, FSRef* ref) { return FSMakeFSRef(vRefNum, dirID, kEmptyName, ref); }

OSErr FUGetDirSpec(int16_t vRefNum, int32_t dirID, FSSpec* fileSpec) {
  return FSMakeFSSpec(vRefNum, dirID, kEmptyName, fileSpec);
}

// Turns the reference into the volume and directory id that the test needs; the first failing
// call's status is returned.
OSErr FUCheckDirLock(const FSRef* directory) {
  int16_t vRefNum;
  int32_t dirID;
  if (OSErr e = FSGetVRefNum(directory, &vRefNum)) return e;
  if (OSErr e = FSGetNodeID(directory, &dirID, nullptr)) return e;
  return CheckDirLock(vRefNum, dirID);
}

OSErr FUSpCheckDirLock(const FSSpec* directory) {
  int32_t dirID;
  Boolean isDirectory;
  if (!directory) return paramErr;
  if (OSErr e = FSpGetDirectoryID(directory, &dirID, &isDirectory)) return e;
  // A plain file is refused before anything is created or deleted.
  if (!isDirectory) return paramErr;
  return CheckDirLock(directory->vRefNum, dirID);
}

OSErr FUChooseFolder(FSRef* folder) {
  if (!folder) return paramErr;
  FSSpec chosen;
  if (OSErr e = Choose(kFUApplicationName, 0, 0, RunChooseFolder, &chosen)) return e;
  return FSpMakeFSRef(&chosen, folder);
}

// The choice goes through a local, so a cancelled or failed dialog leaves the caller's spec
// untouched.
OSErr FUSpChooseFile(FSSpec* fileSpec) {
  if (!fileSpec) return paramErr;
  FSSpec chosen;
  auto run = [](NavReplyRecord* reply, NavDialogOptions* options, NavEventUPP eventProc) {
    return NavChooseFile(nullptr, reply, options, eventProc, nullptr, nullptr, nullptr, nullptr);
  };
  if (OSErr e = Choose(kFUClientName, 0, 0, run, &chosen)) return e;
  *fileSpec = chosen;
  return noErr;
}

// The spec is made anew from the chosen volume, parent and name, and that call's status is
// returned.
OSErr FUSpChooseFolder(FSSpec* fileSpec) {
  if (!fileSpec) return paramErr;
  FSSpec chosen;
  if (OSErr e = Choose(kFUApplicationName, 0, 0, RunChooseFolder, &chosen)) return e;
  return FSMakeFSSpec(chosen.vRefNum, chosen.parID, chosen.name, fileSpec);
}

OSErr FUSpChooseVolume(FSSpec* fileSpec) {
  if (!fileSpec) return paramErr;
  FSSpec chosen;
  auto run = [](NavReplyRecord* reply, NavDialogOptions* options, NavEventUPP eventProc) {
    return NavChooseVolume(nullptr, reply, options, eventProc, nullptr, nullptr);
  };
  // Only the type pop-up is off here; automatic translation stays on.
  if (OSErr e = Choose(kFUApplicationName, kNavNoTypePopup, kNavDontAutoTranslate, run, &chosen)) return e;
  *fileSpec = chosen;
  return noErr;
}

OSErr FUSpToDisplayPath_OS9(const FSSpec* fileSpec, StringPtr path) {
  if (!path) return paramErr;
  Handle full = nullptr;
  const OSErr status = fileSpec ? FSpGetFullPath(fileSpec, &full) : OSErr(paramErr);
  // The handle needs no lock, since SetPascalBytes only copies and moves no memory.
  if (full && GetHandleSize(full) > 0)
    SetPascalBytes(path, *full, size_t(GetHandleSize(full)));
  else
    FUSetPascal(path, kFUBadHfsFolder);
  if (full) DisposeHandle(full);
  return status;
}

OSErr FUSpToDisplayPath_OSX(const FSSpec* fileSpec, StringPtr path) {
  if (!path) return paramErr;
  FSRef ref;
  uint8_t posix[256];
  OSErr status = fileSpec ? FSpMakeFSRef(fileSpec, &ref) : OSErr(paramErr);
  if (!status) status = OSErr(FSRefMakePath(&ref, posix, sizeof posix));
  FUSetPascal(path, status ? kFUBadPosixFolder : reinterpret_cast<const char*>(posix));
  return status;
}

OSErr FUSpToDisplayPathCStr_OSX(const FSSpec* fileSpec, char* destination, int32_t size) {
  if (!destination) size = 0;
  // Written first so that the early returns below leave a text behind. A null destination counts
  // as size 0 and ends in pathTooLongErr if the spec itself is good.
  FUCopyCut(destination, size, kFUBadPosixFolder);
  FSRef ref;
  if (OSErr e = fileSpec ? FSpMakeFSRef(fileSpec, &ref) : OSErr(paramErr)) return e;
  if (size <= 0) return pathTooLongErr;
  return OSErr(FSRefMakePath(&ref, reinterpret_cast<uint8_t*>(destination), uint32_t(size)));
}

OSErr FUSpToDisplayPath(const FSSpec* fileSpec, StringPtr path) {
  int32_t version;
  // The version is in hexadecimal digits: 0x0922 is 9.2.2 and 0x1000 is 10.0, so anything above
  // 0xFFF is Mac OS X. If Gestalt fails, the older path is used.
  if (Gestalt(FourCharCode("sysv"), &version) != noErr || version <= 0xFFF) return FUSpToDisplayPath_OS9(fileSpec, path);
  return FUSpToDisplayPath_OSX(fileSpec, path);
}

// Reads the whole record and changes one field, so the creator and flags survive; a type that
// already matches costs no write.
OSErr FUSpSetFileType(const FSSpec* fileSpec, OSType fileType) {
  FInfo info;
  if (OSErr e = FSpGetFInfo(fileSpec, &info)) return e;
  if (info.fdType == fileType) return noErr;
  info.fdType = fileType;
  return FSpSetFInfo(fileSpec, &info);
}

int16_t FUGetTempVolume() { return gTempVolRefNum; }

// For a name not yet in use FSMakeFSSpec answers fnfErr with a usable spec, so callers about to
// create the file must accept that status.
OSErr FUMakeTempFSSpec(ConstStringPtr name, FSSpec* fileSpec) {
  int16_t vRefNum;
  int32_t dirID;
  if (OSErr e = FindFolder(gTempVolRefNum, kTemporaryFolderType, kCreateFolder, &vRefNum, &dirID)) return e;
  return FSMakeFSSpec(vRefNum, dirID, name, fileSpec);
}

// Stays on the system disk whatever the temporary volume is; fnfErr means the same as in
// FUMakeTempFSSpec.
OSErr FUMakePrefFSSpec(ConstStringPtr name, FSSpec* fileSpec) {
  int16_t vRefNum;
  int32_t dirID;
  if (OSErr e = FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &vRefNum, &dirID)) return e;
  return FSMakeFSSpec(vRefNum, dirID, name, fileSpec);
}

OSErr FUGetVolDisplayName(int16_t vRefNum, StringPtr name) {
  if (!name) return paramErr;
  if (vRefNum == kOnSystemDisk) {
    FUSetPascal(name, kStartupDisk);
    return noErr;
  }
  return HGetVInfo(vRefNum, name, nullptr);
}

// The first failing step skips the rest and its status is returned. The folder is created if
// missing, and the write test runs inside it.
OSErr FUSetTempVolume(int16_t vRefNum) {
  int16_t foundVRefNum;
  int32_t dirID;
  FSSpec folder;
  Boolean isDirectory = false;
  OSErr e = FindFolder(vRefNum, kTemporaryFolderType, kCreateFolder, &foundVRefNum, &dirID);
  if (!e) e = FUGetDirSpec(foundVRefNum, dirID, &folder);
  if (!e) e = FUSpIsDirectory(&folder, &isDirectory);
  if (!e && !isDirectory) e = dirNFErr;
  if (!e) e = FUSpCheckDirLock(&folder);
  // A failure does not keep the previous volume but goes back to the system disk.
  gTempVolRefNum = e ? kOnSystemDisk : vRefNum;
  return e;
}

OSErr FUSetDefaultTempVolume() { return FUSetTempVolume(kOnSystemDisk); }

// Cancelling keeps the current volume, while choosing one that fails its tests resets it to the
// system disk. The status is dropped, so the returned number is the caller's only sign.
int16_t FUChooseTempVolume() {
  FSSpec volume;
  if (FUSpChooseVolume(&volume) == noErr) FUSetTempVolume(volume.vRefNum);
  return gTempVolRefNum;
}
