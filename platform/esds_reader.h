// Stands in for the one call the movie exporter takes from the openquicktime
// framework: the decoder configuration (the decoder-specific information) of
// an MPEG-4 'esds' payload.
//
// The payload is a version byte and three flag bytes, then an ES descriptor
// (tag 3: ES_ID, a flags byte and the optional dependence id, URL and OCR id
// that its flags announce), holding a decoder-configuration descriptor
// (tag 4: 13 bytes of object type, stream type, buffer size and bit rates),
// holding the decoder-specific information (tag 5), whose bytes are copied
// out. Descriptor lengths take the expandable form of one to four bytes,
// seven bits each, most significant first.
//
// Choices of this stand-in:
// - The payload comes from files and from other components: every length is
//   checked against the bytes left in the payload and in the descriptor that
//   holds it, and the copy against the out buffer; a wrong tag, a fifth
//   length byte or any overrun is a failure (negative), and nothing outside
//   the two buffers is read or written.
// - Descriptors after the decoder-specific information (the SL
//   configuration) are not looked at.
#pragma once

#include <cstdint>

enum : int {
  kEsdsTruncated = -1,     // a length or field runs past its bytes
  kEsdsBadTag = -2,        // not the descriptor expected there
  kEsdsOutTooSmall = -3,   // the information does not fit the out buffer
  kEsdsBadArgument = -4,   // null buffer, negative size
};

// Copies the decoder-specific information of the payload (size bytes) into
// out. *outSize gives the out buffer's size and receives the bytes copied;
// the result is that count, or one of the negative codes above (*outSize is
// then 0).
extern "C" int oqt_get_mp4_decoder_config_from_esds_buffer(const uint8_t* esds, int size, uint8_t* out,
                                                           int* outSize);
