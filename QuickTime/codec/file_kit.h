// The component's general file kit: directory and file tests, the folder,
// file and volume choosers, display paths, file types, and the volume whose
// temporary folder temporary files go to. The component itself calls none
// of it.
#pragma once

#include <cstdint>

#include "platform/files.h"

// The volume whose temporary folder the temporary-file utilities use; the
// startup volume (-32768) at load. Process-wide and unlocked.
extern int16_t gTempVolRefNum;

// Whether fileSpec names a directory; fnfErr when it names nothing.
OSErr FUSpIsDirectory(const FSSpec* fileSpec, Boolean* isDirectory);
// The data fork's size, 64 bits wide.
OSErr FUSpGetDataSize(const FSSpec* fileSpec, int64_t* dataSize);
// The FSRef or the FSSpec of a directory given by its id.
OSErr FUGetDirRef(int16_t vRefNum, int32_t dirID, FSRef* ref);
OSErr FUGetDirSpec(int16_t vRefNum, int32_t dirID, FSSpec* fileSpec);
// Writability of a directory: "FUCheckLock_testfile" in it is deleted (a
// file of that name is lost), created and deleted again. Returns the
// creation's status (0: writable) or the first lookup's error;
// FUSpCheckDirLock gives paramErr for a fileSpec that is not a directory.
OSErr FUCheckDirLock(const FSRef* directory);
OSErr FUSpCheckDirLock(const FSSpec* directory);

// Choosers: the chosen folder as an FSRef or a fileSpec, the chosen file's
// fileSpec, the chosen volume's fileSpec. The dialog's or the first failing step's
// status; the result is written only on success.
OSErr FUChooseFolder(FSRef* folder);
OSErr FUSpChooseFile(FSSpec* fileSpec);
OSErr FUSpChooseFolder(FSSpec* fileSpec);
OSErr FUSpChooseVolume(FSSpec* fileSpec);

// Display paths as length-prefixed strings of at most 255 characters: the
// HFS full path ("::: bad folder :::" when there is none), the POSIX path
// ("/// bad folder ///" when it cannot be made), and the form that suits
// the system: HFS before Mac OS X (Gestalt 'sysv' failing or 0xFFF and
// below), else POSIX. Each returns the status of its lookup.
OSErr FUSpToDisplayPath_OS9(const FSSpec* fileSpec, StringPtr path);
OSErr FUSpToDisplayPath_OSX(const FSSpec* fileSpec, StringPtr path);
OSErr FUSpToDisplayPath(const FSSpec* fileSpec, StringPtr path);
// The POSIX path in destination, at most size - 1 bytes and a zero; the
// fallback cut to size, nothing for a size of 0 or less.
OSErr FUSpToDisplayPathCStr_OSX(const FSSpec* fileSpec, char* destination, int32_t size);

// Sets the file's type, writing only when it differs.
OSErr FUSpSetFileType(const FSSpec* fileSpec, OSType fileType);

int16_t FUGetTempVolume();
// Specs of a name in the temporary folder of gTempVolRefNum and in the
// Preferences folder of the startup volume, each made when missing; fnfErr
// (with the fileSpec filled) when no file of that name exists yet.
OSErr FUMakeTempFSSpec(ConstStringPtr name, FSSpec* fileSpec);
OSErr FUMakePrefFSSpec(ConstStringPtr name, FSSpec* fileSpec);
// "Startup Disk" for -32768, else the volume's name.
OSErr FUGetVolDisplayName(int16_t vRefNum, StringPtr name);
// Makes vRefNum the temporary volume when its temporary folder can be found
// or made, is a directory and is writable; otherwise the startup volume
// becomes it. Returns the failing step's status, 0 when vRefNum was taken.
OSErr FUSetTempVolume(int16_t vRefNum);
OSErr FUSetDefaultTempVolume();
// Lets the user choose the temporary volume; returns the temporary volume
// afterwards (unchanged when the dialog did not succeed).
int16_t FUChooseTempVolume();
