/*
 * Makes test pictures, runs them through a compression sequence and prepares the result for
 * comparison. Clip has ffmpeg generate raw and reference frames once per format, size and count;
 * NewSourceFrame arranges one raw frame in the memory layout the compressor expects; CompressClip
 * feeds these in and collects samples and description data. ElementaryStream then joins header and
 * samples so that DecodeWithFfmpeg can decode them independently, and PsnrY measures the decoded
 * luma against the reference. A failed ffmpeg run shows up as an empty clip or a non-zero status,
 * which callers have to check.
 */
#include "tests/qtcodec/compress_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/decompression.h"
#include "tests/qtcodec/host.h"

namespace quortest {
namespace {

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// Demands the exact total size: output that is cut short or too long gives no frames at all rather
// than some wrong ones.
std::vector<Bytes> Split(const Bytes& all, size_t frameBytes, int frames) {
  std::vector<Bytes> out;
  if (all.size() != frameBytes * size_t(frames)) return out;
  for (int n = 0; n < frames; ++n)
    out.emplace_back(all.begin() + ptrdiff_t(frameBytes * size_t(n)), all.begin() + ptrdiff_t(frameBytes * size_t(n + 1)));
  return out;
}

// Chroma dimensions round up. At 5x3, yuv420p takes 15 + 2 * 3 * 2 = 27 bytes, the 4:2:2 formats
// take three pixel pairs of 4 bytes a row, 36 in all, and the RGB formats take 60.
size_t FrameBytes(const std::string& ffmpegFormat, int w, int h) {
  if (ffmpegFormat == "yuv420p") return size_t(w) * size_t(h) + 2 * size_t((w + 1) / 2) * size_t((h + 1) / 2);
  if (ffmpegFormat == "argb" || ffmpegFormat == "bgra") return size_t(w) * size_t(h) * 4;
  return size_t((w + 1) / 2) * 4 * size_t(h);  // yuyv422, uyvy422
}

}  // namespace

// Rows with the same ffmpegFormat share one cached clip, since Clip builds its key from that name;
// what sets them apart, such as signed chroma, plane order or headers, is added in NewSourceFrame.
const SourceLayout kSourceLayouts[11] = {
    {"ARGB32", 32, 32, "argb", true},
    {"BGRA", FourCharCode("BGRA"), 32, "bgra", true},
    {"2vuy", FourCharCode("2vuy"), 16, "uyvy422", false},
    {"yuvs", FourCharCode("yuvs"), 16, "yuyv422", false},
    {"yuv2", FourCharCode("yuv2"), 16, "yuyv422", false},
    {"yuvu", FourCharCode("yuvu"), 16, "yuyv422", false},
    {"I420", FourCharCode("I420"), 12, "yuv420p", false},
    {"IYUV", FourCharCode("IYUV"), 12, "yuv420p", false},
    {"QORb", FourCharCode("QORb"), 12, "yuv420p", false},
    {"y420", FourCharCode("y420"), 12, "yuv420p", false},
    {"YV12", FourCharCode("YV12"), 12, "yuv420p", false},
};

const SourceLayout& LayoutOf(OSType format) {
  for (const SourceLayout& l : kSourceLayouts)
    if (l.format == format) return l;
  // Records a test failure, then returns the first row because a reference has to refer to
  // something.
  ADD_FAILURE() << "no layout " << format;
  return kSourceLayouts[0];
}

const SourceClip& Clip(const SourceLayout& layout, int w, int h, int frames) {
  // Inserting into a std::map does not move its other elements, so references handed out earlier
  // stay valid as the cache grows.
  static std::map<std::string, SourceClip> cache;
  const std::string key = std::string(layout.ffmpegFormat) + "-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                          std::to_string(frames);
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  // The entry exists before ffmpeg runs, so a failure is cached too: later calls get the same
  // empty clip and do not try again.
  SourceClip& clip = cache[key];
  const std::string base = ScratchFolder("sources") + "/" + key;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // The reference first; YUV layouts are made from it, so their luma is the
  // reference's, and RGB layouts are what the reference is converted from.
  const std::string raw = base + ".raw", ref = base + ".ref";
  std::string cmd;
  // testsrc2 draws even sizes only: an odd one is cut from the next even
  // one in RGB, which has no subsampling to round the cut.
  const bool odd = (w | h) & 1;
  const std::string even = std::to_string((w + 1) & ~1) + "x" + std::to_string((h + 1) & ~1);
  const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + even + ":rate=25 -frames:v " +
                             std::to_string(frames) +
                             (odd ? " -vf format=rgb24,crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0" : "");
  // The && runs the second conversion only if the first succeeded, as it reads the file the first
  // one wrote.
  if (layout.rgb) {
    cmd = source + " -pix_fmt " + layout.ffmpegFormat + " -f rawvideo " + raw +
          " && ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + layout.ffmpegFormat + " -s " + size + " -i " + raw +
          " -pix_fmt yuv420p -f rawvideo " + ref;
  } else {
    cmd = source + " -pix_fmt yuv420p -f rawvideo " + ref + " && ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s " +
          size + " -i " + ref + " -pix_fmt " + layout.ffmpegFormat + " -f rawvideo " + raw;
  }
  if (std::system(cmd.c_str()) != 0) return clip;
  clip.raw = Split(ReadAll(raw), FrameBytes(layout.ffmpegFormat, w, h), frames);
  clip.reference = Split(ReadAll(ref), FrameBytes("yuv420p", w, h), frames);
  // Both lists are kept or both are dropped, so a caller never finds raw frames without their
  // references. The dimensions are set only after this and remain 0 in a failed clip.
  if (clip.raw.empty() || clip.reference.empty()) {
    clip.raw.clear(), clip.reference.clear();
    return clip;
  }
  clip.width = w, clip.height = h, clip.frames = frames;
  return clip;
}

// The caller owns the buffer and disposes of it. The clip must not be empty and n must be below
// its frame count.
OffscreenBuffer* NewSourceFrame(const SourceLayout& layout, const SourceClip& clip, int n) {
  const int w = clip.width, h = clip.height;
  const Rect bounds{0, 0, int16_t(h), int16_t(w)};
  const Bytes& raw = clip.raw[size_t(n)];
  const std::string f = layout.ffmpegFormat;
  if (f != "yuv420p") {
    // Rows are packed without padding, so the frame size divided by the height gives the row
    // length: 36 / 3 = 12 bytes for 5x3 in 4:2:2.
    const int32_t rowBytes = int32_t(FrameBytes(f, w, h) / size_t(h));
    OffscreenBuffer* b = NewOffscreenBuffer(layout.format == 32 ? 0 : layout.format, layout.pixelSize, bounds,
                                            rowBytes, Size(raw.size()));
    std::memcpy(OffscreenBuffer_Bytes(b), raw.data(), raw.size());
    // In yuyv422 the odd bytes are chroma. Flipping the top bit turns the unsigned form, with
    // neutral at 128, into the signed one, with neutral at 0.
    if (layout.format == FourCharCode("yuv2") || layout.format == FourCharCode("yuvu"))
      for (size_t i = 1; i < raw.size(); i += 2) OffscreenBuffer_Bytes(b)[i] ^= 0x80;  // signed chroma
    return b;
  }
  const size_t luma = size_t(w) * size_t(h), chroma = size_t((w + 1) / 2) * size_t((h + 1) / 2);
  const int32_t cw = (w + 1) / 2;
  const uint8_t *y = raw.data(), *u = y + luma, *v = u + chroma;
  // ffmpeg writes U before V and YV12 stores V first. Swapping the pointers is enough, as the
  // copies below simply follow them.
  if (layout.format == FourCharCode("YV12")) std::swap(u, v);
  size_t header = 0;
  if (layout.format == FourCharCode("QORb")) header = sizeof(qz_planar_byref);
  if (layout.format == FourCharCode("y420")) header = sizeof(qz_planar_offsets);
  // Rounds up to a multiple of 16, so a 24-byte header would take 32 bytes; 0, for layouts without
  // a header, stays 0.
  header = (header + 15) & ~size_t(15);
  OffscreenBuffer* b = NewOffscreenBuffer(layout.format, layout.pixelSize, bounds, w, Size(header + raw.size()));
  uint8_t* base = OffscreenBuffer_Bytes(b);
  uint8_t* planes = base + header;
  std::memcpy(planes, y, luma);
  std::memcpy(planes + luma, u, chroma);
  std::memcpy(planes + luma + chroma, v, chroma);
  if (layout.format == FourCharCode("QORb")) {
    // Holds absolute addresses into this same buffer, so the table is good only as long as the
    // buffer lives.
    const qz_planar_byref t{planes, w, planes + luma, cw, planes + luma + chroma, cw};
    std::memcpy(base, &t, sizeof t);
  } else if (layout.format == FourCharCode("y420")) {
    // Offsets count from the start of the header, not from the first plane. With 32 bytes of
    // header and a 6x4 picture the planes are at 32, 56 and 62.
    const int32_t at = int32_t(header);
    const qz_planar_offsets t{at, w, at + int32_t(luma), cw, at + int32_t(luma + chroma), cw};
    std::memcpy(base, &t, sizeof t);
  }
  return b;
}

Prefs GetPrefs(ComponentInstance ci) {
  Prefs p{};
  // The handle starts empty and the component is expected to size it. Any size other than that of
  // Prefs leaves the returned record all zero.
  Handle h = NewHandle(0);
  EXPECT_EQ(ImageCodecGetSettings(ci, h), 0);
  if (GetHandleSize(h) == Size(sizeof p)) std::memcpy(&p, *h, sizeof p);
  DisposeHandle(h);
  return p;
}

void SetPrefs(ComponentInstance ci, const Prefs& prefs) {
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand(&prefs, &h, Size(sizeof prefs)), noErr);
  EXPECT_EQ(ImageCodecSetSettings(ci, h), 0);
  DisposeHandle(h);
}

