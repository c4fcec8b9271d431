// Chunks cut short: the decoder ends the VOP where the data runs out, in the
// middle of a macroblock row, and stores nothing to the right of the last
// macroblock it decoded. A store that wrote beyond its blocks would leave
// those bytes in the picture, so every frame of the cut streams must be the
// same with either table. Odd and even macroblock column counts (176 pixels
// give a chroma stride of 8 more than a multiple of 16), intra and inter
// MPEG-4 Part 2 and DivX 3.
#include <string>
#include <vector>

#include "api/api_streams.h"
#include "vector/peer_decode.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

constexpr int kFrames = 8;

struct CutStream {
  const char* name;
  const char* source;
  int width, height;
  const char* encoder;
  const char* fourcc;  // an AVI file opened by FourCC and size; null: an elementary stream
};

constexpr CutStream kCutStreams[] = {
    {"intra-odd-columns", "testsrc", 176, 144, "-c:v mpeg4 -g 1 -q:v 3", nullptr},
    {"intra-even-columns", "testsrc2", 160, 112, "-c:v mpeg4 -g 1 -q:v 2", nullptr},
    {"inter-even-columns", "testsrc2", 160, 112, "-c:v mpeg4 -bf 0 -g 12 -q:v 4", nullptr},
    {"inter-odd-columns", "mandelbrot", 176, 144, "-c:v mpeg4 -bf 0 -g 12 -q:v 3", nullptr},
    {"div3-odd-columns", "testsrc2", 176, 144, "-c:v msmpeg4 -q:v 4", "DIV3"},
    {"div3-even-columns", "mandelbrot", 160, 112, "-c:v msmpeg4 -q:v 3", "DIV3"},
};

struct Decoded {
  std::vector<int32_t> statuses;
  std::vector<std::vector<uint8_t>> frames;
};

// Every chunk after the first is cut to 35, 60 or 85 percent of its bytes,
// or left whole, in turn; each decoded frame is blitted at once as planar
// 4:2:0.
Decoded DecodeCut(const CutStream& s, const std::vector<uint8_t>& file) {
  Decoded out;
  const OpenedFile opened = OpenPeerFile(s.fourcc, s.width, s.height, file);
  const std::vector<std::vector<uint8_t>>& chunks = opened.chunks;
  DecoderHandle d = opened.decoder;
  EXPECT_NE(d, nullptr) << s.name;
  if (!d) return out;
  constexpr int kPercent[] = {35, 60, 85, 100};
  for (size_t n = 0; n < chunks.size(); ++n) {
    std::vector<uint8_t> c = chunks[n];
    if (n > 0) c.resize(c.size() * size_t(kPercent[n % 4]) / 100);
    FrameRef f = nullptr;
    out.statuses.push_back(qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 0));
    if (!f) continue;
    out.frames.push_back(BlitPlanar(d, f, s.width, s.height));
    EXPECT_EQ(qz_frame_release(f), QZ_OK);
  }
  qz_decoder_close(d);
  return out;
}

TEST_F(VectorTest, CutStreamsDecodeAlikeWithEitherTable) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  std::vector<apitest::PeerRecipe> recipes;
  for (const CutStream& s : kCutStreams) {
    apitest::PeerRecipe r;
    r.name = std::string("vector-cut-") + s.name;
    r.source = s.source;
    r.width = s.width, r.height = s.height, r.frames = kFrames;
    r.encoder = s.encoder;
    r.avi = s.fourcc != nullptr;
    recipes.push_back(r);
  }
  const std::vector<apitest::PeerStream> files = apitest::MakePeerStreams(recipes);
  for (size_t n = 0; n < std::size(kCutStreams); ++n) {
    const CutStream& s = kCutStreams[n];
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(files[n].es.empty()) << "ffmpeg could not make the stream";
    twins().portable().Load();
    const Decoded portable = DecodeCut(s, files[n].es);
    twins().vector().Load();
    const Decoded vector = DecodeCut(s, files[n].es);
    EXPECT_EQ(portable.statuses, vector.statuses);
    ExpectSameFrames(portable.frames, vector.frames, s.name);
  }
}

}  // namespace
}  // namespace vectortest
