// Splits a fuzz input into chunks: each a 16-bit big-endian length and that
// many bytes, the last one taking what is left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// The chunk at *at (advanced past it), as an exact-size copy so that a read
// past the chunk is caught; its length in *length.
inline std::unique_ptr<uint8_t[]> NextFuzzChunk(const uint8_t* data, size_t size, size_t* at,
                                                size_t* length) {
  size_t n = size - *at;
  if (n >= 2) {
    n = std::min<size_t>(size_t(data[*at]) << 8 | data[*at + 1], n - 2);
    *at += 2;
  }
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[n ? n : 1]);
  std::memcpy(chunk.get(), data + *at, n);
  *at += n;
  *length = n;
  return chunk;
}
