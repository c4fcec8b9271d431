// The calls of QuickTime's standard compression components and the
// component property calls, as selectors of the Component Manager: a
// caller opens the component ('scdi' with the subtype of its kind of data)
// and calls these on the instance. The components themselves are
// registered by the hosts that provide them.
#pragma once

#include <cstdint>

#include "platform/atoms.h"
#include "platform/components.h"

constexpr OSType StandardCompressionType = FourCharCode("scdi");
constexpr OSType StandardCompressionSubType = FourCharCode("imag");
constexpr OSType StandardCompressionSubTypeAudio = FourCharCode("audi");

constexpr OSErr userCanceledErr = -128;

enum : int16_t {
  kQTGetComponentPropertyInfoSelect = -11,
  kQTGetComponentPropertySelect = -12,
  kQTSetComponentPropertySelect = -13,
  kSCRequestImageSettingsSelect = 0x000A,
  kSCGetSettingsAsAtomContainerSelect = 0x001B,
  kSCSetSettingsFromAtomContainerSelect = 0x001C,
};

using ComponentPropertyClass = OSType;
using ComponentPropertyID = OSType;
using ByteCount = uint32_t;
using ConstComponentValuePtr = const void*;

// The sound compression component's properties.
constexpr ComponentPropertyClass kQTPropertyClass_SCAudio = FourCharCode("scda");
constexpr ComponentPropertyID kQTSCAudioPropertyID_ClientRestrictedCompressionFormatList = FourCharCode("crf#");
constexpr ComponentPropertyID kQTSCAudioPropertyID_ClientRestrictedChannelLayoutTagList = FourCharCode("crl#");
constexpr uint32_t kAudioFormatMPEG4AAC = FourCharCode("aac ");

// Channel layout tags: (layout << 16) | number of channels.
using AudioChannelLayoutTag = uint32_t;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_5_1_A = (121u << 16) | 6;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_5_1_B = (122u << 16) | 6;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_5_1_C = (123u << 16) | 6;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_5_1_D = (124u << 16) | 6;

// Shows the component's settings dialog; userCanceledErr when the user
// cancels.
inline ComponentResult SCRequestImageSettings(ComponentInstance ci) {
  return CallComponentSelector(ci, kSCRequestImageSettingsSelect);
}
// A new container of the current settings, the caller's.
inline ComponentResult SCGetSettingsAsAtomContainer(ComponentInstance ci, QTAtomContainer* settings) {
  return CallComponentSelector(ci, kSCGetSettingsAsAtomContainerSelect, settings);
}
inline ComponentResult SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings) {
  return CallComponentSelector(ci, kSCSetSettingsFromAtomContainerSelect, settings);
}
inline ComponentResult QTSetComponentProperty(ComponentInstance ci, ComponentPropertyClass propClass,
                                              ComponentPropertyID propID, ByteCount propValueSize,
                                              ConstComponentValuePtr propValueAddress) {
  return CallComponentSelector(ci, kQTSetComponentPropertySelect, propClass, propID, propValueSize,
                               propValueAddress);
}
