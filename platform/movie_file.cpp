// Movies read from files with libav: the first video and the first audio
// stream that libavcodec decodes.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/movie_media.h"

namespace {

// Used by ScanVideo when the stream's own time base cannot give times that fit a TimeValue.
constexpr TimeScale kFallbackVideoScale = 90000;
constexpr int kProbePackets = 1000;  // packets read to find a stream's first picture or sound

// One input file with the decoder of one stream. Calls go Open, OpenDecoder, then Next. Each
// probe, scan or reader has its own, because reading packets moves the position in the file.
struct Demuxer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  bool drained = false;  // the decoder has given its last frame

  // The free calls accept members that are still null, so a Demuxer whose Open or OpenDecoder
  // failed part way can be destroyed too.
  ~Demuxer() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  bool Open(const std::string& path) {
    if (!packet || !frame) return false;
    av_log_set_level(AV_LOG_ERROR);
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    return avformat_find_stream_info(format, nullptr) >= 0;
  }

  bool OpenDecoder(int index) {
    stream = index;
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder || !(codec = avcodec_alloc_context3(decoder))) return false;
    if (avcodec_parameters_to_context(codec, par) < 0) return false;
    codec->thread_count = 1;
    // The codec parameters carry no time base, so the decoder is told here what unit the packet
    // times are in.
    codec->pkt_timebase = format->streams[index]->time_base;
    return avcodec_open2(codec, decoder, nullptr) >= 0;
  }

  // The next decoded frame of the stream in frame; false at the end. A
  // packet the decoder refuses is passed over, as players do.
  bool Next(int packetBudget = -1) {
    // Frames are asked for before packets are fed, since one packet may give several frames or
    // none. EAGAIN means the decoder wants input; any other failure ends the stream.
    for (;;) {
      const int r = avcodec_receive_frame(codec, frame);
      if (r == 0) return true;
      if (r != AVERROR(EAGAIN) || drained) return false;
      for (;;) {
        // The budget counts packets of every stream in the file, not just this one's. The default
        // of -1 never reaches 0, so it sets no limit.
        if (packetBudget == 0) return false;
        if (packetBudget > 0) --packetBudget;
        const int e = av_read_frame(format, packet);
        if (e < 0) {
          // A null packet starts draining: frames the decoder held back for reordering still come
          // out of the outer loop before it reports the end.
          avcodec_send_packet(codec, nullptr);
          drained = true;
          break;
        }
        const bool ours = packet->stream_index == stream;
        if (ours) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (ours) break;
      }
    }
  }
};

int FirstStream(const AVFormatContext* f, AVMediaType type) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    // Cover art appears as a video stream holding a single picture, and must not be taken for the
    // movie's video.
    if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return int(i);
  }
  return -1;
}

// Whether the stream's decoder gives a first frame.
bool Decodes(const std::string& path, int index) {
  Demuxer d;
  return d.Open(path) && d.OpenDecoder(index) && d.Next(kProbePackets);
}

// ---- Video ---------------------------------------------------------------------

class FileVideo;

// Decodes forwards only and keeps the last converted picture, so repeated reads of one frame cost
// a copy, while a read of an earlier one starts the file over. The media is borrowed and must
// outlive the reader.
class FileVideoReader final : public VideoReader {
 public:
  explicit FileVideoReader(const FileVideo* media) : media_(media) {}
  ~FileVideoReader() override { sws_freeContext(scaler_); }
  OSErr Read(int64_t k, uint8_t* pixels) override;

 private:
  bool Restart();
  int64_t IndexOf(const AVFrame* f) const;
  bool Convert(const AVFrame* f);

  const FileVideo* media_;
  std::unique_ptr<Demuxer> demuxer_;
  bool pending_ = false;  // demuxer_->frame holds a decoded frame not yet taken
  int64_t cached_ = -1;   // index of the picture in cache_
  int64_t decoded_ = 0;   // frames decoded so far, for frames without a time
  std::vector<uint8_t> cache_;
  std::vector<uint8_t> scratch_;
  SwsContext* scaler_ = nullptr;
};

// pts and frameTimes run in parallel: entry k is the same frame, in the stream's time base in pts,
// and in the track's scale counted from the first frame in frameTimes.
class FileVideo final : public VideoMedia {
 public:
  std::string path;
  int index = -1;
  std::vector<int64_t> pts;  // the stream's presentation times, sorted: frame k's
  std::unique_ptr<VideoReader> NewReader() override { return std::make_unique<FileVideoReader>(this); }
};

// Reopens the file instead of seeking, so that decoded_ again counts from the first frame. Going
// back therefore decodes everything up to the wanted frame again.
bool FileVideoReader::Restart() {
  demuxer_ = std::make_unique<Demuxer>();
  pending_ = false;
  cached_ = -1;
  decoded_ = 0;
  return demuxer_->Open(media_->path) && demuxer_->OpenDecoder(media_->index);
}

