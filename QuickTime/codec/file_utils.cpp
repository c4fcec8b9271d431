#include "QuickTime/codec/file_utils.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace {

constexpr size_t kPosixPathLimit = 253;
constexpr const char* kBadPosixFolder = "/// bad folder ///";

// Copies text into a buffer of size bytes, cut to fit with its zero.
void CopyCut(char* destination, size_t size, const char* text) {
  if (size == 0) return;
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

}  // namespace

bool ConvertPathHFStoPosix(char* destination, const char* source) {
  if (!destination || !source) return false;
  char posix[kPosixPathLimit + 1];
  if (HFSPathToPOSIX(source, posix, sizeof posix) != noErr) return false;
  std::memcpy(destination, posix, std::strlen(posix) + 1);
  destination[254] = '\0';
  return true;
}

unsigned char* MacGUIString(char* string, size_t bufferSize) {
  auto* s = reinterpret_cast<unsigned char*>(string);
  if (!string || bufferSize < 2) return s;
  size_t n = strnlen(string, bufferSize);
  n = std::min({n, size_t(255), bufferSize - 2});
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
  if (OSErr e = FSMakeFSSpec(vRefNum, dirID, leaf, &spec); e != noErr && e != fnfErr) return e;
  if (OSErr e = FSpCreate(&spec, FourCharCode("QUOR"), FourCharCode("QoLG"), smSystemScript);
      e != noErr && e != dupFNErr)
    return e;

  CopyCut(destination, size_t(size), kBadPosixFolder);
  FSRef ref;
  if (OSErr e = FSpMakeFSRef(&spec, &ref)) return e;
  return OSErr(FSRefMakePath(&ref, reinterpret_cast<uint8_t*>(destination), uint32_t(size - 1)));
}
