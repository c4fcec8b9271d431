/*
 * Runs a compressor component over a series of frames, and hands out pixel buffers with guard
 * bytes. CompressSequenceBegin builds a Sequence, lets the codec prepare, and files it in
 * gSequences under a new ID. CompressSequenceFrame looks it up and refills the same parameter
 * block for each frame, and CompressSequence_End takes it out and closes a codec the sequence
 * opened. gLock covers the map alone, so calls on one sequence must not overlap between threads.
 */
#include "platform/compression.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The parameter block points at capabilities and dataRate in this same object, so a Sequence must
// stay at one address once begun. That is why the map holds it by unique_ptr.
struct Sequence {
  ComponentInstance codec = nullptr;
  bool ownsCodec = false;
  ImageDescriptionHandle desc = nullptr;
  CodecCapabilities capabilities{};
  CodecCompressParams params{};
  DataRateParams dataRate{};
  PixMap source{};  // as at the beginning: format, bounds
  int32_t maxSize = 0;
  std::vector<uint8_t> extended;  // the extended copy of the source
};

std::mutex gLock;
std::map<ImageSequence, std::unique_ptr<Sequence>> gSequences;

// The pointer outlives the lock. It stays good while other sequences come and go, until
// CompressSequence_End removes this ID.
Sequence* Find(ImageSequence id) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gSequences.find(id);
  return it == gSequences.end() ? nullptr : it->second.get();
}

// Without a format code the depth takes its place, which is why BytesPerPixel has a plain 32 among
// its cases.
OSType FormatOf(const PixMap& pm) { return pm.pixelFormat ? pm.pixelFormat : OSType(pm.pixelSize); }

// Bytes a pixel of the packed formats the stand-in extends, else 0.
int BytesPerPixel(OSType format) {
  switch (format) {
    case 32:
    case FourCharCode("BGRA"):
    case FourCharCode("ARGB"):
      return 4;
    case FourCharCode("2vuy"):
    case FourCharCode("yuvs"):
    case FourCharCode("yuv2"):
    case FourCharCode("yuvu"):
      return 2;
    default:
      return 0;
  }
}

// The source copied into the sequence's buffer of the extended size, the
// last column and row repeated; its pixel map in *out. False when the
// format is not one the stand-in extends.
bool Extend(Sequence* s, const PixMap& src, PixMap* out) {
  const int bpp = BytesPerPixel(FormatOf(src));
  if (!bpp) return false;
  const int w = src.bounds.right - src.bounds.left, h = src.bounds.bottom - src.bounds.top;
  const int ew = s->capabilities.extendWidth, eh = s->capabilities.extendHeight;
  if (w <= 0 || h <= 0 || ew < 0 || eh < 0) return false;
  const int W = w + ew, H = h + eh;
  // 4:2:2 rows hold whole pairs.
  auto rowUsed = [&](int width) { return bpp == 4 ? width * 4 : (width + 1) / 2 * 4; };
  // Rows are rounded up to a multiple of 16 bytes: 6 pixels of 4:2:2 use 12 bytes and get 16.
  const int32_t dstRowBytes = (rowUsed(W) + 15) & ~15;
  s->extended.assign(size_t(dstRowBytes) * size_t(H), 0);
  const int32_t srcRowBytes = QTGetPixMapPtrRowBytes(&src);
  const auto* from = reinterpret_cast<const uint8_t*>(src.baseAddr);
  uint8_t* to = s->extended.data();
  const bool yFirst = FormatOf(src) != FourCharCode("2vuy");
  for (int r = 0; r < h; ++r) {
    uint8_t* row = to + size_t(r) * size_t(dstRowBytes);
    // An odd 4:2:2 width copies its whole last pair, so the source row must hold it: 5 pixels take
    // 12 bytes.
    std::memcpy(row, from + size_t(r) * size_t(srcRowBytes), size_t(rowUsed(w)));
    // Widening 5 columns to 8 in 4:2:2: column 5 shares a pair with column 4 and takes just its
    // luma. Column 6 starts a new pair, so it first copies the pair of columns 4 and 5, then takes
    // column 4's luma, as column 7 does.
    for (int c = w; c < W; ++c) {
      if (bpp == 4) {
        std::memcpy(row + c * 4, row + (w - 1) * 4, 4);
      } else {
        // Luma only: the pair's chroma is the host's.
        auto luma = [&](int col) { return row + (col / 2) * 4 + (col & 1) * 2 + (yFirst ? 0 : 1); };
        // A pair of its own takes the last pair's chroma.
        if ((c & 1) == 0) std::memcpy(row + (c / 2) * 4, row + ((w - 1) / 2) * 4, 4);
        *luma(c) = *luma(w - 1);
      }
    }
  }
  // Must follow the widening of the rows: the last row already has its right edge, so copying it
  // fills the corner too.
  for (int r = h; r < H; ++r)
    std::memcpy(to + size_t(r) * size_t(dstRowBytes), to + size_t(h - 1) * size_t(dstRowBytes), size_t(dstRowBytes));
  *out = src;
  // The pixel map points into s->extended, so it is good until the next Extend on this sequence or
  // its end.
  out->baseAddr = reinterpret_cast<Ptr>(to);
  QTSetPixMapPtrRowBytes(out, dstRowBytes);
  out->bounds = Rect{src.bounds.top, src.bounds.left, int16_t(src.bounds.top + H), int16_t(src.bounds.left + W)};
  return true;
}

}  // namespace

