// Quality per bit of the encoder, driven through the public interface
// (qz_encoder_*) as a host drives it, next to ffmpeg's mpeg4 encoder and libxvid:
// moving ffmpeg test sources at fixed quantisers, every stream decoded by
// ffmpeg's mpeg4 decoder and measured against the source (PSNR of Y and of
// all three planes from the summed squared error of the clip), and per clip
// the Bjontegaard rate difference of our curves against each peer's. Then
// the same clips at matched target bitrates: ours with one-pass rate control
// (mode 1), ffmpeg's mpeg4 and libxvid with -b:v, each with its actual
// bitrate and PSNR.
//
//   encode_quality [--frames N] [--clips name,...] [--sizes 352x288,...]
//                  [--quants 2,3,...] [--targets kbit/s,...] [--no-fixed]
//                  [--work DIR] [--keep]
//
// The matched-bitrate targets of a clip are libxvid's bitrates at quantisers
// 4, 6 and 9 (rates every encoder reaches); --targets replaces them for
// every clip (0: none).
//
// Every command line that makes, encodes or decodes a stream is printed. Not
// a test: it takes minutes.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quor.h"

namespace {

constexpr int kRate = 25;
constexpr int kGop = 250;  // pictures from one I-VOP to the next, for every encoder

struct Options {
  int frames = 300;
  std::vector<std::string> clips = {"testsrc2", "mandelbrot", "cellauto", "pan"};
  std::vector<std::pair<int, int>> sizes = {{352, 288}, {720, 576}};
  std::vector<int> quants = {2, 3, 4, 6, 9, 13};
  std::vector<int> targets;  // kbit/s; empty: by picture size
  bool fixed = true;
  std::string work = "encode_quality_work";
  bool keep = false;
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, sep);)
    if (!item.empty()) out.push_back(item);
  return out;
}

int Run(const std::string& cmd, bool echo = true) {
  if (echo) std::printf("  $ %s\n", cmd.c_str());
  std::fflush(stdout);
  return std::system(cmd.c_str());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bytes.resize(n > 0 ? size_t(n) : 0);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The lavfi input (and filter) of each clip. "pan" moves a window across one
// detailed still, the others are moving sources of their own.
std::string SourceCommand(const std::string& clip, int w, int h, int frames, const std::string& still,
                          const std::string& out) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", w, h);
  const std::string tail = " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -y " + out;
  const std::string head = "ffmpeg -nostdin -v error ";
  if (clip == "pan") {
    // Two samples right and one down per picture, with a slow drift that
    // makes the motion sub-sample.
    return head + "-loop 1 -framerate 25 -i " + still + " -vf \"crop=" + std::to_string(w) + ":" +
           std::to_string(h) + ":x='2.3*n':y='1.1*n+8*sin(n/40)'\"" + tail;
  }
  std::string source = clip;
  if (clip == "mandelbrot") source = "mandelbrot=end_scale=0.01:end_pts=300";
  if (clip == "cellauto") source = "cellauto=rule=18:seed=1";
  const char* join = source.find('=') == std::string::npos ? "=" : ":";
  return head + "-f lavfi -i " + source + join + "size=" + size + ":rate=25" + tail;
}

struct Measure {
  double kbps = 0, psnrY = 0, psnrAll = 0, seconds = 0;
  bool ok = false;
};

double PsnrOf(double se, double samples) { return se <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / se); }

