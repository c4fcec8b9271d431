// The encode round trip through the library's public interface alone: a clip
// is encoded into an MPEG-4 Part 2 elementary stream, decoded back, and the
// decoded pictures compared with the source.
//
//   quor_encode
//   quor_encode [options] input.y4m output.m4v [output.y4m]
//
// Without arguments it makes a 352x288 clip of 250 frames itself, encodes it
// at 1000 kbit/s in one pass with quarter-pel motion and B-VOPs, and writes
// sample.m4v and its decode, sample.y4m, in the current folder. Either way it
// prints the bitrate, the PSNR of Y, U and V of the decoded pictures against
// the source (from the mean squared error over all frames, as ffmpeg's psnr
// filter reports it), and the encode and decode speeds. Long encodes show
// their progress on standard error when it is a terminal.
//
// The input is a 4:2:0 .y4m clip of even width and height. A bad option or
// a file that cannot be read or written gives a one-line message and exit
// status 2; a failure of the library exit status 1.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "quor.h"

namespace {

constexpr char kUsage[] =
    "usage: quor_encode [options] input.y4m output.m4v [output.y4m]\n"
    "       quor_encode            (a 352x288 clip of its own -> sample.m4v, sample.y4m)\n"
    "options:\n"
    "  -b, --bitrate KBIT     one-pass rate control at KBIT kbit/s (default 1000)\n"
    "  -q, --quantizer Q      a fixed quantiser, 1 to 31, instead of a bitrate\n"
    "  -2, --two-pass         two passes at the bitrate (the log in a temporary file)\n"
    "      --qpel, --no-qpel  quarter-pel motion on (default) or off\n"
    "      --bframes, --no-bframes  B-VOPs on (default) or off\n"
    "  -p, --preset N         speed against quality, 0 to 4 (4 the best quality)\n"
    "  -k, --keyint N         at most N VOPs between I-VOPs (0: every VOP an I-VOP)\n"
    "  -h, --help             this text\n";

// What the command line asks for.
struct Options {
  int32_t kbits = 1000;
  int32_t quantizer = 0;  // 0: rate control at kbits
  bool twoPass = false;
  bool quarterPel = true, bVops = true;
  int32_t preset = -1, keyInterval = -1;  // -1: the library's default
  std::string input, output, decoded;     // no input: the clip of its own
};

// A message of one line and the usage status: for a bad option, and for a
// file that cannot be read or written.
int Usage(const std::string& message) {
  std::fprintf(stderr, "quor_encode: %s (quor_encode --help for the options)\n", message.c_str());
  return 2;
}
int FileError(const std::string& message) {
  std::fprintf(stderr, "quor_encode: %s\n", message.c_str());
  return 2;
}

// A whole decimal number within lo..hi.
bool ParseInt(const char* text, int32_t lo, int32_t hi, int32_t* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (*end || v < lo || v > hi) return false;
  *value = int32_t(v);
  return true;
}

// 0 when the options are good, else the exit status (a message written).
int ParseOptions(int argc, char** argv, Options* o, bool* help) {
  std::vector<std::string> files;
  bool rate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](int32_t lo, int32_t hi, int32_t* v) {
      if (i + 1 >= argc || !ParseInt(argv[i + 1], lo, hi, v)) return false;
      ++i;
      return true;
    };
    if (a == "-h" || a == "--help") {
      *help = true;
      return 0;
    } else if (a == "-b" || a == "--bitrate") {
      if (!value(1, 2000000, &o->kbits)) return Usage(a + " needs a bitrate in kbit/s, 1 to 2000000");
      rate = true;
    } else if (a == "-q" || a == "--quantizer") {
      if (!value(1, 31, &o->quantizer)) return Usage(a + " needs a quantiser from 1 to 31");
    } else if (a == "-2" || a == "--two-pass") {
      o->twoPass = true;
    } else if (a == "--qpel" || a == "--no-qpel") {
      o->quarterPel = a == "--qpel";
    } else if (a == "--bframes" || a == "--no-bframes") {
      o->bVops = a == "--bframes";
    } else if (a == "-p" || a == "--preset") {
      if (!value(0, 4, &o->preset)) return Usage(a + " needs a preset from 0 to 4");
    } else if (a == "-k" || a == "--keyint") {
      if (!value(0, 1000000, &o->keyInterval)) return Usage(a + " needs a key interval from 0 to 1000000");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (o->quantizer && (rate || o->twoPass))
    return Usage("a fixed quantiser goes with neither a bitrate nor two passes");
  if (files.empty() && argc > 1) return Usage("options need an input and an output file");
  if (files.size() == 1) return Usage("an input needs an output file: input.y4m output.m4v [output.y4m]");
  if (files.size() > 3) return Usage("too many files: input.y4m output.m4v [output.y4m]");
  if (files.size() >= 2) {
    o->input = files[0];
    o->output = files[1];
    if (files.size() == 3) o->decoded = files[2];
  } else {
    o->output = "sample.m4v";
    o->decoded = "sample.y4m";
  }
  return 0;
}

// ---- Sources: 4:2:0 pictures, Y then U then V without row gaps ----

struct Source {
  virtual ~Source() = default;
  // The next picture into frame (resized to FrameBytes()); false at the end.
  virtual bool Next(std::vector<uint8_t>* frame) = 0;
  // Back to the first picture, for a second pass.
  virtual bool Rewind() = 0;
  size_t FrameBytes() const { return size_t(width) * size_t(height) * 3 / 2; }
  int32_t width = 0, height = 0;
  int32_t rateNum = 25, rateDen = 1;
  int32_t frames = 0;  // 0 when not known ahead
  std::string aspect = "A1:1", chroma = "C420jpeg";
};

// A clip with moving detail of every scale: a textured background that pans,
// a checkered block that crosses it, and chroma gradients that drift. Made
// with integers alone, so every host makes the same pictures.
struct MadeClip : Source {
  MadeClip() {
    width = 352;
    height = 288;
    frames = 250;
  }
  bool Next(std::vector<uint8_t>* frame) override {
    if (n_ >= frames) return false;
    frame->resize(FrameBytes());
    uint8_t* y = frame->data();
    const int32_t n = n_++;
    const int32_t bx = (n * 3) % (width - 96), by = 64 + ((n * 2) % 160 < 80 ? (n * 2) % 80 : 80 - (n * 2) % 80);
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c) {
        const int32_t u = c + 2 * n, v = r + n;  // the background pans two left, one up per frame
        int32_t s = 40 + Triangle(u * 3) / 3 + Triangle(v * 4) / 4 + Triangle(u + 2 * v) / 3 +
                    ((u >> 4 ^ v >> 4) & 1) * 24;
        if (c >= bx && c < bx + 96 && r >= by && r < by + 64)
          s = ((((c - bx) >> 3) + ((r - by) >> 3)) & 1) ? 210 : 40 + ((c - bx) & 7) * 6;
        y[size_t(r) * width + c] = uint8_t(s);
      }
    const int32_t cw = width / 2, ch = height / 2;
    uint8_t* cb = y + size_t(width) * height;
    uint8_t* cr = cb + size_t(cw) * ch;
    for (int32_t r = 0; r < ch; ++r)
      for (int32_t c = 0; c < cw; ++c) {
        cb[size_t(r) * cw + c] = uint8_t(96 + Triangle(2 * c + n) / 2);
        cr[size_t(r) * cw + c] = uint8_t(96 + Triangle(3 * r + c - n) / 2);
      }
    return true;
  }
  bool Rewind() override {
    n_ = 0;
    return true;
  }