// Finds the frame's place by exact time in pts. Without a match it goes by count; Read has already
// counted this frame, so the first one decoded gives 0.
int64_t FileVideoReader::IndexOf(const AVFrame* f) const {
  const int64_t t = f->best_effort_timestamp;
  if (t != AV_NOPTS_VALUE) {
    auto it = std::lower_bound(media_->pts.begin(), media_->pts.end(), t);
    if (it != media_->pts.end() && *it == t) return it - media_->pts.begin();
  }
  return decoded_ - 1;
}

bool FileVideoReader::Convert(const AVFrame* f) {
  const ImageFormat& out = media_->formats[0];
  // The cached context is reused while the frame's size and pixel format stay the same and rebuilt
  // when they change. The output size is fixed, so a change within the stream still gives pictures
  // of the track's size.
  scaler_ = sws_getCachedContext(scaler_, f->width, f->height, AVPixelFormat(f->format), out.width, out.height,
                                 AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  // The converter writes rows in whole blocks of pixels: it gets padded rows
  // and a padded end, and the picture is packed from them.
  const size_t row = PackedRowBytes(out);
  // Rounds up to a multiple of 64 and adds 64 more: a packed row of 300 bytes gets a stride of 320
  // + 64 = 384.
  const size_t stride = (row + 63) / 64 * 64 + 64;
  scratch_.resize(stride * size_t(out.height) + 64);
  uint8_t* planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  int strides[4] = {int(stride), 0, 0, 0};
  if (sws_scale(scaler_, f->data, f->linesize, 0, f->height, planes, strides) != out.height) return false;
  // cache_ is touched only once scaling has succeeded, so after a failure it still holds the
  // picture that cached_ names.
  cache_.resize(row * size_t(out.height));
  for (int y = 0; y < out.height; ++y) std::memcpy(cache_.data() + row * size_t(y), scratch_.data() + stride * size_t(y), row);
  return true;
}

// Delivers frame k, or the nearest earlier picture when k does not decode. Say 3 and 5 decode but
// 4 does not: Read(4) converts 3, meets 5, leaves it pending and delivers 3; Read(5) then takes
// the pending frame without decoding. The buffer must hold a whole packed picture of formats[0].
OSErr FileVideoReader::Read(int64_t k, uint8_t* pixels) {
  if (k < 0 || size_t(k) >= media_->frameTimes.size()) return paramErr;
  if (!demuxer_ || k < cached_) {
    if (!Restart()) return ioErr;
  }
  while (cached_ != k) {
    if (!pending_) {
      // At the end of the stream the last picture stays, and serves for listed frames that never
      // decoded.
      if (!demuxer_->Next()) break;
      pending_ = true;
      ++decoded_;
    }
    const int64_t index = IndexOf(demuxer_->frame);
    // With nothing cached yet, a frame later than k is taken all the same, as there is no earlier
    // picture to show.
    if (index > k && cached_ >= 0) break;  // frame k is missing: the one before it stays shown
    if (!Convert(demuxer_->frame)) return ioErr;
    cached_ = index;
    pending_ = false;
    av_frame_unref(demuxer_->frame);
    if (index >= k) break;
  }
  if (cached_ < 0) return ioErr;
  std::memcpy(pixels, cache_.data(), cache_.size());
  return noErr;
}

// ---- Sound ---------------------------------------------------------------------

class FileSound;

// buffer_ is a window on the decoded sound that slides forwards, in interleaved samples at the
// track's rate. Positions come from counting decoded frames from the start of the file, not from
// timestamps.
class FileSoundReader final : public SoundReader {
 public:
  explicit FileSoundReader(const FileSound* media) : media_(media) {}
  ~FileSoundReader() override { swr_free(&resampler_); }
  int64_t Read(size_t segment, int64_t frame, int64_t count, int16_t* samples) override;

 private:
  bool Restart();
  bool DecodeMore();

  const FileSound* media_;
  std::unique_ptr<Demuxer> demuxer_;
  SwrContext* resampler_ = nullptr;
  // The input format the resampler was built for, compared with each decoded frame.
  AVChannelLayout inLayout_{};
  int inRate_ = 0, inFormat_ = -1;
  std::vector<int16_t> buffer_;  // decoded frames from bufferStart_
  int64_t bufferStart_ = 0;
  bool ended_ = false;
};

// The whole track is a single segment, so its readers accept segment 0 only.
class FileSound final : public SoundMedia {
 public:
  std::string path;
  int index = -1;
  std::unique_ptr<SoundReader> NewReader() override { return std::make_unique<FileSoundReader>(this); }
};

bool FileSoundReader::Restart() {
  demuxer_ = std::make_unique<Demuxer>();
  buffer_.clear();
  bufferStart_ = 0;
  ended_ = false;
  return demuxer_->Open(media_->path) && demuxer_->OpenDecoder(media_->index);
}

// Decodes one more frame into the buffer as 16-bit samples of the track's
// rate and channels; false at the end.
bool FileSoundReader::DecodeMore() {
  if (ended_ || !demuxer_->Next()) {
    ended_ = true;
    return false;
  }
  AVFrame* f = demuxer_->frame;
  const SoundSegment& s = media_->segments[0];
  // The resampler fits one input format only, so a change of rate, sample format or layout within
  // the stream needs a new one.
  if (!resampler_ || f->sample_rate != inRate_ || f->format != inFormat_ ||
      av_channel_layout_compare(&f->ch_layout, &inLayout_) != 0) {
    swr_free(&resampler_);
    av_channel_layout_uninit(&inLayout_);
    if (av_channel_layout_copy(&inLayout_, &f->ch_layout) < 0) return false;
    inRate_ = f->sample_rate;
    inFormat_ = f->format;
    AVChannelLayout out;
    av_channel_layout_default(&out, s.channels);
    if (swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, int(s.rate), &inLayout_, AVSampleFormat(inFormat_),
                            inRate_, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0) {
      ended_ = true;
      return false;
    }
  }
  // This is an upper bound, so the buffer is grown to it and then cut to what was made. With 2
  // channels, room for 1100 and 1024 made, it grows by 2200 values and keeps 2048.
  const int room = swr_get_out_samples(resampler_, f->nb_samples);
  if (room < 0) return false;
  const size_t at = buffer_.size();
  buffer_.resize(at + size_t(room) * size_t(s.channels));
  // Taken after the resize, which may move the buffer's storage.
  auto* out = reinterpret_cast<uint8_t*>(buffer_.data() + at);
  const int made = swr_convert(resampler_, &out, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  av_frame_unref(f);
  buffer_.resize(at + size_t(std::max(made, 0)) * size_t(s.channels));
  return made >= 0;
}

// Returns the number of frames copied, which is short near the end and 0 past it, or a negative
// error code.
int64_t FileSoundReader::Read(size_t segment, int64_t frame, int64_t count, int16_t* samples) {
  if (segment != 0 || frame < 0 || count < 0) return paramErr;
  const int channels = media_->segments[0].channels;
  // Frames before bufferStart_ have been erased, so they can only be had by decoding from the
  // start again.
  if (!demuxer_ || frame < bufferStart_) {
    if (!Restart()) return ioErr;
  }
  auto buffered = [&] { return int64_t(buffer_.size()) / channels; };
  // For frame 5000, count 1000 and blocks of 1024: four blocks are dropped whole, the fifth loses
  // 904 and leaves 120 from frame 5000, and a sixth brings 1144, which is enough.
  while (bufferStart_ + buffered() < frame + count && DecodeMore()) {
    // Frames before the one asked for are not kept.
    const int64_t drop = std::min(frame - bufferStart_, buffered());
    if (drop > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + drop * channels);
      bufferStart_ += drop;
    }
  }
  const int64_t from = frame - bufferStart_;
  // When the sound ends before the requested frame, buffered() - from is negative, and the clamp
  // turns it into 0 frames.
  const int64_t n = std::max<int64_t>(0, std::min(count, buffered() - from));
  if (n > 0) std::memcpy(samples, buffer_.data() + from * channels, size_t(n * channels) * sizeof(int16_t));
  return n;
}

// ---- The movie ------------------------------------------------------------------

std::shared_ptr<FileVideo> ScanVideo(const std::string& path, int index) {
  Demuxer d;
  if (!d.Open(path)) return nullptr;
  const AVStream* st = d.format->streams[index];
  auto video = std::make_shared<FileVideo>();
  video->path = path;
  video->index = index;
  int64_t lastEnd = AV_NOPTS_VALUE;
  while (av_read_frame(d.format, d.packet) >= 0) {
    // Packets marked for discard are decoded but not shown, so they must not count as frames.
    if (d.packet->stream_index == index && !(d.packet->flags & AV_PKT_FLAG_DISCARD)) {
      const int64_t t = d.packet->pts != AV_NOPTS_VALUE ? d.packet->pts : d.packet->dts;
      if (t != AV_NOPTS_VALUE) {
        video->pts.push_back(t);
        // AV_NOPTS_VALUE is the smallest int64_t, so the first packet always replaces it. A packet
        // without a duration counts as one tick.
        lastEnd = std::max(lastEnd, t + std::max<int64_t>(d.packet->duration, 1));
      }
    }
    av_packet_unref(d.packet);
  }
  // Packets come in decoding order, so reordered frames may read 0, 3, 1, 2. IndexOf needs them
  // sorted and without duplicates for its binary search to give frame numbers.
  std::sort(video->pts.begin(), video->pts.end());
  video->pts.erase(std::unique(video->pts.begin(), video->pts.end()), video->pts.end());
  if (video->pts.empty()) return nullptr;

  const AVRational tb = st->time_base;
  const int64_t first = video->pts.front();
  int64_t span = lastEnd - first;
  // A duration stated by the stream wins over the one measured from the packets.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) span = st->duration;
  // Times in the time base's denominator, where they fit a TimeValue.
  const bool exact = tb.num >= 1 && tb.den >= 1 && span <= INT32_MAX / tb.num;
  // A time base of 1001/30000 gives scale 30000, and tick 3 becomes 3003. One hour in a base of
  // 1/1000000 is 3600000000 units, too many for a TimeValue, so it becomes 324000000 at 90000.
  video->scale = exact ? tb.den : kFallbackVideoScale;
  auto toScale = [&](int64_t ticks) {
    return exact ? TimeValue(ticks * tb.num) : TimeValue(av_rescale_q(ticks, tb, AVRational{1, kFallbackVideoScale}));
  };
  if (!exact && av_rescale_q(span, tb, AVRational{1, kFallbackVideoScale}) > INT32_MAX) return nullptr;
  video->duration = toScale(span);
  std::vector<int64_t> kept;
  for (int64_t t : video->pts) {
    const TimeValue v = toScale(t - first);
    if (v >= video->duration) break;
    // Rounding to the fallback scale can give two frames the same time. Only the first is kept, so
    // frameTimes strictly increases.
    if (!video->frameTimes.empty() && v <= video->frameTimes.back()) continue;
    video->frameTimes.push_back(v);
    kept.push_back(t);
  }
  // Frames dropped above must leave pts too, or IndexOf would give numbers that do not match
  // frameTimes.
  video->pts = std::move(kept);
  if (video->frameTimes.empty() || st->codecpar->width <= 0 || st->codecpar->height <= 0 ||
      st->codecpar->width > 32767 || st->codecpar->height > 32767)
    return nullptr;
  // 24 bits per pixel matches the RGB24 that Convert produces.
  video->formats.push_back({st->codecpar->width, st->codecpar->height, 24});
  video->formatOfFrame.assign(video->frameTimes.size(), 0);
  return video;
}

std::shared_ptr<FileSound> ScanSound(const std::string& path, int index, const AVFormatContext* f) {
  const AVStream* st = f->streams[index];
  const int rate = st->codecpar->sample_rate;
  const int channels = st->codecpar->ch_layout.nb_channels;
  if (rate <= 0 || channels <= 0 || channels > 8) return nullptr;
  // The stream's duration is preferred, then the container's, which is in microseconds: 10000000
  // at 44100 Hz gives 441000 frames. With neither, the 0 is refused below.
  int64_t duration = st->duration != AV_NOPTS_VALUE ? av_rescale_q(st->duration, st->time_base, AVRational{1, rate})
                     : f->duration != AV_NOPTS_VALUE ? av_rescale(f->duration, rate, AV_TIME_BASE)
                                                     : 0;
  if (duration <= 0 || duration > INT32_MAX) return nullptr;
  auto sound = std::make_shared<FileSound>();
  sound->path = path;
  sound->index = index;
  // One time unit is one sample frame, so track times serve directly as frame positions.
  sound->scale = rate;
  sound->duration = TimeValue(duration);
  sound->segments.push_back({0, TimeValue(duration), uint32_t(rate), channels});
  return sound;
}

}  // namespace

