// The audio converter's standard compression component ('scdi' 'audi') over
// libswresample and libavcodec; see platform/audio_converter.h.
#include "platform/audio_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/appkit.h"
#include "platform/builtin_components.h"
#include "platform/navigation.h"  // userCanceledErr

namespace {

// Samples per channel in one AAC packet; OpenConversion refuses an encoder with another frame
// size.
constexpr int kAACFrame = 1024;
constexpr int kAACPriming = 1024;       // what the multiplexing layer declares
// Sets both the reported maximum packet size and the buffer size in the 'esds': 1536 bytes for
// stereo.
constexpr uint32_t kAACPacketBytesPerChannel = 768;  // 6144 bits
constexpr uint32_t kMinBitRate = 8000, kMaxBitRate = 1536000;
constexpr int kMaxChannels = 8;
constexpr double kMinRate = 1000, kMaxRate = 384000;
// Upper limit, in frames, for one request to the client's input procedure.
constexpr int kMaxInputAsk = 1 << 16;

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// Appends, highest byte first: 64000 becomes 00 00 FA 00.
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(uint8_t(v >> shift));
}

// The layout of a channel count, for both sides of the resampler; three
// channels as 3.0, which AAC has a configuration for.
AVChannelLayout LayoutOf(int channels) {
  AVChannelLayout l{};
  if (channels == 3) {
    l = AV_CHANNEL_LAYOUT_SURROUND;
  } else {
    // The library's default for three channels is 2.1, hence the separate case above.
    av_channel_layout_default(&l, channels);
  }
  return l;
}

// Looked up by name, so that another encoder registered for the same codec is not picked. The
// result is null when the library was built without it, and callers test for that.
const AVCodec* AacEncoder() { return avcodec_find_encoder_by_name("aac"); }

bool AacTakesRate(int rate) {
  const AVCodec* c = AacEncoder();
  if (!c || !c->supported_samplerates) return false;
  // The library ends this list with 0.
  for (const int* r = c->supported_samplerates; *r; ++r)
    if (*r == rate) return true;
  return false;
}

// The lowest rate the encoder takes at or above rate (its highest above them all).
int AacRateFor(int rate) {
  const AVCodec* c = AacEncoder();
  // best stays 0 until a rate at or above the wanted one turns up. If the list were 44100, 48000
  // and 96000, then 50000 would give 96000, and so would 192000. Without an encoder the result is
  // 0, which AacTakesRate then refuses.
  int best = 0, highest = 0;
  if (c && c->supported_samplerates)
    for (const int* r = c->supported_samplerates; *r; ++r) {
      highest = std::max(highest, *r);
      if (*r >= rate && (best == 0 || *r < best)) best = *r;
    }
  return best ? best : highest;
}

// Seven is left out because AAC's standard channel configurations go from six channels straight to
// eight.
bool AacTakesChannels(int channels) { return channels >= 1 && channels <= kMaxChannels && channels != 7; }

// Gatekeeper for tags from the client's list and from stored settings; LayoutName and the dialog's
// bit rate default rely on it.
bool KnownLayout(uint32_t tag) {
  switch (tag) {
    case kAudioChannelLayoutTag_Mono:
    case kAudioChannelLayoutTag_Stereo:
    case kAudioChannelLayoutTag_MPEG_5_1_A:
    case kAudioChannelLayoutTag_MPEG_5_1_B:
    case kAudioChannelLayoutTag_MPEG_5_1_C:
    case kAudioChannelLayoutTag_MPEG_5_1_D: return true;
    default: return false;
  }
}

// The default case stands for MPEG_5_1_D, since the dialog passes in tags that KnownLayout
// accepted, or mono and stereo.
const char* LayoutName(uint32_t tag) {
  switch (tag) {
    case kAudioChannelLayoutTag_Mono: return "Mono";
    case kAudioChannelLayoutTag_Stereo: return "Stereo";
    case kAudioChannelLayoutTag_MPEG_5_1_A: return "5.1 (L R C LFE Ls Rs)";
    case kAudioChannelLayoutTag_MPEG_5_1_B: return "5.1 (L R Ls Rs C LFE)";
    case kAudioChannelLayoutTag_MPEG_5_1_C: return "5.1 (L C R Ls Rs LFE)";
    default: return "5.1 (C L R Ls Rs LFE)";
  }
}

bool KnownFormat(uint32_t id) {
  return id == kAudioFormatLinearPCM || id == kAudioFormatULaw || id == kAudioFormatMPEG4AAC;
}

// A list property: 32-bit words in the host's order, ending in 0; the words
// before the 0. false for a size that is no whole list.
bool ReadList(ByteCount size, const void* value, std::vector<uint32_t>* words) {
  // An 8-byte value holding one word and a 0 gives one word. A lone 0 gives an empty list, which
  // both callers refuse.
  if (!value || size < 4 || size % 4) return false;
  std::vector<uint32_t> w(size / 4);
  std::memcpy(w.data(), value, size);
  if (w.back() != 0) return false;
  w.pop_back();
  // A 0 before the end would mean the list stops earlier than its size says.
  if (std::find(w.begin(), w.end(), 0u) != w.end()) return false;
  *words = std::move(w);
  return true;
}

// The three values from which BasicDescription derives the remaining fields; used for input and
// output alike.
struct Format {
  uint32_t id = 0;
  int rate = 0;
  int channels = 0;
  bool operator==(const Format&) const = default;
};

// For AAC the byte and bit fields stay 0, as its packets vary in size. Stereo PCM gets 4 bytes per
// frame, stereo mu-law 2, both with one frame per packet.
AudioStreamBasicDescription BasicDescription(const Format& f) {
  AudioStreamBasicDescription d{};
  d.mSampleRate = double(f.rate);
  d.mFormatID = f.id;
  d.mChannelsPerFrame = uint32_t(f.channels);
  d.mFramesPerPacket = 1;
  const uint32_t ch = uint32_t(f.channels);
  if (f.id == kAudioFormatLinearPCM) {
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.mBytesPerPacket = d.mBytesPerFrame = 2 * ch;
    d.mBitsPerChannel = 16;
  } else if (f.id == kAudioFormatULaw) {
    d.mBytesPerPacket = d.mBytesPerFrame = ch;
    d.mBitsPerChannel = 8;
  } else {
    d.mFramesPerPacket = kAACFrame;
  }
  return d;
}

