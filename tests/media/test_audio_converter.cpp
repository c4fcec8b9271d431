// The audio converter ('scdi' 'audi') against the source's own samples and
// the ffmpeg peer: linear PCM sample-exact, resampled and remixed; mu-law
// and AAC as ffmpeg's own encoders make them; the AAC description; settings,
// the dialog, the end of the input and a change of description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/pcm_sound_description.h"
#include "common/sandbox.h"
#include "platform/appkit.h"
#include "platform/audio_converter.h"
#include "platform/esds_reader.h"
#include "platform/navigation.h"  // userCanceledErr
#include "tests/media/media_support.h"

namespace {

using namespace mediatest;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

// Sound handed to the converter as an export's input procedure hands it:
// at most `most` frames a call, nothing once `stop` frames are out (the
// input has ended, or its description changes there), and one failure when
// asked to.
struct Feed {
  // Interleaved, so frame k starts at sample k * channels.
  Samples samples;
  int channels = 1;
  // Counts frames, not samples, as most and stop do.
  size_t at = 0;
  size_t most = SIZE_MAX;
  size_t stop = SIZE_MAX;
  OSStatus failNext = 0;
  OSStatus atEnd = noErr;  // answered, with nothing, once everything is out
  // Counts only the empty answers given with noErr; those that carry atEnd or failNext return
  // before it is raised.
  int empty = 0;  // calls that handed over nothing
  size_t Frames() const { return samples.size() / size_t(channels); }
};

OSStatus FeedInput(ComponentInstance, uint32_t* packets, AudioBufferList* list, AudioStreamPacketDescription**,
                   void* refCon) {
  // A pending failure comes first, then the end, then data. With 10000 frames, most = 4096 and
  // 22000 asked for, the calls hand over 4096, 4096, 1808 and then nothing.
  auto* f = static_cast<Feed*>(refCon);
  AudioBuffer& b = list->mBuffers[0];
  list->mNumberBuffers = 1;
  b.mNumberChannels = uint32_t(f->channels);
  if (f->failNext) {
    const OSStatus e = f->failNext;
    // Cleared before returning and with at untouched, so the next call goes on at the same frame
    // and a failure loses no sound.
    f->failNext = 0;
    *packets = 0;
    return e;
  }
  const size_t end = std::min(f->Frames(), f->stop);
  // The comparison also covers a position at or past the end, where end - at would wrap around as
  // an unsigned number.
  const size_t n = f->at < end ? std::min({size_t(*packets), f->most, end - f->at}) : 0;
  if (n == 0 && f->atEnd) {
    *packets = 0;
    return f->atEnd;
  }
  *packets = uint32_t(n);
  f->empty += n == 0;
  // Points straight into the feed's vector without a copy, so the samples must stay in place for
  // as long as the converter may read them.
  b.mData = n ? f->samples.data() + f->at * size_t(f->channels) : nullptr;
  b.mDataByteSize = uint32_t(n * 2 * size_t(f->channels));
  f->at += n;
  return noErr;
}

SoundDescriptionHandle InputDescription(int rate, int channels) {
  // The caller owns the handle and disposes of it.
  SoundDescriptionHandle h = quortest::NewPcmSoundDescription(rate, channels);
  EXPECT_NE(h, nullptr);
  return h;
}

// Owns one component instance and wraps its property calls. Helpers that return a value record a
// failure themselves; those that return a ComponentResult leave the check to the test, which may
// expect an error.
struct Converter {
  ComponentInstance ci = nullptr;
  Converter() {
    EXPECT_EQ(OpenADefaultComponent(StandardCompressionType, StandardCompressionSubTypeAudio, &ci), noErr);
  }
  ~Converter() {
    if (ci) CloseComponent(ci);
  }
  ComponentResult Set(ComponentPropertyID id, ByteCount size, const void* value) {
    return QTSetComponentProperty(ci, kQTPropertyClass_SCAudio, id, size, value);
  }
  ComponentResult Get(ComponentPropertyID id, ByteCount size, void* value) {
    return QTGetComponentProperty(ci, kQTPropertyClass_SCAudio, id, size, value, nullptr);
  }
  ComponentResult Input(int rate, int channels) {
    SoundDescriptionHandle h = InputDescription(rate, channels);
    // The property's value is the handle itself, so its size is that of a pointer and not of the
    // description. The handle is disposed of on the next line whatever the result.
    const ComponentResult e = Set(kQTSCAudioPropertyID_InputSoundDescription, sizeof h, &h);
    DisposeHandle(reinterpret_cast<Handle>(h));
    return e;
  }
  ComponentResult Format(uint32_t id) {
    // The list must end with a 0; a test below shows that one without it is refused.
    const uint32_t list[2] = {id, 0};
    return Set(kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, sizeof list, list);
  }
  AudioStreamBasicDescription Output() {
    AudioStreamBasicDescription d{};
    EXPECT_EQ(Get(kQTSCAudioPropertyID_BasicDescription, sizeof d, &d), noErr);
    return d;
  }
  ComponentResult Impose(int rate, int channels) {
    // Reads the present output, changes only what is not 0 and writes the whole record back, so an
    // input must have been set first. The frame sizes go in unchanged: stereo turned to mono still
    // says 4 bytes a frame, and the converter is expected to work out 2.
    AudioStreamBasicDescription d = Output();
    if (rate) d.mSampleRate = rate;
    if (channels) d.mChannelsPerFrame = uint32_t(channels);
    return Set(kQTSCAudioPropertyID_BasicDescription, sizeof d, &d);
  }
  uint32_t MaxPacket() {
    uint32_t n = 0;
    EXPECT_EQ(Get(kQTSCAudioPropertyID_MaximumOutputPacketSize, sizeof n, &n), noErr);
    return n;
  }
  SoundDescriptionHandle Description() {
    // The handle passes to the caller, who disposes of it.
    SoundDescriptionHandle h = nullptr;
    EXPECT_EQ(Get(kQTSCAudioPropertyID_SoundDescription, sizeof h, &h), noErr);
    return h;
  }
  Bytes Settings() {
    QTAtomContainer c = nullptr;
    EXPECT_EQ(SCGetSettingsAsAtomContainer(ci, &c), noErr);
    // Copied out as plain bytes, so that containers can be compared with == after the handle is
    // gone.
    Bytes b(*c, *c + GetHandleSize(c));
    QTDisposeAtomContainer(c);
    return b;
  }
  ComponentResult Apply(const Bytes& container) {
    Handle h = nullptr;
    EXPECT_EQ(PtrToHand(container.data(), &h, Size(container.size())), noErr);
    const ComponentResult e = SCSetSettingsFromAtomContainer(ci, h);
    DisposeHandle(h);
    return e;
  }
};

// What fills made, one by one, until eofErr or another error.
struct Fills {
  Bytes bytes;                 // PCM and mu-law: everything, in order
  std::vector<Bytes> packets;  // AAC
  // Results and made grow by one entry per fill, so the same index in both belongs to the same
  // fill.
  std::vector<ComponentResult> results;
  std::vector<uint32_t> made;
};

// One fill of `packets` packets into a buffer of that many largest packets.
ComponentResult FillOnce(Converter& c, Feed& f, uint32_t packets, Fills* out) {
  // With room for as many largest packets as are asked for, a fill made here never ends for lack
  // of space; that case has a test of its own.
  const uint32_t max = c.MaxPacket();
  Bytes buffer(size_t(max) * packets);
  std::vector<AudioStreamPacketDescription> descriptions(packets);
  AudioBufferList list{1, {{0, uint32_t(buffer.size()), buffer.data()}}};
  // Goes in as the number of packets wanted and comes back as the number made.
  uint32_t n = packets;
  // AAC packets differ in length and can only be told apart by their descriptions. PCM and mu-law
  // packets all have the largest size, so the byte count alone gives their number.
  const bool framed = c.Output().mFormatID == kAudioFormatMPEG4AAC;
  const ComponentResult e =
      SCAudioFillBuffer(c.ci, FeedInput, &f, &n, &list, framed ? descriptions.data() : nullptr);
  EXPECT_LE(list.mBuffers[0].mDataByteSize, buffer.size());
  if (framed) {
    for (uint32_t i = 0; i < n; ++i) {
      const auto& d = descriptions[i];
      EXPECT_LE(d.mDataByteSize, max);
      EXPECT_LE(size_t(d.mStartOffset) + d.mDataByteSize, list.mBuffers[0].mDataByteSize);
      out->packets.emplace_back(buffer.begin() + d.mStartOffset, buffer.begin() + d.mStartOffset + d.mDataByteSize);
    }
  } else {
    // For example, 500 packets of 16-bit mono must fill exactly 1000 bytes.
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, n * (max));
    out->bytes.insert(out->bytes.end(), buffer.begin(), buffer.begin() + list.mBuffers[0].mDataByteSize);
  }
  // Recorded after the data is stored, since a fill that ends in eofErr or another error can still
  // have made packets.
  out->results.push_back(e);
  out->made.push_back(n);
  return e;
}

