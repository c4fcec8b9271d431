// The reader of the MPEG-4 Part 2 configuration headers in front of the first
// VOP of a chunk: visual object sequence, visual object, video object, VOL,
// group of VOPs and user data, into the codec context, with the offsets the
// decode driver needs to copy, rewrite or skip them, and the compatibility
// settings derived from other encoders' user data.
#pragma once

#include <cstdint>

#include "core/bitstream.h"
#include "core/status.h"

struct ZunikParams;

// Bits of ZunikParams::volUnsupported: VOL features whose VOP syntax the
// decoder does not parse, so that it refuses the stream (as it refuses data
// partitioning) instead of misreading it.
enum : int32_t {
  kVolUnsupported_Shape = 0x1,                 // not rectangular
  kVolUnsupported_SpriteBrightness = 0x2,      // sprite_brightness_change
  kVolUnsupported_Newpred = 0x4,               // newpred_enable
  kVolUnsupported_ReducedResolution = 0x8,     // reduced_resolution_vop_enable
  kVolUnsupported_ComplexityEstimation = 0x10, // VOP headers carry estimation fields
  kVolUnsupported_Not8Bit = 0x20,              // a quantiser precision other than 5 or pixels other than 8 bits
  kVolUnsupported_Scalability = 0x40,          // an enhancement layer
  // Not a VOL feature: set by a decoder that dropped a VOL of a picture size
  // it was not made for, so that the VOPs of that stream are refused too.
  kVolUnsupported_OtherSize = 0x80,
};

// A complete VOL as read, before it takes effect.
struct VolFacts {
  int32_t width, height;  // the previous size when the VOL carries none
  int32_t dataPartitioned;
  int32_t volUnsupported;  // kVolUnsupported_ bits
};
// Decides whether a VOL takes effect; false drops it whole. It may note in
// the context why it dropped one.
typedef bool (*VolGateFn)(ZunikParams* ctx, const VolFacts* vol);

extern "C" {
// Walks the start codes from bs's position (bitLength bounds every read) and
// reads every header met, stopping at the first VOP start code (bitPos then on
// its first byte) or at the end of the data. kCoreOK, or kCoreBadArgument when
// a header was cut off by the end of the data: the fields of that header are
// then left as they were. With a gate, each complete VOL is put to it first:
// one it drops ends the walk with kCoreNotSupported, and neither it nor the
// visual object sequence and visual object headers read before it in the walk
// change the context.
CoreStatus ReadBits_VOL(ZunikParams* ctx, BitStream* bs, VolGateFn gate = nullptr);
}
