/*
 * Supplies what a decompression test needs: image descriptions with their atoms, reference streams
 * made and decoded by ffmpeg, and destination buffers that reveal stray writes. Peer produces a
 * stream with its decoded pictures, the splitting functions cut it into headers and chunks, and
 * the headers can be wrapped by EsdsPayload and Atom for NewDescription. A Destination keeps a map
 * of the bytes that may be written; clearing, checking the guards and extracting the picture all
 * depend on it.
 */
#include "tests/qtcodec/decompress_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "QuickTime/codec/decompress.h"
#include "common/avi_chunks.h"
#include "tests/qtcodec/host.h"

namespace quortest {
namespace {

// Differs from the 0 that Clear puts in the writable bytes, so the two areas can be told apart.
constexpr uint8_t kGuard = 0xA5;

// Most significant byte first: 4096 is stored as 00 00 10 00.
void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A descriptor with its length in the four-byte form.
Bytes Descriptor(uint8_t tag, const Bytes& body) {
  // Seven bits go into each length byte, and the top bit says that another follows, so it is clear
  // in the last one. A body of 300 bytes gives 80 80 82 2C.
  const size_t n = body.size();
  Bytes d{tag, uint8_t(0x80 | ((n >> 21) & 0x7F)), uint8_t(0x80 | ((n >> 14) & 0x7F)), uint8_t(0x80 | ((n >> 7) & 0x7F)),
          uint8_t(n & 0x7F)};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::vector<size_t> VopStarts(const Bytes& es) {
  std::vector<size_t> at;
  // Looks for the start code 00 00 01 B6. Writing the bound as i + 3 < size keeps inputs shorter
  // than four bytes from wrapping around.
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6) at.push_back(i);
  return at;
}

}  // namespace

ImageDescriptionHandle NewDescription(OSType cType, int16_t width, int16_t height, int16_t depth, const Bytes& atoms) {
  const Size size = kImageDescriptionFixedSize + Size(atoms.size());
  // The handle is cleared, so fields not set below read as zero. The caller releases it with
  // DisposeDescription.
  auto h = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(size));
  ImageDescription& d = **h;
  // Counts the atoms as well as the fixed part, because they are stored directly behind it.
  d.idSize = int32_t(size);
  d.cType = cType;
  d.width = width;
  d.height = height;
  d.depth = depth;
  d.clutID = -1;
  // The resolutions are 16.16 fixed point, so this is 72.0 dots per inch.
  d.hRes = d.vRes = 72 << 16;
  if (!atoms.empty()) std::memcpy(reinterpret_cast<char*>(*h) + kImageDescriptionFixedSize, atoms.data(), atoms.size());
  return h;
}

void DisposeDescription(ImageDescriptionHandle d) { DisposeHandle(reinterpret_cast<Handle>(d)); }

Bytes Atom(OSType type, const Bytes& payload) {
  Bytes a;
  // The size includes the 8 bytes of size and type: a payload of 10 bytes makes an atom of 18.
  Put32(a, uint32_t(payload.size() + 8));
  Put32(a, type);
  a.insert(a.end(), payload.begin(), payload.end());
  return a;
}

// Built from the inside out, since each descriptor states the length of what it encloses: 5 goes
// into 4, then 4 and 6 into 3. The parts in front have fixed lengths, so the headers begin at byte
// 35, where EsdsHeader in compress_host.cpp reads them.
Bytes EsdsPayload(const Bytes& headers) {
  Bytes config{0x20, 0x11, 0x00, 0x10, 0x00};
  Put32(config, 4096);
  Put32(config, 4096);
  const Bytes specific = Descriptor(5, headers);
  config.insert(config.end(), specific.begin(), specific.end());
  Bytes es{0x00, 0x00, 0x00};
  const Bytes decoderConfig = Descriptor(4, config), sl = Descriptor(6, {0x02});
  es.insert(es.end(), decoderConfig.begin(), decoderConfig.end());
  es.insert(es.end(), sl.begin(), sl.end());
  Bytes payload{0, 0, 0, 0};
  const Bytes esd = Descriptor(3, es);
  payload.insert(payload.end(), esd.begin(), esd.end());
  return payload;
}

