/*
 * Serves a movie's video or sound to a caller that pulls it piece by piece. A component instance
 * holds the settings and creates data sources, each tied to one track's media and a time range;
 * the source's address travels as refCon and is checked against a global registry on use. Video
 * requests return one unpacked frame, sound requests a run of 16-bit samples, resampled when the
 * settings ask for it. Data and descriptions stay owned by the source until it is disposed, and
 * the data buffer is reused by its next request. The remaining functions forward calls to
 * components or do time and fixed-point arithmetic.
 */
#include "platform/movie_export.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/builtin_components.h"
#include "platform/movie_media.h"
#include "platform/standard_compression.h"

namespace {

// Used when a sound request leaves its sample count at 0.
constexpr int32_t kDefaultSoundFrames = 4096;
constexpr int kReadChunk = 1024;  // native sample frames fed to the converter at a time
constexpr uint32_t kMaxSoundRate = 192000;
constexpr int kMaxChannels = 8;

// Shared by all sources, so descriptions of different sources get different seeds too.
std::atomic<int32_t> gNextSeed{1};

struct Settings {
  Fixed frameRate = 0;     // 16.16 frames per second; 0: the movie's own frames
  uint32_t soundRate = 0;  // Hz; 0: the movie's
  int channels = 0;        // 0: the movie's
};

struct Procs;

// The state of one component instance. settings is never null, and procs lists the sources this
// instance made and must delete when it closes.
struct Exporter {
  ComponentInstance self = nullptr;
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  std::set<Procs*> procs;
};

struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// One data source, over either video or sound. The shared pointers keep the media alive for as
// long as the source exists.
struct Procs {
  Exporter* owner = nullptr;
  std::shared_ptr<const Settings> settings;
  std::shared_ptr<VideoMedia> video;
  std::shared_ptr<SoundMedia> sound;
  TimeScale scale = 0;
  TimeValue rangeStart = 0, rangeLength = 0;  // in scale
  std::vector<uint8_t> data;                  // what the last call delivered
  // A description per delivered format, with its seed.
  struct Description {
    int32_t seed;
    Handle handle;
  };
  // Keyed by (format, 0, 0) for video and (segment, rate, channels) for sound. Asking again with
  // the same key gives the same handle and seed, so a changed seed tells the caller that the
  // format changed.
  std::map<std::tuple<int, uint32_t, int>, Description> descriptions;

  std::unique_ptr<VideoReader> videoReader;

  // Sound conversion.
  std::unique_ptr<SoundReader> soundReader;
  // The position of sequential sound reading within one segment, with the rate and channels it was
  // set up for. It lives across requests because the resampler holds samples between them.
  struct Conversion {
    bool valid = false;
    size_t segment = 0;
    uint32_t rate = 0;
    int channels = 0;
    std::unique_ptr<SwrContext, SwrDeleter> swr;  // null: no conversion needed
    int64_t native = 0;     // next native frame of the segment to read
    int64_t delivered = 0;  // frames delivered from the segment
    bool inputEnded = false;
    TimeValue lastTime = 0;  // the last request and what it delivered
    int64_t lastCount = 0;
  } conversion;

