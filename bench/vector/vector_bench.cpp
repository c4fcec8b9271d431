// Runs one hook slot's kernel, from the portable or the vector table, a given
// number of times on fixed inputs, or decodes a given number of frames of a
// stream with either table. Under an emulator that counts executed
// instructions, two runs with different counts give the cost of one call or
// one frame, free of start-up: scripts/vector_speed.sh does that.
//
//   quor_vector_bench kernel SLOT portable|vector CALLS
//   quor_vector_bench decode FILE portable|vector FRAMES [FOURCC WIDTH HEIGHT] [deblock=LEVEL] [blit=uyvy]
//
// SLOT is a slot number or the name of its portable kernel. FILE is an
// MPEG-4 Part 2 elementary stream, or with FOURCC an AVI file whose video
// chunks go to a decoder opened by that FourCC and size. deblock= decodes
// at that post-filter level; blit=uyvy blits every frame as UYVY.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/quor.h"
#include "core/block.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "core/quant.h"
#include "core/transform.h"
#include "encoder/mb_coding_g2.h"
#include "kernels/mc_kernels.h"
#include "kernels/deblock.h"
#include "kernels/pixel_format.h"
#include "kernels/recon_store.h"
#include "vector/altivec_kernels.h"
#include "vector/altivec_install.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: quor_vector_bench kernel SLOT portable|vector CALLS\n"
               "       quor_vector_bench decode FILE portable|vector FRAMES [FOURCC WIDTH HEIGHT] [deblock=LEVEL]"
               " [blit=uyvy]\n");
  return 2;
}

// Fills gHooks with the chosen table; false when the vector table was asked
// for on a processor without the unit.
bool LoadTable(const std::string& which) {
  if (which == "portable") {
    InitHooksWith(gHooks, nullptr);
    return true;
  }
  if (which != "vector" || !VectorInstallerForHost()) return false;
  InitHooksWith(gHooks, VectorInstallerForHost());
  return true;
}

int SlotFromArgument(const char* text) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end && *end == 0 && n >= kHookPrimaryFirst && n < kHookPrimaryEnd) return int(n);
  for (int s = kHookPrimaryFirst; s < kHookPrimaryEnd; ++s)
    if (std::strcmp(HookSlotName(s), text) == 0) return s;
  return -1;
}

uint8_t* Aligned16(std::vector<uint8_t>& storage) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15));
}

// The QCIF picture's planes as the decoder makes them.
constexpr uint32_t kLumaStride = 176 + 32, kLumaRows = 144 + 32, kChromaStride = kLumaStride / 2,
                   kChromaRows = kLumaRows / 2;

volatile int32_t gSink;

// The blocks of one coded 8x8 block as the encoder and the decoders hand
// them to the transform, quantiser and dequantiser slots: a residual, its
// coefficients and a sparse block of levels, with matrix objects made
// through the loaded table's own slots.
struct CoefficientInputs {
  alignas(16) Block16 residual, coefficients, levels, work;
  MpegMatrixTable* intra;
  MpegMatrixTable* inter;
  CoefficientInputs() {
    for (int i = 0; i < 64; ++i) {
      const int x = i & 7, y = i >> 3;
      residual.v[i] = int16_t((x * 13 + y * 7) % 41 - 20 + (x == y ? 30 : 0));
      coefficients.v[i] = int16_t(i == 0 ? 900 : (i * 37 % 121 - 60) * 8 / (1 + x + y));
      levels.v[i] = 0;
    }
    static constexpr int kSparse[][2] = {{0, 12}, {1, -3}, {8, 2}, {2, 1}, {9, -1}, {16, 1}, {24, -1}, {3, 1}};
    for (auto [at, level] : kSparse) levels.v[at] = int16_t(level);
    intra = Hook<NewMpegTableFn>(kHook_New_Mpeg_Table_Intra)();
    inter = Hook<NewMpegTableFn>(kHook_New_Mpeg_Table_Inter)();
    Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Intra)(kCoefficientIntra, intra);
    Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Inter)(kCoefficientInter, inter);
  }
  ~CoefficientInputs() {
    Hook<DisposeMpegTableFn>(kHook_Dispose_Mpeg_Table_Intra)(intra);
    Hook<DisposeMpegTableFn>(kHook_Dispose_Mpeg_Table_Inter)(inter);
  }
};

