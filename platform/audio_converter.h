// Stands in for the audio converter side of QuickTime's standard sound
// compression component ('scdi' 'audi'): it takes linear PCM described by a
// sound description, converts it to linear PCM, mu-law or AAC, and hands out
// what a writer needs to store the result (basic descriptions of both sides,
// the largest packet, whether packets are framed externally, an output sound
// description with the format's own extension).
//
// Properties of class 'scda' (QTSetComponentProperty / QTGetComponentProperty):
//   'isdh' the input sound description: a SoundDescriptionHandle (the
//          system exporter's record, platform/movie_export.h), copied;
//   'isbd' the input basic description (get only);
//   'osbd' the output basic description: get, or set to change the output
//          sample rate and channel count;
//   'crf#' the formats the client allows, a list of format ids ending in 0
//          (the first one is taken);
//   'crl#' the channel layout tags the client allows, ending in 0;
//   'xops' the largest output packet in bytes (get only, 4 bytes);
//   'fexf' whether the output is externally framed (get only, 1 byte);
//   'osdh' a new output sound description the caller disposes (get only),
//          with the 'wave' extension for AAC.
// Output formats: 'lpcm' signed 16-bit little-endian interleaved, one frame
// a packet; 'ulaw' 8-bit, one frame a packet; 'aac ' 1024 frames a packet,
// externally framed.
//
// The stand-in (built where libav is) converts with libswresample and
// libavcodec (pcm_s16le, pcm_mulaw, the native "aac" encoder):
// - Property sizes are exact: 'isdh' and 'osdh' the size of a handle on this
//   host, 'isbd' and 'osbd' 40, 'xops' 4, 'fexf' 1; the lists a whole number
//   of 32-bit words ending in 0. Any other size, a null value or an
//   inconsistent description is paramErr and changes nothing.
// - The input is 'sowt' (16-bit signed little-endian interleaved), 1 to 8
//   channels, 1000 to 384000 Hz. A rate or channel count the output format
//   cannot take is kAudioConverterErr_FormatNotSupported.
// - The output follows the input (rate, channels) unless 'osbd' sets them.
//   For AAC an input rate the encoder does not take gives the next rate up
//   it does take; AAC takes 1 to 6 or 8 channels.
// - The output format is fixed by the first fill or 'osdh': after that
//   'crf#' and 'osbd' may only repeat it (else
//   kAudioConverterErr_PropertyNotSupported), while a new 'isdh' is
//   resampled into the same output with the encoder's state kept.
// - Settings (SCGetSettingsAsAtomContainer / SCSetSettingsFromAtomContainer):
//   leaf atoms of ID 1 under the root, big-endian, only those set:
//   'brat' the AAC bit rate in bits per second (8000 to 1536000; unset: 64000
//   per output channel), 'clay' the channel layout tag (one of those in
//   platform/standard_compression.h). A container that is broken, holds an
//   atom of the wrong size or a value out of range is refused with its
//   status and the settings stay. 'crl#' narrows the layouts the dialog
//   offers (a stored layout outside the list becomes its first); the layout
//   is carried, the channel count comes from 'osbd' or the input.
// - SCRequestImageSettings runs a window in the application's modal run
//   (platform/appkit.h): pop-ups "bitRate" (tags in bits per second) and
//   "channelLayout" (tags the layout tags), buttons "ok" and "cancel"
//   (Escape). OK stores both; Cancel is userCanceledErr and changes nothing.
// - AAC output starts with exactly 1024 frames of encoder priming (the
//   delay the multiplexing layer declares, platform/zmux.h); the first
//   source frame is frame 1024 of the decoded packets.
//
// The end of the input: an input procedure that hands over no packets (or
// no data) with noErr ends the fill. The converter then hands out what it
// holds: linear PCM and mu-law flush the resampler, and the fill returns
// eofErr with what it made once everything fits (else noErr, and the next
// fills hand out the rest, the last with eofErr). AAC holds a partial frame
// and the encoder's delay: the fill that meets the first empty input returns
// noErr; when the next fill (with no new 'isdh' between) meets an empty input
// again, the encoder is drained, and the fills hand out the last packets,
// the one that hands out the last returning eofErr. So a writer keeps
// filling after its source ended until a fill returns eofErr, and at a
// change of description sets the new 'isdh' before the next fill: the
// conversion then goes on seamlessly. An input procedure that returns an
// error ends the fill with that error and what was made; nothing is lost
// or flushed then, and the next fill goes on. Once drained, AAC stays at its
// end (fills answer eofErr with nothing), whatever input follows: a second
// stream would prime again in mid-sound. A fill refuses with paramErr a
// missing procedure, buffer or (AAC) packet description array, an empty
// buffer, and an input procedure that hands over more packets than asked,
// fewer bytes than its packets, or a buffer of another channel count.
#pragma once

