// The motion searches in whole streams: pictures moved by known full-, half-
// and quarter-pel vectors give those vectors, as our decoder and ffmpeg's
// read them from the stream; the pre-pass proposes an I-VOP at a cut and B
// on a still clip; the compare kernels see the reference block first and the
// aligned current block second, and kernels that ignore the bound give the
// same streams; a large picture at f_code 7 with large motion reads only
// inside its planes and codes every vector within its f_code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/hook_tables.h"
#include "core/block.h"
#include "core/hooks.h"
#include "encoder/coder_harness.h"
#include "kernels/mc_kernels.h"

namespace {

using namespace codertest;

class MotionStreamTest : public quortest::LibraryTest {};

bool Same(MotionVector a, MotionVector b) { return a.x == b.x && a.y == b.y; }
std::string Text(MotionVector v) { return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + ")"; }

// A textured luma picture with a replicated border of 16 samples: smoothed
// random values, detailed enough that one vector fits far better than its
// neighbours.
struct Textured {
  int w = 0, h = 0, stride = 0;
  std::vector<uint8_t> samples;
  const uint8_t* At(int x, int y) const { return samples.data() + size_t(y + 16) * stride + (x + 16); }
};

Textured MakeTexture(int w, int h, uint32_t seed) {
  quortest::Rng rng(seed);
  std::vector<int> raw(size_t(w) * h);
  for (int& r : raw) r = rng.Range(0, 255);
  Textured t;
  t.w = w, t.h = h, t.stride = w + 32;
  t.samples.assign(size_t(t.stride) * (h + 32), 0);
  auto rawAt = [&](int x, int y) { return raw[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; };
  for (int y = -16; y < h + 16; ++y)
    for (int x = -16; x < w + 16; ++x) {
      const int cx = std::clamp(x, 0, w - 1), cy = std::clamp(y, 0, h - 1);
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += rawAt(cx + dx, cy + dy);
      t.samples[size_t(y + 16) * t.stride + (x + 16)] = uint8_t(sum / 9);
    }
  return t;
}

Picture FlatChroma(int w, int h) {
  Picture p;
  p.w = w, p.h = h;
  p.y.assign(size_t(w) * h, 0);
  p.u.assign(size_t(p.cw()) * p.ch(), 128);
  p.v = p.u;
  return p;
}

Picture Visible(const Textured& t) {
  Picture p = FlatChroma(t.w, t.h);
  for (int y = 0; y < t.h; ++y) std::copy(t.At(0, y), t.At(0, y) + t.w, &p.y[size_t(y) * t.w]);
  return p;
}

// The picture a decoder predicts from t with these vectors (stored units;
// four per macroblock in block order, or block 0's for the whole
// macroblock), through the library's own prediction kernels.
Picture Predicted(const Textured& t, bool quarter, bool four, const std::array<MotionVector, 4>& v) {
  Picture p = FlatChroma(t.w, t.h);
  const McTableGroup g = LoadMcTableGroup(gHooks, quarter ? 2 : 0);
  const int shift = quarter ? 2 : 1;
  alignas(16) FourBlock8 block;
  for (int my = 0; my < t.h; my += 16)
    for (int mx = 0; mx < t.w; mx += 16)
      for (int b = 0; b < (four ? 4 : 1); ++b) {
        const MotionVector m = v[size_t(b)];
        const int bx = mx + 8 * (b & 1), by = my + 8 * (b >> 1);
        const int phase = ((m.y & 3) << 2) | (m.x & 3);
        const uint8_t* src = t.At(bx + (m.x >> shift), by + (m.y >> shift));
        const int n = four ? 8 : 16;
        HookAs<McFetchFn>(g.predictSet.lumaTable[(four ? 0 : 16) + phase])(src, block.b[0].v, t.stride);
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x)
            p.y[size_t(by + y) * t.w + bx + x] = block.b[(x >> 3) + 2 * (y >> 3)].v[8 * (y & 7) + (x & 7)];
      }
  return p;
}

// The vectors ffmpeg's decoder exports, per picture four per macroblock in
// block order (unset: a macroblock it exported none for), with the units
// it states.
struct PeerVectors {
  bool available = false;
  std::vector<std::vector<MotionVector>> pictures;
  std::vector<std::vector<bool>> exported;
  std::vector<int> scales;
};

PeerVectors ReadPeerVectors(const std::vector<uint8_t>& stream, int mbCols, int mbRows, const std::string& name) {
  PeerVectors out;
#ifdef QUOR_PEER_VECTORS
  const std::string es = quortest::WorkPath(name + "-mv.m4v");
  quortest::WriteFile(es, stream);
  std::string text;
  const int status = quortest::Run(std::string(QUOR_PEER_VECTORS) + " " + es, &text);
  std::remove(es.c_str());
  if (status != 0) return out;
  out.available = true;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "picture") {
      int n;
      char type;
      in >> n >> type;
      out.pictures.emplace_back(4 * size_t(mbCols) * mbRows, MotionVector{0, 0});
      out.exported.emplace_back(size_t(mbCols) * mbRows, false);
      out.scales.push_back(0);
      continue;
    }
    int source = std::stoi(word), w, h, dx, dy, mx, my, scale;
    in >> w >> h >> dx >> dy >> mx >> my >> scale;
    if (source >= 0 || out.pictures.empty()) continue;
    const int col = (dx - w / 2) / 16, row = (dy - h / 2) / 16;
    if (col < 0 || row < 0 || col >= mbCols || row >= mbRows) continue;
    const size_t mb = size_t(row) * mbCols + col;
    out.exported.back()[mb] = true;
    out.scales.back() = scale;
    const MotionVector v{int16_t(mx), int16_t(my)};
    if (w == 16) {
      for (int b = 0; b < 4; ++b) out.pictures.back()[4 * mb + b] = v;
    } else {
      const int b = ((dx - 4) / 8 & 1) + 2 * ((dy - 4) / 8 & 1);
      out.pictures.back()[4 * mb + b] = v;
    }
  }
