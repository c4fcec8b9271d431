/*
 * Makes the media tests' inputs and measures their results. Pictures and sound come from formulas,
 * so a test can compute them again and compare; the encoders feed them frame by frame to
 * libavcodec, collect the packets that come out after each frame, then send a null frame to
 * collect the rest. Decoding and probing go through the shell to the command-line tools, and
 * BestLag finds how far decoded sound is shifted. Two small owners open a data handler and an
 * exporter's procedures and release them in their destructors. Most setup steps are checked with
 * EXPECT, which records a failure and lets the helper run on.
 */
#include "tests/media/media_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace mediatest {

int Shell(const std::string& command, std::string* out) {
  // The test for a redirection is textual: "2>" anywhere in the command, even inside a quoted
  // path, keeps the error output from being merged.
  return quortest::Run(command.find("2>") == std::string::npos ? command + " 2>&1" : command, out);
}

std::string Probe(const std::string& args, const std::string& path, const char* level) {
  std::string out;
  // The path is quoted and so stays one argument when it has spaces; args is not, so that it can
  // hold several options. The exit status is dropped, so a failed probe shows only in the returned
  // text.
  Shell("ffprobe -v " + std::string(level) + " " + args + " '" + path + "'", &out);
  return out;
}

std::vector<uint8_t> TestPicture(int w, int h, int k) {
  // One luma plane and two quarter-size chroma planes: 64 x 48 gives 3072 + 768 + 768 = 4608
  // bytes. Both sides must be even, or w * h / 4 would no longer equal (w / 2) * (h / 2).
  std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
  uint8_t* y = p.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // A gradient that slides, and a square that moves across it.
      const bool square = ((i - 3 * k) % w + w) % w < 24 && ((j - 2 * k) % h + h) % h < 24;
      // The background stays within 16..215, so the square at 235 always stands out. The doubled
      // remainder above is needed because % keeps the sign: with w = 64 and k = 1, column 0 gives
      // -3, then 61, which is outside a square covering columns 3 to 26.
      y[j * w + i] = square ? 235 : uint8_t(16 + ((i + 2 * k) * 3 + j) % 200);
    }
  for (int j = 0; j < h / 2; ++j)
    for (int i = 0; i < w / 2; ++i) {
      // U varies along a row within 108..147 and V down a column within 113..142, so swapped
      // chroma planes would show.
      u[j * (w / 2) + i] = uint8_t(128 + ((i + k) % 40) - 20);
      v[j * (w / 2) + i] = uint8_t(128 + ((j + k) % 30) - 15);
    }
  return p;
}

std::vector<uint8_t> EsdsPayload(const std::vector<uint8_t>& header) {
  // Seven bits a byte, the high bit set on all but the last: 34 becomes 80 80 80 22 in hex. The
  // fixed four bytes keep the sums below independent of the header's size, which must fit in 28
  // bits.
  auto length = [](uint32_t n) {
    return std::vector<uint8_t>{uint8_t(0x80 | ((n >> 21) & 0x7F)), uint8_t(0x80 | ((n >> 14) & 0x7F)),
                                uint8_t(0x80 | ((n >> 7) & 0x7F)), uint8_t(n & 0x7F)};
  };
  const uint32_t h = uint32_t(header.size());
  std::vector<uint8_t> out = {0, 0, 0, 0, 0x03};
  auto add = [&out](const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); };
  // Counts everything after this length: 3 bytes, a tag, a 4-byte length, 13 bytes, a tag, a
  // 4-byte length, the header and the 3 closing bytes, so h + 29. Any change to the literals below
  // must change this sum too.
  add(length(h + 29));
  add({0, 0, 0x10, 0x04});
  // The inner block ends with the header, before the 3 closing bytes: 13 + 1 + 4 + h = h + 18.
  add(length(h + 18));
  add({0x20, 0x11, 0x00, 0x10, 0x00, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0x05});
  add(length(h));
  add(header);
  add({0x06, 0x01, 0x02});
  return out;
}

