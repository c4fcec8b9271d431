// The image standard compression component ('scdi' 'imag'): its settings
// and the compression sequence it runs through a compressor.
#include <cstring>

#include "platform/builtin_components.h"
#include "platform/compression.h"
#include "platform/decompression.h"
#include "platform/standard_compression.h"

namespace {

// The settings with a fixed record, written in this order. Codec settings are handled apart
// because they are an owned handle that may be absent.
constexpr OSType kImageTypes[] = {scSpatialSettingsType, scTemporalSettingsType, scDataRateSettingsType};

// Two lifetimes meet here. The codec, sequence and maxSize belong to one sequence and are cleared
// by EndSequence; the settings, description and data handle stay until Close.
struct ImageSettings {
  SCSpatialSettings spatial{0, nullptr, 0, codecNormalQuality};
  SCTemporalSettings temporal{codecNormalQuality, 0, 0};
  SCDataRateSettings dataRate{0, 0, 0, 0};
  Handle codecSettings = nullptr;  // 'cdec', owned
  // The running sequence, its compressor and what it hands out (owned here).
  ComponentInstance codec = nullptr;
  // 0 means that no sequence runs; the frame handler refuses to work then.
  ImageSequence sequence = 0;
  ImageDescriptionHandle description = nullptr;
  Handle data = nullptr;
  int32_t maxSize = 0;

  // Gives null for codec settings too, so GetInfo and SetInfo deal with that type before they call
  // this.
  void* Field(OSType type) {
    switch (type) {
      case scSpatialSettingsType: return &spatial;
      case scTemporalSettingsType: return &temporal;
      case scDataRateSettingsType: return &dataRate;
      default: return nullptr;
    }
  }
  // Any type other than the first two gets the data rate size, so ask only for types that Field
  // has accepted. These are sizes in memory, padding included, not the packed sizes of the
  // container form.
  static size_t Size(OSType type) {
    return type == scSpatialSettingsType    ? sizeof(SCSpatialSettings)
           : type == scTemporalSettingsType ? sizeof(SCTemporalSettings)
                                            : sizeof(SCDataRateSettings);
  }
};

void EndSequence(ImageSettings* s) {
  // The sequence ends before its compressor is closed, since it still runs through it. Clearing
  // the fields afterwards makes a repeated call do nothing, which lets every error path and Close
  // use this function.
  if (s->sequence) CompressSequence_End(s->sequence);
  if (s->codec) CloseComponent(s->codec);
  s->sequence = 0;
  s->codec = nullptr;
  s->maxSize = 0;
}

ComponentResult Open(ImageSettings*, ComponentInstance self) {
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(new ImageSettings));
  return noErr;
}

ComponentResult Close(ImageSettings* s, ComponentInstance) {
  if (!s) return noErr;
  // Comes before the handles are disposed, because the description and the data handle were in use
  // by the sequence.
  EndSequence(s);
  DisposeHandle(s->codecSettings);
  DisposeHandle(reinterpret_cast<Handle>(s->description));
  DisposeHandle(s->data);
  delete s;
  return noErr;
}

ComponentResult GetInfo(ImageSettings* s, OSType type, void* info) {
  if (!info) return paramErr;
  if (type == scCodecSettingsType) {
    Handle copy = nullptr;
    if (s->codecSettings) {
      // The caller gets its own copy, so disposing or changing it does not affect the component.
      if (OSErr e = PtrToHand(*s->codecSettings, &copy, GetHandleSize(s->codecSettings))) return e;
    } else {
      // Without codec settings the answer is an empty handle, not null, so the caller has a handle
      // to dispose in both cases.
      copy = NewHandle(0);
      if (!copy) return MemError();
    }
    *static_cast<Handle*>(info) = copy;
    return noErr;
  }
  void* field = s->Field(type);
  if (!field) return paramErr;
  std::memcpy(info, field, ImageSettings::Size(type));
  return noErr;
}

ComponentResult SetInfo(ImageSettings* s, OSType type, void* info) {
  if (!info) return paramErr;
  if (type == scCodecSettingsType) {
    Handle given = *static_cast<Handle*>(info);
    Handle copy = nullptr;
    if (given) {
      // The copy is made before the old settings are disposed, so a failed allocation leaves them
      // in place. A null handle skips the copy and clears the settings.
      if (OSErr e = PtrToHand(*given, &copy, GetHandleSize(given))) return e;
    }
    DisposeHandle(s->codecSettings);
    s->codecSettings = copy;
    return noErr;
  }
  void* field = s->Field(type);
  if (!field) return paramErr;
  std::memcpy(field, info, ImageSettings::Size(type));
  return noErr;
}

