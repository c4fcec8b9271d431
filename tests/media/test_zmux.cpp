/*
 * Tests the zmux muxer and the data handler callbacks it writes through. The table test encodes
 * video and audio, writes them with WriteOurs and has ffmpeg and ffprobe read the file; for video,
 * WriteReference muxes the same packets with libavformat and both files must decode alike. Further
 * tests cover refused configurations, writes that fail after a given number of bytes, and the
 * callbacks on their own. The muxer is used in the order open, create tracks, add frames, close,
 * with a Destination that outlives the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/sandbox.h"
#include "tests/media/media_support.h"

namespace {

using namespace mediatest;

struct Case {
  const char* name;
  uint32_t container;
  int frames;        // of video; 0: none
  int maxB;          // B-VOPs in a row
  int64_t duration;  // of a frame, 1/120000 s
  const char* audio; // encoder, or null
  int rate, channels;
};

// 4800 units are 1/25 s and 4004 units are 1001/30000 s. AAC is paired with MP4, PCM and mu-law
// with AVI, since the muxer refuses the opposite pairs.
constexpr Case kCases[] = {
    {"mp4_video", kZmuxContainerMP4, 20, 0, 4800, nullptr, 0, 0},
    {"mp4_video_bframes", kZmuxContainerMP4, 20, 2, 4800, nullptr, 0, 0},
    {"mp4_video_bframes_ntsc_aac", kZmuxContainerMP4, 20, 2, 4004, "aac", 44100, 2},
    {"mp4_aac", kZmuxContainerMP4, 0, 0, 0, "aac", 48000, 1},
    {"avi_video_pcm", kZmuxContainerAVI, 20, 0, 4800, "pcm_s16le", 44100, 2},
    {"avi_video_bframes_mulaw", kZmuxContainerAVI, 20, 2, 4004, "pcm_mulaw", 8000, 1},
    {"avi_video_bframes", kZmuxContainerAVI, 20, 2, 4800, nullptr, 0, 0},
    {"avi_pcm", kZmuxContainerAVI, 0, 0, 0, "pcm_s16le", 22050, 1},
};

zmux_pcm_config PcmConfig(uint32_t codec, int rate, int channels) {
  return zmux_pcm_config{32, 1, codec, double(rate), uint32_t(channels), uint32_t(channels == 1 ? 1 : 2), 0};
}

// AAC is described by the encoder's own configuration bytes, PCM by a record built here; a name
// other than aac or pcm_mulaw counts as plain PCM. The record lives on the stack, so the muxer has
// to take what it needs before the call returns.
zmux_track* AudioTrack(zmux_file* file, const Case& c, const AudioStream& a) {
  if (std::strcmp(c.audio, "aac") == 0)
    return zmux_file_create_track_from_config(file, kZmuxTrackAAC, a.config.data(), int32_t(a.config.size()));
  const zmux_pcm_config pcm =
      PcmConfig(std::strcmp(c.audio, "pcm_mulaw") == 0 ? kZmuxCodecMuLaw : kZmuxCodecPCM, c.rate, c.channels);
  return zmux_file_create_track_from_config(file, kZmuxTrackPCM, &pcm, sizeof pcm);
}

// Writes the streams through the data handler as an export would: video
// first within each second, then the audio up to it.
int32_t WriteOurs(const std::string& path, const Case& c, const VideoStream& v, const AudioStream& a,
                  DataHandlerIO* keptIO = nullptr) {
  // The muxer works through d's callbacks, so d has to live until the file is closed.
  Destination d(path);
  const zmux_file_config config = ExportFileConfiguration(c.container);
  zmux_file* file = zmux_file_open(&d.callbacks, &config);
  EXPECT_NE(file, nullptr);
  // Both tracks are made before the first frame, after which the muxer accepts no new one.
  zmux_track* video = c.frames ? zmux_file_create_track_from_config(file, kZmuxTrackMPEG4Video, v.esds.data(),
                                                                     int32_t(v.esds.size()))
                               : nullptr;
  zmux_track* audio = c.audio ? AudioTrack(file, c, a) : nullptr;
  EXPECT_EQ(video != nullptr, c.frames > 0);
  EXPECT_EQ(audio != nullptr, c.audio != nullptr);
  int32_t failed = 0;
  size_t nextAudio = 0;
  // The mean length of a packet: 29429 sample frames at 44100 Hz in 30 packets would be about
  // 0.0222 s. Without packets it is 0, which avoids a division by zero.
  const double packetSeconds = a.packets.empty() ? 0 : double(a.source.size() / size_t(a.channels)) / a.rate / double(a.packets.size());
  auto audioUpTo = [&](double seconds) {
    // Packet n is taken to start at n * packetSeconds and goes out once the video has reached that
    // time. nextAudio keeps its value between calls, so the packets leave in order and once each,
    // even when a write fails.
    while (audio && nextAudio < a.packets.size() && nextAudio * packetSeconds <= seconds) {
      const auto& p = a.packets[nextAudio++];
      if (zmux_track_add_frame(audio, p.data(), int32_t(p.size()), 0, 0) && !failed) failed = 1;
    }
  };
  for (const VideoCall& call : v.calls) {
    // Placeholder calls are passed on like the others, while WriteReference leaves them out; the
    // file must still end up with c.frames pictures.
    if (zmux_track_add_frame(video, call.bytes.data(), int32_t(call.bytes.size()), call.time, call.duration) && !failed)
      failed = 1;
    // A call with a negative time does not move the audio forward. A time of 4800 lets out audio
    // up to 0.04 s.
    if (call.time >= 0) audioUpTo(double(call.time) / 120000.0);
  }
  // A time beyond the end flushes the rest, or the entire sound where there is no video.
  audioUpTo(1e9);
  const int32_t closed = zmux_file_close(file);
  if (keptIO) *keptIO = d.io;
  EXPECT_EQ(d.io.firstError, noErr);
  return failed ? failed : closed;
}

// The same VOPs muxed by libavformat with the encoder's own times.
void WriteReference(const std::string& path, uint32_t container, const VideoStream& v) {
  AVFormatContext* f = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&f, nullptr, container == kZmuxContainerMP4 ? "mp4" : "avi", path.c_str()), 0);
  AVStream* st = avformat_new_stream(f, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_MPEG4;
  const auto& first = v.calls.front();
  (void)first;
  // libavformat frees the extradata with the stream, so it has to come from the av_malloc family.
  // Its readers may run past the end, hence the zeroed padding.
  st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(v.header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(st->codecpar->extradata, v.header.data(), v.header.size());
  st->codecpar->extradata_size = int(v.header.size());
  // The size from the header the test made.
  st->codecpar->width = 160;
  st->codecpar->height = 96;
  const AVRational units = container == kZmuxContainerMP4 ? AVRational{1, 120000} : v.timeBase;
  // This is a request: avformat_write_header may choose another time base, so packet times are
  // converted to st->time_base and not to units.
  st->time_base = units;
  ASSERT_GE(avio_open(&f->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(f, nullptr), 0);
  AVPacket* p = av_packet_alloc();
  for (const VideoCall& call : v.calls) {
    if (call.placeholder) continue;
    av_new_packet(p, int(call.bytes.size()));
    std::memcpy(p->data, call.bytes.data(), call.bytes.size());
    // A pts of 3 in 1/25 s becomes 3 * 120000 / 25 = 14400 in 1/120000 s. Packets come in decoding
    // order, so dts rises while pts may jump back at B-VOPs.
    p->pts = av_rescale_q(call.pts, v.timeBase, st->time_base);
    p->dts = av_rescale_q(call.dts, v.timeBase, st->time_base);
    p->duration = av_rescale_q(1, v.timeBase, st->time_base);
    if (call.key) p->flags |= AV_PKT_FLAG_KEY;
    // The call takes over the packet's data and leaves p blank, ready for the next round.
    ASSERT_GE(av_interleaved_write_frame(f, p), 0);
  }
  av_packet_free(&p);
  ASSERT_GE(av_write_trailer(f), 0);
  avio_closep(&f->pb);
  avformat_free_context(f);
}

// Splits text into lines without the empty ones. Lines starting with # are dropped by default,
// because framemd5 puts its header there.
std::vector<std::string> Lines(const std::string& text, bool skipComments = true) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !(skipComments && line[0] == '#')) out.push_back(line);
  return out;
}

class ZmuxFile : public ::testing::TestWithParam<Case> {};

TEST_P(ZmuxFile, ReadsBackAsThePeerReadsItsOwn) {
  const Case& c = GetParam();
  quortest::Sandbox box(c.name);
  const std::string ext = c.container == kZmuxContainerMP4 ? ".mp4" : ".avi";
  const std::string ours = box / (std::string("ours") + ext), ref = box / (std::string("ref") + ext);
  const VideoStream v = c.frames ? EncodeMpeg4(160, 96, c.frames, c.maxB, c.duration) : VideoStream{};
  // Sound as long as the picture: 20 * 4800 * 44100 / 120000 = 35280 frames. The product before
  // the division is 4233600000, too large for a signed 32-bit integer, hence int64_t. Without
  // video it is one second.
  const int soundFrames = c.frames ? int(int64_t(c.frames) * c.duration * c.rate / 120000) : c.rate;
  const AudioStream a = c.audio ? EncodeAudio(c.audio, c.rate, c.channels, soundFrames) : AudioStream{};
  ASSERT_EQ(WriteOurs(ours, c, v, a), 0);

  // The peer reads the file without a warning.
  std::string warnings;
  Shell("ffprobe -v warning -hide_banner '" + ours + "'", &warnings);
  if (c.container == kZmuxContainerAVI && !c.frames) {
    ASSERT_EQ(Lines(warnings).size(), 1u) << warnings;
    EXPECT_NE(warnings.find("Estimating duration from bitrate"), std::string::npos) << warnings;
  } else {
    EXPECT_EQ(warnings, "");
  }

  if (c.frames) {
    WriteReference(ref, c.container, v);
    // framemd5 prints time stamps, duration, size and a hash per decoded frame, so equal lines
    // mean the same pictures at the same times.
    const std::string md5 = " -f framemd5 -map 0:v -";
    std::string mine, theirs;
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i '" + ours + "'" + md5 + " 2>/dev/null", &mine), 0);
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i '" + ref + "'" + md5 + " 2>/dev/null", &theirs), 0);
    EXPECT_EQ(Lines(mine).size(), size_t(c.frames)) << mine;
    EXPECT_EQ(Lines(mine), Lines(theirs));

    // Presentation times are the source's (MP4; AVI chunks are consecutive).
    std::string base = Probe("-select_streams v -show_entries stream=time_base,r_frame_rate -of csv=p=0", ours);
    int num = 0, den = 0, rateNum = 0, rateDen = 0;
    // ffprobe prints the fields in its own order and not as asked for, so the frame rate comes
    // before the time base.
    ASSERT_EQ(std::sscanf(base.c_str(), "%d/%d,%d/%d", &rateNum, &rateDen, &num, &den), 4) << base;
    EXPECT_EQ(std::to_string(rateNum) + "/" + std::to_string(rateDen), c.duration == 4800 ? "25/1" : "30000/1001");
    std::vector<int64_t> times;
    std::vector<bool> keys;
    for (const std::string& line : Lines(Probe("-select_streams v -show_entries packet=pts,flags -of csv=p=0", ours))) {
      int64_t pts = -1;  // AVI with B-VOPs has none
      char flags[8] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "%*[^,],%7s", flags), 1) << line;
      // A separate scan: on N/A it matches nothing and pts stays -1, without failing the line.
      std::sscanf(line.c_str(), "%ld,", &pts);
      times.push_back(pts);
      keys.push_back(flags[0] == 'K');
    }
    // Placeholders have no packet in the file, so they are left out of the expected flags. Both
    // lists are in decoding order.
    std::vector<bool> wantKeys;
    for (const VideoCall& call : v.calls)
      if (!call.placeholder) wantKeys.push_back(call.key);
    EXPECT_EQ(keys, wantKeys) << "key frames are the I-VOPs";
    if (c.container == kZmuxContainerMP4) {
      std::sort(times.begin(), times.end());
      ASSERT_EQ(times.size(), size_t(c.frames));
      // Compares pts * num / den with k * duration / 120000 by cross-multiplying, which stays
      // exact in integers. With a time base of 1/120000, frame 3 at 4004 units must have a pts of
      // 12012. The sort above is needed because packets are listed in decoding order.
      for (int k = 0; k < c.frames; ++k) EXPECT_EQ(times[size_t(k)] * num * 120000, int64_t(k) * c.duration * den) << k;
    }
  }

  if (c.audio) {
    if (std::strcmp(c.audio, "pcm_s16le") == 0) {
      EXPECT_EQ(DecodeS16(ours, box / "sound.raw"), a.source) << "PCM bytes as given";
    } else if (std::strcmp(c.audio, "pcm_mulaw") == 0) {
      Shell("ffmpeg -nostdin -v error -y -i '" + ours + "' -map 0:a -c copy -f mulaw '" + box / "sound.ul" + "'");
      std::vector<uint8_t> given;
      for (const auto& p : a.packets) given.insert(given.end(), p.begin(), p.end());
      EXPECT_EQ(ReadFile(box / "sound.ul"), given);
    } else {
      const std::vector<int16_t> decoded = DecodeS16(ours, box / "sound.raw");
      // AAC works in blocks, so decoding may yield more samples than were put in. A lag of 0 needs
      // the encoder's priming samples to be skipped.
      EXPECT_GE(decoded.size(), a.source.size()) << "every source sample decodes";
      EXPECT_EQ(BestLag(decoded, a.source, c.channels, 2048), 0) << "decoding starts at the first source sample";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ZmuxFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Zmux, RefusesPairsAContainerCannotCarry) {
  quortest::Sandbox box("refused");
  const VideoStream v = EncodeMpeg4(160, 96, 1, 0, 4800);
  const AudioStream aac = EncodeAudio("aac", 44100, 2, 1024);
  // pcm is a good configuration, so the refusals that use it come from the container, the length
  // or the track type it is paired with.
  const zmux_pcm_config pcm = PcmConfig(kZmuxCodecPCM, 44100, 2), ulaw = PcmConfig(kZmuxCodecMuLaw, 8000, 1),
                        other = PcmConfig(7, 8000, 1);
  struct Refusal {
    const char* what;
    uint32_t container;
    int32_t type;
    const void* config;
    int32_t length;
  } cases[] = {
      {"MP4 + PCM", kZmuxContainerMP4, kZmuxTrackPCM, &pcm, 32},
      {"MP4 + mu-law", kZmuxContainerMP4, kZmuxTrackPCM, &ulaw, 32},
      {"AVI + AAC", kZmuxContainerAVI, kZmuxTrackAAC, aac.config.data(), int32_t(aac.config.size())},
      {"AVI + unknown PCM codec", kZmuxContainerAVI, kZmuxTrackPCM, &other, 32},
      {"AVI + short PCM record", kZmuxContainerAVI, kZmuxTrackPCM, &pcm, 31},
      {"MP4 + empty AAC configuration", kZmuxContainerMP4, kZmuxTrackAAC, aac.config.data(), 0},
      {"MP4 + video without a VOL", kZmuxContainerMP4, kZmuxTrackMPEG4Video, aac.config.data(), int32_t(aac.config.size())},
      {"track type 3", kZmuxContainerMP4, 3, &pcm, 32},
  };
  for (const Refusal& r : cases) {
    Destination d(box / "refused");
    const zmux_file_config config = ExportFileConfiguration(r.container);
    zmux_file* file = zmux_file_open(&d.callbacks, &config);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zmux_file_create_track_from_config(file, r.type, r.config, r.length), nullptr) << r.what;
    // A refused track leaves the file open, so it still has to be closed.
    zmux_file_close(file);
  }

  Destination d(box / "unknown");
  zmux_file_config config = ExportFileConfiguration(7);
  EXPECT_EQ(zmux_file_open(&d.callbacks, &config), nullptr) << "container 7";
  config = ExportFileConfiguration(kZmuxContainerMP4);
  config.time_scale = 0;
  EXPECT_EQ(zmux_file_open(&d.callbacks, &config), nullptr) << "time scale 0";

  // No track after the header.
  config = ExportFileConfiguration(kZmuxContainerMP4);
  zmux_file* file = zmux_file_open(&d.callbacks, &config);
  zmux_track* video = zmux_file_create_track_from_config(file, kZmuxTrackMPEG4Video, v.esds.data(), int32_t(v.esds.size()));
  ASSERT_NE(video, nullptr);
  // The first frame brings out the header. Before this point MP4 would have taken the AAC track
  // tried below.
  ASSERT_EQ(zmux_track_add_frame(video, v.calls[0].bytes.data(), int32_t(v.calls[0].bytes.size()), 0, 4800), 0);
  EXPECT_EQ(zmux_file_create_track_from_config(file, kZmuxTrackAAC, aac.config.data(), int32_t(aac.config.size())),
            nullptr);
  EXPECT_EQ(zmux_file_close(file), 0);
}

TEST(Zmux, AFailedWriteFailsTheFileAndKeepsTheDiskFullError) {
  quortest::Sandbox box("faults");
  // MP4 writes its index at the end; AVI also goes back to its header.
  const Case cases[] = {{"faults.mp4", kZmuxContainerMP4, 12, 2, 4800, "aac", 44100, 2},
                        {"faults.avi", kZmuxContainerAVI, 12, 2, 4800, "pcm_s16le", 22050, 1}};
  for (const Case& c : cases) {
    const VideoStream v = EncodeMpeg4(160, 96, c.frames, c.maxB, c.duration);
    const AudioStream a = EncodeAudio(c.audio, c.rate, c.channels, c.rate / 2, 2000);
    // Byte counts in the header, in the media data and at the index.
    const std::string whole = box / (std::string("whole-") + c.name);
    const int64_t size = int64_t(ReadFile((WriteOurs(whole, c, v, a), whole)).size());
    for (int64_t at : {int64_t(0), int64_t(20), int64_t(1000), size / 2, size - 200, size - 1}) {
      // The limit is not tied to one Destination, so it is set before the file is opened and taken
      // back with -1 below; left on, it would fail later writes as well.
      DataHandler_FailWritesAfter(at);
      ::testing::internal::CaptureStderr();
      Destination d(box / c.name);
      const zmux_file_config config = ExportFileConfiguration(c.container);
      zmux_file* file = zmux_file_open(&d.callbacks, &config);
      zmux_track* video =
          zmux_file_create_track_from_config(file, kZmuxTrackMPEG4Video, v.esds.data(), int32_t(v.esds.size()));
      zmux_track* audio = AudioTrack(file, c, a);
      int32_t failed = 0;
      // The |= operator evaluates its right side each time, so frames keep coming after a failure,
      // and the first error has to survive the later calls.
      for (const VideoCall& call : v.calls)
        failed |=
            zmux_track_add_frame(video, call.bytes.data(), int32_t(call.bytes.size()), call.time, call.duration) != 0;
      for (const auto& p : a.packets) failed |= zmux_track_add_frame(audio, p.data(), int32_t(p.size()), 0, 0) != 0;
      failed |= zmux_file_close(file) != 0;
      const std::string log = ::testing::internal::GetCapturedStderr();
      DataHandler_FailWritesAfter(-1);
      EXPECT_TRUE(failed) << c.name << ": a write failed after " << at << " bytes";
      EXPECT_EQ(d.io.firstError, dskFulErr) << c.name << " " << at;
      EXPECT_NE(log.find("DataHandler_write_bytes: Crap, got -34 as an error when writing"), std::string::npos) << log;
    }
  }
}

}  // namespace

namespace {

// Follows one file through the callbacks: abcdef, with XY written at 2, becomes abXYef. The
// refused seek leaves the position at 4; the read of 4 bytes from 1 gives bXYe and moves it to 5.
TEST(DataHandlerContext, MovesThePositionAndKeepsTheFirstError) {
  quortest::Sandbox box("context");
  Destination d(box / "out.bin");
  const zmux_io& io = d.callbacks;
  EXPECT_EQ(io.write(io.context, "abcdef", 6), 6);
  EXPECT_EQ(io.tell(io.context), 6);
  EXPECT_EQ(io.seek(io.context, 2), 0);
  EXPECT_EQ(io.write(io.context, "XY", 2), 2);
  EXPECT_EQ(io.seek(io.context, -1), -1) << "not an absolute position";
  EXPECT_EQ(io.tell(io.context), 4);
  char back[4] = {};
  EXPECT_EQ(io.seek(io.context, 1), 0);
  EXPECT_EQ(io.read(io.context, back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "bXYe");
  EXPECT_EQ(io.tell(io.context), 5);
  // One byte is left at position 5, so a read of 4 fails; the position becomes 5 + 4 = 9.
  EXPECT_LT(io.read(io.context, back, 4), 0) << "past the end";
  EXPECT_EQ(io.tell(io.context), 9) << "the position moves by the count even so";
  EXPECT_EQ(d.io.firstError, eofErr);

  DataHandler_FailWritesAfter(0);
  ::testing::internal::CaptureStderr();
  // A failed write returns the error code and not a count. The message names the position before
  // the move, 9, and the move then gives 11.
  EXPECT_EQ(io.write(io.context, "gh", 2), dskFulErr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  DataHandler_FailWritesAfter(-1);
  EXPECT_EQ(log, "DataHandler_write_bytes: Crap, got -34 as an error when writing 2 bytes to 9\n");
  EXPECT_EQ(d.io.firstError, eofErr) << "the first error stays";
  EXPECT_EQ(io.tell(io.context), 11);

  // Formats 0 and 7 fall back to the MP4 values, and known tells the caller so. The AVI type needs
  // its trailing space to have four characters.
  const struct {
    int32_t format;
    uint32_t container;
    OSType type;
    bool known;
  } formats[] = {{1, kZmuxContainerAVI, FourCharCode("VfW "), true},
                 {2, kZmuxContainerMP4, FourCharCode("mp4v"), true},
                 {0, kZmuxContainerMP4, FourCharCode("mp4v"), false},
                 {7, kZmuxContainerMP4, FourCharCode("mp4v"), false}};
  for (const auto& f : formats) {
    const ExportFileType t = ExportFileTypeForFormat(f.format);
    EXPECT_EQ(t.container, f.container) << f.format;
    EXPECT_EQ(t.macOSFileType, f.type) << f.format;
    EXPECT_EQ(t.known, f.known) << f.format;
  }
  const zmux_file_config config = ExportFileConfiguration(kZmuxContainerAVI);
  EXPECT_EQ(config.reserved1, 0x100000u);
  EXPECT_EQ(config.reserved2, 10u);
  EXPECT_EQ(config.time_scale, 120000u);
}

}  // namespace