// Starts from the settings ci holds at the moment, so earlier changes carry over. Nothing reaches
// the component until the record is passed to SetPrefs.
Prefs FixedQuantiser(ComponentInstance ci, int32_t q) {
  Prefs p = GetPrefs(ci);
  p.rateControlMode = 0;
  p.fixedQP = q;
  return p;
}

Compressed CompressClip(ComponentInstance ci, const SourceLayout& layout, const SourceClip& clip,
                        const DataRateParams* rate) {
  Compressed c;
  ImageDescriptionHandle desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
  // The sequence needs a pixel map before the loop starts, so frame 0 is made here, used again as
  // the loop's first frame and disposed of at the end.
  OffscreenBuffer* first = NewSourceFrame(layout, clip, 0);
  ImageSequence seq = 0;
  c.begin = CompressSequenceBegin(&seq, &first->pixmap, FourCharCode("QOR2"), 24, ci, desc, rate);
  if (c.begin == noErr) {
    // A pixelFormat of 0 marks the classic layout, for which the wanted type is the depth, 32.
    EXPECT_EQ(CompressSequence_WantedSourcePixelType(seq), first->pixmap.pixelFormat ? first->pixmap.pixelFormat
                                                                                    : OSType(first->pixmap.pixelSize));
    c.caps = *CompressSequence_Capabilities(seq);
    const int32_t capacity = CompressSequence_MaxCompressionSize(seq);
    Bytes data(static_cast<size_t>(capacity));
    // Submits one picture, or null to ask for one still held back, and copies the sample out
    // because data is reused by the next call. Returns false on an error or when no sample came
    // out.
    auto take = [&](const PixMap* src) {
      // Passed in as the room available and read back as the sample's length, so it is reset for
      // each call.
      int32_t size = capacity;
      Fixed similarity = -1;
      const OSErr e = CompressSequenceFrame(seq, src, reinterpret_cast<Ptr>(data.data()), &size, &similarity);
      // Keeps the first error only; the loop over the frames goes on regardless.
      if (e != noErr && c.frameError == noErr) c.frameError = e;
      if (e != noErr || size == 0) return false;
      EXPECT_EQ((*desc)->dataSize, size);
      c.samples.emplace_back(data.begin(), data.begin() + size);
      c.similarity.push_back(similarity);
      return true;
    };
    for (int n = 0; n < clip.frames; ++n) {
      OffscreenBuffer* frame = n == 0 ? first : NewSourceFrame(layout, clip, n);
      take(&frame->pixmap);
      c.guardsIntact = c.guardsIntact && OffscreenBuffer_GuardsIntact(frame);
      if (frame != first) DisposeOffscreenBuffer(frame);
    }
    c.pictureSamples = c.samples.size();
    // At most four samples are drained, and the first call that yields none ends it. The work is
    // done in the condition, so the body is empty.
    for (int drained = 0; drained < 4 && take(nullptr); ++drained) {
    }
    c.cType = (*desc)->cType;
    Handle esds = nullptr;
    if (GetImageDescriptionExtension(desc, &esds, FourCharCode("esds"), 1) == noErr) {
      // Copied out because the extension's handle is disposed of here and the description itself
      // goes before the function returns.
      c.esds.assign(*esds, *esds + GetHandleSize(esds));
      DisposeHandle(esds);
    }
    CountImageDescriptionExtensionType(desc, FourCharCode("esds"), &c.esdsCount);
    EXPECT_EQ(CDSequenceEnd(seq), noErr);
  }
  DisposeOffscreenBuffer(first);
  DisposeHandle(reinterpret_cast<Handle>(desc));
  return c;
}

