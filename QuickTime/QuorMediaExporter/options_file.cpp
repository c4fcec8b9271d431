#include "QuickTime/QuorMediaExporter/options_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuickTime/QuorMediaExporter/options_memory.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

constexpr char kTemplate[] = "QuorExportPanelXXXXXX";
constexpr size_t kPathBufferSize = 512;

// folder + "/" + the template in the buffer; false when it does not fit.
bool Candidate(char (&path)[kPathBufferSize], const char* folder) {
  const int n = std::snprintf(path, sizeof path, "%s/%s", folder, kTemplate);
  return n > 0 && size_t(n) < sizeof path;
}

// The system's temporary folder as a POSIX path, or false.
bool TemporaryFolder(char (&folder)[kPathBufferSize]) {
  FSRef ref;
  if (FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &ref) != noErr) return false;
  return FSRefMakePath(&ref, reinterpret_cast<uint8_t*>(folder), sizeof folder) == noErr;
}

// A unique file made from the candidate (false: try the next one), and a
// copy of its path in *made (null when memory ran out: the file is removed
// again and no other candidate is tried).
bool MakeFile(char (&path)[kPathBufferSize], char** made) {
  const int fd = mkstemp(path);  // mode 0600
  if (fd < 0) return false;
  close(fd);
  const size_t length = std::strlen(path) + 1;
  *made = static_cast<char*>(OptionsAlloc(length));
  if (*made)
    std::memcpy(*made, path, length);
  else
    unlink(path);
  return true;
}

// Reads exactly size bytes; false at an error or an early end.
bool ReadAll(int fd, char* to, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, to, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= size_t(n);
  }
  return true;
}

bool WriteAll(int fd, const char* from, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, from, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    size -= size_t(n);
  }
  return true;
}

// Opens without following a final link and without waiting for a FIFO's
// other end; -1 unless it is a regular file.
int OpenRegular(const char* path, int flags, struct stat* st) {
  const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

char* CreateTempFileWithFallback(const char* secondFolder) {
  char path[kPathBufferSize];
  char folder[kPathBufferSize];
  char* made = nullptr;
  if (TemporaryFolder(folder) && Candidate(path, folder) && MakeFile(path, &made)) return made;
  if (secondFolder && Candidate(path, secondFolder) && MakeFile(path, &made)) return made;
  // The home folder, where the system's form "~/" leads.
  const char* home = std::getenv("HOME");
  if (home && *home && Candidate(path, home) && MakeFile(path, &made)) return made;
  return nullptr;
}

char* CreateTempFile() { return CreateTempFileWithFallback("/tmp"); }

void DeleteTempFile(char* path) {
  if (!path) return;
  std::remove(path);
  OptionsFree(path);
}

int WriteOptions(const char* path, const ZunikQTExportOptions* options) {
  if (!path || !options) return -1;
  // Made before the file is opened, so that running out of memory leaves
  // the file as it was.
  QTAtomContainer container = ZunikQTExportOptionsGetAsAtomContainer(options);
  if (!container) return -1;
  struct stat st;
  const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, &st);
  if (fd < 0) {
    QTDisposeAtomContainer(container);
    return -1;
  }
  const bool written = WriteAll(fd, *container, size_t(GetHandleSize(container)));
  QTDisposeAtomContainer(container);
  const bool closed = close(fd) == 0;
  return written && closed ? 0 : -1;
}

void ReadOptions(const char* path, ZunikQTExportOptions** options, double* seconds, bool* videoPresent,
                 bool* audioPresent, uint32_t* width, uint32_t* height) {
  if (!path || !options) return;
  struct stat st;
  const int fd = OpenRegular(path, O_RDONLY, &st);
  if (fd < 0) return;
  if (st.st_size > kOptionsFileMaxBytes) {
    close(fd);
    return;
  }
  Handle bytes = NewHandle(Size(st.st_size));
  const bool read = bytes && ReadAll(fd, *bytes, size_t(st.st_size));
  close(fd);
  if (!read) {
    if (bytes) DisposeHandle(bytes);
    return;
  }
  ZunikQTExportOptions* fresh = nullptr;
  const OSErr parsed = ZunikQTExportOptionsCreateFromAtomContainer(bytes, &fresh);
  DisposeHandle(bytes);
  if (parsed != noErr) return;

  ZunikQTExportOptionsDestroy(*options);
  *options = fresh;
  if (seconds) *seconds = fresh->time_scale ? double(fresh->duration) / double(fresh->time_scale) : 0.0;
  if (videoPresent) *videoPresent = fresh->video.enabled != 0;
  if (audioPresent) *audioPresent = fresh->audio.enabled != 0;
  if (width) *width = fresh->video.width;
  if (height) *height = fresh->video.height;
}
