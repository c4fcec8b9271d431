#include "platform/zmux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/esds_reader.h"

namespace {

constexpr int64_t kAACPriming = 1024;  // libavcodec's aac encoder delay, in samples
constexpr int64_t kAACFrameSamples = 1024;
constexpr int kIOBufferSize = 64 * 1024;
constexpr int kMaxAudioChannels = 8;

// ---- Bounded bit reading of the codec headers ------------------------------

struct BitReader {
  const uint8_t* bytes;
  size_t size;
  size_t bit = 0;
  bool overrun = false;

  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bit >= size * 8) {
        overrun = true;
        return 0;
      }
      v = v << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
      ++bit;
    }
    return v;
  }
};

struct VolInfo {
  int width = 0;
  int height = 0;
  bool bFrames = false;
};

// The first video object layer header in the stream headers.
bool ReadVol(const uint8_t* p, size_t n, VolInfo* vol) {
  size_t at = 0;
  while (at + 4 <= n && !(p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && (p[at + 3] & 0xF0) == 0x20)) ++at;
  if (at + 4 > n) return false;
  BitReader r{p + at + 4, n - at - 4};
  r.Read(1);  // random_accessible_vol
  const uint32_t objectType = r.Read(8);
  uint32_t verid = 1;
  if (r.Read(1)) {
    verid = r.Read(4);
    r.Read(3);  // priority
  }
  if (r.Read(4) == 15) r.Read(16);  // extended pixel aspect ratio
  bool lowDelay = objectType == 1;    // without control parameters: only the simple object has no B-VOPs
  if (r.Read(1)) {
    r.Read(2);  // chroma_format
    lowDelay = r.Read(1) != 0;
    if (r.Read(1)) r.Read(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // vbv parameters
  }
  const uint32_t shape = r.Read(2);
  if (shape == 3 && verid != 1) r.Read(4);
  r.Read(1);
  const uint32_t resolution = r.Read(16);
  r.Read(1);
  if (r.Read(1)) {
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    r.Read(bits);
  }
  if (shape != 0 || resolution == 0) return false;  // only rectangular layers
  r.Read(1);
  vol->width = int(r.Read(13));
  r.Read(1);
  vol->height = int(r.Read(13));
  vol->bFrames = !lowDelay;
  return !r.overrun && vol->width > 0 && vol->height > 0;
}

// Rate and channels of an AudioSpecificConfig.
bool ReadAudioSpecificConfig(const uint8_t* p, size_t n, int* rate, int* channels) {
  static constexpr int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  static constexpr int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  BitReader r{p, n};
  auto objectType = [&r] {
    uint32_t t = r.Read(5);
    return t == 31 ? 32 + r.Read(6) : t;
  };
  auto frequency = [&r]() -> int {
    const uint32_t index = r.Read(4);
    if (index == 15) return int(r.Read(24));
    return index < 13 ? kRates[index] : 0;
  };
  const uint32_t type = objectType();
  *rate = frequency();
  const uint32_t config = r.Read(4);
  if (type == 5 || type == 29) *rate = frequency();  // explicit SBR: the output rate
  if (r.overrun || type == 0 || *rate <= 0 || config == 0 || config > 7) return false;
  *channels = kChannels[config];
  return true;
}

// The coding type of the first VOP in a frame: 0 I, 1 P, 2 B, 3 S; -1 none.
int VopCodingType(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 4 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) return p[i + 4] >> 6;
  return -1;
}

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

}  // namespace

struct zmux_track {
  zmux_file* file;
  AVStream* stream;
  int32_t type;
  // Video.
  bool bFrames = false;
  struct Slot {
    int64_t time, duration;
  };
  std::vector<Slot> slots;  // display slots, one per call with a time
  int64_t stored = 0;       // VOPs stored so far (coding order)
  size_t nextDisplay = 0;   // the next display slot to hand out
  Packet heldAnchor;        // MP4: the anchor waiting for its display slot
  std::vector<Packet> behind;  // MP4: the B-VOPs that follow it
  int64_t chunkDuration = 0;   // AVI: the first frame's duration
  AVRational units{1, 1};      // of the packets' times: the file's units, AVI chunks or samples
  // Audio.
  int bytesPerFrame = 0;
  int64_t samples = 0;
};

struct zmux_file {
  zmux_io io;
  uint32_t container;
  int64_t timeScale;
  AVFormatContext* format = nullptr;
  AVIOContext* pb = nullptr;
  std::vector<std::unique_ptr<zmux_track>> tracks;
  bool headerWritten = false;
  int error = 0;  // the first failure; sticky
  std::deque<Packet> beforeHeader;  // AVI audio waiting for the first video frame

