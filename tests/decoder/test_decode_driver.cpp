// The decode driver over stub VOP decoders: the carry-over of packed VOPs
// (a libxvid stream's packets and synthetic sequences), its thresholds and an
// oversize chunk, not-coded pictures, the refusal of unsupported VOLs, the
// anchors / display / deblocking trace, the blit dispatch, and hostile chunks
// through the real decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/deblock_trace.h"
#include "common/test_util.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/vop.h"
#include "decoder/decode_driver.h"
#include "decoder/decode_header_scan.h"
#include "decoder/fq_mgr.h"
#include "decoder/frame_pool.h"
#include "decoder/output_queue.h"
#include "decoder/pqueue.h"
#include "kernels/pixel_format.h"
#include "probe_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool IsVopCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6; }

// What the stub VOP decoder saw: the VOP's type and bytes (start code to the
// next start code).
struct Seen {
  VopType type;
  Bytes vop;
};
std::vector<Seen> gSeen;

// Stands for a VOP decoder: finds the VOP the header was read from, records
// it, leaves the reader in its last byte (as a decoder leaves it before the
// stuffing) and decodes a picture of the VOP's first payload byte.
CoreStatus StubVop(Vop* v, BitStream* bs) {
  const uint8_t* b = bs->buffer;
  const uint32_t length = bs->bitLength / 8;
  uint32_t start = std::min(bs->bitPos / 8, length - 4);
  while (start > 0 && !IsVopCode(b + start)) --start;
  uint32_t end = start + 4;
  while (end + 3 <= length && !(b[end] == 0 && b[end + 1] == 0 && b[end + 2] == 1)) ++end;
  if (end + 3 > length) end = length;
  gSeen.push_back({v->vopType, Bytes(b + start, b + end)});
  bs->bitPos = std::max(bs->bitPos, end * 8 - 1);
  std::memset(v->current[0]->origin, end > start + 6 ? b[start + 6] : 0, 16);
  v->quant = 4;
  return kCoreOK;
}
CoreStatus StubG2(Vop* v, BitStream* bs, int32_t, int32_t, int32_t, int32_t) { return StubVop(v, bs); }
CoreStatus StubDiv3Header(ZunikParams*, BitStream*) { return 0; }

// A synthetic VOP: start code, header (5-bit time increment) and payload
// whose first byte names it; size bytes in all (at least 8).
Bytes MakeVop(VopType type, uint8_t id, uint32_t size = 10) {
  const bool coded = type != kVopNotCoded;
  const uint32_t codingType = coded ? uint32_t(type - 1) : 1;
  // type(2) time base 0, marker 1, increment 00000, marker 1, vop_coded: 12 bits
  const uint32_t bits = codingType << 10 | 0x1 << 8 | 0x1 << 2 | uint32_t(coded) << 1 | 1;
  Bytes v = {0, 0, 1, 0xB6, uint8_t(bits >> 4), uint8_t((bits & 0xF) << 4 | 0x5), id};
  v.resize(std::max<uint32_t>(size, 8), 0x55);
  return v;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = Core_LiveAllocations();
    ASSERT_EQ(InitZunikex(), kCoreOK);
    previousSeam_ = DecodeDriver_SetSeam({});
    previousDecoders_ = DecodeDriver_SetVopDecoders({&StubVop, &StubG2, &StubDiv3Header, &StubVop});
    gSeen.clear();
  }
  void TearDown() override {
    if (c_) Close();
    DecodeDriver_SetSeam(previousSeam_);
    DecodeDriver_SetVopDecoders(previousDecoders_);
    TerminateZunikex();
    EXPECT_EQ(Core_LiveAllocations(), live_);
  }
  void Open(ZunikCodecMode mode = kModeMpeg4Decoder, uint32_t w = 64, uint32_t h = 48) {
    if (c_) Close();
    c_ = NewZunikParamsPtr(mode, 1, w, h, w, h);
    ASSERT_TRUE(c_);
    c_->timeIncrementBits = 5;
  }
  // Gives back every handle, then checks that each frame is free exactly once
  // or an anchor.
  void Close() {
    for (FrameHandle& h : held_) ic_dec_releaseframe(h.frame);
    held_.clear();
    FramePool* pool = c_->framePool;
    for (const PQElement* e = pool->allFrames->head; e; e = e->next) {
      int places = 0;
      for (const PQElement* g = pool->freeFrames->head; g; g = g->next) places += g->payload == e->payload;
      for (const PQElement* g = c_->fqMgr->anchors->head; g; g = g->next) places += g->payload == e->payload;
      EXPECT_EQ(places, 1) << "frame " << static_cast<const PoolFrame*>(e->payload)->id;
    }
    DisposeZunikParamsPtr(c_);
    c_ = nullptr;
  }

  // One call; the handle is kept (and released at Close) unless released
  // here as a caller that has shown it would.
  CoreStatus Decode(const Bytes& chunk, FrameHandle* out = nullptr, uint32_t level = 0, bool hold = false) {
    // An exact-size copy, so that ASan sees a read past the chunk.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[chunk.size() + 1]);
    if (!chunk.empty()) std::memcpy(copy.get(), chunk.data(), chunk.size());
    c_->data = chunk.empty() ? nullptr : copy.get();
    c_->dataSize = uint32_t(chunk.size());
    FrameHandle h{};
    h.ctx = c_;
    const CoreStatus status = DecompressFrame(c_, &h, level);
    c_->data = nullptr;
    if (out) *out = h;
    if (h.frame) {
      if (hold) held_.push_back(h);
      else ic_dec_releaseframe(h.frame);
    }
    return status;
  }

  ZunikParams* c_ = nullptr;
  std::vector<FrameHandle> held_;
  long live_ = 0;
  DecodeDriverSeam previousSeam_{};
  VopDecoders previousDecoders_{};
};