// One call of a transform, quantiser, dequantiser or matrix-object slot per
// unit. The in-place kernels start each call from a fresh copy (both tables
// pay for it alike); the matrix objects are made and disposed in pairs.
bool RunCoefficientKernel(int slot, long calls, int32_t* sum) {
  CoefficientInputs in;
  constexpr int32_t qp = 8, scaler = 16, chroma = 10;
  Block16* work = &in.work;
  switch (slot) {
    case kHook_DCTFullFrame_G2: {
      // Two macroblocks, the first coded, the second passed over.
      const uint16_t records[16] = {kMbCoded};
      alignas(16) SixBlock16 frame[2];
      for (long n = 0; n < calls; ++n) {
        for (Block16& b : frame[0].b) b = in.residual;
        Hook<DCTFullFrameFn>(slot)(2, records, frame);
      }
      *sum += frame[0].b[5].v[1];
      break;
    }
    case kHook_fdctdaan:
      for (long n = 0; n < calls; ++n) {
        *work = in.residual;
        Hook<ForwardDctFn>(slot)(work);
      }
      break;
    case kHook_Quantizer_H263_Intra:
    case kHook_Quantizer_MPEG_Intra:
      for (long n = 0; n < calls; ++n)
        *sum += Hook<QuantizerIntraFn>(slot)(&in.coefficients, work, qp, scaler, in.intra);
      break;
    case kHook_Quantizer_H263_Inter:
    case kHook_Quantizer_MPEG_Inter:
      for (long n = 0; n < calls; ++n) *sum += Hook<QuantizerInterFn>(slot)(&in.coefficients, work, qp, in.inter);
      break;
    case kHook_DeQuantizerIntra:
      for (long n = 0; n < calls; ++n) Hook<DeQuantizerOlderIntraFn>(slot)(&in.levels, work, qp, 0);
      break;
    case kHook_DeQuantizerInter:
      for (long n = 0; n < calls; ++n) Hook<DeQuantizerOlderInterFn>(slot)(&in.levels, work, qp);
      break;
    case kHook_DeQuantizer_InPlace_H263_Intra:
    case kHook_DeQuantizer_InPlace_MPEG_Intra:
      for (long n = 0; n < calls; ++n) {
        *work = in.levels;
        Hook<DeQuantizerInPlaceIntraFn>(slot)(work, qp, 0, scaler, chroma, in.intra);
      }
      break;
    case kHook_DeQuantizer_InPlace_H263_Inter:
    case kHook_DeQuantizer_InPlace_MPEG_Inter:
      for (long n = 0; n < calls; ++n) {
        *work = in.levels;
        Hook<DeQuantizerInPlaceInterFn>(slot)(work, qp, in.inter);
      }
      break;
    case kHook_DeQuantizer_Copy_H263_Intra:
    case kHook_DeQuantizer_Copy_MPEG_Intra:
      for (long n = 0; n < calls; ++n)
        Hook<DeQuantizerCopyIntraFn>(slot)(&in.levels, work, qp, 0, scaler, chroma, in.intra);
      break;
    case kHook_DeQuantizer_Copy_H263_Inter:
    case kHook_DeQuantizer_Copy_MPEG_Inter:
      for (long n = 0; n < calls; ++n) Hook<DeQuantizerCopyInterFn>(slot)(&in.levels, work, qp, in.inter);
      break;
    case kHook_New_Mpeg_Table_Intra:
    case kHook_New_Mpeg_Table_Inter:
    case kHook_Dispose_Mpeg_Table_Intra:
    case kHook_Dispose_Mpeg_Table_Inter: {
      const bool intra = slot == kHook_New_Mpeg_Table_Intra || slot == kHook_Dispose_Mpeg_Table_Intra;
      for (long n = 0; n < calls; ++n)
        Hook<DisposeMpegTableFn>(intra ? kHook_Dispose_Mpeg_Table_Intra : kHook_Dispose_Mpeg_Table_Inter)(
            Hook<NewMpegTableFn>(intra ? kHook_New_Mpeg_Table_Intra : kHook_New_Mpeg_Table_Inter)());
      break;
    }
    case kHook_Update_Mpeg_Table_Intra:
      for (long n = 0; n < calls; ++n) Hook<UpdateMpegTableFn>(slot)(kCoefficientIntra, in.intra);
      break;
    case kHook_Update_Mpeg_Table_Inter:
      for (long n = 0; n < calls; ++n) Hook<UpdateMpegTableFn>(slot)(kCoefficientInter, in.inter);
      break;
    default:
      return false;
  }
  *sum += work->v[0] + work->v[63];
  return true;
}

