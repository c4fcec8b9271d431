// Pictures in and out of the VOP coder: lavfi test pictures, a small encoder
// that plays the encode driver's part around CompressFrame_G2 (references,
// rounding, the fixed quantiser), our decoder VOP by VOP in coding order,
// and ffmpeg's decode of the same stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "core/bitstream.h"
#include "core/block.h"
#include "core/context.h"
#include "core/header_writer.h"
#include "core/plane.h"
#include "core/prefs.h"
#include "core/vop.h"
#include "decoder/decode_driver.h"
#include "decoder/decode_header_scan.h"
#include "core/frame_node.h"
#include "encoder/macroblock_records.h"
#include "encoder/macroblock_stats.h"
#include "encoder/encode_driver.h"
#include "encoder/pass_settings.h"
#include "encoder/vop_coder_g2.h"

namespace codertest {

// Under the PowerPC emulator the stream tests run fewer or smaller cases.
#ifdef __powerpc__
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// A picture as yuv420p stores it: visible samples only, chroma (w+1)/2 wide.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  int cw() const { return (w + 1) / 2; }
  int ch() const { return (h + 1) / 2; }
  bool operator==(const Picture& o) const = default;
};

inline Picture CropPlanes(Plane* const* p, int w, int h) {
  Picture out;
  out.w = w, out.h = h;
  auto copy = [](const Plane* pl, int pw, int ph) {
    std::vector<uint8_t> d(size_t(pw) * size_t(ph));
    for (int r = 0; r < ph; ++r) std::memcpy(&d[size_t(r) * pw], pl->origin + size_t(r) * pl->width, size_t(pw));
    return d;
  };
  out.y = copy(p[0], w, h);
  out.u = copy(p[1], out.cw(), out.ch());
  out.v = copy(p[2], out.cw(), out.ch());
  return out;
}

inline std::vector<Picture> SplitFrames(const std::vector<uint8_t>& raw, int w, int h) {
  Picture shape;
  shape.w = w, shape.h = h;
  const size_t ys = size_t(w) * h, cs = size_t(shape.cw()) * shape.ch(), frame = ys + 2 * cs;
  std::vector<Picture> out;
  for (size_t at = 0; at + frame <= raw.size(); at += frame) {
    Picture p = shape;
    p.y.assign(raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + ys));
    p.u.assign(raw.begin() + ptrdiff_t(at + ys), raw.begin() + ptrdiff_t(at + ys + cs));
    p.v.assign(raw.begin() + ptrdiff_t(at + ys + cs), raw.begin() + ptrdiff_t(at + frame));
    out.push_back(std::move(p));
  }
  return out;
}