// The VOPs of packets, split at their start codes, without the not-coded ones.
std::vector<Bytes> CodedVops(const std::vector<Bytes>& packets, std::vector<VopType>* types) {
  std::vector<Bytes> vops;
  for (const Bytes& p : packets) {
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i + 4 <= p.size(); ++i)
      if (IsVopCode(p.data() + i)) starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
      const uint32_t end = k + 1 < starts.size() ? starts[k + 1] : uint32_t(p.size());
      Bytes vop(p.begin() + starts[k], p.begin() + end);
      VopType type = -1;
      if (Decompress_ScanForVop(vop.data(), uint32_t(vop.size()), 5, &type) != 0 || type == kVopNotCoded) continue;
      types->push_back(type);
      vops.push_back(vop);
    }
  }
  return vops;
}

TEST_F(DriverTest, PackedVopsOfALibxvidStreamAreEachDecodedOnceInOrder) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string avi = quortest::WorkPath("driver_bf2.avi");
  std::string probe;
  ASSERT_EQ(quortest::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 14 -c:v libxvid "
                          "-bf 2 -g 14 " + avi + " && ffprobe -v error -show_packets -show_data " + avi,
                          &probe),
            0);
  const std::vector<Bytes> packets = probetest::Blobs(probe, "data");
  ASSERT_GE(packets.size(), 10u);
  std::vector<VopType> types;
  const std::vector<Bytes> vops = CodedVops(packets, &types);
  ASSERT_GE(vops.size(), packets.size() - 3);
  Bytes placeholder;
  int packed = 0;
  for (const Bytes& p : packets) {
    VopType type;
    if (p.size() < 16 && Decompress_ScanForVop(p.data(), uint32_t(p.size()), 5, &type) == 0 && type == 0)
      placeholder = p;
    packed += CodedVops({p}, &types).size() == 2;
  }
  ASSERT_FALSE(placeholder.empty()) << "the stream is not packed";
  ASSERT_GT(packed, 1);

  Open();
  c_->timeIncrementBits = 1;  // the VOL of the first packet sets it
  for (const Bytes& p : packets) EXPECT_EQ(Decode(p), kCoreOK);
  for (int i = 0; i < 3 && c_->carryOverLength; ++i) EXPECT_EQ(Decode(placeholder), kCoreOK);
  EXPECT_EQ(c_->carryOverLength, 0u);
  ASSERT_EQ(gSeen.size(), vops.size());
  for (size_t i = 0; i < vops.size(); ++i) {
    EXPECT_EQ(gSeen[i].vop, vops[i]) << "VOP " << i;
    EXPECT_EQ(gSeen[i].type, types[i]) << "VOP " << i;
  }
}

