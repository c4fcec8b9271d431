// Playback through the decompression sequence on a time base under the
// manual clock, as a player plays a movie: samples handed over in decode
// order at their sample times, shown by the time-base callbacks into two
// guarded destinations in turn. Each picture shown is checked against the
// library's own decode of the same chunks at the levels the component chose
// (replayed from the shim's record), and the pictures' order against the
// peer's display order.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "quor.h"
#include "platform/base_decompressor.h"
#include "platform/system.h"
#include "tests/qtcodec/compress_host.h"
#include "tests/qtcodec/host.h"
#include "tests/qtcodec/queue_host.h"

namespace {

using namespace quortest;

struct Sample {
  const char* name;
  const char* source;
  int width, height, frames;
  const char* options;
  bool avi;
  OSType cType;
  bool esds;  // the description carries the stream's headers
  uint32_t compressorFlags;  // non-zero: made by the component's own compressor, these option bits on
};
// Streams of the component's own compressor (its samples, its 'esds') and
// of the peer's encoders.
const Sample kSamples[] = {
    {"quor-b", "testsrc2", 176, 144, 16, "", false, FourCharCode("mp4v"), true, 0x10},
    {"quor-qpel-b", "testsrc2", 176, 144, 16, "", false, FourCharCode("mp4v"), true, 0x14},
    {"mpeg4-b", "testsrc2", 176, 144, 16, "-c:v mpeg4 -bf 2 -q:v 4", false, FourCharCode("mp4v"), true, 0},
    {"mpeg4-b-by-code", "testsrc2", 176, 144, 16, "-c:v mpeg4 -bf 2 -q:v 4", false, FourCharCode("mp4v"), false, 0},
    {"mpeg4-qpel-b-174x98", "testsrc2", 174, 98, 16, "-c:v mpeg4 -bf 1 -flags +qpel -q:v 4", false,
     FourCharCode("mp4v"), true, 0},
    {"xvid-gmc-b", "testsrc2", 176, 144, 16, "-vf scroll=h=0.013:v=0.007 -c:v libxvid -gmc 1 -bf 2 -q:v 4", false,
     FourCharCode("mp4v"), true, 0},
    {"xvid-by-code", "testsrc", 176, 144, 16, "-c:v libxvid -bf 1 -q:v 4", false, FourCharCode("XVID"), false, 0},
    {"interlaced", "testsrc2", 176, 144, 16, "-c:v mpeg4 -bf 0 -flags +ildct+ilme -q:v 4", false,
     FourCharCode("mp4v"), true, 0},
    {"div3", "mandelbrot", 160, 120, 16, "-c:v msmpeg4 -q:v 4", true, FourCharCode("DIV3"), false, 0},
};
const OSType kTypes[] = {FourCharCode("yuvs"), FourCharCode("2vuy"), FourCharCode("y420")};

// A picture as shown: the host's frame, the FrameRef drawn (the shim's
// number) and the destination's bytes at its completion.
struct Shown {
  intptr_t frame;
  int32_t frameRef;
  OSErr result;
  Bytes picture;
  bool drawn;
};

struct Player {
  std::unique_ptr<Destination> dst[2];
  std::mutex lock;
  std::vector<Shown> shown;
};
Player* gPlayer;

void ShowCompletion(OSErr result, int16_t, intptr_t frame) {
  Player& p = *gPlayer;
  const Destination& d = *p.dst[frame % 2];
  Shown s{frame, TheShim().TakeLastBlit(), result, d.Picture(), true};
  s.drawn = d.type != FourCharCode("y420") || d.HeaderWritten();
  std::lock_guard<std::mutex> l(p.lock);
  p.shown.push_back(std::move(s));
}

// What the compressor made of a sample: its samples that hold a VOP, and its
// 'esds' payload.
struct Made {
  std::vector<Bytes> chunks;
  Bytes esds;
};
std::map<std::string, Made> gMade;

// A stream of the component's compressor from testsrc2 in 'yuvs' frames at
// fixed quantiser 4, and ffmpeg's view of it: the decode and the picture
// types of the elementary stream of its header and samples.
const PeerStream& CompressorPeer(const Sample& s) {
  static std::map<std::string, PeerStream> cache;
  auto found = cache.find(s.name);
  if (found != cache.end()) return found->second;
  PeerStream& peer = cache[s.name];
  const SourceLayout& layout = LayoutOf(FourCharCode("yuvs"));
  const SourceClip& clip = Clip(layout, s.width, s.height, s.frames);
  if (clip.frames != s.frames) return peer;
  ComponentInstance ci = nullptr;
  if (OpenAComponent(Compressor(), &ci) != noErr) return peer;
  Prefs prefs = FixedQuantiser(ci, 4);
  prefs.flags |= s.compressorFlags;
  SetPrefs(ci, prefs);
  const Compressed c = CompressClip(ci, layout, clip);
  CloseComponent(ci);
  if (c.begin != noErr || c.frameError != noErr) return peer;
  Made& made = gMade[s.name];
  made.esds = c.esds;
  for (const Bytes& sample : c.samples)
    if (sample.size() > 1) made.chunks.push_back(sample);
  peer.file = ElementaryStream(c);
  const std::string base = ScratchFolder("compressed") + "/" + s.name, file = base + ".m4v";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return peer;
  std::fwrite(peer.file.data(), 1, peer.file.size(), f);
  std::fclose(f);
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -threads 1 -f m4v -i " + file +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + base + ".yuv" +
                          " && ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 -f m4v " +
                          file + " > " + base + ".probe";
  if (std::system(cmd.c_str()) != 0) return peer;
  auto read = [](const std::string& path) {
    Bytes b;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
      uint8_t buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) b.insert(b.end(), buffer, buffer + n);
      std::fclose(in);
    }
    return b;
  };
  peer.yuv = read(base + ".yuv");
  for (uint8_t ch : read(base + ".probe"))
    if (ch >= 'A' && ch <= 'Z') peer.probe.push_back(char(ch));
  peer.width = s.width, peer.height = s.height;
  return peer;
}