ComponentResult DefaultPixMapSettings(ImageSettings* s, PixMapHandle src, int16_t motion) {
  if (!src || !*src) return paramErr;
  // Depth, qualities, rates and data rate limits are reset; the codec type, the chosen codec and
  // the codec settings stay as they were.
  s->spatial.depth = (*src)->pixelSize;
  s->spatial.spatialQuality = codecNormalQuality;
  // Temporal quality is normal for motion and 0 for a still picture. Both rates go back to 0.
  s->temporal = SCTemporalSettings{motion ? codecNormalQuality : 0, 0, 0};
  s->dataRate = SCDataRateSettings{0, 0, 0, 0};
  return noErr;
}

ComponentResult GetSettingsAsAtomContainer(ImageSettings* s, QTAtomContainer* settings) {
  if (!settings) return paramErr;
  *settings = nullptr;
  QTAtomContainer c;
  if (OSErr e = QTNewAtomContainer(&c)) return e;
  // All three records are written whether or not they were ever set, unlike in the sound
  // component, which leaves out untouched settings.
  for (OSType type : kImageTypes) {
    if (OSErr e = SCSettings_Put(c, type, s->Field(type))) {
      QTDisposeAtomContainer(c);
      return e;
    }
  }
  // The address of the handle is passed, as SCSettings_Encode expects for this type. A null handle
  // adds no atom.
  if (s->codecSettings) {
    if (OSErr e = SCSettings_Put(c, scCodecSettingsType, &s->codecSettings)) {
      QTDisposeAtomContainer(c);
      return e;
    }
  }
  *settings = c;
  return noErr;
}

// Opens the spatial settings' codec (or the first of its type), hands it
// the codec settings and begins a sequence on a 32-bit description of the
// source's size. The description stays this component's.
ComponentResult CompressSequenceBeginHandler(ImageSettings* s, PixMapHandle src, const Rect*,
                                             ImageDescriptionHandle* desc) {
  // Bad arguments are turned away before EndSequence, so they leave a running sequence alone. Past
  // this point the previous one is gone, even if the new one fails to start.
  if (!src || !*src || !desc) return paramErr;
  *desc = nullptr;
  EndSequence(s);
  OSErr e = noErr;
  if (s->spatial.codec) {
    e = OpenAComponent(s->spatial.codec, &s->codec);
  } else {
    // The zero manufacturer matches any, so the first compressor of the codec type is taken.
    const ComponentDescription looking{FourCharCode("imco"), s->spatial.codecType, 0, 0, 0};
    e = OpenAComponent(FindNextComponent(nullptr, &looking), &s->codec);
  }
  if (e) {
    // The open failed, so there is nothing to close; null keeps EndSequence from trying later.
    s->codec = nullptr;
    return e;
  }
  // The codec must have its settings before the sequence begins, because its choices then apply
  // from the first frame.
  if (s->codecSettings) {
    if (ComponentResult r = ImageCodecSetSettings(s->codec, s->codecSettings)) {
      EndSequence(s);
      return r;
    }
  }
  // One description serves all sequences of the instance, so a handle given out earlier stays the
  // same one when a new sequence begins.
  if (!s->description) {
    s->description = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(kImageDescriptionFixedSize));
    if (!s->description) {
      EndSequence(s);
      // memFullErr steps in when MemError reports nothing, so this path cannot return noErr by
      // accident.
      return MemError() ? MemError() : OSErr(memFullErr);
    }
  }
  // The key frame rate comes from the temporal settings, the other values from the data rate
  // settings.
  const DataRateParams rate{s->dataRate.dataRate, 0, s->dataRate.frameDuration, s->temporal.keyFrameRate,
                            s->dataRate.minSpatialQuality, s->dataRate.minTemporalQuality};
  // The depth is always 32 here, whatever the spatial settings hold.
  e = CompressSequenceBegin(&s->sequence, *src, s->spatial.codecType, 32, s->codec, s->description, &rate);
  if (e) {
    // Without a sequence to end, EndSequence only closes the codec opened above.
    s->sequence = 0;
    EndSequence(s);
    return e;
  }
  s->maxSize = CompressSequence_MaxCompressionSize(s->sequence);
  // Keeps the buffer from being empty when the compressor reports no usable maximum.
  if (s->maxSize <= 0) s->maxSize = 1;
  // The handle is reused between sequences and only resized. Resizing may move its block, so an
  // earlier pointer to its contents must not be kept.
  if (!s->data) s->data = NewHandle(s->maxSize);
  else SetHandleSize(s->data, s->maxSize);
  // A failed resize leaves the handle non-null, so MemError has to be asked as well.
  if (!s->data || MemError()) {
    EndSequence(s);
    return MemError() ? MemError() : OSErr(memFullErr);
  }
  *desc = s->description;
  return noErr;
}

