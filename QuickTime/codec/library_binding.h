// The codec library as the component binds it: weakly, by its install path,
// so that the component loads (and reports the library missing) where the
// library is not installed. Every library function the component calls has
// its slot here; a slot is null when the library lacks the function.
#pragma once

#include <mutex>

#include "quor.h"

struct ZunikXCDLibrary {
  // Library frame
  uint32_t (*qz_version)(void);
  qz_status (*qz_init)(void);
  void (*qz_terminate)(void);
  uint32_t (*qz_can_decode_fourcc)(uint32_t fourcc);
  qz_pixel_format (*qz_map_core_to_libquor_pixel_fmt)(int32_t corePixelFormat);
  // Decoder
  DecoderHandle (*qz_decoder_open)(uint32_t fourcc, int32_t width, int32_t height, int32_t extraFrames);
  DecoderHandle (*qz_decoder_open_by_vosh)(const uint8_t* header, int32_t length, int32_t extraFrames);
  void (*qz_decoder_close)(DecoderHandle decoder);
  qz_status (*qz_decoder_setoutput)(DecoderHandle decoder, qz_pixel_format format, void* base, int32_t rowBytes,
                                    int32_t left, int32_t top, int32_t right, int32_t bottom);
  qz_status (*qz_frame_decode)(DecoderHandle decoder, FrameRef* out, const uint8_t* data, int32_t length,
                               int32_t deblockLevel);
  qz_status (*qz_frame_blit)(FrameRef frame);
  qz_status (*qz_frame_release)(FrameRef frame);
  qz_status (*qz_decoder_peek)(DecoderHandle decoder, int32_t selector, int32_t* value);
  qz_status (*qz_decoder_poke)(DecoderHandle decoder, int32_t selector, int32_t value);
  // Encoder
  EncoderHandle (*qz_encoder_open_with_prefs)(int32_t width, int32_t height, const Prefs* prefs);
  void (*qz_encoder_close)(EncoderHandle encoder);
  qz_status (*qz_encoder_encode)(EncoderHandle encoder, const EncodeInput* input, EncodeOutput* output);
  int32_t (*qz_encoder_get_esds)(EncoderHandle encoder, uint8_t* buffer, int32_t capacity);
  // Codec context
  ZunikParams* (*NewZunikParamsPtr)(uint32_t mode, int32_t poolHint, uint32_t inWidth, uint32_t inHeight,
                                    uint32_t codedWidth, uint32_t codedHeight);
  void (*DisposeZunikParamsPtr)(ZunikParams* context);
  // Preference record
  uint32_t (*Prefs_Size)(void);
  void (*Prefs_Reset)(Prefs* prefs);
  int32_t (*Prefs_UpgradeCopy)(const Prefs* source, Prefs* destination);
  int32_t (*Prefs_UpgradeCopyBytes)(const void* source, size_t sourceBytes, Prefs* destination);
  void (*Prefs_Reset_CustomMatrix)(Prefs* prefs);
  int32_t (*Prefs_Import_MatrixFile)(Prefs* prefs, const char* path);
  int32_t (*Prefs_Export_MatrixFile)(const Prefs* prefs, int32_t reserved, const char* path);

  // Bound: its qz_init is there.
  bool Present() const { return qz_init != nullptr; }
  // Every slot is filled.
  bool Complete() const;
};

// The default path of the library: where it is installed.
#ifndef QUOR_LIBQUORENC_PATH
#define QUOR_LIBQUORENC_PATH "libquorenc.so.5"
#endif

// The one process-wide lock of the component: Open, Close and every open or
// close of a library handle hold it. The library's initialisation count and
// its first handle of each stream family take no lock of their own, and
// hosts open instances on several threads.
std::mutex& ZunikXCDLock();

// The table, bound at the first call (the caller holds ZunikXCDLock) and
// fixed from then on.
const ZunikXCDLibrary& ZunikXCDBindLibrary();
// The name of the first slot that is null, or null when none is.
const char* ZunikXCDFirstMissingFunction(const ZunikXCDLibrary& library);