// Fills until eofErr (or another error).
Fills FillToEnd(Converter& c, Feed& f, uint32_t packets, Fills out = {}) {
  // The bound turns a converter that never reports its end into a failure instead of a hang.
  // Passing earlier fills as out goes on collecting behind them.
  for (int i = 0; i < 100000; ++i) {
    const ComponentResult e = FillOnce(c, f, packets, &out);
    if (e == eofErr) return out;
    if (e != noErr) {
      ADD_FAILURE() << "fill " << i << ": " << e;
      return out;
    }
  }
  ADD_FAILURE() << "no end";
  return out;
}

Samples AsSamples(const Bytes& b) {
  // Takes the bytes in the host's order; an odd last byte is dropped.
  Samples s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

Samples Channel(const Samples& s, int channels, int c) {
  Samples out;
  for (size_t i = size_t(c); i < s.size(); i += size_t(channels)) out.push_back(s[i]);
  return out;
}

// The frequency of a channel by its rising zero crossings.
double Frequency(const Samples& s, int rate) {
  int crossings = 0;
  // Counts steps from below zero to zero or above, one per period: two seconds of 300 Hz at 44100
  // Hz have about 600 of them in 88200 samples, and 600 * 44100 / 88200 = 300.
  for (size_t i = 1; i < s.size(); ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
  return crossings * double(rate) / double(s.size());
}

double Snr(const Samples& decoded, const Samples& source) {
  double signal = 0, noise = 0;
  // Compares the same index on both sides over the shorter length, so a shift lowers the result as
  // much as noise does. The floor of 1 keeps identical signals from dividing by zero; 20 dB means
  // a signal with 100 times the noise's energy.
  for (size_t i = 0; i < std::min(decoded.size(), source.size()); ++i) {
    signal += double(source[i]) * source[i];
    noise += (double(source[i]) - decoded[i]) * (double(source[i]) - decoded[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The AudioSpecificConfig the AAC description's 'wave' extension carries,
// read as the sound writer reads it.
Bytes AudioSpecificConfig(SoundDescriptionHandle d) {
  Handle wave = nullptr;
  EXPECT_EQ(GetSoundDescriptionExtension(d, &wave, FourCharCode("wave")), noErr);
  if (!wave) return {};
  const int size = int(GetHandleSize(wave));
  // Of the 40 bytes taken off, 32 come before the payload (two atoms of 12 bytes and the 'esds'
  // header of 8) and 8 are the terminator behind it.
  Bytes config(size_t(std::max(size - 40, 0)));
  // Goes in as the room in config and comes back as the length found, to which config is then cut.
  int length = int(config.size());
  EXPECT_GE(oqt_get_mp4_decoder_config_from_esds_buffer(reinterpret_cast<uint8_t*>(*wave) + 32, size - 40,
                                                        config.data(), &length),
            0);
  config.resize(size_t(std::max(length, 0)));
  DisposeHandle(wave);
  return config;
}

// AAC packets written into an MP4 file as the exporter writes them.
void WriteAac(const std::string& path, const Bytes& config, const std::vector<Bytes>& packets) {
  // Declared first so that it is destroyed last: closing the file still needs the data handler
  // behind the callbacks.
  Destination d(path);
  const zmux_file_config fc = ExportFileConfiguration(kZmuxContainerMP4);
  zmux_file* file = zmux_file_open(&d.callbacks, &fc);
  // An ASSERT only leaves this function. The caller runs on, and its decoding then fails its own
  // checks.
  ASSERT_NE(file, nullptr);
  zmux_track* t = zmux_file_create_track_from_config(file, kZmuxTrackAAC, config.data(), int32_t(config.size()));
  ASSERT_NE(t, nullptr);
  for (const Bytes& p : packets) EXPECT_EQ(zmux_track_add_frame(t, p.data(), int32_t(p.size()), 0, 0), 0);
  EXPECT_EQ(zmux_file_close(file), 0);
}

// ---- Linear PCM and mu-law ----------------------------------------------------------------

TEST(AudioConverter, LinearPcmKeepsTheSamplesOrResamplesAndRemixesAsAsked) {
  const struct {
    const char* what;
    int inRate, inChannels, outRate, outChannels;  // 0: as the input
  } cases[] = {
      {"as the input", 44100, 2, 0, 0},
      {"22050 from 44100", 44100, 2, 22050, 0},
      {"96000 from 48000", 48000, 1, 96000, 0},
      {"mono from stereo", 44100, 2, 0, 1},
      {"stereo from mono", 22050, 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int frames = 2 * c.inRate;
    Feed f{TestSound(c.inRate, c.inChannels, frames), c.inChannels};
    // Fewer frames a call than the 22000 a fill asks for, so each fill has to call the input
    // procedure several times.
    f.most = 4096;
    Converter conv;
    ASSERT_EQ(conv.Input(c.inRate, c.inChannels), noErr);
    ASSERT_EQ(conv.Format(kAudioFormatLinearPCM), noErr);
    // Must follow Input and Format, because Impose starts from the output they lead to. With 0 and
    // 0 it sets the same output again.
    ASSERT_EQ(conv.Impose(c.outRate, c.outChannels), noErr);
    const int outRate = c.outRate ? c.outRate : c.inRate, outChannels = c.outChannels ? c.outChannels : c.inChannels;
    const AudioStreamBasicDescription d = conv.Output();
    EXPECT_EQ(d.mSampleRate, outRate);
    EXPECT_EQ(d.mChannelsPerFrame, uint32_t(outChannels));
    EXPECT_EQ(d.mBytesPerFrame, uint32_t(2 * outChannels));
    // A linear PCM packet is a single frame, so a fill of 22000 packets is 22000 frames.
    EXPECT_EQ(conv.MaxPacket(), uint32_t(2 * outChannels));
    const Samples out = AsSamples(FillToEnd(conv, f, 22000).bytes);
    const Samples left = Channel(f.samples, c.inChannels, 0);
    if (outRate == c.inRate && outChannels == c.inChannels) {
      EXPECT_EQ(out, f.samples);
    } else if (outRate == c.inRate && outChannels == 1) {
      ASSERT_EQ(out.size(), left.size());
      const Samples right = Channel(f.samples, 2, 1);
      // A remix to mono is the mean of both channels; the tolerance of 1 leaves the rounding open.
      for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], (left[i] + right[i]) / 2.0, 1.0) << i;
    } else if (outRate == c.inRate) {
      EXPECT_EQ(Channel(out, outChannels, 0), left);
      EXPECT_EQ(Channel(out, outChannels, 1), left);
    } else {
      // 88200 frames from 44100 to 22050 Hz should give about 44100; the 64 frames of tolerance
      // allow for what the resampler's filter adds or drops at the ends.
      const double expected = double(frames) * outRate / c.inRate;
      EXPECT_NEAR(double(out.size() / size_t(outChannels)), expected, 64);
      // A right length alone could hide sound at the wrong pitch, so the tone is measured on both
      // sides, each at its own rate.
      EXPECT_NEAR(Frequency(Channel(out, outChannels, 0), outRate), Frequency(left, c.inRate), 1.0);
      EXPECT_NEAR(Frequency(Channel(out, outChannels, 0), outRate), 300.0, 1.0);
    }
  }
}

TEST(AudioConverter, MuLawEqualsFfmpegsEncoding) {
  quortest::Sandbox box("mulaw");
  const int rate = 22050, channels = 2;
  // 33075 frames are not a multiple of the 2500 asked for, so the last fill comes out short.
  Feed f{TestSound(rate, channels, rate * 3 / 2), channels};
  Converter conv;
  ASSERT_EQ(conv.Input(rate, channels), noErr);
  ASSERT_EQ(conv.Format(kAudioFormatULaw), noErr);
  // One byte a sample, so a packet is one frame of as many bytes as there are channels.
  EXPECT_EQ(conv.MaxPacket(), uint32_t(channels));
  const AudioStreamBasicDescription d = conv.Output();
  EXPECT_EQ(d.mFormatID, kAudioFormatULaw);
  EXPECT_EQ(d.mBitsPerChannel, 8u);
  const Fills fills = FillToEnd(conv, f, 2500);
  Bytes source(f.samples.size() * 2);
  std::memcpy(source.data(), f.samples.data(), source.size());
  ASSERT_TRUE(WriteFile(box / "source.raw", source));
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f s16le -ar 22050 -ac 2 -i '" + box / "source.raw" +
                  "' -c:a pcm_mulaw -f mulaw '" + box / "peer.ul" + "'"),
            0);
  // Compared byte for byte: mu-law maps each sample on its own, so there is no delay or encoder
  // state to allow for.
  EXPECT_EQ(fills.bytes, ReadFile(box / "peer.ul"));
  EXPECT_EQ(fills.made.front(), 2500u);
}

// ---- AAC -------------------------------------------------------------------------------------

TEST(AudioConverter, AacStartsAtTheFirstSourceSampleAndDecodesClose) {
  const struct {
    int rate, channels;
    uint32_t bitRate;  // 0: the default, 64000 a channel
    int inRate;        // of the source; 0: rate
  } cases[] = {
      {44100, 2, 0, 0},
      {48000, 1, 0, 0},
      {32000, 2, 96000, 0},
      {44100, 2, 0, 37800},  // a rate AAC does not take gives the next one up
  };
  quortest::Sandbox box("aac");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels from " +
                 std::to_string(c.inRate));
    const int inRate = c.inRate ? c.inRate : c.rate;
    // The odd 333 frames make the last packet a partial one.
    const int frames = 2 * inRate + 333;
    Feed f{TestSound(inRate, c.channels, frames), c.channels};
    f.most = 4096;
    Converter conv;
    // Set before the input and the format, so it also checks that the setting outlives both. The
    // atom's value is big-endian: 96000 is 00 01 77 00.
    if (c.bitRate) {
      QTAtomContainer s = nullptr;
      ASSERT_EQ(QTNewAtomContainer(&s), noErr);
      const uint8_t big[4] = {uint8_t(c.bitRate >> 24), uint8_t(c.bitRate >> 16), uint8_t(c.bitRate >> 8),
                              uint8_t(c.bitRate)};
      ASSERT_EQ(QTInsertChild(s, kParentAtomIsContainer, kSCAudioBitRateType, 1, 0, 4, big, nullptr), noErr);
      EXPECT_EQ(SCSetSettingsFromAtomContainer(conv.ci, s), noErr);
      QTDisposeAtomContainer(s);
    }
    ASSERT_EQ(conv.Input(inRate, c.channels), noErr);
    ASSERT_EQ(conv.Format(kAudioFormatMPEG4AAC), noErr);
    const AudioStreamBasicDescription d = conv.Output();
    EXPECT_EQ(d.mSampleRate, c.rate);
    EXPECT_EQ(d.mFramesPerPacket, 1024u);
    // 768 bytes are 6144 bits, the most AAC allows a channel in one packet.
    EXPECT_EQ(conv.MaxPacket(), 768u * uint32_t(c.channels));
    Boolean framed = 0;
    EXPECT_EQ(conv.Get(kQTSCAudioPropertyID_OutputFormatIsExternallyFramed, 1, &framed), noErr);
    EXPECT_TRUE(framed);
    // Taken before the first fill, as a writer needs the configuration before any packet.
    SoundDescriptionHandle sd = conv.Description();
    const Bytes config = AudioSpecificConfig(sd);
    DisposeHandle(reinterpret_cast<Handle>(sd));
    const Fills fills = FillToEnd(conv, f, 1);

    // The source as it is at the output rate.
    Samples source = f.samples;
    // The AAC converter resamples before it encodes, so its output is compared with the same sound
    // resampled by a second converter, which with no format set gives linear PCM.
    if (inRate != c.rate) {
      Converter pcm;
      Feed again{f.samples, c.channels};
      ASSERT_EQ(pcm.Input(inRate, c.channels), noErr);
      ASSERT_EQ(pcm.Impose(c.rate, 0), noErr);
      source = AsSamples(FillToEnd(pcm, again, 22000).bytes);
    }
    const int64_t expected = int64_t(source.size()) / c.channels;
    // The encoder's 1024 priming frames come on top and the last packet is rounded up: 88533
    // frames give (88533 + 1024 + 1023) / 1024 = 88 packets.
    EXPECT_EQ(int64_t(fills.packets.size()), (expected + 1024 + 1023) / 1024) << "priming, then every frame";
    size_t bytes = 0;
    for (const Bytes& p : fills.packets) bytes += p.size();
    // The packets last their count * 1024 / rate seconds, so this is bits over seconds. The
    // tolerance is wide because the encoder spends bits as the sound needs them.
    const double bitRate = double(bytes) * 8 * c.rate / double(fills.packets.size() * 1024);
    const double target = c.bitRate ? c.bitRate : 64000.0 * c.channels;
    EXPECT_NEAR(bitRate, target, target * 0.3);

    const std::string path = box / ("sound" + std::to_string(c.rate) + ".mp4");
    WriteAac(path, config, fills.packets);
    const Samples decoded = DecodeS16(path, box / "decoded.raw");
    const int lag = BestLag(decoded, source, c.channels, 2048);
    const int64_t length = int64_t(decoded.size()) / c.channels;
    const double snr = Snr(decoded, source);
    // The file's edit list makes the player skip the priming, so the sound starts at the first
    // source frame. The decoding below without the list shows the 1024 frames again.
    EXPECT_EQ(lag, 0);
    // The decoder may give out the last packet whole, so the length can be off by up to one
    // packet.
    EXPECT_LE(std::llabs(length - expected), 1024);
    EXPECT_GE(snr, 20.0);
    std::printf("AAC %d Hz %d ch %.0f bit/s: lag %d, length %lld of %lld, SNR %.1f dB\n", c.rate, c.channels, bitRate,
                lag, static_cast<long long>(length), static_cast<long long>(expected), snr);
    // Without the edit list the packets decode from the 1024 frames of priming.
    Shell("ffmpeg -nostdin -v error -y -ignore_editlist 1 -i '" + path + "' -map 0:a -f s16le '" + box / "raw.raw" +
          "'");
    EXPECT_EQ(BestLag(AsSamples(ReadFile(box / "raw.raw")), source, c.channels, 2048), 1024);
  }
}

TEST(AudioConverter, PiecesOfInputAndAFailedCallMakeWhatTheWholeSourceMakes) {
  // AAC: the packets of ffmpeg's own encoder on the whole source; PCM: the
  // source. Whatever pieces the input comes in, a failed call in between.
  const AudioStream peer = EncodeAudio("aac", 44100, 2, 44100 + 777);
  for (const uint32_t format : {kAudioFormatMPEG4AAC, kAudioFormatLinearPCM}) {
    // Less than, exactly and more than one AAC packet's 1024 frames, so packets are put together
    // from several pieces, match one, or leave a rest for the next.
    for (const size_t most : {size_t(100), size_t(1024), size_t(5000)}) {
      SCOPED_TRACE(std::to_string(most) + " frames a call");
      Feed f{peer.source, 2};
      f.most = most;
      Converter conv;
      ASSERT_EQ(conv.Input(44100, 2), noErr);
      ASSERT_EQ(conv.Format(format), noErr);
      const uint32_t perFill = format == kAudioFormatMPEG4AAC ? 1 : 1000;
      Fills fills;
      // Some good fills first, so that the failure falls in mid-stream with input already
      // buffered.
      for (int i = 0; i < 5; ++i) ASSERT_EQ(FillOnce(conv, f, perFill, &fills), noErr);
      f.failNext = -36;
      ComponentResult e = noErr;
      // The error need not come at once: after a piece of 5000 frames the converter can make
      // several packets before it calls the input again.
      for (int i = 0; i < 20 && e == noErr; ++i) e = FillOnce(conv, f, perFill, &fills);
      EXPECT_EQ(e, -36) << "a failed call ends the fill with its error";
      // Goes on with the same feed and the collected fills, so any frame lost or repeated around
      // the failure breaks the comparison below.
      fills = FillToEnd(conv, f, perFill, fills);
      if (format == kAudioFormatMPEG4AAC) {
        // Equal bytes, not just close sound: the encoder must have been given the same frames in
        // the same blocks as the peer.
        EXPECT_EQ(fills.packets, peer.packets);
        // The fill that meets the end still holds the encoder's delay: it
        // goes on, and the last packet comes with eofErr.
        EXPECT_EQ(fills.made.back(), 1u);
      } else {
        EXPECT_EQ(AsSamples(fills.bytes), peer.source);
      }
      // Exactly one, since FillToEnd stops at the first and none may come before the source is
      // used up.
      EXPECT_EQ(std::count(fills.results.begin(), fills.results.end(), eofErr), 1);
      // After the end: nothing more, eofErr again.
      Fills after;
      // Asked on a fresh record so that earlier packets do not blur the count.
      EXPECT_EQ(FillOnce(conv, f, perFill, &after), eofErr);
      EXPECT_EQ(after.made.back(), 0u);
    }
  }
}

TEST(AudioConverter, TheFillThatMeetsTheEndOfLinearPcmReturnsEofWithWhatItMade) {
  Feed f{TestSound(8000, 1, 2500), 1};
  Converter conv;
  // No format is set: the output defaults to linear PCM at the input's rate and channels.
  ASSERT_EQ(conv.Input(8000, 1), noErr);
  const Fills fills = FillToEnd(conv, f, 1000);
  // The eofErr fill brings the last 500 frames, so a caller must store what a fill made before it
  // acts on the result.
  EXPECT_EQ(fills.results, std::vector<ComponentResult>({noErr, noErr, eofErr}));
  EXPECT_EQ(fills.made, std::vector<uint32_t>({1000, 1000, 500}));
  EXPECT_EQ(AsSamples(fills.bytes), f.samples);
}

// Sound at 44100 Hz stereo, as the converter makes it on its own.
Samples At44100Stereo(const Samples& s, int rate, int channels) {
  // A fresh converter, so nothing of an earlier input can mix into the expected sound.
  Converter pcm;
  Feed f{s, channels};
  EXPECT_EQ(pcm.Input(rate, channels), noErr);
  EXPECT_EQ(pcm.Impose(44100, 2), noErr);
  return AsSamples(FillToEnd(pcm, f, 22000).bytes);
}

TEST(AudioConverter, ADescriptionChangeKeepsTheOutputFormatAndTheEncoder) {
  // Where the description changes the input procedure runs dry (it holds
  // the new packets back) or answers an error of its own; the writer sets
  // the new description and the conversion goes on into the same output,
  // 44100 Hz stereo: what the first input left in the resampler comes
  // before the second.
  constexpr OSStatus kChanged = 12345;
  const struct {
    uint32_t format;
    int rate1, rate2, channels2;  // the first part is stereo
    OSStatus signal;              // noErr: nothing handed over
  } cases[] = {
      {kAudioFormatLinearPCM, 44100, 44100, 1, noErr},
      {kAudioFormatLinearPCM, 22050, 32000, 2, noErr},
      {kAudioFormatLinearPCM, 22050, 44100, 1, kChanged},
      {kAudioFormatMPEG4AAC, 44100, 44100, 1, noErr},
      {kAudioFormatMPEG4AAC, 44100, 22050, 2, kChanged},
  };
  quortest::Sandbox box("change");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format == kAudioFormatMPEG4AAC ? "AAC " : "PCM ") + std::to_string(c.rate1) + " to " +
                 std::to_string(c.rate2) + " Hz, " + std::to_string(c.channels2) + (c.signal ? ", by error" : ""));
    // A little over a second each, so neither part ends on a packet boundary.
    const int n1 = c.rate1 + 500, n2 = c.rate2 + 300;
    const Samples first = TestSound(c.rate1, 2, n1), second = TestSound(c.rate2, c.channels2, n2);
    Feed f{first, 2};
    f.most = 4096;
    f.atEnd = c.signal;
    Converter conv;
    ASSERT_EQ(conv.Input(c.rate1, 2), noErr);
    ASSERT_EQ(conv.Format(c.format), noErr);
    // Fixes the output before the first fill; without it, the output would follow the first input,
    // such as 22050 Hz.
    ASSERT_EQ(conv.Impose(44100, 2), noErr);
    // Read before the change, so the file is written with the configuration the encoder started
    // with. It stays null for linear PCM, and only the AAC path below uses and disposes of it.
    SoundDescriptionHandle sd = c.format == kAudioFormatMPEG4AAC ? conv.Description() : nullptr;
    const uint32_t perFill = c.format == kAudioFormatMPEG4AAC ? 1 : 22000;
    Fills fills;
    for (int i = 0; i < 10000; ++i) {
      const ComponentResult e = FillOnce(conv, f, perFill, &fills);
      // An empty answer is also how an input ends, so eofErr is a valid result here; the
      // conversion must still go on once a new description is set.
      ASSERT_TRUE(e == noErr || e == eofErr || e == c.signal) << e;
      if (f.empty || (c.signal && e == c.signal)) break;  // where the writer sees the new description
    }
    ASSERT_EQ(conv.Input(c.rate2, c.channels2), noErr);
    // Assigned to the same variable, so the address passed as refCon still holds; only its
    // contents change.
    f = Feed{second, c.channels2};
    f.most = 4096;
    fills = FillToEnd(conv, f, perFill, fills);
    const AudioStreamBasicDescription d = conv.Output();
    EXPECT_EQ(d.mSampleRate, 44100.0);
    EXPECT_EQ(d.mChannelsPerFrame, 2u);

    // The expected sound is each part converted on its own and joined. It matches only if the
    // first input's rest is flushed from the resampler before the second begins.
    Samples expected = At44100Stereo(first, c.rate1, 2);
    const size_t firstOut = expected.size();
    const Samples more = At44100Stereo(second, c.rate2, c.channels2);
    expected.insert(expected.end(), more.begin(), more.end());
    if (c.format == kAudioFormatLinearPCM) {
      EXPECT_EQ(AsSamples(fills.bytes), expected);
      continue;
    }
    const int64_t frames = int64_t(expected.size()) / 2;
    const Bytes config = AudioSpecificConfig(sd);
    DisposeHandle(reinterpret_cast<Handle>(sd));
    WriteAac(box / "change.mp4", config, fills.packets);
    const Samples decoded = DecodeS16(box / "change.mp4", box / "decoded.raw");
    EXPECT_LE(std::llabs(int64_t(decoded.size()) / 2 - frames), 1024);
    EXPECT_EQ(BestLag(decoded, expected, 2, 2048), 0);
    // No block repeated or missing after the change: the second part lines up too.
    const Samples tail(expected.begin() + ptrdiff_t(firstOut), expected.end());
    // The split is counted in interleaved samples and is even, so the channels stay in step; the
    // min keeps the iterator in range when the decoded sound is too short.
    const Samples decodedTail(decoded.begin() + ptrdiff_t(std::min(decoded.size(), firstOut)), decoded.end());
    // The lag over the whole could hide a slip late in the sound, since the first part alone may
    // decide it. This one measures the second part by itself.
    EXPECT_EQ(BestLag(decodedTail, tail, 2, 2048), 0);
    EXPECT_GE(Snr(decoded, expected), 20.0);
  }
}

