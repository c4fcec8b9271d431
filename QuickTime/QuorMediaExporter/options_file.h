// The options exchange file between the exporter and the settings
// application: a regular file holding exactly the bytes of one options atom
// container, named from "QuorExportPanelXXXXXX" in a temporary folder.
#pragma once

#include <cstdint>

#include "QuickTime/QuorMediaExporter/export_options.h"

// Makes a new, empty file of mode 0600 and returns its path (the caller's,
// freed by DeleteTempFile), or null. Tried in order: the system's temporary
// folder (FSFindFolder 'temp'), "/tmp", then the home folder ($HOME; skipped
// when unset or empty). A candidate whose path does not fit 512 bytes is
// skipped.
char* CreateTempFile();
// Removes the file and frees the path; null is ignored.
void DeleteTempFile(char* path);

// Replaces the file's content with the record's container. 0 on success;
// non-zero when the container cannot be made (the file is not touched), the
// path cannot be opened without following a link or is not a regular file,
// a byte cannot be written (the file then holds part of it), or closing
// fails.
int WriteOptions(const char* path, const ZunikQTExportOptions* options);

// The largest exchange file read: an options container is a few kilobytes.
constexpr int64_t kOptionsFileMaxBytes = 1 << 20;

// Reads the file's container into a new record that replaces *options (the
// old record is destroyed) and hands back the movie facts the record
// carries: seconds (duration / time_scale, 0 without a time scale), whether
// video and sound are enabled, and the output size. When the path is a
// link, not a regular file, larger than kOptionsFileMaxBytes, cannot be read
// whole, or does not parse (the reader's message on standard error), the
// record and every out value stay as they were. Out pointers may be null.
void ReadOptions(const char* path, ZunikQTExportOptions** options, double* seconds, bool* videoPresent,
                 bool* audioPresent, uint32_t* width, uint32_t* height);

// ---- For tests ----------------------------------------------------------------

// CreateTempFile with another folder in place of "/tmp" as its second
// candidate.
char* CreateTempFileWithFallback(const char* secondFolder);
