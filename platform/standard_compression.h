// Stands in for the settings side of QuickTime's standard compression
// components: the image and sound settings records, their atom-container
// form, the calls that get and set them, and the sound settings component
// ('scdi' 'soun'). The image component, which compresses, builds on this.
//
// The container form: one leaf atom of ID 1 under the container's root per
// setting, typed by the setting, holding the record's fields big-endian in
// the order of the record:
//   'sptl' codec type, the codec's manufacturer (0: any codec), depth
//          (16 bits), spatial quality: 14 bytes;
//   'tprl' temporal quality, frame rate (16.16), key frame rate: 12 bytes;
//   'drat' data rate, frame duration (ms), minimum spatial and minimum
//          temporal quality: 16 bytes;
//   'cdec' the codec's own settings, as the codec gives them;
//   'ssct' compression type: 4 bytes; 'ssrt' sample rate (unsigned 16.16):
//          4 bytes; 'sscc' channel count, 'ssss' sample size: 2 bytes each;
//          'rcok' sample rate change allowed: 1 byte.
//
// Choices of this stand-in:
// - The sound component writes only the settings that were set (by SCSetInfo
//   or from a container), so that a reader of the container keeps its own
//   values for the rest; SCGetInfo answers a setting that was never set with
//   its default ('sowt', 0 Hz and 0 channels meaning "as the source", 16
//   bits, change not allowed).
// - A setting a component does not know is paramErr; a container atom of the
//   wrong size is invalidAtomErr and the component keeps its settings.
#pragma once

#include <vector>

#include "platform/atoms.h"
#include "platform/components.h"
#include "platform/image_codec.h"

using CodecType = OSType;
using CodecComponent = Component;
using UnsignedFixed = uint32_t;
using CodecQ = uint32_t;

constexpr OSType StandardCompressionType = FourCharCode("scdi");
constexpr OSType StandardCompressionSubType = FourCharCode("imag");
constexpr OSType StandardCompressionSubTypeSound = FourCharCode("soun");

enum : OSType {
  scSpatialSettingsType = FourCharCode("sptl"),
  scTemporalSettingsType = FourCharCode("tprl"),
  scDataRateSettingsType = FourCharCode("drat"),
  scCodecSettingsType = FourCharCode("cdec"),
  scSoundCompressionType = FourCharCode("ssct"),
  scSoundSampleRateType = FourCharCode("ssrt"),
  scSoundChannelCountType = FourCharCode("sscc"),
  scSoundSampleSizeType = FourCharCode("ssss"),
  scSoundSampleRateChangeOKType = FourCharCode("rcok"),
};

struct SCSpatialSettings {
  CodecType codecType;
  CodecComponent codec;
  int16_t depth;
  CodecQ spatialQuality;
};

struct SCTemporalSettings {
  CodecQ temporalQuality;
  Fixed frameRate;
  int32_t keyFrameRate;
};

struct SCDataRateSettings {
  int32_t dataRate;
  int32_t frameDuration;
  CodecQ minSpatialQuality;
  CodecQ minTemporalQuality;
};

enum : int16_t {
  kSCDefaultPixMapSettingsSelect = 0x0004,
  kSCGetInfoSelect = 0x0009,
  kSCSetInfoSelect = 0x000A,
  kSCGetSettingsAsAtomContainerSelect = 0x0017,
  kSCSetSettingsFromAtomContainerSelect = 0x0018,
  kSCCompressSequenceBeginSelect = 0x000D,
  kSCCompressSequenceFrameSelect = 0x000E,
  kSCCompressSequenceEndSelect = 0x000F,
};

// The calls, by selector. For 'cdec' the info is a Handle* (get: a new
// handle the caller owns; set: the handle, copied).
ComponentResult SCGetInfo(ComponentInstance ci, OSType infoType, void* info);
ComponentResult SCSetInfo(ComponentInstance ci, OSType infoType, void* info);
// A new container the caller owns.
ComponentResult SCGetSettingsAsAtomContainer(ComponentInstance ci, QTAtomContainer* settings);
ComponentResult SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings);

// ---- The image component ('scdi' 'imag') -----------------------------------
//
// Settings 'sptl', 'tprl', 'drat' and 'cdec' (a Handle*, as above). Its
// container holds the three records and 'cdec' when codec settings were
// given.

// Defaults for compressing pictures like src: its depth, normal quality, no
// frame rate, key frame rate or data rate.
ComponentResult SCDefaultPixMapSettings(ComponentInstance ci, PixMapHandle src, Boolean motion);
// Opens the 'sptl' codec (or the first 'imco' of its codec type), gives it
// the 'cdec' settings (ImageCodecSetSettings) and begins a compression
// sequence (platform/compression.h) on a 32-bit description of src's size,
// with the 'drat' data rate. *desc is this component's (the codec adds its
// extensions to it); it lives until the component closes.
ComponentResult SCCompressSequenceBegin(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                        ImageDescriptionHandle* desc);
// Compresses one frame into a handle of the component's, large enough for
// the codec's largest sample: *data and *dataSize. A null src drains a frame
// the compressor holds (0 bytes when none is left). *notSyncFlag: the
// frame's similarity is not 0.
ComponentResult SCCompressSequenceFrame(ComponentInstance ci, PixMapHandle src, const Rect* srcRect, Handle* data,
                                        int32_t* dataSize, int16_t* notSyncFlag);
// Ends the sequence and closes its codec; the description stays.
ComponentResult SCCompressSequenceEnd(ComponentInstance ci);

// ---- The container form, for the components and their readers ------------

// The big-endian bytes of a setting (above) from its record; for 'cdec' the
// record is a Handle. false for a type not listed above.
bool SCSettings_Encode(OSType type, const void* record, std::vector<uint8_t>* bytes);
// The record of a setting from its bytes; invalidAtomErr when they are not
// its size, paramErr for a type not listed. A codec of 'sptl' is looked up
// as the first 'imco' component of the type and manufacturer.
OSErr SCSettings_Decode(OSType type, const uint8_t* bytes, size_t size, void* record);
// Adds the setting's atom to a container (duplicateAtomTypeAndIDErr when it
// has one).
OSErr SCSettings_Put(QTAtomContainer container, OSType type, const void* record);
// Reads the setting's atom: cannotFindAtomErr when the container has none.
OSErr SCSettings_Get(QTAtomContainer container, OSType type, void* record);