// The library's free functions for contexts, frames and packets take the address of a pointer and
// null it. Here that is the deleter's own parameter, so the unique_ptr is not touched.
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// State of one component instance, created by Open and deleted by Close. Requests and settings
// collect here until OpenConversion fixes the output format in out; from then on a different
// format is refused, while the input may still change.
struct Converter {
  ComponentInstance self = nullptr;

  // The input, from the last 'isdh'.
  bool haveInput = false;
  // Both are 0 and unusable until haveInput is set.
  int inRate = 0, inChannels = 0;

  // What the client asked of the output.
  uint32_t formatId = kAudioFormatLinearPCM;
  // 0 means that the output follows the input.
  int imposedRate = 0, imposedChannels = 0;

  // Settings.
  uint32_t bitRate = 0;  // 0: not set
  // Kept for the settings and the dialog; the output's channel count comes from imposedChannels or
  // the input.
  uint32_t layout = 0;   // 0: not set
  std::vector<uint32_t> layouts;  // 'crl#'

  // The running conversion, from the first fill or 'osdh' on.
  bool open = false;
  // Read by Aac, BytesPerFrame and EffectiveBitRate, so these make sense once OpenConversion has
  // filled it.
  Format out;
  std::unique_ptr<AVCodecContext, CodecDeleter> encoder;
  std::unique_ptr<SwrContext, SwrDeleter> resampler;
  // Compared with inRate and inChannels to notice that the resampler was built for an earlier
  // input.
  int resamplerRate = 0, resamplerChannels = 0;  // its input
  bool resamplerFlushed = false;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;  // output-rate samples not yet encoded
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::deque<std::vector<uint8_t>> packets;  // AAC packets not yet handed out
  // Grows and is reused between calls, so pointers into it last until the next Scratch.
  std::vector<uint8_t> scratch;
  bool framesSent = false;  // the AAC encoder holds its delay
  // kDry: the last request for input came back empty. kDrained: the encoder has been told the end
  // and takes no more frames. PCM and mu-law stop at kDry, because Drain runs for AAC alone.
  enum class Stage { kRunning, kDry, kDrained } stage = Stage::kRunning;

  // The output as it is, or would be if the conversion began now.
  OSStatus Output(Format* f) const {
    // Once open, a changed input no longer alters the answer; the resampler adapts to it instead.
    if (open) {
      *f = out;
      return noErr;
    }
    if (!haveInput) return paramErr;
    Format o{formatId, imposedRate ? imposedRate : inRate, imposedChannels ? imposedChannels : inChannels};
    if (formatId == kAudioFormatMPEG4AAC) {
      // A rate taken from the input is moved to one the encoder has, while an imposed rate is kept
      // and refused if the encoder lacks it.
      if (!imposedRate) o.rate = AacRateFor(inRate);
      if (!AacTakesRate(o.rate) || !AacTakesChannels(o.channels)) return kAudioConverterErr_FormatNotSupported;
    }
    *f = o;
    return noErr;
  }

  bool Aac() const { return out.id == kAudioFormatMPEG4AAC; }
  int FifoSize() const { return fifo ? av_audio_fifo_size(fifo.get()) : 0; }
  uint32_t BytesPerFrame() const {
    return out.id == kAudioFormatLinearPCM ? 2 * uint32_t(out.channels) : uint32_t(out.channels);
  }
  // 64 kbit/s per channel unless set, so stereo gets 128000.
  uint32_t EffectiveBitRate() const { return bitRate ? bitRate : 64000u * uint32_t(out.channels); }
};

// ---- The conversion -------------------------------------------------------------------

OSStatus OpenConversion(Converter* c) {
  // Called by both the first fill and the sound description request; whichever comes first fixes
  // the format. New objects are held in locals until each step has succeeded, so after a failure
  // the conversion is still closed and can be tried again.
  if (c->open) return noErr;
  Format f;
  if (OSStatus e = c->Output(&f)) return e;
  if (f.rate < kMinRate || f.rate > kMaxRate || f.channels < 1 || f.channels > kMaxChannels)
    return kAudioConverterErr_FormatNotSupported;
  // PCM and mu-law run through library encoders too, which lets Encode serve all three formats.
  const AVCodec* codec = f.id == kAudioFormatMPEG4AAC ? AacEncoder()
                         : f.id == kAudioFormatULaw   ? avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW)
                                                      : avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  if (!codec) return kAudioConverterErr_FormatNotSupported;
  std::unique_ptr<AVCodecContext, CodecDeleter> enc(avcodec_alloc_context3(codec));
  if (!enc) return memFullErr;
  const bool aac = f.id == kAudioFormatMPEG4AAC;
  enc->sample_rate = f.rate;
  enc->ch_layout = LayoutOf(f.channels);
  // The sample format decides the layout of the queue and of Scratch: one float plane per channel
  // for AAC, a single interleaved 16-bit plane otherwise.
  enc->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  enc->time_base = AVRational{1, f.rate};
  // The global header flag puts the AAC configuration into extradata, where EsdsPayload takes it
  // from.
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
  // Harmless if a later step fails, since Output ignores out while open is false.
  c->out = f;  // for the bit rate's default
  if (aac) enc->bit_rate = int64_t(c->EffectiveBitRate());
  // The minimum keeps a quieter level that is already set. The level belongs to the library and so
  // applies to the whole process.
  av_log_set_level(std::min(av_log_get_level(), AV_LOG_ERROR));
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) return kAudioConverterErr_FormatNotSupported;
  // The rest of the code counts on 1024-sample frames, on a delay that padding can raise to the
  // priming, and on a configuration for the 'esds'.
  if (aac && (enc->frame_size != kAACFrame || enc->initial_padding > kAACPriming || !enc->extradata_size))
    return kAudioConverterErr_FormatNotSupported;
  // 4096 samples is a starting size; the queue grows when written to.
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo(av_audio_fifo_alloc(enc->sample_fmt, f.channels, 4096));
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!fifo || !frame || !packet) return memFullErr;
  if (aac && enc->initial_padding < kAACPriming) {
    // Pad the encoder's own delay up to the priming the file declares.
    std::vector<float> zeros(size_t(kAACPriming - enc->initial_padding));
    // Every plane points at the same zeros, as the write merely reads them. A delay of 512
    // samples, say, would get 512 more.
    std::vector<void*> planes(size_t(f.channels), zeros.data());
    if (av_audio_fifo_write(fifo.get(), planes.data(), int(zeros.size())) < int(zeros.size())) return memFullErr;
  }
  c->encoder = std::move(enc);
  c->fifo = std::move(fifo);
  c->frame = std::move(frame);
  c->packet = std::move(packet);
  c->packets.clear();
  c->framesSent = false;
  c->stage = Converter::Stage::kRunning;
  c->open = true;
  return noErr;
}