  // The descriptions handed out belong to the source; callers must not use them after it is
  // disposed.
  ~Procs() {
    for (auto& d : descriptions) DisposeHandle(d.second.handle);
  }
};

std::mutex gProcsLock;
std::set<Procs*> gProcs;

// Only compares the address, so a stale refCon is refused without being read. The lock is released
// on return, so a source must not be disposed while another thread's request is using it.
Procs* LiveProcs(void* refCon) {
  std::lock_guard<std::mutex> lock(gProcsLock);
  auto* p = static_cast<Procs*>(refCon);
  return gProcs.count(p) ? p : nullptr;
}

// The source leaves the registry first, so new requests stop finding it before it is deleted. It
// also leaves its owner's set, which is what ends the loop in Close.
void ForgetProcs(Procs* p) {
  {
    std::lock_guard<std::mutex> lock(gProcsLock);
    gProcs.erase(p);
  }
  p->owner->procs.erase(p);
  delete p;
}

// Copies the record byte by byte, so T must be a plain struct. Null when the handle can't be
// allocated.
template <class T>
Handle NewRecordHandle(const T& record) {
  Handle h = NewHandleClear(sizeof(T));
  if (h) std::memcpy(*h, &record, sizeof(T));
  return h;
}

Procs::Description* DescriptionFor(Procs* p, std::tuple<int, uint32_t, int> key, Handle (*make)(Procs*, int, uint32_t, int)) {
  auto it = p->descriptions.find(key);
  if (it != p->descriptions.end()) return &it->second;
  Handle h = make(p, std::get<0>(key), std::get<1>(key), std::get<2>(key));
  // A failure isn't stored, so the next request tries again.
  if (!h) return nullptr;
  // Map entries don't move when others are added, so the returned pointer stays good.
  return &p->descriptions.emplace(key, Procs::Description{gNextSeed++, h}).first->second;
}

Handle MakeImageDescription(Procs* p, int format, uint32_t, int) {
  const ImageFormat& f = p->video->formats[size_t(format)];
  ImageDescription d{};
  d.idSize = sizeof d;
  d.cType = kRawCodecType;
  d.vendor = kAppleManufacturer;
  d.spatialQuality = codecNormalQuality;
  d.width = int16_t(f.width);
  d.height = int16_t(f.height);
  // 72 in 16.16 fixed point.
  d.hRes = d.vRes = 72 << 16;
  // Rows are packed without padding, matching the buffer size VideoGetData uses.
  d.dataSize = int32_t(PackedRowBytes(f) * size_t(f.height));
  d.frameCount = 1;
  d.depth = int16_t(f.depth);
  // GetImageDescriptionExtension accepts only descriptions with this value.
  d.clutID = -1;
  return NewRecordHandle(d);
}

Handle MakeSoundDescription(Procs*, int, uint32_t rate, int channels) {
  SoundDescription d{};
  d.descSize = sizeof d;
  d.dataFormat = kSoundFormatLittleEndianPCM;
  d.version = 2;
  d.vendor = kAppleManufacturer;
  d.numChannels = channels;
  d.sampleSize = 16;
  d.sampleRate = double(rate);
  // Two bytes per 16-bit sample: 4 for stereo.
  d.bytesPerFrame = 2 * channels;
  d.framesPerPacket = 1;
  return NewRecordHandle(d);
}

// ---- Video ---------------------------------------------------------------------

OSErr VideoGetData(Procs* p, MovieExportGetDataParams* g) {
  const VideoMedia& v = *p->video;
  const int64_t t = g->requestedTime;
  const int64_t length = p->rangeLength;
  const Fixed rate = p->settings->frameRate;
  // at is where to look for the frame, actual the time reported back and spacing the duration
  // reported; at and actual count from the start of the range, in the source's scale.
  int64_t at = 0, actual = 0, spacing = 1;
  if (rate > 0) {
    // Slot n is at n / rate seconds: n * den / rate in the source's scale.
    const int64_t den = int64_t(p->scale) * 65536;
    // Rounds the request to the nearest slot. At scale 600 and 15 frames per second (rate 983040),
    // slots are 40 apart; a request for 50 is 1.25 slots in and gives slot 1, at time 40.
    const int64_t n = (t * rate + den / 2) / den;
    // Asks whether the slot's time reaches the range's length, multiplied out so that no rounding
    // enters.
    if (n * den >= length * rate) return eofErr;
    // Rounded down for the lookup, while the reported time is rounded to nearest. At scale 1000
    // and 30 frames per second, slot 2 lies at 66.67: the lookup uses 66 and the caller is told
    // 67.
    at = n * den / rate;
    actual = (n * den + rate / 2) / rate;
    spacing = std::max<int64_t>(1, (den + rate / 2) / rate);
  } else {
    if (t >= length) return eofErr;
    at = t;
  }
  const int64_t media = p->rangeStart + at;
  // The first frame that starts after media, less one, is the frame on show: with starts 0, 40 and
  // 80, media 50 gives frame 1. This needs ascending frame times and a first frame that starts no
  // later than media.
  const size_t k = size_t(std::upper_bound(v.frameTimes.begin(), v.frameTimes.end(), TimeValue(media)) -
                          v.frameTimes.begin()) - 1;
  // The frame's span is cut to the export range. A frame from 80 to 120 in a range that starts at
  // 100 is reported at time 0 with duration 20.
  const int64_t begin = std::max<int64_t>(v.frameTimes[k], p->rangeStart);
  const int64_t end = std::min<int64_t>(v.FrameEnd(k), int64_t(p->rangeStart) + length);
  if (rate <= 0) {
    actual = begin - p->rangeStart;
    spacing = std::max<int64_t>(1, end - begin);
  }

  const int format = v.formatOfFrame[k];
  const ImageFormat& f = v.formats[size_t(format)];
  p->data.resize(PackedRowBytes(f) * size_t(f.height));
  // Made on the first request and kept, so a source that is never asked for data opens no reader.
  if (!p->videoReader) p->videoReader = p->video->NewReader();
  if (OSErr e = p->videoReader->Read(int64_t(k), p->data.data())) return e;
  Procs::Description* d = DescriptionFor(p, {format, 0, 0}, &MakeImageDescription);
  if (!d) return memFullErr;

  g->actualTime = TimeValue(actual);
  g->dataPtr = reinterpret_cast<Ptr>(p->data.data());
  g->dataSize = int32_t(p->data.size());
  g->desc = d->handle;
  g->descType = VideoMediaType;
  g->descSeed = d->seed;
  g->actualSampleCount = 1;
  g->durationPerSample = TimeValue(spacing);
  g->sampleFlags = 0;
  return noErr;
}

// ---- Sound ---------------------------------------------------------------------

void ResetConversion(Procs* p, size_t segment, uint32_t rate, int channels, int64_t offset) {
  Procs::Conversion& c = p->conversion;
  const SoundSegment& s = p->sound->segments[segment];
  // Drops the old converter together with any samples it still held, so nothing from the previous
  // position leaks into the new one.
  c = Procs::Conversion{};
  c.valid = true;
  c.segment = segment;
  c.rate = rate;
  c.channels = channels;
  // offset counts from the segment's start in the source's scale. At scale 600, offset 300 in
  // 44100 Hz sound is native frame 22050.
  c.native = offset * int64_t(s.rate) / p->scale;
  c.delivered = (offset * int64_t(rate) + p->scale / 2) / p->scale;
  // When the formats agree, swr stays null and Convert reads straight into the output.
  if (rate != s.rate || channels != s.channels) {
    AVChannelLayout in, out;
    av_channel_layout_default(&in, s.channels);
    av_channel_layout_default(&out, channels);
    SwrContext* swr = nullptr;
    // If allocation or setup fails, swr stays null although the formats differ; Convert recognises
    // that pair and returns memFullErr.
    if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, int(rate), &in, AV_SAMPLE_FMT_S16, int(s.rate), 0,
                            nullptr) == 0 &&
        swr_init(swr) == 0)
      c.swr.reset(swr);
    else
      swr_free(&swr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
  }
}