// p keeps pointers to this object's own matrix and capabilities, so a plain copy's p would still
// point into the original. The source rectangle covers the whole picture of desc, which must not
// be null.
DecompressCall::DecompressCall(ImageDescriptionHandle desc) {
  SetIdentityMatrix(&matrix);
  p.imageDescription = desc;
  p.capabilities = &caps;
  p.matrix = &matrix;
  p.srcRect = Rect{0, 0, (*desc)->height, (*desc)->width};
  p.sequenceID = 1;
}

bool HaveFfmpeg() {
  // A function-local static, so the command runs once per process and later calls reuse the
  // answer.
  static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return have;
}

const PeerStream& Peer(const std::string& name, const std::string& source, int width, int height, int frames,
                       const std::string& options, bool avi) {
  static std::map<std::string, PeerStream> cache;
  // The name alone is the key: for a name already cached the other arguments are ignored, so each
  // name must stand for one set of them.
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  // Stored before the commands run, so a failure stays cached as an empty stream.
  PeerStream& s = cache[name];
  const std::string base = ScratchFolder("peer") + "/" + name, file = base + (avi ? ".avi" : ".m4v");
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + source + "=size=" +
                          std::to_string(width) + "x" + std::to_string(height) + ":rate=25 -frames:v " +
                          std::to_string(frames) + " " + options + " -f " + (avi ? "avi " : "m4v ") + file +
                          " && ffmpeg -nostdin -loglevel error -y -threads 1 -i " + file +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + base + ".yuv" +
                          " && ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 " + file +
                          " > " + base + ".probe";
  if (std::system(cmd.c_str()) != 0) return s;
  s.file = ReadAll(file);
  s.yuv = ReadAll(base + ".yuv");
  // Keeps the capital letters and drops line ends and separators, so the lines I, P, B become
  // "IPB".
  for (uint8_t c : ReadAll(base + ".probe"))
    if (c >= 'A' && c <= 'Z') s.probe.push_back(char(c));
  s.width = width, s.height = height;
  return s;
}

std::vector<Bytes> SplitVops(const Bytes& es) {
  const std::vector<size_t> at = VopStarts(es);
  std::vector<Bytes> chunks;
  for (size_t i = 0; i < at.size(); ++i) {
    // The first chunk starts at 0 and so carries the stream's headers. Starts at 40 and 900 in
    // 1500 bytes give the chunks 0 to 900 and 900 to 1500; without any start there are no chunks.
    const size_t from = i == 0 ? 0 : at[i], to = i + 1 < at.size() ? at[i + 1] : es.size();
    chunks.emplace_back(es.begin() + ptrdiff_t(from), es.begin() + ptrdiff_t(to));
  }
  return chunks;
}

Bytes LeadingHeaders(const Bytes& es) {
  const std::vector<size_t> at = VopStarts(es);
  return at.empty() ? Bytes{} : Bytes(es.begin(), es.begin() + ptrdiff_t(at[0]));
}

std::vector<Bytes> AviChunks(const Bytes& avi) { return AviVideoChunks(avi); }

