// Instances opened and closed on several threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/image_codec.h"
#include "tests/qtcodec/host.h"

namespace {

// Four threads each run eight rounds: open one instance of each of two components, write the
// instance's settings back to it, read its codec info and close it. The threads share the
// component list and an atomic failure counter, which is checked after the joins along with the
// refcons and the live block count.
TEST(Threads, EightInstancesOnFourThreads) {
  const long live = Mem_LiveBlocks();
  Component codecs[] = {quortest::Compressor(), quortest::FindCodec(FourCharCode("imdc"), FourCharCode("mp4v"))};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 8; ++round) {
        ComponentInstance mine[2] = {};
        // Even threads open codecs[0] first and odd threads codecs[1], so both components can be
        // opening at the same moment.
        for (int i = 0; i < 2; ++i)
          if (OpenAComponent(codecs[(t + i) % 2], &mine[i]) != noErr) failures += 1;
        Handle settings = NewHandle(0);
        for (ComponentInstance ci : mine) {
          if (!ci) continue;
          if (ImageCodecGetSettings(ci, settings) != 0 || ImageCodecSetSettings(ci, settings) != 0) failures += 1;
          CodecInfo info;
          if (ImageCodecGetCodecInfo(ci, &info) != 0 || info.vendor != FourCharCode("QUOR")) failures += 1;
        }
        DisposeHandle(settings);
        for (ComponentInstance ci : mine)
          if (ci) CloseComponent(ci);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(quortest::TheShim().InitCount(), 0);
  EXPECT_EQ(Mem_LiveBlocks(), live);
  for (Component c : codecs) EXPECT_EQ(GetComponentRefcon(c), 0);
}

}  // namespace
