/*
 * Checks the reader that pulls the decoder information out of an MPEG-4 elementary stream
 * descriptor. Extension builds a well-formed descriptor from the inside out, with a choice of
 * length widths and optional fields, and Read runs the reader on it and checks the rules common to
 * its results. The tests then vary the layout, cut the data at every needed byte and damage single
 * bytes. They expect either an exact copy or a negative result with an output size of 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/esds_reader.h"

namespace {

// Writes n in groups of seven bits, highest group first, with the top bit set on all bytes but the
// last. 23 in four bytes is 80 80 80 17; 200 in two bytes is 81 48.
std::vector<uint8_t> Length(uint32_t n, int bytes) {
  std::vector<uint8_t> out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(((n >> (7 * i)) & 0x7F) | (i ? 0x80 : 0)));
  return out;
}

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

// The codec component's extension for a stream header of h bytes, with
// descriptor lengths of the given width (the component writes four).
std::vector<uint8_t> Extension(const std::vector<uint8_t>& header, int lengthBytes, uint8_t esFlags = 0x10,
                               const std::vector<uint8_t>& esOptional = {}) {
  const uint32_t h = uint32_t(header.size());
  std::vector<uint8_t> info = {0x05};
  Append(&info, Length(h, lengthBytes));
  Append(&info, header);
  // These 13 fixed bytes come before the nested decoder information, and the descriptor's length
  // counts both.
  std::vector<uint8_t> config = {0x20, 0x11, 0x00, 0x10, 0x00, 0, 0, 0x10, 0, 0, 0, 0x10, 0};
  Append(&config, info);
  std::vector<uint8_t> es = {0x00, 0x00, esFlags};
  Append(&es, esOptional);
  es.push_back(0x04);
  Append(&es, Length(uint32_t(config.size()), lengthBytes));
  Append(&es, config);
  Append(&es, {0x06, 0x01, 0x02});
  // Four zero bytes stand before the outermost tag.
  std::vector<uint8_t> out = {0, 0, 0, 0, 0x03};
  Append(&out, Length(uint32_t(es.size()), lengthBytes));
  Append(&out, es);
  return out;
}

// A step of 7 keeps neighbouring bytes different, so a copy from the wrong offset does not match.
std::vector<uint8_t> Header(size_t n) {
  std::vector<uint8_t> h(n);
  for (size_t i = 0; i < n; ++i) h[i] = uint8_t(i * 7 + 1);
  return h;
}

// The size is separate from the vector so that a cut buffer can be offered. outSize goes in as the
// capacity and must come back as the byte count, or as 0 on failure.
int Read(const std::vector<uint8_t>& esds, size_t size, std::vector<uint8_t>* out, int capacity) {
  out->assign(size_t(capacity), 0xEE);
  int outSize = capacity;
  const int r = oqt_get_mp4_decoder_config_from_esds_buffer(esds.data(), int(size), out->data(), &outSize);
  if (r >= 0) {
    EXPECT_EQ(outSize, r);
    out->resize(size_t(r));
  } else {
    EXPECT_EQ(outSize, 0);
  }
  return r;
}

TEST(EsdsReader, CopiesTheDecoderInformationOfTheComponentsLayout) {
  for (size_t h : {size_t(0), size_t(23), size_t(200)}) {
    const std::vector<uint8_t> esds = Extension(Header(h), 4);
    // 9 bytes up to the outer length, 3 of stream fields, 5 of tag and length, 13 fixed, 5 more of
    // tag and length, and 3 at the end make 38.
    ASSERT_EQ(esds.size(), h + 38) << "the component's layout";
    if (h == 23) {
      EXPECT_EQ(std::vector<uint8_t>(esds.begin() + 31, esds.begin() + 35), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x17}));
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(Read(esds, esds.size(), &out, int(esds.size())), int(h));
    EXPECT_EQ(out, Header(h)) << h;
    // Exactly large enough, and one byte short.
    EXPECT_EQ(Read(esds, esds.size(), &out, int(h)), int(h));
    if (h > 0) {
      EXPECT_EQ(Read(esds, esds.size(), &out, int(h) - 1), kEsdsOutTooSmall);
    }
  }
}

TEST(EsdsReader, ReadsShortLengthsAndTheOptionalFields) {
  struct Case {
    const char* what;
    int lengthBytes;
    uint8_t flags;
    std::vector<uint8_t> optional;
  } cases[] = {
      {"one-byte lengths", 1, 0x10, {}},
      {"two-byte lengths", 2, 0x10, {}},
      {"dependence", 1, 0x80, {0x12, 0x34}},
      {"URL", 1, 0x40, {3, 'a', 'b', 'c'}},
      {"OCR stream", 1, 0x20, {0x00, 0x07}},
      {"all three", 4, 0xE0, {0x12, 0x34, 2, 'x', 'y', 0x00, 0x07}},
  };
  for (const Case& c : cases) {
    // Each flag adds its field before the 0x04 tag: two bytes for 0x80, a counted string for 0x40
    // and two bytes for 0x20, in that order.
    const std::vector<uint8_t> esds = Extension(Header(23), c.lengthBytes, c.flags, c.optional);
    std::vector<uint8_t> out;
    EXPECT_EQ(Read(esds, esds.size(), &out, 64), 23) << c.what;
    EXPECT_EQ(out, Header(23)) << c.what;
  }
}

TEST(EsdsReader, RefusesEveryTruncationAndBrokenDescriptor) {
  const std::vector<uint8_t> esds = Extension(Header(23), 4);
  std::vector<uint8_t> out;
  // The SL descriptor (the last three bytes) is not needed; every shorter
  // cut loses a byte the reader must have.
  for (size_t size = 0; size + 3 < esds.size(); ++size) EXPECT_LT(Read(esds, size, &out, 64), 0) << size;

  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"ES descriptor tag", 4, 0x02},
      {"decoder configuration tag", 12, 0x05},
      {"decoder information tag", 30, 0x04},
      {"a fifth length byte", 8, 0x80},
      {"ES length past the end", 5, 0x81},
      {"configuration length past its descriptor", 13, 0x81},
      {"information length past its descriptor", 31, 0x81},
  };
  for (const Case& c : cases) {
    // Offsets refer to the four-byte layout. 0x81 in the first length byte adds 1 << 21, far past
    // the end, and 0x80 in the last one asks for a fifth byte.
    std::vector<uint8_t> broken = esds;
    broken[c.at] = c.value;
    EXPECT_LT(Read(broken, broken.size(), &out, 64), 0) << c.what;
  }
  // A configuration descriptor too short for its 13 bytes.
  std::vector<uint8_t> shortConfig = {0, 0, 0, 0, 0x03, 12, 0, 0, 0x10, 0x04, 5, 0x20, 0x11, 0, 0, 0, 0x05, 0};
  // The outer length of 12 is right, so the configuration's length of 5 is what gets refused.
  EXPECT_LT(Read(shortConfig, shortConfig.size(), &out, 64), 0);

  int outSize = 64;
  EXPECT_EQ(oqt_get_mp4_decoder_config_from_esds_buffer(nullptr, 10, out.data(), &outSize), kEsdsBadArgument);
  EXPECT_EQ(oqt_get_mp4_decoder_config_from_esds_buffer(esds.data(), -1, out.data(), &outSize), kEsdsBadArgument);
  EXPECT_EQ(oqt_get_mp4_decoder_config_from_esds_buffer(esds.data(), int(esds.size()), out.data(), nullptr),
            kEsdsBadArgument);
}

}  // namespace