 private:
  // 0 up to 128 and back down over 256 steps.
  static int32_t Triangle(int32_t t) { return t & 128 ? 256 - (t & 255) : t & 255; }
  int32_t n_ = 0;
};

// A .y4m file of 4:2:0 pictures.
struct Y4mFile : Source {
  ~Y4mFile() override {
    if (f_) std::fclose(f_);
  }
  // An empty string when the file opened, else why not.
  std::string Open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) return "cannot read " + path + ": " + std::strerror(errno);
    char line[512];
    if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0 ||
        !std::strchr(line, '\n'))
      return path + " is not a .y4m file";
    for (char* t = std::strtok(line + 10, " \n"); t; t = std::strtok(nullptr, " \n")) {
      int a = 0, b = 0;
      if (t[0] == 'W') width = std::atoi(t + 1);
      if (t[0] == 'H') height = std::atoi(t + 1);
      if (t[0] == 'F' && std::sscanf(t + 1, "%d:%d", &a, &b) == 2 && a > 0 && b > 0) rateNum = a, rateDen = b;
      if (t[0] == 'A') aspect = t;
      if (t[0] == 'C') {
        chroma = t;
        if (std::strncmp(t, "C420", 4) != 0) return path + ": only 4:2:0 pictures can be encoded, not " + (t + 1);
      }
    }
    if (width < 2 || height < 2 || width > 8192 || height > 8192 || (width | height) & 1)
      return path + ": the picture size must be even, 2 to 8192 a side (not " + std::to_string(width) + "x" +
             std::to_string(height) + ")";
    start_ = std::ftell(f_);
    char frame[5];
    if (std::fread(frame, 1, 5, f_) != 5 || std::memcmp(frame, "FRAME", 5) != 0 || !Rewind())
      return path + " holds no picture";
    return {};
  }
  bool Next(std::vector<uint8_t>* frame) override {
    char line[256];
    if (!std::fgets(line, sizeof line, f_) || std::strncmp(line, "FRAME", 5) != 0) return false;
    frame->resize(FrameBytes());
    return std::fread(frame->data(), 1, frame->size(), f_) == frame->size();
  }
  bool Rewind() override { return std::fseek(f_, start_, SEEK_SET) == 0; }

 private:
  FILE* f_ = nullptr;
  long start_ = 0;
};