const PeerStream& PeerOf(const Sample& s) {
  return s.compressorFlags ? CompressorPeer(s) : Peer(s.name, s.source, s.width, s.height, s.frames, s.options, s.avi);
}

std::vector<Bytes> Chunks(const Sample& s, const PeerStream& peer) {
  if (s.compressorFlags) return gMade[s.name].chunks;
  return s.avi ? AviChunks(peer.file) : SplitVops(peer.file);
}

// Plays a sample; the pictures shown, in the order of their completions.
std::vector<Shown> Play(const Sample& s, const PeerStream& peer, OSType type, bool catchUp) {
  Player player;
  gPlayer = &player;
  for (auto& d : player.dst) d = std::make_unique<Destination>(type, s.width, s.height);
  std::vector<Bytes> chunks = Chunks(s, peer);
  const Bytes atoms = s.compressorFlags ? Atom(FourCharCode("esds"), gMade[s.name].esds)
                      : s.esds        ? Atom(FourCharCode("esds"), EsdsPayload(LeadingHeaders(peer.file)))
                                      : Bytes{};
  ImageDescriptionHandle desc = NewDescription(s.cType, int16_t(s.width), int16_t(s.height), 24, atoms);
  TimeBase_SetClock(ClockNanoseconds() + 1000000000);
  TimeBase tb = NewTimeBase();
  SetTimeBaseValue(tb, 0, 600);
  SetTimeBaseRate(tb, 0x10000);
  const uint64_t zero = ClockNanoseconds();
  auto clockTo = [&](double ms) { TimeBase_SetClock(std::max(zero + uint64_t(std::max(ms, 0.0) * 1e6), ClockNanoseconds())); };

  ImageSequence seq = 0;
  EXPECT_EQ(DecompressSequenceBegin(&seq, desc, &player.dst[0]->pixmap, &player.dst[0]->dstRect, nullptr, nullptr),
            noErr);
  EXPECT_EQ(SetDSequenceTimeBase(seq, tb), noErr);
  const ICMCompletionProcRecord done{ShowCompletion, 0};
  for (size_t i = 0; i < chunks.size(); ++i) {
    SetDSequenceDestination(seq, &player.dst[i % 2]->pixmap, &player.dst[i % 2]->dstRect);
    const ICMFrameTimeRecord when{Int64ToWide(int64_t(i) * 24), 600, tb, 24};
    ICMCompletionProcRecord completion = done;
    completion.completionRefCon = intptr_t(i);
    EXPECT_EQ(DecompressSequenceFrameWhen(seq, reinterpret_cast<Ptr>(chunks[i].data()), int32_t(chunks[i].size()),
                                          catchUp ? codecConditionCatchUpDiff : 0, &completion, &when, nullptr),
              noErr);
    clockTo((double(i) - 1) * 40);  // a frame ahead of the display
  }
  clockTo(double(chunks.size() + 2) * 40);
  EXPECT_EQ(CDSequenceEnd(seq), noErr);
  DisposeTimeBase(tb);
  DisposeDescription(desc);
  System_RunClock();
  for (auto& d : player.dst) EXPECT_TRUE(d->GuardsIntact()) << "a write outside the picture";
  gPlayer = nullptr;
  return std::move(player.shown);
}