#else
  (void)stream, (void)mbCols, (void)mbRows, (void)name;
#endif
  return out;
}

// ---------------------------------------------------------------------------

// A picture moved by a known vector, for the whole picture or per quadrant
// of every macroblock: the P-VOP carries that vector in every macroblock, in
// our decoder's reading and in ffmpeg's.
TEST_F(MotionStreamTest, KnownShiftsGiveTheirVectors) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  struct Case {
    const char* name;
    bool quarter, four;
    std::array<MotionVector, 4> v;  // stored units: half samples, quarter samples with quarter
  } cases[] = {
      {"full pel", false, false, {{{6, -4}}}},
      {"half pel", false, false, {{{5, 3}}}},
      {"quarter pel", true, false, {{{5, -3}}}},
      {"four vectors, full pel", false, true, {{{2, 0}, {0, 2}, {-2, 0}, {0, -2}}}},
      {"four vectors, half pel", false, true, {{{3, 0}, {0, -1}, {-1, 1}, {2, 2}}}},
      {"four vectors, quarter pel", true, true, {{{5, 0}, {0, -3}, {-2, 2}, {4, 4}}}},
  };
  const int w = 128, h = 96, cols = w / 16, rows = h / 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Textured base = MakeTexture(w, h, 7);
    MiniEncoder enc(w, h, FixedQuantPrefs(2, c.quarter ? OptionFlags(kOptionQuarterPel) : OptionFlags(0)));
    ASSERT_TRUE(enc.ok());
    ASSERT_EQ(enc.Code(Visible(base), 0, kVopI), kCoreOK);
    ASSERT_EQ(enc.Code(Predicted(base, c.quarter, c.four, c.v), 1, kVopP), kCoreOK);
    ASSERT_EQ(enc.vops[1].type, kVopP);

    const std::vector<DecodedVop> ours = DecodeCodingOrder(enc.stream, w, h);
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(ours[1].vectors.size(), 4u * cols * rows);
    // The first macroblock has no neighbours to take a predictor from; with
    // a zero co-located vector its square takes one step, which may stop
    // short of a shift of several samples.
    for (int mb = 1; mb < cols * rows; ++mb)
      for (int b = 0; b < 4; ++b) {
        const MotionVector want = c.v[size_t(c.four ? b : 0)];
        EXPECT_TRUE(Same(ours[1].vectors[size_t(4 * mb + b)], want))
            << "macroblock " << mb << " block " << b << ": " << Text(ours[1].vectors[size_t(4 * mb + b)]);
      }

    const PeerVectors peer = ReadPeerVectors(enc.stream, cols, rows, "known-shift");
#ifdef QUOR_PEER_VECTORS
    ASSERT_TRUE(peer.available);