// ---- Progress on a terminal ----

class Progress {
 public:
  Progress(const char* what, int32_t total)
      : what_(what), total_(total), show_(isatty(STDERR_FILENO) != 0), start_(Clock::now()), last_(start_) {}
  void Frame(int32_t done) {
    if (!show_) return;
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double s = std::chrono::duration<double>(now - start_).count();
    if (total_ > 0)
      std::fprintf(stderr, "\r%s: %d of %d frames, %.1f fps ", what_, done, total_, s > 0 ? done / s : 0.0);
    else
      std::fprintf(stderr, "\r%s: %d frames, %.1f fps ", what_, done, s > 0 ? done / s : 0.0);
    shown_ = true;
  }
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r%60s\r", "");
  }

 private:
  using Clock = std::chrono::steady_clock;
  const char* what_;
  int32_t total_;
  bool show_, shown_ = false;
  Clock::time_point start_, last_;
};

// ---- Decoding back ----

// Decodes the encoder's VOPs as they come, writes the pictures to the .y4m
// file (when there is one) and compares each with its source picture.
class RoundTrip {
 public:
  ~RoundTrip() {
    qz_decoder_close(decoder_);
    if (y4m_) std::fclose(y4m_);
  }
  // The .y4m file of the decoded pictures (null: none), closed by Finish or
  // with the round trip.
  explicit RoundTrip(FILE* y4m) : y4m_(y4m) {}
  // An empty string on success, else why not.
  std::string Open(const Source& s, const uint8_t* vosh, int32_t voshLength) {
    width_ = s.width;
    height_ = s.height;
    decoder_ = qz_decoder_open_by_vosh(vosh, voshLength, 1);
    if (!decoder_) return "cannot open a decoder on the stream's header";
    if (qz_decoder_setoutput(decoder_, QZ_PIXFMT_YUV420_PLANAR_BYREF, &planes_, 0, 0, 0, width_, height_) != QZ_OK)
      return "cannot set the decoder's output";
    if (y4m_) {
      std::fprintf(y4m_, "YUV4MPEG2 W%d H%d F%d:%d Ip %s %s\n", width_, height_, s.rateNum, s.rateDen,
                   s.aspect.c_str(), s.chroma.c_str());
    }
    return {};
  }
  // A source picture, in display order, that a decoded picture will match.
  void Expect(const std::vector<uint8_t>& frame) { sources_.push_back(frame); }
  // One VOP of the stream; false when the decoder fails.
  bool Decode(const uint8_t* vop, int32_t length) {
    const auto t = std::chrono::steady_clock::now();
    FrameRef f = nullptr;
    if (qz_frame_decode(decoder_, &f, vop, length, 0) != QZ_OK) return false;
    // With reordering on, the previous FrameRef now holds the picture due for
    // display: a B-VOP decoded now is swapped into it.
    if (pending_) Show(pending_);
    pending_ = f;
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    return true;
  }
  // The last picture: 0, 1 when the pictures decoded are not the sources
  // one for one, 2 when the .y4m file could not be written.
  int Finish() {
    if (pending_) Show(pending_);
    pending_ = nullptr;
    if (y4m_ && std::fclose(y4m_) != 0) writeFailed_ = true;
    y4m_ = nullptr;
    return writeFailed_ ? 2 : sources_.empty() && frames_ > 0 ? 0 : 1;
  }
  // PSNR of plane 0 (Y), 1 (U) or 2 (V) from the mean squared error over all
  // frames.
  double Psnr(int plane) const { return qz_calc_psnr(frames_ ? mse_[plane] / frames_ : 0.0); }
  int32_t Frames() const { return frames_; }
  double Seconds() const { return seconds_; }

