// Drives the VOP decoders of one stream family the way the decode driver
// does, without its frame pool and queues: one codec context, three frames
// (planes and macroblock arrays), before each VOP the Vop pointed at the free
// frame and at the two anchors, and after it the anchors turned over: a frame
// that is not a B-VOP becomes the newest anchor, the newest one the older.
// The start frames (luma 0, chroma 127: the planes' fill) are both anchors.
//
// DivX 3 and the older format (DecodeDiv3, DecodeG1) call the family's VOP
// decoder directly and leave the reader where the decoder stopped; a picture
// is padded when it decoded and filed either way, as the driver files a
// picture that failed. MPEG-4 Part 2 (Decode, DecodeStream) runs
// Decompress_Stage1 and collects the pictures in display order.
//
// Needs no test framework: the fuzz targets use it too.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bitstream.h"
#include "core/context.h"
#include "core/plane.h"
#include "core/status.h"
#include "core/vop.h"
#include "decoder/decode_driver.h"
#include "decoder/vop_div3.h"
#include "decoder/vop_g1.h"

namespace quortest {

using PlaneSet = std::array<Plane*, 3>;

// The visible samples of a plane, row by row.
inline std::vector<uint8_t> VisibleSamples(const Plane* p, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], p->origin + size_t(y) * p->width, w);
  return out;
}

// A picture's visible planes.
struct Picture {
  std::vector<uint8_t> y, u, v;
};