// Frames of an ffmpeg lavfi source (with an optional filter chain).
inline std::vector<Picture> LavfiFrames(const std::string& source, int w, int h, int frames,
                                        const std::string& filter = "") {
  const std::string path = quortest::WorkPath("lavfi-" + std::to_string(w) + "x" + std::to_string(h) + ".yuv");
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", w, h);
  const std::string vf = filter.empty() ? "" : " -vf " + filter;
  const char* join = source.find('=') == std::string::npos ? "=" : ":";
  if (quortest::Run("ffmpeg -nostdin -v error -y -f lavfi -i " + source + join + "size=" + size + ":rate=25" + vf +
                    " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + path) != 0)
    return {};
  std::vector<Picture> out = SplitFrames(quortest::ReadFile(path), w, h);
  std::remove(path.c_str());
  return out;
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}
// The lowest of the three planes' PSNR.
inline double MinPsnr(const Picture& a, const Picture& b) {
  return std::min({Psnr(a.y, b.y), Psnr(a.u, b.u), Psnr(a.v, b.v)});
}

// Minimum and mean of per-frame, per-plane PSNR values.
struct PsnrStats {
  double min = 99, sum = 0;
  int count = 0;
  void Add(const Picture& a, const Picture& b) {
    for (double p : {Psnr(a.y, b.y), Psnr(a.u, b.u), Psnr(a.v, b.v)}) {
      min = std::min(min, p);
      sum += p;
      ++count;
    }
  }
  double mean() const { return count ? sum / count : 0; }
};

// The VOP types of a display-order pattern ("IPBBP...") in coding order: each
// anchor, then the B pictures before it. B pictures after the last anchor
// become P, as the driver's draining calls make them.
inline std::vector<std::pair<int32_t, VopType>> CodingOrder(const std::string& pattern) {
  std::vector<std::pair<int32_t, VopType>> order;
  std::vector<int32_t> held;
  auto typeOf = [](char ch) { return ch == 'I' ? kVopI : ch == 'B' ? kVopB : ch == 'N' ? kVopNotCoded : kVopP; };
  for (int32_t i = 0; i < int32_t(pattern.size()); ++i) {
    const VopType t = typeOf(pattern[size_t(i)]);
    if (t == kVopB) {
      held.push_back(i);
      continue;
    }
    order.emplace_back(i, t);
    for (int32_t b : held) order.emplace_back(b, kVopB);
    held.clear();
  }
  for (int32_t b : held) order.emplace_back(b, kVopP);
  return order;
}

struct CodedVop {
  VopType type;  // as coded (a P-VOP with nothing to code is not coded)
  int32_t frameNumber;
  size_t offset, size;
  int32_t textureBits, macroblockBits, totalBits;
  uint8_t quant;
  Picture recon;  // anchors: the coder's reconstruction
};

// Default preferences with the fixed quantiser.
inline Prefs FixedQuantPrefs(int32_t qp, OptionFlags addFlags = 0, OptionFlags clearFlags = 0) {
  Prefs p;
  Prefs_Reset(&p);
  p.rateControlMode = kRcFixedQuant;
  p.fixedQP = qp;
  p.keyInterval = 300;
  p.flags = (p.flags | addFlags) & ~clearFlags;
  return p;
}

// Plays the encode driver around CompressFrame_G2 for a scripted sequence
// of VOPs: one frame record, the references and rounding types the driver
// sets, the fixed quantiser and the f_code from the picture size.
class MiniEncoder {
 public:
  MiniEncoder(int w, int h, const Prefs& prefs) : w_(w), h_(h) {
    c_ = NewZunikParamsPtr(kModeEncoder, 1, uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h));
    if (!c_) return;
    Prefs p = prefs;
    if (Prefs_Params_Set(&p, c_) != 0) {
      DisposeZunikParamsPtr(c_);
      c_ = nullptr;
      return;
    }
    output_.assign(size_t(w) * size_t(h) * 4 + 4096, 0);
  }
  ~MiniEncoder() { DisposeZunikParamsPtr(c_); }
  MiniEncoder(const MiniEncoder&) = delete;
  MiniEncoder& operator=(const MiniEncoder&) = delete;

  bool ok() const { return c_ != nullptr; }
  ZunikParams* ctx() { return c_; }
  // The output capacity of the next VOP (default: room for any VOP); the
  // bytes past it are set to a guard value.
  void SetCapacity(size_t bytes) {
    capacity_ = bytes;
    std::fill(output_.begin() + ptrdiff_t(std::min(bytes, output_.size())), output_.end(), kGuard);
  }
  // Whether no byte from `from` on was written.
  bool GuardIntact(size_t from) const {
    return std::all_of(output_.begin() + ptrdiff_t(from), output_.end(), [](uint8_t b) { return b == kGuard; });
  }
  static constexpr uint8_t kGuard = 0xA5;

  // Loads the picture into the frame record and its statistics.
  FrameNode* Load(const Picture& pic, int32_t frameNumber, VopType type) {
    FrameNode* node = &c_->vop->nodes[0];
    node->frameNumber = frameNumber;
    node->vopType = type;
    const std::vector<uint8_t>* planes[3] = {&pic.y, &pic.u, &pic.v};
    for (int i = 0; i < 3; ++i) {
      const int pw = i ? pic.cw() : pic.w, ph = i ? pic.ch() : pic.h;
      Plane* pl = node->picture[i];
      for (int r = 0; r < ph; ++r)
        std::memcpy(pl->origin + size_t(r) * pl->width, planes[i]->data() + size_t(r) * pw, size_t(pw));
    }
    Vop_Pad(node->picture[0], node->picture[1], node->picture[2], w_, h_);
    auto* stats = reinterpret_cast<MacroBlockStats*>(node->mbStats);
    const Vop* v = c_->vop;
    const Plane* y = node->picture[0];
    node->activitySum = 0;
    for (uint32_t k = 0; k < v->mbCount; ++k) {
      const uint32_t col = k % v->mbCols, row = k / v->mbCols;
      int32_t mean = 0;
      const int32_t dev = PlaneDev_16x16(y->origin + size_t(16 * row) * y->width + 16 * col, int32_t(y->width), &mean);
      stats[k].lumaMean = uint32_t(mean);
      stats[k].lumaDeviation = uint32_t(dev);
      node->activitySum += uint32_t(dev);
    }
    return node;
  }

  // Codes one VOP; the status of CompressFrame_G2. bWaitBehind: B-VOPs
  // follow this anchor in coding order (the driver's ready list says so),
  // one B picture the same as this one.
  CoreStatus Code(const Picture& pic, int32_t frameNumber, VopType type, bool bWaitBehind = false) {
    Vop* v = c_->vop;
    RateControlState* rc = &c_->rateControl;
    FrameNode* node = Load(pic, frameNumber, type);
    waitingB_.vopType = kVopB;
    for (int i = 0; i < 3; ++i) waitingB_.picture[i] = node->picture[i];
    rc->readyNodes = bWaitBehind ? FrameList{&waitingB_, &waitingB_} : FrameList{nullptr, nullptr};
    for (int i = 0; i < 3; ++i) v->source[i] = node->picture[i];
    v->vopType = type;
    rc->currentNode = node;
    v->rounding = type == kVopI ? 1 : type == kVopP ? (c_->lastAnchorType == kVopI ? 0 : uint8_t(1 - c_->lastRounding)) : 0;
    if (type == kVopB) {
      if (c_->lastVopType != kVopB) {
        std::swap(rc->anchorVectors, rc->forwardVectors);
        std::swap(rc->anchorModes, rc->mbModes);
      }
    } else {
      for (int i = 0; i < 3; ++i) std::swap(v->current[i], v->refOld[i]);
      if (type != kVopNotCoded) std::swap(rc->anchorVectors, rc->forwardVectors);
    }
    const int32_t qp = c_->prefs.fixedQP;
    v->quant = uint8_t(type == kVopB ? RateControl_BQuant(qp) : qp);
    const int32_t f = std::clamp<int32_t>(int32_t(std::max(v->alignedWidth, v->alignedHeight) / 160), 1, 7);
    v->fcodeForward = v->fcodeBackward = uint8_t(f);

    const size_t at = stream.size();
    BitStream w;
    BitStream_InitWriter(&w, output_.data(), uint32_t(std::min(capacity_, output_.size())));
    const CoreStatus status = CompressFrame_G2(c_, &w, node);
    rc->readyNodes = FrameList{nullptr, nullptr};
    capacity_ = size_t(-1);
    if (status != kCoreOK) return status;
    const size_t bytes = w.bitPos / 8;
    stream.insert(stream.end(), output_.begin(), output_.begin() + ptrdiff_t(bytes));
    CodedVop cv{v->vopType, frameNumber, at, bytes, c_->textureBits, c_->macroblockBits, c_->totalBits, v->quant,
                {}};
    c_->lastVopType = v->vopType;
    if (v->vopType == kVopI || v->vopType == kVopP) {
      c_->lastAnchorType = v->vopType;
      c_->lastRounding = v->rounding;
      Vop_Pad(v->current[0], v->current[1], v->current[2], int32_t(v->alignedWidth), int32_t(v->alignedHeight));
      cv.recon = CropPlanes(v->current, w_, h_);
    }
    vops.push_back(std::move(cv));
    return status;
  }

  // Codes a display-order pattern of pictures (see CodingOrder).
  void CodePattern(const std::vector<Picture>& pictures, const std::string& pattern) {
    const auto order = CodingOrder(pattern);
    for (size_t i = 0; i < order.size(); ++i) {
      const auto [n, t] = order[i];
      const bool bNext = t != kVopB && i + 1 < order.size() && order[i + 1].second == kVopB;
      ASSERT_EQ(Code(pictures[size_t(n)], n, t, bNext), kCoreOK) << n;
    }
  }

  // The header block the coder writes before I-VOPs.
  std::vector<uint8_t> HeaderBlock() {
    std::vector<uint8_t> b(256);
    BitStream w;
    BitStream_InitWriter(&w, b.data(), uint32_t(b.size()));
    const OptionFlags flags = c_->rateControl.rcFlags;
    c_->rateControl.rcFlags = RateControl_VopFlags(c_->rateControl.rcMode, flags);
    WriteBits_VOSH(&w, c_);
    c_->rateControl.rcFlags = flags;
    b.resize(BitStream_Flush(&w));
    return b;
  }

  std::vector<uint8_t> stream;
  std::vector<CodedVop> vops;

 private:
  ZunikParams* c_ = nullptr;
  int w_, h_;
  std::vector<uint8_t> output_;
  size_t capacity_ = size_t(-1);
  FrameNode waitingB_{};
};

// The encode driver with a scripted motion pre-pass: the picture of display
// number n is proposed as pattern[n] ('B' a B-VOP, anything else a P-VOP;
// 'I' also asks for a key frame, as a host does). Pictures go in by
// reference (code 19), so that any size converts.
class DriverEncoder;
inline DriverEncoder* gDriverEncoder = nullptr;

class DriverEncoder {
 public:
  DriverEncoder(int w, int h, const Prefs& prefs, std::string pattern) : w_(w), h_(h), pattern_(std::move(pattern)) {
    c_ = NewZunikParamsPtr(kModeEncoder, 1, uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h));
    if (!c_) return;
    Prefs p = prefs;
    if (Prefs_Params_Set(&p, c_) != 0) {
      DisposeZunikParamsPtr(c_);
      c_ = nullptr;
      return;
    }
    output_.assign(size_t(w) * size_t(h) * 4 + 4096, 0);
    previous_ = EncodeDriver_SetStages({nullptr, &ScriptedPreMotion});
    gDriverEncoder = this;
  }
  ~DriverEncoder() {
    if (gDriverEncoder == this) {
      EncodeDriver_SetStages(previous_);
      gDriverEncoder = nullptr;
    }
    DisposeZunikParamsPtr(c_);
  }
  DriverEncoder(const DriverEncoder&) = delete;
  DriverEncoder& operator=(const DriverEncoder&) = delete;

  bool ok() const { return c_ != nullptr; }
  ZunikParams* ctx() { return c_; }
  // The library's own motion pre-pass in place of the scripted one.
  void UseLibraryPrePass() { EncodeDriver_SetStages({nullptr, nullptr}); }

  // One CompressPixMap call with the picture (null: none) into a buffer of
  // the given capacity whose bytes past it hold a guard value; what it
  // produced is appended to the stream.
  CoreStatus Feed(const Picture* pic, size_t capacity = size_t(-1)) {
    capacity = std::min(capacity, output_.size());
    std::fill(output_.begin(), output_.end(), kGuard);
    c_->data = output_.data();
    c_->dataSize = uint32_t(capacity);
    PlanarByRefHeader ref{};
    if (pic) {
      ref = {const_cast<uint8_t*>(pic->y.data()), pic->w, const_cast<uint8_t*>(pic->u.data()), pic->cw(),
             const_cast<uint8_t*>(pic->v.data()), pic->cw()};
      *c_->pixMap = PixMapDesc{reinterpret_cast<uint8_t*>(&ref), 0, w_, 0, h_, 0};
      const size_t n = taken_++;
      if (n > 0 && n < pattern_.size() && pattern_[n] == 'I') {
        c_->forceKey = 1;
        c_->vop->vopType = kVopI;
      }
    } else {
      *c_->pixMap = PixMapDesc{nullptr, 0, w_, 0, h_, 0};
    }
    c_->pixelFormat = kCorePixelFormatYUV420ByRef;
    const CoreStatus status = CompressPixMap(c_);
    c_->forceKey = 0;
    guardIntact_ = std::all_of(output_.begin() + ptrdiff_t(capacity), output_.end(), [](uint8_t b) { return b == kGuard; });
    if (status != kCoreOK || c_->dataUsed == 0) return status;
    const Vop* v = c_->vop;
    CodedVop cv{VopType(c_->lastVopType), c_->rateControl.currentNode->frameNumber, stream.size(), c_->dataUsed,
                c_->textureBits, c_->macroblockBits, c_->totalBits, v->quant, {}};
    if (cv.type == kVopI || cv.type == kVopP) cv.recon = CropPlanes(v->current, w_, h_);
    stream.insert(stream.end(), output_.begin(), output_.begin() + ptrdiff_t(c_->dataUsed));
    vops.push_back(std::move(cv));
    return status;
  }
  // Whether the last call wrote nothing at or past its capacity.
  bool GuardIntact() const { return guardIntact_; }

  // Every picture, then calls without one until nothing waits.
  void EncodeAll(const std::vector<Picture>& pictures) {
    for (const Picture& p : pictures) ASSERT_EQ(Feed(&p), kCoreOK);
    Drain();
  }
  void Drain() {
    for (int i = 0; i < 8 && (c_->rateControl.heldB.head || c_->rateControl.readyNodes.head); ++i)
      ASSERT_EQ(Feed(nullptr), kCoreOK);
  }

  // The header block the host would ask for.
  std::vector<uint8_t> HeaderBlock() {
    std::vector<uint8_t> b(256);
    b.resize(size_t(std::max(0, Write_VOSH(c_, b.data(), int32_t(b.size())))));
    return b;
  }

  std::vector<uint8_t> stream;
  std::vector<CodedVop> vops;
  static constexpr uint8_t kGuard = 0xA5;

 private:
  static VopType ScriptedPreMotion(FrameNode* record, Vop*, MotionVector*, MotionVector*, MacroBlockStats*, uint8_t*,
                                   OptionFlags, int32_t, Plane*, Plane*, Plane*) {
    const std::string& p = gDriverEncoder->pattern_;
    const size_t n = size_t(record->frameNumber);
    return n < p.size() && p[n] == 'B' ? kVopB : kVopP;
  }

  ZunikParams* c_ = nullptr;
  int w_, h_;
  std::string pattern_;
  size_t taken_ = 0;
  std::vector<uint8_t> output_;
  bool guardIntact_ = true;
  EncoderStages previous_{};
};

