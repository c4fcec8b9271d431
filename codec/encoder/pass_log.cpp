// The two-pass log: one 20-byte record per VOP in coding order, no header,
// multi-byte fields big-endian on every host, so that a log written on one
// machine is read alike on another. The first pass writes it, the second
// reads it.
//
// The path comes from a preference record, which hosts store in files and
// read back, so it is treated as outside input: the log is opened without
// following a symbolic link in its last component, never inherited by a
// child process, and only ever written or read as a regular file. A FIFO
// would block the encoder (it is opened without waiting and refused), a
// device would be written over or read without end, a directory cannot be.
// The first pass opens and closes the log around each record, so that it is
// whole between calls. What the second pass reads may come from anything, so
// every record is checked before it steers a division or an index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/context.h"
#include "core/memory.h"
#include "core/vop.h"
#include "encoder/rate_control_internal.h"

namespace {

constexpr int kSafeFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int kCommonFlags = O_WRONLY | kSafeFlags;

// Records read at a time by the second pass.
constexpr size_t kReadRecords = 256;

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

uint32_t GetBigEndian32(const uint8_t* in) {
  return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

// Up to count bytes, fewer only at the end of the file or on an error.
size_t ReadUpTo(int fd, uint8_t* bytes, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = read(fd, bytes + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

// A record as the first pass writes it: an I-, P- or B-VOP (a not coded VOP
// is an empty P), an f_code with a search range, and no more texture than
// bytes in all.
bool DecodeRecord(const uint8_t* in, PassLogEntry* e) {
  e->target = 0;
  e->firstPassBytes = GetBigEndian32(in);
  e->firstPassTextureBytes = GetBigEndian32(in + 12);
  e->vopType = in[16];
  e->fcode = in[17];
  if (e->vopType < kVopI || e->vopType > kVopB) return false;
  if (e->fcode < 1 || e->fcode > 7) return false;
  return e->firstPassTextureBytes <= e->firstPassBytes;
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

int32_t PassLog_ReadEntries(const char* path, PassLogEntry** entries, uint32_t* count) {
  *entries = nullptr;
  *count = 0;
  off_t length = 0;
  const int fd = OpenRegular(path, O_RDONLY | kSafeFlags, &length);
  if (fd < 0) return 1;
  // Only whole records: a partial last one is ignored.
  const uint64_t records = uint64_t(length) / kPassLogRecordBytes;
  if (records == 0 || records > UINT32_MAX || records > SIZE_MAX / sizeof(PassLogEntry)) {
    close(fd);
    return 1;
  }
  auto* out = static_cast<PassLogEntry*>(Core_Malloc(size_t(records) * sizeof(PassLogEntry)));
  if (!out) {
    close(fd);
    return 1;
  }
  // Never more than the size found when the log was opened; a log cut
  // shorter since then gives the records that are there.
  uint8_t buffer[kReadRecords * kPassLogRecordBytes];
  uint64_t done = 0;
  bool valid = true;
  while (valid && done < records) {
    const size_t want = size_t(std::min<uint64_t>(records - done, kReadRecords));
    const size_t got = ReadUpTo(fd, buffer, want * kPassLogRecordBytes) / kPassLogRecordBytes;
    for (size_t i = 0; valid && i < got; ++i) valid = DecodeRecord(buffer + i * kPassLogRecordBytes, &out[done + i]);
    done += got;
    if (got < want) break;
  }
  close(fd);
  if (!valid || done == 0) {
    Core_Free(out);
    return 1;
  }
  *entries = out;
  *count = uint32_t(done);
  return 0;
}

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