TEST(AudioConverter, TheAacDescriptionCarriesTheWaveExtension) {
  const AudioStream peer = EncodeAudio("aac", 44100, 2, 2048);
  Converter conv;
  ASSERT_EQ(conv.Input(44100, 2), noErr);
  ASSERT_EQ(conv.Format(kAudioFormatMPEG4AAC), noErr);
  SoundDescriptionHandle sd = conv.Description();
  ASSERT_NE(sd, nullptr);
  const SoundDescription& d = **sd;
  EXPECT_EQ(d.dataFormat, FourCharCode("mp4a"));
  EXPECT_EQ(d.numChannels, 2);
  EXPECT_EQ(d.sampleRate, 44100.0);
  EXPECT_EQ(d.framesPerPacket, 1024);
  // The handle ends where descSize says, with no spare bytes behind the last extension.
  EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(sd)), d.descSize);

  Handle wave = nullptr;
  ASSERT_EQ(GetSoundDescriptionExtension(sd, &wave, FourCharCode("wave")), noErr);
  const Bytes w(*wave, *wave + GetHandleSize(wave));
  // The 8 are the extension atom's own size and type, which GetSoundDescriptionExtension leaves
  // out of the handle it returns.
  EXPECT_EQ(size_t(d.descSize), sizeof(SoundDescription) + 8 + w.size()) << "the extension is all of descSize";
  ASSERT_GE(w.size(), 40u);
  const Bytes head(w.begin(), w.begin() + 32);
  // What follows the head is the payload and the 8-byte terminator; the terminator's 8 stand in
  // for the 'esds' header's 8, so the sum equals that atom's size. It must stay below 256 to fit
  // the one byte compared.
  const uint32_t esdsSize = uint32_t(w.size() - 32);  // 8 + the payload
  const Bytes expectedHead = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'm', 'p', '4', 'a',  // format
                              0, 0, 0, 12, 'm', 'p', '4', 'a', 0, 0, 0, 0,          // the format's own atom
                              0, 0, 0, uint8_t(esdsSize), 'e', 's', 'd', 's'};
  EXPECT_EQ(head, expectedHead);
  EXPECT_EQ(Bytes(w.end() - 8, w.end()), Bytes({0, 0, 0, 8, 0, 0, 0, 0})) << "the terminator";
  const Bytes esds(w.begin() + 32, w.end() - 8);
  EXPECT_EQ(Bytes(esds.begin(), esds.begin() + 5), Bytes({0, 0, 0, 0, 0x03})) << "version, flags, ES descriptor";
  EXPECT_EQ(AudioSpecificConfig(sd), peer.config) << "ffmpeg's own configuration for the stream";
  // The decoder configuration: AAC audio at the default 64 kbit/s a channel.
  const size_t dc = 4 + 2 + 3;
  // The last field read is the four bytes at dc + 11 up to dc + 14, hence 15.
  ASSERT_GE(esds.size(), dc + 15);
  EXPECT_EQ(esds[dc], 0x04);
  EXPECT_EQ(esds[dc + 2], 0x40);
  EXPECT_EQ(esds[dc + 3], 0x15);
  // Stereo at 64000 a channel gives 128000.
  EXPECT_EQ(Big32(&esds[dc + 11]), 128000u);
  DisposeHandle(wave);

  // Walking the extensions is bounded by descSize and by the handle.
  const struct {
    const char* what;
    // Bytes 48 to 51 of the whole description hold the extension atom's big-endian size: a 4 in
    // the last makes it less than its own 8-byte header, and 0x10 in the third makes it at least
    // 4096, beyond the end.
    std::function<void(Bytes&)> damage;
    OSErr result;
  } cases[] = {
      {"an atom shorter than its header", [](Bytes& b) { b[51] = 4; }, paramErr},
      {"an atom past descSize", [](Bytes& b) { b[50] = 0x10; }, paramErr},
      {"descSize past the handle", [](Bytes& b) { b.pop_back(); }, paramErr},
      {"descSize below the record", [](Bytes& b) { std::memset(b.data(), 0, 4); }, paramErr},
      {"no extension", [](Bytes& b) { b.resize(sizeof(SoundDescription)); }, cannotFindAtomErr},
  };
  const Bytes whole(reinterpret_cast<uint8_t*>(*sd), reinterpret_cast<uint8_t*>(*sd) + d.descSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = whole;
    c.damage(b);
    // Only the case without an extension gets a matching descSize; in the others a wrong size is
    // the damage itself and must stay. Unlike the atoms, descSize is in the host's byte order.
    const int32_t descSize = c.result == cannotFindAtomErr ? int32_t(b.size()) : -1;
    if (descSize > 0) std::memcpy(b.data(), &descSize, 4);
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(b.data(), &h, Size(b.size())), noErr);
    // Starts as a pointer that is not null, so the check below shows that a refused call clears
    // it.
    Handle out = reinterpret_cast<Handle>(1);
    EXPECT_EQ(GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(h), &out, FourCharCode("wave")),
              c.result);
    EXPECT_EQ(out, nullptr);
    DisposeHandle(h);
  }
  Handle out = nullptr;
  EXPECT_EQ(GetSoundDescriptionExtension(nullptr, &out, FourCharCode("wave")), paramErr);
  // The reference d points into this handle and must not be used from here on.
  DisposeHandle(reinterpret_cast<Handle>(sd));

  // Linear PCM has no extension.
  Converter pcm;
  ASSERT_EQ(pcm.Input(22050, 1), noErr);
  SoundDescriptionHandle p = pcm.Description();
  EXPECT_EQ((*p)->descSize, int32_t(sizeof(SoundDescription)));
  EXPECT_EQ((*p)->dataFormat, kSoundFormatLittleEndianPCM);
  // The record is complete without extensions, so the walk ends at once with "not found" and not
  // with a parameter error.
  EXPECT_EQ(GetSoundDescriptionExtension(p, &out, FourCharCode("wave")), cannotFindAtomErr);
  DisposeHandle(reinterpret_cast<Handle>(p));
}