// The native frames of the segment that lie in the export range. A range
// that runs to the end of the sound takes all the sound there is: a decoder
// may give a few frames more than the track's duration says (the last AAC
// packet's), and players play them.
int64_t NativeLimit(const Procs* p, const SoundSegment& s) {
  const int64_t rangeEnd = int64_t(p->rangeStart) + p->rangeLength;
  // INT64_MAX means no limit, so the reader's own end decides. Only a segment that reaches the end
  // of the sound qualifies.
  if (rangeEnd >= p->sound->duration && s.end >= p->sound->duration) return INT64_MAX;
  const int64_t end = std::min<int64_t>(s.end, rangeEnd);
  // For a segment that starts at 600 and a range that ends at 1200, at scale 600 and 48000 Hz, the
  // limit is 48000 frames. A range that ends before the segment gives 0.
  return std::max<int64_t>(0, (end - s.start) * int64_t(s.rate) / p->scale);
}

// Up to count frames of the current conversion; 0 at the segment's end.
int64_t Convert(Procs* p, int64_t count, int16_t* out) {
  Procs::Conversion& c = p->conversion;
  const SoundSegment& s = p->sound->segments[c.segment];
  const int64_t limit = NativeLimit(p, s);
  if (!c.swr) {
    if (c.rate != s.rate || c.channels != s.channels) return memFullErr;
    // The clamp keeps the request between 0 and count even when the position is already past the
    // limit.
    const int64_t n = p->soundReader->Read(c.segment, c.native, std::clamp<int64_t>(limit - c.native, 0, count), out);
    if (n > 0) c.native += n;
    return n;
  }
  std::vector<int16_t> in(size_t(kReadChunk) * size_t(s.channels));
  int64_t done = 0;
  // One output run may take several input chunks, because the converter can accept input and yield
  // few frames or none.
  while (done < count) {
    auto* o = reinterpret_cast<uint8_t*>(out + done * c.channels);
    int made;
    if (c.inputEnded) {
      // With no input left, a null input draws out the frames the converter still holds; when none
      // come, the segment is finished.
      made = swr_convert(c.swr.get(), &o, int(count - done), nullptr, 0);
      if (made <= 0) break;
    } else {
      const int64_t n = p->soundReader->Read(c.segment, c.native, std::clamp<int64_t>(limit - c.native, 0, kReadChunk),
                                             in.data());
      if (n < 0) return n;
      // Reached at the segment's limit or at the end of its sound. The loop goes round again to
      // drain the converter.
      if (n == 0) {
        c.inputEnded = true;
        continue;
      }
      c.native += n;
      const auto* i = reinterpret_cast<const uint8_t*>(in.data());
      // Output space is what remains of the request. Converted input that doesn't fit stays inside
      // the converter and comes out in later calls, which is why c.native may advance by the full
      // n.
      made = swr_convert(c.swr.get(), &o, int(count - done), &i, int(n));
    }
    if (made < 0) return ioErr;
    done += made;
  }
  return done;
}