// Decodes with ffmpeg's mpeg4 decoder and measures every picture it shows
// against the source picture of the same time stamp. libxvid through ffmpeg
// loses a picture near the end of its streams (the one before the last
// anchor); pictures a stream does not show are counted and left out.
Measure Evaluate(const std::string& stream, const std::vector<uint8_t>& source, int w, int h, int frames,
                 const std::string& work) {
  Measure m;
  const std::string decoded = work + "/decoded.yuv", times = work + "/decoded.txt";
  if (Run("ffmpeg -nostdin -v error -y -c:v mpeg4 -i " + stream +
              " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + decoded,
          false) != 0 ||
      Run("ffprobe -v error -show_entries frame=best_effort_timestamp_time -of csv=p=0 " + stream +
              " > " + times,
          false) != 0)
    return m;
  const std::vector<uint8_t> pictures = ReadFile(decoded);
  const std::vector<uint8_t> text = ReadFile(times);
  std::remove(decoded.c_str());
  std::remove(times.c_str());
  std::vector<int> index;
  for (const std::string& line : Split(std::string(text.begin(), text.end()), '\n'))
    index.push_back(int(std::lround(std::atof(line.c_str()) * kRate)));
  const size_t ys = size_t(w) * h, cs = size_t((w + 1) / 2) * ((h + 1) / 2), frame = ys + 2 * cs;
  const size_t shown = std::min(pictures.size() / frame, index.size());
  double seY = 0, seAll = 0;
  int measured = 0;
  std::vector<bool> seen(size_t(frames), false);
  for (size_t i = 0; i < shown; ++i) {
    const int n = index[i];
    if (n < 0 || n >= frames || seen[size_t(n)]) continue;
    seen[size_t(n)] = true;
    ++measured;
    const uint8_t* a = pictures.data() + frame * i;
    const uint8_t* b = source.data() + frame * size_t(n);
    for (size_t k = 0; k < frame; ++k) {
      const double d = double(a[k]) - double(b[k]);
      seAll += d * d;
      if (k < ys) seY += d * d;
    }
  }
  if (measured < frames) std::printf("    %d of %d pictures shown\n", measured, frames);
  if (measured < frames - 4) return m;
  m.psnrY = PsnrOf(seY, double(ys) * measured);
  m.psnrAll = PsnrOf(seAll, double(frame) * measured);
  m.kbps = double(ReadFile(stream).size()) * 8.0 * kRate / frames / 1000.0;
  m.ok = true;
  return m;
}

// The matched-bitrate targets in kbit/s: those given, or the bitrates
// libxvid reached at quantisers 4, 6 and 9 (`fixed`: quantiser -> kbit/s),
// rounded to 10 kbit/s, or without those about 0.1, 0.2 and 0.4 bits per
// sample.
std::vector<int> TargetsFor(const Options& o, int w, int h, const std::map<int, double>& fixed) {
  std::vector<int> t;
  if (!o.targets.empty()) {
    for (int k : o.targets)
      if (k > 0) t.push_back(k);
    return t;
  }
  for (int q : {9, 6, 4})
    if (auto it = fixed.find(q); it != fixed.end() && it->second > 0) t.push_back(10 * int(std::lround(it->second / 10)));
  if (!t.empty()) return t;
  const double samplesPerSecond = double(w) * h * kRate;
  for (double bits : {0.1, 0.2, 0.4}) t.push_back(int(samplesPerSecond * bits / 1000));
  return t;
}

// Our encoder through the public interface, as a host drives it: at the
// fixed quantiser q, or with q 0 in one-pass rate control towards kbps; then
// calls without a picture until nothing more comes. preset, quarterPel and
// bVops: -1 keeps the default.
bool EncodeOurs(const std::vector<uint8_t>& raw, int w, int h, int frames, int q, int preset, int quarterPel,
                int bVops, const std::string& out, int kbps = 0) {
  EncoderParameters p;
  qz_encoder_parameters_reset(&p);
  p.width = w;
  p.height = h;
  p.frameRate = float(kRate);
  if (q > 0) {
    p.rateControl = 0;
    p.fixedQP = q;
  } else {
    p.rateControl = 1;
    p.bitRate = kbps * 1000;  // bytesPerFrame kbps * 1000 / 8 / kRate
  }
  p.keyInterval = kGop - 1;  // an I-VOP every keyInterval + 1 pictures
  p.preset = preset;
  p.quarterPel = quarterPel;
  p.bVops = bVops;
  EncoderHandle e = qz_encoder_open(&p);
  if (!e) return false;
  const size_t ys = size_t(w) * h, frame = ys + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
  std::vector<uint8_t> buffer(frame * 6 + 4096), stream;
  // One call; the bytes it wrote, or -1 when it failed.
  auto call = [&](const uint8_t* picture) {
    EncodeInput in{};
    in.pixelFormat = QZ_PIXFMT_YUV420_PLANAR;
    in.baseAddress = picture;
    in.rowBytes = w;
    in.right = w;
    in.bottom = h;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    EncodeOutput o{};
    o.buffer = buffer.data();
    o.capacity = int32_t(buffer.size());
    if (qz_encoder_encode(e, &in, &o) != QZ_OK) return int32_t(-1);
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + o.bytes);
    return o.bytes;
  };
  bool ok = true;
  for (int n = 0; n < frames && ok; ++n) ok = call(raw.data() + frame * size_t(n)) >= 0;
  for (int32_t got = 1; ok && got > 0;) ok = (got = call(nullptr)) >= 0;
  qz_encoder_close(e);
  return ok && WriteFile(out, stream);
}