// Grows the scratch buffer to hold samples of the output format; its planes.
std::vector<uint8_t*> Scratch(Converter* c, int samples) {
  // Two planar float channels of 1000 samples take 8000 bytes with planes at 0 and 4000; packed
  // 16-bit stereo takes 4000 bytes in one plane.
  const int bytes = av_get_bytes_per_sample(c->encoder->sample_fmt);
  const bool planar = av_sample_fmt_is_planar(c->encoder->sample_fmt);
  const size_t plane = size_t(samples) * size_t(bytes) * (planar ? 1 : size_t(c->out.channels));
  const size_t planes = planar ? size_t(c->out.channels) : 1;
  if (c->scratch.size() < plane * planes) c->scratch.resize(plane * planes);
  std::vector<uint8_t*> p(planes);
  for (size_t i = 0; i < planes; ++i) p[i] = c->scratch.data() + i * plane;
  return p;
}

// Converts count input frames (or, with null data, the resampler's tail)
// into the queue of output samples.
OSStatus Resample(Converter* c, const uint8_t* data, int count) {
  // Input is interleaved 16-bit, which is also the queue's format for PCM and mu-law, so equal
  // rates and channels need no conversion. AAC takes the long way because its queue holds floats.
  const bool passThrough = c->out.id != kAudioFormatMPEG4AAC && c->inRate == c->out.rate &&
                           c->inChannels == c->out.channels;
  if (passThrough) {
    // Nothing is held back on this path, so there is no tail.
    if (!data) return noErr;
    void* planes[1] = {const_cast<uint8_t*>(data)};
    return av_audio_fifo_write(c->fifo.get(), planes, count) < count ? OSStatus(memFullErr) : OSStatus(noErr);
  }
  const bool stale = !c->resampler || c->resamplerRate != c->inRate || c->resamplerChannels != c->inChannels;
  // Nothing to flush: no resampler was built for this input, or its tail is already out.
  // SetProperty flushes before it changes the input, so a stale resampler has no samples left to
  // lose.
  if (!data && (stale || c->resamplerFlushed)) return noErr;
  // A resampler whose tail was taken has ended its stream, so further input gets a new one even at
  // the same rate.
  if (stale || c->resamplerFlushed) {
    c->resampler.reset();
    SwrContext* s = nullptr;
    AVChannelLayout in = LayoutOf(c->inChannels), out = LayoutOf(c->out.channels);
    if (swr_alloc_set_opts2(&s, &out, c->encoder->sample_fmt, c->out.rate, &in, AV_SAMPLE_FMT_S16, c->inRate, 0,
                            nullptr) < 0)
      return memFullErr;
    // Owned from here on, so that the early returns below free it.
    c->resampler.reset(s);
    if (c->inChannels == 1 && c->out.channels > 1) {
      // One channel goes to every channel whole, as the same sound.
      std::vector<double> matrix(size_t(c->out.channels), 1.0);
      // One coefficient per output channel, for the single input channel. It has to be set before
      // swr_init, which would otherwise build the library's own mix.
      if (swr_set_matrix(s, matrix.data(), 1) < 0) return memFullErr;
    }
    if (swr_init(s) < 0) return kAudioConverterErr_FormatNotSupported;
    // Recorded after swr_init has succeeded, so that a failed setup is not taken for a finished
    // one.
    c->resamplerRate = c->inRate;
    c->resamplerChannels = c->inChannels;
    c->resamplerFlushed = false;
  }
  for (;;) {
    // The library's figure is an upper bound that includes samples it still holds; the 16 are
    // spare and keep room above 0.
    const int room = swr_get_out_samples(c->resampler.get(), data ? count : 0) + 16;
    std::vector<uint8_t*> planes = Scratch(c, room);
    const uint8_t* in[1] = {data};
    const int made = swr_convert(c->resampler.get(), planes.data(), room, data ? in : nullptr, data ? count : 0);
    if (made < 0) return paramErr;
    if (made > 0 && av_audio_fifo_write(c->fifo.get(), reinterpret_cast<void**>(planes.data()), made) < made)
      return memFullErr;
    // With data one pass is enough, as room covers the whole result. The tail is fetched until a
    // pass yields nothing.
    if (data || made == 0) break;
  }
  if (!data) c->resamplerFlushed = true;
  return noErr;
}