 private:
  void Show(FrameRef f) {
    qz_frame_blit(f);
    const int32_t cw = width_ / 2, ch = height_ / 2;
    picture_.resize(size_t(width_) * height_ * 3 / 2);
    uint8_t* out = picture_.data();
    auto copy = [&](const uint8_t* rows, int32_t step, int32_t w, int32_t h) {
      for (int32_t y = 0; y < h; ++y, out += w) std::memcpy(out, rows + ptrdiff_t(y) * step, size_t(w));
    };
    copy(planes_.y, planes_.yRowStep, width_, height_);
    copy(planes_.u, planes_.uRowStep, cw, ch);
    copy(planes_.v, planes_.vRowStep, cw, ch);
    qz_frame_release(f);  // the planes stay readable only while the FrameRef is held
    ++frames_;
    if (y4m_ && (std::fputs("FRAME\n", y4m_) < 0 ||
                 std::fwrite(picture_.data(), 1, picture_.size(), y4m_) != picture_.size()))
      writeFailed_ = true;
    if (sources_.empty()) return;  // more pictures than sources: Finish reports it
    const uint8_t* s = sources_.front().data();
    const uint8_t* d = picture_.data();
    const size_t luma = size_t(width_) * height_, chroma = size_t(cw) * ch;
    mse_[0] += qz_mse(width_, height_, s, 0, d);
    mse_[1] += qz_mse(cw, ch, s + luma, 0, d + luma);
    mse_[2] += qz_mse(cw, ch, s + luma + chroma, 0, d + luma + chroma);
    sources_.pop_front();
  }

  DecoderHandle decoder_ = nullptr;
  qz_planar_byref planes_{};
  FrameRef pending_ = nullptr;
  FILE* y4m_ = nullptr;
  bool writeFailed_ = false;
  int32_t width_ = 0, height_ = 0, frames_ = 0;
  std::deque<std::vector<uint8_t>> sources_;
  std::vector<uint8_t> picture_;
  double mse_[3] = {0, 0, 0};
  double seconds_ = 0;
};

// ---- Encoding ----

struct PassResult {
  int status = 0;  // the exit status: 0, or 1 with a message written
  int32_t frames = 0;
  int64_t bytes = 0;
  double seconds = 0;  // in qz_encoder_encode
};