TEST_F(DriverTest, CarryOverSequences) {
  // Chunks by letters: I, P, B one VOP each; PB a packed pair; N a not-coded
  // placeholder. VOPs are numbered in stream order; every call gives one frame.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"libxvid layout", {"I", "PB", "B", "N", "PB", "B", "N", "P"}},
      {"packed chunks in a row", {"I", "PB", "PB", "PB", "N", "N", "N"}},
      {"placeholder without a pending VOP", {"I", "N", "P", "N"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Open();
    gSeen.clear();
    uint8_t id = 0;
    for (const std::string& letters : k.chunks) {
      Bytes chunk;
      for (char ch : letters) {
        const VopType type = ch == 'I' ? kVopI : ch == 'P' ? kVopP : ch == 'B' ? kVopB : kVopNotCoded;
        chunk = Cat(chunk, MakeVop(type, type == kVopNotCoded ? 0 : ++id));
      }
      FrameHandle h{};
      EXPECT_EQ(Decode(chunk, &h), kCoreOK);
      EXPECT_TRUE(h.frame);
    }
    EXPECT_EQ(c_->carryOverLength, 0u);
    // A placeholder met without a pending VOP goes to the decoder (vop_coded 0).
    std::vector<int> coded;
    for (const Seen& s : gSeen)
      if (s.vop[6] != 0) coded.push_back(s.vop[6]);
    ASSERT_EQ(coded.size(), size_t(id));
    for (uint8_t i = 0; i < id; ++i) EXPECT_EQ(coded[i], i + 1) << int(i);
  }
}

TEST_F(DriverTest, CarryOverThresholds) {
  // What follows the decoded VOP: a start code and filler, n bytes in all.
  struct Case {
    uint32_t remainder;
    uint32_t carried;
  };
  // The buffers grow: a remainder larger than their first size is kept too.
  const Case cases[] = {{4, 0}, {5, 5}, {9, 9}, {0x3FFFF, 0x3FFFF}, {0x40000, 0x40000}, {0x123457, 0x123457}};
  for (const Case& k : cases) {
    Open();
    Bytes rest = {0, 0, 1, 0xB6};
    rest.resize(k.remainder, 0x55);
    EXPECT_EQ(Decode(Cat(MakeVop(kVopI, 1), rest)), kCoreOK);
    EXPECT_EQ(c_->carryOverLength, k.carried) << k.remainder;
  }
  // A remainder without a start code stays behind, whatever its size.
  Open();
  EXPECT_EQ(Decode(Cat(MakeVop(kVopI, 1), Bytes(64, 0x55))), kCoreOK);
  EXPECT_EQ(c_->carryOverLength, 0u);
}

TEST_F(DriverTest, ChunkLargerThanTheCarryBufferWaitsWhole) {
  Open();
  EXPECT_EQ(Decode(Cat(MakeVop(kVopP, 1), MakeVop(kVopB, 2))), kCoreOK);
  ASSERT_EQ(c_->carryOverLength, 10u);
  const Bytes big = MakeVop(kVopP, 3, 0x50000);
  EXPECT_EQ(Decode(big), kCoreOK);  // the carried B-VOP; the big chunk waits
  EXPECT_EQ(c_->carryOverLength, big.size());
  EXPECT_GE(c_->carryOverCapacity, big.size());
  EXPECT_EQ(Decode(MakeVop(kVopNotCoded, 0)), kCoreOK);
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[1].vop[6], 2);
  EXPECT_EQ(gSeen[2].vop, big);
  EXPECT_EQ(c_->carryOverLength, 0u);
}

// Without memory for the carry-over, the call is refused before anything
// changed: no frame, the pending VOP still pending, and the same call made
// again later decodes as it would have.
TEST_F(DriverTest, CarryOverWithoutMemoryRefusesTheCallAndLosesNothing) {
  const Bytes big = MakeVop(kVopB, 2, 0x50000);
  Open();
  // Every frame's planes made now (the pool makes them at first use), so the
  // one allocation the calls below make is the carry-over buffer's.
  std::vector<PoolFrame*> frames(size_t(pq_get_count(c_->framePool->freeFrames)));
  for (PoolFrame*& f : frames) ASSERT_TRUE(f = fmGetFrame(c_->framePool));
  for (PoolFrame* f : frames) fmReturnFrame(c_->framePool, f);
  const int32_t freeBefore = pq_get_count(c_->framePool->freeFrames);
  // A packed chunk whose remainder needs a buffer first.
  const Bytes packed = Cat(MakeVop(kVopP, 1), big);
  Core_FailAllocationAfter(1);
  FrameHandle h{};
  EXPECT_EQ(Decode(packed, &h), kCoreOutOfMemory);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(h.frame, nullptr);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_EQ(c_->carryOverLength, 0u);
  EXPECT_EQ(pq_get_count(c_->framePool->freeFrames), freeBefore);
  EXPECT_EQ(Decode(packed), kCoreOK);
  EXPECT_EQ(c_->carryOverLength, big.size());
  // A coded chunk that must wait behind the pending VOP, larger than the
  // other buffer.
  const Bytes next = MakeVop(kVopP, 3, 0x60000);
  Core_FailAllocationAfter(1);
  EXPECT_EQ(Decode(next), kCoreOutOfMemory);
  Core_FailAllocationAfter(0);
  EXPECT_EQ(c_->carryOverLength, big.size());
  EXPECT_EQ(Decode(next), kCoreOK);
  EXPECT_EQ(Decode(MakeVop(kVopNotCoded, 0)), kCoreOK);
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[1].vop, big);
  EXPECT_EQ(gSeen[2].vop, next);
  EXPECT_EQ(c_->carryOverLength, 0u);
}

