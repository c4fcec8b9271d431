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

// Whether spec names a directory; fnfErr when it names nothing.
OSErr FUSpIsDirectory(const FSSpec* spec, Boolean* isDirectory);
// The data fork's size, 64 bits wide.
OSErr FUSpGetDataSize(const FSSpec* spec, int64_t* dataSize);
// The FSRef or the spec of a directory given by its id.
OSErr FUGetDirRef(int16_t vRefNum, int32_t dirID, FSRef* ref);
OSErr FUGetDirSpec(int16_t vRefNum, int32_t dirID, FSSpec* spec);
// Writability of a directory: "FUCheckLock_testfile" in it is deleted (a
// file of that name is lost), created and deleted again. Returns the
// creation's status (0: writable) or the first lookup's error;
// FUSpCheckDirLock gives paramErr for a spec that is not a directory.
OSErr FUCheckDirLock(const FSRef* directory);
OSErr FUSpCheckDirLock(const FSSpec* directory);

// Choosers: the chosen folder as an FSRef or a spec, the chosen file's
// spec, the chosen volume's spec. The dialog's or the first failing step's
// status; the result is written only on success.
OSErr FUChooseFolder(FSRef* folder);
OSErr FUSpChooseFile(FSSpec* spec);
OSErr FUSpChooseFolder(FSSpec* spec);
OSErr FUSpChooseVolume(FSSpec* spec);

// Display paths as length-prefixed strings of at most 255 characters: the
// HFS full path ("::: bad folder :::" when there is none), the POSIX path
// ("/// bad folder ///" when it cannot be made), and the form that suits
// the system: HFS before Mac OS X (Gestalt 'sysv' failing or 0xFFF and
// below), else POSIX. Each returns the status of its lookup.
OSErr FUSpToDisplayPath_OS9(const FSSpec* spec, StringPtr path);
OSErr FUSpToDisplayPath_OSX(const FSSpec* spec, StringPtr path);
OSErr FUSpToDisplayPath(const FSSpec* spec, StringPtr path);
// The POSIX path in destination, at most size - 1 bytes and a zero; the
// fallback cut to size, nothing for a size of 0 or less.
OSErr FUSpToDisplayPathCStr_OSX(const FSSpec* spec, char* destination, int32_t size);

// Sets the file's type, writing only when it differs.
OSErr FUSpSetFileType(const FSSpec* spec, OSType fileType);

int16_t FUGetTempVolume();
// Specs of a name in the temporary folder of gTempVolRefNum and in the
// Preferences folder of the startup volume, each made when missing; fnfErr
// (with the spec filled) when no file of that name exists yet.
OSErr FUMakeTempFSSpec(ConstStringPtr name, FSSpec* spec);
OSErr FUMakePrefFSSpec(ConstStringPtr name, FSSpec* spec);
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