OSErr SoundGetData(Procs* p, MovieExportGetDataParams* g) {
  if (g->requestedSampleCount < 0) return paramErr;
  const int64_t count = g->requestedSampleCount ? g->requestedSampleCount : kDefaultSoundFrames;
  const int64_t t = g->requestedTime;
  const SoundMedia& m = *p->sound;
  if (!p->soundReader) p->soundReader = p->sound->NewReader();
  Procs::Conversion& c = p->conversion;

  // A reader that advanced by what it got goes on where the last delivery
  // ended, whether it counted the frames in the delivered rate or in the
  // source's scale (the two differ when the settings change the rate).
  const auto deliveredFormat = [&](size_t segment, uint32_t* rate, int* channels) {
    // A setting of 0 means the segment's own rate or channel count, so the delivered format can
    // change from one segment to the next.
    const SoundSegment& s = m.segments[segment];
    *rate = p->settings->soundRate ? p->settings->soundRate : s.rate;
    *channels = p->settings->channels ? p->settings->channels : s.channels;
  };
  size_t segment = 0;
  uint32_t rate = 0;
  int channels = 0;
  bool goOn = false;
  if (c.valid) {
    deliveredFormat(c.segment, &rate, &channels);
    // Fails when new settings have changed the format since the last request; the conversion is
    // then set up afresh at the requested time.
    if (c.rate == rate && c.channels == channels) {
      const int64_t byFrames = c.lastTime + c.lastCount;
      // At scale 600 and 48000 Hz, after 4096 frames from time 0, byFrames is 4096 and byTime is
      // 51. With a slack of 1, requests at 50 to 52 or at exactly 4096 go on without a break.
      const int64_t byTime = c.lastTime + c.lastCount * p->scale / int64_t(rate);
      const int64_t slack = 1 + p->scale / int64_t(rate);
      // When rate and scale are equal the two forms coincide, and the time must match exactly.
      goOn = t == byFrames || (rate != uint32_t(p->scale) && std::abs(t - byTime) <= slack);
      segment = c.segment;
    }
  }
  if (!goOn) {
    const int64_t media = p->rangeStart + t;
    segment = 0;
    while (segment < m.segments.size() && m.segments[segment].end <= media) ++segment;
    // Tested only for a fresh start. A caller that counts in delivered frames may pass rangeLength
    // while sound remains, so a continued read ends when Convert has nothing more.
    if (t >= p->rangeLength || segment >= m.segments.size()) return eofErr;
    deliveredFormat(segment, &rate, &channels);
    ResetConversion(p, segment, rate, channels, media - m.segments[segment].start);
  }

  p->data.resize(size_t(count) * size_t(channels) * 2);
  auto* out = reinterpret_cast<int16_t*>(p->data.data());
  int64_t n = Convert(p, count, out);
  // At the end of a part of the movie, the next part begins (with its own
  // description).
  while (n == 0 && c.segment + 1 < m.segments.size() &&
         m.segments[c.segment + 1].start < int64_t(p->rangeStart) + p->rangeLength) {
    segment = c.segment + 1;
    deliveredFormat(segment, &rate, &channels);
    // The new segment starts at its own beginning unless the range begins inside it.
    ResetConversion(p, segment, rate, channels, std::max<int64_t>(0, p->rangeStart - m.segments[segment].start));
    // Sized again because the channel count may differ; the resize can move the buffer, so out is
    // taken again.
    p->data.resize(size_t(count) * size_t(channels) * 2);
    out = reinterpret_cast<int16_t*>(p->data.data());
    n = Convert(p, count, out);
  }
  // A negative count is an error code. The last request is recorded only after both checks, so a
  // failed call doesn't change what counts as going on.
  if (n < 0) return OSErr(n);
  if (n == 0) return eofErr;
  c.delivered += n;
  // The time as requested is kept, so the next request is measured in whichever unit the caller
  // counts.
  c.lastTime = TimeValue(t);
  c.lastCount = n;
  p->data.resize(size_t(n) * size_t(channels) * 2);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // The description promises little-endian samples, so a big-endian host swaps the two bytes of
  // each.
  for (size_t i = 0; i + 1 < p->data.size(); i += 2) std::swap(p->data[i], p->data[i + 1]);
#endif
  // The segment is part of the key, so a new part of the movie gets a new seed even when its rate
  // and channels are the same.
  Procs::Description* d = DescriptionFor(p, {int(segment), rate, channels}, &MakeSoundDescription);
  if (!d) return memFullErr;
  g->actualTime = TimeValue(t);
  g->dataPtr = reinterpret_cast<Ptr>(p->data.data());
  g->dataSize = int32_t(p->data.size());
  g->desc = d->handle;
  g->descType = SoundMediaType;
  g->descSeed = d->seed;
  g->actualSampleCount = int32_t(n);
  g->durationPerSample = 1;
  g->sampleFlags = 0;
  return noErr;
}

