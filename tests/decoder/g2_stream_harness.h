// Decodes an MPEG-4 Part 2 elementary stream VOP by VOP the way the decode
// driver does (references swapped after each anchor, B-VOPs shown at once,
// anchors one anchor late) and yields the pictures in display order.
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

namespace quortest {

struct G2Picture {
  std::vector<uint8_t> y, u, v;
};

class G2StreamHarness {
 public:
  G2StreamHarness(uint32_t width, uint32_t height) : width_(width), height_(height) {
    ctx_ = NewZunikParamsPtr(kModeMpeg4Decoder, 1, width, height, width, height);
    if (!ctx_) return;
    const Vop* v = ctx_->vop;
    for (Buffer& b : buffers_) {
      b.planes[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
      b.planes[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
      b.planes[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
      b.modes.assign(v->mbCount, 0);
      b.vectors.assign(4 * size_t(v->mbCount), MotionVector{0, 0});
    }
    // The start frames: luma 0, chroma 127 (the planes' fill).
  }
  ~G2StreamHarness() {
    for (Buffer& b : buffers_)
      for (Plane* p : b.planes) DisposePlanePtr(p);
    DisposeZunikParamsPtr(ctx_);
  }
  G2StreamHarness(const G2StreamHarness&) = delete;
  G2StreamHarness& operator=(const G2StreamHarness&) = delete;

  bool ok() const { return ctx_ != nullptr; }
  ZunikParams* ctx() { return ctx_; }

  // Byte offsets of the chunks: the first from 0, each later one at a VOP
  // start code.
  static std::vector<size_t> SplitVops(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) starts.push_back(i);
    if (!starts.empty()) starts[0] = 0;
    return starts;
  }

  // Decodes one chunk; the status of the VOP-level decode.
  CoreStatus Decode(const uint8_t* data, size_t size, std::vector<G2Picture>* shown) {
    Vop* v = ctx_->vop;
    const int cur = FreeBuffer();
    for (int i = 0; i < 3; ++i) {
      v->current[i] = buffers_[cur].planes[i];
      v->refNew[i] = buffers_[newest_].planes[i];
      v->refOld[i] = buffers_[older_].planes[i];
    }
    v->mbModes = buffers_[cur].modes.data();
    v->mbVectors = buffers_[cur].vectors.data();
    v->refModes = buffers_[newest_].modes.data();
    v->refVectors = buffers_[newest_].vectors.data();
    BitStream bs;
    BitStream_InitReader(&bs, data, uint32_t(size));
    const CoreStatus status = Decompress_Stage1(ctx_, &bs);
    if (status == kCoreNotSupported) return status;
    // A not-coded VOP (such as the placeholder after a packed pair) repeats
    // the newest anchor; like ffmpeg, it is neither shown nor filed.
    if (v->vopType == kVopNotCoded) return status;
    if (v->vopType == kVopB) {
      shown->push_back(Take(cur));
    } else {
      if (pending_) shown->push_back(Take(newest_));
      pending_ = true;
      older_ = newest_;
      newest_ = cur;
    }
    return status;
  }

  // Decodes a whole stream; the pictures in display order, or an empty list
  // when a VOP is refused.
  std::vector<G2Picture> DecodeStream(const std::vector<uint8_t>& s, CoreStatus* refused = nullptr) {
    std::vector<G2Picture> shown;
    const std::vector<size_t> starts = SplitVops(s);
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

  void Flush(std::vector<G2Picture>* shown) {
    if (pending_) shown->push_back(Take(newest_));
    pending_ = false;
  }

 private:
  struct Buffer {
    Plane* planes[3] = {};
    std::vector<MacroBlockMode> modes;
    std::vector<MotionVector> vectors;
  };
  int FreeBuffer() const {
    for (int i = 0; i < 3; ++i)
      if (i != newest_ && i != older_) return i;
    return 2;
  }
  G2Picture Take(int index) const {
    G2Picture p;
    const uint32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
    auto copy = [](const Plane* pl, uint32_t w, uint32_t h) {
      std::vector<uint8_t> out(size_t(w) * h);
      for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], pl->origin + size_t(y) * pl->width, w);
      return out;
    };
    p.y = copy(buffers_[index].planes[0], width_, height_);
    p.u = copy(buffers_[index].planes[1], cw, ch);
    p.v = copy(buffers_[index].planes[2], cw, ch);
    return p;
  }

  ZunikParams* ctx_ = nullptr;
  uint32_t width_, height_;
  std::array<Buffer, 3> buffers_{};
  int newest_ = 0, older_ = 0;
  bool pending_ = false;
};

}  // namespace quortest
