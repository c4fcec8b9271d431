// libFuzzer target: the codec component's decompressor as the Image
// Compression Manager drives it, over an image description with outside
// extension atoms and outside chunks: PreDecompress, then BandDecompress of
// each chunk (drawn at once), then PreDecompress again, then Close.
//
// Input: byte 0 bits 0-2 the codec type (mp4v, QOR2, MPG4, XVID, DIV3,
// QOR1, H264, 0), bits 3-4 the destination type ('yuvs', '2vuy', 'y420',
// 'BGRA'), bits 5-6 the depth (24, 0, 32, 8), bit 7 a clutID of 0 instead
// of -1; bytes 1 and 2 the width and height less 1; byte 3 a signed
// difference between idSize and the description's real size. Then chunks,
// each a 16-bit big-endian length and that many bytes (the last one takes
// what is left): the first holds the bytes after the description's fixed
// part (its extension atoms), each further one a frame. The component binds
// the library as built; Simple Profile streams are opted in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_chunks.h"
#include "platform/binding.h"
#include "platform/corefoundation.h"
#include "platform/decompression.h"
#include "quor.h"

namespace {

Component Decompressor() {
  static Component c = [] {
    Binding_SetPath("libquorenc", QUOR_LIBRARY);
    if (RegisterComponentFile(QUOR_CODEC_MODULE, 0) != noErr) return Component(nullptr);
    CFPreferences_WriteOutside("org.quor.codec", "ZunikOptInPreference", kCFBooleanTrue);
    const ComponentDescription d{FourCharCode("imdc"), FourCharCode("mp4v"), FourCharCode("QUOR"), 0, 0};
    return FindNextComponent(nullptr, &d);
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Component codec = Decompressor();
  if (!codec || size < 4) return 0;
  static const OSType kTypes[] = {FourCharCode("mp4v"), FourCharCode("QOR2"), FourCharCode("MPG4"),
                                  FourCharCode("XVID"), FourCharCode("DIV3"), FourCharCode("QOR1"),
                                  FourCharCode("H264"), 0};
  static const OSType kDestinations[] = {FourCharCode("yuvs"), FourCharCode("2vuy"), FourCharCode("y420"),
                                         FourCharCode("BGRA")};
  static const int16_t kDepths[] = {24, 0, 32, 8};
  const int16_t width = int16_t(data[1] + 1), height = int16_t(data[2] + 1);
  size_t at = 4, n = 0;
  std::unique_ptr<uint8_t[]> atoms = NextFuzzChunk(data, size, &at, &n);

  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(Size(86 + n)));
  ImageDescription& d = **desc;
  d.idSize = int32_t(86 + n) + int8_t(data[3]);
  d.cType = kTypes[data[0] & 7];
  d.width = width;
  d.height = height;
  d.depth = kDepths[(data[0] >> 5) & 3];
  d.clutID = data[0] & 0x80 ? 0 : -1;
  std::memcpy(reinterpret_cast<char*>(*desc) + 86, atoms.get(), n);

  ComponentInstance ci = OpenComponent(codec);
  if (!ci) {
    DisposeHandle(reinterpret_cast<Handle>(desc));
    return 0;
  }
  MatrixRecord identity;
  SetIdentityMatrix(&identity);
  CodecCapabilities caps{};
  CodecDecompressParams p{};
  p.imageDescription = desc;
  p.capabilities = &caps;
  p.matrix = &identity;
  p.srcRect = Rect{0, 0, height, width};
  if (ImageCodecPreDecompress(ci, &p) == noErr) {
    // A destination of exactly the picture's size.
    const OSType type = kDestinations[(data[0] >> 3) & 3];
    const bool planar = type == FourCharCode("y420");
    const size_t rowBytes = size_t(width) * 2;
    std::vector<uint8_t> picture(planar ? sizeof(qz_planar_offsets) : rowBytes * size_t(height));
    p.dstPixMap = PixMap{reinterpret_cast<Ptr>(picture.data()), int16_t(0x8000 | (planar ? 0 : rowBytes)),
                         Rect{0, 0, height, width}, int16_t(planar ? 12 : 16), type, 0};
    p.dstRect = p.dstPixMap.bounds;
    for (int frames = 0; at < size && frames < 8; ++frames) {
      std::unique_ptr<uint8_t[]> chunk = NextFuzzChunk(data, size, &at, &n);
      p.data = reinterpret_cast<Ptr>(chunk.get());
      p.bufferSize = int32_t(n);
      p.frameNumber = frames + 1;
      ImageCodecBandDecompress(ci, &p);
    }
    CodecDecompressParams again{};
    again.imageDescription = desc;
    again.capabilities = &caps;
    again.matrix = &identity;
    ImageCodecPreDecompress(ci, &again);
  }
  CloseComponent(ci);
  DisposeHandle(reinterpret_cast<Handle>(desc));
  return 0;
}
