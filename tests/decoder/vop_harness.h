// Drives the DivX 3 and older-format VOP decoders the way the decode driver
// does: a context, a start frame (luma 0, chroma 127) as both references, each
// decoded frame padded and made the newest anchor, the anchor before it kept
// as the older one. Also the AVI chunk reader and plane comparison that the
// peer tests use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/vop_div3.h"
#include "decoder/vop_g1.h"

namespace quortest {

// Holds the library (and so its tables) for the length of a test.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), 0); }
  void TearDown() override { TerminateZunikex(); }
};

using PlaneSet = std::array<Plane*, 3>;

class VopHarness {
 public:
  // mode 7 (DivX 3) or 5 (older format).
  VopHarness(ZunikCodecMode mode, uint32_t width, uint32_t height) : width_(width), height_(height) {
    ctx_ = NewZunikParamsPtr(mode, 1, width, height, width, height);
    if (!ctx_) return;
    const Vop* v = ctx_->vop;
    for (PlaneSet& f : frames_) {
      f[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
      f[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
      f[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    }
    refNew_ = refOld_ = 0;
    next_ = 1;
  }
  ~VopHarness() {
    for (PlaneSet& f : frames_)
      for (Plane* p : f) DisposePlanePtr(p);
    DisposeZunikParamsPtr(ctx_);
  }
  VopHarness(const VopHarness&) = delete;
  VopHarness& operator=(const VopHarness&) = delete;

  bool ok() const { return ctx_ != nullptr; }
  ZunikParams* ctx() { return ctx_; }
  Vop* vop() { return ctx_->vop; }
  const PlaneSet& newest() const { return frames_[refNew_]; }
  PlaneSet& next() { return frames_[next_]; }

  // Points the Vop at the next frame and the two anchors.
  void Prepare() {
    Vop* v = ctx_->vop;
    for (int c = 0; c < 3; ++c) {
      v->current[c] = frames_[next_][c];
      v->refNew[c] = frames_[refNew_][c];
      v->refOld[c] = frames_[refOld_][c];
    }
  }
  // Pads the frame when it decoded and files it as the newest anchor.
  void Finish(bool decoded) {
    if (decoded) {
      const Vop* v = ctx_->vop;
      Vop_Pad(frames_[next_][0], frames_[next_][1], frames_[next_][2], int32_t(v->alignedWidth),
              int32_t(v->alignedHeight));
    }
    refOld_ = refNew_;
    refNew_ = next_;
    next_ = 0;
    while (next_ == refNew_ || next_ == refOld_) ++next_;
  }

  // One DivX 3 chunk: the header result (-1 skips the decode), else the decoder's.
  int32_t DecodeDiv3(const uint8_t* data, size_t size, BitStream* out = nullptr) {
    BitStream bs;
    BitStream_InitReader(&bs, data, uint32_t(size));
    Prepare();
    int32_t status = ReadVopHeaderDIV3(ctx_, &bs);
    bool decoded = false;
    if (status == 0) {
      status = DecodeVOP_DIV3(ctx_->vop, &bs);
      decoded = status == 0;
    }
    Finish(decoded);
    if (out) *out = bs;
    return status;
  }

  // One older-format VOP from just after its time fields, of the given type.
  int32_t DecodeG1(const std::vector<uint8_t>& data, VopType type, BitStream* out = nullptr) {
    BitStream bs;
    BitStream_InitReader(&bs, data.data(), uint32_t(data.size()));
    Prepare();
    ctx_->vop->vopType = type;
    const int32_t status = DecodeVOP_G1(ctx_->vop, &bs);
    Finish(true);
    if (out) *out = bs;
    return status;
  }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  ZunikParams* ctx_ = nullptr;
  uint32_t width_, height_;
  std::array<PlaneSet, 3> frames_{};
  int refNew_ = 0, refOld_ = 0, next_ = 1;
};

// A growing bit string written most significant bit first.
class BitWriter {
 public:
  explicit BitWriter(size_t capacity = 1 << 16) : buf_(capacity) {
    BitStream_InitWriter(&bs_, buf_.data(), uint32_t(capacity));
  }
  void Put(uint32_t value, uint32_t n) { BitStream_WriteBits(&bs_, value, n); }
  // Copies n bits of a reader.
  void Copy(BitStream* from, uint32_t n) { BitStream_CopyBits(from, &bs_, n); }
  uint32_t position() const { return bs_.bitPos; }
  BitStream* stream() { return &bs_; }
  // The bytes written, the last one completed with zero bits.
  std::vector<uint8_t> Bytes() {
    BitStream copy = bs_;
    const uint32_t n = BitStream_Flush(&copy);
    EXPECT_FALSE(bs_.overflow);
    return std::vector<uint8_t>(buf_.begin(), buf_.begin() + n);
  }

 private:
  std::vector<uint8_t> buf_;
  BitStream bs_;
};

// The visible samples of a plane, row by row.
inline std::vector<uint8_t> VisibleSamples(const Plane* p, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], p->origin + size_t(y) * p->width, w);
  return out;
}

// PSNR of two sample arrays; 99 when identical.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Where the video frames of stream 0 of an AVI file lie: {data offset, size}
// of each "00dc" or "00db" chunk of the movi list, in file order.
struct AviChunkRef {
  size_t offset, size;
};
inline uint32_t AviU32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
inline std::vector<AviChunkRef> AviVideoChunkRefs(const std::vector<uint8_t>& file) {
  std::vector<AviChunkRef> refs;
  auto walk = [&](auto&& self, size_t at, size_t end, bool inMovi) -> void {
    while (at + 8 <= end) {
      const std::string id(reinterpret_cast<const char*>(&file[at]), 4);
      const size_t size = AviU32(file, at + 4), body = at + 8;
      if (body + size > end) return;
      if ((id == "RIFF" || id == "LIST") && size >= 4) {
        const std::string type(reinterpret_cast<const char*>(&file[body]), 4);
        self(self, body + 4, body + size, inMovi || type == "movi");
      } else if (inMovi && (id == "00dc" || id == "00db")) {
        refs.push_back({body, size});
      }
      at = body + size + (size & 1);
    }
  };
  walk(walk, 0, file.size(), false);
  return refs;
}

inline std::vector<std::vector<uint8_t>> AviVideoChunks(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  for (const AviChunkRef& r : AviVideoChunkRefs(file))
    frames.emplace_back(file.begin() + ptrdiff_t(r.offset), file.begin() + ptrdiff_t(r.offset + r.size));
  return frames;
}

// The AVI file with its movi list and index replaced by the given video
// frames (one stream; key frames as flagged). The headers stay as they were.
inline std::vector<uint8_t> AviWithFrames(const std::vector<uint8_t>& file,
                                          const std::vector<std::vector<uint8_t>>& frames,
                                          const std::vector<bool>& key) {
  auto put32 = [](std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
  };
  auto put4cc = [](std::vector<uint8_t>& o, const char* id) { o.insert(o.end(), id, id + 4); };
  std::vector<uint8_t> out(file.begin(), file.begin() + 12);
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string id(reinterpret_cast<const char*>(&file[at]), 4);
    const size_t size = AviU32(file, at + 4), next = at + 8 + size + (size & 1);
    const bool movi = id == "LIST" && std::memcmp(&file[at + 8], "movi", 4) == 0;
    if (movi) {
      std::vector<uint8_t> list, index;
      put4cc(list, "movi");
      for (size_t i = 0; i < frames.size(); ++i) {
        put4cc(index, "00dc");
        put32(index, key[i] ? 0x10 : 0);
        put32(index, uint32_t(list.size()));
        put32(index, uint32_t(frames[i].size()));
        put4cc(list, "00dc");
        put32(list, uint32_t(frames[i].size()));
        list.insert(list.end(), frames[i].begin(), frames[i].end());
        if (frames[i].size() & 1) list.push_back(0);
      }
      put4cc(out, "LIST");
      put32(out, uint32_t(list.size()));
      out.insert(out.end(), list.begin(), list.end());
      put4cc(out, "idx1");
      put32(out, uint32_t(index.size()));
      out.insert(out.end(), index.begin(), index.end());
    } else if (id != "idx1") {
      out.insert(out.end(), file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(std::min(next, file.size())));
    }
    at = next;
  }
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
  return out;
}

}  // namespace quortest
