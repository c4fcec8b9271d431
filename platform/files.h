// Stands in for the parts of the File Manager and Folder Manager the
// components use: volumes, folders, file specs, FSRefs and POSIX paths.
//
// Choices of this stand-in:
// - A volume is a directory of the host, mounted under an HFS volume name;
//   one volume is the startup volume (kOnSystemDisk). Without a mount, the
//   startup volume is "Startup Disk" at the user's home directory.
// - Directory ids are per volume, the root's is fsRtDirID; other directories
//   and files get ids as they are first named, for the life of the process.
// - HFS names map to host names with '/' written as ':' (and back).
// - File specs name a file in a directory by a leaf name; partial paths in a
//   name are refused (bdNamErr).
// - File type and creator live in the file's extended attribute
//   "user.quor.finfo" (8 bytes, type then creator, big-endian), or in
//   memory for the process where the file system has no such attributes.
// - The folders FindFolder knows: 'pref', the volume's Library/Preferences.
#pragma once

#include "platform/mac_types.h"

struct FSSpec {
  int16_t vRefNum;
  int32_t parID;
  Str63 name;
};

struct FSRef {
  uint32_t node;
  int16_t vRefNum;
};

struct FInfo {
  OSType fdType;
  OSType fdCreator;
  uint16_t fdFlags;
};

constexpr int16_t kOnSystemDisk = -32768;
constexpr int32_t fsRtParID = 1;
constexpr int32_t fsRtDirID = 2;
constexpr Boolean kCreateFolder = 1;
constexpr Boolean kDontCreateFolder = 0;
constexpr OSType kPreferencesFolderType = FourCharCode("pref");
constexpr ScriptCode smSystemScript = -1;

OSErr FindFolder(int16_t vRefNum, OSType folderType, Boolean createFolder, int16_t* foundVRefNum,
                 int32_t* foundDirID);
// noErr when the file or directory exists, fnfErr when it does not (the
// spec is filled either way); an empty name names the directory itself.
OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStringPtr fileName, FSSpec* spec);
OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag);
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info);
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);
// The POSIX path, NUL-terminated, in at most maxPathSize bytes (the zero
// included); pathTooLongErr, writing nothing, when it does not fit.
OSStatus FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t maxPathSize);

// The POSIX form of an HFS path, as the system's URL conversion gives it: a
// full path "Volume:folder:file" starts at the volume's directory, a partial
// one (a leading colon, or no colon at all) stays relative; colons separate
// names, an empty name between two colons is the parent directory, a '/'
// inside a name becomes ':', and a path that already starts with '/' is
// POSIX and kept as it is. Bytes above 0x7F pass unchanged (Mac Roman in,
// Mac Roman out). nsvErr for a volume that is not mounted, pathTooLongErr
// when the result and its zero do not fit posixSize; on error nothing is
// written.
OSErr HFSPathToPOSIX(const char* hfsPath, char* posixPath, size_t posixSize);

// ---- For hosts and tests --------------------------------------------------

// Mounts a host directory as a volume; with startup set it becomes the
// startup volume. nsvErr when the directory is not one, bdNamErr for an
// empty name, a name with a colon or a name already mounted.
OSErr Files_MountVolume(const char* name, const char* directory, bool startup, int16_t* vRefNum);
// Forgets every volume and id.
void Files_UnmountAll();