// Sends a frame of count samples from the queue (null: the end) to the
// encoder and keeps the packets it gives.
OSStatus Encode(Converter* c, int count) {
  // A null frame tells the encoder that the stream has ended.
  AVFrame* f = nullptr;
  if (count > 0) {
    f = c->frame.get();
    // The frame object is reused; its previous buffer must be released before av_frame_get_buffer
    // gives it a new one.
    av_frame_unref(f);
    f->format = c->encoder->sample_fmt;
    f->nb_samples = count;
    f->sample_rate = c->out.rate;
    if (av_channel_layout_copy(&f->ch_layout, &c->encoder->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
      return memFullErr;
    if (av_audio_fifo_read(c->fifo.get(), reinterpret_cast<void**>(f->data), count) < count) return paramErr;
  }
  if (avcodec_send_frame(c->encoder.get(), f) < 0) return paramErr;
  // From now on the encoder may hold samples, which Drain has to fetch.
  if (f) c->framesSent = true;
  AVPacket* p = c->packet.get();
  for (;;) {
    const int e = avcodec_receive_packet(c->encoder.get(), p);
    // The first code means that the encoder wants more input, the second that it is finished after
    // a null frame. A frame may therefore yield no packet at all.
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) break;
    if (e < 0) return paramErr;
    // Copied, because the packet object is reused for the next one.
    c->packets.emplace_back(p->data, p->data + p->size);
    av_packet_unref(p);
  }
  return noErr;
}

// The client's buffer during one fill, with what has been written so far. descriptions is needed
// for AAC and may be null otherwise.
struct Output {
  uint8_t* data;
  uint32_t capacity;
  uint32_t wanted;  // packets
  AudioStreamPacketDescription* descriptions;
  uint32_t made = 0;
  uint32_t bytes = 0;
  bool blocked = false;  // the next packet does not fit what is left
  // The sum is taken in 64 bits so that it cannot wrap. With 1000 of 1536 bytes used, a next
  // packet of 600 is too big.
  bool Full(uint32_t nextBytes) const { return made >= wanted || uint64_t(bytes) + nextBytes > capacity; }
};

// Hands out what is ready: whole AAC packets (encoding whole frames as
// needed), or PCM and mu-law frames from the queue.
OSStatus Emit(Converter* c, Output* o) {
  if (c->Aac()) {
    for (;;) {
      // Encodes when no packet is waiting, so samples stay in the queue until they are needed.
      // After kDrained the encoder accepts no frames.
      if (c->packets.empty() && c->FifoSize() >= kAACFrame && c->stage != Converter::Stage::kDrained)
        if (OSStatus e = Encode(c, kAACFrame)) return e;
      if (c->packets.empty()) return noErr;
      const std::vector<uint8_t>& p = c->packets.front();
      if (o->Full(uint32_t(p.size()))) {
        // Tells FillBuffer to stop although bytes are left. With 100 bytes free and a packet of
        // 300, its own test for one more byte would go on asking for input.
        o->blocked = true;
        // A packet no buffer can take would stop the conversion for good.
        return o->made == 0 && o->wanted > 0 ? OSStatus(paramErr) : OSStatus(noErr);
      }
      std::memcpy(o->data + o->bytes, p.data(), p.size());
      o->descriptions[o->made] = AudioStreamPacketDescription{o->bytes, 0, uint32_t(p.size())};
      o->bytes += uint32_t(p.size());
      o->made += 1;
      c->packets.pop_front();
    }
  }
  const uint32_t bpf = c->BytesPerFrame();
  // With stereo PCM, 1000 frames wanted, 2048 bytes free and 700 queued, the buffer decides: 2048
  // / 4 = 512 frames.
  const uint32_t n = std::min({o->wanted - o->made, (o->capacity - o->bytes) / bpf, uint32_t(c->FifoSize())});
  // Zero is an error just when the buffer cannot hold a single frame; otherwise the queue is empty
  // or the request is met.
  if (n == 0) return o->made == 0 && o->wanted > 0 && o->capacity < bpf ? OSStatus(paramErr) : OSStatus(noErr);
  // These encoders keep no delay, so the packets for the n frames are ready at once and can be
  // copied below.
  if (OSStatus e = Encode(c, int(n))) return e;
  for (const auto& p : c->packets) {
    if (p.size() > o->capacity - o->bytes) return paramErr;
    std::memcpy(o->data + o->bytes, p.data(), p.size());
    o->bytes += uint32_t(p.size());
  }
  c->packets.clear();
  o->made += n;
  return noErr;
}

// The encoder's last frames: what the queue holds, then its delay.
OSStatus Drain(Converter* c) {
  // The order matters: the resampler's tail has to enter the queue before the queue is encoded,
  // and the encoder is ended last.
  if (OSStatus e = Resample(c, nullptr, 0)) return e;
  // The final frame may be short, which the encoder accepts at the end of a stream: 2500 queued
  // samples go as 1024, 1024 and 452.
  while (c->FifoSize() > 0)
    if (OSStatus e = Encode(c, std::min(c->FifoSize(), kAACFrame))) return e;
  if (c->framesSent)
    if (OSStatus e = Encode(c, 0)) return e;
  c->stage = Converter::Stage::kDrained;
  return noErr;
}

// Output frames still wanted, in input frames to ask for (at least 1).
uint32_t InputToAsk(const Converter* c, const Output& o) {
  // AAC asks for what completes the next frame, the others for the frames still wanted, less what
  // is queued.
  int64_t frames = c->Aac() ? kAACFrame - c->FifoSize() : int64_t(o.wanted - o.made) - c->FifoSize();
  frames = std::max<int64_t>(frames, 1);
  // Rounds up, so that a fraction still asks for a whole input frame: 1024 frames at 44100 from a
  // 48000 input ask for 1115.
  const int64_t in = (frames * c->inRate + c->out.rate - 1) / c->out.rate;
  return uint32_t(std::clamp<int64_t>(in, 1, kMaxInputAsk));
}

// Pulls in a loop: Emit hands out what is ready, then proc is asked for input, which Resample adds
// to the queue. It stops when the request is met, the buffer is full, the input runs dry or a step
// fails. Once the loop has begun, the counts are written back even with an error, so packets made
// before it still reach the client.
ComponentResult FillBuffer(Converter* c, SCAudioInputDataProc proc, void* refCon, uint32_t* ioPackets,
                           AudioBufferList* list, AudioStreamPacketDescription* descriptions) {
  if (!proc || !ioPackets || !list || list->mNumberBuffers != 1 || !c->haveInput) return paramErr;
  AudioBuffer& buffer = list->mBuffers[0];
  if ((!buffer.mData && buffer.mDataByteSize > 0) || (*ioPackets > 0 && buffer.mDataByteSize == 0)) return paramErr;
  if (OSStatus e = OpenConversion(c)) return e;
  // Tested after opening, because Aac reads the format that opening fixes.
  if (c->Aac() && !descriptions) return paramErr;
  Output o{static_cast<uint8_t*>(buffer.mData), buffer.mDataByteSize, *ioPackets, descriptions};
  OSStatus result = noErr;
  const uint32_t inBytesPerFrame = 2 * uint32_t(c->inChannels);
  for (;;) {
    if ((result = Emit(c, &o))) break;
    // This can follow packets emitted in the same call, so eofErr does not mean that *ioPackets is
    // 0.
    if (c->stage == Converter::Stage::kDrained && c->packets.empty()) {
      result = eofErr;
      break;
    }
    // Tested before asking, so no input is taken that the output has no room for. The size of the
    // next AAC packet is unknown here, hence the 1.
    if (o.blocked || o.Full(c->Aac() ? 1 : c->BytesPerFrame())) break;

    // Kept apart from asked, which proc overwrites with the number of frames it supplies.
    const uint32_t asking = InputToAsk(c, o);
    uint32_t asked = asking;
    // Passed without memory: proc has to point the buffer at its own data.
    AudioBufferList in{1, {{uint32_t(c->inChannels), 0, nullptr}}};
    AudioStreamPacketDescription* inDescriptions = nullptr;
    if ((result = proc(c->self, &asked, &in, &inDescriptions, refCon))) break;
    // No frames or no data means that the input is dry for now.
    if (asked == 0 || !in.mBuffers[0].mData) {
      // The second empty answer in a row ends an AAC stream. The first one leaves the encoder
      // open, so the client can still set another input and go on; after Drain it could not.
      if (c->Aac() && c->stage == Converter::Stage::kDry) {
        if ((result = Drain(c))) break;
        continue;
      }
      if ((result = Resample(c, nullptr, 0))) break;
      c->stage = Converter::Stage::kDry;
      // Flushing may have added samples to the queue, so hand them out before judging whether
      // something is left.
      if ((result = Emit(c, &o))) break;
      // noErr tells the client to call again: for AAC the encoder still holds its delay, for the
      // others the queue has frames that did not fit.
      const bool held = c->Aac() ? c->FifoSize() > 0 || c->framesSent || !c->packets.empty() : c->FifoSize() > 0;
      result = held ? noErr : eofErr;
      break;
    }
    // proc may supply fewer frames than asked for, not more, and its buffer must really hold them:
    // 500 stereo frames need 2000 bytes.
    if (asked > asking || in.mNumberBuffers != 1 || in.mBuffers[0].mNumberChannels != uint32_t(c->inChannels) ||
        uint64_t(asked) * inBytesPerFrame > in.mBuffers[0].mDataByteSize) {
      result = paramErr;
      break;
    }
    c->stage = Converter::Stage::kRunning;
    if ((result = Resample(c, static_cast<const uint8_t*>(in.mBuffers[0].mData), int(asked)))) break;
  }
  *ioPackets = o.made;
  buffer.mDataByteSize = o.bytes;
  buffer.mNumberChannels = uint32_t(c->out.channels);
  return result;
}

// ---- The output description -------------------------------------------------------

std::vector<uint8_t> Atom(OSType type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> a;
  // The size counts its own 8-byte header, so a 4-byte payload makes a 12-byte atom.
  Put32(&a, uint32_t(8 + payload.size()));
  Put32(&a, type);
  a.insert(a.end(), payload.begin(), payload.end());
  return a;
}

// A descriptor with a one-byte length (every one here is short).
std::vector<uint8_t> Descriptor(uint8_t tag, const std::vector<uint8_t>& body) {
  // Bodies must stay below 128 bytes, because the top bit of a length byte in this format means
  // that another follows.
  std::vector<uint8_t> d{tag, uint8_t(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

// The 'esds' payload: version and flags, then the ES descriptor holding the
// decoder configuration with the AudioSpecificConfig, and the SL descriptor.
std::vector<uint8_t> EsdsPayload(const Converter* c) {
  const AVCodecContext* e = c->encoder.get();
  const std::vector<uint8_t> config(e->extradata, e->extradata + e->extradata_size);
  // Written below as three bytes, highest first: 1536 for stereo becomes 00 06 00.
  const uint32_t bufferSize = kAACPacketBytesPerChannel * uint32_t(c->out.channels);
  const uint32_t rate = c->EffectiveBitRate();
  std::vector<uint8_t> decoder{0x40, 0x15, uint8_t(bufferSize >> 16), uint8_t(bufferSize >> 8), uint8_t(bufferSize)};
  Put32(&decoder, rate);  // the maximum
  Put32(&decoder, rate);  // the average
  // Built from the inside out, since each length byte needs the finished body. A 5-byte
  // configuration gives a decoder body of 20 bytes, an ES body of 28 and a payload of 34.
  const std::vector<uint8_t> specific = Descriptor(0x05, config);
  decoder.insert(decoder.end(), specific.begin(), specific.end());
  std::vector<uint8_t> es{0, 0, 0};  // ES_ID 0, no flags
  const std::vector<uint8_t> dc = Descriptor(0x04, decoder), sl = Descriptor(0x06, {0x02});
  es.insert(es.end(), dc.begin(), dc.end());
  es.insert(es.end(), sl.begin(), sl.end());
  std::vector<uint8_t> payload{0, 0, 0, 0};
  const std::vector<uint8_t> d = Descriptor(0x03, es);
  payload.insert(payload.end(), d.begin(), d.end());
  return payload;
}

OSStatus OutputSoundDescription(Converter* c, SoundDescriptionHandle* out) {
  // The AAC configuration exists once the encoder is open, so asking for the description starts
  // the conversion and thereby fixes the output format.
  if (OSStatus e = OpenConversion(c)) return e;
  SoundDescription d{};
  const Format& f = c->out;
  d.dataFormat = f.id == kAudioFormatLinearPCM ? kSoundFormatLittleEndianPCM
                 : f.id == kAudioFormatULaw    ? kAudioFormatULaw
                                               : FourCharCode("mp4a");
  d.version = 2;
  d.vendor = kAppleManufacturer;
  d.numChannels = f.channels;
  d.sampleSize = f.id == kAudioFormatLinearPCM ? 16 : f.id == kAudioFormatULaw ? 8 : 0;
  d.sampleRate = double(f.rate);
  // 0 for AAC, like sampleSize above, because its packets have no constant size.
  d.bytesPerFrame = f.id == kAudioFormatMPEG4AAC ? 0 : int32_t(c->BytesPerFrame());
  d.framesPerPacket = f.id == kAudioFormatMPEG4AAC ? kAACFrame : 1;
  std::vector<uint8_t> extension;
  if (f.id == kAudioFormatMPEG4AAC) {
    // Readers walk these atoms in order up to the one of type 0. With a 5-byte configuration they
    // take 12 + 12 + 42 + 8 = 74 bytes, and the enclosing atom 82.
    std::vector<uint8_t> wave = Atom(FourCharCode("frma"), {'m', 'p', '4', 'a'});
    const std::vector<uint8_t> parts[] = {Atom(FourCharCode("mp4a"), {0, 0, 0, 0}),
                                          Atom(FourCharCode("esds"), EsdsPayload(c)), Atom(0, {})};
    for (const auto& p : parts) wave.insert(wave.end(), p.begin(), p.end());
    extension = Atom(FourCharCode("wave"), wave);
  }
  // Covers structure and extension together, which is the range GetSoundDescriptionExtension
  // walks. The structure is stored in the host's byte order, the atoms behind it big-endian.
  d.descSize = int32_t(sizeof d + extension.size());
  Handle h = NewHandle(Size(d.descSize));
  if (!h) return MemError() ? MemError() : OSStatus(memFullErr);
  std::memcpy(*h, &d, sizeof d);
  if (!extension.empty()) std::memcpy(*h + sizeof d, extension.data(), extension.size());
  *out = reinterpret_cast<SoundDescriptionHandle>(h);
  return noErr;
}

// ---- Properties ---------------------------------------------------------------------

// The input of a sound description handle: 'sowt', 16 bits, 1 to 8
// channels, its frame size consistent.
OSStatus ReadInput(SoundDescriptionHandle h, int* rate, int* channels) {
  // The handle must hold the fixed part before it is copied; the description's own size is then
  // checked against the handle too.
  if (!h || !*h || GetHandleSize(reinterpret_cast<Handle>(h)) < Size(sizeof(SoundDescription))) return paramErr;
  SoundDescription d;
  std::memcpy(&d, *h, sizeof d);
  if (d.descSize < int32_t(sizeof d) || d.descSize > GetHandleSize(reinterpret_cast<Handle>(h))) return paramErr;
  if (d.dataFormat != kSoundFormatLittleEndianPCM || d.sampleSize != 16) return kAudioConverterErr_FormatNotSupported;
  // The rate test is negated so that a NaN, which fails each comparison, is refused as well.
  // Stereo must state 4 bytes per frame.
  if (d.numChannels < 1 || d.numChannels > kMaxChannels || d.bytesPerFrame != 2 * d.numChannels ||
      d.framesPerPacket != 1 || !(d.sampleRate >= kMinRate && d.sampleRate <= kMaxRate))
    return paramErr;
  *rate = int(std::lround(d.sampleRate));
  *channels = d.numChannels;
  return noErr;
}

ComponentResult SetProperty(Converter* c, ComponentPropertyClass cls, ComponentPropertyID id, ByteCount size,
                            const void* value) {
  if (cls != kQTPropertyClass_SCAudio || !value) return paramErr;
  switch (id) {
    case kQTSCAudioPropertyID_InputSoundDescription: {
      if (size != sizeof(SoundDescriptionHandle)) return paramErr;
      SoundDescriptionHandle h;
      // value points at a handle, which is copied out as bytes so that its alignment does not
      // matter.
      std::memcpy(&h, value, sizeof h);
      int rate = 0, channels = 0;
      if (OSStatus e = ReadInput(h, &rate, &channels)) return e;
      // Setting the same input again skips the flush, so the resampler carries on without a break.
      if (c->open && (rate != c->inRate || channels != c->inChannels)) {
        // What the old input left in the resampler belongs before the new one.
        if (OSStatus e = Resample(c, nullptr, 0)) return e;
      }
      c->inRate = rate;
      c->inChannels = channels;
      c->haveInput = true;
      // New input restarts the count of empty answers, so the next one does not end an AAC stream.
      // A drained conversion stays drained.
      if (c->stage == Converter::Stage::kDry) c->stage = Converter::Stage::kRunning;
      return noErr;
    }
    case kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList: {
      std::vector<uint32_t> list;
      if (!ReadList(size, value, &list) || list.empty()) return paramErr;
      if (!KnownFormat(list.front())) return kAudioConverterErr_FormatNotSupported;
      if (c->open && list.front() != c->out.id) return kAudioConverterErr_PropertyNotSupported;
      // The first entry becomes the output format; later ones are ignored.
      c->formatId = list.front();
      return noErr;
    }
    case kQTSCAudioPropertyID_ClientRestrictedChannelLayoutTagList: {
      std::vector<uint32_t> list;
      if (!ReadList(size, value, &list) || list.empty()) return paramErr;
      if (!std::all_of(list.begin(), list.end(), KnownLayout)) return kAudioConverterErr_FormatNotSupported;
      c->layouts = list;
      // A chosen layout missing from the new list gives way to its first entry, while an unset one
      // stays unset.
      if (c->layout && std::find(list.begin(), list.end(), c->layout) == list.end()) c->layout = list.front();
      return noErr;
    }
    case kQTSCAudioPropertyID_BasicDescription: {
      if (size != sizeof(AudioStreamBasicDescription)) return paramErr;
      AudioStreamBasicDescription d;
      std::memcpy(&d, value, sizeof d);
      // Negated to refuse NaN too. A format ID of 0 means no statement; another value has to match
      // the format already chosen.
      if (!(d.mSampleRate >= kMinRate && d.mSampleRate <= kMaxRate) || d.mChannelsPerFrame < 1 ||
          d.mChannelsPerFrame > uint32_t(kMaxChannels) || (d.mFormatID && d.mFormatID != c->formatId))
        return paramErr;
      const int rate = int(std::lround(d.mSampleRate));
      const int channels = int(d.mChannelsPerFrame);
      if (c->formatId == kAudioFormatMPEG4AAC && (!AacTakesRate(rate) || !AacTakesChannels(channels)))
        return kAudioConverterErr_FormatNotSupported;
      // A running conversion cannot change, so a request succeeds if it names what is already in
      // use.
      if (c->open) return rate == c->out.rate && channels == c->out.channels ? OSStatus(noErr)
                                                                           : kAudioConverterErr_PropertyNotSupported;
      c->imposedRate = rate;
      c->imposedChannels = channels;
      return noErr;
    }
    default: return paramErr;
  }
}

ComponentResult GetProperty(Converter* c, ComponentPropertyClass cls, ComponentPropertyID id, ByteCount size,
                            void* value, ByteCount* used) {
  if (cls != kQTPropertyClass_SCAudio || !value) return paramErr;
  // Answers demand a buffer of exactly the value's size, and used is written on success alone.
  auto give = [&](const void* bytes, ByteCount n) -> ComponentResult {
    if (size != n) return paramErr;
    std::memcpy(value, bytes, n);
    if (used) *used = n;
    return noErr;
  };
  switch (id) {
    case kQTSCAudioPropertyID_InputBasicDescription: {
      if (!c->haveInput) return paramErr;
      const AudioStreamBasicDescription d = BasicDescription({kAudioFormatLinearPCM, c->inRate, c->inChannels});
      return give(&d, sizeof d);
    }
    case kQTSCAudioPropertyID_BasicDescription: {
      Format f;
      // Works before the conversion is open and does not open it, so the format can still be
      // changed afterwards.
      if (OSStatus e = c->Output(&f)) return e;
      const AudioStreamBasicDescription d = BasicDescription(f);
      return give(&d, sizeof d);
    }
    case kQTSCAudioPropertyID_MaximumOutputPacketSize: {
      Format f;
      if (OSStatus e = c->Output(&f)) return e;
      const uint32_t ch = uint32_t(f.channels);
      const uint32_t n = f.id == kAudioFormatMPEG4AAC ? kAACPacketBytesPerChannel * ch
                         : f.id == kAudioFormatULaw   ? ch
                                                      : 2 * ch;
      return give(&n, sizeof n);
    }
    case kQTSCAudioPropertyID_OutputFormatIsExternallyFramed: {
      // Reads the format directly instead of through Output, which fails while there is no input.
      const Boolean framed = (c->open ? c->out.id : c->formatId) == kAudioFormatMPEG4AAC;
      return give(&framed, sizeof framed);
    }
    case kQTSCAudioPropertyID_SoundDescription: {
      // Checked before the handle is made; if give refused the size later, nobody would be left to
      // dispose of it.
      if (size != sizeof(SoundDescriptionHandle)) return paramErr;
      SoundDescriptionHandle h = nullptr;
      if (OSStatus e = OutputSoundDescription(c, &h)) return e;
      return give(&h, sizeof h);
    }
    default: return paramErr;
  }
}

// ---- Settings -------------------------------------------------------------------------

ComponentResult GetSettingsAsAtomContainer(Converter* c, QTAtomContainer* settings) {
  if (!settings) return paramErr;
  *settings = nullptr;
  QTAtomContainer container;
  if (OSErr e = QTNewAtomContainer(&container)) return e;
  const std::pair<OSType, uint32_t> values[] = {{kSCAudioBitRateType, c->bitRate},
                                                {kSCAudioChannelLayoutType, c->layout}};
  for (const auto& [type, v] : values) {
    // An unset value gets no atom, and a later load then keeps whatever the receiving instance
    // has. With both set, the container takes 12 + 20 + 2 * 24 = 80 bytes.
    if (!v) continue;
    std::vector<uint8_t> bytes;
    Put32(&bytes, v);
    if (OSErr e = QTInsertChild(container, kParentAtomIsContainer, type, 1, 0, 4, bytes.data(), nullptr)) {
      // The container is still private here, so it is disposed of and *settings stays null.
      QTDisposeAtomContainer(container);
      return e;
    }
  }
  *settings = container;
  return noErr;
}

// The 32-bit value of a setting's atom; cannotFindAtomErr when there is none.
OSErr ReadSetting(QTAtomContainer container, OSType type, uint32_t* value) {
  // Looks for ID 1, the one GetSettingsAsAtomContainer writes. On an error *value is left alone,
  // which the caller uses to keep its present setting.
  const QTAtom atom = QTFindChildByID(container, kParentAtomIsContainer, type, 1, nullptr);
  if (!atom) return cannotFindAtomErr;
  int32_t size = 0;
  Ptr data = nullptr;
  if (OSErr e = QTGetAtomDataPtr(container, atom, &size, &data)) return e;
  if (size != 4) return invalidAtomErr;
  *value = Get32(reinterpret_cast<const uint8_t*>(data));
  return noErr;
}

ComponentResult SetSettingsFromAtomContainer(Converter* c, QTAtomContainer settings) {
  if (!settings) return paramErr;
  // A broken container finds no atom; the root's data call tells it apart.
  int32_t size = 0;
  Ptr data = nullptr;
  // A root with children answers notLeafAtomErr here, which is the normal case, so one error code
  // is singled out.
  if (QTGetAtomDataPtr(settings, kParentAtomIsContainer, &size, &data) == invalidAtomContainerErr)
    return invalidAtomContainerErr;
  // Start from the present settings and are stored at the end together, so a refused container
  // changes nothing.
  uint32_t rate = c->bitRate, layout = c->layout;
  OSErr e = ReadSetting(settings, kSCAudioBitRateType, &rate);
  if (e && e != cannotFindAtomErr) return e;
  // The range applies to a value that was found; a missing atom may leave rate at 0, meaning not
  // set.
  if (!e && (rate < kMinBitRate || rate > kMaxBitRate)) return paramErr;
  e = ReadSetting(settings, kSCAudioChannelLayoutType, &layout);
  if (e && e != cannotFindAtomErr) return e;
  if (!e && !KnownLayout(layout)) return paramErr;
  c->bitRate = rate;
  c->layout = layout;
  return noErr;
}

// ---- The settings dialog ------------------------------------------------------------

constexpr uint32_t kBitRates[] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000,
                                  128000, 160000, 192000, 224000, 256000, 288000, 320000};

ComponentResult RequestSettings(Converter* c) {
  const bool aac = c->formatId == kAudioFormatMPEG4AAC;
  // A working copy: the mono and stereo fallback is offered in the dialog without being stored as
  // the client's list.
  std::vector<uint32_t> layouts = c->layouts;
  if (layouts.empty()) layouts = {kAudioChannelLayoutTag_Mono, kAudioChannelLayoutTag_Stereo};
  const uint32_t layout =
      std::find(layouts.begin(), layouts.end(), c->layout) != layouts.end() ? c->layout : layouts.front();
  // The low 16 bits of a layout tag hold its channel count, so stereo suggests 128000 and 5.1
  // suggests 384000.
  const uint32_t rate = c->bitRate ? c->bitRate : 64000u * (layout & 0xFFFF);

  NSWindow window("AAC Settings");
  auto* bitRate = window.Add<NSPopUpButton>("bitRate");
  std::vector<uint32_t> rates(std::begin(kBitRates), std::end(kBitRates));
  // A rate outside the table, such as 384000, is added in order so that the menu can show it
  // selected.
  if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
    rates.push_back(rate);
    std::sort(rates.begin(), rates.end());
  }
  // The tag carries the exact rate, while the label drops what is below a thousand: 100500 reads
  // 100 kbit/s but is stored whole.
  for (uint32_t r : rates) bitRate->addItem(std::to_string(r / 1000) + " kbit/s", NSInteger(r));
  bitRate->selectItemAtIndex(bitRate->indexOfItemWithTag(NSInteger(rate)));
  // The bit rate matters to AAC alone; for other formats the stored one is left as it is below.
  bitRate->setEnabled(aac);
  auto* channelLayout = window.Add<NSPopUpButton>("channelLayout");
  for (uint32_t l : layouts) channelLayout->addItem(LayoutName(l), NSInteger(l));
  channelLayout->selectItemAtIndex(channelLayout->indexOfItemWithTag(NSInteger(layout)));
  auto* ok = window.Add<NSButton>("ok", NSButton::Kind::kPush, "OK");
  // Ends the modal loop, and the code given here becomes the result of runModalForWindow.
  ok->setAction([](NSControl*) { NSApp()->stopModalWithCode(NSModalResponseOK); });
  auto* cancel = window.Add<NSButton>("cancel", NSButton::Kind::kPush, "Cancel");
  cancel->setKeyEquivalent("\x1b");
  cancel->setAction([](NSControl*) { NSApp()->stopModalWithCode(NSModalResponseCancel); });

  const NSInteger code = NSApp()->runModalForWindow(&window);
  window.close();
  // Cancelling leaves the converter unchanged, as nothing has been written to it yet.
  if (code != NSModalResponseOK) return userCanceledErr;
  // The menus are read after close, so window has to stay in scope until here.
  if (aac && bitRate->selectedItem()) c->bitRate = uint32_t(bitRate->selectedItem()->tag());
  if (channelLayout->selectedItem()) c->layout = uint32_t(channelLayout->selectedItem()->tag());
  return noErr;
}

// ---- The component ----------------------------------------------------------------------

ComponentResult Open(Converter*, ComponentInstance self) {
  auto* c = new Converter;
  c->self = self;
  // The storage is a plain pointer in a Handle's type, not a Memory Manager block; Close frees it
  // with delete.
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(c));
  return noErr;
}

ComponentResult Close(Converter* c, ComponentInstance) {
  delete c;
  return noErr;
}

// Ties each request this component implements to its function; a new one needs an entry here to be
// reached.
constexpr BuiltinSelector kSelectors[] = {
    {kComponentOpenSelect, ComponentFunctionOf<Open>()},
    {kComponentCloseSelect, ComponentFunctionOf<Close>()},
    {kQTSetComponentPropertySelect, ComponentFunctionOf<SetProperty>()},
    {kQTGetComponentPropertySelect, ComponentFunctionOf<GetProperty>()},
    {kSCGetSettingsAsAtomContainerSelect, ComponentFunctionOf<GetSettingsAsAtomContainer>()},
    {kSCSetSettingsFromAtomContainerSelect, ComponentFunctionOf<SetSettingsFromAtomContainer>()},
    {kSCRequestImageSettingsSelect, ComponentFunctionOf<RequestSettings>()},
    {kSCAudioFillBufferSelect, ComponentFunctionOf<FillBuffer>()},
};

}  // namespace

