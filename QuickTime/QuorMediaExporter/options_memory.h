// The heap blocks of the options code: records, extra-data buffers and the
// exchange file's path. They are the malloc family's, so that code outside
// may realloc or free them; these wrappers only count them for the tests.
#pragma once

#include <cstddef>

void* OptionsAlloc(size_t size);
// A failed grow keeps the block, as realloc does.
void* OptionsRealloc(void* block, size_t size);
void OptionsFree(void* block);

// A new extra-data buffer for size bytes: exactly that many, or 16 for none,
// so that no record holds a null buffer.
inline void* OptionsExtraDataAlloc(size_t size) { return OptionsAlloc(size ? size : 16); }