// Chunks without a VOP to decode give a copy of the newer reference, counted
// and filed like any frame, with status 0.
TEST_F(DriverTest, UnreadableChunksGiveNotCodedCopies) {
  const Bytes i = MakeVop(kVopI, 7);
  const Bytes cut(i.begin(), i.begin() + 5);
  const std::vector<std::pair<const char*, Bytes>> chunks = {
      {"empty", {}},
      {"three bytes", {0, 0, 1}},
      {"start code only", {0, 0, 1, 0xB6}},
      {"header cut", cut},
      {"no start code", Bytes(64, 0x5A)},
      {"another start code", {0, 0, 1, 0xB3, 0x12, 0x34, 0x56, 0x78}},
  };
  Open();
  FrameHandle first{};
  ASSERT_EQ(Decode(i, &first, 0, true), kCoreOK);
  ASSERT_EQ(first.frame->planes[0]->origin[0], 7);
  for (const auto& [name, chunk] : chunks) {
    FrameHandle h{};
    gSeen.clear();
    EXPECT_EQ(Decode(chunk, &h, 0, true), kCoreOK) << name;
    ASSERT_TRUE(h.frame) << name;
    EXPECT_TRUE(gSeen.empty()) << name;
    EXPECT_EQ(h.frame->vopType, kVopNotCoded) << name;
    EXPECT_EQ(h.frame->refCount, 1) << name;
    const Plane* a = first.frame->planes[0];
    const Plane* b = h.frame->planes[0];
    EXPECT_EQ(std::memcmp(a->pixels, b->pixels, size_t(a->width) * a->height), 0) << name;
  }
  // DivX 3: a 0-byte chunk is a dropped frame; a chunk is decoded otherwise.
  Open(kModeDivX3);
  EXPECT_EQ(Decode({}), kCoreOK);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_EQ(Decode(i), kCoreOK);
  EXPECT_EQ(gSeen.size(), 1u);
}

TEST_F(DriverTest, InBandDataPartitionedVolIsRefused) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string path = quortest::WorkPath("driver_dp.m4v");
  ASSERT_EQ(quortest::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 1 -c:v mpeg4 "
                          "-data_partitioning 1 -f m4v " + path),
            0);
  const Bytes stream = quortest::ReadFile(path);
  Open();
  const int32_t freeBefore = pq_get_count(c_->framePool->freeFrames);
  for (const Bytes& chunk : {stream, MakeVop(kVopP, 2)}) {  // refused from the VOL on
    FrameHandle h{};
    EXPECT_EQ(Decode(chunk, &h), kCoreNotSupported);
    EXPECT_EQ(h.frame, nullptr);
    EXPECT_EQ(pq_get_count(c_->framePool->freeFrames), freeBefore);
  }
  EXPECT_TRUE(gSeen.empty());
}

// ---- Anchors, display and deblocking ----

using quortest::gFilteredReferences;
using quortest::Intact;
using quortest::TraceStage;

