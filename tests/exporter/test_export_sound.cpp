// The sound side of an export, over sources and an audio converter of the
// test's own: fetches and running time, pending packets, changes of
// description, the tail, the interleave of two sources, progress, and the
// failures with their statuses and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "QuickTime/QuorMediaExporter/source_tracks.h"
#include "tests/exporter/export_support.h"
#include "common/pcm_sound_description.h"
#include "common/sandbox.h"
#include "platform/audio_converter.h"
#include "platform/data_handler.h"
#include "platform/movie_export.h"
#include "platform/movies.h"

namespace {

using quortest::Sandbox;

using exporttest::EditOptions;
using exporttest::Exporter;
using exporttest::Output;

// ---- A sound source of the test's own ---------------------------------------

// Sample n of channel c: a count that shows order, loss and repetition.
int16_t SourceSample(int64_t n, int c) { return int16_t((n * 3 + c) % 30011); }

struct FakeSound {
  TimeScale scale = 8000;
  uint32_t rate = 8000;  // of the descriptions
  int16_t channels = 1;
  int64_t frames = 8000;
  int32_t atLeast = 0;           // packets a fetch delivers at least (more than asked)
  int32_t forZero = 4096;        // packets a fetch of 0 delivers
  int64_t newDescriptionAt = -1;  // frame from which a second description holds
  enum { kData, kNoData, kEmptyFetch, kEmptyAfter, kNotSoundAfter } mode = kData;
  // kEmptyAfter: fetches from this frame succeed with nothing; kNotSoundAfter:
  // they deliver a description of another kind.
  int64_t emptyAfter = 0;
  struct Request {
    TimeValue time;
    int32_t count, delivered;
  };
  std::vector<Request> requests;
  std::vector<int16_t> buffer;
  int64_t next = 0;  // the frame after the last delivered
  SoundDescriptionHandle desc[2] = {nullptr, nullptr};
  std::vector<std::pair<char, TimeValue>>* trace = nullptr;