Destination::Destination(OSType t, int w, int h) : type(t), width(w), height(h) {
  constexpr size_t kGuardBytes = 64;
  if (type == FourCharCode("y420")) {
    // The planar header alone: the library points it at the frame's planes.
    buffer.assign(kGuardBytes + sizeof(qz_planar_offsets) + kGuardBytes, kGuard);
    inside_.assign(buffer.size(), false);
    start_ = kGuardBytes;
    for (size_t i = 0; i < sizeof(qz_planar_offsets); ++i) inside_[start_ + i] = true;
    pixmap.bounds = Rect{0, 0, int16_t(h), int16_t(w)};
    pixmap.pixelSize = 12;
    rowBytes_ = w;
    dstRect = pixmap.bounds;
  } else {
    // Wider bounds that do not start at 0, the rectangle inside them.
    left_ = 4, top_ = 2;
    // Four spare pixels on each side plus 16 bytes of padding: 64 bytes a row for w = 16. Writes
    // past an edge of the picture then land in guard bytes.
    rowBytes_ = (w + 8) * 2 + 16;
    const int32_t rows = h + 4;
    buffer.assign(kGuardBytes + size_t(rowBytes_) * size_t(rows) + kGuardBytes, kGuard);
    inside_.assign(buffer.size(), false);
    start_ = kGuardBytes;
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w * 2; ++c)
        inside_[start_ + size_t((top_ + r) * rowBytes_ + left_ * 2 + c)] = true;
    // For 16x16 the bounds are 5, 10, 25, 34 (top, left, bottom, right) and the destination is 7,
    // 14, 23, 30, which lies 2 rows and 4 pixels inside.
    pixmap.bounds = Rect{5, 10, int16_t(5 + rows), int16_t(10 + w + 8)};
    pixmap.pixelSize = 16;
    dstRect = Rect{int16_t(5 + top_), int16_t(10 + left_), int16_t(5 + top_ + h), int16_t(10 + left_ + w)};
  }
  // Points into buffer's storage, so buffer must not be resized from here on.
  pixmap.baseAddr = reinterpret_cast<Ptr>(&buffer[start_]);
  pixmap.rowBytes = int16_t(0x8000 | rowBytes_);  // the pixel-map flag, which the component strips
  pixmap.pixelFormat = type;
  Clear();
}

Bytes Destination::Picture() const {
  Bytes out;
  if (type == FourCharCode("y420")) {
    // An unwritten header is all zero and its offsets would lead nowhere useful, so the picture is
    // empty.
    if (!HeaderWritten()) return out;
    qz_planar_offsets o;
    std::memcpy(&o, &buffer[start_], sizeof o);
    const uint8_t* header = &buffer[start_];
    auto plane = [&](int32_t offset, int32_t row, int cols, int rows) {
      for (int r = 0; r < rows; ++r) {
        // Offsets count from the header's own address and may lead out of buffer, to the planes of
        // the decoded frame. Only the visible columns are copied, so padding is dropped.
        const uint8_t* p = header + offset + ptrdiff_t(r) * row;
        out.insert(out.end(), p, p + cols);
      }
    };
    plane(o.yOffset, o.yRowBytes, width, height);
    plane(o.cbOffset, o.cbRowBytes, (width + 1) / 2, (height + 1) / 2);
    plane(o.crOffset, o.crRowBytes, (width + 1) / 2, (height + 1) / 2);
    return out;
  }
  // Walking the map in address order gives the picture's rows packed together, w * 2 bytes each.
  for (size_t i = 0; i < buffer.size(); ++i)
    if (inside_[i]) out.push_back(buffer[i]);
  return out;
}

void* Destination::RectBase() {
  // For y420 the factor 0 leaves the header's start. Otherwise it is the rectangle's first pixel:
  // with w = 16, 2 * 64 + 8 = 136 bytes past start_.
  return &buffer[start_ + size_t(top_ * rowBytes_ + left_ * 2) * (type == FourCharCode("y420") ? 0 : 1)];
}

// Relies on Clear having zeroed the header: one non-zero byte is taken as a sign that it was
// written.
bool Destination::HeaderWritten() const {
  for (size_t i = 0; i < sizeof(qz_planar_offsets); ++i)
    if (buffer[start_ + i] != 0) return true;
  return false;
}

bool Destination::GuardsIntact() const {
  for (size_t i = 0; i < buffer.size(); ++i)
    if (!inside_[i] && buffer[i] != kGuard) return false;
  return true;
}

// Restores the guard bytes as well as zeroing the picture, so damage from one call does not count
// against the next.
void Destination::Clear() {
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = inside_[i] ? 0 : kGuard;
}

void WriteOptIn(CFPropertyListRef value) { CFPreferences_WriteOutside(kOptInDomain, kOptInKey, value); }

}  // namespace quortest