TEST_F(DriverTest, DisplayedPicturesAreDeblockedAndReferencesNever) {
  DecodeDriver_SetSeam({&TraceStage, nullptr});
  struct Case {
    const char* stream;
    uint32_t level;
    const char* copies;  // per call: 'c' shown through a filtered copy, 'f' filtered in place, '-' unfiltered
  };
  const Case cases[] = {
      {"IPBBPBBP", 4, "ccffcffc"},
      {"IPPPP", 1, "ccccc"},
      {"IPBBP", 7, "ccffc"},
      {"IPBBP", 0, "-----"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.stream << " level " << k.level);
    Open();
    gFilteredReferences = 0;
    std::string trace;
    for (const char* p = k.stream; *p; ++p) {
      FrameHandle h{};
      ASSERT_EQ(Decode(Bytes(1, uint8_t(*p)), &h, k.level, true), kCoreOK);
      PQueue* anchors = c_->fqMgr->anchors;
      const bool isAnchor = *p != 'B';
      const auto* head = static_cast<const PoolFrame*>(anchors->head->payload);
      EXPECT_TRUE(Intact(head->planes[0]));  // the newest reference
      const bool filtered = !Intact(h.frame->planes[0]);
      trace += !filtered ? '-' : (isAnchor && h.frame != head) ? 'c' : 'f';
      EXPECT_EQ(h.frame->refCount, 1);
      // display never lists a frame twice
      std::set<const void*> listed;
      for (const PQElement* e = c_->fqMgr->display->head; e; e = e->next)
        EXPECT_TRUE(listed.insert(e->payload).second);
      BlitFrame(h.frame);
    }
    EXPECT_EQ(trace, k.copies);
    EXPECT_EQ(gFilteredReferences, 0);
  }
}

TEST_F(DriverTest, FilterFrameRefusesReferencesAndSkipsMissingPlanes) {
  DecodeDriver_SetSeam({&TraceStage, nullptr});
  Open();
  FrameHandle h{};
  ASSERT_EQ(Decode(Bytes(1, 'I'), &h, 0, true), kCoreOK);
  PoolFrame* anchor = h.frame;
  EXPECT_EQ(FilterFrame(anchor, 4), kCoreCodingError);
  EXPECT_TRUE(Intact(anchor->planes[0]));
  ASSERT_EQ(Decode(Bytes(1, 'B'), &h, 0, true), kCoreOK);
  PoolFrame* b = h.frame;
  EXPECT_EQ(FilterFrame(b, 0), kCoreOK);
  EXPECT_TRUE(Intact(b->planes[0]));
  Plane* u = b->planes[1];
  b->planes[1] = nullptr;
  EXPECT_EQ(FilterFrame(b, 4), kCoreOK);
  EXPECT_TRUE(Intact(b->planes[0]));
  b->planes[1] = u;
  EXPECT_EQ(FilterFrame(b, 4), kCoreOK);
  EXPECT_FALSE(Intact(b->planes[0]));
}

// ---- Blit ----

int gConversions = 0;
CoreStatus CountConversion(ZunikParams*, PoolFrame*) { return ++gConversions, kCoreOK; }