OffscreenBuffer* NewOffscreenBuffer(OSType pixelFormat, int16_t pixelSize, const Rect& bounds, int32_t rowBytes,
                                    Size bytes) {
  if (rowBytes < 1 || bytes < 0) return nullptr;
  auto* b = new OffscreenBuffer{};
  b->storage.assign(size_t(bytes) + 2 * kOffscreenGuardBytes, kOffscreenGuardByte);
  // Zeroing just the middle leaves the guard value on both sides.
  std::fill_n(b->storage.begin() + kOffscreenGuardBytes, size_t(bytes), uint8_t(0));
  b->pixmap.baseAddr = reinterpret_cast<Ptr>(b->storage.data() + kOffscreenGuardBytes);
  b->pixmap.rowBytes = int16_t(uint16_t(0x8000));
  QTSetPixMapPtrRowBytes(&b->pixmap, rowBytes);
  b->pixmap.bounds = bounds;
  b->pixmap.pixelSize = pixelSize;
  b->pixmap.pixelFormat = pixelFormat;
  return b;
}

void DisposeOffscreenBuffer(OffscreenBuffer* buffer) { delete buffer; }

bool OffscreenBuffer_GuardsIntact(const OffscreenBuffer* b) {
  if (!b) return false;
  const size_t n = b->storage.size();
  // Walks inward from both ends at once. Even a picture of 0 bytes leaves 128 bytes of storage, so
  // the two walks do not cross.
  for (size_t i = 0; i < kOffscreenGuardBytes; ++i)
    if (b->storage[i] != kOffscreenGuardByte || b->storage[n - 1 - i] != kOffscreenGuardByte) return false;
  return true;
}

OSErr CompressSequenceBegin(ImageSequence* seqID, const PixMap* src, OSType cType, int16_t depth,
                            ComponentInstance compressor, ImageDescriptionHandle desc,
                            const DataRateParams* dataRate) {
  if (!seqID) return paramErr;
  *seqID = 0;
  if (!src || !desc) return paramErr;
  auto s = std::make_unique<Sequence>();
  s->codec = compressor;
  if (!s->codec) {
    // The zero fields match any manufacturer and flags.
    const ComponentDescription looking{FourCharCode("imco"), cType, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &looking);
    if (!c) return OSErr(invalidComponentID);
    if (OSErr e = OpenAComponent(c, &s->codec)) return e;
    s->ownsCodec = true;
  }
  // Used once a codec is at hand: it closes one opened above but leaves the caller's instance
  // open. The Sequence itself goes with its unique_ptr.
  auto fail = [&](OSErr e) {
    if (s->ownsCodec) CloseComponent(s->codec);
    return e;
  };

  s->source = *src;
  PixMap* srcPtr = &s->source;
  const Rect bounds = src->bounds;
  if (OSErr e = OSErr(ImageCodecGetMaxCompressionSize(s->codec, &srcPtr, &bounds, depth, codecNormalQuality,
                                                      &s->maxSize)))
    return fail(e);

  SetHandleSize(reinterpret_cast<Handle>(desc), kImageDescriptionFixedSize);
  if (OSErr e = MemError()) return fail(e);
  // Taken after SetHandleSize, which may move the block, and not used again once PreCompress has
  // the handle.
  ImageDescription& d = **desc;
  std::memset(&d, 0, sizeof d);
  d.idSize = kImageDescriptionFixedSize;
  d.cType = cType;
  d.width = int16_t(bounds.right - bounds.left);
  d.height = int16_t(bounds.bottom - bounds.top);
  // Resolutions are 16.16 fixed point, so this is 72.0 dots per inch.
  d.hRes = d.vRes = 72 << 16;
  d.frameCount = 1;
  d.depth = depth;
  d.clutID = -1;
  s->desc = desc;

  CodecCompressParams& p = s->params;
  p.imageDescription = desc;
  p.capabilities = &s->capabilities;
  p.srcPixMap = *src;
  if (dataRate) {
    // Copied, so the caller's record need not outlive this call.
    s->dataRate = *dataRate;
    p.dataRateParams = &s->dataRate;
  }
  // The codec sees the ID during PreCompress, but the host gets it only after success; on failure
  // *seqID stays 0.
  p.sequenceID = ICM_NewSequenceID();
  if (OSErr e = OSErr(ImageCodecPreCompress(s->codec, &p))) return fail(e);
  *seqID = p.sequenceID;
  std::lock_guard<std::mutex> lock(gLock);
  gSequences.emplace(p.sequenceID, std::move(s));
  return noErr;
}

