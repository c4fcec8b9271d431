// Whole decodes with each table: the streams of the decoder's and the
// interface's tests, made by ffmpeg, decoded through the interface once with
// the portable table and once with the vector table in one process. Every
// frame must be identical: on real streams the installed kernels may change
// nothing that a decoder shows.
#include <string>
#include <vector>

#include "api/api_streams.h"
#include "common/g2_streams.h"
#include "vector/peer_decode.h"
#include "vector/twin_harness.h"

namespace vectortest {
namespace {

constexpr int kFrames = 6;

using Frames = std::vector<std::vector<uint8_t>>;

struct DecodeStream {
  std::string name;
  const char* fourcc;  // an AVI file opened by FourCC and size; null: an elementary stream
  int width, height;
};

// Decodes through the interface as a player does, without deblocking, and
// blits every frame in display order as planar 4:2:0.
Frames DecodeThroughInterface(const DecodeStream& s, const std::vector<uint8_t>& file) {
  Frames frames;
  OpenedFile opened = OpenPeerFile(s.fourcc, s.width, s.height, file);
  DecoderHandle d = opened.decoder;
  EXPECT_NE(d, nullptr) << s.name;
  if (!d) return frames;
  auto blit = [&](FrameRef f) {
    frames.push_back(BlitPlanar(d, f, s.width, s.height));
    EXPECT_EQ(qz_frame_release(f), QZ_OK);
  };
  FrameRef pending = nullptr;
  for (const auto& c : opened.chunks) {
    FrameRef f = nullptr;
    EXPECT_EQ(qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 0), QZ_OK) << s.name;
    if (pending) blit(pending);
    pending = f;
  }
  if (pending) blit(pending);
  qz_decoder_close(d);
  return frames;
}

TEST_F(VectorTest, PeerStreamsDecodeAlikeWithEitherTable) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  std::vector<DecodeStream> streams;
  std::vector<apitest::PeerRecipe> recipes;
  auto add = [&](const std::string& name, const char* source, int w, int h, const char* encoder, const char* fourcc) {
    apitest::PeerRecipe r;
    r.name = "vector-" + name;
    r.source = source;
    r.width = w, r.height = h, r.frames = kFrames;
    r.encoder = encoder;
    r.avi = fourcc != nullptr;
    recipes.push_back(r);
    streams.push_back({name, fourcc, w, h});
  };
  for (const apitest::PeerDecodeCase& c : apitest::kPeerDecodeStreams)
    add(std::string("api-") + c.name, c.source, c.width, c.height, c.encoder, c.fourcc);
  for (const quortest::StreamCase& c : quortest::kG2Streams)
    add(std::string("g2-") + c.name, c.source, c.width, c.height, c.options, nullptr);
  // DivX 3 with an odd number of macroblock columns: chroma rows alternate
  // between two alignments (stride 104).
  add("div3-odd-columns", "testsrc2", 176, 144, "-c:v msmpeg4 -q:v 4", "DIV3");
  const std::vector<apitest::PeerStream> files = apitest::MakePeerStreams(recipes);
  for (size_t n = 0; n < streams.size(); ++n) {
    SCOPED_TRACE(streams[n].name);
    ASSERT_FALSE(files[n].es.empty()) << "ffmpeg could not make the stream";
    twins().portable().Load();
    const Frames portable = DecodeThroughInterface(streams[n], files[n].es);
    twins().vector().Load();
    const Frames vector = DecodeThroughInterface(streams[n], files[n].es);
    ExpectSameFrames(portable, vector, streams[n].name);
  }
}

}  // namespace
}  // namespace vectortest
