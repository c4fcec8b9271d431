// The bounded bit reader against the same reader without its end test (which
// needs readable slack after the data), on the decoders' access pattern:
// short fields of varying width, and 9-bit peeks followed by a table length.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bitstream.h"

namespace {

constexpr uint32_t kBytes = 1 << 16;

struct Input {
  Input() : data(kBytes + 8), widths(4096), lengths(512) {
    uint32_t s = 12345;
    auto next = [&s] { return s ^= s << 13, s ^= s >> 17, s ^= s << 5; };
    for (uint32_t i = 0; i < kBytes; ++i) data[i] = uint8_t(next());
    for (auto& w : widths) w = uint8_t(1 + next() % 13);
    for (auto& l : lengths) l = uint8_t(1 + next() % 9);
  }
  std::vector<uint8_t> data;  // 8 bytes of slack for the unbounded reader
  std::vector<uint8_t> widths;
  std::vector<uint8_t> lengths;
};
const Input& TheInput() {
  static const Input input;
  return input;
}

// The reader as it would be without the end test.
struct UnboundedReader {
  const uint8_t* buffer;
  uint32_t bitPos;
  uint32_t Peek(uint32_t n) const {
    const uint64_t w = BitStream_Load64(buffer + (bitPos >> 3));
    return uint32_t((w << (bitPos & 7)) >> 1 >> (63 - n));
  }
  void Skip(uint32_t n) { bitPos += n; }
  uint32_t Read(uint32_t n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
};

// Both readers work on a record in memory, as the decoders' record in the
// codec context is.
template <class T>
T* Escape(T* p) {
  benchmark::DoNotOptimize(p);
  return p;
}

constexpr uint32_t kStopBits = (kBytes - 8) * 8;

void BM_ReadFields_Bounded(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    BitStream record, &bs = *Escape(&record);
    BitStream_InitReader(&bs, in.data.data(), kBytes);
    uint32_t sum = 0, i = 0;
    while (bs.bitPos < kStopBits) sum += BitStream_ReadBits(&bs, in.widths[i++ & 4095]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_ReadFields_Unbounded(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    UnboundedReader reader{in.data.data(), 0}, &r = *Escape(&reader);
    uint32_t sum = 0, i = 0;
    while (r.bitPos < kStopBits) sum += r.Read(in.widths[i++ & 4095]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_PeekSkip_Bounded(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    BitStream record, &bs = *Escape(&record);
    BitStream_InitReader(&bs, in.data.data(), kBytes);
    uint32_t sum = 0;
    while (bs.bitPos < kStopBits) {
      const uint32_t index = BitStream_PeekBits(&bs, 9);
      sum += index;
      BitStream_SkipBits(&bs, in.lengths[index]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_PeekSkip_Unbounded(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    UnboundedReader reader{in.data.data(), 0}, &r = *Escape(&reader);
    uint32_t sum = 0;
    while (r.bitPos < kStopBits) {
      const uint32_t index = r.Peek(9);
      sum += index;
      r.Skip(in.lengths[index]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

BENCHMARK(BM_ReadFields_Bounded);
BENCHMARK(BM_ReadFields_Unbounded);
BENCHMARK(BM_PeekSkip_Bounded);
BENCHMARK(BM_PeekSkip_Unbounded);

}  // namespace

BENCHMARK_MAIN();