OSErr CompressSequenceFrame(ImageSequence seqID, const PixMap* src, Ptr data, int32_t* dataSize, Fixed* similarity) {
  Sequence* s = Find(seqID);
  if (!s || !dataSize) return paramErr;
  CodecCompressParams& p = s->params;
  if (!src || !src->baseAddr) {
    // A request for a held frame still carries the extended size: a 319 by 239 source with an
    // extension of 1 each way is announced as 320 by 240.
    p.srcPixMap = s->source;
    p.srcPixMap.baseAddr = nullptr;
    p.srcPixMap.bounds.bottom = int16_t(p.srcPixMap.bounds.bottom + s->capabilities.extendHeight);
    p.srcPixMap.bounds.right = int16_t(p.srcPixMap.bounds.right + s->capabilities.extendWidth);
  } else if (s->capabilities.extendWidth || s->capabilities.extendHeight) {
    if (!Extend(s, *src, &p.srcPixMap)) return paramErr;
  } else {
    p.srcPixMap = *src;
  }
  p.data = data;
  p.bufferSize = *dataSize;
  p.conditionFlags = codecConditionFirstBand | codecConditionLastBand;
  // Goes up for held-frame requests too, and stays up when the codec fails.
  p.frameNumber += 1;
  // Cleared so that a codec which sets nothing does not report the previous frame's value.
  p.similarity = 0;
  const OSErr result = OSErr(ImageCodecBandCompress(s->codec, &p));
  // On failure *dataSize and *similarity keep what the caller put there.
  if (result) return result;
  *dataSize = p.bufferSize;
  if (similarity) *similarity = p.similarity;
  return noErr;
}

OSType CompressSequence_WantedSourcePixelType(ImageSequence seqID) {
  Sequence* s = Find(seqID);
  return s ? s->params.wantedSourcePixelType : 0;
}

// The pointer leads into the Sequence, so it must not be used after CompressSequence_End. Null for
// an unknown ID.
const CodecCapabilities* CompressSequence_Capabilities(ImageSequence seqID) {
  Sequence* s = Find(seqID);
  return s ? &s->capabilities : nullptr;
}

// Returns the size stored at the beginning without asking the codec again; 0 for an unknown ID.
int32_t CompressSequence_MaxCompressionSize(ImageSequence seqID) {
  Sequence* s = Find(seqID);
  return s ? s->maxSize : 0;
}

ComponentInstance CompressSequence_Codec(ImageSequence seqID) {
  Sequence* s = Find(seqID);
  return s ? s->codec : nullptr;
}

OSErr CompressSequence_End(ImageSequence seqID) {
  // Declared outside the locked block so that the codec is closed without the lock held, while the
  // Sequence its parameter block lives in still exists.
  std::unique_ptr<Sequence> s;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gSequences.find(seqID);
    if (it == gSequences.end()) return paramErr;
    s = std::move(it->second);
    gSequences.erase(it);
  }
  return s->ownsCodec ? CloseComponent(s->codec) : OSErr(noErr);
}
