// The stream-header scans the library interface needs without decoding: the
// first VOP of a chunk, the VOS/VO/VOL chain and its aspect-ratio field, and
// the VOL parameters loaded into a context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"
#include "core/types.h"
#include "quor.h"

struct ZunikParams;

// The record Decompress_ScanHeader_Magic fills is the interface's HeaderInfo.
static_assert(offsetof(HeaderInfo, timeIncrementBits) == 64);

extern "C" {
// Byte offset of the first VOP start code whose header reads with both marker
// bits set, or -1; the VopType (vop_coding_type + 1, 0 when not coded) at type
// when type is non-null. Never reads past length.
int32_t Decompress_ScanForVop(const uint8_t* bytes, uint32_t length, uint32_t timeBits, VopType* type);
// Scans header bytes for the VOS/VO/VOL chain (info in/out; null: a temporary
// one). The header's length, or with a buffer the bytes written to it: the
// first headerEnd bytes when they carry VOS and VO headers, else a new
// VOS/VO header followed by the VOL and its user data. 0 for null bytes or
// length 0, -1 when no complete VOL is found. Reads at most length bytes;
// the buffer must hold the length returned without a buffer.
//
// Of info, vosStart and voEnd are 0 unless the VOS, VO and video object
// headers are all present; headerEnd is just past the VOL and any user data
// after it (0: no VOL); parBitEnd is past aspect_ratio_info and, for code 15,
// par_width and par_height. width, height and timeIncrementBits are kept
// when the VOL carries none.
int32_t Decompress_ScanHeader_Magic(const uint8_t* bytes, uint32_t length, HeaderInfo* info,
                                    uint8_t* buffer);
// Length of the header with its aspect-ratio field replaced by the given one,
// written to out when out is non-null; -1 when no VOL or no aspect field is
// found. Bytes without VOS/VO headers are rewritten as they are (up to the
// end of the VOL and its user data).
int32_t VOSH_Rewrite_PAR(const uint8_t* bytes, uint32_t length, uint8_t* out, int32_t aspectCode,
                         int32_t parWidth, int32_t parHeight);
// Reads the VOL parameters into the context: 4 when the VOL is data
// partitioned or uses another feature the decoder refuses, else 0 (the VOL
// is then the decoder's accepted one, see ReadVopHeader).
CoreStatus Decompress_LoadHeader(ZunikParams* context, const uint8_t* bytes, uint32_t length);
}