// ---- Properties -----------------------------------------------------------------------------

TEST(AudioConverter, PropertiesRefuseWrongSizesAndFormatsItCannotMake) {
  Converter conv;
  SoundDescriptionHandle good = InputDescription(44100, 2);
  const uint32_t aac[2] = {kAudioFormatMPEG4AAC, 0}, unterminated[2] = {kAudioFormatMPEG4AAC, kAudioFormatULaw},
                 pcm[2] = {kAudioFormatLinearPCM, 0}, mp3[2] = {FourCharCode(".mp3"), 0};
  // All zeros, so read as a handle property it is a null handle; for the reads further down it is
  // just a buffer to write into.
  uint8_t big[64] = {};
  // Starts from a description the converter accepts and changes it in place, so a refusal can only
  // come from that change.
  auto description = [](std::function<void(SoundDescription&)> change) {
    SoundDescriptionHandle h = InputDescription(44100, 2);
    change(**h);
    return h;
  };
  SoundDescriptionHandle eightBit = description([](SoundDescription& d) { d.sampleSize = 8; });
  SoundDescriptionHandle wrongFrame = description([](SoundDescription& d) { d.bytesPerFrame = 3; });
  SoundDescriptionHandle nineChannels = description([](SoundDescription& d) {
    // The frame size is raised along with the channels, 9 * 2 = 18, so that the channel count is
    // the only thing wrong.
    d.numChannels = 9;
    d.bytesPerFrame = 18;
  });
  SoundDescriptionHandle longDesc = description([](SoundDescription& d) { d.descSize = 4000; });
  // Each row has one fault. Malformed values get paramErr, while well-formed ones that name
  // something the converter cannot make get FormatNotSupported.
  const struct {
    const char* what;
    ComponentPropertyID id;
    ByteCount size;
    const void* value;
    ComponentResult result;
  } sets[] = {
      {"isdh of 4 bytes", kQTSCAudioPropertyID_InputSoundDescription, 4, &good, paramErr},
      {"isdh of 64 bytes", kQTSCAudioPropertyID_InputSoundDescription, 64, big, paramErr},
      {"isdh null", kQTSCAudioPropertyID_InputSoundDescription, sizeof good, nullptr, paramErr},
      {"isdh of a null handle", kQTSCAudioPropertyID_InputSoundDescription, sizeof good, big, paramErr},
      {"isdh 8-bit", kQTSCAudioPropertyID_InputSoundDescription, sizeof good, &eightBit,
       kAudioConverterErr_FormatNotSupported},
      {"isdh with a wrong frame size", kQTSCAudioPropertyID_InputSoundDescription, sizeof good, &wrongFrame, paramErr},
      {"isdh of nine channels", kQTSCAudioPropertyID_InputSoundDescription, sizeof good, &nineChannels, paramErr},
      {"isdh longer than its handle", kQTSCAudioPropertyID_InputSoundDescription, sizeof good, &longDesc, paramErr},
      {"crf# of 6 bytes", kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, 6, aac, paramErr},
      {"crf# without its 0", kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, 8, unterminated, paramErr},
      {"crf# of a format it cannot make", kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, 8, mp3,
       kAudioConverterErr_FormatNotSupported},
      {"crl# of an unknown layout", kQTSCAudioPropertyID_ClientRestrictedChannelLayoutTagList, 8, mp3,
       kAudioConverterErr_FormatNotSupported},
      {"osbd of 39 bytes", kQTSCAudioPropertyID_BasicDescription, 39, big, paramErr},
      {"xops cannot be set", kQTSCAudioPropertyID_MaximumOutputPacketSize, 4, big, paramErr},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(conv.Set(s.id, s.size, s.value), s.result);
  }
  // A good property and value under an unknown class must be refused too.
  EXPECT_EQ(QTSetComponentProperty(conv.ci, FourCharCode("xxxx"), kQTSCAudioPropertyID_InputSoundDescription,
                                   sizeof good, &good),
            paramErr);
  AudioStreamBasicDescription d{};
  // Also shows that none of the refused descriptions above was kept as the input.
  EXPECT_EQ(conv.Get(kQTSCAudioPropertyID_BasicDescription, sizeof d, &d), paramErr) << "no input yet";
  ASSERT_EQ(conv.Set(kQTSCAudioPropertyID_InputSoundDescription, sizeof good, &good), noErr);
  const struct {
    const char* what;
    ComponentPropertyID id;
    ByteCount size;
  } gets[] = {
      {"xops into 8 bytes", kQTSCAudioPropertyID_MaximumOutputPacketSize, 8},
      {"fexf into 4 bytes", kQTSCAudioPropertyID_OutputFormatIsExternallyFramed, 4},
      {"isbd into 32 bytes", kQTSCAudioPropertyID_InputBasicDescription, 32},
      {"osdh into 4 bytes", kQTSCAudioPropertyID_SoundDescription, 4},
  };
  for (const auto& g : gets) {
    SCOPED_TRACE(g.what);
    // A larger buffer is refused like a smaller one: the size has to match exactly.
    EXPECT_EQ(conv.Get(g.id, g.size, big), paramErr);
  }
  EXPECT_EQ(conv.Get(kQTSCAudioPropertyID_InputBasicDescription, sizeof d, &d), noErr);
  EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
  EXPECT_EQ(d.mFormatFlags, uint32_t(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked));
  EXPECT_EQ(d.mBytesPerFrame, 4u);

  // AAC takes its own rates and channel counts only; once the output is
  // made, it stays.
  ASSERT_EQ(conv.Set(kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, 8, aac), noErr);
  // An imposed rate is taken literally and refused, whereas an input at 37800 Hz is quietly given
  // the next rate up.
  EXPECT_EQ(conv.Impose(37800, 0), kAudioConverterErr_FormatNotSupported);
  EXPECT_EQ(conv.Impose(0, 7), kAudioConverterErr_FormatNotSupported);
  EXPECT_EQ(conv.Impose(22050, 1), noErr);
  EXPECT_EQ(conv.Output().mSampleRate, 22050.0);
  // Asking for the description makes the output, and from here on a different rate or format is
  // refused. Setting the same values still succeeds, so a client may repeat its setup.
  SoundDescriptionHandle out = conv.Description();
  DisposeHandle(reinterpret_cast<Handle>(out));
  EXPECT_EQ(conv.Impose(22050, 1), noErr) << "the same output again";
  EXPECT_EQ(conv.Impose(44100, 1), kAudioConverterErr_PropertyNotSupported);
  EXPECT_EQ(conv.Set(kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, 8, pcm),
            kAudioConverterErr_PropertyNotSupported);
  EXPECT_EQ(conv.Set(kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, 8, aac), noErr);
  EXPECT_EQ(conv.Input(48000, 2), noErr) << "a new input into the same output";
  // The new 48000 Hz input is resampled into the output already made and does not move it to its
  // own rate.
  EXPECT_EQ(conv.Output().mSampleRate, 22050.0);

  // A fill asks for AAC's packet descriptions.
  uint8_t buffer[768];
  AudioBufferList list{1, {{1, sizeof buffer, buffer}}};
  uint32_t n = 1;
  Feed f{TestSound(48000, 2, 4096), 2};
  // Without descriptions the caller could not find the packets' borders, so the fill is refused
  // even for a single packet.
  EXPECT_EQ(SCAudioFillBuffer(conv.ci, FeedInput, &f, &n, &list, nullptr), paramErr);
  for (SoundDescriptionHandle h : {good, eightBit, wrongFrame, nineChannels, longDesc})
    DisposeHandle(reinterpret_cast<Handle>(h));
}

