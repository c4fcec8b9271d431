// libFuzzer target: the library's public interface as a host drives it,
// fed outside bytes. A decoder is opened by the input's own VOL (up to
// 720x576) or by a FourCC at a size taken from the input, given an output of
// one of the formats in a buffer of exactly the picture's size, and fed the
// chunks; up to seven FrameRefs are held at a time, the reorder and B-VOP
// delay selectors are poked, the decoder is reset or emptied, and the
// stream-header utilities run over every chunk. A QZ_OK without a FrameRef, or
// a failure with one, ends the run.
//
// Input: a 12-byte preamble, then the stream.
//   byte 0: bit 0 open by FourCC (else by the stream's VOL), bits 1-4 the
//           output format, bit 5 chunks split at VOP start codes (else each
//           a 16-bit big-endian length and that many bytes), bit 6 negative
//           row step (the picture's last row first), bit 7 deblocking on
//   byte 1: bits 0-3 the FourCC, bits 4-5 and 6-7 add to the width and height
//   bytes 2, 3: width / 4 and height / 4 when opened by FourCC
//   bytes 4-11: one action byte per call, in turn
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_chunks.h"
#include "quor.h"

namespace {

constexpr int32_t kMaxWidth = 720, kMaxHeight = 576;
constexpr size_t kPreamble = 12;
constexpr size_t kMaxHeld = 7;

[[noreturn]] void Fail() { std::abort(); }

constexpr uint32_t FourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
constexpr std::array<uint32_t, 16> kFourCCs = {
    FourCC("mp4v"), FourCC("XVID"), FourCC("DIVX"), FourCC("DX50"), FourCC("DIV3"), FourCC("DIV4"),
    FourCC("QOR1"), FourCC("QOR2"), FourCC("QORD"), FourCC("xvid"), FourCC("FMP4"), FourCC("MP4S"),
    FourCC("DIV5"), FourCC("DIV6"), FourCC("H264"), FourCC("MP42")};

constexpr std::array<qz_pixel_format, 16> kFormats = {
    QZ_PIXFMT_NULL, QZ_PIXFMT_YUV420_PLANAR, QZ_PIXFMT_YVU420_PLANAR, QZ_PIXFMT_YUV420_PLANAR_BYREF,
    QZ_PIXFMT_YUYV422_PACKED, QZ_PIXFMT_UYVY422_PACKED, QZ_PIXFMT_ARGB8888_PACKED, QZ_PIXFMT_BRGA8888_PACKED,
    QZ_PIXFMT_RGBA8888_PACKED, QZ_PIXFMT_ABGR8888_PACKED, QZ_PIXFMT_RGB888_PACKED, QZ_PIXFMT_BGR888_PACKED,
    QZ_PIXFMT_BGR565_PACKED, QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE, QZ_PIXFMT_BGR5551_PACKED,
    QZ_PIXFMT_RGB565_PACKED};  // the last one has no converter: refused, the output stays 0

int BytesPerPixel(qz_pixel_format f) {
  switch (f) {
    case QZ_PIXFMT_YUYV422_PACKED:
    case QZ_PIXFMT_UYVY422_PACKED:
    case QZ_PIXFMT_BGR565_PACKED:
    case QZ_PIXFMT_BGR5551_PACKED: return 2;
    case QZ_PIXFMT_RGB888_PACKED:
    case QZ_PIXFMT_BGR888_PACKED: return 3;
    case QZ_PIXFMT_ARGB8888_PACKED:
    case QZ_PIXFMT_BRGA8888_PACKED:
    case QZ_PIXFMT_RGBA8888_PACKED:
    case QZ_PIXFMT_ABGR8888_PACKED: return 4;
    default: return 0;
  }
}

// The caller's picture: exactly the bytes the format needs for width x
// height, so that a write past it is caught.
struct Output {
  std::unique_ptr<uint8_t[]> bytes;
  qz_planar_byref byref{};
  qz_planar_offsets offsets{};