OSErr GetData(void* refCon, MovieExportGetDataParams* g) {
  Procs* p = LiveProcs(refCon);
  // recordSize must match exactly, so a caller built with another layout of the record is refused
  // before a field beyond it is written.
  if (!p || !g || g->recordSize != int32_t(sizeof *g) || g->requestedTime < 0) return paramErr;
  return p->video ? VideoGetData(p, g) : SoundGetData(p, g);
}

OSErr GetProperty(void* refCon, int32_t, OSType propertyType, void* propertyValue) {
  Procs* p = LiveProcs(refCon);
  // The duration is the one property answered. It is the length of the range in the source's
  // scale, not that of the whole track.
  if (!p || !propertyValue || propertyType != movieExportDuration) return paramErr;
  *static_cast<TimeRecord*>(propertyValue) = TimeRecord{Int64ToWide(p->rangeLength), p->scale, nullptr};
  return noErr;
}

// ---- Selectors -------------------------------------------------------------------

ComponentResult Open(Exporter*, ComponentInstance self) {
  auto* e = new Exporter;
  e->self = self;
  // The pointer is only stored as a Handle; it isn't a Memory Manager handle and must not be
  // passed to its calls. Close deletes it.
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(e));
  return noErr;
}

ComponentResult Close(Exporter* e, ComponentInstance) {
  // Without storage there is nothing to release.
  if (!e) return noErr;
  while (!e->procs.empty()) ForgetProcs(*e->procs.begin());
  delete e;
  return noErr;
}

bool IsExportable(Track t) { return t && (t->mediaType == VideoMediaType || t->mediaType == SoundMediaType); }

