// What the whole-decode checks share: a decoder opened for a peer's file as a
// player opens it (an AVI file by FourCC and size, an elementary stream by its
// leading headers), the file's chunks, and a frame blitted as planar 4:2:0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/api_streams.h"
#include "api/quor.h"
#include "common/avi_chunks.h"
#include "common/vop_chunks.h"

namespace vectortest {

struct OpenedFile {
  DecoderHandle decoder = nullptr;
  std::vector<std::vector<uint8_t>> chunks;
};

// fourcc null: an elementary stream.
inline OpenedFile OpenPeerFile(const char* fourcc, int width, int height, const std::vector<uint8_t>& file) {
  OpenedFile out;
  if (fourcc) {
    out.decoder = qz_decoder_open(apitest::FourCC(fourcc), width, height, 1);
    for (std::vector<uint8_t>& c : quortest::AviVideoChunks(file))
      if (!c.empty()) out.chunks.push_back(std::move(c));
  } else {
    const std::vector<uint8_t> header = quortest::LeadingHeaders(file);
    out.decoder = qz_decoder_open_by_vosh(header.data(), int32_t(header.size()), 1);
    out.chunks = quortest::SplitVops(file);
  }
  return out;
}

// The frame as planar 4:2:0 at the decoder's size; the frame stays held.
inline std::vector<uint8_t> BlitPlanar(DecoderHandle d, FrameRef f, int width, int height) {
  std::vector<uint8_t> planar(size_t(width) * height * 3 / 2);
  EXPECT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR, planar.data(), width, 0, 0, width, height), QZ_OK);
  EXPECT_EQ(qz_frame_blit(f), QZ_OK);
  return planar;
}

}  // namespace vectortest
