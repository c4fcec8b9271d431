// Path and string utilities of the component, the preference-file helper
// behind the default two-pass log path, and the dialogs that let the
// settings dialog pick a log or matrix file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "platform/mac_types.h"
#include "platform/navigation.h"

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

// Runs a save dialog (file type 'QoLG', creator 'QUOR', defaultName
// offered; replacing a file asks first when confirmReplacement is set) and
// writes the HFS path of the chosen file into destination (size bytes, the
// zero included) by FUSpToDisplayPathCStr_OS9. The chosen file is created as
// '????'/'????' when it does not exist; an existing one is left as it is
// until its writer replaces it. 0, or the first failing status; after a
// cancel (userCanceledErr) or a failure before the path is written the
// destination is untouched.
OSErr FUPathSaveFile(const char* defaultName, char* destination, int32_t size, Boolean confirmReplacement);
// The same with an open dialog, for an existing file (one that is missing
// is created as '????'/'????').
OSErr FUPathChooseFile(char* destination, int32_t size);

// Writes the HFS full path of spec's file or folder into destination, at
// most size - 1 bytes and a zero; "::: bad folder :::", cut to size, when
// there is no path. A size of 0 or less writes nothing. Returns the status
// of the path lookup.
OSErr FUSpToDisplayPathCStr_OS9(const FSSpec* spec, char* destination, int32_t size);

// The event procedure of the component's dialogs: there is nothing to
// handle.
void NavServicesSuxEventProc(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms, void* callBackUD);