VideoStream EncodeMpeg4(int w, int h, int frames, int maxB, int64_t duration) {
  VideoStream s;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = w;
  c->height = h;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Reduced because the MPEG-4 encoder takes a time base denominator of at most 65535: a duration
  // of 4004 gives 1001/30000.
  av_reduce(&c->time_base.num, &c->time_base.den, duration, 120000, INT32_MAX);
  c->framerate = AVRational{c->time_base.den, c->time_base.num};
  c->gop_size = 12;
  c->max_b_frames = maxB;
  c->bit_rate = 400000;
  c->thread_count = 1;
  // The global header flag puts the stream header into extradata, where it is read below, and
  // bitexact keeps the library's version out of the stream.
  c->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_GLOBAL_HEADER;
  EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
  s.timeBase = c->time_base;
  s.header.assign(c->extradata, c->extradata + c->extradata_size);
  s.esds = EsdsPayload(s.header);
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  // Takes every packet ready after one picture. When the encoder holds the picture back, a
  // placeholder is recorded, so each picture still has its call; the final drain passes -1, which
  // permits several packets and adds no placeholder. The time is that of the call, while pts tells
  // which picture the packet holds.
  auto take = [&](int64_t time) {
    int got = 0;
    while (avcodec_receive_packet(c, p) == 0) {
      // The bytes are copied, since the unref below gives up the packet's data.
      s.calls.push_back({std::vector<uint8_t>(p->data, p->data + p->size), time, duration, false,
                         (p->flags & AV_PKT_FLAG_KEY) != 0, p->pts, p->dts});
      av_packet_unref(p);
      ++got;
      EXPECT_TRUE(time < 0 || got == 1) << "one VOP per picture";
    }
    if (got == 0 && time >= 0) s.calls.push_back({{0x7F}, time, duration, true, false, 0, 0});
  };
  for (int k = 0; k < frames; ++k) {
    // The unref at the end of each round clears these fields, so they are set again for every
    // picture.
    f->format = c->pix_fmt;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    const std::vector<uint8_t> picture = TestPicture(w, h, k);
    const uint8_t* planes[3] = {picture.data(), picture.data() + w * h, picture.data() + w * h * 5 / 4};
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
      // Copied row by row because linesize can be wider than the visible row.
      for (int row = 0; row < ph; ++row)
        std::memcpy(f->data[plane] + row * f->linesize[plane], planes[plane] + row * pw, size_t(pw));
    }
    f->pts = k;
    EXPECT_EQ(avcodec_send_frame(c, f), 0);
    av_frame_unref(f);
    take(k * duration);
  }
  avcodec_send_frame(c, nullptr);
  take(-1);
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return s;
}

std::vector<int16_t> TestSound(int rate, int channels, int frames) {
  std::vector<int16_t> s(size_t(frames) * channels);
  for (int n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c) {
      // A tone per channel under a slow swell, so that a shift by any lag
      // shows in the correlation.
      const double envelope = 0.3 + 0.7 * double((n * 7) % rate) / rate;
      // The swell runs from 0.3 up to 1.0 seven times a second and the peak is 9000, well within
      // 16 bits. Channel 0 has 300 Hz and channel 1 has 470 Hz.
      s[size_t(n) * channels + c] = int16_t(9000.0 * envelope * std::sin(2.0 * M_PI * (300.0 + 170.0 * c) * n / rate));
    }
  return s;
}

AudioStream EncodeAudio(const char* encoder, int rate, int channels, int frames, int chunkFrames) {
  AudioStream a;
  a.rate = rate;
  a.channels = channels;
  a.source = TestSound(rate, channels, frames);
  // PCM needs no encoder: the packets are the source's own bytes, the last one shorter. 10000
  // frames in chunks of 4000 give 4000, 4000 and 2000.
  if (std::strcmp(encoder, "pcm_s16le") == 0) {
    for (int at = 0; at < frames; at += chunkFrames) {
      const int n = std::min(chunkFrames, frames - at);
      const auto* b = reinterpret_cast<const uint8_t*>(a.source.data() + size_t(at) * channels);
      a.packets.emplace_back(b, b + size_t(n) * channels * 2);
    }
    return a;
  }
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = rate;
  av_channel_layout_default(&c->ch_layout, channels);
  c->sample_fmt = std::strcmp(encoder, "aac") == 0 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  c->time_base = AVRational{1, rate};
  c->bit_rate = 128000;
  c->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_GLOBAL_HEADER;
  EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
  if (c->extradata) a.config.assign(c->extradata, c->extradata + c->extradata_size);
  // A frame_size of 0 means that the encoder takes any length, as the PCM ones do; AAC fixes it,
  // and only the last frame may be shorter.
  const int step = c->frame_size > 0 ? c->frame_size : chunkFrames;
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, p) == 0) {
      a.packets.emplace_back(p->data, p->data + p->size);
      av_packet_unref(p);
    }
  };
  for (int at = 0; at < frames; at += step) {
    const int n = std::min(step, frames - at);
    f->format = c->sample_fmt;
    f->nb_samples = n;
    f->sample_rate = rate;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    av_frame_get_buffer(f, 0);
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < channels; ++ch) {
        const int16_t v = a.source[size_t(at + i) * channels + ch];
        // Planar float has one buffer per channel with samples in [-1, 1); the 16-bit format
        // interleaves all channels in the first buffer.
        if (c->sample_fmt == AV_SAMPLE_FMT_FLTP)
          reinterpret_cast<float*>(f->data[ch])[i] = float(v) / 32768.0f;
        else
          reinterpret_cast<int16_t*>(f->data[0])[i * channels + ch] = v;
      }
    f->pts = at;
    EXPECT_EQ(avcodec_send_frame(c, f), 0);
    av_frame_unref(f);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return a;
}

