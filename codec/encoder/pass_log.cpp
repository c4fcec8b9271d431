// The first pass's log: one 20-byte record per VOP in coding order, no
// header, multi-byte fields big-endian on every host, so that a log written
// on one machine is read alike on another.
//
// The path comes from a preference record, which hosts store in files and
// read back, so it is treated as outside input: the log is opened without
// following a symbolic link in its last component, never inherited by a
// child process, and only ever written as a regular file. A FIFO would block
// the encoder (it is opened without waiting and refused), a device would be
// written over, a directory cannot be. The log is opened and closed around
// each record, so that it is whole between calls.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/context.h"
#include "core/vop.h"
#include "encoder/rate_control_internal.h"

namespace {

constexpr int kCommonFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

void PutBigEndian32(uint8_t* out, int32_t value) {
  const uint32_t u = uint32_t(value);
  out[0] = uint8_t(u >> 24);
  out[1] = uint8_t(u >> 16);
  out[2] = uint8_t(u >> 8);
  out[3] = uint8_t(u);
}

// Opens path with flags, and only as a regular file: its descriptor and
// length, or -1.
int OpenRegular(const char* path, int flags, off_t* length) {
  const int fd = open(path, flags, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  *length = st.st_size;
  return fd;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

}  // namespace

PassLogRecord PassLog_FormRecord(const ZunikParams* c) {
  const RateControlState* rc = &c->rateControl;
  const Vop* v = c->vop;
  PassLogRecord r{};
  r.fcode = v->fcodeForward;
  if (v->vopType == kVopNotCoded) {
    r.vopType = uint8_t(kVopP);  // a not coded VOP counts as an empty P-VOP
    return r;
  }
  r.vopType = uint8_t(v->vopType);
  r.vopBytes = int32_t(rc->vopBits >> 3);
  r.nonTextureBytes = int32_t((rc->vopBits - rc->mbTextureBits) / 8);
  r.overheadBytes = rc->mbOverheadBits / 8;
  r.textureBytes = rc->mbTextureBits / 8;
  return r;
}

void PassLog_EncodeRecord(const PassLogRecord& r, uint8_t out[kPassLogRecordBytes]) {
  PutBigEndian32(out, r.vopBytes);
  PutBigEndian32(out + 4, r.nonTextureBytes);
  PutBigEndian32(out + 8, r.overheadBytes);
  PutBigEndian32(out + 12, r.textureBytes);
  out[16] = r.vopType;
  out[17] = r.fcode;
  out[18] = 0;
  out[19] = 0;
}

int32_t PassLog_Create(const char* path) {
  // Truncated only once it is known to be a regular file: a device or FIFO
  // opened by mistake is left as it was.
  off_t length = 0;
  const int fd = OpenRegular(path, kCommonFlags | O_CREAT, &length);
  if (fd < 0) return 1;
  const bool ok = length == 0 || ftruncate(fd, 0) == 0;
  return close(fd) == 0 && ok ? 0 : 1;
}

int32_t PassLog_Append(const char* path, const uint8_t* bytes, size_t count) {
  // Not created here: a log that has gone since the pass created it has lost
  // its earlier records.
  off_t length = 0;
  const int fd = OpenRegular(path, kCommonFlags | O_APPEND, &length);
  if (fd < 0) return 1;
  bool ok = WriteAll(fd, bytes, count);
  // No part of a record is left behind.
  if (!ok && ftruncate(fd, length) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  return ok ? 0 : 1;
}