// rateControl: 0 fixed quantiser, 1 one-pass, 3 first pass, 4 second pass.
EncoderParameters Parameters(const Options& o, const Source& s, int32_t rateControl, const char* log) {
  EncoderParameters p;
  qz_encoder_parameters_reset(&p);
  p.width = s.width;
  p.height = s.height;
  p.frameRate = float(double(s.rateNum) / s.rateDen);
  p.bitRate = o.quantizer ? 1200000 : o.kbits * 1000;
  p.rateControl = rateControl;
  if (o.quantizer) p.fixedQP = o.quantizer;
  p.preset = o.preset;
  p.keyInterval = o.keyInterval;
  p.passLogPath = log;
  p.quarterPel = o.quarterPel;
  p.bVops = o.bVops;
  return p;
}

// One pass over the source. With a round trip, every VOP goes to the .m4v
// file (out) and to the decoder; without (a first pass), nowhere.
PassResult EncodePass(Source& source, const EncoderParameters& p, const char* what, FILE* out, RoundTrip* trip) {
  PassResult r;
  auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "quor_encode: %s\n", message.c_str());
    r.status = 1;
    return r;
  };
  EncoderHandle encoder = qz_encoder_open(&p);
  if (!encoder) return fail("the encoder refuses these settings");
  struct Closer {
    EncoderHandle e;
    ~Closer() { qz_encoder_close(e); }
  } closer{encoder};
  uint8_t vosh[256];
  const int32_t voshLength = qz_encoder_get_vosh(encoder, vosh, sizeof vosh);
  if (trip) {
    const std::string why = trip->Open(source, vosh, voshLength);
    if (!why.empty()) return fail(why);
  }
  // Room for any VOP: noise at quantiser 1 takes about 5 bytes a pixel.
  std::vector<uint8_t> buffer(size_t(p.width) * size_t(p.height) * 6 + 4096);
  std::vector<uint8_t> frame;
  Progress progress(what, source.frames);
  auto encode = [&](const void* picture) {
    EncodeInput in{};
    in.pixelFormat = QZ_PIXFMT_YUV420_PLANAR;
    in.baseAddress = picture;
    in.rowBytes = p.width;
    in.right = p.width;
    in.bottom = p.height;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    EncodeOutput o{};
    o.buffer = buffer.data();
    o.capacity = int32_t(buffer.size());
    const auto t = std::chrono::steady_clock::now();
    const qz_status s = qz_encoder_encode(encoder, &in, &o);
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    if (s != QZ_OK) return int32_t(-1);
    if (trip && o.bytes > 0) {
      r.bytes += o.bytes;
      if (std::fwrite(o.buffer, 1, size_t(o.bytes), out) != size_t(o.bytes)) return int32_t(-2);
      if (!trip->Decode(o.buffer, o.bytes)) return int32_t(-3);
    }
    return o.bytes;
  };
  auto failed = [&](int32_t why) {
    return fail(why == -1   ? std::string("the encoder failed at frame ") + std::to_string(r.frames) +
                                (p.rateControl == 4 ? " (the library cannot run this second pass)" : "")
                : why == -2 ? "cannot write the stream"
                            : "the decoder failed on the stream");
  };
  while (source.Next(&frame)) {
    if (trip) trip->Expect(frame);
    const int32_t got = encode(frame.data());
    if (got < 0) return failed(got);
    progress.Frame(++r.frames);
  }
  // End of stream: calls without a picture write the VOPs that still wait.
  for (int32_t got; (got = encode(nullptr)) != 0;)
    if (got < 0) return failed(got);
  if (r.frames == 0) {
    fail("the input holds no picture");
    r.status = 2;
  }
  return r;
}