// Searches that choose modes and vectors at random (P: intra, one, four or
// zero vectors within the f_code's range; B: direct with a random delta,
// forward, backward, interpolated), so that every prediction path, vector
// predictor and code reaches the decoders.
struct ScriptedMotion {
  quortest::Rng rng{1};
  int32_t fcode = 1;
  MotionVector Vector(int32_t f) {
    const int32_t range = 32 << (f - 1);
    return MotionVector{int16_t(rng.Range(-range, range - 1)), int16_t(rng.Range(-range, range - 1))};
  }
};
inline ScriptedMotion gScripted;

inline int32_t ScriptedPSearch(Vop* v, const Plane*, const Plane*, uint32_t, uint32_t, int32_t, MacroBlockRecord* modes,
                        const MotionVector*, MotionVector* vectors, MotionRecord* motion, OptionFlags flags) {
  for (uint32_t i = 0; i < v->mbCount; ++i) {
    MacroBlockRecord& r = modes[i];
    if (!(r.mode & kMbCoded)) continue;
    MotionVector* mv = vectors + 4 * size_t(i);
    motion[i] = MotionRecord{};
    const uint32_t pick = gScripted.rng.Next() % 8;
    if (pick == 0) {
      r.mode = MacroBlockMode((r.mode | kMbIntra | kMbCoded | kMbBlockMask) & ~kMbFourVectors);
      for (int b = 0; b < 4; ++b) mv[b] = MotionVector{0, 0};
    } else if (pick <= 2 && (flags & kOptionFourMV)) {
      r.mode |= kMbFourVectors;
      for (int b = 0; b < 4; ++b) mv[b] = gScripted.Vector(gScripted.fcode);
    } else {
      const MotionVector one = pick == 3 ? MotionVector{0, 0} : gScripted.Vector(gScripted.fcode);
      for (int b = 0; b < 4; ++b) mv[b] = one;
    }
  }
  v->fcodeForward = uint8_t(gScripted.fcode);
  return 0;
}