struct Encoder {
  std::string name;
  // Encodes the raw clip at quantiser q (0: towards kbps) into `out`; false
  // on failure.
  std::function<bool(const std::string& raw, const std::vector<uint8_t>& bytes, int w, int h, int frames, int q,
                     int kbps, const std::string& out)>
      encode;
  bool matched;  // in the matched-bitrate rows too
};

// A peer at the fixed quantiser q, or with q 0 at kbps (-b:v).
bool PeerEncode(const std::string& codec, const std::string& raw, int w, int h, int frames, int q,
                const std::string& out, int kbps = 0) {
  const std::string control =
      q > 0 ? " -qscale:v " + std::to_string(q) : " -b:v " + std::to_string(int64_t(kbps) * 1000);
  return Run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
             std::to_string(h) + " -r 25 -i " + raw + " -frames:v " + std::to_string(frames) + " -threads 1 " +
             codec + " -g " + std::to_string(kGop) + control + " -f m4v " + out) == 0;
}

std::vector<Encoder> Encoders() {
  auto ours = [](int preset, int quarterPel, int bVops) {
    return [=](const std::string&, const std::vector<uint8_t>& bytes, int w, int h, int frames, int q, int kbps,
               const std::string& out) {
      if (q > 0)
        std::printf("  ours: preset %d, quarterPel %d, bVops %d, fixed quantiser %d, keyInterval %d -> %s\n",
                    preset, quarterPel, bVops, q, kGop - 1, out.c_str());
      else
        std::printf("  ours: preset %d, quarterPel %d, bVops %d, one-pass at %d kbit/s, keyInterval %d -> %s\n",
                    preset, quarterPel, bVops, kbps, kGop - 1, out.c_str());
      return EncodeOurs(bytes, w, h, frames, q, preset, quarterPel, bVops, out, kbps);
    };
  };
  auto peer = [](std::string codec) {
    return [=](const std::string& raw, const std::vector<uint8_t>&, int w, int h, int frames, int q, int kbps,
               const std::string& out) { return PeerEncode(codec, raw, w, h, frames, q, out, kbps); };
  };
  return {
      {"ours-p4-qpel-b", ours(4, 1, 1), true},
      {"ours-default", ours(3, -1, -1), false},
      {"ffmpeg-mpeg4", peer("-c:v mpeg4 -flags +mv4+qpel -bf 2"), true},
      {"libxvid", peer("-c:v libxvid -flags +qpel -bf 2"), true},
  };
}

// Bjontegaard rate difference of curve a against curve b: log rate fitted as
// a cubic in PSNR, the mean difference over the PSNR range both cover.
struct Point {
  double rate, psnr;
};

bool CubicFit(const std::vector<Point>& pts, std::array<double, 4>* c) {
  double a[4][5] = {};
  for (const Point& p : pts) {
    const double y = std::log(p.rate);
    double xp[7];
    xp[0] = 1;
    for (int i = 1; i < 7; ++i) xp[i] = xp[i - 1] * p.psnr;
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 4; ++col) a[r][col] += xp[r + col];
      a[r][4] += xp[r] * y;
    }
  }
  for (int i = 0; i < 4; ++i) {
    int pivot = i;
    for (int r = i + 1; r < 4; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    if (std::fabs(a[pivot][i]) < 1e-300) return false;
    for (int col = 0; col < 5; ++col) std::swap(a[i][col], a[pivot][col]);
    for (int r = 0; r < 4; ++r) {
      if (r == i) continue;
      const double f = a[r][i] / a[i][i];
      for (int col = i; col < 5; ++col) a[r][col] -= f * a[i][col];
    }
  }
  for (int i = 0; i < 4; ++i) (*c)[size_t(i)] = a[i][4] / a[i][i];
  return true;
}

