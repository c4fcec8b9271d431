// Cost of motion-compensated prediction per macroblock and per kernel call:
// the whole MotionCompensate_4block in each of its modes, and the fetch
// kernels it dispatches to, on a padded CIF reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/context.h"
#include "core/hooks.h"
#include "kernels/mc_kernels.h"
#include "kernels/motion_comp.h"

namespace {

// The padded luma plane is 22 * 16 + 32 = 384 bytes wide and 320 rows high, and each chroma plane
// is 192 by 160. That leaves a border of 16 luma or 8 chroma samples on every side of the picture.
constexpr int kMbCols = 22, kMbRows = 18;  // 352 x 288
constexpr int kStrideY = 16 * kMbCols + 32, kRowsY = 16 * kMbRows + 32;
constexpr int kStrideC = 8 * kMbCols + 16, kRowsC = 8 * kMbRows + 16;
// Must stay a power of two, because both loops wrap their index with kVectors - 1 as a bit mask.
constexpr int kVectors = 1024;

struct Setup {
  Setup() : y(kStrideY * kRowsY), u(kStrideC * kRowsC), v(kStrideC * kRowsC), ctx(new ZunikParams()) {
    InitZunikex();
    uint32_t s = 2024;
    // Xorshift generator; the comma expression yields the value after the third step. The fixed
    // seed repeats the same data on every run, and it must not be zero, since zero would only ever
    // produce zero.
    auto next = [&s] { return s ^= s << 13, s ^= s >> 17, s ^= s << 5; };
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = uint8_t(next());
    for (auto& m : mv) m = MotionVectorWord(int(next() % 61) - 30, int(next() % 61) - 30);
    // x runs from 16 to 16 + 16 * 21 = 352, so the rightmost macroblock ends at 368 of 384 columns
    // and vectors can reach into the border.
    for (auto& p : pos) p = {16 + 16 * int(next() % kMbCols), 16 + 16 * int(next() % kMbRows)};
    ctx->spriteWarpingAccuracy = 1;
    ctx->warpOffset[0][0] = 5;
    ctx->warpOffset[0][1] = -3;
    ctx->warpOffset[1][0] = 3;
    ctx->warpOffset[1][1] = 1;
    // The matrix is close to identity with 1 << 18 as unity: one + 300 is a scale of about 1.0011.
    const int one = 1 << 18;
    ctx->warpMatrix[0][0] = one + 300;
    ctx->warpMatrix[0][1] = -200;
    ctx->warpMatrix[1][0] = 150;
    ctx->warpMatrix[1][1] = one - 100;
  }
  std::vector<uint8_t> y, u, v;
  uint32_t mv[kVectors];
  struct {
    int x, y;
  } pos[kVectors];
  std::unique_ptr<ZunikParams> ctx;
};
// Built on the first call and then shared by all benchmarks, so planes, vectors and positions are
// the same for every row.
Setup& S() {
  static Setup s;
  return s;
}

// The order matters: mode >= kGmcTranslation selects both warped modes.
enum Mode { kOneVector, kFourVectors, kField, kGmcTranslation, kGmcAffine };

// One macroblock per iteration. Arguments: group (2 * mode + rounding),
// prediction mode, 1 for the averaging set.
void BM_MotionCompensate(benchmark::State& state) {
  // Must precede the use of gHooks, since the first call runs InitZunikex.
  Setup& s = S();
  const McTableGroup g = LoadMcTableGroup(gHooks, int(state.range(0)));
  const Mode mode = Mode(state.range(1));
  const McTableSet& set = state.range(2) ? g.averageSet : g.predictSet;
  // Set again on every run because the context is shared and an earlier run may have left the
  // other value.
  s.ctx->warpPointsInEffect = mode == kGmcTranslation ? 1 : 3;
  alignas(64) SixBlock8 pred{};
  int i = 0;
  for (auto _ : state) {
    // The mask 1020 clears the low two bits, so m[3] stays inside the array: i = 1023 reads
    // vectors 1020 to 1023. Four successive iterations share vectors but differ in position.
    const uint32_t* m = &s.mv[i & (kVectors - 4)];
    MotionCompensate_4block(m[0], m[1], m[2], m[3], s.pos[i].x, s.pos[i].y, 16 * kMbCols + 16, 16 * kMbRows + 16,
                            s.y.data(), s.u.data(), s.v.data(), kStrideY, 8 * kStrideY, kStrideC, &set, &pred,
                            mode == kFourVectors, int(state.range(0)) >= 2, mode >= kGmcTranslation,
                            mode == kField, 1, 0, s.ctx.get(), int(state.range(0)) & 1);
    benchmark::DoNotOptimize(pred);
    i = (i + 1) & (kVectors - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionCompensate)
    ->ArgNames({"group", "mode", "average"})
    ->Args({0, kOneVector, 0})
    ->Args({1, kOneVector, 0})
    ->Args({0, kOneVector, 1})
    ->Args({0, kFourVectors, 0})
    ->Args({0, kField, 0})
    ->Args({2, kOneVector, 0})
    ->Args({2, kOneVector, 1})
    ->Args({2, kFourVectors, 0})
    ->Args({2, kField, 0})
    ->Args({2, kField, 1})
    ->Args({0, kGmcTranslation, 0})
    ->Args({0, kGmcAffine, 0});

// One kernel call per iteration, at varying source positions.
void BM_Kernel(benchmark::State& state) {
  Setup& s = S();
  const int slot = int(state.range(0));
  state.SetLabel(HookSlotName(slot));
  // Looked up once, outside the timed loop.
  const McFetchFn kernel = Hook<McFetchFn>(slot);
  alignas(64) uint8_t dst[256] = {};
  int i = 0;
  for (auto _ : state) {
    // Positions and stride are multiples of 16, so i & 7 is what varies the source alignment, by 0
    // to 7 bytes.
    kernel(s.y.data() + s.pos[i].y * kStrideY + s.pos[i].x + (i & 7), dst, kStrideY);
    benchmark::DoNotOptimize(dst);
    i = (i + 1) & (kVectors - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Kernel)
    ->ArgName("slot")
    ->Arg(kHook_GetPlaneBlock8EvenEvenRound)
    ->Arg(kHook_GetPlaneBlock8OddOddRound0)
    ->Arg(kHook_GetPlane4Block8EvenEvenRound)
    ->Arg(kHook_GetPlane4Block8OddEvenRound0)
    ->Arg(kHook_GetPlane4Block8OddOddRound1)
    ->Arg(kHook_Average4Block8OddOddRound0)
    ->Arg(kHook_GetPlane_Field16x8_Block8OddOddRound0)
    ->Arg(kHook_qpel_h_lowpass16x17_Round0)
    ->Arg(kHook_qpel_v_lowpass16_end_Round0)
    ->Arg(kHook_GetPlaneBlock8QPix_mc11_Round0)
    ->Arg(kHook_GetPlaneBlock8QPix_mc22_Round0)
    ->Arg(kHook_GetPlane4Block8QPix_mc10_Round0)
    ->Arg(kHook_GetPlane4Block8QPix_mc22_Round0)
    ->Arg(kHook_GetPlane4Block8QPix_mc33_Round1)
    ->Arg(kHook_GetPlane4Block8QPix_mc13_old_Round0)
    ->Arg(kHook_GetPlaneQPixField16x8_mc21_Round0)
    ->Arg(kHook_Average_Field16x8_mc33_Round0);

}  // namespace

BENCHMARK_MAIN();