ComponentResult Validate(Exporter*, Movie theMovie, Track onlyThisTrack, Boolean* valid) {
  if (!valid || !Movies_IsLive(theMovie)) return paramErr;
  if (onlyThisTrack) {
    // The track must be live and belong to this movie; without a track, one video or sound track
    // anywhere in the movie is enough.
    if (!Movies_IsLiveTrack(onlyThisTrack) || onlyThisTrack->movie != theMovie) return paramErr;
    *valid = IsExportable(onlyThisTrack);
    return noErr;
  }
  *valid = GetMovieIndTrackType(theMovie, 1, VideoMediaType, movieTrackMediaType) ||
           GetMovieIndTrackType(theMovie, 1, SoundMediaType, movieTrackMediaType);
  return noErr;
}

ComponentResult NewProcs(Exporter* e, OSType trackType, TimeScale* scale, Movie theMovie, Track theTrack,
                         TimeValue startTime, TimeValue duration, MovieExportGetPropertyUPP* getPropertyProc,
                         MovieExportGetDataUPP* getDataProc, void** refCon) {
  // All four outputs are required, and the three pointers are cleared next so that later failures
  // leave them null.
  if (!scale || !getPropertyProc || !getDataProc || !refCon) return paramErr;
  *getPropertyProc = nullptr;
  *getDataProc = nullptr;
  *refCon = nullptr;
  if ((trackType != VideoMediaType && trackType != SoundMediaType) || !Movies_IsLive(theMovie) || startTime < 0)
    return paramErr;
  Track track = theTrack;
  if (track && (!Movies_IsLiveTrack(track) || track->movie != theMovie)) return paramErr;
  // A given track of another media type isn't an error: the movie's first track of trackType takes
  // its place.
  if (!track || track->mediaType != trackType) track = GetMovieIndTrackType(theMovie, 1, trackType, movieTrackMediaType);
  if (!track) return invalidTrack;

  auto p = std::make_unique<Procs>();
  p->owner = e;
  p->settings = e->settings;
  p->video = track->video;
  p->sound = track->sound;
  p->scale = track->video ? track->video->scale : track->sound->scale;
  const TimeValue mediaDuration = track->video ? track->video->duration : track->sound->duration;
  // Movie time becomes media time, rounded down.
  const int64_t start = int64_t(startTime) * p->scale / kMovieTimeScale;
  // A duration of 0 or less means up to the end of the media, and a longer one is cut to it on the
  // next line.
  int64_t end = duration > 0 ? (int64_t(startTime) + duration) * p->scale / kMovieTimeScale : mediaDuration;
  end = std::min<int64_t>(end, mediaDuration);
  // Also refuses a start at or after the end of the media, so a source never has an empty range.
  if (start >= end) return paramErr;
  p->rangeStart = TimeValue(start);
  p->rangeLength = TimeValue(end - start);

  *scale = p->scale;
  *getPropertyProc = &GetProperty;
  *getDataProc = &GetData;
  *refCon = p.get();
  e->procs.insert(p.get());
  std::lock_guard<std::mutex> lock(gProcsLock);
  // Until here the unique_ptr owns the source; from now on ForgetProcs deletes it.
  gProcs.insert(p.release());
  return noErr;
}

ComponentResult DisposeProcs(Exporter* e, MovieExportGetPropertyUPP, MovieExportGetDataUPP, void* refCon) {
  Procs* p = LiveProcs(refCon);
  // One instance can't dispose a source that another made.
  if (!p || p->owner != e) return paramErr;
  ForgetProcs(p);
  return noErr;
}

