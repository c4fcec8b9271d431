// The decompressor side of the component: PreDecompress opens the library's
// decoder for the stream (or hands the stream to another decompressor),
// BandDecompress decodes one frame into the next blit-queue entry and
// schedules its blit, IsImageDescriptionEquivalent compares sizes.
#pragma once

#include "QuickTime/codec/globals.h"
#include "platform/decompression.h"

ComponentResult ZunikXCDPreDecompress(ZunikXCDGlobals* storage, CodecDecompressParams* params);
ComponentResult ZunikXCDBandDecompress(ZunikXCDGlobals* storage, CodecDecompressParams* params);
ComponentResult ZunikXCDIsImageDescriptionEquivalent(ZunikXCDGlobals* storage, ImageDescriptionHandle newDesc,
                                                     Boolean* equivalent);

// Counts the extension atoms of a type: paramErr for a null argument, a
// description below 86 bytes, a clutID other than -1 with bytes after the
// fixed part, or a malformed atom. Reads within the smaller of idSize and the
// handle.
OSErr myCountImageDescriptionExtensionType(ImageDescriptionHandle desc, OSType type, int32_t* count);

// The user's choice to keep Simple Profile streams (non-zero), from the
// application preference kOptInKey of kOptInDomain: a number, a string
// holding an integer, or a boolean; anything else is 0.
int getOptIn();
// Stores the choice as a number; the result of synchronising. Nothing calls
// it.
Boolean saveOptIn(int value);
constexpr const char kOptInDomain[] = "org.quor.codec";
constexpr const char kOptInKey[] = "ZunikOptInPreference";

// Unregisters every component of the three codes. Nothing calls it.
void DisableComponent(OSType type, OSType subType, OSType manufacturer);
// Captures, for this instance, every image decompressor of the system's own
// maker. Nothing calls it.
void DisableUnwantedComponents(ZunikXCDGlobals* storage);
constexpr OSType kSystemDecompressorManufacturer = FourCharCode("qsys");

// A backward seek: the sync-frame time s below the last one (64-bit times,
// the high word signed, the low word unsigned), by the high word alone or,
// with equal high words, by the low word with a later frame number.
bool IsBackwardSeek(int64_t syncTime, int64_t lastSyncTime, int32_t frameNumber, int32_t lastSyncFrame);

// The messages of a hand-over, written to standard error.
constexpr const char kCannotDecodeMessage[] = "quor : Unabled to decode. Attempting to delegate.";
constexpr const char kSimpleProfileMessage[] =
    "quor : Simple Profile. Attempting to delegate. This can be changed in the quor MPEG-4 Preference Pane.\n";
static_assert(sizeof kCannotDecodeMessage - 1 == 49 && sizeof kSimpleProfileMessage - 1 == 103);
