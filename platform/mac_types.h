// The scalar types, result codes and string forms that every module of the
// platform layer shares: what the components expect of the classic Mac OS
// types, defined here for Linux.
//
// Widths follow the 32-bit PowerPC platform the components were written for:
// a platform "long" in a record or a result is 32 bits (int32_t) on every
// host, so size checks mean the same on a 64-bit host. A value that holds an
// address (a refcon, a parameter slot) is pointer-sized instead.
#pragma once

#include <cstddef>
#include <cstdint>

using OSErr = int16_t;
using OSStatus = int32_t;
using OSType = uint32_t;
using ResType = uint32_t;
using Boolean = uint8_t;
using Fixed = int32_t;
using ScriptCode = int16_t;
using Size = std::ptrdiff_t;

// Length-prefixed strings: a length byte, then the characters.
using Str255 = unsigned char[256];
using Str63 = unsigned char[64];
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;

// A four-character code from its text, first character in the top byte.
constexpr OSType FourCharCode(const char (&text)[5]) {
  return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) |
         (OSType(uint8_t(text[2])) << 8) | OSType(uint8_t(text[3]));
}

// Result codes of the modules, with the values the components compare with.
enum : OSErr {
  noErr = 0,
  paramErr = -50,
  notOpenErr = -28,
  dskFulErr = -34,
  ioErr = -36,
  eofErr = -39,
  nsvErr = -35,
  bdNamErr = -37,
  fnfErr = -43,
  dupFNErr = -48,
  permErr = -54,
  dirNFErr = -120,
  memFullErr = -108,
  nilHandleErr = -109,
  memWZErr = -111,
  memSCErr = -116,
  memLockedErr = -117,
  resNotFound = -192,
  mapReadErr = -199,
  pathTooLongErr = -2110,
  gestaltUndefSelectorErr = -5551,
};