ComponentResult SetSettings(Exporter* e, QTAtomContainer settings) {
  if (!settings) return paramErr;
  // Changes go into a copy, so an error halfway leaves the current settings in force. Settings
  // missing from the container keep their present values.
  Settings next = *e->settings;
  auto read = [&](OSType type, void* record) -> OSErr {
    const OSErr r = SCSettings_Get(settings, type, record);
    // This gives three outcomes: negative for an error, 0 for a value read, 1 for an absent one.
    return r == cannotFindAtomErr ? OSErr(1) : r;  // 1: not present
  };
  OSErr r;
  SCTemporalSettings temporal;
  if ((r = read(scTemporalSettingsType, &temporal)) <= 0) {
    if (r < 0) return r;
    if (temporal.frameRate < 0) return paramErr;
    next.frameRate = temporal.frameRate;
  }
  OSType compression;
  if ((r = read(scSoundCompressionType, &compression)) < 0) return r;
  if (r == 0 && compression != kSoundFormatLittleEndianPCM) return paramErr;
  // Stays 1 when the container doesn't say; when it reads as 0, the rate below is still read but
  // not applied.
  Boolean rateOK = 1;
  if ((r = read(scSoundSampleRateChangeOKType, &rateOK)) < 0) return r;
  UnsignedFixed rate;
  if ((r = read(scSoundSampleRateType, &rate)) < 0) return r;
  if (r == 0 && rateOK) {
    // Rounds the 16.16 rate to the nearest whole hertz: 44100.5 becomes 44101.
    const uint32_t hz = (rate + 0x8000) >> 16;
    if (hz > kMaxSoundRate) return paramErr;
    next.soundRate = hz;
  }
  int16_t channels;
  if ((r = read(scSoundChannelCountType, &channels)) < 0) return r;
  if (r == 0) {
    if (channels < 0 || channels > kMaxChannels) return paramErr;
    next.channels = channels;
  }
  int16_t sampleSize;  // every size is delivered as 16 bits
  // Read only so that a damaged entry is reported; the value itself isn't used.
  if ((r = read(scSoundSampleSizeType, &sampleSize)) < 0) return r;
  // Procedures made before keep reading the settings they were made with
  // only until the next call: the record is replaced, not changed in place.
  auto replaced = std::make_shared<Settings>(next);
  e->settings = replaced;
  // Existing sources follow the new settings from their next request, where SoundGetData notices a
  // changed format and restarts its conversion.
  for (Procs* p : e->procs) p->settings = replaced;
  return noErr;
}

// The selectors this exporter answers. An entry's function receives the call's arguments in its
// own parameter order, so a signature must change together with its wrapper below.
constexpr BuiltinSelector kSelectors[] = {
    {kComponentOpenSelect, ComponentFunctionOf<Open>()},
    {kComponentCloseSelect, ComponentFunctionOf<Close>()},
    {kMovieExportValidateSelect, ComponentFunctionOf<Validate>()},
    {kMovieExportSetSettingsFromAtomContainerSelect, ComponentFunctionOf<SetSettings>()},
    {kMovieExportNewGetDataAndPropertiesProcsSelect, ComponentFunctionOf<NewProcs>()},
    {kMovieExportDisposeGetDataAndPropertiesProcsSelect, ComponentFunctionOf<DisposeProcs>()},
};

}  // namespace

ComponentResult SystemMovieExporter_Dispatch(ComponentParameters* params, Handle storage) {
  return Builtin_Dispatch(params, storage, kSelectors, sizeof kSelectors / sizeof kSelectors[0], 0x00070000);
}