#else
    continue;  // no libavcodec on this host
#endif
    ASSERT_EQ(peer.pictures.size(), 2u);
    EXPECT_EQ(peer.scales[1], c.quarter ? 4 : 2);
    int exported = 0;
    for (int mb = 0; mb < cols * rows; ++mb) {
      if (!peer.exported[1][size_t(mb)]) continue;
      ++exported;
      if (mb == 0) {
        for (int b = 0; b < 4; ++b) EXPECT_TRUE(Same(peer.pictures[1][size_t(b)], ours[1].vectors[size_t(b)]));
        continue;
      }
      for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(Same(peer.pictures[1][size_t(4 * mb + b)], c.v[size_t(c.four ? b : 0)]))
            << "ffmpeg, macroblock " << mb << " block " << b;
    }
    EXPECT_EQ(exported, cols * rows);
  }
}

// The encode driver with the library's pre-pass: a cut to new content makes
// the picture an I-VOP, except right after an I-VOP; a still clip gives B
// proposals, and without B-VOPs, with 0x400, VOPs that are not coded.
TEST_F(MotionStreamTest, PrePassProposesTheVopType) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const int w = 176, h = 144;
  const std::vector<Picture> a = LavfiFrames("testsrc2", w, h, 8);
  const std::vector<Picture> b = LavfiFrames("mandelbrot", w, h, 8);
  ASSERT_EQ(a.size(), 8u);
  ASSERT_EQ(b.size(), 8u);
  struct Case {
    const char* name;
    std::vector<Picture> pictures;
    OptionFlags add, clear;
    std::string types;  // as ffprobe lists them, in display order
    int notCoded;       // P-VOPs with nothing coded (with 0x400 and no B-VOP behind, not shown)
  } cases[] = {
      {"cut at picture 5", {a[0], a[1], a[2], a[3], a[4], b[0], b[1], b[2]}, 0, 0, "IPPPPIPP", 0},
      {"cut right after the I-VOP", {a[0], b[0], b[1], b[2]}, 0, 0, "IPPP", 0},
      {"still, B-VOPs", {a[0], a[0], a[0], a[0], a[0], a[0], a[0]}, kOptionBVops, 0, "IBBPBBP", 2},
      {"still, not coded VOPs", {a[0], a[0], a[0], a[0]}, kOptionCodedSkips, 0, "I", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverEncoder enc(w, h, FixedQuantPrefs(4, c.add, c.clear), "");
    ASSERT_TRUE(enc.ok());
    enc.UseLibraryPrePass();
    enc.EncodeAll(c.pictures);
    EXPECT_EQ(FfprobeTypes(enc.stream, "prepass"), c.types);
    int notCoded = 0;
    for (const CodedVop& cv : enc.vops) notCoded += cv.type == kVopNotCoded ? 1 : 0;
    EXPECT_EQ(notCoded, c.notCoded);
  }
}

// Compare kernels that record their operands: the first is the candidate in
// a reference plane (any alignment), the second the current block, inside
// the source plane at a block position or in an aligned buffer.
struct CompareCall {
  int slot;
  const uint8_t* a;
  const uint8_t* b;
};
std::vector<CompareCall>* gCompareCalls = nullptr;
HookEntry gPortableCompare[4];

template <int Slot>
int32_t RecordPlane(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound) {
  gCompareCalls->push_back({Slot, a, b});
  return HookAs<PlaneCompareFn>(gPortableCompare[Slot - kHook_Block8Compare_8x8])(a, b, stride, bound);
}
int32_t Record8(const Block8* a, const Block8* b, int32_t bound) {
  gCompareCalls->push_back({kHook_Block8Compare_8x8, a->v, b->v});
  return HookAs<Block8Compare8Fn>(gPortableCompare[0])(a, b, bound);
}
int32_t Record16(const uint8_t* a, const uint8_t* b, int32_t bound) {
  gCompareCalls->push_back({kHook_Block8Compare_16x16, a, b});
  return HookAs<Block8Compare16Fn>(gPortableCompare[1])(a, b, bound);
}
void InstallRecorders(HookEntry* t) {
  for (int i = 0; i < 4; ++i) gPortableCompare[i] = t[kHook_Block8Compare_8x8 + i];
  SetHook<Block8Compare8Fn>(t, kHook_Block8Compare_8x8, &Record8);
  SetHook<Block8Compare16Fn>(t, kHook_Block8Compare_16x16, &Record16);
  SetHook<PlaneCompareFn>(t, kHook_PlaneCompare_16x16, &RecordPlane<kHook_PlaneCompare_16x16>);
  SetHook<PlaneCompareFn>(t, kHook_PlaneCompare_8x8, &RecordPlane<kHook_PlaneCompare_8x8>);
}