Bytes EsdsHeader(const Bytes& esds) {
  // Relies on fixed offsets: the descriptor's four length bytes are at 31 to 34 and its body
  // starts at 35. Each length byte gives 7 bits, so 80 80 82 2C means 2 * 128 + 44 = 300.
  if (esds.size() < 38) return {};
  const size_t h = size_t(esds[31] & 0x7F) << 21 | size_t(esds[32] & 0x7F) << 14 | size_t(esds[33] & 0x7F) << 7 |
                   size_t(esds[34] & 0x7F);
  // A length that runs past the payload gives an empty header instead of a read beyond the end.
  if (35 + h > esds.size()) return {};
  return Bytes(esds.begin() + 35, esds.begin() + 35 + ptrdiff_t(h));
}

Bytes ElementaryStream(const Compressed& c) {
  Bytes es = EsdsHeader(c.esds);
  for (const Bytes& s : c.samples)
    if (s.size() > 1) es.insert(es.end(), s.begin(), s.end());
  return es;
}

PeerDecode DecodeWithFfmpeg(const Bytes& es, const std::string& name, int, int) {
  PeerDecode d;
  const std::string base = ScratchFolder("decodes") + "/" + name, file = base + ".m4v";
  if (!WriteAll(file, es)) return d;
  // With -xerror ffmpeg stops with a failure status on a decoding error, and the && then skips
  // ffprobe. Messages go to a file, from which they are read back below.
  const std::string cmd = "ffmpeg -nostdin -v error -xerror -y -threads 1 -f m4v -i " + file +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + base + ".yuv 2>" + base + ".err" +
                          " && ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 -f m4v " +
                          file + " > " + base + ".keys";
  d.status = std::system(cmd.c_str());
  const Bytes err = ReadAll(base + ".err");
  d.messages.assign(err.begin(), err.end());
  d.yuv = ReadAll(base + ".yuv");
  // One line of flags a packet: "K_" for a key packet.
  const Bytes keys = ReadAll(base + ".keys");
  bool lineStart = true;
  for (uint8_t c : keys) {
    // Only the first character of a line counts: the lines "K__" and "___" give "K_". Blank lines
    // add nothing.
    if (lineStart && c != '\n') d.keys.push_back(c == 'K' ? 'K' : '_');
    lineStart = c == '\n';
  }
  return d;
}

double PsnrY(const uint8_t* a, const uint8_t* b, int width, int height, int aStride, int bStride) {
  double sum = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double e = double(a[size_t(r) * size_t(aStride) + size_t(c)]) - double(b[size_t(r) * size_t(bStride) + size_t(c)]);
      sum += e * e;
    }
  // Identical pictures would divide by zero, so they get 99 dB. For scale, an error of 1 in every
  // sample gives about 48.1 dB.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(width) * double(height) / sum);
}

}  // namespace quortest
