// The parts of rate control that rate_control.cpp dispatches to by mode: the
// one-pass control of modes 1 and 4, and the first pass's log.
#pragma once

#include <cstddef>
#include <cstdint>

struct PassLogEntry;
struct PassLogRecord;
struct ZunikParams;

// Modes 1 and 4: the quantiser towards bytesPerFrame before, during and after
// each VOP.
void OnePass_Initialize(ZunikParams* context);
void OnePass_Update(ZunikParams* context);
void OnePass_Finalize(ZunikParams* context);

// The quantiser range of the preferences, within 1..31 whatever the record
// holds.
void RateControl_QuantRange(const ZunikParams* context, int32_t* lowest, int32_t* highest);

// Whether the preferences name a log: not empty, ended inside its field.
bool RateControl_LogPathUsable(const ZunikParams* context);

// The two-pass log: 20-byte records, multi-byte fields big-endian.
inline constexpr size_t kPassLogRecordBytes = 20;
// The record of the VOP just coded.
PassLogRecord PassLog_FormRecord(const ZunikParams* context);
void PassLog_EncodeRecord(const PassLogRecord& record, uint8_t out[kPassLogRecordBytes]);
// Creates the log at path, or truncates the regular file there: 0, or 1 when
// path names anything else (a FIFO, a device, a directory, a symbolic link)
// or cannot be written.
int32_t PassLog_Create(const char* path);
// Reads the log at path for the second pass: its whole records as entries
// (targets 0) in an allocation the caller frees, and their count. 0, or 1
// when path is not a regular file that can be read, holds no whole record,
// or a record is not one the first pass writes (a type other than I, P or B,
// an f_code outside 1..7, more texture bytes than bytes); nothing is then
// allocated.
int32_t PassLog_ReadEntries(const char* path, PassLogEntry** entries, uint32_t* count);
// Appends count bytes to the regular file at path, which must exist: 0, or 1
// when they cannot all be written (the file is then cut back to its length
// before, as far as it can be).
int32_t PassLog_Append(const char* path, const uint8_t* bytes, size_t count);
