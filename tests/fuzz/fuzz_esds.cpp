// The esds reader over any payload: the first byte sets the out buffer's
// size (0 to 255), the rest is the payload. Both buffers are exactly their
// size, so that a read or write past either is a sanitizer fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/esds_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int capacity = data[0];
  std::vector<uint8_t> payload(data + 1, data + size);
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  int outSize = capacity;
  const int r = oqt_get_mp4_decoder_config_from_esds_buffer(payload.data(), int(payload.size()),
                                                            capacity ? out.data() : nullptr, &outSize);
  if (r > capacity || (r >= 0 && outSize != r) || (r < 0 && outSize != 0)) std::abort();
  return 0;
}