// Video comes before sound in the track list. A stream that does not decode or scan is left out,
// and opening fails only when no track remains; *movie is then left untouched.
OSErr Movies_OpenFile(const std::string& path, std::unique_ptr<MovieRecord>* movie) {
  Demuxer probe;
  if (!probe.Open(path)) return noMovieFound;
  auto record = std::make_unique<MovieRecord>();
  const int videoIndex = FirstStream(probe.format, AVMEDIA_TYPE_VIDEO);
  // Stream headers alone do not show that a decoder can give a picture, so one is really decoded
  // before the track is accepted.
  if (videoIndex >= 0 && Decodes(path, videoIndex))
    if (auto video = ScanVideo(path, videoIndex))
      record->tracks.push_back(std::make_unique<TrackRecord>(TrackRecord{VideoMediaType, nullptr, video, nullptr}));
  const int audioIndex = FirstStream(probe.format, AVMEDIA_TYPE_AUDIO);
  if (audioIndex >= 0 && Decodes(path, audioIndex))
    if (auto sound = ScanSound(path, audioIndex, probe.format))
      record->tracks.push_back(std::make_unique<TrackRecord>(TrackRecord{SoundMediaType, nullptr, nullptr, sound}));
  if (record->tracks.empty()) return noMovieFound;
  *movie = std::move(record);
  return noErr;
}
