// The decode the decode benchmarks time: chunks through the public interface
// as a player hands them over, each picture blitted into planar 4:2:0.
#pragma once

#include <cstdint>
#include <vector>

#include "api/quor.h"

// FourCC of four characters, the first in the high byte.
constexpr uint32_t BenchFourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Decodes every chunk and blits every FrameRef into picture (width x height,
// planar 4:2:0) after the next decode, as display order with B-VOPs wants it,
// then releases it; closes the decoder. The number of pictures shown.
inline int DecodeAndBlit(DecoderHandle decoder, const std::vector<std::vector<uint8_t>>& chunks, int width,
                         int height, std::vector<uint8_t>* picture) {
  if (!decoder) return 0;
  picture->resize(size_t(width) * size_t(height) * 3 / 2);
  qz_decoder_setoutput(decoder, QZ_PIXFMT_YUV420_PLANAR, picture->data(), width, 0, 0, width, height);
  int shown = 0;
  FrameRef pending = nullptr;
  const auto show = [&shown](FrameRef f) {
    if (qz_frame_blit(f) == QZ_OK) ++shown;
    qz_frame_release(f);
  };
  for (const std::vector<uint8_t>& chunk : chunks) {
    FrameRef f = nullptr;
    if (qz_frame_decode(decoder, &f, chunk.data(), int32_t(chunk.size()), 0) != QZ_OK) continue;
    if (pending) show(pending);
    pending = f;
  }
  if (pending) show(pending);
  qz_decoder_close(decoder);
  return shown;
}
