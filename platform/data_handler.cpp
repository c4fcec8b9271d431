/*
 * Serves data handler calls on ordinary files. The DataH functions go through the component's
 * selectors to DataHandler_Dispatch, whose table leads to functions working on an Instance: a path
 * and at most one open descriptor. The path must be set before anything else, and writing needs
 * OpenForWrite first, while ScheduleData64 opens the file itself. QTNewAlias makes the data
 * reference that SetDataRef reads. All instances share the write budget and the recorded file
 * types, both under gLock.
 */
#include "platform/data_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/builtin_components.h"

namespace {

// One descriptor serves reading and writing, and writable tells whether it allows both. An fd of
// -1 means closed.
struct Instance {
  ComponentInstance self = nullptr;
  std::string path;
  int fd = -1;
  bool writable = false;
};

std::mutex gLock;
int64_t gWriteBudget = -1;  // bytes writes may still put down; negative: no limit
// Type and creator are remembered in memory by path; nothing is written to the file for them.
struct FileInfo {
  OSType type = 0;
  OSType creator = 0;
};
std::map<std::string, FileInfo> gFileInfo;

// A null pointer leaves that field as it was, so type and creator can be recorded by separate
// calls. A path not seen before starts with zeros.
void Record(const std::string& path, OSType* type, OSType* creator) {
  std::lock_guard<std::mutex> lock(gLock);
  FileInfo& info = gFileInfo[path];
  if (type) info.type = *type;
  if (creator) info.creator = *creator;
}

// How many of the bytes a write may put down before the disk is "full".
int64_t Allowance(int64_t wanted) {
  std::lock_guard<std::mutex> lock(gLock);
  if (gWriteBudget < 0) return wanted;
  // With a budget of 100, a write of 60 is granted whole and leaves 40; a second write of 60 gets
  // 40 and leaves 0. The bytes are taken off before the write, and a write that then fails does
  // not give them back.
  const int64_t granted = wanted < gWriteBudget ? wanted : gWriteBudget;
  gWriteBudget -= granted;
  return granted;
}

// May be called on a closed instance; the selectors rely on that.
void CloseFile(Instance* dh) {
  if (dh->fd >= 0) close(dh->fd);
  dh->fd = -1;
  dh->writable = false;
}

OSErr OpenFile(Instance* dh, bool write) {
  if (dh->path.empty()) return paramErr;
  // A writable descriptor also serves reads, so a read between writes does not lose write access.
  // A read-only one is closed and replaced when writing is asked for.
  if (dh->fd >= 0 && (dh->writable || !write)) return noErr;
  CloseFile(dh);
  // Does not create the file: a missing one gives fnfErr, so CreateFile has to come first for a
  // new file.
  const int fd = open(dh->path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return DataHandler_ErrorFromErrno(errno);
  dh->fd = fd;
  dh->writable = write;
  return noErr;
}

// ---- Selectors --------------------------------------------------------------

ComponentResult Open(Instance*, ComponentInstance self) {
  auto* dh = new Instance;
  dh->self = self;
  // The storage is a plain pointer to the Instance dressed as a Handle. It must not be treated as
  // a real handle, and Close deletes it.
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(dh));
  return noErr;
}

ComponentResult Close(Instance* dh, ComponentInstance) {
  // Without storage there is nothing to free.
  if (!dh) return noErr;
  CloseFile(dh);
  delete dh;
  return noErr;
}

ComponentResult SetDataRef(Instance* dh, Handle dataRef) {
  if (!dataRef || !*dataRef) return paramErr;
  const Size size = GetHandleSize(dataRef);
  const char* bytes = *dataRef;
  // The path ends at the first zero or at the handle's end, so a reference without a closing zero
  // works too.
  const size_t length = strnlen(bytes, size_t(size));
  if (length == 0) return paramErr;
  // Closed only after the checks, so a rejected reference leaves the old path and file in use.
  // Otherwise later calls would go on using the old file's descriptor under the new path.
  CloseFile(dh);
  dh->path.assign(bytes, length);
  return noErr;
}

ComponentResult CreateFile(Instance* dh, OSType creator, Boolean deleteExisting) {
  if (dh->path.empty()) return paramErr;
  CloseFile(dh);
  // An existing file is not an error: without deleteExisting it keeps its contents.
  const int fd = open(dh->path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (deleteExisting ? O_TRUNC : 0), 0644);
  if (fd < 0) return DataHandler_ErrorFromErrno(errno);
  // The instance stays closed after creation, and writing still needs OpenForWrite.
  close(fd);
  Record(dh->path, nullptr, &creator);
  return noErr;
}

// Needs just the path; the file is neither opened nor checked.
ComponentResult SetMacOSFileType(Instance* dh, OSType fileType) {
  if (dh->path.empty()) return paramErr;
  Record(dh->path, &fileType, nullptr);
  return noErr;
}

ComponentResult OpenForWrite(Instance* dh) { return OpenFile(dh, true); }
ComponentResult OpenForRead(Instance* dh) { return OpenFile(dh, false); }
// Serves the close selectors for both reading and writing. As there is one descriptor, either of
// them ends both kinds of access.
ComponentResult CloseForWrite(Instance* dh) {
  CloseFile(dh);
  return noErr;
}

ComponentResult Write64(Instance* dh, Ptr data, const wide* fileOffset, int32_t size, DataHCompletionUPP completion,
                        intptr_t refCon) {
  OSErr result = noErr;
  // Null data is allowed for a write of 0 bytes.
  if (!fileOffset || size < 0 || (!data && size > 0)) {
    result = paramErr;
  } else if (dh->fd < 0 || !dh->writable) {
    result = notOpenErr;
  } else {
    int64_t at = WideToInt64(*fileOffset);
    const int64_t allowed = Allowance(size);
    int64_t done = 0;
    // pwrite may put down fewer bytes than asked, so the loop goes on from where it stopped, and
    // an interrupted call is simply repeated.
    while (done < allowed) {
      const ssize_t n = pwrite(dh->fd, data + done, size_t(allowed - done), off_t(at + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        result = DataHandler_ErrorFromErrno(errno);
        break;
      }
      done += n;
    }
    // A short budget is reported after the granted bytes are written, as on a disk that fills up
    // midway. An error from the system takes precedence.
    if (result == noErr && allowed < size) result = dskFulErr;
  }
  // The write is finished by now. The completion runs before the return, on failure too, and gets
  // the same result as the caller.
  if (completion) completion(data, refCon, result);
  return result;
}

ComponentResult ScheduleData64(Instance* dh, Ptr placeToPutData, const wide* fileOffset, int32_t dataSize,
                               intptr_t refCon, DataHSchedulePtr, DataHCompletionUPP completion) {
  OSErr result = noErr;
  if (!fileOffset || dataSize < 0 || (!placeToPutData && dataSize > 0) || WideToInt64(*fileOffset) < 0) {
    result = paramErr;
  } else if ((result = OpenFile(dh, false)) == noErr) {
    const int64_t at = WideToInt64(*fileOffset);
    int64_t done = 0;
    while (done < dataSize) {
      const ssize_t n = pread(dh->fd, placeToPutData + done, size_t(dataSize - done), off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = DataHandler_ErrorFromErrno(errno);
        break;
      }
      // The file ended before the request was filled. Reading 60 bytes at offset 80 of a 100-byte
      // file stores 20, then gets 0 and returns eofErr with those 20 in place.
      if (n == 0) {
        result = eofErr;
        break;
      }
      done += n;
    }
  }
  // The schedule record is ignored: the read is done at once, and the completion runs before this
  // function returns.
  if (completion) completion(placeToPutData, refCon, result);
  return result;
}

ComponentResult GetFileSize64(Instance* dh, wide* fileSize) {
  if (!fileSize || dh->path.empty()) return paramErr;
  struct stat st;
  // An open file is asked through its descriptor, a closed one through its path, so no open is
  // needed.
  if ((dh->fd >= 0 ? fstat(dh->fd, &st) : stat(dh->path.c_str(), &st)) != 0) return DataHandler_ErrorFromErrno(errno);
  *fileSize = Int64ToWide(int64_t(st.st_size));
  return noErr;
}

ComponentResult SetFileSize64(Instance* dh, const wide* fileSize) {
  if (!fileSize || dh->path.empty() || WideToInt64(*fileSize) < 0) return paramErr;
  const off_t size = off_t(WideToInt64(*fileSize));
  // ftruncate needs a descriptor open for writing. With a read-only or closed file the size is set
  // through the path instead.
  if ((dh->fd >= 0 && dh->writable ? ftruncate(dh->fd, size) : truncate(dh->path.c_str(), size)) != 0)
    return DataHandler_ErrorFromErrno(errno);
  return noErr;
}

// Selectors reach their functions through this table alone, so a new one needs an entry here.
constexpr BuiltinSelector kSelectors[] = {
    {kComponentOpenSelect, ComponentFunctionOf<Open>()},
    {kComponentCloseSelect, ComponentFunctionOf<Close>()},
    {kDataHSetDataRefSelect, ComponentFunctionOf<SetDataRef>()},
    {kDataHCreateFileSelect, ComponentFunctionOf<CreateFile>()},
    {kDataHSetMacOSFileTypeSelect, ComponentFunctionOf<SetMacOSFileType>()},
    {kDataHOpenForWriteSelect, ComponentFunctionOf<OpenForWrite>()},
    {kDataHCloseForWriteSelect, ComponentFunctionOf<CloseForWrite>()},
    {kDataHOpenForReadSelect, ComponentFunctionOf<OpenForRead>()},
    {kDataHCloseForReadSelect, ComponentFunctionOf<CloseForWrite>()},
    {kDataHWrite64Select, ComponentFunctionOf<Write64>()},
    {kDataHScheduleData64Select, ComponentFunctionOf<ScheduleData64>()},
    {kDataHGetFileSize64Select, ComponentFunctionOf<GetFileSize64>()},
    {kDataHSetFileSize64Select, ComponentFunctionOf<SetFileSize64>()},
};

}  // namespace

ComponentResult DataHandler_Dispatch(ComponentParameters* params, Handle storage) {
  return Builtin_Dispatch(params, storage, kSelectors, sizeof kSelectors / sizeof kSelectors[0], 0x00010000);
}

// Callers pass errno straight after the failing call, before another call can change it. Errors
// without a case of their own become ioErr.
OSErr DataHandler_ErrorFromErrno(int error) {
  switch (error) {
    case ENOSPC: return dskFulErr;
    case EACCES:
    case EPERM: return permErr;
    case ENOENT: return fnfErr;
    default: return ioErr;
  }
}

// Builds a full path from the parent directory and the name, and returns it in a new handle the
// caller owns. The file itself need not exist; *alias stays null when a check or the directory
// lookup fails.
OSErr QTNewAlias(const FSSpec* fss, AliasHandle* alias, Boolean) {
  if (!alias) return paramErr;
  *alias = nullptr;
  if (!fss) return paramErr;
  std::string name(reinterpret_cast<const char*>(fss->name + 1), fss->name[0]);
  // These names could not stand for one file inside the directory. A colon is refused before the
  // swap below, which would otherwise make it indistinguishable from a slash.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
      name.find(':') != std::string::npos)
    return bdNamErr;
  // Mac names may contain a slash, which in a POSIX path is written as a colon: "a/b" becomes
  // "a:b" and stays one path component.
  for (char& c : name)
    if (c == '/') c = ':';
  FSRef directory;
  // With an empty name, volume and directory ID denote the directory itself.
  const unsigned char empty[1] = {0};
  if (OSErr e = FSMakeFSRef(fss->vRefNum, fss->parID, empty, &directory)) return e;
  uint8_t buffer[PATH_MAX];
  if (OSStatus e = FSRefMakePath(&directory, buffer, sizeof buffer)) return OSErr(e);
  std::string path = reinterpret_cast<const char*>(buffer);
  // The root directory's path already ends in a slash.
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  // The extra byte stores the closing zero along with the path.
  return PtrToHand(path.c_str(), alias, Size(path.size() + 1));
}

