// Streams made through the public header alone, in every input format the
// encoder takes: ffmpeg decodes each strictly and without a message, ffprobe
// names its size, profile and picture types, the header block opens our
// decoder and travels in the ES descriptor, and a drained stream holds one VOP
// per picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/quor.h"
#include "common/psnr.h"
#include "common/test_util.h"

namespace {

#ifdef __powerpc__
constexpr int kFrames = 7;
#else
constexpr int kFrames = 12;
#endif
constexpr int kW = 176, kH = 144;
constexpr size_t kLuma = size_t(kW) * kH, kI420 = kLuma * 3 / 2;

class ApiEncoderStreams : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qz_init(), QZ_OK); }
  void TearDown() override { qz_terminate(); }
};

// Raw frames of one moving, colourful source, in one of ffmpeg's layouts.
std::vector<uint8_t> SourceFrames(const std::string& pixFmt) {
  static std::map<std::string, std::vector<uint8_t>> made;
  auto it = made.find(pixFmt);
  if (it != made.end()) return it->second;
  const std::string path = quortest::WorkPath("encsrc-" + pixFmt + ".raw");
  quortest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" +
                std::to_string(kH) + ":rate=25 -vf scroll=h=0.01 -frames:v " + std::to_string(kFrames) +
                " -pix_fmt " + pixFmt + " -f rawvideo " + path);
  std::vector<uint8_t> bytes = quortest::ReadFile(path);
  std::remove(path.c_str());
  return made[pixFmt] = bytes;
}

// One picture in an interface layout, built from the source's frame n.
struct InputPicture {
  std::vector<uint8_t> bytes;
  qz_planar_byref byref{};
  const void* base = nullptr;
  int32_t rowBytes = 0;
};

InputPicture MakePicture(qz_pixel_format format, int n) {
  InputPicture p;
  auto frame = [n](const std::string& pixFmt, size_t frameBytes) {
    const std::vector<uint8_t> all = SourceFrames(pixFmt);
    return std::vector<uint8_t>(all.begin() + ptrdiff_t(frameBytes * n), all.begin() + ptrdiff_t(frameBytes * (n + 1)));
  };
  switch (format) {
    case QZ_PIXFMT_NULL:
      p.bytes.assign(16, 0);  // not read
      p.rowBytes = kW;
      break;
    case QZ_PIXFMT_YUV420_PLANAR:
      p.bytes = frame("yuv420p", kI420);
      p.rowBytes = kW;
      break;
    case QZ_PIXFMT_YVU420_PLANAR:
      p.bytes = frame("yuv420p", kI420);
      std::swap_ranges(p.bytes.begin() + ptrdiff_t(kLuma), p.bytes.begin() + ptrdiff_t(kLuma * 5 / 4),
                       p.bytes.begin() + ptrdiff_t(kLuma * 5 / 4));
      p.rowBytes = kW;
      break;
    case QZ_PIXFMT_YUV420_PLANAR_BYREF:
      p.bytes = frame("yuv420p", kI420);
      p.byref = {p.bytes.data(), kW, p.bytes.data() + kLuma, kW / 2, p.bytes.data() + kLuma * 5 / 4, kW / 2};
      break;
    case QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE: {
      // The header, then the planes it points at.
      const std::vector<uint8_t> yuv = frame("yuv420p", kI420);
      p.bytes.assign(sizeof(qz_planar_offsets) + 8 + kI420, 0);
      const int32_t y = int32_t(sizeof(qz_planar_offsets) + 8);
      const qz_planar_offsets h{y, kW, y + int32_t(kLuma), kW / 2, y + int32_t(kLuma * 5 / 4), kW / 2};
      std::memcpy(p.bytes.data(), &h, sizeof h);
      std::memcpy(p.bytes.data() + y, yuv.data(), kI420);
      break;
    }
    case QZ_PIXFMT_YUYV422_PACKED:
    case QZ_PIXFMT_YUYV422_SIGNED_PACKED:
      p.bytes = frame("yuyv422", kLuma * 2);
      if (format == QZ_PIXFMT_YUYV422_SIGNED_PACKED)
        for (size_t i = 1; i < p.bytes.size(); i += 2) p.bytes[i] ^= 0x80;  // chroma as signed values
      p.rowBytes = kW * 2;
      break;
    case QZ_PIXFMT_UYVY422_PACKED:
      p.bytes = frame("uyvy422", kLuma * 2);
      p.rowBytes = kW * 2;
      break;
    case QZ_PIXFMT_ARGB8888_PACKED:
      p.bytes = frame("argb", kLuma * 4);
      p.rowBytes = kW * 4;
      break;
    case QZ_PIXFMT_BRGA8888_PACKED:
      p.bytes = frame("bgra", kLuma * 4);
      p.rowBytes = kW * 4;
      break;
    case QZ_PIXFMT_BGR888_PACKED:
      p.bytes = frame("bgr24", kLuma * 3);
      p.rowBytes = kW * 3;
      break;
  }
  p.base = format == QZ_PIXFMT_YUV420_PLANAR_BYREF ? static_cast<const void*>(&p.byref) : p.bytes.data();
  return p;
}

