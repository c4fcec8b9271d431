// The sound description the system exporter hands out with its 16-bit
// little-endian linear PCM, for tests that play a sound source.
#pragma once

#include "platform/memory.h"
#include "platform/movie_export.h"

namespace quortest {

// A new handle the caller disposes; null when it cannot be made.
inline SoundDescriptionHandle NewPcmSoundDescription(double rate, int channels) {
  auto h = reinterpret_cast<SoundDescriptionHandle>(NewHandleClear(sizeof(SoundDescription)));
  if (!h) return nullptr;
  SoundDescription& d = **h;
  d.descSize = sizeof d;
  d.dataFormat = kSoundFormatLittleEndianPCM;
  d.version = 2;
  d.numChannels = channels;
  d.sampleSize = 16;
  d.sampleRate = rate;
  d.bytesPerFrame = 2 * channels;
  d.framesPerPacket = 1;
  return h;
}

}  // namespace quortest