class VopHarness {
 public:
  // mode: kModeDivX3, kModeOlderFormat or kModeMpeg4Decoder.
  VopHarness(ZunikCodecMode mode, uint32_t width, uint32_t height) : width_(width), height_(height) {
    ctx_ = NewZunikParamsPtr(mode, 1, width, height, width, height);
    if (!ctx_) return;
    const Vop* v = ctx_->vop;
    for (Frame& f : frames_) {
      f.planes[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
      f.planes[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
      f.planes[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
      complete_ = complete_ && f.planes[0] && f.planes[1] && f.planes[2];
      f.modes.assign(v->mbCount, 0);
      f.vectors.assign(4 * size_t(v->mbCount), MotionVector{0, 0});
    }
  }
  ~VopHarness() {
    for (Frame& f : frames_)
      for (Plane* p : f.planes) DisposePlanePtr(p);
    DisposeZunikParamsPtr(ctx_);
  }
  VopHarness(const VopHarness&) = delete;
  VopHarness& operator=(const VopHarness&) = delete;

  bool ok() const { return ctx_ != nullptr && complete_; }
  ZunikParams* ctx() { return ctx_; }
  Vop* vop() { return ctx_->vop; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // The newest anchor, and the frame the next VOP is decoded into.
  const PlaneSet& newest() const { return frames_[newest_].planes; }
  PlaneSet& next() { return frames_[Free()].planes; }

  // One DivX 3 chunk: the picture header's result (nonzero: the picture is
  // not decoded), else the decoder's.
  int32_t DecodeDiv3(const uint8_t* data, size_t size, BitStream* out = nullptr) {
    BitStream bs;
    BitStream_InitReader(&bs, data, uint32_t(size));
    const int cur = Attach();
    int32_t status = ReadVopHeaderDIV3(ctx_, &bs);
    if (status == 0) {
      status = DecodeVOP_DIV3(ctx_->vop, &bs);
      if (status == 0) Pad(cur);
    }
    File(cur);
    if (out) *out = bs;
    return status;
  }

  // One older-format VOP from just after its time fields, of the type the
  // driver read from its header (kVopNotCoded: a chunk too short to read).
  int32_t DecodeG1(const uint8_t* data, size_t size, VopType type, BitStream* out = nullptr) {
    BitStream bs;
    BitStream_InitReader(&bs, data, uint32_t(size));
    const int cur = Attach();
    ctx_->vop->vopType = type;
    const int32_t status = DecodeVOP_G1(ctx_->vop, &bs);
    if (status == 0) Pad(cur);
    File(cur);
    if (out) *out = bs;
    return status;
  }
  int32_t DecodeG1(const std::vector<uint8_t>& data, VopType type, BitStream* out = nullptr) {
    return DecodeG1(data.data(), data.size(), type, out);
  }

  // Byte offsets of an MPEG-4 Part 2 stream's chunks: the first from 0, each
  // later one at a VOP start code.
  static std::vector<size_t> ChunkStarts(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) starts.push_back(i);
    if (!starts.empty()) starts[0] = 0;
    return starts;
  }

  // One MPEG-4 Part 2 chunk through Decompress_Stage1; the pictures it makes
  // due for display are appended to shown: a B-VOP at once, an anchor when
  // the next anchor arrives. A not-coded VOP (such as the placeholder after a
  // packed pair, which the driver never decodes) repeats the newest anchor;
  // like ffmpeg, it is neither shown nor filed.
  CoreStatus Decode(const uint8_t* data, size_t size, std::vector<Picture>* shown) {
    Vop* v = ctx_->vop;
    const int cur = Attach();
    BitStream bs;
    BitStream_InitReader(&bs, data, uint32_t(size));
    const CoreStatus status = Decompress_Stage1(ctx_, &bs);
    if (status == kCoreNotSupported || v->vopType == kVopNotCoded) return status;
    if (v->vopType == kVopB) {
      shown->push_back(Take(cur));
    } else {
      if (pending_) shown->push_back(Take(newest_));
      pending_ = true;
    }
    File(cur);
    return status;
  }

  // A whole MPEG-4 Part 2 stream: the pictures in display order, or none
  // when a VOP is refused (its status then at refused).
  std::vector<Picture> DecodeStream(const std::vector<uint8_t>& s, CoreStatus* refused = nullptr) {
    std::vector<Picture> shown;
    const std::vector<size_t> starts = ChunkStarts(s);
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : s.size();
      const CoreStatus st = Decode(s.data() + starts[i], end - starts[i], &shown);
      if (st == kCoreNotSupported) {
        if (refused) *refused = st;
        return {};
      }
    }
    Flush(&shown);
    return shown;
  }

  // The anchor still waiting for display.
  void Flush(std::vector<Picture>* shown) {
    if (pending_) shown->push_back(Take(newest_));
    pending_ = false;
  }

 private:
  struct Frame {
    PlaneSet planes{};
    std::vector<MacroBlockMode> modes;
    std::vector<MotionVector> vectors;
  };

  int Free() const {
    int i = 0;
    while (i == newest_ || i == older_) ++i;
    return i;
  }
  // Points the Vop at the free frame and the anchors; the free frame's index.
  int Attach() {
    Vop* v = ctx_->vop;
    const int cur = Free();
    for (int i = 0; i < 3; ++i) {
      v->current[i] = frames_[cur].planes[i];
      v->refNew[i] = frames_[newest_].planes[i];
      v->refOld[i] = frames_[older_].planes[i];
    }
    v->mbModes = frames_[cur].modes.data();
    v->mbVectors = frames_[cur].vectors.data();
    v->refModes = frames_[newest_].modes.data();
    v->refVectors = frames_[newest_].vectors.data();
    return cur;
  }
  void Pad(int index) {
    const Vop* v = ctx_->vop;
    const PlaneSet& p = frames_[index].planes;
    Vop_Pad(p[0], p[1], p[2], int32_t(v->alignedWidth), int32_t(v->alignedHeight));
  }
  // The anchors' turnover after the frame at index was decoded.
  void File(int index) {
    if (ctx_->vop->vopType == kVopB) return;  // never a reference
    older_ = newest_;
    newest_ = index;
  }
  Picture Take(int index) const {
    const uint32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
    const PlaneSet& p = frames_[index].planes;
    return {VisibleSamples(p[0], width_, height_), VisibleSamples(p[1], cw, ch), VisibleSamples(p[2], cw, ch)};
  }

  ZunikParams* ctx_ = nullptr;
  uint32_t width_, height_;
  bool complete_ = true;
  std::array<Frame, 3> frames_{};
  int newest_ = 0, older_ = 0;
  bool pending_ = false;
};

}  // namespace quortest