// Input procedures that hand over more than asked, fewer bytes than their
// packets, another channel count or two buffers.
OSStatus HostileInput(ComponentInstance, uint32_t* packets, AudioBufferList* list, AudioStreamPacketDescription**,
                      void* refCon) {
  // Static, because the converter reads the samples after this procedure has returned.
  static int16_t samples[2 * 8192];
  const int mode = *static_cast<int*>(refCon);
  list->mNumberBuffers = mode == 3 ? 2 : 1;
  // Starts out consistent and lets the mode spoil one thing. Asked for 1000 packets, it gives 4000
  // bytes; mode 0 then claims 1001 packets, mode 1 gives 3998 bytes, mode 2 says one channel and
  // mode 3 two buffers.
  list->mBuffers[0] = {mode == 2 ? 1u : 2u, *packets * 4, samples};
  if (mode == 0) *packets += 1;
  if (mode == 1) list->mBuffers[0].mDataByteSize -= 2;
  return noErr;
}

TEST(AudioConverter, AnInputProcedureThatContradictsItselfGetsParamErr) {
  for (const uint32_t format : {kAudioFormatLinearPCM, kAudioFormatMPEG4AAC}) {
    // Both formats are tried, since the input must be checked whether it is passed on or encoded.
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(mode);
      Converter conv;
      ASSERT_EQ(conv.Input(44100, 2), noErr);
      ASSERT_EQ(conv.Format(format), noErr);
      uint8_t buffer[4096];
      AudioStreamPacketDescription descriptions[4];
      AudioBufferList list{1, {{2, sizeof buffer, buffer}}};
      uint32_t n = 4;
      EXPECT_EQ(SCAudioFillBuffer(conv.ci, HostileInput, &mode, &n, &list, descriptions), paramErr);
    }
  }
  // A buffer with room for fewer packets than asked: the fill ends at the
  // first packet that does not fit, having taken no more input than it needs.
  Feed f{TestSound(44100, 2, 441000), 2};
  Converter conv;
  ASSERT_EQ(conv.Input(44100, 2), noErr);
  ASSERT_EQ(conv.Format(kAudioFormatMPEG4AAC), noErr);
  // Smaller than the 1536 bytes of the largest stereo packet, and far too small for the 8 packets
  // asked for below.
  uint8_t buffer[800];
  AudioStreamPacketDescription descriptions[8];
  for (int i = 0; i < 3; ++i) {
    // Set up anew in each round, because a fill overwrites both the byte size and the packet
    // count.
    AudioBufferList list{1, {{2, sizeof buffer, buffer}}};
    uint32_t n = 8;
    EXPECT_EQ(SCAudioFillBuffer(conv.ci, FeedInput, &f, &n, &list, descriptions), noErr);
    EXPECT_GE(n, 1u);
    EXPECT_LT(n, 8u);
    EXPECT_LE(list.mBuffers[0].mDataByteSize, sizeof buffer);
  }
  // The feed has 441000 frames and no limit a call, so only the converter's own requests keep this
  // low. A packet held back for lack of room must also wait for the next fill.
  EXPECT_LT(f.at, size_t(16 * 1024)) << "no more input than the packets need";
}

