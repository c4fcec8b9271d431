// Decodes an MPEG-4 Part 2 elementary stream into .y4m files through the
// library's public interface alone: the stream is split into chunks of one
// VOP (with the headers in front of it), each chunk decoded, and the pictures
// written in display order.
//
//   quor_decode [input.m4v [output.y4m]]
//
// Without arguments it decodes the sample stream beside this file into
// sample.y4m in the current folder. A decoder keeps the picture size it was
// opened with, so when the stream's headers change the size (two streams
// joined, say) the example opens a new decoder on the new headers and writes
// the pictures of each size into a file of their own: output.y4m, then
// output-2.y4m, output-3.y4m and so on.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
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

// The name of the file of the n-th picture size (n from 1).
std::string PartName(const std::string& output, int n) {
  if (n == 1) return output;
  const size_t dot = output.rfind('.');
  const size_t slash = output.find_last_of("/\\");
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string suffix = "-" + std::to_string(n);
  return extension ? output.substr(0, dot) + suffix + output.substr(dot) : output + suffix;
}

// Where the chunk of the VOP found at vop begins: at the first start code
// after the previous VOP's own start code, so that the headers in front of a
// VOP (a repeated VOL, the VOL of a stream joined on) travel with it.
int32_t ChunkStart(const std::vector<uint8_t>& es, int32_t previousVop, int32_t vop) {
  for (int32_t p = previousVop + 4; p + 3 < vop; ++p)
    if (es[size_t(p)] == 0 && es[size_t(p) + 1] == 0 && es[size_t(p) + 2] == 1) return p;
  return vop;
}

// One picture size: its decoder and its output file.
struct Part {
  DecoderHandle decoder = nullptr;
  FILE* out = nullptr;
  int32_t width = 0, height = 0;
  qz_planar_byref planes{};
  FrameRef pending = nullptr;
  int frames = 0;

  // Opens a decoder on the headers at the start of bytes and the file for its
  // pictures.
  bool Open(const uint8_t* bytes, int32_t length, const std::string& name) {
    int32_t parW = 1, parH = 1;
    if (qz_vosh_getdimensions(bytes, length, &width, &height, &parW, &parH) != QZ_OK || width < 1 || height < 1) {
      std::fprintf(stderr, "quor_decode: no MPEG-4 Part 2 video object layer to open a decoder with\n");
      return false;
    }
    decoder = qz_decoder_open_by_vosh(bytes, length, 1);
    if (!decoder) {
      std::fprintf(stderr, "quor_decode: cannot open a decoder for %dx%d\n", width, height);
      return false;
    }
    out = std::fopen(name.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "quor_decode: cannot write %s\n", name.c_str());
      return false;
    }
    std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A%d:%d C420jpeg\n", width, height, parW, parH);
    // The frame's own planes, by reference: they cover whole macroblocks, so
    // an odd size still finds the (width + 1) / 2 chroma columns .y4m wants.
    qz_decoder_setoutput(decoder, QZ_PIXFMT_YUV420_PLANAR_BYREF, &planes, 0, 0, 0, width, height);
    return true;
  }

  void Show(FrameRef f) {
    qz_frame_blit(f);
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::fputs("FRAME\n", out);
    for (int y = 0; y < height; ++y) std::fwrite(planes.y + ptrdiff_t(y) * planes.yRowStep, 1, size_t(width), out);
    for (int y = 0; y < ch; ++y) std::fwrite(planes.u + ptrdiff_t(y) * planes.uRowStep, 1, size_t(cw), out);
    for (int y = 0; y < ch; ++y) std::fwrite(planes.v + ptrdiff_t(y) * planes.vRowStep, 1, size_t(cw), out);
    // The planes stay readable only while the FrameRef is held.
    qz_frame_release(f);
    ++frames;
  }

  // With reordering on, a B-VOP is swapped into the FrameRef of the previous
  // call: each FrameRef shows display order when blitted after the next decode.
  void Decode(const uint8_t* chunk, int32_t length, int32_t at) {
    FrameRef f = nullptr;
    const qz_status s = qz_frame_decode(decoder, &f, chunk, length, 0);
    if (s == QZ_OK) {
      if (pending) Show(pending);
      pending = f;
    } else {
      std::fprintf(stderr, "quor_decode: VOP at byte %d: status %d\n", at, s);
    }
  }

  void Close() {
    if (pending) Show(pending);
    pending = nullptr;
    if (out) std::fclose(out);
    out = nullptr;
    qz_decoder_close(decoder);
    decoder = nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* input = argc > 1 ? argv[1] : QUOR_SAMPLE_STREAM;
  const std::string output = argc > 2 ? argv[2] : "sample.y4m";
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
  if (qz_decompress_scan_header_magic(es.data(), length, &info, nullptr) < 0) {
    std::fprintf(stderr, "quor_decode: %s holds no MPEG-4 Part 2 video object layer\n", input);
    qz_terminate();
    return 1;
  }
  int parts = 1, frames = 0;
  Part part;
  if (!part.Open(es.data(), length, PartName(output, parts))) {
    part.Close();
    qz_terminate();
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  int32_t bits = info.timeIncrementBits;
  bool failed = false;
  for (int32_t begin = 0; begin < length && !failed;) {
    // The headers in front of this chunk's VOP: a VOL there may bring another
    // size (a decoder of that size from here on) or another time increment.
    HeaderInfo headers{};
    headers.timeIncrementBits = uint8_t(bits);
    if (qz_decompress_scan_header_magic(es.data() + begin, length - begin, &headers, nullptr) >= 0) {
      bits = headers.timeIncrementBits;
      if (headers.width > 0 && headers.height > 0 && (headers.width != part.width || headers.height != part.height)) {
        part.Close();
        frames += part.frames;
        part = Part{};
        ++parts;
        std::printf("picture size changes at byte %d to %dx%d: a new decoder, pictures into %s\n", begin,
                    headers.width, headers.height, PartName(output, parts).c_str());
        if (!part.Open(es.data() + begin, length - begin, PartName(output, parts))) failed = true;
      }
    }
    const int32_t vop = failed ? -1 : qz_decompress_scan_for_vop(es.data() + begin, length - begin, bits, nullptr);
    if (vop < 0) break;
    const int32_t at = begin + vop;
    const int32_t next = at + 4 < length ? qz_decompress_scan_for_vop(es.data() + at + 4, length - at - 4, bits,
                                                                      nullptr)
                                         : -1;
    const int32_t end = next < 0 ? length : ChunkStart(es, at, at + 4 + next);
    part.Decode(es.data() + begin, end - begin, begin);
    begin = end;
  }
  part.Close();
  frames += part.frames;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  qz_terminate();
  const std::string sizes =
      parts == 1 ? std::to_string(part.width) + "x" + std::to_string(part.height) : std::to_string(parts) + " sizes";
  std::printf("%d frames decoded (%s) in %.3f s: %.1f frames per second -> %s\n", frames, sizes.c_str(), seconds,
              seconds > 0 ? frames / seconds : 0.0, output.c_str());
  return frames > 0 && !failed ? 0 : 1;
}