inline int32_t ScriptedBSearch(Vop* v, RateControlState* rc) {
  const auto* anchors = reinterpret_cast<const MacroBlockRecord*>(rc->anchorModes.view);
  auto* modes = reinterpret_cast<MacroBlockRecord*>(rc->mbModes.view);
  auto* fwd = reinterpret_cast<MotionVector*>(rc->forwardVectors.view);
  auto* bwd = reinterpret_cast<MotionVector*>(rc->backwardVectors.view);
  for (uint32_t i = 0; i < v->mbCount; ++i) {
    if (!(anchors[i].mode & kMbCoded)) continue;
    MacroBlockMode& mode = modes[i].mode;
    MotionVector* f = fwd + 4 * size_t(i);
    MotionVector* b = bwd + 4 * size_t(i);
    switch (gScripted.rng.Next() % 4) {
      case 0:
        f[0] = gScripted.rng.Next() % 3 ? gScripted.Vector(1) : MotionVector{0, 0};
        break;
      case 1:
        mode = MacroBlockMode((mode & 0x1FFF) | kMbForward);
        f[0] = f[1] = f[2] = f[3] = gScripted.Vector(v->fcodeForward);
        break;
      case 2:
        mode = MacroBlockMode((mode & 0x1FFF) | kMbBackward);
        b[0] = b[1] = b[2] = b[3] = gScripted.Vector(v->fcodeBackward);
        break;
      default:
        mode = MacroBlockMode((mode & 0x1FFF) | kMbBidirectional);
        f[0] = f[1] = f[2] = f[3] = gScripted.Vector(v->fcodeForward);
        b[0] = b[1] = b[2] = b[3] = gScripted.Vector(v->fcodeBackward);
        break;
    }
  }
  return 0;
}