// Inputs of the reconstruction stores: predictions of pixels, residuals of
// an inverse transform, a few values beyond 0..255 in each block.
struct StoreInputs {
  Block16 blocks[4];
  SixBlock16 pred16, resid, coefficients;
  SixBlock8 pred8;
};
StoreInputs gStore;

void FillStoreInputs() {
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, int32_t(x >> 16 & 0x7FFF); };
  for (Block16& b : gStore.blocks)
    for (int16_t& v : b.v) v = int16_t(next() % 300 - 20);
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 64; ++i) {
      gStore.pred16.b[b].v[i] = int16_t(next() % 300 - 20);
      gStore.resid.b[b].v[i] = int16_t(next() % 600 - 300);
      gStore.pred8.b[b].v[i] = uint8_t(next());
      // A DC and the two lowest AC coefficients, as dequantised.
      gStore.coefficients.b[b].v[i] = i == 0 ? int16_t(next() % 2000 - 200) : i == 1 || i == 8 ? int16_t(next() % 200 - 100) : 0;
    }
}

int RunKernel(int slot, long calls) {
  std::vector<uint8_t> storageA(kLumaStride * kLumaRows + 64), storageB(kLumaStride * kLumaRows + 64);
  uint8_t* a = Aligned16(storageA);
  uint8_t* b = Aligned16(storageB);
  for (size_t i = 0; i < kLumaStride * kLumaRows; ++i) {
    a[i] = uint8_t((i * 7 + i / kLumaStride * 13) ^ 0x5A);
    b[i] = uint8_t((i * 5 + i / kLumaStride * 3) ^ 0xA5);
  }
  // A candidate in the reference plane at an odd position, the current block
  // at a macroblock of the current picture.
  const uint8_t* candidate = a + 40 * kLumaStride + 53;
  const uint8_t* current = b + 48 * kLumaStride + 64;
  constexpr int32_t kNoBound = 0x7FFFFF;
  int32_t sum = 0;
  switch (slot) {
    case kHook_Block8Compare_8x8:
      for (long n = 0; n < calls; ++n)
        sum += Hook<Block8Compare8Fn>(slot)(reinterpret_cast<const Block8*>(a + 256),
                                            reinterpret_cast<const Block8*>(b + 512), kNoBound);
      break;
    case kHook_Block8Compare_16x16:
      for (long n = 0; n < calls; ++n) sum += Hook<Block8Compare16Fn>(slot)(a + 256, b + 512, kNoBound);
      break;
    case kHook_PlaneCompare_16x16:
    case kHook_PlaneCompare_8x8:
      for (long n = 0; n < calls; ++n)
        sum += Hook<PlaneCompareFn>(slot)(candidate, current, int32_t(kLumaStride), kNoBound);
      break;
    case kHook_Plane_PadVertical_Luma:
    case kHook_Plane_PadHorizontal_Luma:
    case kHook_Plane_PadVertical_Chroma:
    case kHook_Plane_PadHorizontal_Chroma: {
      const bool luma = slot == kHook_Plane_PadVertical_Luma || slot == kHook_Plane_PadHorizontal_Luma;
      const bool vertical = slot == kHook_Plane_PadVertical_Luma || slot == kHook_Plane_PadVertical_Chroma;
      Plane* p = luma ? NewPlanePtr(kLumaStride, kLumaRows, kPlaneLuma)
                      : NewPlanePtr(kChromaStride, kChromaRows, kPlaneChroma);
      if (!p) return 1;
      // As Vop_Pad pads a QCIF picture.
      const uint32_t border = luma ? 16 : 8;
      const uint32_t last = vertical ? p->height - border - 1 : p->width - border - 1;
      for (long n = 0; n < calls; ++n) Hook<PlanePadFn>(slot)(p, border, last);
      sum = p->pixels[0];
      DisposePlanePtr(p);
      break;
    }
    case kHook_BlitSetBlock:
    case kHook_BlitSet2Block:
    case kHook_BlitSetBlockSetSet:
    case kHook_BlitSetBlockSetAdd:
    case kHook_BlitSetBlockAddSet:
    case kHook_BlitSetBlockAddAdd:
    case kHook_BlitSet6Block_SSSSSS:
    case kHook_BlitSet6Block8_AAAAAA: {
      FillStoreInputs();
      // A macroblock of an odd column of the QCIF picture: luma at a line
      // start, chroma 8 bytes past one, as the decoders store them.
      uint8_t* dstY = a + 48 * kLumaStride + 16 + 16 * 3;
      uint8_t* dstCb = b + 16 * kChromaStride + 16 + 8 * 3;
      uint8_t* dstCr = dstCb + 40 * kChromaStride;
      const Block16* k = gStore.blocks;
      for (long n = 0; n < calls; ++n) {
        if (slot == kHook_BlitSetBlock)
          Hook<BlitSetBlockFn>(slot)(dstCb, int32_t(kChromaStride), &k[0]);
        else if (slot == kHook_BlitSet2Block)
          Hook<BlitSet2BlockFn>(slot)(dstY, int32_t(kLumaStride), &k[0], &k[1]);
        else if (slot == kHook_BlitSet6Block_SSSSSS)
          Hook<BlitSet6BlockFn>(slot)(dstY, dstCb, dstCr, int32_t(kLumaStride), int32_t(kChromaStride),
                                      &gStore.pred16, nullptr);
        else if (slot == kHook_BlitSet6Block8_AAAAAA)
          Hook<BlitSet6Block8Fn>(slot)(dstY, dstCb, dstCr, int32_t(kLumaStride), int32_t(kChromaStride),
                                       &gStore.pred8, &gStore.resid);
        else
          Hook<BlitSetHalfFn>(slot)(dstY, int32_t(kLumaStride), &k[0], &k[2], &k[1], &k[3]);
      }
      sum = dstY[0] + dstCb[0];
      break;
    }
    case kHook_IDCTSet6Block16Hook:
    case kHook_IDCTSet6Block8SwitchHook:
    case kHook_BlitSet6Block8SwitchHook: {
      // No portable kernel fills these slots: with the portable table the
      // count is that of what the vector kernel equals, IDCT_Fast on the
      // blocks it transforms and the portable store. The transforms work in
      // place, so every call starts from a fresh copy of the coefficients.
      FillStoreInputs();
      uint8_t* dstY = a + 48 * kLumaStride + 16 + 16 * 3;
      uint8_t* dstCb = b + 16 * kChromaStride + 16 + 8 * 3;
      uint8_t* dstCr = dstCb + 40 * kChromaStride;
      const int32_t strideY = int32_t(kLumaStride);
      const bool composed = gHooks[slot].fn == nullptr;
      static SixBlock16 work;
      for (long n = 0; n < calls; ++n) {
        if (slot == kHook_BlitSet6Block8SwitchHook) {
          if (composed)
            Blit_Set6Block8_SWITCH(63, dstY, dstCb, dstCr, strideY, &gStore.pred8, &gStore.resid);
          else
            Hook<BlitSet6Block8SwitchFn>(slot)(63, dstY, dstCb, dstCr, strideY, &gStore.pred8, &gStore.resid);
          continue;
        }
        std::memcpy(&work, &gStore.coefficients, sizeof work);
        if (!composed && slot == kHook_IDCTSet6Block16Hook) {
          Hook<IDCTSet6Block16Fn>(slot)(dstY, dstCb, dstCr, strideY, &work);
        } else if (!composed) {
          Hook<IDCTSet6Block8SwitchFn>(slot)(63, dstY, dstCb, dstCr, strideY, &gStore.pred8, &work);
        } else {
          for (Block16& k : work.b) IDCT_Fast(&k);
          if (slot == kHook_IDCTSet6Block16Hook)
            BlitSet6Block_SSSSSS(dstY, dstCb, dstCr, strideY, strideY >> 1, &work, nullptr);
          else
            Blit_Set6Block8_SWITCH(63, dstY, dstCb, dstCr, strideY, &gStore.pred8, &work);
        }
      }
      sum = dstY[0] + dstCb[0];
      break;
    }
    case kHook_GetPlaneBlock16:
    case kHook_GetPlaneBlock16Half_G1: {
      Plane* p = NewPlanePtr(kLumaStride, kLumaRows, kPlaneLuma);
      if (!p) return 1;
      std::memcpy(p->pixels, a, kLumaStride * kLumaRows);
      alignas(16) Block16 out;
      // Every alignment; for the older format's fetch the four half-sample
      // parities in turn.
      for (long n = 0; n < calls; ++n) {
        if (slot == kHook_GetPlaneBlock16)
          Hook<GetPlaneBlock16Fn>(slot)(p, int32_t(53 + (n & 15)), 40, &out);
        else
          Hook<GetPlaneBlock16HalfFn>(slot)(p, int32_t(106 + (n & 15)), int32_t(80 + (n >> 1 & 1)), &out, 0);
        sum += out.v[n & 63];
      }
      DisposePlanePtr(p);
      break;
    }
    case kHook_Deblock_Plane_Vertical2:
    case kHook_Deblock_Plane_Horizontal2:
    case kHook_YUV420_to_UYVY_Packed: {
      // A QCIF frame of flat blocks with small steps and of texture, so that
      // both modes of the edge filter act; one call filters or converts all
      // three planes, as the decoder's output road does.
      Plane* planes[3] = {NewPlanePtr(kLumaStride, kLumaRows, kPlaneLuma),
                          NewPlanePtr(kChromaStride, kChromaRows, kPlaneChroma),
                          NewPlanePtr(kChromaStride, kChromaRows, kPlaneChroma)};
      if (!planes[0] || !planes[1] || !planes[2]) return 1;
      std::vector<uint8_t> picture;
      for (Plane* p : planes) {
        const size_t bytes = size_t(p->width) * p->height;
        for (size_t i = 0; i < bytes; ++i) {
          const size_t row = i / p->width, column = i % p->width, block = row / 8 * 64 + column / 8;
          p->pixels[i] = uint8_t(block % 3 == 0 ? (i * 7 + row * 13) & 63 : 100 + block % 5 + (i & 1));
        }
        picture.insert(picture.end(), p->pixels, p->pixels + bytes);
      }
      std::vector<uint8_t> out(352 * 144 + 16);
      const PixMapDesc d{Aligned16(out), 352, 176, 0, 144, 0};
      for (long n = 0; n < calls; ++n) {
        if (slot == kHook_YUV420_to_UYVY_Packed) {
          Hook<PlanesToPixMapFn>(slot)(planes[0], planes[1], planes[2], &d);
          continue;
        }
        // The filter runs on the same picture every time: its work does not
        // depend on earlier calls.
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
          const size_t bytes = size_t(planes[i]->width) * planes[i]->height;
          std::memcpy(planes[i]->pixels, picture.data() + at, bytes);
          at += bytes;
          Hook<DeblockPlaneFn>(slot)(8, planes[i], i ? 8 : 16);
        }
      }
      sum = planes[0]->pixels[kLumaStride * 40 + 40] + out[100];
      for (Plane* p : planes) DisposePlanePtr(p);
      break;
    }
    default:
      if (slot >= kHook_GetPlaneBlock16EvenEvenRound && slot <= kHook_Average4Block8OddOddRound0) {
        // A prediction from the reference plane at every alignment in turn,
        // into (or, for the averagers, averaged into) an aligned block.
        alignas(16) FourBlock8 out;
        std::memset(&out, 0x40, sizeof out);
        for (long n = 0; n < calls; ++n) {
          const uint8_t* src = candidate + (n & 15);
          if (slot <= kHook_GetPlaneBlock16OddOddRound1)
            Hook<McFetch16Fn>(slot)(src, reinterpret_cast<Block16*>(&out), int32_t(kLumaStride));
          else
            Hook<McFetchFn>(slot)(src, out.b[0].v, int32_t(kLumaStride));
          sum += out.b[0].v[n & 63];
        }
        break;
      }
      if (RunCoefficientKernel(slot, calls, &sum)) break;
      std::fprintf(stderr, "no fixed inputs for slot %d (%s)\n", slot, HookSlotName(slot));
      return 2;
  }
  gSink = sum;
  return 0;
}

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// The non-empty video chunks ("00dc", "00db") of an AVI file, in file order.
void AviChunks(const std::vector<uint8_t>& f, size_t at, size_t end, std::vector<std::vector<uint8_t>>* out) {
  while (at + 8 <= end) {
    const size_t size = Le32(f, at + 4), body = at + 8;
    if (body + size > end) return;
    if ((!std::memcmp(&f[at], "RIFF", 4) || !std::memcmp(&f[at], "LIST", 4)) && size >= 4)
      AviChunks(f, body + 4, body + size, out);
    else if ((!std::memcmp(&f[at], "00dc", 4) || !std::memcmp(&f[at], "00db", 4)) && size > 0)
      out->emplace_back(f.begin() + ptrdiff_t(body), f.begin() + ptrdiff_t(body + size));
    at = body + size + (size & 1);
  }
}