TEST_F(DriverTest, BlitDispatchesEveryOutputLayout) {
  Open(kModeMpeg4Decoder, 32, 32);
  FrameHandle h{};
  ASSERT_EQ(Decode({}, &h, 0, true), kCoreOK);
  PoolFrame* f = h.frame;
  quortest::Rng rng(7);
  for (Plane* p : f->planes)
    for (uint32_t i = 0; i < p->width * p->height; ++i) p->pixels[i] = uint8_t(rng.Next());
  const Plane* y = f->planes[0];
  const Plane* u = f->planes[1];
  const Plane* v = f->planes[2];
  std::vector<uint8_t> picture(8192);
  PixMapDesc* d = c_->pixMap;
  *d = {picture.data(), 128, 32, 0, 32, 0};
  using Direct = CoreStatus (*)(const Plane*, const Plane*, const Plane*, const PixMapDesc*);
  auto packed = [](PlanesToPixMapFn fn) { return fn; };
  struct Case {
    CorePixelFormat format;
    PlanesToPixMapFn packed;
    Direct other;
  };
  const Case cases[] = {
      {2, packed(Vop_IntraRowYUV420ToRGB8Packed), nullptr},
      {3, packed(Vop_IntraRowYUV420ToBGR8Packed), nullptr},
      {4, packed(YUV420_to_ARGB8888_Packed), nullptr},
      {5, packed(YUV420_to_ABGR8888_Packed), nullptr},
      {6, packed(YUV420_to_BGRA8888_Packed), nullptr},
      {8, packed(YUV420ToBGR555Packed), nullptr},
      {10, packed(YUV420ToBGR565Packed), nullptr},
      {14, packed(YUV420_to_UYVY_Packed), nullptr},
      {15, packed(YUV420_to_UYVY_Packed), nullptr},
      {16, packed(YUV420_to_YUYV_Packed), nullptr},
      {18, packed(Vop_IntraRowYUV420ToYUV420Planar), nullptr},
      {19, nullptr,
       [](const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) -> CoreStatus {
         Vop_IntraYUV420ToYUV420PlanarByReference(y, u, v, reinterpret_cast<PlanarByRefHeader*>(d->base));
         return kCoreOK;
       }},
      {20, nullptr,
       [](const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* d) -> CoreStatus {
         return Vop_IntraRowYUV420ToYUV420PlanarAppleByRef(y, u, v, reinterpret_cast<PlanarOffsetHeader*>(d->base));
       }},
      {21, packed(Vop_IntraRowYUV420ToYVU420Planar), nullptr},
      {23, packed(YUV420_to_RGBA8888_Packed), nullptr},
  };
  for (CorePixelFormat format = 0; format <= 25; ++format) {
    const Case* k = nullptr;
    for (const Case& c : cases)
      if (c.format == format) k = &c;
    c_->pixelFormat = format;
    std::fill(picture.begin(), picture.end(), 0xAB);
    f->shown = 0;
    const CoreStatus status = BlitFrame(f);
    EXPECT_EQ(f->shown, 1) << format;
    const std::vector<uint8_t> blitted = picture;
    std::fill(picture.begin(), picture.end(), 0xAB);
    CoreStatus expected = kCoreOK;
    if (k && k->packed) k->packed(y, u, v, d);
    if (k && k->other) expected = k->other(y, u, v, d);
    EXPECT_EQ(status, expected) << format;
    if (format == kCorePixelFormatYUV420ByRef) {
      // A header of pointers and steps: its padding is nobody's output.
      PlanarByRefHeader a, b;
      std::memcpy(&a, blitted.data(), sizeof a);
      std::memcpy(&b, picture.data(), sizeof b);
      EXPECT_TRUE(a.yPlane == b.yPlane && a.uPlane == b.uPlane && a.vPlane == b.vPlane &&
                  a.yRowStep == b.yRowStep && a.uRowStep == b.uRowStep && a.vRowStep == b.vRowStep);
      EXPECT_EQ(a.yPlane, y->origin);
    } else {
      EXPECT_EQ(blitted, picture) << format;
    }
    // (The by-offset header may not reach a 64-bit host's planes: nothing is written then.)
    if (k && expected == kCoreOK) {
      EXPECT_NE(std::count(blitted.begin(), blitted.end(), 0xAB), ptrdiff_t(blitted.size())) << format;
    }
  }
  // No picture: only marked shown.
  DecodeDriver_SetSeam({nullptr, &CountConversion});
  gConversions = 0;
  f->shown = 0;
  d->base = nullptr;
  EXPECT_EQ(BlitFrame(f), kCoreOK);
  EXPECT_EQ(f->shown, 1);
  EXPECT_EQ(gConversions, 0);
  d->base = picture.data();
  EXPECT_EQ(BlitFrame(f), kCoreOK);
  EXPECT_EQ(gConversions, 1);
}

// ---- Hostile chunks through the library's own decoders ----

TEST_F(DriverTest, RandomAndTruncatedChunksDecodeToStatuses) {
  DecodeDriver_SetVopDecoders({});
  quortest::Rng rng(2024);
  const Bytes vop = MakeVop(kVopI, 0x33, 40);
  for (ZunikCodecMode mode : {kModeOlderFormat, kModeMpeg4Decoder, kModeDivX3}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Open(mode, 48, 32);
    for (int n = 0; n < 120; ++n) {
      Bytes chunk(size_t(rng.Range(0, 200)));
      for (uint8_t& b : chunk) b = uint8_t(rng.Next() >> 8);
      if (n % 3 == 0) chunk = Cat(Bytes(vop.begin(), vop.begin() + rng.Range(0, int32_t(vop.size()))), chunk);
      if (n % 5 == 0 && chunk.size() > 4) std::memcpy(chunk.data() + chunk.size() / 2 - 2, "\0\0\1\xB6", 4);
      FrameHandle h{};
      const CoreStatus status = Decode(chunk, &h, uint32_t(n % 6));
      EXPECT_TRUE(status == kCoreOK || status == kCoreCodingError || status == kCoreNotSupported) << status;
      EXPECT_EQ(h.frame != nullptr, status == kCoreOK || status == kCoreCodingError);
    }
  }
}

}  // namespace
