// The layer's resource file format, shared by the Resource Manager stand-in
// and the resource compiler.
//
// A file is a header and a run of resources, every number in the byte order
// of the machine that wrote it (the compiler runs on the machine, or under
// the emulator of the machine, that reads the file); the byte-order mark
// lets a reader refuse a file of the other order instead of misreading it.
//   header:   'Q' 'R' 'S' 'F', format version, byte-order mark, resource count
//   resource: type, id, data size, then the data, padded to 4 bytes
// Types and sizes are 32-bit unsigned, the id 32-bit signed (it holds an
// int16 resource id).
#pragma once

#include <cstdint>

namespace resfile {

constexpr char kMagic[4] = {'Q', 'R', 'S', 'F'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kByteOrderMark = 0x01020304;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kEntryHeaderSize = 12;

constexpr uint32_t Padded(uint32_t size) { return (size + 3u) & ~3u; }

}  // namespace resfile
