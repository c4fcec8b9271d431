/*
 * Lists components that live in the process itself and answers calls to them from selector tables.
 * The array pairs each description with an entry routine and a name, and its count lets other code
 * walk it without knowing the length, which varies with QUOR_HAVE_LIBAV. The shared dispatcher
 * takes a block, the instance's storage and a table, answers Version and CanDo itself and sends
 * other selectors through the thunk of the first matching row.
 */
#include "platform/builtin_components.h"

ComponentResult DataHandler_Dispatch(ComponentParameters* params, Handle storage);
ComponentResult SoundSettings_Dispatch(ComponentParameters* params, Handle storage);
ComponentResult ImageSettings_Dispatch(ComponentParameters* params, Handle storage);
#if QUOR_HAVE_LIBAV
ComponentResult SystemMovieExporter_Dispatch(ComponentParameters* params, Handle storage);
ComponentResult RawDecompressor_Dispatch(ComponentParameters* params, Handle storage);
ComponentResult AudioConverter_Dispatch(ComponentParameters* params, Handle storage);
#endif

const BuiltinComponent kBuiltinComponents[] = {
    {{FourCharCode("dhlr"), FourCharCode("alis"), FourCharCode("appl"), 0, 0}, &DataHandler_Dispatch,
     "File Data Handler"},
    {{FourCharCode("scdi"), FourCharCode("soun"), FourCharCode("appl"), 0, 0}, &SoundSettings_Dispatch,
     "Standard Sound Compression"},
    {{FourCharCode("scdi"), FourCharCode("imag"), FourCharCode("appl"), 0, 0}, &ImageSettings_Dispatch,
     "Standard Image Compression"},
#if QUOR_HAVE_LIBAV
    // Exports from procedures (bit 15) and needs the source media type (bit
    // 19), as the movie exporter asks for when it looks the component up.
    {{FourCharCode("spit"), FourCharCode("MooV"), FourCharCode("appl"), 0x88000, 0}, &SystemMovieExporter_Dispatch,
     "Movie Export"},
    {{FourCharCode("imdc"), FourCharCode("raw "), FourCharCode("appl"), 0, 0}, &RawDecompressor_Dispatch,
     "None"},
    {{FourCharCode("scdi"), FourCharCode("audi"), FourCharCode("appl"), 0, 0}, &AudioConverter_Dispatch,
     "Standard Audio Compression"},
#endif
};
const size_t kBuiltinComponentCount = sizeof kBuiltinComponents / sizeof kBuiltinComponents[0];

ComponentResult Builtin_Dispatch(ComponentParameters* params, Handle storage, const BuiltinSelector* table,
                                 size_t count, ComponentResult version) {
  if (params->what == kComponentVersionSelect) return version;
  if (params->what == kComponentCanDoSelect) {
    // CanDo takes exactly one slot, the selector asked about; a block of another size is refused
    // before that slot is read.
    if (params->paramSize != sizeof(intptr_t)) return paramErr;
    const int16_t asked = int16_t(params->params[0]);
    // These two are answered without a table row, so they count as supported. Open and Close count
    // only when the table lists them.
    if (asked == kComponentCanDoSelect || asked == kComponentVersionSelect) return 1;
    for (size_t i = 0; i < count; ++i)
      if (table[i].what == asked) return 1;
    return 0;
  }
  // The row's own layout word is passed, so what the callee still checks is the block's size
  // against the parameter count.
  for (size_t i = 0; i < count; ++i)
    if (table[i].what == params->what)
      return CallComponentFunctionWithStorageProcInfo(storage, params, table[i].function, table[i].function.layout);
  return badComponentSelector;
}