  void Fail(int e) {
    if (!error) error = e;
  }
};

namespace {

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WritePacket(void* opaque, const uint8_t* buf, int size) {
#else
int WritePacket(void* opaque, uint8_t* buf, int size) {
#endif
  auto* file = static_cast<zmux_file*>(opaque);
  const int32_t done = file->io.write(file->io.context, buf, size);
  return done == size ? size : AVERROR(EIO);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<zmux_file*>(opaque);
  whence &= ~AVSEEK_FORCE;
  int64_t position;
  switch (whence) {
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position = file->io.tell(file->io.context) + offset; break;
    default: return -1;  // the size (AVSEEK_SIZE) and the end are not known
  }
  if (position < 0 || file->io.seek(file->io.context, position) < 0) return AVERROR(EIO);
  return position;
}

// Packets carry their times in their track's own units (packet->time_base)
// until they are written: the muxer may choose the streams' time bases when
// it writes the header.
int WritePacketNow(zmux_file* file, Packet packet) {
  av_packet_rescale_ts(packet.get(), packet->time_base, file->format->streams[packet->stream_index]->time_base);
  const int e = av_interleaved_write_frame(file->format, packet.get());
  if (e < 0) file->Fail(e);
  return e < 0 ? e : 0;
}

bool AllVideoTimed(const zmux_file* file) {
  for (const auto& t : file->tracks)
    if (t->type == kZmuxTrackMPEG4Video && file->container == kZmuxContainerAVI && t->slots.empty()) return false;
  return true;
}

int WriteHeader(zmux_file* file) {
  const int e = avformat_write_header(file->format, nullptr);
  file->headerWritten = true;
  if (e < 0) {
    file->Fail(e);
    return e;
  }
  while (!file->beforeHeader.empty()) {
    Packet p = std::move(file->beforeHeader.front());
    file->beforeHeader.pop_front();
    if (const int w = WritePacketNow(file, std::move(p))) return w;
  }
  return 0;
}

// Writes a packet, or keeps it until the header can be written.
int Submit(zmux_file* file, Packet packet) {
  if (file->error) return file->error;
  if (!file->headerWritten) {
    if (!AllVideoTimed(file)) {
      file->beforeHeader.push_back(std::move(packet));
      return 0;
    }
    if (const int e = WriteHeader(file)) return e;
  }
  return WritePacketNow(file, std::move(packet));
}

Packet NewPacket(const zmux_track* t, const void* data, int32_t size) {
  Packet p(av_packet_alloc());
  if (!p || av_new_packet(p.get(), size) < 0) return nullptr;
  std::memcpy(p->data, data, size_t(size));
  p->stream_index = t->stream->index;
  p->time_base = t->units;
  return p;
}

// A display slot's time; slots before the first, or past the last known,
// continue at the nearest slot's duration.
int64_t SlotTime(const zmux_track* t, int64_t j) {
  if (t->slots.empty()) return 0;
  if (j < 0) return t->slots.front().time + j * t->slots.front().duration;
  const int64_t last = int64_t(t->slots.size()) - 1;
  if (j > last) return t->slots.back().time + (j - last) * t->slots.back().duration;
  return t->slots[size_t(j)].time;
}

int64_t SlotDuration(const zmux_track* t, int64_t j) {
  if (t->slots.empty()) return 0;
  if (j < 0) return t->slots.front().duration;
  return t->slots[size_t(std::min<int64_t>(j, int64_t(t->slots.size()) - 1))].duration;
}

// MP4: the held anchor takes the next display slot and is written, then the
// B-VOPs behind it.
int ReleaseAnchor(zmux_track* t) {
  if (!t->heldAnchor) return 0;
  const int64_t j = int64_t(t->nextDisplay++);
  t->heldAnchor->pts = SlotTime(t, j);
  t->heldAnchor->duration = SlotDuration(t, j);
  int e = Submit(t->file, std::move(t->heldAnchor));
  for (Packet& b : t->behind)
    if (!e) e = Submit(t->file, std::move(b));
  t->behind.clear();
  return e;
}

int AddVideoFrame(zmux_track* t, const uint8_t* data, int32_t size, int64_t time, int64_t duration) {
  zmux_file* file = t->file;
  if (time >= 0) {
    if (t->slots.empty()) {
      t->chunkDuration = duration;
      if (file->container == kZmuxContainerAVI && duration > 0 && duration <= INT32_MAX) {
        av_reduce(&t->units.num, &t->units.den, duration, file->timeScale, INT32_MAX);
        t->stream->time_base = t->units;
      }
    }
    t->slots.push_back({time, duration});
  }
  if (!file->headerWritten && AllVideoTimed(file))
    if (const int e = WriteHeader(file)) return e;
  const int codingType = VopCodingType(data, size_t(size));
  if (codingType < 0) return file->error;  // a held picture's placeholder

  Packet p = NewPacket(t, data, size);
  if (!p) return AVERROR(ENOMEM);
  if (codingType == 0) p->flags |= AV_PKT_FLAG_KEY;
  const int64_t k = t->stored++;

  if (file->container == kZmuxContainerAVI) {
    const int64_t chunk = t->units.den == file->timeScale && t->units.num == 1
                              ? SlotTime(t, k)
                              : av_rescale(SlotTime(t, k), t->units.den, t->units.num * file->timeScale);
    p->dts = p->pts = chunk;
    p->duration = 1;
    return Submit(file, std::move(p));
  }

  p->dts = SlotTime(t, k - (t->bFrames ? 2 : 0));
  if (codingType == 2) {
    const int64_t j = int64_t(t->nextDisplay++);
    p->pts = SlotTime(t, j);
    p->duration = SlotDuration(t, j);
    if (t->heldAnchor) {
      t->behind.push_back(std::move(p));
      return file->error;
    }
    return Submit(file, std::move(p));
  }
  const int e = ReleaseAnchor(t);
  t->heldAnchor = std::move(p);
  return e;
}

int AddAudioFrame(zmux_track* t, const uint8_t* data, int32_t size) {
  if (!t->file->headerWritten && AllVideoTimed(t->file))
    if (const int e = WriteHeader(t->file)) return e;
  int64_t count;
  if (t->type == kZmuxTrackAAC) {
    count = kAACFrameSamples;
  } else {
    if (size % t->bytesPerFrame) return AVERROR(EINVAL);  // a partial sample frame would shift the channels
    count = size / t->bytesPerFrame;
  }
  Packet p = NewPacket(t, data, size);
  if (!p) return AVERROR(ENOMEM);
  const int64_t start = t->samples - (t->type == kZmuxTrackAAC ? kAACPriming : 0);
  t->samples += count;
  p->pts = p->dts = start;
  p->duration = count;
  p->flags |= AV_PKT_FLAG_KEY;
  return Submit(t->file, std::move(p));
}

bool SetExtradata(AVCodecParameters* par, const uint8_t* bytes, size_t size) {
  par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  if (size) std::memcpy(par->extradata, bytes, size);
  par->extradata_size = int(size);
  return true;
}

std::atomic<bool> gFailOpen{false}, gFailTrack{false};

}  // namespace

void Zmux_FailNext(ZmuxFault fault) { (fault == ZmuxFault::kOpen ? gFailOpen : gFailTrack) = true; }

extern "C" {

zmux_file* zmux_file_open(const zmux_io* io, const zmux_file_config* config) {
  if (gFailOpen.exchange(false)) return nullptr;
  if (!io || !config || !io->write || !io->seek || !io->tell || config->time_scale == 0 ||
      config->time_scale > uint32_t(INT32_MAX))
    return nullptr;
  const char* muxer = config->container == kZmuxContainerMP4   ? "mp4"
                      : config->container == kZmuxContainerAVI ? "avi"
                                                               : nullptr;
  if (!muxer) return nullptr;
  av_log_set_level(AV_LOG_ERROR);
  auto file = std::make_unique<zmux_file>();
  file->io = *io;
  file->container = config->container;
  file->timeScale = config->time_scale;
  if (avformat_alloc_output_context2(&file->format, nullptr, muxer, nullptr) < 0 || !file->format) return nullptr;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
  file->pb = buffer ? avio_alloc_context(buffer, kIOBufferSize, 1, file.get(), nullptr, &WritePacket, &Seek) : nullptr;
  if (!file->pb) {
    av_free(buffer);
    avformat_free_context(file->format);
    return nullptr;
  }
  file->pb->seekable = AVIO_SEEKABLE_NORMAL;
  file->format->pb = file->pb;
  return file.release();
}

zmux_track* zmux_file_create_track_from_config(zmux_file* file, int32_t type, const void* config, int32_t length) {
  if (gFailTrack.exchange(false)) return nullptr;
  if (!file || file->headerWritten || length < 0 || (!config && length > 0)) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(config);
  const bool mp4 = file->container == kZmuxContainerMP4;
  auto track = std::make_unique<zmux_track>();
  track->file = file;
  track->type = type;

  std::vector<uint8_t> extradata;
  AVCodecID codec;
  int rate = 0, channels = 0, bitsPerSample = 0;
  VolInfo vol;
  switch (type) {
    case kZmuxTrackMPEG4Video: {
      extradata.resize(size_t(length));
      int size = length;
      if (oqt_get_mp4_decoder_config_from_esds_buffer(bytes, length, extradata.data(), &size) < 0) return nullptr;
      extradata.resize(size_t(size));
      if (!ReadVol(extradata.data(), extradata.size(), &vol)) return nullptr;
      codec = AV_CODEC_ID_MPEG4;
      break;
    }
    case kZmuxTrackAAC:
      if (!mp4 || !ReadAudioSpecificConfig(bytes, size_t(length), &rate, &channels)) return nullptr;
      extradata.assign(bytes, bytes + length);
      codec = AV_CODEC_ID_AAC;
      break;
    case kZmuxTrackPCM: {
      zmux_pcm_config pcm;
      if (mp4 || size_t(length) < sizeof pcm) return nullptr;
      std::memcpy(&pcm, bytes, sizeof pcm);
      if (!(pcm.sample_rate >= 1.0 && pcm.sample_rate <= 1e6) || pcm.channels < 1 || pcm.channels > kMaxAudioChannels)
        return nullptr;
      rate = int(std::lround(pcm.sample_rate));
      channels = int(pcm.channels);
      if (pcm.codec == kZmuxCodecPCM) {
        codec = AV_CODEC_ID_PCM_S16LE;
        bitsPerSample = 16;
      } else if (pcm.codec == kZmuxCodecMuLaw) {
        codec = AV_CODEC_ID_PCM_MULAW;
        bitsPerSample = 8;
      } else {
        return nullptr;
      }
      track->bytesPerFrame = channels * bitsPerSample / 8;
      break;
    }
    default: return nullptr;
  }

  AVStream* st = avformat_new_stream(file->format, nullptr);
  if (!st) return nullptr;
  AVCodecParameters* par = st->codecpar;
  par->codec_id = codec;
  if (!SetExtradata(par, extradata.data(), extradata.size())) return nullptr;
  if (type == kZmuxTrackMPEG4Video) {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->width = vol.width;
    par->height = vol.height;
    par->format = AV_PIX_FMT_YUV420P;
    par->video_delay = vol.bFrames ? 1 : 0;
    track->bFrames = vol.bFrames;
    track->units = AVRational{1, int(file->timeScale)};
    st->time_base = track->units;
  } else {
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->sample_rate = rate;
    av_channel_layout_default(&par->ch_layout, channels);
    if (type == kZmuxTrackAAC) {
      par->frame_size = int(kAACFrameSamples);
      par->initial_padding = int(kAACPriming);
    } else {
      par->bits_per_coded_sample = bitsPerSample;
      par->block_align = track->bytesPerFrame;
      par->bit_rate = int64_t(rate) * track->bytesPerFrame * 8;
    }
    track->units = AVRational{1, rate};
    st->time_base = track->units;
  }
  track->stream = st;
  file->tracks.push_back(std::move(track));
  return file->tracks.back().get();
}

int32_t zmux_track_add_frame(zmux_track* track, const void* data, int32_t size, int64_t time, int64_t duration) {
  if (!track || size < 0 || (!data && size > 0)) return AVERROR(EINVAL);
  zmux_file* file = track->file;
  if (file->error) return file->error;
  if (track->type == kZmuxTrackMPEG4Video)
    return AddVideoFrame(track, static_cast<const uint8_t*>(data), size, time, duration);
  if (size == 0) return 0;
  return AddAudioFrame(track, static_cast<const uint8_t*>(data), size);
}

int32_t zmux_file_close(zmux_file* file) {
  if (!file) return AVERROR(EINVAL);
  if (!file->error) {
    for (const auto& t : file->tracks)
      if (t->heldAnchor && !file->error) ReleaseAnchor(t.get());
    if (file->tracks.empty()) file->Fail(AVERROR(EINVAL));  // nothing to write a file of
    if (!file->headerWritten && !file->error) WriteHeader(file);
    if (!file->error) {
      const int e = av_write_trailer(file->format);
      if (e < 0) file->Fail(e);
      avio_flush(file->pb);
      if (file->pb->error < 0) file->Fail(file->pb->error);
    }
  }
  const int result = file->error;
  file->beforeHeader.clear();
  for (const auto& t : file->tracks) {
    t->heldAnchor.reset();
    t->behind.clear();
  }
  av_freep(&file->pb->buffer);
  avio_context_free(&file->pb);
  file->format->pb = nullptr;
  avformat_free_context(file->format);
  delete file;
  return result;
}

}  // extern "C"