// The library's own decode of what the component decoded: the shim's record
// replayed call by call into a destination of the same layout. The picture of
// each FrameRef at the moment the component drew it.
std::map<int32_t, Bytes> Replay(OSType type, int width, int height, bool* drawnAll) {
  std::map<int32_t, Bytes> pictures;
  Destination dst(type, width, height);
  DecoderHandle d = nullptr;
  std::map<int32_t, FrameRef> frames;
  QuorShimEvent output{};
  *drawnAll = true;
  EXPECT_EQ(qz_init(), QZ_OK);
  for (int32_t i = 0; i < TheShim().EventCount(); ++i) {
    QuorShimEvent e;
    TheShim().Event(i, &e);
    switch (e.kind) {
      case kShimOpen:
        d = e.data ? qz_decoder_open_by_vosh(e.data, e.length, 80) : qz_decoder_open(uint32_t(e.value), e.right, e.bottom, 80);
        EXPECT_NE(d, nullptr);
        break;
      case kShimPoke: qz_decoder_poke(d, e.selector, e.value); break;
      case kShimSetOutput: output = e; break;
      case kShimDecode: {
        FrameRef f = nullptr;
        EXPECT_EQ(qz_frame_decode(d, &f, e.data, e.length, e.level), e.status);
        if (e.frame) frames[e.frame] = f;
        break;
      }
      case kShimBlit:
        dst.Clear();
        qz_decoder_setoutput(d, qz_pixel_format(output.format), dst.RectBase(), output.rowBytes, 0, 0, output.right,
                             output.bottom);
        qz_frame_blit(frames[e.frame]);
        if (type == FourCharCode("y420") && !dst.HeaderWritten()) *drawnAll = false;
        pictures[e.frame] = dst.Picture();
        break;
      case kShimRelease: qz_frame_release(frames[e.frame]); frames.erase(e.frame); break;
      default: break;
    }
  }
  for (auto& [id, f] : frames) qz_frame_release(f);
  qz_decoder_close(d);
  qz_terminate();
  return pictures;
}

// The picture as planar 4:2:0: the packed layouts' luma, and the chroma of
// their even rows.
Bytes AsYuv420(const Bytes& picture, OSType type, int w, int h) {
  if (type == FourCharCode("y420")) return picture;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Bytes out(size_t(w * h + 2 * cw * ch));
  const bool yFirst = type == FourCharCode("yuvs");
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const uint8_t* pair = &picture[size_t(r * w * 2 + (c / 2) * 4)];
      out[size_t(r * w + c)] = yFirst ? pair[(c & 1) * 2] : pair[1 + (c & 1) * 2];
      if (r % 2 == 0 && c % 2 == 0) {
        out[size_t(w * h + (r / 2) * cw + c / 2)] = yFirst ? pair[1] : pair[0];
        out[size_t(w * h + cw * ch + (r / 2) * cw + c / 2)] = yFirst ? pair[3] : pair[2];
      }
    }
  return out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

