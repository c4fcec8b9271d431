// Decodes an MPEG-4 Part 2 elementary stream into a .y4m file through the
// library's public interface alone: the stream is split into VOPs with the
// library's own scan, each VOP decoded, and the pictures written in display
// order.
//
//   quor_decode [input.m4v [output.y4m]]
//
// Without arguments it decodes the sample stream beside this file into
// sample.y4m in the current folder.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "quor.h"

#ifndef QUOR_SAMPLE_STREAM
#define QUOR_SAMPLE_STREAM "sample.m4v"
#endif

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const char* input = argc > 1 ? argv[1] : QUOR_SAMPLE_STREAM;
  const char* output = argc > 2 ? argv[2] : "sample.y4m";
  const std::vector<uint8_t> es = ReadAll(input);
  if (es.empty() || es.size() > 0x7FFFFFFF) {
    std::fprintf(stderr, "quor_decode: cannot read %s\n", input);
    return 1;
  }
  if (qz_init() != QZ_OK) {
    std::fprintf(stderr, "quor_decode: library initialisation failed\n");
    return 1;
  }
  const int32_t length = int32_t(es.size());
  HeaderInfo info{};
  int32_t width = 0, height = 0, parW = 1, parH = 1;
  if (qz_decompress_scan_header_magic(es.data(), length, &info, nullptr) < 0 ||
      qz_vosh_getdimensions(es.data(), length, &width, &height, &parW, &parH) != QZ_OK || width < 1 ||
      height < 1) {
    std::fprintf(stderr, "quor_decode: %s holds no MPEG-4 Part 2 video object layer\n", input);
    qz_terminate();
    return 1;
  }
  DecoderHandle decoder = qz_decoder_open_by_vosh(es.data(), length, 1);
  FILE* out = decoder ? std::fopen(output, "wb") : nullptr;
  if (!out) {
    std::fprintf(stderr, "quor_decode: cannot %s\n", decoder ? "write the output" : "open a decoder");
    qz_decoder_close(decoder);
    qz_terminate();
    return 1;
  }
  std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A%d:%d C420jpeg\n", width, height, parW, parH);
  // The frame's own planes, by reference: they cover whole macroblocks, so an
  // odd size still finds the (width + 1) / 2 chroma columns .y4m wants.
  qz_planar_byref planes{};
  qz_decoder_setoutput(decoder, QZ_PIXFMT_YUV420_PLANAR_BYREF, &planes, 0, 0, 0, width, height);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;

  // With reordering on, a B-VOP is swapped into the FrameRef of the previous
  // call: each FrameRef shows display order when blitted after the next decode.
  int frames = 0;
  FrameRef pending = nullptr;
  auto show = [&](FrameRef f) {
    qz_frame_blit(f);
    std::fputs("FRAME\n", out);
    for (int y = 0; y < height; ++y) std::fwrite(planes.y + ptrdiff_t(y) * planes.yRowStep, 1, size_t(width), out);
    for (int y = 0; y < ch; ++y) std::fwrite(planes.u + ptrdiff_t(y) * planes.uRowStep, 1, size_t(cw), out);
    for (int y = 0; y < ch; ++y) std::fwrite(planes.v + ptrdiff_t(y) * planes.vRowStep, 1, size_t(cw), out);
    // The planes stay readable only while the FrameRef is held.
    qz_frame_release(f);
    ++frames;
  };
  const auto start = std::chrono::steady_clock::now();
  const int32_t bits = info.timeIncrementBits;
  int32_t begin = 0, vop = qz_decompress_scan_for_vop(es.data(), length, bits, nullptr);
  while (vop >= 0) {
    const int32_t next = vop + 4 < length ? qz_decompress_scan_for_vop(es.data() + vop + 4, length - vop - 4, bits,
                                                                       nullptr)
                                          : -1;
    const int32_t end = next < 0 ? length : vop + 4 + next;
    FrameRef f = nullptr;
    const qz_status s = qz_frame_decode(decoder, &f, es.data() + begin, end - begin, 0);
    if (s == QZ_OK) {
      if (pending) show(pending);
      pending = f;
    } else {
      std::fprintf(stderr, "quor_decode: VOP at byte %d: status %d\n", begin, s);
    }
    begin = end;
    vop = next < 0 ? -1 : end;
  }
  if (pending) show(pending);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(out);
  qz_decoder_close(decoder);
  qz_terminate();
  std::printf("%d frames decoded (%dx%d) in %.3f s: %.1f frames per second -> %s\n", frames, width, height, seconds,
              seconds > 0 ? frames / seconds : 0.0, output);
  return frames > 0 ? 0 : 1;
}
