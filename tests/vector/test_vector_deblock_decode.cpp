// Whole decodes through the interface at every deblocking level, with each
// table, every frame blitted as planar 4:2:0 and as UYVY into rows that take
// the vector converter's path. Without deblocking every byte agrees; with it
// the frames agree outside columns 0..3 of each plane, where only the vector
// filter smooths the left picture edge.
#include <string>
#include <vector>

#include "api/api_streams.h"
#include "vector/peer_decode.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

constexpr int kFrames = 6;

struct Blits {
  std::vector<std::vector<uint8_t>> planar, uyvy;
};

// Row bytes of the UYVY picture: a multiple of 16, so that the vector path
// takes it whatever the width.
int UyvyRowBytes(int width) { return (2 * width + 15) / 16 * 16; }

Blits Decode(const apitest::PeerDecodeCase& s, const std::vector<uint8_t>& file, uint32_t level) {
  Blits out;
  OpenedFile opened = OpenPeerFile(s.fourcc, s.width, s.height, file);
  DecoderHandle d = opened.decoder;
  EXPECT_NE(d, nullptr) << s.name;
  if (!d) return out;
  auto blit = [&](FrameRef f) {
    std::vector<uint8_t> planar = BlitPlanar(d, f, s.width, s.height);
    // Rows on 16-byte boundaries, as the vector converter stores them.
    const int rowBytes = UyvyRowBytes(s.width);
    std::vector<uint8_t> storage(size_t(rowBytes) * s.height + 16);
    uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15));
    EXPECT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_UYVY422_PACKED, base, rowBytes, 0, 0, s.width, s.height), QZ_OK);
    EXPECT_EQ(qz_frame_blit(f), QZ_OK);
    EXPECT_EQ(qz_frame_release(f), QZ_OK);
    out.planar.push_back(std::move(planar));
    out.uyvy.emplace_back(base, base + size_t(rowBytes) * s.height);
  };
  FrameRef pending = nullptr;
  for (const auto& c : opened.chunks) {
    FrameRef f = nullptr;
    EXPECT_EQ(qz_frame_decode(d, &f, c.data(), int32_t(c.size()), level), QZ_OK) << s.name;
    if (pending) blit(pending);
    pending = f;
  }
  if (pending) blit(pending);
  qz_decoder_close(d);
  return out;
}

// Columns 0..3 of every plane of a planar picture, or the bytes of the first
// four pixel pairs of every UYVY row, made equal to the other picture's.
void MaskLeftEdge(std::vector<uint8_t>& picture, const std::vector<uint8_t>& from, int width, int height, bool uyvy) {
  if (picture.size() != from.size()) return;
  auto mask = [&](size_t start, size_t rowBytes, int rows, size_t bytes) {
    for (int r = 0; r < rows; ++r)
      for (size_t b = 0; b < bytes; ++b) picture[start + r * rowBytes + b] = from[start + r * rowBytes + b];
  };
  if (uyvy) return mask(0, size_t(UyvyRowBytes(width)), height, 16);
  mask(0, size_t(width), height, 4);
  const size_t chroma = size_t(width) * height;
  mask(chroma, size_t(width / 2), height / 2, 4);
  mask(chroma + size_t(width / 2) * (height / 2), size_t(width / 2), height / 2, 4);
}

TEST_F(VectorTest, DeblockedDecodesAgreeOutsideTheLeftEdge) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  // Chroma strides 8 more than a multiple of 16 (176 and 174 wide) and a
  // multiple of 16 (160 wide); MPEG-4 Part 2 with B-VOPs and DivX 3.
  std::vector<apitest::PeerDecodeCase> cases;
  for (const apitest::PeerDecodeCase& c : apitest::kPeerDecodeStreams)
    for (const char* name : {"simple", "bframes", "odd-size", "div3"})
      if (std::string(c.name) == name) cases.push_back(c);
  ASSERT_EQ(cases.size(), 4u);
  std::vector<apitest::PeerRecipe> recipes;
  for (const apitest::PeerDecodeCase& c : cases) {
    apitest::PeerRecipe r;
    r.name = std::string("vector-deblock-") + c.name;
    r.source = c.source;
    r.width = c.width, r.height = c.height, r.frames = kFrames;
    r.encoder = c.encoder;
    r.avi = c.fourcc != nullptr;
    recipes.push_back(r);
  }
  const std::vector<apitest::PeerStream> files = apitest::MakePeerStreams(recipes);
  for (size_t n = 0; n < cases.size(); ++n) {
    const apitest::PeerDecodeCase& c = cases[n];
    ASSERT_FALSE(files[n].es.empty()) << c.name << ": ffmpeg could not make the stream";
    std::vector<uint8_t> undeblocked;
    for (uint32_t level = 0; level <= 4; ++level) {
      const std::string name = std::string(c.name) + " at level " + std::to_string(level);
      SCOPED_TRACE(name);
      twins().portable().Load();
      const Blits portable = Decode(c, files[n].es, level);
      twins().vector().Load();
      Blits vector = Decode(c, files[n].es, level);
      ASSERT_EQ(portable.planar.size(), vector.planar.size());
      if (level == 0) undeblocked = portable.planar.back();
      // The filter did act: the last frame differs from the undeblocked one.
      if (level > 0) {
        EXPECT_NE(portable.planar.back(), undeblocked);
      }
      for (size_t f = 0; f < vector.planar.size() && level > 0; ++f) {
        MaskLeftEdge(vector.planar[f], portable.planar[f], c.width, c.height, false);
        MaskLeftEdge(vector.uyvy[f], portable.uyvy[f], c.width, c.height, true);
      }
      ExpectSameFrames(portable.planar, vector.planar, name + ", planar");
      ExpectSameFrames(portable.uyvy, vector.uyvy, name + ", UYVY");
    }
  }
}

}  // namespace
}  // namespace vectortest