// Installs the scripted searches while it lives.
class ScriptedSearchScope {
 public:
  explicit ScriptedSearchScope(int32_t fcode, uint32_t seed = 1) : active_(fcode != 0) {
    if (!active_) return;
    gScripted = ScriptedMotion{};
    gScripted.rng = quortest::Rng(seed);
    gScripted.fcode = fcode;
    previous_ = VopCoder_SetSearches({&ScriptedPSearch, &ScriptedBSearch});
  }
  ~ScriptedSearchScope() {
    if (active_) VopCoder_SetSearches(previous_);
  }

 private:
  bool active_;
  MotionSearches previous_{};
};

// The parts of one VOP as written: the header block before it (if any), the
// VOP header up to the macroblock layer, and the header's fields.
struct VopLayout {
  uint32_t headerBlockBits = 0, vopHeaderBits = 0;
  VopType type = kVopNotCoded;
  bool coded = false;
  uint32_t quant = 0, fcodeForward = 0, fcodeBackward = 0, timeIncrement = 0, moduloTimeBase = 0;
};
inline VopLayout ReadVopLayout(const uint8_t* p, size_t n) {
  VopLayout l;
  size_t at = 0;
  while (at + 3 < n && !(p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == 0xB6)) ++at;
  l.headerBlockBits = uint32_t(8 * at);
  BitStream bs;
  BitStream_InitReader(&bs, p + at, uint32_t(n - at));
  BitStream_SkipBits(&bs, 32);
  l.type = VopType(BitStream_ReadBits(&bs, 2) + 1);
  while (BitStream_ReadBits(&bs, 1) && !bs.overrun) ++l.moduloTimeBase;
  EXPECT_EQ(BitStream_ReadBits(&bs, 1), 1u) << "marker";
  l.timeIncrement = BitStream_ReadBits(&bs, 5);
  EXPECT_EQ(BitStream_ReadBits(&bs, 1), 1u) << "marker";
  l.coded = BitStream_ReadBits(&bs, 1) != 0;
  if (l.coded) {
    if (l.type == kVopP) BitStream_SkipBits(&bs, 1);
    EXPECT_EQ(BitStream_ReadBits(&bs, 3), 0u) << "intra_dc_vlc_thr";
    l.quant = BitStream_ReadBits(&bs, 5);
    if (l.type != kVopI) l.fcodeForward = BitStream_ReadBits(&bs, 3);
    if (l.type == kVopB) l.fcodeBackward = BitStream_ReadBits(&bs, 3);
  }
  l.vopHeaderBits = bs.bitPos;
  return l;
}