// This and the wrappers that follow only pack their arguments for the component ci names, which
// need not be the exporter above.
ComponentResult MovieExportToFile(MovieExportComponent ci, const FSSpec* theFile, Movie theMovie,
                                  Track onlyThisTrack, TimeValue startTime, TimeValue duration) {
  return CallComponentSelector(ci, kMovieExportToFileSelect, theFile, theMovie, onlyThisTrack, startTime, duration);
}
ComponentResult MovieExportSetProgressProc(MovieExportComponent ci, MovieProgressUPP proc, intptr_t refcon) {
  return CallComponentSelector(ci, kMovieExportSetProgressProcSelect, proc, refcon);
}
ComponentResult MovieExportDoUserDialog(MovieExportComponent ci, Movie theMovie, Track onlyThisTrack,
                                        TimeValue startTime, TimeValue duration, Boolean* canceled) {
  return CallComponentSelector(ci, kMovieExportDoUserDialogSelect, theMovie, onlyThisTrack, startTime, duration,
                               canceled);
}
ComponentResult MovieExportToDataRef(MovieExportComponent ci, Handle dataRef, OSType dataRefType, Movie theMovie,
                                     Track onlyThisTrack, TimeValue startTime, TimeValue duration) {
  return CallComponentSelector(ci, kMovieExportToDataRefSelect, dataRef, dataRefType, theMovie, onlyThisTrack,
                               startTime, duration);
}
ComponentResult MovieExportFromProceduresToDataRef(MovieExportComponent ci, Handle dataRef, OSType dataRefType) {
  return CallComponentSelector(ci, kMovieExportFromProceduresToDataRefSelect, dataRef, dataRefType);
}
ComponentResult MovieExportAddDataSource(MovieExportComponent ci, OSType trackType, TimeScale scale,
                                         int32_t* trackID, MovieExportGetPropertyUPP getPropertyProc,
                                         MovieExportGetDataUPP getDataProc, void* refCon) {
  return CallComponentSelector(ci, kMovieExportAddDataSourceSelect, trackType, scale, trackID, getPropertyProc,
                               getDataProc, refCon);
}
ComponentResult MovieExportValidate(MovieExportComponent ci, Movie theMovie, Track onlyThisTrack, Boolean* valid) {
  return CallComponentSelector(ci, kMovieExportValidateSelect, theMovie, onlyThisTrack, valid);
}
ComponentResult MovieExportGetSettingsAsAtomContainer(MovieExportComponent ci, QTAtomContainer* settings) {
  return CallComponentSelector(ci, kMovieExportGetSettingsAsAtomContainerSelect, settings);
}
ComponentResult MovieExportSetSettingsFromAtomContainer(MovieExportComponent ci, QTAtomContainer settings) {
  return CallComponentSelector(ci, kMovieExportSetSettingsFromAtomContainerSelect, settings);
}
ComponentResult MovieExportGetFileNameExtension(MovieExportComponent ci, OSType* extension) {
  return CallComponentSelector(ci, kMovieExportGetFileNameExtensionSelect, extension);
}
ComponentResult MovieExportGetShortFileTypeString(MovieExportComponent ci, StringPtr typeString) {
  return CallComponentSelector(ci, kMovieExportGetShortFileTypeStringSelect, typeString);
}
ComponentResult MovieExportGetSourceMediaType(MovieExportComponent ci, OSType* mediaType) {
  return CallComponentSelector(ci, kMovieExportGetSourceMediaTypeSelect, mediaType);
}
ComponentResult MovieExportNewGetDataAndPropertiesProcs(MovieExportComponent ci, OSType trackType,
                                                        TimeScale* scale, Movie theMovie, Track theTrack,
                                                        TimeValue startTime, TimeValue duration,
                                                        MovieExportGetPropertyUPP* getPropertyProc,
                                                        MovieExportGetDataUPP* getDataProc, void** refCon) {
  // The arguments must keep the order of NewProcs' parameters after its Exporter.
  return CallComponentSelector(ci, kMovieExportNewGetDataAndPropertiesProcsSelect, trackType, scale, theMovie,
                               theTrack, startTime, duration, getPropertyProc, getDataProc, refCon);
}
ComponentResult MovieExportDisposeGetDataAndPropertiesProcs(MovieExportComponent ci,
                                                            MovieExportGetPropertyUPP getPropertyProc,
                                                            MovieExportGetDataUPP getDataProc, void* refCon) {
  return CallComponentSelector(ci, kMovieExportDisposeGetDataAndPropertiesProcsSelect, getPropertyProc, getDataProc,
                               refCon);
}

void ConvertTimeScale(TimeRecord* inout, TimeScale newScale) {
  // A null record or a scale that isn't positive leaves everything unchanged.
  if (!inout || inout->scale <= 0 || newScale <= 0) return;
  const int64_t v = WideToInt64(inout->value);
  // Floor division of v * newScale / scale without overflow for 32-bit scales.
  const int64_t q = v / inout->scale, r = v % inout->scale;
  int64_t value = q * newScale + (r * newScale) / inout->scale;
  // Division truncates toward zero, so a negative remainder needs one step down: -1 at scale 600
  // going to 90 gives 0 with remainder -90, hence -1.
  if ((r * newScale) % inout->scale < 0) value -= 1;
  inout->value = Int64ToWide(value);
  inout->scale = newScale;
}

Fixed FixDiv(Fixed a, Fixed b) {
  // Division by zero gives the extreme value with a's sign; 0 / 0 gives the largest.
  if (b == 0) return a < 0 ? Fixed(INT32_MIN) : Fixed(INT32_MAX);
  // The factor 65536 keeps the quotient in 16.16: 1.0 / 2.0 is 65536 * 65536 / 131072 = 32768, or
  // 0.5. A quotient out of range, such as 30000.0 / 0.5, is held at the limit.
  const int64_t q = (int64_t(a) * 65536) / b;
  return Fixed(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}
