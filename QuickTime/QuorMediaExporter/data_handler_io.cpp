/*
 * Carries the multiplexing library's reads and writes over to a data handler, and maps the
 * options' file format to a container. The library hands one context back to the callbacks, so
 * they share its position: a seek only changes that number, and the next read or write starts
 * there and moves it on. A failed transfer is reported to the library at once and also kept in the
 * context.
 */
#include "QuickTime/QuorMediaExporter/data_handler_io.h"

#include <cstdio>

namespace {

// Later errors are dropped, so the context names the failure that came first.
void Keep(DataHandlerIO* io, OSErr error) {
  if (error != noErr && io->firstError == noErr) io->firstError = error;
}

// The file formats of the options and what each writes.
constexpr struct {
  int32_t format;
  ExportFileType type;
} kFileTypes[] = {
    {1, {kZmuxContainerAVI, FourCharCode("VfW "), true}},
    {2, {kZmuxContainerMP4, FourCharCode("mp4v"), true}},
};

}  // namespace

int32_t DataHandler_write_bytes(void* context, const void* bytes, int32_t count) {
  auto* io = static_cast<DataHandlerIO*>(context);
  // The data handler takes a mutable pointer but only reads the bytes.
  const ComponentResult e = DataHWrite64(io->dataHandler, const_cast<Ptr>(static_cast<const char*>(bytes)),
                                         &io->position, count, nullptr, 0);
  if (e != noErr) {
    std::fprintf(stderr, "%s: Crap, got %d as an error when writing %d bytes to %d\n", "DataHandler_write_bytes",
                 int(e), int(count), int(int32_t(io->position.lo)));
    Keep(io, OSErr(e));
  }
  // The halves are joined for the sum, so a carry out of the low 32 bits reaches the high half.
  io->position = Int64ToWide(WideToInt64(io->position) + count);
  // A positive error code would read as a byte count, so it goes back as -1.
  return e == noErr ? count : (e < 0 ? int32_t(e) : -1);
}

int32_t DataHandler_read_bytes(void* context, void* buffer, int32_t count) {
  auto* io = static_cast<DataHandlerIO*>(context);
  const ComponentResult e =
      DataHScheduleData64(io->dataHandler, static_cast<Ptr>(buffer), &io->position, count, 0, nullptr, nullptr);
  Keep(io, OSErr(e));
  io->position = Int64ToWide(WideToInt64(io->position) + count);
  return e == noErr ? count : (e < 0 ? int32_t(e) : -1);
}

int32_t DataHandler_set_position(void* context, int64_t position) {
  if (position < 0) return -1;
  static_cast<DataHandlerIO*>(context)->position = Int64ToWide(position);
  return 0;
}

int64_t DataHandler_get_position(void* context) { return WideToInt64(static_cast<DataHandlerIO*>(context)->position); }

DataHandlerIO DataHandlerIO_Make(DataHandler dataHandler) { return DataHandlerIO{dataHandler, Int64ToWide(0), noErr}; }

zmux_io DataHandlerIO_Callbacks(DataHandlerIO* context) {
  return zmux_io{context, &DataHandler_write_bytes, &DataHandler_read_bytes, &DataHandler_set_position,
                 &DataHandler_get_position};
}

ExportFileType ExportFileTypeForFormat(int32_t fileFormat) {
  for (const auto& entry : kFileTypes)
    if (entry.format == fileFormat) return entry.type;
  // A format outside the table, such as 0, gets MP4 with known false, which tells it apart from a
  // chosen 2.
  return ExportFileType{kZmuxContainerMP4, FourCharCode("mp4v"), false};
}

zmux_file_config ExportFileConfiguration(uint32_t container) {
  return zmux_file_config{container, 0x100000, 10, kExportTimeScale, 0};
}