double Integral(const std::array<double, 4>& c, double lo, double hi) {
  auto primitive = [&](double x) { return c[0] * x + c[1] * x * x / 2 + c[2] * x * x * x / 3 + c[3] * x * x * x * x / 4; };
  return primitive(hi) - primitive(lo);
}

// Percent; NaN when the curves have fewer than four points or no common range.
double BdRate(std::vector<Point> a, std::vector<Point> b) {
  if (a.size() < 4 || b.size() < 4) return NAN;
  auto range = [](const std::vector<Point>& v, double* lo, double* hi) {
    *lo = 1e9, *hi = -1e9;
    for (const Point& p : v) *lo = std::min(*lo, p.psnr), *hi = std::max(*hi, p.psnr);
  };
  double aLo, aHi, bLo, bHi;
  range(a, &aLo, &aHi);
  range(b, &bLo, &bHi);
  const double lo = std::max(aLo, bLo), hi = std::min(aHi, bHi);
  if (hi <= lo) return NAN;
  std::array<double, 4> ca, cb;
  if (!CubicFit(a, &ca) || !CubicFit(b, &cb)) return NAN;
  const double diff = (Integral(ca, lo, hi) - Integral(cb, lo, hi)) / (hi - lo);
  return (std::exp(diff) - 1.0) * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--frames") o.frames = std::atoi(next.c_str()), ++i;
    else if (a == "--clips") o.clips = Split(next, ','), ++i;
    else if (a == "--quants") {
      o.quants.clear();
      for (const std::string& q : Split(next, ',')) o.quants.push_back(std::atoi(q.c_str()));
      ++i;
    } else if (a == "--sizes") {
      o.sizes.clear();
      for (const std::string& s : Split(next, ',')) {
        int w = 0, h = 0;
        if (std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2) o.sizes.push_back({w, h});
      }
      ++i;
    } else if (a == "--targets") {
      o.targets.clear();
      for (const std::string& t : Split(next, ',')) o.targets.push_back(std::atoi(t.c_str()));
      ++i;
    } else if (a == "--no-fixed") o.fixed = false;
    else if (a == "--work") o.work = next, ++i;
    else if (a == "--keep") o.keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--frames N] [--clips a,b] [--sizes WxH,...] [--quants q,...] [--targets kbit/s,...] "
                   "[--no-fixed] [--work DIR] [--keep]\n",
                   argv[0]);
      return 2;
    }
  }
  if (qz_init() != QZ_OK) return 1;
  Run("mkdir -p " + o.work, false);
  const std::string still = o.work + "/still.png";
  // The detailed picture the pan moves across: a deep view of the
  // Mandelbrot set, larger than any window.
  Run("ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=size=2048x1536:start_x=-0.743643887037151:"
      "start_y=0.131825904205330:start_scale=0.0004:end_scale=0.0004:maxiter=1024 -frames:v 1 " + still);

  const std::vector<Encoder> encoders = Encoders();
  struct Row {
    std::string clip, encoder;
    int q;  // 0: the matched-bitrate row of target kbps
    int kbps;
    Measure m;
  };
  std::vector<Row> rows;
  std::map<std::string, std::map<std::string, std::vector<Point>>> curves;  // clip -> encoder -> points
  for (const auto& [w, h] : o.sizes) {
    for (const std::string& clip : o.clips) {
      const std::string name = clip + "-" + std::to_string(w) + "x" + std::to_string(h);
      std::printf("== %s, %d frames\n", name.c_str(), o.frames);
      const std::string raw = o.work + "/" + name + ".yuv";
      if (Run(SourceCommand(clip, w, h, o.frames, still, raw)) != 0) continue;
      const std::vector<uint8_t> bytes = ReadFile(raw);
      auto point = [&](const Encoder& e, int q, int kbps) {
        const std::string out = o.work + "/" + name + "-" + e.name +
                                (q > 0 ? "-q" + std::to_string(q) : "-" + std::to_string(kbps) + "k") + ".m4v";
        const auto start = std::chrono::steady_clock::now();
        const bool ok = e.encode(raw, bytes, w, h, o.frames, q, kbps, out);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Measure m;
        if (ok) m = Evaluate(out, bytes, w, h, o.frames, o.work);
        m.seconds = seconds;
        if (!o.keep) std::remove(out.c_str());
        const std::string at = q > 0 ? "q" + std::to_string(q) : std::to_string(kbps) + "k";
        std::printf("  %-16s %-6s %s %9.1f kbit/s  Y %6.3f dB  all %6.3f dB  (%.1f s)\n", e.name.c_str(), at.c_str(),
                    m.ok ? "  " : "!!", m.kbps, m.psnrY, m.psnrAll, seconds);
        rows.push_back({name, e.name, q, kbps, m});
        if (m.ok && q > 0) curves[name][e.name].push_back({m.kbps, m.psnrY});
      };
      if (o.fixed)
        for (const Encoder& e : encoders)
          for (int q : o.quants) point(e, q, 0);
      std::map<int, double> xvid;
      for (const Row& r : rows)
        if (r.clip == name && r.encoder == "libxvid" && r.q > 0 && r.m.ok) xvid[r.q] = r.m.kbps;
      for (int kbps : TargetsFor(o, w, h, xvid))
        for (const Encoder& e : encoders)
          if (e.matched) point(e, 0, kbps);
      if (!o.keep) std::remove(raw.c_str());
    }
  }

  std::printf("\n== results (PSNR against the source, ffmpeg's mpeg4 decoder)\n");
  std::printf("%-22s %-16s %3s %10s %9s %9s\n", "clip", "encoder", "q", "kbit/s", "Y dB", "all dB");
  for (const Row& r : rows)
    if (r.q > 0)
      std::printf("%-22s %-16s %3d %10.1f %9.3f %9.3f\n", r.clip.c_str(), r.encoder.c_str(), r.q, r.m.kbps,
                  r.m.psnrY, r.m.psnrAll);
  std::printf("\n== matched bitrates (ours: rate control mode 1; peers: -b:v)\n");
  std::printf("%-22s %-16s %8s %10s %8s %9s %9s\n", "clip", "encoder", "target", "kbit/s", "off", "Y dB", "all dB");
  for (const Row& r : rows)
    if (r.q == 0)
      std::printf("%-22s %-16s %8d %10.1f %+7.1f%% %9.3f %9.3f\n", r.clip.c_str(), r.encoder.c_str(), r.kbps,
                  r.m.kbps, (r.m.kbps / r.kbps - 1.0) * 100.0, r.m.psnrY, r.m.psnrAll);
  std::printf("\n== BD-rate of ours against each peer (Y PSNR; negative: fewer bits for the same quality)\n");
  std::printf("%-22s %-16s %14s %14s\n", "clip", "ours", "vs ffmpeg", "vs libxvid");
  std::map<std::string, std::pair<double, int>> meanX, meanF;
  for (const auto& [clip, byEncoder] : curves) {
    for (const char* mine : {"ours-p4-qpel-b", "ours-default"}) {
      auto find = [&](const char* n) {
        auto it = byEncoder.find(n);
        return it == byEncoder.end() ? std::vector<Point>{} : it->second;
      };
      const double f = BdRate(find(mine), find("ffmpeg-mpeg4")), x = BdRate(find(mine), find("libxvid"));
      std::printf("%-22s %-16s %13.2f%% %13.2f%%\n", clip.c_str(), mine, f, x);
      if (!std::isnan(f)) meanF[mine].first += f, meanF[mine].second += 1;
      if (!std::isnan(x)) meanX[mine].first += x, meanX[mine].second += 1;
    }
  }
  for (const char* mine : {"ours-p4-qpel-b", "ours-default"})
    std::printf("%-22s %-16s %13.2f%% %13.2f%%\n", "mean", mine,
                meanF[mine].second ? meanF[mine].first / meanF[mine].second : NAN,
                meanX[mine].second ? meanX[mine].first / meanX[mine].second : NAN);
  qz_terminate();
  return 0;
}
