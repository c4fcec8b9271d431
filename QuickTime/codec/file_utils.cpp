/*
 * Turns file names and dialog choices into path strings in the caller's buffers, and converts
 * strings between path and length-prefixed forms. Both dialogs end in WriteChosenPath, which
 * yields an HFS path; a caller that needs the POSIX form passes it on to ConvertPathHFStoPosix.
 * FUMakePrefCPath runs no dialog and gives a POSIX path directly.
 */
#include "QuickTime/codec/file_utils.h"

#include <algorithm>
#include <cstring>

#include "QuickTime/codec/file_support.h"
#include "platform/memory.h"

namespace {

constexpr size_t kPosixPathLimit = 253;
constexpr OSType kLogFileType = FourCharCode("QoLG");
constexpr OSType kCreator = FourCharCode("QUOR");
constexpr OSType kUnknown = FourCharCode("????");

// Reads the chosen file of a dialog that has run, makes sure it exists and
// writes its HFS path.
OSErr WriteChosenPath(FUDialog& dialog, OSErr status, char* destination, int32_t size) {
  FSSpec spec;
  if (!(status = dialog.Finish(status))) status = dialog.ChosenSpec(&spec);
  if (status) return status;
  // The result is not wanted: a file that exists already stays as it is.
  FSpCreate(&spec, kUnknown, kUnknown, smSystemScript);
  return FUSpToDisplayPathCStr_OS9(&spec, destination, size);
}

}  // namespace

bool ConvertPathHFStoPosix(char* destination, const char* source) {
  if (!destination || !source) return false;
  // Converting into a local buffer leaves source whole on failure and lets destination be the same
  // memory.
  char posix[kPosixPathLimit + 1];
  if (HFSPathToPOSIX(source, posix, sizeof posix) != noErr) return false;
  std::memcpy(destination, posix, std::strlen(posix) + 1);
  // The longest path, 253 characters, has its zero at index 253, so this writes past the string.
  // It is why destination needs 255 bytes even for a short path.
  destination[254] = '\0';
  return true;
}

unsigned char* MacGUIString(char* string, size_t bufferSize) {
  auto* s = reinterpret_cast<unsigned char*>(string);
  if (!string || bufferSize < 2) return s;
  size_t n = strnlen(string, bufferSize);
  // Two bytes go to the length and the final zero: nine characters in a buffer of 10 give min(9,
  // 255, 8) = 8, so the last one is cut.
  n = std::min({n, size_t(255), bufferSize - 2});
  // The ranges overlap, hence memmove, and it must run before the length byte overwrites the first
  // character.
  std::memmove(s + 1, s, n);
  s[0] = uint8_t(n);
  s[n + 1] = 0;
  return s;
}

OSErr FUMakePrefCPath(const char* name, char* destination, int32_t size) {
  if (!name || !destination || size <= 0) return paramErr;
  Str255 leaf;
  const size_t n = std::min(std::strlen(name), size_t(255));
  leaf[0] = uint8_t(n);
  std::memcpy(leaf + 1, name, n);

  int16_t vRefNum;
  int32_t dirID;
  if (OSErr e = FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &vRefNum, &dirID)) return e;
  FSSpec spec;
  // fnfErr is the normal answer for a file not made yet; spec is filled all the same and FSpCreate
  // can use it.
  if (OSErr e = FSMakeFSSpec(vRefNum, dirID, leaf, &spec); e != noErr && e != fnfErr) return e;
  // dupFNErr means the file is already there, which is as good as having made it.
  if (OSErr e = FSpCreate(&spec, kCreator, kLogFileType, smSystemScript);
      e != noErr && e != dupFNErr)
    return e;

  // Written ahead of the lookups, so a failed FSRef leaves this text behind; a path that is made
  // replaces it.
  FUCopyCut(destination, size, kFUBadPosixFolder);
  FSRef ref;
  if (OSErr e = FSpMakeFSRef(&spec, &ref)) return e;
  return OSErr(FSRefMakePath(&ref, reinterpret_cast<uint8_t*>(destination), uint32_t(size - 1)));
}

OSErr FUPathSaveFile(const char* defaultName, char* destination, int32_t size, Boolean confirmReplacement) {
  FUDialog dialog;
  NavDialogOptions options;
  FUDialogOptions(&options, kFUClientName);
  if (confirmReplacement)
    options.dialogOptionFlags &= ~kNavDontConfirmReplacement;
  else
    options.dialogOptionFlags |= kNavDontConfirmReplacement;
  FUSetPascal(options.savedFileName, defaultName ? defaultName : "");
  const OSErr status =
      NavPutFile(nullptr, dialog.reply(), &options, dialog.eventProc(), kLogFileType, kCreator, nullptr);
  return WriteChosenPath(dialog, status, destination, size);
}

OSErr FUPathChooseFile(char* destination, int32_t size) {
  FUDialog dialog;
  NavDialogOptions options;
  FUDialogOptions(&options, kFUClientName);
  const OSErr status =
      NavChooseFile(nullptr, dialog.reply(), &options, dialog.eventProc(), nullptr, nullptr, nullptr, nullptr);
  return WriteChosenPath(dialog, status, destination, size);
}

OSErr FUSpToDisplayPathCStr_OS9(const FSSpec* spec, char* destination, int32_t size) {
  Handle path = nullptr;
  const OSErr status = spec ? FSpGetFullPath(spec, &path) : OSErr(paramErr);
  // With size 0 neither branch below writes, yet the caller still gets the lookup's status.
  if (!destination) size = 0;
  // Worked out only for a size above 0, so never negative.
  const Size length = path && size > 0 ? std::min(GetHandleSize(path), Size(size) - 1) : 0;
  if (length > 0) {
    // The handle's bytes carry no zero, so the length comes from its size: a 20-byte path with
    // size 8 copies 7 bytes and ends at index 7.
    std::memcpy(destination, *path, size_t(length));
    destination[length] = '\0';
  } else {
    FUCopyCut(destination, size, kFUBadHfsFolder);
  }
  if (path) DisposeHandle(path);
  return status;
}

void NavServicesSuxEventProc(NavEventCallbackMessage, NavCBRecPtr, void*) {}