// Checks every VOP's bit accounting; the number of VOPs of each kind of
// not-coded form seen (vop_coded 0, all macroblocks not coded).
struct NotCodedForms {
  int codedZero = 0, allSkipped = 0;
  int codedZeroBeforeB = 0, allSkippedBeforeB = 0;  // followed in coding order by a B-VOP
  int32_t lastShown = -1;  // the last frame whose VOP a decoder shows
};
inline NotCodedForms CheckBits(const std::vector<CodedVop>& vops, const std::vector<uint8_t>& stream,
                               uint32_t mbCount) {
  NotCodedForms forms;
  for (size_t i = 0; i < vops.size(); ++i) {
    const CodedVop& cv = vops[i];
    const bool bNext = i + 1 < vops.size() && vops[i + 1].type == kVopB;
    const VopLayout l = ReadVopLayout(stream.data() + cv.offset, cv.size);
    EXPECT_EQ(uint64_t(cv.totalBits), 8 * uint64_t(cv.size)) << cv.frameNumber;
    const int64_t stuffing = int64_t(cv.totalBits) - l.headerBlockBits - l.vopHeaderBits - cv.macroblockBits -
                             cv.textureBits;
    EXPECT_GE(stuffing, 1) << cv.frameNumber;
    EXPECT_LE(stuffing, 8) << cv.frameNumber;
    EXPECT_EQ(l.timeIncrement, uint32_t(cv.frameNumber % 25)) << cv.frameNumber;
    if (l.coded) forms.lastShown = std::max(forms.lastShown, cv.frameNumber);
    if (cv.type == kVopNotCoded) {
      EXPECT_EQ(cv.textureBits, 0);
      if (l.coded) {
        ++forms.allSkipped;
        forms.allSkippedBeforeB += bNext ? 1 : 0;
        EXPECT_EQ(l.type, kVopP);
        EXPECT_EQ(cv.macroblockBits, int32_t(mbCount));
      } else {
        ++forms.codedZero;
        forms.codedZeroBeforeB += bNext ? 1 : 0;
        EXPECT_EQ(cv.macroblockBits, 0);
      }
    } else {
      EXPECT_TRUE(l.coded);
      EXPECT_EQ(l.type, cv.type);
      EXPECT_EQ(l.quant, cv.quant);
    }
  }
  return forms;
}

