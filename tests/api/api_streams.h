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