struct Playback : ::testing::TestWithParam<Sample> {
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    BaseDecompressor_Reset();
    WriteOptIn(kCFBooleanTrue);  // Simple Profile streams stay with the component
  }
  void TearDown() override { WriteOptIn(nullptr); }
};

TEST_P(Playback, EveryPictureIsTheLibrarysOwnInDisplayOrder) {
  const Sample& s = GetParam();
  const PeerStream& peer = PeerOf(s);
  ASSERT_FALSE(peer.file.empty());
  const size_t frames = Chunks(s, peer).size();
  if (s.compressorFlags) {
    EXPECT_EQ(frames, size_t(s.frames)) << "one VOP a picture, the held ones drained";
  }
  const size_t frameBytes = size_t(s.width * s.height) + 2 * size_t((s.width + 1) / 2 * ((s.height + 1) / 2));
  ASSERT_EQ(peer.yuv.size(), peer.probe.size() * frameBytes);
  for (OSType type : kTypes) {
    for (bool catchUp : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::string(reinterpret_cast<const char*>(&type), 4)
                                      << (catchUp ? " catch-up" : ""));
      TheShim().Reset();
      const std::vector<Shown> shown = Play(s, peer, type, catchUp);

      // One completion per frame, each drawn, every FrameRef released once.
      ASSERT_EQ(shown.size(), frames);
      for (const Shown& p : shown) EXPECT_EQ(p.result, noErr);
      int32_t made, released, bad;
      TheShim().FrameStats(&made, &released, &bad);
      EXPECT_EQ(made, released);
      EXPECT_EQ(bad, 0);

      bool drawnAll = true;
      const std::map<int32_t, Bytes> reference = Replay(type, s.width, s.height, &drawnAll);
      std::vector<Bytes> distinct;
      for (const Shown& p : shown) {
        ASSERT_NE(p.frameRef, 0) << "frame " << p.frame << " drawn nothing";
        if (!p.drawn) continue;  // planes out of a 32-bit offset's reach (64-bit hosts)
        ASSERT_TRUE(reference.count(p.frameRef));
        EXPECT_TRUE(p.picture == reference.at(p.frameRef)) << "frame " << p.frame << " differs from the library's";
        if (distinct.empty() || distinct.back() != p.picture) distinct.push_back(p.picture);
      }
      if (type == FourCharCode("y420") && sizeof(void*) > 4 && distinct.empty()) continue;
      ASSERT_TRUE(type != FourCharCode("y420") || sizeof(void*) > 4 || drawnAll);
      if (!catchUp) continue;

      // Decoded at level 0, each picture is the peer's, in its display order;
      // only the last pictures, still held by the decoder, are missing.
      for (int32_t i = 0; i < TheShim().EventCount(); ++i) {
        QuorShimEvent e;
        TheShim().Event(i, &e);
        if (e.kind == kShimDecode) {
          EXPECT_EQ(e.level, 0);
        }
      }
      std::vector<size_t> order;
      for (const Bytes& picture : distinct) {
        const Bytes yuv = AsYuv420(picture, type, s.width, s.height);
        size_t best = 0;
        double bestPsnr = -1;
        for (size_t k = 0; k < peer.probe.size(); ++k) {
          const double psnr = Psnr(yuv.data(), &peer.yuv[k * frameBytes], frameBytes);
          if (psnr > bestPsnr) bestPsnr = psnr, best = k;
        }
        EXPECT_GE(bestPsnr, 50.0) << "picture " << order.size();
        order.push_back(best);
      }
      for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], k) << "display order";
      EXPECT_GE(order.size() + 2, peer.probe.size()) << "pictures lost";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, Playback, ::testing::ValuesIn(kSamples),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(uint8_t(c))) c = '_';
                           return n;
                         });

}  // namespace