// Our decoder over a stream VOP by VOP, in coding order: every VOP's
// picture (a VOP that is not coded shows the newest anchor).
struct DecodedVop {
  VopType type;
  Picture picture;
  // The macroblocks' modes and four vectors each as the decoder read them
  // (coded VOPs).
  std::vector<MacroBlockMode> modes;
  std::vector<MotionVector> vectors;
};
inline std::vector<DecodedVop> DecodeCodingOrder(const std::vector<uint8_t>& s, int w, int h,
                                                 const std::vector<uint8_t>& headerBlock = {}) {
  std::vector<DecodedVop> out;
  ZunikParams* ctx = NewZunikParamsPtr(kModeMpeg4Decoder, 1, uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h));
  if (!ctx) return out;
  if (!headerBlock.empty() &&
      Decompress_LoadHeader(ctx, headerBlock.data(), uint32_t(headerBlock.size())) != kCoreOK) {
    DisposeZunikParamsPtr(ctx);
    return out;
  }
  Vop* v = ctx->vop;
  struct Buffer {
    Plane* planes[3];
    std::vector<MacroBlockMode> modes;
    std::vector<MotionVector> vectors;
  } buffers[3];
  for (Buffer& b : buffers) {
    b.planes[0] = NewPlanePtr(v->paddedWidth, v->paddedHeight, kPlaneLuma);
    b.planes[1] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    b.planes[2] = NewPlanePtr(v->paddedWidth / 2, v->paddedHeight / 2, kPlaneChroma);
    b.modes.assign(v->mbCount, 0);
    b.vectors.assign(4 * size_t(v->mbCount), MotionVector{0, 0});
  }
  // One chunk per VOP, from the header block in front of it if there is one.
  std::vector<size_t> starts;
  size_t headerAt = 0;
  bool header = true;  // the stream's start counts as one
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    if (s[i + 3] == 0xB0 && !header) {
      headerAt = i;
      header = true;
    } else if (s[i + 3] == 0xB6) {
      starts.push_back(header ? headerAt : i);
      header = false;
    }
  }
  int newest = 0, older = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : s.size();
    const int cur = (newest != 0 && older != 0) ? 0 : (newest != 1 && older != 1) ? 1 : 2;
    for (int p = 0; p < 3; ++p) {
      v->current[p] = buffers[cur].planes[p];
      v->refNew[p] = buffers[newest].planes[p];
      v->refOld[p] = buffers[older].planes[p];
    }
    v->mbModes = buffers[cur].modes.data();
    v->mbVectors = buffers[cur].vectors.data();
    v->refModes = buffers[newest].modes.data();
    v->refVectors = buffers[newest].vectors.data();
    BitStream bs;
    BitStream_InitReader(&bs, s.data() + starts[i], uint32_t(end - starts[i]));
    if (Decompress_Stage1(ctx, &bs) == kCoreNotSupported) break;
    if (v->vopType == kVopNotCoded) {
      out.push_back({kVopNotCoded, CropPlanes(buffers[newest].planes, w, h), {}, {}});
      continue;
    }
    out.push_back({v->vopType, CropPlanes(buffers[cur].planes, w, h), buffers[cur].modes, buffers[cur].vectors});
    if (v->vopType != kVopB) {
      older = newest;
      newest = cur;
    }
  }
  for (Buffer& b : buffers)
    for (Plane* p : b.planes) DisposePlanePtr(p);
  DisposeZunikParamsPtr(ctx);
  return out;
}

