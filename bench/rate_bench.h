// What the rate-control programs share: moving test sources of ffmpeg as raw
// pictures, our encoder over them in a given rate-control mode, ffmpeg's
// mpeg4 encoder and libxvid at a bitrate, and the PSNR of a stream against
// its source (ffmpeg's psnr filter on the decoded stream).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/pixmap.h"
#include "core/prefs.h"
#include "core/vop.h"
#include "encoder/encode_driver.h"
#include "encoder/pass_settings.h"

namespace ratebench {

constexpr int kRate = 25;

struct Clip {
  const char* name;
  const char* source;  // lavfi source graph
  int width, height, frames;
  int targets[3];  // bits per second
};

struct Variant {
  const char* name;
  bool bVops, quarterPel;
};

inline std::string Temp(const std::string& name) {
  return "/tmp/quor-rate-" + std::to_string(getpid()) + "-" + name;
}

inline long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The source pictures, planar 4:2:0, one after the other.
inline bool MakeSource(const Clip& clip, int frames, const std::string& path) {
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i '%s' -frames:v %d -pix_fmt yuv420p -f rawvideo %s",
                clip.source, frames, path.c_str());
  return std::system(cmd) == 0;
}

// PSNR (the "average" of ffmpeg's psnr filter) of a stream against the
// source; NaN when ffmpeg fails.
inline double Psnr(const std::string& stream, const Clip& clip, const std::string& source) {
  char cmd[2048];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -hide_banner -i %s -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i %s "
                "-lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                stream.c_str(), clip.width, clip.height, kRate, source.c_str());
  FILE* p = popen(cmd, "r");
  if (!p) return NAN;
  char line[1024];
  double psnr = NAN;
  while (std::fgets(line, sizeof line, p))
    if (const char* at = std::strstr(line, "average:")) psnr = std::atof(at + 8);
  pclose(p);
  return psnr;
}

struct Result {
  double kbits = NAN, psnr = NAN;
  double pQuant = NAN;  // mean quantiser of the P-VOPs
  int notCoded = 0;
  int bVops = 0;
};

// Our encoder in rcMode at bitRate over the source; edit changes the
// preferences further. The stream is kept at streamPath, and measured when
// measure is set (a first pass without real output has nothing to measure).
inline Result EncodeOurs(const Clip& clip, int frames, const Variant& variant, int32_t rcMode, int bitRate,
                         const std::string& source, const std::string& streamPath,
                         const std::function<void(Prefs*)>& edit = {}, bool measure = true) {
  Result r;
  const int w = clip.width, h = clip.height;
  ZunikParams* c = NewZunikParamsPtr(kModeEncoder, 1, uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h));
  if (!c) return r;
  Prefs p;
  Prefs_Reset(&p);
  p.rateControlMode = uint32_t(rcMode);
  p.bytesPerFrame = bitRate / 8 / kRate;
  if (variant.bVops) p.flags |= kOptionBVops;
  if (variant.quarterPel) p.flags |= kOptionQuarterPel;
  if (edit) edit(&p);
  Prefs_Params_Set(&p, c);

  const size_t pictureBytes = size_t(w) * size_t(h) * 3 / 2;
  std::vector<uint8_t> picture(pictureBytes), out(pictureBytes * 4 + 4096);
  FILE* in = std::fopen(source.c_str(), "rb");
  FILE* stream = std::fopen(streamPath.c_str(), "wb");
  uint64_t bytes = 0;
  int pVops = 0, pQuantSum = 0;
  bool failed = !in || !stream;
  // The pictures, then calls without one until the waiting B-VOPs are out.
  for (int i = 0; !failed && i < frames + 3; ++i) {
    const bool take = i < frames;
    if (take && std::fread(picture.data(), 1, pictureBytes, in) != pictureBytes) failed = true;
    *c->pixMap = PixMapDesc{take ? picture.data() : nullptr, w, w, 0, h, 0};
    c->pixelFormat = kCorePixelFormatYUV420Planar;
    c->data = out.data();
    c->dataSize = uint32_t(out.size());
    if (CompressPixMap(c) != kCoreOK) failed = true;
    if (c->dataUsed > 0) {
      if (c->lastVopType == kVopNotCoded) r.notCoded += 1;
      if (c->lastVopType == kVopB) r.bVops += 1;
      if (c->lastVopType == kVopP) {
        pVops += 1;
        pQuantSum += c->vop->quant;
      }
      bytes += c->dataUsed;
      std::fwrite(out.data(), 1, c->dataUsed, stream);
    }
  }
  if (in) std::fclose(in);
  if (stream) std::fclose(stream);
  DisposeZunikParamsPtr(c);
  if (failed) return r;
  r.kbits = double(bytes) * 8 * kRate / frames / 1000;
  r.pQuant = pVops > 0 ? double(pQuantSum) / pVops : NAN;
  if (measure) r.psnr = Psnr(streamPath, clip, source);
  return r;
}

// A peer encoder of ffmpeg at bitRate (-b:v) with the same key interval and
// B-VOP and quarter-pel choice; extra goes on its command line (a pass of
// two-pass coding). The stream is measured unless it goes to nothing.
inline Result EncodePeer(const Clip& clip, int frames, const Variant& variant, const char* encoder, int bitRate,
                         const std::string& source, const std::string& streamPath, const std::string& extra = "") {
  Result r;
  const bool discard = streamPath == "-";
  char cmd[2048];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i %s "
                "-frames:v %d -c:v %s -threads 1 -b:v %d -g 300 -bf %d %s %s -f %s %s",
                clip.width, clip.height, kRate, source.c_str(), frames, encoder, bitRate, variant.bVops ? 2 : 0,
                variant.quarterPel ? "-flags +qpel" : "", extra.c_str(), discard ? "null" : "m4v",
                streamPath.c_str());
  if (std::system(cmd) != 0 || discard) return r;
  r.kbits = double(FileSize(streamPath)) * 8 * kRate / frames / 1000;
  r.psnr = Psnr(streamPath, clip, source);
  return r;
}

}  // namespace ratebench
