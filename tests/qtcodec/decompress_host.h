// What the decompression tests share as the component's host: image
// descriptions with extension atoms, the ES descriptor of a stream's headers,
// parameter blocks, the ffmpeg peer's streams cut into VOPs, guarded
// destinations, and the opt-in preference as a preference pane writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/corefoundation.h"
#include "platform/decompression.h"

namespace quortest {

using Bytes = std::vector<uint8_t>;

// A description of the fixed 86 bytes (clutID -1), then the given raw bytes.
ImageDescriptionHandle NewDescription(OSType cType, int16_t width, int16_t height, int16_t depth = 24,
                                      const Bytes& atoms = {});
void DisposeDescription(ImageDescriptionHandle d);
// One atom: big-endian size and type, then the payload.
Bytes Atom(OSType type, const Bytes& payload);
// The 'esds' payload for a stream's leading headers: version and flags, an
// ES descriptor with a decoder configuration carrying the headers.
Bytes EsdsPayload(const Bytes& headers);

// A parameter block for a description, with its capabilities, an identity
// matrix and a full-image source rectangle.
struct DecompressCall {
  explicit DecompressCall(ImageDescriptionHandle desc);
  CodecDecompressParams p{};
  CodecCapabilities caps{};
  MatrixRecord matrix{};
};

// The ffmpeg peer: a lavfi source encoded with the given options, as an
// elementary stream (m4v) or an AVI file, and ffmpeg's own decode (display
// order, planar 4:2:0). Cached by name for the program's run; empty when
// ffmpeg failed.
struct PeerStream {
  Bytes file;
  Bytes yuv;
  std::string probe;  // ffprobe's picture types in display order, one letter each
  int width = 0, height = 0;
};
const PeerStream& Peer(const std::string& name, const std::string& source, int width, int height, int frames,
                       const std::string& options, bool avi = false);
bool HaveFfmpeg();

// An elementary stream cut into chunks at its VOP start codes: the first
// holds the leading headers with the first VOP. MPEG-4 payloads cannot hold
// a start code, so the scan is exact.
std::vector<Bytes> SplitVops(const Bytes& es);
Bytes LeadingHeaders(const Bytes& es);
// The video chunks of stream 0 of an AVI file.
std::vector<Bytes> AviChunks(const Bytes& avi);

// A destination of a pixel type ('yuvs', '2vuy' or 'y420') for a picture,
// inside a buffer with guard bytes around it and, for the packed types,
// margins around the rectangle within wider bounds. For 'y420' the pixel
// map's base is the planar header, which the blit points at the frame's own
// planes: the picture is read through it while the frame is held (in the
// completion). The library leaves the header unwritten when a plane lies
// further than a 32-bit offset from it, as it may on a 64-bit host.
struct Destination {
  Destination(OSType type, int width, int height);
  Destination(const Destination&) = delete;
  OSType type;
  int width, height;
  std::vector<uint8_t> buffer;
  PixMap pixmap{};
  Rect dstRect{};
  // The picture's bytes in a plain order: rows of the packed layout, or the
  // three planes one after the other.
  Bytes Picture() const;
  // True when no byte outside the picture was written.
  bool GuardsIntact() const;
  bool HeaderWritten() const;  // 'y420': the blit wrote the planar header
  // Where the picture starts: the planar header, or the rectangle's first
  // byte.
  void* RectBase();
  void Clear();  // the picture's bytes to 0, the rest to the guard pattern

 private:
  size_t start_ = 0;     // offset of the pixel map's base in the buffer
  int32_t rowBytes_ = 0;  // of the pixel map
  int32_t left_ = 0, top_ = 0;  // of the rectangle within the bounds
  std::vector<bool> inside_;
};

// The opt-in preference as the outside preference pane writes it (null
// removes it).
void WriteOptIn(CFPropertyListRef value);

}  // namespace quortest
