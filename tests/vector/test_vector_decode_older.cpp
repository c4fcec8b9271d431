// The older format with each table: a stream of our own (no peer writes the
// format) decoded once with the portable table and once with the vector
// table in one process, compared over the whole padded planes of every frame.
#include <string>
#include <vector>

#include "common/g1_writer.h"
#include "common/vop_harness.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

constexpr int kVops = 6;

using Frames = std::vector<std::vector<uint8_t>>;

// An I-VOP, then P-VOPs of not-coded, predicted and intra macroblocks with
// vectors and a few coefficients.
std::vector<std::pair<VopType, std::vector<uint8_t>>> OlderFormatStream(int mbCols, int mbRows, int vops,
                                                                        quortest::Rng& rng) {
  std::vector<std::pair<VopType, std::vector<uint8_t>>> out;
  for (int n = 0; n < vops; ++n) {
    const VopType type = n == 0 ? kVopI : kVopP;
    quortest::G1Writer w;
    w.Header(type, rng.Range(2, 12), rng.Range(0, 1));
    for (int mb = 0; mb < mbCols * mbRows; ++mb) {
      const int kind = type == kVopI ? 2 : rng.Range(0, 3);  // 0 not coded, 1 and 3 predicted, 2 intra
      if (type == kVopP) {
        if (kind == 0) {
          w.NotCoded();
          continue;
        }
        w.Coded();
      }
      const bool intra = kind == 2;
      const uint32_t mask = rng.Next() & 63;
      w.Macroblock(type, intra, mask);
      if (!intra) w.Vector(rng.Range(-5, 5), rng.Range(-5, 5));
      for (int b = 0; b < 6; ++b) {
        if (intra) w.Dc(b, rng.Range(-20, 20));
        if (!(mask >> b & 1)) continue;
        // Luma of an intra macroblock takes the intra code words, everything
        // else the inter ones.
        const int events = rng.Range(1, 3);
        for (int e = 0; e < events; ++e) {
          const bool last = e == events - 1;
          const int level = last ? 1 : rng.Range(1, 2);
          w.Event(intra && b < 4, last, rng.Range(0, 3), rng.Next() & 1 ? level : -level);
        }
      }
    }
    out.emplace_back(type, w.Bytes());
  }
  return out;
}

Frames DecodeOlderFormat(const std::vector<std::pair<VopType, std::vector<uint8_t>>>& stream, uint32_t w,
                         uint32_t h) {
  Frames frames;
  quortest::VopHarness dec(kModeOlderFormat, w, h);
  EXPECT_TRUE(dec.ok());
  if (!dec.ok()) return frames;
  for (const auto& [type, bytes] : stream) {
    EXPECT_EQ(dec.DecodeG1(bytes, type), 0);
    std::vector<uint8_t> frame;
    for (const Plane* p : dec.newest()) frame.insert(frame.end(), p->pixels, p->pixels + size_t(p->width) * p->height);
    frames.push_back(std::move(frame));
  }
  return frames;
}

TEST_F(VectorTest, OlderFormatDecodesAlikeWithEitherTable) {
  quortest::Rng rng(RunSettings().seed);
  for (auto [mbCols, mbRows] : {std::pair{11, 9}, std::pair{10, 4}, std::pair{3, 2}, std::pair{1, 1}}) {
    const auto stream = OlderFormatStream(mbCols, mbRows, kVops, rng);
    const uint32_t w = uint32_t(16 * mbCols), h = uint32_t(16 * mbRows);
    twins().portable().Load();
    const Frames portable = DecodeOlderFormat(stream, w, h);
    twins().vector().Load();
    const Frames vector = DecodeOlderFormat(stream, w, h);
    ExpectSameFrames(portable, vector, "older format " + std::to_string(w) + "x" + std::to_string(h));
  }
}

}  // namespace
}  // namespace vectortest