// An elementary stream in chunks: the headers with the first VOP, then one VOP each.
std::vector<std::vector<uint8_t>> VopChunks(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) starts.push_back(i);
  std::vector<std::vector<uint8_t>> chunks;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t from = i == 0 ? 0 : starts[i], to = i + 1 < starts.size() ? starts[i + 1] : s.size();
    chunks.emplace_back(s.begin() + ptrdiff_t(from), s.begin() + ptrdiff_t(to));
  }
  return chunks;
}

int RunDecode(const char* path, long frames, int argc, char** argv) {
  const std::vector<uint8_t> file = ReadFile(path);
  std::vector<std::vector<uint8_t>> chunks;
  DecoderHandle d = nullptr;
  // The options after the positional arguments.
  uint32_t level = 0;
  bool uyvy = false;
  while (argc > 0 && std::strchr(argv[argc - 1], '=')) {
    const std::string option = argv[--argc];
    if (option.rfind("deblock=", 0) == 0)
      level = uint32_t(std::atoi(option.c_str() + 8));
    else if (option == "blit=uyvy")
      uyvy = true;
    else
      return Usage();
  }
  int32_t width = 0, height = 0;
  if (argc >= 3) {
    const char* cc = argv[0];
    if (std::strlen(cc) != 4) return Usage();
    const uint32_t fourcc = uint32_t(uint8_t(cc[0])) << 24 | uint32_t(uint8_t(cc[1])) << 16 |
                            uint32_t(uint8_t(cc[2])) << 8 | uint32_t(uint8_t(cc[3]));
    width = std::atoi(argv[1]);
    height = std::atoi(argv[2]);
    d = qz_decoder_open(fourcc, width, height, 1);
    AviChunks(file, 0, file.size(), &chunks);
  } else {
    chunks = VopChunks(file);
    HeaderInfo info{};
    const int32_t headerEnd = qz_decompress_scan_header_magic(file.data(), int32_t(file.size()), &info, nullptr) >= 0
                                  ? info.vopStart
                                  : 0;
    d = qz_decoder_open_by_vosh(file.data(), headerEnd, 1);
    width = info.width;
    height = info.height;
  }
  if (!d) {
    std::fprintf(stderr, "%s: no decoder for this stream\n", path);
    return 1;
  }
  if (long(chunks.size()) < frames) {
    std::fprintf(stderr, "%s holds %zu frames, fewer than %ld\n", path, chunks.size(), frames);
    qz_decoder_close(d);
    return 1;
  }
  const int32_t rowBytes = (2 * width + 15) / 16 * 16;
  std::vector<uint8_t> picture(size_t(rowBytes) * size_t(height > 0 ? height : 0) + 16);
  if (uyvy && qz_decoder_setoutput(d, QZ_PIXFMT_UYVY422_PACKED, Aligned16(picture), rowBytes, 0, 0, width, height) !=
                  QZ_OK) {
    std::fprintf(stderr, "%s: no UYVY output of %dx%d\n", path, width, height);
    qz_decoder_close(d);
    return 1;
  }
  for (long n = 0; n < frames; ++n) {
    FrameRef f = nullptr;
    if (qz_frame_decode(d, &f, chunks[size_t(n)].data(), int32_t(chunks[size_t(n)].size()), level) != QZ_OK) {
      std::fprintf(stderr, "%s: frame %ld did not decode\n", path, n);
      qz_decoder_close(d);
      return 1;
    }
    if (uyvy) qz_frame_blit(f);
    qz_frame_release(f);
  }
  qz_decoder_close(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string mode = argv[1];
  const long count = std::atol(argv[4]);
  if (count < 0 || InitZunikex() != kCoreOK) return Usage();
  if (!LoadTable(argv[3])) {
    std::fprintf(stderr, "no %s table on this processor\n", argv[3]);
    return 2;
  }
  int status;
  if (mode == "kernel") {
    const int slot = SlotFromArgument(argv[2]);
    status = slot < 0 ? Usage() : RunKernel(slot, count);
  } else if (mode == "decode") {
    status = RunDecode(argv[2], count, argc - 5, argv + 5);
  } else {
    status = Usage();
  }
  TerminateZunikex();
  return status;
}