// The encode and its round trip, between the library's qz_init and
// qz_terminate; the exit status.
int Run(const Options& o, Source* source, FILE* out, FILE* y4m) {
  RoundTrip trip(y4m);
  // The two-pass log lives in a temporary file for the length of the run.
  std::string log;
  if (o.twoPass) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/quor2pass-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      std::fclose(out);
      return FileError("cannot make a temporary file for the two-pass log in " + pattern.substr(0, pattern.rfind('/')));
    }
    close(fd);
    log = pattern;
  }
  std::string mode = o.quantizer    ? "fixed quantiser " + std::to_string(o.quantizer)
                     : o.twoPass ? "two-pass at " + std::to_string(o.kbits) + " kbit/s"
                                 : "one-pass at " + std::to_string(o.kbits) + " kbit/s";
  if (o.quarterPel) mode += ", quarter-pel";
  if (o.bVops) mode += ", B-VOPs";
  std::printf("%s: %dx%d at %g fps, %s\n", o.input.empty() ? "a clip of its own" : o.input.c_str(), source->width,
              source->height, double(source->rateNum) / source->rateDen, mode.c_str());
  std::fflush(stdout);

  PassResult first, result;
  if (o.twoPass) {
    first = EncodePass(*source, Parameters(o, *source, 3, log.c_str()), "first pass", nullptr, nullptr);
    if (first.status == 0 && !source->Rewind()) {
      std::fprintf(stderr, "quor_encode: cannot read %s again for the second pass\n", o.input.c_str());
      first.status = 2;
    }
    if (first.status == 0)
      result = EncodePass(*source, Parameters(o, *source, 4, log.c_str()), "second pass", out, &trip);
    else
      result.status = first.status;
    std::remove(log.c_str());
  } else {
    result = EncodePass(*source, Parameters(o, *source, o.quantizer ? 0 : 1, nullptr), "encode", out, &trip);
  }
  const bool closed = std::fclose(out) == 0;
  int status = result.status;
  if (status == 0 && !closed) {
    std::fprintf(stderr, "quor_encode: cannot write %s\n", o.output.c_str());
    status = 2;
  }
  if (const int finished = trip.Finish(); status == 0 && finished == 2) {
    std::fprintf(stderr, "quor_encode: cannot write %s\n", o.decoded.c_str());
    status = 2;
  } else if (status == 0 && finished == 1) {
    std::fprintf(stderr, "quor_encode: %d pictures decoded of %d encoded\n", trip.Frames(), result.frames);
    status = 1;
  }
  if (status == 0) {
    const double seconds = double(result.frames) * source->rateDen / source->rateNum;
    std::printf("%s: %d frames, %lld bytes, %.1f kbit/s\n", o.output.c_str(), result.frames,
                static_cast<long long>(result.bytes), double(result.bytes) * 8 / seconds / 1000);
    std::printf("PSNR Y %.3f dB, U %.3f dB, V %.3f dB%s\n", trip.Psnr(0), trip.Psnr(1), trip.Psnr(2),
                o.decoded.empty() ? "" : (" (" + o.decoded + ")").c_str());
    const double encodeSeconds = result.seconds + first.seconds;
    std::printf("encode %.1f frames per second%s, decode %.1f frames per second\n",
                encodeSeconds > 0 ? result.frames * (o.twoPass ? 2 : 1) / encodeSeconds : 0.0,
                o.twoPass ? " (both passes)" : "", trip.Seconds() > 0 ? trip.Frames() / trip.Seconds() : 0.0);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  if (const int status = ParseOptions(argc, argv, &o, &help)) return status;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  MadeClip clip;
  Y4mFile file;
  Source* source = &clip;
  if (!o.input.empty()) {
    const std::string why = file.Open(o.input);
    if (!why.empty()) return FileError(why);
    source = &file;
  }
  FILE* out = std::fopen(o.output.c_str(), "wb");
  if (!out) return FileError("cannot write " + o.output + ": " + std::strerror(errno));
  FILE* y4m = o.decoded.empty() ? nullptr : std::fopen(o.decoded.c_str(), "wb");
  if (!o.decoded.empty() && !y4m) {
    std::fclose(out);
    return FileError("cannot write " + o.decoded + ": " + std::strerror(errno));
  }
  int status = 1;
  if (qz_init() == QZ_OK) {
    status = Run(o, source, out, y4m);  // closes both files
    qz_terminate();
  } else {
    std::fprintf(stderr, "quor_encode: the library cannot initialise\n");
    std::fclose(out);
    if (y4m) std::fclose(y4m);
  }
  return status;
}
