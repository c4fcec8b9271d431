// The exporter's side of the multiplexing library's callbacks: the context
// they share for one export (the data handler opened on the destination and
// the running file position), the four callbacks, and the file
// configuration that the options' file format picks.
#pragma once

#include "platform/data_handler.h"
#include "platform/zmux.h"

struct DataHandlerIO {
  DataHandler dataHandler;
  wide position;  // running file offset, from 0; its address goes to the data handler calls
  // The first failure of a data handler call, kept for the export's result:
  // the library's callbacks report the failure, but a file missing bytes
  // must not end as a successful export.
  OSErr firstError;
};

// DataHWrite64 of count bytes at the position. A failure writes the line
// "DataHandler_write_bytes: Crap, got <error> as an error when writing
// <count> bytes to <low 32 bits of the position>" to standard error and is
// kept as the first error. The position advances by count either way.
// The result is count, or the (negative) error.
int32_t DataHandler_write_bytes(void* context, const void* bytes, int32_t count);
// DataHScheduleData64 of count bytes at the position, synchronously; the
// position advances by count. count, or the (negative) error, kept as the
// first error.
int32_t DataHandler_read_bytes(void* context, void* buffer, int32_t count);
// Sets the absolute position; -1 for a negative one, which is not taken.
int32_t DataHandler_set_position(void* context, int64_t position);
int64_t DataHandler_get_position(void* context);

// A context on the data handler, at position 0, no error.
DataHandlerIO DataHandlerIO_Make(DataHandler dataHandler);
// The callback record on a context.
zmux_io DataHandlerIO_Callbacks(DataHandlerIO* context);

// The file the options' file format asks for.
struct ExportFileType {
  uint32_t container;  // kZmuxContainerAVI or kZmuxContainerMP4
  OSType macOSFileType;
  bool known;  // false: not a format of the options; MP4 is written
};
ExportFileType ExportFileTypeForFormat(int32_t fileFormat);
// The library's file configuration for a container: the words the exporter
// always gives (0x100000, 10, time scale 120000, 0).
zmux_file_config ExportFileConfiguration(uint32_t container);

constexpr OSType kExportFileCreator = FourCharCode("TVOD");
constexpr uint32_t kExportTimeScale = 120000;
