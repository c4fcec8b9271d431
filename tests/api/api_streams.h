// Streams made by the ffmpeg peer for the interface's tests, and their split
// into chunks of one VOP through the library's own scan.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/quor.h"
#include "common/test_util.h"
#include "common/vop_chunks.h"

namespace apitest {

// The FourCC of four characters (the first in the high byte).
constexpr uint32_t FourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// The peer streams of the interface's decode tests.
struct PeerDecodeCase {
  const char* name;
  const char* source;  // lavfi source: moving pictures of several kinds
  int width, height;
  const char* encoder;  // the peer's encoder and its options
  // An AVI file, decoded as a player of it does: a decoder opened by FourCC
  // and size, fed the file's chunks. Null: an elementary stream, the decoder
  // opened from its leading headers and fed one VOP per chunk.
  const char* fourcc;
  char mustHold;  // a picture type the stream must show (ffprobe's letter)
  bool packed;    // the file must hold chunks of two VOPs
};
// Interlaced streams go without B-VOPs: on field-direct macroblocks ffmpeg's
// decoder is no reference (see the decoder's own test of them).
inline constexpr PeerDecodeCase kPeerDecodeStreams[] = {
    {"simple", "testsrc", 176, 144, "-c:v mpeg4 -bf 0 -g 4", nullptr, 'P', false},
    {"bframes", "testsrc2", 160, 112, "-c:v mpeg4 -bf 2 -g 6", nullptr, 'B', false},
    {"qpel-mpegquant", "mandelbrot", 128, 96, "-c:v mpeg4 -bf 1 -flags +qpel -mpeg_quant 1", nullptr, 'B', false},
    {"qpel-b", "testsrc2", 176, 144, "-c:v mpeg4 -bf 2 -flags +qpel+mv4 -q:v 4", nullptr, 'B', false},
    {"mpeg-quant", "rgbtestsrc", 176, 144, "-c:v mpeg4 -bf 1 -mpeg_quant 1 -q:v 5", nullptr, 'B', false},
    {"interlaced", "testsrc2", 176, 144, "-c:v mpeg4 -bf 0 -flags +ildct+ilme -q:v 4", nullptr, 'P', false},
    {"packets-b", "mandelbrot", 176, 144, "-c:v mpeg4 -bf 2 -ps 200 -q:v 3", nullptr, 'B', false},
    {"odd-size", "testsrc2", 174, 98, "-c:v mpeg4 -bf 1 -q:v 4", nullptr, 'B', false},
    {"xvid-plain", "testsrc", 176, 144, "-c:v libxvid -q:v 4", "XVID", 'P', false},
    // libxvid packs a B-VOP behind the anchor before it, in one chunk, and a
    // later chunk holds only a not-coded placeholder. The decoder carries the
    // second VOP of a chunk over to the next call, which the placeholder then
    // gives it: every call still gives one frame. (The file's last B-VOP is
    // then still held when the chunks run out; ffmpeg's decode of the file
    // does not show it either.)
    {"xvid-qpel-b", "testsrc2", 176, 144, "-c:v libxvid -flags +qpel -bf 2 -q:v 4", "XVID", 'B', true},
    {"xvid-gmc", "testsrc2", 176, 144, "-vf scroll=h=0.02 -c:v libxvid -gmc 1 -q:v 4", "XVID", 'S', false},
    {"div3", "mandelbrot", 160, 120, "-c:v msmpeg4 -q:v 4", "DIV3", 'P', false},
};

// One stream for the peer to make: frames of a lavfi source through one of
// its encoders, as an elementary stream or an AVI file, then decoded by ffmpeg
// and (with probe set) described by ffprobe.
struct PeerRecipe {
  std::string name;
  std::string source;  // lavfi source, such as testsrc2
  int width = 0, height = 0, frames = 0;
  std::string encoder;  // ffmpeg's output options: the encoder, its settings, filters
  bool avi = false;
  std::string probe;  // ffprobe's arguments after -v error; empty: not run
};

struct PeerStream {
  std::vector<uint8_t> es;   // the file made: the elementary stream, or the AVI file
  std::vector<uint8_t> yuv;  // ffmpeg's decode, display order, yuv420p
  std::string probe;         // ffprobe's output
  int width = 0, height = 0;
};

inline std::string PeerPath(const PeerRecipe& recipe, const char* kind) {
  return quortest::WorkPath("api-" + recipe.name + kind);
}

// The shell commands that make one stream: encode, decode, probe.
inline std::string PeerCommand(const PeerRecipe& recipe) {
  const std::string file = PeerPath(recipe, recipe.avi ? ".avi" : ".m4v");
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + recipe.source +
                    "=size=" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height) +
                    ":rate=25 -frames:v " + std::to_string(recipe.frames) + " " + recipe.encoder + " -f " +
                    (recipe.avi ? "avi " : "m4v ") + file +
                    " && ffmpeg -nostdin -loglevel error -y -i " + file +
                    " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + PeerPath(recipe, ".yuv");
  if (!recipe.probe.empty()) cmd += " && ffprobe -v error " + recipe.probe + " " + file + " > " + PeerPath(recipe, ".probe");
  return cmd;
}

inline PeerStream ReadPeerStream(const PeerRecipe& recipe) {
  PeerStream s;
  s.es = quortest::ReadFile(PeerPath(recipe, recipe.avi ? ".avi" : ".m4v"));
  s.yuv = quortest::ReadFile(PeerPath(recipe, ".yuv"));
  if (!recipe.probe.empty()) {
    const std::vector<uint8_t> probe = quortest::ReadFile(PeerPath(recipe, ".probe"));
    s.probe.assign(probe.begin(), probe.end());
  }
  s.width = recipe.width;
  s.height = recipe.height;
  return s;
}

// Makes every stream at once, each by its own processes (ffmpeg's start-up,
// not its work, dominates the time); one entry per recipe, its bytes empty when
// ffmpeg failed.
inline std::vector<PeerStream> MakePeerStreams(const std::vector<PeerRecipe>& recipes) {
  std::string cmd;
  for (const PeerRecipe& recipe : recipes) cmd += "( " + PeerCommand(recipe) + " ) & ";
  quortest::Run(cmd + "wait");
  std::vector<PeerStream> streams;
  for (const PeerRecipe& recipe : recipes) streams.push_back(ReadPeerStream(recipe));
  return streams;
}

// Encodes frames of testsrc with ffmpeg's MPEG-4 Part 2 encoder and the given
// options; cached by name for the life of the test program. Empty on failure.
inline const PeerStream& MakePeerStream(const std::string& name, int width, int height, int frames,
                                        const std::string& options) {
  static std::map<std::string, PeerStream> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  PeerRecipe recipe;
  recipe.name = name;
  recipe.source = "testsrc";
  recipe.width = width, recipe.height = height, recipe.frames = frames;
  recipe.encoder = "-c:v mpeg4 " + options;
  if (quortest::Run(PeerCommand(recipe)) != 0) return cache[name];
  return cache[name] = ReadPeerStream(recipe);
}

using quortest::LeadingHeaders;
using quortest::SplitVops;

// Library initialisation for one test.
struct LibraryScope {
  LibraryScope() { ok = qz_init() == QZ_OK; }
  ~LibraryScope() { qz_terminate(); }
  bool ok;
};

}  // namespace apitest
