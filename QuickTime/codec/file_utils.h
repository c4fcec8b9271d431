// Path and string utilities of the component, and the preference-file
// helper behind the default two-pass log path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mac_types.h"

// Converts a NUL-terminated HFS path to a POSIX path (platform/files.h has
// the rule; a POSIX path is kept). destination may be source, and holds at
// least 255 bytes. True when the POSIX path, of at most 253 characters, was
// written with its zero; otherwise nothing is written, so an in-place call
// keeps its source.
bool ConvertPathHFStoPosix(char* destination, const char* source);

// Turns the NUL-terminated string in a buffer of bufferSize bytes into a
// length-prefixed one in place: the length byte, the characters and a zero
// after them (n + 2 bytes). A string longer than 255 characters or than the
// buffer allows is cut. Returns the buffer.
unsigned char* MacGUIString(char* string, size_t bufferSize);

// Makes sure the file of that name exists in the user's Preferences folder
// (made with creator 'QUOR' and type 'QoLG' when it does not) and writes its
// POSIX path into destination (size bytes, the zero included). 0, or the
// File Manager's error: when the folder cannot be found or made, or the file
// can neither be found nor made, the destination is left untouched; when
// the path cannot be written it holds "/// bad folder ///", cut to size.
OSErr FUMakePrefCPath(const char* name, char* destination, int32_t size);