struct FormatCase {
  const char* name;
  qz_pixel_format format;
  int32_t quarterPel, bVops, matrixType;
  const char* profile;  // ffprobe's
  int32_t notCodedSkips = -1;
};

const FormatCase kFormats[] = {
    // Nothing is converted: the planes stay as they are, and every VOP after
    // the first codes no macroblock (written as such, so that ffmpeg shows it).
    {"none", QZ_PIXFMT_NULL, 0, 1, 0, "Advanced Simple Profile", 0},
    {"i420", QZ_PIXFMT_YUV420_PLANAR, 0, 0, 0, "Simple Profile"},
    {"yv12_b", QZ_PIXFMT_YVU420_PLANAR, 0, 1, 0, "Advanced Simple Profile"},
    {"byref_qpel", QZ_PIXFMT_YUV420_PLANAR_BYREF, 1, 0, 0, "Advanced Simple Profile"},
    {"yuyv_mpeg", QZ_PIXFMT_YUYV422_PACKED, 0, 0, 1, "Advanced Simple Profile"},
    {"uyvy", QZ_PIXFMT_UYVY422_PACKED, 0, 0, 0, "Simple Profile"},
    {"argb_qpel_b", QZ_PIXFMT_ARGB8888_PACKED, 1, 1, 0, "Advanced Simple Profile"},
    {"bgra", QZ_PIXFMT_BRGA8888_PACKED, 0, 0, 0, "Simple Profile"},
    {"bgr_b_custom", QZ_PIXFMT_BGR888_PACKED, 0, 1, 2, "Advanced Simple Profile"},
    {"planar_offsets_b", QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE, 0, 1, 0, "Advanced Simple Profile"},
    {"yuyv_signed", QZ_PIXFMT_YUYV422_SIGNED_PACKED, 0, 0, 0, "Simple Profile"},
};

// What one encode through the interface produced.
struct Encoded {
  std::vector<std::vector<uint8_t>> vops;  // coding order
  std::vector<uint8_t> stream, vosh, esds;
  std::string displayTypes;  // the VOP types in display order
};

// The type letters of VOPs in coding order, put into display order: a B-VOP
// is shown before the anchor coded ahead of it.
std::string DisplayOrder(const std::string& coding) {
  std::string out;
  char pending = 0;
  for (char t : coding) {
    if (t == 'B') {
      out += t;
      continue;
    }
    if (pending) out += pending;
    pending = t;
  }
  if (pending) out += pending;
  return out;
}

