// Image descriptions and their extension atoms.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/image_codec.h"

namespace {

// Each byte is widened before its shift, so a top byte of 0x80 or more can't run into the sign bit
// of an int. Bytes 00 00 00 0C give 12.
uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBigEndian32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Atomic, so that callers on several threads draw different numbers.
std::atomic<ImageSequence> gNextSequence{1};

// Walks the atoms of a description, calling visit(offset, size, type) for
// each until it returns true. The end of the readable bytes, or -1 when the
// description is not one; *malformed when an atom's size is below 8 or runs
// past that end.
template <class Visit>
int64_t WalkAtoms(ImageDescriptionHandle desc, bool* malformed, Visit visit) {
  *malformed = false;
  if (!desc || !*desc) return -1;
  const int64_t end = ImageDescription_ReadableBytes(desc);
  if (end < kImageDescriptionFixedSize) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(*desc);
  // A tail of fewer than 8 bytes can't hold an atom's header; it ends the walk without counting as
  // malformed.
  for (int64_t at = kImageDescriptionFixedSize; at + 8 <= end;) {
    const int64_t size = BigEndian32(bytes + at);
    // A size of 0 would keep the loop on the same atom for good, and one past the end would have
    // visitors read beyond the handle.
    if (size < 8 || size > end - at) {
      *malformed = true;
      break;
    }
    if (visit(at, size, BigEndian32(bytes + at + 4))) break;
    at += size;
  }
  return end;
}

}  // namespace

// Takes the smaller of idSize and the handle's real size: idSize 120 in a 100-byte handle gives
// 100. A small or negative idSize comes back as it is, so callers compare the result with the
// fixed size again.
int64_t ImageDescription_ReadableBytes(ImageDescriptionHandle desc) {
  const Size handle = GetHandleSize(reinterpret_cast<Handle>(desc));
  if (handle < kImageDescriptionFixedSize) return -1;
  return std::min<int64_t>((*desc)->idSize, handle);
}

ImageSequence ICM_NewSequenceID() { return gNextSequence.fetch_add(1); }

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, OSType idType, int32_t index) {
  if (!extension) return paramErr;
  *extension = nullptr;
  // Only a description whose clutID is -1 is searched for extensions.
  if (!desc || !*desc || index < 1 || ImageDescription_ReadableBytes(desc) < kImageDescriptionFixedSize ||
      (*desc)->clutID != -1)
    return paramErr;
  int32_t seen = 0;
  int64_t found = -1, foundSize = 0;
  bool malformed;
  WalkAtoms(desc, &malformed, [&](int64_t at, int64_t size, OSType type) {
    // The count goes up only on a matching type, so index 2 means the second atom of idType, not
    // the second atom.
    if (type != idType || ++seen != index) return false;
    found = at, foundSize = size;
    return true;
  });
  if (found < 0) return paramErr;
  // Copies the payload without its 8-byte header into a new handle, which the caller must dispose.
  return PtrToHand(reinterpret_cast<const unsigned char*>(*desc) + found + 8, extension, Size(foundSize - 8));
}

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, OSType idType) {
  if (!desc || !*desc || !extension) return paramErr;
  const int64_t end = ImageDescription_ReadableBytes(desc);
  if (end < kImageDescriptionFixedSize) return paramErr;
  const Size payload = GetHandleSize(extension);
  // The atom goes at the readable end, not the handle's end. With end 100 and a 4-byte payload,
  // the atom's size field is 12 and the description grows to 112.
  const int64_t size = end + 8 + payload;
  if (size > INT32_MAX) return paramErr;
  SetHandleSize(reinterpret_cast<Handle>(desc), Size(size));
  if (OSErr e = MemError()) return e;
  // Resizing may have moved the data, so the pointer is taken only now.
  auto* bytes = reinterpret_cast<unsigned char*>(*desc);
  PutBigEndian32(bytes + end, uint32_t(8 + payload));
  PutBigEndian32(bytes + end + 4, idType);
  if (payload) std::memcpy(bytes + end + 8, *extension, size_t(payload));
  (*desc)->idSize = int32_t(size);
  return noErr;
}

OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, OSType idType, int32_t* count) {
  if (!count) return paramErr;
  *count = 0;
  bool malformed;
  const int64_t end = WalkAtoms(desc, &malformed, [&](int64_t, int64_t, OSType type) {
    if (type == idType) *count += 1;
    return false;
  });
  return end < 0 ? OSErr(paramErr) : OSErr(noErr);
}

OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, OSType idType, int32_t index) {
  if (index < 1) return paramErr;
  int32_t seen = 0;
  int64_t found = -1, foundSize = 0;
  bool malformed;
  const int64_t end = WalkAtoms(desc, &malformed, [&](int64_t at, int64_t size, OSType type) {
    if (type != idType || ++seen != index) return false;
    found = at, foundSize = size;
    return true;
  });
  // Also covers an invalid description, for which the visitor never ran.
  if (found < 0) return paramErr;
  // The bytes after the atom (within the readable end) move down; what lay
  // past idSize in a larger handle goes with the atom's room.
  auto* bytes = reinterpret_cast<unsigned char*>(*desc);
  // With end 120 and a 12-byte atom at 90, the 18 bytes from 102 move to 90 and the size becomes
  // 108. The ranges may overlap, hence memmove.
  std::memmove(bytes + found, bytes + found + foundSize, size_t(end - found - foundSize));
  const int64_t size = end - foundSize;
  (*desc)->idSize = int32_t(size);
  // idSize is lowered already, so after a failed resize the atom is gone and just the handle keeps
  // its old size.
  SetHandleSize(reinterpret_cast<Handle>(desc), Size(size));
  return MemError();
}