Component GetDataHandler(Handle dataRef, OSType dataHandlerSubType, int32_t flags) {
  if (!dataRef) return nullptr;
  // The file handler reads and writes; no other kind of handler is built in.
  if (flags & ~(kDataHCanRead | kDataHCanWrite)) return nullptr;
  const ComponentDescription looking{kDataHandlerComponentType, dataHandlerSubType, 0, 0, 0};
  return FindNextComponent(nullptr, &looking);
}

// This and the calls below only pass their arguments on through the component instance; the checks
// are made by the selector's function.
ComponentResult DataHSetDataRef(DataHandler dh, Handle dataRef) {
  return CallComponentSelector(dh, kDataHSetDataRefSelect, dataRef);
}
ComponentResult DataHCreateFile(DataHandler dh, OSType creator, Boolean deleteExisting) {
  return CallComponentSelector(dh, kDataHCreateFileSelect, creator, deleteExisting);
}
ComponentResult DataHSetMacOSFileType(DataHandler dh, OSType fileType) {
  return CallComponentSelector(dh, kDataHSetMacOSFileTypeSelect, fileType);
}
ComponentResult DataHOpenForWrite(DataHandler dh) { return CallComponentSelector(dh, kDataHOpenForWriteSelect); }
ComponentResult DataHCloseForWrite(DataHandler dh) { return CallComponentSelector(dh, kDataHCloseForWriteSelect); }
ComponentResult DataHOpenForRead(DataHandler dh) { return CallComponentSelector(dh, kDataHOpenForReadSelect); }
ComponentResult DataHCloseForRead(DataHandler dh) { return CallComponentSelector(dh, kDataHCloseForReadSelect); }
ComponentResult DataHWrite64(DataHandler dh, Ptr data, const wide* fileOffset, int32_t size,
                             DataHCompletionUPP completion, intptr_t refCon) {
  return CallComponentSelector(dh, kDataHWrite64Select, data, fileOffset, size, completion, refCon);
}
ComponentResult DataHScheduleData64(DataHandler dh, Ptr placeToPutData, const wide* fileOffset, int32_t dataSize,
                                    intptr_t refCon, DataHSchedulePtr scheduleRec, DataHCompletionUPP completionRtn) {
  return CallComponentSelector(dh, kDataHScheduleData64Select, placeToPutData, fileOffset, dataSize, refCon,
                               scheduleRec, completionRtn);
}
ComponentResult DataHGetFileSize64(DataHandler dh, wide* fileSize) {
  return CallComponentSelector(dh, kDataHGetFileSize64Select, fileSize);
}
ComponentResult DataHSetFileSize64(DataHandler dh, const wide* fileSize) {
  return CallComponentSelector(dh, kDataHSetFileSize64Select, fileSize);
}

void DataHandler_FailWritesAfter(int64_t bytes) {
  std::lock_guard<std::mutex> lock(gLock);
  // 0 makes the next write of one or more bytes fail with dskFulErr, and a negative number lifts
  // the limit. The budget counts across all instances.
  gWriteBudget = bytes < 0 ? -1 : bytes;
}

bool DataHandler_RecordedFileInfo(const char* path, OSType* fileType, OSType* creator) {
  std::lock_guard<std::mutex> lock(gLock);
  // Matches the path text exactly as it was recorded, so another spelling of the same file is not
  // found. On false the outputs are left alone.
  auto it = path ? gFileInfo.find(path) : gFileInfo.end();
  if (it == gFileInfo.end()) return false;
  if (fileType) *fileType = it->second.type;
  if (creator) *creator = it->second.creator;
  return true;
}