Encoded Encode(const FormatCase& fc) {
  Encoded e;
  EncoderParameters p;
  qz_encoder_parameters_reset(&p);
  p.width = kW;
  p.height = kH;
  p.rateControl = 0;
  p.fixedQP = 4;
  p.quarterPel = fc.quarterPel;
  p.bVops = fc.bVops;
  p.matrixType = fc.matrixType;
  p.notCodedSkips = fc.notCodedSkips;
  uint32_t intra[64], inter[64];
  for (int i = 0; i < 64; ++i) intra[i] = uint32_t(10 + i / 2), inter[i] = uint32_t(14 + i / 3);
  p.intraMatrix = intra;
  p.interMatrix = inter;
  EncoderHandle enc = qz_encoder_open(&p);
  EXPECT_NE(enc, nullptr);
  if (!enc) return e;
  uint8_t header[256];
  const int32_t vl = qz_encoder_get_vosh(enc, header, sizeof header);
  e.vosh.assign(header, header + vl);
  const int32_t el = qz_encoder_get_esds(enc, header, sizeof header);
  e.esds.assign(header, header + el);
  std::vector<uint8_t> buffer(kLuma * 4);
  int32_t tib = 0;
  {
    HeaderInfo info{};
    EXPECT_GT(qz_decompress_scan_header_magic(e.vosh.data(), vl, &info, nullptr), 0);
    tib = info.timeIncrementBits;
  }
  std::string coding;
  auto take = [&](const EncodeOutput& out) {
    if (out.bytes == 0) return;
    e.vops.emplace_back(out.buffer, out.buffer + out.bytes);
    e.stream.insert(e.stream.end(), out.buffer, out.buffer + out.bytes);
    int32_t type = -1;
    EXPECT_GE(qz_decompress_scan_for_vop(out.buffer, out.bytes, tib, &type), 0);
    coding += type >= 0 && type <= 4 ? "NIPBS"[type] : '?';
    EXPECT_EQ(out.keyFrame, type == 1 ? 1 : 0);
  };
  for (int n = 0; n < kFrames; ++n) {
    const InputPicture pic = MakePicture(fc.format, n);
    EncodeInput in{};
    in.pixelFormat = fc.format;
    in.baseAddress = pic.base;
    in.rowBytes = pic.rowBytes;
    in.right = kW;
    in.bottom = kH;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    EncodeOutput out{};
    out.buffer = buffer.data();
    out.capacity = int32_t(buffer.size());
    EXPECT_EQ(qz_encoder_encode(enc, &in, &out), QZ_OK) << n;
    take(out);
  }
  // Drained: calls without a picture until nothing comes.
  for (int calls = 0; calls <= 3; ++calls) {
    EncodeInput in{};
    in.pixelFormat = fc.format;
    in.right = kW;
    in.bottom = kH;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    EncodeOutput out{};
    out.buffer = buffer.data();
    out.capacity = int32_t(buffer.size());
    EXPECT_EQ(qz_encoder_encode(enc, &in, &out), QZ_OK);
    if (out.bytes == 0) break;
    EXPECT_LT(calls, 3) << "the drain does not end";
    take(out);
  }
  qz_encoder_close(enc);
  e.displayTypes = DisplayOrder(coding);
  return e;
}

// ffprobe's facts of a stream.
struct Probe {
  std::string types, profile;
  int width = 0, height = 0;
};
Probe FfprobeStream(const std::string& path) {
  std::string out;
  quortest::Run("ffprobe -v error -show_entries stream=width,height,profile:frame=pict_type -of default=nw=1 " + path,
                &out);
  Probe p;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "pict_type") p.types += value;
    else if (key == "profile") p.profile = value;
    else if (key == "width") p.width = std::stoi(value);
    else if (key == "height") p.height = std::stoi(value);
  }
  return p;
}

