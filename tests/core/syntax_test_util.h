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

// An elementary stream from ffmpeg: `frames` pictures of a lavfi source,
// encoded with `encode` (codec and options). Empty when ffmpeg failed.
inline std::string FfmpegStream(const std::string& name, const std::string& encode, int frames = 6,
                                const std::string& source = "testsrc=size=320x240:rate=25") {
  const std::string path = quortest::WorkPath(name + ".m4v");
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"" + source + "\" -frames:v " +
                          std::to_string(frames) + " " + encode + " -g 300 -f m4v " + path + " 2>&1";
  std::string out;
  if (quortest::Run(cmd, &out) != 0) {
    ADD_FAILURE() << cmd << "\n" << out;
    return "";
  }
  return path;
}

// What ffmpeg's decoder reports for each VOP header, in decode order.
struct PeerVop {
  char type;  // I, P, B, S
  int qp, fcodeForward, fcodeBackward, rounding, alternateScan, topFieldFirst;
  long long time;
};

inline std::vector<PeerVop> FfmpegVops(const std::string& path) {
  std::string out;
  quortest::Run("ffmpeg -hide_banner -threads 1 -debug pict -i " + path + " -f null - 2>&1", &out);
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
    v.rounding = std::atoi(line.c_str() + rnd + 4);
    v.time = std::atoll(line.c_str() + time + 6);
    v.alternateScan = std::atoi(line.c_str() + alt + 5);
    v.topFieldFirst = std::atoi(line.c_str() + top + 5);
    vops.push_back(v);
  }
  return vops;
}

// The md5 of every decoded frame, or empty when ffmpeg reported an error.
inline std::vector<std::string> FfmpegFrameMd5(const std::string& path) {
  std::string out;
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -err_detect explode -i " + path + " -f framemd5 - 2>&1";
  if (quortest::Run(cmd, &out) != 0) return {};
  std::vector<std::string> md5;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find(',') == std::string::npos) return {};  // a message, not a frame
    md5.push_back(line.substr(line.rfind(',') + 1));
  }
  return md5;
}

// Byte offsets of every 00 00 01 xx start code with the given xx.
inline std::vector<size_t> StartCodes(const std::vector<uint8_t>& b, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) at.push_back(i);
  return at;
}

}  // namespace syntaxtest