  ~FakeSound() {
    for (auto d : desc)
      if (d) DisposeHandle(reinterpret_cast<Handle>(d));
  }
  SoundDescriptionHandle Description(int k) {
    if (!desc[k]) desc[k] = quortest::NewPcmSoundDescription(rate, channels);
    return desc[k];
  }
};

OSErr FakeSoundProperty(void* refCon, int32_t, OSType type, void* value) {
  auto* s = static_cast<FakeSound*>(refCon);
  if (type != movieExportDuration) return paramErr;
  *static_cast<TimeRecord*>(value) = TimeRecord{Int64ToWide(s->frames * s->scale / s->rate), s->scale, nullptr};
  return noErr;
}

OSErr FakeSoundData(void* refCon, MovieExportGetDataParams* p) {
  auto* s = static_cast<FakeSound*>(refCon);
  if (s->trace) s->trace->push_back({'s', p->requestedTime});
  // A reader that counted in the source's scale asks for a time within a
  // sample of where the last delivery ended: it goes on from there.
  int64_t at = int64_t(p->requestedTime) * s->rate / s->scale;
  if (std::abs(at - s->next) <= 1 + s->rate / s->scale) at = s->next;
  s->requests.push_back({p->requestedTime, p->requestedSampleCount, 0});
  if (s->mode == FakeSound::kNoData || at >= s->frames) return eofErr;
  const int k = s->newDescriptionAt >= 0 && at >= s->newDescriptionAt ? 1 : 0;
  int64_t n = std::max<int64_t>(p->requestedSampleCount ? p->requestedSampleCount : s->forZero, s->atLeast);
  n = std::min(n, s->frames - at);
  if (k == 0 && s->newDescriptionAt >= 0) n = std::min(n, s->newDescriptionAt - at);
  if (s->mode >= FakeSound::kEmptyAfter && at < s->emptyAfter) n = std::min(n, s->emptyAfter - at);
  if (s->mode == FakeSound::kEmptyFetch || (s->mode == FakeSound::kEmptyAfter && at >= s->emptyAfter)) n = 0;
  s->buffer.resize(size_t(n) * size_t(s->channels) + 1);
  for (int64_t i = 0; i < n; ++i)
    for (int c = 0; c < s->channels; ++c) s->buffer[size_t(i * s->channels + c)] = SourceSample(at + i, c);
  p->actualTime = p->requestedTime;
  p->dataPtr = reinterpret_cast<Ptr>(s->buffer.data());
  p->dataSize = int32_t(n * s->channels * 2);
  p->desc = reinterpret_cast<Handle>(s->Description(k));
  p->descType = s->mode == FakeSound::kNotSoundAfter && at >= s->emptyAfter ? VideoMediaType : SoundMediaType;
  p->descSeed = 10 + k;
  p->actualSampleCount = int32_t(n);
  p->durationPerSample = 1;
  s->requests.back().delivered = int32_t(n);
  s->next = at + n;
  return noErr;
}

// ---- An audio converter of the test's own -----------------------------------
//
// Linear PCM is passed through; AAC is faked as one packet of a few
// numbered bytes for every 1024 frames, and two more packets when the input
// ends. Its output description's 'wave' extension is well formed, 32 bytes
// long, or holds an ES descriptor with a wrong tag.

struct FakeConverter {
  enum { kGoodWave, kShortWave, kCorruptEsds } wave = kGoodWave;
  bool onePull = false;           // one input call a fill
  uint32_t pull = 0;              // packets asked a call (0: the room left)
  ComponentResult fillResult = 0; // a forced failure of the fill
  bool badPacketOffset = false;
  bool neverEnds = false;  // after the end of its input: nothing, never eofErr
  // What it saw.
  int opens = 0, open = 0, fills = 0;
  std::vector<uint32_t> asked;  // packets asked by each fill
  std::vector<SoundDescription> inputs;  // every 'isdh'
  std::vector<uint32_t> inputOfChunk;    // the 'isdh' in force for each chunk received
  std::vector<size_t> firstOfChunk;      // and the chunk's first frame
  std::vector<int16_t> received;
  std::vector<std::vector<uint8_t>> settings;
  AudioStreamBasicDescription in{}, out{};
  int64_t aacFrames = 0, aacPackets = 0;
  int tail = 0;  // AAC packets still to give after the end
  bool ended = false;
};
FakeConverter gConv;

AudioStreamBasicDescription FromSoundDescription(const SoundDescription& d) {
  const uint32_t ch = uint32_t(d.numChannels);
  return AudioStreamBasicDescription{d.sampleRate, kAudioFormatLinearPCM,
                                     kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                     2 * ch, 1, 2 * ch, ch, 16, 0};
}

void SetOutputFormat(uint32_t id) {
  AudioStreamBasicDescription& o = gConv.out;
  o.mFormatID = id;
  const uint32_t ch = o.mChannelsPerFrame;
  if (id == kAudioFormatMPEG4AAC) o = {o.mSampleRate, id, 0, 0, 1024, 0, ch, 0, 0};
  if (id == kAudioFormatULaw) o = {o.mSampleRate, id, 0, ch, 1, ch, ch, 8, 0};
  if (id == kAudioFormatLinearPCM) o = FromSoundDescription(gConv.inputs.back());
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

SoundDescriptionHandle OutputDescription() {
  std::vector<uint8_t> esds = {0, 0, 0, 0};
  if (gConv.wave != FakeConverter::kShortWave) {
    const uint8_t tag = gConv.wave == FakeConverter::kCorruptEsds ? 9 : 3;
    // AAC LC, 8000 Hz (index 11), the channels.
    const uint16_t asc = uint16_t(2 << 11 | 11 << 7 | (gConv.out.mChannelsPerFrame & 15) << 3);
    const std::vector<uint8_t> es = {tag, 25, 0, 1, 0, 4, 17, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0,
                                     0,   0,  0, 0, 5, 2, uint8_t(asc >> 8), uint8_t(asc), 6, 1, 2};
    esds.insert(esds.end(), es.begin(), es.end());
  }
  std::vector<uint8_t> wave;
  Put32(wave, 12), Put32(wave, FourCharCode("frma")), Put32(wave, FourCharCode("mp4a"));
  Put32(wave, 12), Put32(wave, FourCharCode("mp4a")), Put32(wave, 0);
  Put32(wave, uint32_t(8 + esds.size() - (gConv.wave == FakeConverter::kShortWave ? 4 : 0)));
  Put32(wave, FourCharCode("esds"));
  if (gConv.wave != FakeConverter::kShortWave) {
    wave.insert(wave.end(), esds.begin(), esds.end());
    Put32(wave, 8), Put32(wave, 0);
  }
  std::vector<uint8_t> atom;
  Put32(atom, uint32_t(8 + wave.size())), Put32(atom, FourCharCode("wave"));
  atom.insert(atom.end(), wave.begin(), wave.end());
  auto h = reinterpret_cast<SoundDescriptionHandle>(NewHandleClear(Size(sizeof(SoundDescription) + atom.size())));
  (**h).descSize = int32_t(sizeof(SoundDescription) + atom.size());
  (**h).dataFormat = FourCharCode("mp4a");
  (**h).numChannels = int32_t(gConv.out.mChannelsPerFrame);
  (**h).sampleRate = gConv.out.mSampleRate;
  std::memcpy(reinterpret_cast<uint8_t*>(*h) + sizeof(SoundDescription), atom.data(), atom.size());
  return h;
}

template <class T>
ComponentResult Give(const intptr_t* params, const T& value) {
  if (uint32_t(params[2]) != sizeof(T)) return paramErr;
  std::memcpy(reinterpret_cast<void*>(params[3]), &value, sizeof(T));
  return noErr;
}

ComponentResult Property(const intptr_t* params, bool set) {
  if (OSType(params[0]) != kQTPropertyClass_SCAudio) return paramErr;
  const OSType id = OSType(params[1]);
  const void* value = reinterpret_cast<const void*>(params[3]);
  if (set) {
    if (id == kQTSCAudioPropertyID_InputSoundDescription) {
      const auto h = *static_cast<const SoundDescriptionHandle*>(value);
      gConv.inputs.push_back(**h);
      gConv.in = FromSoundDescription(**h);
      if (!gConv.out.mFormatID) gConv.out = gConv.in;
    } else if (id == kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList) {
      SetOutputFormat(*static_cast<const uint32_t*>(value));
    } else if (id == kQTSCAudioPropertyID_BasicDescription) {
      std::memcpy(&gConv.out, value, sizeof gConv.out);
    } else {
      return paramErr;
    }
    return noErr;
  }
  const uint32_t ch = gConv.out.mChannelsPerFrame;
  switch (id) {
    case kQTSCAudioPropertyID_InputBasicDescription:
      return Give(params, gConv.in);
    case kQTSCAudioPropertyID_BasicDescription:
      return Give(params, gConv.out);
    case kQTSCAudioPropertyID_MaximumOutputPacketSize:
      return Give(params, uint32_t(gConv.out.mFormatID == kAudioFormatMPEG4AAC ? 768 * ch : gConv.out.mBytesPerPacket));
    case kQTSCAudioPropertyID_OutputFormatIsExternallyFramed:
      return Give(params, Boolean(gConv.out.mFormatID == kAudioFormatMPEG4AAC));
    case kQTSCAudioPropertyID_SoundDescription:
      return Give(params, OutputDescription());
    default:
      return paramErr;
  }
}

// One fake AAC packet: its number in a few bytes.
uint32_t AacPacket(uint8_t* at) {
  const uint32_t size = 6 + uint32_t(gConv.aacPackets % 5);
  for (uint32_t i = 0; i < size; ++i) at[i] = uint8_t(gConv.aacPackets + i);
  gConv.aacPackets += 1;
  return size;
}

ComponentResult Fill(const intptr_t* params, ComponentInstance self) {
  auto proc = reinterpret_cast<SCAudioInputDataProc>(params[0]);
  void* refCon = reinterpret_cast<void*>(params[1]);
  auto* io = reinterpret_cast<uint32_t*>(params[2]);
  auto* list = reinterpret_cast<AudioBufferList*>(params[3]);
  auto* descs = reinterpret_cast<AudioStreamPacketDescription*>(params[4]);
  gConv.fills += 1;
  gConv.asked.push_back(*reinterpret_cast<uint32_t*>(params[2]));
  if (gConv.fillResult) return gConv.fillResult;
  const bool aac = gConv.out.mFormatID == kAudioFormatMPEG4AAC;
  const uint32_t asked = *io;
  uint32_t made = 0, bytes = 0;
  auto* out = static_cast<uint8_t*>(list->mBuffers[0].mData);
  auto finish = [&](ComponentResult r) {
    *io = made;
    list->mBuffers[0].mDataByteSize = bytes;
    return r;
  };
  auto emitAac = [&] {
    const uint32_t size = AacPacket(out + bytes);
    descs[made] = AudioStreamPacketDescription{gConv.badPacketOffset ? int64_t(bytes) + 1000 : int64_t(bytes), 0, size};
    bytes += size;
    made += 1;
  };
  if (gConv.ended && gConv.neverEnds) return finish(noErr);
  if (gConv.ended && aac) {
    // The encoder drains: its packets one by one, the last with eofErr.
    if (gConv.tail > 0) {
      gConv.tail -= 1;
      emitAac();
    }
    return finish(gConv.tail ? noErr : eofErr);
  }
  while (made < asked) {
    uint32_t n = aac ? 1024 : asked - made;
    if (gConv.pull) n = std::min(n, gConv.pull);
    AudioBufferList in{1, {{0, 0, nullptr}}};
    AudioStreamPacketDescription* inDescs = nullptr;
    const OSStatus st = proc(self, &n, &in, &inDescs, refCon);
    if (st) return finish(st);
    if (n == 0) {
      gConv.ended = true;
      gConv.tail = aac ? 2 + (gConv.aacFrames % 1024 ? 1 : 0) : 0;
      // Linear PCM ends here; the encoder holds its frames until the next
      // fill.
      return finish(aac || gConv.neverEnds ? noErr : eofErr);
    }
    const auto* samples = static_cast<const int16_t*>(in.mBuffers[0].mData);
    const uint32_t ch = gConv.in.mChannelsPerFrame;
    EXPECT_EQ(in.mBuffers[0].mDataByteSize, n * 2 * ch);
    EXPECT_EQ(in.mBuffers[0].mNumberChannels, ch);
    gConv.firstOfChunk.push_back(gConv.received.size() / (ch ? ch : 1));
    gConv.received.insert(gConv.received.end(), samples, samples + size_t(n) * ch);
    gConv.inputOfChunk.push_back(uint32_t(gConv.inputs.size() - 1));
    if (aac) {
      const int64_t before = gConv.aacFrames / 1024;
      gConv.aacFrames += n;
      if (gConv.aacFrames / 1024 > before) emitAac();
    } else {
      std::memcpy(out + bytes, samples, size_t(n) * 2 * ch);
      bytes += n * 2 * ch;
      made += n;
    }
    if (gConv.onePull) break;
  }
  return finish(noErr);
}

ComponentResult FakeConverterEntry(ComponentParameters* p, Handle) {
  switch (p->what) {
    case kComponentOpenSelect:
      gConv.opens += 1;
      gConv.open += 1;
      return noErr;
    case kComponentCloseSelect:
      gConv.open -= 1;
      return noErr;
    case kSCSetSettingsFromAtomContainerSelect: {
      Handle h = reinterpret_cast<Handle>(p->params[0]);
      gConv.settings.emplace_back(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h));
      return noErr;
    }
    case kQTSetComponentPropertySelect:
      return Property(p->params, true);
    case kQTGetComponentPropertySelect:
      return Property(p->params, false);
    case kSCAudioFillBufferSelect:
      return Fill(p->params, nullptr);
    default:
      return badComponentSelector;
  }
}


// The exporter over the fake converter, which stands in front of any other
// 'scdi' 'audi' for the test.
class SoundExport : public ::testing::Test {
 protected:
  void SetUp() override {
    gConv = FakeConverter{};
    const ComponentDescription any{StandardCompressionType, StandardCompressionSubTypeAudio, 0, 0, 0};
    real_ = FindNextComponent(nullptr, &any);
    const ComponentDescription d{StandardCompressionType, StandardCompressionSubTypeAudio, FourCharCode("test"), 0, 0};
    fake_ = RegisterComponent(&d, FakeConverterEntry, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(fake_, nullptr);
    if (real_) {
      ASSERT_NE(CaptureComponent(real_, fake_), nullptr);
    }
    ASSERT_EQ(OpenAComponent(Exporter(), &ci_), noErr);
    Options([](ZunikQTExportOptions& o) {
      o.file.format = 1;
      o.audio.format = 1;
    });
  }
  void TearDown() override {
    DataHandler_FailWritesAfter(-1);
    EXPECT_EQ(CloseComponent(ci_), noErr);
    EXPECT_EQ(gConv.open, 0) << "the converter is closed";
    if (real_) UncaptureComponent(real_);
    UnregisterComponent(fake_);
  }
  template <class Edit>
  void Options(Edit edit) {
    EditOptions(ci_, edit);
  }
  // An export of the sources added; its result and standard error.
  ComponentResult Run(const std::string& name, std::string* log = nullptr) {
    path_ = box_ / name;
    Handle ref = nullptr;
    EXPECT_EQ(PtrToHand(path_.c_str(), &ref, Size(path_.size() + 1)), noErr);
    testing::internal::CaptureStderr();
    const ComponentResult r = MovieExportFromProceduresToDataRef(ci_, ref, rAliasType);
    const std::string err = testing::internal::GetCapturedStderr();
    if (log) *log = err;
    DisposeHandle(ref);
    return r;
  }
  ComponentResult AddSound(FakeSound* s) {
    int32_t id = 0;
    return MovieExportAddDataSource(ci_, SoundMediaType, s->scale, &id, FakeSoundProperty, FakeSoundData, s);
  }
  std::vector<int16_t> Decoded() { return exporttest::DecodedSound(path_, box_ / "decoded.raw"); }
  void ExpectProbeSilent() { exporttest::ExpectProbeSilent(path_); }
  // The frames of the file's video stream.
  double VideoFrames() {
    return std::stod(Output("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                            "-of csv=p=0 '" + path_ + "'"));
  }
  // The sizes of the audio packets, one a line.
  std::string PacketSizes() {
    std::string sizes;
    for (char c : Probe("packet=size")) {
      if (c == ',' || (c == '\n' && (sizes.empty() || sizes.back() == '\n'))) continue;
      sizes += c;
    }
    return sizes;
  }
  std::string Probe(const std::string& entries) { return exporttest::ProbeSound(path_, entries); }
  static std::vector<int16_t> SourceSamples(int64_t frames, int channels, int64_t from = 0) {
    std::vector<int16_t> s;
    for (int64_t n = from; n < from + frames; ++n)
      for (int c = 0; c < channels; ++c) s.push_back(SourceSample(n, c));
    return s;
  }

  Sandbox box_{"export_sound"};
  std::string path_;
  Component real_ = nullptr, fake_ = nullptr;
  ComponentInstance ci_ = nullptr;
};

// A whole PCM export: every frame of the source once, in order; each fetch
// asks for the time after the last one, and a step writes one buffer.
TEST_F(SoundExport, PcmCarriesEverySampleOnceInOrder) {
  // The options' sound settings go to the converter as they stand.
  const std::vector<uint8_t> settings = {1, 2, 3, 4, 5};
  Options([&](ZunikQTExportOptions& o) {
    o.audio.extra_data_buffer = static_cast<uint8_t*>(std::realloc(o.audio.extra_data_buffer, settings.size()));
    std::memcpy(o.audio.extra_data_buffer, settings.data(), settings.size());
    o.audio.extra_data_size = uint32_t(settings.size());
  });
  FakeSound s;
  s.channels = 2;
  s.frames = 50000;
  ASSERT_EQ(AddSound(&s), noErr);
  EXPECT_EQ(Run("pcm.avi"), noErr);
  EXPECT_EQ(gConv.opens, 1);
  EXPECT_EQ(gConv.settings, std::vector<std::vector<uint8_t>>{settings});
  EXPECT_TRUE(gConv.received == SourceSamples(50000, 2));
  ASSERT_FALSE(s.requests.empty());
  EXPECT_EQ(s.requests[0].count, 0) << "the first fetch leaves the count to the source";
  for (size_t k = 1; k < s.requests.size(); ++k)
    EXPECT_EQ(s.requests[k].time, s.requests[k - 1].time + s.requests[k - 1].delivered) << k;
  ExpectProbeSilent();
  EXPECT_TRUE(Decoded() == SourceSamples(50000, 2));
  EXPECT_EQ(Probe("stream=codec_name,sample_rate,channels"), "pcm_s16le,8000,2\n");
  EXPECT_EQ(gConv.asked, (std::vector<uint32_t>{22000, 22000, 22000}));
}

// The source hands over more than is asked: the rest feeds the next
// requests without a fetch.
TEST_F(SoundExport, PendingPacketsFeedTheNextRequestsWithoutAFetch) {
  gConv.pull = 1000;
  FakeSound s;
  s.frames = 30000;
  s.atLeast = 7000;
  ASSERT_EQ(AddSound(&s), noErr);
  EXPECT_EQ(Run("pending.avi"), noErr);
  EXPECT_TRUE(gConv.received == SourceSamples(30000, 1));
  std::vector<TimeValue> times;
  for (const auto& r : s.requests) times.push_back(r.time);
  EXPECT_EQ(times, (std::vector<TimeValue>{0, 7000, 14000, 21000, 28000, 30000}));
}

// The running time counts the packets' duration in the source's scale, the
// remainder kept: 1000 frames at 48000 Hz are 918.75 units of 44100.
TEST_F(SoundExport, RunningTimeAdvancesInTheSourceScaleWithTheRemainderKept) {
  gConv.pull = 1000;
  FakeSound s;
  s.scale = 44100;
  s.rate = 48000;
  s.frames = 12000;
  ASSERT_EQ(AddSound(&s), noErr);
  EXPECT_EQ(Run("scale.avi"), noErr);
  ASSERT_GE(s.requests.size(), 8u);
  int64_t frames = 0;
  for (size_t k = 1; k < s.requests.size(); ++k) {
    frames += s.requests[k - 1].delivered;
    EXPECT_EQ(s.requests[k].time, TimeValue(frames * 44100 / 48000)) << k;
  }
  EXPECT_TRUE(gConv.received == SourceSamples(12000, 1));
}

// A new description in mid-export: the same converter gets the new input,
// the packets fetched with it are the first converted after it, nothing is
// written twice, and the track stays one.
TEST_F(SoundExport, ANewDescriptionGoesToTheSameConverter) {
  gConv.pull = 1500;
  FakeSound s;
  s.frames = 30000;
  s.newDescriptionAt = 10000;
  ASSERT_EQ(AddSound(&s), noErr);
  EXPECT_EQ(Run("change.avi"), noErr);
  EXPECT_EQ(gConv.opens, 1);
  ASSERT_EQ(gConv.inputs.size(), 2u);
  EXPECT_TRUE(gConv.received == SourceSamples(30000, 1));
  ASSERT_EQ(gConv.inputOfChunk.size(), gConv.firstOfChunk.size());
  for (size_t k = 0; k < gConv.inputOfChunk.size(); ++k)
    EXPECT_EQ(gConv.inputOfChunk[k], gConv.firstOfChunk[k] < 10000 ? 0u : 1u) << gConv.firstOfChunk[k];
  EXPECT_TRUE(Decoded() == SourceSamples(30000, 1));
  EXPECT_EQ(Output("ffprobe -v error -show_entries stream=index -of csv=p=0 '" + path_ + "'"), "0\n");
}

// AAC: one packet a step, each written with its description's byte count,
// and the packets the converter gives after the end are written too.
TEST_F(SoundExport, AacPacketsAndTheTailAreWritten) {
  Options([](ZunikQTExportOptions& o) {
    o.file.format = 2;
    o.audio.format = 3;
  });
  FakeSound s;
  s.frames = 10000;  // 9 whole packets, a part, and two more of the tail
  ASSERT_EQ(AddSound(&s), noErr);
  EXPECT_EQ(Run("aac.mp4"), noErr);
  EXPECT_EQ(gConv.aacPackets, 12);
  std::string sizes;
  for (int k = 0; k < 12; ++k) sizes += std::to_string(6 + k % 5) + "\n";
  EXPECT_EQ(PacketSizes(), sizes);
  EXPECT_EQ(Probe("stream=codec_name,channels"), "aac,1\n");
  EXPECT_EQ(gConv.asked, std::vector<uint32_t>(13, 1));
}

// The sound ends when a fetch succeeds with nothing, and when the source
// delivers something other than sound.
TEST_F(SoundExport, AnEmptyFetchOrAnotherKindEndsTheSound) {
  FakeSound s;
  s.mode = FakeSound::kEmptyAfter;
  s.emptyAfter = 20000;
  s.frames = 50000;
  ASSERT_EQ(AddSound(&s), noErr);
  EXPECT_EQ(Run("empty.avi"), noErr);
  EXPECT_TRUE(Decoded() == SourceSamples(20000, 1));

  // A converter that never says it is empty does not hold the export.
  FakeSound endless;
  endless.frames = 30000;
  gConv = FakeConverter{};
  gConv.neverEnds = true;
  ASSERT_EQ(AddSound(&endless), noErr);
  EXPECT_EQ(Run("endless.avi"), noErr);
  EXPECT_TRUE(Decoded() == SourceSamples(30000, 1));

  FakeSound other;
  other.mode = FakeSound::kNotSoundAfter;
  other.emptyAfter = 30000;
  other.frames = 50000;
  gConv = FakeConverter{};
  ASSERT_EQ(AddSound(&other), noErr);
  EXPECT_EQ(Run("other.avi"), noErr);
  EXPECT_TRUE(Decoded() == SourceSamples(30000, 1));
}

TEST_F(SoundExport, FailuresGiveTheirStatusAndLine) {
  struct Case {
    const char* what;
    int32_t fileFormat, audioFormat;
    void (*edit)(ZunikQTExportOptions&);
    void (*script)(FakeSound&);
    void (*converter)(FakeConverter&);
    ComponentResult result;
    const char* line;
  };
  auto none = [](ZunikQTExportOptions&) {};
  auto data = [](FakeSound&) {};
  auto plain = [](FakeConverter&) {};
  const Case cases[] = {
      {"no sound data", 1, 1, none, [](FakeSound& s) { s.mode = FakeSound::kNoData; }, plain, eofErr, "Got error: -39"},
      {"a first fetch of nothing", 1, 1, none, [](FakeSound& s) { s.mode = FakeSound::kEmptyFetch; }, plain, eofErr,
       "Got error: -39"},
      {"audio format 4", 1, 4, none, data, plain, paramErr, "Unknown audio format: 4\n"},
      {"a 32-byte wave extension", 2, 3, none, data, [](FakeConverter& c) { c.wave = FakeConverter::kShortWave; },
       paramErr, "could not extract AudioConfig from ESDS!\n"},
      {"a corrupt esds", 2, 3, none, data, [](FakeConverter& c) { c.wave = FakeConverter::kCorruptEsds; }, paramErr,
       "could not extract AudioConfig from ESDS!\n"},
      {"9 channels", 1, 1, [](ZunikQTExportOptions& o) { o.audio.channel_count_enabled = 1, o.audio.channel_count = 9; },
       data, plain, paramErr, "Got error: -50"},
      {"0 channels", 1, 1, [](ZunikQTExportOptions& o) { o.audio.channel_count_enabled = 1, o.audio.channel_count = 0; },
       data, plain, paramErr, "Got error: -50"},
      {"7999 Hz", 1, 1, [](ZunikQTExportOptions& o) { o.audio.sample_rate_enabled = 1, o.audio.sample_rate = 7999; },
       data, plain, paramErr, "Got error: -50"},
      {"96001 Hz", 1, 1, [](ZunikQTExportOptions& o) { o.audio.sample_rate_enabled = 1, o.audio.sample_rate = 96001; },
       data, plain, paramErr, "Got error: -50"},
      {"a packet outside the buffer", 2, 3, none, data, [](FakeConverter& c) { c.badPacketOffset = true; }, paramErr,
       "Got error: -50"},
      {"a failing fill", 1, 1, none, data, [](FakeConverter& c) { c.fillResult = -108; }, -108, "Got error: -108"},
      {"PCM in MP4", 2, 1, none, data, plain, paramErr, "Could not create audio track for file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gConv = FakeConverter{};
    c.converter(gConv);
    Options([&](ZunikQTExportOptions& o) {
      o.file.format = c.fileFormat;
      o.audio.format = c.audioFormat;
      o.audio.channel_count_enabled = 0;
      o.audio.sample_rate_enabled = 0;
      c.edit(o);
    });
    FakeSound s;
    c.script(s);
    ASSERT_EQ(AddSound(&s), noErr);
    std::string log;
    EXPECT_EQ(Run("failure", &log), c.result);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(gConv.open, 0);
    // The file is closed and holds no sound.
    EXPECT_EQ(PacketSizes(), "") << c.what;
  }
}

TEST_F(SoundExport, AWriteFaultDuringTheSoundFailsTheExport) {
  FakeSound s;
  s.frames = 80000;
  ASSERT_EQ(AddSound(&s), noErr);
  DataHandler_FailWritesAfter(60000);
  EXPECT_EQ(Run("full.avi"), -34);
}

// A sound-only export reports its progress from the sound's running time.
struct ProgressLog {
  std::vector<std::pair<int16_t, Fixed>> calls;
};
OSErr Progress(Movie, int16_t message, int16_t, Fixed percent, intptr_t refcon) {
  reinterpret_cast<ProgressLog*>(refcon)->calls.push_back({message, percent});
  return noErr;
}

TEST_F(SoundExport, ASoundOnlyExportReportsProgressFromTheSound) {
  FakeSound s;
  s.frames = 8000 * 10;
  ProgressLog log;
  ASSERT_EQ(MovieExportSetProgressProc(ci_, Progress, reinterpret_cast<intptr_t>(&log)), noErr);
  ASSERT_EQ(AddSound(&s), noErr);
  EXPECT_EQ(Run("progress.avi"), noErr);
  // Open, one update a step of 22000 packets (none for the last, which ends
  // the sound), close.
  ASSERT_EQ(log.calls.size(), 2u + 3u);
  EXPECT_EQ(log.calls.front().first, movieProgressOpen);
  EXPECT_EQ(log.calls.back().first, movieProgressClose);
  // The running time after each step: what was fetched for it.
  const Fixed want[] = {FixDiv(22000, 80000), FixDiv(44000, 80000), FixDiv(66000, 80000)};
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(log.calls[k + 1].second, want[k]) << k;
}

// ---- The interleave of two sources ------------------------------------------

// The system exporter's video of a synthetic movie, each fetch noted in the
// trace the sound source shares.
struct TracedVideo {
  MovieExportGetPropertyUPP property = nullptr;
  MovieExportGetDataUPP data = nullptr;
  void* refCon = nullptr;
  std::vector<std::pair<char, TimeValue>>* trace = nullptr;
};
OSErr TracedVideoData(void* refCon, MovieExportGetDataParams* p) {
  auto* v = static_cast<TracedVideo*>(refCon);
  v->trace->push_back({'v', p->requestedTime});
  return v->data(v->refCon, p);
}
OSErr TracedVideoProperty(void* refCon, int32_t id, OSType type, void* value) {
  auto* v = static_cast<TracedVideo*>(refCon);
  return v->property(v->refCon, id, type, value);
}

TEST_F(SoundExport, TheSourceBehindInWholeSecondsGoesNext) {
  struct Case {
    TimeValue frameDuration;  // scale 600
    int32_t frames;
    int32_t soundFetch;  // frames at 8000 Hz
    int64_t soundFrames;
  };
  const Case cases[] = {
      {60, 40, 80, 32000},   // 0.1 s frames, 0.01 s of sound a step, both 4 s
      {24, 50, 400, 40000},  // 25 fps for 2 s, 0.05 s of sound, 5 s of it
      {20, 150, 1000, 8000},  // 30 fps for 5 s, 1 s of sound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameDuration << " " << c.soundFetch);
    gConv = FakeConverter{};
    gConv.onePull = true;
    gConv.pull = uint32_t(c.soundFetch);
    std::vector<std::pair<char, TimeValue>> trace;
    SyntheticMovieDescription d;
    d.width = 64;
    d.height = 48;
    d.frameDuration = c.frameDuration;
    d.frameCount = c.frames;
    Movie movie = nullptr;
    ASSERT_EQ(Movies_NewSyntheticMovie(&d, &movie), noErr);
    const ComponentDescription sys{MovieExportType, MovieFileType, kAppleManufacturer, 0, 0};
    ComponentInstance system = nullptr;
    ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &sys), &system), noErr);
    TracedVideo video;
    video.trace = &trace;
    TimeScale scale = 0;
    ASSERT_EQ(MovieExportNewGetDataAndPropertiesProcs(system, VideoMediaType, &scale, movie, nullptr, 0,
                                                      GetMovieDuration(movie), &video.property, &video.data,
                                                      &video.refCon),
              noErr);
    int32_t id = 0;
    ASSERT_EQ(MovieExportAddDataSource(ci_, VideoMediaType, scale, &id, TracedVideoProperty, TracedVideoData, &video),
              noErr);
    FakeSound s;
    s.frames = c.soundFrames;
    s.forZero = c.soundFetch;
    s.trace = &trace;
    ASSERT_EQ(AddSound(&s), noErr);
    EXPECT_EQ(Run("both.avi"), noErr);
    CloseComponent(system);
    DisposeMovie(movie);

    // Each fetch against the rule: sound when the video's whole seconds
    // exceed the sound's or the video has ended, else video.
    const TimeValue videoEnd = c.frameDuration * c.frames;
    int64_t v = 0, sound = 0;  // running times, scales 600 and 8000
    bool videoActive = true, soundActive = true;
    std::vector<std::pair<int64_t, int64_t>> videoAt;  // (video, sound) at each video fetch
    for (size_t k = 0; k < trace.size(); ++k) {
      const auto [kind, time] = trace[k];
      if (kind == 'v') {
        EXPECT_TRUE(k == 0 || v / 600 <= sound / 8000 || !soundActive) << k << ": video " << v << ", sound " << sound;
        EXPECT_EQ(time, v);
        videoAt.push_back({v, sound});
        if (time >= videoEnd) videoActive = false;
        else v += c.frameDuration;
      } else {
        EXPECT_TRUE(k == 0 || v / 600 > sound / 8000 || !videoActive) << k << ": video " << v << ", sound " << sound;
        EXPECT_EQ(time, sound);
        if (time >= c.soundFrames) soundActive = false;
        else sound += c.soundFetch;
      }
    }
    EXPECT_FALSE(videoActive);
    EXPECT_FALSE(soundActive);
    EXPECT_TRUE(gConv.received == SourceSamples(c.soundFrames, 1));
    if (c.frameDuration == 60) {
      // Video at 2.9 s and sound at 2.0 s: video next; then at 3.0 s the
      // sound goes on until it reaches 3.0 s.
      auto at = std::find(trace.begin(), trace.end(), std::pair<char, TimeValue>{'v', 1740});
      ASSERT_NE(at, trace.end());
      EXPECT_EQ(std::find(videoAt.begin(), videoAt.end(), std::pair<int64_t, int64_t>{1740, 16000}) - videoAt.begin(),
                29);
      for (TimeValue t = 16000; t < 24000; t += 80) {
        ++at;
        ASSERT_NE(at, trace.end());
        EXPECT_EQ(*at, (std::pair<char, TimeValue>{'s', t}));
      }
      EXPECT_EQ(*++at, (std::pair<char, TimeValue>{'v', 1800}));
    }
    // The file: both streams, of the same duration within a video frame
    // when the sources' are.
    if (c.soundFrames * 600 == int64_t(videoEnd) * 8000) {
      EXPECT_NEAR(VideoFrames() * c.frameDuration / 600.0, double(Decoded().size()) / 8000, c.frameDuration / 600.0);
    }
  }
}

// One source alone: the sound of a movie without video, through the
// system exporter's procedures.
TEST_F(SoundExport, OneSourceExportsOfAMovie) {
  SyntheticMovieDescription d;
  d.soundRate = 22050;
  d.channels = 2;
  d.soundDuration = 1200;
  Movie movie = nullptr;
  ASSERT_EQ(Movies_NewSyntheticMovie(&d, &movie), noErr);
  Options([](ZunikQTExportOptions& o) { o.video.enabled = 1; });
  path_ = box_ / "sound.avi";
  Handle ref = nullptr;
  ASSERT_EQ(PtrToHand(path_.c_str(), &ref, Size(path_.size() + 1)), noErr);
  EXPECT_EQ(MovieExportToDataRef(ci_, ref, rAliasType, movie, nullptr, 0, GetMovieDuration(movie)), noErr);
  DisposeHandle(ref);
  DisposeMovie(movie);
  ExpectProbeSilent();
  std::vector<int16_t> want;
  for (int64_t n = 0; n < 44100; ++n)
    for (int c = 0; c < 2; ++c) want.push_back(Movies_SyntheticSample(d.toneHz[size_t(c)], 22050, n));
  EXPECT_TRUE(Decoded() == want);
}

}  // namespace
