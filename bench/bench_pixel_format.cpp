// The decoder's output conversions from a 720x576 4:2:0 frame into the packed
// 4:2:2 and RGB layouts, through their hook slots as a blit calls them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/context.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "kernels/pixel_format.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

struct Frame {
  Frame() {
    // Stops here rather than timing conversions through hooks that were not set up.
    if (InitZunikex() != kCoreOK) std::abort();
    // The margins are 32 for luma and 16 for chroma, which keeps the chroma planes at exactly half
    // the luma size, 376 by 304 against 752 by 608.
    p[0] = NewPlanePtr(kWidth + 32, kHeight + 32, kPlaneLuma);
    p[1] = NewPlanePtr(kWidth / 2 + 16, kHeight / 2 + 16, kPlaneChroma);
    p[2] = NewPlanePtr(kWidth / 2 + 16, kHeight / 2 + 16, kPlaneChroma);
    uint32_t s = 12345;
    // Fills the margins too, with the same noise on every run.
    for (Plane* q : p)
      for (size_t i = 0; i < size_t(q->width) * q->height; ++i) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        q->pixels[i] = uint8_t(s);
      }
  }
  Plane* p[3];
};
const Frame& TheFrame() {
  static const Frame frame;
  return frame;
}

void Convert(benchmark::State& state, int slot, int bytesPerPixel) {
  // Comes before the hook lookup because building the frame on first use is what initialises the
  // library.
  const Frame& f = TheFrame();
  // Rows are packed without padding: at 4 bytes per pixel a row takes 2880 bytes and the whole
  // buffer 1,658,880.
  const int32_t rowBytes = kWidth * bytesPerPixel;
  std::vector<uint8_t> out(size_t(rowBytes) * kHeight);
  const PixMapDesc d{out.data(), rowBytes, kWidth, 0, kHeight, 0};
  const auto convert = Hook<PlanesToPixMapFn>(slot);
  for (auto _ : state) {
    convert(f.p[0], f.p[1], f.p[2], &d);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the written pixels as observed, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Items are pixels, 414,720 per iteration, so formats of different pixel sizes compare directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// The last argument sizes the output buffer and must match the bytes per pixel that the slot
// writes.
BENCHMARK_CAPTURE(Convert, UYVY, kHook_YUV420_to_UYVY_Packed, 2);
BENCHMARK_CAPTURE(Convert, YUYV, kHook_YUV420_to_YUYV_Packed, 2);
BENCHMARK_CAPTURE(Convert, ARGB8888, kHook_YUV420_to_ARGB8888_Packed, 4);
BENCHMARK_CAPTURE(Convert, BGRA8888, kHook_YUV420_to_BGRA8888_Packed, 4);
BENCHMARK_CAPTURE(Convert, RGBA8888, kHook_YUV420_to_RGBA8888_Packed, 4);
BENCHMARK_CAPTURE(Convert, ABGR8888, kHook_YUV420_to_ABGR8888_Packed, 4);
BENCHMARK_CAPTURE(Convert, RGB888, kHook_Vop_IntraRowYUV420ToRGB8Packed, 3);
BENCHMARK_CAPTURE(Convert, BGR888, kHook_Vop_IntraRowYUV420ToBGR8Packed, 3);
BENCHMARK_CAPTURE(Convert, BGR565, kHook_YUV420ToBGR565Packed, 2);
BENCHMARK_CAPTURE(Convert, BGR555, kHook_YUV420ToBGR555Packed, 2);

}  // namespace

BENCHMARK_MAIN();