// The full sums whatever the bound, as the vector kernels compute them.
template <int N>
int32_t FullSum(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) {
  int32_t sum = 0;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) sum += std::abs(int(a[y * sa + x]) - int(b[y * sb + x]));
  return sum;
}
void InstallFullSums(HookEntry* t) {
  SetHook<Block8Compare8Fn>(t, kHook_Block8Compare_8x8,
                            [](const Block8* a, const Block8* b, int32_t) { return FullSum<8>(a->v, b->v, 8, 8); });
  SetHook<Block8Compare16Fn>(t, kHook_Block8Compare_16x16,
                             [](const uint8_t* a, const uint8_t* b, int32_t) { return FullSum<16>(a, b, 16, 16); });
  SetHook<PlaneCompareFn>(t, kHook_PlaneCompare_16x16, [](const uint8_t* a, const uint8_t* b, int32_t s, int32_t) {
    return FullSum<16>(a, b, s, s);
  });
  SetHook<PlaneCompareFn>(t, kHook_PlaneCompare_8x8, [](const uint8_t* a, const uint8_t* b, int32_t s, int32_t) {
    return FullSum<8>(a, b, s, s);
  });
}

// Every search at once on moving content: four vectors, quarter samples,
// B-VOPs, the bit-count decision, through the driver with its pre-pass.
std::unique_ptr<DriverEncoder> EncodeEverySearch(const std::vector<Picture>& pictures, int w, int h) {
  auto enc = std::make_unique<DriverEncoder>(
      w, h,
      FixedQuantPrefs(5, kOptionQuarterPel | kOptionBVops | kOptionBitCountDecision | kOptionFourMV | kOptionHalfPel),
      "");
  if (!enc->ok()) return nullptr;
  enc->UseLibraryPrePass();
  enc->EncodeAll(pictures);
  return enc;
}

bool InPlane(const Plane* p, const uint8_t* at) {
  return at >= p->pixels && at < p->pixels + size_t(p->width) * p->height;
}

TEST_F(MotionStreamTest, CompareOperandsAndBoundedSums) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const int w = 96, h = 64;
  const std::vector<Picture> pictures = LavfiFrames("testsrc2", w, h, kEmulated ? 5 : 8, "scroll=h=0.021:v=0.013");
  ASSERT_FALSE(pictures.empty());
  // Every encode here runs on the portable table and its variants (where the
  // library installs vector kernels, they transform differently).
  std::vector<uint8_t> portable;
  {
    const quortest::ScopedHookTable table(nullptr);
    const auto enc = EncodeEverySearch(pictures, w, h);
    ASSERT_TRUE(enc);
    portable = enc->stream;
  }

  std::vector<CompareCall> calls;
  gCompareCalls = &calls;
  {
    const quortest::ScopedHookTable table(&InstallRecorders);
    const auto enc = EncodeEverySearch(pictures, w, h);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->stream, portable);
    // Current blocks come from the frame records' pictures; candidates from
    // another picture or from the reconstructions.
    const Vop* v = enc->ctx()->vop;
    std::vector<const Plane*> pictures;
    for (int32_t i = 0; i < v->nodeCount; ++i) pictures.push_back(v->nodes[i].picture[0]);
    const Plane* recon[2] = {v->current[0], v->refOld[0]};
    auto planeOf = [&](const uint8_t* at) -> const Plane* {
      for (const Plane* p : pictures)
        if (InPlane(p, at)) return p;
      for (const Plane* p : recon)
        if (InPlane(p, at)) return p;
      return nullptr;
    };
    int plane = 0, buffer = 0;
    std::array<bool, 16> alignments{};
    for (const CompareCall& call : calls) {
      const uintptr_t b = reinterpret_cast<uintptr_t>(call.b);
      if (call.slot == kHook_PlaneCompare_16x16 || call.slot == kHook_PlaneCompare_8x8) {
        ++plane;
        const Plane* cur = planeOf(call.b);
        const Plane* ref = planeOf(call.a);
        ASSERT_NE(cur, nullptr);
        ASSERT_NE(ref, nullptr);
        EXPECT_NE(cur, ref);
        EXPECT_TRUE(std::find(pictures.begin(), pictures.end(), cur) != pictures.end());
        const size_t at = size_t(call.b - cur->pixels);
        EXPECT_EQ(at % cur->width % 8, 0u);
        EXPECT_EQ(at / cur->width % 8, 0u);
        EXPECT_EQ(b % (call.slot == kHook_PlaneCompare_16x16 ? 16 : 8), 0u);
        if (call.slot == kHook_PlaneCompare_16x16) alignments[reinterpret_cast<uintptr_t>(call.a) % 16] = true;
      } else {
        ++buffer;
        EXPECT_EQ(b % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(call.a) % 16, 0u);
        EXPECT_EQ(planeOf(call.a), nullptr);
        EXPECT_EQ(planeOf(call.b), nullptr);
      }
    }
    EXPECT_GT(plane, 100);
    EXPECT_GT(buffer, 100);
    // The first operand takes any alignment the search reaches.
    EXPECT_GT(std::count(alignments.begin(), alignments.end(), true), 8);
  }
  gCompareCalls = nullptr;

  const quortest::ScopedHookTable table(&InstallFullSums);
  const auto enc = EncodeEverySearch(pictures, w, h);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->stream, portable);
}

