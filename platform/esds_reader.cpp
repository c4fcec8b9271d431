#include "platform/esds_reader.h"

#include <cstring>

namespace {

// A window of bytes read front to back; every read checks what is left.
struct Reader {
  const uint8_t* at;
  int64_t left;

  bool Skip(int64_t n) {
    if (n < 0 || n > left) return false;
    at += n;
    left -= n;
    return true;
  }
  bool Byte(uint8_t* b) {
    if (left < 1) return false;
    *b = *at;
    return Skip(1);
  }
};

// A descriptor's tag and its expandable length; on success the reader
// that covers exactly its body.
int OpenDescriptor(Reader* outer, uint8_t tag, Reader* body) {
  uint8_t t;
  if (!outer->Byte(&t)) return kEsdsTruncated;
  if (t != tag) return kEsdsBadTag;
  int64_t length = 0;
  for (int i = 0;; ++i) {
    if (i == 4) return kEsdsTruncated;  // a fifth length byte: not a length of this form
    uint8_t b;
    if (!outer->Byte(&b)) return kEsdsTruncated;
    length = length << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  if (length > outer->left) return kEsdsTruncated;
  *body = Reader{outer->at, length};
  outer->Skip(length);
  return 0;
}

}  // namespace

int oqt_get_mp4_decoder_config_from_esds_buffer(const uint8_t* esds, int size, uint8_t* out, int* outSize) {
  if (!outSize) return kEsdsBadArgument;
  const int capacity = *outSize;
  *outSize = 0;
  if (!esds || size < 0 || capacity < 0 || (!out && capacity > 0)) return kEsdsBadArgument;

  Reader payload{esds, size};
  if (!payload.Skip(4)) return kEsdsTruncated;  // version and flags

  Reader es;
  if (int e = OpenDescriptor(&payload, 0x03, &es)) return e;
  uint8_t flags;
  if (!es.Skip(2) || !es.Byte(&flags)) return kEsdsTruncated;  // ES_ID, flags
  if ((flags & 0x80) && !es.Skip(2)) return kEsdsTruncated;    // dependsOn_ES_ID
  if (flags & 0x40) {
    uint8_t urlLength;
    if (!es.Byte(&urlLength) || !es.Skip(urlLength)) return kEsdsTruncated;
  }
  if ((flags & 0x20) && !es.Skip(2)) return kEsdsTruncated;  // OCR_ES_Id

  Reader config;
  if (int e = OpenDescriptor(&es, 0x04, &config)) return e;
  if (!config.Skip(13)) return kEsdsTruncated;

  Reader info;
  if (int e = OpenDescriptor(&config, 0x05, &info)) return e;
  if (info.left > capacity) return kEsdsOutTooSmall;
  if (info.left > 0) std::memcpy(out, info.at, size_t(info.left));
  *outSize = int(info.left);
  return int(info.left);
}
