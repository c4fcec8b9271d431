// Bit reader and writer over a byte buffer, most significant bit first.
#pragma once

#include <cstdint>

struct BitStream {
  uint8_t* buffer;       // first byte of the data
  uint32_t bitLength;    // bits of data available (reader) or capacity (writer)
  uint32_t bitPosition;  // bits consumed or written
};