// A VOP that does not fit is undone, costs and zeroRun counters included:
// coded again by the next call, the stream goes on exactly as if it had
// fitted. Noisy still content makes macroblocks code zero vectors VOP after
// VOP, so that the counters pass 5, and every search reads the previous VOP's
// costs.
TEST_F(MotionStreamTest, UndoneVopLeavesTheSearchState) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const int w = 64, h = 48, frames = 12;
  const std::vector<Picture> pics = LavfiFrames("testsrc2=duration=100", w, h, frames, "loop=-1:1:0,noise=alls=12:allf=t");
  ASSERT_EQ(int(pics.size()), frames);
  const Prefs prefs = FixedQuantPrefs(3);
  DriverEncoder whole(w, h, prefs, "");
  ASSERT_TRUE(whole.ok());
  std::vector<size_t> produced;
  for (const Picture& p : pics) {
    const size_t before = whole.stream.size();
    ASSERT_EQ(whole.Feed(&p), kCoreOK);
    produced.push_back(whole.stream.size() - before);
  }
  whole.Drain();
  for (size_t call : {size_t(8), size_t(10)}) {
    SCOPED_TRACE(call);
    DriverEncoder enc(w, h, prefs, "");
    ASSERT_TRUE(enc.ok());
    for (size_t i = 0; i < call; ++i) ASSERT_EQ(enc.Feed(&pics[i]), kCoreOK);
    ASSERT_EQ(enc.Feed(&pics[call], produced[call] - 1), kCoreCodingError);
    for (size_t i = call + 1; i < pics.size(); ++i) ASSERT_EQ(enc.Feed(&pics[i]), kCoreOK);
    enc.Drain();
    EXPECT_EQ(enc.stream, whole.stream);
  }
}

// A smooth picture whose content jumps by hundreds of samples from picture
// to picture: low-resolution random values, bilinearly enlarged.
Picture Blobs(int w, int h, int offsetX, int offsetY, uint32_t seed) {
  constexpr int kCell = 48, kGrid = 128;
  quortest::Rng rng(seed);
  std::vector<int> grid(size_t(kGrid) * kGrid);
  for (int& g : grid) g = rng.Range(16, 235);
  Picture p = FlatChroma(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int gx = x + offsetX + 2000, gy = y + offsetY + 2000;
      const int cx = gx / kCell, cy = gy / kCell, fx = gx % kCell, fy = gy % kCell;
      auto at = [&](int i, int j) { return grid[size_t(j % kGrid) * kGrid + size_t(i % kGrid)]; };
      const int top = at(cx, cy) * (kCell - fx) + at(cx + 1, cy) * fx;
      const int bottom = at(cx, cy + 1) * (kCell - fx) + at(cx + 1, cy + 1) * fx;
      p.y[size_t(y) * w + x] = uint8_t((top * (kCell - fy) + bottom * fy) / (kCell * kCell));
    }
  for (size_t i = 0; i < p.u.size(); ++i) p.u[i] = uint8_t(p.y[(i / size_t(p.cw())) * 2 * w + (i % size_t(p.cw())) * 2]);
  return p;
}