ComponentResult AudioConverter_Dispatch(ComponentParameters* params, Handle storage) {
  return Builtin_Dispatch(params, storage, kSelectors, sizeof kSelectors / sizeof kSelectors[0], 0x00010000);
}

OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType) {
  if (!extension) return paramErr;
  *extension = nullptr;
  if (!desc || !*desc) return paramErr;
  const Size handleSize = GetHandleSize(reinterpret_cast<Handle>(desc));
  // The fixed part must be present before descSize is read from it.
  if (handleSize < Size(sizeof(SoundDescription))) return paramErr;
  const int32_t descSize = (*desc)->descSize;
  if (descSize < int32_t(sizeof(SoundDescription)) || descSize > handleSize) return paramErr;
  const auto* bytes = reinterpret_cast<const uint8_t*>(*desc);
  // at grows by checked sizes and so cannot pass descSize, which keeps the subtraction from
  // wrapping. Fewer than 8 bytes at the end are ignored.
  for (size_t at = sizeof(SoundDescription); size_t(descSize) - at >= 8;) {
    const uint32_t size = Get32(bytes + at);
    // The minimum of 8 also guarantees that the loop advances.
    if (size < 8 || size > size_t(descSize) - at) return paramErr;
    // Returns a new handle with the payload, without the 8-byte header: 74 bytes of an 82-byte
    // atom. Nested atoms are not searched, so an 'esds' inside 'wave' has to be looked for in the
    // returned payload.
    if (Get32(bytes + at + 4) == idType) return PtrToHand(bytes + at + 8, extension, Size(size - 8));
    at += size;
  }
  return cannotFindAtomErr;
}
