// Helpers of the stream-syntax tests: streams made by the ffmpeg peer, what
// the peer reports about them, and the library's contexts.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/bitstream.h"
#include "core/context.h"

namespace syntaxtest {

// Every test initialises the library, so that each gets the tables it needs.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
};

struct ContextDeleter {
  void operator()(ZunikParams* c) const { DisposeZunikParamsPtr(c); }
};
using Context = std::unique_ptr<ZunikParams, ContextDeleter>;

inline Context NewDecoder(uint32_t w = 320, uint32_t h = 240) {
  return Context(NewZunikParamsPtr(kModeMpeg4Decoder, 1, w, h, w, h));
}
inline Context NewEncoder(uint32_t w = 320, uint32_t h = 240) {
  return Context(NewZunikParamsPtr(kModeEncoder, 1, w, h, w, h));
}

// Runs a writer into a fresh buffer and returns the flushed bytes.
template <class Fn>
std::vector<uint8_t> Written(Fn&& write, uint32_t capacity = 1024) {
  std::vector<uint8_t> buffer(capacity);
  BitStream bs;
  BitStream_InitWriter(&bs, buffer.data(), capacity);
  write(&bs);
  buffer.resize(BitStream_Flush(&bs));
  return buffer;
}

inline BitStream Reader(const std::vector<uint8_t>& bytes) {
  BitStream bs;
  BitStream_InitReader(&bs, bytes.data(), uint32_t(bytes.size()));
  return bs;
}
// A reader over a temporary would outlive its bytes.
BitStream Reader(std::vector<uint8_t>&& bytes) = delete;

// Runs shell commands side by side (the peer's start-up dominates its run
// time on these tiny streams) and returns each one's status and output,
// standard error included.
struct RunResult {
  int status;
  std::string out;
};
inline std::vector<RunResult> RunAll(const std::vector<std::string>& commands) {
  std::string script;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string base = quortest::WorkPath("run" + std::to_string(i));
    script += "( { " + commands[i] + " ; } >" + base + ".out 2>&1; echo $? >" + base + ".status ) & ";
  }
  quortest::Run(script + "wait");
  std::vector<RunResult> results;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string base = quortest::WorkPath("run" + std::to_string(i));
    const std::vector<uint8_t> out = quortest::ReadFile(base + ".out"), status = quortest::ReadFile(base + ".status");
    results.push_back({status.empty() ? -1 : std::atoi(std::string(status.begin(), status.end()).c_str()),
                       std::string(out.begin(), out.end())});
  }
  return results;
}

// Elementary streams from ffmpeg, one per encode (codec and options), of
// `frames` pictures of a lavfi source; the paths, or an empty one where
// ffmpeg failed.
inline std::vector<std::string> FfmpegStreams(const std::string& name, const std::vector<std::string>& encodes,
                                              int frames = 6,
                                              const std::string& source = "testsrc=size=320x240:rate=25") {
  std::vector<std::string> paths, commands;
  for (size_t i = 0; i < encodes.size(); ++i) {
    paths.push_back(quortest::WorkPath(name + std::to_string(i) + ".m4v"));
    commands.push_back("ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"" + source + "\" -frames:v " +
                       std::to_string(frames) + " -threads 1 " + encodes[i] + " -g 300 -f m4v " + paths.back());
  }
  const std::vector<RunResult> results = RunAll(commands);
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].status != 0) {
      ADD_FAILURE() << commands[i] << "\n" << results[i].out;
      paths[i].clear();
    }
  }
  return paths;
}

inline std::string FfmpegStream(const std::string& name, const std::string& encode, int frames = 6,
                                const std::string& source = "testsrc=size=320x240:rate=25") {
  return FfmpegStreams(name, {encode}, frames, source)[0];
}

// What ffmpeg's decoder reports for each VOP header, in decode order.
struct PeerVop {
  char type;  // I, P, B, S
  int qp, fcodeForward, fcodeBackward;
  int rounding;  // vop_rounding_type (the peer prints its complement)
  int alternateScan, topFieldFirst;
  long long time;
};

inline std::vector<PeerVop> ParsePeerVops(const std::string& out) {
  std::vector<PeerVop> vops;
  for (size_t at = out.find("qp:"); at != std::string::npos; at = out.find("qp:", at + 1)) {
    PeerVop v{};
    const std::string line = out.substr(at, out.find('\n', at) - at);
    if (std::sscanf(line.c_str(), "qp:%d fc:%d,%d %c", &v.qp, &v.fcodeForward, &v.fcodeBackward, &v.type) != 4)
      continue;
    const size_t rnd = line.find("rnd:"), time = line.find(" time:"), alt = line.find(" alt:"),
                 top = line.find(" top:");
    if (rnd == std::string::npos || time == std::string::npos || alt == std::string::npos ||
        top == std::string::npos)
      continue;
    v.rounding = 1 - std::atoi(line.c_str() + rnd + 4);
    v.time = std::atoll(line.c_str() + time + 6);
    v.alternateScan = std::atoi(line.c_str() + alt + 5);
    v.topFieldFirst = std::atoi(line.c_str() + top + 5);
    vops.push_back(v);
  }
  return vops;
}

// The peer's VOP reports for each stream.
inline std::vector<std::vector<PeerVop>> FfmpegVops(const std::vector<std::string>& paths) {
  std::vector<std::string> commands;
  for (const std::string& path : paths)
    commands.push_back("ffmpeg -hide_banner -nostats -threads 1 -debug pict -i " + path + " -f null -");
  std::vector<std::vector<PeerVop>> vops;
  for (const RunResult& r : RunAll(commands)) vops.push_back(ParsePeerVops(r.out));
  return vops;
}

// The md5 of every decoded frame of each stream; empty for a stream on
// which the peer reported anything (it decodes with -err_detect explode).
inline std::vector<std::vector<std::string>> FfmpegFrameMd5(const std::vector<std::string>& paths) {
  std::vector<std::string> commands;
  for (const std::string& path : paths)
    commands.push_back("ffmpeg -hide_banner -loglevel error -threads 1 -err_detect explode -i " + path +
                       " -f framemd5 -");
  std::vector<std::vector<std::string>> all;
  for (const RunResult& r : RunAll(commands)) {
    std::vector<std::string> md5;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("0,", 0) != 0) {  // a message, not a frame
        md5.clear();
        break;
      }
      md5.push_back(line.substr(line.rfind(',') + 1));
    }
    all.push_back(r.status == 0 ? md5 : std::vector<std::string>{});
  }
  return all;
}

// Byte offsets of every 00 00 01 xx start code with the given xx.
inline std::vector<size_t> StartCodes(const std::vector<uint8_t>& b, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) at.push_back(i);
  return at;
}

}  // namespace syntaxtest
