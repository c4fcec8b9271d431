// The sound step of an export: fetch linear PCM from the source, convert it
// through the audio converter, add the converter's output to the track.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "QuickTime/QuorMediaExporter/debug_log.h"
#include "QuickTime/QuorMediaExporter/source_tracks.h"
#include "platform/esds_reader.h"

namespace {

struct OutputFormat {
  int32_t format;  // audio.format of the options
  uint32_t formatID;
  uint32_t packetsPerBuffer;
  int32_t trackType;
  uint32_t codec;  // of the PCM track configuration; 0 for AAC
};
constexpr OutputFormat kOutputFormats[] = {
    {1, kAudioFormatLinearPCM, 22000, kZmuxTrackPCM, kZmuxCodecPCM},
    {2, kAudioFormatULaw, 2500, kZmuxTrackPCM, kZmuxCodecMuLaw},
    {3, kAudioFormatMPEG4AAC, 1, kZmuxTrackAAC, 0},
};

// The ranges an imposed format must lie in: the channels the converter and
// the containers take, the rates of the output formats.
constexpr uint32_t kMinChannels = 1, kMaxChannels = 8;
constexpr uint32_t kMinRate = 8000, kMaxRate = 96000;
// The 'wave' extension of an AAC description: 'frma' (12 bytes) and 'mp4a'
// (12) atoms and the 'esds' atom's header (8) before the ES descriptor's
// payload, the 8-byte terminator atom after it.
constexpr Size kWavePayloadStart = 32;
constexpr Size kWaveTerminator = 8;
constexpr OSType kWaveExtension = FourCharCode("wave");
// Fills after the end of the source that may give nothing before the
// converter is taken as empty (an AAC encoder gives nothing at the first,
// then drains).
constexpr int32_t kMostEmptyFillsAfterEnd = 4;

int32_t PendingPackets(const OutputSoundTrack* t) { return t->params.actualSampleCount; }
void DropPending(OutputSoundTrack* t) {
  t->params.actualSampleCount = 0;
  t->params.dataSize = 0;
}

// The rate of a fetched block's sound description, in whole samples a
// second; 0 when the description is missing or unusable.
int64_t DescriptionRate(const MovieExportGetDataParams& p) {
  auto desc = reinterpret_cast<SoundDescriptionHandle>(p.desc);
  if (!desc || !*desc || GetHandleSize(p.desc) < Size(sizeof(SoundDescription))) return 0;
  const double rate = (*desc)->sampleRate;
  if (!(rate >= 1.0 && rate <= double(INT32_MAX))) return 0;
  return std::llround(rate);
}

// After a successful fetch: the running time advances by the packets'
// duration in the source's scale, whatever their description, so that the
// next fetch asks for what follows them. eofErr for a fetch of no sound
// packets: asking again would get the same nothing.
OSErr TakeFetch(OutputSoundTrack* t) {
  const MovieExportGetDataParams& p = t->params;
  if (p.descType != SoundMediaType) return noErr;
  if (p.actualSampleCount <= 0) return eofErr;
  const int64_t rate = DescriptionRate(p);
  if (!rate || !p.dataPtr || p.dataSize <= 0) return paramErr;
  if (rate != t->remainderRate) {
    t->runningRemainder = t->remainderRate ? t->runningRemainder * rate / t->remainderRate : 0;
    t->remainderRate = rate;
  }
  const int64_t units = int64_t(p.actualSampleCount) * t->sourceTimeScale + t->runningRemainder;
  t->runningTime += units / rate;
  t->runningRemainder = units % rate;
  return noErr;
}

// A fetch at a set-up or for the converter: the source's result, eofErr at
// its end.
OSErr Fetch(OutputSoundTrack* t, int32_t packetCount) {
  if (OSErr e = OutputSoundTrackGetData(t, packetCount)) {
    DropPending(t);
    return e;
  }
  if (OSErr e = TakeFetch(t)) {
    DropPending(t);
    return e;
  }
  return noErr;
}

// The converter's statuses are 32-bit (four-character codes among them):
// they are passed on whole, never cut to an OSErr.
template <class T>
ComponentResult GetProperty(ComponentInstance ci, ComponentPropertyID id, T* value) {
  ByteCount used = 0;
  return QTGetComponentProperty(ci, kQTPropertyClass_SCAudio, id, sizeof(T), value, &used);
}
template <class T>
ComponentResult SetProperty(ComponentInstance ci, ComponentPropertyID id, const T& value) {
  return QTSetComponentProperty(ci, kQTPropertyClass_SCAudio, id, sizeof(T), &value);
}

// The input description of the block's sound for the open converter.
ComponentResult SetInput(OutputSoundTrack* t) {
  const auto desc = reinterpret_cast<SoundDescriptionHandle>(t->params.desc);
  if (ComponentResult e = SetProperty(t->converter, kQTSCAudioPropertyID_InputSoundDescription, desc)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  if (ComponentResult e = GetProperty(t->converter, kQTSCAudioPropertyID_InputBasicDescription, &t->inputFormat)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  return noErr;
}

// The AAC track's configuration: the AudioSpecificConfig of the ES
// descriptor in the converter's output description. A description the
// reader cannot take fails: a track without it decodes nowhere.
ComponentResult AacConfiguration(OutputSoundTrack* t, std::vector<uint8_t>* config) {
  SoundDescriptionHandle desc = nullptr;
  if (ComponentResult e = GetProperty(t->converter, kQTSCAudioPropertyID_SoundDescription, &desc)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  Handle wave = nullptr;
  OSErr e = GetSoundDescriptionExtension(desc, &wave, kWaveExtension);
  DisposeHandle(reinterpret_cast<Handle>(desc));
  if (e) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  const Size size = GetHandleSize(wave);
  int length = -1;
  if (size >= kWavePayloadStart + kWaveTerminator) {
    const int payload = int(size - kWavePayloadStart - kWaveTerminator);
    config->resize(size_t(payload));
    length = payload;
    const int r = oqt_get_mp4_decoder_config_from_esds_buffer(
        reinterpret_cast<const uint8_t*>(*wave) + kWavePayloadStart, payload, config->data(), &length);
    if (r <= 0) length = -1;
  }
  DisposeHandle(wave);
  if (length <= 0) {
    std::fprintf(stderr, "[DEBUG] %s at %s:%d: could not extract AudioConfig from ESDS!\n", __func__, __FILE__,
                 __LINE__);
    return paramErr;
  }
  config->resize(size_t(length));
  return noErr;
}

// The converter, its buffers and the track, at the first description of an
// export. The output format is fixed here for the whole export.
ComponentResult SetUpConverter(OutputSoundTrack* t) {
  const ZunikQTExportAudioOptions& a = t->options->audio;
  if (OSErr e = OpenADefaultComponent(StandardCompressionType, StandardCompressionSubTypeAudio, &t->converter)) {
    t->converter = nullptr;
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  ComponentInstance c = t->converter;
  if (a.extra_data_size) {
    Handle settings = nullptr;
    if (OSErr e = PtrToHand(a.extra_data_buffer, &settings, Size(a.extra_data_size))) {
      ZUNIK_QT_EXPORT_LOG_ERROR(e);
      return e;
    }
    SCSetSettingsFromAtomContainer(c, settings);  // settings it cannot take leave its defaults
    DisposeHandle(settings);
  }
  if (ComponentResult e = SetInput(t)) return e;
  const OutputFormat* format = nullptr;
  for (const OutputFormat& f : kOutputFormats)
    if (f.format == a.format) format = &f;
  if (!format) {
    std::fprintf(stderr, "[DEBUG] %s at %s:%d: Unknown audio format: %d\n", __func__, __FILE__, __LINE__,
                 int(a.format));
    return paramErr;
  }
  // The record is not range-checked when it is read; values no output can
  // take are refused here, before anything is written.
  if ((a.channel_count_enabled && (a.channel_count < kMinChannels || a.channel_count > kMaxChannels)) ||
      (a.sample_rate_enabled && (a.sample_rate < kMinRate || a.sample_rate > kMaxRate))) {
    ZUNIK_QT_EXPORT_LOG_ERROR(paramErr);
    return paramErr;
  }
  t->packetsPerBuffer = format->packetsPerBuffer;
  const uint32_t formats[2] = {format->formatID, 0};
  if (ComponentResult e = SetProperty(c, kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList, formats)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  if (ComponentResult e = GetProperty(c, kQTSCAudioPropertyID_InputBasicDescription, &t->inputFormat)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  if (ComponentResult e = GetProperty(c, kQTSCAudioPropertyID_BasicDescription, &t->outputFormat)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  AudioStreamBasicDescription& out = t->outputFormat;
  if (a.sample_rate_enabled) out.mSampleRate = double(a.sample_rate);
  if (a.channel_count_enabled && out.mChannelsPerFrame != a.channel_count) {
    const uint32_t bytesPerChannel = out.mChannelsPerFrame ? out.mBytesPerFrame / out.mChannelsPerFrame : 0;
    out.mChannelsPerFrame = a.channel_count;
    out.mBytesPerFrame = bytesPerChannel * a.channel_count;
    out.mBytesPerPacket = out.mBytesPerFrame * out.mFramesPerPacket;
  }
  if (ComponentResult e = SetProperty(c, kQTSCAudioPropertyID_BasicDescription, out)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  // The track is made for what the converter gives.
  if (ComponentResult e = GetProperty(c, kQTSCAudioPropertyID_BasicDescription, &out)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  if (ComponentResult e = GetProperty(c, kQTSCAudioPropertyID_MaximumOutputPacketSize, &t->maximumPacketSize)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  const uint64_t bufferSize = uint64_t(t->maximumPacketSize) * t->packetsPerBuffer;
  if (!bufferSize || bufferSize > uint64_t(INT32_MAX)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(paramErr);
    return paramErr;
  }
  t->bufferSize = uint32_t(bufferSize);
  t->outputBuffer = reinterpret_cast<uint8_t*>(NewPtr(Size(t->bufferSize)));
  if (!t->outputBuffer) {
    ZUNIK_QT_EXPORT_LOG_ERROR(memFullErr);
    return memFullErr;
  }
  Boolean framed = false;
  if (ComponentResult e = GetProperty(c, kQTSCAudioPropertyID_OutputFormatIsExternallyFramed, &framed)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  if (framed) {
    t->packetDescriptions = reinterpret_cast<AudioStreamPacketDescription*>(
        NewPtr(Size(sizeof(AudioStreamPacketDescription) * t->packetsPerBuffer)));
    if (!t->packetDescriptions) {
      ZUNIK_QT_EXPORT_LOG_ERROR(memFullErr);
      return memFullErr;
    }
  }
  std::vector<uint8_t> config;
  if (format->trackType == kZmuxTrackPCM) {
    const uint32_t channels = out.mChannelsPerFrame;
    const zmux_pcm_config pcm{32, 1, format->codec, out.mSampleRate, channels,
                              channels == 1 ? 1u : channels == 2 ? 2u : 0u, 0};
    config.resize(sizeof pcm);
    std::memcpy(config.data(), &pcm, sizeof pcm);
  } else if (ComponentResult e = AacConfiguration(t, &config)) {
    return e;
  }
  t->track = zmux_file_create_track_from_config(t->file, format->trackType, config.data(), int32_t(config.size()));
  if (!t->track) {
    std::fprintf(stderr, "[DEBUG] %s at %s:%d: Could not create audio track for file\n", __func__, __FILE__,
                 __LINE__);
    return paramErr;
  }
  return noErr;
}

// Adds the packets of one filled buffer, each checked against the bytes
// the converter says it filled.
OSErr AddPackets(OutputSoundTrack* t, uint32_t packets, const AudioBuffer& buffer) {
  if (packets > t->packetsPerBuffer || buffer.mDataByteSize > t->bufferSize ||
      (buffer.mDataByteSize && buffer.mData != t->outputBuffer)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(paramErr);
    return paramErr;
  }
  const int64_t filled = buffer.mDataByteSize;
  if (!t->packetDescriptions) {
    if (!filled) return noErr;
    return zmux_track_add_frame(t->track, t->outputBuffer, int32_t(filled), 0, 0) ? OSErr(paramErr) : OSErr(noErr);
  }
  for (uint32_t i = 0; i < packets; ++i) {
    const AudioStreamPacketDescription& d = t->packetDescriptions[i];
    if (d.mStartOffset < 0 || d.mDataByteSize > filled || d.mStartOffset > filled - int64_t(d.mDataByteSize)) {
      ZUNIK_QT_EXPORT_LOG_ERROR(paramErr);
      return paramErr;
    }
    if (!d.mDataByteSize) continue;
    if (zmux_track_add_frame(t->track, t->outputBuffer + d.mStartOffset, int32_t(d.mDataByteSize), 0, 0)) {
      ZUNIK_QT_EXPORT_LOG_ERROR(paramErr);
      return paramErr;
    }
  }
  return noErr;
}

}  // namespace

OSErr OutputSoundTrackGetData(OutputSoundTrack* t, int32_t packetCount) {
  MovieExportGetDataParams& p = t->params;
  p = MovieExportGetDataParams{};
  p.recordSize = sizeof p;
  p.trackID = t->trackID;
  p.sourceTimeScale = t->sourceTimeScale;
  p.requestedTime = TimeValue(t->runningTime);
  p.requestedSampleCount = packetCount;
  p.durationPerSample = 1;
  t->primed = true;
  return t->getDataProc(t->refCon, &p);
}

ComponentResult OutputSoundTrackInitializeConversion(OutputSoundTrack* t) {
  if (!t || !t->options || !t->getDataProc || t->sourceTimeScale <= 0) return paramErr;
  if (!t->primed) {
    if (OSErr e = Fetch(t, 0)) {
      ZUNIK_QT_EXPORT_LOG_ERROR(e);
      return e;
    }
  }
  if (t->params.descType != SoundMediaType) {
    t->ended = true;
    DropPending(t);
    return noErr;
  }
  if (t->converter && t->params.descSeed == t->descSeed) return noErr;
  if (t->converter) {
    // A new description: the converter keeps its output and its state (an
    // AAC encoder restarted would prime again in mid-sound), the input is
    // the new one.
    if (ComponentResult e = SetInput(t)) return e;
  } else if (!t->track) {
    if (ComponentResult e = SetUpConverter(t)) return e;
  } else {
    return paramErr;  // the converter of this export is gone
  }
  t->descSeed = t->params.descSeed;
  return noErr;
}

OSStatus OutputSoundTrackSCAudioInputDataProc(ComponentInstance, uint32_t* ioNumberDataPackets,
                                              AudioBufferList* ioData,
                                              AudioStreamPacketDescription** outDataPacketDescription,
                                              void* inRefCon) {
  auto* t = static_cast<OutputSoundTrack*>(inRefCon);
  if (outDataPacketDescription) *outDataPacketDescription = nullptr;  // constant-size linear PCM
  if (!t || !ioNumberDataPackets || !ioData || ioData->mNumberBuffers < 1) return paramErr;
  AudioBuffer& buffer = ioData->mBuffers[0];
  const uint32_t asked = *ioNumberDataPackets;
  *ioNumberDataPackets = 0;
  buffer.mDataByteSize = 0;
  buffer.mData = nullptr;
  if (PendingPackets(t) <= 0) {
    if (t->ended) return noErr;
    const OSErr e = Fetch(t, int32_t(std::min<uint32_t>(asked, INT32_MAX)));
    if (e == eofErr || (!e && t->params.descType != SoundMediaType)) {
      t->ended = true;
      DropPending(t);
      return noErr;
    }
    if (e) {
      ZUNIK_QT_EXPORT_LOG_ERROR(e);
      return e;
    }
  }
  if (t->params.descSeed != t->descSeed) return kOutputSoundTrackDescriptionChanged;
  MovieExportGetDataParams& p = t->params;
  const int64_t bytesPerPacket = t->inputFormat.mBytesPerPacket;
  const int64_t pending = p.actualSampleCount;
  if (!bytesPerPacket || !p.dataPtr || pending * bytesPerPacket > p.dataSize) {
    ZUNIK_QT_EXPORT_LOG_ERROR(paramErr);
    return paramErr;
  }
  const int64_t given = asked && asked < pending ? int64_t(asked) : pending;
  const int64_t bytes = given * bytesPerPacket;
  buffer.mNumberChannels = t->inputFormat.mChannelsPerFrame;
  buffer.mData = p.dataPtr;
  buffer.mDataByteSize = uint32_t(bytes);
  *ioNumberDataPackets = uint32_t(given);
  p.dataPtr += bytes;
  p.dataSize -= int32_t(bytes);
  p.actualSampleCount -= int32_t(given);
  return noErr;
}

ComponentResult OutputSoundTrackAddFrames(OutputSoundTrack* t) {
  if (ComponentResult e = OutputSoundTrackInitializeConversion(t)) {
    ZUNIK_QT_EXPORT_LOG_ERROR(e);
    return e;
  }
  if (t->ended && (t->drained || !t->converter)) return eofErr;
  uint32_t packets = t->packetsPerBuffer;
  AudioBufferList list{1, {{t->outputFormat.mChannelsPerFrame, t->bufferSize, t->outputBuffer}}};
  const ComponentResult r = SCAudioFillBuffer(t->converter, OutputSoundTrackSCAudioInputDataProc, t, &packets,
                                              &list, t->packetDescriptions);
  // -39 without the end of the source: the converter ran dry; it is asked
  // again at the next step.
  const bool last = r == eofErr && t->ended;
  if (r != noErr && r != eofErr && r != kOutputSoundTrackDescriptionChanged) {
    ZUNIK_QT_EXPORT_LOG_ERROR(r);
    return r;
  }
  if (OSErr e = AddPackets(t, packets, list.mBuffers[0])) return e;
  // After the end the converter empties itself (a resampler's last frames,
  // an AAC encoder's held frames) buffer by buffer until a fill answers
  // eofErr. A converter that keeps answering nothing without it is taken
  // as empty rather than asked for ever.
  if (last) {
    ZUNIK_QT_EXPORT_LOG_ERROR(r);  // the fill that ends the sound writes its line too
    t->drained = true;
    return eofErr;
  }
  if (t->ended) {
    t->emptyFillsAfterEnd = packets ? 0 : t->emptyFillsAfterEnd + 1;
    if (t->emptyFillsAfterEnd >= kMostEmptyFillsAfterEnd) {
      t->drained = true;
      return eofErr;
    }
  }
  return noErr;
}

void OutputSoundTrackDispose(OutputSoundTrack* t) {
  if (!t) return;
  if (t->converter) CloseComponent(t->converter);
  t->converter = nullptr;
  if (t->packetDescriptions) DisposePtr(reinterpret_cast<Ptr>(t->packetDescriptions));
  t->packetDescriptions = nullptr;
  if (t->outputBuffer) DisposePtr(reinterpret_cast<Ptr>(t->outputBuffer));
  t->outputBuffer = nullptr;
  t->bufferSize = 0;
  t->track = nullptr;
  t->file = nullptr;
  t->options = nullptr;
}