// ffmpeg's strict decode of a stream: its exit status, what it printed on
// standard error, and its pictures; byTimeStamp gives one per time stamp,
// the previous picture standing for a vop_coded 0 VOP (ffmpeg shows none),
// up to the last VOP it shows.
struct PeerDecode {
  int status = -1;
  std::string errors;
  std::vector<Picture> frames;
};
inline PeerDecode FfmpegDecode(const std::vector<uint8_t>& stream, int w, int h, const std::string& name,
                               bool byTimeStamp = false) {
  PeerDecode d;
  const std::string es = quortest::WorkPath(name + ".m4v"), yuv = quortest::WorkPath(name + ".yuv"),
                    err = quortest::WorkPath(name + ".err");
  quortest::WriteFile(es, stream);
  d.status = quortest::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -y -i " + es +
                           (byTimeStamp ? " -vf fps=25 -fps_mode passthrough" : "") + " -f rawvideo -pix_fmt yuv420p " + yuv + " 2>" + err);
  const std::vector<uint8_t> text = quortest::ReadFile(err);
  d.errors.assign(text.begin(), text.end());
  d.frames = SplitFrames(quortest::ReadFile(yuv), w, h);
  std::remove(yuv.c_str());
  std::remove(err.c_str());
  if (!std::getenv("QUOR_KEEP")) std::remove(es.c_str());
  return d;
}

// The picture types ffprobe lists for a stream, in its order ("IPBB...").
inline std::string FfprobeTypes(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::string es = quortest::WorkPath(name + "-probe.m4v");
  quortest::WriteFile(es, stream);
  std::string out, types;
  quortest::Run("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + es, &out);
  std::remove(es.c_str());
  for (char ch : out)
    if (ch == 'I' || ch == 'P' || ch == 'B' || ch == 'S') types += ch;
  return types;
}

// The macroblock quantisers ffmpeg reports (-debug qp) for every picture it
// decodes, in decoding order, with the picture's type.
struct PeerQuants {
  char type;
  std::vector<int> quants;  // raster order
};
inline std::vector<PeerQuants> FfmpegQuants(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::string es = quortest::WorkPath(name + "-qp.m4v");
  quortest::WriteFile(es, stream);
  std::string out;
  quortest::Run("ffmpeg -nostdin -threads 1 -debug qp -i " + es + " -f null - 2>&1", &out);
  std::remove(es.c_str());
  // Lines "[mpeg4 @ 0x...] text"; the stream probe decodes with a context of
  // its own, so only the context that reports the most pictures counts.
  std::vector<std::pair<std::string, std::vector<PeerQuants>>> contexts;
  std::vector<PeerQuants>* frames = nullptr;
  for (size_t at = 0; (at = out.find("[mpeg4 @ ", at)) != std::string::npos;) {
    const size_t close = out.find("] ", at);
    if (close == std::string::npos) break;
    const std::string who = out.substr(at, close - at);
    const size_t end = std::min(out.find('\n', close), out.size());
    const std::string line = out.substr(close + 2, end - close - 2);
    at = end;
    if (line.rfind("New frame, type: ", 0) == 0) {
      auto it = std::find_if(contexts.begin(), contexts.end(), [&](const auto& c) { return c.first == who; });
      if (it == contexts.end()) it = contexts.insert(contexts.end(), {who, {}});
      it->second.push_back({line[17], {}});
      frames = &it->second;
    } else if (frames && !line.empty() && line.size() % 2 == 0 &&
               line.find_first_not_of("0123456789 ") == std::string::npos) {
      for (size_t i = 0; i < line.size(); i += 2) frames->back().quants.push_back(std::stoi(line.substr(i, 2)));
    }
  }
  size_t best = 0;
  for (size_t i = 0; i < contexts.size(); ++i)
    if (contexts[i].second.size() > contexts[best].second.size()) best = i;
  return contexts.empty() ? std::vector<PeerQuants>{} : contexts[best].second;
}

}  // namespace codertest
