// Stands in for the parts of the File Manager and Folder Manager the
// components use: volumes, folders, file specs, FSRefs, Finder information,
// HFS and POSIX paths, and the few file-system helpers the codec
// component's file kit was written on (full paths, directory ids, file
// sizes, volume names).
//
// Choices of this stand-in:
// - A volume is a directory of the host, mounted under an HFS volume name;
//   one volume is the startup volume (kOnSystemDisk). Without a mount, the
//   startup volume is "Startup Disk" at the host's root, and the user's
//   folders on it are those of $HOME.
// - The catalogue: directory ids are per volume, the root's is fsRtDirID
//   (its parent fsRtParID); other directories and files get ids as they
//   are first named, and keep them per path for the life of the process.
//   An FSRef is such an id on its volume.
// - HFS names map to host names with '/' written as ':' (and back). Names
//   the host cannot hold as they are ("." and "..", a zero byte) and
//   partial paths in a name are refused (bdNamErr).
// - File type and creator live in the file's extended attribute
//   "user.quor.finfo" (8 bytes, type then creator, big-endian), or in
//   memory for the process where the file system has no such attributes.
// - FindFolder knows two folders. 'pref': Library/Preferences of the volume
//   ($HOME/Library/Preferences on the default startup volume). 'temp': on
//   the startup volume the directory $TMPDIR names (else the system's
//   temporary directory) when it lies on that volume; otherwise, and on
//   every other volume, "Temporary Items" at the volume's root.
// - A volume can be locked (Files_LockVolume): every call that would change
//   it is refused with vLckdErr, whatever the host's permissions say (tests
//   may run as root, for whom no directory is unwritable).
// - Sizes are 64-bit, so a file of 2 GiB or more reports its real size.
#pragma once

#include <cstddef>

#include "platform/mac_types.h"
#include "platform/memory.h"

// The classic 70-byte record, packed as on the 68K and PowerPC systems
// (parID on a 2-byte boundary), so that it reads the same from a
// descriptor's bytes on every host. Read parID by value: no reference or
// pointer to it may be taken, since it is not aligned.
#pragma pack(push, 2)
struct FSSpec {
  int16_t vRefNum;
  int32_t parID;
  Str63 name;
};
#pragma pack(pop)
static_assert(sizeof(FSSpec) == 70, "FSSpec is 70 bytes");
static_assert(offsetof(FSSpec, vRefNum) == 0 && offsetof(FSSpec, parID) == 2 && offsetof(FSSpec, name) == 6,
              "FSSpec fields at 0, 2 and 6");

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
constexpr OSType kTemporaryFolderType = FourCharCode("temp");
constexpr ScriptCode smSystemScript = -1;

enum : OSErr {
  wPrErr = -44,     // the host's file system is read-only
  vLckdErr = -46,   // the volume is locked
  fBsyErr = -47,    // a directory that is not empty, or a volume's root
  notAFileErr = -1302,
  afpAccessDenied = -5000,  // the host refused the access
};

OSErr FindFolder(int16_t vRefNum, OSType folderType, Boolean createFolder, int16_t* foundVRefNum,
                 int32_t* foundDirID);
OSErr FSFindFolder(int16_t vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);

// noErr when the file or directory exists, fnfErr when it does not (the
// spec is filled either way); an empty name names the directory itself, a
// volume's root as {vRefNum, fsRtParID, volume name}.
OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStringPtr fileName, FSSpec* spec);
// dupFNErr when the file exists, which is left as it is.
OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag);
// A file, or a directory when it is empty (fBsyErr otherwise).
OSErr FSpDelete(const FSSpec* spec);
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info);
// Writes type and creator; the flags are not kept.
OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* info);
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);
// The FSRef of an existing file or directory named in a directory (an
// empty name: the directory itself).
OSErr FSMakeFSRef(int16_t vRefNum, int32_t dirID, ConstStringPtr name, FSRef* ref);
OSErr FSGetVRefNum(const FSRef* ref, int16_t* vRefNum);
// isDirectory may be null.
OSErr FSGetNodeID(const FSRef* ref, int32_t* nodeID, Boolean* isDirectory);
// The POSIX path, NUL-terminated, in at most maxPathSize bytes (the zero
// included); pathTooLongErr, writing nothing, when it does not fit.
OSStatus FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t maxPathSize);

// The id of a directory (for a file: its file id, with isDirectory false),
// named in a directory by a name or, for an empty name, the directory
// itself. isDirectory may be null.
OSErr GetDirectoryID(int16_t vRefNum, int32_t dirID, ConstStringPtr name, int32_t* theDirID, Boolean* isDirectory);
OSErr FSpGetDirectoryID(const FSSpec* spec, int32_t* theDirID, Boolean* isDirectory);
// Data and resource fork sizes of a file (the stand-in keeps no resource
// forks: 0); notAFileErr for a directory. Either pointer may be null.
OSErr GetFileSize(int16_t vRefNum, int32_t dirID, ConstStringPtr fileName, uint64_t* dataSize, uint64_t* rsrcSize);
// The HFS full path of an existing file or directory in a new handle, no
// terminator: the volume name first and colons between the names, a
// directory with a colon at its end ("Volume:" for a root). On failure the
// handle is null.
OSErr FSpGetFullPath(const FSSpec* spec, Handle* fullPath);
// The name (length-prefixed, cut to 255) and the volume reference number of
// a volume; either pointer may be null.
OSErr HGetVInfo(int16_t volReference, StringPtr volName, int16_t* vRefNum);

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
// Locks or unlocks a volume; nsvErr for one that is not mounted.
OSErr Files_LockVolume(int16_t vRefNum, bool locked);