bool FitsFCode(MotionVector v, uint32_t fcode) {
  const int range = 16 << fcode;
  return v.x >= -range && v.x < range && v.y >= -range && v.y < range;
}

// 1920x1088 at f_code 7 with quarter samples, four vectors, B-VOPs and the
// bit-count decision, on content moving by hundreds of samples: nothing is
// read outside the padded planes (the sanitizers watch), every vector lies
// within its VOP's f_code, and both decoders follow the stream.
TEST_F(MotionStreamTest, LargePictureLargeMotion) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  if (kEmulated) GTEST_SKIP() << "native builds only";
  const int w = 1920, h = 1088;
  const int offsets[][2] = {{0, 0}, {420, -180}, {-300, 350}, {-700, 60}, {260, 500}, {900, -400}, {-120, -60}};
  std::vector<Picture> pictures;
  for (const auto& o : offsets) pictures.push_back(Blobs(w, h, o[0], o[1], 3));
  MiniEncoder enc(w, h,
                  FixedQuantPrefs(6, kOptionQuarterPel | kOptionBVops | kOptionBitCountDecision | kOptionFourMV |
                                         kOptionHalfPel));
  ASSERT_TRUE(enc.ok());
  ZunikParams* c = enc.ctx();
  const uint32_t n = c->vop->mbCount;
  const auto order = CodingOrder("IPBPBBP");
  int large = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const auto [frame, type] = order[i];
    const bool bNext = type != kVopB && i + 1 < order.size() && order[i + 1].second == kVopB;
    ASSERT_EQ(enc.Code(pictures[size_t(frame)], frame, type, bNext), kCoreOK);
    const CodedVop& cv = enc.vops.back();
    const VopLayout l = ReadVopLayout(enc.stream.data() + cv.offset, cv.size);
    if (cv.type != kVopP && cv.type != kVopB) continue;
    EXPECT_EQ(l.fcodeForward, cv.type == kVopP ? l.fcodeForward : 7u);
    const auto* modes = reinterpret_cast<const MacroBlockRecord*>(c->rateControl.mbModes.view);
    const auto* fwd = reinterpret_cast<const MotionVector*>(c->rateControl.forwardVectors.view);
    const auto* bwd = reinterpret_cast<const MotionVector*>(c->rateControl.backwardVectors.view);
    for (uint32_t k = 0; k < n; ++k) {
      const MacroBlockMode m = modes[k].mode;
      if (!(m & kMbCoded) || (m & kMbIntra)) continue;
      for (int b = 0; b < 4; ++b) {
        if (cv.type == kVopP) {
          EXPECT_TRUE(FitsFCode(fwd[4 * k + b], l.fcodeForward)) << k << " " << Text(fwd[4 * k + b]);
          large += std::abs(fwd[4 * k + b].x) > 400 ? 1 : 0;
        } else if ((m & kMbBidirectional) == kMbForward) {
          EXPECT_TRUE(FitsFCode(fwd[4 * k + b], l.fcodeForward));
        } else if ((m & kMbBidirectional) == kMbBackward) {
          EXPECT_TRUE(FitsFCode(bwd[4 * k + b], l.fcodeBackward));
        }
      }
      if (cv.type == kVopB && (m & kMbDirect)) {
        EXPECT_TRUE(fwd[4 * k].x >= -32 && fwd[4 * k].x <= 31 && fwd[4 * k].y >= -32 && fwd[4 * k].y <= 31);
      }
    }
  }
  EXPECT_GT(large, 100) << "the searches should follow the large motion";

  const std::vector<DecodedVop> ours = DecodeCodingOrder(enc.stream, w, h);
  ASSERT_EQ(ours.size(), enc.vops.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (enc.vops[i].type != kVopB) {
      EXPECT_TRUE(ours[i].picture == enc.vops[i].recon) << i;
    }
  const PeerDecode peer = FfmpegDecode(enc.stream, w, h, "large-motion", true);
  EXPECT_EQ(peer.status, 0);
  EXPECT_EQ(peer.errors, "");
  ASSERT_EQ(peer.frames.size(), pictures.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const int frame = enc.vops[i].frameNumber;
    EXPECT_GE(MinPsnr(ours[i].picture, peer.frames[size_t(frame)]), 50.0) << frame;
  }
}

}  // namespace