// One frame into this component's data handle; a null pixel map asks the
// compressor for a frame it holds (0 bytes once it holds none).
ComponentResult CompressSequenceFrameHandler(ImageSettings* s, PixMapHandle src, const Rect*, Handle* data,
                                             int32_t* dataSize, int16_t* notSyncFlag) {
  if (!s->sequence || !data || !dataSize) return paramErr;
  // Goes in as the room in the data handle and comes back as the bytes written: with a maximum of
  // 5000 and a frame of 1200, the caller sees 1200.
  int32_t size = s->maxSize;
  Fixed similarity = 0;
  const PixMap* pixels = src && *src ? *src : nullptr;
  // On an error the caller's outputs stay untouched. On success the caller gets the component's
  // own handle, which the next frame overwrites, so it must use the bytes first and not dispose
  // the handle.
  if (OSErr e = CompressSequenceFrame(s->sequence, pixels, *s->data, &size, &similarity)) return e;
  *data = s->data;
  *dataSize = size;
  // A similarity of 0 marks a frame that stands on its own and gives 0; any other value gives 1.
  if (notSyncFlag) *notSyncFlag = similarity != 0;
  return noErr;
}

ComponentResult CompressSequenceEndHandler(ImageSettings* s) {
  // Does nothing when no sequence runs. The description and the last frame's data stay readable
  // afterwards.
  EndSequence(s);
  return noErr;
}

// The handlers take their arguments in the order in which the SC calls pass them, so a changed
// signature has to be changed on both sides.
constexpr BuiltinSelector kSelectors[] = {
    {kComponentOpenSelect, ComponentFunctionOf<Open>()},
    {kComponentCloseSelect, ComponentFunctionOf<Close>()},
    {kSCDefaultPixMapSettingsSelect, ComponentFunctionOf<DefaultPixMapSettings>()},
    {kSCGetInfoSelect, ComponentFunctionOf<GetInfo>()},
    {kSCSetInfoSelect, ComponentFunctionOf<SetInfo>()},
    {kSCCompressSequenceBeginSelect, ComponentFunctionOf<CompressSequenceBeginHandler>()},
    {kSCCompressSequenceFrameSelect, ComponentFunctionOf<CompressSequenceFrameHandler>()},
    {kSCCompressSequenceEndSelect, ComponentFunctionOf<CompressSequenceEndHandler>()},
    {kSCGetSettingsAsAtomContainerSelect, ComponentFunctionOf<GetSettingsAsAtomContainer>()},
};

}  // namespace

ComponentResult ImageSettings_Dispatch(ComponentParameters* params, Handle storage) {
  return Builtin_Dispatch(params, storage, kSelectors, sizeof kSelectors / sizeof kSelectors[0], 0x00010000);
}

ComponentResult SCDefaultPixMapSettings(ComponentInstance ci, PixMapHandle src, Boolean motion) {
  // The flag is widened to match the handler's int16_t parameter.
  return CallComponentSelector(ci, kSCDefaultPixMapSettingsSelect, src, int16_t(motion));
}
ComponentResult SCCompressSequenceBegin(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                        ImageDescriptionHandle* desc) {
  return CallComponentSelector(ci, kSCCompressSequenceBeginSelect, src, srcRect, desc);
}
ComponentResult SCCompressSequenceFrame(ComponentInstance ci, PixMapHandle src, const Rect* srcRect, Handle* data,
                                        int32_t* dataSize, int16_t* notSyncFlag) {
  return CallComponentSelector(ci, kSCCompressSequenceFrameSelect, src, srcRect, data, dataSize, notSyncFlag);
}
ComponentResult SCCompressSequenceEnd(ComponentInstance ci) {
  return CallComponentSelector(ci, kSCCompressSequenceEndSelect);
}
