// The record behind EncoderHandle, and the preference record that
// qz_encoder_open builds from its parameters.
#pragma once

#include <cstdint>

#include "quor.h"

struct ZunikParams;

struct qz_encoder {
  ZunikParams* ctx;
  int32_t width, height;  // the size the encoder was opened with
};

// The record qz_encoder_open opens with: the defaults with the parameters
// applied. False when a parameter is out of its range or leaves the record
// invalid; prefs is then unspecified.
bool EncoderParametersToPrefs(const EncoderParameters* parameters, Prefs* prefs);