#include <cstdint>

#include "platform/movie_export.h"
#include "platform/standard_compression.h"

using OSStatus = int32_t;

constexpr uint32_t kAudioFormatLinearPCM = FourCharCode("lpcm");
constexpr uint32_t kAudioFormatULaw = FourCharCode("ulaw");

enum : OSStatus {
  kAudioConverterErr_FormatNotSupported = OSStatus(FourCharCode("fmt?")),
  kAudioConverterErr_PropertyNotSupported = OSStatus(FourCharCode("prop")),
};

// The converter's settings atoms (above).
constexpr OSType kSCAudioBitRateType = FourCharCode("brat");
constexpr OSType kSCAudioChannelLayoutType = FourCharCode("clay");

enum : uint32_t {
  kAudioFormatFlagIsFloat = 1u << 0,
  kAudioFormatFlagIsBigEndian = 1u << 1,
  kAudioFormatFlagIsSignedInteger = 1u << 2,
  kAudioFormatFlagIsPacked = 1u << 3,
};

constexpr ComponentPropertyID kQTSCAudioPropertyID_InputSoundDescription = FourCharCode("isdh");
constexpr ComponentPropertyID kQTSCAudioPropertyID_InputBasicDescription = FourCharCode("isbd");
constexpr ComponentPropertyID kQTSCAudioPropertyID_BasicDescription = FourCharCode("osbd");
constexpr ComponentPropertyID kQTSCAudioPropertyID_MaximumOutputPacketSize = FourCharCode("xops");
constexpr ComponentPropertyID kQTSCAudioPropertyID_OutputFormatIsExternallyFramed = FourCharCode("fexf");
constexpr ComponentPropertyID kQTSCAudioPropertyID_SoundDescription = FourCharCode("osdh");

// 40 bytes.
struct AudioStreamBasicDescription {
  double mSampleRate;
  uint32_t mFormatID;
  uint32_t mFormatFlags;
  uint32_t mBytesPerPacket;
  uint32_t mFramesPerPacket;
  uint32_t mBytesPerFrame;
  uint32_t mChannelsPerFrame;
  uint32_t mBitsPerChannel;
  uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40, "a basic description is 40 bytes");

// 16 bytes: where a packet starts in the buffer and how long it is.
struct AudioStreamPacketDescription {
  int64_t mStartOffset;
  uint32_t mVariableFramesInPacket;
  uint32_t mDataByteSize;
};
static_assert(sizeof(AudioStreamPacketDescription) == 16, "a packet description is 16 bytes");

struct AudioBuffer {
  uint32_t mNumberChannels;
  uint32_t mDataByteSize;
  void* mData;
};

struct AudioBufferList {
  uint32_t mNumberBuffers;
  AudioBuffer mBuffers[1];
};

// The converter's input procedure: on entry *ioNumberDataPackets is what
// the converter asks for; on return the packets handed over (0 with a NULL
// buffer: the input has ended) in ioData's first buffer.
using SCAudioInputDataProc = OSStatus (*)(ComponentInstance ci, uint32_t* ioNumberDataPackets,
                                          AudioBufferList* ioData,
                                          AudioStreamPacketDescription** outDataPacketDescription,
                                          void* inRefCon);

enum : int16_t {
  kQTGetComponentPropertySelect = -12,
  kSCAudioFillBufferSelect = 0x0082,
};

inline ComponentResult QTGetComponentProperty(ComponentInstance ci, ComponentPropertyClass propClass,
                                              ComponentPropertyID propID, ByteCount propValueSize,
                                              void* propValueAddress, ByteCount* propSizeUsed) {
  return CallComponentSelector(ci, kQTGetComponentPropertySelect, propClass, propID, propValueSize,
                               propValueAddress, propSizeUsed);
}

// Fills outOutputData's first buffer with up to *ioOutputDataPacketSize
// packets, pulling input through inInputDataProc; on return the packets
// made, the buffer's byte size, and for an externally framed output one
// description per packet. When the input ends the converter flushes (for
// AAC the encoder's last frames) and returns eofErr (-39) with what it made.
inline ComponentResult SCAudioFillBuffer(ComponentInstance ci, SCAudioInputDataProc inInputDataProc,
                                         void* inInputDataProcRefCon, uint32_t* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription) {
  return CallComponentSelector(ci, kSCAudioFillBufferSelect, inInputDataProc, inInputDataProcRefCon,
                               ioOutputDataPacketSize, outOutputData, outPacketDescription);
}

// A new handle (the caller disposes it) holding the payload of the sound
// description's extension atom of type idType: the atoms that follow the
// description's fixed part, up to its descSize. cannotFindAtomErr when it
// has none, paramErr for a NULL or malformed description.
OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType);
