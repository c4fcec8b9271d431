// The public interface driven from several threads at once, as a host does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api_streams.h"
#include "api/quor.h"
#include "common/test_util.h"

namespace {

using apitest::FourCC;
using apitest::MakePeerStream;
using apitest::PeerStream;
using apitest::SplitVops;

class ApiThreads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qz_init(), QZ_OK); }
  void TearDown() override { qz_terminate(); }
};

// Decoding on one thread while two others blit and release.
TEST_F(ApiThreads, BlitAndReleaseOnOtherThreads) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& s = MakePeerStream("bframes", 160, 112, 8, "-bf 2 -g 6");
  ASSERT_FALSE(s.es.empty());
  const auto chunks = SplitVops(s.es);
  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 160, 112, 8);
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> picture(160 * 112 * 3 / 2);
  ASSERT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR, picture.data(), 160, 0, 0, 160, 112), QZ_OK);
  std::mutex m;
  std::vector<FrameRef> toBlit, toRelease;
  std::atomic<bool> done{false};
  std::thread blitter([&] {
    for (;;) {
      FrameRef f = nullptr;
      {
        std::lock_guard<std::mutex> lock(m);
        if (!toBlit.empty()) f = toBlit.back(), toBlit.pop_back();
      }
      if (f) {
        qz_frame_blit(f);
        std::lock_guard<std::mutex> lock(m);
        toRelease.push_back(f);
      } else if (done) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::thread releaser([&] {
    for (;;) {
      FrameRef f = nullptr;
      bool blitterIdle = false;
      {
        std::lock_guard<std::mutex> lock(m);
        if (!toRelease.empty()) f = toRelease.back(), toRelease.pop_back();
        blitterIdle = toBlit.empty();
      }
      if (f)
        EXPECT_EQ(qz_frame_release(f), QZ_OK);
      else if (done && blitterIdle)
        return;
      else
        std::this_thread::yield();
    }
  });
  int decoded = 0;
  for (int round = 0; round < 4; ++round)
    for (const auto& c : chunks) {
      FrameRef f = nullptr;
      qz_status r;
      while ((r = qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 1)) == QZ_ERR_NO_FREE_FRAME)
        std::this_thread::yield();
      ASSERT_EQ(r, QZ_OK);
      ++decoded;
      std::lock_guard<std::mutex> lock(m);
      toBlit.push_back(f);
    }
  done = true;
  blitter.join();
  releaser.join();
  EXPECT_EQ(decoded, int(4 * chunks.size()));
  qz_decoder_close(d);
}

}  // namespace