TEST(AudioConverter, SettingsRoundTripAndAContainerItCannotReadIsRefused) {
  // Builds a container with the given atoms in order, each with ID 1. The order matters, because
  // containers are compared as bytes.
  auto container = [](std::vector<std::pair<OSType, Bytes>> atoms) {
    QTAtomContainer c = nullptr;
    EXPECT_EQ(QTNewAtomContainer(&c), noErr);
    for (const auto& [type, bytes] : atoms)
      EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, int32_t(bytes.size()), bytes.data(), nullptr),
                noErr);
    Bytes b(*c, *c + GetHandleSize(c));
    QTDisposeAtomContainer(c);
    return b;
  };
  // Big-endian values: 0x00017700 is 96000 and 0x00640001 is the mono layout tag, 100 * 65536 + 1.
  const Bytes rate96 = {0, 1, 0x77, 0}, mono = {0, 0x64, 0, 1};
  const Bytes settings = container({{kSCAudioBitRateType, rate96}, {kSCAudioChannelLayoutType, mono}});
  Converter conv;
  // The defaults are not written out, so a reader can tell a chosen value from one never set.
  EXPECT_EQ(conv.Settings(), container({})) << "nothing set, nothing written";
  ASSERT_EQ(conv.Apply(settings), noErr);
  EXPECT_EQ(conv.Settings(), settings);
  EXPECT_EQ(conv.Apply(container({})), noErr) << "a container without these settings changes none";
  EXPECT_EQ(conv.Settings(), settings);

  Bytes broken = settings;
  // Cuts into the last atom, so its size now reaches past the end of the container.
  broken.resize(broken.size() - 3);
  const struct {
    const char* what;
    Bytes bytes;
    ComponentResult result;
  } cases[] = {
      {"a broken container", broken, invalidAtomContainerErr},
      {"a bit rate of two bytes", container({{kSCAudioBitRateType, {1, 0}}}), invalidAtomErr},
      {"a bit rate too low", container({{kSCAudioBitRateType, {0, 0, 3, 0xE8}}}), paramErr},
      {"an unknown layout", container({{kSCAudioBitRateType, rate96}, {kSCAudioChannelLayoutType, {0, 0, 0, 7}}}),
       paramErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(conv.Apply(c.bytes), c.result);
    // Checked after every refusal, so one bad container cannot change what the next case starts
    // from.
    EXPECT_EQ(conv.Settings(), settings) << "the settings stay";
  }
  EXPECT_EQ(SCSetSettingsFromAtomContainer(conv.ci, nullptr), paramErr);
}