std::vector<int16_t> DecodeS16(const std::string& path, const std::string& out) {
  Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a -f s16le '" + out + "'");
  const std::vector<uint8_t> b = ReadFile(out);
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Correlates channel 0 at each lag, using every third frame. A positive lag means that the decoded
// sound comes late: source frame n matches decoded frame n + lag. The source needs more than 8192
// frames, or every score is 0 and the result is -range.
int BestLag(const std::vector<int16_t>& decoded, const std::vector<int16_t>& source, int channels, int range) {
  int best = 0;
  double bestScore = -1e300;
  const int64_t frames = int64_t(source.size()) / channels;
  for (int lag = -range; lag <= range; ++lag) {
    double score = 0;
    for (int64_t n = 4096; n < frames - 4096; n += 3) {
      const int64_t m = n + lag;
      if (m < 0 || size_t(m * channels) >= decoded.size()) continue;
      score += double(source[size_t(n * channels)]) * decoded[size_t(m * channels)];
    }
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

Destination::Destination(const std::string& path) {
  Handle ref = nullptr;
  EXPECT_EQ(PtrToHand(path.c_str(), &ref, Size(path.size() + 1)), noErr);
  Component c = GetDataHandler(ref, rAliasType, kDataHCanWrite);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(OpenAComponent(c, &handler), noErr);
  EXPECT_EQ(DataHSetDataRef(handler, ref), noErr);
  EXPECT_EQ(DataHCreateFile(handler, kExportFileCreator, false), noErr);
  EXPECT_EQ(DataHOpenForWrite(handler), noErr);
  DisposeHandle(ref);
  // The callbacks are made from the address of the member io, so a copied Destination would hold
  // callbacks made from the first object's io.
  io = DataHandlerIO_Make(handler);
  callbacks = DataHandlerIO_Callbacks(&io);
}

Destination::~Destination() {
  if (handler) CloseComponent(handler);
}

ExportSource::ExportSource(Movie movie, OSType type, ComponentInstance shared) : exporter(shared) {
  if (!exporter) {
    // The same bits serve as flags and as mask, so only a component with both of them set is
    // found.
    const ComponentDescription d{MovieExportType, MovieFileType, kAppleManufacturer,
                                 canMovieExportFromProcedures | movieExportMustGetSourceMediaType,
                                 canMovieExportFromProcedures | movieExportMustGetSourceMediaType};
    Component c = FindNextComponent(nullptr, &d);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(OpenAComponent(c, &exporter), noErr);
    own = true;
  }
  made = OSErr(MovieExportNewGetDataAndPropertiesProcs(exporter, type, &scale, movie, nullptr, 0,
                                                       GetMovieDuration(movie), &property, &data, &refCon));
}

ExportSource::~ExportSource() {
  // The procedures were made by the exporter, so they are disposed of before an exporter of its
  // own is closed; a shared one stays open for its owner.
  if (made == noErr) {
    EXPECT_EQ(MovieExportDisposeGetDataAndPropertiesProcs(exporter, property, data, refCon), noErr);
  }
  if (own) CloseComponent(exporter);
}

OSErr ExportSource::Get(TimeValue time, int32_t count, MovieExportGetDataParams* g) {
  if (made != noErr) return made;
  *g = MovieExportGetDataParams{};
  g->recordSize = sizeof *g;
  g->trackID = 1;
  g->sourceTimeScale = scale;
  g->requestedTime = time;
  g->requestedSampleCount = count;
  g->durationPerSample = 1;
  return data(refCon, g);
}

double ExportSource::Duration() {
  TimeRecord r{};
  EXPECT_EQ(property(refCon, 1, movieExportDuration, &r), noErr);
  // A zero scale, as when the property call fails and leaves the record cleared, gives 0 and not a
  // division by zero.
  return r.scale ? double(WideToInt64(r.value)) / r.scale : 0;
}

}  // namespace mediatest