  void Set(DecoderHandle d, qz_pixel_format format, int32_t w, int32_t h, bool bottomUp) {
    void* base = nullptr;
    int32_t rowBytes = 0;
    if (format == QZ_PIXFMT_YUV420_PLANAR_BYREF) {
      base = &byref;
    } else if (format == QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE) {
      base = &offsets;
    } else if (const int bpp = BytesPerPixel(format)) {
      rowBytes = bpp * w;
      bytes.reset(new uint8_t[size_t(rowBytes) * size_t(h)]);
      base = bytes.get();
      if (bottomUp) {
        base = bytes.get() + size_t(rowBytes) * size_t(h - 1);
        rowBytes = -rowBytes;
      }
    } else if (format != QZ_PIXFMT_NULL && format != QZ_PIXFMT_RGB565_PACKED) {
      // Planar: the luma rows, then (h / 2) rows of w / 2 for each chroma plane.
      rowBytes = w;
      bytes.reset(new uint8_t[size_t(w) * size_t(h) + 2 * size_t(h / 2) * size_t(w / 2)]);
      base = bytes.get();
    }
    const qz_status s = qz_decoder_setoutput(d, format, base, rowBytes, 0, 0, w, h);
    if (s != (format == QZ_PIXFMT_RGB565_PACKED ? QZ_ERR_NOT_SUPPORTED : QZ_OK)) Fail();
  }
};

// The stream-header utilities over a chunk, with the headers given first.
void RunHeaderUtilities(const uint8_t* header, int32_t headerLength, const uint8_t* chunk, int32_t length) {
  int32_t w = 0, h = 0, pw = 0, ph = 0, type = 0, profile = 0;
  qz_vosh_getdimensions(chunk, length, &w, &h, &pw, &ph);
  qz_vosh_getprofile_and_level_indication(chunk, length, &profile);
  qz_vosh_stream_getframetype(header, headerLength, chunk, length, &type);
  HeaderInfo info{};
  const int32_t headerBytes = qz_decompress_scan_header_magic(chunk, length, &info, nullptr);
  if (headerBytes > 0) {
    std::unique_ptr<uint8_t[]> rewritten(new uint8_t[size_t(headerBytes)]);
    HeaderInfo again{};
    if (qz_decompress_scan_header_magic(chunk, length, &again, rewritten.get()) != headerBytes) Fail();
  }
  const int32_t aspect = length > 0 ? chunk[0] % 16 : 1;
  const int32_t parLength = qz_vosh_rewrite_par(chunk, length, nullptr, aspect, pw, ph);
  if (parLength > 0) {
    std::unique_ptr<uint8_t[]> rewritten(new uint8_t[size_t(parLength)]);
    if (qz_vosh_rewrite_par(chunk, length, rewritten.get(), aspect, pw, ph) != parLength) Fail();
  }
  qz_decompress_scan_for_vop(chunk, length, info.timeIncrementBits, &type);
}

// The next chunk: up to the next VOP start code after the first one (the
// headers before a VOP stay with it), or by its length prefix.
std::unique_ptr<uint8_t[]> NextChunk(const uint8_t* data, size_t size, bool byStartCodes, size_t* at,
                                     size_t* length) {
  if (!byStartCodes) return NextFuzzChunk(data, size, at, length);
  auto vopAt = [&](size_t p) {
    return p + 4 <= size && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 && data[p + 3] == 0xB6;
  };
  size_t p = *at;
  while (p < size && !vopAt(p)) ++p;
  size_t end = std::min(size, p + 4);
  while (end < size && !(end + 3 <= size && data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1)) ++end;
  const size_t n = end - *at;
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[n ? n : 1]);
  std::memcpy(chunk.get(), data + *at, n);
  *at = end;
  *length = n;
  return chunk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPreamble) return 0;
  if (qz_init() != QZ_OK) return 0;
  const bool byFourCC = data[0] & 1;
  const qz_pixel_format format = kFormats[(data[0] >> 1) & 15];
  const bool byStartCodes = data[0] & 0x20, bottomUp = data[0] & 0x40;
  const int32_t deblock = data[0] & 0x80 ? 4 : 0;
  const uint8_t* actions = data + 4;
  const uint8_t* stream = data + kPreamble;
  const size_t streamSize = size - kPreamble;
  const int32_t headerLength = int32_t(std::min<size_t>(streamSize, INT32_MAX));

  DecoderHandle d = nullptr;
  int32_t w = 0, h = 0;
  if (byFourCC) {
    w = std::min(int32_t(data[2]) * 4 + ((data[1] >> 4) & 3), kMaxWidth);
    h = std::min(int32_t(data[3]) * 4 + (data[1] >> 6), kMaxHeight);
    const uint32_t fourcc = kFourCCs[data[1] & 15];
    qz_can_decode_fourcc(fourcc);
    d = qz_decoder_open(fourcc, w, h, data[1] & 3);
  } else if (qz_vosh_getdimensions(stream, headerLength, &w, &h, nullptr, nullptr) == QZ_OK && w >= 1 && h >= 1 &&
             w <= kMaxWidth && h <= kMaxHeight) {
    d = qz_decoder_open_by_vosh(stream, headerLength, data[1] & 3);
  }
  if (!d) {
    qz_terminate();
    return 0;
  }
  Output output;
  output.Set(d, format, w, h, bottomUp);

  std::vector<FrameRef> held;
  size_t at = 0;
  for (int call = 0; at < streamSize && call < 48; ++call) {
    size_t n = 0;
    std::unique_ptr<uint8_t[]> chunk = NextChunk(stream, streamSize, byStartCodes, &at, &n);
    const uint8_t action = actions[call % 8];
    RunHeaderUtilities(stream, headerLength, chunk.get(), int32_t(n));
    FrameRef f = reinterpret_cast<FrameRef>(&held);
    const qz_status s = qz_frame_decode(d, &f, chunk.get(), int32_t(n), deblock);
    if ((s == QZ_OK) != (f != nullptr)) Fail();
    if (f) {
      // Blitted at once, or (as a player does) after the next decode.
      if (action & 1) qz_frame_blit(f);
      if (!held.empty()) qz_frame_blit(held.back());
      if (held.size() == kMaxHeld || (action & 2)) {
        if (!held.empty()) {
          qz_frame_release(held.front());
          held.erase(held.begin());
        }
      }
      held.push_back(f);
    }
    if (action & 4) qz_decoder_poke(d, QZ_POKE_REORDER, action & 8);
    if (action & 0x10) qz_decoder_poke(d, QZ_POKE_B_DELAY, action & 0x20);
    switch (action >> 6) {
      case 1: qz_decoder_reset(d); break;
      case 2: qz_decoder_poke(d, QZ_POKE_RESTART, 0); break;
      case 3:
        if (action & 8) {
          // Every FrameRef of the decoder becomes void: none is released.
          qz_decoder_releaseall(d);
          held.clear();
        }
        break;
      default: break;
    }
    int32_t value = 0;
    for (int32_t selector : {QZ_PEEK_DECODE_COUNT, QZ_PEEK_MAX_B_RUN, QZ_PEEK_BEYOND_SIMPLE})
      if (qz_decoder_peek(d, selector, &value) != QZ_OK) Fail();
  }
  for (FrameRef f : held) {
    qz_frame_blit(f);
    qz_frame_release(f);
  }
  qz_decoder_close(d);
  qz_terminate();
  return 0;
}
