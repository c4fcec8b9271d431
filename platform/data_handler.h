// Stands in for QuickTime's data handlers as the movie exporter uses them: a
// data handler component ('dhlr' 'alis') over POSIX files, found with
// GetDataHandler for an 'alis' data reference, and QTNewAlias, which makes
// such a reference from a file spec.
//
// Choices of this stand-in:
// - An 'alis' data reference is a handle holding a POSIX path (its bytes up
//   to a zero or to the handle's end). QTNewAlias resolves the spec's volume
//   and parent directory through the File Manager's catalogue
//   (platform/files.h) and adds the leaf name, '/' written as ':' as the
//   File Manager maps names; the file itself need not exist.
// - Every call is synchronous: DataHWrite64 and DataHScheduleData64 have
//   done their work when they return and call a completion procedure, when
//   given one, before they return. A read past the end of the file fills
//   what the file has and answers eofErr.
// - DataHCreateFile creates the file; it empties an existing file only when
//   asked to delete it, and otherwise keeps it as it is. The creator given
//   there and the type of DataHSetMacOSFileType are recorded for the path
//   (DataHandler_RecordedFileInfo); the host file gets no Finder info.
// - DataHOpenForWrite opens an existing file for reading and writing
//   (fnfErr when it does not exist); reads open the file for reading when it
//   is not open. CloseComponent closes it.
// - POSIX errors become Mac OS codes: ENOSPC dskFulErr, EACCES and EPERM
//   permErr, ENOENT fnfErr, every other ioErr.
// - A test seam makes writes fail, as a full disk does, once a number of
//   bytes has been written (DataHandler_FailWritesAfter).
#pragma once

#include "platform/components.h"
#include "platform/files.h"
#include "platform/timebase.h"

using AliasHandle = Handle;
using DataHandler = ComponentInstance;

constexpr OSType kDataHandlerComponentType = FourCharCode("dhlr");
constexpr OSType rAliasType = FourCharCode("alis");

// GetDataHandler's flags: what the handler must be able to do.
enum : int32_t {
  kDataHCanRead = 1,
  kDataHCanWrite = 8,
};

enum : int16_t {
  kDataHScheduleData64Select = 0x0300,
  kDataHWrite64Select,
  kDataHGetFileSize64Select,
  kDataHSetFileSize64Select,
  kDataHSetDataRefSelect,
  kDataHCreateFileSelect,
  kDataHSetMacOSFileTypeSelect,
  kDataHOpenForWriteSelect,
  kDataHOpenForReadSelect,
  kDataHCloseForWriteSelect,
  kDataHCloseForReadSelect,
};

using DataHCompletionUPP = void (*)(Ptr request, intptr_t refcon, OSErr err);
struct DataHScheduleRecord;
using DataHSchedulePtr = DataHScheduleRecord*;

// An 'alis' reference to the file a spec names (see above); minimal is
// ignored. nsvErr, dirNFErr or fnfErr when the volume or the parent
// directory is not there, bdNamErr for an empty name, a name the host cannot
// hold ("." or "..", a zero byte) or a partial path.
OSErr QTNewAlias(const FSSpec* fss, AliasHandle* alias, Boolean minimal);

// The first data handler of that reference type that can do what the flags
// ask; null for a null reference or when there is none.
Component GetDataHandler(Handle dataRef, OSType dataHandlerSubType, int32_t flags);

// The calls, by selector.
ComponentResult DataHSetDataRef(DataHandler dh, Handle dataRef);
ComponentResult DataHCreateFile(DataHandler dh, OSType creator, Boolean deleteExisting);
ComponentResult DataHSetMacOSFileType(DataHandler dh, OSType fileType);
ComponentResult DataHOpenForWrite(DataHandler dh);
ComponentResult DataHCloseForWrite(DataHandler dh);
ComponentResult DataHOpenForRead(DataHandler dh);
ComponentResult DataHCloseForRead(DataHandler dh);
ComponentResult DataHWrite64(DataHandler dh, Ptr data, const wide* fileOffset, int32_t size,
                             DataHCompletionUPP completion, intptr_t refCon);
ComponentResult DataHScheduleData64(DataHandler dh, Ptr placeToPutData, const wide* fileOffset, int32_t dataSize,
                                    intptr_t refCon, DataHSchedulePtr scheduleRec, DataHCompletionUPP completionRtn);
ComponentResult DataHGetFileSize64(DataHandler dh, wide* fileSize);
ComponentResult DataHSetFileSize64(DataHandler dh, const wide* fileSize);

// ---- For hosts and tests --------------------------------------------------

// Writes through data handlers fail with dskFulErr once this many bytes
// have been written from now on (a write that crosses the count writes the
// part that fits); a negative count turns the failure off.
void DataHandler_FailWritesAfter(int64_t bytes);
// The creator (DataHCreateFile) and type (DataHSetMacOSFileType) last
// recorded for a path; false when none was.
bool DataHandler_RecordedFileInfo(const char* path, OSType* fileType, OSType* creator);
// The Mac OS code of a POSIX error number.
OSErr DataHandler_ErrorFromErrno(int error);