TEST(AudioConverter, TheSettingsDialogStoresItsChoiceOnOkAndNothingOnCancel) {
  // The script is shared by the whole process, so it is cleared here and again at the end to keep
  // tests apart.
  App_Reset();
  Converter conv;
  ASSERT_EQ(conv.Format(kAudioFormatMPEG4AAC), noErr);
  // Only stereo is allowed, so the layout pop-up checked below must offer that single item.
  const uint32_t layouts[2] = {kAudioChannelLayoutTag_Stereo, 0};
  ASSERT_EQ(conv.Set(kQTSCAudioPropertyID_ClientRestrictedChannelLayoutTagList, sizeof layouts, layouts), noErr);
  // Everything is queued before the dialog opens, because the request below returns only once it
  // is closed. The check comes first and so sees the defaults: 128000, or 64000 for each of two
  // channels.
  App_QueueCheck([](NSWindow* w) {
    const std::string dump = w->Dump();
    EXPECT_NE(dump.find("bitRate pop-up selected 128000 \"128 kbit/s\" items 32000 "), std::string::npos) << dump;
    EXPECT_NE(dump.find("channelLayout pop-up selected 6619138 \"Stereo\" items 6619138 \"Stereo\"\n"),
              std::string::npos)
        << dump;
  });
  App_QueueSelect("bitRate", 160000);
  App_QueueClick("ok");
  EXPECT_EQ(SCRequestImageSettings(conv.ci), noErr);
  const Bytes chosen = conv.Settings();
  QTAtomContainer c = nullptr;
  ASSERT_EQ(PtrToHand(chosen.data(), &c, Size(chosen.size())), noErr);
  // A second converter that has never seen the dialog shows that the container alone carries the
  // choice.
  Converter other;
  EXPECT_EQ(SCSetSettingsFromAtomContainer(other.ci, c), noErr);
  QTDisposeAtomContainer(c);
  ASSERT_EQ(other.Input(44100, 2), noErr);
  ASSERT_EQ(other.Format(kAudioFormatMPEG4AAC), noErr);
  SoundDescriptionHandle sd = other.Description();
  Handle wave = nullptr;
  ASSERT_EQ(GetSoundDescriptionExtension(sd, &wave, FourCharCode("wave")), noErr);
  // The payload starts at 32, the decoder configuration 9 bytes into it and the bit rate 11 bytes
  // into that, the same offsets as in the description test.
  EXPECT_EQ(Big32(reinterpret_cast<uint8_t*>(*wave) + 32 + 9 + 11), 160000u) << "the encoder's bit rate";
  DisposeHandle(wave);
  DisposeHandle(reinterpret_cast<Handle>(sd));

  App_QueueSelect("bitRate", 32000);
  App_QueueClick("cancel");
  EXPECT_EQ(SCRequestImageSettings(conv.ci), userCanceledErr);
  // The pop-up was moved to 32000 before the cancel, so an unchanged result shows that the choice
  // is stored only on OK.
  EXPECT_EQ(conv.Settings(), chosen);
  App_QueueSelect("bitRate", 32000);  // then the script runs out: Escape
  EXPECT_EQ(SCRequestImageSettings(conv.ci), userCanceledErr);
  EXPECT_EQ(conv.Settings(), chosen);
  // Running out of script closes the dialog like a cancel and does not count as a script error.
  EXPECT_EQ(App_ScriptErrors().size(), 0u);
  EXPECT_EQ(App_WindowsOnScreen(), 0);
  App_Reset();

  // A stored layout the client no longer allows becomes the first it allows.
  const uint32_t mono[2] = {kAudioChannelLayoutTag_Mono, 0};
  ASSERT_EQ(conv.Set(kQTSCAudioPropertyID_ClientRestrictedChannelLayoutTagList, sizeof mono, mono), noErr);
  const Bytes narrowed = conv.Settings();
  ASSERT_GE(narrowed.size(), 4u);
  // The layout is the last atom in the container, so its value is the final four bytes. The stored
  // stereo has become mono without the dialog being opened again.
  EXPECT_EQ(Big32(&narrowed[narrowed.size() - 4]), kAudioChannelLayoutTag_Mono);
}

}  // namespace