// The payload of the decoder-specific information (tag 5) of an ES
// descriptor whose lengths take the four-byte form.
std::vector<uint8_t> DecoderSpecificInfo(const std::vector<uint8_t>& esds) {
  for (size_t i = 4; i + 5 <= esds.size(); ++i) {
    if (esds[i] != 0x05 || !(esds[i + 1] & esds[i + 2] & esds[i + 3] & 0x80)) continue;
    size_t n = 0;
    for (size_t k = 1; k <= 4; ++k) n = n << 7 | (esds[i + k] & 0x7F);
    if (i + 5 + n <= esds.size())
      return std::vector<uint8_t>(esds.begin() + ptrdiff_t(i + 5), esds.begin() + ptrdiff_t(i + 5 + n));
  }
  return {};
}

class EveryInputFormat : public ApiEncoderStreams, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryInputFormat, PeerDecodesTheStream) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const FormatCase& fc = GetParam();
  const Encoded e = Encode(fc);
  ASSERT_FALSE(e.stream.empty());
  // One VOP per picture, the last ones drained.
  EXPECT_EQ(int(e.vops.size()), kFrames);
  EXPECT_EQ(e.displayTypes.size(), size_t(kFrames));

  const std::string es = quortest::WorkPath(std::string("enc-") + fc.name + ".m4v"),
                    yuv = es + ".yuv", err = es + ".err";
  ASSERT_TRUE(quortest::WriteFile(es, e.stream));
  // By time stamp: a picture ffmpeg would not show (a not-coded VOP) still
  // takes its place.
  EXPECT_EQ(quortest::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -y -i " + es +
                          " -vf fps=25 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + yuv + " 2>" + err),
            0);
  const std::vector<uint8_t> message = quortest::ReadFile(err);
  EXPECT_EQ(std::string(message.begin(), message.end()), "");
  const std::vector<uint8_t> decoded = quortest::ReadFile(yuv);
  EXPECT_EQ(decoded.size(), kI420 * kFrames);

  const Probe probe = FfprobeStream(es);
  EXPECT_EQ(probe.width, kW);
  EXPECT_EQ(probe.height, kH);
  EXPECT_EQ(probe.profile, fc.profile);
  EXPECT_EQ(probe.types, e.displayTypes);

  // The pictures are the source's (the RGB layouts through a colour
  // conversion each way).
  if (fc.format != QZ_PIXFMT_NULL && decoded.size() == kI420 * kFrames) {
    const std::vector<uint8_t> source = SourceFrames("yuv420p");
    const bool rgb = fc.format == QZ_PIXFMT_ARGB8888_PACKED || fc.format == QZ_PIXFMT_BRGA8888_PACKED ||
                     fc.format == QZ_PIXFMT_BGR888_PACKED;
    const double floor = rgb ? 28.0 : 33.0;
    for (int n = 0; n < kFrames; ++n) {
      const size_t at = kI420 * size_t(n);
      const size_t planes[3][2] = {{0, kLuma}, {kLuma, kLuma / 4}, {kLuma * 5 / 4, kLuma / 4}};
      for (int c = 0; c < 3; ++c)
        EXPECT_GE(quortest::Psnr(&decoded[at + planes[c][0]], &source[at + planes[c][0]], planes[c][1]), floor)
            << "frame " << n << " plane " << c;
    }
  }

  // The header block opens our decoder, which takes every VOP; the ES
  // descriptor carries the same bytes.
  DecoderHandle d = qz_decoder_open_by_vosh(e.vosh.data(), int32_t(e.vosh.size()), 0);
  ASSERT_NE(d, nullptr);
  for (const std::vector<uint8_t>& vop : e.vops) {
    FrameRef f = nullptr;
    EXPECT_EQ(qz_frame_decode(d, &f, vop.data(), int32_t(vop.size()), 0), QZ_OK);
    if (f) qz_frame_release(f);
  }
  qz_decoder_close(d);
  EXPECT_EQ(DecoderSpecificInfo(e.esds), e.vosh);
  ASSERT_GT(e.esds.size(), 13u);
  EXPECT_EQ(e.esds[0], 0);  // version and flags
  std::remove(yuv.c_str());
  std::remove(err.c_str());
  std::remove(es.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryInputFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

}  // namespace
